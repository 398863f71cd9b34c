#pragma once

#include <QImage>
#include <QString>

// Smooth colour gradients with per-pixel noise: compresses like a photograph, not like a flat
// test card. Format_RGB32.
QImage PhotoLikeImage(int width, int height);

// Uncompressed 24-bit true-colour TGA (type 2), bottom-up rows, with the TGA 2.0 footer.
bool WriteTga(const QImage &image, const QString &path);

// Through QImageWriter; quality -1 leaves the writer's default.
bool WriteWithQt(const QImage &image, const QString &path, const char *format, int quality = -1);

// Lossy JPEG 2000 (compression ratio 20) through opj_compress, from a PPM written beside it.
bool WriteJp2(const QImage &image, const QString &path, QString *error);

// A 24-bit RGB TIFF through libtiff in strips of about 64 KiB, with the horizontal predictor
// where it compresses (COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE), as photo editors write
// them.
bool WriteTiff(const QImage &image, const QString &path, int compression);
