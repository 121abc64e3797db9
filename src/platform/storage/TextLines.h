#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Storage {

// A device's text file read line by line, as a reader that detects the encoding would: a
// byte-order mark decides (UTF-8, UTF-16 LE or BE), else UTF-8 with every invalid byte
// read as one replacement character, since print files carry binary raster data between
// their text lines. A line ends at CR, LF or CR LF, none of which is part of it. Lines are
// UTF-16 so that positions count characters the way the device formats are described.
class TextLines {
public:
    // Throws StorageException when the file cannot be opened or read.
    static std::vector<std::u16string> Read(const std::filesystem::path& file);
    static std::vector<std::u16string> Decode(std::string_view bytes);

    // The same reading with a stated bound and without a string per line: the file's bytes
    // are read once (refused with TextTooLarge above maxBytes, before anything is read),
    // decoded once, and each line is handed to onLine in order as a view into the decoded
    // text; onLine returns false to stop. At most about five times maxBytes of memory, where
    // a string per line costs some thirty times a file of short lines.
    class TextTooLarge : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    static void ForEachLine(const std::filesystem::path& file, uint64_t maxBytes,
                            const std::function<bool(std::u16string_view)>& onLine);
    // The same reading of bytes already read (the caller bounds them).
    static void ForEachLine(std::string_view bytes, const std::function<bool(std::u16string_view)>& onLine);

    static std::string ToUtf8(std::u16string_view text);
    static std::u16string FromUtf8(std::string_view text);
};

} // namespace Platform::Storage
