#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace TalWinRT {

// What an alert to the webhook or a telemetry event may carry out of the practice: the kind
// of event, the step, error codes and classes, counts, and ids that mean nothing outside it.
// Every text bound for either channel passes through Clean on its way out (App::LogSlack,
// App::LogTelemetry), whatever its caller put in it: file names and paths (with the words
// before them, since names of patients hold blanks), request and reply bodies, quoted
// values, e-mail addresses, dates and numbers of five digits or more (birth dates, EMR and
// record numbers) are replaced by a bracketed placeholder. GUIDs and 0x codes stay.
class OutboundText {
public:
    static std::string Clean(std::string_view text);

    // A reference to a file that support can find in this workstation's support log, and
    // that a list of candidate patients cannot reverse: an HMAC-SHA256 of the name, keyed
    // with a secret of this installation kept in the credential locker, 16 hex digits.
    static std::string FileReference(std::string_view fileName);

    // Tests: the key to use; nullopt reads (or makes) it in the credential locker again.
    static void SetReferenceKeyForTests(std::optional<std::string> key);
};

} // namespace TalWinRT
