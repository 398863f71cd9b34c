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
        // A repeat comes as a release and a press of the same time: both go together.
        if (static_cast<QKeyEvent *>(event)->isAutoRepeat() &&
            generatedBeforeHandlerEnd(static_cast<QKeyEvent *>(event)->timestamp()))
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

void HeldKeys::runHandler(const std::function<void()> &handler) {
    // Recorded also when the handler raises: its time was spent all the same.
    struct EndRecorder {
        HeldKeys *keys;
        ~EndRecorder() {
            // An event without a time (made by a program, not the window system) gives none.
            if (keys->deliveredTimestamp_ == 0 || !keys->sinceDelivered_.isValid())
                return;
            keys->handlerEnd_ =
                quint32(keys->deliveredTimestamp_ + quint64(keys->sinceDelivered_.elapsed()));
            keys->handlerEnded_ = true;
        }
    } recorder{this};
    handler();
}

bool HeldKeys::generatedBeforeHandlerEnd(quint64 timestamp) const {
    // Window system times are milliseconds that wrap at 32 bits.
    return handlerEnded_ && timestamp != 0 && qint32(quint32(timestamp) - handlerEnd_) <= 0;
}
