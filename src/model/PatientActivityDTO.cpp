/*
 * Converts a row of the recent-activity list into a Patient, filling gaps from alternative fields
 * instead of rejecting the row. The JSON binding fills the optional fields, and MapToPatient then
 * picks one source for the id, the activity time and the birth date. Gender is resolved by the
 * rules and aliases of PatientDTO, so both kinds of record read it alike.
 */
#include "model/PatientActivityDTO.h"

#include "model/DateTimeOffsetValue.h"
#include "model/DateTimeUtils.h"
#include "model/DateTimeValue.h"
#include "model/PatientDTO.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <cctype>

namespace TalWinRT {

using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Guid;

namespace {
// The minimum value counts as missing, just like an absent one.
bool IsSet(const std::optional<DateTimeOffset>& t) { return t && *t != DateTimeOffset::MinValue(); }
} // namespace

void PatientActivityDTO::CreatedAtInternal(const std::optional<DateTimeOffset>& value) {
    // Two JSON keys write to CreatedAt; this test keeps an empty second one from erasing a good
    // first one.
    if (IsSet(value)) CreatedAt = value;
}

Patient PatientActivityDTO::MapToPatient() const {
    // PatientId is used only when Id is blank. An Id with text that does not parse gives the empty
    // GUID and does not fall back.
    const Guid patientId = Guid::ParseOrEmpty(Platform::Runtime::Text::IsBlank(Id) ? PatientId.value_or("") : *Id);
    const Guid locationId = Guid::ParseOrEmpty(LocationId.value_or(""));
    // The creation time is preferred, then the last creation, then the default value.
    const DateTimeOffset activity = IsSet(CreatedAt) ? *CreatedAt : IsSet(LastCreated) ? *LastCreated : DateTimeOffset();
    // A calendar birth date takes precedence over the millisecond count; without either the result
    // is 0, which the display texts treat as unknown.
    const int64_t dob = DateOfBirth ? DateTimeUtils::ConvertDOBToMillis(*DateOfBirth) : DOB.value_or(0);

    // The constructor needs the current location id, although the row's own id and location
    // replace the initial ones below.
    Patient patient;
    patient.id = patientId.ToString();
    patient.LocationId = locationId;
    patient.Firstname = FirstName;
    patient.Lastname = LastName;
    patient.MiddleInitial = MiddleInitial;
    patient.DOB = dob;
    patient.EMRId = EmrId;
    patient.Gender = PatientDTO::ResolveGenderValue(Gender, AdditionalData, PatientDTO::PatientGenderAliases());
    patient.CreatedAt = activity;
    // Both times get the chosen activity time, so the day label shows it whichever field it came
    // from.
    patient.LastCreated = activity;
    patient.LastCaptureDate = CaptureDate.value_or(0);
    patient.ModalityCount = ModalityCount.value_or(0);
    patient.ModalityName = ModalityName;
    return patient;
}

const JsonBinder<PatientActivityDTO>& PatientActivityDTO::JsonBinding() {
    using Time = std::optional<DateTimeOffset>;
    static const JsonBinder<PatientActivityDTO> binder =
        JsonBinder<PatientActivityDTO>()
            .Field("id", &PatientActivityDTO::Id)
            .Field("patientid", &PatientActivityDTO::PatientId)
            .Field("locationid", &PatientActivityDTO::LocationId)
            .Field("firstname", &PatientActivityDTO::FirstName)
            .Field("lastname", &PatientActivityDTO::LastName)
            .Field("middleinitial", &PatientActivityDTO::MiddleInitial)
            .Field("dateofbirth", &PatientActivityDTO::DateOfBirth)
            .Field("dob", &PatientActivityDTO::DOB)
            .Field("emrid", &PatientActivityDTO::EmrId)
            .Field("gender", &PatientActivityDTO::Gender)
            .Field("modalityname", &PatientActivityDTO::ModalityName)
            .Field("modalitycount", &PatientActivityDTO::ModalityCount)
            .Field("capturedate", &PatientActivityDTO::CaptureDate)
            .Field("createdat", &PatientActivityDTO::CreatedAt)
            .Property<Time>("__createdAt", [](const PatientActivityDTO& d) { return d.CreatedAtInternal(); },
                            [](PatientActivityDTO& d, const Time& v) { d.CreatedAtInternal(v); })
            .Field("lastcreated", &PatientActivityDTO::LastCreated)
            .Field("deviceid", &PatientActivityDTO::DeviceId)
            .Extension(&PatientActivityDTO::AdditionalData);
    return binder;
}

} // namespace TalWinRT
