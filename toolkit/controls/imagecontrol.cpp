#include "imagecontrol.h"

#include "areaaverage.h"
#include "busycursor.h"
#include "codecs.h"
#include "dialogs.h"
#include "focushighlight.h"
#include "pixelgeometry.h"
#include "scrollbox.h"
#include "sysutils.h"
#include "usablecores.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <cmath>

float fitRatio(const QSizeF &area, const QSizeF &picture) {
    const float a = float(area.width()) / float(picture.width());
    const float b = float(area.height()) / float(picture.height());
    return a <= b ? a : b;
}

void TBitmap::LoadFromFile(const QString &path) {
    const BusyCursor busy;
    if (loading_)
        loading_();
    Assign(TBitmapCodecManager::LoadFromFile(path));
}

void TBitmap::Assign(const QImage &image) {
    image_ = image;
    if (changed_)
        changed_();
}

class ImageView : public QWidget {
public:
    explicit ImageView(TImageControl *control) : control_(control) {
        setAcceptDrops(true);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        setFocusPolicy(Qt::StrongFocus);
    }

    void pictureChanged() {
        dropRendition();
        update();
    }
    // Before a decode, so that the old picture's rendition is not held through it.
    void dropRendition() { rendition_ = QImage(); }

protected:
    void paintEvent(QPaintEvent *event) override {
        const FocusHighlight focusHighlight(this);
        const TBitmap &bitmap = control_->Bitmap();
        if (bitmap.IsEmpty())
            return;
        QPainter painter(this);
        painter.setClipRegion(event->region());
        const QImage &source = bitmap.Image();
        // The picture's size in whole pixels, as the widget's is made: drawn to it, a picture
        // that fills the control covers the widget to its last row and column at any ratio.
        const QSize shown = toPixels(shownSize());
        const qreal dpr = devicePixelRatioF();
        const QSize device = toDevicePixels(shown, dpr).expandedTo(QSize(1, 1));
        const bool reduced = device.width() <= source.width() &&
                             device.height() <= source.height() && device != source.size();
        if (reduced && (rendition_.size() != device || rendition_.devicePixelRatio() != dpr)) {
            // One rendition at a time, made here and now from the whole picture.
            rendition_ = QImage();
            rendition_ = areaAveraged(source, device, usableCores());
            rendition_.setDevicePixelRatio(dpr);
        } else if (!reduced) {
            rendition_ = QImage();
        }
        if (!rendition_.isNull()) {
            painter.drawImage(QPointF(0, 0), rendition_);
            return;
        }
        // At natural size the picture's own pixels, each a block of device pixels on a
        // high-density screen, which keeps it crisp; enlarged, interpolated, as a photo is
        // expected to look. Qt may spread that over its thread pool, which the start-up keeps
        // to threads that can run.
        const bool natural = shown == source.size();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !natural);
        painter.drawImage(QRect(QPoint(0, 0), shown), source);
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
            fit = std::max<qreal>(
                0, fitRatio(QSizeF(control_->Width(), control_->Height()), QSizeF(bw, bh)));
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
    // What is drawn while the picture is reduced: the picture averaged to the device pixels it
    // covers, remade whenever that size or the device pixel ratio changes, dropped at each load.
    QImage rendition_;
    bool pressed_ = false;
};

TImageControl::TImageControl(TContainer *parent)
    : TControl(parent, std::make_unique<ImageView>(this)),
      view_(static_cast<ImageView *>(Widget())) {
    bitmap_.changed_ = [this] { bitmapChanged(); };
    bitmap_.loading_ = [this] { view_->dropRendition(); };
}

TImageControl::~TImageControl() = default;

void TImageControl::ApplyGeometry() {
    // Only the size, in the pixels the picture is drawn to: the scroll area places its content
    // and moves it as it scrolls.
    view_->resize(toPixels(ShownSize()));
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
