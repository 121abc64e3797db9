/*
 * Turns a patient's stored values into the texts the pages show, and binds the record to JSON.
 * Birth and capture dates are held as millisecond counts and converted at each call; a conversion
 * that throws gives an empty text or none. The birth-date texts share DobDate, the day labels
 * share DayLabel, and the two gender texts share GenderAge, which adds Age. Construction depends
 * on the application's location id, so that must be set before a patient is created or parsed from
 * JSON.
 */
#include "model/Patient.h"

#include "model/DateTimeOffsetValue.h"
#include "model/DateTimeUtils.h"
#include "model/Utils.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "appcore/App.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;

namespace {
// "Today" and "Yesterday" by the workstation's calendar, else the day as "M/d".
std::string DayLabel(const DateTime& day) {
    // Read once, so that both comparisons use the same day even when midnight passes in between.
    const DateTime today = DateTime::Today();
    if (day.Date() == today) return "Today";
    if (day.Date() == today.AddDays(-1)) return "Yesterday";
    return Formats::Format(day, "M/d");
}
} // namespace

Patient::Patient() : id(Utils::GenerateSequentialUuid(Utils::SequentialGuidType::SequentialAtEnd).ToString()) {
    const auto location = App::aLocationId.Get();
    // A missing location id and one that does not parse both end as nullopt, so the single test
    // below covers both.
    const auto parsed = location ? Platform::Runtime::Guid::TryParse(*location) : std::nullopt;
    if (!parsed) throw std::invalid_argument("A patient needs the current location id, which is not set.");
    LocationId = *parsed;
}

// A full record reads "Doe, Jane A    01/31/1980    123". The four blanks before the EMR id are
// written even when there is none.
std::string Patient::ToString() const {
    std::string out = Lastname.value_or("") + ", " + Firstname.value_or("");
    if (MiddleInitial && !MiddleInitial->empty()) out += " " + *MiddleInitial;
    if (DOB != 0) out += "    " + GetShortDOBString();
    out += "    " + EMRId.value_or("");
    return out;
}

std::string Patient::LastFirstToString() const {
    // Both names are needed here: a patient with only a last name also reads as not assigned.
    if (Platform::Runtime::Text::IsBlank(Lastname) || Platform::Runtime::Text::IsBlank(Firstname)) return "No Patient Assigned";
    return *Lastname + ", " + *Firstname;
}

std::string Patient::LastFirstMiddleToString() const {
    std::string out = Lastname.value_or("") + ", " + Firstname.value_or("");
    if (MiddleInitial && !MiddleInitial->empty()) out += " " + *MiddleInitial;
    return out;
}

// Zero converts like any other count, to the first day of 1970. Callers for which zero means
// unknown must therefore test DOB before they ask for the text, as ToString, EmrIdDOBToString and
// GenderAge do.
std::optional<Platform::Runtime::DateTime> Patient::DobDate() const {
    try {
        return DateTimeUtils::ConvertMillisToDateTime(DOB);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string Patient::GetShortDOBString() const {
    const auto dob = DobDate();
    return dob ? Formats::Format(*dob, "MM/dd/yyyy") : std::string();
}

std::string Patient::GetDOBString() const {
    const auto dob = DobDate();
    return dob ? Formats::Format(*dob, "D") : std::string();
}

std::string Patient::ShortDOBString() const {
    const auto dob = DobDate();
    return dob ? Formats::Format(*dob, "d") : std::string();
}

std::string Patient::GetShortDOB2String() const {
    const auto dob = DobDate();
    // Built from the numbers rather than a date pattern, which leaves months and days unpadded.
    return dob ? fmt::format("{}-{}-{}", dob->Month(), dob->Day(), dob->Year()) : std::string();
}

std::string Patient::EmrIdDOBToString() const {
    // No date of birth is kept as zero: shown, it is unknown, not the first day of 1970.
    const std::string dob = DOB == 0 ? std::string() : GetShortDOBString();
    std::string out = Platform::Runtime::Text::IsBlank(dob) ? std::string() : dob;
    if (!Platform::Runtime::Text::IsBlank(EMRId)) out += "    " + *EMRId;
    return out;
}

std::optional<std::string> Patient::Age() const {
    if (DOB == 0) return std::nullopt;
    try {
        const DateTime birth = DateTimeUtils::ConvertMillisToDateTime(DOB);
        const DateTime today = DateTime::Today();
        int years = today.Year() - birth.Year();
        // The year difference is one too high until this year's birthday. Born 31 January 1980 and
        // seen on 10 January 2025, the difference is 45; today less 45 years is 10 January 1980,
        // the birth is later, and the age is 44.
        if (birth.Date() > today.AddYears(-years)) --years;
        // A birth date in the future gives no age rather than a negative one.
        if (years < 0) return std::nullopt;
        return std::to_string(years) + "y";
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Collects the known parts first and joins them afterwards, so a missing part leaves no stray
// separator. With everything known the result is "M - 45y - DOB 01/31/1980"; with nothing known it
// is empty.
std::string Patient::GenderAge(bool withDob) const {
    std::vector<std::string> parts;
    // True stands for male and false for female; an unset value adds no part.
    if (Gender) parts.emplace_back(*Gender ? "M" : "F");
    if (auto age = Age()) parts.push_back(*age);
    // An unknown date of birth is left out, not shown as a date.
    if (const std::string dob = DOB == 0 ? std::string() : GetShortDOBString(); withDob && !dob.empty()) {
        parts.push_back("DOB " + dob);
    }
    std::string out;
    for (const auto& part : parts) {
        if (Platform::Runtime::Text::IsBlank(part)) continue;
        if (!out.empty()) out += " - ";
        out += part;
    }
    return out;
}

std::string Patient::GenderAgeString() const { return GenderAge(false); }

std::string Patient::GenderAgeDobString() const { return GenderAge(true); }

std::string Patient::PatientInitials() const {
    using Platform::Runtime::Text;
    std::string out;
    // Trimming comes first, so that a leading blank is not taken as the initial. "Jane" and "doe"
    // give "JD", a last name alone gives "D", and no name at all gives "?".
    if (!Text::IsBlank(Firstname)) out += Text::Left(Text::Trim(*Firstname), 1);
    if (!Text::IsBlank(Lastname)) out += Text::Left(Text::Trim(*Lastname), 1);
    return out.empty() ? "?" : Text::ToUpper(out);
}

std::string Patient::ModalityCode() const {
    using Platform::Runtime::Text;
    if (Text::IsBlank(ModalityName)) return {};
    const std::string name = Text::ToUpper(Text::Trim(*ModalityName));
    const auto has = [&name](const char* s) { return name.find(s) != std::string::npos; };
    // The tests look for fragments anywhere in the upper-case name, and the first match wins.
    // Their order matters: "Wound photo" contains both PHOTO and WOUND and becomes "DERM".
    if (has("OPHTH") || has("OCT") || has("TOMOGRAPHY")) return "OPHTH";
    if (has("DERM") || has("PHOTO")) return "DERM";
    if (has("WOUND")) return "WND";
    std::vector<std::string> pieces;
    std::string current;
    // Other names are split at blanks, hyphens and underscores. Empty pieces are dropped, so a run
    // of separators counts as one.
    for (const char c : name) {
        if (c == ' ' || c == '-' || c == '_') {
            if (!current.empty()) pieces.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) pieces.push_back(current);
    // A single word keeps its first five characters: "Fundus" becomes "FUNDU".
    if (pieces.size() == 1) return Text::Left(pieces[0], 5);
    std::string code;
    // Several words give one initial each, five at most: "Slit lamp" becomes "SL". A name made
    // only of separators has no pieces and gives an empty code.
    const size_t initials = std::min<size_t>(pieces.size(), 5);
    for (size_t i = 0; i < initials; ++i) code += Text::Left(pieces[i], 1);
    return code;
}

std::string Patient::LastCaptureDayLabel() const {
    // Zero or less means that no capture is recorded.
    if (LastCaptureDate <= 0) return {};
    try {
        return DayLabel(DateTimeUtils::ConvertMillisToDateTime(LastCaptureDate));
    } catch (const std::exception&) {
        return {};
    }
}

std::string Patient::LastCaptureTimeString() const {
    if (LastCaptureDate <= 0) return {};
    try {
        const DateTime capture = DateTimeUtils::ConvertMillisToDateTime(LastCaptureDate);
        // A capture stored as a bare date has no time worth showing.
        if (capture.TimeOfDay().count() == 0) return {};
        return Formats::Format(capture, "HH:mm");
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::string> Patient::LastCaptureDateLocal() const {
    if (LastCaptureDate == 0) return std::nullopt;
    try {
        // Unlike the day label and the time above, this text is shifted to the workstation's zone.
        return Formats::Format(DateTimeUtils::ConvertMillisToDateTime(LastCaptureDate).ToLocalTime(), "G");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string Patient::LastCreatedDayLabel() const {
    // The minimum value marks a creation time that was never set, so it is tested before any
    // conversion to local time.
    if (LastCreated == DateTimeOffset::MinValue()) return {};
    try {
        return DayLabel(LastCreated.LocalDateTime());
    } catch (const std::exception&) {
        return {};
    }
}

std::string Patient::LastCreatedTimeString() const {
    if (LastCreated == DateTimeOffset::MinValue()) return {};
    try {
        return Formats::Format(LastCreated.LocalDateTime(), "HH:mm");
    } catch (const std::exception&) {
        return {};
    }
}

std::string Patient::ActivityMessageString() const {
    const std::string count = std::to_string(ModalityCount);
    const std::string modality = ModalityName.value_or("");
    const auto patient = Platform::Runtime::Guid::TryParse(id);
    // The mappers write the empty GUID for an activity id that does not parse, so such a row reads
    // as unassigned even when it carries a first name.
    if (!Firstname || !patient || patient->IsEmpty()) return count + " unassigned " + modality + " image uploaded";
    return count + " " + modality + " saved to " + *Firstname + " " + Lastname.value_or("");
}

const JsonBinder<Patient>& Patient::JsonBinding() {
    // Only stored values are bound; the display texts are worked out again from them after
    // reading.
    static const JsonBinder<Patient> binder = JsonBinder<Patient>()
                                                  .Field("id", &Patient::id)
                                                  .Field("tenantid", &Patient::TenantId)
                                                  .Field("locationid", &Patient::LocationId)
                                                  .Field("lastname", &Patient::Lastname)
                                                  .Field("firstname", &Patient::Firstname)
                                                  .Field("middleinitial", &Patient::MiddleInitial)
                                                  .Field("dob", &Patient::DOB)
                                                  .Field("emrid", &Patient::EMRId)
                                                  .Field("createdat", &Patient::CreatedAt)
                                                  .Field("hidden", &Patient::IsHidden)
                                                  .Field("gender", &Patient::Gender)
                                                  .Field("lastcapturedate", &Patient::LastCaptureDate)
                                                  .Field("lastcreated", &Patient::LastCreated)
                                                  .Field("modalitycount", &Patient::ModalityCount)
                                                  .Field("modalityname", &Patient::ModalityName);
    return binder;
}

} // namespace TalWinRT
