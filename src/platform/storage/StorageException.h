#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform::Storage {

// Every failure of the storage layer. Callers log the type name and the result code
// ("0x%08X"), which the support log and its readers know, so both are part of the error,
// not derived from the C++ type.
//
// Result codes and type names (the whole mapping lives in StorageException.cpp):
//   0x80070002 FileNotFoundException        the item itself is missing (ENOENT)
//   0x80070003 DirectoryNotFoundException   a folder on the way to it is missing
//   0x80070005 UnauthorizedAccessException  EACCES, EPERM, EROFS
//   0x80070020 IOException                  sharing violation: in use (EBUSY, ETXTBSY, a writer)
//   0x80070070 IOException                  disk full (ENOSPC, EDQUOT)
//   0x800700B7 IOException                  already exists (EEXIST, and case-only clashes)
//   0x80070091 IOException                  folder not empty (ENOTEMPTY)
//   0x800700CE PathTooLongException         ENAMETOOLONG
//   0x800700DF IOException                  file too large (EFBIG)
//   0x8007001F IOException                  device error (EIO)
//   0x80070035 IOException                  network path gone (ESTALE, ENOTCONN, EHOSTDOWN, ...)
//   0x80070004 IOException                  too many open files (EMFILE, ENFILE)
//   0x8007000E OutOfMemoryException         ENOMEM
//   0x80070057 ArgumentException            bad name, or a file where a folder is wanted
//   0x80004005 Exception                    anything else
class StorageException : public std::runtime_error {
public:
    static constexpr uint32_t kFileNotFound = 0x80070002u;
    static constexpr uint32_t kPathNotFound = 0x80070003u;
    static constexpr uint32_t kTooManyOpenFiles = 0x80070004u;
    static constexpr uint32_t kAccessDenied = 0x80070005u;
    static constexpr uint32_t kOutOfMemory = 0x8007000Eu;
    static constexpr uint32_t kDeviceError = 0x8007001Fu;
    static constexpr uint32_t kSharingViolation = 0x80070020u;
    static constexpr uint32_t kBadNetPath = 0x80070035u;
    static constexpr uint32_t kDiskFull = 0x80070070u;
    static constexpr uint32_t kDirNotEmpty = 0x80070091u;
    static constexpr uint32_t kAlreadyExists = 0x800700B7u;
    static constexpr uint32_t kPathTooLong = 0x800700CEu;
    static constexpr uint32_t kFileTooLarge = 0x800700DFu;
    static constexpr uint32_t kInvalidArg = 0x80070057u;
    static constexpr uint32_t kFail = 0x80004005u;

    StorageException(uint32_t hresult, std::string message);

    // From an errno value of a failed call on path. ENOENT is told apart into "file not
    // found" and "path not found" by whether the item's folder exists.
    static StorageException FromErrno(int err, const std::filesystem::path& path);
    static StorageException NotFound(const std::filesystem::path& path);
    static StorageException AlreadyExists(const std::filesystem::path& path);
    static StorageException InvalidArgument(const std::string& what);

    uint32_t HResult() const noexcept { return mHResult; }
    // "FileNotFoundException", "IOException", ...: the name the support log carries.
    const std::string& TypeName() const noexcept { return mTypeName; }
    std::string Message() const { return what(); }
    // "0x80070002"
    std::string HResultText() const;

    // The item (or a folder on its way) does not exist.
    bool IsNotFound() const noexcept { return mHResult == kFileNotFound || mHResult == kPathNotFound; }
    bool IsAlreadyExists() const noexcept { return mHResult == kAlreadyExists; }
    bool IsSharingViolation() const noexcept { return mHResult == kSharingViolation; }
    bool IsAccessDenied() const noexcept { return mHResult == kAccessDenied; }

    static std::string_view TypeNameFor(uint32_t hresult);
    static std::string_view SystemMessageFor(uint32_t hresult);
    static uint32_t HResultFromErrno(int err);

private:
    uint32_t mHResult;
    std::string mTypeName;
};

} // namespace Platform::Storage
