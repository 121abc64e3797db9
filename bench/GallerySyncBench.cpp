// The gallery's viewer synchronisation: one view change of a viewer followed by 15 others
// (SyncSelectedScrollViewers over 16 synced viewers), beside moving the same 16 scroll
// areas directly with Qt in the same run. The table after Google Benchmark's output gives
// the ratio; the goal is 1.5.
#include "appcore/App.h"
#include "model/Img.h"
#include "pages/gallery/GalleryGridPage.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/runtime/ManualDispatcher.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/ScrollViewer.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Platform::Xaml;
using TalWinRT::GalleryGridPage;
using TalWinRT::Img;

// One source and 15 followers. Both benchmarks use the same count, so their times can be divided.
constexpr int kViewers = 16;
// View changes in one benchmark iteration. Record divides by it, so a stored time is for one
// change and not for one iteration.
constexpr int kChanges = 200;
// Seconds per view change under the name given to Record. A benchmark that the command line
// filters out leaves no entry, which main checks for.
std::map<std::string, double> gSeconds;

void Record(const char* name, benchmark::State& state, std::chrono::steady_clock::duration spent) {
    gSeconds[name] = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations() * kChanges);
}

// A viewer as the gallery's cell holds it: a scroll viewer over a grid with the image.
struct Viewer {
    // Owns the scroll viewer. The page is given raw pointers to it, so a Viewer must outlive its
    // entry in mSyncedScrollViewers.
    std::shared_ptr<ScrollViewer> scv;
};

Viewer MakeViewer(int i) {
    auto img = std::make_shared<Img>();
    img->Id = Platform::Runtime::Guid::NewGuid();
    img->Eye = std::string(i % 2 ? "OS" : "OD");
    Viewer v;
    v.scv = std::make_shared<ScrollViewer>();
    // A 300 x 200 view over the 900 x 600 grid below leaves about 600 across and 400 down to
    // scroll. BM_QScrollAreas uses the same sizes.
    v.scv->Width(300);
    v.scv->Height(200);
    v.scv->Tag(std::any(img->Id.ToString()));
    // std::any keeps the exact type put in, here std::shared_ptr<Img>. A reader has to cast to
    // that type; a cast to Img or to a raw pointer fails.
    v.scv->DataContext(std::any(img));
    auto host = std::make_shared<Grid>();
    host->Width(900);
    host->Height(600);
    auto image = std::make_shared<Image>();
    image->Name("GalleryImg");
    image->DataContext(std::any(img));
    host->Append(image);
    v.scv->Content(host);
    v.scv->Widget()->show();
    return v;
}

void BM_SyncSelectedScrollViewers(benchmark::State& state) {
    auto clock = std::make_shared<Platform::Runtime::VirtualClock>();
    auto ui = std::make_shared<Platform::Runtime::ManualDispatcher>(clock);
    // The guards are declared before the page and the viewers, so they are destroyed after them
    // and cover their teardown.
    Platform::Runtime::ScopedClock useClock(clock);
    Platform::Runtime::ScopedUiDispatcher useUi(ui);
    auto page = std::make_shared<GalleryGridPage>();
    std::vector<Viewer> viewers;
    for (int i = 0; i < kViewers; ++i) viewers.push_back(MakeViewer(i));
    // Handles the show and layout events of all viewers before the clock starts, so the first
    // change does not pay for them.
    QApplication::processEvents();
    for (auto& v : viewers) page->mSyncedScrollViewers.push_back(v.scv.get());
    page->mIsSyncEnabled = true;
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < kChanges; ++c) {
            auto* source = viewers[0].scv.get();
            // With 200 changes c stops at 199, so neither remainder wraps: both offsets run from 0
            // to 199 in steps of one, and start again at 0 in the next iteration.
            source->ChangeView(static_cast<double>(c % 600), static_cast<double>(c % 400), std::nullopt, true);
            page->SyncSelectedScrollViewers(source);
        }
        spent += std::chrono::steady_clock::now() - start;
        // Queued work runs after the interval is closed, so it is left out of spent and of the
        // ratio, though Google Benchmark's own time includes it.
        ui->RunUntilIdle();
    }
    Record("SyncSelectedScrollViewers", state, spent);
    // The viewers vector is declared after the page and so is destroyed first. Clearing the list
    // keeps the page from holding pointers to viewers that are gone.
    page->mSyncedScrollViewers.clear();
}

void BM_QScrollAreas(benchmark::State& state) {
    std::vector<std::unique_ptr<QScrollArea>> areas;
    for (int i = 0; i < kViewers; ++i) {
        auto area = std::make_unique<QScrollArea>();
        area->resize(300, 200);
        auto* content = new QLabel();
        content->setFixedSize(900, 600);
        // The scroll area takes ownership of the label, which is why a plain new is enough.
        area->setWidget(content);
        area->show();
        areas.push_back(std::move(area));
    }
    QApplication::processEvents();
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < kChanges; ++c) {
            auto& source = *areas[0];
            source.horizontalScrollBar()->setValue(c % 600);
            source.verticalScrollBar()->setValue(c % 400);
            // The position as a share of the range, from 0 to 1. A bar with nothing to scroll has
            // a maximum of 0, and the test avoids dividing by it.
            const double hr = source.horizontalScrollBar()->maximum() > 0
                                  ? double(source.horizontalScrollBar()->value()) / source.horizontalScrollBar()->maximum()
                                  : 0;
            const double vr = source.verticalScrollBar()->maximum() > 0
                                  ? double(source.verticalScrollBar()->value()) / source.verticalScrollBar()->maximum()
                                  : 0;
            for (int i = 1; i < kViewers; ++i) {
                auto* h = areas[i]->horizontalScrollBar();
                auto* v = areas[i]->verticalScrollBar();
                // Odd areas, the OS ones in MakeViewer's numbering, go to the mirrored place
                // sideways. With a maximum of 600 and the source at 150, hr is 0.25: even areas go
                // to 150 and odd ones to 450. The vertical share is the same for all.
                h->setValue(static_cast<int>((i % 2 ? 1 - hr : hr) * h->maximum()));
                v->setValue(static_cast<int>(vr * v->maximum()));
            }
        }
        spent += std::chrono::steady_clock::now() - start;
    }
    Record("QScrollArea", state, spent);
}

BENCHMARK(BM_SyncSelectedScrollViewers)->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BM_QScrollAreas)->Unit(benchmark::kMicrosecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // Set before the QApplication reads it, and only when the variable is missing, so a caller can
    // still choose another platform.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    TalWinRT::App::aAppFolder = std::filesystem::path(TALVANE_SOURCE_DIR) / "resources";
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both times are needed. Testing with count() first matters because operator[] would add a
    // missing entry as 0 and the division would give a meaningless ratio.
    if (gSeconds.count("SyncSelectedScrollViewers") && gSeconds.count("QScrollArea")) {
        const double ratio = gSeconds["SyncSelectedScrollViewers"] / gSeconds["QScrollArea"];
        std::printf("%s\n", fmt::format("SyncSelectedScrollViewers / QScrollArea, per view change over {} viewers: {:.2f} "
                                        "(goal 1.50 or less)",
                                        kViewers, ratio)
                                .c_str());
    }
    return 0;
}
