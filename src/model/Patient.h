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

    // The date of birth is a calendar date stored as its UTC midnight, so these read it
    // without a zone shift; each is empty when DOB cannot be converted. (The export files
    // keep the stored value as it is, zero included; the display texts below leave an
    // unknown, zero, date of birth out.)
    // "MM/dd/yyyy".
    std::string GetShortDOBString() const;
    // Long date ("Thursday, 31 January 1980").
    std::string GetDOBString() const;
    // Short date ("01/31/1980").
    std::string ShortDOBString() const;
    // "1-31-1980": no leading zeros.
    std::string GetShortDOB2String() const;
    // The short date of birth (none when unknown) and, after four blanks, the EMR id;
    // either may be missing.
    std::string EmrIdDOBToString() const;

    std::string PatientInitials() const;
    // "M" or "F" and the age in years ("M - 45y"); the age only for a known DOB.
    std::string GenderAgeString() const;
    // As GenderAgeString, followed by "DOB " and the short date of birth when it is known.
    std::string GenderAgeDobString() const;
    std::string ModalityCode() const;

    // The last capture is shown as the UTC clock reading it was stored with.
    // "Today", "Yesterday" or "M/d"; empty when there is no capture.
    std::string LastCaptureDayLabel() const;
    // "HH:mm"; empty when there is no capture or it carries no time of day.
    std::string LastCaptureTimeString() const;
    // In local time with the general pattern; nothing when there is no capture.
    std::optional<std::string> LastCaptureDateLocal() const;
    // The last creation in the cloud, in local time: "Today", "Yesterday" or "M/d".
    std::string LastCreatedDayLabel() const;
    std::string LastCreatedTimeString() const;
    // "3 Fundus saved to Jane Doe", or "3 unassigned Fundus image uploaded" for an
    // activity without a patient.
    std::string ActivityMessageString() const;

    static const JsonBinder<Patient>& JsonBinding();
    Json ToJson() const { return JsonBinding().ToJson(*this); }
    // Needs the current location id, as the constructor does; a "locationid" in the JSON
    // replaces it.
    static Patient FromJson(const Json& json) { return JsonBinding().Parse(json); }

private:
    // DOB as a UTC date-time; nothing when it is out of range.
    std::optional<Platform::Runtime::DateTime> DobDate() const;
    std::optional<std::string> Age() const;
    std::string GenderAge(bool withDob) const;
};

} // namespace TalWinRT
