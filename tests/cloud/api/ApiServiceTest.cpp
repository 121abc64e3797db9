/*
 * Exercises the cloud API client against a fake cloud that records requests and answers with
 * scripted faults. The tests set the shared token in App, call the singleton service, then read
 * back the recorded requests together with the alerts, telemetry, refresh calls and timeout calls
 * the fixture collects. The service copies the token into its client when that client is built or
 * its header rebuilt, so the order of token change, Clear, Instance and rebuild decides what goes
 * out. Failed replies end differently by status: 401 asks for a refresh, 409 passes, and the other
 * failure codes tried here throw.
 */
#include "cloud/CloudTestSupport.h"

#include "cloud/api/ApiException.h"
#include "model/TalError.h"
#include "platform/net/HttpRequestException.h"
#include "appcore/EnvConfig.h"

using namespace std::chrono_literals;
using TalWinRT::ApiException;
using TalWinRT::ApiService;
using TalWinRT::App;
using TalWinRT::EnvConfig;
using TalWinRT::QueryDictionary;
using TestKit::CloudFault;

namespace {

// Adds one helper to the cloud fixture, so that a test can compare the outcome of a call as plain
// text. An error-log post serves as the sample request throughout.
class ApiServiceTest : public CloudTest::CloudFixture {
protected:
    // Sends one error-log entry and gives the message it failed with (empty on success).
    std::string InsertFailure() {
        // Only ApiException becomes text. Another exception type leaves the helper and fails the
        // test, so an empty result means the post was accepted.
        try {
            ApiService::Instance()->InsertErrorLogAsync(TalWinRT::TalError());
            return std::string();
        } catch (const ApiException& e) {
            return e.what();
        }
    }
};

TEST(EnvConfigTest, TableHoldsFourNamedEntriesAndLocalIsTheLoopbackRoot) {
    EXPECT_EQ(EnvConfig::Envs::LOCAL().Name, EnvConfig::EnvNames::LOCAL);
    EXPECT_EQ(EnvConfig::Envs::LOCAL().ApiUrl, "http://localhost:5000");
    EXPECT_EQ(EnvConfig::Envs::BETA().Name, EnvConfig::EnvNames::BETA);
    EXPECT_EQ(EnvConfig::Envs::STAGING().Name, EnvConfig::EnvNames::STAGING);
    EXPECT_EQ(EnvConfig::Envs::PRODUCTION().Name, EnvConfig::EnvNames::PRODUCTION);
    // Pins the number itself, so inserting an entry before PRODUCTION or reordering the names
    // shows up here.
    EXPECT_EQ(static_cast<int>(EnvConfig::EnvNames::PRODUCTION), 3);
}

TEST_F(ApiServiceTest, EntityUrlsKeepOrderAndFormEncodeValues) {
    // Form encoding turns a space into +, so a literal plus must be escaped: e+f becomes e%2Bf.
    // Text is escaped byte by byte in UTF-8, where ë is the two bytes C3 AB, hence Zo%C3%AB. A
    // none value keeps its key and sends nothing after the equals sign, as in emrid=.
    struct Case {
        const char* name;
        std::string entity;
        QueryDictionary query;
        std::string expected; // below the base address
    } cases[] = {
        {"no entries, no question mark", "Patient", {}, "/Patient"},
        {"leading slash kept single", "/Patient/match", {}, "/Patient/match"},
        {"space and ampersand", "Patient/match", {{"lastname", "van der & Berg"}}, "/Patient/match?lastname=van+der+%26+Berg"},
        {"none value", "Patient/match", {{"emrid", std::nullopt}, {"dateofbirth", "0"}}, "/Patient/match?emrid=&dateofbirth=0"},
        {"order as added", "Image/upload", {{"id", "b"}, {"filetype", "PNG"}, {"a", "1"}}, "/Image/upload?id=b&filetype=PNG&a=1"},
        {"apostrophe, unreserved marks, UTF-8", "Patient/match",
         {{"lastname", "O'Neil-Smith_(Jr.)!*"}, {"firstname", "Zoë"}},
         "/Patient/match?lastname=O%27Neil-Smith_(Jr.)!*&firstname=Zo%C3%AB"},
        {"negative number and reserved characters", "Patient/match", {{"dateofbirth", "-86400000"}, {"q", "a=b/c?d#e+f"}},
         "/Patient/match?dateofbirth=-86400000&q=a%3Db%2Fc%3Fd%23e%2Bf"},
    };
    const auto api = ApiService::Instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(api->BuildCorlaneEntityUrl(c.entity, c.query), cloud.BaseUrl() + c.expected);
    }
}

TEST_F(ApiServiceTest, RelativePathsResolveBelowABaseWithoutTrailingSlash) {
    // The search starts after the seven characters of the scheme, so its own two slashes don't
    // count. A base address with a trailing slash would make the request below prove nothing,
    // which is why this is an assertion.
    ASSERT_EQ(cloud.BaseUrl().find('/', std::string("http://").size()), std::string::npos);
    ApiService::Instance()->InsertErrorLogAsync(TalWinRT::TalError());
    EXPECT_EQ(cloud.RequestsTo("POST", "/TalError").size(), 1u);
}

TEST_F(ApiServiceTest, AuthorizationHeaderFollowsTheTokenOnlyThroughRebuild) {
    cloud.SetAccessToken(std::nullopt); // accept anything, so the header can be looked at
    // A token of blanks only counts as no token: the first request below carries no header at all,
    // not an empty Bearer.
    App::aApiToken = std::string("   ");
    // The client must be dropped after the token is set, because the next Instance call builds the
    // header from the value it finds then.
    ApiService::Clear();
    const auto api = ApiService::Instance();
    api->Test();
    App::aApiToken = std::string("token-1");
    api->Test(); // token changed without a session set-up: not seen
    api->RebuildAuthorizationHeader();
    api->Test();
    App::aApiToken = std::nullopt;
    // Rebuilding with no token has to remove the old header. If it only ever set a header, the
    // fourth request would still carry token-1.
    api->RebuildAuthorizationHeader();
    api->Test();

    // Each Test call sends one GET to this path, so the indexes follow the calls above: blank
    // token, token-1 before the rebuild, token-1 after it, and no token.
    const auto requests = cloud.RequestsTo("GET", "/AuthTest/legacy");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].Header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[1].Header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[2].Header("Authorization"), "Bearer token-1");
    EXPECT_EQ(requests[3].Header("Authorization"), std::nullopt);
}

TEST_F(ApiServiceTest, ClearDropsTheClientAndTheNextInstanceIsBuiltFromCurrentValues) {
    cloud.SetAccessToken(std::nullopt);
    const auto first = ApiService::Instance();
    const auto firstClient = ApiService::ApiClient();
    // Without a Clear in between, repeated calls give the same instance.
    EXPECT_EQ(ApiService::Instance(), first);

    ApiService::Clear();
    // Has to be checked before the next Instance call, which builds a client again.
    EXPECT_EQ(ApiService::ApiClient(), nullptr);
    first->RebuildAuthorizationHeader(); // no client any more: nothing to do
    first->Test();                        // the old client still works for what was under way

    // Set between Clear and Instance, so the new client can only have got this value while being
    // built.
    App::aApiToken = std::string("after-clear");
    const auto second = ApiService::Instance();
    EXPECT_NE(second, first);
    EXPECT_NE(ApiService::ApiClient(), firstClient);
    second->Test();

    const auto requests = cloud.RequestsTo("GET", "/AuthTest/legacy");
    ASSERT_EQ(requests.size(), 2u);
    // The first instance goes on sending the token it was built with, even though the shared
    // client is gone and the token was due to change.
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer fake-access-token");
    EXPECT_EQ(requests[1].Header("Authorization"), "Bearer after-clear");
}

TEST_F(ApiServiceTest, ErrorLogEntryIsPostedAsJson) {
    TalWinRT::TalError error;
    error.Category = "Network";
    error.Desc = "upload failed";
    ApiService::Instance()->InsertErrorLogAsync(error);

    const auto requests = cloud.RequestsTo("POST", "/TalError");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json; charset=utf-8");
    // Compares the exact text, so key order and spacing count as well as the values.
    EXPECT_EQ(requests[0].Body, error.ToJson().dump());
    ASSERT_EQ(cloud.ErrorLog().size(), 1u);
    EXPECT_EQ(cloud.ErrorLog()[0]["category"], "Network");
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(telemetry.empty());
}

TEST_F(ApiServiceTest, UnauthorizedWithSuccessfulRefreshFailsForRetryAndIsNotReplayed) {
    cloud.ExpireToken();
    cloud.ScriptRefresh(true, "renewed");

    // The call fails although the refresh worked: the message tells the caller to send the request
    // again itself.
    EXPECT_EQ(InsertFailure(), "Session refreshed; retry the request.");
    EXPECT_EQ(cloud.RefreshCount(), 1);
    EXPECT_EQ(refresh->sources, std::vector<std::string>{"ApiService.ValidateResponse"});
    // One recorded post shows that the client did not resend the request after the refresh.
    EXPECT_EQ(cloud.RequestsTo("POST", "/TalError").size(), 1u);
    EXPECT_TRUE(cloud.ErrorLog().empty());
    EXPECT_TRUE(timeout->calls.empty());
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(telemetry.empty());
    EXPECT_EQ(LogMessages("auth-session.log"),
              (std::vector<std::string>{
                  "401 Unauthorized while trying to log error.",
                  "Silent session refresh succeeded after 401 while trying to log error. The failed request was not replayed."}));

    // The data store's retry then goes through with the renewed header.
    EXPECT_EQ(InsertFailure(), "");
    // The list still holds the refused first post, so the retry is the second entry.
    const auto requests = cloud.RequestsTo("POST", "/TalError");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("Authorization"), "Bearer renewed");
}

TEST_F(ApiServiceTest, UnauthorizedWithFailedRefreshRunsTimeoutHandlingOnceAndExpires) {
    cloud.InjectFault("POST", "/TalError", CloudFault::WithStatus(401, "token expired"));
    cloud.ScriptRefresh(false);

    EXPECT_EQ(InsertFailure(), "Session expired");
    EXPECT_EQ(cloud.RefreshCount(), 1);
    // A failed refresh does not lead to a second attempt at the request either.
    EXPECT_EQ(cloud.RequestsTo("POST", "/TalError").size(), 1u);
    ASSERT_EQ(timeout->calls.size(), 1u);
    EXPECT_EQ(timeout->calls[0].source, "ApiService.ValidateResponse");
    // The timeout handler gets the same text that is written to the session log, so the two can be
    // matched.
    EXPECT_EQ(timeout->calls[0].detail, "401 Unauthorized while trying to log error.");
    EXPECT_TRUE(timeout->calls[0].showDialog);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(telemetry.empty());
    // Only the 401 line is expected here; the line about a successful refresh belongs to the other
    // branch.
    EXPECT_EQ(LogMessages("auth-session.log"),
              std::vector<std::string>{"401 Unauthorized while trying to log error."});
}

TEST_F(ApiServiceTest, ConflictPassesAfterAlertAndTelemetry) {
    cloud.InjectFault("POST", "/TalError", CloudFault::Json(409, {{"message", "duplicate"}}));
    // A conflict does not throw. The caller sees success, and the only traces are the alert and
    // the telemetry entry.
    EXPECT_EQ(InsertFailure(), "");
    ASSERT_EQ(alerts.size(), 1u);
    // Looked up inside the alert instead of compared as a whole, since the heading and outcome
    // need not be its entire text.
    EXPECT_NE(alerts[0].find("> *Cloud request failed*\r\n> Unable to complete a cloud request: request=log error "
                             "error=HTTP code=409"),
              std::string::npos);
    // The server's own message must not be passed on in the alert; only the status code is.
    EXPECT_EQ(alerts[0].find("duplicate"), std::string::npos);
    EXPECT_EQ(telemetry, std::vector<std::string>{
                             "Unable to complete a cloud request: request=log error error=HTTP code=409"});
}

TEST_F(ApiServiceTest, OtherFailuresFailWithTheDescriptionAfterAlertAndTelemetry) {
    for (const int status : {404, 500, 503}) {
        SCOPED_TRACE(status);
        // Both lists grow with each failure, so they are emptied for the exact counts below to
        // cover one status at a time.
        alerts.clear();
        telemetry.clear();
        cloud.InjectFault("POST", "/TalError", CloudFault::WithStatus(status, "Service Unavailable", 1));
        EXPECT_EQ(InsertFailure(), "Unable to log error");
        ASSERT_EQ(alerts.size(), 1u);
        // The same outcome text goes to both channels, for instance ending in code=404 on the
        // first pass. The alert puts a heading in front of it, while telemetry holds it bare.
        const std::string outcome =
            "Unable to complete a cloud request: request=log error error=HTTP code=" + std::to_string(status);
        EXPECT_NE(alerts[0].find("> *Cloud request failed*\r\n> " + outcome), std::string::npos);
        EXPECT_EQ(telemetry, std::vector<std::string>{outcome});
    }
    // Checked after all three statuses: none of them asks for a session refresh, unlike a 401.
    EXPECT_EQ(cloud.RefreshCount(), 0);
    EXPECT_TRUE(LogMessages("support.log").empty()); // no diagnostic source given
}

TEST_F(ApiServiceTest, PayloadStaysOutOfTelemetryAndDiagnosticSourceWritesTheResponseLine) {
    cloud.InjectFault("POST", "/Patient", CloudFault::Json(500, {{"message", "boom"}, {"code", "E42"}}));
    // Posting does not throw on a 500. It hands back the response, and the status is judged only
    // when ValidateResponse is called, so this line can stand outside the try block.
    const auto response = ApiService::Instance()->PostJsonAsync("Patient", R"({"lastname":"Doe"})");
    try {
        ApiService::ValidateResponse(response, "insert patient", std::string(R"({"lastname":"Doe"})"),
                                     std::string("InsertPatientAsync"));
        // Without this, a validation that returned normally would skip the message check
        // unnoticed.
        FAIL() << "no error";
    } catch (const ApiException& e) {
        EXPECT_STREQ(e.what(), "Unable to insert patient");
    }
    // The request and the reply hold the patient's record: the third party learns neither.
    EXPECT_EQ(telemetry, std::vector<std::string>{
                             "Unable to complete a cloud request: request=insert patient error=HTTP code=500"});
    // The summary describes the shape of the reply: its length, key names and whether a message is
    // present. The compact body {"message":"boom","code":"E42"} is 31 characters with 2 keys. The
    // code value is written out, but the message text boom is not.
    EXPECT_EQ(LogMessages("support.log"),
              std::vector<std::string>{
                  "source=InsertPatientAsync stage=http-failure request=insert patient statusCode=500 "
                  "statusName=InternalServerError reason=Internal Server Error "
                  "contentType=application/json; charset=utf-8 responseSummary=bodyKind=json-object "
                  "bodyLength=31 keyCount=2 keys=message,code messagePresent=true code=E42"});
}

TEST_F(ApiServiceTest, TransportFailuresReachTheCallerWithoutAlerts) {
    cloud.InjectFault("POST", "/TalError", CloudFault::Dropped());
    // A dropped connection yields no status to judge, so the transport exception comes through
    // with its own type and neither alerts nor refreshes the session.
    EXPECT_THROW(ApiService::Instance()->InsertErrorLogAsync(TalWinRT::TalError()),
                 Platform::Net::HttpRequestException);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(cloud.RefreshCount(), 0);
}

} // namespace
