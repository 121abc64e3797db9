#include "platform/storage/FlushedCopy.h"
#include "platform/storage/FileModes.h"

#include "platform/storage/StorageInternals.h"
#include "platform/storage/StorageName.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace Platform::Storage {

using namespace Internal;

FlushedCopy::~FlushedCopy() { Discard(); }

FlushedCopy::FlushedCopy(FlushedCopy&& other) noexcept
    : mTemp(std::exchange(other.mTemp, {})), mLength(std::exchange(other.mLength, 0)) {}

FlushedCopy& FlushedCopy::operator=(FlushedCopy&& other) noexcept {
    if (this != &other) {
        Discard();
        mTemp = std::exchange(other.mTemp, {});
        mLength = std::exchange(other.mLength, 0);
    }
    return *this;
}

void FlushedCopy::Discard() noexcept {
    if (!mTemp.empty()) ::unlink(mTemp.c_str());
    mTemp.clear();
    mLength = 0;
}

FlushedCopy FlushedCopy::Make(const fs::path& source, const fs::path& folder, const fs::path& pathForErrors,
                              const std::function<void(std::string_view)>& onBytes) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        ThrowErrno(errno, source);
    }
    if (!S_ISREG(st.st_mode)) {
        ThrowErrno(EISDIR, source);
    }
    const fs::path temp = folder / TempName();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (fd < 0) {
        ThrowErrno(errno, pathForErrors);
    }
    (void)::fchmod(fd, FileModes::CopyMode(st.st_mode, source, pathForErrors));
    off_t written = 0;
    try {
        // Each chunk's write-back is started as soon as it is written, so the disk works while
        // the caller takes in the chunk (a digest, say) and the next one is copied; the flush
        // below then waits only for what is still in flight.
        CopyContents(source, fd, pathForErrors, [&](std::string_view bytes) {
#ifdef SYNC_FILE_RANGE_WRITE
            ::sync_file_range(fd, written, static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
#endif
            written += static_cast<off_t>(bytes.size());
            if (onBytes) onBytes(bytes);
        });
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(fd, times);
        if (::fsync(fd) != 0) {
            ThrowErrno(errno, pathForErrors);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        ThrowErrno(err, pathForErrors);
    }
    FlushedCopy copy;
    copy.mTemp = temp;
    copy.mLength = static_cast<uint64_t>(written);
    return copy;
}

bool FlushedCopy::PlaceAs(const fs::path& folder, const std::string& name) {
    if (mTemp.empty()) {
        ThrowErrno(ENOENT, folder / name);
    }
    // Taken in any case, as the other placements of this process see names.
    std::lock_guard lock(NameLock());
    if (FindEntry(folder, name) || !RenameNoReplace(mTemp, folder / name)) return false;
    mTemp.clear();
    return true;
}

bool FlushedCopy::InodesShowLinksOfType(int64_t fileSystemType) {
    // FAT and exFAT make an inode number up from where a directory entry sits, so two
    // entries of one file show two numbers; so may whatever a FUSE daemon serves (exFAT
    // and FAT drivers among them).
    constexpr int64_t MsdosMagic = 0x4d44;
    constexpr int64_t ExfatMagic = 0x2011BAB0;
    constexpr int64_t FuseMagic = 0x65735546;
    return fileSystemType != MsdosMagic && fileSystemType != ExfatMagic && fileSystemType != FuseMagic;
}

std::optional<fs::path> FlushedCopy::RemoveTemporaries(const fs::path& folder, const std::vector<fs::path>& placedUnder) {
    std::vector<std::string> temps;
    {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return errno == ENOENT ? std::nullopt : std::optional<fs::path>(folder);
        while (const dirent* entry = ::readdir(dir)) {
            if (StorageName::IsTempName(entry->d_name)) temps.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    if (temps.empty()) return std::nullopt;
    // A crash between a placement's rename and the flush of the folders can leave both the
    // temporary and the placed name on a file system without a journal: unlinking the
    // temporary one would then free the placed file's blocks. Such a file is kept; where the
    // inode numbers cannot tell, every temporary file is.
    struct statfs fsInfo {};
    if (::statfs(folder.c_str(), &fsInfo) != 0) return folder;
    const auto fileSystemType = static_cast<int64_t>(fsInfo.f_type);
    // Where even a lone file that no placed one shares would stay, every one does, and the
    // placed files need no walk.
    if (KeepsTemporary(fileSystemType, 1, false)) return std::nullopt;
    std::set<std::pair<dev_t, ino_t>> placed;
    for (const auto& under : placedUnder) {
        std::error_code ec;
        // A folder denied to this process is one that cannot be read, not one to pass over.
        fs::path unreadable, last;
        for (fs::recursive_directory_iterator it(under, fs::directory_options::none, ec), end; !ec && it != end;
             it.increment(ec)) {
            last = it->path();
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0) {
                if (S_ISREG(st.st_mode)) placed.emplace(st.st_dev, st.st_ino);
            } else if (errno != ENOENT) {
                // Listed but not searchable (a folder of mode 0400): its files' identities
                // are unknown, and any of them may be a temporary's placed name.
                unreadable = it->path().parent_path();
                break;
            }
        }
        if (!unreadable.empty()) return unreadable;
        // A folder that cannot be read whole may name any of the files.
        if (ec && ec != std::errc::no_such_file_or_directory) {
            // The walk fails as it enters a folder: the last one it met, when that is one.
            std::error_code kind;
            return !last.empty() && fs::is_directory(last, kind) ? last : under;
        }
    }
    for (const auto& name : temps) {
        const fs::path temp = folder / name;
        struct stat st {};
        if (::lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (KeepsTemporary(fileSystemType, static_cast<uint64_t>(st.st_nlink), placed.count({st.st_dev, st.st_ino}) != 0))
            continue;
        ::unlink(temp.c_str());
    }
    return std::nullopt;
}

bool FlushedCopy::KeepsTemporary(int64_t fileSystemType, uint64_t links, bool sameFileAsAPlacedOne) {
    // Another link is a placed name wherever it is. A file system without a journal can
    // also leave the two names of one rename with a single link counted: only the device
    // and inode tell that one.
    return !InodesShowLinksOfType(fileSystemType) || links > 1 || sameFileAsAPlacedOne;
}

} // namespace Platform::Storage
