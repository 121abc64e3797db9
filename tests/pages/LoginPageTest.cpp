/*
 * Runs the login page inside a real frame against a fake identity provider, a fake cloud and a
 * stub for the page that follows. Each test arranges stored settings, tokens or faults, opens the
 * page, runs a click or key handler to its end, and then compares the status text, the buttons,
 * the saved settings and the sign-in log. Arrivals at the stub page tell whether the login went
 * through. Much of the state is static, in App, the settings and the authentication service, so
 * tests that loop over cases set it again for each round.
 */
#include "pages/login/LoginPage.h"

#include "PagesTestSupport.h"

#include "appcore/EnvConfig.h"
#include "platform/xaml/FrameworkElement.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace TalWinRT;
using Platform::Xaml::Visibility;
using Line = StorageTest::LogLine;
using Browser = TestKit::FakeIdentityProvider::BrowserAction;
using PagesTest::StubSelectPatientPage;

class LoginPageTest : public PagesTest::PagesFixture {
protected:
    void SetUp() override {
        PagesFixture::SetUp();
        // The frame finds pages by name, so the page has to be registered before Open navigates to
        // it.
        LoginPage::Register();
        // A failed navigation arrives as an event holding an exception pointer. Rethrowing it is
        // the way to get at its message, and ADD_FAILURE turns it into a test failure that names
        // the page.
        frame.AddNavigationFailed([](Platform::Xaml::Frame&, Platform::Xaml::NavigationFailedEventArgs& e) {
            try {
                std::rethrow_exception(e.Exception);
            } catch (const std::exception& error) {
                ADD_FAILURE() << "navigation to " << e.SourcePageType << " failed: " << error.what();
            }
        });
    }

    // A new login page in the frame, kept until the next one so that the test can still
    // read it after it has navigated away.
    LoginPage& Open() {
        EXPECT_TRUE(frame.Navigate(LoginPage::FullName));
        shown = std::dynamic_pointer_cast<LoginPage>(frame.Content());
        // The caller gets a reference, so a missing page can't be handed back as null. Throwing
        // ends the test here with a clear reason.
        if (!shown) throw std::runtime_error("no login page");
        return *shown;
    }

    // The sign-in log's entries without their exception lines. The line's own user field
    // is the last " user=": the page's messages carry one of their own.
    static std::vector<Line> SignInLog() {
        // Each entry is found by its markers rather than by columns. A line that doesn't start
        // with "[" or lacks one of the three markers is skipped, which drops the exception lines
        // written below an entry. If the file doesn't exist, the loop reads nothing and the result
        // is empty.
        std::ifstream in(DiagnosticsFile("auth-session.log"));
        std::vector<Line> out;
        std::string line;
        while (std::getline(in, line)) {
            const auto cat = line.find("] category=");
            const auto msg = line.find(" message=");
            const auto user = line.rfind(" user=");
            if (line.empty() || line[0] != '[' || cat == std::string::npos || msg == std::string::npos ||
                user == std::string::npos) {
                continue;
            }
            // 11 and 9 are the lengths of "] category=" and " message=". From "[t] category=A
            // message=B user=x user=y" this takes "A" and "B user=x", since user points at the
            // last marker. The third field stays empty, so expected lines have to leave it empty
            // as well.
            out.push_back({line.substr(cat + 11, msg - cat - 11), line.substr(msg + 9, user - msg - 9), {}});
        }
        return out;
    }

    std::string Email() const { return idp.User().Email; }

    Platform::Xaml::Frame frame;
    std::shared_ptr<LoginPage> shown;
};

// Each case is one combination of stored state at page load, and the log must match line for line,
// so it also proves that no extra step ran. A stored token alone isn't enough to restore: it takes
// either autologin, or a pending recovery together with a last user.
TEST_F(LoginPageTest, StartStatesDecideBetweenRestoreSignInAndWaiting) {
    struct Case {
        const char* what;
        bool autoLogin;
        bool storedToken;
        bool pending;
        // nullopt means that no name is stored. The case with two blanks is stored and shown in
        // the box, yet the log says hasLastUsername=False and the page waits.
        std::optional<std::string> lastUser;
        bool optOut;
        bool staging;
        // Expectations
        std::function<std::vector<Line>(const std::string& email)> log;
        // Counts visits to the provider's page. A silent restore signs in with 0 of them, so this
        // tells it apart from a login through the browser.
        int authorizeRequests;
        bool navigated;
        const char* status;
        bool noSsoShown;
    };
    const std::string evaluating = "Evaluating login-page recovery. ";
    const std::vector<Case> cases = {
        {"autologin with a stored token restores silently", true, true, false, "ann.smith@example.com", false, false,
         [&](const std::string& email) {
             return std::vector<Line>{
                 {"LoginPage.SetupLogin", evaluating + "autoLogin=True pendingSessionRecovery=False hasLastUsername=True optOutSSO=False", ""},
                 {"LoginPage.SetupLogin.AutoLogin.SilentRestore", "Silent session refresh succeeded.", ""},
                 {"LoginPage.TrySilentRestoreAndContinue",
                  "Silent session restore succeeded. trigger=LoginPage.SetupLogin.AutoLogin user=" + email, ""}};
         },
         0, true, "Login to continue", false},
        {"autologin without a token opens the provider's page", true, false, false, std::nullopt, false, false,
         [&](const std::string& email) {
             return std::vector<Line>{
                 {"LoginPage.SetupLogin", evaluating + "autoLogin=True pendingSessionRecovery=False hasLastUsername=False optOutSSO=False", ""},
                 {"LoginPage.SetupLogin.AutoLogin.SilentRestore", "Silent session refresh skipped because no refresh token is stored.", ""},
                 {"LoginPage.DoLogin", "Starting login attempt. trigger=LoginPage.SetupLogin.AutoLogin autoLogin=True optOutSSO=False hasLastUsername=False", ""},
                 {"LoginPage.DoLogin", "Login attempt succeeded. trigger=LoginPage.SetupLogin.AutoLogin user=" + email, ""}};
         },
         1, true, "Login to continue", false},
        {"a pending recovery with a last user restores", false, true, true, "ann.smith@example.com", false, false,
         [&](const std::string& email) {
             return std::vector<Line>{
                 {"LoginPage.SetupLogin", evaluating + "autoLogin=False pendingSessionRecovery=True hasLastUsername=True optOutSSO=False", ""},
                 {"LoginPage.SetupLogin.SessionRecovery.SilentRestore", "Silent session refresh succeeded.", ""},
                 {"LoginPage.TrySilentRestoreAndContinue",
                  "Silent session restore succeeded. trigger=LoginPage.SetupLogin.SessionRecovery user=" + email, ""}};
         },
         0, true, "Login to continue", false},
        {"a pending recovery with an empty last user waits", false, true, true, "  ", false, false,
         [&](const std::string&) {
             return std::vector<Line>{
                 {"LoginPage.SetupLogin", evaluating + "autoLogin=False pendingSessionRecovery=True hasLastUsername=False optOutSSO=False", ""},
                 {"LoginPage.SetupLogin", "No automatic login attempt was started from page load.", ""}};
         },
         0, false, "Login to continue", false},
        {"the opt-out shows its button and waits", false, false, false, std::nullopt, true, false,
         [&](const std::string&) {
             return std::vector<Line>{
                 {"LoginPage.SetupLogin", evaluating + "autoLogin=False pendingSessionRecovery=False hasLastUsername=False optOutSSO=True", ""},
                 {"LoginPage.SetupLogin", "No automatic login attempt was started from page load.", ""}};
         },
         0, false, "Login to continue", true},
        {"staging names itself", false, false, false, std::nullopt, false, true,
         [&](const std::string&) {
             return std::vector<Line>{
                 {"LoginPage.SetupLogin", evaluating + "autoLogin=False pendingSessionRecovery=False hasLastUsername=False optOutSSO=False", ""},
                 {"LoginPage.SetupLogin", "No automatic login attempt was started from page load.", ""}};
         },
         0, false, "STAGING", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // From here to the counters, the round wipes what the one before left behind: log, last
        // user, tokens, App values and data store. Without this, a token saved by an earlier
        // successful login would turn the case without a token into a silent restore.
        std::filesystem::remove(DiagnosticsFile("auth-session.log"));
        App::mAppSettings().Remove(LoginPage::kLastUserNameKey);
        if (c.lastUser) App::mAppSettings().Insert(LoginPage::kLastUserNameKey, *c.lastUser);
        for (const auto& stored : vault->FindAllByResource(AuthenticationService::RefreshTokenVaultResource)) vault->Remove(stored);
        if (c.storedToken) StoreRefreshToken();
        App::aAutoLogin = c.autoLogin;
        App::aPendingSessionRecoveryLogin = c.pending;
        App::aOptOutSSO = c.optOut;
        // Planted so that the check after Open can show that the page drops a user remaining from
        // an earlier session.
        App::aMobileServiceUser = MobileServiceUser{"left-over", "token"};
        App::aAuth0User = std::nullopt;
        App::aApiToken = std::nullopt;
        if (c.staging) App::CurrentEnvironment = EnvConfig::Envs::STAGING();
        store = StorageMgr::InstallFreshInstance();
        // The provider keeps its requests over all rounds, so a case is judged by the difference.
        const size_t authorizeBefore = idp.AuthorizeRequests().size();
        StubSelectPatientPage::arrivals = 0;

        auto& page = Open();
        // Read before SetupLogin has been run to its end, so this is the text the page opens with.
        EXPECT_EQ(page.txtStatus->Text(), c.status);
        if (c.lastUser) {
            EXPECT_EQ(page.txtUsername->Text(), *c.lastUser);
        }
        EXPECT_EQ(page.txtUsername->Visibility(), Visibility::Collapsed);
        EXPECT_EQ(page.pwdPassword->Visibility(), Visibility::Collapsed);
        // Passes when no user is set or when a different one is; what matters is that the planted
        // one is gone.
        EXPECT_FALSE(App::aMobileServiceUser.Get() && App::aMobileServiceUser.Get()->UserId == "left-over");
        rt.RunToCompletion(page.SetupLogin());
        // Waits for the fake browser to finish, so that none of its work runs on into the checks
        // or into the next round.
        idp.JoinBrowser();

        EXPECT_EQ(SignInLog(), c.log(Email()));
        // The flag is cleared even when the blank last user kept the page from trying, so a failed
        // or skipped recovery can't repeat itself at the next load.
        EXPECT_FALSE(App::aPendingSessionRecoveryLogin.load()) << "tried at most once";
        EXPECT_EQ(idp.AuthorizeRequests().size() - authorizeBefore, static_cast<size_t>(c.authorizeRequests));
        EXPECT_EQ(PagesTest::StubSelectPatientPage::arrivals, c.navigated ? 1 : 0);
        if (c.navigated) {
            EXPECT_EQ(Setting(LoginPage::kAutoLoginKey), "true") << "single sign-on signs in by itself next time";
            EXPECT_EQ(Setting(LoginPage::kLastUserNameKey), Email());
            // The location chosen during login is also stored as the default one.
            EXPECT_EQ(Setting(LoginPage::kDefaultLocationIdKey), App::aLocationId.Get());
        } else {
            EXPECT_EQ(page.btnLoginNoSSO->Visibility(), c.noSsoShown ? Visibility::Visible : Visibility::Collapsed);
            EXPECT_EQ(page.txtStatusDetail->Text(), "");
        }
        // Ends the staging override here, as it would otherwise change the status text of pages
        // opened later.
        App::CurrentEnvironment = std::nullopt;
    }
}

TEST_F(LoginPageTest, ClosingTheProvidersPageTurnsAutologinOffAndTheOptOutOn) {
    idp.Browser = Browser::Close;
    auto& page = Open();
    rt.RunToCompletion(page.btnLogin_Click());
    idp.JoinBrowser();
    // A cancel stores both settings: no login by itself at the next start, and the opt-out button
    // on view. The time-out test below expects both settings to stay untouched.
    EXPECT_EQ(Setting(LoginPage::kAutoLoginKey), "false");
    EXPECT_EQ(Setting(LoginPage::kOptOutSsoKey), "true");
    EXPECT_EQ(page.btnLoginNoSSO->Visibility(), Visibility::Visible);
    EXPECT_EQ(page.btnLogin->Visibility(), Visibility::Visible);
    EXPECT_EQ(page.txtStatus->Visibility(), Visibility::Visible);
    EXPECT_FALSE(page.isLoginWindowOpened);
    // Just the last entry is compared, because opening the page and starting the login have
    // already written theirs.
    EXPECT_EQ(SignInLog().back(),
              (Line{"LoginPage.DoLogin", "Login attempt ended with an error. trigger=LoginPage.btnLogin_Click error=UserCancel", ""}));
    EXPECT_EQ(page.txtStatus->Text(), "Sign-in was cancelled. Press Login to try again.");
    EXPECT_EQ(PagesTest::StubSelectPatientPage::arrivals, 0);
}

// A browser that never came back in time, or could not be opened, is neither a cancel nor
// the provider's refusal: the page says what happened, and single sign-on stays on.
TEST_F(LoginPageTest, ATimedOutOrUnopenedBrowserSaysWhatHappenedAndKeepsSingleSignOn) {
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::string status, logged;
    } cases[] = {
        {"time-out",
         [this] {
             idp.Browser = Browser::Close;
             // Closing the browser normally reports a cancel. With an empty handler nothing is
             // reported, so the sign-in hears no answer and runs into the short limit set next.
             idp.OnClose = [] {};
             AuthenticationService::SetSignInTimeout(std::chrono::milliseconds(200));
         },
         "Sign-in timed out: no answer came back from the browser. Press Login to try again.", "SignInTimedOut"},
        {"no browser", [] { Platform::Net::UriLauncher::SetOpener([](const std::string&) { return false; }); },
         "Sign-in could not start: the browser could not be opened. Press Login to try again.",
         "browser_unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        auto& page = Open();
        // Read after the page has opened but before the click, so the comparison below measures
        // the click alone.
        const auto autoLogin = Setting(LoginPage::kAutoLoginKey);
        rt.RunToCompletion(page.btnLogin_Click());
        idp.JoinBrowser();
        // Sets a long limit again right after the click, so that the 200 ms don't apply to the
        // next round.
        AuthenticationService::SetSignInTimeout(std::chrono::minutes(5));
        EXPECT_EQ(page.txtStatus->Text(), c.status);
        EXPECT_EQ(SignInLog().back(),
                  (Line{"LoginPage.DoLogin",
                        "Login attempt ended with an error. trigger=LoginPage.btnLogin_Click error=" + c.logged, ""}));
        // Compared with "true" rather than "false", because the setting may also be absent, which
        // counts as no opt-out too.
        EXPECT_NE(Setting(LoginPage::kOptOutSsoKey), "true");
        EXPECT_EQ(Setting(LoginPage::kAutoLoginKey), autoLogin);
        EXPECT_EQ(page.btnLogin->Visibility(), Visibility::Visible);
        EXPECT_EQ(StubSelectPatientPage::arrivals, 0);
    }
}

TEST_F(LoginPageTest, AFailedSignInSaysWhyAndTheButtonComesBack) {
    // A new workstation without its deployment file: no identity provider to go to.
    App::auth0BaseUri = std::string();
    auto& page = Open();
    rt.RunToCompletion(page.btnLogin_Click());
    EXPECT_EQ(page.txtStatus->Visibility(), Visibility::Visible);
    // The status is the prefix "Sign-in failed: " followed by the message of the error, so the
    // user reads the actual cause.
    EXPECT_EQ(page.txtStatus->Text(), "Sign-in failed: The identity provider's address is not configured.");
    EXPECT_EQ(page.btnLogin->Visibility(), Visibility::Visible);
    // The flag marks a sign-in in progress and has to be cleared on failure as well as on success;
    // a click that arrives during a sign-in doesn't start another.
    EXPECT_FALSE(page.isLoginWindowOpened);
    EXPECT_EQ(StubSelectPatientPage::arrivals, 0);
}

TEST_F(LoginPageTest, ASignInThatRaisesWithoutAMessageIsAFailure) {
    // The provider answers, then the sign-in fails on its way with an exception that says
    // nothing.
    const auto token = AuthenticationService::AddStatusUpdated([](const void*, const AuthStatusUpdatedEventArgs&) {
        // Status listeners run in the middle of the sign-in, so throwing from one breaks it after
        // the provider has answered. The empty message tests the fallback: status and log both say
        // "unknown failure" instead of ending in nothing, and the login doesn't count as a
        // success.
        throw std::runtime_error("");
    });
    auto& page = Open();
    rt.RunToCompletion(page.btnLogin_Click());
    idp.JoinBrowser();
    // The listener list is static, so the throwing one is removed before the checks; left in
    // place, it would break sign-ins in later tests.
    AuthenticationService::RemoveStatusUpdated(token);
    EXPECT_EQ(StubSelectPatientPage::arrivals, 0);
    EXPECT_EQ(page.txtStatus->Text(), "Sign-in failed: unknown failure");
    EXPECT_EQ(page.btnLogin->Visibility(), Visibility::Visible);
    EXPECT_EQ(SignInLog().back(),
              (Line{"LoginPage.DoLogin",
                    "Login attempt ended with an error. trigger=LoginPage.btnLogin_Click error=unknown failure", ""}));
}

// How the location is settled: with one location, a claim that is a GUID is used as it came and a
// malformed one gives way to that location. With several locations, no claim and a stored id that
// isn't among them, the first is used. With none, the login stops after authentication.
TEST_F(LoginPageTest, LocationsSettleByClaimCountAndStoredId) {
    struct Case {
        const char* what;
        int extraLocations;             // beside the fake's default one; -1: none at all
        // An empty string is a claim without a value, which is different from nullopt, where the
        // claim isn't set at all.
        std::optional<std::string> claim;  // the access token's location claim
        std::optional<std::string> current;
        // Which location ends current: "claim", "default" (the fake's first), "first"
        const char* expect;
    };
    const std::vector<Case> cases = {
        {"one location, claim not a GUID: the only location", 0, "not-a-guid", std::nullopt, "default"},
        {"one location, claim a GUID: the claim as it came", 0, "0b6f9f6e-7d2a-4f7e-9a57-3c1f2b0d8e22", std::nullopt, "claim"},
        {"three locations, stored id unknown: the first", 2, std::string(), "11111111-2222-3333-4444-555555555555", "first"},
        {"no locations: error and no navigation", -1, std::string(), std::nullopt, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store = StorageMgr::InstallFreshInstance();
        // Replaces the load with one that does nothing, so the store's list stays empty whatever
        // the cloud holds.
        if (c.extraLocations < 0) Script(DataStoreMethod::LoadLocationsAsync, [] {});
        // The cloud isn't reset between rounds, so added locations stay. The cases that need
        // exactly one location therefore have to come before the one that adds two.
        for (int i = 0; i < c.extraLocations; ++i) cloud.AddLocation({{"name", "Branch " + std::to_string(i)}});
        // Takes a copy, changes the claim and hands it back, so the next token the provider issues
        // carries it.
        auto user = idp.User();
        user.LocationId = c.claim;
        idp.SetUser(user);
        App::aLocationId = c.current;
        // Removed so that finding the value below proves that this login stored it.
        App::mAppSettings().Remove(LoginPage::kDefaultLocationIdKey);
        StubSelectPatientPage::arrivals = 0;
        auto& page = Open();
        rt.RunToCompletion(page.btnLogin_Click());
        idp.JoinBrowser();
        const std::string expect = c.expect;
        // The provider accepted the user, but without a location the page stays: the button
        // returns, autologin is switched off, and the log names the step after authentication as
        // the one that failed.
        if (expect == "none") {
            EXPECT_EQ(page.txtStatus->Text(), "Error loading locations for account");
            EXPECT_EQ(page.txtStatus->Visibility(), Visibility::Visible);
            EXPECT_EQ(page.btnLogin->Visibility(), Visibility::Visible);
            EXPECT_EQ(Setting(LoginPage::kAutoLoginKey), "false");
            EXPECT_EQ(StubSelectPatientPage::arrivals, 0);
            const auto log = AuthLog();
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back().category, "LoginPage.CompleteAuthenticatedLoginAsync");
            EXPECT_EQ(log.back().message, "Post-auth setup failed. trigger=LoginPage.btnLogin_Click");
            EXPECT_EQ(log.back().exceptionMessage, "Location required");
            // No location was chosen, so the checks below don't apply to this case.
            continue;
        }
        const auto locations = cloud.Locations();
        std::string want;
        if (expect == "claim") want = *c.claim;
        if (expect == "default") want = cloud.DefaultLocationId();
        // Taken from the store's loaded list, the one the app works with, so the test doesn't rely
        // on the order in which the cloud added them.
        if (expect == "first") want = StorageMgr::Instance()->Locations()->GetAt(0)->Id.ToString();
        EXPECT_EQ(App::aLocationId.Get(), want);
        EXPECT_EQ(Setting(LoginPage::kDefaultLocationIdKey), want);
        EXPECT_EQ(StubSelectPatientPage::arrivals, 1);
    }
}

TEST_F(LoginPageTest, AClickDuringASignInChangesTheOptOutButStartsNoSecondSignIn) {
    auto& page = Open();
    // The handler runs up to its first wait before it returns, so the flag is already set and the
    // status hidden without the runtime being driven. The task is kept and finished further down.
    auto first = page.btnLoginNoSSO_Click();
    EXPECT_TRUE(page.isLoginWindowOpened);
    EXPECT_EQ(page.txtStatus->Visibility(), Visibility::Collapsed);
    // The second click is run to its end before the first is waited for. It records its own
    // choice, so the opt-out becomes "false" and its button disappears, but it finds the flag set
    // and opens no sign-in.
    rt.RunToCompletion(page.btnLogin_Click());
    EXPECT_EQ(Setting(LoginPage::kOptOutSsoKey), "false");
    EXPECT_EQ(page.btnLoginNoSSO->Visibility(), Visibility::Collapsed);
    rt.RunToCompletion(first);
    idp.JoinBrowser();
    // One visit to the provider for two clicks is the proof that the second started nothing.
    EXPECT_EQ(idp.AuthorizeRequests().size(), 1u);
    EXPECT_EQ(StubSelectPatientPage::arrivals, 1);
}

TEST_F(LoginPageTest, ASignInThatRaisesEndsLikeAnErrorResultAndLeavesTheButtonsWorking) {
    // The provider cannot be reached: discovery fails and the sign-in raises.
    App::auth0BaseUri = std::string("http://127.0.0.1:9");
    // A copy of the current settings: changing it has no effect until Install puts it in place.
    // The same copy is changed and installed again for the second click.
    auto settings = DeploymentSettings::Current();
    settings.IdentityProviderDomain = "127.0.0.1:9";
    DeploymentSettings::Install(settings);
    auto& page = Open();
    rt.RunToCompletion(page.btnLogin_Click());
    EXPECT_FALSE(page.isLoginWindowOpened);
    EXPECT_EQ(page.btnLogin->Visibility(), Visibility::Visible);
    EXPECT_EQ(page.txtStatus->Visibility(), Visibility::Visible);
    const auto log = SignInLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().category, "LoginPage.DoLogin");
    // Just the beginning is compared, as the text after "error=" comes from the failed connection
    // and isn't fixed.
    EXPECT_TRUE(log.back().message.starts_with("Login attempt ended with an error. trigger=LoginPage.btnLogin_Click error="))
        << log.back().message;
    // The page is usable: the next click signs in.
    App::auth0BaseUri = idp.BaseUrl();
    settings.IdentityProviderDomain = "127.0.0.1";
    DeploymentSettings::Install(settings);
    // The same page object is used again, so this click succeeds only if the failure before it
    // cleared the flag.
    rt.RunToCompletion(page.btnLogin_Click());
    idp.JoinBrowser();
    EXPECT_EQ(StubSelectPatientPage::arrivals, 1);
}

// Walks one page through the password sign-in in the order of its checks: first the form of the
// name, then the connection, then the provider's answer. Each step puts right what stopped the one
// before, so the steps depend on their order.
TEST_F(LoginPageTest, TheLegacySignInChecksTheNameAndTheConnectionAndRestoresTheButton) {
    auto& page = Open();
    // The boxes are hidden by the page; whoever reaches this path has shown them.
    page.txtUsername->Visibility(Visibility::Visible);
    page.pwdPassword->Visibility(Visibility::Visible);
    // No "@": nothing is sent.
    page.txtUsername->Text("ann.smith");
    page.pwdPassword->Password("secret");
    // Enter in either box submits, so no click is needed. The name lacks an "@" and is refused
    // before the connection is looked at.
    rt.RunToCompletion(page.pwdPassword_KeyUp(Platform::Xaml::VirtualKey::Enter));
    EXPECT_EQ(page.txtStatus->Text(), "Please enter a valid email address");
    EXPECT_EQ(Platform::Xaml::FrameworkElement::FocusedByCode(), page.txtUsername.get());
    // The rejected name is focused and wholly selected, so typing replaces it.
    EXPECT_EQ(page.txtUsername->SelectedText(), "ann.smith");
    EXPECT_TRUE(idp.Server().RequestsTo("POST", "/oauth/ro").empty());

    // Another key does nothing.
    page.txtStatus->Text("");
    // The name is still invalid and the status was just emptied, so if Space submitted, the
    // message would be back.
    rt.RunToCompletion(page.txtUsername_KeyUp(Platform::Xaml::VirtualKey::Space));
    EXPECT_EQ(page.txtStatus->Text(), "");

    // Offline: the dialog with its two blanks, the ring stays off.
    GoOffline();
    // A well-formed address passes the first check, and the attempt gets as far as the connection.
    page.txtUsername->Text(Email());
    // Queued beforehand, because the handler doesn't end until its dialog has been answered.
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    rt.RunToCompletion(page.txtUsername_KeyUp(Platform::Xaml::VirtualKey::Enter));
    ASSERT_EQ(dialogs->Shown().size(), 1u);
    EXPECT_EQ(dialogs->Shown()[0].Content,
              "Internet connectivity appears to have been lost.  Please check your connection and try again");
    EXPECT_EQ(dialogs->Shown()[0].Title, "Internet Connection Lost");
    EXPECT_FALSE(page.progressRing->IsActive());
    // Brings the connection back; otherwise the next attempts would end in the same dialog and
    // never test the password.
    Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);

    // A wrong password: "Login failed", the password selected, the button back.
    page.pwdPassword->Password("wrong");
    // Started but not yet driven to its end, so that the state in between can be seen.
    auto failing = page.pwdPassword_KeyUp(Platform::Xaml::VirtualKey::Enter);
    // Runs the UI thread just until the ring turns. Running to completion here would skip past
    // "Logging in...", as the label is put back when the attempt ends.
    rt.Ui().RunUntil([&] { return page.progressRing->IsActive(); });
    EXPECT_EQ(page.btnLogin->Content(), "Logging in...");
    rt.RunToCompletion(failing);
    EXPECT_EQ(page.txtStatus->Text(), "Login failed");
    EXPECT_EQ(Platform::Xaml::FrameworkElement::FocusedByCode(), page.pwdPassword.get());
    EXPECT_TRUE(page.pwdPassword->IsAllSelected());
    EXPECT_FALSE(page.progressRing->IsActive());
    EXPECT_EQ(page.btnLogin->Content(), "Login");
    EXPECT_EQ(StubSelectPatientPage::arrivals, 0);

    // The right one, with "&" and "=" in it: signed in and on to the patient page. The
    // legacy sign-in sets no API token, so the data store's loads need one left from before.
    App::aApiToken = std::string("fake-access-token");
    auto user = idp.User();
    // In a form body, an unescaped "se&cr=et" would be split into "se" and a separate field "cr".
    // Signing in with it shows that the password arrives whole.
    user.Password = "se&cr=et";
    idp.SetUser(user);
    page.pwdPassword->Password("se&cr=et");
    rt.RunToCompletion(page.pwdPassword_KeyUp(Platform::Xaml::VirtualKey::Enter));
    EXPECT_EQ(page.txtStatus->Text(), "");
    EXPECT_EQ(StubSelectPatientPage::arrivals, 1);
    // The password path remembers the name just as single sign-on does, so the next start can fill
    // it in.
    EXPECT_EQ(Setting(LoginPage::kLastUserNameKey), Email());
    EXPECT_EQ(App::aTenantStatus.load(), 2);
    ASSERT_TRUE(App::aMobileServiceUser.Get().has_value());
}

TEST_F(LoginPageTest, ThePictureShowsTheLogosStatusAndButton) {
    auto& page = Open();
    // Gives the detail line some text, so that the saved picture shows it too.
    page.txtStatusDetail->Text("Connecting to cloud");
    const QImage image = Grab(*frame.Widget(), 1280, 800, "login-page.png");
    // Stops here for an empty picture, since reading pixels from it would say nothing about the
    // page.
    ASSERT_FALSE(image.isNull());
    // The pixel positions below count on this size: (640, 400) is the exact centre, inside the
    // card, and (20, 20) lies near the corner, outside it.
    EXPECT_EQ(image.size(), QSize(1280, 800));
    // The card stands white in the middle of the tinted page.
    EXPECT_EQ(image.pixelColor(640, 400).name(), QString("#ffffff"));
    EXPECT_EQ(image.pixelColor(20, 20).name(), QString("#f3f6f9"));
}

} // namespace
