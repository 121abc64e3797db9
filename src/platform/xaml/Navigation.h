#pragma once

#include <any>
#include <exception>
#include <string>

namespace Platform::Xaml {

class Page;

enum class NavigationMode { New = 0, Back = 1, Forward = 2, Refresh = 3 };

struct NavigationEventArgs {
    std::string SourcePageType; // the page navigated to, by its registered name
    std::any Parameter;
    Xaml::NavigationMode NavigationMode = Xaml::NavigationMode::New;
    Page* Content = nullptr; // the page navigated to
};

struct NavigationFailedEventArgs {
    std::string SourcePageType;
    std::exception_ptr Exception;
    bool Handled = false;
};

} // namespace Platform::Xaml
