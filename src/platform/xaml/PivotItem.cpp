/*
 * Passes the header to whichever callback the owning pivot has set, on joining and at each later
 * header change; with no callback set, a change is just stored.
 */
#include "platform/xaml/PivotItem.h"

namespace Platform::Xaml {

const DependencyProperty* PivotItem::HeaderProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Header", "PivotItem", {});
    return dp;
}

PivotItem::PivotItem() { HeaderProperty(); }

void PivotItem::ShowHeaderIn(std::function<void(const std::string&)> show) {
    mShowHeader = std::move(show);
    if (mShowHeader) mShowHeader(Header());
}

void PivotItem::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == HeaderProperty() && mShowHeader) mShowHeader(Header());
    UserControl::OnPropertyChanged(args);
}

} // namespace Platform::Xaml
