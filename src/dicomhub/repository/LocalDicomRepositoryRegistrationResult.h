#pragma once

#include <optional>
#include <string>

namespace TalWinRT {

// Outcome of retaining one file. Callers compare FailureDetail as exact text:
// "missing-cached-file", "missing-record", "invalid-sop-instance-uid",
// "retained-conflict-quarantined", "registration-exception".
struct LocalDicomRepositoryRegistrationResult {
    bool Succeeded = false;
    std::optional<std::string> FailureDetail;
    std::optional<std::string> QuarantinePath;
    std::optional<std::string> ExistingContentHash;
    std::optional<std::string> IncomingContentHash;
};

} // namespace TalWinRT
