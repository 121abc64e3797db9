/*
 * Shows an instant in milliseconds as a short local date, with empty text for no value or zero.
 */
#include "shell/converters/DateConverter.h"

#include "model/DateTimeUtils.h"
#include "platform/runtime/Formats.h"
#include "shell/converters/ConverterValues.h"

#include <cstdint>

namespace TalWinRT {

using namespace ConverterValues;

std::any DateConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& parameter,
                     const std::string& /*language*/) {
    (void)parameter;
    if (!value.has_value()) return std::string();
    // any_cast does not convert, so an int32_t here throws std::bad_any_cast.
    const int64_t millis = Require<int64_t>(value);
    // Zero is a date that was never set.
    if (millis == 0) return std::string();
    // The move to local time must precede formatting, as it can change the day: 02:00 UTC on 1
    // January is still 31 December at UTC-5.
    const auto local = DateTimeUtils::ConvertMillisToDateTime(millis).ToLocalTime();
    return Platform::Runtime::Formats::Format(local, kShortDate);
}

std::any DateConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    (void)value;
    NotImplemented();
}

} // namespace TalWinRT
