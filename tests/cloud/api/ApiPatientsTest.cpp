/*
 * Checks the patient calls of ApiService against the fixture's fake cloud: reading, inserting,
 * updating, deleting, searching and matching. Most tests call once against the fake's own
 * behaviour and then inject single replies to reach the failures. Inserting matters most, since it
 * writes the cloud's id back into the caller's patient and must leave that id alone when it fails.
 * The search flag is a static of App, so it outlives a test and is put back in TearDown.
 */
#include "cloud/EndpointTestSupport.h"

#include "cloud/api/ApiException.h"

using Platform::Runtime::Guid;
using TalWinRT::ApiException;
using TalWinRT::App;
using TalWinRT::Patient;
using TalWinRT::UnauthorizedAccessException;
using TestKit::CloudFault;
using Json = nlohmann::ordered_json;

namespace {

class ApiPatientsTest : public CloudTest::EndpointFixture {
protected:
    // Puts the flag back to true for the tests that follow in the same process, because the search
    // test switches it.
    void TearDown() override {
        App::aSearchAllLocations = true;
        EndpointFixture::TearDown();
    }
    // Sets neither an id nor a date of birth. Gender is false rather than unset, so the tests can
    // tell a false that was sent from a null.
    Patient MakePatient() {
        Patient p;
        p.Lastname = "Doe";
        p.Firstname = "Jane";
        p.EMRId = "E1";
        p.Gender = false;
        return p;
    }
};

TEST_F(ApiPatientsTest, GetByIdReturnsTheRecordsAndNotFoundFails) {
    // The date is in milliseconds since 1970, so 86400000 is 1970-01-02; it must come back
    // unchanged.
    const auto stored = cloud.AddPatient(Json{{"lastname", "Doe"}, {"firstname", "Jane"}, {"dob", 86400000}});
    const auto found = Api()->GetPatientAsync(Guid::ParseOrEmpty(stored["id"].get<std::string>()));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, stored["id"]);
    EXPECT_EQ(found[0].DOB, 86400000);
    EXPECT_EQ(cloud.RequestsTo("GET", "/Patient")[0].Target, "/Patient?id=" + stored["id"].get<std::string>());

    // An unknown id is no error: the list is just empty. A 404 status and a null body, tested
    // next, both throw.
    EXPECT_TRUE(Api()->GetPatientAsync(Guid::ParseOrEmpty(cloud.NextId())).empty());
    cloud.InjectFault("GET", "/Patient", CloudFault::WithStatus(404, "", 1));
    EXPECT_EQ(FailureOf<ApiException>([&] { Api()->GetPatientAsync(Guid()); }), "Unable to get patient");
    cloud.InjectFault("GET", "/Patient", CloudFault::WithStatus(200, "null", 1));
    EXPECT_THROW(Api()->GetPatientAsync(Guid()), std::exception);
}

TEST_F(ApiPatientsTest, InsertSendsNoIdAndGivesTheCloudsIdToThePatient) {
    Patient patient = MakePatient();
    // Zero stands for no date of birth here and is expected to travel as null, not as 1970-01-01.
    patient.DOB = 0;
    const Patient created = Api()->InsertPatientAsync(patient);
    Json body = Json::parse(Only("POST", "/Patient").Body);
    EXPECT_TRUE(body["id"].is_null());
    EXPECT_TRUE(body["dateofbirth"].is_null());
    EXPECT_EQ(body["lastname"], "Doe");
    EXPECT_EQ(body["gender"], false);
    // No location is sent, yet the created patient has one below: it comes from the cloud's reply.
    EXPECT_TRUE(body["locationid"].is_null());
    ASSERT_EQ(cloud.Patients().size(), 1u);
    EXPECT_EQ(created.id, cloud.Patients()[0]["id"]);
    // The patient passed in is changed too, so a caller can go on with its own object after the
    // insert.
    EXPECT_EQ(patient.id, created.id);
    EXPECT_EQ(created.Lastname, "Doe");
    EXPECT_EQ(created.LocationId, Guid::ParseOrEmpty(cloud.DefaultLocationId()));

    // A date of birth travels as the UTC day it names.
    Patient born = MakePatient();
    // Midnight UTC of that day; a conversion through local time could land on 1999-12-31 in zones
    // west of Greenwich.
    born.DOB = 946684800000; // 2000-01-01
    Api()->InsertPatientAsync(born);
    body = Json::parse(cloud.RequestsTo("POST", "/Patient").back().Body);
    // rfind with position 0 tests for a prefix, so whatever follows the seconds, such as a
    // fraction or an offset, is left open.
    EXPECT_EQ(body["dateofbirth"].get<std::string>().rfind("2000-01-01T00:00:00", 0), 0u) << body["dateofbirth"];
}

TEST_F(ApiPatientsTest, InsertReplyWithoutARecordIdIsReadAgainAsAPatient) {
    // Both replies are accepted. The first gives its id to the result and to the patient; the
    // second has a null id, and both end up with the text of an empty Guid.
    struct Case {
        const char* name;
        std::string reply;
        std::string id; // of the result and of the patient handed in
    } cases[] = {
        {"record of an existing patient", R"({"id":"0000fa6e-0000-4000-8000-0000000000ee","lastname":"Doe"})",
         "0000fa6e-0000-4000-8000-0000000000ee"},
        {"no id anywhere", R"({"id":null,"lastname":"Doe","createdat":null})", Guid().ToString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Patient patient = MakePatient();
        cloud.InjectFault("POST", "/Patient", CloudFault::WithStatus(200, c.reply, 1));
        const Patient created = Api()->InsertPatientAsync(patient);
        EXPECT_EQ(created.id, c.id);
        EXPECT_EQ(patient.id, c.id);
    }

    // A conflict names the existing patient; it is handed up for the data store to offer,
    // never read as the new record.
    {
        Patient patient = MakePatient();
        const std::string before = patient.id;
        cloud.InjectFault("POST", "/Patient",
                          CloudFault::WithStatus(409, R"("0000fa6e-0000-4000-8000-0000000000ef")", 1));
        // A catch block is used instead of FailureOf because the test needs the exception's
        // ResponseBody. That holds the reply as received, with the JSON quotes still around the
        // id.
        try {
            Api()->InsertPatientAsync(patient);
            // Records the failure without leaving the test, so the check of the patient's id below
            // still runs.
            ADD_FAILURE() << "a conflict must not pass as a new patient";
        } catch (const TalWinRT::DuplicatePatientException& e) {
            EXPECT_EQ(e.ResponseBody, R"("0000fa6e-0000-4000-8000-0000000000ef")");
        }
        EXPECT_EQ(patient.id, before);
    }

    Patient patient = MakePatient();
    const std::string before = patient.id;
    // None of these can be read as a patient. An id of null was accepted above, but "abc" is no
    // Guid and throws. The id is compared after each reply, since a failed insert must not leave a
    // partial result in the caller's patient.
    for (const char* reply : {"null", "", R"({"id":"abc"})"}) {
        SCOPED_TRACE(reply);
        cloud.InjectFault("POST", "/Patient", CloudFault::WithStatus(200, reply, 1));
        EXPECT_THROW(Api()->InsertPatientAsync(patient), std::exception);
        EXPECT_EQ(patient.id, before);
    }
    telemetry.clear();
    cloud.InjectFault("POST", "/Patient", CloudFault::WithStatus(500, "no", 1));
    EXPECT_EQ(FailureOf<ApiException>([&] { Api()->InsertPatientAsync(patient); }), "Unable to insert patient");
    // Only the last telemetry line is compared; it names the request and the status but not the
    // body "no".
    EXPECT_EQ(telemetry.back(), "Unable to complete a cloud request: request=insert patient error=HTTP code=500");
    EXPECT_EQ(patient.id, before);
}

TEST_F(ApiPatientsTest, UpdateAndEmrIdSendTheirFieldsAndDeleteTellsASharedPatient) {
    const auto stored = cloud.AddPatient(Json{{"lastname", "Old"}, {"firstname", "Jane"}});
    Patient patient = MakePatient();
    // Takes over the id of the stored record, so the update hits "Old", which then reads "Doe".
    patient.id = stored["id"];
    Api()->UpdatePatientAsync(patient);
    const auto update = Only("PUT", "/Patient/" + patient.id);
    EXPECT_EQ(Json::parse(update.Body)["id"], patient.id);
    EXPECT_EQ(cloud.Patients()[0]["lastname"], "Doe");

    patient.EMRId = "E2";
    Api()->AddNewPatientEmrIdAsync(patient);
    const Json emr = Json::parse(Only("POST", "/Patient/emrid").Body);
    EXPECT_EQ(emr["id"], patient.id);
    EXPECT_EQ(emr["emrid"], "E2");
    // The patient has a last name and a gender, but this request carries just the id and the EMR
    // id and leaves the others null.
    EXPECT_TRUE(emr["lastname"].is_null());
    EXPECT_TRUE(emr["gender"].is_null());

    // From here the fake treats the patient as another provider's, so the delete is refused.
    cloud.MarkOtherProvider(patient.id);
    EXPECT_EQ(FailureOf<UnauthorizedAccessException>([&] { Api()->DeletePatientAsync(patient); }),
              "This patient was shared by another provider.");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("> *Delete Patient failed*\r\n> User is not authorized to delete this patient"),
              std::string::npos);
    // Unlike the alert for a refused image, this one must not contain the record's id.
    EXPECT_EQ(alerts[0].find(patient.id), std::string::npos);
    // The refused delete neither refreshes the session nor reports a timeout.
    EXPECT_EQ(cloud.RefreshCount(), 0);
    EXPECT_TRUE(timeout->calls.empty());

    // Any other operation's 401 goes through the session refresh.
    cloud.ExpireToken();
    cloud.ScriptRefresh(true);
    // Even a refresh that succeeds ends in an exception: the message asks for a retry, so the
    // caller has to repeat the update itself.
    EXPECT_EQ(FailureOf<ApiException>([&] { Api()->UpdatePatientAsync(patient); }),
              "Session refreshed; retry the request.");
    EXPECT_EQ(cloud.RefreshCount(), 1);
}

TEST_F(ApiPatientsTest, SearchesSendTheirParametersInOrder) {
    const std::string loc = cloud.DefaultLocationId();
    // The bodies are compared as text, so the order of the parameters is part of the test. The
    // flags travel as strings, not as JSON booleans. Loading all patients sends "false" even with
    // the flag on, while the other two searches follow it with "True" or "False".
    struct Case {
        const char* name;
        bool searchAll;
        std::function<void()> call;
        std::string body;
    } cases[] = {
        {"all patients, flag on", true, [&] { Api()->LoadAllPatientsAsync(loc); },
         R"({"input":null,"locationid":")" + loc + R"(","searchAllLocations":"false","IncludeShared":"True"})"},
        {"query, flag off", false, [&] { Api()->LoadPatientsFromQueryAsync("Jane", "Doe", std::nullopt, loc); },
         R"({"lastname":"Doe","firstname":"Jane","emrid":null,"locationid":")" + loc +
             R"(","searchAllLocations":"False","IncludeShared":"True"})"},
        {"free text, flag on", true, [&] { Api()->LoadPatientsFromFuzzyQueryAsync(" do ", loc); },
         R"({"input":" do ","locationid":")" + loc + R"(","searchAllLocations":"True","IncludeShared":"True"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.Server().ClearRequests();
        // The lambdas run only at c.call(), so the flag has to be set before that and not when the
        // table is built.
        App::aSearchAllLocations = c.searchAll;
        c.call();
        // The blanks around " do " are expected to reach the cloud untrimmed, and a missing EMR id
        // is sent as null.
        EXPECT_EQ(Only("POST", "/Patient/search").Body, c.body);
    }

    cloud.AddPatient(Json{{"lastname", "Doe"}, {"firstname", "Jane"}});
    cloud.AddPatient(Json{{"lastname", "Roe"}, {"firstname", "Rick"}});
    const auto all = Api()->LoadAllPatientsAsync(loc);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].Lastname, "Roe");
    EXPECT_TRUE(Api()->LoadPatientsFromQueryAsync("Nobody", "Nobody", "", loc).empty());
    // A single object where a list belongs is an error, not a list of one.
    cloud.InjectFault("POST", "/Patient/search", CloudFault::Json(200, Json{{"id", "x"}}, 1));
    EXPECT_THROW(Api()->LoadAllPatientsAsync(loc), std::exception);
}

TEST_F(ApiPatientsTest, MatchEncodesTheIdentityAndEmptyMeansNoPatient) {
    const auto stored = cloud.AddPatient(Json{{"lastname", "O'Neil Smith"}, {"firstname", "Jo"}});
    const auto match = Api()->MatchExistingPatient("O'Neil Smith", "Jo", std::nullopt, 0);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->id, stored["id"]);
    // The query is form-encoded: the apostrophe becomes %27 and the blank a plus sign. A missing
    // EMR id stays in the query with an empty value, and a date of birth of 0 is sent as 0, where
    // an insert would send null.
    EXPECT_EQ(Only("GET", "/Patient/match").Target,
              "/Patient/match?lastname=O%27Neil+Smith&firstname=Jo&emrid=&dateofbirth=0");

    // Drops the first match request, so that the next check finds only the new one.
    cloud.Server().ClearRequests();
    EXPECT_FALSE(Api()->MatchExistingPatient("Nobody", "Jo", "E", -86400000)); // the fake answers null
    EXPECT_EQ(Only("GET", "/Patient/match").Query, "lastname=Nobody&firstname=Jo&emrid=E&dateofbirth=-86400000");
    // An empty body means no patient, just like null; a 404 status is a failure and throws.
    cloud.InjectFault("GET", "/Patient/match", CloudFault::WithStatus(200, "", 1));
    EXPECT_FALSE(Api()->MatchExistingPatient("A", "B", "C", 1));
    cloud.InjectFault("GET", "/Patient/match", CloudFault::WithStatus(404, "", 1));
    EXPECT_EQ(FailureOf<ApiException>([&] { Api()->MatchExistingPatient("A", "B", "C", 1); }),
              "Unable to match patient");
}

} // namespace
