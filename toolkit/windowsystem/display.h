#pragma once

#include <memory>

// Throws EInvalidOperation when Qt would find no display to open: Qt ends the process with an
// abort when no platform plugin starts, and a program without a display should fail as any
// start-up does. Only X11, Qt's default platform here, is checked. The connection it opened is
// returned, to be released once Qt holds its own: an X server left without clients resets, and
// refuses connections for a moment while it does.
[[nodiscard]] std::shared_ptr<void> requireDisplay();
