/*
 * Checks the audit of the Patient/today feed at three levels: the lenient readers that find rows,
 * dates, numbers and image signals, the summary built from them, and the capture that fetches the
 * feed and leaves four files and a log line. The clock is pinned at noon UTC and the zone is an
 * hour ahead, so dates, folder names and the border between today and earlier days are known. The
 * cases of the capture test share one audits folder and run in order, as the suffix of each folder
 * depends on those before it.
 */
#include "cloud/CloudTestSupport.h"

#include "cloud/api/ApiException.h"
#include "cloud/diagnostics/PatientTodayAudit.h"
#include "cloud/diagnostics/PatientTodayAuditProbes.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/VirtualClock.h"
#include "support/ScopedTimeZone.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

using TalWinRT::ApiException;
using TalWinRT::ApiService;
using TalWinRT::App;
using TalWinRT::PatientTodayAudit;
using TalWinRT::PatientTodayAuditProbes;
using TestKit::CloudFault;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kLocation = "5f0c2a7e-1b2d-4c3e-9f40-0123456789ab";

// 2026-03-10 12:00:00 UTC, 13:00 in Central Europe (+01:00 before the March change).
std::chrono::system_clock::time_point AuditInstant() {
    // Built from a UTC day plus hours, so the instant does not depend on the zone of the machine.
    return std::chrono::sys_days(std::chrono::year(2026) / 3 / 10) + std::chrono::hours(12);
}

// Read in binary so that the raw file can be compared with the reply byte for byte. A file that
// cannot be opened gives empty text, which ReadJson then rejects with a parse error.
std::string Text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads with key order kept, as the files must be read.
Json ReadJson(const std::filesystem::path& file) { return Json::parse(Text(file)); }

// The ordered JSON type keeps the keys in file order, so comparing the result with a list checks
// the order as well as the names.
std::vector<std::string> Keys(const Json& obj) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : obj.items()) keys.push_back(k);
    return keys;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

// The clock pinned and the zone east of UTC, so the audit date and the folder name are known.
class PatientTodayAuditTest : public CloudTest::CloudFixture {
protected:
    // The location is set after the base set-up and cleared before the base tear-down, so it
    // exists only inside the fixture's own life.
    void SetUp() override {
        CloudFixture::SetUp();
        App::aLocationId = std::string(kLocation);
    }
    void TearDown() override {
        App::aLocationId = std::nullopt;
        CloudFixture::TearDown();
    }

    // A reply with fixed header values and no body; Summarize changes the status and passes the
    // body separately.
    Platform::Net::HttpResponseMessage Ok() const {
        Platform::Net::HttpResponseMessage r;
        r.StatusCode = 200;
        r.ReasonPhrase = "OK";
        r.ContentType = "application/json; charset=utf-8";
        return r;
    }

    // The summary of a body as the capture would build it.
    Json Summarize(const std::optional<std::string>& body, int status = 200) const {
        auto response = Ok();
        response.StatusCode = status;
        std::optional<Json> parsed;
        std::optional<std::string> parseError;
        // An empty body is not parsed at all, so it has neither a JSON value nor a parse error.
        // Text that is not JSON has no value but does carry the error.
        if (body && !body->empty()) {
            try {
                parsed = Json::parse(*body);
            } catch (const Json::parse_error& e) {
                parseError = e.what();
            }
        }
        std::string container;
        // The row array, when found, is a part of parsed and not a copy, so parsed has to live
        // until the summary is built. The name of the container is returned through the second
        // argument.
        const Json* items = PatientTodayAuditProbes::ResolvePatientTodayAuditItems(parsed ? &*parsed : nullptr, container);
        return PatientTodayAudit::BuildPatientTodayAuditSummary("http://x/Patient/today", "test", response,
                                                                body.value_or(""), parsed ? &*parsed : nullptr,
                                                                container, items, parseError);
    }

    std::vector<std::string> AuditLines() const {
        std::vector<std::string> out;
        // The log also receives messages from other sources, so lines are picked by their prefix
        // and keep the order in which they were written.
        for (const auto& m : LogMessages("support.log")) {
            if (m.rfind("source=CaptureTodayPatientsAuditAsync stage=audit", 0) == 0) out.push_back(m);
        }
        return out;
    }

    std::filesystem::path AuditsFolder() const { return DiagnosticsFile("mwl-source-audits"); }

    TestKit::ScopedTimeZone zone{TestKit::ScopedTimeZone::CentralEurope};
    std::shared_ptr<Platform::Runtime::VirtualClock> clock =
        std::make_shared<Platform::Runtime::VirtualClock>(AuditInstant());
    // Comes after clock because it is initialised from it, and is taken down before it.
    Platform::Runtime::ScopedClock scopedClock{clock};
};

// Runs many small readers through one table by turning every outcome into text. The lambdas below
// are adapters that give each failure, null and flag its own visible form.
TEST(PatientTodayAuditProbesTest, LenientReadersOfRowsAndBodies) {
    using P = PatientTodayAuditProbes;
    // Returns a pointer into the caller's JSON, so it may be used only while that value lives.
    const auto value = [](const Json& j) { return &j.at("v"); };
    const auto id = [](const Json& j) { return P::GetAuditItemString(j, P::RowIdNames()).value_or("(none)"); };
    // Builds a probe for one property name. A null pointer means the property is absent, whereas a
    // property holding null is found and prints as "null".
    const auto lookup = [](const char* name) {
        return [name](const Json& j) {
            const Json* v = P::TryGetAuditPropertyValue(j, name);
            return v ? v->dump() : std::string("(absent)");
        };
    };
    const auto name = [](const Json& j) { return P::BuildPatientTodayAuditDisplayName(j).value_or("(none)"); };
    const auto number = [value](const Json& j) {
        // Starts at 99 so the "unreadable/0" rows prove that a failing reader sets the output to 0
        // and does not leave it alone.
        int64_t n = 99;
        const bool ok = P::TryGetAuditNumberValue(value(j), n);
        return ok ? std::to_string(n) : "unreadable/" + std::to_string(n);
    };
    const auto date = [value](const Json& j) {
        Platform::Runtime::DateTimeOffset at;
        return P::TryParseAuditDateTokenValue(value(j), at) ? Platform::Runtime::Formats::RoundTrip(at)
                                                            : std::string("unreadable");
    };
    // Lists the matched fields in brackets and then the flags. Both flags can be set at once:
    // imageCount 0 beside a filled images array gives "positive zero".
    const auto signal = [](const Json& j) {
        const auto s = P::EvaluatePatientTodayImageSignal(j);
        return "[" + Join(s.Fields) + "]" + (s.HasPositiveSignal ? " positive" : "") +
               (s.HasExplicitZeroSignal ? " zero" : "");
    };
    // Shows the container name together with the number of rows, or "none" when there is no array.
    // The name is then the JSON type of the root.
    const auto items = [](const Json& j) {
        std::string container;
        const Json* found = P::ResolvePatientTodayAuditItems(&j, container);
        return container + (found ? "/" + std::to_string(found->size()) : "/none");
    };

    // The probes are lambdas of different types, and std::function lets them share a column. Among
    // the dates, 1000000000000 is read as milliseconds and falls in 2001, while 999999999999 is
    // still read as seconds and lies past the year 9999. Among the numbers, 3.5 and 2.5 go to the
    // even neighbours 4 and 2, and 18446744073709551615 does not fit a signed 64-bit integer.
    struct Case {
        const char* name;
        const char* json;
        std::function<std::string(const Json&)> probe;
        std::string expected;
    } cases[] = {
        {"lookup ignores case", R"({"ID":"a"})", lookup("id"), R"("a")"},
        {"first of Id and id", R"({"Id":"first","id":"second"})", lookup("id"), R"("first")"},
        {"null value is found", R"({"id":null})", lookup("id"), "null"},
        {"blank id falls to patientId", R"({"id":"   ","patientId":"p-1"})", id, "p-1"},
        {"numeric id as text", R"({"id":12345})", id, "12345"},
        {"first and last name trimmed", R"({"firstName":" Ann ","lastName":"Lee"})", name, "Ann Lee"},
        {"last name alone", R"({"lastName":"Lee"})", name, "Lee"},
        {"blank full name alone", R"({"fullName":"   "})", name, "(none)"},
        {"full name wins", R"({"firstName":"Ann","patientName":" A. Lee "})", name, "A. Lee"},
        {"signed text with blanks", R"({"v":" -7 "})", number, "-7"},
        {"decimal point text", R"({"v":"4.0"})", number, "unreadable/0"},
        {"half rounds to even, up", R"({"v":3.5})", number, "4"},
        {"half rounds to even, down", R"({"v":2.5})", number, "2"},
        {"flag is no number", R"({"v":true})", number, "unreadable/0"},
        {"beyond 64 bits", R"({"v":18446744073709551615})", number, "unreadable/0"},
        {"text without zone is UTC", R"({"v":"2024-05-01T10:00:00"})", date, "2024-05-01T10:00:00.0000000+00:00"},
        {"offset kept", R"({"v":"2024-05-01T10:00:00+02:00"})", date, "2024-05-01T10:00:00.0000000+02:00"},
        {"milliseconds from 10^12", R"({"v":1000000000000})", date, "2001-09-09T01:46:40.0000000+00:00"},
        {"seconds below, beyond 9999", R"({"v":999999999999})", date, "unreadable"},
        {"negative seconds", R"({"v":"-86400"})", date, "1969-12-31T00:00:00.0000000+00:00"},
        {"not a date", R"({"v":"soon"})", date, "unreadable"},
        {"imageCount 0", R"({"imageCount":0})", signal, "[imagecount] zero"},
        {"imageCount null", R"({"imageCount":null})", signal, "[imagecount]"},
        {"imgCount -1", R"({"imgCount":-1})", signal, "[imgcount]"},
        {"empty images", R"({"images":[]})", signal, "[images] zero"},
        {"null images", R"({"images":null})", signal, "[]"},
        {"one study", R"({"studies":[{}]})", signal, "[studies] positive"},
        {"capture date text", R"({"lastCaptureDate":"2024-05-01T10:00:00Z"})", signal, "[lastcapturedate] positive"},
        {"capture date 0", R"({"lastCaptureDate":0})", signal, "[lastcapturedate] zero"},
        {"disagreeing fields", R"({"imageCount":0,"images":[1]})", signal, "[imagecount,images] positive zero"},
        {"first array after an object", R"({"data":{"a":1},"rows":[1,2]})", items, "rows/2"},
        {"container named as listed", R"({"Items":[1]})", items, "items/1"},
        {"root array", R"([1,{}])", items, "root-array/2"},
        {"object without arrays", R"({"a":1})", items, "Object/none"},
        {"bare number", "42", items, "Integer/none"},
        {"bare date text", R"("2024-05-01T10:00:00Z")", items, "Date/none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The parsed value is a temporary that lives until the end of the whole expression, which
        // is long enough for the pointers the probes take into it.
        EXPECT_EQ(c.probe(Json::parse(c.json)), c.expected);
    }
    std::string container;
    // A null pointer stands for a body that could not be parsed; it yields no rows and a container
    // name of its own.
    EXPECT_EQ(P::ResolvePatientTodayAuditItems(nullptr, container), nullptr);
    EXPECT_EQ(container, "Unparsed");
}

TEST_F(PatientTodayAuditTest, SummaryWithoutAnItemArrayEndsAfterEighteenKeys) {
    // The keys in the order they must be written. Without an array of rows the summary stops here,
    // and the counts and samples by field are left out, not written as zeros.
    const std::vector<std::string> leading{"collectedAtLocal", "localAuditDate", "requestUrl",   "endpointPath",
                                           "locationId",       "source",         "statusCode",   "statusName",
                                           "reasonPhrase",     "isSuccessStatusCode", "contentType", "bodyLength",
                                           "bodyKind",         "parseError",     "itemContainer", "itemCount",
                                           "authoritativeZeroRowSuccess", "notes"};
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string container;
    } cases[] = {
        {"object without arrays", R"({"count":0})", 200, "Object"},
        {"bare string", R"("nothing")", 200, "String"},
        {"not JSON", "<html>oops</html>", 200, "Unparsed"},
        {"failing status", R"({"message":"x"})", 500, "Object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json s = Summarize(c.body, c.status);
        // Equality of the whole list also rules out any further key after "notes".
        EXPECT_EQ(Keys(s), leading);
        EXPECT_EQ(s["itemContainer"], c.container);
        EXPECT_EQ(s["itemCount"], 0);
        // No rows were found, yet this is not an authoritative zero: that needs a reply that
        // really delivers an empty list.
        EXPECT_EQ(s["authoritativeZeroRowSuccess"], false);
        EXPECT_EQ(s["notes"], Json::array({"Response JSON did not expose a top-level entity array, so field-level "
                                           "classification was skipped."}));
    }
    const Json s = Summarize(std::string(R"({"count":0})"));
    // Noon UTC is 13:00 in the fixture's zone, and the offset is written along with it.
    EXPECT_EQ(s["collectedAtLocal"], "2026-03-10T13:00:00.0000000+01:00");
    EXPECT_EQ(s["localAuditDate"], "2026-03-10");
    EXPECT_EQ(s["locationId"], kLocation);
    EXPECT_EQ(s["statusName"], "OK");
}

TEST_F(PatientTodayAuditTest, SummaryOfAnEmptyArrayIsAnAuthoritativeZero) {
    const Json s = Summarize(std::string("[]"));
    // With an empty array the field-level keys are present, with zero counts and empty objects. No
    // field was seen, so both notes about missing evidence appear.
    const Json tail = Json::parse(R"({
        "itemCount": 0, "authoritativeZeroRowSuccess": true,
        "fieldPresenceCounts": {}, "createdFieldUsageCounts": {}, "modifiedFieldUsageCounts": {},
        "imageSignalFieldUsageCounts": {},
        "createdTodayCount": 0, "createdBeforeTodayCount": 0, "createdMissingCount": 0,
        "modifiedTodayCount": 0, "modifiedBeforeTodayCount": 0, "modifiedMissingCount": 0,
        "imageSignalPositiveCount": 0, "imageSignalExplicitZeroCount": 0, "imageSignalUnknownCount": 0,
        "createdTodayExplicitZeroImageSignalCount": 0, "modifiedTodayExplicitZeroImageSignalCount": 0,
        "olderCreatedSamples": [], "createdTodayExplicitZeroImageSignalSamples": [],
        "modifiedTodayExplicitZeroImageSignalSamples": [],
        "notes": ["No modified-date field was detected in the raw payload, so modified-today semantics still require direct upstream confirmation.",
                  "No image-signal field was detected in the raw payload, so pre-image classification remains heuristic only."]
    })");
    // Collects the expected keys in the order the summary has them, so the dumps differ if either
    // a value or the order is wrong.
    Json got = Json::object();
    for (const auto& [k, v] : s.items()) {
        if (tail.contains(k)) got[k] = v;
    }
    EXPECT_EQ(s["itemContainer"], "root-array");
    EXPECT_EQ(got.dump(), tail.dump());  // values and key order
    // The first fifteen keys, up to itemContainer, precede itemCount and are not in tail. The sum
    // therefore shows that nothing unexpected was added.
    EXPECT_EQ(s.size(), 15 + tail.size());
}

TEST_F(PatientTodayAuditTest, SummaryClassifiesRowsByLocalDateAndImageSignal) {
    // The date border is the local one: p1 was created at 23:30 UTC on the 9th, which is 00:30 on
    // the 10th here and so today. p4 has an unreadable createdAt and falls back to created_at, and
    // p5 has no creation date at all. The string and the number are not objects and are left out
    // of the item count.
    Json rows = Json::parse(R"([
        {"Id":"p1","firstName":" Ann ","lastName":"Lee","createdAt":"2026-03-09T23:30:00Z","imageCount":0,"images":[{"x":1}]},
        {"id":"p2","createdAt":"2026-03-09T10:00:00Z"},
        {"id":"p3","createdAt":"2026-03-11T10:00:00Z"},
        {"id":"p4","createdAt":"not a date","created_at":"2026-03-10T08:00:00Z"},
        {"id":"p5","updatedAt":"2026-03-10T09:00:00+01:00"},
        "a string", 7
    ])");
    // Nine more old rows bring the older ones to eleven, enough to exceed the limit on samples.
    for (int i = 1; i <= 9; ++i) {
        rows.push_back(Json{{"id", fmt::format("o{}", i)}, {"createdAt", fmt::format("2026-02-0{}T10:00:00Z", i)}});
    }
    const Json s = Summarize(rows.dump());

    // Five lettered rows and nine added ones make 14 items. Thirteen carry createdAt but only
    // twelve use it, as p4 is dated by created_at. Id and id are counted together under the
    // spelling seen first. p1 has both image signals: it counts as positive and not among the
    // explicit zeros, yet it does count as created today with an explicit zero.
    const Json expected = Json::parse(R"({
        "itemCount": 14, "authoritativeZeroRowSuccess": false,
        "fieldPresenceCounts": {"Id":14,"firstName":1,"lastName":1,"createdAt":13,"imageCount":1,"images":1,"created_at":1,"updatedAt":1},
        "createdFieldUsageCounts": {"createdAt":12,"created_at":1},
        "modifiedFieldUsageCounts": {"updatedAt":1},
        "imageSignalFieldUsageCounts": {"imagecount":1,"images":1},
        "createdTodayCount": 2, "createdBeforeTodayCount": 11, "createdMissingCount": 1,
        "modifiedTodayCount": 1, "modifiedBeforeTodayCount": 0, "modifiedMissingCount": 13,
        "imageSignalPositiveCount": 1, "imageSignalExplicitZeroCount": 0, "imageSignalUnknownCount": 13,
        "createdTodayExplicitZeroImageSignalCount": 1, "modifiedTodayExplicitZeroImageSignalCount": 0
    })");
    for (const auto& [k, v] : expected.items()) {
        EXPECT_EQ(s[k], v) << k;
    }
    const Json& older = s["olderCreatedSamples"];
    // Eleven rows qualify, p2, p3 and o1 to o9, and the sample list is cut at ten in row order, so
    // o9 is the one missing.
    ASSERT_EQ(older.size(), 10u);
    // Sample times keep the offset of the payload and are not turned into local time, although the
    // classification uses the local day. Values the row lacks are written as null.
    EXPECT_EQ(older[0].dump(), R"({"id":"p2","patientName":null,"createdAt":"2026-03-09T10:00:00.0000000+00:00",)"
                               R"("createdField":"createdAt","modifiedAt":null,"modifiedField":null,)"
                               R"("imageSignalFields":null,"hasExplicitZeroImageSignal":null})");
    EXPECT_EQ(older[1]["id"], "p3");  // a later day is not today either
    EXPECT_EQ(older[9]["id"], "o8");
    EXPECT_EQ(s["createdTodayExplicitZeroImageSignalSamples"].dump(),
              R"([{"id":"p1","patientName":"Ann Lee","createdAt":"2026-03-09T23:30:00.0000000+00:00",)"
              R"("createdField":"createdAt","modifiedAt":null,"modifiedField":null,)"
              R"("imageSignalFields":["imagecount","images"],"hasExplicitZeroImageSignal":true}])");
    EXPECT_EQ(s["modifiedTodayExplicitZeroImageSignalSamples"], Json::array());
    // Modified and image fields were found in some row, so the two notes about their absence are
    // gone and only the one about older rows remains.
    EXPECT_EQ(s["notes"], Json::array({"Older-created rows were present in the raw Patient/today payload, so the "
                                       "source is broader than a strict created-today-only feed."}));
    EXPECT_EQ(Keys(s).back(), "notes");
}

// Sends one injected reply after another through the capture and compares the result or exception,
// the log line and the files. The files and the log line are expected in the failing cases too.
TEST_F(PatientTodayAuditTest, CaptureWritesFourFilesAndReportsTheOutcome) {
    const std::string html = "<html><body>Gateway says hello</body></html>";
    // The name is made from the local time, 13:00:00, and not from noon UTC.
    const std::string folderName = "patient-today-20260310-130000";
    // authoritative and itemCount are the values expected in the result, and line is the middle
    // part of the log message, which for a failure shows the status code in place of the zero-row
    // flag.
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<std::string> source;
        std::string error;  // empty: completes
        int itemCount;
        bool authoritative;
        std::string bodyKind;
        bool parseError;
        std::string line;  // after "sourceTrigger="
    } cases[] = {
        {"empty array", 200, "[]", std::string("  ConfigPage.modality-worklist  "), "", 0, true, "Array", false,
         "ConfigPage.modality-worklist itemCount=0 authoritativeZeroRowSuccess=True"},
        {"empty body", 200, "", std::string("   "), "", 0, true, "Unparsed", false,
         "unknown itemCount=0 authoritativeZeroRowSuccess=True"},
        {"objects and numbers", 200, R"([{"id":"a"},{"id":"b"},{"id":"c"},1,2])", std::nullopt, "", 5, false, "Array",
         false, "unknown itemCount=5 authoritativeZeroRowSuccess=False"},
        // JSON without an item array delivers no rows to count on.
        {"object without rows", 200, R"({"message":"ok"})", std::string("x"), "", 0, false, "Object", false,
         "x itemCount=0 authoritativeZeroRowSuccess=False"},
        {"conflict passes", 409, R"({"message":"busy"})", std::string("x"), "", 0, false, "Object", false,
         "x itemCount=0 authoritativeZeroRowSuccess=False"},
        {"server error", 500, R"({"message":"boom"})", std::string("x"), "Unable to capture raw Patient/today audit",
         0, false, "Object", false, "x statusCode=500 itemCount=0"},
        // Behind a 200, an error page is no authoritative empty feed.
        {"HTML behind 200", 200, html, std::string("x"),
         "Unable to capture raw Patient/today audit: the reply body is not valid JSON", 0, false, "Unparsed", true,
         "x statusCode=200 itemCount=0"},
    };
    // Counts the captures to predict the folder. The first case gets the plain name; in the
    // second, capture++ tests 1 and leaves 2 before the name is formatted, which gives " (2)".
    int capture = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.InjectFault("GET", "/Patient/today", CloudFault::WithStatus(c.status, c.body));
        // The clock does not move: every capture falls in the same second.
        const std::string folder =
            (AuditsFolder() / (capture++ == 0 ? folderName : fmt::format("{} ({})", folderName, capture))).string();

        // Stays empty when the capture throws, so the checks of the result are skipped for the
        // cases that expect an exception.
        std::optional<TalWinRT::PatientTodayAuditCaptureResult> result;
        try {
            result = ApiService::Instance()->CaptureTodayPatientsAuditAsync(c.source);
            // Reached only without an exception, so a case that expects an error fails here.
            EXPECT_EQ(c.error, "");
        } catch (const ApiException& e) {
            // The message ends with the folder, so that whoever sees the error can find the files
            // that were written before it was thrown.
            EXPECT_EQ(std::string(e.what()), c.error + ". Audit artifacts: " + folder);
        }
        if (result) {
            EXPECT_EQ(result->ArtifactFolderPath, folder);
            EXPECT_EQ(result->RawArtifactPath, folder + "/upstream-patient-today-raw.json");
            // Only the 200 replies count as succeeded. The 409 returns a result without throwing,
            // but with this flag false.
            EXPECT_EQ(result->Succeeded, c.status == 200);
            EXPECT_EQ(result->StatusCode, c.status);
            EXPECT_EQ(result->ItemCount, c.itemCount);
            EXPECT_EQ(result->AuthoritativeZeroRowSuccess, c.authoritative);
        }
        // The stage follows whether the capture completes, not the Succeeded flag, so the 409 is
        // logged as "audit-succeeded".
        const std::string stage = c.error.empty() ? "audit-succeeded" : "audit-failed";
        EXPECT_EQ(AuditLines().back(), "source=CaptureTodayPatientsAuditAsync stage=" + stage + " sourceTrigger=" +
                                           c.line + " artifactFolder=" + folder);

        // The raw file holds the reply unchanged, even when it is empty, HTML or the body of a
        // server error.
        EXPECT_EQ(Text(folder + "/upstream-patient-today-raw.json"), c.body);
        for (const char* file : {"request", "response", "summary", "raw"}) {
            const auto perms = std::filesystem::status(folder + "/upstream-patient-today-" + file + ".json").permissions();
            // Masking with perms::all keeps just the nine permission bits. The files may hold
            // patient data from the feed, so nobody but the owner may read or write them.
            EXPECT_EQ(perms & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
                << file;
        }
        const Json request = ReadJson(folder + "/upstream-patient-today-request.json");
        const Json response = ReadJson(folder + "/upstream-patient-today-response.json");
        const Json summary = ReadJson(folder + "/upstream-patient-today-summary.json");
        EXPECT_EQ(Keys(request), (std::vector<std::string>{"collectedAtLocal", "requestUrl", "endpointPath",
                                                          "locationId", "source"}));
        EXPECT_EQ(Keys(response), (std::vector<std::string>{"collectedAtLocal", "requestUrl", "statusCode",
                                                           "statusName", "reasonPhrase", "isSuccessStatusCode",
                                                           "contentType", "bodyLength", "bodyKind", "parseError",
                                                           "body"}));
        EXPECT_EQ(request["requestUrl"], cloud.BaseUrl() + "/Patient/today?locationid=" + kLocation);
        EXPECT_EQ(request["collectedAtLocal"], "2026-03-10T13:00:00.0000000+01:00");
        // The trigger is cleaned once and used alike in the files: trimmed, or "unknown" when it
        // is blank or not given.
        EXPECT_EQ(request["source"], summary["source"]);
        EXPECT_EQ(response["statusCode"], c.status);
        // The length is counted in bytes of the body as received, not of the JSON written to the
        // file.
        EXPECT_EQ(response["bodyLength"], c.body.size());
        EXPECT_EQ(response["bodyKind"], c.bodyKind);
        // Only the HTML page has a parse error. The empty body is "Unparsed" as well, but nothing
        // was there to parse.
        EXPECT_EQ(response["parseError"].is_string(), c.parseError);
        // A parsed body is embedded as JSON and not as quoted text, and one that was not parsed is
        // written as null.
        EXPECT_EQ(response["body"], c.bodyKind == "Unparsed" ? Json(nullptr) : Json::parse(c.body));
        EXPECT_EQ(summary["bodyKind"], c.bodyKind);
        if (c.bodyKind != "Unparsed") { EXPECT_EQ(summary["authoritativeZeroRowSuccess"], c.authoritative); }
        // Indented, as support reads them.
        EXPECT_NE(Text(folder + "/upstream-patient-today-request.json").find("\n  \"requestUrl\": "),
                  std::string::npos);
    }
    EXPECT_EQ(ReadJson(AuditsFolder() / folderName / "upstream-patient-today-request.json")["source"],
              "ConfigPage.modality-worklist");
    EXPECT_EQ(ReadJson(AuditsFolder() / (folderName + " (2)") / "upstream-patient-today-request.json")["source"],
              "unknown");
    // The conflict is the fifth case, hence the suffix. Here the reply is recorded as unsuccessful
    // even though the capture completed.
    const Json conflict = ReadJson(AuditsFolder() / (folderName + " (5)") / "upstream-patient-today-response.json");
    EXPECT_EQ(conflict["statusName"], "Conflict");
    EXPECT_EQ(conflict["isSuccessStatusCode"], false);
    EXPECT_EQ(alerts.size(), 2u);  // the 409 and the 500 went through validation
}

TEST_F(PatientTodayAuditTest, CaptureOfTheFeedAndWhatFailsBeforeAnyFile) {
    // This capture reads the feed the fake cloud serves from its own patients, without an injected
    // reply.
    Json patient = cloud.AddPatient(Json{{"lastname", "Lee"}, {"firstname", "Ann"}, {"locationid", kLocation}},
                                    /*createdToday=*/true);
    const auto result = ApiService::Instance()->CaptureTodayPatientsAuditAsync(std::string("ConfigPage.modality-worklist"));
    EXPECT_EQ(result.ItemCount, 1);
    EXPECT_FALSE(result.AuthoritativeZeroRowSuccess);
    // There is just one row, so the number of counted fields equals the number of fields in the
    // patient record.
    EXPECT_EQ(ReadJson(result.SummaryArtifactPath)["fieldPresenceCounts"].size(), patient.size());
    EXPECT_EQ(App::aDiagnosticsFolder.Get(), AuditsFolder().parent_path());

    // No reply: the transport error reaches the caller, nothing is written or logged.
    const auto before = AuditLines().size();
    // A dropped connection gives no status and no body to record, so it differs from the server
    // error, which still leaves its files.
    cloud.InjectFault("GET", "/Patient/today", CloudFault::Dropped());
    EXPECT_THROW(ApiService::Instance()->CaptureTodayPatientsAuditAsync(std::nullopt),
                 Platform::Net::HttpRequestException);
    EXPECT_EQ(AuditLines().size(), before);
    // Counts the entries of the audits folder: the one from the first capture, and none from the
    // dropped one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(AuditsFolder()), {}), 1);
}

} // namespace
