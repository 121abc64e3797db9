/*
 * Draws a bitmap through an inner Qt widget that reads the element's source and stretch mode
 * afresh whenever it is measured or painted, so it keeps no copy of them. The constructor
 * registers both dependency properties, and a change to either one reaches the widget through the
 * property callback.
 */
#include "platform/xaml/Image.h"

#include "platform/imaging/BitmapImage.h"

#include <QPainter>
#include <QWidget>

#include <cmath>

namespace Platform::Xaml {

class Image::View : public QWidget {
public:
    // Runs while the owner is still under construction, so it may only store the pointer.
    explicit View(Image* owner) : mOwner(owner) {}

    QSize sizeHint() const override {
        const auto source = mOwner->Source();
        if (!source) return QSize(0, 0);
        const double pw = source->PixelWidth();
        const double ph = source->PixelHeight();
        // A stretched image given one side of its own takes the other from the bitmap's
        // aspect, as a logo of a set width is as high as its picture at that width.
        const double w = mOwner->Width();
        const double h = mOwner->Height();
        // NaN stands for a side that was not set, and the last test holds when exactly one is: a
        // 200 by 100 bitmap with width 50 asks for 50 by 25. The zero checks keep the divisions
        // below valid.
        if (mOwner->Stretch() != Xaml::Stretch::None && pw > 0 && ph > 0 && std::isnan(w) != std::isnan(h)) {
            if (!std::isnan(w)) return QSize(static_cast<int>(std::lround(w)), static_cast<int>(std::lround(w * ph / pw)));
            return QSize(static_cast<int>(std::lround(h * pw / ph)), static_cast<int>(std::lround(h)));
        }
        return QSize(static_cast<int>(pw), static_cast<int>(ph));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto source = mOwner->Source();
        if (!source) return;
        const QImage image = source->Image();
        if (image.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Starts at the bitmap's own pixel size, which None keeps.
        QSizeF size = image.size();
        const QSizeF area = this->size();
        switch (mOwner->Stretch()) {
        case Xaml::Stretch::None: break;
        case Xaml::Stretch::Fill: size = area; break;
        case Xaml::Stretch::Uniform: size.scale(area, Qt::KeepAspectRatio); break;
        case Xaml::Stretch::UniformToFill: size.scale(area, Qt::KeepAspectRatioByExpanding); break;
        }
        // Centres the result: in a 100 by 100 area, a 200 by 100 bitmap becomes 100 by 50 at (0,
        // 25) with Uniform, and 200 by 100 at (-50, 0) with UniformToFill.
        const QRectF target((area.width() - size.width()) / 2, (area.height() - size.height()) / 2, size.width(),
                            size.height());
        // With None or UniformToFill the picture can be larger than the area, and what sticks out
        // is cut off.
        painter.setClipRect(rect());
        painter.drawImage(target, image);
    }

private:
    Image* mOwner;
};

const DependencyProperty* Image::SourceProperty() {
    static const auto* dp =
        DependencyProperty::Register<std::shared_ptr<Imaging::BitmapImage>>("Source", "Image", nullptr);
    return dp;
}

const DependencyProperty* Image::StretchProperty() {
    static const auto* dp = DependencyProperty::Register<Xaml::Stretch>("Stretch", "Image", Xaml::Stretch::Uniform);
    return dp;
}

Image::Image() : FrameworkElement(std::make_unique<View>(this)) {
    // Registration happens on the first call, so both properties are known once an image exists.
    SourceProperty();
    StretchProperty();
}

void Image::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == SourceProperty()) {
        // The size hint comes from the bitmap, so a new source needs a new layout as well as a
        // repaint.
        Widget()->updateGeometry();
        Widget()->update();
    } else if (args.Property == StretchProperty()) {
        Widget()->update();
    }
    FrameworkElement::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
