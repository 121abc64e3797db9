// Registers N generated instances in a fresh retained repository, from one thread and
// from four at once (the listener runs one thread per association), then queries the
// index by patient and by study. Registration should cost little more than hashing and
// writing the file: BM_HashAndWriteOnly is that floor for the same files and the same
// number of threads, and each registration reports its ratio to it. A table of all runs
// follows Google Benchmark's own output.
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "platform/security/Sha256.h"

#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dctk.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace TalWinRT;

namespace {

// Generates DICOM files in a temporary folder, has one or more threads process them, and keeps the
// rates in gRows for a closing table. Both benchmarks build a Workspace with timing paused, pass
// its files to RunOn and work out their rate from the seconds it returns. The floor is registered
// first, so its rate is already in gRows when the registration with the same N and thread count
// looks for it. A Workspace sets a process-wide environment variable and resets the shared stores,
// so only one may be in use at a time.
struct Workspace {
    fs::path root;
    std::vector<fs::path> files;

    explicit Workspace(int n) {
        char templ[] = "/tmp/talvane-bench-XXXXXX";
        root = mkdtemp(templ);
        // Set before the two resets, so that stores created afterwards start with this workspace's
        // data folder in the environment.
        setenv("TALVANE_DATA_DIR", (root / "data").c_str(), 1);
        LocalDicomIndexStore::ResetInstance();
        LocalDicomRepositoryService::ResetInstance();
        std::vector<Uint8> pixels(256 * 256);
        for (size_t i = 0; i < pixels.size(); ++i) {
            // The cast wraps at 256, so each 256-pixel row is a ramp from 0 to 255. All files
            // share these pixels and differ in their identifiers.
            pixels[i] = static_cast<Uint8>(i);
        }
        // Integer division builds the hierarchy: 5 instances to a series, 10 to a study and 50 to
        // a patient. Instance 372 falls in series 74, study 37 and patient PAT7.
        for (int i = 0; i < n; ++i) {
            DcmFileFormat ff;
            DcmDataset* ds = ff.getDataset();
            ds->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.77.1.5.1");
            ds->putAndInsertString(DCM_SOPInstanceUID, fmt::format("1.2.826.0.1.3680043.10.9.{}", i).c_str());
            ds->putAndInsertString(DCM_StudyInstanceUID, fmt::format("1.2.826.0.1.3680043.10.8.{}", i / 10).c_str());
            ds->putAndInsertString(DCM_SeriesInstanceUID, fmt::format("1.2.826.0.1.3680043.10.7.{}", i / 5).c_str());
            ds->putAndInsertString(DCM_PatientID, fmt::format("PAT{}", i / 50).c_str());
            ds->putAndInsertString(DCM_PatientName, fmt::format("DOE^P{}", i / 50).c_str());
            ds->putAndInsertString(DCM_Modality, "OP");
            ds->putAndInsertUint16(DCM_Rows, 256);
            ds->putAndInsertUint16(DCM_Columns, 256);
            ds->putAndInsertUint16(DCM_BitsAllocated, 8);
            ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size());
            const auto file = root / "src" / fmt::format("{}.dcm", i);
            fs::create_directories(file.parent_path());
            ff.saveFile(OFFilename(file.c_str()), EXS_LittleEndianExplicit);
            files.push_back(file);
        }
        // The generated files go to disk now, so that their write-back does not compete
        // with the flushes being measured.
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The descriptor only tells syncfs which file system to flush, and that flushes all of it,
        // not just this folder. If the open fails the flush is skipped and the files are still
        // usable.
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    }
    ~Workspace() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor.
        fs::remove_all(root, ec);
    }
};

// Runs work(file) for every file, the files dealt round-robin to the threads; returns
// the wall time and whether every call succeeded.
std::pair<double, bool> RunOn(const std::vector<fs::path>& files, int threads,
                              const std::function<bool(const fs::path&)>& work) {
    // Atomic because several workers may clear it. A failure does not stop the others: every file
    // is still tried.
    std::atomic<bool> ok{true};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest can be references
        // since all threads are joined before RunOn returns. work is called from several threads
        // at once and must not let an exception out, which would end the process.
        pool.emplace_back([&, t] {
            // With 10 files and 4 threads, thread 0 takes files 0, 4 and 8, and thread 3 takes 3
            // and 7.
            for (size_t i = static_cast<size_t>(t); i < files.size(); i += static_cast<size_t>(threads)) {
                if (!work(files[i])) {
                    ok = false;
                }
            }
        });
    }
    for (auto& th : pool) {
        th.join();
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), ok.load()};
}

// Results for one N and thread count, filled in by both benchmarks. A rate of 0 means that it was
// not measured.
struct Row {
    double floorPerSecond = 0;
    double registerPerSecond = 0;
    double patientQueryUs = 0;
    double studyQueryUs = 0;
};
std::map<std::pair<int, int>, Row> gRows; // (N, threads)

// The floor: read each file, hash it and write it durably to a second place.
void BM_HashAndWriteOnly(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        Workspace ws(n);
        fs::create_directories(ws.root / "copy");
        state.ResumeTiming();
        const auto [seconds, ok] = RunOn(ws.files, threads, [&](const fs::path& f) {
            std::ifstream in(f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            const std::string bytes = ss.str();
            // The hash is not used for anything else, so DoNotOptimize keeps the compiler from
            // dropping the work.
            benchmark::DoNotOptimize(Platform::Security::Sha256::HashHex(bytes));
            const auto out = ws.root / "copy" / f.filename();
            FILE* fp = fopen(out.c_str(), "wb");
            if (!fp) {
                return false;
            }
            // The order matters: fflush hands the stdio buffer to the kernel, and only then can
            // fdatasync force those bytes to disk.
            const bool written = fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size() && fflush(fp) == 0 &&
                                 fdatasync(fileno(fp)) == 0;
            // fclose comes first in the condition so that the file is closed even when the write
            // failed.
            return fclose(fp) == 0 && written;
        });
        state.PauseTiming();
        if (!ok) {
            state.SkipWithError("write failed");
        }
        gRows[{n, threads}].floorPerSecond = n / seconds;
        state.counters["per_second"] = n / seconds;
        state.ResumeTiming();
    }
}
// One iteration is the whole batch of n files. Real time is used because the work is done on other
// threads, which the main thread's CPU time would not show.
BENCHMARK(BM_HashAndWriteOnly)
    ->ArgNames({"n", "threads"})
    ->Args({1000, 1})
    ->Args({1000, 4})
    ->Args({10000, 1})
    ->Args({10000, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_Register(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        Workspace ws(n);
        state.ResumeTiming();
        // Nothing has used the stores since the workspace reset them, so whatever their first use
        // costs is part of the measured time.
        const auto [seconds, ok] = RunOn(ws.files, threads, [](const fs::path& f) {
            return LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomAsync(
                f, std::string("bench"), Platform::Runtime::Guid::Empty(), std::string("dicom-c-store"));
        });
        state.PauseTiming();
        if (!ok) {
            state.SkipWithError("registration failed");
            break;
        }
        LocalDicomQueryCriteria byPatient;
        // PAT7 owns instances 350 to 399 and study 42 owns 420 to 429, so the queries match 50 and
        // 10 instances at both N = 1000 and N = 10000. A difference between the two sizes then
        // comes from the size of the index, not of the answer.
        byPatient.PatientId = "PAT7";
        LocalDicomQueryCriteria byStudy;
        byStudy.StudyInstanceUid = "1.2.826.0.1.3680043.10.8.42";
        const int queries = 200;
        const auto t0 = std::chrono::steady_clock::now();
        for (int q = 0; q < queries; ++q) {
            benchmark::DoNotOptimize(LocalDicomIndexStore::Instance()->QueryInstancesAsync(byPatient));
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int q = 0; q < queries; ++q) {
            benchmark::DoNotOptimize(LocalDicomIndexStore::Instance()->QueryInstancesAsync(byStudy));
        }
        const auto t2 = std::chrono::steady_clock::now();
        Row& row = gRows[{n, threads}];
        row.registerPerSecond = n / seconds;
        // The average over the 200 queries: 50000 us in total gives 250 us each.
        row.patientQueryUs = std::chrono::duration<double, std::micro>(t1 - t0).count() / queries;
        row.studyQueryUs = std::chrono::duration<double, std::micro>(t2 - t1).count() / queries;
        state.counters["per_second"] = row.registerPerSecond;
        // The floor is missing when a filter ran only the registrations; the counter is then left
        // out. Otherwise 800 registrations per second against a floor of 1000 give 0.80, so higher
        // is better.
        if (row.floorPerSecond > 0) {
            state.counters["ratio_to_floor"] = row.registerPerSecond / row.floorPerSecond;
        }
        state.counters["patient_query_us"] = row.patientQueryUs;
        state.counters["study_query_us"] = row.studyQueryUs;
        // Close the long-lived index connection outside the measured time.
        LocalDicomIndexStore::ResetInstance();
        // Both stores are dropped while the workspace's folder still exists; its destructor
        // removes the folder at the end of the iteration.
        LocalDicomRepositoryService::ResetInstance();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Register)
    ->ArgNames({"n", "threads"})
    ->Args({1000, 1})
    ->Args({1000, 4})
    ->Args({10000, 1})
    ->Args({10000, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void PrintTable() {
    // Empty when a filter let neither benchmark run.
    if (gRows.empty()) {
        return;
    }
    std::printf("\n%7s %7s %12s %12s %8s %12s %12s\n", "N", "threads", "floor/s", "register/s", "ratio",
                "patient_us", "study_us");
    // The map's order sorts the rows by N and then by threads.
    for (const auto& [key, row] : gRows) {
        // The ratio needs both rates. If one is missing it shows "-", and the missing rate itself
        // prints as 0.
        const std::string ratio =
            row.floorPerSecond > 0 && row.registerPerSecond > 0 ? fmt::format("{:.2f}", row.registerPerSecond / row.floorPerSecond) : "-";
        std::printf("%7d %7d %12.0f %12.0f %8s %12.0f %12.0f\n", key.first, key.second, row.floorPerSecond,
                    row.registerPerSecond, ratio.c_str(), row.patientQueryUs, row.studyQueryUs);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program here, before any files are generated.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
