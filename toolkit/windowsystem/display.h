#pragma once

#include <memory>

// Chooses the window system before Qt starts, and throws EInvalidOperation, whose message is
// one line, when none can be reached: Qt ends the process with an abort when no platform
// plugin starts, and a program without a display should fail as any start-up does.
//
// X11 (xcb) comes first whenever DISPLAY can be opened, XWayland on a Wayland desktop
// included: a Wayland client cannot place its window, so the window's stored position would
// be lost. Wayland is taken only when no X display answers and the compositor's socket does.
// A platform named in QT_QPA_PLATFORM is kept, and checked where it is one of these two; a
// list of platforms, or another one (offscreen, ...), is Qt's to start.
//
// The X connection opened for the check is returned, to be released once Qt holds its own: an
// X server left without clients resets, and refuses connections for a moment while it does.
[[nodiscard]] std::shared_ptr<void> requireDisplay();
