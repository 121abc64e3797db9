#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Benchmarks that pair each measured piece of work BM_<name> with the bare work it stands
// on, BM_Floor_<name>, and end with a table of their ratios against the goals.
namespace BenchFloorRatio {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            times[run.benchmark_name().substr(0, run.benchmark_name().find('/'))] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

inline int Main(int argc, char** argv, const std::vector<std::pair<const char*, double>>& goals) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-26s %10s %10s %7s %5s\n", "work", "floor ms", "ours ms", "ratio", "goal");
    for (const auto& [name, goal] : goals) {
        const auto o = reporter.times.find(std::string("BM_") + name);
        const auto f = reporter.times.find(std::string("BM_Floor_") + name);
        if (o == reporter.times.end() || f == reporter.times.end() || f->second <= 0) continue;
        std::printf("%-26s %10.2f %10.2f %7.2f %5.1f\n", name, f->second, o->second, o->second / f->second, goal);
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace BenchFloorRatio
