#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace TalWinRT {

// A filter of free text: file names and paths (with the words before them, since names of
// patients hold blanks), request and reply bodies, quoted values, e-mail addresses, dates
// and numbers of five digits or more (birth dates, EMR and record numbers) are replaced by a
// bracketed placeholder. GUIDs and 0x codes stay.
//
// Alerts and telemetry do not rely on it: they are built of typed fields (OutboundEvent.h)
// that cannot hold text from outside. It stays as a last pass over the one text of those
// fields that a person typed in, the device's name in the practice's device list.
class OutboundText {
public:
    static std::string Clean(std::string_view text);

    // Clean, unless tests turned the last pass off.
    static std::string LastPass(std::string_view text);
    // Tests: whether LastPass cleans; on by default. Off shows that what leaves is clean
    // by how it is built.
    static void SetLastPassEnabledForTests(bool enabled);

    // A reference to a file that support can find in this workstation's support log, and
    // that a list of candidate patients cannot reverse: an HMAC-SHA256 of the name, keyed
    // with a secret of this installation kept in the credential locker, 16 hex digits.
    static std::string FileReference(std::string_view fileName);

    // Tests: the key to use; nullopt reads (or makes) it in the credential locker again.
    static void SetReferenceKeyForTests(std::optional<std::string> key);
};

} // namespace TalWinRT
