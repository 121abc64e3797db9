#include "platform/xaml/AppBar.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <stdexcept>

namespace Platform::Xaml {

const DependencyProperty* AppBar::IsOpenProperty() {
    static const auto* dp = DependencyProperty::Register<bool>("IsOpen", "AppBar", false);
    return dp;
}

AppBar::AppBar() : FrameworkElement(std::make_unique<QWidget>()) {
    IsOpenProperty();
    auto* column = new QVBoxLayout(Widget());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    mRow = new QWidget(Widget());
    auto* row = new QHBoxLayout(mRow);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(0);
    column->addWidget(mRow);
}

AppBar::~AppBar() { Content(nullptr); }

void AppBar::Content(std::shared_ptr<FrameworkElement> content) {
    if (content && content->Parent()) throw std::invalid_argument("AppBar: the content already has a parent");
    if (mContent) {
        mContent->Widget()->setParent(nullptr);
        SetParent(*mContent, nullptr);
    }
    mContent = std::move(content);
    if (mContent) {
        static_cast<QBoxLayout*>(mRow->layout())->insertWidget(0, mContent->Widget(), 1);
        SetParent(*mContent, this);
    }
}

std::vector<FrameworkElement*> AppBar::LogicalChildren() const {
    if (!mContent) return {};
    return {mContent.get()};
}

bool AppBar::AddLayoutChild(std::shared_ptr<FrameworkElement> child) {
    if (mContent) return false;
    Content(std::move(child));
    return true;
}

bool AppBar::AddHandler(const std::string& event, RoutedHandler handler) {
    if (event == "Opened" || event == "Closed") {
        (event == "Opened" ? Opened : Closed).Add([handler](AppBar& bar) { handler(bar); });
        return true;
    }
    return FrameworkElement::AddHandler(event, std::move(handler));
}

void AppBar::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    FrameworkElement::OnPropertyChanged(args);
    if (args.Property == IsOpenProperty()) (IsOpen() ? Opened : Closed).Raise(*this);
}

} // namespace Platform::Xaml
