/*
 * Tests the worklist panel of the configuration page, from its text and colour helpers up to whole
 * runs of its buttons. The helper tests call static methods of the page on made-up states, rows
 * and searches. The others put patients into the fake cloud, sync them into the local SQLite cache
 * where rows are needed, open the page and read its controls back. Order matters there: patients
 * come before the sync, the sync before the page opens, and a dialog's answer is scripted before
 * the click that raises it.
 */
#include "pages/configuration/ConfigPageFixture.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/Formats.h"
#include "support/ScopedTimeZone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace ConfigPageTest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;
using State = LocalDicomModalityWorklistSyncState;
using Platform::Xaml::Color;

// Adds the worklist steps to the page fixture; the cloud, the scripted dialogs and the run loop
// come from the base class.
class Worklist : public ConfigPageFixture {
protected:
    void AddToday(const std::string& last, const std::string& first, const std::string& emr) {
        cloud.AddPatient(Json{{"lastname", last}, {"firstname", first}, {"emrid", emr}}, true);
    }
    // Three patients are synced before the page opens, so its first load already finds E1, E2 and
    // E3 in the cache. The check is an EXPECT because a gtest ASSERT cannot be used in a function
    // that returns a value.
    std::shared_ptr<ConfigPage> OpenSynced() {
        AddToday("Doe", "Jane", "E1");
        AddToday("Roe", "Richard", "E2");
        AddToday("Smith", "Anna", "E3");
        EXPECT_TRUE(LocalDicomModalityWorklistService::Instance()->EnsureFreshCacheAsync("test", false).Succeeded);
        return Open();
    }
    // Goes to the cache file through the sqlite3 command, past the page and its service. The
    // statement is placed between double quotes, so it must not contain one itself. The output is
    // returned as printed, with its final newline.
    std::string MwlSql(const std::string& statement) {
        const auto db = Platform::Storage::ApplicationData::LocalFolderPath() / "corlane-imaging" / "dicom-store" / "index" /
                        "dicom-mwl-cache.db";
        return HubTest::Run("sqlite3 '" + db.string() + "' \"" + statement + "\"").Output;
    }
    // A page that has no row list yet gives an empty vector. A row without a patient id is kept as
    // an empty string, so the length still equals the number of rows shown.
    static std::vector<std::string> Listed(const ConfigPage& page) {
        std::vector<std::string> ids;
        if (page.mListedModalityWorklistEntries) {
            for (const auto& e : page.mListedModalityWorklistEntries->Snapshot()) ids.push_back(e->PatientId.value_or(""));
        }
        return ids;
    }
};

TEST_F(Worklist, StateTexts) {
    // Both times are taken from the runtime clock, because the status is judged by the age of the
    // last success against the present.
    const auto now = Platform::Runtime::Formats::RoundTrip(Platform::Runtime::Clock::Current()->UtcNow(), true);
    const auto old = Platform::Runtime::Formats::RoundTrip(Platform::Runtime::Clock::Current()->UtcNow() - std::chrono::hours(2), true);
    const Color green = Color::FromArgb(0xFF7CFC00), gold = Color::FromArgb(0xFFDAA520), gray = Color::FromArgb(0xFFD3D3D3),
                red = Color::FromArgb(0xFFFF4500);
    const auto state = [](int count, std::optional<std::string> status, std::optional<std::string> success) {
        State s;
        s.CachedEntryCount = count;
        s.LastResultStatus = std::move(status);
        s.LastSuccessUtc = std::move(success);
        return s;
    };
    // The first two rows differ only in the time of the last success, which turns Healthy into
    // Stale after two hours. A success without rows counts as Empty, and a status the page does
    // not know is shown as it stands, in gray.
    const std::vector<std::tuple<std::string, std::optional<State>, std::string, Color>> cases = {
        {"fresh rows", state(3, "success", now), "Healthy", green},
        {"old rows", state(3, "success", old), "Stale", gold},
        {"no rows", state(0, "success", now), "Empty", gray},
        {"cleared", state(0, "cleared", std::nullopt), "Cache cleared", gold},
        {"failed", state(0, "failed", std::nullopt), "Failed", red},
        {"other status", state(0, "partial", std::nullopt), "partial", gray},
        {"no status", state(0, std::nullopt, std::nullopt), "Not initialized", gray},
        {"no state", std::nullopt, "Not initialized", gray},
    };
    for (const auto& [what, s, text, colour] : cases) {
        EXPECT_EQ(ConfigPage::DescribeModalityWorklistStatus(s), text) << what;
        EXPECT_EQ(ConfigPage::GetModalityWorklistStatusColor(s), colour) << what;
    }
    // The known mode is recognised despite outer spaces and capitals. Blank text counts as no
    // mode, and an unknown mode is passed through.
    EXPECT_EQ(ConfigPage::DescribeModalityWorklistSourceMode(std::string(" Corlane-Authoritative-Hub ")), "Corlane authoritative hub");
    EXPECT_EQ(ConfigPage::DescribeModalityWorklistSourceMode(std::string(" ")), "Not initialized");
    EXPECT_EQ(ConfigPage::DescribeModalityWorklistSourceMode(std::string("other")), "other");
    // Unlike the mode, the detail is compared with its exact case: the same text with SOURCE in
    // capitals comes back unchanged.
    EXPECT_EQ(ConfigPage::DescribeModalityWorklistSourceDetail(std::string("source=Patient/today; modalityMap=Modality/dicom")),
              "Corlane Patient/today plus Modality/dicom");
    EXPECT_EQ(ConfigPage::DescribeModalityWorklistSourceDetail(std::string("SOURCE=patient/today; modalityMap=Modality/dicom")),
              "SOURCE=patient/today; modalityMap=Modality/dicom");
    EXPECT_THAT(ConfigPage::DescribeModalityWorklistSourceNote(std::nullopt, std::nullopt),
                StartsWith("The active MWL source will appear"));
    EXPECT_THAT(ConfigPage::DescribeModalityWorklistSourceNote(std::string("other"), std::nullopt),
                StartsWith("This panel is read-only"));

    // In a POSIX zone string the number is what must be added to local time to reach UTC, so EET-2
    // lies two hours ahead. 08:30 UTC therefore reads 10:30 with the offset +02:00.
    TestKit::ScopedTimeZone twoHoursAhead("EET-2");
    EXPECT_EQ(ConfigPage::FormatModalityWorklistTimestamp(std::string("2025-03-10T08:30:00.0000000Z")),
              "2025-03-10 10:30:00 +02:00");
    // Text that does not parse as a time is shown as it is, and blank text becomes None.
    EXPECT_EQ(ConfigPage::FormatModalityWorklistTimestamp(std::string("yesterday")), "yesterday");
    EXPECT_EQ(ConfigPage::FormatModalityWorklistTimestamp(std::string("  ")), "None");
}

TEST_F(Worklist, RowSummaries) {
    // The columns are rows loaded, rows left by the search, the search text and the expected
    // sentence. A blank search reads as no search, outer spaces are trimmed from the quoted text,
    // and matching 3 of 3 has its own wording.
    const std::vector<std::tuple<size_t, size_t, std::string, std::string>> cases = {
        {0, 0, "", "No cached rows available for the active location."},
        {3, 3, "  ", "Loaded 3 cached row(s). Select one to inspect it or remove it from the local cache."},
        {3, 0, " zz ", "Loaded 3 cached row(s). Search \"zz\" matched 0 rows."},
        {3, 3, "e", "Loaded 3 cached row(s). Search \"e\" matches all loaded rows."},
        {3, 1, "doe", "Loaded 3 cached row(s). Search \"doe\" matched 1 row(s)."},
    };
    for (const auto& [total, filtered, search, text] : cases) {
        EXPECT_EQ(ConfigPage::DescribeModalityWorklistCacheRowsStatus(total, filtered, search), text);
    }
}

TEST_F(Worklist, SearchMatchesEveryWordInTheListedFieldsOnly) {
    // Birth date, sex and payload are filled in so that a search for their contents can show they
    // are not looked at.
    LocalDicomModalityWorklistEntry e;
    e.PatientName = "DOE^JANE";
    e.WorklistItemId = "mwl-item-42";
    e.ScheduledStationName = "FUNDUS-ROOM";
    e.ScheduledPerformingPhysicianName = "HOUSE^GREGORY";
    e.PatientBirthDate = "19800101";
    e.PatientSex = "F";
    e.SourcePayloadJson = R"({"secret":"payloadonly"})";
    // The words may come in another order and case than in the name, but each has to be found:
    // "doe smith" fails because no field holds smith. Part of a field is enough, as item-42 in
    // mwl-item-42 shows, and an empty search matches.
    const std::vector<std::tuple<std::string, bool>> cases = {
        {"  jane   doe ", true},   {"Doe Jane", true},        {"doe smith", false}, {"item-42", true},
        {"fundus-room", true},     {"gregory", true},         {"19800101", false},  {"payloadonly", false},
        {"", true},
    };
    for (const auto& [search, matches] : cases) {
        EXPECT_EQ(ConfigPage::MatchesModalityWorklistSearch(&e, search), matches) << search;
    }
    // A null entry is no match even for the empty search, which accepts a real row.
    EXPECT_FALSE(ConfigPage::MatchesModalityWorklistSearch(nullptr, ""));
}

TEST_F(Worklist, AnEmptyCacheOffersNothingToRemove) {
    // No sync ran before this, so the panel shows its starting texts.
    auto page = Open();
    EXPECT_EQ(page->txtMwlCacheRowsStatus->Text(), "No cached rows available for the active location.");
    EXPECT_EQ(page->txtMwlSelectedPatient->Text(), "None selected");
    EXPECT_EQ(page->txtMwlSelectedProcedure->Text(), "None");
    EXPECT_EQ(page->txtMwlSelectedWorklistItem->Text(), "None");
    // The button is disabled, yet its handler can still be called directly, as happens below, and
    // must then cope with having no selection.
    EXPECT_FALSE(page->btnMwlRemoveSelected->IsEnabled());
    EXPECT_FALSE(page->btnMwlClearSearch->IsEnabled());
    EXPECT_EQ(page->txtMwlSourceMode->Text(), "Not initialized");
    EXPECT_EQ(page->txtMwlLastSuccess->Text(), "None");
    EXPECT_EQ(page->txtMwlCachedRows->Text(), "0");
    // Remove with nothing selected only says so.
    Run(*page, page->btnMwlRemoveSelected_Click());
    EXPECT_EQ(page->txtMwlOperationStatus->Text(), "Select a cached MWL row first.");
}

TEST_F(Worklist, AnUnreadableCacheShowsTheLoadFailure) {
    // This must be the same path that MwlSql uses, or the page would find no file and report an
    // empty cache instead of a failure.
    const auto db = Platform::Storage::ApplicationData::LocalFolderPath() / "corlane-imaging" / "dicom-store" / "index" /
                    "dicom-mwl-cache.db";
    // An output stream does not create missing folders, and no sync has made them yet in this
    // test.
    fs::create_directories(db.parent_path());
    { std::ofstream(db, std::ios::binary) << std::string(4096, 'x'); }
    // The stream that wrote the file was a temporary inside its own block, so the content is
    // closed and on disk before the page reads it. A run of x characters has no SQLite header and
    // cannot be opened as a database.
    auto page = Open();
    // The panel handles its own failure: the page's load goes on.
    EXPECT_TRUE(page->FailedLoadSteps().empty());
    EXPECT_EQ(page->txtMwlStatus->Text(), "Load failed");
    // The same red that StateTexts expects for a failed sync.
    EXPECT_EQ(page->txtMwlStatus->Foreground().Color(), Color::FromArgb(0xFFFF4500));
    EXPECT_EQ(page->txtMwlSourceMode->Text(), "Unavailable");
    EXPECT_EQ(page->txtMwlSourceNote->Text(), "Unable to determine the active MWL source.");
    EXPECT_EQ(page->txtMwlCachedRows->Text(), "0");
    EXPECT_FALSE(page->txtMwlLastFailure->Text().empty());
    EXPECT_EQ(page->txtMwlCacheRowsStatus->Text(), "Unable to load cached MWL rows.");
    EXPECT_EQ(page->txtMwlOperationStatus->Text(), "Unable to load MWL cache state.");
    EXPECT_EQ(page->txtMwlSelectedPatient->Text(), "None selected");
}

TEST_F(Worklist, RowsSearchSelectionAndDetail) {
    auto page = OpenSynced();
    EXPECT_EQ(page->txtMwlCachedRows->Text(), "3");
    EXPECT_EQ(page->txtMwlStatus->Text(), "Healthy");
    EXPECT_EQ(page->txtMwlSourceMode->Text(), "Corlane authoritative hub");
    EXPECT_THAT(Listed(*page), ElementsAre("E1", "E2", "E3"));
    page->listViewMwlEntries->SelectedIndex(1);
    EXPECT_THAT(page->txtMwlSelectedPatient->Text(), HasSubstr("E2"));
    EXPECT_TRUE(page->btnMwlRemoveSelected->IsEnabled());
    // The item id is kept because the row's position changes: E2 is at index 1 now and at index 0
    // once the search has narrowed the list.
    const auto selectedId = page->SelectedModalityWorklistEntry()->WorklistItemId;
    // A search that keeps the selected row keeps it selected.
    page->txtMwlSearch->Text("  richard   ROE ");
    // Lets the work started by the text change finish before the list is read.
    rt.RunUntilIdle();
    EXPECT_THAT(Listed(*page), ElementsAre("E2"));
    ASSERT_TRUE(page->SelectedModalityWorklistEntry());
    EXPECT_EQ(page->SelectedModalityWorklistEntry()->WorklistItemId, selectedId);
    // Only the outer spaces of the search are trimmed in the message; the three inner ones stay.
    // The first number is still the 3 loaded rows, not the filtered count.
    EXPECT_EQ(page->txtMwlCacheRowsStatus->Text(), "Loaded 3 cached row(s). Search \"richard   ROE\" matched 1 row(s).");
    EXPECT_TRUE(page->btnMwlClearSearch->IsEnabled());
    // One that drops it clears the detail.
    page->txtMwlSearch->Text("smith");
    rt.RunUntilIdle();
    EXPECT_THAT(Listed(*page), ElementsAre("E3"));
    EXPECT_EQ(page->txtMwlSelectedPatient->Text(), "None selected");
    page->btnMwlClearSearch_Click();
    rt.RunUntilIdle();
    EXPECT_EQ(page->txtMwlSearch->Text(), "");
    EXPECT_THAT(Listed(*page), ElementsAre("E1", "E2", "E3"));
    // From here on the test only arranges the panel for the picture; no expectation follows.
    page->pivotConfigWorkspace->SelectedIndex(1);
    page->pivotDicomSupport->SelectedIndex(2);
    page->listViewMwlEntries->SelectedIndex(0);
    Grab("config-worklist.png");
}

TEST_F(Worklist, TheActionsReportWhatHappened) {
    auto page = OpenSynced();
    // Refresh.
    Run(*page, page->btnMwlRefresh_Click());
    // The status text and the toast word the same result differently, so both are checked.
    EXPECT_EQ(page->txtMwlOperationStatus->Text(), "Refresh completed. Cached rows: 3.");
    EXPECT_EQ(page->ToastTextBlock->Text(), "MWL refresh completed: 3 rows");
    EXPECT_TRUE(page->btnMwlRefresh->IsEnabled());
    // Remove the selected row.
    page->listViewMwlEntries->SelectedIndex(0);
    Run(*page, page->btnMwlRemoveSelected_Click());
    EXPECT_EQ(page->txtMwlOperationStatus->Text(), "Removed selected cached row. Remaining rows: 2.");
    EXPECT_EQ(page->ToastTextBlock->Text(), "MWL cached row removed.");
    // Counts in the database itself, since a row missing from the page's list alone would not
    // prove that it left the cache. The newline is part of what sqlite3 prints.
    EXPECT_EQ(MwlSql("SELECT COUNT(*) FROM mwl_worklist_items;"), "2\n");
    EXPECT_THAT(Listed(*page), ElementsAre("E2", "E3"));
    // A row that a refresh replaced meanwhile is no longer there.
    page->listViewMwlEntries->SelectedIndex(0);
    // Empties the table behind the page's back, while its list still shows E2 and E3 with E2
    // selected.
    MwlSql("DELETE FROM mwl_worklist_items;");
    // The toast text of the earlier removal is still there; blanking it lets the check below show
    // that no new one was written.
    page->ToastTextBlock->Text("");
    Run(*page, page->btnMwlRemoveSelected_Click());
    EXPECT_EQ(page->txtMwlOperationStatus->Text(), "The selected row was no longer present in the local cache.");
    EXPECT_EQ(page->ToastTextBlock->Text(), "");
    // The failed removal also brings the list up to date, so the stale E3 is gone as well.
    EXPECT_TRUE(Listed(*page).empty());
    // Reload and clear.
    Run(*page, page->btnMwlReloadRows_Click());
    EXPECT_EQ(page->txtMwlOperationStatus->Text(), "Reloaded cached MWL rows.");
    Run(*page, page->btnMwlClearCache_Click());
    EXPECT_EQ(page->txtMwlOperationStatus->Text(), "MWL cache cleared.");
    EXPECT_EQ(page->txtMwlStatus->Text(), "Cache cleared");
    EXPECT_TRUE(Dialogs().empty());
}

TEST_F(Worklist, ARefreshThatFailsIsShownAsAFailure) {
    auto page = OpenSynced();
    // The fault is set after OpenSynced, so that the sync which fills the cache still succeeds and
    // only the refresh meets the 500.
    cloud.InjectFault("GET", "/Patient/today", TestKit::CloudFault::WithStatus(500));
    dialogs->Script(Answer::Click("OK"));
    Run(*page, page->btnMwlRefresh_Click());
    EXPECT_THAT(page->txtMwlOperationStatus->Text(), StartsWith("Refresh failed: "));
    // Stops the test here if no dialog was shown, because the next checks index into the list.
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].Title, "MWL Refresh Failed");
    // The dialog holds the bare reason and the status text puts a prefix before it, so both must
    // come from the same failure.
    EXPECT_EQ("Refresh failed: " + Dialogs()[0].Content, page->txtMwlOperationStatus->Text());
    EXPECT_TRUE(page->btnMwlRefresh->IsEnabled());
}

TEST_F(Worklist, TheSourceAuditReportsTheCloudsAnswer) {
    // One patient is added and nothing is synced, so the item count of 1 comes from the cloud's
    // answer and not from cached rows.
    AddToday("Doe", "Jane", "E1");
    auto page = Open();
    Run(*page, page->btnMwlCaptureSourceAudit_Click());
    // Only the beginning is compared, because the folder name that follows is not fixed by the
    // test.
    EXPECT_THAT(page->txtMwlOperationStatus->Text(), StartsWith("Source audit saved. Items: 1. Folder: "));
    EXPECT_EQ(page->ToastTextBlock->Text(), "MWL source audit captured.");
    EXPECT_TRUE(Dialogs().empty());

    // A failing answer is a failure, not a saved audit.
    cloud.InjectFault("GET", "/Patient/today", TestKit::CloudFault::WithStatus(500));
    page->ToastTextBlock->Text("");
    dialogs->Script(Answer::Click("OK"));
    Run(*page, page->btnMwlCaptureSourceAudit_Click());
    EXPECT_THAT(page->txtMwlOperationStatus->Text(), StartsWith("Source audit failed: "));
    // The successful audit showed no dialog, so the single entry belongs to the failing one.
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].Title, "MWL Source Audit Failed");
    EXPECT_EQ(page->ToastTextBlock->Text(), "");
    EXPECT_TRUE(page->btnMwlCaptureSourceAudit->IsEnabled());
}

} // namespace
} // namespace ConfigPageTest
