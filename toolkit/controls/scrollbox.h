#pragma once

#include "controls.h"

class QScrollArea;
class QScrollBar;

class TScrollBar {
public:
    explicit TScrollBar(QScrollBar *bar) : bar_(bar) {}
    // The scroll offset: 0 is scrolled fully to the left, respectively to the top.
    float Value() const;
    void SetValue(float value);

private:
    QScrollBar *bar_;
};

// The scrolling image area. Its content is the control placed in it, at the top-left corner of
// the scrollable extent. ClientWidth and ClientHeight are the viewport's size, the area less
// any scroll bar in use, unrounded; the layer decides the bars itself, so the sizes are exact
// at once, also while the window is hidden.
class TScrollBox : public TControl {
public:
    explicit TScrollBox(TContainer *parent);
    ~TScrollBox() override;

    float ClientWidth() const;
    float ClientHeight() const;
    bool ShowScrollBars() const { return showScrollBars_; }
    void SetShowScrollBars(bool show);
    TScrollBar *HScrollBar() { return &hbar_; }
    TScrollBar *VScrollBar() { return &vbar_; }

    // Told by the content when its shown size changes.
    void ContentChanged();

protected:
    void AdoptChildWidget(TControl *child) override;
    void Resized() override;

private:
    // The size at which the content is shown, in layout units.
    QSizeF contentSize() const;
    void updateScrollBars();

    QScrollArea *area_;
    TScrollBar hbar_;
    TScrollBar vbar_;
    bool showScrollBars_ = true;
    bool hbarShown_ = false;
    bool vbarShown_ = false;
};
