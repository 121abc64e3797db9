#pragma once

#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"

#include <memory>
#include <optional>

class QScrollArea;

namespace Platform::Xaml {

struct ScrollViewerViewChangedEventArgs {
    bool IsIntermediate = false;
};

// Scrolls and zooms one content element. The content is shown at its own size times
// ZoomFactor. ChangeView clamps the zoom to [MinZoomFactor, MaxZoomFactor] and the offsets
// to what the zoomed content leaves scrollable, applies them, and raises ViewChanged once
// through the UI dispatcher after the layout took them (several changes before then are
// told once). The user's scrolling is told the same way.
class ScrollViewer : public FrameworkElement {
public:
    static const DependencyProperty* MinZoomFactorProperty();
    static const DependencyProperty* MaxZoomFactorProperty();

    ScrollViewer();
    ~ScrollViewer() override;

    const std::shared_ptr<FrameworkElement>& Content() const { return mContent; }
    void Content(std::shared_ptr<FrameworkElement> content);

    double HorizontalOffset() const { return mHorizontal; }
    double VerticalOffset() const { return mVertical; }
    float ZoomFactor() const { return mZoom; }
    float MinZoomFactor() const { return Get<float>(MinZoomFactorProperty()); }
    void MinZoomFactor(float value) { SetValue(MinZoomFactorProperty(), value); }
    float MaxZoomFactor() const { return Get<float>(MaxZoomFactorProperty()); }
    void MaxZoomFactor(float value) { SetValue(MaxZoomFactorProperty(), value); }

    double ExtentWidth() const;
    double ExtentHeight() const;
    double ViewportWidth() const;
    double ViewportHeight() const;
    double ScrollableWidth() const;
    double ScrollableHeight() const;

    // Nothing for a value keeps it. Always true: the view is changed at once, animation or not.
    bool ChangeView(std::optional<double> horizontalOffset, std::optional<double> verticalOffset,
                    std::optional<float> zoomFactor, bool disableAnimation = false);

    EventSource<ScrollViewer&, const ScrollViewerViewChangedEventArgs&> ViewChanged;

    std::vector<FrameworkElement*> LogicalChildren() const override;
    bool AddLayoutChild(std::shared_ptr<FrameworkElement> child) override;

private:
    QScrollArea* Area() const;
    Size ContentSize() const;
    void ApplyZoom();
    void ApplyZoom(const Size& size);
    void PostViewChanged();
    void ReadScrollBars();

    std::shared_ptr<FrameworkElement> mContent;
    double mHorizontal = 0;
    double mVertical = 0;
    float mZoom = 1.0f;
    bool mApplying = false;
    bool mViewChangedPending = false;
    std::shared_ptr<bool> mAliveFlag = std::make_shared<bool>(true);
};

} // namespace Platform::Xaml
