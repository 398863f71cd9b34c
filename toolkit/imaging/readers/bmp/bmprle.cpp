/*
 * Expands RLE8 and RLE4 data into an image that starts fully transparent. decodeStream interprets
 * the byte pairs and drives an RlePainter, which alone tracks the current position and row order
 * and clips to the image. Truncated data ends the decode early and keeps what was painted. A
 * picture that ends up without gaps is relabelled as RGB32.
 */
#include "bmprle.h"

#include <algorithm>

namespace {

// Paints pixels left to right along rows in file order, dropping whatever falls outside.
class RlePainter {
public:
    RlePainter(QImage &image, bool topDown, const QList<QRgb> &palette)
        : image_(image), topDown_(topDown), palette_(palette) {}

    bool finished() const { return row_ >= image_.height(); }

    // A run past the right edge is cut off, not wrapped; only endLine() or move() reaches another
    // row.
    void paint(int index) {
        if (x_ >= image_.width())
            return;
        if (!finished()) {
            const int y = topDown_ ? row_ : image_.height() - 1 - row_;
            reinterpret_cast<QRgb *>(image_.scanLine(y))[x_] = palette_[index];
        }
        ++x_;
    }
    void endLine() {
        x_ = 0;
        ++row_;
    }
    // Capping at the width and height leaves a far jump just outside the image, where paint()
    // draws nothing.
    void move(int dx, int dy) {
        x_ = std::min(x_ + dx, image_.width());
        row_ = std::min(row_ + dy, image_.height());
    }

private:
    QImage &image_;
    bool topDown_;
    const QList<QRgb> &palette_;
    int x_ = 0;
    int row_ = 0;
};

bool isOpaque(const QImage &image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return false;
        }
    }
    return true;
}

void decodeStream(const uchar *data, qsizetype size, bool fourBit, RlePainter &painter) {
    auto nibble = [](uchar byte, int k) { return k % 2 == 0 ? byte >> 4 : byte & 0x0F; };
    qsizetype i = 0;
    while (i + 1 < size && !painter.finished()) {
        const int count = data[i];
        const uchar value = data[i + 1];
        i += 2;
        if (count > 0) {
            // In RLE4 a run alternates the two nibbles: count 5 with 0x12 paints 1, 2, 1, 2, 1.
            for (int k = 0; k < count; ++k)
                painter.paint(fourBit ? nibble(value, k) : value);
            continue;
        }
        switch (value) {
        case 0:
            painter.endLine();
            break;
        case 1:
            return;
        case 2:
            if (i + 1 >= size)
                return;
            painter.move(data[i], data[i + 1]);
            i += 2;
            break;
        default: {
            // Literal pixels, padded to a 16-bit boundary.
            const qsizetype bytes = fourBit ? (value + 1) / 2 : value;
            const qsizetype present = std::min(bytes, size - i);
            const int pixels = int(std::min<qsizetype>(value, fourBit ? 2 * present : present));
            for (int k = 0; k < pixels; ++k)
                painter.paint(fourBit ? nibble(data[i + k / 2], k) : data[i + k]);
            // Five RLE4 pixels fill 3 bytes and are followed by one pad byte, so i advances by 4.
            i += (bytes + 1) & ~qsizetype(1);
            break;
        }
        }
    }
}

} // namespace

QImage decodeBmpRle(const QByteArray &data, const BmpHeader &header, const QList<QRgb> &palette) {
    const bool fourBit = header.compression == BmpCompression::Rle4;
    // A nibble or byte can select at most 16 or 256 entries, so with this size no lookup leaves
    // the palette.
    if (palette.size() != (fourBit ? 16 : 256))
        return {};
    QImage image(header.width, header.height, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    RlePainter painter(image, header.topDown, palette);
    decodeStream(reinterpret_cast<const uchar *>(data.constData()), data.size(), fourBit, painter);
    // The palette from readPalette is opaque, so a transparent pixel is one the data did not
    // paint.
    if (isOpaque(image))
        image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}
