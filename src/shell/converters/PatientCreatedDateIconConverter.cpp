/*
 * Shows an element when a creation time falls on today's date, asking the runtime clock anew on
 * each conversion.
 */
#include "shell/converters/PatientCreatedDateIconConverter.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/DateTimeOffset.h"
#include "shell/converters/ConverterValues.h"

#include <cstdint>

namespace TalWinRT {

using namespace ConverterValues;

std::any PatientCreatedDateIconConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& parameter,
                     const std::string& /*language*/) {
    (void)parameter;
    if (!value.has_value()) return Visible(false);
    const auto& created = Require<Platform::Runtime::DateTimeOffset>(value);
    // Now is made local before its date is taken; at 23:00 in UTC-5 the UTC date is already
    // tomorrow's.
    const auto today = Platform::Runtime::DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow()).ToLocalTime();
    // Calendar days are compared, not elapsed hours: at 00:01, a time of 23:59 the evening before
    // no longer counts.
    return Visible(created.ClockDateTime().Date() == today.Date());
}

std::any PatientCreatedDateIconConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    (void)value;
    NotImplemented();
}

} // namespace TalWinRT
