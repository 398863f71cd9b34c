#pragma once

#include "decodefailure.h"
#include "tifflayout.h"

#include <QImage>

#include <optional>

// Bytes a single working buffer (a decoded strip or tile) may take for a file of fileSize bytes:
// the decode budget's limit (or 4 GiB when there is none), and never more than the
// file could expand to, so that one hostile tile size cannot ask for gigabytes.
qint64 tiffBufferBudget(qint64 fileSize);

// Why the layout's picture cannot come from a file of fileSize bytes (more pixels than its data
// could hold, or than a QImage can address); nothing when it can.
std::optional<DecodeFailure> tiffImplausibility(const TiffLayout &layout, qint64 fileSize);

// The picture our readers make of the layout: grey without alpha at one byte a pixel, anything
// else at four.
QImage::Format tiffPictureFormat(const TiffLayout &layout);

// Bytes of one decoded strip or tile.
qint64 tiffChunkBytes(const TiffLayout &layout);

// What one libtiff handle decoding the layout holds beside the picture: a decoded strip or
// tile and, when it is compressed, its stored bytes (no more than the file holds).
qint64 tiffLibraryWorkingBytes(const TiffLayout &layout, qint64 fileSize);
