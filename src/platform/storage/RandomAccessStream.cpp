/*
 * Wraps one POSIX descriptor in calls that turn failed system calls into exceptions through
 * ThrowErrno. A descriptor of -1 marks a stream that was closed or moved from; every operation on
 * the file except Close checks for it first and throws. The position belongs to the descriptor, so
 * Read, ReadToEnd and Write each continue where the last call stopped.
 */
#include "platform/storage/RandomAccessStream.h"

#include "platform/storage/FileDescriptor.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageInternals.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Storage {

using Internal::ThrowErrno;

RandomAccessStream::RandomAccessStream(int fd, std::filesystem::path path, bool canWrite)
    : mFd(fd), mPath(std::move(path)), mCanWrite(canWrite) {}

RandomAccessStream::~RandomAccessStream() {
    if (mFd >= 0) {
        ::close(mFd);
    }
}

RandomAccessStream::RandomAccessStream(RandomAccessStream&& other) noexcept
    : mFd(other.mFd), mPath(std::move(other.mPath)), mCanWrite(other.mCanWrite) {
    // Gives up ownership; otherwise both destructors would close the same descriptor number, which
    // may by then belong to another file.
    other.mFd = -1;
}

RandomAccessStream& RandomAccessStream::operator=(RandomAccessStream&& other) noexcept {
    if (this != &other) {
        if (mFd >= 0) {
            ::close(mFd);
        }
        mFd = other.mFd;
        mPath = std::move(other.mPath);
        mCanWrite = other.mCanWrite;
        other.mFd = -1;
    }
    return *this;
}

namespace {
void RequireOpen(int fd, const std::filesystem::path& path) {
    if (fd < 0) {
        throw StorageException(StorageException::kFail, "The stream is closed (" + path.string() + ")");
    }
}
} // namespace

// Asks the descriptor, not the path, so the answer holds after a rename and the position stays
// put.
uint64_t RandomAccessStream::Size() const {
    RequireOpen(mFd, mPath);
    struct stat st {};
    if (::fstat(mFd, &st) != 0) {
        ThrowErrno(errno, mPath);
    }
    return static_cast<uint64_t>(st.st_size);
}

void RandomAccessStream::SetSize(uint64_t size) {
    RequireOpen(mFd, mPath);
    if (!mCanWrite) {
        ThrowErrno(EACCES, mPath);
    }
    // Growing the file fills the new part with zeros; the position is not moved, even when it now
    // lies past the end.
    if (::ftruncate(mFd, static_cast<off_t>(size)) != 0) {
        ThrowErrno(errno, mPath);
    }
}

uint64_t RandomAccessStream::Position() const {
    RequireOpen(mFd, mPath);
    off_t pos = ::lseek(mFd, 0, SEEK_CUR);
    if (pos < 0) {
        ThrowErrno(errno, mPath);
    }
    return static_cast<uint64_t>(pos);
}

void RandomAccessStream::Seek(uint64_t position) {
    RequireOpen(mFd, mPath);
    if (::lseek(mFd, static_cast<off_t>(position), SEEK_SET) < 0) {
        ThrowErrno(errno, mPath);
    }
}

std::vector<uint8_t> RandomAccessStream::Read(size_t count) {
    RequireOpen(mFd, mPath);
    std::vector<uint8_t> out(count);
    size_t done = 0;
    // One read may return less than asked, so the loop goes on until count is reached or read
    // gives 0 at the end of the file.
    while (done < count) {
        ssize_t n = ::read(mFd, out.data() + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno(errno, mPath);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

// Reads from the current position, not the start. A chunk under 65536 bytes marks the end: 150000
// bytes arrive as 65536, 65536 and 18928, while exactly 65536 take a second, empty read.
std::vector<uint8_t> RandomAccessStream::ReadToEnd() {
    std::vector<uint8_t> out;
    while (true) {
        std::vector<uint8_t> chunk = Read(1 << 16);
        out.insert(out.end(), chunk.begin(), chunk.end());
        if (chunk.size() < (1u << 16)) {
            return out;
        }
    }
}

void RandomAccessStream::Write(std::span<const uint8_t> bytes) {
    RequireOpen(mFd, mPath);
    if (!mCanWrite) {
        ThrowErrno(EACCES, mPath);
    }
    if (const int err = FileDescriptor::WriteAll(mFd, bytes)) {
        ThrowErrno(err, mPath);
    }
}

// Blocks until fsync returns, despite the name; on a read-only stream it only checks that the
// stream is open.
void RandomAccessStream::FlushAsync() {
    RequireOpen(mFd, mPath);
    if (mCanWrite && ::fsync(mFd) != 0) {
        ThrowErrno(errno, mPath);
    }
}

void RandomAccessStream::Close() {
    if (mFd >= 0) {
        int fd = mFd;
        // Cleared before the close, so that the destructor does not close the number again when
        // this throws. A second Close does nothing.
        mFd = -1;
        if (::close(fd) != 0 && mCanWrite && errno != EINTR) {
            // A failed close of a written file (network mounts report late write errors
            // here) means the data may not be there.
            ThrowErrno(errno, mPath);
        }
    }
}

} // namespace Platform::Storage
