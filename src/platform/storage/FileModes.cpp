/*
 * Decides the permission bits of new files, folders and copies from two things: whether the path
 * lies in the local data folder, and the umask the session had. RestrictProcessUmask records that
 * umask in an atomic before narrowing the process's own, and the mode functions later read it back
 * through SessionUmask. The Apply functions then set the mode explicitly, since the narrowed umask
 * would otherwise hold back bits meant for files outside the data folder.
 */
#include "platform/storage/FileModes.h"

#include "platform/storage/ApplicationData.h"

#include <atomic>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace Platform::Storage {

namespace fs = std::filesystem;

namespace {

// -1: not recorded, the process's own umask is the session's.
std::atomic<int> gSessionUmask{-1};

// The process's umask without changing it (umask(2) can only set it, and another thread
// could create a file meanwhile).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number is octal and follows a tab, which stoul skips: "0022" gives 022, that is 18.
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
            } catch (...) {
                break;
            }
        }
    }
    // umask(2) tells the old mask only while setting a new one, hence the second call to put it
    // back.
    const mode_t previous = ::umask(022);
    ::umask(previous);
    return previous;
}

fs::path Normal(const fs::path& p) {
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    return (ec ? p : absolute).lexically_normal();
}

} // namespace

void FileModes::RestrictProcessUmask() {
    const mode_t previous = ::umask(077);
    int expected = -1;
    // Only the first call records: a second one would find 077 and must not take that for the
    // session's.
    gSessionUmask.compare_exchange_strong(expected, static_cast<int>(previous & 0777));
}

void FileModes::RestoreSessionUmaskForTests() {
    const int recorded = gSessionUmask.exchange(-1);
    if (recorded >= 0) ::umask(static_cast<mode_t>(recorded));
}

mode_t FileModes::SessionUmask() {
    const int recorded = gSessionUmask.load();
    return recorded >= 0 ? static_cast<mode_t>(recorded) : CurrentUmask();
}

bool FileModes::InDataTree(const fs::path& path) {
    fs::path root;
    try {
        root = Normal(ApplicationData::LocalFolderPath());
    } catch (...) {
        return false;
    }
    const fs::path p = Normal(path);
    auto r = root.begin(), q = p.begin();
    // Compares whole components, so /data/app2 is not inside /data/app, though the root itself is.
    // An empty component, left by a trailing slash, ends the root.
    for (; r != root.end() && !r->empty(); ++r, ++q) {
        if (q == p.end() || *q != *r) return false;
    }
    return true;
}

mode_t FileModes::NewFileMode(const fs::path& path) {
    return InDataTree(path) ? kPrivateFile : (0666 & ~SessionUmask());
}

mode_t FileModes::NewFolderMode(const fs::path& path) {
    return InDataTree(path) ? kPrivateFolder : (0777 & ~SessionUmask());
}

mode_t FileModes::CopyMode(mode_t sourceMode, const fs::path& source, const fs::path& destination) {
    if (InDataTree(destination)) return sourceMode & 0700;
    mode_t mode = sourceMode & 0777;
    // For 0600 this gives 0600 | 0060 | 0006 = 0666, and a umask of 022 then leaves 0644.
    if (InDataTree(source)) {
        const mode_t owner = sourceMode & 0700;
        mode = owner | (owner >> 3) | (owner >> 6);
    }
    return mode & ~SessionUmask();
}

void FileModes::ApplyNewFileMode(int fd, const fs::path& path) { (void)::fchmod(fd, NewFileMode(path)); }

void FileModes::ApplyNewFileMode(const fs::path& path) { (void)::chmod(path.c_str(), NewFileMode(path)); }

void FileModes::ApplyNewFolderMode(const fs::path& path) { (void)::chmod(path.c_str(), NewFolderMode(path)); }

bool FileModes::Tighten(const fs::path& path) {
    struct stat st {};
    // Links are passed over because chmod would follow them and change the target.
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) return false;
    return ::chmod(path.c_str(), st.st_mode & 07700) == 0;
}

} // namespace Platform::Storage
