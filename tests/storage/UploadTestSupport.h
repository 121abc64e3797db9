/*
 * Sets up the surroundings in which an image upload can run inside a test, and gives the tests
 * their means to start one and to see its outcome. SetUp creates the store's folders, joins the
 * fake blob store to the fake cloud and begins to record errors, alerts and status texts; TearDown
 * puts the shared App settings back, since these are static and outlive a test. NewImg makes an
 * image on disk, Upload runs it through the store, and RecordFolder, CloudImagesWithId and Logged
 * show where it ended up. Alerts and status texts are collected under one mutex, as they may be
 * reported from other threads.
 */
#pragma once

#include "StorageTestSupport.h"

#include "model/FileKinds.h"
#include "cloud/api/MobileServiceClient.h"
#include "fakes/FakeBlobStore.h"
#include "model/Device.h"
#include "model/Img.h"
#include "model/Modality.h"
#include "model/Patient.h"
#include "platform/storage/StorageFile.h"
#include "platform/transfer/BackgroundTransfer.h"

#include <filesystem>
#include <regex>

namespace UploadTest {

namespace fs = std::filesystem;
using Platform::Runtime::Guid;
using Platform::Storage::StorageFile;
using TalWinRT::App;
using TalWinRT::ErrorLogEntry;
using TalWinRT::Img;

// A signed-in workstation with the image store's folders, the fake cloud handing out
// upload URLs of the fake blob store, the legacy data service on the fake cloud, a fresh
// transfer service and the error-log reports recorded.
class UploadFixture : public StorageTest::StorageFixture {
protected:
    // Folders, transfer service and legacy client are in place before the base class's SetUp runs;
    // the recorders and the patient follow it.
    void SetUp() override {
        root = dataRoot.Path() / "corlane-imaging";
        for (const char* name : {"imginbox", "unsaved", "uploading", "working"}) fs::create_directories(root / name);
        inbox = root / "imginbox";
        unsaved = root / "unsaved";
        uploading = root / "uploading";
        App::aImgInboxFolder = inbox;
        App::aUnsavedFolder = unsaved;
        App::aUploadingFolder = uploading;
        App::aWorkingFolder = root / "working";
        App::aCreateLocalThumbnails = true;
        App::aSaveUnassigned = true;
        App::aCurrentView = std::string("TalWinRT.SelectPatientPage");
        Platform::Transfer::BackgroundTransferService::Options options;
        // The journal lies in the test's own data folder, so transfers of another test are not
        // picked up.
        options.JournalFile = dataRoot.Path() / Platform::Transfer::BackgroundTransferService::kJournalFileName;
        options.Http.IdleTimeout = std::chrono::seconds(30);
        Platform::Transfer::BackgroundTransferService::Install(options);
        cloud.SetBlobStore(&blobs);
        TalWinRT::MobileServiceClient::InstallInstance(
            std::make_shared<TalWinRT::MobileServiceClient>(cloud.BaseUrl(), "data-service-key"));
        StorageFixture::SetUp();
        errors = RecordErrorReports();
        App::SetAlertTap([this](const std::string& text, const std::string&) {
            std::lock_guard lock(mAlertMutex);
            alerts.push_back(text);
        });
        // The status display is reset before the presenter is connected, which keeps this call out
        // of the recorded texts.
        App::UpdateLiveTower(false, "", false);
        App::SetLiveTowerPresenter([this](const App::LiveTowerState& s) {
            std::lock_guard lock(mAlertMutex);
            statusTexts.push_back(s.Text);
        });
        patient = cloud.AddPatient({{"lastname", "Lima"}, {"firstname", "Ana"}, {"emrid", "E-1"}, {"dob", 0}});
    }

    // Error logs still being written are waited for first, and the transfer service is shut down
    // before the blob store it sends to is taken from the cloud.
    void TearDown() override {
        TalWinRT::Utils::WaitForStartedErrorLogs();
        Platform::Transfer::BackgroundTransferService::Shutdown();
        cloud.SetBlobStore(nullptr);
        // The taps capture this fixture, so they must be gone before it is destroyed.
        App::SetAlertTap({});
        App::SetLiveTowerPresenter(nullptr);
        TalWinRT::MobileServiceClient::InstallInstance(nullptr);
        StorageFixture::TearDown();
        for (auto* folder : {&App::aImgInboxFolder, &App::aUnsavedFolder, &App::aUploadingFolder, &App::aWorkingFolder}) {
            *folder = std::nullopt;
        }
        App::aCreateLocalThumbnails = true;
        App::aCacheEnabled = true;
        App::aSaveUnassigned = false;
        App::aAutoExport = false;
        App::aExportXML = false;
        App::aCurrentView = std::nullopt;
        App::aDebug = false;
        Platform::Net::NetworkInformation::SetConnectivityOverride(std::nullopt);
    }

    Guid PatientId() const { return Guid::ParseOrEmpty(patient["id"].get<std::string>()); }

    // A captured image with its HD file, thumbnail and (for PDF, TIFF, DCM) PNG rendition
    // in the local image folder and its record file in "unsaved".
    std::shared_ptr<Img> NewImg(const std::string& fileType = "JPG", bool assigned = true, bool writeRecord = true) {
        auto img = std::make_shared<Img>();
        const std::string id = img->Id.ToString();
        std::string ext = fileType;
        // The parameter is an unsigned char because tolower is undefined for negative values,
        // which a plain char may hold.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        img->FileType = fileType;
        img->HdImgUrl = (inbox / ("hd_" + id + "." + ext)).string();
        img->ThumbnailUrl = (inbox / ("thumbnail_" + id + ".jpg")).string();
        img->ImgUrl = (inbox / (id + ".png")).string();
        if (assigned) {
            img->PatientId = PatientId();
            img->PatientLastName = "Lima";
            img->PatientFirstName = "Ana";
        }
        WriteFile(*img->HdImgUrl, std::string(4000, 'h'));
        WriteFile(*img->ThumbnailUrl, std::string(1000, 't'));
        if (TalWinRT::FileKinds::IsRendered(fileType)) {
            WriteFile(*img->ImgUrl, std::string(2000, 'p'));
        }
        if (writeRecord) {
            // The record is named after the image's id, the name by which UnsavedFile,
            // UploadingFile and RecordFolder find it again.
            WriteFile(unsaved / (id + ".SER"), img->ToDataContractXml());
        }
        return img;
    }

    // Replaces a file that is already there, and with empty bytes leaves a file of 0 bytes. The
    // folder must exist.
    static void WriteFile(const fs::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }

    // These two only build the path from the id; the file need not be there, and tests use them as
    // the target of a rename as well.
    StorageFile UnsavedFile(const Img& img) const { return StorageFile(unsaved / (img.Id.ToString() + ".SER")); }
    StorageFile UploadingFile(const Img& img) const { return StorageFile(uploading / (img.Id.ToString() + ".SER")); }

    // Where the image's record file lies now: "unsaved", "uploading" or "" (gone).
    std::string RecordFolder(const Img& img) const {
        const std::string name = img.Id.ToString() + ".SER";
        if (fs::exists(unsaved / name)) return "unsaved";
        if (fs::exists(uploading / name)) return "uploading";
        return "";
    }

    // The record file handed over must match the kind of upload: a first one starts from
    // "unsaved", a retry from "uploading". Exceptions of the upload reach the caller, and some
    // tests rely on that.
    void Upload(const std::shared_ptr<Img>& img, bool isRetrying = false) {
        const StorageFile file = isRetrying ? UploadingFile(*img) : UnsavedFile(*img);
        OffUi([&] { store->UploadThenInsertNewImgAsync(img, isRetrying, file); });
    }

    // Error reports are written in the background, so those already started are waited for; an
    // entry could be missed otherwise.
    std::vector<ErrorLogEntry> Errors() {
        TalWinRT::Utils::WaitForStartedErrorLogs();
        return errors->Entries();
    }
    // Compares the whole description, unlike Alerted, which looks for a part of the text.
    bool Logged(const std::string& desc) {
        for (const auto& e : Errors()) {
            if (e.Desc == desc) return true;
        }
        return false;
    }
    // Gives the first entry with this description, or nothing when there is none.
    std::optional<ErrorLogEntry> LoggedEntry(const std::string& desc) {
        for (const auto& e : Errors()) {
            if (e.Desc == desc) return e;
        }
        return std::nullopt;
    }
    // True when an alert's text holds fragment (alerts carry a header line as well).
    bool Alerted(const std::string& fragment) {
        std::lock_guard lock(mAlertMutex);
        return std::any_of(alerts.begin(), alerts.end(),
                           [&](const std::string& a) { return a.find(fragment) != std::string::npos; });
    }
    std::vector<std::string> Alerts() {
        std::lock_guard lock(mAlertMutex);
        return alerts;
    }
    std::vector<std::string> StatusTexts() {
        // Work still queued may report more texts. It must run before the lock is taken: the
        // presenter locks the same mutex, which cannot be locked twice by one thread.
        rt.RunUntilIdle();
        std::lock_guard lock(mAlertMutex);
        return statusTexts;
    }
    // Returns every match and not just the first, so a test can tell an image recorded once from
    // one recorded twice. Images without a patient are kept in another list and are not found
    // here.
    std::vector<nlohmann::ordered_json> CloudImagesWithId(const Img& img) {
        std::vector<nlohmann::ordered_json> found;
        for (const auto& i : cloud.Images()) {
            if (i.value("Id", "") == img.Id.ToString()) found.push_back(i);
        }
        return found;
    }

    // Starts a transfer of one of the image's local files as an earlier run would have,
    // and waits for it to end (or, with wait false, returns at once).
    std::shared_ptr<Platform::Transfer::UploadOperation> StartTransfer(const std::string& localPath, bool wait = true) {
        Platform::Transfer::BackgroundUploader uploader;
        uploader.Method = "PUT";
        uploader.SetRequestHeader("Filename", fs::path(localPath).filename().string());
        uploader.SetRequestHeader("x-ms-version", "2020-10-02");
        uploader.SetRequestHeader("x-ms-blob-type", "BlockBlob");
        uploader.SetRequestHeader("sv", "2020-10-02");
        auto upload = uploader.CreateUpload(blobs.UploadUrl("/images/" + fs::path(localPath).filename().string()),
                                            StorageFile(localPath));
        auto task = upload->StartAsync();
        if (wait) {
            // A failed transfer is a valid outcome here, so its exception is dropped and the
            // operation is returned in either case.
            try {
                task->Get();
            } catch (...) {
            }
        }
        return upload;
    }

    TalWinRT::DataStoreMethodArgs ArgsFor(const std::shared_ptr<Img>& img) {
        TalWinRT::DataStoreMethodArgs args;
        args.Img = img;
        return args;
    }

    TestKit::FakeBlobStore blobs;
    fs::path root, inbox, unsaved, uploading;
    nlohmann::ordered_json patient;
    std::shared_ptr<TalWinRT::RecordingErrorLogSink> errors;

private:
    // Guards both lists below; the accessors return copies, so a caller can read them without
    // holding it.
    std::mutex mAlertMutex;
    std::vector<std::string> alerts;
    std::vector<std::string> statusTexts;
};

} // namespace UploadTest
