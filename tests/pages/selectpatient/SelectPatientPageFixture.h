#pragma once

#include "pages/selectpatient/SelectPatientPage.h"

#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "model/ParamsDTO.h"
#include "platform/net/UriLauncher.h"
#include "platform/storage/ApplicationData.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/XamlTestKit.h"
#include "shell/GlobalHandlers.h"
#include "storage/DataStoreHooks.h"
#include "storage/StorageTestSupport.h"
#include "support/SourceTree.h"

#include <QApplication>
#include <QImage>
#include <iostream>
#include <QPixmap>

#include <memory>
#include <string>
#include <vector>

namespace SelectPatientTest {

using namespace TalWinRT;
using Platform::Runtime::Guid;
using Platform::Xaml::Visibility;
using Json = nlohmann::ordered_json;

// Where each stub page was opened (page name, sending page).
inline std::vector<std::string>* gArrivals = nullptr;

class StubPage : public Platform::Xaml::Page {
protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override {
        if (gArrivals) gArrivals->push_back(e.SourcePageType.substr(std::string("TalWinRT.").size()));
    }
};

// The window's content as the data store sees it: the patient page when the frame shows it.
class FrameContent : public IWindowContent {
public:
    explicit FrameContent(Platform::Xaml::Frame& frame) : mFrame(frame) {}
    std::shared_ptr<IActivityFeedPage> ShownActivityFeedPage() override {
        return std::dynamic_pointer_cast<SelectPatientPage>(mFrame.Content());
    }

private:
    Platform::Xaml::Frame& mFrame;
};

// A signed-in workstation against the fake cloud with the page in a window of the given
// size; the other pages are stubs that note their arrival.
class PageFixture : public StorageTest::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        folders = AppFolders::CreateFolderTree(Platform::Storage::ApplicationData::LocalFolderPath());
        App::aUnsavedFolder = folders.Unsaved;
        App::aUploadingFolder = folders.Uploading;
        App::aImgInboxFolder = folders.ImgInbox;
        App::aDiagnosticsFolder = folders.Diagnostics;
        // The store takes the folders when it is made.
        store = StorageMgr::InstallFreshInstance();
        StorageMgr::RegisterWithLowerLayers();
        gArrivals = &arrivals;
        App::aAppFolder = TestKit::SourceDir() / "resources";
        App::aSearchAllLocations = false;
        App::WebAppUrl = std::string("https://web.example.test/#/patients/unsaved/gallery");
        Platform::Net::UriLauncher::SetOpener([this](const std::string& uri) {
            launched.push_back(uri);
            return true;
        });
        Platform::Xaml::Frame::RegisterPageType<SelectPatientPage>(PageTypes::SelectPatientPage);
        for (const char* type : {PageTypes::LoginPage, PageTypes::GalleryGridPage, PageTypes::SaveImgsPage,
                                 PageTypes::ManageImgsPage, PageTypes::UploadPage, PageTypes::ExportPage,
                                 PageTypes::ConfigPage, PageTypes::DicomHubSummaryPage,
                                 PageTypes::ConnectionsDashboardPage}) {
            Platform::Xaml::Frame::RegisterPageType<StubPage>(type);
        }
        SelectPatientPage::ResetDeviceStatsCacheForTesting();
        errors = RecordErrorReports();
        window = std::make_unique<Platform::Xaml::Window>();
        frame = std::make_shared<Platform::Xaml::Frame>();
        window->Content(frame);
        DataStoreHooks::RegisterWindowContent(std::make_shared<FrameContent>(*frame));
    }

    void TearDown() override {
        if (frame && frame->Content()) rt.RunUntilIdle();
        // A page handler that failed says so in the support log; only tests of failures expect it.
        if (!expectHandlerFailures) {
            for (const auto& line : SupportLog()) {
                EXPECT_EQ(line.message.find("stage=failed"), std::string::npos) << line;
            }
        }
        // What the page logged explains a failure.
        if (HasFailure()) {
            for (const auto& line : SupportLog()) std::cerr << "support.log: " << line << "\n";
        }
        DataStoreHooks::RegisterWindowContent(nullptr);
        frame.reset();
        window.reset();
        Platform::Net::UriLauncher::SetOpener(nullptr);
        App::aSearchAllLocations = true;
        App::aAppFolder = std::nullopt;
        App::aCurrentView = std::nullopt;
        SelectPatientPage::ResetDeviceStatsCacheForTesting();
        gArrivals = nullptr;
        App::aUnsavedFolder = std::nullopt;
        App::aUploadingFolder = std::nullopt;
        App::aImgInboxFolder = std::nullopt;
        StorageFixture::TearDown();
    }

    // Opens the page at that window size and waits for its load and what it started.
    std::shared_ptr<SelectPatientPage> Open(std::any parameter = {}, int width = 1366, int height = 768) {
        window->Widget()->resize(width, height);
        window->Activate();
        std::string failure;
        frame->AddNavigationFailed([&failure](Platform::Xaml::Frame&, Platform::Xaml::NavigationFailedEventArgs& e) {
            try {
                std::rethrow_exception(e.Exception);
            } catch (const std::exception& ex) {
                failure = ex.what();
            }
            e.Handled = true;
        });
        frame->Navigate(PageTypes::SelectPatientPage, std::move(parameter));
        auto page = std::dynamic_pointer_cast<SelectPatientPage>(frame->Content());
        if (!page) throw std::runtime_error("the page did not open: " + failure);
        Settle(*page);
        return page;
    }

    void Settle(SelectPatientPage& page) {
        rt.Ui().RunUntil([&] { return !page.HasWorkRunning(); });
        rt.RunUntilIdle();
    }

    // Runs a handler to its end, with what it started.
    void Run(SelectPatientPage& page, Platform::Runtime::UiTask<> task) {
        rt.RunToCompletion(task);
        Settle(page);
    }

    static ParamsDTO FromPage(const char* sendingPage) {
        ParamsDTO p;
        p.SendingPage(std::string(sendingPage));
        return p;
    }

    Json AddPatient(const std::string& last, const std::string& first, Json extra = Json::object(), bool today = false) {
        Json p = {{"lastname", last}, {"firstname", first}};
        for (const auto& [k, v] : extra.items()) p[k] = v;
        return cloud.AddPatient(p, today);
    }

    // Header texts of the result rows: the name line of each.
    static std::vector<std::string> Names(const SelectPatientPage& page) {
        std::vector<std::string> names;
        if (!page.mPatients) return names;
        for (const auto& p : page.mPatients->Snapshot()) names.push_back(p->Lastname.value_or("") + "," + p->Firstname.value_or(""));
        return names;
    }

    size_t CountRequests(const std::string& method, const std::string& path) const {
        return cloud.RequestsTo(method, path).size();
    }

    // Leaves the window's picture in test-output for a person to look at.
    void Grab(const std::string& name) {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        frame->UpdateLayout();
        rt.RunUntilIdle();
        window->Widget()->grab().save(QString::fromStdString(XamlTest::OutputFile(name).string()));
    }

    bool expectHandlerFailures = false;
    AppFolderPaths folders;
    XamlTest::QtApp qtApp;
    std::vector<std::string> arrivals;
    std::vector<std::string> launched;
    std::shared_ptr<RecordingErrorLogSink> errors;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::shared_ptr<Platform::Xaml::Frame> frame;
};

} // namespace SelectPatientTest
