#pragma once

#include "control.h"

// Dragging the splitter resizes the control docked directly before it, keeping both that
// control and the client-docked area at least MinSize wide.
class TSplitter : public TControl {
public:
    explicit TSplitter(TContainer *parent);
    float MinSize() const { return minSize_; }
    void SetMinSize(float size) { minSize_ = size; }

private:
    friend class SplitterWidget;
    TControl *target() const;
    void dragTo(TControl *target, float width);
    // The greatest width the target may take: what leaves MinSize to the client area.
    float greatestWidth(const TControl *target) const;

    float minSize_ = 30;
};
