#include "platform/xaml/ScrollViewer.h"

#include "platform/runtime/Dispatcher.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <functional>

namespace Platform::Xaml {

namespace {

// Calls back when the watched content's layout asks to be redone (a child shown, hidden
// or resized), so that the scrolled area follows the content's new size.
class LayoutRequestWatcher : public QObject {
public:
    LayoutRequestWatcher(QObject* watched, std::function<void()> onRequest)
        : QObject(watched), mOnRequest(std::move(onRequest)) {
        setObjectName(kName);
        watched->installEventFilter(this);
    }

    // Found by name: the class has no meta-object of its own for a typed look-up.
    static constexpr const char* kName = "talvane-layout-request-watcher";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) mOnRequest();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> mOnRequest;
};

} // namespace

const DependencyProperty* ScrollViewer::MinZoomFactorProperty() {
    static const auto* dp = DependencyProperty::Register<float>("MinZoomFactor", "ScrollViewer", 0.1f);
    return dp;
}

const DependencyProperty* ScrollViewer::MaxZoomFactorProperty() {
    static const auto* dp = DependencyProperty::Register<float>("MaxZoomFactor", "ScrollViewer", 10.0f);
    return dp;
}

ScrollViewer::ScrollViewer() : FrameworkElement(std::make_unique<QScrollArea>()) {
    MinZoomFactorProperty();
    MaxZoomFactorProperty();
    auto* area = Area();
    area->setWidgetResizable(false);
    area->setFrameShape(QFrame::NoFrame);
    for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
        QObject::connect(bar, &QScrollBar::valueChanged, area, [this] {
            if (mApplying) return;
            ReadScrollBars();
            PostViewChanged();
        });
    }
}

ScrollViewer::~ScrollViewer() { Content(nullptr); }

QScrollArea* ScrollViewer::Area() const { return static_cast<QScrollArea*>(Widget()); }

void ScrollViewer::Content(std::shared_ptr<FrameworkElement> content) {
    if (mContent) {
        Area()->takeWidget();
        delete mContent->Widget()->findChild<QObject*>(LayoutRequestWatcher::kName, Qt::FindDirectChildrenOnly);
        mContent->Widget()->setParent(nullptr);
        SetParent(*mContent, nullptr);
    }
    mContent = std::move(content);
    if (mContent) {
        SetParent(*mContent, this);
        Area()->setWidget(mContent->Widget());
        new LayoutRequestWatcher(mContent->Widget(), [this] {
            if (!mApplying) ApplyZoom();
        });
        ApplyZoom();
    }
}

Size ScrollViewer::ContentSize() const {
    if (!mContent) return {};
    const QSize hint = mContent->Widget()->sizeHint().expandedTo(mContent->Widget()->minimumSize());
    const double w = std::isnan(mContent->Width()) ? std::max(0, hint.width()) : mContent->Width();
    const double h = std::isnan(mContent->Height()) ? std::max(0, hint.height()) : mContent->Height();
    return {w, h};
}

double ScrollViewer::ExtentWidth() const { return ContentSize().Width * mZoom; }
double ScrollViewer::ExtentHeight() const { return ContentSize().Height * mZoom; }
double ScrollViewer::ViewportWidth() const { return Area()->viewport()->width(); }
double ScrollViewer::ViewportHeight() const { return Area()->viewport()->height(); }
double ScrollViewer::ScrollableWidth() const { return std::max(0.0, ExtentWidth() - ViewportWidth()); }
double ScrollViewer::ScrollableHeight() const { return std::max(0.0, ExtentHeight() - ViewportHeight()); }

void ScrollViewer::ApplyZoom() {
    if (!mContent) return;
    const Size size = ContentSize();
    mApplying = true;
    mContent->Widget()->resize(static_cast<int>(std::lround(size.Width * mZoom)),
                               static_cast<int>(std::lround(size.Height * mZoom)));
    mApplying = false;
}

bool ScrollViewer::ChangeView(std::optional<double> horizontalOffset, std::optional<double> verticalOffset,
                              std::optional<float> zoomFactor, bool /*disableAnimation*/) {
    const float minZoom = MinZoomFactor();
    const float maxZoom = std::max(minZoom, MaxZoomFactor());
    const float zoom = std::clamp(zoomFactor.value_or(mZoom), minZoom, maxZoom);
    const bool zoomChanged = zoom != mZoom;
    mZoom = zoom;
    ApplyZoom();
    // Offsets are clamped to the zoomed content, so a zoom out pulls them back in too.
    const double h = std::clamp(horizontalOffset.value_or(mHorizontal), 0.0, ScrollableWidth());
    const double v = std::clamp(verticalOffset.value_or(mVertical), 0.0, ScrollableHeight());
    const bool moved = h != mHorizontal || v != mVertical;
    mHorizontal = h;
    mVertical = v;
    mApplying = true;
    // The area sets the bars' ranges when it next lays out; they must hold the offsets now.
    Area()->horizontalScrollBar()->setRange(0, static_cast<int>(std::lround(ScrollableWidth())));
    Area()->verticalScrollBar()->setRange(0, static_cast<int>(std::lround(ScrollableHeight())));
    Area()->horizontalScrollBar()->setValue(static_cast<int>(std::lround(h)));
    Area()->verticalScrollBar()->setValue(static_cast<int>(std::lround(v)));
    mApplying = false;
    if (zoomChanged || moved) PostViewChanged();
    return true;
}

void ScrollViewer::ReadScrollBars() {
    mHorizontal = Area()->horizontalScrollBar()->value();
    mVertical = Area()->verticalScrollBar()->value();
}

void ScrollViewer::PostViewChanged() {
    if (mViewChangedPending) return;
    const auto ui = Runtime::Dispatcher::Ui();
    if (!ui) {
        ViewChanged.Raise(*this, ScrollViewerViewChangedEventArgs{});
        return;
    }
    mViewChangedPending = true;
    ui->RunAsync([this, alive = std::weak_ptr<bool>(mAliveFlag)] {
        if (!alive.lock()) return;
        mViewChangedPending = false;
        ViewChanged.Raise(*this, ScrollViewerViewChangedEventArgs{});
    });
}

std::vector<FrameworkElement*> ScrollViewer::LogicalChildren() const {
    return mContent ? std::vector<FrameworkElement*>{mContent.get()} : std::vector<FrameworkElement*>{};
}

bool ScrollViewer::AddLayoutChild(std::shared_ptr<FrameworkElement> child) {
    if (mContent) return false;
    Content(std::move(child));
    return true;
}

} // namespace Platform::Xaml
