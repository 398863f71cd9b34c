#pragma once

#include "codecs.h"
#include "exceptions.h"

#include <QElapsedTimer>
#include <QImage>
#include <QString>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <thread>

// The outcome of one run of the real decode path.
struct LoadOutcome {
    bool finished = false; // false: still running when the bound ran out
    bool decoded = false;
    QImage image;
    QString unexpectedError; // anything thrown that is not EBitmapLoadingFailed
    qint64 milliseconds = 0;
};

// Runs TBitmapCodecManager::LoadFromFile on a thread of its own and waits at most bound, so
// that a hang fails the test that caused it instead of stopping the whole run. A decoder
// that never returns is left behind; the test reports it and the run goes on.
inline LoadOutcome loadWithin(const QString &path, std::chrono::milliseconds bound) {
    auto promise = std::make_shared<std::promise<LoadOutcome>>();
    std::future<LoadOutcome> future = promise->get_future();
    std::thread([path, promise] {
        LoadOutcome outcome;
        outcome.finished = true;
        QElapsedTimer clock;
        clock.start();
        try {
            outcome.image = TBitmapCodecManager::LoadFromFile(path);
            outcome.decoded = true;
        } catch (const EBitmapLoadingFailed &) {
        } catch (const std::exception &error) {
            outcome.unexpectedError = QString::fromUtf8(error.what());
        } catch (...) {
            outcome.unexpectedError = QStringLiteral("an exception of unknown type");
        }
        outcome.milliseconds = clock.elapsed();
        promise->set_value(std::move(outcome));
    }).detach();
    if (future.wait_for(bound) != std::future_status::ready)
        return LoadOutcome{};
    return future.get();
}
