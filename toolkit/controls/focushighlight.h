#pragma once

class QWidget;

// The style's focus highlight along a widget's edges while the widget has the keyboard focus.
// Made first in the widget's paint event, it draws as the event ends, over everything
// the widget painted, whichever way the event returns.
class FocusHighlight {
public:
    explicit FocusHighlight(QWidget *widget) : widget_(widget) {}
    ~FocusHighlight();
    FocusHighlight(const FocusHighlight &) = delete;
    FocusHighlight &operator=(const FocusHighlight &) = delete;

private:
    QWidget *widget_;
};
