#include "heldkeys.h"

#include <QAbstractScrollArea>
#include <QKeyEvent>

HeldKeys::HeldKeys(QWidget *widget) : QObject(widget) {
    widget->installEventFilter(this);
    if (auto *area = qobject_cast<QAbstractScrollArea *>(widget))
        area->viewport()->installEventFilter(this);
}

bool HeldKeys::eventFilter(QObject *, QEvent *event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // A repeat may come as a release and a press of the same time: both go together.
        if (static_cast<QKeyEvent *>(event)->isAutoRepeat() &&
            !repeatPasses(static_cast<QKeyEvent *>(event)->timestamp(),
                          event->type() == QEvent::KeyPress))
            return true;
        [[fallthrough]];
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        deliveredTimestamp_ = static_cast<QInputEvent *>(event)->timestamp();
        sinceDelivered_.start();
        break;
    default:
        break;
    }
    return false;
}

namespace {
// Window system times are milliseconds that wrap at 32 bits.
bool later(quint32 time, quint32 than) {
    return qint32(time - than) > 0;
}
} // namespace

void HeldKeys::runHandler(const std::function<void()> &handler) {
    // Recorded also when the handler raises: its time was spent all the same.
    struct EndRecorder {
        HeldKeys *keys;
        ~EndRecorder() {
            // An event without a time (made by a program, not the window system) gives none.
            if (keys->deliveredTimestamp_ == 0 || !keys->sinceDelivered_.isValid())
                return;
            quint32 start = quint32(keys->deliveredTimestamp_);
            if (keys->handlerEnded_ && later(keys->handlerEnd_, start))
                start = keys->handlerEnd_;
            keys->handlerStart_ = start;
            keys->handlerEnd_ = start + quint32(keys->sinceDelivered_.elapsed());
            keys->handlerEnded_ = true;
            keys->repeatPassed_ = false;
        }
    } recorder{this};
    handler();
}

bool HeldKeys::repeatPasses(quint64 timestamp, bool press) {
    if (!handlerEnded_ || timestamp == 0 || later(quint32(timestamp), handlerEnd_))
        return true;
    // Generated while the last handler ran: the first of these is the next step.
    if (!repeatPassed_ && later(quint32(timestamp), handlerStart_)) {
        repeatPassed_ = repeatPassed_ || press;
        return true;
    }
    return false;
}
