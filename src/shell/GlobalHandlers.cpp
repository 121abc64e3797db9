/*
 * Moves a frame between pages behind a sign-in check and takes the session down at logout. Page
 * changes gather the sending page and, where they apply, an image id and the current patient into
 * one ParamsDTO, and fall back to the login or patient selection page when the target cannot be
 * opened yet. Logout has two halves, whichever thread asks: RunBlockingLogoutSteps for what waits,
 * then FinishLogoutOnUi for what the frame and the collections need. gLoggingOut is shared by both
 * entry points, and gServicesStop must be set beforehand for the services to be stopped.
 */
#include "shell/GlobalHandlers.h"

#include "appcore/App.h"
#include "capture/CaptureMgr.h"
#include "cloud/api/MobileServiceClient.h"
#include "cloud/auth/AuthenticationService.h"
#include "model/ParamsDTO.h"
#include "model/Patient.h"
#include "model/Utils.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/xaml/Window.h"
#include "storage/DataStoreHooks.h"
#include "storage/StorageMgr.h"

#include <atomic>
#include <mutex>

namespace TalWinRT {

namespace {

// Serves both as the log category and as the source handed to the services' stop.
constexpr const char* kLogoutSource = "GlobalHandlers.GlobalLogoutButtonHandlerAsync";
constexpr const char* kSigningOutText = "Signing out...";

// Guards gServicesStop, which is set and read on different threads.
std::mutex gStopMutex;
GlobalHandlers::ServicesStop gServicesStop;

// Runs one import on the pool: a failure is logged and shown there too, the user having
// started it, so the awaiting page sees the task end normally.
void ImportShowingFailures(const std::string& category, const std::string& title, const std::function<void()>& import) {
    std::string failure;
    try {
        import();
        // A successful import leaves here, so the dialog below is reached with a failure text
        // already set.
        return;
    } catch (const std::exception& e) {
        App::AppendSupportDiagnosticAsync(category, std::string("The import failed."), &e);
        failure = e.what();
    } catch (...) {
        App::AppendSupportDiagnosticAsync(category, std::string("The import failed with an unknown error."));
        failure = "The image could not be imported.";
    }
    // The dialog has its own try because its failure must not replace the import's, which is
    // already logged.
    try {
        Utils::ShowInfoDialogAsync(failure, title);
    } catch (const std::exception& e) {
        App::AppendSupportDiagnosticAsync(category, std::string("The import's failure could not be shown."), &e);
    }
}

bool SignedIn() { return App::aMobileServiceUser.Get().has_value(); }

// The part of the parameter shared by the page changes. SendingPage stays unset when the frame
// shows no page yet.
ParamsDTO BaseParams(const Platform::Xaml::Frame& frame) {
    ParamsDTO params;
    const std::string current = frame.CurrentSourcePageType();
    if (!current.empty()) params.SendingPage(current);
    return params;
}

// Null without a current window, or when the window's content is something other than a Frame;
// callers must check.
Platform::Xaml::Frame* RootFrame() {
    auto* window = Platform::Xaml::Window::Current();
    if (!window) return nullptr;
    return dynamic_cast<Platform::Xaml::Frame*>(window->Content().get());
}

// Lets the data store start a logout without knowing the shell. It has no frame to give, so it
// passes null and the login page opens on the window's root frame.
class ShellSessionLogout : public ISessionLogout {
public:
    void GlobalLogoutButtonHandlerAsync(bool preservePendingSessionRecoveryLogin, bool logoutFromIdentityProvider) override {
        GlobalHandlers::GlobalLogoutButtonHandlerAsync(nullptr, preservePendingSessionRecoveryLogin,
                                                       logoutFromIdentityProvider);
    }
};

} // namespace

void GlobalHandlers::GlobalNavToPage(Frame& frame, const std::string& targetPageType, bool requirePatient,
                                     const std::optional<Guid>& imgId) {
    if (!SignedIn()) {
        frame.Navigate(PageTypes::LoginPage);
        return;
    }
    // Tested before the patient is looked up: a button for the page already shown does nothing,
    // even when the patient has changed since. The gallery is let through and is navigated to
    // again with fresh parameters.
    if (frame.CurrentSourcePageType() == targetPageType && targetPageType != PageTypes::GalleryGridPage) return;
    ParamsDTO params = BaseParams(frame);
    if (imgId) params.ImgId(*imgId);
    const auto patient = StorageMgr::Instance()->CurrentPatient();
    if (patient) {
        params.PatientId(patient->Id());
        params.Lastname(patient->Lastname);
        params.Firstname(patient->Firstname);
        params.MiddleInitial(patient->MiddleInitial);
        params.DOBMillis(patient->DOB);
        params.EMRId(patient->EMRId);
        frame.Navigate(targetPageType, params);
        return;
    }
    // The gathered parameters are dropped here, so an imgId passed in does not reach the patient
    // selection page.
    if (requirePatient) {
        frame.Navigate(PageTypes::SelectPatientPage);
        return;
    }
    frame.Navigate(targetPageType, params);
}

// Unlike GlobalNavToPage this ignores requirePatient and adds no patient fields: the target gets
// the sending page and the mode, with or without a current patient.
void GlobalHandlers::NavToManageImgsPage(Frame& frame, const std::string& targetPageType, bool /*requirePatient*/,
                                         bool isTransferMode) {
    if (!SignedIn()) {
        frame.Navigate(PageTypes::LoginPage);
        return;
    }
    if (frame.CurrentSourcePageType() == targetPageType) return;
    ParamsDTO params = BaseParams(frame);
    params.ModeSwitch(isTransferMode);
    frame.Navigate(targetPageType, params);
}

// Has no check for the page already shown, so a repeated click navigates again.
void GlobalHandlers::GlobalDicomAdminButtonHandler(Frame& frame, const std::string& targetPageType, std::any parameter) {
    if (!SignedIn()) {
        frame.Navigate(PageTypes::LoginPage);
        return;
    }
    frame.Navigate(targetPageType, std::move(parameter));
}

void GlobalHandlers::GlobalDicomHubButtonHandler(Frame& frame) {
    GlobalDicomAdminButtonHandler(frame, PageTypes::DicomHubSummaryPage, {});
}

// The parameter is held as a std::string, so the receiving page has to any_cast to std::string and
// not to const char*.
void GlobalHandlers::GlobalDicomConnectionsButtonHandler(Frame& frame) {
    GlobalDicomAdminButtonHandler(frame, PageTypes::ConnectionsDashboardPage, std::string("connections"));
}

void GlobalHandlers::GlobalSearchButtonHandler(Frame& frame) {
    // Comes before the sign-in check, so on the selection page the button does nothing, even when
    // signed out.
    if (frame.CurrentSourcePageType() == PageTypes::SelectPatientPage) return;
    GlobalNavToPage(frame, PageTypes::SelectPatientPage, true);
}

// True marks the targets that make no sense without a patient (gallery, save); upload,
// configuration and export pass false and open without one.
void GlobalHandlers::GlobalGridViewButtonHandler(Frame& frame) { GlobalNavToPage(frame, PageTypes::GalleryGridPage, true); }
void GlobalHandlers::GlobalSideBySideViewButtonHandler(Frame& frame) { GlobalGridViewButtonHandler(frame); }
void GlobalHandlers::GlobalTopAppBarImgSave(Frame& frame) { GlobalNavToPage(frame, PageTypes::SaveImgsPage, true); }
void GlobalHandlers::GlobalUploadButtonHandler(Frame& frame) { GlobalNavToPage(frame, PageTypes::UploadPage, false); }
void GlobalHandlers::GlobalConfigButtonHandler(Frame& frame) { GlobalNavToPage(frame, PageTypes::ConfigPage, false); }
void GlobalHandlers::GlobalExportButtonHandler(Frame& frame) { GlobalNavToPage(frame, PageTypes::ExportPage, false); }

Platform::Xaml::PrintTaskCompletion GlobalHandlers::GlobalTopAppBarImgPrint() {
    return Platform::Xaml::PrintManager::ShowPrintUIAsync();
}

Platform::Runtime::UiTask<> GlobalHandlers::GlobalCameraButtonHandler() {
    // ImportShowingFailures turns an import's exception into a dialog on the pool side, so it does
    // not reach this co_await.
    co_await Platform::Runtime::Background([] {
        ImportShowingFailures("GlobalHandlers.GlobalCameraButtonHandler", "Camera", [] { CaptureMgr::GetPhotoFromCameraAsync(); });
    });
}

Platform::Runtime::UiTask<> GlobalHandlers::GlobalGetFileButtonHandler() {
    co_await Platform::Runtime::Background([] {
        ImportShowingFailures("GlobalHandlers.GlobalGetFileButtonHandler", "Import Image", [] { CaptureMgr::GetPhotoFromFileAsync(); });
    });
}

void GlobalHandlers::SetServicesStop(ServicesStop stop) {
    std::lock_guard lock(gStopMutex);
    gServicesStop = std::move(stop);
}

void GlobalHandlers::RegisterSessionLogout() { DataStoreHooks::RegisterLogout(std::make_shared<ShellSessionLogout>()); }

void GlobalHandlers::GlobalLogoutButtonHandler(Frame& frame) {
    // Captures the frame's address, since the call may run after this handler has returned; the
    // frame must still exist then. Without a UI dispatcher, or when it does not take the call, the
    // logout starts right here.
    auto run = [frame = &frame] { LogoutAsync(frame, false, true); };
    const auto ui = Platform::Runtime::Dispatcher::Ui();
    if (!ui || !ui->RunAsync(run)) run();
}

namespace {

// One logout at a time: a second click, or the session timeout's logout arriving while the
// button's runs, would only repeat a stop and a sign-out that are already under way.
std::atomic<bool> gLoggingOut{false};

// Held for the length of a logout. exchange returns the old value: the first caller gets false and
// owns the mark, a second gets true and does not. Only the owner clears the flag, so a refused
// caller cannot release the logout that is still running.
struct LoggingOutMark {
    bool owns = !gLoggingOut.exchange(true);
    ~LoggingOutMark() {
        if (owns) gLoggingOut = false;
    }
};

// The steps that wait on disk, locks and the network: the sign-in log line, the services'
// stop (which waits for a working-folder pass whose imports need the UI thread) and the
// sign-out (the identity provider's logout over HTTP). Never on the UI thread. Each step runs
// even when an earlier one failed; the first failure is given back.
std::exception_ptr RunBlockingLogoutSteps(bool preservePendingSessionRecoveryLogin, bool logoutFromIdentityProvider) {
    std::exception_ptr failure;
    // Wraps one step so that its exception is kept instead of ending the sequence. If the
    // services' stop throws and the identity provider's logout throws too, the user is still
    // cleared in between and the stop's exception is returned.
    auto step = [&failure](auto&& action) {
        try {
            action();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    };
    step([logoutFromIdentityProvider] {
        App::AppendAuthDiagnosticAsync(
            kLogoutSource,
            std::string(logoutFromIdentityProvider
                            ? "Clearing auth/session state and navigating to LoginPage with full identity-provider logout."
                            : "Clearing local auth/session state for timeout recovery and navigating to LoginPage without "
                              "identity-provider logout."));
    });
    // A timeout logout passes true to keep this flag for the next sign-in; a logout by button
    // passes false and clears it.
    if (!preservePendingSessionRecoveryLogin) App::aPendingSessionRecoveryLogin = false;
    // Runs before the user is cleared, so the services are stopped while the session still has its
    // user.
    step([] {
        GlobalHandlers::ServicesStop stop;
        {
            // Copies the function and calls it after the lock is released: the stop can take long,
            // and holding the mutex would block SetServicesStop, or deadlock if the stop itself
            // called it.
            std::lock_guard lock(gStopMutex);
            stop = gServicesStop;
        }
        if (stop) stop(kLogoutSource);
    });
    step([] {
        MobileServiceClient::Instance()->CurrentUser = std::nullopt;
        App::aMobileServiceUser = std::nullopt;
    });
    step([logoutFromIdentityProvider] { AuthenticationService::Logout(logoutFromIdentityProvider); });
    return failure;
}

// What the bound collections and the frame need: on the UI thread.
void FinishLogoutOnUi(Platform::Xaml::Frame* frame, std::exception_ptr failure) {
    try {
        // Logout clears these too; a failed one must not leave them set.
        App::aMobileServiceUser = std::nullopt;
        MobileServiceClient::Instance()->CurrentUser = std::nullopt;
        StorageMgr::Instance()->ClearCollectionsForLogout();
        App::aTenantStatus = 0;
        App::aLocationId = std::nullopt;
    } catch (...) {
        // An earlier failure from the blocking steps wins over one from here.
        if (!failure) failure = std::current_exception();
    }
    if (failure) {
        App::AppendAuthDiagnosticAsync(kLogoutSource,
                                       std::string("A logout step failed; the session was cleared and the login page "
                                                   "opened anyway."),
                                       failure);
    }
    // With neither a given frame nor a root frame the session is still cleared, but no page is
    // opened.
    Platform::Xaml::Frame* target = frame ? frame : RootFrame();
    // The user was cleared above, so SignedIn is false and GlobalNavToPage takes its first branch:
    // the login page, without a parameter.
    if (target) GlobalHandlers::GlobalNavToPage(*target, PageTypes::LoginPage, true);
}

} // namespace

Platform::Runtime::UiTask<> GlobalHandlers::LogoutAsync(Frame* frame, bool preservePendingSessionRecoveryLogin,
                                                         bool logoutFromIdentityProvider) {
    // Lives in the coroutine's frame, so it stays held across the co_await and is released when
    // the coroutine ends.
    const LoggingOutMark mark;
    if (!mark.owns) co_return;
    App::UpdateLiveTower(true, std::string(kSigningOutText), false);
    auto work = [preservePendingSessionRecoveryLogin, logoutFromIdentityProvider] {
        return RunBlockingLogoutSteps(preservePendingSessionRecoveryLogin, logoutFromIdentityProvider);
    };
    // Carries either the first failed step, returned as a value, or an exception from the pool run
    // itself. Both reach FinishLogoutOnUi, so the login page opens in either case.
    std::exception_ptr failure;
    try {
        auto steps = Platform::Runtime::Background(std::move(work));
        auto result = co_await steps;
        failure = result;
    } catch (...) {
        failure = std::current_exception();
    }
    FinishLogoutOnUi(frame, failure);
    App::UpdateLiveTower(false, std::string(), false);
}

void GlobalHandlers::GlobalLogoutButtonHandlerAsync(Frame* frame, bool preservePendingSessionRecoveryLogin,
                                                    bool logoutFromIdentityProvider) {
    const auto ui = Platform::Runtime::Dispatcher::Ui();
    if (ui && ui->HasThreadAccess()) {
        // The UI thread must not wait for the services' stop: it runs on without this call.
        LogoutAsync(frame, preservePendingSessionRecoveryLogin, logoutFromIdentityProvider);
        return;
    }
    // Taken after the UI-thread branch, because LogoutAsync takes its own mark; holding one here
    // already would make it give up at once. A caller refused here returns without waiting for the
    // running logout.
    const LoggingOutMark mark;
    if (!mark.owns) return;
    const auto failure = RunBlockingLogoutSteps(preservePendingSessionRecoveryLogin, logoutFromIdentityProvider);
    if (ui) {
        // Waits for the UI half, so the mark is still held while the session is emptied and the
        // login page opens.
        ui->RunAndWait([frame, failure] { FinishLogoutOnUi(frame, failure); });
    } else {
        FinishLogoutOnUi(frame, failure);
    }
}

} // namespace TalWinRT
