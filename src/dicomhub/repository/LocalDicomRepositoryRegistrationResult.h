#pragma once

#include <optional>
#include <string>

namespace TalWinRT {

// Outcome of retaining one file. Callers compare FailureDetail as exact text, one of
// LocalDicomRegistrationFailures.
struct LocalDicomRepositoryRegistrationResult {
    bool Succeeded = false;
    std::optional<std::string> FailureDetail;
    std::optional<std::string> QuarantinePath;
    std::optional<std::string> ExistingContentHash;
    std::optional<std::string> IncomingContentHash;
};

} // namespace TalWinRT
