/*
 * Keeps the index of retained DICOM instances in SQLite: one row per SOP Instance UID, plus a
 * table of conflicts. Methods that open the database first bring the file to the current schema,
 * then use either a connection opened for the call or the kept connections of the group commit.
 * The helpers ending in With run their SQL on whichever connection they are handed. Registrations
 * meet in UpsertInstanceWith, which chooses between insert, update and conflict by content hash.
 * Queries turn criteria into a WHERE clause with bound values and read rows by column position, so
 * column lists and readers must stay in step.
 */
#include "dicomhub/repository/LocalDicomIndexStore.h"

#include "dicomhub/repository/LocalDicomRepositoryKinds.h"
#include "dicomhub/settings/DicomHubText.h"
#include "dicomhub/repository/LocalDicomIndexGroupCommit.h"
#include "dicomhub/repository/DicomKeyMatch.h"
#include "dicomhub/repository/LocalDicomIndexKeys.h"
#include "dicomhub/repository/LocalDicomIndexSchema.sql.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStoreFile.h"
#include "platform/sqlite/SqliteSchema.h"
#include "platform/storage/ApplicationData.h"
#include "appcore/AppFolders.h"
#include "platform/runtime/GuardedSlot.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <deque>
#include <iterator>
#include <tuple>

namespace TalWinRT {

namespace {

// Shared by the whole process. A caller that holds the pointer keeps its store alive when
// ResetInstance puts another one here.
Platform::Runtime::GuardedSlot<LocalDicomIndexStore> gInstance;

// The order is a contract: ReadRecord reads these columns by position, 0 to 30, and the VALUES
// list of the INSERT in UpsertInstanceWith names its parameters in the same order. A column added
// here has to be added in both places.
constexpr const char* kColumns =
    "sop_instance_uid, study_instance_uid, series_instance_uid, sop_class_uid, transfer_syntax_uid, modality, "
    "patient_id, patient_name, study_date, series_number, instance_number, received_utc, last_seen_utc, "
    "file_path, file_size_bytes, content_sha256, source_kind, source_working_name, app_image_id, "
    "cloud_hd_img_url, cloud_mapping_last_seen_utc, cloud_original_state, retention_state, study_time, "
    "accession_number, study_id, study_description, patient_birth_date, patient_sex, series_description, "
    "generated_wrapper";

// The nullable text columns that version 2 brings. generated_wrapper is added apart from them,
// because it is an integer with a default.
constexpr const char* kKeyColumns[] = {"study_time",         "accession_number", "study_id",
                                       "study_description",  "patient_birth_date", "patient_sex",
                                       "series_description"};

// The first version is the schema as the store had it before it recorded versions; files
// from then have both tables, and the oldest lack the cloud columns, which the store added
// on each start after looking for them.
void AdoptUnversionedFile(SqliteConnection& c) {
    // Finding the key column stands for finding the table. ALTER TABLE fails on a table that does
    // not exist, so a file without one goes straight to the schema script.
    if (SqliteHasColumn(c, "dicom_instances", "sop_instance_uid")) {
        for (const char* column :
             {"app_image_id", "cloud_hd_img_url", "cloud_mapping_last_seen_utc", "cloud_original_state"}) {
            if (!SqliteHasColumn(c, "dicom_instances", column)) {
                c.Execute(fmt::format("ALTER TABLE dicom_instances ADD COLUMN {} TEXT NULL;", column));
            }
        }
    }
    c.Execute(std::string(EmbeddedSql::LocalDicomIndexSchema));
    // Rows older than the column hold NULL after the ALTER. They get the same word
    // AddRecordParameters writes for a missing state, so "not known" has one spelling in the
    // table.
    c.Execute("UPDATE dicom_instances SET cloud_original_state = 'unknown' WHERE cloud_original_state IS NULL OR "
              "cloud_original_state = '';");
}

// Three statements share these binds: the UPDATE of the version 2 step and the INSERT and UPDATE
// of UpsertInstanceWith. A new key needs its bind here and its parameter in all three.
void BindKeys(SqliteStatement& s, const LocalDicomIndexRecord& r) {
    s.BindText("$modality", r.Modality);
    s.BindText("$patientId", r.PatientId);
    s.BindText("$patientName", r.PatientName);
    s.BindText("$studyDate", r.StudyDate);
    s.BindText("$studyTime", r.StudyTime);
    s.BindText("$accessionNumber", r.AccessionNumber);
    s.BindText("$studyId", r.StudyId);
    s.BindText("$studyDescription", r.StudyDescription);
    s.BindText("$patientBirthDate", r.PatientBirthDate);
    s.BindText("$patientSex", r.PatientSex);
    s.BindText("$seriesDescription", r.SeriesDescription);
    s.BindInt("$generatedWrapper", r.GeneratedWrapper ? 1 : 0);
}

// Version 2 indexes the study keys C-FIND matches and answers, holds every text in UTF-8
// and knows the wrappers the hub generated, so queries need not open the files. The rows
// already there are read again from their files; a row whose file cannot be read keeps
// what it had.
void IndexStudyKeys(SqliteConnection& c) {
    // Each column is looked for before it is added, since SQLite refuses to add one that exists
    // and has no IF NOT EXISTS for columns.
    for (const char* column : kKeyColumns) {
        if (!SqliteHasColumn(c, "dicom_instances", column)) {
            c.Execute(fmt::format("ALTER TABLE dicom_instances ADD COLUMN {} TEXT NULL;", column));
        }
    }
    if (!SqliteHasColumn(c, "dicom_instances", "generated_wrapper")) {
        c.Execute("ALTER TABLE dicom_instances ADD COLUMN generated_wrapper INTEGER NOT NULL DEFAULT 0;");
    }
    c.Execute("CREATE INDEX IF NOT EXISTS idx_dicom_instances_study_date ON dicom_instances(study_date);");
    // All rows are collected before the first is updated, and the inner block ends the SELECT.
    // SQLite does not define whether a running SELECT sees rows that the same connection changes
    // meanwhile.
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto q = c.Prepare("SELECT sop_instance_uid, file_path FROM dicom_instances;");
        while (q.Step()) {
            rows.emplace_back(q.GetString(0), q.GetString(1));
        }
    }
    const std::string update =
        "UPDATE dicom_instances SET modality = $modality, patient_id = $patientId, patient_name = $patientName, "
        "study_date = $studyDate, study_time = $studyTime, accession_number = $accessionNumber, study_id = $studyId, "
        "study_description = $studyDescription, patient_birth_date = $patientBirthDate, patient_sex = $patientSex, "
        "series_description = $seriesDescription, generated_wrapper = $generatedWrapper "
        "WHERE sop_instance_uid = $sopInstanceUid;";
    for (const auto& [sop, path] : rows) {
        // Declared inside the loop, so that one data set at a time is in memory, however many rows
        // the index has.
        DcmFileFormat file;
        // The pixel data stays in the file.
        if (path.empty() || Platform::Imaging::LoadCheckedDicomFile(file, path, EXS_Unknown, EGL_noChange, 4096).bad()) {
            // Such a row has NULL in the columns just added and 0 as generated_wrapper. NULL
            // satisfies neither =, LIKE nor a range, so the row drops out of queries that filter
            // on one of those columns.
            continue;
        }
        // Carries the keys alone. The UPDATE names no other column, so the row's path, hash, times
        // and cloud state stay as they are, while a key the file does not have becomes NULL.
        LocalDicomIndexRecord r;
        LocalDicomIndexKeys::Read(*file.getDataset(), r);
        auto up = c.Prepare(update);
        BindKeys(up, r);
        up.BindText("$sopInstanceUid", sop);
        up.Run();
    }
}

// Built once, on first use. 2 is the current version, and the list pairs each version with the
// function that reaches it. A later change of the table needs a higher number and a step of its
// own, because files already at version 2 have these steps behind them.
const SqliteSchema& IndexSchema() {
    static const SqliteSchema schema{
        "DICOM index", 2, EmbeddedSql::LocalDicomIndexSchema, {{1, AdoptUnversionedFile}, {2, IndexStudyKeys}}};
    return schema;
}

// The tail goes into the SQL as it stands, so it must be fixed text that names parameters; values
// are bound afterwards.
std::string SelectAll(const char* tail) { return fmt::format("SELECT {} FROM dicom_instances {}", kColumns, tail); }

// Binds every parameter of the INSERT and the UPDATE except $receivedUtc. The UPDATE has no such
// parameter, as the first arrival time must survive, and the INSERT binds it itself.
void AddRecordParameters(SqliteStatement& s, const LocalDicomIndexRecord& r) {
    const std::string now = DicomHubText::UtcNowRoundTrip();
    s.BindText("$sopInstanceUid", r.SopInstanceUid);
    s.BindText("$studyInstanceUid", r.StudyInstanceUid);
    s.BindText("$seriesInstanceUid", r.SeriesInstanceUid);
    s.BindText("$sopClassUid", r.SopClassUid);
    s.BindText("$transferSyntaxUid", r.TransferSyntaxUid);
    BindKeys(s, r);
    s.BindInt("$seriesNumber", r.SeriesNumber);
    s.BindInt("$instanceNumber", r.InstanceNumber);
    // A record without a time of its own counts as seen now, so registering the same bytes again
    // moves last_seen_utc forward.
    s.BindText("$lastSeenUtc", r.LastSeenUtc.empty() ? now : r.LastSeenUtc);
    s.BindText("$filePath", r.FilePath);
    s.BindInt64("$fileSizeBytes", r.FileSizeBytes);
    s.BindText("$contentSha256", r.ContentSha256);
    s.BindText("$sourceKind", r.SourceKind);
    s.BindText("$sourceWorkingName", r.SourceWorkingName);
    s.BindText("$appImageId", r.AppImageId);
    s.BindText("$cloudHdImgUrl", r.CloudHdImgUrl);
    s.BindText("$cloudMappingLastSeenUtc", r.CloudMappingLastSeenUtc);
    s.BindText("$cloudOriginalState", r.CloudOriginalState.value_or(LocalDicomCloudOriginalStates::Unknown));
    s.BindText("$retentionState",
               r.RetentionState.empty() ? std::string(LocalDicomRetentionStates::Retained) : r.RetentionState);
}

// The numbers are positions in kColumns: 0 is sop_instance_uid, 30 is generated_wrapper. A column
// inserted in the middle of that list shifts every number after it, so a new one is easiest to add
// at the end. The nullable getters keep a NULL apart from an empty text.
LocalDicomIndexRecord ReadRecord(const SqliteStatement& s) {
    LocalDicomIndexRecord r;
    r.SopInstanceUid = s.GetString(0);
    r.StudyInstanceUid = s.GetString(1);
    r.SeriesInstanceUid = s.GetString(2);
    r.SopClassUid = s.GetNullableString(3);
    r.TransferSyntaxUid = s.GetNullableString(4);
    r.Modality = s.GetNullableString(5);
    r.PatientId = s.GetNullableString(6);
    r.PatientName = s.GetNullableString(7);
    r.StudyDate = s.GetNullableString(8);
    r.SeriesNumber = s.GetNullableInt(9);
    r.InstanceNumber = s.GetNullableInt(10);
    r.ReceivedUtc = s.GetString(11);
    r.LastSeenUtc = s.GetString(12);
    r.FilePath = s.GetString(13);
    r.FileSizeBytes = s.GetInt64(14);
    r.ContentSha256 = s.GetString(15);
    r.SourceKind = s.GetString(16);
    r.SourceWorkingName = s.GetNullableString(17);
    r.AppImageId = s.GetNullableString(18);
    r.CloudHdImgUrl = s.GetNullableString(19);
    r.CloudMappingLastSeenUtc = s.GetNullableString(20);
    r.CloudOriginalState = s.GetNullableString(21);
    r.RetentionState = s.GetString(22);
    r.StudyTime = s.GetNullableString(23);
    r.AccessionNumber = s.GetNullableString(24);
    r.StudyId = s.GetNullableString(25);
    r.StudyDescription = s.GetNullableString(26);
    r.PatientBirthDate = s.GetNullableString(27);
    r.PatientSex = s.GetNullableString(28);
    r.SeriesDescription = s.GetNullableString(29);
    r.GeneratedWrapper = s.GetNullableInt(30).value_or(0) != 0;
    return r;
}

// The order of the ORDER BY of QueryRows: texts by their bytes (SQLite's BINARY
// collation), a NULL before every value. The SOP Instance UID is the key, so no two rows
// tie. Each row is moved once, into its place.
std::vector<LocalDicomIndexRecord> SortAsIndexed(std::deque<LocalDicomIndexRecord>& rows) {
    // Positions are sorted instead of records, because a sort moves its elements many times and a
    // record has some thirty fields. With the patient IDs "B", NULL and "A" in rows 0, 1 and 2,
    // the order becomes 1, 2, 0.
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&rows](size_t x, size_t y) {
        const LocalDicomIndexRecord& a = rows[x];
        const LocalDicomIndexRecord& b = rows[y];
        // An empty optional compares below any value, and std::string compares as unsigned bytes;
        // together these give SQLite's order. The fields must be those of the ORDER BY in
        // QueryRows, in the same sequence, or limited and unlimited queries would sort
        // differently.
        return std::tie(a.PatientId, a.PatientName, a.StudyDate, a.StudyInstanceUid, a.SeriesNumber,
                        a.SeriesInstanceUid, a.InstanceNumber, a.SopInstanceUid) <
               std::tie(b.PatientId, b.PatientName, b.StudyDate, b.StudyInstanceUid, b.SeriesNumber,
                        b.SeriesInstanceUid, b.InstanceNumber, b.SopInstanceUid);
    });
    std::vector<LocalDicomIndexRecord> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order) {
        // Uses the caller's rows up: afterwards the deque holds moved-from records.
        sorted.push_back(std::move(rows[i]));
    }
    return sorted;
}

// A value to bind and the name of its parameter, dollar sign included. Text from a query travels
// in value; the SQL carries the name alone.
struct Filter {
    std::string parameter;
    std::string value;
};

// The elements of one key OR-ed together on a column: exact values by equality, patterns
// by LIKE (ASCII case ignored), date and time ranges by their bounds. Exact values are one
// bound set: a term each would make a list of a thousand UIDs an expression SQLite refuses
// as too deep.
std::optional<std::string> KeyCondition(std::vector<Filter>& binds, const std::string& column,
                                        const char* parameterName, const std::optional<std::string>& raw,
                                        DicomKeyMatch::Kind kind) {
    // No elements means no condition, and the column is left unrestricted.
    const auto elements = DicomKeyMatch::Parse(kind, raw);
    if (!elements) {
        return std::nullopt;
    }
    // Exact values are gathered before any SQL is written, because their number decides the form:
    // a single one becomes a plain equality, two or more become one set.
    nlohmann::json exact = nlohmann::json::array();
    for (const auto& e : *elements) {
        if (e.Shape == DicomKeyMatch::Element::Form::Exact) {
            exact.push_back(e.Value);
        }
    }
    std::string condition;
    // The values A and B on patient_id give (patient_id IN (SELECT value FROM
    // json_each($patientIdSet))), with the text ["A","B"] bound to $patientIdSet. One parameter is
    // enough for any number of values.
    if (exact.size() > 1) {
        const std::string p = fmt::format("${}Set", parameterName);
        condition = "(" + column + " IN (SELECT value FROM json_each(" + p + ")))";
        // By default dump throws on bytes that are not valid UTF-8. With replace, such a value
        // gets the replacement character and the other values of the set can still match.
        binds.push_back({p, exact.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    }
    for (size_t i = 0; i < elements->size(); ++i) {
        const auto& e = (*elements)[i];
        // The element's position makes the name unique within the key, and the key's own name
        // makes it unique within the statement: $patientId0, $patientId1 and so on. A range adds l
        // or u for its two bounds.
        const std::string p = fmt::format("${}{}", parameterName, i);
        std::string one;
        switch (e.Shape) {
        case DicomKeyMatch::Element::Form::Exact:
            if (exact.size() > 1) {
                // Leaves this turn of the loop, not just the switch: the value is already in the
                // set, and the append below would add an empty pair of parentheses.
                continue;
            }
            one = column + " = " + p;
            binds.push_back({p, e.Value});
            break;
        case DicomKeyMatch::Element::Form::Pattern:
            // SQLite sees a single backslash as the escape character, the same one
            // ConvertDicomPatternToSqlLike puts before literal percent signs and underscores. The
            // two must change together.
            one = column + " LIKE " + p + " ESCAPE '\\'";
            binds.push_back({p, LocalDicomIndexStore::ConvertDicomPatternToSqlLike(e.Value)});
            break;
        case DicomKeyMatch::Element::Form::Range:
            // Bounds are compared as texts, which follows the clock because the digits run from
            // the largest unit to the smallest. A study time from 0800 to 0930 gives study_time >=
            // $studyTime0l AND study_time <= $studyTime0u. A range open at one end leaves out that
            // side and its AND.
            if (e.Lower) {
                one = column + " >= " + p + "l";
                binds.push_back({p + "l", *e.Lower});
            }
            if (e.Upper) {
                one += (one.empty() ? "" : " AND ") + column + " <= " + p + "u";
                binds.push_back({p + "u", DicomKeyMatch::InclusiveUpper(*e.Upper)});
            }
            break;
        }
        // A set written above counts as the first term, so what follows is joined to it with OR.
        // The values A, B and the pattern C* give the set, then OR (patient_id LIKE $patientId2
        // ESCAPE '\').
        condition += (condition.empty() ? "(" : " OR (") + one + ")";
    }
    // The outer parentheses are needed because the caller joins keys with AND, which binds tighter
    // than OR: without them the last alternative of one key would pull in the conditions of the
    // next.
    return "(" + condition + ")";
}

void AddKeyFilter(std::vector<std::string>& where, std::vector<Filter>& binds, const char* column,
                  const char* parameterName, const std::optional<std::string>& raw,
                  DicomKeyMatch::Kind kind = DicomKeyMatch::Kind::Text) {
    // The condition and its values are added together or not at all, so no value is bound to a
    // parameter that the statement lacks.
    if (auto condition = KeyCondition(binds, column, parameterName, raw, kind)) {
        where.push_back(std::move(*condition));
    }
}

} // namespace

std::shared_ptr<LocalDicomIndexStore> LocalDicomIndexStore::Instance() {
    return gInstance.GetOrCreate([] { return std::make_shared<LocalDicomIndexStore>(); });
}

// The replaced store is not closed here. It goes away when the last caller still holding it lets
// go, and its group commit connections with it unless someone is using them.
void LocalDicomIndexStore::ResetInstance() { gInstance.Set(std::make_shared<LocalDicomIndexStore>()); }

// Worked out anew at each call, so a change of the local data folder takes effect with the next
// operation. GroupCommit compares against this path for the same reason.
std::filesystem::path LocalDicomIndexStore::DatabasePath() {
    return AppFolders::PathsOfLocalData().DicomIndex / DatabaseFileName;
}

// Comes before any connection is opened, because the statements expect both tables and the columns
// of version 2. Despite the names ending in Async, this and the methods below do their work on the
// calling thread and return when it is done, so the first call on an older file may also wait for
// its rows to be read again.
void LocalDicomIndexStore::InitializeAsync() {
    _file.EnsureReady(DatabasePath(), IndexSchema());
}

std::optional<LocalDicomIndexRecord> LocalDicomIndexStore::TryGetInstanceAsync(
    const std::optional<std::string>& sopInstanceUid) {
    // A blank UID is answered before the database is touched, so it neither creates nor migrates a
    // file.
    if (Platform::Runtime::Text::IsBlank(sopInstanceUid)) {
        return std::nullopt;
    }
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    return TryGetInstanceWith(c, *sopInstanceUid);
}

// The same lookup as TryGetInstanceAsync, but on a connection the group commit keeps, which saves
// opening one for every received instance.
std::optional<LocalDicomIndexRecord> LocalDicomIndexStore::TryGetInstanceSharedAsync(
    const std::optional<std::string>& sopInstanceUid) {
    if (Platform::Runtime::Text::IsBlank(sopInstanceUid)) {
        return std::nullopt;
    }
    InitializeAsync();
    return GroupCommit()->TryGet(*sopInstanceUid);
}

std::optional<std::string> LocalDicomIndexStore::TryGetLatestConflictUtcSharedAsync(const std::string& sopInstanceUid) {
    InitializeAsync();
    return GroupCommit()->TryGetLatestConflictUtc(sopInstanceUid);
}

std::optional<LocalDicomIndexRecord> LocalDicomIndexStore::TryGetInstanceWith(SqliteConnection& c,
                                                                             const std::string& sopInstanceUid) {
    // Run once or more per received instance: kept compiled on the connection.
    auto s = c.PrepareCached(SelectAll("WHERE sop_instance_uid = $sopInstanceUid;"));
    s.BindText("$sopInstanceUid", sopInstanceUid);
    // The UID is the key of the table, so one step finds the row or shows that there is none.
    if (!s.Step()) {
        return std::nullopt;
    }
    return ReadRecord(s);
}

namespace {

// The WHERE clause of a query by criteria, with the values it binds.
std::string CriteriaClauses(const LocalDicomQueryCriteria& criteria, std::vector<Filter>& binds) {
    // These three hold for every query, whatever the criteria: a row that is no longer retained or
    // names no file is not an answer. $retentionState is not among the collected binds; QueryRows
    // binds it itself.
    std::vector<std::string> where{"retention_state = $retentionState", "file_path IS NOT NULL",
                                   "TRIM(file_path) <> ''"};
    using Kind = DicomKeyMatch::Kind;
    AddKeyFilter(where, binds, "patient_id", "patientId", criteria.PatientId);
    AddKeyFilter(where, binds, "patient_name", "patientName", criteria.PatientName);
    AddKeyFilter(where, binds, "study_instance_uid", "studyInstanceUid", criteria.StudyInstanceUid);
    AddKeyFilter(where, binds, "series_instance_uid", "seriesInstanceUid", criteria.SeriesInstanceUid);
    AddKeyFilter(where, binds, "sop_instance_uid", "sopInstanceUid", criteria.SopInstanceUid);
    AddKeyFilter(where, binds, "sop_class_uid", "sopClassUid", criteria.SopClassUid);
    // The kind decides how the key is parsed. Dates and times are compared in the normalized form
    // that LocalDicomIndexKeys stored; keys without a kind are plain text.
    AddKeyFilter(where, binds, "study_date", "studyDate", criteria.StudyDate, Kind::Date);
    AddKeyFilter(where, binds, "modality", "modality", criteria.Modality);
    AddKeyFilter(where, binds, "source_working_name", "sourceWorkingName", criteria.SourceWorkingName);
    AddKeyFilter(where, binds, "study_time", "studyTime", criteria.StudyTime, Kind::Time);
    AddKeyFilter(where, binds, "accession_number", "accessionNumber", criteria.AccessionNumber);
    AddKeyFilter(where, binds, "study_id", "studyId", criteria.StudyId);
    AddKeyFilter(where, binds, "study_description", "studyDescription", criteria.StudyDescription);
    AddKeyFilter(where, binds, "patient_birth_date", "patientBirthDate", criteria.PatientBirthDate, Kind::Date);
    AddKeyFilter(where, binds, "patient_sex", "patientSex", criteria.PatientSex);
    AddKeyFilter(where, binds, "series_description", "seriesDescription", criteria.SeriesDescription);
    AddKeyFilter(where, binds, "series_number", "seriesNumber", criteria.SeriesNumber);
    AddKeyFilter(where, binds, "instance_number", "instanceNumber", criteria.InstanceNumber);
    // A study matches on the modalities of all its instances, not those of the rows the
    // other keys keep.
    if (auto modalities = KeyCondition(binds, "m.modality", "modalitiesInStudy", criteria.ModalitiesInStudy,
                                       Kind::Text)) {
        where.push_back("study_instance_uid IN (SELECT m.study_instance_uid FROM dicom_instances m WHERE " +
                        *modalities + ")");
    }

    // With a patient ID of 42 and nothing else, the result is retention_state = $retentionState
    // AND file_path IS NOT NULL AND TRIM(file_path) <> '' AND ((patient_id = $patientId0)), and 42
    // is the one value in binds.
    std::string clauses;
    for (size_t i = 0; i < where.size(); ++i) {
        clauses += (i ? " AND " : "") + where[i];
    }
    return clauses;
}

// What a grouped answer reads of a row, in this order; the other fields stay empty.
constexpr const char* kKeyOnlyColumns =
    "sop_instance_uid, study_instance_uid, series_instance_uid, modality, patient_id, patient_name, study_date, "
    "series_number, instance_number, file_path, study_time, accession_number, study_id, study_description, "
    "patient_birth_date, patient_sex, series_description, generated_wrapper";

// The numbers are positions in kKeyOnlyColumns, not in kColumns: patient_id is 4 here and 6 in
// ReadRecord. The record has no content hash, so it must not be passed on to an upsert, which
// would report a conflict with the very row it came from.
LocalDicomIndexRecord ReadKeys(const SqliteStatement& s) {
    LocalDicomIndexRecord r;
    r.SopInstanceUid = s.GetString(0);
    r.StudyInstanceUid = s.GetString(1);
    r.SeriesInstanceUid = s.GetString(2);
    r.Modality = s.GetNullableString(3);
    r.PatientId = s.GetNullableString(4);
    r.PatientName = s.GetNullableString(5);
    r.StudyDate = s.GetNullableString(6);
    r.SeriesNumber = s.GetNullableInt(7);
    r.InstanceNumber = s.GetNullableInt(8);
    r.FilePath = s.GetString(9);
    r.StudyTime = s.GetNullableString(10);
    r.AccessionNumber = s.GetNullableString(11);
    r.StudyId = s.GetNullableString(12);
    r.StudyDescription = s.GetNullableString(13);
    r.PatientBirthDate = s.GetNullableString(14);
    r.PatientSex = s.GetNullableString(15);
    r.SeriesDescription = s.GetNullableString(16);
    r.GeneratedWrapper = s.GetNullableInt(17).value_or(0) != 0;
    // Not selected, yet known: the WHERE clause lets through retained rows alone.
    r.RetentionState = LocalDicomRetentionStates::Retained;
    return r;
}

// The column list and the reader belong together, kColumns with ReadRecord and kKeyOnlyColumns
// with ReadKeys, since the reader goes by position. The filters and the order of the result are
// the same for both pairs.
std::vector<LocalDicomIndexRecord> QueryRows(SqliteConnection& c, const LocalDicomQueryCriteria& criteria,
                                             const char* columns,
                                             LocalDicomIndexRecord (*read)(const SqliteStatement&)) {
    std::vector<Filter> binds;
    const std::string clauses = CriteriaClauses(criteria, binds);
    // Without a limit every match is read and put in order here: ordered by SQLite, a wide
    // match walks the patient index and looks every row up in the table, several times
    // slower than one pass over the table and a sort of the rows read.
    const bool unlimited = criteria.MaxResults >= INT32_MAX;
    auto s = c.Prepare(fmt::format("SELECT {} FROM dicom_instances WHERE ", columns) + clauses +
                       (unlimited ? std::string(";")
                                  : std::string(" ORDER BY patient_id, patient_name, study_date, study_instance_uid, "
                                                "series_number, series_instance_uid, instance_number, "
                                                "sop_instance_uid LIMIT $limit;")));
    // Completes the fixed condition that CriteriaClauses put first. The loop below binds what the
    // criteria themselves brought.
    s.BindText("$retentionState", std::string(LocalDicomRetentionStates::Retained));
    for (const auto& b : binds) {
        s.BindText(b.parameter.c_str(), b.value);
    }
    // The parameter exists in the limited form alone. A limit of 50 is taken as it is, while 0 or
    // a negative number means 200 rows, not none and not all.
    if (!unlimited) {
        s.BindInt64("$limit", criteria.MaxResults >= 1 ? criteria.MaxResults : 200);
    }
    // Read into a deque, which never moves what it holds as it grows: a wide match is tens
    // of thousands of rows.
    std::deque<LocalDicomIndexRecord> found;
    while (s.Step()) {
        found.push_back(read(s));
    }
    if (unlimited) {
        // This path has no ORDER BY, so the rows came in whatever order SQLite found them and have
        // to be sorted before they are returned.
        return SortAsIndexed(found);
    }
    // Already in order from SQLite. The records are moved out of the deque, which spares a copy of
    // all their texts.
    return std::vector<LocalDicomIndexRecord>(std::make_move_iterator(found.begin()),
                                              std::make_move_iterator(found.end()));
}

} // namespace

// Gives complete records, with path, hash, times and cloud state. QueryInstanceKeysAsync is the
// cheaper choice when the keys and the file path are enough.
std::vector<LocalDicomIndexRecord> LocalDicomIndexStore::QueryInstancesAsync(const LocalDicomQueryCriteria& criteria) {
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    return QueryRows(c, criteria, kColumns, ReadRecord);
}

// Selects 18 of the 31 columns, which counts when a wide match returns tens of thousands of rows.
// The fields it does not read keep their defaults.
std::vector<LocalDicomIndexRecord> LocalDicomIndexStore::QueryInstanceKeysAsync(const LocalDicomQueryCriteria& criteria) {
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    return QueryRows(c, criteria, kKeyOnlyColumns, ReadKeys);
}

// Several instances can be bound to one image, so this returns a list. Unlike the queries by
// criteria it looks at neither retention state nor file path and promises no order; a caller that
// needs a retained file must check for itself.
std::vector<LocalDicomIndexRecord> LocalDicomIndexStore::QueryInstancesByAppImageIdAsync(
    const std::optional<std::string>& appImageId) {
    if (Platform::Runtime::Text::IsBlank(appImageId)) {
        return {};
    }
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    auto s = c.Prepare(SelectAll("WHERE app_image_id = $appImageId;"));
    s.BindText("$appImageId", Platform::Runtime::Text::Trim(*appImageId));
    std::vector<LocalDicomIndexRecord> rows;
    while (s.Step()) {
        rows.push_back(ReadRecord(s));
    }
    return rows;
}

LocalDicomIndexStore::LocalDicomIndexStore() = default;

LocalDicomIndexStore::~LocalDicomIndexStore() = default;

LocalDicomIndexUpsertResult LocalDicomIndexStore::UpsertInstanceAsync(const LocalDicomIndexRecord& record) {
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    return UpsertInstanceWith(c, record);
}

// Writes the batch in one transaction: result i belongs to record i, and an exception from any row
// undoes them all. A conflict is a result, not an exception, so it leaves its own row unwritten
// and the others go on. The pointers must not be null.
std::vector<LocalDicomIndexUpsertResult> LocalDicomIndexStore::UpsertInstancesAsync(
    const std::vector<const LocalDicomIndexRecord*>& records) {
    InitializeAsync();
    std::vector<LocalDicomIndexUpsertResult> results;
    results.reserve(records.size());
    SqliteConnection c(DatabasePath());
    // With a write-ahead log, NORMAL lets the commit return without waiting for a disk flush. The
    // end of the process does not lose the batch, but a power cut may, so callers must be able to
    // index these rows again.
    c.Execute("PRAGMA synchronous=NORMAL;");
    // Takes the write lock at once, so that no other connection can change a row between the
    // lookup and the write of UpsertInstanceWith.
    c.Execute("BEGIN IMMEDIATE;");
    try {
        for (const auto* r : records) {
            results.push_back(UpsertInstanceWith(c, *r));
        }
        c.Execute("COMMIT;");
    } catch (...) {
        // A failing rollback must not hide the error that led here, so its own exception is
        // dropped and the first one is thrown on.
        try {
            // After some errors, such as a full disk, SQLite has already rolled back by itself,
            // and a ROLLBACK outside a transaction would be an error of its own.
            if (c.InTransaction()) {
                c.Execute("ROLLBACK;");
            }
        } catch (...) {
        }
        throw;
    }
    return results;
}

// Ends in UpsertInstanceWith like the other writes, so a record whose hash differs from the stored
// one is still answered with Conflict and changes nothing.
LocalDicomIndexUpsertResult LocalDicomIndexStore::RefreshInstanceAsync(const LocalDicomIndexRecord& record) {
    InitializeAsync();
    return GroupCommit()->Refresh(record);
}

// The queue holds references to the record and the folder, not copies. They stay valid because the
// call blocks until the group that holds this row has been committed or has failed.
LocalDicomIndexUpsertResult LocalDicomIndexStore::UpsertInstanceGroupedAsync(const LocalDicomIndexRecord& record,
                                                                          const std::filesystem::path& folderToFlush,
                                                                          bool flush) {
    InitializeAsync();
    return GroupCommit()->Upsert(record, folderToFlush, flush);
}

std::shared_ptr<LocalDicomIndexGroupCommit> LocalDicomIndexStore::GroupCommit() {
    const auto path = DatabasePath();
    // Guards the pointer alone. Callers work on the returned object after the lock is released, so
    // registrations can queue together instead of waiting for each other here.
    std::lock_guard lock(mGroupCommitLock);
    // A new local data folder gets connections of its own; callers still using the old
    // ones keep them alive until they are done.
    if (!mGroupCommit || mGroupCommit->DatabaseFile() != path) {
        // It has to be owned by a shared_ptr, because a queued checkpoint reaches it through
        // weak_from_this and does nothing once it is gone.
        mGroupCommit = std::make_shared<LocalDicomIndexGroupCommit>(path);
    }
    return mGroupCommit;
}

// Looks the UID up and acts on what it finds. No row gives an insert. A row with the same hash is
// updated, after the record has taken over what it lacks from the row. Another hash gives Conflict
// with nothing written; recording that conflict is left to the caller. The lookup and the write
// are separate statements, so a caller that shares the database with other writers holds a write
// transaction around them.
LocalDicomIndexUpsertResult LocalDicomIndexStore::UpsertInstanceWith(SqliteConnection& c,
                                                                   const LocalDicomIndexRecord& record) {
    // A copy, because values from the stored row are merged into it below; the caller's record is
    // const and stays as it was.
    LocalDicomIndexRecord r = record;
    {
        // Compiled once per connection: a group commit runs these for every row.
        auto q = c.PrepareCached(
            "SELECT content_sha256, cloud_hd_img_url, cloud_mapping_last_seen_utc, cloud_original_state, app_image_id "
            "FROM dicom_instances WHERE sop_instance_uid = $sopInstanceUid;");
        q.BindText("$sopInstanceUid", r.SopInstanceUid);
        if (q.Step()) {
            // Case is ignored, so the hashes ab12 and AB12 are the same content. A stored hash
            // that is empty proves nothing about the bytes and is treated as different, even when
            // the incoming one is empty too.
            if (!Platform::Runtime::Text::EqualsIgnoreCase(q.GetString(0), r.ContentSha256) || q.GetString(0).empty()) {
                return LocalDicomIndexUpsertResult::Conflict;
            }
            // A re-registration of the same bytes knows nothing about the cloud or the
            // bound image; keep what the row already knows, so that a confirmed cloud
            // original stays durable and the image binding survives.
            if (Platform::Runtime::Text::IsBlank(r.CloudHdImgUrl) && !q.IsNull(1)) {
                r.CloudHdImgUrl = q.GetNullableString(1);
            }
            if (Platform::Runtime::Text::IsBlank(r.CloudMappingLastSeenUtc) && !q.IsNull(2)) {
                r.CloudMappingLastSeenUtc = q.GetNullableString(2);
            }
            // The stored state wins when the record has none or says unknown: a confirmed row
            // stays confirmed when its file is registered again. Any other incoming state replaces
            // the stored one, so a row can still move from unknown to confirmed.
            const auto storedState = q.GetNullableString(3);
            if ((Platform::Runtime::Text::IsBlank(r.CloudOriginalState) ||
                 Platform::Runtime::Text::EqualsIgnoreCase(*r.CloudOriginalState,
                                                           LocalDicomCloudOriginalStates::Unknown)) &&
                !Platform::Runtime::Text::IsBlank(storedState)) {
                r.CloudOriginalState = storedState;
            }
            if (Platform::Runtime::Text::IsBlank(r.AppImageId) &&
                !Platform::Runtime::Text::IsBlank(q.GetNullableString(4))) {
                // Applies to a record without an image ID. One that brings its own rebinds the row
                // to that image.
                r.AppImageId = q.GetNullableString(4);
            }
        } else {
            auto ins = c.PrepareCached(fmt::format(
                "INSERT INTO dicom_instances ({}) VALUES ($sopInstanceUid, $studyInstanceUid, $seriesInstanceUid, "
                "$sopClassUid, $transferSyntaxUid, $modality, $patientId, $patientName, $studyDate, $seriesNumber, "
                "$instanceNumber, $receivedUtc, $lastSeenUtc, $filePath, $fileSizeBytes, $contentSha256, "
                "$sourceKind, $sourceWorkingName, $appImageId, $cloudHdImgUrl, $cloudMappingLastSeenUtc, "
                "$cloudOriginalState, $retentionState, $studyTime, $accessionNumber, $studyId, $studyDescription, "
                "$patientBirthDate, $patientSex, $seriesDescription, $generatedWrapper);",
                kColumns));
            AddRecordParameters(ins, r);
            // Bound here and nowhere else: the arrival time is set when the row is created, and
            // later registrations leave it alone.
            ins.BindText("$receivedUtc", r.ReceivedUtc.empty() ? DicomHubText::UtcNowRoundTrip() : r.ReceivedUtc);
            ins.Run();
            return LocalDicomIndexUpsertResult::Inserted;
        }
    }
    // Everything but received_utc is overwritten, the file path included, so the row then names
    // the file of the latest registration. Apart from the cloud fields and the image ID merged
    // above, an optional the record lacks replaces the stored value with NULL.
    auto up = c.PrepareCached(
        "UPDATE dicom_instances SET study_instance_uid = $studyInstanceUid, series_instance_uid = $seriesInstanceUid, "
        "sop_class_uid = $sopClassUid, transfer_syntax_uid = $transferSyntaxUid, modality = $modality, "
        "patient_id = $patientId, patient_name = $patientName, study_date = $studyDate, "
        "series_number = $seriesNumber, instance_number = $instanceNumber, last_seen_utc = $lastSeenUtc, "
        "file_path = $filePath, file_size_bytes = $fileSizeBytes, content_sha256 = $contentSha256, "
        "source_kind = $sourceKind, source_working_name = $sourceWorkingName, app_image_id = $appImageId, "
        "cloud_hd_img_url = $cloudHdImgUrl, cloud_mapping_last_seen_utc = $cloudMappingLastSeenUtc, "
        "cloud_original_state = $cloudOriginalState, retention_state = $retentionState, study_time = $studyTime, "
        "accession_number = $accessionNumber, study_id = $studyId, study_description = $studyDescription, "
        "patient_birth_date = $patientBirthDate, patient_sex = $patientSex, series_description = $seriesDescription, "
        "generated_wrapper = $generatedWrapper WHERE sop_instance_uid = $sopInstanceUid;");
    AddRecordParameters(up, r);
    up.Run();
    return LocalDicomIndexUpsertResult::Updated;
}

// Notes that the cloud holds the original of an image and marks the state confirmed, on every row
// bound to that image. The rows must have been bound beforehand, by a registration or by
// TryUpdateAppImageIdAsync.
bool LocalDicomIndexStore::TryUpdateCloudMappingAsync(const std::optional<std::string>& appImageId,
                                                      const std::optional<std::string>& cloudHdImgUrl) {
    if (Platform::Runtime::Text::IsBlank(appImageId) || Platform::Runtime::Text::IsBlank(cloudHdImgUrl)) {
        return false;
    }
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    auto s = c.Prepare(
        "UPDATE dicom_instances SET cloud_hd_img_url = $cloudHdImgUrl, cloud_mapping_last_seen_utc = "
        "$cloudMappingLastSeenUtc, cloud_original_state = $cloudOriginalState WHERE app_image_id = $appImageId;");
    s.BindText("$cloudHdImgUrl", *cloudHdImgUrl);
    s.BindText("$cloudMappingLastSeenUtc", DicomHubText::UtcNowRoundTrip());
    s.BindText("$cloudOriginalState", std::string(LocalDicomCloudOriginalStates::Confirmed));
    s.BindText("$appImageId", *appImageId);
    s.Run();
    // SQLite counts the rows the WHERE clause matched, even where the new values equal the old.
    // False therefore means that no instance is bound to this image, not that nothing was new.
    return c.Changes() > 0;
}

// Binds an instance to an image, replacing any earlier binding. The retention state is part of the
// WHERE clause, so a row that is no longer retained is left alone and the answer is false, as for
// an unknown UID.
bool LocalDicomIndexStore::TryUpdateAppImageIdAsync(const std::optional<std::string>& sopInstanceUid,
                                                    const std::optional<std::string>& appImageId) {
    if (Platform::Runtime::Text::IsBlank(sopInstanceUid) || Platform::Runtime::Text::IsBlank(appImageId)) {
        return false;
    }
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    auto s = c.Prepare(
        "UPDATE dicom_instances SET app_image_id = $appImageId, last_seen_utc = $lastSeenUtc WHERE "
        "sop_instance_uid = $sopInstanceUid AND retention_state = $retentionState;");
    s.BindText("$appImageId", *appImageId);
    s.BindText("$lastSeenUtc", DicomHubText::UtcNowRoundTrip());
    s.BindText("$sopInstanceUid", *sopInstanceUid);
    s.BindText("$retentionState", std::string(LocalDicomRetentionStates::Retained));
    s.Run();
    return c.Changes() > 0;
}

std::optional<std::string> LocalDicomIndexStore::TryGetLatestConflictUtcAsync(const std::string& sopInstanceUid) {
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    return TryGetLatestConflictUtcWith(c, sopInstanceUid);
}

std::optional<std::string> LocalDicomIndexStore::TryGetLatestConflictUtcWith(SqliteConnection& c,
                                                                             const std::string& sopInstanceUid) {
    // Run for every held duplicate the listener skips: kept compiled on the connection.
    auto s = c.PrepareCached("SELECT MAX(detected_utc) FROM dicom_instance_conflicts WHERE sop_instance_uid = $sop;");
    // MAX without GROUP BY returns one row even when nothing matches, with NULL in it. An instance
    // without conflicts therefore gets past the Step below and becomes an empty optional in the
    // last line. The maximum of the texts is the latest time because RecordConflictAsync writes
    // them all in one format.
    s.BindText("$sop", sopInstanceUid);
    if (!s.Step()) {
        return std::nullopt;
    }
    return s.GetNullableString(0);
}

// Adds a row at every call and leaves the instance's own row in dicom_instances untouched, so the
// content registered first stays the valid one. An instance can collect several conflicts;
// TryGetLatestConflictUtcWith picks the newest.
void LocalDicomIndexStore::RecordConflictAsync(const LocalDicomIndexRecord& record,
                                               const std::optional<std::string>& existingContentSha256,
                                               const std::optional<std::string>& incomingTempPath) {
    InitializeAsync();
    SqliteConnection c(DatabasePath());
    auto s = c.Prepare(
        "INSERT INTO dicom_instance_conflicts (sop_instance_uid, existing_content_sha256, incoming_content_sha256, "
        "incoming_temp_path, detected_utc, resolution_state) VALUES ($sopInstanceUid, $existingContentSha256, "
        "$incomingContentSha256, $incomingTempPath, $detectedUtc, $resolutionState);");
    s.BindText("$sopInstanceUid", record.SopInstanceUid);
    // An unknown hash is stored as an empty text, not as NULL, and so is a missing path below.
    s.BindText("$existingContentSha256", existingContentSha256.value_or(std::string()));
    s.BindText("$incomingContentSha256", record.ContentSha256);
    s.BindText("$incomingTempPath", incomingTempPath.value_or(std::string()));
    s.BindText("$detectedUtc", DicomHubText::UtcNowRoundTrip());
    s.BindText("$resolutionState", std::string(LocalDicomConflictResolutionStates::Quarantined));
    s.Run();
}

// Turns the DICOM wildcards * and ? into % and _ and escapes what LIKE would otherwise read as
// special. DOE*_1%? becomes DOE%\_1\%_, in which the underscore before the 1 and the percent sign
// after it match only themselves.
std::string LocalDicomIndexStore::ConvertDicomPatternToSqlLike(const std::string& pattern) {
    std::string out;
    // Leaves room for eight escapes; a pattern with more makes the string grow.
    out.reserve(pattern.size() + 8);
    for (char ch : pattern) {
        // Going byte by byte is enough for UTF-8, because the bytes of a multi-byte character are
        // all above the ASCII range and match none of these cases.
        switch (ch) {
        case '\\': out += "\\\\"; break;
        case '%': out += "\\%"; break;
        case '_': out += "\\_"; break;
        case '*': out += '%'; break;
        case '?': out += '_'; break;
        default: out += ch; break;
        }
    }
    return out;
}

} // namespace TalWinRT
