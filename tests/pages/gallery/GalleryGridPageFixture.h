/*
 * Builds a gallery page inside a real Qt window so that tests can drive it and read back what it
 * did. SetUp prepares folders, store, stub pages and window; a test then fills imgs and calls
 * Open, which copies them into the collection that the scripted load hands to the store.
 * Navigation away from the gallery lands on stub pages that record their arrival through a global
 * pointer into the fixture. The global App settings are shared with the page, so SetUp writes them
 * before any page exists.
 */
#pragma once

#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "model/Patient.h"
#include "model/ParamsDTO.h"
#include "platform/storage/ApplicationData.h"
#include "platform/xaml/ElementEvents.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/XamlTestKit.h"
#include "shell/GlobalHandlers.h"
#include "storage/StorageTestSupport.h"
#include "support/SourceTree.h"

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

namespace GalleryTest {

using namespace TalWinRT;
using Platform::Runtime::Guid;
using Platform::Xaml::Visibility;
using ImgPtr = std::shared_ptr<Img>;

// Points at the running fixture's arrivals from SetUp to TearDown and is null otherwise, which is
// why the stubs test it before writing.
inline std::vector<std::pair<std::string, std::any>>* gArrivals = nullptr;

// The pages the gallery opens: each notes its arrival with its parameter.
class StubPage : public Platform::Xaml::Page {
protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override {
        if (gArrivals) gArrivals->emplace_back(e.SourcePageType, e.Parameter);
    }
};

// 2026-06-11 in milliseconds since the epoch at hour:minute UTC.
inline int64_t CaptureAt(int day, int hour, int minute) {
    const int64_t dayStart = 1781136000000LL; // 2026-06-11T00:00:00Z
    // CaptureAt(12, 1, 30) adds 1440 + 60 + 30 = 1530 minutes, or 91800000 ms, to dayStart. A day
    // below 11 gives an earlier time. The cast keeps the product in 64 bits; in a 32-bit int it
    // would overflow after 24 days.
    return dayStart + (static_cast<int64_t>(day - 11) * 24 * 60 + hour * 60 + minute) * 60 * 1000;
}

// Each call draws a new Guid, so images with equal arguments remain distinct. The image reaches
// the gallery only if the test adds it to imgs before Open.
inline ImgPtr MakeImg(const std::string& modality, int64_t captureDate, const std::string& eye = "OD", bool dirty = false) {
    auto img = std::make_shared<Img>();
    img->Id = Guid::NewGuid();
    img->ModalityName = modality;
    img->CaptureDate = captureDate;
    img->Eye = eye;
    img->FileType = std::string("JPG");
    img->IsDirty = dirty;
    return img;
}

// A signed-in workstation against the fake cloud with one patient whose images the data
// store's image load gives; the gallery in a window, the pages it opens as stubs.
class GalleryFixture : public StorageTest::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        folders = AppFolders::CreateFolderTree(Platform::Storage::ApplicationData::LocalFolderPath());
        App::aUnsavedFolder = folders.Unsaved;
        App::aUploadingFolder = folders.Uploading;
        App::aImgInboxFolder = folders.ImgInbox;
        App::aDiagnosticsFolder = folders.Diagnostics;
        store = StorageMgr::InstallFreshInstance();
        StorageMgr::RegisterWithLowerLayers();
        App::aAppFolder = TestKit::SourceDir() / "resources";
        App::aImgsPerPage = 0;
        App::aSmartGridOn = true;
        gArrivals = &arrivals;
        GalleryGridPage::Register();
        for (const char* type : {PageTypes::SelectPatientPage, PageTypes::SaveImgsPage, PageTypes::ManageImgsPage,
                                 PageTypes::ExportPage, PageTypes::LoginPage}) {
            Platform::Xaml::Frame::RegisterPageType<StubPage>(type);
        }
        errors = RecordErrorReports();
        patient = std::make_shared<Patient>();
        patient->Id(Guid::NewGuid());
        patient->Lastname = std::string("Okafor");
        patient->Firstname = std::string("Ada");
        auto patients = std::make_shared<StorageMgr::PatientCollection>();
        patients->Append(patient);
        StorageMgrTestAccess::LoadPatients(*store, patients);
        // The list is made on the UI thread (a bound list belongs to it) when the page opens.
        Script(DataStoreMethod::LoadImgsAsync, [this] {
            // Both loaded and failImgLoad are read when the load runs, not here, so a test may set
            // them after SetUp. With failImgLoad true no list is delivered to the store.
            if (!failImgLoad) StorageMgr::RunOnUiThreadAsync([this] { StorageMgrTestAccess::LoadImgs(*store, loaded); });
        });
        window = std::make_unique<Platform::Xaml::Window>();
        frame = std::make_shared<Platform::Xaml::Frame>();
        window->Content(frame);
    }

    void TearDown() override {
        // Pending work runs out while the page still exists; without an open page there is nothing
        // to wait for here.
        if (frame && frame->Content()) rt.RunUntilIdle();
        frame.reset();
        window.reset();
        // The page's settled requests wait on the virtual clock; once the page is gone they
        // end at their next step, and the clock moves on so that none is left holding its frame.
        rt.AdvanceBy(std::chrono::seconds(3));
        rt.RunUntilIdle();
        App::aAppFolder = std::nullopt;
        App::aCurrentView = std::nullopt;
        App::aImgsPerPage = 0;
        App::aSmartGridOn = true;
        App::aUnsavedFolder = std::nullopt;
        App::aUploadingFolder = std::nullopt;
        App::aImgInboxFolder = std::nullopt;
        // Cleared before the fixture's arrivals vector is destroyed, so the global never dangles
        // between tests.
        gArrivals = nullptr;
        StorageFixture::TearDown();
    }

    ParamsDTO Params(Guid imgId = Guid::Empty(), std::optional<std::string> sendingPage = std::nullopt) {
        ParamsDTO p;
        p.PatientId(patient->Id());
        p.ImgId(imgId);
        p.SendingPage(std::move(sendingPage));
        return p;
    }

    // Images added to imgs later don't show up until another Open builds a new collection. The
    // window gets its size before navigation, so the page is first laid out at that size. A failed
    // cast throws here, before Settle would dereference a null page.
    std::shared_ptr<GalleryGridPage> Open(std::any parameter, int width = 1280, int height = 800) {
        loaded = std::make_shared<StorageMgr::ImgCollection>();
        for (const auto& img : imgs) loaded->Append(img);
        window->Widget()->resize(width, height);
        window->Activate();
        frame->Navigate(PageTypes::GalleryGridPage, std::move(parameter));
        auto page = std::dynamic_pointer_cast<GalleryGridPage>(frame->Content());
        if (!page) throw std::runtime_error("the gallery did not open");
        Settle(*page);
        return page;
    }
    std::shared_ptr<GalleryGridPage> Open(int width = 1280, int height = 800) { return Open(std::any(Params()), width, height); }

    // Waits first for the page's own work to end, then drains whatever that work left queued.
    void Settle(GalleryGridPage& page) {
        rt.Ui().RunUntil([&] { return !page.HasWorkRunning(); });
        rt.RunUntilIdle();
    }

    // Lets Qt lay the window out as it would between events.
    void Layout() {
        // Handling one event can post others, hence several passes before the layout update.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        frame->UpdateLayout();
        rt.RunUntilIdle();
    }

    void Grab(const std::string& name) {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        frame->UpdateLayout();
        rt.RunUntilIdle();
        // The image format follows from the suffix of name, so it needs one such as .png.
        window->Widget()->grab().save(QString::fromStdString(XamlTest::OutputFile(name).string()));
    }

    static std::vector<ImgPtr> Open_(const GalleryGridPage& page) { return page.mSelectedImgs->Snapshot(); }

    AppFolderPaths folders;
    // Declared before window and frame so that it is destroyed after them: Qt widgets need a
    // living application.
    XamlTest::QtApp qtApp;
    std::vector<std::pair<std::string, std::any>> arrivals;
    std::shared_ptr<RecordingErrorLogSink> errors;
    std::shared_ptr<Patient> patient;
    std::vector<ImgPtr> imgs;
    bool failImgLoad = false;
    std::shared_ptr<StorageMgr::ImgCollection> loaded;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::shared_ptr<Platform::Xaml::Frame> frame;
};

} // namespace GalleryTest
