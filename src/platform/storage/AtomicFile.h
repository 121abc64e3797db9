#pragma once

#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFolder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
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

    // The file called name in folder, replaced whole in the same way. A file whose name
    // differs only in case is replaced by the new spelling, and its mode is kept.
    static StorageFile WriteAllInFolder(const StorageFolder& folder, std::string_view name,
                                        std::span<const uint8_t> data, std::optional<mode_t> mode = std::nullopt);
    static StorageFile WriteAllInFolder(const StorageFolder& folder, std::string_view name, std::string_view text,
                                        std::optional<mode_t> mode = std::nullopt);

    // A hook that a test sets on its own thread while files are written on others (the
    // settings are written behind on the pool): it is set and read under a lock, which a
    // fork waits for, so that a forked child never starts with it held.
    class Hook {
    public:
        Hook();
        Hook& operator=(std::function<void(const std::filesystem::path&)> hook) {
            std::lock_guard lock(mLock);
            mHook = std::move(hook);
            return *this;
        }
        void operator()(const std::filesystem::path& path) const {
            std::function<void(const std::filesystem::path&)> hook;
            {
                std::lock_guard lock(mLock);
                hook = mHook;
            }
            if (hook) hook(path);
        }

    private:
        friend struct HookForkGuard;
        mutable std::mutex mLock;
        std::function<void(const std::filesystem::path&)> mHook;
    };

    // Called with the temporary file's path after it is flushed and before the rename;
    // tests end the process there to stand for a crash.
    static inline Hook BeforeRenameHookForTesting;
};

} // namespace Platform::Storage
