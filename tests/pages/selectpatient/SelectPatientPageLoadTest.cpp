/*
 * Opens the page with different parameters, window sizes and session states, then checks what it
 * shows, asks of the cloud and writes back. A test seeds the fixture's cloud and scripts dialogs
 * before it calls Open, because the load has already run by the time Open hands back the page.
 * After that it drives controls directly and drains queued work with RunUntilIdle before it looks
 * at the results. Request counts serve as evidence of where the data came from: the store, or a
 * call to the cloud.
 */
#include "SelectPatientPageFixture.h"

#include "shell/ShellStatus.h"
#include "storage/StorageMgr.h"

#include <QTest>

namespace SelectPatientTest {
namespace {

using Platform::Xaml::Panel;

class SelectPatientPageLoadTest : public PageFixture {};

// Compares shared pointers, so it finds this very element and not an equal one, and looks only at
// direct children. An empty panel gives false.
bool Holds(const Panel& panel, const std::shared_ptr<Platform::Xaml::FrameworkElement>& child) {
    for (size_t i = 0; i < panel.ChildCount(); ++i) {
        if (panel.ChildAt(i) == child) return true;
    }
    return false;
}

TEST_F(SelectPatientPageLoadTest, TheFirstSearchFollowsTheSendingPageAndTheParameter) {
    // "Doe" begins both Doe and Doerr, so the name search must return both. Only Seen is added
    // with the last argument true, and only Seen may appear in the recent list.
    const Json doe = AddPatient("Doe", "Jane", {{"emrid", "E-1"}});
    AddPatient("Doerr", "Max", {{"emrid", "E-2"}});
    const Json seen = AddPatient("Seen", "Today", {}, true);
    struct Case {
        const char* what;
        std::function<std::any()> parameter;
        bool preloadStore; // the data store already holds every patient
        std::vector<std::string> names;
        std::string header;
        bool ringShown; // the results ring was switched on during the load
        std::string lastNameBox;
    };
    const std::vector<Case> cases = {
        {"login with the id of a loaded patient: that one row, no ring",
         [&] {
             auto p = FromPage(PageTypes::LoginPage);
             p.PatientId(Guid::ParseOrEmpty(doe["id"].get<std::string>()));
             return std::any(p);
         },
         true, {"Doe,Jane"}, "Results", false, ""},
        {"login with the id of a patient not loaded: the cloud's record",
         [&] {
             auto p = FromPage(PageTypes::LoginPage);
             p.PatientId(Guid::ParseOrEmpty(doe["id"].get<std::string>()));
             return std::any(p);
         },
         false, {"Doe,Jane"}, "Results", true, ""},
        {"login with a name: the name search, shown in the form",
         [] {
             auto p = FromPage(PageTypes::LoginPage);
             p.Lastname(std::string("Doe"));
             return std::any(p);
         },
         false, {"Doe,Jane", "Doerr,Max"}, "Results", true, "Doe"},
        {"another page with a patient: the recent list",
         [&] {
             auto p = FromPage(PageTypes::GalleryGridPage);
             p.PatientId(Guid::ParseOrEmpty(doe["id"].get<std::string>()));
             return std::any(p);
         },
         false, {"Seen,Today"}, "Recent Patients", true, ""},
        {"no parameter: the recent list", [] { return std::any(); }, false, {"Seen,Today"}, "Recent Patients", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each case: without it the second case would find Doe already loaded by
        // the first, and no cloud lookup would be needed.
        store = StorageMgr::InstallFreshInstance();
        StorageMgr::RegisterWithLowerLayers();
        if (c.preloadStore) Call(DataStoreMethod::LoadAllPatientsAsync, [&] {
            DataStoreMethodArgs a;
            a.LocationId = cloud.DefaultLocationId();
            return a;
        }());
        // Taken after the preload, so that the preload's own requests are not mistaken for a
        // lookup by the page.
        const size_t queriesBefore = CountRequests("GET", "/Patient");
        auto page = Open(c.parameter());
        EXPECT_EQ(Names(*page), c.names);
        EXPECT_EQ(page->txtListViewResultsHeader->Text(), c.header);
        EXPECT_EQ(page->progressRing->Visibility(), Visibility::Collapsed);
        EXPECT_EQ(page->txtLastname->Text(), c.lastNameBox);
        EXPECT_EQ(page->txtDobYear->Text(), "") << "no date of birth is no date in the form";
        // With the store preloaded the row must come from memory, so the count may not move. Where
        // ringShown is true a request is allowed and the count is not compared.
        if (!c.ringShown) { EXPECT_EQ(CountRequests("GET", "/Patient"), queriesBefore) << "no lookup of the id"; }
        // The page leaves and its pending work is drained before the next case replaces the store
        // under it.
        frame->Navigate(PageTypes::ConfigPage);
        rt.RunUntilIdle();
    }
}

TEST_F(SelectPatientPageLoadTest, AnExpiredSessionLoadsNothing) {
    AddPatient("Seen", "Today", {}, true);
    // The token counts as expired, the refresh is refused and the resulting dialog gets its OK.
    // The three are arranged before Open because the load itself runs into them.
    validator->expired.insert("fake-access-token");
    cloud.ScriptRefresh(false);
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::Click("OK"));
    auto page = Open();
    // An unset list, not an empty one: the load stopped before it assigned any result.
    EXPECT_FALSE(page->mPatients);
    EXPECT_EQ(CountRequests("GET", "/Patient/today"), 0u);
    EXPECT_EQ(CountRequests("GET", "/Device"), 0u);
    EXPECT_EQ(CountRequests("GET", "/Patient/v2/recent"), 0u);
    EXPECT_EQ(page->txtTodayUnsavedStat->Text(), "0") << "no count taken";
}

TEST_F(SelectPatientPageLoadTest, UprightAndWideArrangementsMoveTheRailAndCompactTheBar) {
    ShellStatus status; // the shared status line the page places beside the logo
    App::UpdateLiveTower(true, "Uploading 2 images", false);
    AddPatient("Seen", "Today", {{"emrid", "E-9"}, {"dob", 315532800000}}, true);
    cloud.AddDevice({{"name", "Cirrus 5000"}, {"imagecount", 12}});
    cloud.AddDevice({{"name", "HFA3"}, {"imagecount", 0}});
    auto page = Open({}, 768, 1024);
    // Upright, the feed and the unsaved button sit in SearchForm; wide, the same two elements sit
    // in Panel1. The button is checked in both panels, since a move must also take it out of the
    // old one.
    EXPECT_TRUE(Holds(*page->SearchForm, page->boxActivityFeed));
    EXPECT_TRUE(Holds(*page->SearchForm, page->btnUnsaved));
    EXPECT_FALSE(Holds(*page->Panel1, page->btnUnsaved));
    for (auto* b : {page->btnActionBarGlobalPatient.get(), page->btnActionBarGlobalMore.get(),
                    page->btnActionBarGlobalUnsaved.get(), page->btnActionBarGlobalDicomHub.get(),
                    page->btnActionBarGlobalConnections.get()}) {
        EXPECT_TRUE(b->IsCompact()) << b->Name();
    }
    EXPECT_FALSE(page->btnActionBarGlobalConfig->IsCompact()) << "left as it is";
    EXPECT_EQ(page->txtActionBarUsername->Margin().Right, 12);
    Grab("SelectPatientPage-upright.png");

    // The handler gets the new size directly, then the widget is resized to match, so that the
    // arrangement and the grabbed picture agree.
    page->Window_SizeChanged({1366, 768});
    window->Widget()->resize(1366, 768);
    rt.RunUntilIdle();
    EXPECT_TRUE(Holds(*page->Panel1, page->boxActivityFeed));
    EXPECT_TRUE(Holds(*page->Panel1, page->btnUnsaved));
    EXPECT_FALSE(Holds(*page->SearchForm, page->btnUnsaved));
    EXPECT_FALSE(page->btnActionBarGlobalPatient->IsCompact());
    EXPECT_EQ(page->txtActionBarUsername->Margin().Right, 30);
    EXPECT_EQ(page->txtActionBarUsername->Text(), "ana@clinic.test");
    ASSERT_EQ(page->canvasLiveTower->ChildCount(), 3u) << "ring, logo and text";
    EXPECT_EQ(Platform::Xaml::Canvas::GetTop(*status.aLiveTowerProgressTextGrid), 62);
    Grab("SelectPatientPage-wide.png");
    // Leaves the page while status, a local of this test, still exists.
    frame->Navigate(PageTypes::ConfigPage);
    rt.RunUntilIdle();
}

// The More menu over the rail closes as a menu does, with the user's own keys and clicks:
// Escape, More again, or a click on the page (which goes on to what was clicked).
TEST_F(SelectPatientPageLoadTest, TheMoreMenuClosesWithEscapeWithMoreAgainAndWithAClickElsewhere) {
    AddPatient("Seen", "Today", {}, true);
    auto page = Open({}, 1280, 800);
    // Laid out as on screen, so that the menu opens under its button.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    auto* more = page->btnActionBarGlobalMore->Widget();
    const auto clickMore = [&] { QTest::mouseClick(more, Qt::LeftButton, {}, QPoint(10, 10)); };
    clickMore();
    ASSERT_TRUE(page->moreMenu->IsOpen());
    Grab("select-patient-more-open.png");
    const struct {
        const char* what;
        std::function<void()> close;
    } ways[] = {
        {"Escape", [&] { QTest::keyClick(more, Qt::Key_Escape); }},
        {"More again", clickMore},
        {"a click on the search box", [&] { QTest::mouseClick(page->txtLastname->Widget(), Qt::LeftButton, {}, QPoint(5, 5)); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        // The first way finds the menu open from the click above. Later ways find it closed by the
        // one before and open it again; "More again" then closes it with the same click that
        // opened it.
        if (!page->moreMenu->IsOpen()) clickMore();
        ASSERT_TRUE(page->moreMenu->IsOpen());
        way.close();
        rt.RunUntilIdle();
        EXPECT_FALSE(page->moreMenu->IsOpen());
        // Checks the popup widget as well as the menu's own state, because the two could differ.
        EXPECT_FALSE(page->moreMenu->PopupWidget()->isVisible());
    }
    // Depends on the search box being the last entry of ways: the focus comes from that click.
    EXPECT_TRUE(page->txtLastname->Widget()->hasFocus()) << "the click that closed the menu reached the box";
    Grab("select-patient-more-closed.png");
}

TEST_F(SelectPatientPageLoadTest, PageStateKeepsNonBlankBoxesAndTheValidatedDate) {
    auto page = Open();
    auto state = std::make_shared<SessionDictionary>();
    (*state)["lastname"] = std::string("Kept");
    page->txtLastname->Text("   ");
    page->txtFirstname->Text("Ann");
    page->dateDOB.Date = Platform::Runtime::DateTime(1980, 7, 4);
    // The arguments share the dictionary, so what the handler writes can be read through state
    // below.
    SaveStateEventArgs save{state};
    page->navigationHelper_SaveState(save);
    EXPECT_EQ(std::any_cast<std::string>((*state)["lastname"]), "Kept") << "a blank box keeps the saved entry";
    EXPECT_EQ(std::any_cast<std::string>((*state)["firstname"]), "Ann");
    // Milliseconds since 1970 at UTC midnight: 4 July 1980 is day 3837, and 3837 * 86,400,000 =
    // 331,516,800,000.
    EXPECT_EQ(std::any_cast<int64_t>((*state)["dobmillis"]), 331516800000);
    EXPECT_EQ(state->count("emrid"), 0u);
    EXPECT_EQ(page->canvasLiveTower->ChildCount(), 0u) << "the status line is handed on";
}

TEST_F(SelectPatientPageLoadTest, APickOpensTheGalleryOrReturnsToTheSaveImagesPage) {
    AddPatient("Seen", "Today", {}, true);
    for (const char* sender : {PageTypes::GalleryGridPage, PageTypes::SaveImgsPage}) {
        SCOPED_TRACE(sender);
        // Forgets the arrival recorded by the pass before, so the comparison below sees one pick
        // only.
        arrivals.clear();
        auto page = Open(FromPage(sender));
        ASSERT_EQ(page->listViewResults->ItemCount(), 1u);
        page->listViewResults->PerformItemClick(0);
        rt.RunUntilIdle();
        EXPECT_EQ(store->CurrentPatient()->Lastname, "Seen");
        // The pick must arrive at the page named by the sender. substr(9) drops the first nine
        // characters of the page type's string, which leaves the short name that arrivals holds.
        EXPECT_EQ(arrivals, std::vector<std::string>{std::string(sender).substr(9)});
    }
}

} // namespace
} // namespace SelectPatientTest
