#pragma once

#include <filesystem>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace TestKit {

// What a walk of a data folder found open to other users.
struct TreeModes {
    std::vector<std::string> Open; // "path is 0644", one a path with a group or other bit
    int Files = 0;                 // regular files seen
};

// Walks root (itself included) and reports every file or folder with a group or other bit.
// Symbolic links are not followed; the folders in skip (and what is under them) are left
// out, for folders that belong to the devices or the desktop rather than to the program.
inline TreeModes WalkForOpenModes(const std::filesystem::path& root, const std::vector<std::filesystem::path>& skip = {}) {
    namespace fs = std::filesystem;
    TreeModes out;
    const auto check = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            out.Open.push_back(p.string() + " cannot be read");
            return;
        }
        if (S_ISLNK(st.st_mode)) return;
        out.Files += S_ISREG(st.st_mode);
        if ((st.st_mode & 077) != 0) {
            std::ostringstream line;
            line << p.string() << " is " << std::oct << (st.st_mode & 07777);
            out.Open.push_back(line.str());
        }
    };
    check(root);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        bool skipped = false;
        for (const auto& s : skip) skipped = skipped || it->path() == s;
        if (skipped) {
            it.disable_recursion_pending();
            continue;
        }
        check(it->path());
    }
    return out;
}

} // namespace TestKit
