#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Platform::AppModel {

// One process per local data folder: two would run two listeners and two inbox watchers on
// the same files. The first holds a lock in the folder and takes the activations of later
// starts through a socket beside it; a later start hands its arguments over and ends.
class SingleInstance {
public:
    static constexpr const char* LockFileName = "talvane.lock";
    static constexpr const char* SocketFileName = "talvane.activation";

    // The instance of dataFolder (created when missing), or null when another process holds
    // it. Throws when the folder or its lock cannot be made.
    static std::unique_ptr<SingleInstance> TryAcquire(const std::filesystem::path& dataFolder);
    // Hands arguments to the process holding dataFolder; false when none took them within
    // the given time (it may be starting up or ending).
    static bool HandOver(const std::filesystem::path& dataFolder, const std::string& arguments,
                         std::chrono::milliseconds patience = std::chrono::seconds(5));

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts taking activations: handler runs on a thread of its own with each one's
    // arguments. Once only.
    void Listen(std::function<void(const std::string& arguments)> handler);

private:
    SingleInstance(std::filesystem::path folder, int lockFd) : mFolder(std::move(folder)), mLockFd(lockFd) {}
    void Serve();

    std::filesystem::path mFolder;
    int mLockFd = -1;
    int mListenFd = -1;
    int mWakeFds[2] = {-1, -1};
    std::function<void(const std::string&)> mHandler;
    std::thread mThread;
};

} // namespace Platform::AppModel
