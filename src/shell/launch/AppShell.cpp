/*
 * Runs the application's life cycle: service registration, launch, resume, suspend and shutdown
 * after a failed start. Launch prepares the root frame and activates the window, shows the login
 * page if the frame is empty, then creates the folders, opens the local stores and informs the
 * runtime coordinator. File and service work goes to background tasks that are awaited one after
 * another, because later steps use the folders and stores of earlier ones. Store failures are
 * logged and startup goes on, whereas a missing first page ends it.
 */
#include "shell/launch/AppShell.h"

#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "capture/CaptureMgr.h"
#include "cloud/auth/AuthenticationService.h"
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/remote/RetainedDicomAcceptance.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/services/DicomQueryRetrieveServices.h"
#include "dicomhub/services/DicomStorageCommitmentHandler.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "dicomhub/services/LocalDicomStorageCommitmentService.h"
#include "model/ParamsDTO.h"
#include "platform/appmodel/Package.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/runtime/UnhandledExceptions.h"
#include "platform/storage/ApplicationData.h"
#include "platform/transfer/BackgroundTransfer.h"
#include "platform/xaml/IDialogService.h"
#include "platform/xaml/MessageDialogRequest.h"
#include "shell/AppResources.h"
#include "shell/GlobalHandlers.h"
#include "shell/ShellStatus.h"
#include "shell/StorageCommitmentStartupReplay.h"
#include "shell/SuspensionManager.h"
#include "shell/controls/SharedControls.h"
#include "shell/launch/ClientRuntimeCoordinator.h"
#include "shell/launch/StartupTaskService.h"
#include "storage/DataStoreHooks.h"
#include "storage/IActivityFeedPage.h"
#include "storage/StorageMgr.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace TalWinRT {

namespace {

using Platform::Runtime::Background;
using Platform::Runtime::UiTask;
using Platform::Xaml::Frame;

// The shell constructed last; atomic so that Current can be called from any thread.
std::atomic<AppShell*> gCurrent{nullptr};

// Hands retained DICOM files to the capture pipeline, wrapping the plain path in the StorageFile
// that the pipeline takes.
class CaptureRetainedDicomAcceptance : public IRetainedDicomAcceptance {
public:
    void AcceptRetainedDicomIntoTalvaneAsync(const std::filesystem::path& retainedDicomFile,
                                             const std::string& sourceLabel) override {
        CaptureMgr::AcceptRetainedDicomIntoTalvaneAsync(Platform::Storage::StorageFile(retainedDicomFile), sourceLabel);
    }
};

// The patient selection page when the root frame shows it.
class RootFrameContent : public IWindowContent {
public:
    std::shared_ptr<IActivityFeedPage> ShownActivityFeedPage() override {
        // Each step may find nothing: no window, content that is not a frame, another page, or a
        // page without the feed interface. All of them give null.
        auto* window = Platform::Xaml::Window::Current();
        if (!window) return nullptr;
        auto frame = std::dynamic_pointer_cast<Frame>(window->Content());
        if (!frame || frame->CurrentSourcePageType() != PageTypes::SelectPatientPage) return nullptr;
        return std::dynamic_pointer_cast<IActivityFeedPage>(frame->Content());
    }
};

// The pointer must not be null, as rethrowing a null exception_ptr is undefined behaviour.
std::string Describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Work nobody can receive the failure of (a fire-and-forget handler, a posted item) must
// not end a hub that keeps running for its modalities: it is logged and reported instead.
void ReportUnhandled(std::exception_ptr error, std::string_view source) {
    // Also where whoever started the program sees it: the log may be what failed.
    std::fprintf(stderr, "Talvane: unhandled exception (%.*s): %s\n", static_cast<int>(source.size()), source.data(),
                 Describe(error).c_str());
    App::AppendSupportDiagnosticAsync(std::string("App"),
                                      "Unhandled exception; the application carries on. source=" + std::string(source),
                                      error);
    try {
        // Telemetry takes a std::exception pointer, so the error is rethrown to obtain one; ex is
        // valid only inside this handler.
        std::rethrow_exception(error);
    } catch (const std::exception& ex) {
        App::LogTelemetry("Unhandled Exception", &ex);
    } catch (...) {
        const std::runtime_error unknown(Describe(error));
        App::LogTelemetry("Unhandled Exception", &unknown);
    }
}

// Called from catch blocks, with std::current_exception() as the error.
void AppendStoreFailure(const char* category, const char* message, std::exception_ptr error) {
    App::AppendSupportDiagnosticAsync(std::string(category), std::string(message), error);
}

} // namespace

AppShell::AppShell(Platform::Xaml::Window& window) : mWindow(window), mStatus(std::make_unique<ShellStatus>()) {
    App::aTelemetry();
    auto& known = SuspensionManager::KnownTypes();
    bool haveParams = false;
    // The list is shared by the process and may hold the type already, for example from an earlier
    // shell, so it is added only when absent.
    for (const auto& type : known) haveParams = haveParams || *type.Type == typeid(ParamsDTO);
    if (!haveParams) known.push_back(KnownType::Of<ParamsDTO>("ParamsDTO"));
    Platform::Runtime::UnhandledExceptions::SetHandler(ReportUnhandled);
    // Keeps the shell that was current before, for the destructor to put back.
    mPrevious = gCurrent.exchange(this);
}

AppShell::~AppShell() {
    AppShell* self = this;
    // Puts the previous shell back only if this one is still current. The exchange writes the
    // value it found into its first argument on a mismatch, which is why a local copy of this is
    // passed.
    gCurrent.compare_exchange_strong(self, mPrevious);
    Platform::Runtime::UnhandledExceptions::SetHandler(nullptr);
}

AppShell* AppShell::Current() { return gCurrent.load(); }

std::string AppShell::VersionText(const Platform::AppModel::PackageVersion& v) {
    return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Build) + "." +
           std::to_string(v.Revision);
}

// Connects the layers through their registration hooks: controls and resources for the pages,
// DICOM handlers for the listener, and callbacks that let lower layers reach the capture pipeline,
// the window and the service stop.
void AppShell::RegisterServices() {
    RegisterSharedControls();
    InstallApplicationResources();
    DicomQueryRetrieveServices::Register();
    LocalDicomModalityWorklistService::RegisterWithListener();
    DicomStorageCommitmentHandler::Register();
    CaptureMgr::RegisterInboxWatcher();
    // The listener hands every accepted C-STORE to the capture pipeline.
    CaptureMgr::RegisterDicomReceivePipeline();
    RemoteDicomQueryRetrieveService::SetRetainedDicomAcceptance(std::make_shared<CaptureRetainedDicomAcceptance>());
    DataStoreHooks::RegisterWindowContent(std::make_shared<RootFrameContent>());
    // The handler receives a callback, so it can stop the runtime services without naming the
    // coordinator.
    GlobalHandlers::SetServicesStop([](const std::string& source) { ClientRuntimeCoordinator::StopAsync(source); });
    GlobalHandlers::RegisterSessionLogout();
}

// Null when the window has no content or its content is not a frame.
std::shared_ptr<Frame> AppShell::RootFrame() const { return std::dynamic_pointer_cast<Frame>(mWindow.Content()); }

// A later launch that finds the root frame in place skips its creation but runs all the steps
// after it again. The arguments are taken by value because the coroutine still needs them after it
// has been suspended.
UiTask<> AppShell::OnLaunched(LaunchActivatedEventArgs args) {
    auto rootFrame = RootFrame();
    if (!rootFrame) {
        rootFrame = std::make_shared<Frame>();
        ++mFramesCreated;
        // Comes before the restore below, which is given no frame and has to know this one by its
        // registration.
        SuspensionManager::RegisterFrame(rootFrame, "AppFrame");
        // A session that is still held is not requested a second time.
        if (!_extendedExecutionSession) co_await PreventFromSuspending();
        rootFrame->AddNavigationFailed([this](Frame&, Platform::Xaml::NavigationFailedEventArgs& e) {
            // The original error is stored before OnNavigationFailed throws its general one, so
            // the start failure can name the real cause.
            mNavigationFailure = e.Exception;
            OnNavigationFailed(e.SourcePageType);
        });
        rootFrame->AddNavigated([this](Frame&, const Platform::Xaml::NavigationEventArgs& e) {
            // Runs on after the frame's own handling; its failures go to ReportUnhandled.
            RootFrame_Navigated(e.SourcePageType);
        });
        // Saved state is restored only after a termination; with any other previous state the
        // frame starts empty.
        if (args.PreviousExecutionState == Platform::AppModel::ApplicationExecutionState::Terminated) {
            try {
                SuspensionManager::RestoreAsync();
            } catch (...) {
                // Nothing saved, or unreadable: the frame starts empty.
            }
        }
        mWindow.Content(rootFrame);
    }

    try {
        App::LoadCachedSettings();
    } catch (...) {
        // An unreadable settings container must not leave the window without a page: the
        // defaults stay, and the folder steps below report what is wrong with the folder.
        App::AppendSupportDiagnosticAsync(std::string("App.OnLaunched"),
                                          std::string("Failed to load cached settings; the defaults stay."),
                                          std::current_exception());
    }
    // The pages read their layouts and images from the installed location, so it is known
    // before the first page is made.
    App::aAppFolder = Platform::AppModel::Package::InstalledLocation();
    // The window first: a first page that cannot be made must not leave a process without
    // one, holding the single-instance lock that every later start hands over to.
    mWindow.Activate();
    // A restored page, or the page of an earlier launch, stays; the login page is opened only in
    // an empty frame.
    if (!rootFrame->Content()) {
        std::string failure;
        // Clears an error left by an earlier navigation, which would otherwise be reported as the
        // cause of this one.
        mNavigationFailure = nullptr;
        try {
            rootFrame->Navigate(PageTypes::LoginPage, args.Arguments);
        } catch (...) {
            // Prefers the error the frame reported; the caught one may be just "Failed to load
            // Page" with the page's name.
            failure = Describe(mNavigationFailure ? mNavigationFailure : std::current_exception());
        }
        // Navigation can also end without an exception and without a page, and that counts as a
        // failure too.
        if (failure.empty() && !rootFrame->Content()) failure = "The login page could not be made.";
        if (!failure.empty()) {
            // Nothing after this runs: no folder tree, no stores and no runtime services.
            ShowStartFailureAndEnd(failure);
            co_return;
        }
    }

    try {
        App::version = VersionText(Platform::AppModel::Package::Version());
    } catch (...) {
        // An unreadable package version leaves the text empty and does not stop the launch.
        App::version = std::string();
    }
    App::isBetaVersion = IsBetaDisplayName(Platform::AppModel::Package::DisplayName());
    mStatus->PrepareForLaunch();

    // Awaited before the stores open, so the folder values are all set by the time later steps
    // read them.
    co_await Background([] {
        const auto folders = AppFolders::CreateFolderTree(Platform::Storage::ApplicationData::LocalFolderPath());
        App::aUnsavedFolder = folders.Unsaved;
        App::aUploadingFolder = folders.Uploading;
        App::aImgInboxFolder = folders.ImgInbox;
        App::aWorkingFolder = folders.Working;
        // Set before the entry about tightened folders further down, which is then written to this
        // folder.
        App::aDiagnosticsFolder = folders.Diagnostics;
        App::aDicomStoreFolder = folders.DicomStore;
        App::aDicomStoreInstancesFolder = folders.DicomInstances;
        App::aDicomStoreIndexFolder = folders.DicomIndex;
        App::aDicomStoreQuarantineFolder = folders.DicomQuarantine;
        App::aDicomStoreTempFolder = folders.DicomTemp;
        // Transfers a closed process left are resumed now, not at the first upload, so
        // that the first sync finds them on their way rather than sending them again.
        Platform::Transfer::BackgroundTransferService::Current();
        if (!folders.Tightened.empty()) {
            char mode[8];
            // Prints the mode in octal, so the permission bits 0755 appear as "0755". The test
            // above makes sure there is a first element to read.
            std::snprintf(mode, sizeof mode, "%04o", folders.Tightened.front().second);
            App::AppendSupportDiagnosticAsync(
                std::string("App.OnLaunched"),
                "stage=data-folder-tightened detail=The data folder " + folders.Root.string() +
                    " was open to other users (first found: " + folders.Tightened.front().first.string() + " mode " +
                    mode + "); " + std::to_string(folders.Tightened.size()) +
                    " folder(s) of the tree are now the owner's alone (0700).");
        }
    });
    co_await Background([] { StartupTaskService::AppendCurrentStateAsync(std::string("App.OnLaunched")); });
    // The stores are opened before the coordinator is called, so services it starts do not meet a
    // store whose opening has not been tried.
    co_await InitializeStoresAsync();

    // Named awaiters where the work captures an object: GCC 12 destroys such a temporary of
    // a co_await expression twice.
    const std::string shown = rootFrame->CurrentSourcePageType();
    // The page name was read before the switch to the background, and the lambda holds its own
    // copy; the frame itself is not touched from there.
    auto consult = Background([shown] {
        ClientRuntimeCoordinator::HandleNavigationAsync(true, shown, std::string("App.OnLaunched"));
    });
    co_await consult;
    // Comes last because a replay needs the commitment journal, which InitializeStoresAsync has
    // tried to open by now.
    StorageCommitmentStartupReplay::ReplayOutstandingStorageCommitmentTransactionsAsync();
}

// Tells the person why the start failed, through stderr, the support log and a dialog, then asks
// for the end. Each later channel has its own try block, so a failure in one does not keep the
// next from being used.
void AppShell::ShowStartFailureAndEnd(const std::string& reason) {
    const auto diagnostics = AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath()).Diagnostics;
    const auto supportLog = diagnostics / "support.log";
    std::fprintf(stderr, "Talvane: the first page could not be shown; the application ends: %s\n", reason.c_str());
    try {
        std::error_code ec;
        // The launch has not reached its folder step yet, so the directory is made here. The
        // error_code form reports failure without throwing, and the folder is then left unset.
        std::filesystem::create_directories(diagnostics, ec);
        if (!ec && !App::aDiagnosticsFolder.Get()) App::aDiagnosticsFolder = diagnostics;
        App::AppendSupportDiagnosticAsync(std::string("App.OnLaunched"),
                                          "The first page could not be shown; the application ends. reason=" + reason);
    } catch (...) {
        // The message below still tells the person; stderr has the reason too.
    }
    try {
        Platform::Xaml::MessageDialogRequest request;
        request.Title = Platform::AppModel::Package::DisplayName() + " cannot start";
        request.Content = "The first page could not be shown, so the application ends.\n\nReason: " + reason +
                          "\n\nThe support log is " + supportLog.string();
        request.Commands = {Platform::Xaml::UICommand{"Close", "close"}};
        request.DefaultCommandIndex = 0;
        request.CancelCommandIndex = 0;
        Platform::Xaml::IDialogService::Instance()->ShowMessageDialogAsync(request);
    } catch (...) {
        // Nobody to show it to: stderr and the support log have it.
    }
    // Exit code 1 marks the failed start. Without a registered end callback the function just
    // returns.
    if (mEnd) mEnd(1);
}

// Opens the index, the commitment journal and the worklist cache in turn. Each has its own try
// block, so one that fails is logged and the others are still opened.
UiTask<> AppShell::InitializeStoresAsync() {
    co_await Background([] {
        // Remembers whether the index opened, since the repair works on it and is skipped
        // otherwise.
        bool indexOpen = false;
        try {
            LocalDicomIndexStore::Instance()->InitializeAsync();
            indexOpen = true;
        } catch (...) {
            AppendStoreFailure("LocalDicomIndex", "Failed to initialize local DICOM index during app startup.",
                               std::current_exception());
        }
        // Registrations a crash interrupted are filed or undone before the first
        // association, query or replay reads the index.
        if (indexOpen) {
            try {
                LocalDicomRepositoryService::Instance()->RepairInterruptedRegistrationsAsync();
            } catch (...) {
                AppendStoreFailure("LocalDicomIndex",
                                   "Failed to repair interrupted DICOM registrations during app startup.",
                                   std::current_exception());
            }
        }
        try {
            // Attempted even when the index failed to open.
            LocalDicomStorageCommitmentService::Instance()->InitializeAsync();
        } catch (...) {
            AppendStoreFailure("DicomStorageCommitment",
                               "Failed to initialize local Storage Commitment journal during app startup.",
                               std::current_exception());
        }
        try {
            LocalDicomModalityWorklistService::Instance()->InitializeAsync();
        } catch (...) {
            AppendStoreFailure("DicomMwl", "Failed to initialize local MWL cache during app startup.",
                               std::current_exception());
        }
    });
}

// Reloads the settings, then checks the session in the background and starts the authenticated
// services only if it is valid or could be restored. Errors from the awaited work arrive in the
// catch block below, so they do not leave this coroutine.
UiTask<> AppShell::OnResuming() {
    try {
        App::LoadCachedSettings();
        const bool renewed = co_await Background([] {
            StartupTaskService::AppendCurrentStateAsync(std::string("App.OnResuming"));
            // The restore is tried only for an expired session. The result is true for one that
            // has not expired or was restored, and false when the restore fails.
            if (StorageMgr::HasAuthenticationExpired() && !AuthenticationService::TryRestoreSessionAsync()) {
                App::AppendAuthDiagnosticAsync(
                    std::string("App.OnResuming"),
                    std::string("Resume found missing or expired auth state; leaving app on the existing "
                                "re-authentication path."));
                return false;
            }
            return true;
        });
        // The services are left as they are; the person has to sign in again.
        if (!renewed) co_return;
        co_await Background([] {
            App::AppendAuthDiagnosticAsync(
                std::string("App.OnResuming"),
                std::string("Authenticated session is available on resume; re-arming runtime services."));
            ClientRuntimeCoordinator::EnsureAuthenticatedServicesStartedAsync(std::string("App.OnResuming"));
        });
    } catch (...) {
        App::AppendSupportDiagnosticAsync(std::string("App.OnResuming"),
                                          std::string("Resume startup/auth diagnostic handling failed."),
                                          std::current_exception());
    }
}

void AppShell::OnSuspending() {
    // Posted so that the suspend handler does not wait for the disk. The work captures nothing of
    // the shell and so does not depend on its lifetime.
    Platform::Runtime::ThreadPool::Default()->Post([] {
        if (!Platform::Storage::ApplicationData::FlushLocalSettings()) {
            App::AppendSupportDiagnosticAsync(std::string("App.OnSuspending"),
                                              std::string("The settings could not be written before the sleep; they are "
                                                          "kept and written with the next change or at exit."));
        }
    });
}

// Asks the system to let the application keep running and holds the session only if that is
// allowed; otherwise it is closed at once.
UiTask<> AppShell::PreventFromSuspending() {
    auto session = std::make_shared<Platform::AppModel::ExtendedExecutionSession>();
    session->Revoked([this](Platform::AppModel::ExtendedExecutionSession& revoked) {
        revoked.Close();
        // Compares identities, so revoking a session that was never stored, or has been replaced,
        // does not drop the one in use. Once cleared, the next frame creation may ask again.
        if (_extendedExecutionSession.get() == &revoked) _extendedExecutionSession = nullptr;
    });
    // The lambda shares ownership of the session, which keeps it alive while the request runs in
    // the background.
    auto request = Background([session] { return session->RequestExtensionAsync(); });
    const auto result = co_await request;
    if (result == Platform::AppModel::ExtendedExecutionResult::Allowed) {
        _extendedExecutionSession = session;
    } else {
        session->Close();
    }
}

// The page name is taken by value because the work goes on after the navigation event, and the
// string it came from, are gone.
UiTask<> AppShell::RootFrame_Navigated(std::string pageType) {
    auto work = Background([pageType] {
        ClientRuntimeCoordinator::HandleNavigationAsync(true, pageType, std::string("App.RootFrame_Navigated"));
        // The coordinator hears of every page, but starting with the system is requested only
        // beyond the login page and with a session that has not expired.
        if (pageType != PageTypes::LoginPage && !StorageMgr::HasAuthenticationExpired()) {
            StartupTaskService::RequestEnableAfterSuccessfulLoginAsync(std::string("App.RootFrame_Navigated"));
        }
    });
    co_await work;
}

void AppShell::OnNavigationFailed(const std::string& pageType) {
    // The throw passes through the frame's event to whoever navigated; during launch OnLaunched
    // catches it and shows the start failure.
    throw std::runtime_error("Failed to load Page " + pageType);
}

UiTask<> AppShell::NavToSelectPatient() {
    const auto store = StorageMgr::Instance();
    // Images and patient are cleared before the navigation, so the selection page does not open
    // with the last patient still current. This happens even when there is no frame to navigate.
    store->ClearDirtyImgs();
    store->CurrentPatient(nullptr);
    const auto frame = RootFrame();
    if (frame) frame->Navigate(PageTypes::SelectPatientPage);
    // Nothing is awaited here; this statement is what makes the function a coroutine and so lets
    // it return a UiTask.
    co_return;
}

} // namespace TalWinRT
