/*
 * Turns the XML and text sidecars of device exports into metadata records, and cuts and compares
 * export file names by their underscore-separated fields. Each parser refuses an oversized file,
 * gathers raw texts into optionals, checks that the least it needs is there (a birth date and a
 * name for the XML formats, a timer for the image info) and then fills one record, stored under
 * index 1. A sidecar whose content is unusable gives nothing, while an exception from opening or
 * sizing the file reaches the caller. No parsed data is kept between calls.
 */
#include "extraction/DataExtraction.h"

#include "model/DateTimeUtils.h"
#include "model/Utils.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/storage/RandomAccessStream.h"
#include "platform/storage/StorageFile.h"
#include "platform/storage/TextLines.h"
#include "platform/xml/XmlPullReader.h"

#include <cmath>

namespace TalWinRT {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeKind;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;
using Platform::Storage::TextLines;
using Platform::Xml::XmlPullReader;

namespace {

// A type of its own lets the parsers log and absorb just the size refusal; other exceptions thrown
// while the file is opened or sized pass that catch and go to the caller.
class SidecarTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Real exports are kilobytes; anything near this is not a device's sidecar, and reading it
// whole would hold the working-folder pass (and every import behind it).
void RequireSidecarSize(const std::filesystem::path& file, uint64_t size) {
    // A file of exactly MaxSidecarBytes is still accepted.
    if (size <= DataExtraction::MaxSidecarBytes) return;
    throw SidecarTooLarge("The sidecar " + file.filename().string() + " holds " + std::to_string(size) +
                          " bytes, more than the " + std::to_string(DataExtraction::MaxSidecarBytes) +
                          " a device export can hold.");
}

std::vector<uint8_t> ReadSidecarBytes(const std::filesystem::path& file) {
    auto stream = Platform::Storage::StorageFile::GetFileFromPathAsync(file).OpenReadAsync();
    // The size has to be checked before ReadToEnd, which would otherwise bring the whole file into
    // memory first.
    RequireSidecarSize(file, stream.Size());
    return stream.ReadToEnd();
}

// Returns a view, not a copy: the vector must stay alive and unchanged for as long as the text is
// used. The parsers declare their bytes ahead of the reader, so the bytes are destroyed after it.
std::string_view AsText(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string FileName(const std::filesystem::path& file) { return file.filename().string(); }

// An element that was never reached and one that held no text count alike.
bool IsEmpty(const std::optional<std::string>& s) { return !s || s->empty(); }

// Set only when the conversion succeeds: a date that does not read leaves its key out.
void SetDate(MetadataRecord& record, const char* key, const std::optional<std::string>& text, bool dateOfBirth) {
    if (!text) return;
    try {
        const auto date = Formats::TryParseExact(*text, "yyyy-MM-dd");
        if (!date) return;
        // Birth dates and other dates go through different conversions, so the flag has to agree
        // with the key that is being set.
        record.Set(key, Formats::Integer(dateOfBirth ? DateTimeUtils::ConvertDOBToMillis(*date)
                                                     : DateTimeUtils::ConvertDateTimeToMillis(*date)));
    } catch (const std::exception&) {
    }
}

// A Julian Day Number as the calendar date it names, at UTC midnight.
std::optional<std::string> JulianDayToDobMillis(const std::string& text) {
    const auto jdn = Formats::TryParseInt32(text);
    if (!jdn) return std::nullopt;
    // The automation-date range the exports are written for.
    const double oa = static_cast<double>(*jdn) - 2415018.5;
    // With the offset above, this admits day numbers 1757584 to 5373484. Checking before the tick
    // arithmetic also keeps the multiplication below small enough for 64 bits.
    if (!(oa > -657435.0 && oa < 2958466.0)) return std::nullopt;
    // Day number 2440588 is 1970-01-01, so 2444240 lies 3652 days later and names 1980-01-01.
    // Being int64_t, the constant also widens the subtraction to 64 bits.
    constexpr int64_t kJdnOfUnixEpoch = 2440588;
    try {
        const DateTime date(DateTime::UnixEpochTicks + (*jdn - kJdnOfUnixEpoch) * DateTime::TicksPerDay);
        return Formats::Integer(DateTimeUtils::ConvertDOBToMillis(date));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The clock reading of the text, whatever offset it names, taken as the workstation's
// local time.
std::optional<std::string> LocalClockMillis(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    try {
        const auto dto = Formats::TryParseDateTimeOffset(*text, false);
        if (!dto) return std::nullopt;
        // The offset is dropped, not applied: a reading of 10:00 at +02:00 is converted as 10:00,
        // not as 08:00.
        return Formats::Integer(DateTimeUtils::ConvertDateTimeToMillis(dto->ClockDateTime()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> Trimmed(const std::string& s) { return Text::Trim(s); }

// The text of the next sibling of that name; the exports list their fields in a fixed
// order, and a missing one fails the read that follows the move.
std::string SiblingText(XmlPullReader& reader, const char* name) {
    reader.ReadToNextSibling(name);
    return reader.ReadElementContentAsString();
}

} // namespace

// Walks the document forward once, so the fields must be asked for in the order the export writes
// them. A read error anywhere in the walk drops the whole sidecar, unlike in ParseOptopolXml.
// There is one set of variables, so when an element repeats, the later value replaces the earlier
// one.
std::optional<IndexedMetadataRecord> DataExtraction::ParseXml(const std::filesystem::path& xmlFile) {
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadSidecarBytes(xmlFile);
    } catch (const SidecarTooLarge& e) {
        Utils::StartWriteErrorLog(ErrorCategory::AutoSave, e.what(), "Failed to parse iseries XML");
        return std::nullopt;
    }
    XmlPullReader reader(AsText(bytes));
    try {
        std::optional<std::string> family, given, middle, prefix, suffix, patientId, dob, studyDate, eye;
        reader.MoveToContent();
        // A document without a DataSet element skips the loops and ends at the missing birth date
        // below.
        while (reader.ReadToDescendant("DataSet")) {
            while (reader.ReadToDescendant("CZM_HFA_EMR_IOD")) {
                if (reader.ReadToDescendant("Patient_M")) {
                    reader.ReadToDescendant("patients_name");
                    reader.ReadToDescendant("family_name");
                    family = reader.ReadElementContentAsString();
                    given = SiblingText(reader, "given_name");
                    middle = SiblingText(reader, "middle_name");
                    prefix = SiblingText(reader, "name_prefix");
                    suffix = SiblingText(reader, "name_suffix");
                    reader.ReadToFollowing("patient_id");
                    patientId = reader.ReadElementContentAsString();
                    dob = SiblingText(reader, "patients_birth_date");
                    // The value is dropped, but the read still moves the reader past the element,
                    // and it has to succeed as the other SiblingText calls do.
                    SiblingText(reader, "patients_sex");
                }
                // A study without its date still names the patient: only the capture date is
                // left out.
                if (reader.ReadToFollowing("GeneralStudy_M") && reader.ReadToDescendant("study_date"))
                    studyDate = reader.ReadElementContentAsString();
                // With several series, the laterality of the last one stands for the whole record.
                while (reader.ReadToFollowing("GeneralSeries_M")) {
                    reader.ReadToDescendant("laterality");
                    eye = reader.ReadElementContentAsString();
                }
            }
        }

        // The birth date is required only as text: "unknown" passes here, and SetDate later leaves
        // the dob key out of a record that is still returned.
        if (IsEmpty(dob)) {
            Utils::StartWriteErrorLog(ErrorCategory::AutoSave, "No DOB found in file: " + FileName(xmlFile),
                                      "Insufficent info in iseries XML");
            return std::nullopt;
        }
        // Without a given name, a comma is taken as the sign that one field holds the full name.
        // Family, suffix and prefix are tried in that order: with an empty family and a suffix of
        // "Doe,Jane", the suffix becomes the source.
        if (IsEmpty(given)) {
            std::optional<std::string> source;
            if (!IsEmpty(family) && family->find(',') != std::string::npos) source = family;
            else if (!IsEmpty(suffix) && suffix->find(',') != std::string::npos) source = suffix;
            else if (!IsEmpty(prefix) && prefix->find(',') != std::string::npos) source = prefix;
            if (!source) {
                Utils::StartWriteErrorLog(ErrorCategory::AutoSave, "No name found in file: " + FileName(xmlFile),
                                          "Insufficent info in iseries XML");
                return std::nullopt;
            }
            // With fewer than two items the fields stay as they were read, and the record is still
            // built with no given name.
            if (const auto items = ParsePatientName(source); items && items->size() > 1) {
                family = Trimmed((*items)[0]);
                given = Trimmed((*items)[1]);
                // Without a third item, the value read from middle_name stands.
                if (items->size() > 2) middle = Trimmed((*items)[2]);
            }
        }

        MetadataRecord record;
        record.Set("firstname", Utils::ValidateString(given));
        record.Set("lastname", Utils::ValidateString(family));
        record.Set("middlename", Utils::ValidateString(middle));
        record.Set("emrid", Utils::ValidateString(patientId));
        record.Set("eye", eye);
        SetDate(record, "dob", dob, true);
        SetDate(record, "capturedate", studyDate, false);
        IndexedMetadataRecord result;
        result[1] = std::move(record);
        return result;
    } catch (const std::exception& e) {
        Utils::StartWriteErrorLog(ErrorCategory::AutoSave, e.what(), "Failed to parse iseries XML");
        return std::nullopt;
    }
}

// Works in two stages, each with its own try: the walk gathers what it can, then the checks decide
// whether that is enough. Damage ahead of the dob element therefore ends as a missing birth date,
// while damage after it can still give a record.
std::optional<IndexedMetadataRecord> DataExtraction::ParseOptopolXml(const std::filesystem::path& xmlFile) {
    std::vector<uint8_t> bytes;
    try {
        bytes = ReadSidecarBytes(xmlFile);
    } catch (const SidecarTooLarge& e) {
        Utils::StartWriteErrorLog(ErrorCategory::AutoSave, e.what(), "Failed to parse optopol XML");
        return std::nullopt;
    }
    XmlPullReader reader(AsText(bytes));
    // Declared outside the try so that the values survive a walk that fails partway.
    std::optional<std::string> patientId, first, last, dob, captured, eyeCode;
    try {
        while (reader.ReadToFollowing("PeriXmlExport")) {
            while (reader.ReadToDescendant("patient")) {
                if (reader.ReadToDescendant("pat_id")) {
                    patientId = reader.ReadElementContentAsString();
                    // Only a step on the way to the name: the content of ref_no is not read.
                    reader.ReadToNextSibling("ref_no");
                    first = SiblingText(reader, "name");
                    last = SiblingText(reader, "surname");
                    dob = SiblingText(reader, "dob");
                }
                if (reader.ReadToFollowing("examination")) {
                    reader.ReadToDescendant("edatetime");
                    captured = reader.ReadElementContentAsString();
                    reader.ReadToNextSibling("eye");
                    eyeCode = reader.ReadElementContentAsString();
                }
            }
        }
    } catch (const std::exception&) {
        // A damaged export keeps what was read before the damage.
    }

    try {
        if (IsEmpty(dob)) {
            Utils::StartWriteErrorLog(ErrorCategory::AutoSave, "No DOB found in file: " + FileName(xmlFile),
                                      "Insufficent info in optopol XML");
            return std::nullopt;
        }
        if (IsEmpty(first)) {
            // Only the surname is searched for a combined name, since this parser reads no prefix
            // or suffix.
            if (IsEmpty(last) || last->find(',') == std::string::npos) {
                Utils::StartWriteErrorLog(ErrorCategory::AutoSave, "No name found in file: " + FileName(xmlFile),
                                          "Insufficent info in optopol XML");
                return std::nullopt;
            }
            if (const auto items = ParsePatientName(last); items && items->size() > 1) {
                last = Trimmed((*items)[0]);
                first = Trimmed((*items)[1]);
            }
        }

        MetadataRecord record;
        record.Set("firstname", Utils::ValidateString(first));
        record.Set("lastname", Utils::ValidateString(last));
        record.Set("emrid", Utils::ValidateString(patientId));
        // Code "0" gives OD and "1" gives OS. Any other code gives OU, and so does a missing one,
        // because an empty optional equals neither literal.
        record.Set("eye", eyeCode == "0" ? "OD" : eyeCode == "1" ? "OS" : "OU");
        // This format gives the birth date as a day number, not as a written date. The dereference
        // relies on the empty dob having returned above.
        if (auto millis = JulianDayToDobMillis(*dob)) record.Set("dob", std::move(millis));
        if (auto millis = LocalClockMillis(captured)) record.Set("capturedate", std::move(millis));
        IndexedMetadataRecord result;
        result[1] = std::move(record);
        return result;
    } catch (const std::exception& e) {
        Utils::StartWriteErrorLog(ErrorCategory::AutoSave, e.what(), "Failed to parse optopol XML");
        return std::nullopt;
    }
}

// Keeps the first eight underscore-separated fields: "a_b_c_d_e_f_g_h_i.xml" gives
// "a_b_c_d_e_f_g_h". A name with fewer than eight underscores comes back whole, extension
// included.
std::string DataExtraction::BuildOptopolXmlFilenamePrefix(const std::string& fileName) {
    size_t pos = 0;
    for (int field = 0; field < 8; ++field) {
        pos = fileName.find('_', pos);
        if (pos == std::string::npos) return fileName;
        // Steps past the underscore just found, or the next search would find it again. After the
        // eighth, pos must stay on it for the cut below.
        if (field < 7) ++pos;
    }
    return fileName.substr(0, pos);
}

bool DataExtraction::HasOptopolXmlFilenamePrefix(const std::string& name, const std::string& prefix) {
    // The name must be strictly longer than the prefix, which also keeps the index below in range.
    // For the prefix "1_2", "1_2.xml" and "1_2_3.xml" match, but "1_25.xml" and "1_2" itself do
    // not.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    const char next = name[prefix.size()];
    return next == '_' || next == '.';
}

std::optional<IndexedMetadataRecord> DataExtraction::ParseImageInfo(const std::filesystem::path& infoFile) {
    static const std::u16string kTimer = u"imagecomments=Timer:";
    static const std::u16string kCapture = u"CaptureDate=";
    std::optional<std::u16string> timer, capture;
    try {
        RequireSidecarSize(infoFile, std::filesystem::file_size(infoFile));
    } catch (const SidecarTooLarge& e) {
        Utils::StartWriteErrorLog(ErrorCategory::DataExtraction, e.what(), "ParseImageInfo: sidecar too large");
        return std::nullopt;
    }
    try {
        // The limit is passed again because the size above was taken before the read, and the file
        // may have grown since. A later matching line replaces an earlier one.
        TextLines::ForEachLine(infoFile, MaxSidecarBytes, [&](std::u16string_view line) {
            if (line.find(kTimer) != std::u16string::npos) timer = std::u16string(line.substr(kTimer.size()));
            if (line.find(kCapture) != std::u16string::npos) capture = std::u16string(line.substr(kCapture.size()));
            return true;
        });
    } catch (const TextLines::TextTooLarge& e) {
        Utils::StartWriteErrorLog(ErrorCategory::DataExtraction, e.what(), "ParseImageInfo: sidecar too large");
        return std::nullopt;
    }
    // A sidecar without a timer line is passed over with no log entry, unlike one whose timer
    // cannot be read.
    if (!timer) return std::nullopt;
    // Searching from the end drops just the last part: "00:01:23" has its last colon at index 5,
    // so fatime becomes "00:01".
    const size_t colon = timer->rfind(u':');
    if (colon == std::u16string::npos) {
        // A timer the camera wrote without its seconds would otherwise stop the import of the
        // image it belongs to; the image goes on without the sidecar's data.
        Utils::StartWriteErrorLog(ErrorCategory::DataExtraction,
                                  "Timer without ':' in " + FileName(infoFile) + ": " + TextLines::ToUtf8(*timer),
                                  "ParseImageInfo: unreadable FA timer");
        return std::nullopt;
    }
    try {
        std::optional<std::string> captureMillis;
        if (capture) {
            if (const auto date = Formats::TryParseExact(TextLines::ToUtf8(*capture), "M/dd/yyyy h:mm:ss tt")) {
                // The inner try limits a failed conversion to the capture date; without it the
                // outer catch would discard the timer as well.
                try {
                    captureMillis = Formats::Integer(DateTimeUtils::ConvertDateTimeToMillis(*date));
                } catch (const std::exception&) {
                }
            }
        }
        MetadataRecord record;
        record.Set("fatime", TextLines::ToUtf8(timer->substr(0, colon)));
        // Set is called here even when there is no capture date, whereas the XML parsers skip the
        // call for a date they cannot convert.
        record.Set("capturedate", captureMillis);
        IndexedMetadataRecord result;
        result[1] = std::move(record);
        return result;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace TalWinRT
