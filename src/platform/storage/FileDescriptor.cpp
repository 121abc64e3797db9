/*
 * Loops over write(2) until a whole buffer has gone out and hands a failure back as an errno
 * value, leaving it to the caller to raise; text takes the same loop, viewed as bytes.
 */
#include "platform/storage/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

namespace Platform::Storage {

int FileDescriptor::WriteAll(int fd, std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        // After a short write of 3 bytes out of 10, this asks for the remaining 7 from offset 3.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EIO; // no progress: retrying would spin for ever
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int FileDescriptor::WriteAll(int fd, std::string_view text) {
    return WriteAll(fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool FileDescriptor::FolderFlushUnsupported(int err) { return err == EINVAL || err == ENOTSUP || err == EBADF; }

} // namespace Platform::Storage
