/*
 * Runs cloud work on a thread per ask while the requester's thread polls for its end, for the
 * requester giving up and for a deadline. Start registers an ask, Await watches it, and Take joins
 * it and passes on its error. An ask that Await gives up on stays in the list with Stop set until
 * a later Start or StopAll reaps it. The list and the Finished flags are guarded by mMutex, and
 * mChanged signals every ending.
 */
#include "dicomhub/services/DicomCloudAsks.h"

#include "appcore/App.h"

#include <algorithm>
#include <map>

namespace TalWinRT {

// Shared by the list, the waiting caller and the worker, so it lives until the last of them lets
// go. Error and Finished are written together under mMutex, so whoever has seen Finished there may
// read Error afterwards without the lock. Stop is atomic because Await sets it and the worker
// reads it without that lock.
struct DicomCloudAsks::Ask {
    std::string Category;
    bool Finished = false;
    std::exception_ptr Error;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

namespace {

// Zero or less means no override: 150 gives a bound of 150 ms, 0 gives the default of 20 s.
std::atomic<int64_t> gBoundMs{0};
std::atomic<int64_t> gStopBoundMs{0};
// Well within a modality's usual DIMSE time-out of 30 to 60 s.
constexpr std::chrono::milliseconds kDefaultBound{std::chrono::seconds(20)};
constexpr std::chrono::milliseconds kDefaultStopBound{std::chrono::seconds(5)};
// Limits how late Await notices a requester that stopped or a passed deadline; the end of the work
// wakes it at once through mChanged.
constexpr std::chrono::milliseconds kPollSlice{50};

} // namespace

DicomCloudAsks& DicomCloudAsks::Instance() {
    static auto* asks = new DicomCloudAsks();
    return *asks;
}

std::chrono::milliseconds DicomCloudAsks::Bound() {
    const int64_t ms = gBoundMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : kDefaultBound;
}

void DicomCloudAsks::SetBoundForTesting(std::chrono::milliseconds bound) { gBoundMs = bound.count(); }

void DicomCloudAsks::SetStopBoundForTesting(std::chrono::milliseconds bound) { gStopBoundMs = bound.count(); }

std::shared_ptr<DicomCloudAsks::Ask> DicomCloudAsks::Start(std::string category, Work work,
                                                           std::chrono::steady_clock::time_point deadline) {
    auto ask = std::make_shared<Ask>();
    ask->Category = std::move(category);
    std::lock_guard lock(mMutex);
    // Abandoned asks are cleared here, so they don't pile up between listener stops.
    Reap();
    // The thread starts with mMutex held, so even work that ends at once can't report Finished
    // before the ask is in the list.
    ask->Thread = std::thread([this, ask, work = std::move(work), deadline] {
        std::exception_ptr error;
        try {
            // An exception leaving a thread function would terminate the process, so it is kept
            // for Take to rethrow on the requester's thread.
            work([&] { return ask->Stop.load() || std::chrono::steady_clock::now() >= deadline; });
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard done(mMutex);
        ask->Error = error;
        ask->Finished = true;
        mChanged.notify_all();
    });
    mAsks.push_back(ask);
    return ask;
}

DicomCloudAsks::Outcome DicomCloudAsks::Await(const std::shared_ptr<Ask>& ask,
                                              std::chrono::steady_clock::time_point deadline,
                                              const std::function<bool()>& requesterStopped) {
    for (;;) {
        {
            std::unique_lock lock(mMutex);
            // Finished is tested before the other two conditions, so a result that is ready wins
            // over a cancellation or a deadline seen in the same round.
            if (mChanged.wait_for(lock, kPollSlice, [&] { return ask->Finished; })) {
                return Outcome::Ended;
            }
        }
        // Called without mMutex, so a slow callback doesn't hold up other asks.
        if (requesterStopped && requesterStopped()) {
            ask->Stop = true;
            return Outcome::RequesterStopped;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ask->Stop = true;
            return Outcome::TimedOut;
        }
    }
}

void DicomCloudAsks::Take(const std::shared_ptr<Ask>& ask) {
    std::thread thread;
    {
        std::lock_guard lock(mMutex);
        // Moving the thread out and erasing the ask under the lock leaves Reap nothing to join a
        // second time. The thread is not joinable here if StopAll has already reaped the ask.
        thread = std::move(ask->Thread);
        mAsks.erase(std::remove(mAsks.begin(), mAsks.end(), ask), mAsks.end());
    }
    if (thread.joinable()) {
        thread.join();
    }
    if (ask->Error) {
        std::rethrow_exception(ask->Error);
    }
}

int DicomCloudAsks::Live() const {
    std::lock_guard lock(mMutex);
    return static_cast<int>(std::count_if(mAsks.begin(), mAsks.end(), [](const auto& a) { return !a->Finished; }));
}

void DicomCloudAsks::StopAll() {
    const int64_t ms = gStopBoundMs.load();
    const auto bound = ms > 0 ? std::chrono::milliseconds(ms) : kDefaultStopBound;
    std::map<std::string, int> left;
    {
        std::unique_lock lock(mMutex);
        for (const auto& ask : mAsks) {
            ask->Stop = true;
        }
        // Returns at once when the list is empty; otherwise each worker's notify_all has the
        // condition checked again.
        mChanged.wait_for(lock, bound, [&] {
            return std::all_of(mAsks.begin(), mAsks.end(), [](const auto& a) { return a->Finished; });
        });
        for (const auto& ask : mAsks) {
            if (!ask->Finished) {
                ++left[ask->Category];
                if (ask->Thread.joinable()) {
                    // Destroying a joinable std::thread terminates the process, so a worker still
                    // running is detached. Its ask stays listed until a later Reap finds it
                    // finished.
                    ask->Thread.detach();
                }
            }
        }
        Reap();
    }
    for (const auto& [category, count] : left) {
        App::AppendSupportDiagnosticAsync(category, "stage=listener-stop detail=cloud-asks-still-running count=" +
                                                        std::to_string(count) +
                                                        " boundMs=" + std::to_string(bound.count()));
    }
}

// With mMutex held: joins and forgets the asks that have ended and nobody takes.
void DicomCloudAsks::Reap() {
    for (auto it = mAsks.begin(); it != mAsks.end();) {
        // A finished ask without Stop is left alone, since its requester is still about to Take
        // it. The join under mMutex can't deadlock: the worker set Finished under that lock and no
        // longer needs it.
        if ((*it)->Finished && (*it)->Stop) {
            if ((*it)->Thread.joinable()) {
                (*it)->Thread.join();
            }
            it = mAsks.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace TalWinRT
