/*
 * Hands the slider's value back as it came, so the target receives the same held type and content.
 */
#include "shell/converters/SliderTickToISOConverter.h"

#include "shell/converters/ConverterValues.h"

#include <cstdint>

namespace TalWinRT {

using namespace ConverterValues;

std::any SliderTickToISOConverter::Convert(const std::any& value, const std::type_info& /*targetType*/, const std::any& parameter,
                     const std::string& /*language*/) {
    (void)parameter;
    // Returns a copy of the any; an empty one stays empty, and no held type is required.
    return value;
}

std::any SliderTickToISOConverter::ConvertBack(const std::any& value, const std::type_info& /*targetType*/, const std::any& /*parameter*/,
                         const std::string& /*language*/) {
    (void)value;
    NotImplemented();
}

} // namespace TalWinRT
