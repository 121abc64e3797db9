/*
 * Checks how ApiService describes a response for the support log without copying its content. The
 * first two tests call the static helpers directly: one sums up a body by kind, length and key
 * names, the other decides whether a value is short and plain enough to be quoted. The last test
 * writes whole lines and reads them back from the log file. No request is sent; the responses are
 * built by hand.
 */
#include "cloud/CloudTestSupport.h"

#include "platform/net/HttpResponseMessage.h"

using TalWinRT::ApiService;

namespace {

TEST(ApiResponseDiagnosticsTest, BodySummaries) {
    // Each row fixes one rule of the summary text. In the first, the status and the code are
    // quoted, but the message is only reported as present. The type "/errors/auth" is not quoted
    // either, because its slashes keep it from being a compact token.
    struct Case {
        const char* name;
        // No body and a body of blanks give the same summary. The length is taken after trimming,
        // so "  42  " counts 2, and a JSON string counts its quotes, so "hello" counts 7.
        std::optional<std::string> body;
        // At most eight key names are listed, but keyCount gives the full number: ten keys end the
        // list at h with keyCount=10. Lengths are in UTF-16 units: the accented letter is one and
        // the emoji two, which makes 3.
        std::string summary;
    } cases[] = {
        {"error object of 73 characters",
         R"({"message":"x","status":400,"code":"invalid_token","type":"/errors/auth"})",
         "bodyKind=json-object bodyLength=73 keyCount=4 keys=message,status,code,type messagePresent=true "
         "status=400 code=invalid_token typePresent=true"},
        {"ten properties, eight names",
         R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10})",
         "bodyKind=json-object bodyLength=62 keyCount=10 keys=a,b,c,d,e,f,g,h"},
        {"empty object", "{}", "bodyKind=json-object bodyLength=2 keyCount=0 keys="},
        {"empty array", "[]", "bodyKind=json-array bodyLength=2 itemCount=0 firstItemKeys=(none)"},
        {"only the first element is looked at", R"([1,{"a":1}])",
         "bodyKind=json-array bodyLength=11 itemCount=2 firstItemKeys=(none)"},
        {"first element an object", R"([{"id":"x","name":"y"},2])",
         "bodyKind=json-array bodyLength=25 itemCount=2 firstItemKeys=id,name"},
        {"null", "null", "bodyKind=json-null bodyLength=4"},
        {"integer with blanks around", "  42  ", "bodyKind=json-integer bodyLength=2"},
        {"boolean", "true", "bodyKind=json-boolean bodyLength=4"},
        {"float", "1.5e3", "bodyKind=json-float bodyLength=5"},
        {"string", R"("hello")", "bodyKind=json-string bodyLength=7"},
        {"date string", R"("2024-05-06T07:08:09Z")", "bodyKind=json-date bodyLength=22"},
        {"plain text", "Service Unavailable", "bodyKind=text bodyLength=19"},
        {"only blanks", "   ", "bodyKind=empty bodyLength=0"},
        {"none", std::nullopt, "bodyKind=empty bodyLength=0"},
        {"length in UTF-16 units", "\xC3\xA9\xF0\x9F\x98\x80", "bodyKind=text bodyLength=3"},
        {"status true in any case", R"({"Status":true})",
         "bodyKind=json-object bodyLength=15 keyCount=1 keys=Status status=True"},
        {"null detail and object errors are present, carry no value", R"({"detail":null,"errors":{"a":1}})",
         "bodyKind=json-object bodyLength=32 keyCount=2 keys=detail,errors detailPresent=true errorsPresent=true"},
        {"date and object scalars add nothing", R"({"code":"2024-05-06T07:08:09Z","type":{"a":1}})",
         "bodyKind=json-object bodyLength=46 keyCount=2 keys=code,type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ApiService::SummarizeResponseContentForDiagnostics(c.body), c.summary);
    }
}

TEST(ApiResponseDiagnosticsTest, CompactTokensStopAtSixtyFourCharacters) {
    // Sixty-four is the longest value that is still quoted, so the test uses one body at the limit
    // and one a single character over it. The wrapping adds 11 characters, giving lengths of 75
    // and 76.
    const std::string letters64(64, 'a');
    const std::string body64 = R"({"code":")" + letters64 + R"("})";
    const std::string body65 = R"({"code":")" + letters64 + R"(b"})";
    EXPECT_EQ(ApiService::SummarizeResponseContentForDiagnostics(body64),
              "bodyKind=json-object bodyLength=75 keyCount=1 keys=code code=" + letters64);
    // A value that is too long is not cut short; it is replaced by codePresent=true.
    EXPECT_EQ(ApiService::SummarizeResponseContentForDiagnostics(body65),
              "bodyKind=json-object bodyLength=76 keyCount=1 keys=code codePresent=true");

    // Blanks at the ends are ignored, but one in the middle disqualifies the value, and so does a
    // slash. Letters outside ASCII are accepted, as are the underscore, colon, dot and hyphen.
    // Empty and missing values are not compact.
    struct Case {
        std::optional<std::string> value;
        bool compact;
    } cases[] = {
        {"invalid_token", true}, {"urn:err.v1-x", true}, {"  E42  ", true}, {"Ümlaut\xE5\xAD\x97", true},
        {"two words", false},    {"/errors/auth", false}, {"", false},      {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(none)"));
        EXPECT_EQ(ApiService::IsCompactDiagnosticToken(c.value), c.compact);
    }
}

class ApiResponseLineTest : public CloudTest::CloudFixture {};

TEST_F(ApiResponseLineTest, LineIsSanitisedAndBlankSourceWritesNothing) {
    Platform::Net::HttpResponseMessage response;
    // 418 has no name in the expected line, so statusName falls back to the number, while 401
    // further down is written as Unauthorized.
    response.StatusCode = 418;
    // The line break has to go, or one entry would spread over two log lines. CR and LF each
    // become a blank, which gives the two blanks before "teapot", and the blank at the end is
    // trimmed.
    response.ReasonPhrase = "I'm a\r\nteapot ";

    ApiService::AppendApiResponseDiagnosticAsync(std::string("  AutoSave\nUnassigned "), std::string("autosave x"),
                                                 std::string("response-deserialize-failed"), &response,
                                                 std::string("{}"));
    // The same response object is used again, so the reason is cleared to show that an empty one
    // is written as (none).
    response.StatusCode = 401;
    response.ReasonPhrase.clear();
    response.ContentType = "application/problem+json";
    ApiService::AppendApiResponseDiagnosticAsync(std::string("src"), std::nullopt, std::string("http-failure"),
                                                 &response, std::nullopt);
    // A source of blanks only, and the null response after it, must write nothing, so the log ends
    // with just the two lines from above.
    ApiService::AppendApiResponseDiagnosticAsync(std::string("  "), std::string("x"), std::string("y"), &response,
                                                 std::string("{}"));
    ApiService::AppendApiResponseDiagnosticAsync(std::string("src"), std::string("x"), std::string("y"), nullptr,
                                                 std::string("{}"));

    EXPECT_EQ(LogMessages("support.log"),
              (std::vector<std::string>{
                  "source=AutoSave Unassigned stage=response-deserialize-failed request=autosave x statusCode=418 "
                  "statusName=418 reason=I'm a  teapot contentType=(none) "
                  "responseSummary=bodyKind=json-object bodyLength=2 keyCount=0 keys=",
                  "source=src stage=http-failure request=(none) statusCode=401 statusName=Unauthorized "
                  "reason=(none) contentType=application/problem+json responseSummary=bodyKind=empty bodyLength=0"}));
    // The file is read directly here because the compared messages do not include the start of the
    // line, where the category stands.
    std::ifstream in(DiagnosticsFile("support.log"));
    std::string first;
    std::getline(in, first);
    EXPECT_NE(first.find("] category=ApiService message="), std::string::npos);
}

} // namespace
