#include "UploadTestSupport.h"

#include "platform/net/NetworkInformation.h"

#include <future>
#include <thread>

using namespace UploadTest;
using Platform::Transfer::BackgroundTransferStatus;
using TalWinRT::StorageMgr;
using TestKit::BlobFaultKind;

namespace {

class UploadSync : public UploadFixture {
protected:
    // An image whose record file an earlier run left in "uploading".
    std::shared_ptr<Img> LeftInUploading(bool assigned = true) {
        auto img = NewImg("JPG", assigned);
        fs::rename(UnsavedFile(*img).Path(), UploadingFile(*img).Path());
        return img;
    }
    void Sync() {
        OffUi([&] { store->SyncImgUploads(); });
    }
};

TEST_F(UploadSync, EachFileIsLeftAloneRecordedOrSentAgainByWhatItsTransfersSay) {
    // Completed: both files reached the store; the record was never written.
    auto completed = LeftInUploading();
    StartTransfer(*completed->HdImgUrl);
    StartTransfer(*completed->ThumbnailUrl);
    // Failed: the thumbnail was refused after all its bytes; the image goes again, all files.
    auto failed = LeftInUploading();
    StartTransfer(*failed->HdImgUrl);
    blobs.AddFault({BlobFaultKind::DropAfterBody, "PUT", "thumbnail_", 1});
    StartTransfer(*failed->ThumbnailUrl);
    // Unassigned and completed: recorded as unassigned, not skipped for ever.
    auto unassigned = LeftInUploading(false);
    StartTransfer(*unassigned->HdImgUrl);
    StartTransfer(*unassigned->ThumbnailUrl);
    // Recorded already: the process ended between the record and the file's delete.
    auto recorded = LeftInUploading();
    StartTransfer(*recorded->HdImgUrl);
    StartTransfer(*recorded->ThumbnailUrl);
    cloud.AddImage({{"Id", recorded->Id.ToString()}, {"PatientId", PatientId().ToString()}});
    // Recorded, and its transfers released: would be sent again but for the record.
    auto recordedWithoutTransfers = LeftInUploading();
    cloud.AddImage({{"Id", recordedWithoutTransfers->Id.ToString()}, {"PatientId", PatientId().ToString()}});
    // No transfer at all: sent again.
    auto none = LeftInUploading();
    // A transfer whose file names no image.
    const fs::path odd = inbox / "notes.txt";
    WriteFile(odd, "not an image");
    StartTransfer(odd.string());
    // Running: still being sent by the transfer service.
    auto running = LeftInUploading();
    blobs.AddFault({BlobFaultKind::NoAnswer, "PUT", running->Id.ToString(), 1});
    auto runningTransfer = StartTransfer(*running->HdImgUrl, false);
    ASSERT_TRUE(blobs.WaitForHeld(1));

    Sync();

    struct Expect {
        const char* name;
        std::shared_ptr<Img> img;
        std::string folder;
        size_t records;
        size_t unassignedRecords;
    } expected[] = {
        {"completed", completed, "", 1, 0},
        {"failed", failed, "", 1, 0},
        {"unassigned", unassigned, "", 0, 1},
        {"recorded", recorded, "", 1, 0},
        {"recorded without transfers", recordedWithoutTransfers, "", 1, 0},
        {"no transfer", none, "", 1, 0},
        {"running", running, "uploading", 0, 0},
    };
    const auto unassignedImages = cloud.UnsavedImages();
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(RecordFolder(*e.img), e.folder);
        EXPECT_EQ(CloudImagesWithId(*e.img).size(), e.records);
        EXPECT_EQ(std::count_if(unassignedImages.begin(), unassignedImages.end(),
                                [&](const auto& i) { return i.value("id", "") == e.img->Id.ToString(); }),
                  static_cast<long>(e.unassignedRecords));
    }
    // The failed image and the one without transfers went again; nothing else did.
    EXPECT_EQ(cloud.RequestsTo("GET", "/Image/upload").size(), 2u);
    EXPECT_TRUE(Logged("Upload in progress for SER file while syncing, please ignore"));
    EXPECT_TRUE(Logged("Re-uploading " + none->Id.ToString() + ".SER"));
    EXPECT_FALSE(Alerted("Error syncing uploads"));
    const auto texts = StatusTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Syncing uploads"), texts.end());
    EXPECT_EQ(texts.back(), "");

    EXPECT_TRUE(StorageMgr::IsBackgroundTransferUploading());
    blobs.ReleaseHeld();
}

TEST_F(UploadSync, TwoSyncsAtOnceRunOneAndSkipTheImageThisProcessIsUploading) {
    auto img = LeftInUploading();
    blobs.AddFault({BlobFaultKind::NoAnswer, "PUT", img->Id.ToString() + ".jpg", 1});
    auto first = std::async(std::launch::async, [&] { store->SyncImgUploads(); });
    ASSERT_TRUE(blobs.WaitForHeld(1));
    EXPECT_TRUE(StorageMgr::IsUploadingNow(img->Id));
    // The second sync while the first one waits on the image's upload.
    OffUi([&] { store->SyncImgUploads(); });
    // And a sync that does run meanwhile (as the next watcher start would) leaves the
    // image alone: this process is sending it.
    OffUi([&] { store->RetryUploadingImgsAsync(); });
    blobs.ReleaseHeld();
    while (first.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        rt.RunUntilIdle();
    }
    first.get();
    EXPECT_EQ(cloud.RequestsTo("GET", "/Image/upload").size(), 1u);
    EXPECT_EQ(RecordFolder(*img), "uploading") << "the HD file never reached the store";
}

TEST_F(UploadSync, ATransferResumedByTheNextProcessIsOnItsWayAndNotSentAgain) {
    auto img = LeftInUploading();
    blobs.AddFault({BlobFaultKind::NoAnswer, "PUT", img->Id.ToString() + ".jpg", 1});
    StartTransfer(*img->HdImgUrl, false);
    ASSERT_TRUE(blobs.WaitForHeld(1));
    // The process ends with the transfer under way; the next one starts without a network,
    // so the resumed transfer waits instead of running.
    Platform::Transfer::BackgroundTransferService::Shutdown();
    blobs.ReleaseHeld();
    Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::None);
    Platform::Transfer::BackgroundTransferService::Options options;
    options.JournalFile = dataRoot.Path() / Platform::Transfer::BackgroundTransferService::kJournalFileName;
    options.Http.IdleTimeout = std::chrono::seconds(30);
    Platform::Transfer::BackgroundTransferService::Install(options);
    const auto resumed = StorageMgr::GetImgUploadOperations(Platform::Transfer::BackgroundUploader::GetCurrentUploadsAsync(), *img);
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_NE(resumed[0]->Progress().Status, BackgroundTransferStatus::Running);

    Sync();

    EXPECT_TRUE(Logged("Upload in progress for SER file while syncing, please ignore"));
    EXPECT_TRUE(cloud.RequestsTo("GET", "/Image/upload").empty()) << "sent once, by the resumed transfer";
    EXPECT_EQ(RecordFolder(*img), "uploading");
}

TEST_F(UploadSync, DiagnosticsDescribeTheFirstFiveUploadsAndCountTheRest) {
    EXPECT_EQ(store->GetBackgroundUploadDiagnosticSummaryAsync(), "backgroundUploadCount=0");

    auto img = NewImg("JPG");
    StartTransfer(*img->HdImgUrl);
    const std::string name = fs::path(*img->HdImgUrl).filename().string();
    EXPECT_EQ(store->GetBackgroundUploadDiagnosticSummaryAsync(),
              "backgroundUploadCount=1 backgroundUpload[0].status=Completed backgroundUpload[0].bytesSent=4000 "
              "backgroundUpload[0].totalBytes=4000 backgroundUpload[0].source=" + name);

    for (int i = 0; i < 5; ++i) StartTransfer(*img->ThumbnailUrl);
    const std::string six = store->GetBackgroundUploadDiagnosticSummaryAsync();
    EXPECT_EQ(six.rfind("backgroundUploadCount=6 ", 0), 0u) << six;
    EXPECT_NE(six.find("backgroundUpload[4].source=thumbnail_"), std::string::npos) << six;
    EXPECT_EQ(six.find("backgroundUpload[5]"), std::string::npos) << six;
    EXPECT_EQ(six.substr(six.size() - std::string(" backgroundUploadAdditionalCount=1").size()),
              " backgroundUploadAdditionalCount=1");
    EXPECT_EQ(StorageMgr::BuildBackgroundUploadDiagnostic(nullptr, 3),
              "backgroundUpload[3].diagnosticErrorType=invalid_argument backgroundUpload[3].diagnosticHResult=0x80004005 "
              "backgroundUpload[3].diagnosticMessage=The upload entry is missing.");
}

TEST_F(UploadSync, ResetCancelsEveryUploadAndLeavesTheRecordFilesForTheSync) {
    auto img = LeftInUploading();
    blobs.AddFault({BlobFaultKind::NoAnswer, "PUT", "", 1});
    StartTransfer(*img->HdImgUrl, false);
    ASSERT_TRUE(blobs.WaitForHeld(1));
    EXPECT_TRUE(StorageMgr::IsBackgroundTransferUploading());
    EXPECT_EQ(store->GetBackgroundUploads().size(), 1u);

    OffUi([&] { store->ClearBackgroundUploads(); });
    EXPECT_TRUE(store->GetBackgroundUploads().empty());
    EXPECT_FALSE(StorageMgr::IsBackgroundTransferUploading());
    EXPECT_EQ(RecordFolder(*img), "uploading");
    EXPECT_TRUE(Logged("Cancelling 1 background uploads"));
    blobs.ReleaseHeld();
}

TEST_F(UploadSync, AnUploadIsTheImagesWhenItsFileNameReducesToTheImagesId) {
    auto img = NewImg("JPG");
    auto other = NewImg("JPG");
    const fs::path odd = inbox / "notes.txt";
    WriteFile(odd, "x");
    StartTransfer(*img->HdImgUrl);
    StartTransfer(odd.string());
    StartTransfer(*other->ThumbnailUrl);
    StartTransfer(*img->ThumbnailUrl);
    const auto owned = StorageMgr::GetImgUploadOperations(store->GetBackgroundUploads(), *img);
    ASSERT_EQ(owned.size(), 2u);
    EXPECT_EQ(owned[0]->SourceFile()->Path(), fs::path(*img->HdImgUrl));
    EXPECT_EQ(owned[1]->SourceFile()->Path(), fs::path(*img->ThumbnailUrl));
}

// Another patient of the practice, as a save's new choice.
Guid AddOtherPatient(TestKit::FakeCloud& cloud) {
    const auto other = cloud.AddPatient({{"lastname", "Mota"}, {"firstname", "Rui"}, {"emrid", "E-2"}, {"dob", 0}});
    return Guid::ParseOrEmpty(other["id"].get<std::string>());
}

// A failed upload under one patient, a save under another, and the process ended while the
// files of that save are on their way: the next start records the image once, under the
// patient chosen last.
TEST_F(UploadSync, ARetriedSaveEndedDuringItsTransfersIsRecordedUnderThePatientChosenLast) {
    const Guid otherId = AddOtherPatient(cloud);
    auto img = NewImg("JPG");
    blobs.AddFault({BlobFaultKind::Status500, "PUT", img->Id.ToString() + ".jpg", 1});
    Upload(img);
    ASSERT_EQ(RecordFolder(*img), "uploading");

    img->PatientId = otherId;
    img->PatientLastName = "Mota";
    img->PatientFirstName = "Rui";
    blobs.AddFault({BlobFaultKind::NoAnswer, "PUT", img->Id.ToString() + ".jpg", 1});
    auto save = std::async(std::launch::async, [&] { store->UploadThenInsertNewImgAsync(img, true, UploadingFile(*img)); });
    ASSERT_TRUE(blobs.WaitForHeld(1));
    // The process ends with the HD file under way.
    Platform::Transfer::BackgroundTransferService::Shutdown();
    while (save.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) rt.RunUntilIdle();
    save.get();
    blobs.ReleaseHeld();
    EXPECT_EQ(Img::FromDataContractXml(TestKit::ReadFile(UploadingFile(*img).Path())).PatientId, otherId)
        << "the record on disk names what was being sent";

    Platform::Transfer::BackgroundTransferService::Options options;
    options.JournalFile = dataRoot.Path() / Platform::Transfer::BackgroundTransferService::kJournalFileName;
    options.Http.IdleTimeout = std::chrono::seconds(30);
    Platform::Transfer::BackgroundTransferService::Install(options);
    store = StorageMgr::InstallFreshInstance();
    OffUi([&] { store->SettleImgUploads(); });
    // Far above the second it takes: under a sanitizer on a busy machine the resumed
    // transfer and the record's insert have taken over 20 s.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while ((RecordFolder(*img) != "" || CloudImagesWithId(*img).empty()) && std::chrono::steady_clock::now() < until) {
        rt.RunUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const auto records = CloudImagesWithId(*img);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Guid::ParseOrEmpty(records[0].value("PatientId", "")), otherId);
    EXPECT_EQ(RecordFolder(*img), "");
}

// A failed upload's record in "uploading" and the user's newer one in "unsaved": the start's
// resend stores the newer one, and neither is left to list the stored image as unsaved.
TEST_F(UploadSync, AResendStoresTheNewerRecordAndLeavesNoRecordFile) {
    const Guid otherId = AddOtherPatient(cloud);
    auto img = LeftInUploading();
    Img newer = *img;
    newer.PatientId = otherId;
    newer.Eye = "OS";
    WriteFile(UnsavedFile(*img).Path(), newer.ToDataContractXml());

    Sync();

    const auto records = CloudImagesWithId(*img);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Guid::ParseOrEmpty(records[0].value("PatientId", "")), otherId);
    EXPECT_EQ(records[0].value("Eye", ""), "OS");
    EXPECT_FALSE(fs::exists(UnsavedFile(*img).Path()));
    EXPECT_FALSE(fs::exists(UploadingFile(*img).Path()));
    EXPECT_EQ(cloud.RequestsTo("GET", "/Image/upload").size(), 1u);
}

} // namespace

namespace {

// The sync claims the image it records: a save of the image while the sync's insert is on
// its way leaves the image to the sync, and the cloud ends with one record of it.
TEST_F(UploadSync, ASaveWhileTheSyncInsertsTheImageLeavesOneCloudRecord) {
    auto img = LeftInUploading();
    StartTransfer(*img->HdImgUrl);
    StartTransfer(*img->ThumbnailUrl);
    // The user's save meanwhile starts from the record in "unsaved".
    WriteFile(UnsavedFile(*img).Path(), img->ToDataContractXml());
    auto hold = std::make_shared<TestKit::CloudHold>();
    cloud.InjectFault("POST", "/Image/new", TestKit::CloudFault::Held(hold, 1));
    auto sync = std::async(std::launch::async, [&] { store->RetryUploadingImgsAsync(); });
    ASSERT_TRUE(hold->WaitArrived());

    auto saving = std::make_shared<Img>(Img::FromDataContractXml(TestKit::ReadFile(UnsavedFile(*img).Path())));
    OffUi([&] { store->UploadThenInsertNewImgAsync(saving, false, UnsavedFile(*img)); });
    hold->Release();
    while (sync.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) rt.RunUntilIdle();
    sync.get();
    rt.RunUntilIdle();

    EXPECT_EQ(CloudImagesWithId(*img).size(), 1u);
    EXPECT_EQ(cloud.RequestsTo("POST", "/Image/new").size(), 1u);
    EXPECT_TRUE(saving->IsDirty) << "the save was turned away, its image left to the sync";
    EXPECT_EQ(RecordFolder(*img), "");
}

} // namespace
