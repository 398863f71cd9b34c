/*
 * Works out what a TGA file says about its alpha channel by following a chain from the end of the
 * device: footer, signature, offset, extension area, attributes type. The first link that fails
 * ends the search with Unstated, so a file with no usable extension area is still read by its
 * header alone.
 */
#include "tgaextension.h"

#include "tgaheader.h"

#include <QByteArray>
#include <QIODevice>
#include <QScopeGuard>
#include <QtEndian>

namespace {

constexpr qint64 FooterSize = 26;
constexpr qint64 ExtensionSize = 495;
constexpr qint64 AttributesTypeOffset = 494;

} // namespace

TgaAlphaUse readTgaAlphaUse(QIODevice *device, qint64 fileStart) {
    if (device->isSequential())
        return TgaAlphaUse::Unstated;
    const qint64 footerPos = device->size() - FooterSize;
    if (footerPos < fileStart + TgaHeader::Size)
        return TgaAlphaUse::Unstated;

    const qint64 savedPos = device->pos();
    // Covers each return below; the caller goes on reading the image id from this position.
    const auto restore = qScopeGuard([&] { device->seek(savedPos); });

    if (!device->seek(footerPos))
        return TgaAlphaUse::Unstated;
    const QByteArray footer = device->read(FooterSize);
    static const QByteArray signature("TRUEVISION-XFILE.\0", 18);
    if (footer.size() != FooterSize || !footer.endsWith(signature))
        return TgaAlphaUse::Unstated;

    const auto extensionOffset =
        qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(footer.constData()));
    if (extensionOffset == 0)
        return TgaAlphaUse::Unstated;
    // The area must lie between the header and the footer. With fileStart 0 and a 1000-byte file
    // the footer is at 974, so the largest offset accepted is 974 - 495 = 479.
    const qint64 extensionPos = fileStart + extensionOffset;
    if (extensionOffset < TgaHeader::Size || extensionPos + ExtensionSize > footerPos)
        return TgaAlphaUse::Unstated;
    if (!device->seek(extensionPos))
        return TgaAlphaUse::Unstated;
    const QByteArray extension = device->read(ExtensionSize);
    if (extension.size() != ExtensionSize)
        return TgaAlphaUse::Unstated;
    const auto declaredSize =
        qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(extension.constData()));
    if (declaredSize < ExtensionSize)
        return TgaAlphaUse::Unstated;

    switch (quint8(extension[AttributesTypeOffset])) {
    case 0:
    case 1:
    case 2:
        return TgaAlphaUse::Ignore;
    case 3:
        return TgaAlphaUse::Straight;
    case 4:
        return TgaAlphaUse::Premultiplied;
    default:
        return TgaAlphaUse::Unstated;
    }
}
