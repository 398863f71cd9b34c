#pragma once

#include "decodeplan.h"
#include "plannedreader.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

class QIODevice;

// One reader as the registry knows it, described once in the reader's folder: the name of its
// step, the rows it serves and how it reads. The registry builds each row's steps from the
// readers it registers, in the order of their registration.
struct ReaderDescriptor {
    // The step's name in a failure: "our JPEG reader".
    QString name;
    // The rows whose files it reads, by extension (with the dot, lower case).
    QStringList extensions;
    // Tried on a file of any row once the steps of its row have failed: the reader tells the
    // format from the file's content.
    bool byContent = false;
    // A fresh handler for one step; none for a library that only works beneath Qt's readers.
    std::function<std::unique_ptr<PlannedHandler>()> handler;
    // Whether the handler writes every pixel of the picture it decodes into. One that may not
    // is given a cleared picture, so that no earlier picture's bytes show through.
    bool writesEveryPixel = true;

    // A library of the reader's own that Qt's readers decode through as well (libjpeg,
    // libtiff), as the plan of Qt's reader counts it. What it holds beside the picture while
    // it decodes the file at the device's position; 0 when it does not read the file. The
    // device's position is kept.
    std::function<qint64(QIODevice *)> workingBytesBeneathQt;
    // The size of the file's picture where Qt's reader states none; false when it cannot tell.
    std::function<bool(QIODevice &, DecodePlan &)> sizeBeneathQt;
    // The library's message of its last failure, taken: empty when there was none.
    std::function<QString()> messageBeneathQt;
    // Whether the picture Qt's reader made of the file is sRGB, though Qt gave it another
    // colour space. The device's position is kept.
    std::function<bool(QIODevice &)> srgbBeneathQt;
    // Sends the library's own messages where Qt's readers use it to logging categories instead
    // of standard error; run once, as the registry starts.
    std::function<void()> routeMessages;
};

// A reader of ours: a fresh Handler, made with the arguments, for each step.
template <class Handler, class... Arguments>
ReaderDescriptor describeHandler(QString name, QStringList extensions, Arguments... arguments) {
    ReaderDescriptor reader;
    reader.name = std::move(name);
    reader.extensions = std::move(extensions);
    reader.handler = [arguments...] { return std::make_unique<Handler>(arguments...); };
    return reader;
}
