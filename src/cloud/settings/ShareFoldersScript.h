#pragma once

#include "cloud/settings/IShareScriptWriter.h"

#include <string>
#include <string_view>

namespace TalWinRT {

// The sharing script of this platform: a POSIX shell script that shares every sub-folder
// of the inbox as a Samba user share ("net usershare add"), named after the sub-folder and
// open to one account that the script asks for when it runs. The inbox path is the only
// value written into it, in single quotes; the sub-folders are found when it runs and only
// ever reach net as quoted words, so no folder name can become a command.
class ShareFoldersScript : public IShareScriptWriter {
public:
    static constexpr const char* kFileName = "share-folders.sh";

    std::optional<Platform::Storage::StorageFile> GenerateShareSubFoldersScript(
        const Platform::Storage::StorageFolder& outputDir,
        const std::optional<Platform::Storage::StorageFolder>& inboxDir) override;

    // The script's text for an inbox path.
    static std::string ScriptText(std::string_view inboxPath);
    // text as one word of the shell: in single quotes, each ' written as '\''.
    static std::string QuoteForShell(std::string_view text);
};

} // namespace TalWinRT
