#pragma once

#include "platform/storage/StorageFile.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Storage {

// Whole-file reads and writes of a file that exists. Writes replace the content
// atomically (AtomicFile), so a failed or interrupted write leaves the old content.
class FileIO {
public:
    // UTF-8 text. A byte-order mark decides the encoding (UTF-8, UTF-16 LE or BE) and is
    // not part of the result; without one the bytes are taken as UTF-8.
    static std::string ReadTextAsync(const StorageFile& file);
    // Writes UTF-8 without a byte-order mark.
    static void WriteTextAsync(const StorageFile& file, std::string_view text);
    static void AppendTextAsync(const StorageFile& file, std::string_view text);

    static std::vector<uint8_t> ReadBufferAsync(const StorageFile& file);
    static void WriteBytesAsync(const StorageFile& file, std::span<const uint8_t> bytes);
    static void WriteBufferAsync(const StorageFile& file, std::span<const uint8_t> bytes) { WriteBytesAsync(file, bytes); }

    // Exposed for readers of other byte sources.
    static std::string DecodeText(std::span<const uint8_t> bytes);
};

} // namespace Platform::Storage
