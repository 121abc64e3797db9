/*
 * Checks how the store sends images that have no patient yet: which are eligible, which device
 * they are filed under, and what refusal, failure and retry leave behind. A test seeds the cloud
 * with modalities and devices, creates an image, calls Save or SaveNew, and compares the returned
 * flag, the image's fields, its record's folder and what the cloud received. Some tests load the
 * store's lists first, while others leave that to the save itself. A failed transfer moves the
 * record from "unsaved" to "uploading", where the next attempt must find it.
 */
#include "UploadTestSupport.h"

using namespace UploadTest;
using TalWinRT::Device;
using TalWinRT::StorageMgr;
using TestKit::BlobFaultKind;

namespace {

class UnassignedSave : public UploadFixture {
protected:
    std::string AddModality(const std::string& name) {
        return cloud.AddModality(nlohmann::ordered_json{{"name", name}})["id"].get<std::string>();
    }
    std::string AddDevice(const std::string& name, const std::string& modalityId, const std::string& modalityName) {
        return cloud.AddDevice(nlohmann::ordered_json{{"name", name}, {"modalityid", modalityId}, {"modalityname", modalityName}})["id"]
            .get<std::string>();
    }
    // Both loads run in one background task, modalities first, so that the devices can be matched
    // to them.
    void LoadReferenceData() {
        OffUi([&] {
            store->LoadModalitiesAsync(App::aLocationId.Get());
            store->LoadDevicesAsync(App::aLocationId.Get(), false);
        });
    }
    // Returns the store's own object, so a switch changed on it affects later eligibility checks.
    // An id that is not loaded gives nullptr, so callers that use the result directly must pass a
    // loaded one.
    std::shared_ptr<Device> LoadedDevice(const std::string& id) {
        for (const auto& d : store->Devices()->Snapshot()) {
            if (d->Id.ToString() == id) return d;
        }
        return nullptr;
    }
    bool Save(const std::shared_ptr<Img>& img, bool force) {
        return OffUi([&] { return store->SaveUnassignedImgAsync(img, force); });
    }
    bool SaveNew(const std::shared_ptr<Img>& img, bool force) {
        return OffUi([&] { return store->SaveNewUnassignedImgAsync(img, force); });
    }
};

TEST_F(UnassignedSave, EligibilityIsTestedInOrderAndForcingLiftsOnlyTheSwitchAndPhotographyRefusals) {
    // The image has no device either, yet the reason given is the missing lists, so that test
    // comes first.
    EXPECT_EQ(store->GetUnassignedSaveEligibilityFailure(Img(), false), "device-or-modality-cache-unavailable");

    const std::string oct = AddModality("OCT");
    const std::string fundus = AddModality("fundus");
    const std::string octDevice = AddDevice("Cirrus", oct, "OCT");
    const std::string switchedOff = AddDevice("Spectralis", oct, "OCT");
    const std::string camera = AddDevice("Optos", fundus, "fundus");
    const std::string unknownModality = Guid::NewGuid().ToString();
    // The blank name is reported as "(none)", and the modality id exists nowhere in the cloud.
    const std::string orphan = AddDevice(" ", unknownModality, "gone");
    LoadReferenceData();
    // Set after the load because the switch is changed on the loaded device object, not in the
    // cloud.
    LoadedDevice(switchedOff)->IsAutoSaveEnabled(false);
    const std::string stranger = Guid::NewGuid().ToString();

    // No reason means the image may be saved. The switched-off device and the camera each appear
    // twice, refused without force and accepted with it. The unknown device and the unknown
    // modality are tried with force to show that it does not help them.
    struct Case {
        std::string device;
        bool force;
        std::optional<std::string> reason;
    } cases[] = {
        {octDevice, false, std::nullopt},
        {stranger, true, "device-not-loaded deviceId=" + stranger},
        {switchedOff, false, "device-autosave-disabled deviceId=" + switchedOff + " deviceName=Spectralis modalityId=" + oct},
        {switchedOff, true, std::nullopt},
        {orphan, true, "modality-not-loaded modalityId=" + unknownModality + " deviceId=" + orphan + " deviceName=(none)"},
        {camera, false, "photography-modality-blocked modality=fundus deviceId=" + camera + " deviceName=Optos"},
        {camera, true, std::nullopt},
    };
    for (const auto& c : cases) {
        Img img;
        img.DeviceId = Guid::ParseOrEmpty(c.device);
        EXPECT_EQ(store->GetUnassignedSaveEligibilityFailure(img, c.force), c.reason) << c.device << " " << c.force;
    }
    // The whole name must match, ignoring case: "PHOTOGRAPHY" counts, "fundus photo" does not. A
    // blank or missing name is not photography.
    for (const auto& [name, photography] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {"PHOTOGRAPHY", true}, {"Fundus", true}, {"fundus photo", false}, {" ", false}, {std::nullopt, false}}) {
        EXPECT_EQ(StorageMgr::IsPhotographyModalityType(name), photography) << name.value_or("(null)");
    }
}

TEST_F(UnassignedSave, AnImageWithoutDeviceIsSentUnderTheFirstNonPhotographyDeviceAndKeepsItOnlyOnceStored) {
    const std::string fundus = AddModality("Photography");
    const std::string oct = AddModality("OCT");
    // The photography device is added first, so the default choice has to pass over it to reach
    // Cirrus.
    AddDevice("Optos", fundus, "Photography");
    const std::string octDevice = AddDevice("Cirrus", oct, "OCT");
    auto img = NewImg("JPG", false);
    // A recognisable value that shows whether the failed save puts the old modality name back.
    img->ModalityName = std::string("NEW IMAGE");

    // A save whose transfer fails leaves the image as it was: still without a device.
    blobs.AddFault({BlobFaultKind::Status500, "PUT", "", 1});
    // Neither list is loaded yet: the save loads them.
    EXPECT_FALSE(Save(img, false));
    EXPECT_TRUE(img->DeviceId.IsEmpty());
    EXPECT_TRUE(img->ModalityId.IsEmpty());
    EXPECT_EQ(img->ModalityName, std::optional<std::string>("NEW IMAGE"));
    EXPECT_FALSE(img->DeviceName);
    EXPECT_TRUE(cloud.UnsavedImages().empty());

    // On success the image and the cloud's record show the same device and modality. The single
    // record proves that the failed attempt left none behind.
    EXPECT_TRUE(Save(img, false));
    EXPECT_EQ(img->DeviceId.ToString(), octDevice);
    EXPECT_EQ(img->ModalityId.ToString(), oct);
    EXPECT_EQ(img->ModalityName, std::optional<std::string>("OCT"));
    EXPECT_FALSE(img->IsDirty);
    EXPECT_FALSE(img->IsInProgress());
    EXPECT_FALSE(img->IsSaving());
    EXPECT_EQ(RecordFolder(*img), "");
    ASSERT_EQ(cloud.UnsavedImages().size(), 1u);
    const auto sent = cloud.UnsavedImages().front();
    EXPECT_EQ(sent.value("deviceid", ""), octDevice);
    EXPECT_EQ(sent.value("modalityid", ""), oct);
    EXPECT_EQ(sent.value("modalityname", ""), "OCT");
}

TEST_F(UnassignedSave, RefusalsAreLoggedUnderAutoSaveAndReturnFalse) {
    // The order of the cases matters, because the cloud keeps its devices from one to the next.
    // The first needs a cloud with photography devices alone, and the second then adds an OCT
    // device.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Img>()> arrange;
        bool force;
        std::string exception;  // "{id}" stands for the image id
        std::string desc;
    } cases[] = {
        {"only photography devices",
         [this] {
             // This case is forced. Forcing admits a photography device that the image already
             // has, but it does not let one be picked as the default.
             AddDevice("Optos", AddModality("FUNDUS"), "FUNDUS");
             return NewImg("JPG", false);
         },
         true, "No default non-photography device available while attempting unassigned save",
         "SaveUnassignedImgAsync rejected image {id}: no eligible default device"},
        {"record file gone",
         [this] {
             AddDevice("Cirrus", AddModality("OCT"), "OCT");
             auto img = NewImg("JPG", false);
             // The image object survives while its file is gone, so the save gets as far as
             // looking for the record and fails there.
             fs::remove(UnsavedFile(*img).Path());
             return img;
         },
         false, "Unsaved image not found", "SaveUnassignedImgAsync failed for image {id}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = c.arrange();
        // Installed after arrange, so the save starts without lists and has to load the devices
        // just added. The lower layers are then registered again for the new instance.
        store = StorageMgr::InstallFreshInstance();
        TalWinRT::StorageMgr::RegisterWithLowerLayers();
        // Each case gets its own recorder, which keeps the entries of the case before out of the
        // look-up.
        errors = RecordErrorReports();
        EXPECT_FALSE(Save(img, c.force));
        std::string exception = c.exception, desc = c.desc;
        // The image id is known only after arrange has run, so the placeholder is filled in here.
        // The 4 is the length of "{id}".
        if (auto p = exception.find("{id}"); p != std::string::npos) exception.replace(p, 4, img->Id.ToString());
        if (auto p = desc.find("{id}"); p != std::string::npos) desc.replace(p, 4, img->Id.ToString());
        const auto entry = LoggedEntry(desc);
        ASSERT_TRUE(entry) << desc;
        EXPECT_EQ(entry->Category, "AutoSave");
        EXPECT_EQ(entry->Exception, exception);
    }
}

TEST_F(UnassignedSave, SwitchedOffOrWithTheGalleryOnScreenNothingHappensUnlessForced) {
    const std::string oct = AddModality("OCT");
    AddDevice("Cirrus", oct, "OCT");
    LoadReferenceData();
    App::aSaveUnassigned = false;
    auto img = NewImg("JPG", false);
    EXPECT_FALSE(Save(img, false));
    EXPECT_FALSE(SaveNew(img, false));
    App::aSaveUnassigned = true;
    App::aCurrentView = std::string(StorageMgr::kGalleryGridPageType);
    EXPECT_FALSE(SaveNew(img, false));
    // Unlike the refusals in the test above, these are silent: nothing is logged and the record
    // stays where it was.
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(RecordFolder(*img), "unsaved");

    // Forced (a DICOM object from the listener): stored, then filed by the cloud.
    App::aSaveUnassigned = false;
    cloud.SetUnsavedImageTarget(img->Id.ToString(), PatientId().ToString());
    // The switch is off and the gallery is still the current view, so force has to override both
    // at once.
    EXPECT_TRUE(SaveNew(img, true));
    EXPECT_EQ(RecordFolder(*img), "");
    EXPECT_EQ(img->PatientId, PatientId());
    // The activity message is read only after the pending UI work has run.
    rt.RunUntilIdle();
    ASSERT_TRUE(App::LastActivityMessage());
    EXPECT_EQ(App::LastActivityMessage()->Message, "Image saved");
    EXPECT_EQ(App::LastActivityMessage()->ImgId, std::optional(img->Id));
}

TEST_F(UnassignedSave, AfterAFailedTransferTheSaveTakesTheFileInUploadingAsARetry) {
    const std::string oct = AddModality("OCT");
    AddDevice("Cirrus", oct, "OCT");
    LoadReferenceData();
    auto img = NewImg("JPG", false);
    blobs.AddFault({BlobFaultKind::Status500, "PUT", "", 1});
    EXPECT_FALSE(Save(img, false));
    // The record has already left "unsaved", so a retry that looked there alone would not find the
    // image.
    EXPECT_EQ(RecordFolder(*img), "uploading");
    EXPECT_TRUE(Logged("SaveUnassignedImgAsync did not complete cloud persistence"));

    EXPECT_TRUE(Save(img, false));
    EXPECT_EQ(RecordFolder(*img), "");
    EXPECT_FALSE(img->IsDirty);
    // The retry must not leave a second record for the same image.
    EXPECT_EQ(cloud.UnsavedImages().size(), 1u);
}

// A received object of a patient the workstation does not know is stored unassigned by
// force: its record in the cloud says whose it is, so that the cloud's assignment and the
// staff can find that patient.
TEST_F(UnassignedSave, AForcedSaveOfANamedImageKeepsTheIdentityItsFileNamed) {
    const std::string oct = AddModality("OCT");
    AddDevice("Cirrus", oct, "OCT");
    LoadReferenceData();
    auto img = NewImg("DCM", false, false);
    img->FilePatientLastName = "CHEN";
    img->FilePatientFirstName = "MEI";
    img->FilePatientDob = 631152000000;
    img->FilePatientEmrId = "E-77";
    // The record is written after the names are set, so the image object and its file agree
    // whichever of them the save reads.
    WriteFile(unsaved / (img->Id.ToString() + ".SER"), img->ToDataContractXml());
    EXPECT_TRUE(Save(img, true));
    ASSERT_EQ(cloud.UnsavedImages().size(), 1u);
    const auto sent = cloud.UnsavedImages().front();
    // The default is a null value, so a missing key fails the comparison, and the whole record is
    // printed with it.
    EXPECT_EQ(sent.value("patientlastname", nlohmann::ordered_json()), "CHEN") << sent.dump();
    EXPECT_EQ(sent.value("patientfirstname", nlohmann::ordered_json()), "MEI");
    EXPECT_EQ(sent.value("patientdob", nlohmann::ordered_json()), 631152000000);
    EXPECT_EQ(sent.value("patientemrid", nlohmann::ordered_json()), "E-77");
    // The image itself stays filed under nobody.
    EXPECT_TRUE(img->IsUnassigned());
    // The identity read from the file goes into the cloud's record but is not copied to the
    // image's own patient fields.
    EXPECT_FALSE(img->PatientLastName);
}

} // namespace
