#pragma once

#include <QString>

#include <tiffio.h>

// libtiff's messages take one route. Every handle of ours sends them through handlers set on
// its open options; Qt's TIFF reader, which shares the library and sets none, through libtiff's
// global handlers once routeLibtiffMessages() has run. Both print nothing: the text goes to the
// category "imageviewer.decoder.libtiff", off unless the logging rules turn it on, and the last
// error is kept as the reason of a failed decode: by the handle that met it, or, for Qt's
// reader, for the thread it ran on.

// Where a handle's errors are kept.
class TiffMessages {
public:
    const QString &lastError() const { return lastError_; }
    void keepError(QString text) { lastError_ = std::move(text); }

private:
    QString lastError_;
};

// Sets the handle's handlers on its open options, errors kept in *messages (which must outlive
// the handle).
void routeTiffHandleMessages(TIFFOpenOptions *options, TiffMessages *messages);

// Sets libtiff's global handlers.
void routeLibtiffMessages();
// The last error libtiff reported through its global handlers on this thread, which is then
// forgotten.
QString takeLibtiffError();
