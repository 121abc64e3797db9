// The capture pipeline's intake and its snapshot.
//
// BM_CaptureIntake/N drops N small files into ten inbox sub-folders and times the watcher
// from its start until every file has reached the dispatch (a recording processor that
// takes the working copy away). BM_CopyFsyncUnlink/N is its floor: the same files copied
// into a working folder, flushed and unlinked from the inbox in a plain loop. Goal: the
// intake within 2x of the floor, so the relisting per pass must not grow with the square
// of the backlog.
//
// BM_SnapshotAgainstReaddir builds the pipeline snapshot over 10,000 working files and
// reads that folder with a bare readdir, in turns. Goal: the snapshot within 2x of the
// readdir.
//
// A table of the rates and ratios follows Google Benchmark's own output.
#include "appcore/App.h"
#include "capture/CaptureMgr.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using TalWinRT::App;
using TalWinRT::CaptureMgr;

namespace {

constexpr int kSubFolders = 10;
const std::string kContent(1024, 'x');

// A fresh data root with the pipeline's folders and n files in the inbox's sub-folders.
struct Workspace {
    fs::path root;
    std::vector<fs::path> files;

    explicit Workspace(int n, bool inInbox = true) {
        char templ[] = "/tmp/talvane-capture-bench-XXXXXX";
        root = mkdtemp(templ);
        setenv("TALVANE_DATA_DIR", (root / "data").c_str(), 1);
        for (const char* d : {"inbox", "working", "imginbox", "unsaved", "uploading", "diagnostics"})
            fs::create_directories(root / d);
        for (int i = 0; i < n; ++i) {
            const fs::path file = inInbox ? root / "inbox" / fmt::format("dev{}", i % kSubFolders) / fmt::format("f{}.jpg", i)
                                          : root / "working" / fmt::format("w{}_-dev-_.jpg", i);
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << kContent;
            files.push_back(file);
        }
        // The generated files go to disk now, so that their write-back does not compete
        // with the flushes being measured.
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
        App::aWorkingFolder = root / "working";
        App::aImgInboxFolder = root / "imginbox";
        App::aUnsavedFolder = root / "unsaved";
        App::aUploadingFolder = root / "uploading";
        App::aDiagnosticsFolder = root / "diagnostics";
        App::aAutoSave = true;
        App::aRetryUploads = false;
        App::aLimitConcurrentUploads = false;
        App::aExportPassThrough = false;
    }
    ~Workspace() {
        App::aWorkingFolder = std::nullopt;
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

std::atomic<int> gDispatched{0};

// The shell's and the image store's parts are not measured: the inbox is the workspace's,
// the session is valid, the status line goes nowhere; processors take the file away.
void UseRecordingPipeline(const fs::path& inbox) {
    auto s = CaptureMgr::DefaultPipelineServices();
    s.LogoutIfUnauthenticated = [] { return false; };
    s.GetWatchFolder = [inbox]() -> std::optional<CaptureMgr::StorageFolder> { return CaptureMgr::StorageFolder(inbox); };
    s.UpdateLiveTower = [](bool, const std::string&, bool) {};
    s.ShowDialog = [](const std::string&, const std::string&) {};
    CaptureMgr::SetPipelineServices(s);
    const auto take = [](const CaptureMgr::StorageFile& f, const CaptureMgr::Metadata&) {
        ::unlink(f.Path().c_str());
        gDispatched.fetch_add(1);
    };
    CaptureMgr::ProcessorRoutes r;
    r.Img = take;
    r.Pdf = take;
    r.Tif = take;
    CaptureMgr::SetProcessorRoutes(r);
}

struct Row {
    double floorPerSecond = 0;
    double pipelinePerSecond = 0;
};
std::map<int, Row> gIntakeRows;
double gReaddirUs = 0;
double gSnapshotUs = 0;

void BM_CopyFsyncUnlink(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Workspace ws(n);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        bool ok = true;
        for (const auto& f : ws.files) {
            const auto out = ws.root / "working" / f.filename();
            int in = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            char buf[65536];
            ssize_t got = 0;
            while (in >= 0 && fd >= 0 && (got = ::read(in, buf, sizeof buf)) > 0) {
                ok = ok && ::write(fd, buf, static_cast<size_t>(got)) == got;
            }
            ok = ok && in >= 0 && fd >= 0 && ::fsync(fd) == 0;
            if (in >= 0) ::close(in);
            if (fd >= 0) ::close(fd);
            ok = ok && ::unlink(f.c_str()) == 0;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        if (!ok) state.SkipWithError("copy failed");
        gIntakeRows[n].floorPerSecond = n / seconds;
        state.counters["per_second"] = n / seconds;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CopyFsyncUnlink)->ArgName("n")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_CaptureIntake(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Workspace ws(n);
        UseRecordingPipeline(ws.root / "inbox");
        gDispatched = 0;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        CaptureMgr::WatchFolder(true);
        const auto bound = t0 + std::chrono::minutes(30);
        while (gDispatched.load() < n && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        const bool complete = gDispatched.load() >= n;
        CaptureMgr::StopWatchingFolderAsync();
        while (CaptureMgr::BackgroundRunsInFlight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        CaptureMgr::StopWatchingFolderAsync();
        CaptureMgr::ClearWorkingFolderOrigins();
        CaptureMgr::ResetIntakeMemory();
        if (!complete) {
            state.SkipWithError(fmt::format("only {} of {} files reached the dispatch", gDispatched.load(), n).c_str());
        } else {
            gIntakeRows[n].pipelinePerSecond = n / seconds;
            state.counters["per_second"] = n / seconds;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CaptureIntake)->ArgName("n")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Both read the same folder of 10,000 files, warm, in turns, so that the load of a shared
// machine falls on both alike; the medians are compared.
constexpr int kWorkingFiles = 10000;
constexpr int kRounds = 21;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_SnapshotAgainstReaddir(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Workspace ws(kWorkingFiles, false);
        const std::string folder = (ws.root / "working").string();
        benchmark::DoNotOptimize(CaptureMgr::BuildCapturePipelineSnapshotAsync()); // services made once
        state.ResumeTiming();
        std::vector<double> readdirUs, snapshotUs;
        for (int r = 0; r < kRounds; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            size_t seen = 0;
            DIR* d = ::opendir(folder.c_str());
            while (d && ::readdir(d)) ++seen;
            if (d) ::closedir(d);
            benchmark::DoNotOptimize(seen);
            readdirUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(CaptureMgr::BuildCapturePipelineSnapshotAsync().size());
            snapshotUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        state.PauseTiming();
        gReaddirUs = Median(readdirUs);
        gSnapshotUs = Median(snapshotUs);
        state.counters["readdir_us"] = gReaddirUs;
        state.counters["snapshot_us"] = gSnapshotUs;
        state.counters["ratio_to_readdir"] = gSnapshotUs / gReaddirUs;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SnapshotAgainstReaddir)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void PrintTable() {
    if (!gIntakeRows.empty()) {
        std::printf("\n%7s %12s %12s %18s\n", "N", "floor/s", "intake/s", "floor/intake (<=2)");
        for (const auto& [n, row] : gIntakeRows) {
            const std::string ratio = row.floorPerSecond > 0 && row.pipelinePerSecond > 0
                                          ? fmt::format("{:.2f}", row.floorPerSecond / row.pipelinePerSecond)
                                          : "-";
            std::printf("%7d %12.0f %12.0f %18s\n", n, row.floorPerSecond, row.pipelinePerSecond, ratio.c_str());
        }
    }
    if (gReaddirUs > 0 && gSnapshotUs > 0) {
        std::printf("\n%d working files (medians): readdir %.0f us, snapshot %.0f us, snapshot/readdir %.2f (<= 2)\n",
                    kWorkingFiles, gReaddirUs, gSnapshotUs, gSnapshotUs / gReaddirUs);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
