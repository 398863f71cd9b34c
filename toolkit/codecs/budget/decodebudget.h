#pragma once

#include <QtGlobal>

// The decoders' memory budget: everything one decode holds at once (the reader's own buffers,
// expansions, the converted picture) must fit within Qt's image allocation limit.
namespace DecodeBudget {

// The limit in bytes; 0 when there is none.
qint64 LimitBytes();
// Whether a decode holding this many bytes at once, all its buffers together, stays within the
// limit.
bool Allows(qint64 bytes);

} // namespace DecodeBudget
