#pragma once

// The width of the desktop's available area, all screens together (the union of the screens'
// areas less the desktop's panels), in layout units; 0 without a screen.
int desktopAvailableWidth();
