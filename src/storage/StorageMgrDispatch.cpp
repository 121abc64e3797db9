/*
 * Runs data-store operations behind one gate, so callers get a result to inspect when an operation
 * throws. RegisterDataStoreOperations fills a table from method to operation and has to run before
 * the first call. CallDataStoreAsync checks the connection, then the session, then runs the table
 * entry; a failure that reports a refreshed session is repeated once, and one that reports an
 * expired session starts the time-out handling. Two shared flags and the time of the last handling
 * keep concurrent callers from repeating a retry or stacking up dialogs and logouts.
 */
#include "storage/StorageMgr.h"

#include "cloud/api/SessionHooks.h"
#include "cloud/auth/TokenValidator.h"
#include "model/Utils.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "appcore/App.h"
#include "appcore/ExceptionInfo.h"
#include "appcore/TelemetryClient.h"
#include "storage/DataStoreHooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <variant>

namespace TalWinRT {

namespace {

// These two label the diagnostics with the place that noticed the problem. The second is also
// handed to the session refresh as its source.
constexpr const char* kDispatchSource = "StorageMgr.CallDataStoreAsync";
constexpr const char* kLogoutCheckSource = "StorageMgr.LogoutIfUnauthenticated";

// The cloud client's words are ASCII, so folding ASCII letters is the whole of the
// ordinal, case-blind comparison.
bool MessageContains(const std::exception* ex, const std::string& needle) {
    // A missing exception or a blank message matches nothing. Both sides are folded, so "Token
    // Expired" contains "expired".
    if (!ex) return false;
    const std::string message = ex->what();
    if (Platform::Runtime::Text::IsBlank(message)) return false;
    return Platform::Runtime::Text::ToLowerAscii(message).find(Platform::Runtime::Text::ToLowerAscii(needle)) != std::string::npos;
}

// Gives a process-wide flag back on every way out of the scope that took it.
class FlagRelease {
public:
    // Does not take the flag itself. Create it only after TryTake returned true; otherwise its
    // destructor would clear a flag that another thread holds.
    explicit FlagRelease(std::atomic<int32_t>& flag) : mFlag(flag) {}
    ~FlagRelease() { mFlag.exchange(0); }
    // A copy would release the flag a second time, possibly after someone else had taken it.
    FlagRelease(const FlagRelease&) = delete;
    FlagRelease& operator=(const FlagRelease&) = delete;

private:
    std::atomic<int32_t>& mFlag;
};

// The flag is 0 when free and 1 when taken. Compare and set are one atomic step, so of two threads
// that arrive together just one gets true. It never waits, and the holder itself gets false if it
// asks again, which is what ends the retry in CallDataStoreAsync.
bool TryTake(std::atomic<int32_t>& flag) {
    int32_t expected = 0;
    return flag.compare_exchange_strong(expected, 1);
}

// The patient operations dereference the record; a call without one is the caller's
// mistake and fails as the operation.
const std::shared_ptr<Patient>& RequirePatient(const DataStoreMethodArgs& args) {
    if (!args.Patient) throw std::invalid_argument("The data-store call carries no patient.");
    return args.Patient;
}

// The reference points into args, so it is valid as long as args is. The exception is thrown
// inside the operation and so reaches the caller as a Failed result with this text.
const std::shared_ptr<Img>& RequireImg(const DataStoreMethodArgs& args) {
    if (!args.Img) throw std::invalid_argument("The data-store call carries no image.");
    return args.Img;
}

} // namespace

// Each entry unpacks the arguments its operation needs and ignores the rest. Entries that need a
// record go through RequirePatient or RequireImg, so a null pointer is not dereferenced. The
// device entry negates SkipDeviceFolderResolution because the loader takes the opposite sense.
void StorageMgr::RegisterDataStoreOperations() {
    // The operations on patients, images and the reference data register here as they
    // are built; a method without one fails like an operation that failed.
    using M = DataStoreMethod;
    using A = const DataStoreMethodArgs&;
    // The enum value is the index, so mOperations must have a slot for each method registered
    // here. Registering a method again replaces its entry.
    auto set = [this](M method, DataStoreOperation operation) {
        mOperations[static_cast<size_t>(method)] = std::move(operation);
    };
    set(M::LoadTodaysPatientsAsync, [](StorageMgr& s, A) { s.LoadTodaysPatientsAsync(); });
    set(M::LoadAllPatientsAsync, [](StorageMgr& s, A a) { s.LoadAllPatientsAsync(a.LocationId); });
    set(M::LoadRecentActivityAsync, [](StorageMgr& s, A) { s.LoadRecentActivityAsync(); });
    set(M::LoadPatientsFromQueryAsync,
        [](StorageMgr& s, A a) { s.LoadPatientsFromQueryAsync(a.LastName, a.FirstName, a.EmrId, a.LocationId); });
    set(M::LoadPatientFromQueryAsync, [](StorageMgr& s, A a) { s.LoadPatientFromQueryAsync(a.PatientId); });
    set(M::SuperSearchPatientsAsync, [](StorageMgr& s, A a) { s.SuperSearchPatientsAsync(a.InputPatient); });
    set(M::InsertPatientAsync, [](StorageMgr& s, A a) { s.InsertPatientAsync(RequirePatient(a)); });
    set(M::UpsertPatientAsync, [](StorageMgr& s, A a) { s.UpsertPatientAsync(RequirePatient(a)); });
    set(M::DeletePatientAsync, [](StorageMgr& s, A a) { s.DeletePatientAsync(RequirePatient(a)); });
    set(M::LoadImgsAsync, [](StorageMgr& s, A a) { s.LoadImgsAsync(a.PatientId); });
    set(M::UpsertImgAsync, [](StorageMgr& s, A a) { s.UpsertImgAsync(RequireImg(a)); });
    set(M::DeleteImgAsync, [](StorageMgr& s, A a) { s.DeleteImgAsync(*RequireImg(a)); });
    set(M::LoadLocationsAsync, [](StorageMgr& s, A) { s.LoadLocationsAsync(); });
    set(M::LoadDevicesAsync,
        [](StorageMgr& s, A a) { s.LoadDevicesAsync(a.LocationId, !a.SkipDeviceFolderResolution); });
    set(M::LoadModalitiesAsync, [](StorageMgr& s, A a) { s.LoadModalitiesAsync(a.LocationId); });
}

void StorageMgr::RunDataStoreOperation(DataStoreMethod method, const DataStoreMethodArgs& args) {
    const auto index = static_cast<size_t>(method);
    // The range is tested first, since reading the slot of an unknown method would run past the
    // table. An empty slot throws too, and CallDataStoreAsync reports that as a failed operation.
    if (index >= mOperations.size() || !mOperations[index]) {
        throw std::logic_error(fmt::format("The data-store operation {} is not available.", ToString(method)));
    }
    // A copy, so that the operation may run while another call looks the table up.
    const DataStoreOperation operation = mOperations[index];
    operation(*this, args);
}

// Exceptions from the operation end up in the result, but one from the session handling still
// reaches the caller. The arguments are kept unchanged so that the same call can be repeated.
DataStoreCallResult StorageMgr::CallDataStoreAsync(DataStoreMethod method, const DataStoreMethodArgs& args) {
    const std::string name = ToString(method);

    // Comes before the session check, so no token refresh is tried while offline. The message
    // stays empty; the outcome tells the caller why nothing ran.
    if (!App::IsConnectedToInternet()) {
        Utils::ShowInfoDialogAsync(
            "Internet connectivity appears to have been lost.  Please check your connection and try again",
            "Internet Connection Lost");
        return {DataStoreCallOutcome::Offline, nullptr, {}};
    }

    // Valid also covers a session that was expired and has just been renewed, so the operation
    // goes ahead without the caller noticing.
    switch (LogoutIfUnauthenticated()) {
    case SessionCheck::Valid:
        break;
    // This call put up the time-out dialog itself, and UserTold lets the caller avoid saying it
    // again.
    case SessionCheck::TimedOut: {
        DataStoreCallResult told{DataStoreCallOutcome::SessionRefused, nullptr, {}};
        told.UserTold = true;
        return told;
    }
    case SessionCheck::Expired:
        // Another handling told the user, or is telling them now; this caller's own words
        // must still say that its work did not run.
        return {DataStoreCallOutcome::SessionRefused, nullptr, "the session has expired; please sign in again"};
    }

    // Filled in by the handlers below and acted on after them, so the retry and the time-out
    // handling run outside any catch block.
    DataStoreCallResult failed{DataStoreCallOutcome::Failed, nullptr, {}};
    bool sessionRefreshed = false;
    bool sessionExpired = false;
    const OutboundEvent telemetryMessage("CallDataStoreAsync failed.", Outbound::Fact{"method", NameOf(method)});
    try {
        RunDataStoreOperation(method, args);
        return {DataStoreCallOutcome::Succeeded, nullptr, {}};
    } catch (const std::exception& e) {
        // Keeps the exception alive beyond the handler, so that the caller can still examine or
        // rethrow it.
        failed.Failure = std::current_exception();
        failed.FailureMessage = e.what();
        sessionRefreshed = IsSessionRefreshedRetryException(&e);
        sessionExpired = IsExpiredSessionException(&e);
        App::LogTelemetry(telemetryMessage, &e);
    } catch (...) {
        // Something that is not a std::exception has no text to search. The message stays empty,
        // both session marks stay false, and the failure is returned without a retry.
        failed.Failure = std::current_exception();
        if (const auto error = Outbound::ErrorCode::Of(failed.Failure)) {
            App::LogTelemetry(telemetryMessage, *error);
        } else {
            App::LogTelemetry(telemetryMessage);
        }
    }

    // The flag is tried only after a "Session refreshed" failure, so other failures leave it
    // alone. This test comes before the expired one: a message with both phrases is repeated if
    // the flag is free, and goes to the time-out handling if it is taken.
    if (sessionRefreshed && TryTake(sDataStoreRefreshRetrying)) {
        // Lives until the repeated call has returned, so the flag is held for the whole repeat and
        // given back even if that throws.
        const FlagRelease release(sDataStoreRefreshRetrying);
        App::AppendAuthDiagnosticAsync(std::string(kDispatchSource),
                                       fmt::format("Retrying method {0} after silent session refresh.", name));
        // The repeat goes through every guard again; a second "Session refreshed" finds the
        // flag taken and ends there, so there is never a third run.
        return CallDataStoreAsync(method, args);
    }

    // The handler's answer is not used: even if it renews the session, this call returns its
    // failure and the operation is not run again.
    if (sessionExpired) {
        HandleSessionTimeoutAsync(
            kDispatchSource,
            fmt::format("Method {0} observed an expired-session exception: {1}", name, failed.FailureMessage), true);
    }
    return failed;
}

// The wording is the only signal for a retry. If the text raised elsewhere changes, the repeat
// stops happening without any error here.
bool StorageMgr::IsSessionRefreshedRetryException(const std::exception* ex) {
    return MessageContains(ex, "Session refreshed");
}

bool StorageMgr::IsExpiredSessionException(const std::exception* ex) { return MessageContains(ex, "expired"); }

// A missing or blank token counts as expired, so callers need no separate test for being signed
// out.
bool StorageMgr::HasExpiredToken(const std::optional<std::string>& token) {
    if (!token || Platform::Runtime::Text::IsBlank(*token)) {
        return true;
    }
    // Tests may script the answer; otherwise the sign-in's own reading of the token decides.
    if (const auto validator = DataStoreHooks::TokenValidator()) {
        return validator->HasExpired(*token);
    }
    return TokenValidator::HasExpired(*token);
}

// All three tokens must be present and current; the first that is not settles the answer. A
// missing user object counts the same as an expired token.
bool StorageMgr::HasAuthenticationExpired() {
    if (HasExpiredToken(App::aApiToken.Get())) {
        return true;
    }
    const auto mobileUser = App::aMobileServiceUser.Get();
    if (!mobileUser || HasExpiredToken(mobileUser->MobileServiceAuthenticationToken)) {
        return true;
    }
    const auto user = App::aAuth0User.Get();
    return !user || HasExpiredToken(user->IdToken);
}

// Tells whether a user name is remembered that a recovery login could start from. No setting, or a
// blank one, means no.
bool StorageMgr::CanAttemptSessionRecoveryLogin() {
    const auto value = App::mAppSettings().Lookup("lastusername");
    if (!value) {
        return false;
    }
    // The setting is a variant, so each type it can hold is turned into text at compile time. An
    // integer 42 becomes "42"; bool has its own branch because to_string would give "1" or "0".
    const std::string text = std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<V, bool>) {
                return v ? "True" : "False";
            } else {
                return std::to_string(v);
            }
        },
        *value);
    return !Platform::Runtime::Text::IsBlank(text);
}

// Tries to save the session before giving it up. The silent refresh comes first, and the time-out
// handling makes a further attempt of its own before it logs out. Skipped becomes Expired, which
// tells the caller that the session is gone but that this call showed no dialog.
StorageMgr::SessionCheck StorageMgr::LogoutIfUnauthenticated() {
    if (!HasAuthenticationExpired()) {
        return SessionCheck::Valid;
    }
    if (SessionHooks::TryRefreshSessionAsync(kLogoutCheckSource)) {
        return SessionCheck::Valid;
    }
    switch (HandleSessionTimeoutAsync(kLogoutCheckSource,
                                      "Detected missing or expired auth state before continuing work.", true)) {
    case SessionTimeoutHandling::Renewed: return SessionCheck::Valid;
    case SessionTimeoutHandling::Handled: return SessionCheck::TimedOut;
    case SessionTimeoutHandling::Skipped: break;
    }
    return SessionCheck::Expired;
}

// Renewed means work can go on, Handled means this call ran the time-out steps, and Skipped means
// another call is doing so or did a short while ago.
StorageMgr::SessionTimeoutHandling StorageMgr::HandleSessionTimeoutAsync(const std::string& source,
                                                                         const std::string& detail, bool showDialog) {
    App::AppendAuthDiagnosticAsync(source, detail);

    // Before the flag: concurrent handlers may each try to renew, but only one of them can
    // go on to the dialog and the logout.
    if (SessionHooks::TryRefreshSessionAsync(source + ".SilentRefreshBeforeTimeout")) {
        App::AppendAuthDiagnosticAsync(source, std::string("Session timeout recovery was avoided by silent refresh."));
        return SessionTimeoutHandling::Renewed;
    }

    const auto clock = Platform::Runtime::Clock::Current();
    // Read before the flag is taken. If another handler finishes in between, its time is later
    // than this one: handled at 100 s and observed at 98 s gives -2 s, which is below the window,
    // so no second dialog follows.
    const auto observedAt = clock->SteadyNow();
    if (!TryTake(sSessionTimeoutHandling)) {
        return SessionTimeoutHandling::Skipped;
    }
    const FlagRelease release(sSessionTimeoutHandling);

    // The time is read and written while the flag is held, so it needs no lock of its own. It is
    // unset until the first handling, which is therefore not suppressed.
    if (sLastSessionTimeoutHandledAt && observedAt - *sLastSessionTimeoutHandledAt < SessionTimeoutSuppressionWindow) {
        return SessionTimeoutHandling::Skipped;
    }

    try {
        App::LogTelemetry("Token Expired");
        RunOnUiThreadAsync([showDialog] {
            if (showDialog) {
                Utils::ShowInfoDialogAsync("Your session has timed out for security. Please login again.",
                                             "Session timed out");
            }
            const bool canRecover = CanAttemptSessionRecoveryLogin();
            // The same answer is stored for the app and passed to the logout, so both agree on
            // whether a recovery login can follow.
            App::aPendingSessionRecoveryLogin = canRecover;
            if (const auto logout = DataStoreHooks::Logout()) {
                logout->GlobalLogoutButtonHandlerAsync(canRecover, false);
            }
        });
        // Recorded after the UI step and not before, so a handling that throws leaves the old time
        // in place and does not suppress the next attempt.
        sLastSessionTimeoutHandledAt = clock->SteadyNow();
        return SessionTimeoutHandling::Handled;
    } catch (...) {
        // Notes the failure and passes it on to the caller. The flag is released as the exception
        // leaves, so a later time-out can be handled.
        App::AppendAuthDiagnosticAsync(source, std::string("Session timeout recovery flow failed."),
                                       std::current_exception());
        throw;
    }
}

} // namespace TalWinRT
