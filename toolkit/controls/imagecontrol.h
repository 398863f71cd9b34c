#pragma once

#include "controls.h"

#include <QImage>

#include <functional>

class ImageView;

// A picture in memory. Empty when width times height is 0.
class TBitmap {
public:
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    bool IsEmpty() const {
        return image_.isNull() || image_.width() * qint64(image_.height()) == 0;
    }
    const QImage &Image() const { return image_; }

    // Decodes the file into the bitmap, with the busy cursor shown meanwhile; on failure the
    // bitmap stays as it was and EBitmapLoadingFailed is raised.
    void LoadFromFile(const QString &path);
    void Assign(const QImage &image);

private:
    friend class TImageControl;
    std::function<void()> changed_;
    std::function<void()> loading_; // before a decode
    QImage image_;
};

struct TPosition {
    float X = 1;
    float Y = 1;
};

// The factor that fits a picture into an area with its aspect kept: the smaller of the width
// and the height ratio, each in single precision; the width ratio where they are equal.
float fitRatio(const QSizeF &area, const QSizeF &picture);

// Shows its bitmap at its top-left corner, scaled down to fit its own rectangle if needed
// (aspect kept, never enlarged); Scale then magnifies or shrinks the whole drawing. A new
// picture is painted at once, after OnChange. A click opens its own open dialog and a dropped
// image file is loaded, both without the program.
class TImageControl : public TControl {
public:
    explicit TImageControl(TContainer *parent);
    ~TImageControl() override;

    TBitmap &Bitmap() { return bitmap_; }
    const TBitmap &Bitmap() const { return bitmap_; }
    TPosition Scale() const { return scale_; }
    QSizeF ShownSize() const override {
        const QSizeF size = TControl::ShownSize();
        return QSizeF(size.width() * scale_.X, size.height() * scale_.Y);
    }
    void SetScale(float x, float y);
    bool EnableOpenDialog() const { return enableOpenDialog_; }
    void SetEnableOpenDialog(bool enable) { enableOpenDialog_ = enable; }

    // Runs after the bitmap has been given a new picture, once the control has been shown.
    TNotifyEvent OnChange;

protected:
    void ApplyGeometry() override;

private:
    friend class ImageView;
    void bitmapChanged();
    void clicked();
    bool canAcceptDrop(const QString &path) const;
    void dropped(const QString &path);

    ImageView *view_;
    TBitmap bitmap_;
    TPosition scale_;
    bool enableOpenDialog_ = true;
};
