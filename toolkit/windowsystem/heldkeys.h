#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class QWidget;

// Keeps a held key from piling up work: the auto-repeated presses of a key that the window
// system generated while a handler ran are dropped once it has returned, so that a list walks
// at the pace of its handler and stops within one run of the key's release. Plain presses,
// and repeats generated after the handler, pass.
//
// The window system's events queue up while a handler runs and carry the time they were
// generated, in the window system's clock. The end of a handler in that clock is the time of
// the event that started it plus the time taken since it arrived: a little early if that
// event itself waited, so a stale repeat may pass, never a fresh one dropped.
class HeldKeys : public QObject {
public:
    // Watches the input events that reach widget (and its viewport, for a scroll area).
    explicit HeldKeys(QWidget *widget);

    // Runs a handler on behalf of the input event being delivered.
    void runHandler(const std::function<void()> &handler);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool generatedBeforeHandlerEnd(quint64 timestamp) const;

    quint64 deliveredTimestamp_ = 0;
    QElapsedTimer sinceDelivered_;
    bool handlerEnded_ = false;
    quint32 handlerEnd_ = 0;
};
