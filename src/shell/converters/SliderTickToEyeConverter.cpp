/*
 * Turns a slider position into an eye code, with empty text for a position other than the three
 * known ones.
 */
#include "shell/converters/SliderTickToEyeConverter.h"

#include "shell/converters/ConverterValues.h"

#include <cstdint>

namespace TalWinRT {

using namespace ConverterValues;

std::any SliderTickToEyeConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& parameter,
                     const std::string& /*language*/) {
    (void)parameter;
    // The any must hold a double; an integer or no value throws std::bad_any_cast.
    const double tick = Require<double>(value);
    // Exact comparison works as small whole numbers are exact in a double; 1.5 is not rounded and
    // gives empty text.
    if (tick == 0) return std::string("OS");
    if (tick == 1) return std::string("OU");
    if (tick == 2) return std::string("OD");
    return std::string();
}

std::any SliderTickToEyeConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    (void)value;
    NotImplemented();
}

} // namespace TalWinRT
