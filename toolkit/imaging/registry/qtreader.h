#pragma once

#include "plannedreader.h"
#include "readerdescriptor.h"

#include <QImageIOHandler>
#include <QImageReader>
#include <QList>

#include <memory>

// Qt's readers, through the same plan as ours: the picture their header declares, and what the
// registered libraries hold beneath them (libtiff's buffers under Qt's TIFF reader, a
// progressive file's coefficients under its JPEG reader). A reader that cannot tell the size
// before reading, and that no registered reader can tell it for, decodes nothing. Where the
// reader declares no format it allocates its picture itself.
class QtReader : public PlannedHandler {
public:
    // format null: by content. libraries: the registered readers, of which those with a part
    // beneath Qt's readers are asked about the file.
    QtReader(const char *format, const QList<ReaderDescriptor> &libraries);

    bool canRead() const override;
    bool plan(DecodePlan &plan) override;
    // Fills a target of the plan's size and format in place.
    bool decode(QImage &target) override;

private:
    const char *format_;
    const QList<ReaderDescriptor> &libraries_;
    std::unique_ptr<QImageReader> reader_;
};

// Qt's reader of one format for the rows of the extensions, as a registered reader; its
// libraries are the registered readers'.
ReaderDescriptor qtReader(const char *format, const QStringList &extensions);
// Qt's readers telling the format from the file's content, tried after every row's steps.
ReaderDescriptor qtReadersByContent();
