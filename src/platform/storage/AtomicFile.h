#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <sys/types.h>

namespace Platform::Storage {

// Whole-file replacement that never leaves a half-written file: the data goes to a
// temporary file in the same folder, is flushed, renamed over the target, and the folder
// is flushed. A crash at any point leaves either the old or the new content. A crash
// before the rename leaves a temporary file whose name listings skip.
class AtomicFile {
public:
    // mode applies to a new file; an existing file keeps its mode.
    static void WriteAll(const std::filesystem::path& target, std::span<const uint8_t> data,
                         std::optional<mode_t> mode = std::nullopt);
    static void WriteAll(const std::filesystem::path& target, std::string_view text,
                         std::optional<mode_t> mode = std::nullopt);

    // Called with the temporary file's path after it is flushed and before the rename;
    // tests end the process there to stand for a crash.
    static inline std::function<void(const std::filesystem::path&)> BeforeRenameHookForTesting;
};

} // namespace Platform::Storage
