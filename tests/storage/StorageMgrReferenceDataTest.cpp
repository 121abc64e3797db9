/*
 * Runs the store's loads of modalities, devices, locations, patients and activity against the fake
 * cloud and checks the lists and images that depend on them. A test seeds the cloud, runs a load
 * through Call or OffUi, then reads the result back from store or from the recorded requests.
 * Order matters in these tests: a device takes its modality name from the modalities loaded at
 * that moment, so modalities are usually loaded first. The hooks that other layers use to reach
 * the store are process-wide and are cleared after each test.
 */
#include "StorageTestSupport.h"

#include "extraction/DataExtraction.h"
#include "extraction/DeviceNamesHelper.h"
#include "cloud/settings/ConfigService.h"
#include "cloud/api/ReferenceDataHooks.h"
#include "model/Device.h"
#include "model/Img.h"
#include "model/Location.h"
#include "model/Modality.h"
#include "model/ModelSupport.h"
#include "model/Patient.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"

using Platform::Runtime::Guid;
using TalWinRT::DataStoreCallOutcome;
using TalWinRT::DataStoreMethod;
using TalWinRT::DataStoreMethodArgs;
using TestKit::CloudFault;
using Json = TestKit::FakeCloud::Json;

namespace {

class StoreReferenceData : public StorageTest::StorageFixture {
protected:
    // The hooks are cleared before the base teardown installs another store instance. Left in
    // place, they could lead the next test back to this test's store or settings.
    void TearDown() override {
        TalWinRT::ConfigService::SetDeviceStore(nullptr);
        TalWinRT::ConfigService::ResetState();
        TalWinRT::DataExtraction::SetDeviceSource(nullptr);
        TalWinRT::ModelSupport::SetDeviceLookup(nullptr);
        TalWinRT::ReferenceDataHooks::Register(nullptr);
        StorageFixture::TearDown();
    }
    // Folder resolution is skipped by default, so a device load needs no inbox folder on disk.
    // Pass false to have the load bind each device to an import folder.
    DataStoreMethodArgs AtLocation(bool skipFolders = true) {
        DataStoreMethodArgs a;
        a.LocationId = cloud.DefaultLocationId();
        a.SkipDeviceFolderResolution = skipFolders;
        return a;
    }
    std::string AddModality(const char* name) { return cloud.AddModality(Json{{"name", name}})["id"]; }
    // The default modality name matches no modality used in these tests. A device that shows "from
    // cloud" therefore got its name from its own record, not from the loaded modality list.
    std::string AddDevice(const char* name, const std::string& modalityId, const char* cloudModalityName = "from cloud") {
        return cloud.AddDevice(Json{{"name", name}, {"modalityid", modalityId}, {"modalityname", cloudModalityName}})["id"];
    }
    // Names come in list order, and a missing name stays nullopt, so a device that lost its
    // modality name can be told from one with a blank name.
    std::vector<std::optional<std::string>> ModalityNames() {
        std::vector<std::optional<std::string>> out;
        for (const auto& d : store->Devices()->Snapshot()) out.push_back(d->ModalityName);
        return out;
    }
    std::shared_ptr<TalWinRT::Img> NewImg() {
        return OffUi([] { return std::make_shared<TalWinRT::Img>(); });
    }
};

TEST_F(StoreReferenceData, DevicesAreNamedFromTheModalitiesLoadedBefore) {
    const std::string photo = AddModality("Photography");
    AddDevice("Camera", photo);
    // The modality id is freshly made, so no loaded modality can ever name this device.
    AddDevice("Orphan", Guid::NewGuid().ToString());

    // With no modalities loaded, both devices keep the name their cloud record carries.
    Call(DataStoreMethod::LoadDevicesAsync, AtLocation());
    EXPECT_EQ(ModalityNames(), (std::vector<std::optional<std::string>>{"from cloud", "from cloud"}));

    Call(DataStoreMethod::LoadModalitiesAsync, AtLocation());
    // Keeps hold of the collection from the first load. After the reload it must be empty while
    // the store shows two devices, which proves that the reload puts a new collection in place and
    // empties the old one for whoever still holds it.
    const auto bound = store->Devices();
    Call(DataStoreMethod::LoadDevicesAsync, AtLocation());
    EXPECT_TRUE(bound->Empty());
    // Once modalities are loaded, their list decides alone: Camera changes from "from cloud" to
    // "Photography", and Orphan loses its cloud name because its id matches nothing.
    EXPECT_EQ(ModalityNames(), (std::vector<std::optional<std::string>>{"Photography", std::nullopt}));
    EXPECT_EQ(store->Devices()->GetAt(0)->ImportFolderPath(), std::nullopt); // not bound when skipped
}

TEST_F(StoreReferenceData, LocationSwitchLoadsModalitiesThenDevicesAndIsTwiceRefusedOffline) {
    const std::string photo = AddModality("Photography");
    AddDevice("Camera", photo);
    OffUi([] { TalWinRT::StorageMgr::LoadLocationInfoAsync(); });
    EXPECT_EQ(ModalityNames(), (std::vector<std::optional<std::string>>{"Photography"}));
    const auto requests = cloud.Requests();
    std::vector<std::string> paths;
    for (const auto& r : requests) paths.push_back(r.Path);
    // The comparison includes the order. Were "/Device" requested first, Camera would be named
    // "from cloud", as the test above shows.
    EXPECT_EQ(paths, (std::vector<std::string>{"/Modality", "/Modality/dicom", "/Device"}));

    GoOffline();
    // One answer for each of the two dialogs expected below. The request count must then equal the
    // one taken before going offline, so neither refusal reaches the cloud.
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::Click("OK"));
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::Click("OK"));
    RecordErrorReports();
    OffUi([] { TalWinRT::StorageMgr::LoadLocationInfoAsync(); });
    EXPECT_EQ(DialogTitles(), (std::vector<std::string>{"Internet Connection Lost", "Internet Connection Lost"}));
    EXPECT_EQ(cloud.Requests().size(), requests.size());
}

TEST_F(StoreReferenceData, AFailedFolderBindingLeavesTheLoadedListWholeAndTheOtherBindingsInPlace) {
    TestKit::TempDir disk{"talvane-inbox"};
    // Device folders are created under the folder registered for this token, so the parent of each
    // bound path must be the temporary directory.
    Platform::Storage::FutureAccessList::Instance().AddOrReplace(TalWinRT::ConfigService::kInboxRootToken,
                                                                 Platform::Storage::StorageFolder(disk.Path()));
    const std::string photo = AddModality("Photography");
    AddDevice("Canon CR-2", photo);
    AddDevice("Optos Daytona", photo);
    // This device comes after the blocked one, so its binding at index 2 shows that the load goes
    // on past a failure instead of stopping there.
    AddDevice("HFA3", photo);
    // A file where the second device's standard import folder would go.
    const auto blocked = TalWinRT::DeviceNamesHelper::GetDeviceSubfolderName(std::string("Optos Daytona"));
    ASSERT_TRUE(blocked);
    disk.WriteFile(*blocked, "not a folder");
    Call(DataStoreMethod::LoadModalitiesAsync, AtLocation());

    const auto result = Call(DataStoreMethod::LoadDevicesAsync, AtLocation(false));
    // The call reports a failure even though all three devices are in the list and named. Failed
    // therefore does not mean that nothing was loaded.
    EXPECT_EQ(result.Outcome, DataStoreCallOutcome::Failed);
    EXPECT_NE(result.FailureMessage.find("Optos Daytona"), std::string::npos) << result.FailureMessage;
    const auto devices = store->Devices()->Snapshot();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(ModalityNames(), (std::vector<std::optional<std::string>>(3, "Photography")));
    for (size_t i : {0u, 2u}) {
        ASSERT_TRUE(devices[i]->ImportFolderPath());
        EXPECT_EQ(std::filesystem::path(*devices[i]->ImportFolderPath()).parent_path(), disk.Path());
    }
    EXPECT_EQ(devices[1]->ImportFolderPath(), std::nullopt);
}

TEST_F(StoreReferenceData, MatchToExistingDeviceFindsByNameOrCreatesTheDevice) {
    const std::string photo = AddModality("Photography");
    const std::string oct = AddModality("Tomography");
    const std::string hfa1 = AddDevice("HFA3 Room 1", photo);
    AddDevice("HFA3 Room 2", photo);
    Call(DataStoreMethod::LoadModalitiesAsync, AtLocation());
    Call(DataStoreMethod::LoadDevicesAsync, AtLocation());

    // Both loaded devices contain "hfa3" when letter case is ignored, and the first in the list
    // wins. A modality type that names a loaded modality overrides the device's own: "TOMOGRAPHY"
    // gives "Tomography" although Room 1 is a Photography device. An unknown type such as
    // "Angiography", or a blank one, falls back to the device's modality.
    struct Case {
        const char* name;
        std::optional<std::string> modalityType;
        std::string modality;
    } cases[] = {{"hfa3", "TOMOGRAPHY", "Tomography"}, {"hfa3", "Angiography", "Photography"}, {"hfa3", " ", "Photography"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modalityType.value_or(""));
        auto img = NewImg();
        OffUi([&] { store->MatchToExistingDevice(*img, c.name, c.modalityType); });
        EXPECT_EQ(img->DeviceId.ToString(), hfa1);
        EXPECT_EQ(img->DeviceName, "HFA3 Room 1");
        EXPECT_EQ(img->ModalityName, c.modality);
    }
    EXPECT_TRUE(cloud.RequestsTo("POST", "/Device").empty());

    // None matches: created in the cloud, appended, and found by the second look-up.
    const auto created = cloud.AddDevice(Json{{"name", "Cirrus HD-OCT"}, {"modalityid", photo}});
    // The creation is answered with a longer name than the one asked for. "Cirrus HD-OCT" still
    // contains "Cirrus", so the second look-up succeeds.
    cloud.InjectFault("POST", "/Device", CloudFault::Json(200, created, 1));
    auto img = NewImg();
    OffUi([&] { store->MatchToExistingDevice(*img, std::string("Cirrus"), std::string("Tomography")); });
    ASSERT_EQ(cloud.RequestsTo("POST", "/Device").size(), 1u);
    // Two devices were loaded and the new one is appended without a reload, hence index 2 below.
    EXPECT_EQ(store->Devices()->Size(), 3u);
    EXPECT_EQ(img->DeviceName, "Cirrus HD-OCT");
    EXPECT_EQ(img->DeviceId, store->Devices()->GetAt(2)->Id);
    // The created device belongs to Photography, but the type passed with the image wins here too.
    EXPECT_EQ(img->ModalityId.ToString(), oct);
    // The next image of that device finds it without another creation.
    auto next = NewImg();
    OffUi([&] { store->MatchToExistingDevice(*next, std::string("cirrus"), std::nullopt); });
    EXPECT_EQ(cloud.RequestsTo("POST", "/Device").size(), 1u);

    // The cloud answers with another name: nothing matches, the image keeps its fields.
    const auto reports = RecordErrorReports();
    cloud.InjectFault("POST", "/Device", CloudFault::Json(200, Json{{"id", cloud.NextId()}, {"name", "Renamed"}, {"modalityid", photo}}));
    auto unknown = NewImg();
    unknown->DeviceName = "Optos";
    OffUi([&] { store->MatchToExistingDevice(*unknown, std::string("Optos"), std::nullopt); });
    EXPECT_TRUE(unknown->DeviceId.IsEmpty());
    // The report names the device that was searched for, not the "Renamed" one the cloud returned.
    EXPECT_EQ(reports->WaitForEntries(1),
              (std::vector<TalWinRT::ErrorLogEntry>{
                  {"AutoSave", "Failed to match existing device", "Optos was not found as a device for this tenant"}}));
}

TEST_F(StoreReferenceData, ImportFolderMatchIsExactAndKeepsTheDeviceType) {
    const std::string photo = AddModality("Photography");
    AddDevice("Camera", photo);
    AddDevice("Twin", photo);
    Call(DataStoreMethod::LoadModalitiesAsync, AtLocation());
    Call(DataStoreMethod::LoadDevicesAsync, AtLocation());
    const auto devices = store->Devices()->Snapshot();
    // Both devices share one folder on purpose: the first in the list must be chosen.
    devices[0]->ImportFolderPath(std::string("/inbox/camera"));
    devices[1]->ImportFolderPath(std::string("/inbox/camera"));

    auto img = NewImg();
    const auto type = Guid::NewGuid();
    img->DeviceTypeId = type;
    // Paths are compared as plain text, so another letter case or a trailing slash is a different
    // folder and leaves the image without a device.
    for (const char* other : {"/inbox/Camera", "/inbox/camera/"}) {
        store->MatchImgToDeviceImportFolder(*img, other);
        EXPECT_TRUE(img->DeviceId.IsEmpty()) << other;
    }
    store->MatchImgToDeviceImportFolder(*img, "/inbox/camera");
    EXPECT_EQ(img->DeviceId, devices[0]->Id);
    EXPECT_EQ(img->ModalityName, "Photography");
    // The match sets the device and modality but must not overwrite a device type the image
    // already has.
    EXPECT_EQ(img->DeviceTypeId, type);
}

TEST_F(StoreReferenceData, DicomModalityCodesAndLocationsOncePerSignIn) {
    cloud.AddModalityType(Json{{"name", "Ophthalmic Photography"}, {"abbreviation", "OP"}});
    EXPECT_EQ(store->GetFullDicomModalityName(std::string("OP")), std::nullopt); // no catalogue yet
    Call(DataStoreMethod::LoadModalitiesAsync, AtLocation());
    // The code is trimmed and compared without regard to case, so " op " finds "OP".
    EXPECT_EQ(store->GetFullDicomModalityName(std::string(" op ")), "Ophthalmic Photography");

    cloud.AddLocation(Json{{"name", "Main"}});
    Call(DataStoreMethod::LoadLocationsAsync);
    // The count is read after the first load instead of being fixed, since the cloud may hold
    // locations besides "Main".
    const size_t known = store->Locations()->Size();
    ASSERT_GT(known, 0u);
    cloud.AddLocation(Json{{"name", "Annex"}});
    Call(DataStoreMethod::LoadLocationsAsync);
    // The second load sends no request, so "Annex" stays unseen until the lists are cleared.
    EXPECT_EQ(cloud.RequestsTo("GET", "/Location").size(), 1u);
    EXPECT_EQ(store->Locations()->Size(), known);
    // Clearing for logout is handed to the UI thread. It also lifts the once-only guard, so the
    // next load asks the cloud again and finds one location more.
    OffUi([&] { store->RunOnUiThreadAsync([&] { store->ClearCollectionsForLogout(); }); });
    Call(DataStoreMethod::LoadLocationsAsync);
    EXPECT_EQ(cloud.RequestsTo("GET", "/Location").size(), 2u);
    EXPECT_EQ(store->Locations()->Size(), known + 1);
}

TEST_F(StoreReferenceData, RecentActivityFallsBackToTheFullListAndTodaysPatientsReplacePatients) {
    // Of the two patients in this test, this one, added with true, is the one that the load of
    // today's patients returns at the end.
    const auto patientId = cloud.AddPatient(Json{{"lastname", "Doe"}, {"firstname", "Ann"}}, true)["id"];
    cloud.AddActivity(Json{{"patientid", patientId}, {"lastname", "Doe"}, {"firstname", "Ann"}, {"capturedate", 1000}});
    Call(DataStoreMethod::LoadRecentActivityAsync);
    ASSERT_NE(store->ActivityFeed(), nullptr);
    ASSERT_EQ(store->ActivityFeed()->Size(), 1u); // nothing in the last year, so the full list
    EXPECT_EQ(store->ActivityFeed()->GetAt(0)->Lastname, "Doe");
    EXPECT_EQ(cloud.RequestsTo("GET", "/Patient/fullrecent").size(), 1u);

    const auto feed = store->ActivityFeed();
    // Both addresses must fail, or the fallback to the full list would hide the error of the
    // first.
    cloud.InjectFault("GET", "/Patient/v2/recent", CloudFault::WithStatus(500, "{}"));
    cloud.InjectFault("GET", "/Patient/fullrecent", CloudFault::WithStatus(500, "{}"));
    EXPECT_EQ(Call(DataStoreMethod::LoadRecentActivityAsync).Outcome, DataStoreCallOutcome::Failed);
    // A failed load keeps the same collection object but empties it, so a holder of the feed sees
    // no stale entries.
    EXPECT_EQ(store->ActivityFeed(), feed);
    EXPECT_TRUE(feed->Empty());

    cloud.AddPatient(Json{{"lastname", "Old"}, {"firstname", "Ona"}});
    Call(DataStoreMethod::LoadAllPatientsAsync, AtLocation());
    EXPECT_EQ(store->Patients()->Size(), 2u);
    // Today's patients go into the same Patients list and replace the two just loaded.
    Call(DataStoreMethod::LoadTodaysPatientsAsync);
    ASSERT_EQ(store->Patients()->Size(), 1u);
    EXPECT_EQ(store->Patients()->GetAt(0)->Lastname, "Doe");
}

TEST_F(StoreReferenceData, TheLowerLayersSeeTheStoresDevicesAndModalities) {
    const std::string photo = AddModality("Photography");
    const std::string camera = AddDevice("Camera", photo);
    auto ref = TalWinRT::ReferenceDataHooks::Store();
    ASSERT_NE(ref, nullptr);
    EXPECT_FALSE(TalWinRT::ModelSupport::IsDeviceLoaded(*Guid::TryParse(camera)));
    // Nothing loaded yet: the settings have the store load the devices through its guard.
    const auto viaConfig = OffUi([] { return TalWinRT::ConfigService::GetDevices(); });
    ASSERT_TRUE(viaConfig);
    ASSERT_EQ(viaConfig->size(), 1u);
    // The settings hand out the very device object that the store holds, not a copy.
    EXPECT_EQ(viaConfig->front(), store->Devices()->GetAt(0));

    // The devices loaded through the settings came before any modality. They are loaded again
    // after the modalities, so that the names asked for below come from the list and not from the
    // "from cloud" record.
    Call(DataStoreMethod::LoadModalitiesAsync, AtLocation());
    Call(DataStoreMethod::LoadDevicesAsync, AtLocation());
    EXPECT_TRUE(TalWinRT::ModelSupport::IsDeviceLoaded(*Guid::TryParse(camera)));
    EXPECT_EQ(ref->FirstModalityNameById(*Guid::TryParse(photo)), "Photography");
    EXPECT_EQ(ref->FirstDeviceModalityNameById(*Guid::TryParse(camera)), "Photography");
}

} // namespace
