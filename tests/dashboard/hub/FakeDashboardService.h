/*
 * Test code scripts outcomes from one thread while dashboard calls arrive on others, with one
 * mutex guarding the script, the gate and the call records. A snapshot or remote verify call first
 * records itself, then passes the gate, and only then reads its scripted outcome. A test can
 * therefore close the gate, wait until calls are parked, change the script and release them to the
 * new outcome. Parked calls must be released and have returned before the object is destroyed.
 */
#pragma once

#include "dashboard/service/IConnectionDashboardService.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace HubViewTest {

// The dashboard service as a script: the snapshot it answers (or a failure), the verify
// result it gives (or a failure), and a gate that holds the next calls until opened.
class FakeDashboardService : public TalWinRT::IConnectionDashboardService {
public:
    using Snapshot = TalWinRT::ConnectionDashboardSnapshot;
    using VerifyResult = TalWinRT::ConnectionDashboardVerifyResult;

    void SetSnapshot(Snapshot snapshot) {
        std::lock_guard lock(mLock);
        mSnapshot = std::move(snapshot);
        mSnapshotError.reset();
    }
    // The stored snapshot is kept, so StopFailingSnapshots brings it back without setting it
    // again.
    void FailSnapshots(std::string message) {
        std::lock_guard lock(mLock);
        mSnapshotError = std::move(message);
    }
    void StopFailingSnapshots() {
        std::lock_guard lock(mLock);
        mSnapshotError.reset();
    }
    // Passing nullopt also clears a scripted failure, but later verify calls still throw because
    // no result is set.
    void SetVerifyResult(std::optional<VerifyResult> result) {
        std::lock_guard lock(mLock);
        mVerifyResult = std::move(result);
        mVerifyError.reset();
    }
    void FailVerify(std::string message) {
        std::lock_guard lock(mLock);
        mVerifyError = std::move(message);
    }
    // Calls wait at the gate while it is closed.
    void Hold() {
        std::lock_guard lock(mLock);
        mHeld = true;
    }
    void Release() {
        {
            std::lock_guard lock(mLock);
            mHeld = false;
        }
        mChanged.notify_all();
    }
    // Waits (generously) until n calls are waiting at the gate.
    bool WaitForHeldCalls(int n) {
        // Returns false if the count is not reached within 60 seconds. With the gate open, a call
        // raises and lowers mWaiting under one lock hold, so it is never counted here.
        std::unique_lock lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mWaiting >= n; });
    }

    int SnapshotCalls() const {
        std::lock_guard lock(mLock);
        return mSnapshotCalls;
    }
    std::vector<std::string> VerifiedTitles() const {
        std::lock_guard lock(mLock);
        return mVerified;
    }

    Snapshot GetSnapshotAsync() override {
        std::unique_lock lock(mLock);
        // Counted before the gate, so held calls and calls that go on to throw are included.
        ++mSnapshotCalls;
        Gate(lock);
        if (mSnapshotError) throw std::runtime_error(*mSnapshotError);
        return mSnapshot;
    }
    VerifyResult VerifyRemoteSourceAsync(const std::optional<std::string>& title) override {
        std::unique_lock lock(mLock);
        mVerified.push_back(title.value_or(""));
        Gate(lock);
        // A scripted failure wins over a stored result.
        if (mVerifyError) throw std::runtime_error(*mVerifyError);
        if (!mVerifyResult) throw std::runtime_error("no verify result scripted");
        return *mVerifyResult;
    }

    TalWinRT::ConnectionDashboardHfa3MigrationRunSummaryResult WriteHfa3MigrationRunSummaryAsync(
        const TalWinRT::ConnectionDashboardRow*) override {
        throw std::logic_error("not used by the hub");
    }
    VerifyResult VerifyConnectionDraftAsync(const TalWinRT::ConnectionDashboardConnectionDraft*) override {
        throw std::logic_error("not used by the hub");
    }
    TalWinRT::ConnectionDashboardConnectionActionResult CreateConnectionAsync(
        const TalWinRT::ConnectionDashboardConnectionDraft*) override {
        throw std::logic_error("not used by the hub");
    }
    TalWinRT::ConnectionDashboardPullRuleActionResult ApplyPullRuleAsync(const TalWinRT::ConnectionDashboardPullRuleDraft*) override {
        throw std::logic_error("not used by the hub");
    }
    TalWinRT::ConnectionDashboardRecentPollRuleActionResult ApplyRecentSourcePollingRuleAsync(
        const TalWinRT::ConnectionDashboardRecentPollRuleDraft*) override {
        throw std::logic_error("not used by the hub");
    }
    TalWinRT::ConnectionDashboardMwlPresetActionResult SetActiveMwlPresetAsync(const std::optional<std::string>&) override {
        throw std::logic_error("not used by the hub");
    }
    TalWinRT::ConnectionDashboardProfileActionResult EnsureProfileAsync(const std::optional<std::string>&) override {
        throw std::logic_error("not used by the hub");
    }

private:
    void Gate(std::unique_lock<std::mutex>& lock) {
        ++mWaiting;
        // Wakes WaitForHeldCalls, which shares this condition variable with the parked calls;
        // notify_all is needed because a single wake-up could go to the wrong kind of waiter.
        mChanged.notify_all();
        // Waiting gives up the mutex, so setters and further calls can run meanwhile. It is held
        // again on return, which lets the caller read the script safely.
        mChanged.wait(lock, [&] { return !mHeld; });
        --mWaiting;
    }

    mutable std::mutex mLock;
    std::condition_variable mChanged;
    Snapshot mSnapshot;
    std::optional<std::string> mSnapshotError;
    std::optional<VerifyResult> mVerifyResult;
    std::optional<std::string> mVerifyError;
    bool mHeld = false;
    // Calls inside Gate; after Release, each one still counts until it has retaken the mutex.
    int mWaiting = 0;
    int mSnapshotCalls = 0;
    std::vector<std::string> mVerified;
};

} // namespace HubViewTest
