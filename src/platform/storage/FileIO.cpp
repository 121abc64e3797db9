/*
 * Reads, replaces and appends to whole files. A text read takes the bytes from the file's stream
 * and then decodes them by their leading mark, while both replacing writes first check that the
 * file exists and leave the rest to AtomicFile. Only appending opens a descriptor here, so a
 * failed append can leave part of the text in the file.
 */
#include "platform/storage/FileIO.h"

#include "platform/storage/AtomicFile.h"
#include "platform/storage/FileDescriptor.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageInternals.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Storage {

using namespace Internal;

namespace {
// Picks the length by range: U+20AC is below 0x10000, so it becomes the three bytes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string FromUtf16(std::span<const uint8_t> bytes, bool bigEndian) {
    std::string out;
    auto unit = [&](size_t i) -> uint32_t {
        return bigEndian ? (uint32_t(bytes[i]) << 8) | bytes[i + 1] : (uint32_t(bytes[i + 1]) << 8) | bytes[i];
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // A surrogate pair makes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600. The extra step of 2 skips the low half.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner becomes U+FFFD. Only that unit is consumed, so the one
        // after it is still decoded by itself.
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    // The loop takes whole units only; an odd last byte shows up as U+FFFD instead of vanishing.
    if (bytes.size() % 2 != 0) {
        AppendUtf8(out, 0xFFFD);
    }
    return out;
}

void RequireFile(const StorageFile& file) {
    if (KindOf(file.Path()) != EntryKind::File) {
        ThrowErrno(ENOENT, file.Path());
    }
}
} // namespace

std::string FileIO::DecodeText(std::span<const uint8_t> bytes) {
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        return std::string(bytes.begin() + 3, bytes.end());
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        return FromUtf16(bytes.subspan(2), false);
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        return FromUtf16(bytes.subspan(2), true);
    }
    return std::string(bytes.begin(), bytes.end());
}

std::string FileIO::ReadTextAsync(const StorageFile& file) {
    std::vector<uint8_t> bytes = ReadBufferAsync(file);
    return DecodeText(bytes);
}

void FileIO::WriteTextAsync(const StorageFile& file, std::string_view text) {
    RequireFile(file);
    AtomicFile::WriteAll(file.Path(), text);
}

void FileIO::AppendTextAsync(const StorageFile& file, std::string_view text) {
    RequireFile(file);
    // Without O_CREAT, a file removed since the check raises here and is not made anew.
    int fd = ::open(file.Path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        ThrowErrno(errno, file.Path());
    }
    // The error is held in err, so the close before the raise cannot overwrite it.
    if (const int err = FileDescriptor::WriteAll(fd, text)) {
        ::close(fd);
        ThrowErrno(err, file.Path());
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) {
        ThrowErrno(errno, file.Path());
    }
}

std::vector<uint8_t> FileIO::ReadBufferAsync(const StorageFile& file) {
    RandomAccessStream stream = file.OpenReadAsync();
    return stream.ReadToEnd();
}

void FileIO::WriteBytesAsync(const StorageFile& file, std::span<const uint8_t> bytes) {
    RequireFile(file);
    AtomicFile::WriteAll(file.Path(), bytes);
}

} // namespace Platform::Storage
