#pragma once

#include "control.h"

#include <optional>

// Dragging the splitter resizes the control docked directly before it, keeping both that
// control and the client-docked area at least MinSize wide.
class TSplitter : public TControl {
public:
    explicit TSplitter(TContainer *parent);
    float MinSize() const { return minSize_; }
    void SetMinSize(float size) { minSize_ = size; }

    // Run by the form: before its creation handler, which may give the resized control a
    // width of its own (a stored one), and when it is first shown. A splitter that lies outside
    // the parent's client area then, or whose control has a negative width, comes back: the
    // control it resizes takes the width it had in the layout, within the drag's limits where
    // the client area is wide enough for them. A splitter in view stays where it is.
    void rememberLayoutWidth();
    void keepInView();

private:
    friend class SplitterWidget;
    TControl *target() const;
    void dragTo(TControl *target, float width);
    // The greatest width the target may take: what leaves MinSize to the client area.
    float greatestWidth(const TControl *target) const;

    float minSize_ = 30;
    std::optional<float> layoutWidth_;
};
