#pragma once

#include "model/JsonBinder.h"
#include "platform/runtime/Guid.h"

#include <optional>
#include <string>

namespace TalWinRT {

// The cloud's form of a device, as the client sends it when it adds one; every value is text.
class DeviceDTO {
public:
    std::optional<std::string> Id;
    std::optional<std::string> Name;
    std::optional<std::string> ModalityId;
    std::optional<std::string> locationid;
    std::optional<std::string> tenantid;
    std::optional<std::string> ModalityName;
    std::optional<std::string> ModalityTypeName;

    static const JsonBinder<DeviceDTO>& JsonBinding();
    Json ToJson() const { return JsonBinding().ToJson(*this); }
    static DeviceDTO FromJson(const Json& json) { return JsonBinding().Parse(json); }
};

} // namespace TalWinRT
