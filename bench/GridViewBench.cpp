// A GridView with templated containers bound to an ObservableCollection of 5,000 items
// beside a QListView on a QStandardItemModel doing the same work in the same run: append
// every item, scroll to the end, and look each item's container (index) up; once with
// views never shown, once with both on screen (laid out and painted after the appends and
// after the scroll). The lines after Google Benchmark's output give the ratios; the goal
// is 2.
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/TextBlock.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <QListView>
#include <QStandardItemModel>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace Platform::Xaml;

constexpr int kItems = 5000;
std::map<std::string, double> gSeconds;

void Record(const char* name, benchmark::State& state, std::chrono::steady_clock::duration spent) {
    gSeconds[name] = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
}

// What a shown view goes through before the user sees it: layout and a paint.
void Settle(QWidget& widget) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    widget.repaint();
}

void RunGridView(benchmark::State& state, bool shown, const char* name) {
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto items = std::make_shared<ObservableCollection<std::string>>();
        GridView view;
        view.Width(800);
        view.Height(600);
        if (shown) view.Widget()->show();
        view.SetItemsSource<std::string>(items, [](const std::string&) {
            auto text = std::make_shared<TextBlock>();
            text->SetBinding(TextBlock::TextProperty(), Binding{});
            return text;
        });
        for (int i = 0; i < kItems; ++i) items->Append("item " + std::to_string(i));
        if (shown) Settle(*view.Widget());
        view.ScrollIntoView(std::string("item " + std::to_string(kItems - 1)));
        if (shown) Settle(*view.Widget());
        size_t found = 0;
        for (size_t i = 0; i < static_cast<size_t>(kItems); ++i) found += view.ContainerFromIndex(i) != nullptr;
        benchmark::DoNotOptimize(found);
        spent += std::chrono::steady_clock::now() - start;
    }
    Record(name, state, spent);
}

void RunQListView(benchmark::State& state, bool shown, const char* name) {
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QStandardItemModel model;
        QListView view;
        view.setViewMode(QListView::IconMode);
        view.resize(800, 600);
        view.setModel(&model);
        if (shown) view.show();
        for (int i = 0; i < kItems; ++i) model.appendRow(new QStandardItem(QString("item %1").arg(i)));
        if (shown) Settle(view);
        view.scrollToBottom();
        if (shown) Settle(view);
        size_t found = 0;
        for (int i = 0; i < kItems; ++i) found += model.index(i, 0).isValid();
        benchmark::DoNotOptimize(found);
        spent += std::chrono::steady_clock::now() - start;
    }
    Record(name, state, spent);
}

void BM_GridView(benchmark::State& state) { RunGridView(state, false, "GridView"); }
void BM_QListView(benchmark::State& state) { RunQListView(state, false, "QListView"); }
void BM_GridViewShown(benchmark::State& state) { RunGridView(state, true, "GridView shown"); }
void BM_QListViewShown(benchmark::State& state) { RunQListView(state, true, "QListView shown"); }

BENCHMARK(BM_GridView)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QListView)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GridViewShown)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QListViewShown)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char* suffix : {"", " shown"}) {
        const std::string grid = std::string("GridView") + suffix, list = std::string("QListView") + suffix;
        if (!gSeconds.count(grid) || !gSeconds.count(list)) continue;
        const double ratio = gSeconds[grid] / gSeconds[list];
        std::printf("%s\n", fmt::format("{} / {}: {:.2f} (goal 2.00 or less)", grid, list, ratio).c_str());
    }
    return 0;
}
