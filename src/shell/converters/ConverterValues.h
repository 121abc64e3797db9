#pragma once

#include "platform/xaml/FrameworkElement.h"

#include <any>
#include <optional>
#include <stdexcept>
#include <string>

namespace TalWinRT::ConverterValues {

// The value as the converters compare it: text as it is, numbers in decimal, true/false as
// "True"/"False", a GUID in its hyphenated form; none for no value.
std::optional<std::string> Text(const std::any& value);
// None, empty or white space only.
bool IsBlank(const std::optional<std::string>& text);
// The value as a pointer to T when it holds T; throws std::bad_any_cast otherwise.
template <class T>
const T& Require(const std::any& value) {
    return std::any_cast<const T&>(value);
}
std::any Visible(bool visible);
// The upper-cased text (the letters a to z).
std::string Upper(std::string text);
[[noreturn]] void NotImplemented();

// The short-date and general long-time patterns of en-US, and the forms a date text is
// read in.
inline constexpr const char* kShortDate = "M/d/yyyy";
inline constexpr const char* kGeneralLong = "M/d/yyyy h:mm:ss tt";
inline constexpr const char* kParseFormats[] = {"M/d/yyyy h:mm:ss tt", "M/d/yyyy h:mm tt", "M/d/yyyy H:mm:ss",
                                                "M/d/yyyy H:mm", "M/d/yyyy", "MMMM d, yyyy", "MMM d, yyyy"};

} // namespace TalWinRT::ConverterValues
