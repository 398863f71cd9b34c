#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

// Frees any thread of this process that blocks opening the FIFO for reading, writing payload
// to it, and counts each time it had to. The kernel names where a sleeping thread waits
// (wchan): a reader blocked on a FIFO waits for its partner there, which tells it apart from a
// reader that opens the FIFO without blocking and closes it at once, whatever the machine's
// speed. Where the kernel hides that name, a reader that still holds the FIFO open after
// HiddenWchanBound is taken to be blocked.
class FifoRescue {
public:
    explicit FifoRescue(const QString &path, QByteArray payload = QByteArray())
        : path_(QFile::encodeName(path)), payload_(std::move(payload)), worker_([this] { run(); }) {
    }
    ~FifoRescue() {
        done_ = true;
        worker_.join();
    }
    FifoRescue(const FifoRescue &) = delete;
    FifoRescue &operator=(const FifoRescue &) = delete;

    int Rescues() const { return rescues_; }

private:
    static constexpr std::chrono::seconds HiddenWchanBound{30};

    static bool aThreadWaitsForAFifoPartner() {
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile wchan(tasks.filePath(task + QStringLiteral("/wchan")));
            if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().trimmed() == "wait_for_partner")
                return true;
        }
        return false;
    }

    void run() {
        const auto start = std::chrono::steady_clock::now();
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!aThreadWaitsForAFifoPartner() &&
                std::chrono::steady_clock::now() - start < HiddenWchanBound)
                continue;
            // Succeeds only while someone has the FIFO open for reading.
            const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                continue;
            ++rescues_;
            if (!payload_.isEmpty()) [[maybe_unused]]
                const ssize_t written = ::write(fd, payload_.constData(), size_t(payload_.size()));
            ::close(fd);
        }
    }

    QByteArray path_;
    QByteArray payload_;
    std::atomic<bool> done_{false};
    std::atomic<int> rescues_{0};
    std::thread worker_;
};
