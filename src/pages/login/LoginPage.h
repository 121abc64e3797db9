#pragma once

#include "cloud/auth/AuthenticationService.h"
#include "model/Location.h"
#include "platform/runtime/UiTask.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/InputEvents.h"
#include "platform/xaml/ObservableCollection.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/PasswordBox.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/TextBox.h"

#include <exception>
#include <memory>
#include <string>

namespace Platform::Storage {
class ApplicationDataContainer;
}

namespace TalWinRT {

// The page shown while nobody is signed in. It signs the user in (silently when automatic
// login or a session recovery allows it, else through the provider's page in the browser),
// keeps the two sign-in preferences, settles the current location, loads the folder
// bindings and reference data, then opens the patient selection page.
//
// Everything runs on the UI thread; the sign-in and the loads wait on the pool. A failure
// that escapes a handler is logged in "auth-session.log" and leaves the page usable.
class LoginPage : public Platform::Xaml::Page, public std::enable_shared_from_this<LoginPage> {
public:
    using Task = Platform::Runtime::UiTask<>;
    using LocationCollection = Platform::Xaml::ObservableCollection<std::shared_ptr<Location>>;

    static constexpr const char* FullName = "TalWinRT.LoginPage";
    static constexpr const char* LayoutFile = "LoginPage.xml";
    // Makes the page known to frames.
    static void Register();

    LoginPage();
    ~LoginPage() override;

    // ---- Fields
    Platform::Storage::ApplicationDataContainer& mAppSettings;
    std::shared_ptr<LocationCollection> mLocations;
    bool isLoginWindowOpened = false;

    // ---- Controls (from the layout)
    std::shared_ptr<Platform::Xaml::ProgressRing> progressRing;
    std::shared_ptr<Platform::Xaml::TextBlock> txtStatus;
    std::shared_ptr<Platform::Xaml::TextBlock> txtStatusDetail;
    std::shared_ptr<Platform::Xaml::Image> imgCorLogo;
    std::shared_ptr<Platform::Xaml::Image> imgLogo;
    std::shared_ptr<Platform::Xaml::TextBox> txtUsername;
    std::shared_ptr<Platform::Xaml::PasswordBox> pwdPassword;
    std::shared_ptr<Platform::Xaml::Button> btnLogin;
    std::shared_ptr<Platform::Xaml::Button> btnLoginNoSSO;

    // ---- Handlers; each returns its task so that a test can run it to its end, the
    // events drop it.
    Task SetupLogin();
    Task btnLogin_Click();
    Task btnLoginNoSSO_Click();
    Task txtUsername_KeyUp(Platform::Xaml::VirtualKey key);
    Task pwdPassword_KeyUp(Platform::Xaml::VirtualKey key);
    void pwdPassword_KeyDown(Platform::Xaml::VirtualKey key);
    void pwdPassword_Loaded();
    // The page side of the legacy sign-in (user name and password typed into the page).
    Task OldLogin();

    // ---- Steps
    Platform::Runtime::UiTask<bool> TrySilentRestoreAndContinue(std::string trigger);
    Task DoLogin(std::string trigger);
    Task CompleteAuthenticatedLoginAsync(std::string trigger);
    // What the status line says about a sign-in that ended with an error; raised when
    // the sign-in itself failed rather than the provider answering with an error.
    static std::string SignInFailureText(const LoginResult& result, bool raised);
    Task SetupLocations();
    void SetLocation();
    void SetLastUser(const std::string& name);
    void UpdateAutoLogin(bool on);
    void OptOutSSO(bool on);

    static constexpr const char* kLastUserNameKey = "lastusername";
    static constexpr const char* kAutoLoginKey = "autologin";
    static constexpr const char* kOptOutSsoKey = "optoutsso";
    static constexpr const char* kDefaultLocationIdKey = "defaultlocationid";

private:
    // Runs body, catching what escapes it: logged under source, the page left usable.
    Task Guarded(std::string source, Task (LoginPage::*body)());
    Task GuardedLogin(std::string source, std::string trigger);
    void ShowUsable();
    void LogEscaped(const std::string& source, std::exception_ptr error);
    // The profile's text member of that name (empty when absent or not text).
    static std::string ProfileText(const char* member);
    bool HasLastUserName() const;

    AuthenticationService::HandlerToken mStatusToken = 0;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

} // namespace TalWinRT
