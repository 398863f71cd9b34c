#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstring>

// Empty when both pictures hold the same stored bits, alpha byte included (QImage's own ==
// ignores it in RGB32 pictures, where it must still be 0xff); otherwise where they first differ.
inline QString firstDifference(const QImage &actual, const QImage &expected) {
    if (actual.format() != expected.format() || actual.size() != expected.size())
        return QStringLiteral("format %1 size %2x%3, expected format %4 size %5x%6")
            .arg(actual.format())
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.format())
            .arg(expected.width())
            .arg(expected.height());
    const int bytesPerPixel = actual.depth() / 8;
    const auto hex = [bytesPerPixel](const uchar *pixel) {
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(pixel), bytesPerPixel).toHex());
    };
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const uchar *a = actual.constScanLine(y) + x * bytesPerPixel;
            const uchar *e = expected.constScanLine(y) + x * bytesPerPixel;
            if (std::memcmp(a, e, size_t(bytesPerPixel)) != 0)
                return QStringLiteral("pixel (%1, %2) is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(hex(a), hex(e));
        }
    }
    return QString();
}
