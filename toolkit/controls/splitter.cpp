/*
 * Turns mouse drags on a bar into width changes of a left-docked sibling. A left press picks the
 * target and records the pointer and the width, each move asks dragTo for a new width, and a
 * release ends the drag. The width is clamped before it is set through Application->Dispatch.
 */
#include "splitter.h"

#include "application.h"

#include <QMouseEvent>
#include <QWidget>

#include <algorithm>

class SplitterWidget : public QWidget {
public:
    explicit SplitterWidget(TSplitter *splitter) : splitter_(splitter) {
        setCursor(Qt::SplitHCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() != Qt::LeftButton)
            return;
        target_ = splitter_->target();
        // Global coordinates, because the splitter may itself move as the target grows, which
        // would shift a local x.
        startX_ = event->globalPosition().x();
        startWidth_ = target_ ? target_->Width() : 0;
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        if (!target_ || !(event->buttons() & Qt::LeftButton))
            return;
        // Measured from the press, not the last move, so clamped moves leave no drift: 200 wide at
        // x 500 gives 160 at x 460.
        splitter_->dragTo(target_, startWidth_ + float(event->globalPosition().x() - startX_));
    }
    void mouseReleaseEvent(QMouseEvent *) override { target_ = nullptr; }

private:
    TSplitter *splitter_;
    TControl *target_ = nullptr;
    qreal startX_ = 0;
    float startWidth_ = 0;
};

TSplitter::TSplitter(TContainer *parent)
    : TControl(parent, std::make_unique<SplitterWidget>(this)) {}

TControl *TSplitter::target() const {
    if (!Parent())
        return nullptr;
    TControl *best = nullptr;
    for (TControl *sibling : Parent()->Controls()) {
        if (sibling == this || sibling->Align() != TAlignLayout::Left)
            continue;
        // The half unit absorbs fractional layout positions. Of the controls that end before the
        // splitter, the one furthest right wins.
        if (sibling->Left() + sibling->Width() <= Left() + 0.5f &&
            (!best || sibling->Left() > best->Left()))
            best = sibling;
    }
    return best;
}

float TSplitter::greatestWidth(const TControl *target) const {
    // Everything docked at the sides but the target keeps its width.
    float others = 0;
    // The splitter counts here too when it is docked at a side.
    for (const TControl *sibling : Parent()->Controls())
        if (sibling != target &&
            (sibling->Align() == TAlignLayout::Left || sibling->Align() == TAlignLayout::Right))
            others += sibling->Width();
    return float(Parent()->ClientRect().width()) - others - minSize_;
}

void TSplitter::dragTo(TControl *target, float width) {
    // The minimum is applied last, so it wins when a narrow parent makes the greatest width
    // smaller still.
    width = std::max(minSize_, std::min(width, greatestWidth(target)));
    if (width != target->Width())
        Application->Dispatch([&] { target->SetWidth(width); });
}
