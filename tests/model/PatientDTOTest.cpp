/*
 * Checks how the patient records received as JSON become Patient objects, and how PatientDTO is
 * written back. PatientDTO::FromJson binds the known keys and leaves the others in AdditionalData,
 * where ResolveGender and ResolveDobMillis look for aliases when the direct members give nothing.
 * MapToPatient then builds the Patient: for PatientDTO it throws on an unusable id, creation time
 * or location, while PatientActivityDTO falls back to empty values. The mapping tests run in a
 * fixture that sets the static App::aLocationId, because a Patient cannot be constructed without
 * it.
 */
#include "model/Genders.h"
#include "model/PatientActivityDTO.h"
#include "model/PatientDTO.h"
#include "platform/runtime/FormatException.h"
#include "appcore/App.h"

#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace TalWinRT {
namespace {

using Platform::Runtime::DateTimeOffset;
using TestKit::ScopedTimeZone;

constexpr const char* kLocation = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
constexpr const char* kPatient = "5f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
// 1980-01-31 at midnight UTC: 3,682 days after the epoch (ten years with two leap days, plus 30),
// times 86,400,000 milliseconds.
constexpr int64_t k19800131 = 318'124'800'000;

class PatientMapping : public ::testing::Test {
protected:
    // App::aLocationId outlives a single test, so it is set before each one and cleared after it.
    // Otherwise later tests in the same process would see this location.
    void SetUp() override { App::aLocationId = std::string(kLocation); }
    void TearDown() override { App::aLocationId = std::nullopt; }
};

PatientDTO Dto(const char* json) { return PatientDTO::FromJson(Json::parse(json)); }

// An alias can end the search in two ways, by naming a sex or by stating that it is unknown; a
// value that says neither is passed over. A result of nullopt therefore means either an explicit
// unknown or no usable alias at all. In the row ending in "TRUE", the empty text, the null and the
// "x" are skipped before the fourth alias gives true.
TEST_F(PatientMapping, GenderComesFromTheDirectValueElseTheFirstRecognisedAlias) {
    const struct {
        const char* json;
        std::optional<bool> expected;
    } cases[] = {
        {R"({"gender":true,"sex":"F"})", true},
        {R"({"sex":"f"})", false},
        {R"({"patientSex":" Male "})", true},
        {R"({"PatientGender":1})", true},
        {R"({"patientgender":0})", false},
        // An explicit unknown ends the search even though a later alias names a sex.
        {R"({"PatientSex":"Unknown","patientgender":"M"})", std::nullopt},
        {R"({"sex":"n/a","PatientGender":"M"})", std::nullopt},
        // 2 is read as the text "2", which names nothing, so the next alias is asked.
        {R"({"patientsex":2,"patientgender":"F"})", false},
        {R"({"sex":"","patientsex":null,"patientSex":"x","PatientSex":"TRUE"})", true},
        // Letter case counts in the extension data: "SEX" is no alias.
        {R"({"SEX":"M"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Dto(c.json).ResolveGender(), c.expected);
    }
}

// The result is in milliseconds since 1970, and 0 also stands for no date of birth. A numeric 0 is
// passed over: with "dob":0 the birthdate key is used. The small value 5 is a valid count and
// comes back unchanged. Text of eight digits is tried as year, month and day first, so "19800131"
// is a date, while "19801331" has month 13 and is read as 19,801,331 milliseconds.
TEST_F(PatientMapping, DateOfBirthComesFromTheFirstSourceThatGivesOne) {
    const struct {
        const char* json;
        int64_t expected;
    } cases[] = {
        {R"({"dateofbirth":"1980-01-31T00:00:00","dob":5})", k19800131},
        // A UTC reading keeps its clock reading too.
        {R"({"dateofbirth":"1980-01-31T00:00:00Z"})", k19800131},
        {R"({"dob":5,"birthdate":"19800131"})", 5},
        {R"({"dob":0,"birthdate":"19800131"})", k19800131},
        // Eight digits that form no date are a millisecond count; a JSON number always is.
        {R"({"birthdate":"19801331"})", 19'801'331},
        {R"({"birthdate":19800131})", 19'800'131},
        {R"({"birthDate":318124800000})", k19800131},
        {R"({"date_of_birth":" 318124800000 "})", k19800131},
        {R"({"patientDob":"01/31/1980"})", k19800131},
        {R"({"patientdob":"1980-01-31"})", k19800131},
        {R"({"PatientDOB":"January 31, 1980"})", k19800131},
        // Refused values let later keys speak, in the fixed key order.
        {R"({"PatientDob":"19800131","birthdate":"not a date","patientDob":0})", k19800131},
        {R"({"birthdate":"19700101"})", 0},
        {R"({"birthdate":"1970-01-01","BIRTHDATE":"19800131"})", 0},
        {R"({"dateofbirth":"1970-01-01T00:00:00"})", 0},
        {R"({})", 0},
    };
    // The date of birth is a calendar date: the zone of the workstation must not move it.
    for (const char* zone : {ScopedTimeZone::Utc, ScopedTimeZone::UsEastern, ScopedTimeZone::India}) {
        // Declared in the outer loop so that the whole table runs under one zone before the next
        // is set.
        ScopedTimeZone tz(zone);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + c.json);
            EXPECT_EQ(Dto(c.json).ResolveDobMillis(), c.expected);
        }
    }
    // Starts at -1 so that the 0 below proves the refused read wrote to the output argument and
    // did not just leave it alone.
    int64_t dob = -1;
    EXPECT_FALSE(PatientDTO::TryReadDobMillis(nullptr, dob));
    EXPECT_EQ(dob, 0);
}

TEST_F(PatientMapping, MapsEveryMemberAndWritesTheIdInItsCanonicalForm) {
    const Patient p = Dto(R"({"id":"5F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","lastname":"Doe","firstname":"Jane",)"
                          R"("middleinitial":"Q","dob":318124800000,"emrid":"E7","gender":false,)"
                          R"("locationid":"","createdat":"2024-05-01T08:30:00+02:00","lastcapturedate":42,)"
                          R"("lastcreated":"2024-05-02T00:00:00Z","modalitycount":3,"modalityname":"Fundus"})")
                          .MapToPatient();
    // The id arrives in upper case and has to leave in lower case, as in kPatient.
    EXPECT_EQ(p.id, kPatient);
    EXPECT_EQ(p.Lastname, "Doe");
    EXPECT_EQ(p.Firstname, "Jane");
    EXPECT_EQ(p.MiddleInitial, "Q");
    EXPECT_EQ(p.DOB, k19800131);
    EXPECT_EQ(p.EMRId, "E7");
    EXPECT_EQ(p.Gender, false);
    // An empty location text is accepted and gives the empty Guid; text that is no Guid makes the
    // mapping throw, as the test of refused records shows.
    EXPECT_EQ(p.LocationId, Platform::Runtime::Guid::Empty());
    // Compared with the clock reading 08:30 and the offset of two hours, not with the same instant
    // written as 06:30 UTC.
    EXPECT_TRUE(p.CreatedAt.EqualsExact(DateTimeOffset(Platform::Runtime::DateTime(2024, 5, 1, 8, 30, 0), std::chrono::hours(2))));
    EXPECT_EQ(p.LastCaptureDate, 42);
    EXPECT_EQ(p.LastCreated, DateTimeOffset(Platform::Runtime::DateTime(2024, 5, 2), std::chrono::minutes(0)));
    EXPECT_EQ(p.ModalityCount, 3);
    EXPECT_EQ(p.ModalityName, "Fundus");
    EXPECT_EQ(p.TenantId, 0);
    EXPECT_FALSE(p.IsHidden);

    // Only the id and the creation time are required. Absent numbers become 0 and an absent last
    // creation becomes the minimum value. A creation time without a clock part is enough, and the
    // gender is found through an alias.
    const Patient sparse = Dto(R"({"id":"5f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","createdat":"2024-05-01",)"
                               R"("locationid":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9","patientgender":"f"})")
                               .MapToPatient();
    EXPECT_EQ(sparse.LocationId->ToString(), kLocation);
    EXPECT_EQ(sparse.LastCaptureDate, 0);
    EXPECT_EQ(sparse.LastCreated, DateTimeOffset::MinValue());
    EXPECT_EQ(sparse.ModalityCount, 0);
    EXPECT_EQ(sparse.Gender, false);
}

TEST_F(PatientMapping, RefusesARecordWithoutAUsableIdOrCreationTime) {
    using Platform::Runtime::FormatException;
    // These pieces are joined into one object: this one brings its own leading comma, the id piece
    // below brings the opening brace, and each call adds the closing one.
    const std::string created = R"(,"createdat":"2024-05-01T08:30:00Z")";
    const std::string id = std::string(R"({"id":")") + kPatient + "\"";
    // The exception type tells the two failures apart: a missing or empty required value gives
    // std::invalid_argument, and a value that is present but cannot be read gives FormatException.
    EXPECT_THROW(Dto((R"({"lastname":"Doe")" + created + "}").c_str()).MapToPatient(), std::invalid_argument);
    EXPECT_THROW(Dto((R"({"id":"")" + created + "}").c_str()).MapToPatient(), std::invalid_argument);
    EXPECT_THROW(Dto((R"({"id":"12345")" + created + "}").c_str()).MapToPatient(), FormatException);
    EXPECT_THROW(Dto((id + "}").c_str()).MapToPatient(), std::invalid_argument);
    EXPECT_THROW(Dto((id + R"(,"createdat":"yesterday"})").c_str()).MapToPatient(), FormatException);
    EXPECT_THROW(Dto((id + created + R"(,"locationid":"main street"})").c_str()).MapToPatient(), FormatException);
    // Caught by hand because the message is checked too. The id and the creation time are both
    // absent here, so the text also shows that the id is checked first.
    try {
        Dto("{}").MapToPatient();
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Patient ID cannot be null");
    }
}

TEST_F(PatientMapping, JsonKeepsTheKeyOrderTheAliasOfCreatedAtAndTheExtensionKeys) {
    // "createdat" and "__createdAt" feed the same member. The later key in the text wins unless
    // its value is blank, in which case the earlier value stays.
    PatientDTO d = Dto(R"({"FirstName":"Jane","__createdAt":"2024-01-01T00:00:00Z","createdat":"2024-02-02T00:00:00Z",)"
                       R"("Sex":"F","patientDob":"19800131"})");
    EXPECT_EQ(d.FirstName, "Jane");
    EXPECT_EQ(d.CreatedAt, "2024-02-02T00:00:00Z"); // the later key wins
    EXPECT_EQ(Dto(R"({"createdat":"a","__createdAt":"b"})").CreatedAt, "b");
    EXPECT_EQ(Dto(R"({"createdat":"a","__createdAt":"  "})").CreatedAt, "a");
    // "FirstName" and both creation keys were bound to members, so only the two aliases remain,
    // with their letter case as received.
    EXPECT_EQ(Json(*d.AdditionalData).dump(), R"({"Sex":"F","patientDob":"19800131"})");

    d.DateOfBirth = Platform::Runtime::DateTime(1980, 1, 31);
    // Unset members are written as null, and the one creation time goes out under both of its
    // keys. Reading that output back gives the same value whichever key comes last. The extension
    // entries follow the members.
    EXPECT_EQ(d.ToJson().dump(),
              R"({"id":null,"lastname":null,"firstname":"Jane","middleinitial":null,)"
              R"("dateofbirth":"1980-01-31T00:00:00","dob":null,"emrid":null,"gender":null,"locationid":null,)"
              R"("createdat":"2024-02-02T00:00:00Z","__createdAt":"2024-02-02T00:00:00Z","lastcapturedate":null,)"
              R"("lastcreated":null,"modalitycount":null,"modalityname":null,"Sex":"F","patientDob":"19800131"})");
    const PatientDTO back = PatientDTO::FromJson(d.ToJson());
    EXPECT_EQ(back.ToJson(), d.ToJson());
}

TEST_F(PatientMapping, ActivityRowsNeverFailAndFallBackOnEmptyValues) {
    const auto Row = [](const char* json) { return PatientActivityDTO::FromJson(Json::parse(json)).MapToPatient(); };

    // The blank id gives way to patientid, and the unreadable location becomes the empty Guid
    // instead of an exception. With no creation time in the row, the last creation fills CreatedAt
    // as well.
    Patient p = Row(R"({"id":" ","patientid":"5F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","locationid":"x",)"
                    R"("firstname":"Jane","lastname":"Doe","dob":5,"capturedate":7,"modalitycount":2,)"
                    R"("modalityname":"OCT","lastcreated":"2024-03-03T10:00:00Z","patientsex":"m","deviceid":"d"})");
    EXPECT_EQ(p.id, kPatient);
    EXPECT_EQ(p.LocationId, Platform::Runtime::Guid::Empty());
    EXPECT_EQ(p.DOB, 5);
    EXPECT_EQ(p.Gender, true);
    EXPECT_EQ(p.LastCaptureDate, 7);
    EXPECT_EQ(p.CreatedAt, DateTimeOffset(Platform::Runtime::DateTime(2024, 3, 3, 10, 0, 0), std::chrono::minutes(0)));
    EXPECT_EQ(p.LastCreated, p.CreatedAt);
    EXPECT_EQ(p.ActivityMessageString(), "2 OCT saved to Jane Doe");

    // The creation time wins over the last creation; "__createdAt" at the minimum is ignored.
    p = Row(R"({"createdat":"2024-01-01T00:00:00Z","__createdAt":"0001-01-01T00:00:00+00:00",)"
            R"("lastcreated":"2024-03-03T00:00:00Z","dateofbirth":"1980-01-31T00:00:00","dob":5,)"
            R"("birthdate":"19990101","firstname":"Jane","modalitycount":1,"modalityname":"Fundus"})");
    // January tells the creation time apart from the last creation in March. Both records share
    // the year, so the year alone would not show which was used.
    EXPECT_EQ(p.CreatedAt.Year(), 2024);
    EXPECT_EQ(p.CreatedAt.Month(), 1);
    // The calendar date wins over both the count 5 in "dob" and the "birthdate" alias.
    EXPECT_EQ(p.DOB, k19800131);
    // Without a patient id the row is an unassigned upload.
    EXPECT_EQ(p.id, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(p.ActivityMessageString(), "1 unassigned Fundus image uploaded");

    // Even an empty object maps without an exception, whereas PatientDTO refuses one.
    p = Row("{}");
    EXPECT_EQ(p.CreatedAt, DateTimeOffset::MinValue());
    EXPECT_EQ(p.DOB, 0);
    EXPECT_EQ(p.ModalityCount, 0);
}

TEST(Genders, OfferFemaleMaleAndUnknownInThatOrder) {
    // An assertion that stops the test, because the lines below index the list and must not run
    // past its end.
    ASSERT_EQ(Genders::genders.size(), 3u);
    EXPECT_EQ(Genders::genders[0].DisplayName, "F");
    EXPECT_EQ(Genders::genders[0].Value, false);
    EXPECT_EQ(Genders::genders[1].DisplayName, "M");
    EXPECT_EQ(Genders::genders[1].Value, true);
    EXPECT_EQ(Genders::genders[2].DisplayName, "N/A");
    EXPECT_EQ(Genders::genders[2].Value, std::nullopt);
}

} // namespace
} // namespace TalWinRT
