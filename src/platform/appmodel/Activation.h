#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Platform::AppModel {

enum class ApplicationExecutionState { NotRunning = 0, Running = 1, Suspended = 2, Terminated = 3, ClosedByUser = 4 };

// One launch activation: the first start of the process, or a later start of the program on
// the same data folder, whose activation is handed over to the running process.
struct LaunchActivatedEventArgs {
    ApplicationExecutionState PreviousExecutionState = ApplicationExecutionState::NotRunning;
    std::string Arguments; // the command line's arguments, joined by blanks
};

enum class ExtendedExecutionResult { Allowed = 0, Denied = 1 };

// Permission to keep running in the background. A desktop process is never suspended, so
// the request is always allowed; the revocation is kept for tests of its handling.
class ExtendedExecutionSession {
public:
    using RevokedHandler = std::function<void(ExtendedExecutionSession& sender)>;

    void Revoked(RevokedHandler handler) {
        std::lock_guard lock(mLock);
        mRevoked = std::move(handler);
    }
    ExtendedExecutionResult RequestExtensionAsync() {
        return sDeniedForTesting ? ExtendedExecutionResult::Denied : ExtendedExecutionResult::Allowed;
    }
    void Close() {
        std::lock_guard lock(mLock);
        mClosed = true;
        mRevoked = nullptr;
    }
    bool IsClosed() const {
        std::lock_guard lock(mLock);
        return mClosed;
    }
    // What the system does when it takes the permission back.
    void RevokeForTesting() {
        RevokedHandler handler;
        {
            std::lock_guard lock(mLock);
            handler = mRevoked;
        }
        if (handler) handler(*this);
    }

    static inline std::atomic<bool> sDeniedForTesting{false};

private:
    mutable std::mutex mLock;
    RevokedHandler mRevoked;
    bool mClosed = false;
};

} // namespace Platform::AppModel
