/*
 * Exercises the HFA3 inbound proof summary from end to end and then its building blocks one at a
 * time. The end-to-end tests build a sender row, feed the support log and the index database from
 * outside the service, run the write and read the JSON and Markdown back from disk. The clock and
 * time zone are fixed, so folder names and timestamps can be compared as literal text. Much of
 * what the code under test relies on is process-wide (singletons, the dialog service, the write
 * hook), so the fixture resets it around each test. The last two tests call static builders
 * directly with null, blank and oversized input.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "dashboard/service/DashboardHubFixture.h"
#include "support/PrivateTree.h"
#include "support/ScopedTimeZone.h"
#include "support/SourceTree.h"
#include "support/VirtualRuntime.h"
#include "platform/runtime/Formats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

#include <sys/stat.h>

using namespace TalWinRT;
using Json = nlohmann::ordered_json;
using Service = ConnectionDashboardService;
using namespace std::chrono_literals;

namespace {

// Returns the keys in document order. Json is the ordered variant, which keeps insertion order, so
// comparing the result with a list checks the order of the fields as well as their names.
std::vector<std::string> Keys(const Json& o) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : o.items()) keys.push_back(k);
    return keys;
}

// Drops a carriage return only when a line feed follows it, so a lone one survives and still shows
// up as a difference: "a\r\nb\r" becomes "a\nb\r".
std::string Lf(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// Looks at the character before each line feed. The test for index 0 keeps the lookup from reading
// before the start of the text. Text without a line feed passes, so this doesn't prove that there
// are any lines.
bool EveryLineEndsWithCrLf(const std::string& text) {
    for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
        if (i == 0 || text[i - 1] != '\r') return false;
    }
    return true;
}

// The hub's real settings, index and journal, the listener never started, the clock at
// 2024-05-01 08:00:00 UTC.
class Hfa3ProofRunTest : public HubTest::HubFixture {
protected:
    // The base class goes first and clears the hub's own singletons; the ones added here are the
    // receiver, the configuration and the commitment journal. The headless dialog service is
    // installed last, in place of whatever instance was set before.
    void SetUp() override {
        HubFixture::SetUp();
        DicomReceiver::ResetInstance();
        DicomConfigService::ResetForTesting();
        LocalDicomStorageCommitmentService::ResetInstance();
        Platform::Xaml::IDialogService::SetInstance(mDialogs);
    }
    // The hook and the dialog pointer are static and would otherwise reach into the next test. The
    // index store is reset here because the base TearDown leaves it alone.
    void TearDown() override {
        Service::SetArtifactWriteHookForTests(nullptr);
        DicomConfigService::ResetForTesting();
        LocalDicomStorageCommitmentService::ResetInstance();
        LocalDicomIndexStore::ResetInstance();
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        HubFixture::TearDown();
    }

    // Builds the row as a refresh would leave it before any traffic: the evidence passed in is
    // default-constructed, so the panel's counters start at zero. Tests rely on that to tell the
    // row's old numbers from those a run collects itself. The entity and the row must carry the
    // same AE title, host, port and profile, hence the copying from one to the other.
    ConnectionDashboardRow SenderRow() {
        Entities::DicomRemoteApplicationEntity e;
        e.FriendlyName = "Exam room HFA3";
        e.AETitle = "HFA3_SCU";
        e.Host = "192.0.2.7";
        e.Port = 104;
        e.ProfileId = "zeiss-hfa3-forum-replacement";
        e.StorageCommitmentDurabilityPolicy = "corlane-cloud";
        ConnectionDashboardRow row;
        row.Kind = "remote-source";
        row.Name = e.FriendlyName;
        row.SourceAETitle = e.AETitle;
        row.Host = e.Host;
        row.Port = e.Port;
        row.Endpoint = "192.0.2.7:104";
        row.ProfileId = e.ProfileId;
        row.Role = "HFA3 sender";
        row.Direction = "Inbound";
        row.AllowsStorageCommitmentCallback = true;
        row.StorageCommitmentDurabilityPolicy = e.StorageCommitmentDurabilityPolicy;
        const auto settings = DicomConfigService::LoadDicomSettings();
        const auto status = DicomReceiver::LastStatus();
        const Hfa3HistoricalExportEvidence none;
        Service::ApplyHfa3HistoricalExportSurface(&row, &e, settings.get(), status.get(), &none);
        return row;
    }
    // Writes one line in the layout that LogMessages also parses, with the message between "
    // message=" and " user=". Binary mode keeps the explicit CRLF as written. The stream is a
    // temporary, so the line is flushed and closed before the function returns and a reader can
    // see it at once.
    void AppendLogLine(const std::string& category, const std::string& message) {
        std::filesystem::create_directories(SupportLog().parent_path());
        std::ofstream(SupportLog(), std::ios::binary | std::ios::app)
            << "[2024-05-01T07:59:00.0000000+00:00] category=" << category << " message=" << message
            << " user=(none) tenant=(none) location=(none) tenantStatus=0 view=(none) connected=False\r\n";
    }
    std::filesystem::path Runs() const { return DataFolder() / "corlane-imaging" / "diagnostics" / "hfa3-inbound-proof-runs"; }

    // Members are constructed in this order before SetUp runs, so the zone and the clock are
    // already fixed when the service is constructed and when settings are first loaded.
    TestKit::ScopedTimeZone mZone{TestKit::ScopedTimeZone::Utc};
    TestKit::VirtualRuntime mRt{Platform::Runtime::Clock::WallTime(std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 8h)};
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> mDialogs =
        std::make_shared<Platform::Xaml::HeadlessDialogService>();
    ConnectionDashboardService mService;
};

} // namespace

TEST_F(Hfa3ProofRunTest, ARowWithoutTheHfa3PanelWritesNothing) {
    ConnectionDashboardRow row;
    row.SourceAETitle = "PACS";
    // The casts give both list elements one type; a bare nullptr beside a pointer would leave the
    // element type of the list undeducible. The null row and the row without a panel must give the
    // same refusal.
    for (const ConnectionDashboardRow* r : {static_cast<const ConnectionDashboardRow*>(nullptr), static_cast<const ConnectionDashboardRow*>(&row)}) {
        const auto result = mService.WriteHfa3MigrationRunSummaryAsync(r);
        EXPECT_FALSE(result.Succeeded);
        EXPECT_EQ(result.Detail, "Select an HFA3 sender before writing an inbound proof summary.");
        EXPECT_FALSE(result.ArtifactFolderPath);
        EXPECT_FALSE(result.JsonArtifactPath);
    }
    // The refusal has to come before any directory is created, so even the parent folder of the
    // runs must be absent.
    EXPECT_FALSE(std::filesystem::exists(Runs()));
}

TEST_F(Hfa3ProofRunTest, WritesBothFilesIntoANewFolderPerRun) {
    auto row = SenderRow();
    AppendLogLine("DicomReceive", "stage=c-store-accepted requestorAe=HFA3_SCU sopInstanceUid=1.2.3 cStoreStatus=0x0000");
    AppendLogLine("LocalDicomRepository", "stage=c-store-retained-preflight outcome=retained-conflict-quarantined "
                                          "requestorAe=HFA3_SCU sopInstanceUid=1.2.4 detail=skip-working-folder-processing");
    // A line from another peer. It must not be counted, which is why the expectations below speak
    // of two parsed events although three lines are in the log.
    AppendLogLine("DicomReceive", "stage=c-store-accepted requestorAe=OTHER sopInstanceUid=9.9.9 cStoreStatus=0x0000");
    // The insert below goes through a separate sqlite3 process and needs the table to exist, so
    // the store is initialised first.
    LocalDicomIndexStore::Instance()->InitializeAsync();
    // Only 1.2.3 has a cloud URL, a mapping time and the state 'confirmed', which gives two
    // retained instances but one confirmed. 1.2.5 was received 30 seconds later, so it must lead
    // the sample rows, and its NULL mapping time must come out as a JSON null.
    Sql("INSERT INTO dicom_instances (sop_instance_uid, study_instance_uid, series_instance_uid, sop_class_uid, "
        "received_utc, last_seen_utc, file_path, file_size_bytes, content_sha256, source_kind, source_working_name, "
        "cloud_hd_img_url, cloud_mapping_last_seen_utc, cloud_original_state, retention_state) VALUES "
        "('1.2.3', '1.2', '1.2.1', '1.2.840.10008.5.1.4.1.1.66', '2024-05-01T07:58:00Z', '2024-05-01T07:58:00Z', "
        "'/r/1.2.3.dcm', 10, 'AB', 'dicom-receive', 'HFA3_SCU', 'https://blob/1', '2024-05-01T07:59:00Z', 'confirmed', "
        "'retained'), ('1.2.5', '1.2', '1.2.1', '1.2.840.10008.5.1.4.1.1.66', '2024-05-01T07:58:30Z', "
        "'2024-05-01T07:58:30Z', '/r/1.2.5.dcm', 12, 'CD', 'dicom-receive', 'HFA3_SCU', NULL, NULL, 'unknown', 'retained')");

    const auto first = mService.WriteHfa3MigrationRunSummaryAsync(&row);
    ASSERT_TRUE(first.Succeeded) << first.Detail.value_or("");
    // The name joins the clock's time, 08:00:00 on 2024-05-01, with the sender's AE title turned
    // into a path token, HFA3_SCU becoming hfa3_scu.
    const auto folder = Runs() / "hfa3-inbound-proof-20240501-080000-hfa3_scu";
    EXPECT_EQ(first.ArtifactFolderPath, folder.string());
    EXPECT_EQ(first.Detail, "HFA3 inbound proof summary written to " + folder.string() + ".");
    EXPECT_EQ(first.JsonArtifactPath, (folder / "hfa3-inbound-proof-summary.json").string());
    EXPECT_EQ(first.MarkdownArtifactPath, (folder / "hfa3-inbound-proof-summary.md").string());

    const std::string jsonText = HubTest::ReadFile(*first.JsonArtifactPath);
    EXPECT_TRUE(EveryLineEndsWithCrLf(jsonText));
    EXPECT_EQ(jsonText.back(), '}');
    const auto doc = Json::parse(jsonText);
    EXPECT_EQ(Keys(doc), (std::vector<std::string>{"artifactType", "collectedAtLocal", "collectedLocalDate", "purpose",
                                                   "source", "localListener", "readiness", "payloadScope",
                                                   "evidenceCounters", "retainedIndex", "storageCommitment", "supportLog",
                                                   "counters", "fieldSafetyCaveats"}));
    EXPECT_EQ(doc["collectedAtLocal"], "2024-05-01T08:00:00.0000000+00:00");
    EXPECT_EQ(doc["collectedLocalDate"], "2024-05-01");
    EXPECT_EQ(Keys(doc["source"]), (std::vector<std::string>{"displayName", "aeTitle", "endpoint", "host", "port", "profileId",
                                                             "role", "direction", "allowsStorageCommitmentCallback",
                                                             "storageCommitmentDurabilityPolicy"}));
    EXPECT_EQ(doc["localListener"], Json::parse(R"({"isListening": false, "aeTitle": "STORESCP", "host": "0.0.0.0",
                                                    "port": 11112, "message": "DICOM server not started."})"));
    // The panel's readiness is the row's, from the last refresh; the counters are this run's.
    EXPECT_EQ(doc["readiness"]["kind"], "Pending");
    EXPECT_EQ(doc["readiness"]["label"], "Listener offline");
    // These figures come from the log lines and index rows added after the row was built: one
    // accepted store and one quarantined conflict from the log, two instances and one confirmation
    // from the index.
    EXPECT_EQ(doc["evidenceCounters"], Json::parse(R"({"receivedRecentTail": 1, "acceptedRecentTail": 0,
        "duplicateRecentTail": 0, "conflictRecentTail": 1, "retainedIndex": 2, "cloudConfirmedIndex": 1,
        "pendingCommitmentsJournal": 0, "succeededCommitmentsRecentTail": 0, "failedCommitmentsRecentTail": 0})"));
    EXPECT_EQ(doc["retainedIndex"]["sourceWorkingName"], "HFA3_SCU");
    ASSERT_EQ(doc["retainedIndex"]["sampleRows"].size(), 2u);
    EXPECT_EQ(doc["retainedIndex"]["sampleRows"][0]["sopInstanceUid"], "1.2.5"); // newest first
    EXPECT_TRUE(doc["retainedIndex"]["sampleRows"][0]["cloudMappingLastSeenUtc"].is_null());
    EXPECT_EQ(doc["retainedIndex"]["sampleRows"][0]["fileSizeBytes"], 12);
    EXPECT_EQ(doc["supportLog"], Json::parse(R"({"tailBytes": 262144, "parsedEventCount": 2,
        "scopeNote": "Recent support-log tail filtered to peer AE HFA3_SCU when peer identity was present."})"));
    ASSERT_EQ(doc["counters"].size(), 10u);
    // The conflict count is 1 here while the row's counter at the same position must still read
    // "0" further down. Together they show that the run works on a copy of the panel.
    EXPECT_EQ(doc["counters"][6], Json::parse(R"({"label": "Conflicts", "countText": "1",
        "detailText": "Same-SOP different-content quarantines in recent support traffic.", "statusKind": "Warn"})"));
    EXPECT_FALSE(row.Hfa3HistoricalExport->Counters.empty());
    EXPECT_EQ(row.Hfa3HistoricalExport->Counters[6].CountText, "0"); // the row itself is left alone

    const std::string markdown = HubTest::ReadFile(*first.MarkdownArtifactPath);
    EXPECT_TRUE(EveryLineEndsWithCrLf(markdown));
    // The expected file is compared with line feeds only, so the CRLF rule is checked separately
    // on the raw text just before.
    EXPECT_EQ(Lf(markdown), HubTest::ReadFile(TestKit::SourceDir() / "tests/fixtures/dashboard/hfa3-inbound-proof-summary.md"));

    // Same second, same sender: a folder of its own.
    const auto second = mService.WriteHfa3MigrationRunSummaryAsync(&row);
    ASSERT_TRUE(second.Succeeded);
    EXPECT_NE(second.ArtifactFolderPath, first.ArtifactFolderPath);
    EXPECT_EQ(std::filesystem::path(*second.ArtifactFolderPath).parent_path(), Runs());
    // A search that may match only at position 0 is a prefix test: the second folder keeps the
    // first one's full name and adds something to it. The clock stands still, so the timestamp
    // cannot be what sets the two apart.
    EXPECT_EQ(std::filesystem::path(*second.ArtifactFolderPath).filename().string().rfind(folder.filename().string(), 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(*second.JsonArtifactPath));
    EXPECT_TRUE(std::filesystem::exists(*second.MarkdownArtifactPath));
}

// The summaries name the sender's instances: under a wide umask of the desktop session, and
// even without the process's own, the run's folder and its files are the owner's alone.
TEST_F(Hfa3ProofRunTest, TheRunsFilesAreTheOwnersAlone) {
    auto row = SenderRow();
    LocalDicomIndexStore::Instance()->InitializeAsync();
    // A mask of 022 takes away write permission for group and others but leaves read permission,
    // so files created with default modes would be readable by others and be reported by the walk.
    // The mask belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the function early.
    const mode_t before = ::umask(022);
    const auto run = mService.WriteHfa3MigrationRunSummaryAsync(&row);
    ::umask(before);
    ASSERT_TRUE(run.Succeeded) << run.Detail.value_or("");
    const auto modes = TestKit::WalkForOpenModes(*run.ArtifactFolderPath);
    for (const auto& open : modes.Open) ADD_FAILURE() << open;
    // Without this count the test would also pass on an empty folder, since the loop above would
    // have nothing to report.
    EXPECT_EQ(modes.Files, 2);
}

TEST_F(Hfa3ProofRunTest, AFailedMarkdownWriteFailsTheRunAndKeepsTheJson) {
    const auto row = SenderRow();
    // The hook throws for the Markdown file only, so the JSON write runs undisturbed. TearDown
    // removes the hook.
    Service::SetArtifactWriteHookForTests(std::make_shared<Service::ArtifactWriteHook>([](const std::filesystem::path& file) {
        if (file.extension() == ".md") throw std::runtime_error("disk full");
    }));
    // The failure reaches the caller as an exception and not as a result with Succeeded false. The
    // finished JSON stays, and the Markdown file exists with no content; file_size would itself
    // throw if the file were absent.
    EXPECT_THROW(mService.WriteHfa3MigrationRunSummaryAsync(&row), std::runtime_error);
    const auto folder = Runs() / "hfa3-inbound-proof-20240501-080000-hfa3_scu";
    EXPECT_TRUE(std::filesystem::exists(folder / "hfa3-inbound-proof-summary.json"));
    EXPECT_EQ(std::filesystem::file_size(folder / "hfa3-inbound-proof-summary.md"), 0u);
}

TEST_F(Hfa3ProofRunTest, PathTokensAndTheRunFolderName) {
    // The last two cases pin the limit of 48 characters and the order of steps. In the first,
    // hyphen runs shrink before the cut: 40 a's, "-.-" and five b's make 48. In the second, the
    // cut at 48 leaves a trailing hyphen, which is then trimmed, so 47 a's remain. Input with
    // nothing usable, such as "***" or a missing value, falls back to "hfa3".
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"HFA3_SCU", "hfa3_scu"},
        {" Zeiss HFA3 #2 ", "zeiss-hfa3-2"},
        {"***", "hfa3"},
        {"Ärztehaus Süd", "ärztehaus-süd"},
        {"A--B", "a-b"},
        {"A - B", "a-b"},
        {"-._HFA3._-", "hfa3"},
        {std::nullopt, "hfa3"},
        {"../../etc", "etc"},
        {std::string(40, 'a') + "-------.--" + std::string(20, 'b'), std::string(40, 'a') + "-.-" + std::string(5, 'b')},
        {std::string(47, 'a') + "-" + std::string(12, 'b'), std::string(47, 'a')},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in.value_or("(missing)"));
        EXPECT_EQ(Service::BuildArtifactPathToken(in), out);
    }
    const auto at = Platform::Runtime::Formats::ParseRoundTripDateTimeOffset("2024-05-01T21:07:09.0000000+00:00");
    ConnectionDashboardRow named;
    named.Name = " Zeiss HFA3 #2 ";
    // With no AE title set, the token comes from the display name, and 21:07:09 appears as 210709.
    EXPECT_EQ(Service::CreateHfa3MigrationRunSummaryFolderAsync(&named, at).filename(),
              "hfa3-inbound-proof-20240501-210709-zeiss-hfa3-2");
    named.SourceAETitle = ""; // empty, not missing: the name is not used
    EXPECT_EQ(Service::CreateHfa3MigrationRunSummaryFolderAsync(&named, at).filename(),
              "hfa3-inbound-proof-20240501-210709-hfa3");
}

TEST_F(Hfa3ProofRunTest, DocumentRowsAtTheirLimits) {
    const auto at = Platform::Runtime::Formats::ParseRoundTripDateTimeOffset("2024-05-01T08:00:00.0000000+00:00");
    // With every input null the document still has its 14 top-level fields, so readers can count
    // on the shape. What stands in for a missing value differs: a port becomes 0, a list becomes
    // empty, text and unknown counters become null.
    const auto bare = Service::BuildHfa3MigrationRunSummaryArtifact(nullptr, nullptr, nullptr, nullptr, nullptr, at);
    EXPECT_EQ(bare.size(), 14u);
    EXPECT_EQ(bare["source"]["port"], 0);
    EXPECT_TRUE(bare["source"]["displayName"].is_null());
    EXPECT_EQ(bare["localListener"],
              Json::parse(R"({"isListening": false, "aeTitle": null, "host": "0.0.0.0", "port": 0, "message": null})"));
    EXPECT_TRUE(bare["evidenceCounters"]["retainedIndex"].is_null());
    EXPECT_TRUE(bare["evidenceCounters"]["pendingCommitmentsJournal"].is_null());
    EXPECT_EQ(bare["retainedIndex"]["total"], 0);
    EXPECT_EQ(bare["retainedIndex"]["bySopClass"], Json::array());
    EXPECT_EQ(bare["storageCommitment"]["transactions"], Json::array());
    EXPECT_EQ(bare["readiness"]["kind"], "Pending");
    EXPECT_EQ(bare["readiness"]["label"], "Test gate required");
    DicomReceiver::ListenerStatus status;
    // The port of the listener status wins over the settings when it is set, so 104 is reported. A
    // status port of 0 counts as unset and gives way to the settings' default of 11112.
    status.Port = 104;
    Entities::DicomSettings settings;
    EXPECT_EQ(Service::BuildHfa3MigrationRunSummaryArtifact(nullptr, nullptr, nullptr, &settings, &status, at)["localListener"]["port"], 104);
    status.Port = 0;
    EXPECT_EQ(Service::BuildHfa3MigrationRunSummaryArtifact(nullptr, nullptr, nullptr, &settings, &status, at)["localListener"]["port"], 11112);

    std::vector<LocalDicomIndexRecord> records(30);
    // The UIDs cycle through 1.2.100, 1.2.99 and 1.2.98, and the minute is padded to two digits so
    // that text order equals time order. Only the first two records have a SOP class.
    for (int i = 0; i < 30; ++i) {
        records[i].SopInstanceUid = "1.2." + std::to_string(100 - i % 3);
        records[i].ReceivedUtc = "2024-05-01T10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00Z";
        records[i].SopClassUid = i < 2 ? std::optional<std::string>("1.2.840.10008.5.1.4.1.1.66") : std::nullopt;
    }
    // The capital letter is deliberate input: the record must still be counted as confirmed in the
    // group below.
    records[0].CloudOriginalState = "Confirmed";
    records[0].CloudHdImgUrl = "https://blob/0";
    records[0].CloudMappingLastSeenUtc = "2024-05-01T10:00:00Z";
    // Creates a tie at 10:28 between records 28 (1.2.99) and 29 (1.2.98). Sample k is then record
    // 29 - k, so the last of 25 is record 5, received at 10:05.
    records[29].ReceivedUtc = records[28].ReceivedUtc;
    const auto samples = Service::BuildHfa3RetainedSampleRows(records, 25);
    ASSERT_EQ(samples.size(), 25u);
    EXPECT_EQ(samples[0]["sopInstanceUid"], "1.2.98"); // equal times: by SOP Instance UID
    EXPECT_EQ(samples[1]["sopInstanceUid"], "1.2.99");
    EXPECT_EQ(samples[0]["receivedUtc"], "2024-05-01T10:28:00Z");
    EXPECT_EQ(samples[24]["receivedUtc"], "2024-05-01T10:05:00Z");
    EXPECT_EQ(Keys(samples[0]).size(), 17u);
    // Records without a SOP class fall into one "unknown" group. The group of 2 precedes the group
    // of 28, so the order is not by falling count.
    const auto groups = Service::BuildHfa3RetainedBySopClassRows(records);
    EXPECT_EQ(Json(groups), Json::parse(R"([{"sopClassUid": "1.2.840.10008.5.1.4.1.1.66", "name": "Raw Data", "count": 2,
        "cloudConfirmedCount": 1}, {"sopClassUid": "unknown", "name": "unknown", "count": 28, "cloudConfirmedCount": 0}])"));

    LocalDicomStorageCommitmentTransactionSnapshot snapshot;
    snapshot.Transaction.TransactionUid = "7.7";
    // References go in from 60 down to 1. The result must hold 1 to 50, which works only if
    // sorting comes before the cut; cutting first would keep 60 to 11. The 20 passed below does
    // not limit the references.
    for (int i = 60; i > 0; --i) {
        LocalDicomStorageCommitmentReferenceRecord ref;
        ref.ReferenceIndex = i;
        // A recorded code of 0 must stay 0 and not be confused with a missing code, which is null.
        if (i == 1) ref.FailureReasonCode = 0;
        snapshot.ReferencedInstances.push_back(ref);
    }
    const auto transactions = Service::BuildHfa3CommitmentTransactionRows({snapshot}, 20);
    ASSERT_EQ(transactions.size(), 1u);
    const auto& refs = transactions[0]["referencedInstances"];
    ASSERT_EQ(refs.size(), 50u);
    EXPECT_EQ(refs[0]["referenceIndex"], 1);
    EXPECT_EQ(refs[0]["failureReasonCode"], 0);
    EXPECT_TRUE(refs[1]["failureReasonCode"].is_null());
    EXPECT_EQ(refs[49]["referenceIndex"], 50);
    EXPECT_EQ(Keys(transactions[0]).size(), 15u);
    EXPECT_EQ(Keys(refs[0]).size(), 11u);

    ConnectionDashboardHfa3HistoricalExportRunSurface blankLabel;
    blankLabel.ReadinessLabel = " ";
    ConnectionDashboardEvidenceCounterRow undescribed;
    undescribed.Label = "Received";
    undescribed.CountText = "3";
    undescribed.StatusKind = StatusKind::Ok;
    blankLabel.Counters = {undescribed};
    // A blank readiness label reads "not recorded", and a counter without detail text ends after
    // its status. The search strings start with a line break so that they match from the start of
    // a line.
    const auto md = Service::BuildHfa3MigrationRunSummaryMarkdown(nullptr, &blankLabel, nullptr, &settings, nullptr, at);
    EXPECT_NE(md.find("\r\n- State: Pending - not recorded\r\n"), std::string::npos);
    EXPECT_NE(md.find("\r\n- Local listener AE: STORESCP\r\n- Local listener endpoint: 0.0.0.0:11112\r\n"), std::string::npos);
    EXPECT_NE(md.find("\r\n## Counters\r\n- Received: 3 (Ok)\r\n\r\n## Field Safety Caveats"), std::string::npos);
    // Without settings or status the Markdown endpoint leaves the port out, whereas the JSON
    // document gives it as 0.
    const auto bareMd = Service::BuildHfa3MigrationRunSummaryMarkdown(nullptr, nullptr, nullptr, nullptr, nullptr, at);
    EXPECT_NE(bareMd.find("\r\n- Local listener AE: (not recorded)\r\n- Local listener endpoint: 0.0.0.0\r\n"
                          "- Local listener state: not listening\r\n"),
              std::string::npos);
    EXPECT_NE(bareMd.find("\r\n- Retained index: n/a\r\n"), std::string::npos);
    EXPECT_NE(bareMd.find("\r\n- Capped: False\r\n\r\n## Storage Commitment\r\n- Available: False\r\n- Pending count: 0\r\n"),
              std::string::npos);
}
