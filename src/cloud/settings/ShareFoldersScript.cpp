#include "cloud/settings/ShareFoldersScript.h"

#include "platform/storage/AtomicFile.h"

#include <fmt/format.h>

#include <filesystem>

namespace TalWinRT {

using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;

std::string ShareFoldersScript::QuoteForShell(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return quoted;
}

std::string ShareFoldersScript::ScriptText(std::string_view inboxPath) {
    // Every variable is expanded inside double quotes and printed through printf '%s', so
    // names with blanks, quotes, "$(...)" or backslashes stay plain text. The account may
    // not hold "," or ":", which would add entries of its own to the share's access list.
    // "--" ends net's options, so a name or account that begins with "-" stays a value.
    // User shares know read, full and deny: full is the one that lets the devices write.
    return fmt::format(
        "#!/bin/sh\n"
        "# Shares every sub-folder of the Talvane inbox on the network as a Samba user share.\n"
        "echo \"Please run this as a member of the sambashare group or as root\"\n"
        "inbox={}\n"
        "if ! command -v net >/dev/null 2>&1; then\n"
        "    echo \"Samba's net command was not found: install the samba package first.\"\n"
        "    exit 1\n"
        "fi\n"
        "printf '%s' 'Account that the capture devices connect with: '\n"
        "read -r account\n"
        "case \"$account\" in\n"
        "    ''|*[,:]*) echo \"Invalid account name\"; exit 1 ;;\n"
        "esac\n"
        "for dir in \"$inbox\"/*/; do\n"
        "    [ -d \"$dir\" ] || continue\n"
        "    dir=\"${{dir%/}}\"\n"
        "    name=\"${{dir##*/}}\"\n"
        "    if net usershare add -- \"$name\" \"$dir\" \"\" \"$account:F\" guest_ok=n; then\n"
        "        printf 'Shared %s as %s\\n' \"$dir\" \"$name\"\n"
        "    else\n"
        "        printf 'Could not share %s\\n' \"$dir\"\n"
        "    fi\n"
        "done\n"
        "printf '%s' 'Press Enter to continue . . . '\n"
        "read -r _\n",
        QuoteForShell(inboxPath));
}

std::optional<StorageFile> ShareFoldersScript::GenerateShareSubFoldersScript(
    const StorageFolder& outputDir, const std::optional<StorageFolder>& inboxDir) {
    if (!inboxDir) return std::nullopt;
    // The script is run by hand, so it has to be executable; it holds no secret.
    StorageFile file =
        Platform::Storage::AtomicFile::WriteAllInFolder(outputDir, kFileName, ScriptText(inboxDir->Path().string()), 0755);
    namespace fs = std::filesystem;
    fs::permissions(file.Path(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::replace);
    return file;
}

} // namespace TalWinRT
