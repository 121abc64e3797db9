/*
 * Reduces a date-and-time text to its short date, trying the exact patterns first and the offset
 * date-time parse last.
 */
#include "shell/converters/DateTimeToDateConverter.h"

#include "model/DateTimeUtils.h"
#include "platform/runtime/Formats.h"
#include "shell/converters/ConverterValues.h"

#include <cstdint>

namespace TalWinRT {

using namespace ConverterValues;

std::any DateTimeToDateConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& parameter,
                     const std::string& /*language*/) {
    (void)parameter;
    const auto text = Text(value);
    if (!text) return std::string();
    // The first pattern that matches wins: "3/5/2024 2:30 PM" fails the first for want of seconds,
    // matches the second and gives "3/5/2024".
    for (const char* format : kParseFormats) {
        if (const auto parsed = Platform::Runtime::Formats::TryParseExact(*text, format, Platform::Runtime::DateTimeStyles::AllowWhiteSpaces)) {
            return Platform::Runtime::Formats::Format(*parsed, kShortDate);
        }
    }
    if (const auto iso = Platform::Runtime::Formats::TryParseDateTimeOffset(*text, false)) {
        // Unlike in DateConverter there is no ToLocalTime call: the day is that of the parsed
        // value's own clock.
        return Platform::Runtime::Formats::Format(iso->ClockDateTime(), kShortDate);
    }
    return *text;
}

std::any DateTimeToDateConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    (void)value;
    NotImplemented();
}

} // namespace TalWinRT
