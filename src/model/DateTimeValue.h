#pragma once

#include "model/JsonValue.h"
#include "platform/runtime/DateTime.h"

namespace TalWinRT {

// Date-times travel in JSON as ISO 8601 text whose suffix tells the kind: "Z" for UTC,
// an offset for local time, none for an unspecified reading
// ("1980-01-31T00:00:00"). Read back, an offset converts the instant to local time.
template <>
struct JsonValue<Platform::Runtime::DateTime> {
    static Json Write(const Platform::Runtime::DateTime& v);
    static Platform::Runtime::DateTime Read(const Json& j);
};

} // namespace TalWinRT
