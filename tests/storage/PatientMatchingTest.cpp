/*
 * Checks how an incoming image is matched to a loaded patient by names, EMR id and birth day, and
 * how the patient an image names is told apart from the open one and put into words. Both main
 * tests walk a table: the first turns each row into a patient list and expects a given entry back
 * from MatchLocal, the second prepares a fresh image per row and compares verdict and description.
 * Births are milliseconds since 1970, and 0 means that the date is unknown.
 */
#include "storage/PatientMatching.h"

#include "appcore/App.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

namespace TalWinRT {
namespace {

constexpr int64_t Day = PatientMatching::DayMillis;
// It is 3682 days of 86,400,000 ms, so a window computed from it starts at exactly this value.
constexpr int64_t Dob1980 = 318124800000; // 1980-01-31 00:00 UTC, a whole day

struct Loaded {
    // Optional, unlike the names in Incoming, because a loaded patient may lack a first or last
    // name, and such a patient is no candidate.
    std::optional<std::string> last = "Doe";
    std::optional<std::string> first = "Ann";
    std::optional<std::string> emr;
    int64_t dob = 0;
};

struct Incoming {
    std::string last = "Doe";
    std::string first = "Ann";
    std::optional<std::string> emr;
    int64_t dob = 0;
};

struct Case {
    const char* name;
    std::vector<Loaded> patients;
    Incoming image;
    int expected; // index into patients, -1 for none
};

class PatientMatchingTest : public ::testing::Test {
protected:
    // The location is application-wide state, so it is set for each test and emptied again
    // afterwards.
    void SetUp() override { App::aLocationId = std::string("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"); }
    void TearDown() override { App::aLocationId = std::nullopt; }

    static PatientMatching::PatientList Build(const std::vector<Loaded>& rows) {
        PatientMatching::PatientList list;
        for (const auto& row : rows) {
            // A separate object for each row lets rows with equal content still be told apart by
            // pointer, which the case where the first of two identical patients wins depends on.
            auto p = std::make_shared<Patient>();
            p->Lastname = row.last;
            p->Firstname = row.first;
            p->EMRId = row.emr;
            p->DOB = row.dob;
            list.push_back(p);
        }
        return list;
    }
};

// With several candidates of one name, the first that agrees on both EMR id and exact DOB wins.
// Failing that, the last one that agrees on either of them wins, so E2 with the exact date loses
// to a later E1 born five days off. Lying in the birth-day window is not enough here: two patients
// in the window with other EMR ids give no match.
TEST_F(PatientMatchingTest, RulesOfTheLocalPass) {
    // An absent value, which is not the same as an empty string: a patient without an EMR id does
    // not share one with an image whose id is "".
    const std::optional<std::string> none;
    // The window runs from the start of the patient's birth day to the next midnight, both ends
    // included: for Dob1980, an image at Dob1980 + Day is in and one millisecond later is out. A
    // DOB with a time of day is first rounded down to its day, also below zero: -Day - 1 belongs
    // to the day that starts at -2 * Day, so its window ends at -Day and -1 lies outside. Rounding
    // towards zero would pick the wrong day.
    const std::vector<Case> cases = {
        // Names
        {"names equal apart from case", {{"dOE", "aNN", "E1", 0}}, {"Doe", "Ann", "E1", 0}, 0},
        {"accented names upper-case alike", {{"Müller", "Zoë", "E1", 0}}, {"MÜLLER", "ZOË", "E1", 0}, 0},
        {"trailing blank is another name", {{"Doe ", "Ann", "E1", 0}}, {"Doe", "Ann", "E1", 0}, -1},
        {"absent first name is no candidate", {{"Doe", none, none, Dob1980}}, {"Doe", "", none, Dob1980}, -1},
        // One candidate: either EMR id or birth day suffices
        {"same EMR id, other birth date", {{"Doe", "Ann", "E1", Dob1980}}, {"Doe", "Ann", "E1", Dob1980 + 9 * Day}, 0},
        {"EMR id compared exactly", {{"Doe", "Ann", "e1", Dob1980}}, {"Doe", "Ann", "E1", Dob1980 + 9 * Day}, -1},
        {"other EMR id, same day some hours in", {{"Doe", "Ann", "E1", Dob1980}}, {"Doe", "Ann", "E2", Dob1980 + 5 * 3600000}, 0},
        {"window end belongs to the window", {{"Doe", "Ann", "E1", Dob1980}}, {"Doe", "Ann", "E2", Dob1980 + Day}, 0},
        {"one past the window end", {{"Doe", "Ann", "E1", Dob1980}}, {"Doe", "Ann", "E2", Dob1980 + Day + 1}, -1},
        {"window starts at the day of a time-of-day DOB", {{"Doe", "Ann", "E1", Dob1980 + 7 * 3600000}}, {"Doe", "Ann", "E2", Dob1980}, 0},
        {"unknown dates on both sides are one window", {{"Doe", "Ann", "E1", 0}}, {"Doe", "Ann", "E2", 0}, 0},
        {"absent and empty EMR ids differ", {{"Doe", "Ann", none, Dob1980}}, {"Doe", "Ann", "", Dob1980 + 9 * Day}, -1},
        // Mended: missing EMR ids on both sides do not override known, different births
        {"no EMR ids, different known births", {{"Doe", "Ann", none, Dob1980}}, {"Doe", "Ann", none, Dob1980 + 9 * Day}, -1},
        {"empty EMR ids, different known births", {{"Doe", "Ann", "", Dob1980}}, {"Doe", "Ann", "", Dob1980 + 9 * Day}, -1},
        {"no EMR ids, patient's birth unknown", {{"Doe", "Ann", none, 0}}, {"Doe", "Ann", none, Dob1980}, 0},
        {"no EMR ids, image's birth unknown", {{"Doe", "Ann", none, Dob1980}}, {"Doe", "Ann", none, 0}, 0},
        // Mended: a date before 1970 that is not a whole day lies in its own day
        {"pre-1970 non-whole DOB, same instant", {{"Doe", "Ann", "E1", -Day - 1}}, {"Doe", "Ann", "E2", -Day - 1}, 0},
        {"pre-1970 non-whole DOB, start of its day", {{"Doe", "Ann", "E1", -Day - 1}}, {"Doe", "Ann", "E2", -2 * Day}, 0},
        {"pre-1970 non-whole DOB, the following midnight", {{"Doe", "Ann", "E1", -Day - 1}}, {"Doe", "Ann", "E2", -Day}, 0},
        {"pre-1970 non-whole DOB, not the day after", {{"Doe", "Ann", "E1", -Day - 1}}, {"Doe", "Ann", "E2", -1}, -1},
        {"pre-1970 whole day", {{"Doe", "Ann", "E1", -3 * Day}}, {"Doe", "Ann", "E2", -3 * Day + 3600000}, 0},
        // Several candidates: tie-break
        {"same EMR id, exact DOB wins wherever it stands",
         {{"Doe", "Ann", "E1", Dob1980}, {"Doe", "Ann", "E1", Dob1980 + 2 * Day}, {"Doe", "Ann", "E1", Dob1980 + 4 * Day}},
         {"Doe", "Ann", "E1", Dob1980 + 2 * Day}, 1},
        {"same EMR id, no exact DOB: last wins",
         {{"Doe", "Ann", "E1", Dob1980}, {"Doe", "Ann", "E1", Dob1980 + 4 * Day}},
         {"Doe", "Ann", "E1", Dob1980 + 9 * Day}, 1},
        {"both in the window, neither exact, other EMR ids: none",
         {{"Doe", "Ann", "E1", Dob1980 + 3600000}, {"Doe", "Ann", "E2", Dob1980 + 7200000}},
         {"Doe", "Ann", "E9", Dob1980 + 60000}, -1},
        {"both exact on EMR id and DOB: first wins",
         {{"Doe", "Ann", "E1", Dob1980}, {"Doe", "Ann", "E1", Dob1980}},
         {"Doe", "Ann", "E1", Dob1980}, 0},
        {"exact DOB alone and EMR id alone: the later one wins",
         {{"Doe", "Ann", "E2", Dob1980}, {"Doe", "Ann", "E1", Dob1980 + 5 * Day}},
         {"Doe", "Ann", "E1", Dob1980}, 1},
        {"other names are not counted as candidates",
         {{"Roe", "Ann", "E1", Dob1980}, {"Doe", "Ann", "E1", Dob1980 + 5 * Day}},
         {"Doe", "Ann", "E1", Dob1980}, 1},
        {"no EMR ids on the same birth day still tie-break by last",
         {{"Doe", "Ann", none, Dob1980 + 3600000}, {"Doe", "Ann", none, Dob1980 + 7200000}, {"Doe", "Ann", none, Dob1980 + 40 * Day}},
         {"Doe", "Ann", none, Dob1980}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = Build(c.patients);
        const auto found = PatientMatching::MatchLocal(list, c.image.last, c.image.first, c.image.emr, c.image.dob);
        if (c.expected < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            // Shared pointers are compared, so the match must be this very entry and not another
            // with the same fields.
            EXPECT_EQ(found, list.at(static_cast<size_t>(c.expected)));
        }
    }
}

TEST_F(PatientMatchingTest, EmptyListAndAbsentEntriesFindNothing) {
    // The one entry is a null pointer, which matching has to pass over rather than dereference.
    PatientMatching::PatientList list{nullptr};
    EXPECT_EQ(PatientMatching::MatchLocal({}, "Doe", "Ann", "E1", Dob1980), nullptr);
    EXPECT_EQ(PatientMatching::MatchLocal(list, "Doe", "Ann", "E1", Dob1980), nullptr);
}

// Whose an image is against the open patient Ann Doe (EMR id E1, date of birth unknown), and
// how the question names the image's own patient.
TEST_F(PatientMatchingTest, TheEmrIdTellsPatientsOfOneNameApartAndTheNameIsLookedUp) {
    Patient open;
    // The open patient needs an id of its own, because the last row files an image under it.
    open.Id(Platform::Runtime::Guid::NewGuid());
    open.Lastname = "Doe";
    open.Firstname = "Ann";
    open.EMRId = "E1";
    auto loaded = std::make_shared<Patient>();
    loaded->Id(Platform::Runtime::Guid::NewGuid());
    loaded->Lastname = "Roe";
    loaded->Firstname = "Rita";
    // No EMR id is set, so the description falls back to the birth date.
    loaded->DOB = Dob1980;
    const auto unloaded = Platform::Runtime::Guid::NewGuid();
    const PatientMatching::PatientLookUp lookUp = [unloaded](const Platform::Runtime::Guid& id) -> std::shared_ptr<Patient> {
        // An unknown id throws instead of returning null. The rows with an id nobody has still
        // expect a description, so DescribeImgPatient must not let this exception through.
        if (id != unloaded) throw std::runtime_error("not found");
        auto p = std::make_shared<Patient>();
        p->Lastname = "Poe";
        p->Firstname = "Ed";
        p->EMRId = "E7";
        return p;
    };
    struct Row {
        const char* name;
        // Sets only the fields its row is about; the rest of the fresh Img keeps its defaults.
        std::function<void(Img&)> own;
        bool other;
        const char* described;
    };
    // Here EMR ids are compared without regard to case and surrounding blanks, so " e1 " is the
    // open patient's E1, whereas MatchLocal compares them exactly. An image with the same name and
    // no EMR id counts as the open patient's. A patient id outweighs the names from the file: the
    // last row is not another patient's, although the description still gives the file's name.
    const std::vector<Row> rows = {
        {"the same name and EMR id", [](Img& i) { i.PatientLastName = "DOE"; i.PatientFirstName = "ann"; i.PatientEmrId = " e1 "; },
         false, "ann DOE (EMR id e1)"},
        {"the same name, another EMR id", [](Img& i) { i.PatientLastName = "Doe"; i.PatientFirstName = "Ann"; i.PatientEmrId = "E2"; },
         true, "Ann Doe (EMR id E2)"},
        {"the same name, no EMR id", [](Img& i) { i.PatientLastName = "Doe"; i.PatientFirstName = "Ann"; }, false, "Ann Doe"},
        {"a loaded patient's id", [&](Img& i) { i.PatientId = loaded->Id(); }, true, "Rita Roe (born 01/31/1980)"},
        {"an unloaded patient's id", [&](Img& i) { i.PatientId = unloaded; }, true, "Ed Poe (EMR id E7)"},
        {"an id nobody has", [](Img& i) { i.PatientId = Platform::Runtime::Guid::NewGuid(); }, true, "another patient"},
        {"an id nobody has, with an EMR id", [](Img& i) { i.PatientId = Platform::Runtime::Guid::NewGuid(); i.PatientEmrId = "E9"; },
         true, "another patient (EMR id E9)"},
        // Not autosaved: the patient its file named is kept apart from the one it is filed under.
        {"its file's name and birth date", [](Img& i) { i.FilePatientLastName = "Roe"; i.FilePatientFirstName = "Rita"; i.FilePatientDob = Dob1980; },
         true, "Rita Roe (born 01/31/1980)"},
        {"its file's name, the same EMR id", [](Img& i) { i.FilePatientLastName = "DOE"; i.FilePatientFirstName = "Ann"; i.FilePatientEmrId = "E1"; },
         false, "Ann DOE (EMR id E1)"},
        {"its file's name, another EMR id", [](Img& i) { i.FilePatientLastName = "Doe"; i.FilePatientFirstName = "Ann"; i.FilePatientEmrId = "E3"; },
         true, "Ann Doe (EMR id E3)"},
        {"filed under the open patient, its file naming another",
         [&](Img& i) { i.PatientId = open.Id(); i.FilePatientLastName = "Roe"; i.FilePatientFirstName = "Rita"; }, false, "Rita Roe"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Img img;
        row.own(img);
        EXPECT_EQ(PatientMatching::NamesAnotherPatient(img, open), row.other);
        // The look-up throws for the loaded patient's id, so the row with that id shows that the
        // list alone is enough to name him or her.
        EXPECT_EQ(PatientMatching::DescribeImgPatient(img, {loaded}, lookUp), row.described);
    }
    EXPECT_EQ(PatientMatching::DescribePatient(open), "Ann Doe (EMR id E1)");
}

TEST(PatientBirthDayWindow, ExtremeDatesDoNotOverflow) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    // Adding a day to the start of max's day would exceed int64_t, and rounding min down to its
    // day would fall below it. Signed overflow is undefined in C++, so the window check has to get
    // by without either sum.
    EXPECT_TRUE(PatientMatching::IsInBirthDayWindow(max, max));
    EXPECT_TRUE(PatientMatching::IsInBirthDayWindow(min, min));
    EXPECT_FALSE(PatientMatching::IsInBirthDayWindow(max, min));
}

} // namespace
} // namespace TalWinRT
