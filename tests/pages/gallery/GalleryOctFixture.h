/*
 * Gives the OCT tests a gallery page in a window, with a fake cloud and a fake blob store behind
 * it and pictures made by a Python script. A test first creates images, which puts their tags,
 * files or frame addresses into the fakes and appends them to the page's collection. It then binds
 * the grid and opens viewers, running each page task to its end and waiting for the page's own
 * work before going on. The remaining helpers count requests, collect log lines and save a picture
 * of the window.
 */
#pragma once

#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/storage/ApplicationData.h"
#include "platform/xaml/Window.h"
#include "shell/ShellStatus.h"
#include "platform/xaml/XamlTestKit.h"
#include "storage/StorageTestSupport.h"
#include "support/SourceTree.h"

#include "fakes/FakeBlobStore.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPixmap>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace GalleryOctTest {

using namespace TalWinRT;
using Platform::Runtime::Guid;
using Platform::Runtime::UiTask;
using ImgPtr = GalleryGridPage::ImgPtr;
using Json = nlohmann::ordered_json;

// The fundus photographs and OCT series of the fixture generator, written once per run.
inline const std::filesystem::path& OctPairFixtures() {
    // The static is set up by the first caller and reused by the later ones. If the lambda throws,
    // the static stays unset and the next call tries again. The process id in the folder name
    // keeps test runs at the same time apart.
    static const std::filesystem::path dir = [] {
        auto out = std::filesystem::temp_directory_path() / ("talvane-oct-pair-" + std::to_string(::getpid()));
        const std::string command = "/usr/bin/python3 '" +
                                    (TestKit::SourceDir() / "tests/fixtures/make_dicom_fixtures.py").string() + "' '" +
                                    (out / "all").string() + "'";
        // Stops here on a failed script, because Dicom passes over files that don't exist and the
        // tests would otherwise fail later for a less obvious reason.
        if (std::system(command.c_str()) != 0) throw std::runtime_error("the DICOM fixtures could not be made");
        return out / "all" / "oct-pair";
    }();
    return dir;
}

// Reads in binary mode, so PNG and DICOM bytes come through unchanged. A file that can't be opened
// gives an empty string and no error.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A signed-in workstation against the fake cloud and a blob store for the frame pictures,
// with the gallery page in a window: the page's collections are filled by the test.
class GalleryOctFixture : public StorageTest::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        folders = AppFolders::CreateFolderTree(Platform::Storage::ApplicationData::LocalFolderPath());
        App::aUnsavedFolder = folders.Unsaved;
        App::aUploadingFolder = folders.Uploading;
        App::aImgInboxFolder = folders.ImgInbox;
        App::aWorkingFolder = folders.Working;
        App::aDiagnosticsFolder = folders.Diagnostics;
        App::aAppFolder = TestKit::SourceDir() / "resources";
        store = StorageMgr::InstallFreshInstance();
        StorageMgr::RegisterWithLowerLayers();
        errors = RecordErrorReports();
        // The shell's status line and shot overlay, which the page places over its viewers.
        shell = std::make_unique<ShellStatus>();
        window = std::make_unique<Platform::Xaml::Window>();
        page = std::make_shared<GalleryGridPage>();
        window->Content(page);
        window->Widget()->resize(1280, 800);
        window->Activate();
        // Dicom, Oct and Jpeg append to this collection, so it has to be there before a test makes
        // its first image.
        page->mImgs = std::make_shared<GalleryGridPage::ImgCollection>();
        rt.RunUntilIdle();
    }

    void TearDown() override {
        // Work still running would use the page, the window and the blob store that are taken down
        // below, so it has to end first. The check covers a setup that stopped before the page was
        // made.
        if (page) Settle();
        if (HasFailure()) {
            for (const auto& line : SupportLog()) std::cerr << "support.log: " << line << "\n";
        }
        // The reverse of the order in SetUp: page and window go before the shell status that the
        // page places over its viewers, and the blob store stops once they are gone.
        page.reset();
        window.reset();
        shell.reset();
        blobs.Stop();
        // These App settings aren't part of the fixture object and would carry over into the next
        // test.
        App::aAppFolder = std::nullopt;
        App::aUnsavedFolder = std::nullopt;
        App::aUploadingFolder = std::nullopt;
        App::aImgInboxFolder = std::nullopt;
        App::aWorkingFolder = std::nullopt;
        StorageFixture::TearDown();
    }

    // First waits until the page reports no work, then lets the queue run empty for what that work
    // posted at its end. It needs a page, which is why TearDown checks for one.
    void Settle() {
        rt.Ui().RunUntil([&] { return !page->HasWorkRunning(); });
        rt.RunUntilIdle();
    }

    // Returns only when the task and the page work it started are done. The two branches are
    // needed because a void result can't be kept in a variable while Settle runs.
    template <class T>
    T Run(UiTask<T> task) {
        if constexpr (std::is_void_v<T>) {
            rt.RunToCompletion(task);
            Settle();
        } else {
            T result = rt.RunToCompletion(task);
            Settle();
            return result;
        }
    }

    // A saved DICOM image of the patient with the fixture's tags served for it.
    ImgPtr Dicom(const std::string& name, std::optional<std::string> eye, int64_t captureDate = 1700000000000) {
        auto img = std::make_shared<Img>();
        img->Id = Utils::GenerateSequentialUuid(Utils::SequentialGuidType::SequentialAtEnd);
        img->Name = name;
        img->FileType = std::string("DCM");
        img->IsDirty = false;
        img->Eye = std::move(eye);
        img->CaptureDate = captureDate;
        const auto tags = OctPairFixtures() / (name + ".tags.json");
        // Tags are filed under the image's id, not its name, so two images made from the same
        // fixture each have their own entry. A name without fixture files gives an image with no
        // tags and no addresses.
        if (std::filesystem::exists(tags)) cloud.SetDicomTags(img->Id.ToString(), Json::parse(ReadFile(tags)));
        // A photograph's DICOM object and its picture are in the blob store, as the cloud keeps them.
        const auto object = OctPairFixtures() / (name + ".dcm");
        const auto picture = OctPairFixtures() / (name + ".png");
        if (std::filesystem::exists(object) && std::filesystem::exists(picture)) {
            const std::string base = "/images/" + img->Id.ToString();
            blobs.PutBlob(base + ".dcm", ReadFile(object));
            blobs.PutBlob(base + "-thumb.png", ReadFile(picture));
            img->HdImgUrl = blobs.ReadUrl(base + ".dcm");
            img->ThumbnailUrl = blobs.ReadUrl(base + "-thumb.png");
        }
        // Appended last, so whatever reacts to the new image finds its tags and addresses in
        // place.
        page->mImgs->Append(img);
        return img;
    }

    // An OCT series whose frame pictures are in the blob store; fundus images get their
    // photograph as the full-size rendition.
    ImgPtr Oct(const std::string& name, std::optional<std::string> eye, int frames) {
        auto img = Dicom(name, std::move(eye));
        Json urls = Json::array();
        for (int k = 0; k < frames; ++k) {
            // The id in the path keeps two series of the same name apart. The addresses are added
            // in frame order: with frames = 2 the paths end in -0.png and -1.png. The count
            // mustn't exceed the frames generated, since a missing file would be stored as an
            // empty picture.
            const std::string path = "/frames/" + name + "-" + img->Id.ToString() + "-" + std::to_string(k) + ".png";
            blobs.PutBlob(path, ReadFile(OctPairFixtures() / (name + "-frame-" + std::to_string(k) + ".png")));
            urls.push_back(blobs.ReadUrl(path));
        }
        cloud.SetFrameUrls(img->Id.ToString(), urls);
        return img;
    }

    // An image without a name, tags or stored files, for cases that need something other than
    // DICOM in the collection.
    ImgPtr Jpeg(std::optional<std::string> eye) {
        auto img = std::make_shared<Img>();
        img->Id = Utils::GenerateSequentialUuid(Utils::SequentialGuidType::SequentialAtEnd);
        img->FileType = std::string("JPG");
        img->IsDirty = false;
        img->Eye = std::move(eye);
        page->mImgs->Append(img);
        return img;
    }

    // The viewer grid shows the open images, as after the page's load.
    void BindGrid() {
        // The cell factory is handed to a grid belonging to the page, so it captures a plain
        // pointer; a shared one could make the page keep itself alive.
        auto* raw = page.get();
        page->GalleryGridView->SetItemsSource<ImgPtr>(page->mSelectedImgs,
                                                     [raw](const ImgPtr& img) { return raw->MakeViewerCell(img); });
        page->InitImgGrid();
        page->InitGalleryScrollViewer();
        Layout();
    }
    void Layout() {
        // Handling events can post further ones, so one round may not be enough before the layout
        // is updated.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        page->UpdateLayout();
        rt.RunUntilIdle();
    }
    // Opens the images into viewers; fundus images get their photograph as the bitmap.
    void OpenViewers(const std::vector<ImgPtr>& imgs) {
        for (const auto& img : imgs) {
            // Each image is opened and settled before its bitmap is set, so no load is still
            // running that could replace it.
            Run(page->AddAndScrollToImgAsync(img));
            const auto photo = OctPairFixtures() / (img->Name.value_or("") + ".png");
            if (std::filesystem::exists(photo)) {
                const auto bytes = ReadFile(photo);
                auto bitmap = std::make_shared<Platform::Imaging::BitmapImage>();
                bitmap->SetSource(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
                // The pixel size goes in before the bitmap, so code that reacts to the bitmap
                // finds the size that belongs to it.
                img->HdSourcePixelWidth(static_cast<int32_t>(bitmap->PixelWidth()));
                img->HdSourcePixelHeight(static_cast<int32_t>(bitmap->PixelHeight()));
                img->HdBitmap(bitmap);
            }
        }
        page->InitImgGrid();
        Layout();
    }

    size_t Requests(const std::string& path) const { return cloud.RequestsTo("GET", path).size(); }
    size_t RequestsFor(const std::string& path, const Img& img) const {
        size_t n = 0;
        // The comparison adds 1 or 0: requests for images A, B and A give 2 for A.
        for (const auto& r : cloud.RequestsTo("GET", path)) n += r.QueryValue("imageId") == img.Id.ToString();
        return n;
    }

    // A decoded 64 x 48 picture, as a frame load leaves on the image.
    static std::shared_ptr<Platform::Imaging::BitmapImage> FrameBitmap() {
        QImage picture(64, 48, QImage::Format_Grayscale8);
        picture.fill(64);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The picture is encoded and read back through SetSource, the same way OpenViewers loads a
        // photograph from its file bytes.
        picture.save(&buffer, "PNG");
        auto bitmap = std::make_shared<Platform::Imaging::BitmapImage>();
        bitmap->SetSource(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size()));
        return bitmap;
    }

    std::vector<std::string> SupportMessages(const std::string& category) {
        std::vector<std::string> out;
        for (const auto& line : SupportLog()) {
            if (line.category == category) out.push_back(line.message);
        }
        return out;
    }

    std::vector<std::string> ErrorDescriptions() {
        // Error reports may still be on their way when a test asks, so the started ones are waited
        // for before the entries are read.
        Utils::WaitForStartedErrorLogs();
        std::vector<std::string> out;
        for (const auto& e : errors->Entries()) out.push_back(e.Desc);
        return out;
    }

    // Leaves the window's picture in test-output for a person to look at.
    void Grab(const std::string& name) {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        page->UpdateLayout();
        rt.RunUntilIdle();
        window->Widget()->grab().save(QString::fromStdString(XamlTest::OutputFile(name).string()));
    }

    AppFolderPaths folders;
    // Members are destroyed in reverse order, so the Qt application stands before the window:
    // widgets must not outlive it.
    XamlTest::QtApp qtApp;
    TestKit::FakeBlobStore blobs;
    std::shared_ptr<RecordingErrorLogSink> errors;
    std::unique_ptr<ShellStatus> shell;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::shared_ptr<GalleryGridPage> page;
};

} // namespace GalleryOctTest
