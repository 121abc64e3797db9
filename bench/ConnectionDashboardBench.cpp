// One dashboard snapshot over a large hub: 200 registered remote entities, 500 automation
// rules, a retained index of 100,000 instances and a 50 MB support log. A snapshot re-reads
// all of it on every refresh, so its floor (BM_SameReadsOnly) is the same reads done bare:
// the settings files, four index queries through the sqlite3 shell and a 256 KiB tail of the
// log. The table after Google Benchmark's output gives the snapshot's ratio to the floor.
// Goal: within 3x.
#include "appcore/App.h"
#include "dashboard/service/ConnectionDashboardService.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/storage/ApplicationData.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace TalWinRT;

namespace {

// Real time per iteration, keyed by run name. The values are in the run's own unit, which is
// milliseconds for both registrations below.
std::map<std::string, double> gMicros;
// Empty until Prepare has run, so it also serves as the flag that the data exists.
fs::path gRoot;

// Shared by the index seed and the floor's queries, so each query finds a quarter of the rows:
// 25,000 of 100,000.
const char* kSopClasses[] = {"1.2.840.10008.5.1.4.1.1.66", "1.2.840.10008.5.1.4.1.1.104.1",
                             "1.2.840.10008.5.1.4.1.1.77.1.5.1", "1.2.840.10008.5.1.4.1.1.80.1"};

// Waits for the command to end. Zero means success; other values are the raw status from system,
// not a plain exit code.
int Shell(const std::string& command) { return std::system(command.c_str()); }

fs::path SupportLog() { return Platform::Storage::ApplicationData::LocalFolderPath() / "corlane-imaging" / "diagnostics" / "support.log"; }

// Google Benchmark may call a benchmark function several times while it looks for an iteration
// count that fills the minimum time. The early return keeps those calls, and the second benchmark,
// on the data seeded first.
void Prepare() {
    if (!gRoot.empty()) return;
    char templ[] = "/tmp/talvane-bench-XXXXXX";
    gRoot = mkdtemp(templ);
    fs::create_directories(gRoot / "data");
    // Set before the settings are reset and saved, so that they land in the temporary tree.
    setenv("TALVANE_DATA_DIR", (gRoot / "data").c_str(), 1);
    App::aDiagnosticsFolder = std::nullopt;
    DicomConfigService::ResetForTesting();

    std::vector<Entities::DicomRemoteApplicationEntity> entities;
    for (int i = 0; i < 200; ++i) {
        Entities::DicomRemoteApplicationEntity e;
        e.AETitle = fmt::format("PACS{:03}", i);
        // Names run against the order of insertion: PACS000 is Archive 199 and PACS199 is Archive
        // 000, so a list sorted by name has to be reordered.
        e.FriendlyName = fmt::format("Archive {:03}", 199 - i);
        e.Host = fmt::format("10.0.{}.{}", i / 250, i % 250 + 1);
        e.Port = 104;
        e.ProfileId = i % 10 == 0 ? "zeiss-hfa3-forum-replacement" : "generic-remote-pacs-pull";
        e.AllowedServices = {"verification", "remote-query", "remote-retrieve"};
        // Entities 0, 3, 6 and so on up to 198 carry a verification result, 67 of the 200; the
        // others have none.
        if (i % 3 == 0) {
            e.LastVerificationStatus = "verified";
            e.LastVerificationAt = "2026-03-10T12:00:00.0000000Z";
        }
        entities.push_back(e);
    }
    DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities(entities);
    std::vector<Entities::DicomAutomationRule> rules;
    for (int i = 0; i < 500; ++i) {
        Entities::DicomAutomationRule r;
        r.RuleId = fmt::format("pull-{}", i);
        r.FriendlyName = fmt::format("Pull {}", i);
        r.SourceKind = "remote-query-retrieve";
        // The rules wrap around the entities: rule 250 points at PACS050. PACS000 to PACS099 get
        // three rules each and the rest two.
        r.SourceReference = fmt::format("PACS{:03}", i % 200);
        r.TriggerKind = i % 2 ? "manual" : "poll-interval";
        r.PollIntervalMinutes = 15;
        r.ActionKind = "remote-query-retrieve";
        r.PatientId = fmt::format("P-{}", i);
        r.MaxQueryResults = 25;
        r.MaxRetrieveStudiesPerRun = 1;
        r.MaxRetrieveInstancesPerRun = 100;
        // Multiples of four are even, so the 125 rules with a recorded run are all poll-interval
        // rules.
        if (i % 4 == 0) {
            r.LastRunAt = "2026-03-10T11:00:00.0000000Z";
            r.LastRunStatus = "completed";
        }
        rules.push_back(r);
    }
    DicomConfigService::SaveRegisteredDicomAutomationRules(rules);

    // Comes before the insert, which runs in a separate sqlite3 process and needs the table to be
    // there.
    LocalDicomIndexStore::Instance()->InitializeAsync();
    const fs::path db = LocalDicomIndexStore::DatabasePath();
    // The recursive query counts from 0 to 99999. Row 1234 becomes instance 1.2.3.1234 in study
    // 1.2.3.9.24, series 1.2.3.8.123, for patient P-6 from PACS034, with the third SOP class. The
    // parentheses around the divisions are needed because || binds tighter than / in SQLite.
    const std::string insert = fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO dicom_instances (sop_instance_uid, study_instance_uid, series_instance_uid, sop_class_uid, "
        "patient_id, patient_name, study_date, received_utc, last_seen_utc, file_path, file_size_bytes, "
        "content_sha256, source_kind, source_working_name, retention_state) "
        "SELECT '1.2.3.' || i, '1.2.3.9.' || (i / 50), '1.2.3.8.' || (i / 10), "
        "CASE i % 4 WHEN 0 THEN '{}' WHEN 1 THEN '{}' WHEN 2 THEN '{}' ELSE '{}' END, "
        "'P-' || (i / 200), 'Patient^' || (i / 200), '20260310', '2026-03-10T12:00:00Z', '2026-03-10T12:00:00Z', "
        "'/retained/' || i || '.dcm', 1024, printf('%064d', i), 'c-store', 'PACS' || printf('%03d', i % 200), "
        "'retained' FROM n;",
        kSopClasses[0], kSopClasses[1], kSopClasses[2], kSopClasses[3]);
    // The SQL sits inside double quotes for the shell, so it must not contain double quotes,
    // dollar signs or backticks. The sqlite3 program has to be on the path.
    if (Shell("sqlite3 '" + db.string() + "' \"" + insert + "\"") != 0) std::fprintf(stderr, "index seed failed\n");

    fs::create_directories(SupportLog().parent_path());
    std::ofstream log(SupportLog(), std::ios::binary);
    int64_t written = 0;
    // The loop ends with the first line that brings the total to 50 MiB, so the number of lines
    // depends on their length. Binary mode keeps the count equal to the bytes on disk.
    for (int i = 0; written < 50LL * 1024 * 1024; ++i) {
        const std::string line = fmt::format(
            "[2026-03-10T12:00:00.0000000+00:00] category=DicomReceive message=stage=c-store-accepted "
            "requestorAe=PACS{:03} sopInstanceUid=1.2.3.{} studyInstanceUid=1.2.3.9.{} workingFile=w{}.dcm "
            "cStoreStatus=0x0000 detail=working-folder-trigger-queued user=(none) tenant=(none) location=(none) "
            "tenantStatus=(none) view=(none) connected=True\r\n",
            i % 200, i, i / 50, i);
        log << line;
        written += static_cast<int64_t>(line.size());
    }
}

void BM_Snapshot(benchmark::State& state) {
    Prepare();
    const auto service = ConnectionDashboardService::Instance();
    for (auto _ : state) {
        const auto snapshot = service->GetSnapshotAsync();
        // Expects the 200 registered entities plus three further rows. Change this number together
        // with the entity count in Prepare, or the benchmark reports an error instead of a time.
        if (snapshot.Connections.size() != 203) state.SkipWithError("unexpected connection rows");
        benchmark::DoNotOptimize(snapshot);
    }
}

void BM_SameReadsOnly(benchmark::State& state) {
    Prepare();
    const fs::path settings = Platform::Storage::ApplicationData::LocalFolderPath();
    const fs::path db = LocalDicomIndexStore::DatabasePath();
    // Sized by the service's own limit, so the floor's tail read follows if that limit changes.
    // Allocated once, outside the timed loop.
    std::vector<char> tail(ConnectionDashboardService::MaxTrafficLogTailBytes);
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(settings / "dicom-settings")) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            // The extra parentheses around the first iterator stop the compiler from reading this
            // line as a function declaration.
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            bytes += text.size();
        }
        for (const char* sopClass : kSopClasses) {
            // Starting a shell and sqlite3 for each of the four classes is part of the floor's
            // time. The rows are discarded, but sqlite3 still has to order and print up to 2,000
            // of them per class.
            Shell(fmt::format("sqlite3 '{}' \"SELECT * FROM dicom_instances WHERE retention_state = 'retained' AND "
                              "file_path <> '' AND sop_class_uid = '{}' ORDER BY patient_id, patient_name, study_date, "
                              "study_instance_uid, series_number, series_instance_uid, instance_number, "
                              "sop_instance_uid LIMIT 2000;\" > /dev/null",
                              db.string(), sopClass));
        }
        std::ifstream log(SupportLog(), std::ios::binary);
        // The size is cast to a signed type before it is negated; negating a size_t would wrap to
        // a huge value. The seek needs a log at least as long as the tail, since seeking before
        // the start fails and the read would then return nothing.
        log.seekg(-static_cast<std::streamoff>(tail.size()), std::ios::end);
        log.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        bytes += static_cast<size_t>(log.gcount());
        benchmark::DoNotOptimize(bytes);
    }
}

} // namespace

BENCHMARK(BM_SameReadsOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A reporter that also keeps each run's real time per iteration for the ratio table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // A name that is reported again overwrites its earlier time. The base call below still
        // prints the usual console lines.
        for (const auto& r : runs) gMicros[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Matches by prefix because the reported name carries a suffix for the minimum time. Returns
    // end when a filter left that benchmark out.
    const auto find = [](const char* prefix) {
        auto it = gMicros.begin();
        while (it != gMicros.end() && it->first.rfind(prefix, 0) != 0) ++it;
        return it;
    };
    const auto floor = find("BM_SameReadsOnly");
    const auto snapshot = find("BM_Snapshot");
    // The ratio needs both runs and a floor above zero. A floor of 40 ms and a snapshot of 90 ms
    // would print 2.25.
    if (floor != gMicros.end() && snapshot != gMicros.end() && floor->second > 0) {
        std::printf("\nsnapshot %.1f ms, same reads %.1f ms, ratio %.2f (goal: within 3x)\n", snapshot->second,
                    floor->second, snapshot->second / floor->second);
    }
    // If no benchmark ran, Prepare was not called and there is no tree to remove.
    if (!gRoot.empty()) fs::remove_all(gRoot);
    return 0;
}
