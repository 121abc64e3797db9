#pragma once

#include "model/JsonBinder.h"
#include "platform/runtime/Guid.h"

#include <optional>
#include <string>

namespace TalWinRT {

// One entry of the cloud error log.
class TalError {
public:
    // A new time-ordered id and the workstation's current location.
    TalError();

    std::string id;
    Platform::Runtime::Guid Id() const { return Platform::Runtime::Guid::ParseOrEmpty(id); }
    void Id(const Platform::Runtime::Guid& value) { id = value.ToString(); }

    std::optional<std::string> LocationId;
    std::optional<std::string> Category;
    std::optional<std::string> Os = std::string("Win 8.1");
    std::optional<std::string> Exception;
    std::optional<std::string> Desc;
    // The support log that got the same report; none when that append failed.
    std::optional<std::string> Tracefile;

    static const JsonBinder<TalError>& JsonBinding();
    Json ToJson() const { return JsonBinding().ToJson(*this); }
    static TalError FromJson(const Json& json) { return JsonBinding().Parse(json); }
};

} // namespace TalWinRT
