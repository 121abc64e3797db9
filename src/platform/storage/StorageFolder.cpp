/*
 * Carries out folder operations on a plain path: lookup, listing, creation, renaming and deletion.
 * The object holds just that path, so the state of the disk is asked for again on each operation.
 * Lookups run through ResolveBelow and yield a StorageItem, which AsFile and AsFolder convert to
 * the wanted kind or refuse. Creation either makes the name directly while holding NameLock, or
 * builds the item under a temporary name and hands it to PlaceItem. PlaceItem takes NameLock
 * itself, so it must be called with the lock released.
 */
#include "platform/storage/StorageFolder.h"
#include "platform/storage/FileModes.h"

#include "platform/storage/StorageException.h"
#include "platform/storage/StorageFileQueryResult.h"
#include "platform/storage/StorageInternals.h"
#include "platform/storage/StorageName.h"
#include "platform/storage/Trash.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Platform::Storage {

using namespace Internal;

// Tests the type recorded when the item was built, not the disk, so an item deleted since then
// still converts. GetFileAsync depends on this exception to refuse a folder, as GetFolderAsync
// depends on AsFolder to refuse a file.
StorageFile StorageItem::AsFile() const {
    if (mType != StorageItemTypes::File) {
        throw StorageException::InvalidArgument(mPath.string() + " is not a file");
    }
    return StorageFile(mPath);
}

StorageFolder StorageItem::AsFolder() const {
    if (mType != StorageItemTypes::Folder) {
        throw StorageException::InvalidArgument(mPath.string() + " is not a folder");
    }
    return StorageFolder(mPath);
}

namespace {
// KindOf follows symbolic links, so a link to a folder passes, while a dangling link counts as
// missing and gives ENOENT. The folder can still vanish after this check, so later system calls
// need their own error handling.
void RequireFolder(const fs::path& path) {
    EntryKind kind = KindOf(path);
    if (kind == EntryKind::None) {
        ThrowErrno(ENOENT, path);
    }
    if (kind != EntryKind::Folder) {
        throw StorageException::InvalidArgument(path.string() + " is not a folder");
    }
}

// Each entry that passes the name filter costs one stat through KindOf. An entry deleted between
// readdir and that stat, a dangling link, a socket or a pipe is neither File nor Folder and is
// dropped without an error.
std::vector<StorageItem> ListEntries(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        ThrowErrno(errno, folder);
    }
    std::vector<StorageItem> items;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        // Items under construction carry a temporary name until PlaceItem renames them, and
        // listing one would hand out a path that is about to disappear.
        if (name == "." || name == ".." || StorageName::IsTempName(name)) {
            continue;
        }
        EntryKind kind = KindOf(folder / entry->d_name);
        if (kind == EntryKind::File) {
            items.emplace_back(folder / entry->d_name, StorageItemTypes::File);
        } else if (kind == EntryKind::Folder) {
            items.emplace_back(folder / entry->d_name, StorageItemTypes::Folder);
        }
    }
    ::closedir(dir);
    // readdir promises no order, so the sort is what makes two listings of an unchanged folder
    // agree.
    std::sort(items.begin(), items.end(),
              [](const StorageItem& a, const StorageItem& b) { return StorageName::Less(a.Name(), b.Name()); });
    return items;
}
} // namespace

// Stores the path without touching the disk, so a StorageFolder may name something that is missing
// or is not a folder. The operations find that out when they run.
StorageFolder::StorageFolder(fs::path path) : mPath(std::move(path)) {}

// The stored path has the spelling found by ResolveAbsolute, which can differ from the argument:
// if only "/data/pics" exists, asking for "/data/PICS" gives a folder whose Path() is
// "/data/pics".
StorageFolder StorageFolder::GetFolderFromPathAsync(const fs::path& path) {
    if (!path.is_absolute()) {
        throw StorageException::InvalidArgument("not an absolute path: " + path.string());
    }
    std::optional<fs::path> found = ResolveAbsolute(path);
    if (!found) {
        ThrowErrno(ENOENT, path);
    }
    RequireFolder(*found);
    return StorageFolder(*found);
}

std::string StorageFolder::Name() const { return mPath.filename().string(); }
bool StorageFolder::IsAvailable() const { return KindOf(mPath) == EntryKind::Folder; }

// Reads the disk on each call and throws when the folder is gone, unlike IsAvailable, which just
// answers false.
std::chrono::system_clock::time_point StorageFolder::DateCreated() const { return GetBasicPropertiesAsync().DateCreated; }

BasicProperties StorageFolder::GetBasicPropertiesAsync() const {
    return PropertiesOf(mPath, true);
}

// A free name is made directly with mkdir, whatever the option. The option matters only on a
// collision: fail, open the existing folder, or leave the locked block and go through PlaceItem
// for replacing or numbering.
StorageFolder StorageFolder::CreateFolderAsync(std::string_view desiredName, CreationCollisionOption option) const {
    StorageName::Validate(desiredName);
    RequireFolder(mPath);
    std::string name(desiredName);
    {
        // Keeps the lookup and the mkdir together for threads of this process. The block must end
        // before PlaceItem is called below, because NameLock is a plain std::mutex and locking it
        // twice on one thread would deadlock.
        std::lock_guard lock(NameLock());
        std::optional<std::string> existing = FindEntry(mPath, name);
        if (!existing) {
            if (::mkdir((mPath / name).c_str(), 0777) == 0) {
                FileModes::ApplyNewFolderMode(mPath / name);
                FsyncPath(mPath, true);
                return StorageFolder(mPath / name);
            }
            // EEXIST means the name appeared after the lookup, for instance through another
            // process. It is then looked up again and handled as an ordinary collision.
            if (errno != EEXIST) {
                ThrowErrno(errno, mPath / name);
            }
            existing = FindEntry(mPath, name);
        }
        switch (option) {
        case CreationCollisionOption::FailIfExists: throw StorageException::AlreadyExists(mPath / name);
        case CreationCollisionOption::OpenIfExists:
            // OpenIfExists opens folders only; a file of that name is still a collision. The
            // returned path uses the spelling on disk, not the requested one.
            if (existing && KindOf(mPath / *existing) != EntryKind::Folder) {
                throw StorageException::AlreadyExists(mPath / *existing);
            }
            return StorageFolder(mPath / (existing ? *existing : name));
        default: break;
        }
    }
    // Unique name or replace: build the folder aside and place it like any other item.
    fs::path temp = mPath / TempName();
    if (::mkdir(temp.c_str(), 0777) != 0) {
        ThrowErrno(errno, mPath / name);
    }
    FileModes::ApplyNewFolderMode(temp);
    try {
        NameCollisionOption place = option == CreationCollisionOption::ReplaceExisting
                                        ? NameCollisionOption::ReplaceExisting
                                        : NameCollisionOption::GenerateUniqueName;
        // PlaceItem returns the final path, which for GenerateUniqueName may carry a number. If it
        // throws, the folder built aside is removed again; it is still empty, so rmdir is enough.
        return StorageFolder(PlaceItem(temp, mPath, name, place));
    } catch (...) {
        ::rmdir(temp.c_str());
        throw;
    }
}

// ReplaceExisting is settled first and without NameLock, since PlaceItem locks it. The other
// options share the loop below, which creates the file under its final name while holding the
// lock.
StorageFile StorageFolder::CreateFileAsync(std::string_view desiredName, CreationCollisionOption option) const {
    StorageName::Validate(desiredName);
    RequireFolder(mPath);
    std::string name(desiredName);
    if (option == CreationCollisionOption::ReplaceExisting) {
        // The new empty file replaces the old one in one step, so a reader never finds
        // the name missing.
        fs::path temp = mPath / TempName();
        // O_EXCL makes the open fail rather than reuse a file that already has the temporary name.
        // Errors are reported against the requested name, which is the one the caller knows.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            ThrowErrno(errno, mPath / name);
        }
        FileModes::ApplyNewFileMode(fd, mPath / name);
        ::close(fd);
        try {
            return StorageFile(PlaceItem(temp, mPath, name, NameCollisionOption::ReplaceExisting));
        } catch (...) {
            ::unlink(temp.c_str());
            throw;
        }
    }
    std::lock_guard lock(NameLock());
    // FailIfExists and OpenIfExists settle on the first pass by returning or throwing, so only
    // GenerateUniqueName reaches n = 2. With "a.txt" taken, it tries NumberedName("a.txt", 2),
    // then 3, up to 99999.
    for (int n = 1; n < 100000; ++n) {
        std::string candidate = n == 1 ? name : StorageName::NumberedName(name, n);
        std::optional<std::string> existing = FindEntry(mPath, candidate);
        if (existing) {
            if (option == CreationCollisionOption::FailIfExists) {
                throw StorageException::AlreadyExists(mPath / *existing);
            }
            if (option == CreationCollisionOption::OpenIfExists) {
                if (KindOf(mPath / *existing) != EntryKind::File) {
                    throw StorageException::AlreadyExists(mPath / *existing);
                }
                return StorageFile(mPath / *existing);
            }
            continue;
        }
        // FindEntry catches names that differ only in case, which O_EXCL cannot see on a
        // case-sensitive file system; O_EXCL catches a file created since the lookup. Both checks
        // are needed.
        int fd = ::open((mPath / candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            FileModes::ApplyNewFileMode(fd, mPath / candidate);
            ::close(fd);
            // Flushes the folder, because the new directory entry belongs to the folder's data and
            // not to the file's.
            FsyncPath(mPath, true);
            return StorageFile(mPath / candidate);
        }
        if (errno != EEXIST) {
            ThrowErrno(errno, mPath / candidate);
        }
        // Another process took the name between the lookup and the create.
        if (option == CreationCollisionOption::FailIfExists) {
            throw StorageException::AlreadyExists(mPath / candidate);
        }
        if (option == CreationCollisionOption::OpenIfExists) {
            return StorageFile(mPath / candidate);
        }
    }
    throw StorageException::AlreadyExists(mPath / name);
}

StorageItem StorageFolder::GetItemAsync(std::string_view name) const {
    std::optional<StorageItem> item = TryGetItemAsync(name);
    if (!item) {
        throw StorageException::NotFound(mPath / std::string(name));
    }
    return *item;
}

// Absence gives an empty result, but a missing folder or a name that ResolveBelow refuses, such as
// "../x", still throws.
std::optional<StorageItem> StorageFolder::TryGetItemAsync(std::string_view name) const {
    RequireFolder(mPath);
    std::optional<fs::path> found = ResolveBelow(mPath, name);
    if (!found) {
        return std::nullopt;
    }
    switch (KindOf(*found)) {
    case EntryKind::File: return StorageItem(*found, StorageItemTypes::File);
    case EntryKind::Folder: return StorageItem(*found, StorageItemTypes::Folder);
    // Pipes, sockets, devices and dangling links exist as entries but are reported as absent, in
    // line with ListEntries. GetItemAsync therefore throws NotFound for them.
    default: return std::nullopt;
    }
}

StorageFile StorageFolder::GetFileAsync(std::string_view name) const { return GetItemAsync(name).AsFile(); }
StorageFolder StorageFolder::GetFolderAsync(std::string_view name) const { return GetItemAsync(name).AsFolder(); }

// Reads the folder afresh, as GetFoldersAsync does, so calling both can show two different states.
// GetItemsAsync gives files and folders from a single reading.
std::vector<StorageFile> StorageFolder::GetFilesAsync() const {
    std::vector<StorageFile> files;
    for (const StorageItem& item : ListEntries(mPath)) {
        if (item.IsOfType(StorageItemTypes::File)) {
            files.emplace_back(item.Path());
        }
    }
    return files;
}

std::vector<StorageFolder> StorageFolder::GetFoldersAsync() const {
    std::vector<StorageFolder> folders;
    for (const StorageItem& item : ListEntries(mPath)) {
        if (item.IsOfType(StorageItemTypes::Folder)) {
            folders.emplace_back(item.Path());
        }
    }
    return folders;
}

std::vector<StorageItem> StorageFolder::GetItemsAsync() const { return ListEntries(mPath); }

// "/" equals its own root path and a bare relative name such as "a" has no parent part, so both
// give nothing; "/a" gives "/".
std::optional<StorageFolder> StorageFolder::GetParentAsync() const {
    if (mPath == mPath.root_path() || !mPath.has_parent_path()) {
        return std::nullopt;
    }
    return StorageFolder(mPath.parent_path());
}

std::shared_ptr<StorageFileQueryResult> StorageFolder::CreateFileQuery() const {
    return CreateFileQueryWithOptions(QueryOptions());
}

// The query receives its own copy of this folder, so a later RenameAsync here does not change the
// path it was given.
std::shared_ptr<StorageFileQueryResult> StorageFolder::CreateFileQueryWithOptions(const QueryOptions& options) const {
    return std::make_shared<StorageFileQueryResult>(*this, options);
}

void StorageFolder::RenameAsync(std::string_view desiredName, NameCollisionOption option) {
    StorageName::Validate(desiredName);
    RequireFolder(mPath);
    // The path comes from PlaceItem because GenerateUniqueName may have picked a numbered name.
    // Other StorageFolder copies of the old path are not updated.
    mPath = PlaceItem(mPath, mPath.parent_path(), std::string(desiredName), option);
}

void StorageFolder::DeleteAsync(StorageDeleteOption option) {
    RequireFolder(mPath);
    if (option == StorageDeleteOption::Default) {
        Trash::MoveToTrash(mPath);
        return;
    }
    // Options other than Default delete the whole tree for good. A failure partway leaves the
    // entries removed so far deleted, since nothing is rolled back.
    std::error_code ec;
    fs::remove_all(mPath, ec);
    if (ec) {
        ThrowErrno(ec.value(), mPath);
    }
    FsyncPath(mPath.parent_path(), true);
}

} // namespace Platform::Storage
