/*
 * Gives page tests a running ManageImgsPage inside a real window, with a fake cloud and a fake
 * blob store behind it. SetUp points the application's static state at a temporary world and
 * registers the pages; a test then puts its images and devices in place, calls Open, and drives
 * the page through Run and Settle, which wait until its background work is done. Stub pages write
 * their names to a shared list, so a test can see where the page navigated. TearDown lets pending
 * work finish before it takes the window and the static state apart.
 */
#pragma once

#include "pages/manageimgs/ManageImgsPage.h"

#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "fakes/FakeBlobStore.h"
#include "model/ParamsDTO.h"
#include "platform/storage/ApplicationData.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/XamlTestKit.h"
#include "shell/GlobalHandlers.h"
#include "storage/StorageTestSupport.h"
#include "support/SourceTree.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace ManageImgsTest {

using namespace TalWinRT;
using Platform::Runtime::Guid;
using Platform::Xaml::Visibility;
using Json = nlohmann::ordered_json;

// Where each stub page was opened, by name.
inline std::vector<std::string>* gArrivals = nullptr;

// Cuts the first nine characters, so "TalWinRT.UploadPage" is noted as "UploadPage". The list
// pointer is null outside a test, and an arrival is then dropped.
class StubPage : public Platform::Xaml::Page {
protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override {
        if (gArrivals) gArrivals->push_back(e.SourcePageType.substr(std::string("TalWinRT.").size()));
    }
};

// A signed-in workstation against the fake cloud with the page in a window; the other pages
// are stubs that note their arrival. The location has a FUNDUS and an OCT modality with a
// device of each (OCT first).
class PageFixture : public StorageTest::StorageFixture {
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
        // The static pointer leads to a member of this fixture object, which lives for one test,
        // so TearDown has to set it back to null.
        gArrivals = &arrivals;
        App::aAppFolder = TestKit::SourceDir() / "resources";
        // The page under test is the real one. The pages it can lead to need a registered type as
        // well, and the stubs fill that need without any work of their own.
        Platform::Xaml::Frame::RegisterPageType<ManageImgsPage>(PageTypes::ManageImgsPage);
        for (const char* type : {PageTypes::LoginPage, PageTypes::SelectPatientPage, PageTypes::GalleryGridPage,
                                 PageTypes::SaveImgsPage, PageTypes::UploadPage, PageTypes::ExportPage}) {
            Platform::Xaml::Frame::RegisterPageType<StubPage>(type);
        }
        errors = RecordErrorReports();
        window = std::make_unique<Platform::Xaml::Window>();
        frame = std::make_shared<Platform::Xaml::Frame>();
        window->Content(frame);
    }

    void TearDown() override {
        // Pending work may still refer to the page, so it runs out while the page exists. A test
        // that opened no page has nothing to wait for.
        if (frame && frame->Content()) rt.RunUntilIdle();
        if (HasFailure()) {
            for (const auto& line : SupportLog()) std::cerr << "support.log: " << line << "\n";
            for (const auto& t : Telemetry()) std::cerr << "telemetry: " << t << "\n";
        }
        // The frame and the window go before the blob store stops, because the tiles load their
        // pictures from it.
        frame.reset();
        window.reset();
        blobs.Stop();
        App::aAppFolder = std::nullopt;
        App::aCurrentView = std::nullopt;
        // These flags are static and SetUp does not set them: one that a test turned on would stay
        // on for the next test in the same process.
        App::aSaveUnassigned = false;
        App::aAutoExport = false;
        App::aExportXML = false;
        gArrivals = nullptr;
        App::aUnsavedFolder = std::nullopt;
        App::aUploadingFolder = std::nullopt;
        App::aImgInboxFolder = std::nullopt;
        StorageFixture::TearDown();
    }

    // FUNDUS and OCT, a device of each in the store's lists (the OCT device first).
    void SeedDevices() {
        // The modalities come first because a device refers to one by its id, which the cloud
        // hands back here. SetUp does not call this method; a test that needs devices calls it
        // before Open.
        oct = cloud.AddModality({{"name", "OCT"}});
        fundus = cloud.AddModality({{"name", "FUNDUS"}});
        octDevice = cloud.AddDevice({{"name", "Cirrus"}, {"modalityid", oct["id"]}, {"modalityname", "OCT"}});
        fundusDevice = cloud.AddDevice({{"name", "Topcon"}, {"modalityid", fundus["id"]}, {"modalityname", "FUNDUS"}});
        // So far the records exist in the cloud alone; these two loads bring them into the store
        // for the location given here.
        DataStoreMethodArgs args;
        args.LocationId = cloud.DefaultLocationId();
        Call(DataStoreMethod::LoadModalitiesAsync, args);
        Call(DataStoreMethod::LoadDevicesAsync, args);
    }

    Json AddPatientToCloud(const std::string& last, const std::string& first) {
        return cloud.AddPatient({{"lastname", last}, {"firstname", first}});
    }

    // The record needs an "id" that is a string: [] on a const nlohmann object with no such key is
    // undefined, and get throws on another type.
    static Guid IdOf(const Json& j) { return Guid::ParseOrEmpty(j["id"].get<std::string>()); }

    // A cloud image of another patient, ready to move.
    std::shared_ptr<Img> TransferImg(const std::string& eye = "OD") {
        auto img = std::make_shared<Img>();
        img->Id = Guid::NewGuid();
        // A new random id, so the image's patient differs from whichever patient a test makes
        // current.
        img->PatientId = Guid::NewGuid();
        img->Eye = eye;
        img->IsDirty = false;
        img->FileType = std::string("PNG");
        img->ModalityName = std::string("OCT");
        return img;
    }

    // A photograph in the blob store (a disc on a dark ground, its shade by index) for the
    // image to load: the tile shows it.
    void GivePicture(Img& img, int index) {
        QImage picture(480, 360, QImage::Format_RGB32);
        // A new QImage holds undefined pixels until it is filled.
        picture.fill(QColor(24, 18, 16));
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The hue moves by 40 degrees for each index and starts again after nine: index 0 gives
        // 20, index 8 gives 340 and index 9 gives 20 again.
        painter.setBrush(QColor::fromHsv((20 + 40 * index) % 360, 200, 220));
        painter.drawEllipse(QPoint(240, 180), 150, 150);
        painter.setBrush(QColor(250, 230, 170));
        painter.drawEllipse(QPoint(300, 170), 22, 22);
        // The painter has to let go of the picture before it is saved.
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        // The path comes from the image's id, so the id must be set before this call and stay the
        // same.
        const std::string path = "/images/" + img.Id.ToString() + ".png";
        // The length is passed because PNG data contains zero bytes, at which a plain C string
        // would end.
        blobs.PutBlob(path, std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
        img.HdImgUrl = blobs.ReadUrl(path);
    }

    // Opens the page in that mode at that window size and waits for its load.
    std::shared_ptr<ManageImgsPage> Open(bool transferMode, int width = 1280, int height = 800) {
        // The size is set before the page opens, so its first layout already uses it.
        window->Widget()->resize(width, height);
        window->Activate();
        ParamsDTO params;
        params.ModeSwitch(transferMode);
        frame->Navigate(PageTypes::ManageImgsPage, std::any(params));
        auto page = std::dynamic_pointer_cast<ManageImgsPage>(frame->Content());
        if (!page) throw std::runtime_error("the page did not open");
        Settle(*page);
        return page;
    }

    // Waits for the page's work and for the tiles it made to be shown (their Loaded).
    void Settle(ManageImgsPage& page) {
        // One pass is not enough: finished work can make tiles, and their Loaded can start new
        // work. A round handles the Qt events, waits for the page's own work and then empties the
        // queue.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            rt.Ui().RunUntil([&] { return !page.HasWorkRunning(); });
            rt.RunUntilIdle();
        }
    }

    void Run(ManageImgsPage& page, Platform::Runtime::UiTask<> task) {
        rt.RunToCompletion(task);
        Settle(page);
    }

    void Grab(const std::string& name) {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        // The layout is brought up to date first, so the picture shows the latest state. It is
        // saved for viewing; nothing here compares it.
        frame->UpdateLayout();
        rt.RunUntilIdle();
        window->Widget()->grab().save(QString::fromStdString(XamlTest::OutputFile(name).string()));
    }

    AppFolderPaths folders;
    // Stands before the window and the frame, so it is destroyed after them: Qt widgets need a
    // living QApplication.
    XamlTest::QtApp qtApp;
    TestKit::FakeBlobStore blobs;
    std::vector<std::string> arrivals;
    std::shared_ptr<RecordingErrorLogSink> errors;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::shared_ptr<Platform::Xaml::Frame> frame;
    // These stay null until SeedDevices fills them.
    Json oct, fundus, octDevice, fundusDevice;
};

} // namespace ManageImgsTest
