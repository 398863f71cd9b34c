/*
 * Lets libtiff's TIFFRGBAImage interface convert the colours and repacks its result as a QImage.
 * The probe and the decode begin through the same owner of libtiff's state, so both refuse a
 * directory that cannot begin. The decode reads into a 32-bit raster, then reorders it in place
 * or, for grey, copies out one byte a pixel.
 */
#include "tiffrgbadecoder.h"

namespace {

class RgbaImage {
public:
    RgbaImage() = default;
    RgbaImage(const RgbaImage &) = delete;
    RgbaImage &operator=(const RgbaImage &) = delete;
    // End may follow only a Begin that succeeded, and a copy would end the same state twice.
    ~RgbaImage() {
        if (begun_)
            TIFFRGBAImageEnd(&image_);
    }

    bool begin(TIFF *tiff) {
        char message[1024] = {};
        if (!TIFFRGBAImageOK(tiff, message))
            return false;
        // Stop on the first damaged strip: a half-decoded picture is reported as a failure.
        begun_ = TIFFRGBAImageBegin(&image_, tiff, 1, message) != 0;
        return begun_;
    }
    TIFFRGBAImage *get() { return &image_; }

private:
    TIFFRGBAImage image_{};
    bool begun_ = false;
};

} // namespace

bool canDecodeTiffRgba(TIFF *tiff, const TiffLayout &layout) {
    if (layout.alphaSample >= 0 || layout.sampleFormat != SAMPLEFORMAT_UINT)
        return false;
    // TIFFRGBAImageBegin accepts 16-bit CMYK, then fails on every pixel.
    if (layout.photometric == PHOTOMETRIC_SEPARATED && layout.bitsPerSample != 8)
        return false;
    RgbaImage probe;
    return probe.begin(tiff);
}

std::optional<QImage> decodeTiffRgba(TIFF *tiff, const TiffLayout &layout) {
    RgbaImage rgba;
    if (!rgba.begin(tiff))
        return std::nullopt;

    const int width = int(layout.width);
    const int height = int(layout.height);
    QImage raster(width, height, QImage::Format_RGB32);
    // libtiff writes the pixels as one unbroken array, so a padded scan line would shift the rows
    // after it.
    if (raster.isNull() || raster.bytesPerLine() != qsizetype(width) * 4)
        return std::nullopt;
    auto *pixels = reinterpret_cast<uint32_t *>(raster.bits());
    // Has to come between begin and the read: Begin presets a bottom-left origin, which would give
    // the picture upside down.
    rgba.get()->req_orientation = ORIENTATION_TOPLEFT;
    if (!TIFFRGBAImageGet(rgba.get(), pixels, layout.width, layout.height))
        return std::nullopt;

    // libtiff packs A, B, G, R from the high byte down; alpha is dropped (see the header).
    const qsizetype count = qsizetype(width) * height;
    if (layout.isGrey()) {
        QImage grey(width, height, QImage::Format_Grayscale8);
        if (grey.isNull())
            return std::nullopt;
        for (int y = 0; y < height; ++y) {
            const uint32_t *from = pixels + qsizetype(y) * width;
            uchar *to = grey.scanLine(y);
            for (int x = 0; x < width; ++x)
                to[x] = uchar(TIFFGetR(from[x]));
        }
        return grey;
    }
    // In place, since both forms take 32 bits: 0xFF3C1E0A, with red 0A lowest, becomes 0xFF0A1E3C.
    for (qsizetype i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        pixels[i] = qRgb(int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p)));
    }
    return raster;
}
