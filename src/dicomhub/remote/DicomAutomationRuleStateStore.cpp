#include "dicomhub/remote/DicomAutomationRuleStateStore.h"

#include "appcore/AppFolders.h"
#include "dicomhub/remote/DicomAutomationRuleStateSchema.sql.h"
#include "dicomhub/settings/DicomHubText.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteSchema.h"
#include "platform/sqlite/SqliteStoreFile.h"
#include "platform/storage/ApplicationData.h"

namespace TalWinRT {

namespace {

// The schema's statements create only what a file lacks.
void AddCompleteStudies(SqliteConnection& c) { c.Execute(std::string(EmbeddedSql::DicomAutomationRuleStateSchema)); }

const SqliteSchema& StateSchema() {
    static const SqliteSchema schema{
        "automation rule state", 2, EmbeddedSql::DicomAutomationRuleStateSchema, {{2, AddCompleteStudies}}};
    return schema;
}

SqliteStoreFile& File() {
    static SqliteStoreFile file;
    return file;
}

std::filesystem::path ReadyPath() {
    const auto path = DicomAutomationRuleStateStore::DatabasePath();
    File().EnsureReady(path, StateSchema());
    return path;
}

} // namespace

std::filesystem::path DicomAutomationRuleStateStore::DatabasePath() {
    return AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath()).DicomIndex / DatabaseFileName;
}

void DicomAutomationRuleStateStore::RecordConflict(const KnownConflict& conflict) {
    SqliteConnection c(ReadyPath());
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
    auto s = c.Prepare(
        "INSERT INTO automation_complete_studies (source_ae_title, study_instance_uid, instance_count, retained_count, "
        "study_date, study_time, recorded_utc) VALUES ($source, $study, $count, $retained, $date, $time, $now) "
        "ON CONFLICT (source_ae_title, study_instance_uid) DO UPDATE SET instance_count = excluded.instance_count, "
        "retained_count = excluded.retained_count, study_date = excluded.study_date, study_time = excluded.study_time, "
        "recorded_utc = excluded.recorded_utc;");
    s.BindText("$source", study.SourceAETitle);
    s.BindText("$study", study.StudyInstanceUid);
    s.BindInt64("$count", study.InstanceCount);
    s.BindInt64("$retained", study.RetainedCount);
    s.BindText("$date", study.StudyDate);
    s.BindText("$time", study.StudyTime);
    s.BindText("$now", DicomHubText::UtcNowRoundTrip());
    s.Run();
}

std::optional<DicomAutomationRuleStateStore::CompleteStudy> DicomAutomationRuleStateStore::FindCompleteStudy(
    const std::string& sourceAETitle, const std::string& studyInstanceUid) {
    SqliteConnection c(ReadyPath());
    auto s = c.Prepare(
        "SELECT source_ae_title, study_instance_uid, instance_count, retained_count, study_date, study_time "
        "FROM automation_complete_studies WHERE source_ae_title = $source AND study_instance_uid = $study;");
    s.BindText("$source", sourceAETitle);
    s.BindText("$study", studyInstanceUid);
    if (!s.Step()) {
        return std::nullopt;
    }
    CompleteStudy k;
    k.SourceAETitle = s.GetString(0);
    k.StudyInstanceUid = s.GetString(1);
    k.InstanceCount = static_cast<int32_t>(s.GetInt64(2));
    k.RetainedCount = static_cast<int32_t>(s.GetInt64(3));
    k.StudyDate = s.GetNullableString(4);
    k.StudyTime = s.GetNullableString(5);
    return k;
}

} // namespace TalWinRT
