/*
 * Tests the SQLite index of DICOM instances from two sides: through the store's calls, and through
 * SQL run directly on its database file. The schema tests write older files by hand, let
 * InitializeAsync upgrade them and compare the result with a newly created file; the others cover
 * upserts, queries, cloud mapping and the size of the write-ahead log. The store is a shared
 * instance, so a test that wants the file opened and checked again calls ResetInstance and fetches
 * a new one. SQL results are compared as text, with "|" between columns, NULL shown as nothing and
 * a newline after each row.
 */
#include "support/SourceTree.h"
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/repository/LocalDicomIndexGroupCommit.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "platform/sqlite/SqliteConnection.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <tuple>

#include <fmt/format.h>

using namespace TalWinRT;
namespace fs = std::filesystem;

namespace {

class IndexStore : public HubTest::HubFixture {
protected:
    // Builds a row in which the SOP UID, the path made from it and the name can differ; study,
    // series and hash are the same for all rows. A second row with the same SOP UID therefore
    // counts as the same bytes until a test changes ContentSha256.
    static LocalDicomIndexRecord Row(const std::string& sop, const std::string& name = "DOE^JANE") {
        LocalDicomIndexRecord r;
        r.SopInstanceUid = sop;
        r.StudyInstanceUid = "1.2.3";
        r.SeriesInstanceUid = "1.2.3.4";
        r.PatientId = "P1";
        r.PatientName = name;
        r.FilePath = "/retained/" + sop + ".dcm";
        r.FileSizeBytes = 1234;
        r.ContentSha256 = "ABCDEF";
        r.SourceKind = "dicom-c-store";
        return r;
    }
    // Tests that call ResetInstance go through Instance() afterwards and no longer use this
    // pointer.
    std::shared_ptr<LocalDicomIndexStore> store = LocalDicomIndexStore::Instance();
};

const char* kInstancesColumns =
    "sop_instance_uid TEXT KEY, study_instance_uid TEXT NOT NULL, series_instance_uid TEXT NOT NULL, sop_class_uid "
    "TEXT, transfer_syntax_uid TEXT, modality TEXT, patient_id TEXT, patient_name TEXT, study_date TEXT, "
    "series_number INTEGER, instance_number INTEGER, received_utc TEXT NOT NULL, last_seen_utc TEXT NOT NULL, "
    "file_path TEXT NOT NULL, file_size_bytes INTEGER NOT NULL, content_sha256 TEXT NOT NULL, source_kind TEXT NOT "
    "NULL, source_working_name TEXT, app_image_id TEXT, cloud_hd_img_url TEXT, cloud_mapping_last_seen_utc TEXT, "
    "cloud_original_state TEXT, retention_state TEXT NOT NULL, study_time TEXT, accession_number TEXT, study_id TEXT, "
    "study_description TEXT, patient_birth_date TEXT, patient_sex TEXT, series_description TEXT, generated_wrapper "
    "INTEGER NOT NULL";

// One "name|statement" line for each index, in order of creation. New and upgraded files are both
// compared with it, so both paths must create the indexes in the same order and with the same
// text.
const char* kIndexes =
    "idx_dicom_instances_study_instance_uid|CREATE INDEX idx_dicom_instances_study_instance_uid ON "
    "dicom_instances(study_instance_uid)\n"
    "idx_dicom_instances_series_instance_uid|CREATE INDEX idx_dicom_instances_series_instance_uid ON "
    "dicom_instances(series_instance_uid)\n"
    "idx_dicom_instances_patient_id|CREATE INDEX idx_dicom_instances_patient_id ON dicom_instances(patient_id)\n"
    "idx_dicom_instances_modality|CREATE INDEX idx_dicom_instances_modality ON dicom_instances(modality)\n"
    "idx_dicom_instances_received_utc|CREATE INDEX idx_dicom_instances_received_utc ON "
    "dicom_instances(received_utc)\n"
    "idx_dicom_instances_app_image_id|CREATE INDEX idx_dicom_instances_app_image_id ON "
    "dicom_instances(app_image_id)\n"
    "idx_dicom_instances_study_date|CREATE INDEX idx_dicom_instances_study_date ON dicom_instances(study_date)\n";

} // namespace

TEST_F(IndexStore, FirstStartCreatesFileTablesAndIndexesAndASecondChangesNothing) {
    store->InitializeAsync();
    ASSERT_TRUE(std::filesystem::exists(DbPath()));
    // notnull is also an SQLite keyword, hence the brackets around the column name.
    EXPECT_EQ(Sql("SELECT group_concat(name || ' ' || type || IIF([notnull], ' NOT NULL', '') || IIF(pk, ' KEY', ''), "
                  "', ') FROM pragma_table_info('dicom_instances');"),
              std::string(kInstancesColumns) + "\n");
    EXPECT_EQ(Sql("SELECT group_concat(name || ' ' || type || IIF([notnull], ' NOT NULL', '') || IIF(pk, ' KEY', ''), "
                  "', ') FROM pragma_table_info('dicom_instance_conflicts');"),
              "conflict_id INTEGER KEY, sop_instance_uid TEXT NOT NULL, existing_content_sha256 TEXT NOT NULL, "
              "incoming_content_sha256 TEXT NOT NULL, incoming_temp_path TEXT NOT NULL, detected_utc TEXT NOT NULL, "
              "resolution_state TEXT NOT NULL\n");
    EXPECT_NE(Sql("SELECT sql FROM sqlite_master WHERE name = 'dicom_instance_conflicts';").find("AUTOINCREMENT"),
              std::string::npos);
    // SQLite's automatic index for the TEXT primary key has no statement, and the NULL test leaves
    // it out.
    EXPECT_EQ(Sql("SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY rowid;"),
              kIndexes);
    // The WAL mode and the version number are both stored in the database file, so they hold for
    // later connections too.
    EXPECT_EQ(Sql("PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(Sql("PRAGMA user_version;"), "2\n");

    const std::string schema = HubTest::Run("sqlite3 '" + DbPath().string() + "' .schema").Output;
    // The new instance finds a file of the current version. An equal schema text shows that no
    // column, index or table was added a second time.
    LocalDicomIndexStore::ResetInstance();
    LocalDicomIndexStore::Instance()->InitializeAsync();
    EXPECT_EQ(HubTest::Run("sqlite3 '" + DbPath().string() + "' .schema").Output, schema);
}

TEST_F(IndexStore, FileFromBeforeTheVersionIsUpgradedInPlaceWithItsRowsKept) {
    // The store has not run yet, so the folder for the database is not there for the sqlite3 tool
    // to write into.
    std::filesystem::create_directories(DbPath().parent_path());
    const auto load = HubTest::Run("sqlite3 '" + DbPath().string() +
                                   "' < '" + (TestKit::SourceDir() / "tests/fixtures/dicom-index-unversioned.sql").string() + "'");
    ASSERT_EQ(load.ExitCode, 0) << load.Output;
    const std::string rows = "SELECT * FROM dicom_instances ORDER BY sop_instance_uid;";
    const std::string conflicts = "SELECT * FROM dicom_instance_conflicts;";
    const std::string before = Sql(rows);
    const std::string conflictsBefore = Sql(conflicts);
    // Guards the fixture: 0 is what SQLite reports for a file whose version was never set.
    ASSERT_EQ(Sql("PRAGMA user_version;"), "0\n");

    store->InitializeAsync();
    EXPECT_EQ(Sql("PRAGMA user_version;"), "2\n");
    // The one row from before the cloud state was filled in reads "unknown"; nothing else
    // moves. (The cloud columns were appended, so they come last in the old table.)
    std::string expected = before;
    // After "retained" come the four cloud columns, here all NULL. Equal results from find and
    // rfind prove that one row alone has this ending, so the replacement below touches the right
    // one.
    const std::string nullState = "|retained||||\n";
    ASSERT_NE(expected.find(nullState), std::string::npos);
    ASSERT_EQ(expected.find(nullState), expected.rfind(nullState));
    expected.replace(expected.find(nullState), nullState.size(), "|retained||||unknown\n");
    // The study keys come after them, empty: the rows' files are not there to be read.
    for (size_t at = expected.find('\n'); at != std::string::npos; at = expected.find('\n', at + 10)) {
        // Seven empty text columns and a generated_wrapper of 0. The insertion is 9 characters
        // long and pushes the newline to at + 9, so the search goes on from at + 10; an earlier
        // start would find the same newline again without end.
        expected.insert(at, "||||||||0");
    }
    EXPECT_EQ(Sql(rows), expected);
    EXPECT_EQ(Sql(conflicts), conflictsBefore);
    EXPECT_EQ(Sql("SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY rowid;"),
              kIndexes);

    // The store reads the old rows by name and keeps writing to the same file.
    const auto confirmed = store->TryGetInstanceAsync(std::string("1.2.826.0.1.3680043.10.1.1"));
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->CloudOriginalState, "confirmed");
    EXPECT_EQ(confirmed->CloudHdImgUrl, "https://blob.example/hd/0f8fad5b.dcm");
    EXPECT_EQ(confirmed->SeriesNumber, 3);
    // A copy that has lost its cloud fields, as a new registration would. The upsert must keep the
    // "confirmed" state already in the row.
    auto again = *confirmed;
    again.CloudOriginalState = "unknown";
    again.CloudHdImgUrl.reset();
    EXPECT_EQ(store->UpsertInstanceAsync(again), LocalDicomIndexUpsertResult::Updated);
    EXPECT_EQ(store->TryGetInstanceAsync(again.SopInstanceUid)->CloudOriginalState, "confirmed");
    // The new conflict gets id 2, so numbering goes on from the journal in the old file.
    store->RecordConflictAsync(again, std::string("AA"), std::string("/q/2.dcm"));
    EXPECT_EQ(Sql("SELECT MAX(conflict_id) FROM dicom_instance_conflicts;"), "2\n");

    // The same columns as a file the store creates, whatever their order in the old table.
    const std::string columns = "SELECT name, type, [notnull], pk FROM pragma_table_info('dicom_instances') "
                                "ORDER BY name;";
    // Read in name order, because an upgrade appends its columns at the end while a new file
    // declares some of them earlier.
    const std::string upgraded = Sql(columns);
    std::filesystem::remove(DbPath());
    LocalDicomIndexStore::ResetInstance();
    LocalDicomIndexStore::Instance()->InitializeAsync();
    EXPECT_EQ(Sql(columns), upgraded);
}

TEST_F(IndexStore, OldestFileGainsTheCloudColumnsAndEveryRowBecomesUnknown) {
    std::filesystem::create_directories(DbPath().parent_path());
    // A table with neither the app image and cloud columns nor the study keys, and without a
    // conflicts table beside it.
    Sql("CREATE TABLE dicom_instances (sop_instance_uid TEXT PRIMARY KEY, study_instance_uid TEXT NOT NULL, "
        "series_instance_uid TEXT NOT NULL, sop_class_uid TEXT, transfer_syntax_uid TEXT, modality TEXT, patient_id "
        "TEXT, patient_name TEXT, study_date TEXT, series_number INTEGER NULL, instance_number INTEGER NULL, "
        "received_utc TEXT NOT NULL, last_seen_utc TEXT NOT NULL, file_path TEXT NOT NULL, file_size_bytes INTEGER "
        "NOT NULL, content_sha256 TEXT NOT NULL, source_kind TEXT NOT NULL, source_working_name TEXT NULL, "
        "retention_state TEXT NOT NULL);"
        "INSERT INTO dicom_instances VALUES ('1.1','1','1.1.1',NULL,NULL,NULL,'P',NULL,NULL,NULL,NULL,'t','t','/f',1,"
        "'AA','dicom-c-store',NULL,'retained');");
    store->InitializeAsync();
    // The old table has 19 columns, numbered 0 to 18, so cid 19 and up are the twelve that the
    // upgrade appended. generated_wrapper is NOT NULL, which SQLite accepts for an added column
    // when it has a default that is not NULL.
    EXPECT_EQ(Sql("SELECT name || ':' || type || ':' || [notnull] FROM pragma_table_info('dicom_instances') "
                  "WHERE cid >= 19;"),
              "app_image_id:TEXT:0\ncloud_hd_img_url:TEXT:0\ncloud_mapping_last_seen_utc:TEXT:0\n"
              "cloud_original_state:TEXT:0\nstudy_time:TEXT:0\naccession_number:TEXT:0\nstudy_id:TEXT:0\n"
              "study_description:TEXT:0\npatient_birth_date:TEXT:0\npatient_sex:TEXT:0\nseries_description:TEXT:0\n"
              "generated_wrapper:INTEGER:1\n");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM sqlite_master WHERE name = 'dicom_instance_conflicts';"), "1\n");
    EXPECT_EQ(Sql("PRAGMA user_version;"), "2\n");
    const auto row = store->TryGetInstanceAsync(std::string("1.1"));
    ASSERT_TRUE(row);
    // The added state column starts out NULL, and the upgrade has to fill it in for rows that were
    // there before.
    EXPECT_EQ(row->CloudOriginalState, "unknown");
    EXPECT_EQ(row->FilePath, "/f");
}

// Rows indexed before the study keys held each instance's texts in its own character set;
// the upgrade reads them again from the files, as UTF-8.
TEST_F(IndexStore, UpgradeIndexesTheStudyKeysOfEachRowInUtf8FromItsFile) {
    // The name and description are written in Latin-1, one byte for each accented letter, and
    // ISO_IR 100 declares that character set. The upgrade needs the declaration to turn them into
    // UTF-8.
    HubTest::Instance latin1;
    latin1.PatientName = "M\xFCller^J\xFCrgen";
    latin1.Attributes = {{"SpecificCharacterSet", "ISO_IR 100"}, {"AccessionNumber", "ACC-1"},
                         {"StudyTime", "09:30:15"}, {"StudyDescription", "Fundus r\xE9tine"}};
    const auto file = HubTest::WriteDicom(scratch.Path() / "latin1.dcm", latin1);
    HubTest::Instance wrapper;
    wrapper.Sop = "1.2.826.0.1.3680043.10.1.2";
    // This model name is what makes the upgrade set GeneratedWrapper; the other file leaves the
    // flag false.
    wrapper.Model = "Local DICOM Hub Generated Wrapper";
    const auto wrapperFile = HubTest::WriteDicom(scratch.Path() / "wrapper.dcm", wrapper);
    std::filesystem::create_directories(DbPath().parent_path());
    // A version 1 file: the cloud columns are there, the study keys are not. The first row's name
    // goes in as raw bytes through a hex literal cast to TEXT, so it is not valid UTF-8 before the
    // upgrade. The third row points to a file that does not exist, and the version is set last.
    Sql(std::string("CREATE TABLE dicom_instances (") +
        "sop_instance_uid TEXT PRIMARY KEY, study_instance_uid TEXT NOT NULL, series_instance_uid TEXT NOT NULL, "
        "sop_class_uid TEXT, transfer_syntax_uid TEXT, modality TEXT, patient_id TEXT, patient_name TEXT, study_date "
        "TEXT, series_number INTEGER NULL, instance_number INTEGER NULL, received_utc TEXT NOT NULL, last_seen_utc "
        "TEXT NOT NULL, file_path TEXT NOT NULL, file_size_bytes INTEGER NOT NULL, content_sha256 TEXT NOT NULL, "
        "source_kind TEXT NOT NULL, source_working_name TEXT NULL, app_image_id TEXT NULL, cloud_hd_img_url TEXT "
        "NULL, cloud_mapping_last_seen_utc TEXT NULL, cloud_original_state TEXT NULL, retention_state TEXT NOT NULL);"
        "CREATE TABLE dicom_instance_conflicts (conflict_id INTEGER PRIMARY KEY AUTOINCREMENT, sop_instance_uid TEXT "
        "NOT NULL, existing_content_sha256 TEXT NOT NULL, incoming_content_sha256 TEXT NOT NULL, incoming_temp_path "
        "TEXT NOT NULL, detected_utc TEXT NOT NULL, resolution_state TEXT NOT NULL);"
        "INSERT INTO dicom_instances VALUES ('" + latin1.Sop + "','" + latin1.Study + "','" + latin1.Series +
        "',NULL,NULL,'OP','PAT-1',CAST(X'4DFC6C6C65725E4AFC7267656E' AS TEXT),'20240115',3,7,'t','t','" +
        file.string() + "',1,'AA','dicom-c-store',NULL,NULL,NULL,NULL,'unknown','retained');"
        "INSERT INTO dicom_instances VALUES ('" + wrapper.Sop + "','" + wrapper.Study + "','" + wrapper.Series +
        "',NULL,NULL,'OP','PAT-1','DOE^JANE','20240115',3,7,'t','t','" + wrapperFile.string() +
        "',1,'BB','dicom-c-store',NULL,NULL,NULL,NULL,'unknown','retained');"
        "INSERT INTO dicom_instances VALUES ('1.9','1.9.1','1.9.2',NULL,NULL,'OP','PAT-9','KEPT^AS^IT^WAS',"
        "'20240115',NULL,NULL,'t','t','/gone.dcm',1,'CC','dicom-c-store',NULL,NULL,NULL,NULL,'unknown','retained');"
        "PRAGMA user_version = 1;");
    store->InitializeAsync();
    EXPECT_EQ(Sql("PRAGMA user_version;"), "2\n");
    const auto row = store->TryGetInstanceAsync(latin1.Sop);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->PatientName, "M\xC3\xBCller^J\xC3\xBCrgen");
    EXPECT_EQ(row->StudyDescription, "Fundus r\xC3\xA9tine");
    EXPECT_EQ(row->AccessionNumber, "ACC-1");
    // The file has "09:30:15"; the index holds the time without colons.
    EXPECT_EQ(row->StudyTime, "093015");
    EXPECT_FALSE(row->GeneratedWrapper);
    EXPECT_TRUE(store->TryGetInstanceAsync(wrapper.Sop)->GeneratedWrapper);
    // With no file to read again, the row keeps the texts it had and the upgrade still succeeds.
    EXPECT_EQ(store->TryGetInstanceAsync(std::string("1.9"))->PatientName, "KEPT^AS^IT^WAS");
    LocalDicomQueryCriteria byName;
    // A UTF-8 pattern finds the row only because the name was stored again in UTF-8; the Latin-1
    // bytes would not match it.
    byName.PatientName = "M\xC3\xBCller*";
    EXPECT_EQ(store->QueryInstancesAsync(byName).size(), 1u);
}

TEST_F(IndexStore, FileOfANewerVersionIsRefusedUntouched) {
    store->InitializeAsync();
    // One above the version this store writes. The reset below makes a new instance meet the
    // changed file, and the last check shows that the refused start did not lower the number.
    Sql("PRAGMA user_version = 3;");
    LocalDicomIndexStore::ResetInstance();
    EXPECT_THROW(LocalDicomIndexStore::Instance()->InitializeAsync(), SqliteError);
    EXPECT_EQ(Sql("PRAGMA user_version;"), "3\n");
}

TEST_F(IndexStore, UpsertInsertsUpdatesWithCarryOverAndRefusesOtherBytes) {
    auto first = Row("1.2.840.1");
    first.AppImageId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    first.ReceivedUtc = "2024-01-01T00:00:00.0000000Z";
    ASSERT_EQ(store->UpsertInstanceAsync(first), LocalDicomIndexUpsertResult::Inserted);
    // Confirms the row through its image id, so that there are cloud fields for the next upsert to
    // lose. The copy read after it keeps the mapping time for comparison.
    ASSERT_TRUE(store->TryUpdateCloudMappingAsync(first.AppImageId, std::string("blob-1.dcm")));
    const auto confirmed = *store->TryGetInstanceAsync(first.SopInstanceUid);

    // The same bytes registered again, as a new registration builds them: no image, no
    // cloud fields, state "unknown", a new path and a lower-case hash.
    auto again = Row("1.2.840.1");
    // Hashes are compared without regard to case, so "abcdef" is the same content as "ABCDEF" and
    // the result is Updated, not Conflict.
    again.ContentSha256 = "abcdef";
    again.CloudOriginalState = "unknown";
    again.FilePath = "/retained/new.dcm";
    again.ReceivedUtc = "2030-01-01T00:00:00.0000000Z";
    ASSERT_EQ(store->UpsertInstanceAsync(again), LocalDicomIndexUpsertResult::Updated);
    const auto updated = *store->TryGetInstanceAsync(first.SopInstanceUid);
    // Cloud fields, image id and first received time stay with the row, while the path is taken
    // from the new registration. Losing the former would turn a confirmed image back into an
    // unconfirmed one.
    EXPECT_EQ(updated.CloudOriginalState, "confirmed");
    EXPECT_EQ(updated.CloudHdImgUrl, "blob-1.dcm");
    EXPECT_EQ(updated.CloudMappingLastSeenUtc, confirmed.CloudMappingLastSeenUtc);
    EXPECT_EQ(updated.AppImageId, first.AppImageId);
    EXPECT_EQ(updated.ReceivedUtc, "2024-01-01T00:00:00.0000000Z");
    EXPECT_EQ(updated.FilePath, "/retained/new.dcm");

    auto other = Row("1.2.840.1");
    other.ContentSha256 = "FFFF";
    other.FilePath = "/elsewhere.dcm";
    EXPECT_EQ(store->UpsertInstanceAsync(other), LocalDicomIndexUpsertResult::Conflict);
    // A conflict must leave the row alone: the path is still the one from the last accepted
    // upsert.
    EXPECT_EQ(store->TryGetInstanceAsync(first.SopInstanceUid)->FilePath, "/retained/new.dcm");

    // A row whose stored hash is empty never takes new bytes.
    auto blank = Row("1.2.840.2");
    blank.ContentSha256 = "";
    ASSERT_EQ(store->UpsertInstanceAsync(blank), LocalDicomIndexUpsertResult::Inserted);
    EXPECT_EQ(store->UpsertInstanceAsync(Row("1.2.840.2")), LocalDicomIndexUpsertResult::Conflict);

    // A blank UID finds nothing, and a UID is not trimmed: a leading space makes it a different
    // key.
    EXPECT_FALSE(store->TryGetInstanceAsync(std::string("  ")));
    EXPECT_FALSE(store->TryGetInstanceAsync(std::string(" 1.2.840.1")));
}

TEST_F(IndexStore, WildcardsBecomeEscapedLikePatterns) {
    // The names hold LIKE's own special characters as plain data, each with a near miss. If "_"
    // were not escaped, "DOE_1*" would also find DOEX1^Y, and "SMITH%*" without escaping would
    // find SMITHS^B.
    for (const auto& [sop, name] : std::vector<std::pair<std::string, std::string>>{
             {"1", "DOE^JANE"}, {"2", "doe^john"}, {"3", "DOE_1^X"}, {"4", "DOEX1^Y"}, {"5", "SMITH%^A"},
             {"6", "SMITHS^B"}, {"7", "O'HARA^C"}, {"8", "DOE\\1^Z"}}) {
        store->UpsertInstanceAsync(Row(sop, name));
    }
    struct Case {
        std::optional<std::string> pattern;
        std::string expectedSops;
    };
    // A value with wildcards is matched without regard to ASCII case, so "DOE*" finds doe^john,
    // while one without wildcards is compared exactly. "DOE\1*" is split into "DOE" and "1*",
    // which match nothing here, not even the name that contains a backslash. A blank or absent
    // pattern does not filter.
    for (const auto& c : std::vector<Case>{
             {"DOE*", "1,2,3,4,8"},
             {"DOE_1*", "3"},
             {"SMITH%*", "5"},
             {"DOE\\1*", ""}, // a backslash separates the values of a list
             {"DOE^JANE\\SMITHS^B", "1,6"},
             {"DOE_1*\\O'HARA^C", "3,7"},
             {"O'HARA^C", "7"},
             {"doe^jane", ""}, // exact match is case-sensitive
             {"D?E^J*", "1,2"},
             {"*", "1,2,3,4,5,6,7,8"},
             {" ", "1,2,3,4,5,6,7,8"},
             {std::nullopt, "1,2,3,4,5,6,7,8"},
         }) {
        LocalDicomQueryCriteria criteria;
        criteria.PatientName = c.pattern;
        std::vector<std::string> sops;
        for (const auto& r : store->QueryInstancesAsync(criteria)) {
            sops.push_back(r.SopInstanceUid);
        }
        // The query returns rows in its own order, which is not by SOP UID for these names, so the
        // list is sorted before it is compared.
        std::sort(sops.begin(), sops.end());
        EXPECT_EQ(fmt::format("{}", fmt::join(sops, ",")), c.expectedSops) << c.pattern.value_or("(none)");
    }
    // Called directly, the conversion does not split at a backslash but escapes it, like "%" and
    // "_"; "*" becomes "%" and "?" becomes "_".
    EXPECT_EQ(LocalDicomIndexStore::ConvertDicomPatternToSqlLike("a\\b%c_d*e?"), "a\\\\b\\%c\\_d%e_");
}

TEST_F(IndexStore, QueryLimitsRowsAndSkipsRowsWithoutAFile) {
    for (int i = 0; i < 205; ++i) {
        // Zero-padded to three digits so that text order equals number order, from 1.000 to 1.204.
        store->UpsertInstanceAsync(Row(fmt::format("1.{:03}", i)));
    }
    for (const char* path : {"", "   "}) {
        // The path's length makes the UID: 2.0 for the empty path and 2.3 for the three spaces.
        auto r = Row(std::string("2.") + std::to_string(std::string(path).size()));
        r.FilePath = path;
        store->UpsertInstanceAsync(r);
    }
    auto gone = Row("3.1");
    gone.RetentionState = "purged";
    store->UpsertInstanceAsync(gone);

    LocalDicomQueryCriteria all;
    // 0 stands for the default limit of 200 and not for "no rows" or "no limit". The rows differ
    // in SOP UID alone among their sort keys, so the 200th is 1.199.
    all.MaxResults = 0;
    const auto rows = store->QueryInstancesAsync(all);
    ASSERT_EQ(rows.size(), 200u);
    EXPECT_EQ(rows.front().SopInstanceUid, "1.000");
    EXPECT_EQ(rows.back().SopInstanceUid, "1.199");

    LocalDicomQueryCriteria wide;
    wide.MaxResults = 1000;
    const auto everything = store->QueryInstancesAsync(wide);
    // The table holds 208 rows. The two with a blank path and the purged one are left out even
    // though the limit has room for them.
    EXPECT_EQ(everything.size(), 205u);
    for (const auto& r : everything) {
        EXPECT_EQ(r.SopInstanceUid.rfind("1.", 0), 0u) << r.SopInstanceUid;
    }
}

// An unlimited query is put in order by the store itself, and the grouped answers read
// only the keys: both must give the rows in the order SQLite gives a limited query, NULLs
// first, texts by their bytes (UTF-8 after ASCII, capitals before small letters) and
// numbers by value.
TEST_F(IndexStore, UnlimitedAndKeyOnlyQueriesKeepTheOrderOfALimitedOne) {
    struct Case {
        const char* sop;
        std::optional<std::string> patientId, patientName, studyDate;
        const char* study;
        std::optional<int32_t> seriesNumber;
        const char* series;
        std::optional<int32_t> instanceNumber;
    };
    const std::optional<std::string> none;
    // The rows differ from their neighbours in one sort key at a time, with NULL, empty and
    // negative values among them. They are not listed in the expected order, so insertion order
    // cannot pass for sorting. The literal with the accented letter is split because the hex
    // escape would otherwise take the following 2 as one of its digits.
    const std::vector<Case> cases = {
        {"9.1", "P2", "DOE", "20240101", "1.2", 10, "1.2.1", 2},
        {"9.2", "P2", "DOE", "20240101", "1.2", 9, "1.2.1", 1},
        {"9.3", "P2", "DOE", "20240101", "1.2", std::nullopt, "1.2.2", 1},
        {"9.4", "P2", "DOE", "20240101", "1.2", -1, "1.2.3", std::nullopt},
        {"9.5", "P2", "DOE", "20240101", "1.2", -1, "1.2.3", 7},
        {"9.6", none, "DOE", "20240101", "1.3", 1, "1.3.1", 1},
        {"9.7", "", "DOE", "20240101", "1.4", 1, "1.4.1", 1},
        {"9.8", "p2", "DOE", "20240101", "1.5", 1, "1.5.1", 1},
        {"9.9", "P\xC3\xA9" "2", "DOE", "20240101", "1.6", 1, "1.6.1", 1},
        {"9.10", "P2", none, "20240101", "1.7", 1, "1.7.1", 1},
        {"9.11", "P2", "DOE", none, "1.8", 1, "1.8.1", 1},
        {"9.12", "P2", "DOE", "20231231", "1.9", 1, "1.9.1", 1},
        {"9.13", "P2", "DOE", "20240101", "1.10", 1, "1.10.1", 1},
        {"9.14", "P2", "DOE", "20240101", "1.2", 9, "1.2.1", 1},
        {"9.0", "P2", "DOE", "20240101", "1.2", 9, "1.2.1", 1},
    };
    for (const auto& c : cases) {
        auto r = Row(c.sop);
        r.PatientId = c.patientId;
        r.PatientName = c.patientName;
        r.StudyDate = c.studyDate;
        r.StudyInstanceUid = c.study;
        r.SeriesNumber = c.seriesNumber;
        r.SeriesInstanceUid = c.series;
        r.InstanceNumber = c.instanceNumber;
        r.Modality = "OP";
        // Different in each row, so a key paired with the wrong record shows up in the comparison
        // below.
        r.StudyDescription = std::string("Study of ") + c.sop;
        store->UpsertInstanceAsync(r);
    }
    const auto sops = [](const std::vector<LocalDicomIndexRecord>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) {
            out.push_back(r.SopInstanceUid);
        }
        return fmt::format("{}", fmt::join(out, ","));
    };
    LocalDicomQueryCriteria limited;
    limited.MaxResults = 1000;
    const auto bySqlite = store->QueryInstancesAsync(limited);
    ASSERT_EQ(bySqlite.size(), cases.size());
    // The keys are, in turn: patient id, patient name, study date, study, series number, series,
    // instance number and SOP UID. Study 1.10 (row 9.13) comes before 1.2 because UIDs are
    // compared as text, but series number 9 comes before 10. Rows 9.0, 9.14 and 9.2 tie down to
    // the SOP UID, which decides by its bytes.
    EXPECT_EQ(sops(bySqlite), "9.6,9.7,9.10,9.11,9.12,9.13,9.3,9.4,9.5,9.0,9.14,9.2,9.1,9.9,9.8");

    LocalDicomQueryCriteria unlimited;
    // INT32_MAX is the value that asks for an unlimited query, which takes the store's own sorting
    // instead of SQLite's.
    unlimited.MaxResults = INT32_MAX;
    const auto all = store->QueryInstancesAsync(unlimited);
    EXPECT_EQ(sops(all), sops(bySqlite));
    const auto keys = store->QueryInstanceKeysAsync(unlimited);
    // An assertion rather than an expectation, because the loop below pairs both lists by
    // position.
    ASSERT_EQ(sops(keys), sops(bySqlite));
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto& full = all[i];
        const auto& key = keys[i];
        EXPECT_EQ(std::tie(key.StudyInstanceUid, key.SeriesInstanceUid, key.PatientId, key.PatientName, key.StudyDate,
                           key.SeriesNumber, key.InstanceNumber, key.Modality, key.StudyDescription, key.FilePath),
                  std::tie(full.StudyInstanceUid, full.SeriesInstanceUid, full.PatientId, full.PatientName,
                           full.StudyDate, full.SeriesNumber, full.InstanceNumber, full.Modality,
                           full.StudyDescription, full.FilePath))
            << key.SopInstanceUid;
        // Each row was stored with a hash, so an empty one here shows that the key query leaves
        // out columns that grouping does not need.
        EXPECT_EQ(key.ContentSha256, "") << key.SopInstanceUid;
    }
}

TEST_F(IndexStore, CloudMappingAppImageBindingAndConflictJournal) {
    const std::string image = "0f8fad5b-d9cb-469f-a165-70867728950e";
    for (const char* sop : {"1.1", "1.2"}) {
        auto r = Row(sop);
        r.AppImageId = image;
        store->UpsertInstanceAsync(r);
    }
    store->UpsertInstanceAsync(Row("1.3"));

    // A blank URL is refused before anything is written; the count shows that all three rows still
    // have the state "unknown".
    EXPECT_FALSE(store->TryUpdateCloudMappingAsync(image, std::string(" ")));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM dicom_instances WHERE cloud_original_state = 'unknown';"), "3\n");
    EXPECT_FALSE(store->TryUpdateCloudMappingAsync(std::string("11111111-1111-1111-1111-111111111111"),
                                                   std::string("x.dcm")));
    EXPECT_TRUE(store->TryUpdateCloudMappingAsync(image, std::string("x.dcm")));
    // The LIKE pattern checks the shape of the time, with seven digits after the seconds, and
    // yields 1. For row 1.3 the time is NULL, so the comparison is NULL too and prints as nothing.
    EXPECT_EQ(Sql("SELECT sop_instance_uid, cloud_hd_img_url, cloud_original_state, cloud_mapping_last_seen_utc "
                  "LIKE '____-__-__T__:__:__._______Z' FROM dicom_instances ORDER BY 1;"),
              "1.1|x.dcm|confirmed|1\n1.2|x.dcm|confirmed|1\n1.3||unknown|\n");
    // The image id is trimmed before the search, unlike the SOP UID in TryGetInstanceAsync. An
    // empty id returns no rows instead of those that have no image.
    EXPECT_EQ(store->QueryInstancesByAppImageIdAsync(" " + image + " ").size(), 2u);
    EXPECT_TRUE(store->QueryInstancesByAppImageIdAsync(std::string("")).empty());

    // Binding 1.3 brings the image to three rows. An unknown SOP UID and an empty image id are
    // both reported as false.
    EXPECT_TRUE(store->TryUpdateAppImageIdAsync(std::string("1.3"), image));
    EXPECT_FALSE(store->TryUpdateAppImageIdAsync(std::string("9.9"), image));
    EXPECT_FALSE(store->TryUpdateAppImageIdAsync(std::string("1.3"), std::string("")));
    EXPECT_EQ(store->QueryInstancesByAppImageIdAsync(image).size(), 3u);

    // No existing hash is known here. The column is NOT NULL, so the missing value is stored as an
    // empty text.
    store->RecordConflictAsync(Row("1.1"), std::nullopt, std::string("/q/x.dcm"));
    EXPECT_EQ(Sql("SELECT conflict_id, sop_instance_uid, existing_content_sha256, incoming_content_sha256, "
                  "incoming_temp_path, resolution_state FROM dicom_instance_conflicts;"),
              "1|1.1||ABCDEF|/q/x.dcm|quarantined\n");
}

TEST_F(IndexStore, TheIntakesWriteAheadLogStaysBoundedAndKeepsEveryRow) {
    // The intake's commits leave the log's checkpoint to the pool (or, far past the usual
    // bound, to themselves); with neither the log would grow without end. Each commit here
    // writes a row and its seven index entries, so 3,000 of them make a log of well over
    // 20,000 pages unless it is checkpointed on the way.
    constexpr int kRows = 1500;
    // The first pass makes one commit for each new row, and the second rewrites the same rows
    // through RefreshInstanceAsync, which together are the 3,000 commits.
    for (int i = 0; i < kRows; ++i) {
        ASSERT_EQ(store->UpsertInstanceGroupedAsync(Row(fmt::format("1.2.840.9.{}", i)), {}, false),
                  LocalDicomIndexUpsertResult::Inserted);
    }
    for (int i = 0; i < kRows; ++i) {
        auto again = Row(fmt::format("1.2.840.9.{}", i));
        again.LastSeenUtc = "2031-01-01T00:00:00.0000000Z";
        ASSERT_EQ(store->RefreshInstanceAsync(again), LocalDicomIndexUpsertResult::Updated);
    }
    const fs::path wal = LocalDicomIndexStore::DatabasePath().string() + "-wal";
    SqliteConnection c(LocalDicomIndexStore::DatabasePath());
    auto pageSize = c.Prepare("PRAGMA page_size;");
    ASSERT_TRUE(pageSize.Step());
    // A frame in SQLite's log is one page after a 24-byte header, and the file starts with a
    // 32-byte header. With pages of 4096 bytes a frame takes 4120. The 64 extra frames leave room
    // for the commit that crosses the bound.
    const auto frame = static_cast<uintmax_t>(pageSize.GetInt64(0)) + 24;
    // The file keeps the length the log once reached: one commit's pages past the bound.
    EXPECT_LE(fs::file_size(wal), 32 + frame * (LocalDicomIndexGroupCommit::CheckpointInlineFrom + 64));
    auto count = c.Prepare("SELECT COUNT(*) FROM dicom_instances WHERE last_seen_utc = '2031-01-01T00:00:00.0000000Z';");
    ASSERT_TRUE(count.Step());
    // Read through a separate connection, so the refreshed rows are counted from the database and
    // its log together, whichever of the two holds them.
    EXPECT_EQ(count.GetInt64(0), kRows);
}
