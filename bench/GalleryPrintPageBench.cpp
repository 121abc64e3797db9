// One printed 16-up page of the gallery made from 16 cached 1024-pixel PNG photographs (the
// files read and decoded, the header, the cell grid and the captions built) beside Qt
// decoding the same 16 files in the same run. The table after Google Benchmark's output
// gives the ratio; the goal is 1.3. BM_PrintPage16OneThread makes the page with every file
// decoded on the calling thread, for comparison.
#include "pages/gallery/GalleryPrintComposer.h"

#include "FloorRatio.h"

#include "platform/runtime/ManualDispatcher.h"
#include "platform/runtime/UiTask.h"
#include "platform/runtime/VirtualClock.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QImageReader>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TalWinRT;
using Platform::Runtime::ManualDispatcher;
using Platform::Runtime::VirtualClock;

// This count has to agree with ImgsPerPage::x16 in TheScene: 16 photos then fill page 1, the one
// page both composing benchmarks ask for, and the floor decodes the same 16 files.
constexpr int kPhotos = 16;

// The member order matters: ui is built from clock by its default initializer, so clock must be
// declared before it. The two guards are members so that they last as long as the scene.
struct Scene {
    std::filesystem::path root;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<ManualDispatcher> ui = std::make_shared<ManualDispatcher>(clock);
    std::unique_ptr<Platform::Runtime::ScopedClock> useClock;
    std::unique_ptr<Platform::Runtime::ScopedUiDispatcher> useUi;
    std::vector<std::filesystem::path> files;
    GalleryPrintContent content;
    PageDescription description;
};

// A 1024 x 768 photograph with enough detail that its PNG is not trivially small.
void WritePhoto(const std::filesystem::path& file, int shade) {
    QImage picture(1024, 768, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        // Format_RGB32 keeps a pixel in 32 bits, the size of a QRgb, so a scan line can be written
        // as an array of them.
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            // The shade makes the files differ: photo 1 has shade 11, so before the wrap at 256
            // red and blue move by 11 and green by 55.
            const int r = (x * 7 + y * 3 + shade) % 256;
            const int g = ((x ^ y) + shade * 5) % 256;
            const int b = ((x * y) / 97 + shade) % 256;
            line[x] = qRgb(r, g, b);
        }
    }
    picture.save(QString::fromStdString(file.string()), "PNG");
}

Scene& TheScene() {
    // Built on the first call and shared by the three benchmarks. The object is not deleted, so
    // its destructors don't run at exit, after main's QApplication has gone. The folder stays on
    // disk too, and the next run clears it here before writing.
    static Scene* scene = [] {
        auto* s = new Scene;
        s->root = std::filesystem::temp_directory_path() / "talvane-print-bench";
        std::filesystem::remove_all(s->root);
        std::filesystem::create_directories(s->root);
        s->useClock = std::make_unique<Platform::Runtime::ScopedClock>(s->clock);
        s->useUi = std::make_unique<Platform::Runtime::ScopedUiDispatcher>(s->ui);

        // Paths are looked up by the address of the Img. That holds because content.Imgs keeps the
        // images alive; a copy of an Img has another address, and at() throws for it. The lambda
        // shares ownership of the map, which outlives this function through it.
        auto paths = std::make_shared<std::map<const Img*, std::string>>();
        for (int k = 0; k < kPhotos; ++k) {
            const auto file = s->root / ("print-bench-" + std::to_string(k) + ".png");
            WritePhoto(file, k * 11);
            s->files.push_back(file);
            auto img = std::make_shared<Img>();
            img->ModalityName = std::string("Fundus");
            img->Eye = std::string(k % 2 ? "OS" : "OD");
            img->CaptureDate = 1772600767000 + k * 1000;
            s->content.Imgs.push_back(img);
            (*paths)[img.get()] = file.string();
        }
        s->content.PatientText = "Doe, Jane  DOB 3/4/1961";
        s->content.Provider = "Dr. Vale";
        s->content.Practice = "North Eye Care";
        s->content.Layout = ImgsPerPage::x16;
        s->content.LocalPath = [paths](const Img& img) { return paths->at(&img); };

        Platform::Xaml::PrintPageDescription letter;
        letter.PageSize = {816, 1056};
        // A margin of 24 on every side: 24 + 768 + 24 = 816 and 24 + 1008 + 24 = 1056.
        letter.ImageableRect = {24, 24, 768, 1008};
        // The layout is computed once here, so neither composing benchmark counts it in its time.
        s->description = GalleryPrintComposer::ComputeLayout(letter, ImgsPerPage::x16, PhotoSize::psFullPage,
                                                             Scaling::sShrinkToFit, kPhotos)
                             .Description;
        return s;
    }();
    return *scene;
}

void BM_PrintPage16(benchmark::State& state) {
    auto& s = TheScene();
    size_t cells = 0;
    for (auto _ : state) {
        auto generate = GalleryPrintComposer::GeneratePage(1, s.description, s.content);
        std::shared_ptr<Platform::Xaml::Canvas> page = Platform::Runtime::RunToCompletion(generate, *s.ui);
        benchmark::DoNotOptimize(page);
        // The count is taken before the page is released, and it stays 0 when no page came back.
        cells = page ? page->ChildCount() : 0;
        page.reset();
        // Work still queued after the page is released runs inside the timed loop, so it is
        // counted and does not pile up for the next pass.
        s.ui->RunUntilIdle();
    }
    // Looks at the last pass: a null or empty page turns the result into an error, since a quick
    // time for no work would look like a good ratio.
    if (cells == 0) state.SkipWithError("no page was made");
}

// The same page with its files decoded one after another on the calling thread.
void BM_PrintPage16OneThread(benchmark::State& state) {
    auto& s = TheScene();
    for (auto _ : state) {
        std::shared_ptr<Platform::Xaml::Canvas> page = GalleryPrintComposer::ComposePage(1, s.description, s.content);
        benchmark::DoNotOptimize(page);
    }
}

void BM_Floor_PrintPage16(benchmark::State& state) {
    auto& s = TheScene();
    for (auto _ : state) {
        for (const auto& file : s.files) {
            // No scaled size is set, so the reader decodes all 1024 x 768 pixels of a file.
            QImageReader reader(QString::fromStdString(file.string()));
            QImage decoded = reader.read();
            benchmark::DoNotOptimize(decoded);
        }
    }
}

// Real time is used because CPU time covers the benchmark's own thread and would miss decoding
// done on others.
BENCHMARK(BM_PrintPage16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrintPage16OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor_PrintPage16)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, whose constructor picks the platform plug-in. It replaces
    // any value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return BenchFloorRatio::Main(argc, argv, {{"PrintPage16", 1.3}});
}
