// Launch time: from the launch activation to the login page on screen, and to the hub's
// three stores open, once against an empty data folder and once against one holding a
// 100,000-instance index and a 50 MB support log. Start-up must not scan the repository
// or read the log, so the full folder should stay within 1.5x of the empty one; the
// table after Google Benchmark's output gives both and their ratio.
#include "appcore/App.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "platform/runtime/ManualDispatcher.h"
#include "platform/runtime/SystemClock.h"
#include "platform/runtime/UiTask.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Window.h"
#include "shell/GlobalHandlers.h"
#include "shell/launch/AppShell.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace TalWinRT;

namespace {

class BlankPage : public Platform::Xaml::Page {};

std::map<std::string, std::pair<double, double>> gResults; // folder -> (login page, stores) in ms

// Fills the full folder in a child process, which keeps this one free of threads.
void Fill(const fs::path& folder);

fs::path MakeFolder(const std::string& name, bool full) {
    const fs::path folder = fs::temp_directory_path() / ("talvane-launch-bench-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (!full) return folder;
    const pid_t child = ::fork();
    if (child == 0) {
        Fill(folder);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return folder;
}

void Fill(const fs::path& folder) {
    setenv("TALVANE_DATA_DIR", folder.c_str(), 1);
    LocalDicomIndexStore::ResetInstance();
    LocalDicomIndexStore::Instance()->InitializeAsync();
    {
        TalWinRT::SqliteConnection db(folder / "corlane-imaging" / "dicom-store" / "index" / "dicom-index.db");
        db.Execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "INSERT INTO dicom_instances SELECT '1.2.826.0.1.3680043.10.9.' || i, '1.2.826.0.1.3680043.10.8.' || (i / 50), "
            "'1.2.826.0.1.3680043.10.7.' || (i / 10), '1.2.840.10008.5.1.4.1.1.77.1.5.1', '1.2.840.10008.1.2.1', 'OP', "
            "'PAT-' || (i / 200), 'DOE^JANE', '20240115', 1, i, '2024-01-15T10:00:00Z', '2024-01-15T10:00:00Z', "
            "'/nowhere/' || i || '.dcm', 1024, printf('%064d', i), 'dicom-c-store', NULL, NULL, NULL, NULL, NULL, "
            "'retained' FROM n");
    }
    const fs::path log = folder / "corlane-imaging" / "diagnostics" / "support.log";
    fs::create_directories(log.parent_path());
    std::ofstream out(log);
    const std::string line = "[2024-01-15T10:00:00.000Z] category=DicomReceive message=stage=store-completed "
                             "sopInstanceUid=1.2.3 user=(none) tenant=(none)\n";
    for (size_t written = 0; written < 50u * 1024 * 1024; written += line.size()) out << line;
}

struct Times {
    double login = 0;
    double stores = 0;
};

// One launch in a fresh process, as a user's start is: the stores open for the first time
// in that process. Gives the milliseconds to the login page and to the stores open.
Times LaunchInChild(const fs::path& folder) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        setenv("TALVANE_DATA_DIR", folder.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int argc = 1;
        char name[] = "LaunchBench";
        char* argv[] = {name, nullptr};
        QApplication qt(argc, argv);
        Platform::Xaml::Frame::RegisterPageType<BlankPage>(PageTypes::LoginPage);
        App::InitializeStaticState();
        // The replay runs after the stores and is not part of what is measured.
        App::aStorageCommitmentStartupReplayStarted = 1;
        const auto ui = std::make_shared<Platform::Runtime::ManualDispatcher>(std::make_shared<Platform::Runtime::SystemClock>());
        Platform::Runtime::ScopedUiDispatcher useUi(ui);
        Platform::Xaml::Window window;
        AppShell shell(window);
        const auto start = std::chrono::steady_clock::now();
        auto launch = shell.OnLaunched({});
        ui->RunUntil([&] { return shell.RootFrame() && shell.RootFrame()->Content(); });
        const auto login = std::chrono::steady_clock::now();
        Platform::Runtime::RunToCompletion(launch, *ui);
        const auto stores = std::chrono::steady_clock::now();
        Times t{std::chrono::duration<double, std::milli>(login - start).count(),
                std::chrono::duration<double, std::milli>(stores - start).count()};
        [[maybe_unused]] const auto written = ::write(fds[1], &t, sizeof t);
        ::_exit(0);
    }
    ::close(fds[1]);
    Times t;
    const bool got = ::read(fds[0], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!got) throw std::runtime_error("the launch failed in the child process");
    return t;
}

void BM_Launch(benchmark::State& state, const std::string& name, bool full) {
    const fs::path folder = MakeFolder(name, full);
    double loginTotal = 0;
    double storesTotal = 0;
    for (auto _ : state) {
        if (!full) {
            // Empty for every launch: the tree and the stores are made anew.
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        const Times t = LaunchInChild(folder);
        state.SetIterationTime(t.stores / 1000.0);
        loginTotal += t.login;
        storesTotal += t.stores;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["login_ms"] = loginTotal / n;
    state.counters["stores_ms"] = storesTotal / n;
    gResults[name] = {loginTotal / n, storesTotal / n};
    fs::remove_all(folder);
}

} // namespace

int main(int argc, char** argv) {
    // Nothing runs in this process but the benchmark loop, so that each launch can fork.
    benchmark::RegisterBenchmark("BM_Launch/empty", BM_Launch, std::string("empty"), false)
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
    benchmark::RegisterBenchmark("BM_Launch/100k-index-50MB-log", BM_Launch, std::string("full"), true)
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gResults.count("empty") && gResults.count("full")) {
        const auto& e = gResults["empty"];
        const auto& f = gResults["full"];
        std::printf("\n%-28s %12s %12s\n", "data folder", "login (ms)", "stores (ms)");
        std::printf("%-28s %12.2f %12.2f\n", "empty", e.first, e.second);
        std::printf("%-28s %12.2f %12.2f\n", "100k index, 50 MB log", f.first, f.second);
        std::printf("%-28s %11.2fx %11.2fx   (goal: at most 1.50x)\n", "ratio", f.first / e.first,
                    f.second / e.second);
    }
    return 0;
}
