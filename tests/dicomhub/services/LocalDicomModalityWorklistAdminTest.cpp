/*
 * Exercises the upkeep of the cached worklist: removing items, clearing everything, deriving a
 * state code, concurrent use and the text helpers. Patients added to the simulated cloud reach the
 * cache through a sync, after which the tests change it through the service and compare the
 * returned counts, the stored rows and the log. Time moves by explicit steps of the fixture's
 * clock, so timestamps can be compared exactly and ageing needs no waiting.
 */
#include "dicomhub/services/WorklistFixture.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace WorklistTest {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::ordered_json;
using TalWinRT::App;

class WorklistAdminTest : public WorklistFixture {
protected:
    // Puts three patients on today's list and syncs them into the cache. A fatal assertion in a
    // helper leaves only the helper, so a test that indexes the items has to check their number
    // itself.
    void SyncThree() {
        for (const char* emr : {"E1", "E2", "E3"}) {
            AddToday(Json{{"lastname", std::string("Doe") + emr}, {"emrid", emr}});
        }
        ASSERT_TRUE(Mwl().EnsureFreshCacheAsync("test", false).Succeeded);
    }
};

TEST_F(WorklistAdminTest, RemovalTakesItemsOfTheActiveLocationAndLogsEachRequest) {
    EXPECT_TRUE(Mwl().GetCachedEntriesAsync().empty()) << "before any sync";
    SyncThree();
    const auto items = Mwl().GetCachedEntriesAsync();
    ASSERT_EQ(items.size(), 3u);

    const auto removed = Mwl().RemoveCachedEntriesAsync("ConfigPage.remove-selected", {items[1].WorklistItemId});
    EXPECT_EQ(removed.RemovedCount, 1);
    EXPECT_EQ(removed.RemainingCount, 2);
    ASSERT_TRUE(removed.SyncState);
    // Removing an item leaves the last sync's success in place, so the two items left still count
    // as healthy.
    EXPECT_EQ(removed.SyncState->LastResultStatus, "success");
    EXPECT_EQ(LocalDicomModalityWorklistService::GetEffectiveStateCode(removed.SyncState), "healthy");
    // The same ID again removes nothing, yet the request is logged. The line break in the reason
    // would split the log entry; the expected text below has two spaces in place of the two
    // control characters.
    const auto again = Mwl().RemoveCachedEntriesAsync("ConnectionsDashboard.worklist-remove\r\nx", {items[1].WorklistItemId});
    EXPECT_EQ(again.RemovedCount, 0);
    EXPECT_EQ(again.RemainingCount, 2);
    EXPECT_EQ(Mwl().GetCachedEntriesAsync().size(), 2u);

    // Without an active location nothing is removed and nothing is logged.
    App::aLocationId = std::nullopt;
    // Unsets the location on the store's side too, while handing back the two remaining items, so
    // a removal that ignored the missing location would have rows to delete.
    Store().ReplaceEntriesAsync(std::nullopt, "corlane-authoritative-hub", "x", Store().GetEntriesAsync(cloud.DefaultLocationId()),
                                std::nullopt, std::nullopt, std::nullopt, "success", std::nullopt);
    const auto nowhere = Mwl().RemoveCachedEntriesAsync("ConfigPage.remove-selected", {items[0].WorklistItemId});
    EXPECT_EQ(nowhere.RemovedCount, 0);
    EXPECT_EQ(nowhere.RemainingCount, 2);
    EXPECT_EQ(MwlSql("SELECT COUNT(*) FROM mwl_worklist_items;"), "2\n");

    std::vector<std::string> removals;
    for (const auto& line : LogMessages("DicomMwl")) {
        // Comparing at position 0 makes this a prefix test, which leaves out sync lines and others
        // in the same log.
        if (line.rfind("stage=cache-entry-removed", 0) == 0) removals.push_back(line);
    }
    EXPECT_THAT(removals,
                ElementsAre("stage=cache-entry-removed removedCount=1 remainingCount=2 detail=reason:ConfigPage.remove-selected",
                            "stage=cache-entry-removed removedCount=0 remainingCount=2 "
                            "detail=reason:ConnectionsDashboard.worklist-remove  x"));
}

TEST_F(WorklistAdminTest, ClearEmptiesEveryLocationAndForgetsTheSuccess) {
    SyncThree();
    const auto before = Mwl().GetSyncStateAsync();
    // Separates the time of the clear from that of the sync; otherwise the two timestamps checked
    // below would be equal and prove nothing.
    runtime.AdvanceBy(1min);
    Mwl().ClearCacheAsync("ConfigPage.manual-clear");
    const auto state = Mwl().GetSyncStateAsync();
    ASSERT_TRUE(state);
    EXPECT_EQ(LocalDicomModalityWorklistService::GetEffectiveStateCode(state), "cleared");
    EXPECT_EQ(state->LastSuccessUtc, std::nullopt);
    EXPECT_EQ(state->LastFailureDetail, std::nullopt);
    // A clear is not a sync attempt, so the earlier attempt time has to survive it.
    EXPECT_EQ(state->LastAttemptUtc, before->LastAttemptUtc);
    EXPECT_EQ(state->LastClearedUtc, NowText());
    EXPECT_EQ(state->ActiveLocationId, cloud.DefaultLocationId());
    EXPECT_EQ(state->CachedEntryCount, 0);
    // Counts the whole table with no filter on location.
    EXPECT_EQ(MwlSql("SELECT COUNT(*) FROM mwl_worklist_items;"), "0\n");
    EXPECT_EQ(LogMessages("DicomMwl").back(), "stage=cache-cleared detail=reason:ConfigPage.manual-clear");
    // The next sync keeps the time of the clear.
    EXPECT_EQ(Mwl().EnsureFreshCacheAsync("test", false).SyncState->LastClearedUtc, NowText());
}

TEST_F(WorklistAdminTest, EffectiveStateCodes) {
    // Remembers the moment of success before the clock moves, so the first cases see a success two
    // minutes old.
    const std::string lastSuccess = NowText();
    runtime.AdvanceBy(2min);
    const auto state = [](int count, std::optional<std::string> status, std::optional<std::string> success) {
        LocalDicomModalityWorklistSyncState s;
        s.CachedEntryCount = count;
        s.LastResultStatus = std::move(status);
        s.LastSuccessUtc = std::move(success);
        return std::optional(s);
    };
    // The status is compared without regard to case or surrounding blanks, as " Cleared " and
    // "FAILED" show, and a blank one counts as none. With items present, the age of the last
    // success decides; with none, the status does.
    struct Case {
        const char* name;
        std::optional<LocalDicomModalityWorklistSyncState> state;
        std::optional<std::string> code;
    } cases[] = {
        {"no state", std::nullopt, std::nullopt},
        {"items, success 2 minutes ago", state(3, "success", lastSuccess), "healthy"},
        {"items, no success", state(3, "failed", std::nullopt), "stale"},
        {"empty list synced", state(0, "success", lastSuccess), "empty"},
        {"cleared", state(0, " Cleared ", std::nullopt), "cleared"},
        {"failed without preserved items", state(0, "FAILED", lastSuccess), "failed"},
        {"no status", state(0, "  ", std::nullopt), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalDicomModalityWorklistService::GetEffectiveStateCode(c.state), c.code);
    }
    // The same values that were healthy at two minutes are now stale, so the limit lies somewhere
    // between two and six minutes.
    runtime.AdvanceBy(4min); // six minutes after the success
    EXPECT_EQ(LocalDicomModalityWorklistService::GetEffectiveStateCode(state(3, "success", lastSuccess)), "stale");
}

TEST_F(WorklistAdminTest, QueriesSyncsAndRemovalsRunAtOnceWithoutBusyFailures) {
    SyncThree();
    std::atomic<bool> failed{false};
    std::atomic<int> done{0};
    // The thread outlives this call, so it takes its own copy of work; the counters are held by
    // reference and stay alive until the joins below.
    const auto run = [&](std::function<void(int)> work) {
        return std::thread([&, work] {
            try {
                for (int i = 0; i < 25; ++i) work(i);
            } catch (const std::exception& ex) {
                // An exception that left the thread function would terminate the whole process, so
                // it is turned into a test failure here.
                ADD_FAILURE() << ex.what();
                failed = true;
            }
            ++done;
        });
    };
    DcmDataset empty;
    std::vector<std::thread> threads;
    threads.push_back(run([&](int) { EXPECT_TRUE(Mwl().QueryAsync(&empty, std::string("A")).Success); }));
    threads.push_back(run([&](int) { Mwl().EnsureFreshCacheAsync("test", true); }));
    // The index cycles through E1, E2 and E3, for example i = 4 gives E2. An item may already be
    // gone at that moment, which is no error.
    threads.push_back(run([&](int i) { Mwl().RemoveCachedEntriesAsync("test", {"corlane-patient-today:E" + std::to_string(i % 3 + 1)}); }));
    for (auto& t : threads) t.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(done, 3);
}

// Needs no fixture, since the functions are static and work on their arguments alone.
TEST(WorklistTextLimits, CutsKeepWholeCharacters) {
    using S = LocalDicomModalityWorklistService;
    // The blanks are trimmed first and the limit counts characters: these eight take nine bytes in
    // UTF-8. The flag in the next line keeps the end of the text instead of its start.
    EXPECT_EQ(S::LimitValue(std::string("  Jürgen-Müller  "), 8, false), "Jürgen-M");
    EXPECT_EQ(S::LimitValue(std::string("Jürgen-Müller"), 5, true), "üller");
    EXPECT_EQ(S::LimitValue(std::string("abc"), 16, true), "abc");
    EXPECT_EQ(S::LimitValue(std::string(" "), 16, true), std::nullopt);
    // Separators are dropped and letters raised. If nothing remains, there is no identifier at all
    // rather than the bare prefix.
    EXPECT_EQ(S::BuildWorklistIdentifier("SPS", std::string("ab-12")), "SPSAB12");
    EXPECT_EQ(S::BuildWorklistIdentifier("SPS", std::string("--")), std::nullopt);
    // The 17-letter prefix alone exceeds the limit of 16, so its last letter and the number are
    // both cut off.
    EXPECT_EQ(S::BuildWorklistIdentifier("ABCDEFGHIJKLMNOPQ", std::string("1")), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(S::SanitizeDiagnosticDetail(std::string(300, 'x'))->size(), 240u);
}

} // namespace
} // namespace WorklistTest
