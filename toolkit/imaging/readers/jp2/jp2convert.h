#pragma once

#include <QImage>

#include "jp2header.h"

#include <openjpeg.h>

// Turns OpenJPEG's decoded int32 planes into an 8-bit-per-channel image: Format_Grayscale8,
// Format_RGB32, Format_ARGB32 (or _Premultiplied when the file says its alpha is). Returns a
// null image when the planes cannot be shown or the image cannot be allocated.
// `channels` is the file's channel definition, as read without OpenJPEG.
QImage convertJp2Image(const opj_image_t &image, const Jp2ChannelDefinition &channels = {});
