#pragma once

#include "model/DataContractValue.h"
#include "model/JsonValue.h"
#include "platform/runtime/DateTimeOffset.h"

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace TalWinRT {

// Date-times with offset travel in JSON as ISO 8601 text with the offset and up to seven
// fractional digits, trailing zeros dropped ("2024-05-01T08:30:00.25+02:00").
template <>
struct JsonValue<Platform::Runtime::DateTimeOffset> {
    static Json Write(const Platform::Runtime::DateTimeOffset& v);
    static Platform::Runtime::DateTimeOffset Read(const Json& j);
};

// In the data contract a date-time with offset is its UTC instant and its offset in
// minutes, in the system types' namespace.
template <>
struct DataContractValue<Platform::Runtime::DateTimeOffset> {
    static void Write(std::string& out, std::string_view name, const Platform::Runtime::DateTimeOffset& v);
    static Platform::Runtime::DateTimeOffset Read(const pugi::xml_node& e);
};

} // namespace TalWinRT
