/*
 * Moves an item into the user's trash by renaming it, after writing a small info file that records
 * where it came from and when. It first picks a trash folder on the item's own device, since a
 * rename cannot cross file systems, then makes sure the folders exist, reserves a free name
 * through the info file and finally renames the item. When the rename fails, the info file is
 * removed again and the item stays where it was.
 */
#include "platform/storage/Trash.h"

#include "platform/runtime/Hex.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageInternals.h"
#include "platform/storage/StorageName.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Platform::Storage {

using Internal::ThrowErrno;

namespace {
// Escapes byte by byte, so a line break in a name cannot split the Path line. The unsigned char
// matters: isalnum is undefined for negative values, which bytes from 0x80 up can be as plain
// char.
std::string PercentEncode(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            Platform::Runtime::AppendPercentEscape(out, c);
        }
    }
    return out;
}

// The trash may not exist yet, so this climbs to the nearest ancestor that does, whose device a
// new folder would share. Gives 0 when not even the last ancestor can be read.
dev_t DeviceOf(fs::path path) {
    struct stat st {};
    while (::stat(path.c_str(), &st) != 0) {
        if (!path.has_parent_path() || path == path.parent_path()) {
            return 0;
        }
        path = path.parent_path();
    }
    return st.st_dev;
}

// The mount point holding path: the highest ancestor on the same device.
fs::path TopDirOf(const fs::path& path, dev_t dev) {
    // For /media/usb/a/b.jpg with /media on another device, the climb stops at /media/usb.
    fs::path top = path;
    while (top.has_parent_path() && top != top.parent_path()) {
        struct stat st {};
        if (::stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != dev) {
            break;
        }
        top = top.parent_path();
    }
    return top;
}

void EnsurePrivateFolder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        ThrowErrno(errno, path);
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        ThrowErrno(errno, path);
    }
    // lstat does not follow links, so a link found under this name is refused, as is a folder of
    // another user.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        ThrowErrno(EACCES, path);
    }
}

void EnsureFolderTree(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        ThrowErrno(ec.value(), path);
    }
    ::chmod(path.c_str(), 0700);
}
} // namespace

fs::path Trash::HomeTrashPath() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return fs::path(xdg) / "Trash";
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home) {
        throw StorageException(StorageException::kPathNotFound, "No home folder for the trash");
    }
    return fs::path(home) / ".local" / "share" / "Trash";
}

fs::path Trash::MoveToTrash(const fs::path& item) {
    // Links are not resolved, so trashing a link moves the link and not its target.
    fs::path absolute = fs::absolute(item).lexically_normal();
    struct stat st {};
    if (::lstat(absolute.c_str(), &st) != 0) {
        ThrowErrno(errno, absolute);
    }
    fs::path trash;
    std::string infoPath;
    fs::path home = HomeTrashPath();
    if (DeviceOf(home) == st.st_dev) {
        trash = home;
        EnsureFolderTree(trash);
        infoPath = absolute.string();
    } else {
        fs::path top = TopDirOf(absolute, st.st_dev);
        std::string uid = std::to_string(::getuid());
        struct stat shared {};
        fs::path sharedTrash = top / ".Trash";
        if (::lstat(sharedTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
            trash = sharedTrash / uid;
        } else {
            trash = top / (".Trash-" + uid);
        }
        EnsurePrivateFolder(trash);
        infoPath = absolute.lexically_relative(top).string();
    }
    fs::path files = trash / "files";
    fs::path info = trash / "info";
    EnsurePrivateFolder(files);
    EnsurePrivateFolder(info);

    char date[32];
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::string content = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", PercentEncode(infoPath), date);

    std::string base = absolute.filename().string();
    for (int n = 1; n < 100000; ++n) {
        std::string name = n == 1 ? base : StorageName::NumberedName(base, n);
        fs::path infoFile = info / (name + ".trashinfo");
        // The info file is claimed first: its exclusive create is what reserves the name.
        int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            ThrowErrno(errno, infoFile);
        }
        bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        ::fsync(fd);
        ::close(fd);
        struct stat existing {};
        // A file may lie here without an info file; rename would replace it, so the claim is given
        // up and the next number tried.
        if (!written || ::lstat((files / name).c_str(), &existing) == 0) {
            ::unlink(infoFile.c_str());
            if (!written) {
                ThrowErrno(EIO, infoFile);
            }
            continue;
        }
        if (::rename(absolute.c_str(), (files / name).c_str()) != 0) {
            // unlink may change errno, so the cause is saved first.
            int err = errno;
            ::unlink(infoFile.c_str());
            ThrowErrno(err, absolute);
        }
        return files / name;
    }
    throw StorageException::AlreadyExists(files / base);
}

} // namespace Platform::Storage
