/*
 * Declares an element whose bitmap and stretch mode live in dependency properties with typed
 * accessors over them, while the widget that paints stays out of the header.
 */
#pragma once

#include "platform/xaml/FrameworkElement.h"

#include <memory>

namespace Platform::Imaging {
class BitmapImage;
}

namespace Platform::Xaml {

// None keeps the bitmap's size, Fill stretches each side on its own, Uniform shows the whole
// picture in proportion, and UniformToFill covers the area in proportion and crops the rest.
enum class Stretch { None = 0, Fill = 1, Uniform = 2, UniformToFill = 3 };

// Shows a bitmap, fitted into the element's area as Stretch says (centred).
class Image : public FrameworkElement {
public:
    static const DependencyProperty* SourceProperty();
    static const DependencyProperty* StretchProperty();

    Image();

    std::shared_ptr<Imaging::BitmapImage> Source() const {
        return Get<std::shared_ptr<Imaging::BitmapImage>>(SourceProperty());
    }
    void Source(std::shared_ptr<Imaging::BitmapImage> value) { SetValue(SourceProperty(), std::move(value)); }
    // Inside the class this method's name hides the enum, hence the Xaml:: prefix.
    Xaml::Stretch Stretch() const { return Get<Xaml::Stretch>(StretchProperty()); }
    void Stretch(Xaml::Stretch value) { SetValue(StretchProperty(), value); }

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;

private:
    class View;
};

} // namespace Platform::Xaml
