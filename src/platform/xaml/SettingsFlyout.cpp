/*
 * Builds a frameless tool window with a header row, one content element and a trailing stretch,
 * and lays it over the right edge of the current window. Show and ShowIndependent both end in Open
 * and differ by one flag, which PerformBackClick reads later to decide whether the pane state
 * comes back. The open flyout and the pane state are variables shared by all instances and are not
 * locked. Open, Hide and the destructor keep the pointer to the open flyout current.
 */
#include "platform/xaml/SettingsFlyout.h"

#include "platform/xaml/TextBlock.h"
#include "platform/xaml/Window.h"

#include <QHBoxLayout>
#include <QSizePolicy>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace Platform::Xaml {

namespace {
SettingsFlyout* gOpenFlyout = nullptr;
bool gPaneOpen = false;
constexpr int kFlyoutWidth = 346;
} // namespace

SettingsFlyout::SettingsFlyout()
    : FrameworkElement(std::make_unique<QWidget>()), mTitleBlock(std::make_shared<TextBlock>()), mBack(std::make_shared<Button>()) {
    auto* widget = Widget();
    // A window of its own over the application's right edge: the element keeps owning it.
    widget->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    widget->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(widget);
    auto* header = new QHBoxLayout;
    mBack->Content("\u2190");
    mBack->Click.Add([this](Button&, const RoutedEventArgs&) { PerformBackClick(); });
    header->addWidget(mBack->Widget());
    header->addWidget(mTitleBlock->Widget(), 1);
    layout->addLayout(header);
    layout->addStretch(1);
    SetParent(*mBack, this);
    SetParent(*mTitleBlock, this);
    widget->hide();
}

SettingsFlyout::~SettingsFlyout() {
    if (gOpenFlyout == this) gOpenFlyout = nullptr;
    // Detaches the content while this element's widget still exists. A Qt parent deletes its child
    // widgets, and the content's widget is owned by its own element, which may outlive the flyout.
    Content(nullptr);
    // The header's widgets belong to their elements.
    for (auto* element : {static_cast<FrameworkElement*>(mBack.get()), static_cast<FrameworkElement*>(mTitleBlock.get())}) {
        element->Widget()->setParent(nullptr);
        SetParent(*element, nullptr);
    }
}

void SettingsFlyout::Title(const std::string& title) {
    mTitle = title;
    mTitleBlock->Text(title);
}

void SettingsFlyout::Content(std::shared_ptr<FrameworkElement> content) {
    auto* layout = static_cast<QVBoxLayout*>(Widget()->layout());
    if (mContent) {
        layout->removeWidget(mContent->Widget());
        mContent->Widget()->setParent(nullptr);
        SetParent(*mContent, nullptr);
    }
    mContent = std::move(content);
    if (mContent) {
        SetParent(*mContent, this);
        // Content that wants the height (a scroll viewer) gets the panel's; other content
        // stands at the top with the free space below it.
        const bool fills = (mContent->Widget()->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag) != 0;
        // Index 0 is the header and the last item is the stretch, so the content goes between
        // them. Exactly one of content and stretch gets factor 1: filling content gives 1 and 0,
        // other content 0 and 1.
        layout->insertWidget(1, mContent->Widget(), fills ? 1 : 0);
        layout->setStretch(layout->count() - 1, fills ? 0 : 1);
    }
}

std::vector<FrameworkElement*> SettingsFlyout::LogicalChildren() const {
    std::vector<FrameworkElement*> children{mBack.get(), mTitleBlock.get()};
    if (mContent) children.push_back(mContent.get());
    return children;
}

SettingsFlyout* SettingsFlyout::Current() { return gOpenFlyout; }
bool SettingsFlyout::IsSettingsPaneOpen() { return gPaneOpen; }
void SettingsFlyout::CloseSettingsPane() { gPaneOpen = false; }

void SettingsFlyout::Show() { Open(true); }
void SettingsFlyout::ShowIndependent() { Open(false); }

void SettingsFlyout::Open(bool inPane) {
    // Hiding the other flyout clears gOpenFlyout, so this has to come before the pointer is set
    // below.
    if (gOpenFlyout && gOpenFlyout != this) gOpenFlyout->Hide();
    gPaneOpen = false;
    mInPane = inPane;
    mOpen = true;
    gOpenFlyout = this;
    auto* widget = Widget();
    if (auto* window = Window::Current()) {
        QWidget* host = window->Widget();
        const QPoint origin = host->mapToGlobal(QPoint(0, 0));
        // A host narrower than the flyout limits it. With a host at x 200 and 1000 wide, the
        // flyout is 346 wide at x 854; with a host 300 wide it covers the full width.
        const int width = std::min(kFlyoutWidth, host->width());
        widget->setGeometry(origin.x() + host->width() - width, origin.y(), width, host->height());
    }
    widget->show();
    widget->raise();
}

void SettingsFlyout::Hide() {
    // A closed flyout returns here, so a repeated Hide changes nothing.
    if (!mOpen) return;
    mOpen = false;
    Widget()->hide();
    if (gOpenFlyout == this) gOpenFlyout = nullptr;
}

void SettingsFlyout::PerformBackClick() {
    BackClickEventArgs args;
    BackClick.Raise(*this, args);
    // Handlers get args by reference. Once one has set Handled, the flyout is neither hidden here
    // nor is the pane state touched.
    if (args.Handled) return;
    const bool toPane = mInPane;
    Hide();
    // Open cleared the pane state, so going back from a flyout opened with Show has to set it
    // again.
    if (toPane) gPaneOpen = true;
}

} // namespace Platform::Xaml
