#pragma once

#include "model/JsonBinder.h"
#include "model/Patient.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/DateTimeOffset.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The cloud's JSON form of a patient. Replies that name the sex or the date of birth
// under other keys keep them in AdditionalData, where the resolvers look for them.
class PatientDTO {
public:
    std::optional<std::string> Id;
    std::optional<std::string> LastName;
    std::optional<std::string> FirstName;
    std::optional<std::string> MiddleInitial;
    std::optional<Platform::Runtime::DateTime> DateOfBirth;
    std::optional<int64_t> DOB;
    std::optional<std::string> EmrId;
    std::optional<bool> Gender;
    std::optional<std::string> LocationId;
    std::optional<std::string> CreatedAt;
    // Another name of CreatedAt; a blank value does not replace it.
    const std::optional<std::string>& CreatedAtInternal() const { return CreatedAt; }
    void CreatedAtInternal(const std::optional<std::string>& value);
    std::optional<int64_t> LastCaptureDate;
    std::optional<Platform::Runtime::DateTimeOffset> LastCreated;
    std::optional<int32_t> ModalityCount;
    std::optional<std::string> ModalityName;
    std::optional<JsonDictionary> AdditionalData;

    // Throws std::invalid_argument for a missing id and Platform::Runtime::FormatException
    // for an id, location or creation time that does not parse: a record the cloud sent
    // broken is refused rather than shown with made-up values. Lists decide for themselves
    // whether one bad row fails them.
    Patient MapToPatient() const;

    // The direct value when present; else the first alias in the dictionary whose value
    // is recognised (an explicit unknown stops the search); else unknown.
    static std::optional<bool> ResolveGenderValue(const std::optional<bool>& directValue,
                                                  const std::optional<JsonDictionary>& additionalData,
                                                  const std::vector<std::string>& aliases);
    // True when token says male, female or explicitly unknown; gender gets that value.
    static bool TryReadGender(const Json* token, std::optional<bool>& gender);
    std::optional<bool> ResolveGender() const;
    // The patient aliases of the sex, in the order they are tried.
    static const std::vector<std::string>& PatientGenderAliases();

    // DateOfBirth, else a non-zero DOB, else the first readable birth-date key of the
    // extension data; 0 (unknown) when none gives one.
    int64_t ResolveDobMillis() const;
    // True for a non-zero millisecond count, a "yyyyMMdd" text or another date text; dob
    // gets the milliseconds of that date's clock reading taken as UTC. A date that lands
    // on the epoch counts as unknown and is refused.
    static bool TryReadDobMillis(const Json* token, int64_t& dob);

    static const JsonBinder<PatientDTO>& JsonBinding();
    Json ToJson() const { return JsonBinding().ToJson(*this); }
    static PatientDTO FromJson(const Json& json) { return JsonBinding().Parse(json); }
};

} // namespace TalWinRT
