#pragma once

// Throws EInvalidOperation when Qt would find no display to open: Qt ends the process with an
// abort when no platform plugin starts, and a program without a display should fail as any
// start-up does. Only X11, Qt's default platform here, is checked.
void RequireDisplay();
