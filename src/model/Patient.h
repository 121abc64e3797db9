#pragma once

#include "model/JsonBinder.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Guid.h"

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

// A patient of the tenant, as the pages list and edit it. All stores are plain.
class Patient {
public:
    // A new time-ordered id and the workstation's current location. Throws
    // std::invalid_argument when the application holds no location id or one that is no GUID.
    Patient();

    std::string id;
    // The empty GUID when id is no GUID.
    Platform::Runtime::Guid Id() const { return Platform::Runtime::Guid::ParseOrEmpty(id); }
    void Id(const Platform::Runtime::Guid& value) { id = value.ToString(); }

    int32_t TenantId = 0;
    std::optional<Platform::Runtime::Guid> LocationId;
    std::optional<std::string> Lastname;
    std::optional<std::string> Firstname;
    std::optional<std::string> MiddleInitial;
    int64_t DOB = 0;
    std::optional<std::string> EMRId;
    Platform::Runtime::DateTimeOffset CreatedAt;
    bool IsHidden = false;
    std::optional<bool> Gender;
    int64_t LastCaptureDate = 0;
    Platform::Runtime::DateTimeOffset LastCreated;
    int32_t ModalityCount = 0;
    std::optional<std::string> ModalityName;

    std::string FullName() const { return Firstname.value_or("") + " " + Lastname.value_or(""); }
    std::string ToString() const;
    std::string LastFirstToString() const;
    std::string LastFirstMiddleToString() const;
    // "MM/dd/yyyy" of the date of birth read as UTC; empty when it cannot be converted.
    std::string GetShortDOBString() const;
    std::string PatientInitials() const;
    std::string ModalityCode() const;

    static const JsonBinder<Patient>& JsonBinding();
    Json ToJson() const { return JsonBinding().ToJson(*this); }
};

} // namespace TalWinRT
