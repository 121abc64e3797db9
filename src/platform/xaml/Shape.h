#pragma once

#include "platform/xaml/FrameworkElement.h"
#include "platform/xaml/SolidColorBrush.h"

#include <optional>

class QPainter;
class QRectF;

namespace Platform::Xaml {

// A figure drawn in its own area: filled with Fill, outlined with Stroke.
class Shape : public FrameworkElement {
public:
    static const DependencyProperty* FillProperty();
    static const DependencyProperty* StrokeProperty();
    static const DependencyProperty* StrokeThicknessProperty();

    std::optional<SolidColorBrush> Fill() const;
    void Fill(SolidColorBrush value) { SetValue(FillProperty(), value); }
    std::optional<SolidColorBrush> Stroke() const;
    void Stroke(SolidColorBrush value) { SetValue(StrokeProperty(), value); }
    double StrokeThickness() const { return Get<double>(StrokeThicknessProperty()); }
    void StrokeThickness(double value) { SetValue(StrokeThicknessProperty(), value); }

protected:
    Shape();
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
    virtual void Draw(QPainter& painter, const QRectF& area) const = 0;
    // Whether an outline shows: a visible Stroke of some thickness.
    bool IsStroked() const;
    // The outline's pen, or none.
    void ApplyPen(QPainter& painter) const;

private:
    class View;
};

} // namespace Platform::Xaml
