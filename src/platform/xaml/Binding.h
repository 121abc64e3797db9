#pragma once

#include "platform/xaml/IValueConverter.h"

#include <any>
#include <memory>
#include <string>

namespace Platform::Xaml {

enum class BindingMode { OneWay = 1, OneTime = 2, TwoWay = 3 };

// Where a bound property takes its value: Path on the element's DataContext, or on the
// element named ElementName (a dependency property of it). An empty Path binds the source
// itself.
struct Binding {
    std::string Path;
    std::string ElementName;
    BindingMode Mode = BindingMode::OneWay;
    std::shared_ptr<IValueConverter> Converter;
    std::any ConverterParameter;
    std::string ConverterLanguage = "en-US";
};

} // namespace Platform::Xaml
