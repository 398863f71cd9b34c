#pragma once

// Qt's X11 platform reads the window system's events on a thread of its own and opens the
// accessibility bus on another; its painting splits large fills over Qt's thread pool, which
// loses a part whose thread cannot start and then waits for it forever. Where fewer threads can
// start than these need, the start fails now instead of the window waiting forever; otherwise
// the pool is kept to the usable cores and to the threads that could start, and where a task
// limit could stand in the way (processlimits.h) its threads start now and stay.
void requireThreads();
