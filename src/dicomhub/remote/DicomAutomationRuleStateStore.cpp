/*
 * Remembers, per source AE title and study, which instances a retrieve found in conflict and which
 * studies were once held completely, in a small SQLite file. Both Record functions are upserts on
 * the row's key and both Find functions read one row or give nullopt. Each of the four goes
 * through ReadyPath first, which brings the file to the current schema before a connection is
 * opened on it. No connection or row is kept between calls; the shared state is the static store
 * file object and the database itself.
 */
#include "dicomhub/remote/DicomAutomationRuleStateStore.h"

#include "appcore/AppFolders.h"
#include "dicomhub/remote/DicomAutomationRuleStateSchema.sql.h"
#include "dicomhub/settings/DicomHubText.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteSchema.h"
#include "platform/sqlite/SqliteStoreFile.h"
#include "platform/storage/ApplicationData.h"

#include <algorithm>

namespace TalWinRT {

namespace {

// The schema's statements create only what a file lacks.
void AddCompleteStudies(SqliteConnection& c) { c.Execute(std::string(EmbeddedSql::DicomAutomationRuleStateSchema)); }

// A file of version 1 got the column with the table in the step before.
void AddCompleteStudyConflicts(SqliteConnection& c) {
    // SQLite's ADD COLUMN has no "if not exists" and fails on a duplicate, hence the look first. A
    // file at version 2 may have the table without the column; one that came through step 2 just
    // now has both.
    if (!SqliteHasColumn(c, "automation_complete_studies", "known_conflict_sop_instance_uids")) {
        c.Execute("ALTER TABLE automation_complete_studies ADD COLUMN known_conflict_sop_instance_uids TEXT NULL;");
    }
}

// The version equals the number of the last step. A change to the tables needs the schema text, a
// higher version and a step of that number together, or existing files and new ones end up with
// different columns.
const SqliteSchema& StateSchema() {
    static const SqliteSchema schema{"automation rule state",
                                     3,
                                     EmbeddedSql::DicomAutomationRuleStateSchema,
                                     {{2, AddCompleteStudies}, {3, AddCompleteStudyConflicts}}};
    return schema;
}

// SOP Instance UIDs hold no spaces.
std::string JoinUids(const std::vector<std::string>& uids) {
    // Empty entries are dropped so that no separator stands alone: {"1.2", "", "1.3"} gives "1.2
    // 1.3", and a list of empty entries gives an empty string.
    std::string out;
    for (const auto& u : uids) {
        if (u.empty()) {
            continue;
        }
        out += (out.empty() ? "" : " ") + u;
    }
    return out;
}

// Reverses JoinUids; a NULL column, as in rows written before the column existed, reads as an
// empty list.
std::vector<std::string> SplitUids(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    if (!text) {
        return out;
    }
    size_t at = 0;
    while (at < text->size()) {
        // The last piece has no space after it, so npos is cut to the text's size. With "1.2 1.3"
        // the pieces end at 3 and 7, then at becomes 8 and the loop ends; two spaces in a row give
        // an empty piece, which is skipped.
        const size_t end = std::min(text->find(' ', at), text->size());
        if (end > at) {
            out.push_back(text->substr(at, end - at));
        }
        at = end + 1;
    }
    return out;
}

// One object for the whole process, built at the first use; C++ makes that first construction
// happen once even when threads race for it.
SqliteStoreFile& File() {
    static SqliteStoreFile file;
    return file;
}

// Open connections on the path returned here, not on DatabasePath directly, which does not see to
// the tables.
std::filesystem::path ReadyPath() {
    const auto path = DicomAutomationRuleStateStore::DatabasePath();
    File().EnsureReady(path, StateSchema());
    return path;
}

} // namespace

// Worked out at each call instead of being kept, so it follows the local folder reported at that
// moment.
std::filesystem::path DicomAutomationRuleStateStore::DatabasePath() {
    return AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath()).DicomIndex / DatabaseFileName;
}

void DicomAutomationRuleStateStore::RecordConflict(const KnownConflict& conflict) {
    SqliteConnection c(ReadyPath());
    // One $now fills both times of a new row; on a repeat only last_seen_utc moves, as
    // first_seen_utc is absent from the update. A repeat without a quarantine path keeps the
    // earlier one through coalesce, while a missing incoming hash does overwrite the stored one
    // with NULL.
    auto s = c.Prepare(
        "INSERT INTO automation_known_conflicts (source_ae_title, study_instance_uid, sop_instance_uid, "
        "retained_content_sha256, incoming_content_sha256, quarantine_path, first_seen_utc, last_seen_utc) "
        "VALUES ($source, $study, $sop, $retained, $incoming, $quarantine, $now, $now) "
        "ON CONFLICT (source_ae_title, study_instance_uid, sop_instance_uid) DO UPDATE SET "
        "retained_content_sha256 = excluded.retained_content_sha256, "
        "incoming_content_sha256 = excluded.incoming_content_sha256, "
        "quarantine_path = coalesce(excluded.quarantine_path, quarantine_path), last_seen_utc = excluded.last_seen_utc;");
    s.BindText("$source", conflict.SourceAETitle);
    s.BindText("$study", conflict.StudyInstanceUid);
    s.BindText("$sop", conflict.SopInstanceUid);
    s.BindText("$retained", conflict.RetainedContentSha256);
    s.BindText("$incoming", conflict.IncomingContentSha256);
    s.BindText("$quarantine", conflict.QuarantinePath);
    s.BindText("$now", DicomHubText::UtcNowRoundTrip());
    s.Run();
}

std::optional<DicomAutomationRuleStateStore::KnownConflict> DicomAutomationRuleStateStore::FindConflict(
    const std::string& sourceAETitle, const std::string& studyInstanceUid, const std::string& sopInstanceUid) {
    SqliteConnection c(ReadyPath());
    // Case is not folded here: the plain = compares by the collation that the table's columns
    // declare.
    auto s = c.Prepare(
        "SELECT source_ae_title, study_instance_uid, sop_instance_uid, retained_content_sha256, "
        "incoming_content_sha256, quarantine_path FROM automation_known_conflicts "
        "WHERE source_ae_title = $source AND study_instance_uid = $study AND sop_instance_uid = $sop;");
    s.BindText("$source", sourceAETitle);
    s.BindText("$study", studyInstanceUid);
    s.BindText("$sop", sopInstanceUid);
    if (!s.Step()) {
        return std::nullopt;
    }
    // Columns are read by position, so this must keep the order of the SELECT. The key fields
    // carry the stored spelling, which can differ from the arguments in case.
    KnownConflict k;
    k.SourceAETitle = s.GetString(0);
    k.StudyInstanceUid = s.GetString(1);
    k.SopInstanceUid = s.GetString(2);
    k.RetainedContentSha256 = s.GetString(3);
    k.IncomingContentSha256 = s.GetNullableString(4);
    k.QuarantinePath = s.GetNullableString(5);
    return k;
}

void DicomAutomationRuleStateStore::RecordCompleteStudy(const CompleteStudy& study) {
    SqliteConnection c(ReadyPath());
    // Unlike a conflict's row, a repeat replaces every column outside the key, also with NULL: a
    // date or conflict list that the new record lacks is gone afterwards. The row thus describes
    // one finding, not a mix of several.
    auto s = c.Prepare(
        "INSERT INTO automation_complete_studies (source_ae_title, study_instance_uid, instance_count, retained_count, "
        "study_date, study_time, recorded_utc, known_conflict_sop_instance_uids) "
        "VALUES ($source, $study, $count, $retained, $date, $time, $now, $conflicts) "
        "ON CONFLICT (source_ae_title, study_instance_uid) DO UPDATE SET instance_count = excluded.instance_count, "
        "retained_count = excluded.retained_count, study_date = excluded.study_date, study_time = excluded.study_time, "
        "recorded_utc = excluded.recorded_utc, "
        "known_conflict_sop_instance_uids = excluded.known_conflict_sop_instance_uids;");
    s.BindText("$source", study.SourceAETitle);
    s.BindText("$study", study.StudyInstanceUid);
    s.BindInt64("$count", study.InstanceCount);
    s.BindInt64("$retained", study.RetainedCount);
    s.BindText("$date", study.StudyDate);
    s.BindText("$time", study.StudyTime);
    s.BindText("$now", study.RecordedUtc.empty() ? DicomHubText::UtcNowRoundTrip() : study.RecordedUtc);
    const std::string conflicts = JoinUids(study.KnownConflictSopInstanceUids);
    // An empty list is stored as NULL, the same as in a row from before the column, and SplitUids
    // reads both back as empty.
    s.BindText("$conflicts", conflicts.empty() ? std::nullopt : std::optional<std::string>(conflicts));
    s.Run();
}

std::optional<DicomAutomationRuleStateStore::CompleteStudy> DicomAutomationRuleStateStore::FindCompleteStudy(
    const std::string& sourceAETitle, const std::string& studyInstanceUid) {
    SqliteConnection c(ReadyPath());
    auto s = c.Prepare(
        "SELECT source_ae_title, study_instance_uid, instance_count, retained_count, study_date, study_time, "
        "recorded_utc, known_conflict_sop_instance_uids FROM automation_complete_studies WHERE source_ae_title = $source AND study_instance_uid = $study;");
    s.BindText("$source", sourceAETitle);
    s.BindText("$study", studyInstanceUid);
    if (!s.Step()) {
        return std::nullopt;
    }
    CompleteStudy k;
    k.SourceAETitle = s.GetString(0);
    k.StudyInstanceUid = s.GetString(1);
    // SQLite integers come back as 64 bits; the counts were bound from int32_t fields, so
    // narrowing them loses nothing.
    k.InstanceCount = static_cast<int32_t>(s.GetInt64(2));
    k.RetainedCount = static_cast<int32_t>(s.GetInt64(3));
    k.StudyDate = s.GetNullableString(4);
    k.StudyTime = s.GetNullableString(5);
    k.RecordedUtc = s.GetString(6);
    k.KnownConflictSopInstanceUids = SplitUids(s.GetNullableString(7));
    return k;
}

} // namespace TalWinRT
