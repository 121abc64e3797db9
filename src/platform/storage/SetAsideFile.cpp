#include "platform/storage/SetAsideFile.h"

#include "platform/storage/StorageInternals.h"

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>

namespace fs = std::filesystem;

namespace Platform::Storage {

namespace {
std::string UtcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}
} // namespace

fs::path SetAsideFile::Move(const fs::path& file) {
    const std::string stamp = UtcStamp();
    for (int n = 1;; ++n) {
        fs::path aside = file;
        aside += n == 1 ? ".corrupt-" + stamp : fmt::format(".corrupt-{}-{}", stamp, n);
        // The kernel refuses to replace a name that exists, so two set-asides in one second
        // never overwrite each other.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return aside;
        }
        if (errno != EEXIST) {
            Internal::ThrowErrno(errno, file);
        }
    }
}

} // namespace Platform::Storage
