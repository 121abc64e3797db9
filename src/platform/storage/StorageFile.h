#pragma once

#include "platform/storage/BasicProperties.h"
#include "platform/storage/RandomAccessStream.h"
#include "platform/storage/StorageEnums.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace Platform::Storage {

class StorageFolder;

// A file, named by its path. A value: MoveAsync and RenameAsync change the object they are
// called on to the new place; copies made before keep the old path. Nothing is checked
// when the object is made; operations on a file that has gone fail with kFileNotFound.
class StorageFile {
public:
    explicit StorageFile(std::filesystem::path path);

    // The file at an absolute path; components that are not spelled exactly are looked up
    // ignoring case. Fails when there is no file there.
    static StorageFile GetFileFromPathAsync(const std::filesystem::path& path);

    const std::filesystem::path& Path() const { return mPath; }
    std::string Name() const;
    // The name without its file type ("SCAN_-cirrus-_" for "SCAN_-cirrus-_.JPG").
    std::string DisplayName() const;
    // The file type with its dot, in its own case (".JPG"; ".1" for "IMG0001.1").
    std::string FileType() const;
    // The file is there and can be reached now.
    bool IsAvailable() const;
    std::chrono::system_clock::time_point DateCreated() const;

    BasicProperties GetBasicPropertiesAsync() const;
    StorageFolder GetParentAsync() const;

    // The copy is written under a temporary name and appears complete under its final name.
    StorageFile CopyAsync(const StorageFolder& destination) const;
    StorageFile CopyAsync(const StorageFolder& destination, std::string_view desiredNewName,
                          NameCollisionOption option = NameCollisionOption::FailIfExists) const;
    // A second name of this file in the destination (a hard link: the same bytes, nothing
    // written), made durable, under desiredNewName or, with GenerateUniqueName, the first of
    // "name (2).ext", "name (3).ext" ... free in any case. Falls back to CopyAsync where the
    // file system cannot link the file there (another device, no links).
    StorageFile LinkOrCopyAsync(const StorageFolder& destination, std::string_view desiredNewName,
                                NameCollisionOption option = NameCollisionOption::FailIfExists) const;
    // Replaces the content of target with this file's, atomically.
    void CopyAndReplaceAsync(const StorageFile& target) const;

    // A rename when source and destination share a file system, else a copy and a delete.
    void MoveAsync(const StorageFolder& destination);
    void MoveAsync(const StorageFolder& destination, std::string_view desiredNewName,
                   NameCollisionOption option = NameCollisionOption::FailIfExists);
    void RenameAsync(std::string_view desiredName, NameCollisionOption option = NameCollisionOption::FailIfExists);
    void DeleteAsync(StorageDeleteOption option = StorageDeleteOption::Default);

    // ReadWrite fails with a sharing violation while another writer has the file open
    // (IsInUse), so that a device still writing an image never sees it changed under it.
    RandomAccessStream OpenAsync(FileAccessMode mode) const;
    RandomAccessStream OpenReadAsync() const { return OpenAsync(FileAccessMode::Read); }
    // Read and write from the start, without truncating.
    RandomAccessStream OpenStreamForWriteAsync() const { return OpenAsync(FileAccessMode::ReadWrite); }

    // True while some process (this one included) has the file open for writing. Asks the
    // kernel for a read lease, which it refuses while a writer holds the file; where leases
    // are not available (not our file, network file systems) it compares size and
    // modification time across InUseSampleInterval, which catches a writer still writing.
    bool IsInUse() const;

    enum class InUseProbe { Auto, SampleOnly };
    // Tests force the sampling path, which otherwise runs only where leases fail.
    static void SetInUseProbeForTesting(InUseProbe probe);
    static constexpr std::chrono::milliseconds InUseSampleInterval{250};

    friend bool operator==(const StorageFile& a, const StorageFile& b) { return a.mPath == b.mPath; }

private:
    std::filesystem::path mPath;
};

} // namespace Platform::Storage
