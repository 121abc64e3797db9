/*
 * Converts a patient record from the cloud into a Patient, strict about identity and creation time
 * but lenient about gender and birth date. The last two are taken from their own fields first and
 * then searched for under alternative keys in AdditionalData, where TryReadGender and
 * TryReadDobMillis accept several spellings and JSON types. Both readers report whether a value
 * settled the question, which decides if the search goes on. MapToPatient combines the results and
 * throws when a required value is missing or malformed.
 */
#include "model/PatientDTO.h"

#include "model/DateTimeOffsetValue.h"
#include "model/DateTimeUtils.h"
#include "model/DateTimeValue.h"
#include "platform/runtime/FormatException.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::DateTimeStyles;
using Platform::Runtime::FormatException;
using Platform::Runtime::Formats;
using Platform::Runtime::Guid;

namespace {
// The text the lenient readers look at: a string as it is, any other value as its JSON.
std::string TokenText(const Json& token) { return token.is_string() ? token.get<std::string>() : token.dump(); }

// A JSON integer within the signed 64-bit range (the parser keeps non-negative ones unsigned).
std::optional<int64_t> IntegerOf(const Json& token) {
    if (!token.is_number_integer()) return std::nullopt;
    // A larger count, such as 9223372036854775808, does not fit int64_t and would change its value
    // in the conversion below.
    if (token.is_number_unsigned() && token.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return token.get<int64_t>();
}

Guid ParseGuid(const std::string& text) {
    // Throws on malformed text, where the activity rows accept the empty GUID instead.
    if (auto id = Guid::TryParse(text)) return *id;
    throw FormatException("Guid should contain 32 digits with 4 dashes (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx).");
}

// The date forms a cloud or an EMR writes a birth date in besides ISO 8601, in the
// invariant culture; a reading without zone is local time.
std::optional<DateTime> TryParseInvariantDate(const std::string& text) {
    if (const auto iso = Formats::TryParseDateTimeOffset(text, false)) return iso->LocalDateTime();
    static const char* const kForms[] = {
        "M/d/yyyy",        "M/d/yyyy H:mm",      "M/d/yyyy H:mm:ss", "M/d/yyyy h:mm tt", "M/d/yyyy h:mm:ss tt",
        "yyyy/M/d",        "yyyy/M/d H:mm:ss",   "yyyy-M-d",         "M-d-yyyy",         "MMMM d, yyyy",
        "MMMM d yyyy",     "MMM d, yyyy",        "MMM d yyyy",       "d MMMM yyyy",      "d MMM yyyy",
        "dddd, d MMMM yyyy", "dddd, MMMM d, yyyy",
    };
    // The first form that fits wins, and numeric dates that do not begin with the year are read
    // month first: "3/4/1980" is 4 March.
    for (const char* form : kForms) {
        if (auto parsed = Formats::TryParseExact(text, form, DateTimeStyles::AllowWhiteSpaces | DateTimeStyles::AssumeLocal)) {
            return parsed;
        }
    }
    return std::nullopt;
}
} // namespace

void PatientDTO::CreatedAtInternal(const std::optional<std::string>& value) {
    // Both creation-time keys end in CreatedAt, so a blank alias must not erase a value already
    // read.
    if (!Platform::Runtime::Text::IsBlank(value)) CreatedAt = value;
}

const std::vector<std::string>& PatientDTO::PatientGenderAliases() {
    static const std::vector<std::string> aliases = {"sex",           "patientsex",    "patientSex",   "PatientSex",
                                                     "patientgender", "patientGender", "PatientGender"};
    return aliases;
}

std::optional<bool> PatientDTO::ResolveGenderValue(const std::optional<bool>& directValue,
                                                   const std::optional<JsonDictionary>& additionalData,
                                                   const std::vector<std::string>& aliases) {
    // A direct value, false included, ends the search; the aliases matter only when it is unset.
    if (directValue) return directValue;
    if (!additionalData) return std::nullopt;
    for (const auto& alias : aliases) {
        const auto it = additionalData->find(alias);
        if (it == additionalData->end()) continue;
        std::optional<bool> gender;
        // The reader's return value decides, not the gender: an alias that says "unknown" ends the
        // search with no gender, while unreadable text lets the next alias be tried.
        if (TryReadGender(&it->second, gender)) return gender;
    }
    return std::nullopt;
}

// Returns true when the token is understood, which includes an explicit "unknown" that leaves
// gender unset. False means that the token says nothing usable.
bool PatientDTO::TryReadGender(const Json* token, std::optional<bool>& gender) {
    gender = std::nullopt;
    if (!token || token->is_null() || token->is_discarded()) return false;
    if (token->is_boolean()) {
        gender = token->get<bool>();
        return true;
    }
    // Other integers are read as their text below, which names no sex.
    if (const auto number = IntegerOf(*token); number && (*number == 0 || *number == 1)) {
        gender = *number == 1;
        return true;
    }
    const std::string raw = TokenText(*token);
    if (Platform::Runtime::Text::IsBlank(raw)) return false;
    std::string text = Platform::Runtime::Text::Trim(raw);
    // Upper case lets "m", "Male" and "true" match below. The unsigned char parameter matters
    // because toupper is undefined for negative values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    if (text == "1" || text == "M" || text == "MALE" || text == "TRUE") {
        gender = true;
        return true;
    }
    if (text == "0" || text == "F" || text == "FEMALE" || text == "FALSE") {
        gender = false;
        return true;
    }
    // These words are an answer, so true is returned although gender stays unset.
    return text == "U" || text == "UNKNOWN" || text == "N/A" || text == "NA";
}

std::optional<bool> PatientDTO::ResolveGender() const {
    return ResolveGenderValue(Gender, AdditionalData, PatientGenderAliases());
}

// Sources are tried in order: the calendar date, the millisecond count, then the alternative keys.
// The result is 0 when none gives a birth date.
int64_t PatientDTO::ResolveDobMillis() const {
    if (DateOfBirth) return DateTimeUtils::ConvertDOBToMillis(*DateOfBirth);
    // Zero means unknown here, so it does not stop the search of the alternative keys.
    if (DOB && *DOB != 0) return *DOB;
    if (AdditionalData) {
        static const char* const kKeys[] = {"birthdate",   "birthDate",  "date_of_birth", "dateOfBirth",
                                            "patientdob", "patientDob", "PatientDob",    "PatientDOB"};
        for (const char* key : kKeys) {
            const auto it = AdditionalData->find(key);
            if (it == AdditionalData->end()) continue;
            int64_t dob = 0;
            // A key whose value cannot be read is passed over, and a later key may still supply
            // the date.
            if (TryReadDobMillis(&it->second, dob)) return dob;
        }
    }
    return 0;
}

bool PatientDTO::TryReadDobMillis(const Json* token, int64_t& dob) {
    dob = 0;
    if (!token || token->is_null() || token->is_discarded()) return false;
    // A non-zero JSON integer is taken as milliseconds directly. Zero goes on to the text steps,
    // where it is rejected.
    if (const auto number = IntegerOf(*token); number && *number != 0) {
        dob = *number;
        return true;
    }
    const std::string raw = TokenText(*token);
    if (Platform::Runtime::Text::IsBlank(raw)) return false;
    const std::string text = Platform::Runtime::Text::Trim(raw);
    // Eight digits that form a date are that date: read as a millisecond count they
    // would put every such birth date on the first day of 1970.
    auto date = Formats::TryParseExact(text, "yyyyMMdd");
    if (!date) {
        // Other integer texts are millisecond counts: "315532800000" is 1 January 1980. This comes
        // before the general date forms, which handle texts such as "1/31/1980".
        if (const auto millis = Formats::TryParseInt64(text)) {
            if (*millis == 0) return false;
            dob = *millis;
            return true;
        }
        date = TryParseInvariantDate(text);
    }
    if (!date) return false;
    dob = DateTimeUtils::ConvertDOBToMillis(*date);
    // Zero is the mark for unknown, so a date that converts to it is reported as not read.
    return dob != 0;
}

Patient PatientDTO::MapToPatient() const {
    // A missing or empty id gives invalid_argument, while one with malformed text gives
    // FormatException from ParseGuid.
    if (!Id || Id->empty()) throw std::invalid_argument("Patient ID cannot be null");
    const int64_t dob = ResolveDobMillis();
    Patient patient;
    patient.id = ParseGuid(*Id).ToString();
    patient.DOB = dob;
    // The creation time is required too, and the exception type again tells an absent value from
    // an unreadable one.
    if (!CreatedAt) throw std::invalid_argument("The patient record has no creation time (\"createdat\").");
    const auto created = Formats::TryParseDateTimeOffset(*CreatedAt, false);
    if (!created) throw FormatException("String '" + *CreatedAt + "' was not recognized as a valid DateTime.");
    patient.CreatedAt = *created;
    patient.Firstname = FirstName;
    patient.Lastname = LastName;
    patient.MiddleInitial = MiddleInitial;
    patient.EMRId = EmrId;
    // A record without a location gets the empty GUID, so it does not keep the workstation's
    // location set by the constructor. Text that is present but malformed throws.
    patient.LocationId = !LocationId || LocationId->empty() ? Guid::Empty() : ParseGuid(*LocationId);
    patient.Gender = ResolveGender();
    patient.LastCaptureDate = LastCaptureDate.value_or(0);
    // Unlike CreatedAt, the remaining activity values are optional and fall back to defaults.
    patient.LastCreated = LastCreated.value_or(DateTimeOffset());
    patient.ModalityCount = ModalityCount.value_or(0);
    patient.ModalityName = ModalityName;
    return patient;
}

const JsonBinder<PatientDTO>& PatientDTO::JsonBinding() {
    using Text = std::optional<std::string>;
    static const JsonBinder<PatientDTO> binder =
        JsonBinder<PatientDTO>()
            .Field("id", &PatientDTO::Id)
            .Field("lastname", &PatientDTO::LastName)
            .Field("firstname", &PatientDTO::FirstName)
            .Field("middleinitial", &PatientDTO::MiddleInitial)
            .Field("dateofbirth", &PatientDTO::DateOfBirth)
            .Field("dob", &PatientDTO::DOB)
            .Field("emrid", &PatientDTO::EmrId)
            .Field("gender", &PatientDTO::Gender)
            .Field("locationid", &PatientDTO::LocationId)
            .Field("createdat", &PatientDTO::CreatedAt)
            .Property<Text>("__createdAt", [](const PatientDTO& d) { return d.CreatedAtInternal(); },
                            [](PatientDTO& d, const Text& v) { d.CreatedAtInternal(v); })
            .Field("lastcapturedate", &PatientDTO::LastCaptureDate)
            .Field("lastcreated", &PatientDTO::LastCreated)
            .Field("modalitycount", &PatientDTO::ModalityCount)
            .Field("modalityname", &PatientDTO::ModalityName)
            .Extension(&PatientDTO::AdditionalData);
    return binder;
}

} // namespace TalWinRT
