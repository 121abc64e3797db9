/*
 * Checks how the patient selection page sorts, searches, scopes and groups its rows. The sort test
 * feeds hand-made rows straight to the static sort, without a page. The label, scope and search
 * tests add patients, open a page and work its controls, and call Settle after a search or scope
 * change before they read the results. Their step tables run in order on one page, so each step
 * starts from what the step before it left. The grouping test fills the store's unsaved list and
 * calls the row builder directly.
 */
#include "SelectPatientPageFixture.h"

#include "model/DateTimeUtils.h"
#include "model/Img.h"
#include "storage/StorageMgr.h"

namespace SelectPatientTest {
namespace {

using Platform::Runtime::DateTimeOffset;

class SelectPatientPageSearchTest : public PageFixture {};

// Gives each row a fresh id, so no two rows stand for the same patient. A zero createdMillis
// becomes DateTimeOffset::MinValue(), which the sort treats as "never saved"; a zero capture is
// stored as it is and means "never captured".
SelectPatientPage::PatientPtr Row(const std::string& last, const std::string& first, int64_t capture, int64_t createdMillis) {
    auto p = std::make_shared<Patient>();
    p->Id(Guid::NewGuid());
    p->Lastname = last;
    p->Firstname = first;
    p->LastCaptureDate = capture;
    p->LastCreated = createdMillis > 0 ? DateTimeUtils::ConvertMillisToDateTimeOffset(createdMillis) : DateTimeOffset::MinValue();
    return p;
}

// Reduces a collection to its last names in order, so a whole sort result is compared at once.
// Each entry is dereferenced, so the rows passed in must hold no null.
std::vector<std::string> LastNames(const std::shared_ptr<SelectPatientPage::PatientCollection>& rows) {
    std::vector<std::string> out;
    for (const auto& p : rows->Snapshot()) out.push_back(p->Lastname.value_or(""));
    return out;
}

TEST_F(SelectPatientPageSearchTest, SortOrdersKeyedPatientsByDirectionAndTheRestByName) {
    auto rows = std::make_shared<SelectPatientPage::PatientCollection>(std::vector<SelectPatientPage::PatientPtr>{
        Row("zeta", "A", 3000, 1000),   // saved first, captured last
        Row("Beta", "A", 1000, 3000),   // saved last
        Row("alpha", "B", 0, 0),        // neither (lower case sorts first in en-US)
        Row("Alpha", "A", 2000, 0),     // captured only
        Row("Gamma", "A", 2000, 2000),
        nullptr,
    });
    struct Case {
        const char* sort;
        bool ascending;
        std::vector<std::string> order;
    };
    // Only rows with a key follow the direction; those without one stay last, by name, both ways.
    // For "Saved" descending the keys 3000, 2000, 1000 give Beta, Gamma, zeta, then alpha and
    // Alpha, which were never saved. For "Exam", Gamma and Alpha tie at 2000 and swap places with
    // the direction. Six entries go in and five names come out, because the null one is dropped.
    const std::vector<Case> cases = {
        {"Saved", false, {"Beta", "Gamma", "zeta", "alpha", "Alpha"}},
        {"Saved", true, {"zeta", "Gamma", "Beta", "alpha", "Alpha"}},
        {"Exam", false, {"zeta", "Gamma", "Alpha", "Beta", "alpha"}},
        {"Exam", true, {"Beta", "Alpha", "Gamma", "zeta", "alpha"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sort) + (c.ascending ? " ascending" : " descending"));
        EXPECT_EQ(LastNames(SelectPatientPage::SortPatients(rows, c.sort, c.ascending)), c.order);
    }
    // A null collection yields an empty one rather than null, so callers can use the result
    // unchecked.
    EXPECT_TRUE(SelectPatientPage::SortPatients(nullptr, "Saved", false)->Empty());
}

TEST_F(SelectPatientPageSearchTest, SortLabelsFollowTheTaps) {
    AddPatient("Seen", "Today", {}, true);
    auto page = Open();
    struct Step {
        const char* tap; // null: as constructed
        std::string saved, exam;
    };
    // Tapping the active key flips its direction, and tapping the other key makes it active,
    // descending. The last step shows that a key's direction is not remembered: Saved was left at
    // "^", yet returns as "v" after Exam.
    const std::vector<Step> steps = {
        {nullptr, "Saved v", "Exam"}, {"Saved", "Saved ^", "Exam"}, {"Exam", "Saved", "Exam v"},
        {"Exam", "Saved", "Exam ^"},  {"Saved", "Saved v", "Exam"},
    };
    for (const auto& s : steps) {
        if (s.tap) (std::string(s.tap) == "Saved" ? page->txtSortSaved : page->txtSortExam)->PerformTap();
        EXPECT_EQ(page->txtSortSaved->Text(), s.saved) << (s.tap ? s.tap : "start");
        EXPECT_EQ(page->txtSortExam->Text(), s.exam) << (s.tap ? s.tap : "start");
    }
}

TEST_F(SelectPatientPageSearchTest, ScopesAndSearchesShowTheirHeadersPillsAndPrompt) {
    AddPatient("Doe", "Jane", {{"emrid", "E-1"}});
    AddPatient("Roe", "Rick", {{"emrid", "E-2"}}, true);
    auto page = Open();
    // A text search leaves no scope active, which shows here as "-".
    const auto pill = [&] { return page->mActiveScope.value_or("-"); };
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string header, scope;
        size_t rows;
        Visibility prompt;
    };
    // The prompt to search all locations is expected only after a search with a name in it,
    // whether or not that search found rows.
    const std::vector<Case> cases = {
        {"All", [&] { page->scopeAll->PerformTap(); }, "All Patients", "All", 2, Visibility::Collapsed},
        {"search by last name", [&] { page->txtLastname->Text("Do"); page->btnSearch->PerformClick(); },
         "Results", "-", 1, Visibility::Visible},
        {"Enter in the first-name box", [&] {
             // The last name still holds "Do" from the step before; left there, it would be part
             // of this search too.
             page->txtLastname->Text("");
             page->txtFirstname->Text("Nobody");
             page->txtFirstname->PerformKeyUp(Platform::Xaml::VirtualKey::Enter);
         }, "No Matching Patients Found", "-", 0, Visibility::Visible},
        {"a blank search with a middle initial: Recent", [&] {
             // A middle initial alone does not count as a search, so the page falls back to
             // Recent. Of the two patients, only the one added with the trailing true is listed
             // there.
             page->txtFirstname->Text("");
             page->txtMiddleInitial->Text("Q");
             page->btnSearch->PerformClick();
         }, "Recent Patients", "Recent", 1, Visibility::Collapsed},
        {"Unsaved without images", [&] { page->scopeUnsaved->PerformTap(); }, "No Unsaved Images", "Unsaved", 0,
         Visibility::Collapsed},
        {"Today without activity", [&] { page->scopeToday->PerformTap(); }, "No Activity Today", "Today", 0,
         Visibility::Collapsed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        Settle(*page);
        EXPECT_EQ(page->txtListViewResultsHeader->Text(), c.header);
        EXPECT_EQ(pill(), c.scope);
        EXPECT_EQ(page->listViewResults->ItemCount(), c.rows);
        EXPECT_EQ(page->searchAllLocationsMessage->Visibility(), c.prompt);
        EXPECT_EQ(page->progressRing->Visibility(), Visibility::Collapsed);
    }
    // The last step left Today active, so it has full opacity while Recent is dimmed.
    EXPECT_DOUBLE_EQ(page->scopeRecent->Opacity(), 0.72);
    EXPECT_DOUBLE_EQ(page->scopeToday->Opacity(), 1.0);
}

TEST_F(SelectPatientPageSearchTest, ThePromptSearchesAllLocationsFromThenOn) {
    // The patient gets a location id of its own, so the first search misses it and the same name
    // is found only once all locations are searched.
    AddPatient("Far", "Away", {{"locationid", cloud.NextId()}});
    auto page = Open();
    page->txtLastname->Text("Far");
    page->btnSearch->PerformClick();
    Settle(*page);
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "No Matching Patients Found");
    ASSERT_EQ(page->searchAllLocationsMessage->Visibility(), Visibility::Visible);
    page->searchAllLocationsMessage->PerformTap();
    Settle(*page);
    EXPECT_EQ(page->searchAllLocationsMessage->Visibility(), Visibility::Collapsed);
    EXPECT_EQ(Names(*page), std::vector<std::string>{"Far,Away"});
    // The choice must outlast this search: it is held in the App flag and also written to the
    // settings as text.
    EXPECT_TRUE(App::aSearchAllLocations);
    EXPECT_EQ(App::mAppSettings().LookupString("searchalllocations"), "true");
    const auto searches = cloud.RequestsTo("POST", "/Patient/search");
    ASSERT_FALSE(searches.empty());
    // The "?" default tells a request that lacks the field from one that sends it empty; only the
    // latter passes.
    EXPECT_EQ(nlohmann::json::parse(searches.back().Body).value("locationid", std::string("?")), "")
        << "the location sent is empty text";
}

// Images with a patient id group by that id, even when their names differ. Images without one
// group by last name, first name, birth date and EMR id together. In both cases the latest capture
// supplies the row's name and modality.
TEST_F(SelectPatientPageSearchTest, UnsavedRowsGroupByPatientOrByDemographics) {
    auto page = Open();
    const Guid known = Guid::NewGuid();
    const auto img = [](Guid patient, const std::string& last, int64_t dob, const std::string& emr, int64_t capture,
                        const char* modality, bool ignored = false) {
        auto i = std::make_shared<Img>();
        i->Id = Guid::NewGuid();
        i->PatientId = patient;
        i->PatientLastName = last;
        i->PatientFirstName = std::string("Ann");
        i->PatientDob = dob;
        i->PatientEmrId = emr;
        i->CaptureDate = capture;
        // A null modality leaves the name unset, which is a different input from the blank "  "
        // used below.
        if (modality) i->ModalityName = std::string(modality);
        i->ignored = ignored;
        return i;
    };
    auto unsaved = std::make_shared<StorageMgr::ImgCollection>(std::vector<std::shared_ptr<Img>>{
        img(Guid::Empty(), "Nox", 100, "E1", 5000, nullptr),
        img(Guid::Empty(), "Nox", 100, "E1", 9000, "OCT"),   // same four values: one row
        img(Guid::Empty(), "Nox", 100, "E2", 7000, "Fundus"), // another EMR id: a row of its own
        img(known, "Ida", 0, "", 3000, "  "),
        img(known, "Ida-late", 0, "", 8000, "Visual Field"),  // the latest image names the row
        img(Guid::Empty(), "Ghost", 1, "", 1, "X", true),      // ignored: no row
    });
    // The store's unsaved list as Load30UnsavedImgsAsync leaves it.
    ASSERT_TRUE(store->UnsavedImgs());
    // The list is emptied and refilled in place, so whoever already holds this collection sees the
    // new images.
    store->UnsavedImgs()->Clear();
    for (const auto& i : unsaved->Snapshot()) store->UnsavedImgs()->Append(i);
    const auto rows = page->BuildUnsavedPatientRows();
    ASSERT_EQ(rows->Size(), 3u);
    struct Expect {
        std::string last, emr, modality;
        int count;
        int64_t capture;
        bool hasId;
    };
    // Rows are compared by index, so their order counts; it is not by capture time, as 8000 comes
    // before 9000. A count of 2 includes the image whose modality is unset or blank.
    const std::vector<Expect> expected = {
        {"Ida-late", "", "Visual Field", 2, 8000, true},
        {"Nox", "E1", "OCT", 2, 9000, false},
        {"Nox", "E2", "Fundus", 1, 7000, false},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& r = rows->GetAt(i);
        SCOPED_TRACE(expected[i].last + " " + expected[i].emr);
        EXPECT_EQ(r->Lastname, expected[i].last);
        EXPECT_EQ(r->EMRId.value_or(""), expected[i].emr);
        EXPECT_EQ(r->ModalityName.value_or(""), expected[i].modality);
        EXPECT_EQ(r->ModalityCount, expected[i].count);
        EXPECT_EQ(r->LastCaptureDate, expected[i].capture);
        // A row's created date is filled from its latest capture, so both must give the same
        // milliseconds.
        EXPECT_EQ(DateTimeUtils::ConvertDateTimeOffsetToMillis(r->LastCreated), expected[i].capture);
        EXPECT_EQ(!r->Id().IsEmpty(), expected[i].hasId);
    }
}

} // namespace
} // namespace SelectPatientTest
