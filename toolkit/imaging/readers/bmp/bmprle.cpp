#include "bmprle.h"

#include <algorithm>

namespace {

// Paints pixels left to right along rows in file order, dropping whatever falls outside.
class RlePainter {
public:
    RlePainter(QImage &image, bool topDown, const QList<QRgb> &palette)
        : m_image(image), m_topDown(topDown), m_palette(palette) {}

    bool finished() const { return m_row >= m_image.height(); }

    void paint(int index) {
        if (m_x >= m_image.width())
            return;
        if (!finished()) {
            const int y = m_topDown ? m_row : m_image.height() - 1 - m_row;
            reinterpret_cast<QRgb *>(m_image.scanLine(y))[m_x] = m_palette[index];
        }
        ++m_x;
    }
    void endLine() {
        m_x = 0;
        ++m_row;
    }
    void move(int dx, int dy) {
        m_x = std::min(m_x + dx, m_image.width());
        m_row = std::min(m_row + dy, m_image.height());
    }

private:
    QImage &m_image;
    bool m_topDown;
    const QList<QRgb> &m_palette;
    int m_x = 0;
    int m_row = 0;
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
            i += (bytes + 1) & ~qsizetype(1);
            break;
        }
        }
    }
}

} // namespace

QImage decodeBmpRle(const QByteArray &data, const BmpHeader &header, const QList<QRgb> &palette) {
    const bool fourBit = header.compression == BmpCompression::Rle4;
    if (palette.size() != (fourBit ? 16 : 256))
        return {};
    QImage image(header.width, header.height, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    RlePainter painter(image, header.topDown, palette);
    decodeStream(reinterpret_cast<const uchar *>(data.constData()), data.size(), fourBit, painter);
    if (isOpaque(image))
        image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}
