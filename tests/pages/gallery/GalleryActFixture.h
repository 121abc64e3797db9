#pragma once

#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "capture/CameraMgr.h"
#include "model/ParamsDTO.h"
#include "model/Patient.h"
#include "platform/net/NetworkInformation.h"
#include "platform/storage/ApplicationData.h"
#include "platform/xaml/DragEvents.h"
#include "platform/xaml/ElementEvents.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/HeadlessFolderPicker.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/XamlTestKit.h"
#include "shell/GlobalHandlers.h"
#include "shell/ShellStatus.h"
#include "storage/ImgLoadMgr.h"
#include "storage/StorageTestSupport.h"
#include "support/SourceTree.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace GalleryActTest {

using namespace TalWinRT;
using Platform::Runtime::Guid;
using Platform::Xaml::Visibility;
using Json = nlohmann::ordered_json;

// The pages the gallery leaves for, with the parameter each was opened with.
struct Arrival {
    std::string page;
    std::any parameter;
};
inline std::vector<Arrival>* gArrivals = nullptr;

class StubPage : public Platform::Xaml::Page {
protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override {
        if (gArrivals) gArrivals->push_back({e.SourcePageType, e.Parameter});
    }
};

// A signed-in workstation against the fake cloud with the gallery of one patient open in a
// window; the pages it leaves for are stubs.
class GalleryActFixture : public StorageTest::StorageFixture {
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
        gArrivals = &arrivals;
        App::aAppFolder = TestKit::SourceDir() / "resources";
        App::aImgsPerPage = 0;
        App::aManualExport = false;
        App::aExportXML = false;
        CameraMgr::ResetForTests();
        GalleryGridPage::Register();
        for (const char* type : {PageTypes::SelectPatientPage, PageTypes::LoginPage, PageTypes::SaveImgsPage,
                                 PageTypes::ManageImgsPage, PageTypes::UploadPage, PageTypes::ExportPage}) {
            Platform::Xaml::Frame::RegisterPageType<StubPage>(type);
        }
        picker = std::make_shared<Platform::Xaml::HeadlessFolderPicker>();
        Platform::Xaml::IFolderPicker::SetInstance(picker);
        errors = RecordErrorReports();
        // The shell's status line and shot overlay, which the page places over its viewers.
        shell = std::make_unique<ShellStatus>();
        window = std::make_unique<Platform::Xaml::Window>();
        frame = std::make_shared<Platform::Xaml::Frame>();
        window->Content(frame);
        patient = cloud.AddPatient(Json{{"lastname", "Doe"}, {"firstname", "Jane"}});
    }

    void TearDown() override {
        if (page) Settle();
        page.reset();
        frame.reset();
        window.reset();
        shell.reset();
        Platform::Xaml::IFolderPicker::SetInstance(nullptr);
        Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);
        CameraMgr::ResetForTests();
        gArrivals = nullptr;
        App::aAppFolder = std::nullopt;
        App::aCurrentView = std::nullopt;
        App::aUnsavedFolder = std::nullopt;
        App::aUploadingFolder = std::nullopt;
        App::aImgInboxFolder = std::nullopt;
        StorageFixture::TearDown();
    }

    Guid PatientId() const { return *Guid::TryParse(patient["id"].get<std::string>()); }

    // A saved image of the patient in the cloud.
    std::string AddSavedImg(const std::string& modality = "Fundus", const std::string& eye = "OD") {
        const Json image = cloud.AddImage(Json{{"PatientId", patient["id"]}, {"ModalityName", modality}, {"Eye", eye},
                                               {"FileType", "JPG"}, {"IsHidden", false}, {"Name", "photo"}});
        return image["Id"].get<std::string>();
    }

    // A saved image whose HD file is in the local image cache, where the image loader keeps
    // what it fetched; returns the image's id and the file's bytes.
    std::pair<std::string, std::string> AddSavedImgWithCachedHd(int64_t captureDate, const std::string& name = "photo") {
        const std::string fileName = "hd-" + std::to_string(++cachedHdFiles) + ".jpg";
        const std::string url = "https://blob.invalid/images/" + fileName + "?sig=1";
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(40, 90, 160));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPG");
        const std::string jpeg = bytes.toStdString();
        std::ofstream(folders.ImgInbox / ImgLoadMgr::CacheFileNameOf(url), std::ios::binary) << jpeg;
        const Json image = cloud.AddImage(Json{{"PatientId", patient["id"]}, {"ModalityName", "Fundus"}, {"Eye", "OD"},
                                               {"FileType", "JPG"}, {"IsHidden", false}, {"Name", name},
                                               {"CaptureDate", captureDate}, {"HdImgUrl", url}});
        return {image["Id"].get<std::string>(), jpeg};
    }

    // A new image of the patient that exists only on this workstation.
    std::shared_ptr<Img> AddDirtyImg() {
        auto img = std::make_shared<Img>();
        img->PatientId = PatientId();
        img->IsDirty = true;
        img->Eye = "OS";
        page->mImgs->Append(img);
        return img;
    }

    // A new image read from a file of another patient of the practice, one this workstation
    // has not loaded, waiting on this workstation as every unsaved image does beside the
    // open patient's; its HD file is cached as a saved image's is.
    std::shared_ptr<Img> AddOtherPatientsDirtyImg(const Json& other, int64_t captureDate) {
        const std::string url = "https://blob.invalid/images/other-" + std::to_string(++cachedHdFiles) + ".jpg?sig=1";
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(160, 90, 40));
        picture.save(QString::fromStdString((folders.ImgInbox / ImgLoadMgr::CacheFileNameOf(url)).string()), "JPG");
        auto img = std::make_shared<Img>();
        img->Id = Guid::NewGuid();
        img->PatientId = *Guid::TryParse(other["id"].get<std::string>());
        img->IsDirty = true;
        img->Eye = "OS";
        img->FileType = std::string("JPG");
        img->ModalityName = std::string("NEW IMAGE");
        img->Name = std::string("other");
        img->CaptureDate = captureDate;
        img->HdImgUrl = url;
        page->mImgs->Append(img);
        return img;
    }

    void Open() {
        window->Widget()->resize(1280, 800);
        window->Activate();
        // The patient page makes the patient the open one before it opens the gallery.
        const Guid id = PatientId();
        auto current = std::make_shared<Patient>();
        current->Id(id);
        current->Lastname = patient["lastname"].get<std::string>();
        current->Firstname = patient["firstname"].get<std::string>();
        store->CurrentPatient(current);
        store->ClearDirtyImgs();
        ParamsDTO params;
        params.PatientId(id);
        frame->Navigate(PageTypes::GalleryGridPage, std::any(params));
        page = std::dynamic_pointer_cast<GalleryGridPage>(frame->Content());
        if (!page) throw std::runtime_error("the gallery did not open");
        Settle();
        if (!page->mImgs) throw std::runtime_error("the gallery has no images");
    }

    void Settle() {
        rt.Ui().RunUntil([&] { return !page->HasWorkRunning(); });
        rt.RunUntilIdle();
    }

    void Run(Platform::Runtime::UiTask<> task) {
        rt.RunToCompletion(task);
        Settle();
    }

    template <class T>
    T Run(Platform::Runtime::UiTask<T> task) {
        T value = rt.RunToCompletion(task);
        Settle();
        return value;
    }

    std::shared_ptr<Img> ImgById(const std::string& id) const {
        const auto parsed = Guid::TryParse(id);
        for (const auto& img : store->Imgs()->Snapshot()) {
            if (parsed && img->Id == *parsed) return img;
        }
        return nullptr;
    }

    // Opens images in viewers and selects them in the grid, in that order.
    void OpenAndSelect(const std::vector<std::shared_ptr<Img>>& imgs) {
        for (const auto& img : imgs) {
            if (!page->mSelectedImgs->Contains(img)) page->mSelectedImgs->Append(img);
        }
        Settle();
        for (const auto& img : imgs) page->GallerySelectedItems().Append(std::any(img));
        Settle();
    }

    std::vector<std::string> ArrivedPages() const {
        std::vector<std::string> names;
        for (const auto& a : arrivals) names.push_back(a.page);
        return names;
    }

    std::vector<std::string> DialogTitles() const {
        std::vector<std::string> titles;
        for (const auto& d : dialogs->Shown()) titles.push_back(d.Title);
        return titles;
    }

    void Grab(const std::string& name) {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        frame->UpdateLayout();
        rt.RunUntilIdle();
        window->Widget()->grab().save(QString::fromStdString(XamlTest::OutputFile(name).string()));
    }

    AppFolderPaths folders;
    XamlTest::QtApp qtApp;
    std::vector<Arrival> arrivals;
    std::shared_ptr<RecordingErrorLogSink> errors;
    std::shared_ptr<Platform::Xaml::HeadlessFolderPicker> picker;
    std::unique_ptr<ShellStatus> shell;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::shared_ptr<Platform::Xaml::Frame> frame;
    std::shared_ptr<GalleryGridPage> page;
    Json patient;
    int cachedHdFiles = 0;
};

} // namespace GalleryActTest
