#pragma once

class QWidget;

// What a handler changed on screen reaches the window system before the program goes on:
// while handlers run back to back (a held key walking a list) the event loop gets no turn to
// paint, and requests sit in the connection's buffer until it does.

// Paints what is pending in widget's window, if anything.
void paintPending(QWidget *widget);
// Hands the requests made so far (a painted window, a changed cursor) to the window system.
void flushWindowSystem();
