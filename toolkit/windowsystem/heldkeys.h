#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <functional>

class QWidget;

// Keeps a held key from piling up work. The auto-repeated presses of a key that the window
// system generated while a handler ran stand for one step, not many: the first of them runs the
// next step as soon as the handler has returned, since the key is still held, and the rest are
// dropped. So a list walks at the pace of its handler, without waiting for the next repeat, and
// stops within one step of the key's release. Plain presses, and repeats generated after the
// handler, pass.
//
// The window system's events queue up while a handler runs and carry the time they were
// generated, in the window system's clock. A handler starts in that clock at the time of the
// event that started it, or when the handler before it ended if the event waited for that, and
// ends the time taken later.
class HeldKeys : public QObject {
public:
    // Watches the input events that reach widget (and its viewport, for a scroll area).
    explicit HeldKeys(QWidget *widget);

    // Runs a handler on behalf of the input event being delivered.
    void runHandler(const std::function<void()> &handler);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool repeatPasses(quint64 timestamp, bool press);

    quint64 deliveredTimestamp_ = 0;
    QElapsedTimer sinceDelivered_;
    bool handlerEnded_ = false;
    quint32 handlerStart_ = 0;
    quint32 handlerEnd_ = 0;
    bool repeatPassed_ = false; // since the last handler ended
};
