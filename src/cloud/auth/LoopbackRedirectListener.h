#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TalWinRT {

// The one-shot receiver of the provider's redirect after a sign-in in the user's browser:
// an HTTP listener on 127.0.0.1 and a port the kernel picks, that waits for one GET of
// its callback path carrying the sign-in's state, answers it with a short page and
// closes. Other requests (a browser's favicon) get 404, a callback with another state
// 400, and the wait goes on: any local program can reach the port, and must not be able
// to end someone's sign-in.
class LoopbackRedirectListener {
public:
    // Binds and listens at once; throws std::system_error when it cannot.
    LoopbackRedirectListener();
    ~LoopbackRedirectListener();
    LoopbackRedirectListener(const LoopbackRedirectListener&) = delete;
    LoopbackRedirectListener& operator=(const LoopbackRedirectListener&) = delete;

    int Port() const { return mPort; }
    // "http://127.0.0.1:<port>/callback"
    std::string RedirectUri() const;

    // The decoded query parameters of the callback whose "state" is expectedState, in the
    // order sent; none when the time-out passed or Cancel was called first (also before
    // the wait began).
    std::optional<std::vector<std::pair<std::string, std::string>>> WaitForCallback(
        std::chrono::milliseconds timeout, const std::string& expectedState);

    // Ends a wait from any thread. Safe to call before the wait starts.
    void Cancel();
    // Whether Cancel was called: a wait that gave nothing then was cancelled, not timed out.
    bool Cancelled() const { return mCancelled.load(); }

    static constexpr const char* kCallbackPath = "/callback";

private:
    int mListenFd = -1;
    int mCancelFd = -1;  // eventfd
    int mPort = 0;
    std::atomic<bool> mCancelled{false};
};

} // namespace TalWinRT
