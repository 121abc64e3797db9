#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace TalWinRT {

// The cloud asks the listener's services run beside a requester's association (the cloud
// part of a C-FIND, C-GET or C-MOVE), so that the requester is read while the cloud is slow.
// One that no requester waits for any longer (cancelled, broken, past the bound) is told to
// stop, which it does at its next cloud call, and is kept here until it ends; the listener's
// stop waits for those, within a bound, so that none is inside a cloud call while the
// process ends. Never destroyed: a worker may outlive it.
class DicomCloudAsks {
public:
    // Reads stopped before each cloud call and returns early once it says so.
    using Work = std::function<void(const std::function<bool()>& stopped)>;
    struct Ask;
    enum class Outcome { Ended, RequesterStopped, TimedOut };

    static DicomCloudAsks& Instance();

    // How long the cloud is read for one request. Tests shorten it; zero restores the default.
    static std::chrono::milliseconds Bound();
    static void SetBoundForTesting(std::chrono::milliseconds bound);
    // The bound of the listener's stop for the asks left behind; zero restores the default.
    static void SetStopBoundForTesting(std::chrono::milliseconds bound);

    // Runs work beside the caller until it ends, requesterStopped (read every 50 ms) says
    // so or the bound passes: the work's result when it ended (its error is thrown there),
    // else nothing, outcome saying why, and the ask is told to stop and left here. category
    // names the support log's category of the line of an ask the listener's stop leaves.
    template <class T>
    std::optional<T> RunBeside(std::string category, std::function<T(const std::function<bool()>& stopped)> work,
                               const std::function<bool()>& requesterStopped, Outcome& outcome) {
        const auto deadline = std::chrono::steady_clock::now() + Bound();
        auto result = std::make_shared<T>();
        const auto ask = Start(
            std::move(category),
            [result, work = std::move(work)](const std::function<bool()>& stopped) { *result = work(stopped); },
            deadline);
        outcome = Await(ask, deadline, requesterStopped);
        if (outcome != Outcome::Ended) {
            return std::nullopt;
        }
        Take(ask);
        return std::move(*result);
    }

    // The asks still running.
    int Live() const;

    // Tells every ask to stop and waits, up to the stop's bound, for them to end; one still
    // running then is left to end on its own, and the support log says how many.
    void StopAll();

private:
    DicomCloudAsks() = default;
    // The work's stopped says so past deadline and once the ask is told to stop.
    std::shared_ptr<Ask> Start(std::string category, Work work, std::chrono::steady_clock::time_point deadline);
    Outcome Await(const std::shared_ptr<Ask>& ask, std::chrono::steady_clock::time_point deadline,
                  const std::function<bool()>& requesterStopped);
    // Joins an ask that has ended and forgets it; its error is thrown.
    void Take(const std::shared_ptr<Ask>& ask);
    void Reap();

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::shared_ptr<Ask>> mAsks;
};

} // namespace TalWinRT
