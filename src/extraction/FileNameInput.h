#pragma once

#include <filesystem>
#include <string>

namespace TalWinRT {

// What a naming convention reads of a working file.
struct FileNameInput {
    std::filesystem::path Path;
    std::string DisplayName; // the name without its extension, as written
    std::string FileType;    // the extension with its dot, upper-cased (".TIF")
    std::string FileName;    // the full name with its extension, for reports
};

} // namespace TalWinRT
