/*
 * Runs the data-store dispatcher and the session time-out handling against a fake cloud, scripted
 * dialogs and recorded logouts. A test scripts what an operation does, sends it through Call and
 * compares the outcome with the number of runs, the auth log, telemetry, renewal attempts, dialogs
 * and logouts. The dispatcher checks connection and session before it runs an operation; a failure
 * that says the session was refreshed earns one repeat, and one that says it expired goes to the
 * time-out handler. The handler first tries a silent renewal, then shows the dialog and logs out,
 * unless another handling is under way or has just completed.
 */
#include "StorageTestSupport.h"

#include "cloud/api/ApiException.h"
#include "model/Patient.h"
#include "model/TalError.h"
#include "appcore/TelemetryClient.h"

#include <deque>
#include <thread>

using namespace std::chrono_literals;
using Platform::Xaml::HeadlessDialogService;
using TalWinRT::ApiException;
using TalWinRT::ApiService;
using TalWinRT::App;
using TalWinRT::DataStoreCallOutcome;
using TalWinRT::DataStoreMethod;
using TalWinRT::StorageMgr;
using StorageTest::LogLine;

namespace {

// The dispatcher recognises a renewed session by the failure's message. Case and the rest of the
// sentence do not matter: "SESSION REFRESHED" leads to a repeat as well.
const std::string kRefreshed = "Session refreshed; retry the request.";
const std::string kTimeoutContent = "Your session has timed out for security. Please login again.";

class DataStoreDispatch : public StorageTest::StorageFixture {
protected:
    // The operation fails with the next scripted message on each run, and succeeds once
    // none is left.
    void ScriptFailures(DataStoreMethod method, std::vector<std::string> messages) {
        // Shared, because the scripted operation is kept and run after this method has returned,
        // and its place in the queue must carry over from one run to the next.
        auto queue = std::make_shared<std::deque<std::string>>(messages.begin(), messages.end());
        Script(method, [queue] {
            if (queue->empty()) return;
            // Copied before the pop, which destroys the element at the front.
            const std::string message = queue->front();
            queue->pop_front();
            throw ApiException(message);
        });
    }

    // An operation that really goes to the (fake) cloud and checks the reply.
    void ScriptCloudCall(DataStoreMethod method) {
        // Posts an error log whatever method is named, so the tests look for its requests under
        // /TalError.
        Script(method, [] { ApiService::Instance()->InsertErrorLogAsync(TalWinRT::TalError()); });
    }

    size_t Count(const std::vector<LogLine>& lines, const LogLine& wanted) {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), wanted));
    }

    // "Token Expired" events that reached the telemetry endpoint.
    size_t TokenExpiredEvents() {
        // Events are delivered in the background, so without the flush the count could be taken
        // before they arrive.
        EXPECT_TRUE(App::aTelemetry().Flush(30s));
        size_t n = 0;
        // One request may carry several events, so each body is searched for every occurrence,
        // going on one character after the last hit.
        for (const auto& r : channels.server.RequestsTo("POST", "/v2/track")) {
            // The event's name; its severity property says the same.
            for (size_t at = r.Body.find("\"name\":\"Token Expired\""); at != std::string::npos;
                 at = r.Body.find("\"name\":\"Token Expired\"", at + 1)) {
                ++n;
            }
        }
        return n;
    }

    // Exceptions from the handler come out of this call, which the test of a failed logout or
    // dialog relies on.
    void HandleTimeout(const std::string& source = "Test.Source") {
        OffUi([source] { StorageMgr::HandleSessionTimeoutAsync(source, "observed a timeout", true); });
    }
};

} // namespace

TEST_F(DataStoreDispatch, OfflineEveryCallShowsTheDialogOnceAndStartsNothing) {
    const auto reports = RecordErrorReports();
    GoOffline();
    Script(DataStoreMethod::LoadTodaysPatientsAsync, [] {});
    // One answer for each call: unlike the time-out dialog, this one is not held back when it has
    // just been shown.
    for (int i = 0; i < 3; ++i) dialogs->Script(HeadlessDialogService::Answer::Click("OK"));

    for (int i = 0; i < 3; ++i) {
        const auto result = Call(DataStoreMethod::LoadTodaysPatientsAsync);
        EXPECT_EQ(result.Outcome, DataStoreCallOutcome::Offline);
        EXPECT_FALSE(result.Ran());
    }

    EXPECT_EQ(runs, 0);
    const auto shown = dialogs->Shown();
    ASSERT_EQ(shown.size(), 3u);
    for (const auto& d : shown) {
        EXPECT_EQ(d.Title, "Internet Connection Lost");
        EXPECT_EQ(d.Content, "Internet connectivity appears to have been lost.  Please check your connection and try again");
        ASSERT_EQ(d.Commands.size(), 1u);
        EXPECT_EQ(d.Commands[0].Label, "OK");
    }
    // An information about the connection, not a failure of the program: nothing reported.
    TalWinRT::Utils::WaitForStartedErrorLogs();
    EXPECT_TRUE(reports->Entries().empty());
    EXPECT_TRUE(cloud.Requests().empty());
}

TEST_F(DataStoreDispatch, SilentRenewalByTheCloudClientRepeatsTheOperationOnceWithTheNewToken) {
    ScriptCloudCall(DataStoreMethod::LoadLocationsAsync);
    // The first request is refused because of its old token. The cloud client renews the token and
    // reports the refusal as a refreshed session, and that makes the dispatcher run the whole
    // operation a second time.
    cloud.ExpireToken();
    cloud.ScriptRefresh(true, "renewed-token");

    const auto result = Call(DataStoreMethod::LoadLocationsAsync);

    EXPECT_EQ(result.Outcome, DataStoreCallOutcome::Succeeded);
    EXPECT_EQ(runs, 2);
    const auto posts = cloud.RequestsTo("POST", "/TalError");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].Header("Authorization"), "Bearer renewed-token");
    // Two posts reached the cloud, but the refused one left no entry, so the repeat does not store
    // the log twice.
    EXPECT_EQ(cloud.ErrorLog().size(), 1u);
    EXPECT_EQ(Count(AuthLog(), {"StorageMgr.CallDataStoreAsync",
                                "Retrying method LoadLocationsAsync after silent session refresh.", ""}),
              1u);
    // The first run still counts as a failure in telemetry although the call as a whole succeeds.
    EXPECT_EQ(Telemetry(), std::vector<std::string>{"CallDataStoreAsync failed. method=LoadLocationsAsync"});
    EXPECT_TRUE(dialogs->Shown().empty());
}

TEST_F(DataStoreDispatch, FailuresAreContainedAndOnlySessionRefreshedRepeatsAndOnlyOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> failures;
        int runs;
        DataStoreCallOutcome outcome;
        // How many lines the case adds to the auth log, one for each repeat.
        size_t repeats;
    } cases[] = {
        {"succeeds", {}, 1, DataStoreCallOutcome::Succeeded, 0},
        {"refreshed, then succeeds", {kRefreshed}, 2, DataStoreCallOutcome::Succeeded, 1},
        {"refreshed on both runs: no third", {kRefreshed, kRefreshed}, 2, DataStoreCallOutcome::Failed, 1},
        {"refreshed in other words and case", {"SESSION REFRESHED"}, 2, DataStoreCallOutcome::Succeeded, 1},
        {"server error: telemetry only", {"Unable to load devices"}, 1, DataStoreCallOutcome::Failed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so the run counter is reset and the logs are measured from
        // their length before the call.
        runs = 0;
        const size_t telemetryBefore = Telemetry().size();
        const size_t authBefore = AuthLog().size();
        ScriptFailures(DataStoreMethod::LoadDevicesAsync, c.failures);

        const auto result = Call(DataStoreMethod::LoadDevicesAsync);

        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(result.Outcome, c.outcome);
        EXPECT_TRUE(result.Ran());
        // Each run uses up one message, so the failed runs are the smaller of the two numbers: one
        // message and two runs give 1, two messages and two runs give 2.
        const size_t failedRuns = std::min(c.failures.size(), static_cast<size_t>(c.runs));
        EXPECT_EQ(Telemetry().size() - telemetryBefore, failedRuns);
        if (result.Outcome == DataStoreCallOutcome::Failed) {
            // After a repeat it is the last run's failure that is handed back, not the first
            // one's.
            EXPECT_EQ(result.FailureMessage, c.failures.back());
            EXPECT_TRUE(result.Failure);
        }
        // The only auth-session lines are the repeat's: no time-out handling.
        EXPECT_EQ(AuthLog().size() - authBefore, c.repeats);
        EXPECT_TRUE(dialogs->Shown().empty());
        EXPECT_TRUE(logout->Calls().empty());
    }
    for (const auto& message : Telemetry()) EXPECT_EQ(message, "CallDataStoreAsync failed. method=LoadDevicesAsync");
}

TEST_F(DataStoreDispatch, WhileOneCallRepeatsAnotherRefreshedFailureIsNotRepeated) {
    int innerRuns = 0;
    TalWinRT::DataStoreCallResult inner;
    // Counts down from 1: the first outer run finds 1 and throws, the repeat finds 0 and goes on
    // to make the inner call. It is shared so that both runs see the same counter.
    auto outerFailures = std::make_shared<int>(1);
    Script(DataStoreMethod::LoadModalitiesAsync, [&, outerFailures] {
        if ((*outerFailures)-- > 0) throw ApiException(kRefreshed);
        // The repeat is under way: a second call fails the same way meanwhile.
        inner = store->CallDataStoreAsync(DataStoreMethod::LoadLocationsAsync, {});
    });
    // Set directly rather than through Script, so that the inner runs are counted apart from the
    // outer ones in runs.
    TalWinRT::StorageMgrTestAccess::SetOperation(*store, DataStoreMethod::LoadLocationsAsync,
                                                 [&](TalWinRT::StorageMgr&, const TalWinRT::DataStoreMethodArgs&) {
                                                     ++innerRuns;
                                                     throw ApiException(kRefreshed);
                                                 });

    const auto outer = Call(DataStoreMethod::LoadModalitiesAsync);

    EXPECT_EQ(outer.Outcome, DataStoreCallOutcome::Succeeded);
    EXPECT_EQ(runs, 2);
    // Only one repeat may be under way at a time. The inner call would qualify for its own but
    // comes while the outer one is repeating, so it ends as failed after a single run.
    EXPECT_EQ(innerRuns, 1);
    EXPECT_EQ(inner.Outcome, DataStoreCallOutcome::Failed);
    // The flag is free again once the repeat has ended.
    runs = 0;
    ScriptFailures(DataStoreMethod::LoadDevicesAsync, {kRefreshed});
    EXPECT_EQ(Call(DataStoreMethod::LoadDevicesAsync).Outcome, DataStoreCallOutcome::Succeeded);
    EXPECT_EQ(runs, 2);
}

TEST_F(DataStoreDispatch, AnExpiredSessionFailureIsHandedToTheTimeoutHandling) {
    // In capitals on purpose for this case: the expiry is recognised without regard to case, and
    // the message is passed on unchanged.
    ScriptFailures(DataStoreMethod::LoadImgsAsync, {"SESSION EXPIRED"});
    dialogs->Script(HeadlessDialogService::Answer::Click("OK"));
    // Gives the logout something to clear, so that the null check further down proves something.
    store->CurrentPatient(std::make_shared<TalWinRT::Patient>());

    const auto result = Call(DataStoreMethod::LoadImgsAsync);

    EXPECT_EQ(result.Outcome, DataStoreCallOutcome::Failed);
    EXPECT_EQ(result.FailureMessage, "SESSION EXPIRED");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(AuthLog(), (std::vector<LogLine>{
                             {"StorageMgr.CallDataStoreAsync",
                              "Method LoadImgsAsync observed an expired-session exception: SESSION EXPIRED", ""},
                         }));
    // The handler adds its own ending to the name of whoever reported the time-out, which tells
    // its renewal attempt from others in this list.
    EXPECT_EQ(refresh->sources, std::vector<std::string>{"StorageMgr.CallDataStoreAsync.SilentRefreshBeforeTimeout"});
    const auto shown = dialogs->Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Title, "Session timed out");
    EXPECT_EQ(shown[0].Content, kTimeoutContent);
    ASSERT_EQ(shown[0].Commands.size(), 1u);
    EXPECT_EQ(shown[0].Commands[0].Label, "OK");
    EXPECT_EQ(shown[0].Commands[0].Id, "0");
    const auto calls = logout->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].onUiThread);
    // The user is logged out of the application only; the session at the identity provider is left
    // alone.
    EXPECT_FALSE(calls[0].logoutFromIdentityProvider);
    EXPECT_EQ(store->CurrentPatient(), nullptr);
    EXPECT_EQ(TokenExpiredEvents(), 1u);
}

TEST_F(DataStoreDispatch, AfterTheCloudClientHandledA401TheDispatcherShowsNoSecondDialog) {
    ScriptCloudCall(DataStoreMethod::LoadImgsAsync);
    cloud.ExpireToken();
    dialogs->Script(HeadlessDialogService::Answer::Click("OK"));

    const auto result = Call(DataStoreMethod::LoadImgsAsync);

    EXPECT_EQ(result.Outcome, DataStoreCallOutcome::Failed);
    EXPECT_EQ(result.FailureMessage, "Session expired");
    EXPECT_EQ(runs, 1);
    // One dialog although the time-out is handled twice. The cloud client's own handling has just
    // completed when the dispatcher hands over the same failure, so the second handling tries its
    // renewal, fails and then shows nothing.
    EXPECT_EQ(DialogTitles(), std::vector<std::string>{"Session timed out"});
    EXPECT_EQ(logout->Calls().size(), 1u);
    // Three attempts in order, none of them successful: the client's answer to the refusal, the
    // time-out handler called by the client, and the handler called by the dispatcher.
    EXPECT_EQ(refresh->sources, (std::vector<std::string>{"ApiService.ValidateResponse",
                                                          "ApiService.ValidateResponse.SilentRefreshBeforeTimeout",
                                                          "StorageMgr.CallDataStoreAsync.SilentRefreshBeforeTimeout"}));
    EXPECT_EQ(Count(AuthLog(), {"StorageMgr.CallDataStoreAsync",
                                "Method LoadImgsAsync observed an expired-session exception: Session expired", ""}),
              1u);
}

TEST_F(DataStoreDispatch, AnExpiredSignInIsRenewedBeforeTheOperationOrNothingRunsAndNothingIsSent) {
    ScriptCloudCall(DataStoreMethod::LoadLocationsAsync);
    // Tokens are marked as expired by their text. The renewed token has another text and so
    // passes, until it is added to the set further down.
    validator->expired = {"fake-access-token"};

    // The check's own renewal succeeds: the operation runs with the new token.
    cloud.ScriptRefresh(true);
    EXPECT_EQ(Call(DataStoreMethod::LoadLocationsAsync).Outcome, DataStoreCallOutcome::Succeeded);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(refresh->sources, std::vector<std::string>{"StorageMgr.LogoutIfUnauthenticated"});
    EXPECT_TRUE(dialogs->Shown().empty());

    // Now it expires and cannot be renewed: two renewals (the check's, the handler's), then
    // the dialog and the logout, and no cloud call.
    validator->expired.insert("refreshed-access-token");
    cloud.ScriptRefresh(false);
    // Cleared so that the list below holds only the attempts of the second call.
    refresh->sources.clear();
    const size_t requestsBefore = cloud.Requests().size();
    dialogs->Script(HeadlessDialogService::Answer::Click("OK"));

    const auto result = Call(DataStoreMethod::LoadLocationsAsync);

    EXPECT_EQ(result.Outcome, DataStoreCallOutcome::SessionRefused);
    EXPECT_TRUE(result.UserTold);
    EXPECT_FALSE(result.Ran());
    // Still the single run of the first call; the refused one never reached the operation.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(cloud.Requests().size(), requestsBefore);
    EXPECT_EQ(refresh->sources, (std::vector<std::string>{"StorageMgr.LogoutIfUnauthenticated",
                                                          "StorageMgr.LogoutIfUnauthenticated.SilentRefreshBeforeTimeout"}));
    EXPECT_EQ(DialogTitles(), std::vector<std::string>{"Session timed out"});
    EXPECT_EQ(logout->Calls().size(), 1u);
    EXPECT_EQ(Count(AuthLog(), {"StorageMgr.LogoutIfUnauthenticated",
                                "Detected missing or expired auth state before continuing work.", ""}),
              1u);
    // Within the suppression window the handling shows nothing: the caller still stops, and
    // is told that nobody told the user, so that it can say its work did not run.
    EXPECT_EQ(OffUi([] { return StorageMgr::LogoutIfUnauthenticated(); }), StorageMgr::SessionCheck::Expired);
    const auto untold = Call(DataStoreMethod::LoadLocationsAsync);
    EXPECT_EQ(untold.Outcome, DataStoreCallOutcome::SessionRefused);
    EXPECT_FALSE(untold.UserTold);
    EXPECT_FALSE(untold.FailureMessage.empty());
    EXPECT_EQ(runs, 1);
    // The two further checks changed nothing: no second logout, and no second dialog either.
    EXPECT_EQ(logout->Calls().size(), 1u);
    EXPECT_EQ(DialogTitles(), std::vector<std::string>{"Session timed out"});
}

// The check's own renewal fails but the handler's last one succeeds: the session goes on
// and the operation runs, with no dialog and no logout.
TEST_F(DataStoreDispatch, ARenewalThatSucceedsAtTheSecondTryLetsTheOperationRun) {
    ScriptCloudCall(DataStoreMethod::LoadLocationsAsync);
    validator->expired = {"fake-access-token"};
    class SecondTime : public TalWinRT::ISessionRefresh {
    public:
        explicit SecondTime(TestKit::FakeCloud& cloud) : mCloud(cloud) {}
        bool TryRefreshSessionAsync(const std::string&) override {
            // Refuses the first attempt, which is the one made by the session check, and leaves
            // the second to the time-out handler.
            if (++mTries == 1) return false;
            mCloud.ScriptRefresh(true);
            // The new token is stored first and the header is rebuilt after it; the other way
            // round, requests would still go out with the old token.
            App::aApiToken = *mCloud.Refresh();
            ApiService::Instance()->RebuildAuthorizationHeader();
            return true;
        }

    private:
        TestKit::FakeCloud& mCloud;
        int mTries = 0;
    };
    TalWinRT::SessionHooks::RegisterRefresh(std::make_shared<SecondTime>(cloud));
    EXPECT_EQ(OffUi([] { return StorageMgr::LogoutIfUnauthenticated(); }), StorageMgr::SessionCheck::Valid);
    // Needs no further renewal: the token installed during the check above is not in the
    // validator's expired set.
    EXPECT_EQ(Call(DataStoreMethod::LoadLocationsAsync).Outcome, DataStoreCallOutcome::Succeeded);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(dialogs->Shown().empty());
    EXPECT_TRUE(logout->Calls().empty());
}

TEST_F(DataStoreDispatch, TheSessionCheckLooksAtAllThreeTokensInOrder) {
    struct Case {
        const char* name;
        // Breaks one thing in the valid state that the loop restores before each case.
        std::function<void()> arrange;
        bool expired;
    } cases[] = {
        {"all valid", [] {}, false},
        {"API token blank", [] { App::aApiToken = std::string("  "); }, true},
        {"API token expired", [this] { validator->expired = {"fake-access-token"}; }, true},
        {"legacy data-service user missing", [] { App::aMobileServiceUser = std::nullopt; }, true},
        {"legacy token expired", [this] { validator->expired = {"mobile-token"}; }, true},
        {"identity user missing", [] { App::aAuth0User = std::nullopt; }, true},
        {"identity token expired", [this] { validator->expired = {"id-token"}; }, true},
        {"no validator registered: nothing is trusted",
         [] { TalWinRT::DataStoreHooks::RegisterTokenValidator(nullptr); }, true},
    };
    // Taken before the first case, because two of the rows empty these values.
    const auto user = App::aAuth0User.Get();
    const auto mobile = App::aMobileServiceUser.Get();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App::aApiToken = std::string("fake-access-token");
        App::aAuth0User = user;
        App::aMobileServiceUser = mobile;
        validator->expired.clear();
        // Must come before arrange, since the last row takes the validator away to show that
        // without one the session counts as expired.
        TalWinRT::DataStoreHooks::RegisterTokenValidator(validator);
        c.arrange();
        EXPECT_EQ(StorageMgr::HasAuthenticationExpired(), c.expired);
        EXPECT_EQ(StorageMgr::CheckIfAuthenticated(), !c.expired);
    }

    // A token that cannot be read stops the check at that token, and the guarded call with
    // it: before anything runs, and with the validator's error.
    TalWinRT::DataStoreHooks::RegisterTokenValidator(validator);
    validator->expired.clear();
    // The second of the three tokens is the unreadable one. The API token before it is valid, so
    // the check gets as far as this one and throws instead of answering.
    validator->malformed = {"mobile-token"};
    Script(DataStoreMethod::LoadLocationsAsync, [] {});
    EXPECT_THROW(StorageMgr::HasAuthenticationExpired(), std::runtime_error);
    try {
        (void)Call(DataStoreMethod::LoadLocationsAsync);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "jwt is not well formed");
    }
    EXPECT_EQ(runs, 0);
    App::aApiToken = std::string("  "); // tested first: blank wins before the unreadable one
    EXPECT_TRUE(StorageMgr::HasAuthenticationExpired());
}

TEST_F(DataStoreDispatch, ATimeoutWithin10SecondsOfTheLastHandlingIsNotHandledAgain) {
    // Three answers for two expected dialogs: an unwanted third would then show up in the counts
    // instead of failing for lack of an answer.
    for (int i = 0; i < 3; ++i) dialogs->Script(HeadlessDialogService::Answer::Click("OK"));

    HandleTimeout();
    EXPECT_EQ(logout->Calls().size(), 1u);

    // The test moves the clock by hand. 3 s and 3 + 6 = 9 s lie within the ten seconds, 9 + 2 = 11
    // s lies beyond them.
    rt.AdvanceBy(3s);
    HandleTimeout();
    rt.AdvanceBy(6s); // 9 s after the completion
    HandleTimeout();
    EXPECT_EQ(DialogTitles().size(), 1u);
    EXPECT_EQ(logout->Calls().size(), 1u);

    // The window is measured from the last completed handling and not from the last report. If the
    // ignored report at 9 s had restarted it, this one would come only 2 s later and be dropped.
    rt.AdvanceBy(2s); // 11 s
    HandleTimeout();
    EXPECT_EQ(DialogTitles().size(), 2u);
    EXPECT_EQ(logout->Calls().size(), 2u);
    EXPECT_EQ(TokenExpiredEvents(), 2u);
    // Every report is logged, handled or not, and each handler first tried a renewal.
    EXPECT_EQ(Count(AuthLog(), {"Test.Source", "observed a timeout", ""}), 4u);
    EXPECT_EQ(refresh->sources.size(), 4u);
}

TEST_F(DataStoreDispatch, AFailedLogoutOrDialogIsLoggedAndRaisedAndTheNextTimeoutIsHandledAtOnce) {
    // The logout fails.
    dialogs->Script(HeadlessDialogService::Answer::Click("OK"));
    // The logout throws with this text after the dialog has been answered, so the flow breaks off
    // at its last step.
    logout->failWith = "frame gone";
    try {
        HandleTimeout();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "frame gone");
    }
    // The exception's own text goes into the third field of the line, and the exception is still
    // passed on to the caller.
    EXPECT_EQ(Count(AuthLog(), {"Test.Source", "Session timeout recovery flow failed.", "frame gone"}), 1u);

    // The dialog cannot be shown (no answer scripted): raised the same way. The handling
    // runs at once, without suppression, since the failed one did not complete.
    logout->failWith.reset();
    EXPECT_THROW(HandleTimeout(), std::exception);
    // Still the one call from the failed logout: without an answer to the dialog the flow stops
    // before it gets to log out.
    EXPECT_EQ(logout->Calls().size(), 1u);

    // Neither left the flag taken: a third time-out, still at the same instant, is handled.
    dialogs->Script(HeadlessDialogService::Answer::Click("OK"));
    HandleTimeout();
    EXPECT_EQ(logout->Calls().size(), 2u);
    EXPECT_EQ(DialogTitles().size(), 3u); // the one without an answer was asked for too
}

namespace {

// Runs something while the first dialog is open (on the UI thread), then answers it.
class DialogsWithInterlude : public Platform::Xaml::IDialogService {
public:
    explicit DialogsWithInterlude(std::shared_ptr<HeadlessDialogService> inner) : mInner(std::move(inner)) {}
    std::optional<size_t> ShowMessageDialogAsync(const Platform::Xaml::MessageDialogRequest& request) override {
        // The hook is emptied before it is called, so a dialog opened during the interlude, or any
        // later one, does not start it again.
        if (auto interlude = std::exchange(whileOpen, nullptr)) interlude();
        return mInner->ShowMessageDialogAsync(request);
    }
    std::function<void()> whileOpen;

private:
    std::shared_ptr<HeadlessDialogService> mInner;
};

} // namespace

TEST_F(DataStoreDispatch, ASecondTimeoutWhileTheDialogIsOpenCompletesAtOnce) {
    auto service = std::make_shared<DialogsWithInterlude>(dialogs);
    // The wrapper takes the service's place but passes requests on to dialogs, so scripts and
    // records still go through that object.
    Platform::Xaml::IDialogService::SetInstance(service);
    dialogs->Script(HeadlessDialogService::Answer::Click("OK"));
    // The join keeps the UI thread busy until the second handling has returned. If that handling
    // waited for the UI thread, each would wait for the other and the test would hang.
    service->whileOpen = [] {
        // From the pool, as the cloud client reports it; it must not wait for the UI.
        std::thread([] { StorageMgr::HandleSessionTimeoutAsync("ApiService.ValidateResponse", "second", true); }).join();
    };

    HandleTimeout("First.Source");

    EXPECT_EQ(DialogTitles().size(), 1u);
    EXPECT_EQ(logout->Calls().size(), 1u);
    // The second one still tried its own renewal before finding the flag taken.
    EXPECT_EQ(refresh->sources, (std::vector<std::string>{"First.Source.SilentRefreshBeforeTimeout",
                                                          "ApiService.ValidateResponse.SilentRefreshBeforeTimeout"}));
}

TEST_F(DataStoreDispatch, ASilentRenewalInTheHandlerEndsItWithoutDialogOrLogout) {
    // With this renewal scripted, the handler's first step succeeds and nothing after it is
    // needed.
    cloud.ScriptRefresh(true);
    HandleTimeout();
    EXPECT_TRUE(dialogs->Shown().empty());
    EXPECT_TRUE(logout->Calls().empty());
    // The report is logged before the renewal is tried, so it appears even though the time-out was
    // avoided.
    EXPECT_EQ(AuthLog(), (std::vector<LogLine>{
                             {"Test.Source", "observed a timeout", ""},
                             {"Test.Source", "Session timeout recovery was avoided by silent refresh.", ""},
                         }));
    // The telemetry event belongs to a time-out that is really handled, not to one that was merely
    // reported.
    EXPECT_EQ(TokenExpiredEvents(), 0u);
}

TEST_F(DataStoreDispatch, ARememberedUserNameKeepsThePendingRecoveryLoginThroughTheLogout) {
    // Recovery needs a name to log in with, so a missing, an empty and a blank one all rule it
    // out.
    struct Case {
        const char* name;
        std::optional<Platform::Storage::ApplicationDataContainer::Value> lastUserName;
        bool recover;
    } cases[] = {
        {"missing", std::nullopt, false},
        {"empty", std::string(), false},
        {"white space", std::string(" \t "), false},
        {"a user name", std::string("ana@clinic.test"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorageMgr::InstallFreshInstance(); // no suppression from the case before
        if (c.lastUserName) {
            App::mAppSettings().Insert("lastusername", *c.lastUserName);
        } else {
            App::mAppSettings().Remove("lastusername");
        }
        // Starts as the opposite of what is expected, so the handler has to write the flag in both
        // directions; a flag it left alone would fail the check below.
        App::aPendingSessionRecoveryLogin = !c.recover;
        dialogs->Script(HeadlessDialogService::Answer::Click("OK"));

        EXPECT_EQ(StorageMgr::CanAttemptSessionRecoveryLogin(), c.recover);
        HandleTimeout();

        EXPECT_EQ(App::aPendingSessionRecoveryLogin.load(), c.recover);
        ASSERT_FALSE(logout->Calls().empty());
        // The logout is told to keep the flag only when a recovery is pending. The last call is
        // looked at because calls add up over the cases.
        EXPECT_EQ(logout->Calls().back().preservePendingSessionRecoveryLogin, c.recover);
        EXPECT_FALSE(logout->Calls().back().logoutFromIdentityProvider);
    }
}
