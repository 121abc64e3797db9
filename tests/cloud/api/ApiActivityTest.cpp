#include "cloud/EndpointTestSupport.h"

#include "cloud/api/ApiException.h"
#include "model/DateTimeUtils.h"

using TalWinRT::ApiException;
using TalWinRT::App;
using TalWinRT::DateTimeUtils;
using TestKit::CloudFault;
using Json = nlohmann::ordered_json;

namespace {

class ApiActivityTest : public CloudTest::EndpointFixture {
protected:
    int64_t Query(const TestKit::RecordedRequest& r, const char* key) { return std::stoll(*r.QueryValue(key)); }
};

TEST_F(ApiActivityTest, RecentActivityAsksAYearUpToNowAndDropsRowsWithoutPatient) {
    const int64_t now = DateTimeUtils::CurrentDateTimeMillis();
    const std::string p1 = cloud.AddActivity(Json{{"firstname", "A"}, {"capturedate", now - 1000}})["id"];
    const std::string p2 = cloud.NextId();
    cloud.AddActivity(Json{{"id", "not-a-guid"}, {"capturedate", now - 2000}});
    cloud.AddActivity(Json{{"id", "00000000-0000-0000-0000-000000000000"}, {"capturedate", now - 3000}});
    cloud.AddActivity(Json{{"id", ""}, {"patientid", ""}, {"capturedate", now - 3500}});
    cloud.AddActivity(Json{{"id", p2}, {"firstname", "B"}, {"capturedate", now - 4000}});
    const std::string p3 = cloud.NextId();
    cloud.AddActivity(Json{{"id", " "}, {"patientid", p3}, {"capturedate", now - 5000}});

    const auto patients = Api()->LoadRecentActivity();
    const int64_t after = DateTimeUtils::CurrentDateTimeMillis();
    ASSERT_EQ(patients.size(), 3u);
    EXPECT_EQ(patients[0].id, p1);
    EXPECT_EQ(patients[1].id, p2);
    EXPECT_EQ(patients[2].id, p3);

    const auto request = Only("GET", "/Patient/v2/recent");
    EXPECT_EQ(request.Query.substr(0, request.Query.find("&utcStart")), "locationid=" + cloud.DefaultLocationId());
    const int64_t end = Query(request, "utcEnd");
    EXPECT_GE(end, now);
    EXPECT_LE(end, after);
    EXPECT_EQ(end - Query(request, "utcStart"), 31536000000);
    EXPECT_TRUE(cloud.RequestsTo("GET", "/Patient/fullrecent").empty());
}

TEST_F(ApiActivityTest, NothingRecentFallsBackToTheFullListWithoutWindow) {
    const std::string old = cloud.NextId();
    cloud.AddActivity(Json{{"id", old}, {"capturedate", 1000}}); // outside the year
    struct Case {
        const char* name;
        std::optional<CloudFault> recent;
    } cases[] = {
        {"empty list", std::nullopt},
        {"null", CloudFault::WithStatus(200, "null", 1)},
        {"not found", CloudFault::WithStatus(404, "", 1)},
        {"unauthorized is not refreshed here", CloudFault::WithStatus(401, "", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.Server().ClearRequests();
        if (c.recent) {
            cloud.InjectFault("GET", "/Patient/v2/recent", *c.recent);
        }
        const auto patients = Api()->LoadRecentActivity();
        ASSERT_EQ(patients.size(), 1u);
        EXPECT_EQ(patients[0].id, old);
        EXPECT_EQ(Only("GET", "/Patient/fullrecent").Query, "locationid=" + cloud.DefaultLocationId());
    }
    EXPECT_EQ(cloud.RefreshCount(), 0);
    EXPECT_TRUE(alerts.empty());

    cloud.InjectFault("GET", "/Patient/fullrecent", CloudFault::WithStatus(500, "down", 1));
    EXPECT_EQ(FailureOf<ApiException>([&] { Api()->LoadRecentActivity(); }), "Unable to load recent activity");
    EXPECT_EQ(alerts.size(), 1u);
    cloud.InjectFault("GET", "/Patient/fullrecent", CloudFault::Json(200, Json::array(), 1));
    EXPECT_TRUE(Api()->LoadRecentActivity().empty());
}

TEST_F(ApiActivityTest, ActivityWindowSendsAllLocationsOnlyWhenAskedAndReturnsRawRows) {
    cloud.AddActivity(Json{{"id", "not-a-guid"}, {"capturedate", 50}});
    const std::string loc = cloud.DefaultLocationId();
    struct Case {
        std::optional<std::string> location;
        bool all;
        std::string query;
    } cases[] = {
        {std::nullopt, false, "locationid=" + loc + "&utcStart=-5&utcEnd=100"},
        {"  ", true, "locationid=" + loc + "&utcStart=-5&utcEnd=100&allLocations=true"},
        {"other", false, "locationid=other&utcStart=-5&utcEnd=100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        cloud.Server().ClearRequests();
        const auto rows = Api()->LoadRecentActivityWindowAsync(-5, 100, c.location, c.all);
        EXPECT_EQ(Only("GET", "/Patient/v2/recent").Query, c.query);
        if (c.location != "other") {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].Id, "not-a-guid"); // not mapped or filtered
        }
    }
    cloud.InjectFault("GET", "/Patient/v2/recent", CloudFault::WithStatus(500, "", 1));
    EXPECT_EQ(FailureOf<ApiException>([&] { Api()->LoadRecentActivityWindowAsync(0, 1); }),
              "Unable to load recent activity window");
}

TEST_F(ApiActivityTest, TodaySkipsABadRowWithAnAlertAndKeepsDuplicates) {
    const auto a = cloud.AddPatient(Json{{"lastname", "A"}}, true);
    const Json bad{{"id", "abc"}, {"lastname", "Bad"}, {"createdat", "2024-05-06T07:08:09.000+00:00"}};
    cloud.InjectFault("GET", "/Patient/today", CloudFault::Json(200, Json::array({a, bad, a}), 1));
    const auto patients = Api()->LoadTodaysPatientsAsync();
    ASSERT_EQ(patients.size(), 2u);
    EXPECT_EQ(patients[0].id, a["id"]);
    EXPECT_EQ(patients[1].id, a["id"]);
    EXPECT_EQ(Only("GET", "/Patient/today").Query, "locationid=" + cloud.DefaultLocationId());
    EXPECT_EQ(telemetry, std::vector<std::string>{"Error loading patient from DTO"});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("> *Error loading patient from DTO*"), std::string::npos);
    // Which row failed and why; the record, which names the patient, stays here.
    EXPECT_NE(alerts[0].find("> A row of today's patients could not be mapped: row=2 rows=3 entry=record"),
              std::string::npos)
        << alerts[0];
    EXPECT_EQ(alerts[0].find("Bad"), std::string::npos) << alerts[0];

    cloud.InjectFault("GET", "/Patient/today", CloudFault::WithStatus(200, "null", 1));
    EXPECT_THROW(Api()->LoadTodaysPatientsAsync(), std::exception);
    cloud.InjectFault("GET", "/Patient/today", CloudFault::WithStatus(503, "", 1));
    EXPECT_EQ(FailureOf<ApiException>([&] { Api()->LoadTodaysPatientsAsync(); }), "Unable to load today's patients");
}

} // namespace
