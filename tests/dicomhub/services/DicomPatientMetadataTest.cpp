/*
 * Checks how a patient's DICOM attributes are put together from a patient record and an image
 * record, and how a patient record with gaps is completed from the cloud. The builders take either
 * record as null, and most checks add or remove one source to show which of the two wins. Both
 * fixtures set the workstation location in global state before a test creates patients and clear
 * it afterwards. The first works on plain objects, while the second runs a test cloud, so that
 * requests, answers and the support log can be checked.
 */
#include "cloud/CloudTestSupport.h"

#include "dicomhub/services/DicomPatientMetadata.h"
#include "model/Img.h"
#include "model/Patient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

using Platform::Runtime::Guid;
using TalWinRT::DicomPatientMetadata;
using TalWinRT::Img;
using TalWinRT::Patient;
using ::testing::ElementsAre;
namespace chr = std::chrono;

namespace {

Platform::Runtime::DateTime Day(int y, unsigned m, unsigned d) {
    return Platform::Runtime::DateTime(y, static_cast<int>(m), static_cast<int>(d));
}
// Gives midnight UTC of the day as milliseconds since 1970, the unit of the records' date fields.
// The calendar date first becomes a count of days, and the step to milliseconds loses nothing: 2
// January 1970 is one day, or 86400000.
int64_t Millis(int y, unsigned m, unsigned d) {
    const chr::year_month_day day = chr::year(y) / chr::month(m) / chr::day(d);
    return chr::duration_cast<chr::milliseconds>(chr::sys_days(day).time_since_epoch()).count();
}

// An argument of nullopt leaves that part of the name unset, which the name tests treat
// differently from a blank text only in the input, not in the result.
Patient Named(std::optional<std::string> last, std::optional<std::string> first, std::optional<std::string> middle) {
    Patient p;
    p.Lastname = std::move(last);
    p.Firstname = std::move(first);
    p.MiddleInitial = std::move(middle);
    return p;
}

// A new patient takes the workstation's location.
class DicomPatientMetadataTest : public ::testing::Test {
protected:
    // This runs before the test body, so patients created there find the location already set.
    void SetUp() override { TalWinRT::App::aLocationId = std::string("0A1B2C3D-0000-4000-8000-000000000001"); }
    // The location is global to the process and would otherwise leak into tests that run later.
    void TearDown() override { TalWinRT::App::aLocationId = std::nullopt; }
};

TEST_F(DicomPatientMetadataTest, PersonNamesDropOnlyTrailingEmptyComponents) {
    Img image;
    image.PatientLastName = "Roe";
    image.PatientFirstName = "Rita";
    // DICOM separates name parts by position, family first, then given, then middle. An empty part
    // in front of a filled one has to keep its place: "Doe" and "Q" give "Doe^^Q", for "Doe^Q"
    // would make Q the given name. Empty parts at the end are dropped, so "Doe" with a blank given
    // name is just "Doe".
    const struct {
        const char* Name;
        Patient P;
        const Img* I;
        bool Fallback;
        std::optional<std::string> Expected;
    } cases[] = {
        {"all three", Named("Doe", "John", "Q"), nullptr, false, "Doe^John^Q"},
        {"no middle initial", Named("Doe", "John", std::nullopt), nullptr, false, "Doe^John"},
        {"family only", Named("Doe", " ", std::nullopt), nullptr, false, "Doe"},
        {"first name only", Named(std::nullopt, "John", std::nullopt), nullptr, false, "^John"},
        {"family and middle keep the empty given name", Named("Doe", std::nullopt, "Q"), nullptr, false, "Doe^^Q"},
        {"the image fills what the patient lacks", Named(std::nullopt, std::nullopt, "Q"), &image, false, "Roe^Rita^Q"},
        {"no name at all", Named(std::nullopt, std::nullopt, std::nullopt), nullptr, false, std::nullopt},
        {"no name with the fallback", Named(std::nullopt, "  ", std::nullopt), nullptr, true, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        // The fallback text appears only when no part has a value and the caller asks for it;
        // otherwise a nameless patient gives no value.
        EXPECT_EQ(DicomPatientMetadata::BuildPersonName(&c.P, c.I, c.Fallback), c.Expected) << c.Name;
    }
    // With no patient at all, the image's own name fields are enough.
    EXPECT_EQ(DicomPatientMetadata::BuildPersonName(nullptr, &image, false), "Roe^Rita");
}

// The sources are added one by one, so each new value shows that it outranks those already
// present.
TEST_F(DicomPatientMetadataTest, IdsSexAndBirthDate) {
    const Guid patientGuid = Guid::ParseOrEmpty("0A1B2C3D-0000-4000-8000-00000000000E");
    Patient p;
    p.Id(patientGuid);
    p.EMRId = "   ";
    Img image;
    // The patient's EMR id is blank and the image has no ids yet, so the patient's own GUID is
    // used, in lower case and without dashes.
    EXPECT_EQ(DicomPatientMetadata::BuildPatientId(&p, &image, "FALLBACK"), "0a1b2c3d000040008000"
                                                                            "00000000000e");
    // The GUID that the image carries for its patient now wins over the one in the patient record.
    image.PatientId = Guid::ParseOrEmpty("11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(DicomPatientMetadata::BuildPatientId(&p, &image, "FALLBACK"), "11111111222243338444555555555555");
    // An EMR id goes before either GUID, even when it comes from the image, and loses the blanks
    // around it.
    image.PatientEmrId = " MRN-7 ";
    EXPECT_EQ(DicomPatientMetadata::BuildPatientId(&p, &image, "FALLBACK"), "MRN-7");
    EXPECT_EQ(DicomPatientMetadata::BuildPatientId(nullptr, nullptr, "FALLBACK"), "FALLBACK");

    // False means female, so an unset field must be told apart from false: the patient has no
    // value yet, and the image's is taken. Once the patient has one, it wins.
    image.PatientGender = false;
    EXPECT_EQ(DicomPatientMetadata::BuildPatientSex(&p, &image), "F");
    p.Gender = true;
    EXPECT_EQ(DicomPatientMetadata::BuildPatientSex(&p, &image), "M");
    EXPECT_EQ(DicomPatientMetadata::BuildPatientSex(nullptr, nullptr), std::nullopt);

    // The second of January is used because midnight on the first is 0, and a date of 0 counts as
    // not set, as the last check of this test shows.
    image.PatientDob = Millis(1970, 1, 2);
    EXPECT_EQ(DicomPatientMetadata::BuildPatientBirthDate(&p, &image), "19700102");
    p.DOB = Millis(2000, 3, 15);
    EXPECT_EQ(DicomPatientMetadata::BuildPatientBirthDate(&p, &image), "20000315");
    EXPECT_EQ(DicomPatientMetadata::BuildDate(0), std::nullopt);
}

TEST_F(DicomPatientMetadataTest, AgesInTheLargestWholeUnitUpTo999) {
    // The largest unit with at least one whole step is chosen. From 20 January to 19 March is a
    // day short of two months, hence 001M; from 1 to 20 March is 19 days, two whole weeks, hence
    // 002W. A birthday counts from the day itself, 14 against 15 March. The field has three
    // digits, so 1024 years are capped at 999, and a birth after the study gives no age.
    const struct {
        Platform::Runtime::DateTime Birth, Study;
        std::optional<std::string> Age;
    } cases[] = {
        {Day(2000, 3, 15), Day(2024, 3, 14), "023Y"}, {Day(2000, 3, 15), Day(2024, 3, 15), "024Y"},
        {Day(2024, 1, 20), Day(2024, 3, 19), "001M"}, {Day(2024, 3, 1), Day(2024, 3, 20), "002W"},
        {Day(2024, 3, 1), Day(2024, 3, 6), "005D"},   {Day(2024, 3, 1), Day(2024, 3, 1), "000D"},
        {Day(2024, 1, 31), Day(2024, 2, 29), "001M"}, // Jan 31 + 1 month clamps to Feb 29
        {Day(2020, 2, 29), Day(2021, 2, 28), "001Y"}, // Feb 29 + 1 year clamps to Feb 28
        {Day(1000, 1, 1), Day(2024, 1, 1), "999Y"},   {Day(2024, 3, 2), Day(2024, 3, 1), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DicomPatientMetadata::BuildDicomAgeString(c.Birth, c.Study), c.Age)
            << c.Birth.Year() << "-" << c.Birth.Month() << "-" << c.Birth.Day() << " to " << c.Study.Year() << "-"
            << c.Study.Month() << "-" << c.Study.Day();
    }
    Img image;
    // Without a patient the age comes from the image's birth date and its capture date, 24 years
    // apart to the day.
    image.PatientDob = Millis(2000, 3, 15);
    image.CaptureDate = Millis(2024, 3, 15);
    EXPECT_EQ(DicomPatientMetadata::BuildPatientAge(nullptr, &image), "024Y");
    EXPECT_EQ(DicomPatientMetadata::BuildPatientAge(nullptr, nullptr), std::nullopt);
}

class DicomPatientHydrationTest : public CloudTest::CloudFixture {
protected:
    void SetUp() override {
        // The base class has to run first, since the location is asked of the cloud it sets up.
        // TearDown goes the other way round.
        CloudFixture::SetUp();
        TalWinRT::App::aLocationId = cloud.DefaultLocationId();
    }
    void TearDown() override {
        TalWinRT::App::aLocationId = std::nullopt;
        CloudFixture::TearDown();
    }
    // A patient the cloud has, with a record that lacks its date of birth and sex.
    std::shared_ptr<Patient> Incomplete() {
        // The cloud knows the first name as "Jane" while the local record says "J", so a test can
        // see whose value is kept. The copied id is what links the two records.
        const auto stored = cloud.AddPatient({{"lastname", "Doe"},
                                              {"firstname", "Jane"},
                                              {"emrid", "MRN-1"},
                                              {"dob", Millis(1980, 5, 6)},
                                              {"gender", false}});
        auto p = std::make_shared<Patient>();
        p->id = stored["id"].get<std::string>();
        p->Lastname = "Doe";
        p->Firstname = "J";
        return p;
    }
};

TEST_F(DicomPatientHydrationTest, OnlyTheRecordOfTheSamePatientCompletesIt) {
    // No first name is set here, and the record still counts as complete, so a missing first name
    // alone doesn't cause a cloud call.
    auto complete = std::make_shared<Patient>();
    complete->Id(Guid::ParseOrEmpty(cloud.NextId()));
    complete->EMRId = "MRN-0";
    complete->Lastname = "Doe";
    complete->DOB = Millis(1980, 1, 1);
    complete->Gender = true;
    EXPECT_FALSE(DicomPatientMetadata::NeedsHydration(complete.get()));
    DicomPatientMetadata::TryHydratePatientAsync(complete, std::nullopt, std::nullopt);
    EXPECT_TRUE(cloud.RequestsTo("GET", "/Patient").empty()); // no cloud call when complete

    auto same = Incomplete();
    ASSERT_TRUE(DicomPatientMetadata::NeedsHydration(same.get()));
    DicomPatientMetadata::TryHydratePatientAsync(same, "DicomRetrieve", "stage-of-caller");
    EXPECT_EQ(same->Firstname, "Jane"); // the cloud's value wins
    EXPECT_EQ(same->EMRId, "MRN-1");
    EXPECT_EQ(same->DOB, Millis(1980, 5, 6));
    EXPECT_EQ(same->Gender, false);

    // An answer that holds only someone else: their identity must not enter our objects.
    auto alone = Incomplete();
    const auto other =
        cloud.AddPatient({{"lastname", "Other"}, {"emrid", "MRN-9"}, {"dob", 86400000}, {"gender", true}});
    // The request succeeds, but the list it returns holds just the other patient. A good status is
    // therefore not enough: the record's id has to match before anything is taken over.
    cloud.InjectFault("GET", "/Patient", TestKit::CloudFault::WithStatus(200, "[" + other.dump() + "]", 1));
    DicomPatientMetadata::TryHydratePatientAsync(alone, std::nullopt, std::nullopt);
    // The last name is unchanged and the gaps are still gaps, so nothing of the other record was
    // merged in part.
    EXPECT_EQ(alone->Lastname, "Doe");
    EXPECT_EQ(alone->EMRId, std::nullopt);
    EXPECT_EQ(alone->Gender, std::nullopt);

    auto failing = Incomplete();
    cloud.InjectFault("GET", "/Patient", TestKit::CloudFault::WithStatus(500, "", 1));
    // A failing cloud doesn't throw at the caller: the same object comes back, still incomplete.
    // The blank name and the missing stage are replaced by defaults, as the log line shows. It
    // must be the only message there, so the calls before it logged none.
    EXPECT_EQ(DicomPatientMetadata::TryHydratePatientAsync(failing, " ", std::nullopt), failing);
    EXPECT_THAT(LogMessages("support.log"), ElementsAre("stage=patient-metadata-load-error patientId=" +
                                                        failing->Id().ToString() + " detail=patient-detail-exception"));
}

TEST_F(DicomPatientMetadataTest, MergeFillsGapsAndLetsTheDetailsIdentityWin) {
    auto p = std::make_shared<Patient>(Named("Doe", "J", std::nullopt));
    // The id and the location are emptied by hand, because a new patient starts with the
    // workstation's location and there would be no gap left to fill.
    p->id.clear();
    p->LocationId = std::nullopt;
    // Both sides have a last capture date, 5 here and 9 in the details. Unlike the names, this one
    // must keep the patient's own value.
    p->LastCaptureDate = 5;
    Patient d = Named("Dough", "Jane", "Q");
    d.Id(Guid::ParseOrEmpty("0A1B2C3D-0000-4000-8000-00000000000E"));
    d.EMRId = "MRN-1";
    d.DOB = 42;
    d.LocationId = Guid::ParseOrEmpty("0A1B2C3D-0000-4000-8000-00000000000F");
    d.LastCaptureDate = 9;
    // The patient is changed in place and returned, so other holders of the pointer see the merged
    // values too.
    EXPECT_EQ(DicomPatientMetadata::Merge(p, &d), p);
    EXPECT_EQ(p->id, d.id);
    EXPECT_EQ(p->Lastname, "Dough");
    EXPECT_EQ(p->MiddleInitial, "Q");
    EXPECT_EQ(p->DOB, 42);
    EXPECT_EQ(p->LocationId, d.LocationId);
    EXPECT_EQ(p->LastCaptureDate, 5);
    // With no patient to merge into, the result is a patient that carries the details' id, so a
    // caller needn't create one first.
    EXPECT_EQ(DicomPatientMetadata::Merge(nullptr, &d)->id, d.id);
}

} // namespace
