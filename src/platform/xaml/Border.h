/*
 * Offers the frame's appearance as dependency properties with typed accessors, and holds one child
 * by shared ownership. The accessors keep no copies: they read and write the property store, so a
 * value set through a binding or by property is seen the same way.
 */
#pragma once

#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/SolidColorBrush.h"

#include <memory>
#include <optional>

namespace Platform::Xaml {

// One child inside a frame: a background, a line of BorderThickness in BorderBrush, rounded
// by CornerRadius, and Padding between the line and the child.
class Border : public FrameworkElement {
public:
    static const DependencyProperty* BackgroundProperty();
    static const DependencyProperty* BorderBrushProperty();
    static const DependencyProperty* BorderThicknessProperty();
    static const DependencyProperty* PaddingProperty();
    static const DependencyProperty* CornerRadiusProperty();

    Border();
    ~Border() override;

    const std::shared_ptr<FrameworkElement>& Child() const { return mChild; }
    // Replaces the current child; null leaves the border empty. Throws std::invalid_argument for
    // an element that has another parent.
    void Child(std::shared_ptr<FrameworkElement> child);

    // Empty when the stored value is not a SolidColorBrush; a transparent brush is still returned
    // as a brush.
    std::optional<SolidColorBrush> Background() const;
    void Background(SolidColorBrush value) { SetValue(BackgroundProperty(), value); }
    std::optional<SolidColorBrush> BorderBrush() const;
    void BorderBrush(SolidColorBrush value) { SetValue(BorderBrushProperty(), value); }
    double BorderThickness() const { return Get<double>(BorderThicknessProperty()); }
    void BorderThickness(double value) { SetValue(BorderThicknessProperty(), value); }
    double Padding() const { return Get<double>(PaddingProperty()); }
    void Padding(double value) { SetValue(PaddingProperty(), value); }
    double CornerRadius() const { return Get<double>(CornerRadiusProperty()); }
    void CornerRadius(double value) { SetValue(CornerRadiusProperty(), value); }

    std::vector<FrameworkElement*> LogicalChildren() const override;
    // Returns false, changing nothing, when there is already a child.
    bool AddLayoutChild(std::shared_ptr<FrameworkElement> child) override;

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;

private:
    // The widget that paints the frame, defined in the source file.
    class View;
    std::shared_ptr<FrameworkElement> mChild;
};

} // namespace Platform::Xaml
