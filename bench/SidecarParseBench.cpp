// HFA sidecars through the real parse, from the file on disk: one nested ever deeper before
// its record and one grown ever larger by its series. The parse holds the working-folder
// pass, so its time may only grow with the size of the file; the table at the end shows the
// time per kilobyte of the largest file beside that of the smallest.

#include "extraction/DataExtraction.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Export><DataSet>";
const std::string kRecord =
    "<CZM_HFA_EMR_IOD><Patient_M><patients_name><family_name>DOE</family_name><given_name>JOHN</given_name>"
    "<middle_name>A</middle_name><name_prefix/><name_suffix/></patients_name><patient_id>P1</patient_id>"
    "<patients_birth_date>1950-01-01</patients_birth_date><patients_sex>M</patients_sex></Patient_M>"
    "<GeneralStudy_M><study_date>2021-05-17</study_date></GeneralStudy_M>";
const std::string kTail = "</CZM_HFA_EMR_IOD></DataSet></Export>";

// The nesting comes before the record, so every move of the parse crosses it.
std::string Deep(int64_t depth) {
    std::string x = kHead;
    for (int64_t i = 0; i < depth; ++i) x += "<Block>";
    for (int64_t i = 0; i < depth; ++i) x += "</Block>";
    return x + kRecord + kTail;
}

// A record with series until the file reaches the size; the parse reads every laterality.
std::string Large(int64_t bytes) {
    std::string x = kHead + kRecord;
    const std::string series = "<GeneralSeries_M><modality>OPV</modality><laterality>R</laterality></GeneralSeries_M>";
    while (static_cast<int64_t>(x.size()) < bytes) x += series;
    return x + kTail;
}

fs::path Folder() {
    static const fs::path dir = [] {
        std::random_device rd;
        const fs::path d = fs::temp_directory_path() / ("sidecar-bench-" + std::to_string(rd()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

fs::path WriteSidecar(const std::string& name, const std::string& content) {
    const fs::path p = Folder() / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

// Seconds per kilobyte by shape and argument, for the table.
std::map<std::string, std::map<int64_t, double>> gPerKb;

void Parse(benchmark::State& state, const char* shape, const std::string& content) {
    const fs::path file = WriteSidecar(std::string(shape) + ".xml", content);
    for (auto _ : state) {
        auto record = TalWinRT::DataExtraction::ParseXml(file);
        if (!record) state.SkipWithError("the sidecar gave no record");
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(content.size()));
    state.SetComplexityN(static_cast<int64_t>(content.size()));
    state.counters["KB"] = static_cast<double>(content.size()) / 1024.0;
}

void BM_DeepSidecar(benchmark::State& state) { Parse(state, "deep", Deep(state.range(0))); }
void BM_LargeSidecar(benchmark::State& state) { Parse(state, "large", Large(state.range(0))); }

BENCHMARK(BM_DeepSidecar)
    ->RangeMultiplier(2)
    ->Range(10000, 160000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeSidecar)
    ->RangeMultiplier(2)
    ->Range(256 << 10, TalWinRT::DataExtraction::MaxSidecarBytes - 1024)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

class PerKbReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            const auto kb = run.counters.find("KB");
            if (kb == run.counters.end() || kb->second.value <= 0) continue;
            gPerKb[name.substr(0, name.find('/'))][run.complexity_n] = run.GetAdjustedRealTime() / kb->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    PerKbReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Linear growth keeps the time per kilobyte flat; a square would multiply it by the
    // size ratio (16 for the deep file).
    std::printf("\n%-18s %12s %12s %12s %7s %5s\n", "sidecar", "size ratio", "small ms/KB", "large ms/KB", "ratio",
                "goal");
    for (const auto& [name, byN] : gPerKb) {
        if (byN.size() < 2) continue;
        const auto& [smallN, smallT] = *byN.begin();
        const auto& [largeN, largeT] = *byN.rbegin();
        std::printf("%-18s %12.1f %12.5f %12.5f %7.2f %5.1f\n", name.c_str(),
                    static_cast<double>(largeN) / static_cast<double>(smallN), smallT, largeT, largeT / smallT, 1.5);
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    return 0;
}
