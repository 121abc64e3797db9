#pragma once

#include <optional>
#include <string>

namespace TalWinRT {

// Answer of the receive preflight: whether the caller goes on with its import, and why.
struct LocalDicomRepositoryReceivePreflightResult {
    bool ContinueProcessing = true;
    std::string Outcome; // one of LocalDicomPreflightOutcomes
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> ExistingContentHash;
    std::optional<std::string> IncomingContentHash;
    std::optional<std::string> ExistingFilePath;
    std::optional<std::string> QuarantinePath;
};

} // namespace TalWinRT
