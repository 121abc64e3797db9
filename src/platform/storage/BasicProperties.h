#pragma once

#include <chrono>
#include <cstdint>

namespace Platform::Storage {

// Size and times of a file or folder as they were when read.
struct BasicProperties {
    uint64_t Size = 0;
    std::chrono::system_clock::time_point DateModified;
    // The birth time where the file system records one, else the last status change.
    std::chrono::system_clock::time_point DateCreated;
    std::chrono::system_clock::time_point ItemDate; // same as DateCreated
};

} // namespace Platform::Storage
