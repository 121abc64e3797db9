#pragma once

#include <filesystem>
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
    // A "registration-exception" caused by the storage itself (no space, quota, a device
    // or file-system error) rather than by the instance: the sender may try again later.
    bool StorageUnavailable = false;
    // A sealed intake (see LocalDicomRepositoryService::SettleStagedIntakes): its staged
    // name is kept as the record of the instance until the caller settles it.
    std::filesystem::path UnsettledStagedFile;
    std::filesystem::path RetainedFile; // where it was filed (with UnsettledStagedFile, or by a group)
    // Staged in a registration group and not decided yet: the group's commit tells whether
    // it was registered.
    bool Pending = false;
};

} // namespace TalWinRT
