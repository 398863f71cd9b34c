#include "imagecontrol.h"

#include "busycursor.h"
#include "codecs.h"
#include "dialogs.h"
#include "scrollbox.h"
#include "sysutils.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <cmath>
#include <vector>

void TBitmap::LoadFromFile(const QString &path) {
    const BusyCursor busy;
    Assign(TBitmapCodecManager::LoadFromFile(path));
}

void TBitmap::Assign(const QImage &image) {
    image_ = image;
    if (changed_)
        changed_();
}

namespace {
// Half-size reductions of the picture, made once per picture when it is first shown reduced,
// so that each new scale is averaged from a rendition at most twice its size. While the window
// is resized the scale changes a little at each step: a working rendition somewhat larger than
// the target, averaged from the pyramid, then serves the following steps until the target
// leaves its range, so that each step averages from little more than its own size.
class Pyramid {
public:
    void reset(const QImage &source) {
        source_ = source;
        levels_.clear();
        working_ = QImage();
    }
    QImage rendition(const QSize &target) {
        constexpr double Margin = 1.2;
        const bool fits = !working_.isNull() && target.width() <= working_.width() &&
                          target.height() <= working_.height() &&
                          target.width() * Margin * Margin >= working_.width();
        if (!fits) {
            const QSize larger(int(target.width() * Margin), int(target.height() * Margin));
            const QImage &level = bestFor(larger);
            if (level.width() <= larger.width() || level.height() <= larger.height())
                return level.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            working_ = level.scaled(larger, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        return working_.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

private:
    const QImage &bestFor(const QSize &target) {
        const QImage *best = &source_;
        for (int level = 0;; ++level) {
            const QSize next(best->width() / 2, best->height() / 2);
            if (next.width() < target.width() || next.height() < target.height() || next.isEmpty())
                return *best;
            if (level >= int(levels_.size()))
                levels_.push_back(
                    best->scaled(next, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            best = &levels_[level];
        }
    }

private:
    QImage source_;
    std::vector<QImage> levels_;
    QImage working_;
};
} // namespace

class ImageView : public QWidget {
public:
    explicit ImageView(TImageControl *control) : control_(control) {
        setAcceptDrops(true);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        setFocusPolicy(Qt::StrongFocus);
    }

    void pictureChanged() {
        pyramid_.reset(control_->Bitmap().Image());
        rendition_ = QImage();
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        const TBitmap &bitmap = control_->Bitmap();
        if (bitmap.IsEmpty())
            return;
        QPainter painter(this);
        painter.setClipRegion(event->region());
        const QImage &source = bitmap.Image();
        const QSizeF shown = shownSize();
        if (std::abs(shown.width() - source.width()) < 1e-3 &&
            std::abs(shown.height() - source.height()) < 1e-3) {
            // Natural size: the picture's pixels as they are (each one a block of device
            // pixels on a high-density screen, which keeps it crisp).
            painter.drawImage(QRectF(QPointF(0, 0), shown), source);
            return;
        }
        const qreal dpr = devicePixelRatioF();
        const QSize device(std::max(1, int(std::lround(shown.width() * dpr))),
                           std::max(1, int(std::lround(shown.height() * dpr))));
        if (rendition_.size() != device || rendition_.devicePixelRatio() != dpr) {
            rendition_ = pyramid_.rendition(device);
            rendition_.setDevicePixelRatio(dpr);
        }
        painter.drawImage(QPointF(0, 0), rendition_);
    }

    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton)
            pressed_ = true;
        QWidget::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override {
        pressed_ = false;
        QWidget::mouseDoubleClickEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        const bool click = pressed_ && event->button() == Qt::LeftButton &&
                           rect().contains(event->position().toPoint());
        pressed_ = false;
        if (click)
            control_->clicked();
    }

    void dragEnterEvent(QDragEnterEvent *event) override { judge(event); }
    void dragMoveEvent(QDragMoveEvent *event) override { judge(event); }
    void dropEvent(QDropEvent *event) override {
        const QString path = firstLocalFile(event->mimeData());
        if (!control_->canAcceptDrop(path))
            return;
        event->acceptProposedAction();
        control_->dropped(path);
    }

private:
    // The bitmap fitted inside the control's rectangle (never enlarged), times Scale.
    QSizeF shownSize() const {
        const TBitmap &bitmap = control_->Bitmap();
        const qreal bw = bitmap.Width(), bh = bitmap.Height();
        qreal fit = 1;
        if (bw > control_->Width() || bh > control_->Height())
            fit = std::max<qreal>(0, std::min(control_->Width() / bw, control_->Height() / bh));
        const TPosition scale = control_->Scale();
        return QSizeF(bw * fit * scale.X, bh * fit * scale.Y);
    }

    static QString firstLocalFile(const QMimeData *data) {
        if (!data || !data->hasUrls() || data->urls().isEmpty())
            return QString();
        const QUrl url = data->urls().first();
        return url.isLocalFile() ? url.toLocalFile() : QString();
    }

    void judge(QDragMoveEvent *event) {
        if (control_->canAcceptDrop(firstLocalFile(event->mimeData())))
            event->acceptProposedAction();
        else
            event->ignore();
    }

    TImageControl *control_;
    Pyramid pyramid_;
    QImage rendition_;
    bool pressed_ = false;
};

TImageControl::TImageControl(TContainer *parent)
    : TControl(parent, std::make_unique<ImageView>(this)),
      view_(static_cast<ImageView *>(Widget())) {
    bitmap_.changed_ = [this] { bitmapChanged(); };
}

TImageControl::~TImageControl() = default;

void TImageControl::ApplyGeometry() {
    // Only the size: the scroll area places its content and moves it as it scrolls.
    const int w = std::max(0, int(std::lround(Width() * scale_.X)));
    const int h = std::max(0, int(std::lround(Height() * scale_.Y)));
    view_->resize(w, h);
    view_->update();
    if (auto *box = dynamic_cast<TScrollBox *>(Parent()))
        box->ContentChanged();
}

void TImageControl::SetScale(float x, float y) {
    if (x == scale_.X && y == scale_.Y)
        return;
    scale_ = {x, y};
    ApplyGeometry();
}

void TImageControl::bitmapChanged() {
    view_->pictureChanged();
    if (!bitmap_.IsEmpty() && view_->isVisible())
        fireEvent(OnChange, this);
}

void TImageControl::clicked() {
    if (!enableOpenDialog_)
        return;
    fireEvent(
        [this](TObject *) {
            TOpenDialog dialog;
            dialog.SetFilter(TBitmapCodecManager::GetFilterString());
            if (dialog.Execute())
                bitmap_.LoadFromFile(dialog.FileName());
        },
        this);
}

bool TImageControl::canAcceptDrop(const QString &path) const {
    return !path.isEmpty() && FileExists(path) &&
           TBitmapCodecManager::IsCodecRegistered(ExtractFileExt(path));
}

void TImageControl::dropped(const QString &path) {
    fireEvent([this, path](TObject *) { bitmap_.LoadFromFile(path); }, this);
}
