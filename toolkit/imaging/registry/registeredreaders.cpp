#include "registeredreaders.h"

#include "bmphandler.h"
#include "icnsplan.h"
#include "jp2handler.h"
#include "jpeghandler.h"
#include "pnghandler.h"
#include "qtreader.h"
#include "tgahandler.h"
#include "tifffallbackhandler.h"
#include "tiffparallel.h"

// A row tries ours first where ours reads what Qt's reads wrongly or reads it faster, and Qt's
// reader then takes the rest; for TIFF, libtiff's RGBA reader and our sample reader come last,
// for what Qt's refuses.
const QList<ReaderDescriptor> &registeredReaders() {
    static const QList<ReaderDescriptor> readers = {
        bmpReader(),
        qtReader("bmp", {QStringLiteral(".bmp")}),
        qtReader("icns", {QStringLiteral(".icns")}),
        // Not a reader: the sizes Qt's ICNS reader does not state.
        icnsSizes(),
        jpegReader(),
        qtReader("jpeg", {QStringLiteral(".jpg"), QStringLiteral(".jpeg")}),
        jp2Reader(),
        pngReader(),
        qtReader("png", {QStringLiteral(".png")}),
        qtReader("gif", {QStringLiteral(".gif")}),
        tiffParallelReader(),
        qtReader("tiff", {QStringLiteral(".tif")}),
        tiffRgbaReader(),
        tiffSampleReader(),
        tgaReader(),
        qtReadersByContent(),
    };
    return readers;
}
