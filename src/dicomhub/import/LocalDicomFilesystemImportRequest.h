/*
 * Carries the source folder, probing switches and limits of one loose-folder import.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

struct LocalDicomFilesystemImportRequest {
    std::optional<std::filesystem::path> SourceFolder;
    std::optional<std::string> SourceLabel;
    bool Recursive = true;
    bool ProbeFilesWithoutDicomExtension = true;
    bool ProbeUnknownFileTypes = false;
    // Zero or a negative number in these three limits means the import's default, equal to the
    // value here, and not unlimited.
    int32_t MaxFileCandidates = 1000;
    int32_t MaxRegisteredInstances = 500;
    int32_t MaxItemResults = 500;
    std::vector<std::string> AdditionalFileExtensions;
};

} // namespace TalWinRT
