#pragma once

// Sizes Qt's image allocation limit, once, to what the machine can hold, unless the user set
// QT_IMAGEIO_MAXALLOC.
void EnsureAllocationLimit();
