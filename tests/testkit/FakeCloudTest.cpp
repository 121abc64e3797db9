/*
 * Checks the fake cloud service through its HTTP interface and through the direct calls that tests
 * use to prepare or inspect it. The fixture joins one cloud with one client that already carries
 * an accepted token, and the tests mix both ways in: data added directly must show up in replies,
 * and data posted must show up in the cloud. Token expiry, refreshes and faults are scripted on
 * the cloud object, while the client knows nothing of them.
 */
#include "fakes/FakeCloud.h"
#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>

using Platform::Net::HttpClient;
using TestKit::CloudFault;
using TestKit::FakeCloud;
using Json = FakeCloud::Json;

namespace {

class FakeCloudTest : public ::testing::Test {
protected:
    FakeCloudTest() : client(cloud.BaseUrl()) { client.SetDefaultHeader("Authorization", "Bearer fake-access-token"); }
    Json Body(const Platform::Net::HttpResponseMessage& r) { return Json::parse(r.Body); }

    // Must stay ahead of client, whose initializer asks it for the base URL; members are built in
    // the order of declaration.
    FakeCloud cloud;
    HttpClient client;
};

TEST_F(FakeCloudTest, PatientsAreCreatedSearchedMatchedAndListedForToday) {
    const auto created = client.PostAsync("Patient", R"({"id":null,"lastname":"Doe","firstname":"Jane","emrid":"E1","dob":100})",
                                          "application/json");
    ASSERT_EQ(created.StatusCode, 200);
    const std::string id = Body(created)["id"];
    // The request sent a null id, so the cloud assigned this one; 36 characters is the length of a
    // UUID as text.
    EXPECT_EQ(id.size(), 36u);
    // A second patient at another location, so that the searches below can tell one location from
    // all of them.
    cloud.AddPatient(Json{{"lastname", "Roe"}, {"firstname", "Rick"}, {"locationid", "other-location"}});

    EXPECT_EQ(Body(client.GetAsync("Patient?id=" + id)).size(), 1u);
    EXPECT_EQ(Body(client.GetAsync("Patient?id=unknown")), Json::array());

    const auto search = [&](const Json& q) {
        return Body(client.PostAsync("Patient/search", q.dump(), "application/json")).size();
    };
    const std::string here = cloud.DefaultLocationId();
    // Null input filters nothing, so the location alone leaves Jane. "o" across all locations
    // finds both Doe and Roe. In the third search "do" matches Doe without regard to case, and the
    // empty and null fields do not narrow the result.
    EXPECT_EQ(search({{"input", nullptr}, {"locationid", here}, {"searchAllLocations", "false"}}), 1u);
    EXPECT_EQ(search({{"input", "o"}, {"locationid", here}, {"searchAllLocations", "True"}}), 2u);
    EXPECT_EQ(search({{"lastname", "do"}, {"firstname", ""}, {"emrid", nullptr}, {"locationid", here}}), 1u);

    // A match ignores case, and the empty emrid does not rule out the stored "E1". The date of
    // birth has to agree: 5 instead of 100 gives a JSON null.
    EXPECT_EQ(Body(client.GetAsync("Patient/match?lastname=doe&firstname=JANE&emrid=&dateofbirth=100"))["id"], id);
    EXPECT_TRUE(Body(client.GetAsync("Patient/match?lastname=doe&firstname=jane&emrid=&dateofbirth=5")).is_null());

    const auto today = Body(client.GetAsync("Patient/today?locationid=" + here));
    ASSERT_EQ(today.size(), 1u);
    EXPECT_EQ(today[0]["id"], id);

    cloud.MarkOtherProvider(id);
    // The token is still good here; the 401 comes from the mark set just before.
    EXPECT_EQ(client.DeleteAsync("Patient/" + id).StatusCode, 401);
}

TEST_F(FakeCloudTest, TokenIsCheckedAndRefreshIsScripted) {
    HttpClient anonymous(cloud.BaseUrl());
    EXPECT_EQ(anonymous.GetAsync("Location").StatusCode, 401);
    EXPECT_EQ(client.GetAsync("Location").StatusCode, 200);

    cloud.ExpireToken();
    EXPECT_EQ(client.GetAsync("Location").StatusCode, 401);
    cloud.ScriptRefresh(false);
    EXPECT_EQ(cloud.Refresh(), std::nullopt);
    cloud.ScriptRefresh(true, "t2");
    EXPECT_EQ(cloud.Refresh(), "t2");
    // The refresh changed the token on the cloud's side, but the client still sends the old one
    // until its header is replaced.
    EXPECT_EQ(client.GetAsync("Location").StatusCode, 401);
    client.SetDefaultHeader("Authorization", "Bearer t2");
    EXPECT_EQ(client.GetAsync("Location").StatusCode, 200);
    // The refused refresh counts as well as the successful one.
    EXPECT_EQ(cloud.RefreshCount(), 2);
}

TEST_F(FakeCloudTest, FaultsApplyPerRouteForTheirCountAndEveryRequestIsRecorded) {
    const auto image = cloud.AddImage(Json{{"PatientId", "p1"}, {"FileType", "DCM"}});
    // The count of 2 covers the next two requests; the third gets the real answer.
    cloud.InjectFault("GET", "/Image", CloudFault::WithStatus(503, "Service Unavailable", 2));
    cloud.InjectFault("DELETE", "/Image/{id}", CloudFault::Dropped());

    EXPECT_EQ(client.GetAsync("Image?patientid=p1").StatusCode, 503);
    EXPECT_EQ(client.GetAsync("Image?patientid=p1").StatusCode, 503);
    const auto ok = client.GetAsync("Image?patientid=p1");
    ASSERT_EQ(ok.StatusCode, 200);
    EXPECT_EQ(Body(ok)[0]["Id"], image["Id"]);
    EXPECT_THROW(client.DeleteAsync("Image/" + image["Id"].get<std::string>()), Platform::Net::HttpRequestException);
    // Requests that met a fault are recorded too: two with 503 and one with 200.
    EXPECT_EQ(cloud.RequestsTo("GET", "/Image").size(), 3u);
    // The dropped DELETE did not remove the image.
    EXPECT_EQ(cloud.Images().size(), 1u);

    cloud.ClearFaults();
    const auto upload = Body(client.GetAsync("Image/upload?id=abc&filetype=DCM"));
    // The blob is named after the id, with the file type in lower case as its extension.
    EXPECT_NE(upload["HdImgUrl"].get<std::string>().find("/blob/abc.dcm?"), std::string::npos);
}

TEST_F(FakeCloudTest, UnsavedImagesAreListedAsTextAndSavedToTheirPatient) {
    const auto patient = cloud.AddPatient(Json{{"lastname", "Doe"}, {"firstname", "Jane"}});
    const auto posted = client.PostAsync(
        "UnsavedImage", Json{{"UnsavedImages", Json::array({Json{{"Id", "u1"}, {"CaptureDate", 5}, {"IsFAMarker", true}}})}}.dump(),
        "application/json");
    ASSERT_EQ(posted.StatusCode, 200);
    const auto list = Body(client.GetAsync("UnsavedImage"));
    ASSERT_EQ(list.size(), 1u);
    // The number 5 and the boolean true were posted; the list gives both back as strings, under
    // lower-case keys.
    EXPECT_EQ(list[0]["capturedate"], "5");
    EXPECT_EQ(list[0]["isfamarker"], "true");

    // The save request names just the image, so the patient it goes to has to be set beforehand.
    cloud.SetUnsavedImageTarget("u1", patient["id"]);
    const auto saved = Body(client.PostAsync("UnsavedImage/save", R"({"ImageId":"u1"})", "application/json"));
    EXPECT_EQ(saved["PatientId"], patient["id"]);
    EXPECT_EQ(saved["PatientName"], "Jane Doe");
    // Saving moves the image: it leaves the unsaved ones and appears among the patient images.
    EXPECT_TRUE(cloud.UnsavedImages().empty());
    EXPECT_EQ(cloud.Images().size(), 1u);
}

} // namespace
