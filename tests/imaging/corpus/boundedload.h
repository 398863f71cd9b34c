#pragma once

#include "codecs.h"
#include "exceptions.h"

#include <QImage>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <exception>
#include <future>
#include <thread>

// The outcome of one run of the real decode path.
struct LoadOutcome {
    bool decoded = false;
    QImage image;
    QString unexpectedError; // anything thrown that is not EBitmapLoadingFailed
};

// Runs TBitmapCodecManager::LoadFromFile on a thread of its own and waits at most bound, so
// that a hang stops the run at once with the file's name instead of at ctest's timeout. A
// decoder that never returns cannot be left behind: it would go on against the process-wide
// reader settings of the tests after it, so the run ends there.
inline LoadOutcome loadWithin(const QString &path, std::chrono::milliseconds bound) {
    std::packaged_task<LoadOutcome()> task([path] {
        LoadOutcome outcome;
        try {
            outcome.image = TBitmapCodecManager::LoadFromFile(path);
            outcome.decoded = true;
        } catch (const EBitmapLoadingFailed &) {
        } catch (const std::exception &error) {
            outcome.unexpectedError = QString::fromUtf8(error.what());
        } catch (...) {
            outcome.unexpectedError = QStringLiteral("an exception of unknown type");
        }
        return outcome;
    });
    std::future<LoadOutcome> future = task.get_future();
    std::thread worker(std::move(task));
    if (future.wait_for(bound) != std::future_status::ready)
        qFatal("Decoding %s did not finish within %lld ms", qPrintable(path),
               static_cast<long long>(bound.count()));
    worker.join();
    return future.get();
}
