#include "shell/launch/ClientRuntimeCoordinator.h"

#include "appcore/App.h"
#include "platform/runtime/ThreadPool.h"
#include "shell/GlobalHandlers.h"
#include "shell/launch/LaunchLogs.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace TalWinRT;
using Coordinator = ClientRuntimeCoordinator;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using State = DicomReceiver::ListenerState;

// A gate a start or stop can wait at until the test opens it, telling the test it arrived.
class Gate {
public:
    // An unarmed gate lets callers straight through, so the same service lambdas serve the tests
    // that need no overlap. Arm it before starting the thread it is meant to hold.
    void Arm() {
        std::lock_guard lock(mLock);
        mArmed = true;
    }
    void PassOrWait() {
        std::unique_lock lock(mLock);
        if (!mArmed) return;
        mArrived = true;
        mChanged.notify_all();
        // The predicate makes an Open that came before this wait count, so no wake-up is lost. The
        // wait has no time limit: an armed gate has to be opened for its caller to return. mOpen
        // is never reset, so after one Open later callers pass.
        mChanged.wait(lock, [this] { return mOpen; });
    }
    bool WaitArrived() {
        std::unique_lock lock(mLock);
        // Gives up with false after 30 seconds, so a caller that never arrives fails the test
        // instead of hanging it.
        return mChanged.wait_for(lock, std::chrono::seconds(30), [this] { return mArrived; });
    }
    void Open() {
        std::lock_guard lock(mLock);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mArmed = false;
    bool mArrived = false;
    bool mOpen = false;
};

// The three services as flags, each call recorded in order.
class CoordinatorTest : public ::testing::Test {
protected:
    TestKit::TempDir logs{"talvane-coordinator"};
    // The flags are atomic because the service lambdas read them on pool or std::async threads
    // while the test thread sets them.
    std::atomic<bool> expired{false};
    std::atomic<bool> watching{false};
    std::atomic<bool> scheduling{false};
    std::atomic<bool> listenerThrows{false};
    // Guards calls and listener while services run on other threads. The tests touch both without
    // it only when no coordinator work is in flight.
    std::mutex lock;
    // Empty until a start or a test fills it, and the coordinator takes empty as a listener that
    // needs starting, just like a Failed status.
    std::optional<DicomReceiver::ListenerStatus> listener;
    DicomReceiver::ListenerStatus startResult{State::Running, "", std::nullopt, "127.0.0.1", 11112, "TALVANE"};
    std::vector<std::string> calls;
    Gate watchGate;
    Gate stopGate;
    Gate sessionGate;
    // Not attempted, succeeded, no failure detail, zero entries: an outcome that writes no log
    // line, so the navigation tests see only the lines of the service ensure.
    std::function<LocalDicomModalityWorklistSyncResult(const std::string&)> worklist =
        [](const std::string&) { return LocalDicomModalityWorklistSyncResult{false, true, {}, 0, {}}; };

    void Record(const std::string& call) {
        std::lock_guard guard(lock);
        calls.push_back(call);
    }
    std::vector<std::string> Calls() {
        std::lock_guard guard(lock);
        return calls;
    }

    void SetUp() override {
        App::aDiagnosticsFolder = logs.Path();
        Coordinator::Services s;
        s.HasAuthenticationExpired = [this] {
            // The gate comes before the flag is read, so a test can tell that an ensure has got as
            // far as its session check.
            sessionGate.PassOrWait();
            return expired.load();
        };
        s.IsWatchingFolder = [this] { return watching.load(); };
        s.StartWatchingFolder = [this] {
            // Held before the flag changes: while the gate is closed, watching is still false, and
            // a second ensure that looked too early would start the watch again.
            watchGate.PassOrWait();
            Record("watch");
            watching = true;
        };
        s.StopWatchingFolder = [this] {
            stopGate.PassOrWait();
            Record("unwatch");
            watching = false;
        };
        s.ListenerStatus = [this] {
            std::lock_guard guard(lock);
            return listener;
        };
        s.StartListener = [this] {
            Record("listen");
            // Thrown after the call is recorded and before the status is set, so the attempt shows
            // in Calls() while the listener stays down.
            if (listenerThrows) throw std::runtime_error("listener broke");
            // Taken only after Record has returned, since Record locks the same non-recursive
            // mutex and the reverse order would deadlock.
            std::lock_guard guard(lock);
            listener = startResult;
            return startResult;
        };
        s.StopListener = [this](const std::string& details) {
            Record("unlisten " + details);
            std::lock_guard guard(lock);
            listener = DicomReceiver::ListenerStatus{};
        };
        s.IsPollSchedulerRunning = [this] { return scheduling.load(); };
        s.StartPollScheduler = [this](const std::string& source) {
            Record("schedule " + source);
            scheduling = true;
        };
        s.StopPollScheduler = [this](const std::string& source) {
            Record("unschedule " + source);
            scheduling = false;
        };
        s.EnsureFreshWorklist = [this](const std::string& reason) {
            Record("worklist " + reason);
            return worklist(reason);
        };
        Coordinator::SetServicesForTesting(s);
    }
    void TearDown() override {
        // The service lambdas capture the fixture, so pool work has to end before they are taken
        // out and the fixture is destroyed.
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        Coordinator::SetServicesForTesting(std::nullopt);
        App::aDiagnosticsFolder = std::nullopt;
    }
    // Sets the state directly instead of through the start lambdas, so calls stays empty. Call it
    // while startResult still says Running.
    void AllRunning() {
        watching = true;
        scheduling = true;
        listener = startResult;
    }
    std::vector<std::string> Lines() { return LaunchTest::Messages(logs.Path() / "support.log", "ClientRuntime"); }
    void Navigate(const std::optional<std::string>& page, const std::optional<std::string>& source = "App.RootFrame_Navigated",
                  bool hasFrame = true) {
        // The work goes to the pool, so without the WaitIdle that follows a test could read
        // Calls() and Lines() too early.
        Coordinator::HandleNavigationAsync(hasFrame, page, source);
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
    }
};

TEST_F(CoordinatorTest, NavigationsThatStartNothingWriteNothing) {
    struct Case {
        const char* name;
        bool hasFrame;
        std::optional<std::string> page;
        bool sessionExpired;
    };
    for (const Case& c : {Case{"login page", true, PageTypes::LoginPage, false},
                          Case{"expired session", true, PageTypes::SelectPatientPage, true},
                          Case{"no frame", false, PageTypes::SelectPatientPage, false},
                          Case{"no page", true, std::nullopt, false}}) {
        // Neither calls nor the log is cleared between cases, so a stray start shows up in the
        // later cases too; the first name reported is the one at fault.
        expired = c.sessionExpired;
        Navigate(c.page, "App.RootFrame_Navigated", c.hasFrame);
        EXPECT_THAT(Calls(), IsEmpty()) << c.name;
        EXPECT_THAT(Lines(), IsEmpty()) << c.name;
    }
}

TEST_F(CoordinatorTest, FirstSignedInNavigationStartsAllThreeInOrderThenTheWorklistCheck) {
    Navigate(PageTypes::SelectPatientPage);
    EXPECT_THAT(Calls(), ElementsAre("watch", "listen", "schedule ClientRuntime.App.RootFrame_Navigated",
                                     "worklist ClientRuntime.App.RootFrame_Navigated"));
    EXPECT_THAT(Lines(),
                ElementsAre("Ensuring authenticated background services. source=App.RootFrame_Navigated "
                            "watchNeeded=True dicomNeeded=True automationSchedulerNeeded=True",
                            "Authenticated DICOM service ensure completed. source=App.RootFrame_Navigated "
                            "state=Running ipAddress=127.0.0.1 port=11112 aeTitle=TALVANE"));

    // Everything runs now: a later navigation writes nothing and still checks the worklist.
    calls.clear();
    Navigate(PageTypes::GalleryGridPage);
    EXPECT_THAT(Calls(), ElementsAre("worklist ClientRuntime.App.RootFrame_Navigated"));
    // The log was not cleared, so the two lines of the first navigation are still there and a size
    // of 2 means that nothing was added.
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(CoordinatorTest, OnlyTheListenerDownStartsOnlyTheListener) {
    AllRunning();
    listener = DicomReceiver::ListenerStatus{State::Failed, "port in use"};
    Coordinator::EnsureAuthenticatedServicesStartedAsync(std::string("App.OnResuming"));
    // No worklist entry here: the direct ensure covers the three services only, and the worklist
    // check comes with a navigation.
    EXPECT_THAT(Calls(), ElementsAre("listen"));
    EXPECT_THAT(Lines(), ElementsAre("Ensuring authenticated background services. source=App.OnResuming "
                                     "watchNeeded=False dicomNeeded=True automationSchedulerNeeded=False",
                                     "Authenticated DICOM service ensure completed. source=App.OnResuming "
                                     "state=Running ipAddress=127.0.0.1 port=11112 aeTitle=TALVANE"));
}

TEST_F(CoordinatorTest, ATakenPortShowsFailedAndTheSchedulerStillStartsWithNaForAMissingSource) {
    // Only state and detail are given, so the address and title are logged as n/a while the port,
    // a plain number, is logged as 0.
    startResult = DicomReceiver::ListenerStatus{State::Failed, "Address in use"};
    Coordinator::EnsureAuthenticatedServicesStartedAsync(std::nullopt);
    // A Failed status is a normal result and the ensure goes on to the scheduler, unlike an
    // exception, which ends it.
    EXPECT_THAT(Calls(), ElementsAre("watch", "listen", "schedule ClientRuntime.n/a"));
    EXPECT_THAT(Lines(), ElementsAre("Ensuring authenticated background services. source=n/a watchNeeded=True "
                                     "dicomNeeded=True automationSchedulerNeeded=True",
                                     "Authenticated DICOM service ensure completed. source=n/a state=Failed "
                                     "ipAddress=n/a port=0 aeTitle=n/a"));
}

TEST_F(CoordinatorTest, AFailingStartEndsTheEnsureAndReachesTheCaller) {
    listenerThrows = true;
    EXPECT_THROW(Coordinator::EnsureAuthenticatedServicesStartedAsync(std::string("x")), std::runtime_error);
    EXPECT_THAT(Calls(), ElementsAre("watch", "listen"));
    // The lock was released: a stop gets through.
    Coordinator::StopAsync(std::string("y"));
    // Two starts from the failed ensure plus three stop calls make 2 + 3 = 5.
    EXPECT_EQ(Calls().size(), 5u);
}

TEST_F(CoordinatorTest, StopWhenNothingRunsStillLogsAndStopsAllThree) {
    Coordinator::StopAsync(std::string("GlobalHandlers.GlobalLogoutButtonHandlerAsync"));
    // All flags are false here, yet each stop is called: a stop does not ask first what is
    // running. The source reaches the scheduler prefixed with "ClientRuntime.", while the listener
    // gets a fixed text.
    EXPECT_THAT(Calls(), ElementsAre("unwatch", "unlisten Stopped by ClientRuntimeCoordinator.",
                                     "unschedule ClientRuntime.GlobalHandlers.GlobalLogoutButtonHandlerAsync"));
    EXPECT_THAT(Lines(), ElementsAre("Stopping authenticated background services. "
                                     "source=GlobalHandlers.GlobalLogoutButtonHandlerAsync"));
}

TEST_F(CoordinatorTest, ASecondEnsureWaitsForTheFirstAndFindsEverythingRunning) {
    watchGate.Arm();
    auto first = std::async(std::launch::async, [] { Coordinator::EnsureAuthenticatedServicesStartedAsync(std::string("one")); });
    ASSERT_TRUE(watchGate.WaitArrived());
    auto second = std::async(std::launch::async, [] { Coordinator::EnsureAuthenticatedServicesStartedAsync(std::string("two")); });
    // Nothing waits for the second ensure to reach the coordinator, so it may queue behind the
    // first or run wholly after it. Both orders must give one start per service and the two log
    // lines of "one".
    watchGate.Open();
    first.get();
    second.get();
    EXPECT_THAT(Calls(), ElementsAre("watch", "listen", "schedule ClientRuntime.one"));
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(CoordinatorTest, AnEnsureWaitingWhileALogoutStopsStartsNothingAfterIt) {
    AllRunning();
    stopGate.Arm();
    auto logout = std::async(std::launch::async, [] { Coordinator::StopAsync(std::string("logout")); });
    ASSERT_TRUE(stopGate.WaitArrived());
    // The session is still valid here: the logout clears it only after its stop.
    sessionGate.Arm();
    auto ensure = std::async(std::launch::async, [] { Coordinator::EnsureAuthenticatedServicesStartedAsync(std::string("resume")); });
    ASSERT_TRUE(sessionGate.WaitArrived());
    // expired stays false throughout, so the session check alone cannot keep the ensure from
    // starting services. The ensure passed that check while the stop was under way, and must still
    // start nothing once the stop is done, whichever thread goes on first.
    sessionGate.Open();
    stopGate.Open();
    logout.get();
    ensure.get();
    EXPECT_THAT(Calls(), ElementsAre("unwatch", "unlisten Stopped by ClientRuntimeCoordinator.",
                                     "unschedule ClientRuntime.logout"));
    EXPECT_THAT(Lines(), ElementsAre("Stopping authenticated background services. source=logout"));
}

TEST_F(CoordinatorTest, WorklistLinesFollowTheOutcome) {
    LocalDicomModalityWorklistSyncState failedBefore;
    failedBefore.LastFailureDetail = "cloud-unreachable";
    struct Case {
        const char* name;
        std::function<LocalDicomModalityWorklistSyncResult(const std::string&)> outcome;
        std::vector<std::string> lines;
    };
    // Of these cases only a cache that needed no sync and has no failure behind it stays silent.
    // An attempt, an unsuccessful result or an exception each gives one line.
    const std::vector<Case> cases = {
        {"fresh, last sync fine", [](const std::string&) { return LocalDicomModalityWorklistSyncResult{false, true, {}, 3, {}}; }, {}},
        {"refreshed",
         [](const std::string&) { return LocalDicomModalityWorklistSyncResult{true, true, {}, 12, {}}; },
         {"Authenticated MWL cache ensure completed. source=App.RootFrame_Navigated attempted=True succeeded=True "
          "entryCount=12 failureDetail=n/a"}},
        {"failing before",
         [failedBefore](const std::string&) { return LocalDicomModalityWorklistSyncResult{false, false, {}, 0, failedBefore}; },
         {"Authenticated MWL cache ensure completed. source=App.RootFrame_Navigated attempted=False succeeded=False "
          "entryCount=0 failureDetail=cloud-unreachable"}},
        {"failed now",
         [failedBefore](const std::string&) {
             // Both details are present and the result's own wins: http-500 is logged, not
             // cloud-unreachable. The case above has none of its own and falls back to the
             // LastFailureDetail of the state.
             return LocalDicomModalityWorklistSyncResult{true, false, std::string("http-500"), 0, failedBefore};
         },
         {"Authenticated MWL cache ensure completed. source=App.RootFrame_Navigated attempted=True succeeded=False "
          "entryCount=0 failureDetail=http-500"}},
        {"throws",
         [](const std::string&) -> LocalDicomModalityWorklistSyncResult { throw std::runtime_error("store gone"); },
         {"Authenticated MWL cache ensure failed. source=App.RootFrame_Navigated"}},
    };
    for (const auto& c : cases) {
        // Lines() reads the whole log, so each case starts without one. Removing a file that does
        // not exist is no error, which matters after the silent first case.
        std::filesystem::remove(logs.Path() / "support.log");
        worklist = c.outcome;
        // Unlike the service ensure, the worklist ensure keeps an exception from its caller and
        // logs it as failed.
        EXPECT_NO_THROW(Coordinator::EnsureAuthenticatedModalityWorklistAsync(std::string("App.RootFrame_Navigated")));
        EXPECT_EQ(Lines(), c.lines) << c.name;
    }
}

} // namespace
