/*
 * Derives DICOM patient attributes from a patient record and an image that carries its own copy of
 * some patient data. Either may be null: the Build and Resolve functions take the first usable
 * value in a fixed order and return nothing, or a given fallback, when there is none.
 * TryHydratePatientAsync completes a sparse patient beforehand, using NeedsHydration to decide
 * whether to ask the cloud and Merge to combine the answer. Zero stands for an unknown date in
 * millisecond fields.
 */
#include "dicomhub/services/DicomPatientMetadata.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "model/DateTimeUtils.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Guid;
using Platform::Runtime::Text;

// Blank text becomes nullopt, so callers can chain fallbacks with a plain test; other text comes
// back trimmed.
std::optional<std::string> DicomPatientMetadata::NormalizeText(const std::optional<std::string>& value) {
    if (Text::IsBlank(value)) {
        return std::nullopt;
    }
    return Text::Trim(*value);
}

// Joins family, given and middle name with carets as in a DICOM person name. Each of the first two
// parts falls back from patient to image on its own, so a name can mix both sources; the middle
// part comes from the patient alone. UNKNOWN is used only when all three are empty.
std::optional<std::string> DicomPatientMetadata::BuildPersonName(const Patient* patient, const Img* image,
                                                                 bool useUnknownFallback) {
    auto pick = [](const std::optional<std::string>& first, const std::optional<std::string>& second) {
        if (auto v = NormalizeText(first)) return *v;
        if (auto v = NormalizeText(second)) return *v;
        return std::string();
    };
    std::string family = pick(patient ? patient->Lastname : std::nullopt, image ? image->PatientLastName : std::nullopt);
    std::string given = pick(patient ? patient->Firstname : std::nullopt, image ? image->PatientFirstName : std::nullopt);
    std::string middle = pick(patient ? patient->MiddleInitial : std::nullopt, std::nullopt);
    if (family.empty() && given.empty() && middle.empty() && useUnknownFallback) {
        family = "UNKNOWN";
    }
    std::vector<std::string> parts{family, given, middle};
    // Drops empty parts at the end but keeps inner ones, which hold the position of what follows:
    // "Doe", "" and "Q" give "Doe^^Q", while "Doe" alone gives "Doe".
    while (!parts.empty() && parts.back().empty()) {
        parts.pop_back();
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string out = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        out += "^" + parts[i];
    }
    return out;
}

// An EMR id from either source comes before any internal id, and the image's patient id before the
// patient's own. The fallback is returned as given, without trimming.
std::optional<std::string> DicomPatientMetadata::BuildPatientId(const Patient* patient, const Img* image,
                                                                const std::optional<std::string>& fallbackValue) {
    if (patient) {
        if (auto emr = NormalizeText(patient->EMRId)) return emr;
    }
    if (image) {
        if (auto emr = NormalizeText(image->PatientEmrId)) return emr;
        if (!image->PatientId.IsEmpty()) return image->PatientId.ToStringN();
    }
    if (patient && !patient->Id().IsEmpty()) {
        return patient->Id().ToStringN();
    }
    return fallbackValue;
}

std::optional<std::string> DicomPatientMetadata::BuildPatientSex(const Patient* patient, const Img* image) {
    std::optional<bool> gender;
    // Tests whether a value is present, not whether it is true. A patient with false and an image
    // with true therefore give "F".
    if (patient && patient->Gender) {
        gender = patient->Gender;
    } else if (image && image->PatientGender) {
        gender = image->PatientGender;
    }
    if (!gender) {
        return std::nullopt;
    }
    return std::string(*gender ? "M" : "F");
}

// Only zero moves on to the image; a negative value counts as a known date and is kept.
int64_t DicomPatientMetadata::ResolvePatientDob(const Patient* patient, const Img* image) {
    if (patient && patient->DOB != 0) {
        return patient->DOB;
    }
    return image ? image->PatientDob : 0;
}

std::optional<std::string> DicomPatientMetadata::BuildDate(int64_t dateMillis) {
    if (dateMillis == 0) {
        return std::nullopt;
    }
    // A value that can't be converted to a date leaves the attribute out instead of failing the
    // whole object.
    try {
        return Platform::Runtime::Formats::Format(DateTimeUtils::ConvertMillisToDateTime(dateMillis), "yyyyMMdd");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> DicomPatientMetadata::BuildPatientBirthDate(const Patient* patient, const Img* image) {
    return BuildDate(ResolvePatientDob(patient, image));
}

// Picks the day on which the age is stated: capture time, else creation time, else now. A capture
// time that fails to convert falls through to the next choice.
DateTimeOffset DicomPatientMetadata::ResolvePatientAgeDate(const Img* image) {
    if (image && image->CaptureDate != 0) {
        try {
            return DateTimeOffset(DateTimeUtils::ConvertMillisToDateTime(image->CaptureDate), std::chrono::minutes(0));
        } catch (const std::exception&) {
            // falls back to the creation time
        }
    }
    if (image && image->CreatedAt != DateTimeOffset::MinValue()) {
        return image->CreatedAt;
    }
    return DateTimeOffset::UtcNow();
}

std::optional<std::string> DicomPatientMetadata::BuildPatientAge(const Patient* patient, const Img* image) {
    return BuildPatientAge(patient, image, ResolvePatientAgeDate(image));
}

std::optional<std::string> DicomPatientMetadata::BuildPatientAge(const Patient* patient, const Img* image,
                                                                 const DateTimeOffset& studyDateTime) {
    const int64_t dob = ResolvePatientDob(patient, image);
    if (dob == 0) {
        return std::nullopt;
    }
    try {
        const DateTime birth = DateTimeUtils::ConvertMillisToDateTime(dob).Date();
        // Takes the calendar day as the offset value shows it, without converting to another time
        // zone.
        const DateTime study(studyDateTime.Year(), studyDateTime.Month(), studyDateTime.Day());
        return BuildDicomAgeString(birth, study);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// States the age in the largest unit with at least one whole step: years, then months, weeks and
// days. A study before the birth gives nothing, and a study on the day of birth gives "000D".
std::optional<std::string> DicomPatientMetadata::BuildDicomAgeString(const DateTime& birthDate, const DateTime& studyDate) {
    const DateTime birth = DateTime(birthDate.Year(), birthDate.Month(), birthDate.Day());
    const DateTime study = DateTime(studyDate.Year(), studyDate.Month(), studyDate.Day());
    if (study < birth) {
        return std::nullopt;
    }
    // A DICOM age string has exactly three digits and a unit, hence the padding and the cap at
    // 999.
    auto three = [](int64_t n, char unit) { return fmt::format("{:03d}{}", std::min<int64_t>(n, 999), unit); };
    int years = study.Year() - birth.Year();
    // Takes back the year whose birthday hasn't come yet: born 2000-06-15, studied 2024-06-14, the
    // difference of 24 becomes 23 and the result is "023Y".
    if (birth.AddYears(years) > study) {
        --years;
    }
    if (years > 0) {
        return three(years, 'Y');
    }
    // Same correction by month: born 2023-11-20, studied 2024-02-10, gives 12 + 2 - 11 = 3. Three
    // months on is 2024-02-20, after the study, so the result is "002M".
    int months = (study.Year() - birth.Year()) * 12 + study.Month() - birth.Month();
    if (birth.AddMonths(std::max(months, 0)) > study) {
        --months;
    }
    if (months > 0) {
        return three(months, 'M');
    }
    const int64_t days = std::max<int64_t>(0, (study.Ticks() - birth.Ticks()) / DateTime::TicksPerDay);
    // Reached only below one whole month: 16 days give "002W", 6 days give "006D".
    if (days >= 7) {
        return three(days / 7, 'W');
    }
    return three(days, 'D');
}

// A patient without an id can't be looked up, so it never needs hydration. A missing first name or
// middle initial alone does not cause a cloud call.
bool DicomPatientMetadata::NeedsHydration(const Patient* patient) {
    if (!patient || patient->Id().IsEmpty()) {
        return false;
    }
    return Text::IsBlank(patient->EMRId) || Text::IsBlank(patient->Lastname) || patient->DOB == 0 || !patient->Gender;
}

// Changes the given patient in place and returns it; with no patient, a copy of detail is
// returned, so the result never points into the caller's data. Null for both gives null.
std::shared_ptr<Patient> DicomPatientMetadata::Merge(std::shared_ptr<Patient> patient, const Patient* detail) {
    if (!patient) {
        return detail ? std::make_shared<Patient>(*detail) : nullptr;
    }
    if (!detail) {
        return patient;
    }
    if (patient->Id().IsEmpty() && !detail->Id().IsEmpty()) {
        patient->id = detail->id;
    }
    auto take = [](std::optional<std::string>& mine, const std::optional<std::string>& theirs) {
        if (!Text::IsBlank(theirs)) mine = theirs;
    };
    // For identity fields the detail wins wherever it has a value, even over one already present;
    // a blank or unknown value there never erases what the patient has.
    take(patient->EMRId, detail->EMRId);
    take(patient->Lastname, detail->Lastname);
    take(patient->Firstname, detail->Firstname);
    take(patient->MiddleInitial, detail->MiddleInitial);
    if (detail->DOB != 0) patient->DOB = detail->DOB;
    if (detail->Gender) patient->Gender = detail->Gender;
    // From here on the detail only fills gaps: location, last capture and the creation times keep
    // the patient's own value when it is set.
    if (!patient->LocationId && detail->LocationId) patient->LocationId = detail->LocationId;
    if (patient->LastCaptureDate <= 0 && detail->LastCaptureDate > 0) patient->LastCaptureDate = detail->LastCaptureDate;
    if (patient->CreatedAt == DateTimeOffset::MinValue() && detail->CreatedAt != DateTimeOffset::MinValue()) {
        patient->CreatedAt = detail->CreatedAt;
    }
    if (patient->LastCreated == DateTimeOffset::MinValue() && detail->LastCreated != DateTimeOffset::MinValue()) {
        patient->LastCreated = detail->LastCreated;
    }
    return patient;
}

// Best effort: a std::exception from the lookup is logged and the patient is returned, so a cloud
// failure doesn't stop the caller. Patients that are already complete cost no cloud call.
std::shared_ptr<Patient> DicomPatientMetadata::TryHydratePatientAsync(std::shared_ptr<Patient> patient,
                                                                      const std::optional<std::string>& diagnosticSource,
                                                                      const std::optional<std::string>& diagnosticStage) {
    if (!patient || patient->Id().IsEmpty() || !NeedsHydration(patient.get())) {
        return patient;
    }
    const Guid id = patient->Id();
    try {
        const std::vector<Patient> answer = ApiService::Instance()->GetPatientAsync(id);
        // Only the record of the same patient completes it: an entry with another valid id
        // belongs to someone else, whose identity must not enter our DICOM objects.
        const Patient* detail = nullptr;
        for (const auto& p : answer) {
            if (p.Id() == id) {
                // Points into answer, which must outlive the Merge below. With no matching entry
                // it stays null and Merge returns the patient as it was.
                detail = &p;
                break;
            }
        }
        return Merge(patient, detail);
    } catch (const std::exception& e) {
        const std::string category = NormalizeText(diagnosticSource).value_or("DicomQuery");
        const std::string stage = NormalizeText(diagnosticStage).value_or("patient-metadata-load-error");
        App::AppendSupportDiagnosticAsync(
            category, fmt::format("stage={} patientId={} detail=patient-detail-exception", stage, id.ToString()), &e);
        return patient;
    }
}

} // namespace TalWinRT
