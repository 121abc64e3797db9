#pragma once

#include "model/JsonBinder.h"
#include "platform/runtime/Guid.h"

#include <optional>
#include <string>

namespace TalWinRT {

// An entry of the catalogue of modality types. It has no keys of its own: the cloud's
// lower-case keys bind to the member names ignoring case.
class ModalityType {
public:
    Platform::Runtime::Guid Id;
    std::optional<std::string> Name;
    // The DICOM modality code of the type.
    std::optional<std::string> Abbreviation;

    static const JsonBinder<ModalityType>& JsonBinding();
    Json ToJson() const { return JsonBinding().ToJson(*this); }
    static ModalityType FromJson(const Json& json) { return JsonBinding().Parse(json); }
};

} // namespace TalWinRT
