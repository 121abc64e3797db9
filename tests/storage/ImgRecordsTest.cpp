#include "ImgStoreTestSupport.h"

#include "model/Patient.h"

#include <algorithm>
#include <future>

using Platform::Runtime::Guid;
using TalWinRT::App;
using TalWinRT::DataStoreMethod;
using TalWinRT::DataStoreMethodArgs;
using TalWinRT::ErrorLogEntry;
using TalWinRT::Img;
using TestKit::CloudFault;

namespace {

// Adds to the store fixture a record of the texts the live tower showed. That record shares the
// base fixture's mutex with the upload bookkeeping, so code holding the lock must not call
// Shown().
class ImgRecords : public StorageTest::ImgStoreFixture {
protected:
    void SetUp() override {
        ImgStoreFixture::SetUp();
        // The tower state belongs to App and outlives a test. Resetting it before the presenter is
        // installed keeps the reset out of the list, which tests compare as a whole.
        App::UpdateLiveTower(false, "", false);
        App::SetLiveTowerPresenter([this](const App::LiveTowerState& s) {
            std::lock_guard lock(mutex);
            shown.push_back(s.Text);
        });
    }
    void TearDown() override {
        // The presenter captures this, so it has to go before the fixture does. Clearing it first
        // also keeps base teardown from reaching it.
        App::SetLiveTowerPresenter(nullptr);
        ImgStoreFixture::TearDown();
    }

    // A recorded image of the cloud, and the same image as the gallery holds it.
    std::shared_ptr<Img> Recorded(int n, const std::string& patientId = "a1b2c3d4-0000-4000-8000-00000000beef") {
        auto img = NumberedImg(n);
        img->PatientId = *Guid::TryParse(patientId);
        cloud.AddImage({{"Id", img->Id.ToString()}, {"PatientId", patientId}, {"ModalityName", "OCT"},
                        {"Name", "scan " + std::to_string(n)}});
        return img;
    }
    static DataStoreMethodArgs With(const std::shared_ptr<Img>& img) {
        DataStoreMethodArgs args;
        args.Img = img;
        return args;
    }
    // Returns a copy made under the lock, so a presenter call on another thread cannot change the
    // list while a test compares it.
    std::vector<std::string> Shown() {
        std::lock_guard lock(mutex);
        return shown;
    }
    std::vector<std::string> shown;
};

TEST_F(ImgRecords, LoadPutsTheCloudsImagesInANewListAndAppendsEveryModality) {
    const std::string patient = "a1b2c3d4-0000-4000-8000-00000000beef";
    for (int n = 1; n <= 3; ++n) Recorded(n, patient);
    // Belongs to another patient, so a load that ignored the patient id would give four images
    // instead of three.
    Recorded(4, "a1b2c3d4-0000-4000-8000-00000000cafe");
    auto open = std::make_shared<TalWinRT::Patient>();
    open->Id(*Guid::TryParse(patient));
    store->CurrentPatient(open);
    // A list with one image is in place before the load. Keeping the pointer lets the test tell a
    // replaced list from one that was refilled in place.
    const auto earlier = std::make_shared<TalWinRT::StorageMgr::ImgCollection>(
        std::vector<std::shared_ptr<Img>>{NumberedImg(9)});
    TalWinRT::StorageMgrTestAccess::LoadImgs(*store, earlier);
    store->ImgTypes()->Append("Fundus");

    DataStoreMethodArgs args;
    args.PatientId = *Guid::TryParse(patient);
    EXPECT_TRUE(Call(DataStoreMethod::LoadImgsAsync, args).Succeeded());

    ASSERT_NE(store->Imgs(), earlier);
    EXPECT_EQ(store->Imgs()->Size(), 3u);
    EXPECT_EQ(earlier->Size(), 1u); // left as it was
    // The modality list, unlike the image list, is added to: the earlier entry stays first and the
    // three loaded images add one entry each, duplicates included, which makes four.
    EXPECT_EQ(store->ImgTypes()->Snapshot(), (std::vector<std::string>{"Fundus", "OCT", "OCT", "OCT"}));

    // A failed load keeps the images shown and says it failed: the caller must not take
    // the list it finds for this patient's.
    const auto shownList = store->Imgs();
    // The list pointer is taken before the fault, so the checks below show that neither the list
    // object nor its three images changed.
    cloud.InjectFault("GET", "/Image", CloudFault::WithStatus(500, "{\"message\":\"down\"}"));
    EXPECT_EQ(Call(DataStoreMethod::LoadImgsAsync, args).Outcome, TalWinRT::DataStoreCallOutcome::Failed);
    EXPECT_EQ(store->Imgs(), shownList);
    EXPECT_EQ(shownList->Size(), 3u);
    const auto logged = Reports();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Category, "Image");
    EXPECT_EQ(logged[0].Desc, "LoadImgsAsync: Failed to load images for patient");
    cloud.ClearFaults();

    // Images that arrive for a patient who is no longer open are dropped.
    auto other = std::make_shared<TalWinRT::Patient>();
    other->Id(*Guid::TryParse("a1b2c3d4-0000-4000-8000-00000000cafe"));
    store->CurrentPatient(other);
    // Taken after the switch, when the list is already empty. Had the late images been accepted,
    // the pointer or the emptiness would differ.
    const auto otherList = store->Imgs();
    // Dropping the images counts as success, not as a failed load, so a caller cannot conclude
    // from the outcome that the list was filled.
    EXPECT_TRUE(Call(DataStoreMethod::LoadImgsAsync, args).Succeeded());
    EXPECT_EQ(store->Imgs(), otherList);
    EXPECT_TRUE(otherList->Empty());
    store->CurrentPatient(nullptr);
    EXPECT_TRUE(Call(DataStoreMethod::LoadImgsAsync, args).Succeeded());
    EXPECT_EQ(store->Imgs(), otherList);
}

// Two loads overlap: A's request is stopped at the cloud, the patient changes, B's load runs to
// its end, and then A's answer arrives. The newer patient's list must survive the older answer.
TEST_F(ImgRecords, ALoadHeldUntilThePatientChangedLeavesTheNewPatientsList) {
    const std::string a = "a1b2c3d4-0000-4000-8000-00000000beef";
    const std::string b = "a1b2c3d4-0000-4000-8000-00000000cafe";
    Recorded(1, a);
    Recorded(2, a);
    Recorded(3, b);
    auto patientA = std::make_shared<TalWinRT::Patient>();
    patientA->Id(*Guid::TryParse(a));
    auto patientB = std::make_shared<TalWinRT::Patient>();
    patientB->Id(*Guid::TryParse(b));
    store->CurrentPatient(patientA);
    auto hold = std::make_shared<TestKit::CloudHold>();
    // B's load uses the same path and has to finish before the release below, so the hold must
    // catch A's request and let B's pass.
    cloud.InjectFault("GET", "/Image", CloudFault::Held(hold, 1));
    DataStoreMethodArgs forA;
    forA.PatientId = patientA->Id();
    // Needs a thread of its own, since this call does not return until the hold is released
    // further down.
    auto loadA = std::async(std::launch::async, [&] { return store->CallDataStoreAsync(DataStoreMethod::LoadImgsAsync, forA); });
    // Without this wait the patient could change before A's load had sent its request, and the
    // test would no longer cover a late answer.
    ASSERT_TRUE(hold->WaitArrived());
    store->CurrentPatient(patientB);
    DataStoreMethodArgs forB;
    forB.PatientId = patientB->Id();
    EXPECT_TRUE(Call(DataStoreMethod::LoadImgsAsync, forB).Succeeded());
    hold->Release();
    EXPECT_TRUE(OffUi([&] { return loadA.get(); }).Succeeded());
    // A has two images and B has one, so both the count and the id tell whose answer was kept.
    ASSERT_EQ(store->Imgs()->Size(), 1u);
    EXPECT_EQ(store->Imgs()->Snapshot()[0]->Id, NumberedImg(3)->Id);
}

TEST_F(ImgRecords, RecordedImageIsUpdatedWithItsTelemetryLine) {
    const auto img = Recorded(1);
    // Changed on the local image alone; the cloud still holds "scan 1". Finding the new name there
    // proves that the update carried the image's data.
    img->Name = "renamed";

    // No record file was written for this image, so the store treats it as known to the cloud and
    // sends an update instead of an upload.
    EXPECT_TRUE(Call(DataStoreMethod::UpsertImgAsync, With(img)).Succeeded());

    ASSERT_EQ(cloud.RequestsTo("PUT", "/Image/").size(), 1u);
    EXPECT_EQ(cloud.Images()[0]["Name"], "renamed");
    EXPECT_TRUE(Uploads().empty());
    const auto telemetry = Telemetry();
    EXPECT_NE(std::find(telemetry.begin(), telemetry.end(),
                        "Updating img after no unsaved metadata found: imageId=" + img->Id.ToString()),
              telemetry.end());
    EXPECT_FALSE(img->IsInProgress());
    EXPECT_FALSE(img->IsSaving());
    // The whole sequence is compared, in order. The closing empty text is the tower being hidden
    // again.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Retrieving...", "Updating image...", ""}));
    EXPECT_EQ(App::LiveTower(), App::LiveTowerState{});
}

TEST_F(ImgRecords, RejectedUpdateLeavesTheImageInProgressAndSaving) {
    const auto img = Recorded(1);
    cloud.InjectFault("PUT", "/Image/", CloudFault::WithStatus(500, "{\"message\":\"refused\"}"));

    // Calls the store directly because Call reports a failure as an outcome, while here the
    // exception itself is expected. Both flags and the tower text stay set after it, so clearing
    // them is left to whoever handles the failure.
    EXPECT_ANY_THROW(OffUi([&] { store->UpsertImgAsync(img); }));
    EXPECT_TRUE(img->IsInProgress());
    EXPECT_TRUE(img->IsSaving());
    EXPECT_EQ(App::LiveTower(), (App::LiveTowerState{true, "Updating image..."}));
}

// The files are looked at in a fixed order: an unsaved file means a first upload, otherwise an
// uploading file means a retry, otherwise the image is updated. The cloud has a record in all
// these cases, so the files alone decide.
TEST_F(ImgRecords, ARecordFileInUnsavedOrLeftInUploadingMeansNew) {
    struct Case {
        const char* name;
        bool inUnsaved;
        bool inUploading;
        bool uploadingNow;
        std::optional<bool> uploadedAsRetry; // none: updated instead
    };
    const std::vector<Case> cases = {
        {"unsaved", true, false, false, false},
        {"unsaved wins over uploading", true, true, false, false},
        {"left in uploading by a failed transfer", false, true, false, true},
        // The upload's own claim turns a second upload of the image away; an update
        // would reach a cloud that has no record yet.
        {"uploading now in this process", false, true, true, true},
        {"neither", false, false, false, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new number gives a new id, so files left by earlier cases do not match this image.
        const auto img = Recorded(++n);
        if (c.inUnsaved) WriteText(UnsavedFile(*img), img->ToDataContractXml());
        if (c.inUploading) WriteText(UploadingFile(*img), img->ToDataContractXml());
        if (c.uploadingNow) {
            std::lock_guard lock(mutex);
            uploadingNow.insert(img->Id);
        }
        // The cloud's request log runs on across cases, so the count is taken as a difference. The
        // upload list is emptied instead.
        const size_t putsBefore = cloud.RequestsTo("PUT", "/Image/").size();
        {
            std::lock_guard lock(mutex);
            uploads.clear();
        }

        EXPECT_TRUE(Call(DataStoreMethod::UpsertImgAsync, With(img)).Succeeded());

        const auto done = Uploads();
        const size_t puts = cloud.RequestsTo("PUT", "/Image/").size() - putsBefore;
        if (c.uploadedAsRetry) {
            ASSERT_EQ(done.size(), 1u);
            EXPECT_EQ(done[0].IsRetrying, *c.uploadedAsRetry);
            // The retry flag and the file go together: a retry reads the file in uploading, a
            // first upload the one in unsaved.
            EXPECT_EQ(done[0].SerFile, *c.uploadedAsRetry ? UploadingFile(*img) : UnsavedFile(*img));
            EXPECT_EQ(puts, 0u);
        } else {
            EXPECT_TRUE(done.empty());
            EXPECT_EQ(puts, 1u);
        }
        EXPECT_FALSE(img->IsSaving());
    }
}

TEST_F(ImgRecords, RefusedDeleteLeavesTheImageWholeAndADeleteReducesIt) {
    const auto other = Recorded(1);
    cloud.MarkOtherProvider(other->Id.ToString());
    // Never added to the cloud, which is what brings the "not found" refusal.
    const auto missing = NumberedImg(2);
    for (const auto& [img, refusal] : {std::pair{other, "This image was uploaded by another provider."},
                                       std::pair{missing, "Image not found"}}) {
        SCOPED_TRACE(refusal);
        img->ModalityName = "OCT";
        img->ThumbnailUrl = "https://blob.test/thumb.png";
        std::string raised;
        try {
            OffUi([&] { store->DeleteImgAsync(*img); });
        } catch (const std::exception& e) {
            raised = e.what();
        }
        // Looks for the refusal inside the message, so text around it does not matter.
        EXPECT_NE(raised.find(refusal), std::string::npos) << raised;
        EXPECT_EQ(img->ModalityName, "OCT");
        EXPECT_EQ(img->ThumbnailUrl, "https://blob.test/thumb.png");
    }
    // Checked for this image because Recorded gave it a patient id; the missing one got none in
    // this test.
    EXPECT_FALSE(other->PatientId.IsEmpty());

    const auto img = Recorded(3);
    const Guid id = img->Id;
    img->DeviceId = img->ModalityId = img->LocationId = *Guid::TryParse("11111111-2222-3333-4444-555555555555");
    img->CaptureDate = 1718000000000;
    img->ModifiedDate(1718000000001);
    img->PatientEmrId = "EMR-7";
    img->PatientDob = 315532800000;
    img->TenantId = 7;
    img->Eye = "OD";
    img->HdImgUrl = "https://blob.test/hd.jpg";
    img->FATime("0:35");
    img->Status("Refresh");
    std::vector<std::string> notified;
    // Subscribed after the fields are filled, so the list holds what the delete raises and nothing
    // from the setup.
    img->PropertyChanged.Add([&](const TalWinRT::INotifyPropertyChanged*, const std::string& n) { notified.push_back(n); });

    OffUi([&] { store->DeleteImgAsync(*img); });

    EXPECT_EQ(cloud.Images().size(), 1u); // only the other provider's image is left
    EXPECT_EQ(img->Id, id);
    EXPECT_TRUE(img->PatientId.IsEmpty());
    EXPECT_TRUE(img->DeviceId.IsEmpty());
    EXPECT_TRUE(img->ModalityId.IsEmpty());
    EXPECT_TRUE(img->LocationId.IsEmpty());
    EXPECT_EQ(img->CaptureDate, 0);
    EXPECT_EQ(img->ModifiedDate(), 0);
    for (const auto* text : {&img->ModalityName, &img->Eye, &img->HdImgUrl, &img->ThumbnailUrl, &img->Name}) {
        EXPECT_EQ(*text, std::string());
    }
    EXPECT_EQ(img->FATime(), "");
    // Kept: the patient's identity beyond the id, the tenant, the status.
    EXPECT_EQ(img->PatientEmrId, "EMR-7");
    EXPECT_EQ(img->PatientDob, 315532800000);
    EXPECT_EQ(img->TenantId, 7);
    EXPECT_EQ(img->Status(), "Refresh");
    // Just these two report a change, in this order. The other cleared fields are plain members
    // without notification, and Status is not touched.
    EXPECT_EQ(notified, (std::vector<std::string>{"ModifiedDate", "FATime"}));
}

TEST_F(ImgRecords, SavingDirtyImagesExportsThenSavesEachAndKeepsThemListed) {
    // Nothing dirty: still exported, shown and hidden.
    OffUi([&] { store->SaveDirtyImgsAsync(); });
    EXPECT_EQ(exports.load(), 1);
    EXPECT_TRUE(cloud.RequestsTo("PUT", "/Image/").empty());
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Saving...", ""}));
    const auto telemetry = Telemetry();
    EXPECT_NE(std::find(telemetry.begin(), telemetry.end(), "SaveDirtyImgsAsync"), telemetry.end());

    // A failed export does not stop the saves.
    exportFails = true;
    const auto recorded = Recorded(1);
    const auto fresh = NumberedImg(2);
    // Writing the unsaved file is what makes this image new: it will be uploaded, while the
    // recorded one is updated.
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*fresh));
    store->AddDirtyImg(recorded);
    store->AddDirtyImg(fresh);

    OffUi([&] { store->SaveDirtyImgsAsync(); });

    EXPECT_EQ(exports.load(), 2);
    EXPECT_EQ(cloud.RequestsTo("PUT", "/Image/").size(), 1u);
    const auto done = Uploads();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].Id, fresh->Id);
    // Saved images are not taken off the dirty list, so a caller that wants it empty has to clear
    // it.
    EXPECT_EQ(store->DirtyImgs()->Size(), 2u);
    EXPECT_EQ(App::LiveTower(), App::LiveTowerState{});
}

// One image's failure must not hide or stop the other's save. The batch returns a result per image
// in the order they were added. A fault on PUT hits the update but not the upload, hence one
// failed and one succeeded.
TEST_F(ImgRecords, EachDirtySaveReportsItsOwnOutcome) {
    using TalWinRT::DataStoreCallOutcome;
    struct Case {
        const char* name;
        std::function<void()> fault;
        DataStoreCallOutcome recorded;  // the outcome of the recorded image's update
        DataStoreCallOutcome fresh;     // of the new image's upload
        size_t dialogs;
    };
    const Case cases[] = {
        {"update refused", [&] { cloud.InjectFault("PUT", "/Image/", CloudFault::WithStatus(500, "{}")); },
         DataStoreCallOutcome::Failed, DataStoreCallOutcome::Succeeded, 0},
        {"connection dropped", [&] { cloud.InjectFault("PUT", "/Image/", CloudFault::Dropped()); },
         DataStoreCallOutcome::Failed, DataStoreCallOutcome::Succeeded, 0},
        {"offline", [&] { GoOffline(); }, DataStoreCallOutcome::Offline, DataStoreCallOutcome::Offline, 1},
        {"all saved", [] {}, DataStoreCallOutcome::Succeeded, DataStoreCallOutcome::Succeeded, 0},
    };
    // Two numbers are used per case, from 11 and 12 up to 17 and 18, so ids do not repeat between
    // cases.
    int n = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Images stay listed after a save, so without this the next case would return more than
        // two outcomes.
        store->ClearDirtyImgs();
        const auto recorded = Recorded(++n);
        const auto fresh = NumberedImg(++n);
        ASSERT_TRUE(store->SerializeUnsavedImgAsync(*fresh));
        store->AddDirtyImg(recorded);
        store->AddDirtyImg(fresh);
        const size_t dialogsBefore = dialogs->Shown().size();
        // Answers are queued before the save because the dialog opens while the save is running.
        for (size_t i = 0; i < c.dialogs; ++i) dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
        // Applied after the setup, so that the fault meets the save and not the planting of the
        // two images.
        c.fault();
        std::vector<TalWinRT::StorageMgr::DirtyImgSave> outcomes;
        OffUi([&] { outcomes = store->SaveDirtyImgsAsync(); });
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_EQ(outcomes[0].Image, recorded);
        EXPECT_EQ(outcomes[0].Result.Outcome, c.recorded);
        EXPECT_EQ(outcomes[1].Image, fresh);
        EXPECT_EQ(outcomes[1].Result.Outcome, c.fresh);
        if (c.recorded == DataStoreCallOutcome::Failed) {
            EXPECT_FALSE(outcomes[0].Result.FailureMessage.empty());
        }
        // Offline: one dialog for the batch.
        EXPECT_EQ(dialogs->Shown().size() - dialogsBefore, c.dialogs);
        EXPECT_EQ(store->DirtyImgs()->Size(), 2u);
        EXPECT_EQ(App::LiveTower(), App::LiveTowerState{});
        cloud.ClearFaults();
        // The override is process-wide; left offline, it would carry over into the next case and
        // into later tests.
        Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);
    }
}

} // namespace
