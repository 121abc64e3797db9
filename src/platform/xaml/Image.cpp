#include "platform/xaml/Image.h"

#include "platform/imaging/BitmapImage.h"

#include <QPainter>
#include <QWidget>

namespace Platform::Xaml {

class Image::View : public QWidget {
public:
    explicit View(Image* owner) : mOwner(owner) {}

    QSize sizeHint() const override {
        const auto source = mOwner->Source();
        return source ? QSize(static_cast<int>(source->PixelWidth()), static_cast<int>(source->PixelHeight())) : QSize(0, 0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto source = mOwner->Source();
        if (!source) return;
        const QImage image = source->Image();
        if (image.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QSizeF size = image.size();
        const QSizeF area = this->size();
        switch (mOwner->Stretch()) {
        case Xaml::Stretch::None: break;
        case Xaml::Stretch::Fill: size = area; break;
        case Xaml::Stretch::Uniform: size.scale(area, Qt::KeepAspectRatio); break;
        case Xaml::Stretch::UniformToFill: size.scale(area, Qt::KeepAspectRatioByExpanding); break;
        }
        const QRectF target((area.width() - size.width()) / 2, (area.height() - size.height()) / 2, size.width(),
                            size.height());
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
    SourceProperty();
    StretchProperty();
}

void Image::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == SourceProperty()) {
        Widget()->updateGeometry();
        Widget()->update();
    } else if (args.Property == StretchProperty()) {
        Widget()->update();
    }
    FrameworkElement::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
