/*
 * Builds a workstation around the real configuration page, with temporary folders, a fake cloud
 * and a DICOM listener on a free port. SetUp clears state shared by the whole process before it
 * stores the new values, then puts a frame in a window. Open navigates to the page, and Settle
 * turns both the Qt event loop and the test runtime until the page reports no running work; Run
 * does the same after a handler. TearDown works from the page outwards, so that running work
 * finishes while what it uses still exists.
 */
#pragma once

#include "pages/configuration/ConfigPage.h"

#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "cloud/settings/ConfigService.h"
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "dicomhub/services/LocalDicomModalityWorklistStore.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/XamlTestKit.h"
#include "shell/GlobalHandlers.h"
#include "shell/ShellStatus.h"
#include "storage/StorageTestSupport.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QPixmap>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace ConfigPageTest {

using namespace TalWinRT;
using Platform::Xaml::Visibility;
using Answer = Platform::Xaml::HeadlessDialogService::Answer;
namespace fs = std::filesystem;

// Where each stub page was opened (page type, navigation parameter kept as given).
struct Arrival {
    std::string Page;
    std::any Parameter;
};
// Pages are created by the frame, which knows nothing of the fixture, so arrivals reach it through
// this pointer. It is set while a fixture is up and null otherwise.
inline std::vector<Arrival>* gArrivals = nullptr;

// One class stands in for four page types; the recorded SourcePageType tells them apart.
class StubPage : public Platform::Xaml::Page {
protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override {
        if (gArrivals) gArrivals->push_back({e.SourcePageType, e.Parameter});
    }
};

// A signed-in workstation against the fake cloud with the page in a window: a stored inbox,
// a Corlane Folder with its tools folder, the real hub settings, listener and worklist
// store in the test's data folder (the listener on a free loopback port, started by the
// tests that need it), the other pages as stubs.
class ConfigPageFixture : public StorageTest::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        folders = AppFolders::CreateFolderTree(Platform::Storage::ApplicationData::LocalFolderPath());
        App::aDiagnosticsFolder = folders.Diagnostics;
        App::aAppFolder = TestKit::SourceDir() / "resources";
        App::aLimitDicomTraffic = true;
        App::aExportPassThrough = false;
        gArrivals = &arrivals;
        // These services keep process-wide state, so leftovers of an earlier test are dropped
        // before the port and folders below are stored.
        ConfigService::ResetState();
        ConfigService::LocalHostName = std::string("WORKSTATION-01");
        DicomReceiver::ResetInstance();
        DicomConfigService::ResetForTesting();
        LocalDicomModalityWorklistStore::ResetInstance();
        LocalDicomModalityWorklistService::ResetInstance();
        DicomReceiver::SetCapturePipeline(std::make_shared<HubTest::AcceptingCapture>());
        // Takes the place of the wait between stopping and starting the listener, so a restart
        // need not sit out a delay and a test can act in that gap through onRestartPause.
        DicomReceiver::SetRestartDelayForTesting([this](std::chrono::milliseconds) {
            if (onRestartPause) onRestartPause();
        });
        port = HubTest::FreeLoopbackPort();
        // Stored before any listener starts, since StartListener uses the stored settings.
        Settings().Insert(DicomConfigService::DICOM_PORT_TOKEN, Platform::Storage::ApplicationDataContainer::Value(port));
        inbox = scratch.Path() / "inbox";
        corlane = scratch.Path() / "corlane";
        fs::create_directories(inbox);
        fs::create_directories(corlane / "tools");
        Access().AddOrReplace(ConfigService::kInboxRootToken, Platform::Storage::StorageFolder(inbox));
        Access().AddOrReplace(ConfigService::kCorlaneRootToken, Platform::Storage::StorageFolder(corlane));
        Platform::Xaml::Frame::RegisterPageType<ConfigPage>(PageTypes::ConfigPage);
        for (const char* type : {PageTypes::LoginPage, PageTypes::SelectPatientPage, PageTypes::ManageImgsPage,
                                 PageTypes::GalleryGridPage}) {
            Platform::Xaml::Frame::RegisterPageType<StubPage>(type);
        }
        errors = RecordErrorReports();
        shellStatus = std::make_unique<ShellStatus>();
        window = std::make_unique<Platform::Xaml::Window>();
        frame = std::make_shared<Platform::Xaml::Frame>();
        window->Content(frame);
    }

    void TearDown() override {
        // Lets the page's pending work end while the page still exists. Both conditions are
        // needed, as SetUp may have stopped before the frame was made and a test may not have
        // opened a page.
        if (frame && frame->Content()) rt.RunUntilIdle();
        frame.reset();
        window.reset();
        shellStatus.reset();
        // The listener stops before the pool is waited for, so it adds no new work; the capture
        // pipeline and the restart hook, which captures this fixture, are removed after that.
        DicomReceiver::ResetInstance();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        DicomReceiver::SetCapturePipeline(nullptr);
        DicomReceiver::SetRestartDelayForTesting(nullptr);
        DicomReceiver::SetServiceHandler(DicomServiceKind::WorklistFind, nullptr);
        DicomConfigService::ResetForTesting();
        ConfigService::ResetState();
        LocalDicomModalityWorklistService::ResetInstance();
        LocalDicomModalityWorklistStore::ResetInstance();
        App::aAppFolder = std::nullopt;
        App::aCurrentView = std::nullopt;
        App::aLimitDicomTraffic = true;
        App::aExportPassThrough = false;
        gArrivals = nullptr;
        StorageFixture::TearDown();
    }

    static Platform::Storage::ApplicationDataContainer& Settings() {
        return Platform::Storage::ApplicationData::LocalSettings();
    }
    static Platform::Storage::FutureAccessList& Access() { return Platform::Storage::FutureAccessList::Instance(); }

    // Opens the page at that window size and waits for its load and what it started.
    std::shared_ptr<ConfigPage> Open(int width = 1280, int height = 800) {
        window->Widget()->resize(width, height);
        window->Activate();
        std::string failure;
        frame->AddNavigationFailed([&failure](Platform::Xaml::Frame&, Platform::Xaml::NavigationFailedEventArgs& e) {
            try {
                // A stored exception can be read by throwing it again; its text is kept for the
                // message below.
                std::rethrow_exception(e.Exception);
            } catch (const std::exception& ex) {
                failure = ex.what();
            }
            e.Handled = true;
        });
        frame->Navigate(PageTypes::ConfigPage);
        // Null when the frame has no content and also when it holds some other page.
        auto page = std::dynamic_pointer_cast<ConfigPage>(frame->Content());
        if (!page) throw std::runtime_error("the page did not open: " + failure);
        Settle(*page);
        // What failed while loading explains a test's failure further on.
        for (const auto& step : page->FailedLoadSteps()) std::cerr << "load step failed: " << step << "\n";
        if (!page->FailedLoadSteps().empty()) {
            for (const auto& line : Telemetry()) std::cerr << "telemetry: " << line << "\n";
        }
        return page;
    }

    void Settle(ConfigPage& page) {
        // Qt events can queue runtime work and that work can queue Qt events, so one pass of each
        // may not be enough; the rounds alternate, and a last run picks up what the final wait
        // released.
        for (int i = 0; i < 3; ++i) {
            // The page's Loaded comes with Qt's show event.
            QApplication::processEvents();
            rt.RunUntilIdle();
            rt.Ui().RunUntil([&] { return !page.HasWorkRunning(); });
        }
        rt.RunUntilIdle();
    }

    // Runs a handler to its end, with what it started.
    template <class T>
    T Run(ConfigPage& page, Platform::Runtime::UiTask<T> task) {
        // A void result cannot be held in a variable, hence two branches. In both, the page
        // settles before the caller gets control back.
        if constexpr (std::is_void_v<T>) {
            rt.RunToCompletion(task);
            Settle(page);
        } else {
            T result = rt.RunToCompletion(task);
            Settle(page);
            return result;
        }
    }

    // Starts the listener with the stored settings and waits until it answers.
    void StartListener() {
        // A failed ASSERT leaves this function alone; the calling test carries on.
        ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
    }

    // echoscu against the listener on that port; true when the association was accepted.
    static bool Echo(int onPort, const std::string& calledAe = "STORESCP") {
        // timeout ends echoscu after 60 seconds and kills it a second later if need be, so a
        // listener that does not reply gives a non-zero exit code and false instead of a hang.
        const auto r = HubTest::Run("timeout -k 1 60 echoscu -to 20 -ta 20 -td 20 -aec " + calledAe + " 127.0.0.1 " +
                                    std::to_string(onPort));
        return r.ExitCode == 0;
    }

    std::vector<Platform::Xaml::MessageDialogRequest> Dialogs() const { return dialogs->Shown(); }

    // Leaves the window's picture in test-output for a person to look at.
    void Grab(const std::string& name) {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        frame->UpdateLayout();
        rt.RunUntilIdle();
        window->Widget()->grab().save(QString::fromStdString(XamlTest::OutputFile(name).string()));
    }

    AppFolderPaths folders;
    // Declared ahead of the window and frame, hence destroyed after them.
    XamlTest::QtApp qtApp;
    TestKit::TempDir scratch{"talvane-config-page"};
    fs::path inbox, corlane;
    int port = 0;
    // Runs at each restart pause; left empty, the pause does nothing.
    std::function<void()> onRestartPause;
    std::vector<Arrival> arrivals;
    std::shared_ptr<RecordingErrorLogSink> errors;
    std::unique_ptr<ShellStatus> shellStatus;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::shared_ptr<Platform::Xaml::Frame> frame;
};

} // namespace ConfigPageTest
