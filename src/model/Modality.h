#pragma once

#include "model/JsonBinder.h"
#include "platform/runtime/Guid.h"

#include <optional>
#include <string>

namespace TalWinRT {

// A modality in use at a location.
class Modality {
public:
    Platform::Runtime::Guid Id;
    std::optional<std::string> Name;

    static const JsonBinder<Modality>& JsonBinding();
    Json ToJson() const { return JsonBinding().ToJson(*this); }
    static Modality FromJson(const Json& json) { return JsonBinding().Parse(json); }
};

} // namespace TalWinRT
