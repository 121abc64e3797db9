#pragma once

#include "platform/storage/StorageEnums.h"

#include <string>
#include <vector>

namespace Platform::Storage {

// What a file query lists. The file-type filter holds types with their dot (".jpg") and
// is compared ignoring case; an empty filter, or one holding "*", lists every file.
struct QueryOptions {
    std::vector<std::string> FileTypeFilter;
    FolderDepth Depth = FolderDepth::Shallow;

    QueryOptions() = default;
    QueryOptions(std::vector<std::string> filter, FolderDepth depth = FolderDepth::Shallow)
        : FileTypeFilter(std::move(filter)), Depth(depth) {}
};

} // namespace Platform::Storage
