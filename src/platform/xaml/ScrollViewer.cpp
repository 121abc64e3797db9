#include "platform/xaml/ScrollViewer.h"

#include "platform/runtime/Dispatcher.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <functional>

namespace Platform::Xaml {

namespace {

// Calls back when the watched content's layout asks to be redone (a child shown, hidden
// or resized) or the content is resized (its own size set anew), so that the scrolled
// area follows the content's new size.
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
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) mOnRequest();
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
    // A size of the element's own is taken as it is; only an open one asks the layout.
    double w = mContent->Width();
    double h = mContent->Height();
    if (std::isnan(w) || std::isnan(h)) {
        const QSize hint = mContent->Widget()->sizeHint().expandedTo(mContent->Widget()->minimumSize());
        if (std::isnan(w)) w = std::max(0, hint.width());
        if (std::isnan(h)) h = std::max(0, hint.height());
    }
    return {w, h};
}

double ScrollViewer::ExtentWidth() const { return ContentSize().Width * mZoom; }
double ScrollViewer::ExtentHeight() const { return ContentSize().Height * mZoom; }
double ScrollViewer::ViewportWidth() const { return Area()->viewport()->width(); }
double ScrollViewer::ViewportHeight() const { return Area()->viewport()->height(); }
double ScrollViewer::ScrollableWidth() const { return std::max(0.0, ExtentWidth() - ViewportWidth()); }
double ScrollViewer::ScrollableHeight() const { return std::max(0.0, ExtentHeight() - ViewportHeight()); }

void ScrollViewer::ApplyZoom() {
    if (mContent) ApplyZoom(ContentSize());
}

void ScrollViewer::ApplyZoom(const Size& size) {
    QWidget* widget = mContent->Widget();
    const int w = static_cast<int>(std::lround(size.Width * mZoom));
    const int h = static_cast<int>(std::lround(size.Height * mZoom));
    if (widget->size() == QSize(w, h)) return;
    mApplying = true;
    // An element of a size of its own is held at that size: the zoomed one is held instead,
    // or the zoom would not show.
    if (!std::isnan(mContent->Width())) widget->setFixedWidth(w);
    if (!std::isnan(mContent->Height())) widget->setFixedHeight(h);
    widget->resize(w, h);
    mApplying = false;
}

bool ScrollViewer::ChangeView(std::optional<double> horizontalOffset, std::optional<double> verticalOffset,
                              std::optional<float> zoomFactor, bool /*disableAnimation*/) {
    const float minZoom = MinZoomFactor();
    const float maxZoom = std::max(minZoom, MaxZoomFactor());
    const float zoom = std::clamp(zoomFactor.value_or(mZoom), minZoom, maxZoom);
    const bool zoomChanged = zoom != mZoom;
    mZoom = zoom;
    // Synced viewers come here once a view change each: the content's size is read once.
    const Size content = ContentSize();
    if (mContent) ApplyZoom(content);
    const double scrollableWidth = std::max(0.0, content.Width * mZoom - ViewportWidth());
    const double scrollableHeight = std::max(0.0, content.Height * mZoom - ViewportHeight());
    // Offsets are clamped to the zoomed content, so a zoom out pulls them back in too.
    const double h = std::clamp(horizontalOffset.value_or(mHorizontal), 0.0, scrollableWidth);
    const double v = std::clamp(verticalOffset.value_or(mVertical), 0.0, scrollableHeight);
    const bool moved = h != mHorizontal || v != mVertical;
    mHorizontal = h;
    mVertical = v;
    mApplying = true;
    // The area sets the bars' ranges when it next lays out; they must hold the offsets now.
    QScrollBar* hBar = Area()->horizontalScrollBar();
    QScrollBar* vBar = Area()->verticalScrollBar();
    const int hMax = static_cast<int>(std::lround(scrollableWidth));
    const int vMax = static_cast<int>(std::lround(scrollableHeight));
    if (hBar->minimum() != 0 || hBar->maximum() != hMax) hBar->setRange(0, hMax);
    if (vBar->minimum() != 0 || vBar->maximum() != vMax) vBar->setRange(0, vMax);
    {
        // Each bar's own change would move the content on its own: it is moved once, to
        // where the area puts it for the two values.
        const QSignalBlocker blockH(hBar);
        const QSignalBlocker blockV(vBar);
        hBar->setValue(static_cast<int>(std::lround(h)));
        vBar->setValue(static_cast<int>(std::lround(v)));
    }
    if (QWidget* content = Area()->widget()) {
        const QPoint at(-hBar->value(), -vBar->value());
        if (content->pos() != at) content->move(at);
    }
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
