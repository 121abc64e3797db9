#pragma once

#include <filesystem>

namespace Platform::Storage {

// Keeps a file that cannot be read beside itself under "<name>.corrupt-<UTC stamp>" (with
// "-2", "-3", ... when that name is taken), so that whatever replaces it loses nothing and
// support staff can look at it. Never overwrites; throws StorageException on failure and
// gives the new path otherwise.
class SetAsideFile {
public:
    static std::filesystem::path Move(const std::filesystem::path& file);
};

} // namespace Platform::Storage
