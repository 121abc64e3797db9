/*
 * Drives the patient page's form by typing, tapping and clicking, then checks the box texts,
 * dialogs, cloud requests and page changes that follow. A test puts patients or faults into the
 * fake cloud, opens the page, scripts the dialog answers, acts, and calls Settle before it looks,
 * because a click's handler goes on working after the click returns. Answers have to be scripted
 * before the act that brings up their dialog. Steps within a test build on each other: the form's
 * values, its Add or Update mode and the bar that a failed search puts on Add carry over from one
 * step to the next.
 */
#include "SelectPatientPageFixture.h"

#include "fakes/FakeCloud.h"
#include "model/DateTimeUtils.h"
#include "storage/StorageMgr.h"
#include "support/ScopedTimeZone.h"

namespace SelectPatientTest {
namespace {

using Answer = Platform::Xaml::HeadlessDialogService::Answer;
using Platform::Xaml::TextBlock;

class SelectPatientPageFormTest : public PageFixture {
protected:
    // The first text block of the result row at index, as a right tap finds it.
    static TextBlock* RowText(SelectPatientPage& page, size_t index) {
        auto* container = page.listViewResults->ContainerFromIndex(index);
        // Held as a std::function with a spelled-out return type because the lambda calls itself.
        // It looks at an element before its children and stops at the first match, so the result
        // is the first text block in tree order.
        std::function<TextBlock*(Platform::Xaml::FrameworkElement*)> find = [&](Platform::Xaml::FrameworkElement* e) -> TextBlock* {
            if (auto* t = dynamic_cast<TextBlock*>(e)) return t;
            for (auto* child : e->LogicalChildren()) {
                if (auto* t = find(child)) return t;
            }
            return nullptr;
        };
        // A row without a container gives null. The tests tap the result straight away, so they
        // must ask only for rows that are in the list at that moment.
        return container ? find(container) : nullptr;
    }

    // Goes through TypeText, so the date boxes filter the input as they do for a user. Typing
    // replaces what a box held, which lets the table test call this again and again on one page.
    // The middle initial and gender are left as they were.
    void Fill(SelectPatientPage& page, const std::string& last, const std::string& first, const std::string& month,
              const std::string& day, const std::string& year, const std::string& emr) {
        page.txtLastname->TypeText(last);
        page.txtFirstname->TypeText(first);
        page.txtDobMonth->TypeText(month);
        page.txtDobDay->TypeText(day);
        page.txtDobYear->TypeText(year);
        page.txtEmrId->TypeText(emr);
    }

    // Gives an empty string when no dialog has come up, so a comparison with an expected title
    // fails instead of reading the back of an empty list.
    std::string LastDialogTitle() const {
        const auto shown = dialogs->Shown();
        return shown.empty() ? std::string() : shown.back().Title;
    }
};

TEST_F(SelectPatientPageFormTest, ValidationNamesTheFirstMissingValueInEveryZone) {
    struct Case {
        const char* what;
        std::string last, first, month, day, year, emr;
        std::string title; // empty: valid
    };
    // Each rejected row spoils a single value and leaves the others good, so the title shows which
    // check caught it. Two rows sit on either side of the limit set below: with 1 January 2030 as
    // the latest day, 01/01/2030 passes and 01/02/2030 does not.
    const std::vector<Case> cases = {
        {"blank last name", "   ", "Ann", "07", "04", "1985", "E1", "Please specify a Lastname"},
        {"no first name", "Lee", "", "07", "04", "1985", "E1", "Please specify a Firstname"},
        {"two-digit year", "Lee", "Ann", "07", "04", "85", "E1", "Please specify Date of Birth"},
        {"no such day", "Lee", "Ann", "02", "30", "1990", "E1", "Please specify Date of Birth"},
        {"tomorrow", "Lee", "Ann", "01", "02", "2030", "E1", "Please specify Date of Birth"},
        {"no EMR id", "Lee", "Ann", "07", "04", "1985", " ", "Please specify an EMRID"},
        {"today is accepted", "Lee", "Ann", "01", "01", "2030", "E1", ""},
        {"a leap day", "Lee", "Ann", "02", "29", "1996", "E1", ""},
    };
    // In these zone strings the number counts hours west of Greenwich, so PST8PDT lies 8 hours
    // behind UTC in winter and AEST-10 lies 10 hours ahead. Local midnight in the latter is 14:00
    // UTC of the day before, so mixing local and UTC dates would move a birth date by a day in one
    // of the zones.
    for (const char* zone : {"PST8PDT", "EET-2", "AEST-10"}) {
        // Set before the page opens, so that its load already runs in this zone.
        TestKit::ScopedTimeZone tz(zone);
        auto page = Open();
        // The latest accepted birth day: the load's moment, here 1 January 2030 midday local time.
        page->dateDOB.MaxYear = Platform::Runtime::DateTime(2030, 1, 1, 12, 0, 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(zone) + ": " + c.what);
            Fill(*page, c.last, c.first, c.month, c.day, c.year, c.emr);
            // Scripted only for rows that should be rejected; an accepted row shows no dialog and
            // would leave the answer behind for a later one.
            if (!c.title.empty()) dialogs->Script(Answer::Click("OK"));
            auto valid = page->GetFormValuesWithValidation();
            const bool ok = rt.RunToCompletion(valid);
            EXPECT_EQ(ok, c.title.empty());
            // An accepted row is not compared, since the last title can still be that of an
            // earlier row.
            if (!c.title.empty()) { EXPECT_EQ(LastDialogTitle(), c.title); }
            if (ok) {
                // The UTC midnight of the typed date, whatever the zone.
                const auto expected = DateTimeUtils::ConvertDOBToMillis(
                    Platform::Runtime::DateTime(std::stoi(c.year), std::stoi(c.month), std::stoi(c.day)));
                EXPECT_EQ(page->mDobMillis, expected);
                // Shown again as typed.
                page->SetFormValues();
                // Month and day have to come back with their leading zeros, as in 02/29/1996, not
                // 2/29/1996.
                EXPECT_EQ(page->txtDobMonth->Text() + "/" + page->txtDobDay->Text() + "/" + page->txtDobYear->Text(),
                          c.month + "/" + c.day + "/" + c.year);
            }
        }
        // Read after the last row. The last rejection in the table is the one for the EMR id, and
        // the two accepted rows after it must not leave the focus elsewhere.
        EXPECT_EQ(Platform::Xaml::FrameworkElement::FocusedElement(), page->txtEmrId.get()) << "the EMR box took the focus";
        // Leaves the patient page while its zone is still set, and lets the work of leaving
        // finish, so the next round starts with a newly opened page.
        frame->Navigate(PageTypes::ConfigPage);
        rt.RunUntilIdle();
    }
}

TEST_F(SelectPatientPageFormTest, TheDateBoxesTakeDigitsOnlyAndCompleteTwoDigits) {
    auto page = Open();
    struct Step {
        Platform::Xaml::TextBox* box;
        std::string typed, shown;
    };
    // The rows run in order on the same boxes. After 5, typing 5a leaves 5: the letter is dropped
    // and the old digit replaced. The year box also drops a leading zero, so 0 leaves nothing and
    // 0198 leaves 198.
    const std::vector<Step> steps = {
        {page->txtDobMonth.get(), "5", "5"},  {page->txtDobMonth.get(), "5a", "5"}, {page->txtDobDay.get(), "7", "7"},
        {page->txtDobYear.get(), "0", ""},    {page->txtDobYear.get(), "0198", "198"}, {page->txtDobYear.get(), "1985", "1985"},
    };
    for (const auto& s : steps) {
        s.box->TypeText(s.typed);
        EXPECT_EQ(s.box->Text(), s.shown) << s.typed;
    }
    page->txtDobMonth->Focus();
    page->txtDobDay->Focus(); // the month box loses the focus: only the month is completed
    EXPECT_EQ(page->txtDobMonth->Text(), "05");
    // Typing in the year box earlier did not complete the day either; it stays 7 until the focus
    // moves off it below.
    EXPECT_EQ(page->txtDobDay->Text(), "7");
    page->txtDobYear->Focus();
    EXPECT_EQ(page->txtDobDay->Text(), "07");
}

TEST_F(SelectPatientPageFormTest, RightTapLoadsThePatientAndUpdateSearchesAgain) {
    // The birth date is 5663 days of 86400000 ms after 1 January 1970, which is 4 July 1985 and
    // shows as 07/04/1985. The last argument adds the patient to today's list, which the page
    // shows on opening.
    AddPatient("Lee", "Ann", {{"middleinitial", "Q"}, {"emrid", "E1"}, {"dob", 489283200000}, {"gender", true}}, true);
    AddPatient("Moe", "Bo", {{"emrid", "E2"}, {"dob", 5788800000}}, true);
    auto page = Open();
    ASSERT_EQ(Names(*page), (std::vector<std::string>{"Lee,Ann", "Moe,Bo"}));
    auto* other = page->listViewResults->ContainerFromIndex(0);
    other->PerformRightTap(); // not on a text: nothing
    EXPECT_EQ(page->btnAdd->Content(), "Add");
    RowText(*page, 0)->PerformRightTap();
    EXPECT_EQ(page->txtMiddleInitial->Text(), "Q");
    EXPECT_EQ(page->txtDobMonth->Text() + "/" + page->txtDobDay->Text() + "/" + page->txtDobYear->Text(), "07/04/1985");
    EXPECT_EQ(page->comboGender->SelectedIndex(), 1) << "M";
    // Moe has no middle initial and no gender. Loading this row over Lee's has to blank the Q and
    // move the gender to N/A, or an update would write Lee's values to Moe.
    RowText(*page, 1)->PerformRightTap();
    EXPECT_EQ(page->txtMiddleInitial->Text(), "");
    EXPECT_EQ(page->comboGender->SelectedIndex(), 2) << "N/A";
    EXPECT_EQ(page->btnAdd->Content(), "Update");
    EXPECT_EQ(page->btnSearch->Visibility(), Visibility::Collapsed);
    EXPECT_EQ(page->btnCancel->Visibility(), Visibility::Visible);

    page->txtLastname->TypeText("Moeller");
    page->btnAdd->PerformClick();
    Settle(*page);
    // The page still holds the updated patient's id although the form has gone back to Add mode,
    // so the path can be built from it.
    const auto puts = cloud.RequestsTo("PUT", "/Patient/" + page->mPatientId.ToString());
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(puts[0].Body).value("lastname", std::string()), "Moeller");
    EXPECT_EQ(page->btnAdd->Content(), "Add");
    EXPECT_TRUE(page->btnAdd->IsEnabled());
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "Results");
    // Lee is gone from the list: it was searched again with the edited values, not merely redrawn
    // with the new name.
    EXPECT_EQ(Names(*page), std::vector<std::string>{"Moeller,Bo"});
}

TEST_F(SelectPatientPageFormTest, OnlyAnExplicitDeleteDeletesAndAFailedCallKeepsFormAndMode) {
    const Json lee = AddPatient("Lee", "Ann", {{"emrid", "E1"}, {"dob", 489283200000}}, true);
    auto page = Open();
    // An ASSERT inside a lambda ends only the lambda, not the test, and needs it to return void.
    const auto loadIntoForm = [&] {
        RowText(*page, 0)->PerformRightTap();
        ASSERT_EQ(page->btnAdd->Content(), "Update");
    };
    // Loaded once only. The steps below rely on Update mode outlasting each cancelled or refused
    // attempt.
    loadIntoForm();
    // Enter is among the dismissals, so the dialog's default must not be the delete.
    for (const auto& answer : {Answer::PressEscape(), Answer::PressEnter(), Answer::CloseWindow(), Answer::Click("Cancel")}) {
        dialogs->Script(answer);
        page->btnDelete->PerformClick();
        Settle(*page);
        EXPECT_EQ(page->btnAdd->Content(), "Update") << "nothing changes";
    }
    EXPECT_TRUE(cloud.RequestsTo("DELETE", "/Patient/" + lee["id"].get<std::string>()).empty());
    const auto delete4 = dialogs->Shown().back();
    EXPECT_EQ(delete4.Title, "Delete Patient");
    EXPECT_EQ(delete4.Content, "Are you sure you want to delete this patient?");

    // A cloud that refuses: an OK dialog, the form and Update mode stay, no navigation.
    cloud.InjectFault("DELETE", "/Patient/{id}", TestKit::CloudFault::WithStatus(500));
    cloud.InjectFault("PUT", "/Patient/{id}", TestKit::CloudFault::WithStatus(500));
    struct Failing {
        const char* what;
        std::function<void()> act;
        std::string dialog;
    };
    // Deleting takes two answers, used in order: the first confirms, the second closes the failure
    // notice. An update is not confirmed, so it needs only the second kind.
    const std::vector<Failing> failing = {
        {"delete", [&] { dialogs->Script(Answer::Click("Delete")); dialogs->Script(Answer::Click("OK")); page->btnDelete->PerformClick(); },
         "Patient not deleted"},
        {"update", [&] { dialogs->Script(Answer::Click("OK")); page->btnAdd->PerformClick(); }, "Patient not updated"},
    };
    for (const auto& f : failing) {
        SCOPED_TRACE(f.what);
        f.act();
        Settle(*page);
        EXPECT_EQ(LastDialogTitle(), f.dialog);
        EXPECT_EQ(page->btnAdd->Content(), "Update");
        EXPECT_TRUE(page->btnAdd->IsEnabled());
        EXPECT_EQ(page->txtLastname->Text(), "Lee");
        EXPECT_TRUE(arrivals.empty());
    }
    cloud.ClearFaults();
    dialogs->Script(Answer::Click("Delete"));
    page->btnDelete->PerformClick();
    Settle(*page);
    // Refused requests are recorded too: one from the failed attempt and one from this delete. The
    // four dismissed dialogs sent none.
    EXPECT_EQ(cloud.RequestsTo("DELETE", "/Patient/" + lee["id"].get<std::string>()).size(), 2u);
    EXPECT_EQ(page->btnAdd->Content(), "Add");
    EXPECT_EQ(page->txtLastname->Text(), "");
    EXPECT_EQ(page->mActiveScope, std::string("Recent"));
}

TEST_F(SelectPatientPageFormTest, AFailedInsertStaysAndASuccessfulOneOpensTheGallery) {
    auto page = Open(FromPage(PageTypes::GalleryGridPage));
    auto previous = std::make_shared<Patient>();
    previous->Lastname = std::string("Before");
    store->CurrentPatient(previous);
    Fill(*page, "  New ", "Nina", "03", "09", "1970", "N-1");
    cloud.InjectFault("POST", "/Patient", TestKit::CloudFault::WithStatus(500));
    dialogs->Script(Answer::Click("OK"));
    // No search has been made in this test, and that alone does not stop Add; the insert reaches
    // the cloud and fails there.
    page->btnAdd->PerformClick();
    Settle(*page);
    EXPECT_EQ(LastDialogTitle(), "Patient not created");
    EXPECT_TRUE(arrivals.empty()) << "the gallery of the patient open before is not opened";
    EXPECT_EQ(page->txtLastname->Text(), "  New ");
    EXPECT_TRUE(page->btnAdd->IsEnabled());

    cloud.ClearFaults();
    // Clicked again without refilling, since the failed attempt left the form as typed. Success
    // shows no dialog, so no answer is scripted.
    page->btnAdd->PerformClick();
    Settle(*page);
    EXPECT_EQ(arrivals, std::vector<std::string>{"GalleryGridPage"});
    ASSERT_TRUE(store->CurrentPatient());
    EXPECT_EQ(store->CurrentPatient()->Lastname, "New") << "saved without the blanks";
    // That is 67 days of 86400000 ms: 31 for January, 28 for February and 8 in March.
    EXPECT_EQ(store->CurrentPatient()->DOB, 5788800000) << "the UTC midnight of 9 March 1970";
}

// A search the cloud could not answer must not read as "no such patient": its header says it
// failed, and Add then creates no one, since the patient may well exist.
TEST_F(SelectPatientPageFormTest, AFailedSearchSaysSoAndAddCreatesNoPatientUntilASearchSucceeds) {
    AddPatient("Doe", "Jane", {{"emrid", "E-1"}, {"dob", 5788800000}});
    auto page = Open();
    const size_t patientsBefore = cloud.Patients().size();
    cloud.InjectFault("POST", "/Patient/search", TestKit::CloudFault::WithStatus(500));
    Fill(*page, "Doe", "Jane", "03", "09", "1970", "E-1");
    page->btnSearch->PerformClick();
    Settle(*page);
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "Search Failed");
    EXPECT_EQ(page->listViewResults->ItemCount(), 0u);
    EXPECT_EQ(page->searchAllLocationsMessage->Visibility(), Visibility::Collapsed)
        << "no prompt to widen a search that found nothing";
    Grab("select-patient-search-failed.png");

    dialogs->Script(Answer::Click("OK"));
    page->btnAdd->PerformClick();
    Settle(*page);
    EXPECT_EQ(LastDialogTitle(), "Patient not created");
    // The title is the same as for an insert the cloud refused, so the text is what tells the two
    // cases apart.
    EXPECT_EQ(dialogs->Shown().back().Content,
              "The last patient search did not complete, so this patient may already exist. Please search again "
              "before adding a new patient.");
    // The path is matched whole: the failed search was a POST to /Patient/search and does not
    // count here.
    EXPECT_EQ(CountRequests("POST", "/Patient"), 0u);
    EXPECT_EQ(cloud.Patients().size(), patientsBefore);
    EXPECT_TRUE(arrivals.empty());
    EXPECT_TRUE(page->btnAdd->IsEnabled());

    // The other lists say so too.
    cloud.InjectFault("GET", "/Patient/today", TestKit::CloudFault::WithStatus(500));
    page->scopeRecent->PerformTap();
    Settle(*page);
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "Recent Patients Could Not Be Loaded");
    // No further fault is set for this list; it fails on those already in force, which last until
    // ClearFaults.
    page->scopeAll->PerformTap();
    Settle(*page);
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "All Patients Could Not Be Loaded");
    EXPECT_EQ(page->listViewResults->ItemCount(), 0u);

    cloud.ClearFaults();
    // The form still holds Jane Doe's values, so the same search is simply repeated.
    page->btnSearch->PerformClick();
    Settle(*page);
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "Results");
    EXPECT_EQ(Names(*page), std::vector<std::string>{"Doe,Jane"});
}

// A search that broke off has found no one: it shows as failed, and the list shown before it,
// which answered another search, does not stay under it.
TEST_F(SelectPatientPageFormTest, ASearchThatBreaksOffShowsAsFailedWithoutTheListBefore) {
    AddPatient("Doe", "Jane", {{"emrid", "E-1"}, {"dob", 5788800000}});
    const Json roe = AddPatient("Roe", "Rick", {{"emrid", "E-2"}});
    // A feed row without its activity values: the search completes it from the patient's images.
    cloud.AddActivity({{"patientid", roe["id"]}, {"lastname", "Roe"}, {"firstname", "Rick"}});
    auto page = Open();
    // TearDown fails a test whose support log has a line with stage=failed, unless this is set.
    // The search that breaks off below writes such a line.
    expectHandlerFailures = true;
    Fill(*page, "Doe", "Jane", "03", "09", "1970", "E-1");
    page->btnSearch->PerformClick();
    Settle(*page);
    ASSERT_EQ(Names(*page), std::vector<std::string>{"Doe,Jane"});

    // The search request itself is still answered. What fails is the image request that completes
    // Roe's feed row; Doe has no such row, so her search did not depend on it.
    cloud.InjectFault("GET", "/Image", TestKit::CloudFault::WithStatus(500));
    // The refused search in the test above scripted no answer. One that breaks off while
    // completing its list brings up a dialog, which needs one.
    dialogs->Script(Answer::Click("OK"));
    Fill(*page, "Roe", "Rick", "03", "09", "1970", "E-2");
    page->btnSearch->PerformClick();
    Settle(*page);
    EXPECT_EQ(LastDialogTitle(), "Patient list not updated");
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "Search Failed");
    EXPECT_EQ(page->listViewResults->ItemCount(), 0u) << ::testing::PrintToString(Names(*page));
}

// A search the cloud answered but whose list could not be completed and shown has not ruled
// the patient out either: Add stays refused until a search's list is on screen.
TEST_F(SelectPatientPageFormTest, ASearchAnsweredButNotShownKeepsAddRefused) {
    const Json doe = AddPatient("Doe", "Jane", {{"emrid", "E-1"}, {"dob", 5788800000}});
    // A feed row without its activity values: the search completes it from the patient's images.
    cloud.AddActivity({{"patientid", doe["id"]}, {"lastname", "Doe"}, {"firstname", "Jane"}});
    auto page = Open();
    expectHandlerFailures = true;
    // The first of two different failures: the cloud refuses the search, which bars Add. The
    // second search is answered but fails on its images, and must not lift that bar.
    cloud.InjectFault("POST", "/Patient/search", TestKit::CloudFault::WithStatus(500));
    Fill(*page, "Doe", "Jane", "03", "09", "1970", "E-1");
    page->btnSearch->PerformClick();
    Settle(*page);
    ASSERT_EQ(page->txtListViewResultsHeader->Text(), "Search Failed");

    cloud.ClearFaults();
    cloud.InjectFault("GET", "/Image", TestKit::CloudFault::WithStatus(500));
    dialogs->Script(Answer::Click("OK"));
    page->btnSearch->PerformClick();
    Settle(*page);
    EXPECT_EQ(LastDialogTitle(), "Patient list not updated");

    dialogs->Script(Answer::Click("OK"));
    page->btnAdd->PerformClick();
    Settle(*page);
    EXPECT_EQ(LastDialogTitle(), "Patient not created");
    EXPECT_EQ(CountRequests("POST", "/Patient"), 0u);

    // Once a search's list is shown, Add creates the patient.
    cloud.ClearFaults();
    page->btnSearch->PerformClick();
    Settle(*page);
    EXPECT_EQ(page->txtListViewResultsHeader->Text(), "Results");
    // The name differs from the one just searched for, and Add still goes through: it is enough
    // that a search's list is on screen, whoever it was for.
    page->txtLastname->Text("New");
    page->btnAdd->PerformClick();
    Settle(*page);
    // One in all, so the refused Add before it sent nothing.
    EXPECT_EQ(CountRequests("POST", "/Patient"), 1u);
}

} // namespace
} // namespace SelectPatientTest
