#pragma once

#include "decodefailure.h"
#include "exceptions.h"

#include <QImage>
#include <QList>
#include <QString>

struct TBitmapCodecDescriptor {
    QString Extension; // with its dot, lower case
    QString Description;
};

// One step of a load that failed: the reader tried ("our JPEG reader", "Qt's png reader"; empty
// for the registry's own checks of the file) and why it gave no picture.
struct ReaderFailure {
    QString reader;
    DecodeFailure failure;
};

// A load that failed. The message is what the error report would show; failures() holds each
// step's failure in the order tried, its kind, byte and excess for the tests and a debugger,
// and reason() the same as text, a line each. Nothing is shown or logged.
class BitmapReadersFailed : public EBitmapLoadingFailed {
public:
    BitmapReadersFailed(QString message, QList<ReaderFailure> failures);
    const QList<ReaderFailure> &failures() const { return failures_; }

private:
    QList<ReaderFailure> failures_;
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
    // Raises BitmapReadersFailed, an EBitmapLoadingFailed.
    static QImage LoadFromFile(const QString &path);
};
