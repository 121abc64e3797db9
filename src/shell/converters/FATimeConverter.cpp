/*
 * Passes a time text through but blanks a zero time and white space.
 */
#include "shell/converters/FATimeConverter.h"

#include "shell/converters/ConverterValues.h"

#include <cstdint>

namespace TalWinRT {

using namespace ConverterValues;

std::any FATimeConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& parameter,
                     const std::string& /*language*/) {
    (void)parameter;
    const auto text = Text(value);
    if (IsBlank(text)) return std::string();
    const std::string upper = Upper(*text);
    // Only these two spellings count as zero: "00:00" or " 0:00" with a leading space is returned
    // as given.
    if (upper == "0:0" || upper == "0:00") return std::string();
    // The original text is returned, not the upper-cased copy, so "1:05 pm" keeps its letter case.
    return *text;
}

std::any FATimeConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    (void)value;
    NotImplemented();
}

} // namespace TalWinRT
