/*
 * Gives tests of the image store a real folder tree and puts recording functions in place of the
 * bitmap loader, uploader, uploading check and exporter. SetUp points the App folders at that
 * tree, starts the base fixture and then installs the functions; TearDown takes them out before
 * the base fixture ends and unsets the folders last. The functions share the fixture's members
 * with the test, which fills some beforehand to force failures and reads others afterwards as
 * locked copies.
 */
#pragma once

#include "StorageTestSupport.h"

#include "appcore/AppFolders.h"
#include "model/ErrorLogEntryPrinter.h"
#include "model/Img.h"
#include "storage/ImgPipelineSeams.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <tuple>
#include <set>
#include <string>
#include <vector>

namespace StorageTest {

// The store on a real folder tree under the test's data root, its error reports recorded,
// and the image loader, upload and export it calls out to replaced by recorders.
class ImgStoreFixture : public StorageFixture {
protected:
    struct BitmapLoad {
        Platform::Runtime::Guid Id;
        bool Thumbnail;
        bool OnUiThread;
    };
    struct Upload {
        Platform::Runtime::Guid Id;
        bool IsRetrying;
        std::filesystem::path SerFile;
    };

    void SetUp() override {
        using TalWinRT::App;
        folders = TalWinRT::AppFolders::CreateFolderTree(Platform::Storage::ApplicationData::LocalFolderPath());
        // Set before the base SetUp, so the folders are in place for anything that it starts.
        App::aUnsavedFolder = folders.Unsaved;
        App::aUploadingFolder = folders.Uploading;
        App::aImgInboxFolder = folders.ImgInbox;
        StorageFixture::SetUp();
        reports = RecordErrorReports();
        using Seams = TalWinRT::ImgPipelineSeams;
        Seams::SetBitmapLoader([this](const std::shared_ptr<TalWinRT::Img>& img, bool thumbnail) {
            const auto ui = Platform::Runtime::Dispatcher::Ui();
            std::lock_guard lock(mutex);
            // Recorded before the throw below, so a load that is made to fail still counts as an
            // attempt. Without a UI dispatcher the thread flag is false.
            loads.push_back({img->Id, thumbnail, ui && ui->HasThreadAccess()});
            if (failingLoads.count(img->Id)) throw std::runtime_error("no bitmap");
        });
        Seams::SetNewImgUploader([this](TalWinRT::StorageMgr&, const std::shared_ptr<TalWinRT::Img>& img, bool retrying,
                                        const Platform::Storage::StorageFile& serFile) {
            std::lock_guard lock(mutex);
            uploads.push_back({img->Id, retrying, serFile.Path()});
        });
        Seams::SetUploadingNow([this](const Platform::Runtime::Guid& id) {
            std::lock_guard lock(mutex);
            return uploadingNow.count(id) > 0;
        });
        Seams::SetDirtyImgsExporter([this](TalWinRT::StorageMgr&) {
            // Counted before the failure, so exports includes the attempts that threw. No lock is
            // taken here, which is why both members are atomic.
            ++exports;
            if (exportFails) throw std::runtime_error("export root missing");
        });
    }

    void TearDown() override {
        using TalWinRT::App;
        using Seams = TalWinRT::ImgPipelineSeams;
        // The installed functions hold this fixture's address, so they must be gone before its
        // members are.
        Seams::SetBitmapLoader(nullptr);
        Seams::SetNewImgUploader(nullptr);
        Seams::SetUploadingNow(nullptr);
        Seams::SetDirtyImgsExporter(nullptr);
        App::aDebug = false;
        TalWinRT::Utils::WaitForStartedErrorLogs();
        StorageFixture::TearDown();
        App::aUnsavedFolder = std::nullopt;
        App::aUploadingFolder = std::nullopt;
        App::aImgInboxFolder = std::nullopt;
    }

    // The reports of everything started so far, by description (they are handed over on
    // the pool, so their order of arrival means nothing).
    std::vector<TalWinRT::ErrorLogEntry> Reports() {
        TalWinRT::Utils::WaitForStartedErrorLogs();
        auto entries = reports->Entries();
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return std::tie(a.Desc, a.Category, a.Exception) < std::tie(b.Desc, b.Category, b.Exception);
        });
        return entries;
    }

    // An image with a predictable id: "00000000-0000-0000-0000-0000000000<nn>".
    static std::shared_ptr<TalWinRT::Img> NumberedImg(int n, const std::string& modality = "OCT") {
        auto img = std::make_shared<TalWinRT::Img>();
        // Zero-padded to twelve digits: 7 gives 00000000-0000-0000-0000-000000000007. n must not
        // be negative, as the sign would end up in the id's text.
        img->Id = *Platform::Runtime::Guid::TryParse(fmt::format("00000000-0000-0000-0000-{:012d}", n));
        img->ModalityName = modality;
        return img;
    }

    std::filesystem::path UnsavedFile(const TalWinRT::Img& img) const {
        return folders.Unsaved / TalWinRT::StorageMgr::UnsavedImgFileName(img);
    }
    std::filesystem::path UploadingFile(const TalWinRT::Img& img) const {
        // The file name is the same as in the unsaved folder, so one record can be looked for in
        // both places.
        return folders.Uploading / TalWinRT::StorageMgr::UnsavedImgFileName(img);
    }
    static void WriteText(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }

    std::vector<BitmapLoad> Loads() {
        std::lock_guard lock(mutex);
        return loads;
    }
    std::vector<Upload> Uploads() {
        std::lock_guard lock(mutex);
        return uploads;
    }

    TalWinRT::AppFolderPaths folders;
    std::shared_ptr<TalWinRT::RecordingErrorLogSink> reports;
    // Guards loads, failingLoads, uploads and uploadingNow. A test that changes the two sets while
    // work is running must hold it too.
    std::mutex mutex;
    std::vector<BitmapLoad> loads;
    // Ids whose load throws "no bitmap" after it has been recorded.
    std::set<Platform::Runtime::Guid> failingLoads;
    std::vector<Upload> uploads;
    std::set<Platform::Runtime::Guid> uploadingNow;
    std::atomic<int> exports{0};
    std::atomic<bool> exportFails{false};
};

} // namespace StorageTest
