#include "capture/CaptureMgr.h"
#include "cloud/auth/AuthenticationService.h"
#include "dashboard/DashboardRegistration.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/repository/DicomHubRegistration.h"
#include "dicomhub/services/DicomExportBridgeRegistration.h"
#include "pages/PagesRegistration.h"
#include "model/Utils.h"
#include "platform/appmodel/HandOverMessage.h"
#include "platform/appmodel/Package.h"
#include "platform/appmodel/SingleInstance.h"
#include "platform/appmodel/SystemResumeWatcher.h"
#include "platform/runtime/ThreadDispatcher.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FileModes.h"
#include "platform/xaml/QtDispatcherBridge.h"
#include "platform/xaml/QtFolderPicker.h"
#include "platform/xaml/UiProbe.h"
#include "platform/xaml/Window.h"
#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "appcore/DeploymentSettings.h"
#include "appcore/TelemetryClient.h"
#include "shell/launch/AppShell.h"
#include "storage/StorageMgr.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <exception>
#include <memory>
#include <string>

namespace {

using Platform::AppModel::ApplicationExecutionState;

// Whoever starts the program sees where its files are and what it will not do yet,
// without digging in the support log.
void PrintWhereThingsAre(const std::filesystem::path& root) {
    std::printf("Talvane: data folder %s\n", root.c_str());
    std::printf("Talvane: deployment file %s\n", TalWinRT::DeploymentSettings::DefaultFilePath().c_str());
    std::printf("Talvane: resources folder %s\n", Platform::AppModel::Package::InstalledLocation().c_str());
    const auto off = TalWinRT::DeploymentSettings::Current().FeaturesOff();
    if (off.empty()) {
        std::printf("Talvane: the deployment file sets every value; no feature is off\n");
    } else {
        std::printf("Talvane: off until the deployment file sets their values:\n");
        for (const auto& feature : off) {
            std::string keys;
            for (const auto& key : feature.MissingKeys) {
                keys += (keys.empty() ? "" : ", ") + key;
            }
            std::printf("  %s (%s)\n", feature.Feature.c_str(), keys.c_str());
        }
    }
    std::fflush(stdout);
}

std::string Describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// A start that fails before the first page (a data folder that cannot be written, a lock file
// of another user, a socket path too long, a session bus that refuses) is shown to the person
// at the desk when there is a display, and kept in the support log when the folder takes it;
// stderr has it always.
void ReportStartFailure(int& argc, char** argv, const std::string& reason) {
    std::fprintf(stderr, "Talvane: cannot start: %s\n", reason.c_str());
    std::string logLine = "The support log could not be written.";
    try {
        const auto diagnostics =
            TalWinRT::AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath()).Diagnostics;
        std::error_code ec;
        std::filesystem::create_directories(diagnostics, ec);
        if (!ec) {
            TalWinRT::App::aDiagnosticsFolder = diagnostics;
            TalWinRT::App::AppendSupportDiagnosticAsync(std::string("App.Start"),
                                                        "The application could not start. reason=" + reason);
            logLine = "The support log is " + (diagnostics / "support.log").string();
        }
    } catch (...) {
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool headless = platform && (std::string(platform) == "offscreen" || std::string(platform) == "minimal");
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (headless || !display) return;
    try {
        std::unique_ptr<QApplication> own;
        if (!QApplication::instance()) own = std::make_unique<QApplication>(argc, argv);
        QMessageBox::critical(nullptr, QString::fromStdString(Platform::AppModel::Package::DisplayName() + " cannot start"),
                              QString::fromStdString("The application could not start.\n\nReason: " + reason + "\n\n" +
                                                     logLine));
    } catch (...) {
    }
}

std::string JoinArguments(int argc, char** argv) {
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        joined += (i > 1 ? " " : "") + std::string(argv[i]);
    }
    return joined;
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread or file: whatever a library writes into the data folder (DCMTK,
    // SQLite, Qt's camera) is the owner's alone. Folders the user chose get the session's
    // modes back explicitly.
    Platform::Storage::FileModes::RestrictProcessUmask();
    TalWinRT::App::InstallUnhandledExceptionHandler();
    // Until the first launch has run, a failure has no page to be told on.
    bool launched = false;
    try {
        TalWinRT::App::InitializeStaticState();
        const auto localFolder = Platform::Storage::ApplicationData::LocalFolderPath();
        const std::string arguments = JoinArguments(argc, argv);
        // A second process on the same data folder would run a second listener and watcher
        // on the same files: it hands its activation to the running one and ends.
        auto instance = Platform::AppModel::SingleInstance::TryAcquire(localFolder);
        if (!instance) {
            const bool taken = Platform::AppModel::SingleInstance::HandOver(
                localFolder, Platform::AppModel::HandOverMessage::FromEnvironment(arguments).Encode());
            std::printf(taken ? "Talvane: already running on data folder %s; activated it\n"
                              : "Talvane: already running on data folder %s, which did not answer\n",
                        localFolder.c_str());
            return taken ? 0 : 1;
        }

        // The cloud client renews the session after a 401 through the sign-in service;
        // error reports and timed-out sessions of the lower layers end in the data store.
        TalWinRT::AuthenticationService::RegisterSessionRefresh();
        TalWinRT::StorageMgr::RegisterWithLowerLayers();
        TalWinRT::DicomHubRegistration::RegisterWithLowerLayers();
        TalWinRT::DicomExportBridgeRegistration::Register();
        TalWinRT::CaptureMgr::RegisterImportProcessors();
        TalWinRT::CaptureMgr::RegisterPrintAndSidecarProcessors();
        TalWinRT::AppShell::RegisterServices();
        TalWinRT::PagesRegistration::RegisterAll();
        TalWinRT::DashboardRegistration::RegisterAll();
        PrintWhereThingsAre(TalWinRT::AppFolders::PathsUnder(localFolder).Root);

        QApplication application(argc, argv);
        auto dispatcher = std::make_shared<Platform::Runtime::ThreadDispatcher>();
        Platform::Runtime::ScopedUiDispatcher useUi(dispatcher);
        Platform::Xaml::QtDispatcherBridge bridge(dispatcher);
        // The person at the desk answers the dialogs and pickers, not the headless stand-ins.
        Platform::Xaml::RegisterQtUiServices();

        Platform::Xaml::Window window;
        window.Widget()->setWindowTitle(QString::fromStdString(Platform::AppModel::Package::DisplayName()));
        window.Widget()->resize(1280, 800);
        TalWinRT::AppShell shell(window);
        // Queued: a first launch that fails runs before the loop, which must still end.
        shell.SetEndApplication([](int status) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [status] { QCoreApplication::exit(status); },
                                      Qt::QueuedConnection);
        });
        std::weak_ptr<Platform::Runtime::ThreadDispatcher> ui = dispatcher;
        instance->Listen([ui, &shell, &window](const std::string& handedOver) {
            if (const auto target = ui.lock()) {
                target->RunAsync([&shell, &window, message = Platform::AppModel::HandOverMessage::Decode(handedOver)] {
                    window.UseLaunchIds(message.StartupId, message.ActivationToken);
                    shell.OnLaunched({ApplicationExecutionState::Running, message.Arguments});
                });
            }
        });
        // Waking from sleep stands for the resume of a suspended application.
        const auto resume = Platform::AppModel::SystemResumeWatcher::WatchSystemBus(
            [ui, &shell] {
                if (const auto target = ui.lock()) target->RunAsync([&shell] { shell.OnResuming(); });
            },
            [&shell] { shell.OnSuspending(); });
        const auto probe = Platform::Xaml::UiProbe::StartIfAsked();
        shell.OnLaunched({ApplicationExecutionState::NotRunning, arguments});
        launched = true;
        const int status = application.exec();

        TalWinRT::DicomReceiver::Instance().StopAsync(std::string("Application closed."));
        // The settings written behind reach the disk before the next process may start.
        Platform::Storage::ApplicationData::FlushLocalSettings();
        instance.reset();
        // Reports started without waiting are handed over first: the process must not end
        // under them, and the telemetry they add goes out with the flush.
        TalWinRT::Utils::WaitForStartedErrorLogs();
        TalWinRT::App::aTelemetry().Flush(std::chrono::seconds(5));
        return status;
    } catch (...) {
        if (!launched) {
            ReportStartFailure(argc, argv, Describe(std::current_exception()));
            return 1;
        }
        TalWinRT::App::UnhandledExceptionHandler(std::current_exception());
    }
}
