#pragma once

#include "platform/xaml/UserControl.h"

#include <functional>
#include <string>

namespace Platform::Xaml {

// One page of a Pivot: its header is the tab's text.
class PivotItem : public UserControl {
public:
    static const DependencyProperty* HeaderProperty();

    PivotItem();

    std::string Header() const { return Get<std::string>(HeaderProperty()); }
    void Header(const std::string& value) { SetValue(HeaderProperty(), value); }

    // The pivot that holds the item shows its header through show (none: it left).
    void ShowHeaderIn(std::function<void(const std::string&)> show);

protected:
    void OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) override;

private:
    std::function<void(const std::string&)> mShowHeader;
};

} // namespace Platform::Xaml
