/*
 * Exercises the SQLite-backed worklist store through its own calls and, beside them, through SQL
 * run on the same database file. Item makes an entry, Replace writes a location's whole set with
 * fixed sync details, and Ids cuts what is read back down to its item ids in order, so a check
 * compares one short list. The tests reach one shared store instance, and resetting it stands for
 * a process restart over the same file. Several checks look at whether the file exists at all, so
 * they run before the first call that opens the database.
 */
#include "dicomhub/services/WorklistFixture.h"

#include "platform/sqlite/SqliteConnection.h"

#include <gmock/gmock.h>

namespace WorklistTest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Everything personal is derived from the part of the id after the first colon: "today:1" gives
// source id "1", patient id "EMR-1" and name "Doe^1". An id without a colon is used whole, because
// npos + 1 wraps to 0.
LocalDicomModalityWorklistEntry Item(const std::string& id, const std::string& location, const std::string& date = "20250310",
                                     const std::string& time = "090000") {
    LocalDicomModalityWorklistEntry e;
    e.WorklistItemId = id;
    e.LocationId = location;
    e.SourceItemId = id.substr(id.find(':') + 1);
    e.PatientId = "EMR-" + *e.SourceItemId;
    e.PatientName = "Doe^" + *e.SourceItemId;
    e.ScheduledStartUtc = "2025-03-10T08:00:00.0000000+00:00";
    e.ScheduledStartDate = date;
    e.ScheduledStartTime = time;
    e.SourceKind = "corlane-patient-today";
    e.LastSyncedUtc = "2025-03-10T08:00:00.0000000+00:00";
    return e;
}

// The location goes on exactly as given, so a padded one tests the store's trimming. Passing
// nullopt as lastSuccess stores a state without a success time, and a failed write throws through
// to the caller.
void Replace(const std::string& location, const std::vector<LocalDicomModalityWorklistEntry>& entries,
             std::optional<std::string> lastSuccess = std::string("2025-03-10T08:00:00.0000000+00:00")) {
    LocalDicomModalityWorklistStore::Instance()->ReplaceEntriesAsync(
        location, "corlane-authoritative-hub", "source=Patient/today", entries, "2025-03-10T07:59:59.0000000+00:00",
        lastSuccess, std::nullopt, "success", std::nullopt);
}

std::vector<std::string> Ids(const std::vector<LocalDicomModalityWorklistEntry>& entries) {
    std::vector<std::string> ids;
    // A row without an id still takes a place in the list as "?", so it fails a comparison instead
    // of vanishing from it.
    for (const auto& e : entries) ids.push_back(e.WorklistItemId.value_or("?"));
    return ids;
}

using WorklistStoreTest = WorklistFixture;

TEST_F(WorklistStoreTest, SchemaIsVersionedWalAndReopeningKeepsRows) {
    Store().InitializeAsync();
    const std::string schema = MwlSql(".schema");
    // The statements are compared as text, so column order, NULL rules and index columns all
    // count. The middle columns of both tables are not spelled out here; the column counts further
    // down notice one added or dropped there.
    for (const char* statement : {
             "CREATE TABLE mwl_worklist_items (\n    worklist_item_id TEXT PRIMARY KEY,\n    location_id TEXT NOT NULL,\n"
             "    source_item_id TEXT NOT NULL,\n    patient_id TEXT NULL,",
             "    scheduled_start_utc TEXT NOT NULL,\n    scheduled_start_date TEXT NULL,\n"
             "    scheduled_start_time TEXT NULL,\n    source_kind TEXT NOT NULL,\n    source_payload_json TEXT NULL,\n"
             "    last_synced_utc TEXT NOT NULL\n);",
             "CREATE TABLE mwl_sync_state (\n    state_key TEXT PRIMARY KEY,",
             "    cached_entry_count INTEGER NOT NULL DEFAULT 0,\n    last_cleared_utc TEXT NULL\n);",
             "CREATE INDEX idx_mwl_worklist_items_location_start ON mwl_worklist_items(location_id, "
             "scheduled_start_date, scheduled_start_time);",
             "CREATE INDEX idx_mwl_worklist_items_patient_id ON mwl_worklist_items(patient_id);",
             "CREATE INDEX idx_mwl_worklist_items_modality ON mwl_worklist_items(modality);"}) {
        EXPECT_THAT(schema, HasSubstr(statement));
    }
    EXPECT_EQ(MwlSql("SELECT COUNT(*) FROM pragma_table_info('mwl_worklist_items');"), "22\n");
    EXPECT_EQ(MwlSql("SELECT COUNT(*) FROM pragma_table_info('mwl_sync_state');"), "10\n");
    EXPECT_EQ(MwlSql("PRAGMA user_version;"), "1\n");
    EXPECT_EQ(MwlSql("PRAGMA journal_mode;"), "wal\n");
    // Creating the tables writes no state row, and the store reports that as nullopt, not as a
    // state with a count of zero.
    EXPECT_EQ(Store().GetSyncStateAsync(), std::nullopt);

    Replace("loc-a", {Item("today:1", "loc-a")});
    // A new process opens the same file; a file made before versions were recorded is adopted.
    LocalDicomModalityWorklistStore::ResetInstance();
    EXPECT_THAT(Ids(Store().GetEntriesAsync("loc-a")), ElementsAre("today:1"));
    // Zero is what SQLite reports for a file on which no version was ever set. The store has to
    // accept the tables it finds, keep the row and write 1 back.
    MwlSql("PRAGMA user_version = 0;");
    LocalDicomModalityWorklistStore::ResetInstance();
    EXPECT_THAT(Ids(Store().GetEntriesAsync("loc-a")), ElementsAre("today:1"));
    EXPECT_EQ(MwlSql("PRAGMA user_version;"), "1\n");
    // Equal text before and after shows that neither reopening nor adopting the file altered a
    // table or an index.
    EXPECT_EQ(MwlSql(".schema"), schema);
}

TEST_F(WorklistStoreTest, ReplaceRewritesEveryRowAndTheWholeState) {
    // Has to stay ahead of the first Replace, since the file check that follows means nothing once
    // the database was opened.
    EXPECT_TRUE(Store().GetEntriesAsync("  ").empty());
    EXPECT_FALSE(std::filesystem::exists(MwlDbPath())) << "a blank location reads nothing";

    auto sparse = Item("today:2", "loc-a", "20250310", "080000");
    sparse.PatientName = std::nullopt;
    sparse.ScheduledStartUtc = std::nullopt; // filled with now
    sparse.SourceKind = std::nullopt;        // NOT NULL: empty text
    // The entries go in as 1, 2, 3 and must come back as 2, 3, 1, so insertion order cannot pass.
    // Item 1 is a day later; items 2 and 3 tie on date and time, and the missing name puts 2
    // first.
    Replace("  loc-a ", {Item("today:1", "loc-a", "20250311"), sparse, Item("today:3", "loc-a", "20250310", "080000")});

    const auto entries = Store().GetEntriesAsync(" loc-a ");
    ASSERT_THAT(Ids(entries), ElementsAre("today:2", "today:3", "today:1")) << "date, time, then name (NULL first)";
    EXPECT_EQ(entries[0].PatientName, std::nullopt);
    EXPECT_EQ(entries[0].SourceKind, "");
    EXPECT_EQ(entries[0].ScheduledStartUtc, NowText());
    EXPECT_EQ(entries[1], Item("today:3", "loc-a", "20250310", "080000"));
    EXPECT_TRUE(Store().GetEntriesAsync("LOC-A").empty()) << "locations compare exactly";

    auto state = Store().GetSyncStateAsync();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->ActiveLocationId, "loc-a");
    EXPECT_EQ(state->CachedEntryCount, 3);
    EXPECT_EQ(state->LastResultStatus, "success");
    EXPECT_EQ(state->LastFailureDetail, std::nullopt);

    // The cache holds one location at a time: writing loc-b also removes the rows of loc-a. The
    // null success time overwrites the stored one instead of leaving it.
    Replace("loc-b", {Item("today:9", "loc-b")}, std::nullopt);
    EXPECT_TRUE(Store().GetEntriesAsync("loc-a").empty());
    EXPECT_THAT(Ids(Store().GetEntriesAsync("loc-b")), ElementsAre("today:9"));
    EXPECT_EQ(MwlSql("SELECT state_key, active_location_id, cached_entry_count, last_success_utc IS NULL FROM "
                     "mwl_sync_state;"),
              "default|loc-b|1|1\n");

    // An empty list is a valid replacement. It clears the rows but leaves a state row, with a
    // count of 0.
    Replace("loc-b", {});
    EXPECT_EQ(MwlSql("SELECT COUNT(*) FROM mwl_worklist_items;"), "0\n");
    EXPECT_EQ(Store().GetSyncStateAsync()->CachedEntryCount, 0);
}

TEST_F(WorklistStoreTest, AFailedReplaceKeepsTheOldRowsAndState) {
    Replace("loc-a", {Item("today:1", "loc-a"), Item("today:2", "loc-a")});
    const auto before = Store().GetSyncStateAsync();
    // Both entries have the same primary key, so the write cannot complete. The old rows and state
    // survive only if removing, inserting and updating the state succeed or fail together.
    EXPECT_THROW(Replace("loc-b", {Item("today:7", "loc-b"), Item("today:7", "loc-b")}), TalWinRT::SqliteError);
    EXPECT_THAT(Ids(Store().GetEntriesAsync("loc-a")), ElementsAre("today:1", "today:2"));
    EXPECT_EQ(Store().GetSyncStateAsync(), before);
}

TEST_F(WorklistStoreTest, RemovalMatchesIdsExactlyOnceEachAndKeepsTheRestOfTheState) {
    const std::optional<std::string> none;
    EXPECT_EQ(Store().DeleteEntriesAsync("loc-a", {" ", none}), 0);
    EXPECT_FALSE(std::filesystem::exists(MwlDbPath())) << "no id left: the database is not touched";
    EXPECT_EQ(Store().DeleteEntriesAsync("loc-a", {"today:1"}), 0);
    EXPECT_EQ(Store().GetSyncStateAsync(), std::nullopt) << "a removal creates no state row";

    Replace("loc-a", {Item("today:ABC", "loc-a"), Item("today:2", "loc-a"), Item("today:3", "loc-a")});
    const auto before = Store().GetSyncStateAsync();
    // The cases share one database and each starts from the rows the one before left, so they
    // cannot be reordered.
    struct Case {
        const char* name;
        std::optional<std::string> location;
        std::vector<std::optional<std::string>> ids;
        int removed;
        int remainingInA;
        int storedCount; // the count of the location the removal was for
    } cases[] = {
        {"blank location touches nothing", "  ", {"today:ABC"}, 0, 3, 3},
        {"the first occurrence in other case is the one bound", "loc-a", {" today:abc ", "today:ABC", " ", none}, 0, 3, 3},
        {"repeats and blanks dropped", "loc-a", {" today:ABC ", "TODAY:abc", "", none}, 1, 2, 2},
        {"another location's ids stay", "loc-b", {"today:2"}, 0, 2, 0},
        {"already removed", "loc-a", {"today:ABC"}, 0, 2, 2},
        {"several at once", "loc-a", {"today:2", "today:3", "today:missing"}, 2, 0, 0},
    };
    // Ids are trimmed, then repeats are dropped ignoring case, and the survivor is matched
    // exactly. With " today:abc " first, "today:abc" survives and matches no row; with " today:ABC
    // " first, the row goes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Store().DeleteEntriesAsync(c.location, c.ids), c.removed);
        auto after = Store().GetSyncStateAsync();
        ASSERT_TRUE(after);
        EXPECT_EQ(Store().GetEntriesAsync("loc-a").size(), static_cast<size_t>(c.remainingInA));
        EXPECT_EQ(after->CachedEntryCount, c.storedCount);
        // Putting the old count back lets one comparison cover every other field. Even the removal
        // for loc-b, which stores a count of 0, leaves loc-a as the active location.
        after->CachedEntryCount = before->CachedEntryCount;
        EXPECT_EQ(after, before) << "only the count changes";
    }
}

} // namespace
} // namespace WorklistTest
