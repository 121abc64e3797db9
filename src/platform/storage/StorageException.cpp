/*
 * Translates errno values into HRESULT-style codes, and those codes into an exception type name
 * and a message text. The factories at the end combine the steps: errno to code, code to message,
 * with the path or detail added in parentheses. The type name is always derived from the code in
 * the constructor, so the two cannot disagree. A code missing from the lookup switches falls back
 * to "Exception" and "Unspecified error", so a new one needs an entry in each.
 */
#include "platform/storage/StorageException.h"

#include <fmt/format.h>

#include <cerrno>
#include <sys/stat.h>

namespace Platform::Storage {

StorageException::StorageException(uint32_t hresult, std::string message)
    : std::runtime_error(std::move(message)), mHResult(hresult), mTypeName(TypeNameFor(hresult)) {}

// Looks at the number alone, so ENOENT always gives kFileNotFound here; FromErrno refines it with
// the path. Several errno values share one code, so the original errno cannot be recovered from
// the exception.
uint32_t StorageException::HResultFromErrno(int err) {
    switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kAccessDenied;
    case EBUSY:
    case ETXTBSY:
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so it is covered here, and a case of its
    // own would not compile.
    case EAGAIN: return kSharingViolation;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EEXIST: return kAlreadyExists;
    case ENOTEMPTY: return kDirNotEmpty;
    case ENAMETOOLONG: return kPathTooLong;
    case EFBIG: return kFileTooLarge;
    case EIO: return kDeviceError;
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
    case ENXIO:
    case ENODEV: return kBadNetPath;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case ENOMEM: return kOutOfMemory;
    case EINVAL:
    // JsonStoreFile raises EISDIR when a folder stands where its file belongs, which therefore
    // surfaces as an invalid argument.
    case EISDIR:
    case EILSEQ: return kInvalidArg;
    default: return kFail;
    }
}

std::string_view StorageException::TypeNameFor(uint32_t hresult) {
    switch (hresult) {
    case kFileNotFound: return "FileNotFoundException";
    case kPathNotFound: return "DirectoryNotFoundException";
    case kAccessDenied: return "UnauthorizedAccessException";
    case kPathTooLong: return "PathTooLongException";
    case kOutOfMemory: return "OutOfMemoryException";
    case kInvalidArg: return "ArgumentException";
    case kSharingViolation:
    case kDiskFull:
    case kAlreadyExists:
    case kDirNotEmpty:
    case kFileTooLarge:
    case kDeviceError:
    case kBadNetPath:
    case kTooManyOpenFiles: return "IOException";
    default: return "Exception";
    }
}

std::string_view StorageException::SystemMessageFor(uint32_t hresult) {
    switch (hresult) {
    case kFileNotFound: return "The system cannot find the file specified.";
    case kPathNotFound: return "The system cannot find the path specified.";
    case kAccessDenied: return "Access is denied.";
    case kSharingViolation:
        return "The process cannot access the file because it is being used by another process.";
    case kDiskFull: return "There is not enough space on the disk.";
    case kAlreadyExists: return "Cannot create a file when that file already exists.";
    case kDirNotEmpty: return "The directory is not empty.";
    case kPathTooLong: return "The filename or extension is too long.";
    case kFileTooLarge: return "The file size exceeds the limit allowed and cannot be saved.";
    case kDeviceError: return "A device attached to the system is not functioning.";
    case kBadNetPath: return "The network path was not found.";
    case kTooManyOpenFiles: return "The system cannot open the file.";
    case kOutOfMemory: return "Not enough memory resources are available to complete this operation.";
    case kInvalidArg: return "The parameter is incorrect.";
    default: return "Unspecified error";
    }
}

// Pads to eight uppercase hex digits, so a code of 0x5 reads "0x00000005".
std::string StorageException::HResultText() const { return fmt::format("0x{:08X}", mHResult); }

StorageException StorageException::FromErrno(int err, const std::filesystem::path& path) {
    uint32_t code = HResultFromErrno(err);
    // ENOENT does not say which part of the path is missing, so the parent is looked up. For
    // /a/b/c.txt the code stays kFileNotFound when /a/b is a folder and becomes kPathNotFound when
    // /a/b cannot be inspected or is something else. A bare "c.txt" has no parent to check and
    // keeps kFileNotFound. The stat may overwrite errno, which does no harm because err was passed
    // by value.
    if (err == ENOENT && path.has_parent_path()) {
        struct stat st {};
        if (::stat(path.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            code = kPathNotFound;
        }
    }
    return StorageException(code, fmt::format("{} ({})", SystemMessageFor(code), path.string()));
}

StorageException StorageException::NotFound(const std::filesystem::path& path) {
    // Goes through FromErrno for the parent check, so the result may carry kPathNotFound.
    return FromErrno(ENOENT, path);
}

StorageException StorageException::AlreadyExists(const std::filesystem::path& path) {
    return StorageException(kAlreadyExists,
                            fmt::format("{} ({})", SystemMessageFor(kAlreadyExists), path.string()));
}

StorageException StorageException::InvalidArgument(const std::string& what) {
    return StorageException(kInvalidArg, fmt::format("{} ({})", SystemMessageFor(kInvalidArg), what));
}

} // namespace Platform::Storage
