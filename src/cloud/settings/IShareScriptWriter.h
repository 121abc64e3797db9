#pragma once

#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFolder.h"

#include <optional>

namespace TalWinRT {

// Writes the script that shares every sub-folder of the inbox on the network. The
// drive manager may register its own; ShareFoldersScript is the one used until then.
class IShareScriptWriter {
public:
    virtual ~IShareScriptWriter() = default;
    // Writes the script into outputDir, replacing an earlier one, and returns it; writes
    // nothing and returns nothing when there is no inbox.
    virtual std::optional<Platform::Storage::StorageFile> GenerateShareSubFoldersScript(
        const Platform::Storage::StorageFolder& outputDir,
        const std::optional<Platform::Storage::StorageFolder>& inboxDir) = 0;
};

} // namespace TalWinRT
