#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace TestKit {

// The whole content of a file as bytes; "" for a file that cannot be read.
std::string ReadFile(const std::filesystem::path& file);
// The lines of a text file without their "\n" (a "\r" before it stays).
std::vector<std::string> ReadLines(const std::filesystem::path& file);

// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes away. Set keep (or TALVANE_KEEP_TEMP=1) to leave it for a look.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "talvane-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return mPath; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return mPath / rel; }

    // Writes text to a file below the folder, creating parent folders.
    std::filesystem::path WriteFile(const std::filesystem::path& rel, const std::string& content) const;

    bool keep = false;

private:
    std::filesystem::path mPath;
};

// Points TALVANE_DATA_DIR (and XDG_CONFIG_HOME) at a temporary folder for the lifetime
// of the object and restores the previous values afterwards.
class ScopedDataRoot {
public:
    ScopedDataRoot();
    ~ScopedDataRoot();
    ScopedDataRoot(const ScopedDataRoot&) = delete;
    ScopedDataRoot& operator=(const ScopedDataRoot&) = delete;

    const std::filesystem::path& Path() const { return mDir.Path(); }

private:
    TempDir mDir;
    std::string mOldData;
    bool mHadData;
    std::string mOldConfig;
    bool mHadConfig;
};

} // namespace TestKit
