#pragma once

#include "platform/appmodel/Activation.h"
#include "platform/appmodel/Package.h"
#include "platform/runtime/UiTask.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Window.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {

class ShellStatus;

// The application object's life on the UI thread: the launch sequence, resume and
// suspension, the root frame's navigation and the way back to the patient selection page.
// One per process, made on the UI thread after the window.
class AppShell {
public:
    using Frame = Platform::Xaml::Frame;
    using LaunchActivatedEventArgs = Platform::AppModel::LaunchActivatedEventArgs;

    // Wires what the application-level events need: the known navigation parameter type
    // and the handling of exceptions nobody can receive (support log and telemetry; the
    // application carries on).
    explicit AppShell(Platform::Xaml::Window& window);
    ~AppShell();
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    static AppShell* Current();

    // What ends the application after a start-up failure that was shown to the person: main
    // ends Qt's loop with the status, so that the single-instance lock is freed. None: the
    // shell only stops its launch.
    using EndApplication = std::function<void(int status)>;
    void SetEndApplication(EndApplication end) { mEnd = std::move(end); }

    // Once per process, before the first launch: connects the services to each other and
    // to the layers below (listener handlers, capture hand-ins, logout's stop, the window
    // content the data store asks for).
    static void RegisterServices();

    // Every launch activation, the first and the ones handed over by a second start. The
    // window is shown (restored and raised when it was minimised or hidden) before the first
    // page is made; a first page that cannot be made is shown in a message with the reason
    // and the support log's path, and the application ends with status 1.
    Platform::Runtime::UiTask<> OnLaunched(LaunchActivatedEventArgs args);
    // Waking up after a system sleep.
    Platform::Runtime::UiTask<> OnResuming();
    // Going to sleep: the settings written behind are put on disk on the pool.
    void OnSuspending();
    Platform::Runtime::UiTask<> PreventFromSuspending();
    Platform::Runtime::UiTask<> RootFrame_Navigated(std::string pageType);
    // Raises std::runtime_error "Failed to load Page " and the page type's full name.
    static void OnNavigationFailed(const std::string& pageType);
    // Empties the dirty images and the current patient, then shows the patient selection
    // page on the root frame; completes when the navigation has run.
    Platform::Runtime::UiTask<> NavToSelectPatient();

    // The version as four decimal numbers joined by "."; the beta edition by its exact name.
    static std::string VersionText(const Platform::AppModel::PackageVersion& version);
    static bool IsBetaDisplayName(const std::string& displayName) { return displayName == "Talvane Beta"; }

    std::shared_ptr<Frame> RootFrame() const;
    const std::shared_ptr<Platform::AppModel::ExtendedExecutionSession>& ExtendedExecution() const {
        return _extendedExecutionSession;
    }
    // How many root frames this object made (tests of repeated activations).
    int FramesCreated() const { return mFramesCreated; }
    // The status line and shot overlay the pages share (also ShellStatus::Current()).
    ShellStatus& Status() const { return *mStatus; }

private:
    Platform::Runtime::UiTask<> InitializeStoresAsync();
    void ShowStartFailureAndEnd(const std::string& reason);

    Platform::Xaml::Window& mWindow;
    std::unique_ptr<ShellStatus> mStatus;
    std::shared_ptr<Platform::AppModel::ExtendedExecutionSession> _extendedExecutionSession;
    int mFramesCreated = 0;
    AppShell* mPrevious = nullptr;
    EndApplication mEnd;
    std::exception_ptr mNavigationFailure; // the cause of the last navigation that failed
};

} // namespace TalWinRT
