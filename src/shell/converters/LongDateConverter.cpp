/*
 * Shows an instant in milliseconds as local text, the converter parameter choosing between a date
 * and a date with time.
 */
#include "shell/converters/LongDateConverter.h"

#include "model/DateTimeUtils.h"
#include "platform/runtime/Formats.h"
#include "shell/converters/ConverterValues.h"

#include <cstdint>

namespace TalWinRT {

using namespace ConverterValues;

std::any LongDateConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& parameter,
                     const std::string& /*language*/) {
    (void)parameter;
    if (!value.has_value()) return std::string();
    // Unlike in DateConverter, zero is not treated as unset and is formatted like any other
    // instant.
    const auto local = DateTimeUtils::ConvertMillisToDateTime(Require<int64_t>(value)).ToLocalTime();
    // Only the parameter's presence counts, not its content: even one holding false selects the
    // form with the time.
    return Platform::Runtime::Formats::Format(local, parameter.has_value() ? kGeneralLong : kShortDate);
}

std::any LongDateConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    (void)value;
    NotImplemented();
}

} // namespace TalWinRT
