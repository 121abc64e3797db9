#include "UploadTestSupport.h"

using namespace UploadTest;
using TalWinRT::Patient;
using TalWinRT::StorageMgr;
using TestKit::BlobFaultKind;
using TestKit::CloudFault;

namespace {

class AutoSave : public UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        const std::string modality = cloud.AddModality(nlohmann::ordered_json{{"name", "OCT"}})["id"];
        deviceId = Guid::ParseOrEmpty(
            cloud.AddDevice(nlohmann::ordered_json{{"name", "Cirrus"}, {"modalityid", modality}, {"modalityname", "OCT"}})["id"]
                .get<std::string>());
        OffUi([&] {
            store->LoadModalitiesAsync(App::aLocationId.Get());
            store->LoadDevicesAsync(App::aLocationId.Get(), false);
            store->LoadAllPatientsAsync(App::aLocationId.Get());
        });
    }
    // An image of the loaded device with the identity of the device's file.
    std::shared_ptr<Img> Captured(std::optional<std::string> last = "Lima", std::optional<std::string> first = "Ana",
                                  std::optional<std::string> emr = "E-1", int64_t dob = 0) {
        auto img = NewImg("JPG", false);
        img->DeviceId = deviceId;
        img->DeviceName = "Cirrus";
        img->PatientLastName = std::move(last);
        img->PatientFirstName = std::move(first);
        img->PatientEmrId = std::move(emr);
        img->PatientDob = dob;
        return img;
    }
    StorageMgr::AutoSaveAttemptResult Run(const std::shared_ptr<Img>& img) {
        return OffUi([&] { return store->AutoSave(img, "scan.jpg"); });
    }
    // The gallery loads an added image's bitmap on the pool and reports back on the UI
    // thread, waiting there: the test pumps until the report came, so that no load is left
    // waiting on a dispatcher that nobody pumps any more.
    void AwaitBitmapReport(const Img& img) {
        rt.Ui().RunUntil([&] { return !img.IsInProgress(); });
        EXPECT_EQ(img.Status(), std::optional<std::string>("")) << "the bitmap loaded";
    }
    size_t ListedWithId(const Guid& id) {
        size_t n = 0;
        for (const auto& p : store->Patients()->Snapshot()) n += p && p->Id() == id;
        return n;
    }
    Guid deviceId;
};

TEST_F(AutoSave, RefusalsReportTheirStageWithTheExactDetail) {
    struct Case {
        const char* name;
        std::function<void(Img&)> arrange;
        std::string status;
        std::string detail;  // "{id}" stands for the image id; a trailing "*" matches the rest
    } cases[] = {
        {"no device and no names",
         [](Img& img) {
             img.DeviceId = Guid();
             img.DeviceName = " ";
             img.PatientLastName = std::nullopt;
         },
         "AutoSave: Missing device match", "stage=device-match-missing imageId={id} deviceName=(none) file=scan.jpg"},
        {"no last name", [](Img& img) { img.PatientLastName = ""; }, "AutoSave: Missing last name",
         "stage=patient-lastname-missing imageId={id} file=scan.jpg"},
        {"no first name", [](Img& img) { img.PatientFirstName = std::nullopt; }, "AutoSave: Missing first name",
         "stage=patient-firstname-missing imageId={id} file=scan.jpg"},
        {"no EMR id and no birth date", [](Img& img) { img.PatientEmrId = ""; }, "AutoSave: Missing ID and DOB",
         "stage=patient-identity-missing imageId={id} file=scan.jpg"},
        {"patient creation fails",
         [this](Img& img) {
             img.PatientLastName = "Souza";
             img.PatientFirstName = "Bea";
             img.PatientEmrId = " ";
             cloud.InjectFault("POST", "/Patient", CloudFault::WithStatus(500, "{}", 1));
         },
         "AutoSave: Failed to create patient", "stage=patient-create-exception imageId={id} patient=Bea Souza emrId=(none) file=scan.jpg message=*"},
        {"duplicate answer that is no id",
         [this](Img& img) {
             img.PatientLastName = "Souza";
             img.PatientFirstName = "Bea";
             cloud.InjectFault("POST", "/Patient", CloudFault::WithStatus(409, "\"not-a-guid\"", 1));
         },
         "AutoSave: Failed to resolve existing patient after duplicate insert",
         "stage=patient-existing-lookup-failed imageId={id} patient=Bea Souza duplicateResponse=not-a-guid file=scan.jpg"},
        {"offline",
         [this](Img&) {
             GoOffline();
             dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::Click("OK"));
         },
         "AutoSave: Failed to save image",
         "stage=image-upsert-failed imageId={id} patientId={patient} file=scan.jpg"},
        {"upload refused by the store", [this](Img&) { blobs.AddFault({BlobFaultKind::Status500, "PUT", "", -1}); },
         "AutoSave: Failed to save image", "stage=image-upsert-failed imageId={id} patientId={patient} file=scan.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = Captured();
        c.arrange(*img);
        errors->Clear();
        const auto result = Run(img);
        EXPECT_FALSE(result.Succeeded());
        EXPECT_EQ(result.StatusMessage(), c.status);
        std::string detail = c.detail;
        detail.replace(detail.find("{id}"), 4, img->Id.ToString());
        if (const auto p = detail.find("{patient}"); p != std::string::npos) detail.replace(p, 9, PatientId().ToString());
        ASSERT_TRUE(result.DiagnosticDetail());
        if (detail.back() == '*') {
            EXPECT_EQ(result.DiagnosticDetail()->substr(0, detail.size() - 1), detail.substr(0, detail.size() - 1));
        } else {
            EXPECT_EQ(*result.DiagnosticDetail(), detail);
        }
        const bool saveStage = c.status == "AutoSave: Failed to save image";
        EXPECT_EQ(Logged("Failed to autosave image"), saveStage) << "the fallback's error-log entry";
        if (saveStage) { EXPECT_TRUE(img->IsDirty); }
        EXPECT_NE(App::LastActivityMessage().value_or(App::ActivityMessage{}).ImgId, std::optional(img->Id))
            << "no \"Image saved\" for an image that was not stored";
        cloud.ClearFaults();
        blobs.ClearFaults();
        Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);
    }
    EXPECT_TRUE(Alerted("AutoSave: Missing device match"));
}

TEST_F(AutoSave, AMatchedPatientGetsTheImageStoredShownAndListedInTheOpenGallery) {
    auto img = Captured();
    OffUi([&] {
        StorageMgr::RunOnUiThreadAsync([&] { store->CurrentPatient(store->GetPatient(PatientId(), false)); });
    });
    App::aCurrentView = std::string(StorageMgr::kGalleryGridPageType);
    const auto result = Run(img);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_FALSE(result.StatusMessage());
    EXPECT_EQ(img->PatientId, PatientId());
    EXPECT_FALSE(img->IsDirty);
    EXPECT_EQ(CloudImagesWithId(*img).size(), 1u);
    EXPECT_EQ(RecordFolder(*img), "");
    rt.RunUntilIdle();
    EXPECT_EQ(App::LastActivityMessage(), (App::ActivityMessage{false, "Image saved", "Ana Lima", PatientId(), img->Id}));
    const auto listed = store->Imgs()->Snapshot();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), img), 1);
    AwaitBitmapReport(*img);
    OffUi([&] { store->AddNewImgAsync(img); });
    const auto again = store->Imgs()->Snapshot();
    EXPECT_EQ(std::count(again.begin(), again.end(), img), 1) << "an image is listed once";
    AwaitBitmapReport(*img);
}

TEST_F(AutoSave, ANewPatientIsCreatedAndAPatientFoundAfterADuplicateIsListedOnce) {
    // Created: the cloud takes the new patient.
    auto created = Captured("  Souza ", "Bea", std::nullopt, 631152000000);
    ASSERT_TRUE(Run(created).Succeeded());
    EXPECT_EQ(ListedWithId(created->PatientId), 1u);
    const auto patients = cloud.Patients();
    EXPECT_TRUE(std::any_of(patients.begin(), patients.end(), [](const auto& p) { return p.value("lastname", "") == "Souza"; }));

    // Duplicate: the cloud answers with a patient that is listed already.
    auto duplicate = Captured("Lima", "Anna", "E-9");
    cloud.InjectFault("POST", "/Patient", CloudFault::WithStatus(409, "\"" + PatientId().ToString() + "\"", 1));
    ASSERT_TRUE(Run(duplicate).Succeeded());
    EXPECT_EQ(duplicate->PatientId, PatientId());
    EXPECT_EQ(ListedWithId(PatientId()), 1u);
    EXPECT_NO_THROW(OffUi([&] { return store->GetPatient(PatientId(), false); }));
}

} // namespace
