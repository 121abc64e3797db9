#include "platform/storage/AtomicFile.h"

#include "platform/storage/FileDescriptor.h"
#include "platform/storage/StorageInternals.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Platform::Storage {

using namespace Internal;

void AtomicFile::WriteAll(const fs::path& target, std::string_view text, std::optional<mode_t> mode) {
    WriteAll(target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), mode);
}

void AtomicFile::WriteAll(const fs::path& target, std::span<const uint8_t> data, std::optional<mode_t> mode) {
    fs::path folder = target.parent_path();
    mode_t fileMode = mode.value_or(0666);
    struct stat st {};
    bool existed = ::stat(target.c_str(), &st) == 0;
    if (existed) {
        fileMode = st.st_mode & 07777;
    }
    fs::path temp = folder / TempName();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
    if (fd < 0) {
        ThrowErrno(errno, target);
    }
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        ThrowErrno(err, target);
    };
    if (existed || mode) {
        ::fchmod(fd, fileMode); // the umask must not narrow a mode the file already had
    }
    if (const int err = FileDescriptor::WriteAll(fd, data)) {
        fail(err);
    }
    if (::fsync(fd) != 0) {
        fail(errno);
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        ThrowErrno(err, target);
    }
    if (BeforeRenameHookForTesting) {
        BeforeRenameHookForTesting(temp);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        ThrowErrno(err, target);
    }
    FsyncPath(folder.empty() ? fs::path(".") : folder, true);
}

} // namespace Platform::Storage
