#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace Platform::Storage {

// Plain descriptor I/O for the few places that write through a descriptor of their own
// (appends, a file made with O_EXCL, a stream).
class FileDescriptor {
public:
    // Writes every byte, carrying on after short writes and interruptions. 0 when all of it
    // was written, else the errno of the failure; part of the data may be written then.
    static int WriteAll(int fd, std::span<const uint8_t> data);
    static int WriteAll(int fd, std::string_view text);

    // Whether a folder's flush that failed with err only says that its file system cannot
    // flush a folder (network mounts, FUSE): the names in it are then as durable as that file
    // system makes them, and the step the flush ends is done. Any other failure fails it.
    static bool FolderFlushUnsupported(int err);
};

} // namespace Platform::Storage
