#pragma once

#include "platform/xaml/EventSource.h"
#include "platform/xaml/FrameworkElement.h"

#include <memory>

namespace Platform::Xaml {

struct RoutedEventArgs;

// A bar along the page's edge holding one element. IsOpen shows what the bar keeps back
// while closed (a command bar's secondary commands); Opened and Closed come inside the
// set, also from code; an equal value raises nothing.
class AppBar : public FrameworkElement {
public:
    static const DependencyProperty* IsOpenProperty();

    AppBar();
    ~AppBar() override;

    const std::shared_ptr<FrameworkElement>& Content() const { return mContent; }
    // Throws std::invalid_argument for an element that already has a parent.
    void Content(std::shared_ptr<FrameworkElement> content);

    bool IsOpen() const { return Get<bool>(IsOpenProperty()); }
    void IsOpen(bool value) { SetValue(IsOpenProperty(), value); }

    EventSource<AppBar&> Opened;
    EventSource<AppBar&> Closed;

    std::vector<FrameworkElement*> LogicalChildren() const override;
    bool AddLayoutChild(std::shared_ptr<FrameworkElement> child) override;
    bool AddHandler(const std::string& event, RoutedHandler handler) override;

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;
    // The row the bar's own parts go in, left to right: the content first.
    QWidget* Row() const { return mRow; }

private:
    QWidget* mRow = nullptr;
    std::shared_ptr<FrameworkElement> mContent;
};

} // namespace Platform::Xaml
