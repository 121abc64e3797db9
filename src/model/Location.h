/*
 * Holds a location record that converts itself to and from JSON through its binding table.
 */
#pragma once

#include "model/JsonBinder.h"
#include "platform/runtime/Guid.h"

#include <optional>
#include <string>

namespace TalWinRT {

// A practice location of the tenant.
class Location {
public:
    // A null or malformed id throws on reading; a missing key leaves the default.
    Platform::Runtime::Guid Id;
    std::optional<std::string> Name;
    std::optional<std::string> Region;

    static const JsonBinder<Location>& JsonBinding();
    Json ToJson() const { return JsonBinding().ToJson(*this); }
    static Location FromJson(const Json& json) { return JsonBinding().Parse(json); }
};

} // namespace TalWinRT
