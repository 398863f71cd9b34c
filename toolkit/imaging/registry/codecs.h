#pragma once

#include <QImage>
#include <QList>
#include <QString>

struct TBitmapCodecDescriptor {
    QString Extension; // with its dot, lower case
    QString Description;
};

// The codec registry: one row per file extension, in registration order, and the decoding
// of a file by the row of its extension.
class TBitmapCodecManager {
public:
    // Sizes the decoders' allocation limit to what the machine can hold, and routes libpng's
    // and libtiff's messages into logging categories instead of standard error.
    static void Initialize();

    static const QList<TBitmapCodecDescriptor> &Codecs();
    // "*" + extension for each row, joined by ";".
    static QString GetFileTypes();
    // "All types (list)|list|description (*ext)|*ext|...".
    static QString GetFilterString();
    // Whether a row exists for the extension, compared without regard to ASCII case.
    static bool IsCodecRegistered(const QString &extension);

    // Decodes the first image of the file by the row of its extension, ready for display
    // (8 bits per channel, premultiplied alpha, sRGB). Never blocks on special files.
    // Raises EBitmapLoadingFailed.
    static QImage LoadFromFile(const QString &path);
};
