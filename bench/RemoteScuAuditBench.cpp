// Captures the audit of a refused verification (no network) with a 1 MB and a 200 MB
// "support.log" beside it. The capture reads only the log's tail, so both should cost about
// the same as writing the five files alone (BM_WriteFiveFilesOnly, the floor); the table
// after Google Benchmark's output gives each capture's ratio to the floor. Goal: within 2x.
#include "appcore/App.h"
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/settings/DicomConfigService.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;
using namespace TalWinRT;

namespace {

using Service = RemoteDicomQueryRetrieveService;

// Two benchmarks each work in a folder of their own made by Prepare: one writes five files, the
// other captures an audit from a criteria and a response made by hand. Google Benchmark hands the
// results to TableReporter, which stores them in this map by benchmark name. main then finds the
// floor in the map and prints each entry as a multiple of it, so the ratios need every run to have
// finished.
std::map<std::string, double> gMicros;

fs::path Prepare(int64_t logBytes) {
    char templ[] = "/tmp/talvane-bench-XXXXXX";
    const fs::path root = mkdtemp(templ);
    fs::create_directories(root / "data");
    setenv("TALVANE_DATA_DIR", (root / "data").c_str(), 1);
    // The folder and the configuration are reset after TALVANE_DATA_DIR is set, so the diagnostics
    // folder asked for next is looked up with the new root in place.
    App::aDiagnosticsFolder = std::nullopt;
    DicomConfigService::ResetForTesting();
    const fs::path diagnostics = Service::EnsureDiagnosticsFolderAsync();
    std::ofstream log(diagnostics / "support.log", std::ios::binary);
    const std::string line =
        "[2026-03-10T12:00:00.0000000+00:00] category=RemoteDicomScu message=stage=verify-complete "
        "sourceAeTitle=PACS detail=echo-success user=(none) tenant=(none) location=(none)\r\n";
    // Stops at the first line that reaches logBytes, so the log may run over by less than one
    // line: at 172 bytes a line, 1 MB (1048576) takes 6097 lines, or 1048684 bytes. With 0 the
    // file is created empty.
    for (int64_t written = 0; written < logBytes; written += static_cast<int64_t>(line.size())) {
        log << line;
    }
    return root;
}

RemoteDicomVerificationCriteria Criteria() {
    RemoteDicomVerificationCriteria c;
    c.AuditSource = "bench";
    Entities::DicomRemoteApplicationEntity e;
    e.AETitle = "PACS";
    e.Host = "127.0.0.1";
    c.Source = e;
    return c;
}

void BM_CaptureVerify(benchmark::State& state) {
    const int64_t megabytes = state.range(0);
    const fs::path root = Prepare(megabytes * 1024 * 1024);
    const auto criteria = Criteria();
    RemoteDicomVerificationResponse response;
    response.FailureDetail = "invalid-source-port";
    // The message is built from the response, so FailureDetail has to be set before this call.
    response.DiagnosticMessage = Service::BuildVerificationAuditDiagnosticMessage(criteria, response);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Service::CaptureVerificationAuditAsync(criteria, response));
    }
    fs::remove_all(root);
}

void BM_WriteFiveFilesOnly(benchmark::State& state) {
    const fs::path root = Prepare(0);
    const fs::path audits = Service::EnsureDiagnosticsFolderAsync() / "remote-scu-audits";
    fs::create_directories(audits);
    const std::string text(2048, 'x');
    // Numbers the folders from 0 in each call; as Prepare gives each call a new root, the names
    // cannot clash.
    int n = 0;
    for (auto _ : state) {
        const fs::path folder = audits / fmt::format("verify-{}", n++);
        fs::create_directory(folder);
        for (const char* name : {Service::AuditRequestFileName, Service::AuditResponseFileName,
                                 Service::AuditRegistryFileName, Service::AuditSupportLogFileName}) {
            Service::WriteAuditTextFileAsync(folder, name, text);
        }
        // The fifth file; its JSON wraps the same 2048 characters as the four text files.
        Service::WriteAuditJsonFileAsync(folder, Service::AuditSummaryFileName, nlohmann::ordered_json{{"k", text}});
    }
    fs::remove_all(root);
}

} // namespace

BENCHMARK(BM_WriteFiveFilesOnly)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_CaptureVerify)->ArgName("log_mb")->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// A reporter that also keeps each run's real time per iteration for the ratio table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            // Both benchmarks report in microseconds, so the times can be divided without
            // converting. A later run of the same name replaces the earlier one.
            gMicros[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto floor = gMicros.begin();
    // Matched by prefix because the full name carries a suffix for the minimum time. The map sorts
    // BM_CaptureVerify before the floor, so the floor is found before any row is printed.
    while (floor != gMicros.end() && floor->first.rfind("BM_WriteFiveFilesOnly", 0) != 0) {
        ++floor;
    }
    std::printf("\n%-40s %12s %8s\n", "run", "us", "x floor");
    for (const auto& [name, us] : gMicros) {
        if (name.rfind("BM_", 0) != 0) {
            continue;
        }
        // A floor of 100 us and a capture of 150 us give "1.50". If a filter left the floor out,
        // the column shows "-".
        const std::string ratio = floor != gMicros.end() && floor->second > 0 ? fmt::format("{:.2f}", us / floor->second) : "-";
        std::printf("%-40s %12.0f %8s\n", name.c_str(), us, ratio.c_str());
    }
    std::printf("goal: each capture within 2x of the floor and of each other\n");
    return 0;
}
