#pragma once

#include <QString>

#include <openjpeg.h>

#include <memory>

// OpenJPEG's own decode of a file, its samples as the library gives them (int32 planes, each
// with its precision, sign, subsampling and origin), before anything of the reader's: the
// reference the reader's pixels are compared with. Null when OpenJPEG cannot decode the file.
using OpenJpegImage = std::unique_ptr<opj_image_t, void (*)(opj_image_t *)>;
OpenJpegImage decodeWithOpenJpeg(const QString &path);
