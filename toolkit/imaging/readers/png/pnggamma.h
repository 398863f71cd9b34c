#pragma once

class QIODevice;

// Whether a PNG's colour chunks describe sRGB in the way libpng itself accepts it, though Qt
// 6.4's reader turns them into a pure power curve: no sRGB and no iCCP chunk, a gAMA within
// libpng's sRGB tolerance of 1/2.2, and either no cHRM or one within libpng's tolerance of
// the sRGB primaries. Looks only at the chunks before the image data, as libpng does, and
// leaves the device's position where it was. False for anything that is not a PNG.
bool pngGammaMeansSrgb(QIODevice &device);
