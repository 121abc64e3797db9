/*
 * Holds a provider's id and name and converts them to and from JSON; both directions use the same
 * binder, so they agree on the keys.
 */
#pragma once

#include "model/JsonBinder.h"
#include "platform/runtime/Guid.h"

#include <optional>
#include <string>
#include <utility>

namespace TalWinRT {

// A provider (doctor) of the practice.
class Provider {
public:
    Provider() = default;
    // Names are taken by value and moved in, so temporaries are not copied.
    Provider(Platform::Runtime::Guid id, std::optional<std::string> firstname, std::optional<std::string> lastname)
        : Id(id), Firstname(std::move(firstname)), Lastname(std::move(lastname)) {}

    Platform::Runtime::Guid Id;
    std::optional<std::string> Firstname;
    std::optional<std::string> Lastname;

    static const JsonBinder<Provider>& JsonBinding();
    Json ToJson() const { return JsonBinding().ToJson(*this); }
    static Provider FromJson(const Json& json) { return JsonBinding().Parse(json); }
};

} // namespace TalWinRT
