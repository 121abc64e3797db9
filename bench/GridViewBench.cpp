// A GridView with templated containers bound to an ObservableCollection of 5,000 items
// beside a QListView on a QStandardItemModel doing the same work in the same run: append
// every item, scroll to the end, and look each item's container (index) up. The table
// after Google Benchmark's output gives the ratio; the goal is 2.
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

void BM_GridView(benchmark::State& state) {
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto items = std::make_shared<ObservableCollection<std::string>>();
        GridView view;
        view.Width(800);
        view.Height(600);
        view.SetItemsSource<std::string>(items, [](const std::string&) {
            auto text = std::make_shared<TextBlock>();
            text->SetBinding(TextBlock::TextProperty(), Binding{});
            return text;
        });
        for (int i = 0; i < kItems; ++i) items->Append("item " + std::to_string(i));
        view.ScrollIntoView(std::string("item " + std::to_string(kItems - 1)));
        size_t found = 0;
        for (size_t i = 0; i < static_cast<size_t>(kItems); ++i) found += view.ContainerFromIndex(i) != nullptr;
        benchmark::DoNotOptimize(found);
        spent += std::chrono::steady_clock::now() - start;
    }
    Record("GridView", state, spent);
}

void BM_QListView(benchmark::State& state) {
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QStandardItemModel model;
        QListView view;
        view.setViewMode(QListView::IconMode);
        view.resize(800, 600);
        view.setModel(&model);
        for (int i = 0; i < kItems; ++i) model.appendRow(new QStandardItem(QString("item %1").arg(i)));
        view.scrollToBottom();
        size_t found = 0;
        for (int i = 0; i < kItems; ++i) found += model.index(i, 0).isValid();
        benchmark::DoNotOptimize(found);
        spent += std::chrono::steady_clock::now() - start;
    }
    Record("QListView", state, spent);
}

BENCHMARK(BM_GridView)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QListView)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gSeconds.count("GridView") && gSeconds.count("QListView")) {
        const double ratio = gSeconds["GridView"] / gSeconds["QListView"];
        std::printf("%s\n", fmt::format("GridView / QListView: {:.2f} (goal 2.00 or less)", ratio).c_str());
    }
    return 0;
}
