#pragma once

#include <optional>
#include <string>

namespace TalWinRT {

// What an audit capture of a remote operation left behind; the capture itself fills it.
struct RemoteDicomAuditCaptureResult {
    bool Attempted = false;
    bool Succeeded = false;
    std::optional<std::string> FailureDetail;
    std::optional<std::string> FolderPath;
};

} // namespace TalWinRT
