#pragma once

#include "model/JsonBinder.h"
#include "model/Patient.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/DateTimeOffset.h"

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

// One row of the cloud's recent-activity list: a patient and their latest capture.
class PatientActivityDTO {
public:
    std::optional<std::string> Id;
    std::optional<std::string> PatientId;
    std::optional<std::string> LocationId;
    std::optional<std::string> FirstName;
    std::optional<std::string> LastName;
    std::optional<std::string> MiddleInitial;
    std::optional<Platform::Runtime::DateTime> DateOfBirth;
    std::optional<int64_t> DOB;
    std::optional<std::string> EmrId;
    std::optional<bool> Gender;
    std::optional<std::string> ModalityName;
    std::optional<int32_t> ModalityCount;
    std::optional<int64_t> CaptureDate;
    std::optional<Platform::Runtime::DateTimeOffset> CreatedAt;
    // Another name of CreatedAt; a missing or minimum value does not replace it.
    const std::optional<Platform::Runtime::DateTimeOffset>& CreatedAtInternal() const { return CreatedAt; }
    void CreatedAtInternal(const std::optional<Platform::Runtime::DateTimeOffset>& value);
    std::optional<Platform::Runtime::DateTimeOffset> LastCreated;
    std::optional<std::string> DeviceId;
    std::optional<JsonDictionary> AdditionalData;

    // Never fails on bad data: ids that do not parse become the empty GUID (the caller
    // drops such rows), missing times the minimum value or 0.
    Patient MapToPatient() const;

    static const JsonBinder<PatientActivityDTO>& JsonBinding();
    Json ToJson() const { return JsonBinding().ToJson(*this); }
    static PatientActivityDTO FromJson(const Json& json) { return JsonBinding().Parse(json); }
};

} // namespace TalWinRT
