/*
 * Reads and writes test files, makes throwaway folders and redirects the application's folders
 * through the environment. ScopedDataRoot builds on TempDir: it saves two variables, points them
 * at subfolders and puts them back in its destructor, whose body runs before its TempDir member
 * removes the folder. The environment belongs to the whole process, so scopes must nest, the last
 * one made ending first.
 */
#include "support/TempDir.h"

#include "platform/storage/ApplicationData.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace TestKit {

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    // A final "\n" adds no empty line: "a\nb\n" and "a\nb" both give two lines.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TempDir::TempDir(const std::string& prefix) {
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable,
    // null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        throw std::runtime_error("mkdtemp failed for " + templ);
    }
    mPath = buf.data();
    if (const char* k = std::getenv("TALVANE_KEEP_TEMP"); k && std::string(k) == "1") {
        keep = true;
    }
}

TempDir::~TempDir() {
    if (keep) {
        return;
    }
    // The error-code overloads report failure here instead of throwing, which in a destructor
    // would end the process.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(
             mPath, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) {
            // This must come before the iterator moves on, because that step is what opens the
            // folder to descend into it.
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    // The walk above visits what lies below mPath, not mPath itself.
    std::filesystem::permissions(mPath, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(mPath, ec);
}

std::filesystem::path TempDir::WriteFile(const std::filesystem::path& rel,
                                         const std::string& content) const {
    auto p = mPath / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + p.string());
    }
    return p;
}

namespace {
// Tells an unset variable from one set to "": Restore removes the first again and sets the second.
bool Save(const char* name, std::string& out) {
    const char* v = std::getenv(name);
    if (v) {
        out = v;
    }
    return v != nullptr;
}
void Restore(const char* name, bool had, const std::string& value) {
    if (had) {
        setenv(name, value.c_str(), 1);
    } else {
        unsetenv(name);
    }
}
} // namespace

ScopedDataRoot::ScopedDataRoot() : mDir("talvane-data") {
    // The settings written behind so far belong in the folder before this one, and a write
    // behind reads the environment that this changes.
    Platform::Storage::ApplicationData::FlushLocalSettings();
    mHadData = Save("TALVANE_DATA_DIR", mOldData);
    mHadConfig = Save("XDG_CONFIG_HOME", mOldConfig);
    std::filesystem::create_directories(mDir.Path() / "data");
    std::filesystem::create_directories(mDir.Path() / "config");
    setenv("TALVANE_DATA_DIR", (mDir.Path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (mDir.Path() / "config").c_str(), 1);
}

ScopedDataRoot::~ScopedDataRoot() {
    // The settings written behind belong in this folder, not in the next test's.
    Platform::Storage::ApplicationData::FlushLocalSettings();
    Restore("TALVANE_DATA_DIR", mHadData, mOldData);
    Restore("XDG_CONFIG_HOME", mHadConfig, mOldConfig);
}

} // namespace TestKit
