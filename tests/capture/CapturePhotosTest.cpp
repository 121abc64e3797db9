#include "capture/CaptureMgr.h"

#include "platform/storage/ApplicationData.h"
#include "platform/xaml/HeadlessCameraCaptureUI.h"
#include "platform/xaml/HeadlessFileOpenPicker.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using TalWinRT::CaptureMgr;
using Platform::Xaml::HeadlessCameraCaptureUI;
using Platform::Xaml::HeadlessFileOpenPicker;

namespace {

class CapturePhotos : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::Xaml::IFileOpenPicker::SetInstance(mPicker);
        Platform::Xaml::ICameraCaptureUI::SetInstance(mCamera);
        // Stand-ins for the import paths: each takes its file over, as the real ones do.
        CaptureMgr::SetImportRoutes({[this](const std::filesystem::path& f) { Take(f, mNewImages); },
                                     [this](const std::filesystem::path& f) { Take(f, mPrintFiles); }});
    }
    void TearDown() override {
        CaptureMgr::SetImportRoutes({});
        Platform::Xaml::IFileOpenPicker::SetInstance(nullptr);
        Platform::Xaml::ICameraCaptureUI::SetInstance(nullptr);
    }
    // Records the path and content before the file is removed, because the assertions run when the
    // file no longer exists. The stream is closed first, since some platforms refuse to delete an
    // open file.
    void Take(const std::filesystem::path& file, std::vector<std::pair<std::string, std::string>>& into) {
        std::ifstream in(file, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        in.close();
        into.emplace_back(file.string(), content);
        std::filesystem::remove(file);
    }
    // The unnamed stream is destroyed at the end of its statement, so the content is on disk and
    // the file closed before the path is returned.
    std::filesystem::path UserFile(const std::string& name, const std::string& content) {
        const auto path = mUserFolder.Path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    TestKit::ScopedDataRoot mRoot;
    TestKit::TempDir mUserFolder;
    std::shared_ptr<HeadlessFileOpenPicker> mPicker = std::make_shared<HeadlessFileOpenPicker>();
    std::shared_ptr<HeadlessCameraCaptureUI> mCamera = std::make_shared<HeadlessCameraCaptureUI>();
    std::vector<std::pair<std::string, std::string>> mNewImages, mPrintFiles;
};

TEST_F(CapturePhotos, PickedFilesGoByTypeAsCopiesUnderTheirOwnName) {
    const auto jpg = UserFile("4711_DOE_JANE.JPG", "jpeg");
    const auto dcm = UserFile("scan.dcm", "dicom");
    const auto prnUpper = UserFile("REPORT.PRN", "pcl1");
    const auto prnLower = UserFile("report.prn", "pcl2");
    for (const auto& f : {jpg, dcm, prnUpper, prnLower}) mPicker->ScriptFile(f);
    mPicker->ScriptCancel();
    // Five calls meet four scripted files and one cancel; the cancel comes last and must add
    // nothing to either list.
    for (int i = 0; i < 5; ++i) CaptureMgr::GetPhotoFromFileAsync();

    // Two and two: .JPG and .dcm take the first route, .PRN and .prn the second, so the case of
    // the extension does not matter.
    ASSERT_EQ(mNewImages.size(), 2u);
    ASSERT_EQ(mPrintFiles.size(), 2u);
    EXPECT_EQ(std::filesystem::path(mNewImages[0].first).filename(), "4711_DOE_JANE.JPG");
    EXPECT_EQ(mNewImages[0].second, "jpeg");
    EXPECT_EQ(std::filesystem::path(mNewImages[1].first).filename(), "scan.dcm");
    EXPECT_EQ(mPrintFiles[0].second, "pcl1");
    EXPECT_EQ(mPrintFiles[1].second, "pcl2");
    // Each copy had a folder of its own in the temporary folder, gone once taken over.
    EXPECT_NE(std::filesystem::path(mPrintFiles[0].first).parent_path(),
              std::filesystem::path(mPrintFiles[1].first).parent_path());
    EXPECT_TRUE(std::filesystem::is_empty(Platform::Storage::ApplicationData::TemporaryFolderPath()));
    // The user's files are untouched.
    for (const auto& f : {jpg, dcm, prnUpper, prnLower}) EXPECT_TRUE(std::filesystem::exists(f)) << f;
    ASSERT_EQ(mPicker->Shown().size(), 5u);
    EXPECT_EQ(mPicker->Shown()[0],
              (std::vector<std::string>{".jpg", ".jpeg", ".tif", ".tiff", ".pdf", ".png", ".bmp", ".dcm", ".prn"}));
}

TEST_F(CapturePhotos, APhotoIsHandedInOnceAndCancelDoesNothing) {
    mCamera->ScriptCancel();
    CaptureMgr::GetPhotoFromCameraAsync();
    EXPECT_TRUE(mNewImages.empty());

    mCamera->ScriptPhoto(UserFile("shot.jpg", "photo"));
    CaptureMgr::GetPhotoFromCameraAsync();
    ASSERT_EQ(mNewImages.size(), 1u);
    EXPECT_EQ(mNewImages[0].second, "photo");
    // A photo lies directly in the temporary folder, whereas each picked file is copied into a
    // subfolder of its own.
    EXPECT_EQ(std::filesystem::path(mNewImages[0].first).parent_path(),
              Platform::Storage::ApplicationData::TemporaryFolderPath());
    EXPECT_TRUE(mPrintFiles.empty());

    // No camera: the failure reaches the caller.
    EXPECT_THROW(CaptureMgr::GetPhotoFromCameraAsync(), std::runtime_error);
}

TEST_F(CapturePhotos, AFailedImportKeepsItsCopy) {
    // The second route can stay empty because a .png goes to the first one.
    CaptureMgr::SetImportRoutes({[](const std::filesystem::path&) { throw std::runtime_error("disk full"); }, {}});
    mPicker->ScriptFile(UserFile("a.png", "png"));
    EXPECT_THROW(CaptureMgr::GetPhotoFromFileAsync(), std::runtime_error);
    size_t copies = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(
             Platform::Storage::ApplicationData::TemporaryFolderPath())) {
        // Adds 1 for a file and 0 for a directory, so the copy's own folder is not counted.
        copies += e.is_regular_file();
    }
    EXPECT_EQ(copies, 1u);
}

} // namespace
