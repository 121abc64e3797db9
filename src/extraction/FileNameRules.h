#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TalWinRT {

// The value rules that the device naming conventions share: splitting, eye codes, the
// two date conversions and the error-log reports of names that do not fit.
class FileNameRules {
public:
    // Splits on every occurrence of separator and keeps empty parts ("A__B" gives A, "", B).
    static std::vector<std::string> Split(std::string_view text, std::string_view separator);
    // The part at index; a convention that reads past the end of the name fails the
    // whole extraction, so this throws std::out_of_range.
    static const std::string& Part(const std::vector<std::string>& parts, size_t index);
    // A value of a name whose fields are joined by "_" (the extracted-data name): "_" inside
    // the value becomes "%5F" and "%" becomes "%25", so that the name splits back into the
    // fields it was made of. UnescapeField reverses it and leaves any other "%" as it stands.
    static std::string EscapeField(std::string_view value);
    static std::string UnescapeField(std::string_view text);

    static std::string Upper(std::string_view text);
    static std::string Lower(std::string_view text);
    static std::string Trim(std::string_view text);
    static bool Contains(std::string_view text, std::string_view what) {
        return text.find(what) != std::string_view::npos;
    }

    // "R", "OD", "RIGHT" -> "OD"; "L", "OS", "LEFT" -> "OS"; else "OU". Case-sensitive.
    static std::string SixCodeEye(const std::string& code);
    // "OD", "RIGHT" -> "OD"; "OS", "LEFT" -> "OS"; else "OU".
    static std::string FourCodeEye(const std::string& code);
    // "OD" -> "OD"; "OS" -> "OS"; else "OU".
    static std::string TwoCodeEye(const std::string& code);

    // The text must match the whole format (no blanks, fixed-width fields with exactly
    // their digit count); a format without a date means today. Both throw
    // Platform::Runtime::FormatException when the text does not match.
    // Dates of birth: the written date and time count as they stand, with no zone shift.
    static int64_t DobMillis(const std::string& text, const std::string& format);
    // Capture times (and some devices' dates of birth): the written time is the
    // workstation's local time, converted to UTC.
    static int64_t LocalMillis(const std::string& text, const std::string& format);
    static std::optional<int64_t> TryDobMillis(const std::string& text, const std::string& format);
    static std::optional<int64_t> TryLocalMillis(const std::string& text, const std::string& format);

    // Error-log entries of the category "DataExtraction" for names that do not fit their
    // convention. A waited report is written before the extraction returns; a started one
    // is handed over on another thread (Utils::WaitForStartedErrorLogs waits for it).
    static void ReportWaited(const std::string& exception, const std::string& description);
    static void ReportStarted(const std::string& exception, const std::string& description);
};

} // namespace TalWinRT
