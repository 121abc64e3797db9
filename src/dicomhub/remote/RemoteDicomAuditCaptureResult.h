#pragma once

#include <optional>
#include <string>

namespace TalWinRT {

// Where the audit capture of one remote operation left its five files. A capture that
// could not be written returns none of this; the operation's result then has no capture.
struct RemoteDicomAuditCaptureResult {
    bool Succeeded = false;
    std::optional<std::string> OperationKind;
    std::optional<std::string> ArtifactFolderPath;
    std::optional<std::string> RequestArtifactPath;
    std::optional<std::string> ResponseArtifactPath;
    std::optional<std::string> SummaryArtifactPath;
    std::optional<std::string> RegistryArtifactPath;
    std::optional<std::string> SupportLogArtifactPath;
};

} // namespace TalWinRT
