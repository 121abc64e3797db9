/*
 * Checks the ApiService calls that load modalities, devices, modality types and locations, add a
 * device, list a patient's image activity and look up a file name. The calls differ in how they
 * treat bad replies: some throw on a failed status, some only look at the body, and the activity
 * list turns a 404 into an empty result. The tests pin down each of these, along with whether a
 * session refresh or an alert follows. Adding a device also touches the shared store, which must
 * happen on the UI thread.
 */
#include "cloud/EndpointTestSupport.h"

#include "cloud/api/ApiException.h"
#include "platform/runtime/UiTask.h"
#include "platform/storage/StorageFile.h"
#include "support/VirtualRuntime.h"

using Platform::Runtime::Guid;
using TalWinRT::ApiException;
using TalWinRT::App;
using TestKit::CloudFault;
using Json = nlohmann::ordered_json;

namespace {

class ApiReferenceDataTest : public CloudTest::EndpointFixture {};

TEST_F(ApiReferenceDataTest, ModalitiesAndDevicesOfTheGivenLocationAndNullMeansNone) {
    cloud.AddModality(Json{{"name", "OCT"}});
    cloud.AddDevice(Json{{"name", "Cirrus"}, {"modalityname", "OCT"}});
    const auto modalities = Api()->LoadModalitiesAsync(cloud.DefaultLocationId());
    ASSERT_TRUE(modalities);
    ASSERT_EQ(modalities->size(), 1u);
    EXPECT_EQ((*modalities)[0].Name, "OCT");
    const auto devices = Api()->LoadDevicesAsync(cloud.DefaultLocationId());
    ASSERT_TRUE(devices);
    EXPECT_EQ((*devices)[0].ModalityName, "OCT");
    EXPECT_EQ(Only("GET", "/Device").Query, "locationid=" + cloud.DefaultLocationId());

    cloud.InjectFault("GET", "/Modality", CloudFault::WithStatus(200, "null", 1));
    // A null reply gives no list at all, which a caller can tell from a list that is empty.
    EXPECT_EQ(Api()->LoadModalitiesAsync("x"), std::nullopt);
    EXPECT_EQ(cloud.RequestsTo("GET", "/Modality").back().Query, "locationid=x");
    cloud.InjectFault("GET", "/Device", CloudFault::WithStatus(500, "", 1));
    EXPECT_EQ(FailureOf<ApiException>([&] { Api()->LoadDevicesAsync("x"); }), "Unable to load devices");
}

TEST_F(ApiReferenceDataTest, ModalityTypesAndLocationsAreReadWhateverTheStatus) {
    cloud.AddModalityType(Json{{"id", cloud.NextId()}, {"name", "Ophthalmic Tomography"}, {"abbreviation", "OPT"}});
    const auto types = Api()->GetDicomModalityTypesAsync();
    ASSERT_TRUE(types);
    EXPECT_EQ((*types)[0].Abbreviation, "OPT");

    // The 401 is not what makes this throw: its body is an object where a list is expected. The
    // 500 below has an empty body and gives nullopt instead. Neither one refreshes the session or
    // raises an alert.
    cloud.InjectFault("GET", "/Modality/dicom", CloudFault::Json(401, Json{{"message", "Unauthorized"}}, 1));
    EXPECT_THROW(Api()->GetDicomModalityTypesAsync(), std::exception);
    cloud.InjectFault("GET", "/Modality/dicom", CloudFault::WithStatus(500, "", 1));
    EXPECT_EQ(Api()->GetDicomModalityTypesAsync(), std::nullopt);
    EXPECT_EQ(cloud.RefreshCount(), 0);
    EXPECT_TRUE(alerts.empty());

    for (const char* name : {"c", "B", "a"}) {
        cloud.AddLocation(Json{{"name", name}});
    }
    // A location without a name must not break the sorting.
    cloud.AddLocation(Json{{"name", nullptr}});
    const auto locations = Api()->LoadLocationsAsync();
    std::vector<std::string> names;
    for (const auto& l : locations) {
        names.push_back(l.Name.value_or("(none)"));
    }
    // Sorted without regard to case, with the nameless one first; an ordinal sort would put "B"
    // before "a". "Main Street" is not added by this test: the fake already has it.
    EXPECT_EQ(names, (std::vector<std::string>{"(none)", "a", "B", "c", "Main Street"}));
    cloud.InjectFault("GET", "/Location", CloudFault::WithStatus(401, "", 1));
    // An empty body throws here, where the modality types gave nullopt.
    EXPECT_THROW(Api()->LoadLocationsAsync(), std::exception);
    EXPECT_EQ(cloud.RefreshCount(), 0);
}

TEST_F(ApiReferenceDataTest, AddedDeviceIsSentWithNullsAndJoinsLoadedDevicesOnTheUiThread) {
    // The tenantid claim of this user is the "7" expected in the request body, so it has to be set
    // before the device is added.
    App::aAuth0User = TalWinRT::Auth0User{"id-token", Json{{"tenantid", "7"}}};
    TestKit::VirtualRuntime runtime;
    // The test's own thread drives the runtime and so plays the UI thread.
    const auto uiThread = std::this_thread::get_id();
    auto task = [&]() -> Platform::Runtime::UiTask<TalWinRT::Device> {
        co_return co_await Platform::Runtime::Background([&] { return Api()->AddDeviceAsync("Cirrus 5000", ""); });
    }();
    // Runs the loop until the task is done, including work posted back to this thread. A plain
    // blocking wait here would leave such work undone.
    const auto device = runtime.RunToCompletion(task);

    // The modality was passed as an empty string and is sent as null, as are the other fields that
    // have no value.
    EXPECT_EQ(Only("POST", "/Device").Body,
              R"({"id":null,"name":"Cirrus 5000","modalityid":null,"locationid":")" + cloud.DefaultLocationId() +
                  R"(","tenantid":"7","modalityname":null,"modalitytypename":null})");
    EXPECT_EQ(device.Name, "Cirrus 5000");
    EXPECT_FALSE(device.Id.IsEmpty());
    EXPECT_FALSE(device.ModalityId.IsEmpty()); // the cloud answers every new device with its modality
    EXPECT_EQ(store->appended, std::vector<std::string>{"Cirrus 5000"});
    // AddDeviceAsync ran inside Background, yet the store has to be changed on the UI thread.
    EXPECT_EQ(store->appendThread, uiThread);

    // Devices not loaded yet: nothing to append to, and the device is still returned.
    store->devicesLoaded = false;
    EXPECT_EQ(Api()->AddDeviceAsync("Topcon", "Fundus").Name, "Topcon");
    // Still the one device from before; "Topcon" was returned but not appended.
    EXPECT_EQ(store->appended.size(), 1u);
    EXPECT_EQ(Json::parse(cloud.RequestsTo("POST", "/Device").back().Body)["modalitytypename"], "Fundus");
}

TEST_F(ApiReferenceDataTest, PatientImageActivitySkipsWhatItCannotShow) {
    // An empty patient id is answered without sending a request.
    EXPECT_TRUE(Api()->LoadPatientImageActivityAsync(Guid()).empty());
    EXPECT_TRUE(cloud.Requests().empty());

    const std::string patient = cloud.NextId(), good = cloud.NextId();
    const Guid modality = Guid::ParseOrEmpty(cloud.NextId());
    store->modalities = {{modality, "Fundus"}};
    // The null row and the row with the id "abc" are skipped, leaving one of three. LoadImgsAsync
    // treats a null row differently and throws.
    cloud.InjectFault("GET", "/Image",
                      CloudFault::Json(200, Json::array({nullptr, Json{{"Id", "abc"}},
                                                         Json{{"Id", good}, {"PatientId", "abc"}, {"FileType", "DCM"},
                                                              {"ModalityId", modality.ToString()}}}),
                                       1));
    const auto imgs = Api()->LoadPatientImageActivityAsync(Guid::ParseOrEmpty(patient));
    ASSERT_EQ(imgs.size(), 1u);
    EXPECT_EQ(imgs[0]->Id.ToString(), good);
    EXPECT_TRUE(imgs[0]->PatientId.IsEmpty());
    EXPECT_EQ(imgs[0]->ModalityName, "Fundus");
    EXPECT_EQ(imgs[0]->Eye, std::nullopt);
    EXPECT_EQ(Only("GET", "/Image").Query, "patientid=" + patient);
    EXPECT_TRUE(reconciler->calls.empty()); // no cloud mapping on this path

    // A failed load looks the same as a patient without images: no exception, no alert and no log
    // line.
    cloud.InjectFault("GET", "/Image", CloudFault::WithStatus(404, "", 1));
    EXPECT_TRUE(Api()->LoadPatientImageActivityAsync(Guid::ParseOrEmpty(patient)).empty());
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(LogMessages("support.log").empty());
}

TEST_F(ApiReferenceDataTest, FileNameSearchSendsOnlyTheName) {
    const auto file = dataRoot.Path() / "OCT_20240101_Doe.dcm";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is opened by path. Its content does not matter, since only the name is sent.
    std::ofstream(file) << "x";
    EXPECT_EQ(Api()->ExtractFileMetatadata(Platform::Storage::StorageFile::GetFileFromPathAsync(file)), std::nullopt);
    EXPECT_EQ(Only("POST", "/Patient/search").Body, R"({"filename":"OCT_20240101_Doe.dcm"})");
}

} // namespace
