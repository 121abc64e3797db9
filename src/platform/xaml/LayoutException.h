#pragma once

#include <stdexcept>
#include <string>

namespace Platform::Xaml {

// A layout that does not fit the page or the element types: names the file and line.
class LayoutException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Platform::Xaml
