/*
 * Signs a user in, settles the current location and opens the patient selection page. Once the
 * page is loaded, SetupLogin restores a session, starts a browser login or leaves the choice to
 * the two buttons; a restore or browser login that succeeds ends in
 * CompleteAuthenticatedLoginAsync, while OldLogin takes a typed user name and password to the same
 * navigation on its own. Slow calls go through Background and are awaited, so the controls are
 * touched between them and not from the pool. The automatic login and opt-out flags live both in
 * App and in the local settings, and are written together. While isLoginWindowOpened is set, the
 * buttons start no second login.
 */
#include "pages/login/LoginPage.h"

#include "appcore/App.h"
#include "appcore/EnvConfig.h"
#include "cloud/auth/LegacySignIn.h"
#include "cloud/settings/ConfigService.h"
#include "model/DataStoreMethodArgs.h"
#include "model/Utils.h"
#include "pages/common/PageResources.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/LayoutTable.h"
#include "shell/GlobalHandlers.h"
#include "storage/StorageMgr.h"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::UiTask;

namespace {

// Spells flags as True and False in the log lines, where fmt would write true and false.
const char* Word(bool value) { return value ? "True" : "False"; }

// One line of "auth-session.log", written on the pool and waited for. (A plain function
// giving the awaiter: the texts live in the lambda, not in a coroutine's parameters.)
auto AuthLog(const std::string& category, const std::string& message, std::exception_ptr error = nullptr) {
    return Background([category, message, error] { App::AppendAuthDiagnosticAsync(category, message, error); });
}

// What the sign-in button reads while the legacy sign-in is not running.
constexpr const char* kLoginCaption = "Login";

} // namespace

void LoginPage::Register() { Frame::RegisterPageType<LoginPage>(FullName); }

// Loading the layout fills the control pointers, so everything that dereferences a control has to
// come after it.
LoginPage::LoginPage() : mAppSettings(App::mAppSettings()) {
    // The strings are the names the layout file uses. Renaming a control or a handler there means
    // changing its key here as well.
    const LayoutTable table{
        .Fields = {{"progressRing", LayoutTable::Field(progressRing)},
                   {"txtStatus", LayoutTable::Field(txtStatus)},
                   {"txtStatusDetail", LayoutTable::Field(txtStatusDetail)},
                   {"imgCorLogo", LayoutTable::Field(imgCorLogo)},
                   {"imgLogo", LayoutTable::Field(imgLogo)},
                   {"txtUsername", LayoutTable::Field(txtUsername)},
                   {"pwdPassword", LayoutTable::Field(pwdPassword)},
                   {"btnLogin", LayoutTable::Field(btnLogin)},
                   {"btnLoginNoSSO", LayoutTable::Field(btnLoginNoSSO)}},
        .Handlers = {{"btnLogin_Click", [this](FrameworkElement&) { btnLogin_Click(); }},
                     {"btnLoginNoSSO_Click", [this](FrameworkElement&) { btnLoginNoSSO_Click(); }},
                     {"pwdPassword_Loaded", [this](FrameworkElement&) { pwdPassword_Loaded(); }}},
    };
    Content(LayoutLoader::Load(PageResources::LayoutPath(LayoutFile), table));
    // The key handlers need the key, which the layout's connections do not carry.
    txtUsername->KeyUp.Add([this](TextBox&, KeyRoutedEventArgs& e) { txtUsername_KeyUp(e.Key); });
    pwdPassword->KeyUp.Add([this](PasswordBox&, KeyRoutedEventArgs& e) { pwdPassword_KeyUp(e.Key); });
    pwdPassword->KeyDown.Add([this](PasswordBox&, KeyRoutedEventArgs& e) { pwdPassword_KeyDown(e.Key); });
    imgCorLogo->Source(PageResources::Asset("CorlaneLogo.png"));
    imgLogo->Source(PageResources::Asset("TalvaneLogo.png"));
    imgCorLogo->Stretch(Stretch::Uniform);
    imgLogo->Stretch(Stretch::Uniform);

    if (const auto last = mAppSettings.LookupString(kLastUserNameKey)) txtUsername->Text(*last);
    // Showing this page drops a mobile service user that App still holds; without one, nothing is
    // assigned.
    if (App::aMobileServiceUser.Get()) App::aMobileServiceUser = std::nullopt;
    txtUsername->Visibility(Visibility::Collapsed);
    pwdPassword->Visibility(Visibility::Collapsed);
    txtStatus->Text("Login to continue");
    // With no environment set, or one other than these two, the line keeps "Login to continue".
    if (const auto env = App::CurrentEnvironment.Get()) {
        if (env->Name == EnvConfig::EnvNames::LOCAL) txtStatus->Text("LOCAL");
        if (env->Name == EnvConfig::EnvNames::STAGING) txtStatus->Text("STAGING");
    }
    // The event drops the task, so SetupLogin has to catch its own exceptions.
    AddLoaded([this](FrameworkElement&) { SetupLogin(); });
    // The sign-in reports from the pool; the detail line changes on the UI thread.
    const std::weak_ptr<bool> alive = mAlive;
    const auto ui = Platform::Runtime::Dispatcher::Ui();
    const std::weak_ptr<Platform::Runtime::Dispatcher> weakUi = ui;
    // The subscription is static and does not end with the page by itself. The handler therefore
    // holds weak references, and the token is kept so that the destructor can remove it.
    mStatusToken = AuthenticationService::AddStatusUpdated([this, alive, weakUi](const void*, const AuthStatusUpdatedEventArgs& args) {
        // Copies the status, since args may be gone when a queued show runs. The check for a
        // living page sits inside show because the page can go away between queueing and running.
        auto show = [this, alive, status = args.Status] {
            if (alive.lock()) txtStatusDetail->Text(status);
        };
        const auto target = weakUi.lock();
        // On the UI thread, or with no dispatcher left to queue on, the text is set directly.
        if (!target || target->HasThreadAccess()) {
            show();
        } else {
            target->RunAsync(show);
        }
    });
}

LoginPage::~LoginPage() {
    // Comes first so that a show already queued finds its weak pointer expired and leaves the
    // control alone; removing the handler does not take back what is queued.
    mAlive.reset();
    AuthenticationService::RemoveStatusUpdated(mStatusToken);
}

// A stored name of nothing but white space counts as none, so it cannot set off a session
// recovery.
bool LoginPage::HasLastUserName() const {
    const auto last = mAppSettings.LookupString(kLastUserNameKey);
    return last && !Platform::Runtime::Text::IsBlank(*last);
}

// Each check prepares the next: find needs an object and get needs a string, so a missing user or
// an odd profile ends in an empty text and not in an exception.
std::string LoginPage::ProfileText(const char* member) {
    const auto user = App::aAuth0User.Get();
    if (!user || !user->Profile.is_object()) return {};
    const auto it = user->Profile.find(member);
    if (it == user->Profile.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Puts the page back after an escaped exception. Clearing isLoginWindowOpened is the vital part:
// both button handlers return early while it is set, so a login that broke off midway would block
// the next one.
void LoginPage::ShowUsable() {
    isLoginWindowOpened = false;
    btnLogin->Visibility(Visibility::Visible);
    txtStatus->Visibility(Visibility::Visible);
    txtStatusDetail->Text("");
}

void LoginPage::LogEscaped(const std::string& source, std::exception_ptr error) {
    // On the UI thread: the page is left at once, and the line must not be lost with it.
    App::AppendAuthDiagnosticAsync(source, "Login page step failed; the page stays usable.", error);
}

// Decides, once the page is loaded, whether to sign in without a click. Automatic login, or a
// pending recovery with a known user name, tries the silent restore first and opens the browser
// login only if that restores nothing.
LoginPage::Task LoginPage::SetupLogin() {
    // Keeps the page alive across the awaits. The pointer is empty when no shared_ptr owns the
    // page, and then it holds nothing.
    const auto keep = weak_from_this().lock();
    std::exception_ptr escaped;
    try {
        const bool optOut = App::aOptOutSSO.load();
        btnLoginNoSSO->Visibility(optOut ? Visibility::Visible : Visibility::Collapsed);
        const bool hasLastUsername = HasLastUserName();
        const bool pending = App::aPendingSessionRecoveryLogin.load();
        // A recovery needs both the flag and a name. With the flag alone the page waits for a
        // click, unless automatic login is on.
        const bool shouldAttemptSessionRecovery = pending && hasLastUsername;
        co_await AuthLog("LoginPage.SetupLogin",
                         fmt::format("Evaluating login-page recovery. autoLogin={} pendingSessionRecovery={} "
                                     "hasLastUsername={} optOutSSO={}",
                                     Word(App::aAutoLogin), Word(pending), Word(hasLastUsername), Word(optOut)));
        // Cleared before the attempt, so one request leads to one recovery even if it fails. The
        // decision above was already taken from the copy in pending.
        App::aPendingSessionRecoveryLogin = false;
        if (App::aAutoLogin || shouldAttemptSessionRecovery) {
            // When both reasons hold, the label names the recovery.
            const std::string trigger = shouldAttemptSessionRecovery ? "LoginPage.SetupLogin.SessionRecovery"
                                                                     : "LoginPage.SetupLogin.AutoLogin";
            if (!co_await TrySilentRestoreAndContinue(trigger)) co_await DoLogin(trigger);
        } else {
            co_await AuthLog("LoginPage.SetupLogin", "No automatic login attempt was started from page load.");
        }
    } catch (...) {
        escaped = std::current_exception();
    }
    if (escaped && *mAlive) {
        ShowUsable();
        LogEscaped("LoginPage.SetupLogin", escaped);
    }
}

// True means that a session was restored, not that the page was left: when the locations cannot be
// loaded, CompleteAuthenticatedLoginAsync shows that itself and the result is still true. The
// caller then must not start DoLogin on top of it.
UiTask<bool> LoginPage::TrySilentRestoreAndContinue(std::string trigger) {
    txtStatusDetail->Text("Restoring session...");
    const std::string source = trigger + ".SilentRestore";
    // Lambdas that capture are named before they are awaited: GCC 12 destroys a capturing
    // temporary of an await expression twice.
    auto restore = [source] { return AuthenticationService::TryRestoreSessionAsync(source); };
    const bool restored = co_await Background(std::move(restore));
    if (!restored) {
        txtStatusDetail->Text("");
        co_return false;
    }
    co_await AuthLog("LoginPage.TrySilentRestoreAndContinue",
                     fmt::format("Silent session restore succeeded. trigger={} user={}", trigger, ProfileText("name")));
    co_await CompleteAuthenticatedLoginAsync(source);
    co_return true;
}

// Takes trigger by value, because a reference parameter of a coroutine could dangle after the
// first suspension.
LoginPage::Task LoginPage::DoLogin(std::string trigger) {
    txtStatusDetail->Text("");
    // Set before the first await, so a click that arrives while the log line is being written
    // already finds it.
    isLoginWindowOpened = true;
    txtStatus->Visibility(Visibility::Collapsed);
    // Here hasLastUsername tells only whether the key exists; a blank stored name gives True here
    // and False in the line SetupLogin writes.
    co_await AuthLog("LoginPage.DoLogin",
                     fmt::format("Starting login attempt. trigger={} autoLogin={} optOutSSO={} hasLastUsername={}", trigger,
                                 Word(App::aAutoLogin), Word(App::aOptOutSSO),
                                 Word(mAppSettings.ContainsKey(kLastUserNameKey))));
    LoginResult result;
    // Whether it raised, apart from what it said: a failure with an empty message is still
    // a failure.
    bool didRaise = false;
    std::string raised;
    try {
        result = co_await Background([] { return AuthenticationService::Login(); });
    } catch (const std::exception& e) {
        didRaise = true;
        raised = e.what();
    } catch (...) {
        didRaise = true;
    }
    isLoginWindowOpened = false;
    // A sign-in that raised (the provider unreachable, a session set-up that failed) ends
    // like one that answered with an error: otherwise both buttons stay dead.
    if (didRaise && !result.IsError()) result.Error = Platform::Runtime::Text::IsBlank(raised) ? "unknown failure" : raised;
    // An exception and an error answer take the same path from here on; didRaise is still needed
    // to pick the wording of the status line.
    if (result.IsError()) {
        co_await AuthLog("LoginPage.DoLogin",
                         fmt::format("Login attempt ended with an error. trigger={} error={}", trigger, result.Error));
        // Only the user's own cancel: after a time-out (the user stepped away) single sign-on
        // stays on for the next try.
        if (result.Error == OidcClient::UserCancel) {
            // Turning automatic login off keeps it from reopening, at the next page load, the
            // browser the user has just cancelled. The opt-out also brings up btnLoginNoSSO.
            UpdateAutoLogin(false);
            OptOutSSO(true);
        }
        btnLogin->Visibility(Visibility::Visible);
        txtStatus->Visibility(Visibility::Visible);
        txtStatus->Text(SignInFailureText(result, didRaise));
        txtStatusDetail->Text("");
        co_return;
    }
    co_await AuthLog("LoginPage.DoLogin",
                     fmt::format("Login attempt succeeded. trigger={} user={}", trigger, ProfileText("name")));
    co_await CompleteAuthenticatedLoginAsync(trigger);
}

// Goes from the special to the general: the three known codes are tested before raised, so they
// get their own sentence either way. An answer with the error "denied" and the description "no
// licence" reads "Sign-in was refused: denied (no licence)"; a blank description leaves the
// brackets out.
std::string LoginPage::SignInFailureText(const LoginResult& result, bool raised) {
    if (result.Error == OidcClient::UserCancel) return "Sign-in was cancelled. Press Login to try again.";
    // Neither is the provider's refusal: nobody answered, or nothing could be asked.
    if (result.Error == OidcClient::TimedOut) {
        return "Sign-in timed out: no answer came back from the browser. Press Login to try again.";
    }
    if (result.Error == OidcClient::BrowserUnavailable) {
        return "Sign-in could not start: the browser could not be opened. Press Login to try again.";
    }
    if (raised) {
        // The sign-in did not get an answer from the provider: its own words say why (not
        // configured, not reachable, an unreadable answer).
        return "Sign-in failed: " + result.Error;
    }
    const std::string why = Platform::Runtime::Text::IsBlank(result.ErrorDescription)
                                ? result.Error
                                : result.Error + " (" + result.ErrorDescription + ")";
    return "Sign-in was refused: " + why;
}

// Common end of the silent restore and the browser login. Automatic login is turned on before the
// locations load and off again if they fail, so the next page load does not run into the same
// failure by itself.
LoginPage::Task LoginPage::CompleteAuthenticatedLoginAsync(std::string trigger) {
    if (!App::aOptOutSSO) UpdateAutoLogin(true);
    std::exception_ptr failure;
    try {
        // A profile without a name stores an empty text, which HasLastUserName later reads as no
        // user.
        SetLastUser(ProfileText("name"));
        co_await SetupLocations();
    } catch (...) {
        // A catch handler may not contain co_await, so the exception is carried out of it and
        // logged below.
        failure = std::current_exception();
    }
    if (failure) {
        co_await AuthLog("LoginPage.CompleteAuthenticatedLoginAsync", "Post-auth setup failed. trigger=" + trigger, failure);
        UpdateAutoLogin(false);
        btnLogin->Visibility(Visibility::Visible);
        txtStatus->Visibility(Visibility::Visible);
        txtStatus->Text("Error loading locations for account");
        txtStatusDetail->Text("");
        co_return;
    }
    std::string versionText = App::version.Get();
    if (App::isBetaVersion) versionText += " Beta";
    Utils::StartWriteErrorLog(ErrorCategory::Login, versionText, "Login with version " + versionText);
    App::LogDisabledLocalSettings();
    // Without a frame the login still stands, but no page is opened.
    if (auto* frame = Frame()) frame->Navigate(PageTypes::SelectPatientPage);
}

// The locations come first because the current one is chosen from them, and the folder and
// location loads start only once that is settled. An exception from any step goes to the caller,
// which turns it into its own failure text.
LoginPage::Task LoginPage::SetupLocations() {
    txtStatusDetail->Text("Connecting to cloud");
    co_await Background([] {
        StorageMgr::Instance()->CallDataStoreAsync(DataStoreMethod::LoadLocationsAsync, DataStoreMethodArgs{});
    });
    mLocations = StorageMgr::Instance()->Locations();
    if (!mLocations || mLocations->Empty()) throw std::runtime_error("Location required");
    txtStatusDetail->Text("");
    // A location already set is kept only if the loaded list contains it, compared as text. An id
    // that is not in the list is replaced like an empty one.
    const auto current = App::aLocationId.Get();
    if (!current || current->empty()) {
        SetLocation();
    } else {
        bool found = false;
        for (const auto& location : mLocations->Snapshot()) {
            if (location && location->Id.ToString() == *current) found = true;
        }
        if (!found) SetLocation();
    }
    co_await Background([] { ConfigService::LoadInboxSubFoldersWithExportFolders(std::nullopt); });
    co_await Background([] { StorageMgr::LoadLocationInfoAsync(); });
}

// Writes the chosen id to App and to the settings. The "locationid" claim counts only when there
// is a single location and the claim parses as a GUID; in the other cases the first location is
// taken. With locations A and B the result is A, whatever the claim says.
void LoginPage::SetLocation() {
    const auto locations = mLocations ? mLocations->Snapshot() : std::vector<std::shared_ptr<Location>>{};
    if (locations.empty()) throw std::runtime_error("Location required");
    std::string chosen;
    if (locations.size() == 1) {
        const std::string claim = ProfileText("locationid");
        chosen = !claim.empty() && Platform::Runtime::Guid::TryParse(claim) ? claim : locations.front()->Id.ToString();
    } else {
        chosen = locations.front()->Id.ToString();
    }
    App::aLocationId = chosen;
    mAppSettings.Insert(kDefaultLocationIdKey, chosen);
}

void LoginPage::SetLastUser(const std::string& name) { mAppSettings.Insert(kLastUserNameKey, name); }

// The setting holds the text "true" or "false", so whoever reads it has to compare text.
void LoginPage::UpdateAutoLogin(bool on) {
    App::aAutoLogin = on;
    mAppSettings.Insert(kAutoLoginKey, on ? "true" : "false");
}

// The second login button follows the preference: it shows only while single sign-on is opted out
// of.
void LoginPage::OptOutSSO(bool on) {
    App::aOptOutSSO = on;
    mAppSettings.Insert(kOptOutSsoKey, on ? "true" : "false");
    btnLoginNoSSO->Visibility(on ? Visibility::Visible : Visibility::Collapsed);
}

// Catches what DoLogin does not handle itself, such as a log line that cannot be written. The
// click events drop the task, so the exception would otherwise reach nobody.
LoginPage::Task LoginPage::GuardedLogin(std::string source, std::string trigger) {
    const auto keep = weak_from_this().lock();
    std::exception_ptr escaped;
    try {
        co_await DoLogin(trigger);
    } catch (...) {
        escaped = std::current_exception();
    }
    if (escaped && *mAlive) {
        ShowUsable();
        LogEscaped(source, escaped);
    }
}

// The preference is written even while a login is running; only the new login is held back. A
// failure to write it is logged and does not stop the login.
LoginPage::Task LoginPage::btnLogin_Click() {
    try {
        OptOutSSO(false);
    } catch (...) {
        LogEscaped("LoginPage.btnLogin_Click", std::current_exception());
    }
    if (isLoginWindowOpened) co_return;
    co_await GuardedLogin("LoginPage.btnLogin_Click", "LoginPage.btnLogin_Click");
}

// The opt-out set here also keeps CompleteAuthenticatedLoginAsync from turning automatic login on.
LoginPage::Task LoginPage::btnLoginNoSSO_Click() {
    try {
        OptOutSSO(true);
    } catch (...) {
        LogEscaped("LoginPage.btnLoginNoSSO_Click", std::current_exception());
    }
    if (isLoginWindowOpened) co_return;
    co_await GuardedLogin("LoginPage.btnLoginNoSSO_Click", "LoginPage.btnLoginNoSSO_Click");
}

// Enter submits from either box; OldLogin checks the user name itself.
LoginPage::Task LoginPage::txtUsername_KeyUp(VirtualKey key) {
    if (key != VirtualKey::Enter) co_return;
    co_await OldLogin();
}

LoginPage::Task LoginPage::pwdPassword_KeyUp(VirtualKey key) {
    if (key != VirtualKey::Enter) co_return;
    co_await OldLogin();
}

void LoginPage::pwdPassword_KeyDown(VirtualKey /*key*/) {}

void LoginPage::pwdPassword_Loaded() {
    // Skips to the password only when the name is filled in already, as the constructor does from
    // the last user name.
    if (!Platform::Runtime::Text::IsBlank(txtUsername->Text())) pwdPassword->Focus(FocusState::Programmatic);
}

// Catches on two levels: the inner one turns a failed sign-in into "Login failed", the outer one
// takes what goes wrong around it, such as the connectivity check.
LoginPage::Task LoginPage::OldLogin() {
    const auto keep = weak_from_this().lock();
    std::exception_ptr escaped;
    try {
        const bool connected = co_await Background([] { return App::IsConnectedToInternet(); });
        if (!connected) {
            co_await Background([] {
                Utils::ShowInfoDialogAsync(
                    "Internet connectivity appears to have been lost.  Please check your connection and try again",
                    "Internet Connection Lost");
            });
            co_return;
        }
        const std::string userName = txtUsername->Text();
        // Asks for no more than an '@': "ann" is turned away, "ann@x" goes on. The check runs
        // before the ring starts, so returning here leaves nothing to reset.
        if (userName.find('@') == std::string::npos) {
            txtStatus->Text("Please enter a valid email address");
            txtUsername->Focus(FocusState::Programmatic);
            txtUsername->SelectAll();
            co_return;
        }
        const std::string password = pwdPassword->Password();
        std::exception_ptr failed;
        try {
            btnLogin->Focus(FocusState::Programmatic);
            txtStatus->Text("");
            txtStatusDetail->Text("");
            progressRing->IsActive(true);
            btnLogin->Content("Logging in...");
            co_await Platform::Runtime::Delay(std::chrono::milliseconds(1000));
            // A named variable for the reason given in TrySilentRestoreAndContinue.
            auto signIn = [userName, password] { LegacySignIn::AuthenticateSetupAsync(userName, password); };
            co_await Background(std::move(signIn));
            // Stored only after the sign-in went through, so a mistyped name does not replace the
            // remembered one.
            SetLastUser(userName);
            co_await SetupLocations();
            if (!App::isStoreVersion) {
                Utils::StartWriteErrorLog(ErrorCategory::Login, App::version.Get(),
                                                   "Login with sideloaded version " + App::version.Get());
            }
            // std::stoi throws on an empty or non-numeric text, and the catch below turns that
            // into "Login failed"; "2" gives 2.
            App::aTenantStatus = std::stoi(ProfileText("tenantstatus"));
            if (auto* frame = Frame()) frame->Navigate(PageTypes::SelectPatientPage);
        } catch (...) {
            failed = std::current_exception();
        }
        // Support sees why; the user sees "Login failed".
        if (failed) co_await AuthLog("LoginPage.OldLogin", "Legacy sign-in failed.", failed);
        if (failed && *mAlive) {
            txtStatusDetail->Text("");
            txtStatus->Text("Login failed");
            pwdPassword->Focus(FocusState::Programmatic);
            pwdPassword->SelectAll();
        }
        // Reached after success and failure alike, so in both cases the ring stops and the button
        // gets its caption back.
        if (*mAlive) {
            progressRing->IsActive(false);
            btnLogin->IsEnabled(true);
            btnLogin->Content(kLoginCaption);
        }
    } catch (...) {
        escaped = std::current_exception();
    }
    if (escaped && *mAlive) {
        ShowUsable();
        LogEscaped("LoginPage.OldLogin", escaped);
    }
}

} // namespace TalWinRT
