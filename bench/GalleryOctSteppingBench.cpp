// Stepping through a cached 128-frame OCT series beside its open fundus image in the gallery
// (each step loads the frame from the image cache, runs the reference-line pass and writes
// its support-log line) beside Qt decoding the same cached frame files at the same decode
// width in the same run. The table after Google Benchmark's output gives the ratio; the
// goal is 1.3.
#include "pages/gallery/GalleryGridPage.h"

#include "FloorRatio.h"

#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "model/OctFrameMetadata.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/runtime/ManualDispatcher.h"
#include "platform/runtime/UiTask.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/xaml/Window.h"
#include "storage/ImgLoadMgr.h"
#include "storage/StorageMgr.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TalWinRT;
using Platform::Runtime::ManualDispatcher;
using Platform::Runtime::VirtualClock;

// Shared by the scene and both loops. Going from one end of the series to the other takes one step
// fewer, 127.
constexpr int kFrames = 128;
// Taken from the loader's own constant, so the floor follows when that width changes.
constexpr int kDecodeWidth = ImgLoadMgr::HdDecodePixelWidth;

// Everything the two benchmarks share. The clock is declared before the dispatcher because the
// dispatcher's initialiser uses it, and members are initialised in order of declaration.
struct Scene {
    std::filesystem::path root;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<ManualDispatcher> ui = std::make_shared<ManualDispatcher>(clock);
    std::unique_ptr<Platform::Runtime::ScopedClock> useClock;
    std::unique_ptr<Platform::Runtime::ScopedUiDispatcher> useUi;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::shared_ptr<GalleryGridPage> page;
    std::shared_ptr<Img> fundus, oct;
    std::vector<std::filesystem::path> frameFiles;
};

// Draws a diagonal grey ramp and returns it as PNG bytes. The shade shifts the ramp, so each of
// the 128 frames has different content: at x = 100, y = 200 and shade 10 the value is 310 % 256 =
// 54.
std::string Png(int width, int height, int shade) {
    QImage picture(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) picture.scanLine(y)[x] = static_cast<uchar>((x + y + shade) % 256);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Builds the scene on the first call and returns the same one afterwards. It creates widgets, so a
// QApplication must already exist. The scene is never deleted, which keeps its widgets from being
// destroyed after the QApplication in main is gone; its folder stays on disk until the next run.
Scene& TheScene() {
    static Scene* scene = [] {
        auto* s = new Scene;
        s->root = std::filesystem::temp_directory_path() / "talvane-oct-bench";
        // Clears what an earlier run left, so the image folder starts without old frames.
        std::filesystem::remove_all(s->root);
        const auto folders = AppFolders::CreateFolderTree(s->root);
        App::aImgInboxFolder = folders.ImgInbox;
        App::aWorkingFolder = folders.Working;
        App::aUnsavedFolder = folders.Unsaved;
        App::aUploadingFolder = folders.Uploading;
        App::aDiagnosticsFolder = folders.Diagnostics;
        App::aAppFolder = std::filesystem::path(TALVANE_SOURCE_DIR) / "resources";
        // The manual clock and dispatcher are installed before the storage manager, window and
        // page are created, so whatever those take from the current ones comes from here.
        s->useClock = std::make_unique<Platform::Runtime::ScopedClock>(s->clock);
        s->useUi = std::make_unique<Platform::Runtime::ScopedUiDispatcher>(s->ui);
        StorageMgr::InstallFreshInstance();

        s->window = std::make_unique<Platform::Xaml::Window>();
        s->page = std::make_shared<GalleryGridPage>();
        s->window->Content(s->page);
        s->window->Widget()->resize(1280, 800);
        s->window->Activate();
        s->page->mImgs = std::make_shared<GalleryGridPage::ImgCollection>();
        // The page holds the grid and the grid holds the callback, so capturing the shared pointer
        // would form a cycle. The raw pointer is enough while the scene keeps the page.
        auto* raw = s->page.get();
        s->page->GalleryGridView->SetItemsSource<GalleryGridPage::ImgPtr>(
            s->page->mSelectedImgs, [raw](const GalleryGridPage::ImgPtr& img) { return raw->MakeViewerCell(img); });

        // The fundus: its photograph already decoded, as after it was opened.
        s->fundus = std::make_shared<Img>();
        s->fundus->Id = Platform::Runtime::Guid::ParseOrEmpty("0f000000-0000-4000-8000-000000000001");
        s->fundus->FileType = std::string("DCM");
        s->fundus->IsDirty = false;
        s->fundus->Eye = std::string("OD");
        // The link between the two images: every OCT frame below refers to this UID, so both
        // places must change together.
        s->fundus->DicomSopInstanceUid(std::string("1.2.3.4"));
        // Rows and columns repeat the size of the picture generated below, 768 wide and 496 high.
        // The source size is also set separately, as the bitmap is decoded to another constant's
        // width.
        s->fundus->DicomRows(496);
        s->fundus->DicomColumns(768);
        s->fundus->IsDicomIdentityLoaded(true);
        const std::string photo = Png(768, 496, 0);
        auto bitmap = std::make_shared<Platform::Imaging::BitmapImage>();
        bitmap->DecodePixelWidth(kDecodeWidth);
        bitmap->SetSource(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(photo.data()), photo.size()));
        s->fundus->HdBitmap(bitmap);
        s->fundus->HdSourcePixelWidth(768);
        s->fundus->HdSourcePixelHeight(496);

        // The OCT: 128 frames in the image cache, each placed on its own row of the fundus.
        s->oct = std::make_shared<Img>();
        s->oct->Id = Platform::Runtime::Guid::ParseOrEmpty("0c000000-0000-4000-8000-000000000002");
        s->oct->FileType = std::string("DCM");
        s->oct->IsDirty = false;
        s->oct->Eye = std::string("OD");
        std::vector<std::string> urls;
        std::vector<OctFrameMetadata> frames;
        for (int k = 0; k < kFrames; ++k) {
            const std::string name = "oct-bench-frame-" + std::to_string(k) + ".png";
            const auto file = folders.ImgInbox / name;
            std::ofstream(file, std::ios::binary) << Png(512, 496, k);
            s->frameFiles.push_back(file);
            // The URL ends in the name of the cached file. The .invalid domain is reserved and
            // never resolves, so a frame missing from the cache could not be fetched unnoticed.
            urls.push_back("https://blob.invalid/frames/" + name);
            OctFrameMetadata f;
            f.FrameZeroBasedIndex = k;
            f.InStackPositionNumber = k + 1;
            f.ReferencedSopInstanceUid = std::string("1.2.3.4");
            // Two row and column pairs with equal rows, which makes a horizontal line from column
            // 20 to 740. Each frame lies three rows below the last: frame 0 is on row 10 and frame
            // 127 on row 391, still inside the 496 rows.
            f.ReferenceCoordinates = {static_cast<float>(10 + 3 * k), 20, static_cast<float>(10 + 3 * k), 740};
            frames.push_back(f);
        }
        s->oct->FrameUrls(std::make_shared<const std::vector<std::string>>(urls));
        s->oct->OctFrames(std::make_shared<const std::vector<OctFrameMetadata>>(frames));
        s->oct->IsOctDataLoaded(true);
        s->oct->HasPrefetchedOctFrameSet(true); // the set is in the cache already

        s->page->mImgs->Append(s->fundus);
        s->page->mImgs->Append(s->oct);
        s->page->mSelectedImgs->Append(s->fundus);
        s->page->mSelectedImgs->Append(s->oct);
        // The OCT is the selected image, and the fundus is open beside it to receive the reference
        // line.
        s->page->mSelectedImg = s->oct;
        s->page->InitImgGrid();
        // Pending Qt events, the layout and the queued dispatcher work are finished here, so the
        // first measured step does not pay for them.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        s->page->UpdateLayout();
        s->ui->RunUntilIdle();
        return s;
    }();
    return *scene;
}

// Each pass makes 127 steps in one direction and the next pass goes back, so the series is crossed
// end to end without being reset in between.
void BM_OctStepping(benchmark::State& state) {
    auto& s = TheScene();
    int direction = 1;
    for (auto _ : state) {
        for (int k = 0; k < kFrames - 1; ++k) {
            auto step = s.page->TryStepFrameAsync(s.oct, direction, nullptr);
            // The step needs the manual dispatcher to move on, so it is driven here until it
            // finishes; steps never overlap.
            const bool stepped = Platform::Runtime::RunToCompletion(step, *s.ui);
            benchmark::DoNotOptimize(stepped);
        }
        direction = -direction;
    }
    // Work the steps left queued runs outside the timed loop and before the check, which makes
    // sure the reference-line pass really took place.
    s.ui->RunUntilIdle();
    if (!s.fundus->HasReferenceLine()) state.SkipWithError("no reference line was drawn");
}

void BM_Floor_OctStepping(benchmark::State& state) {
    auto& s = TheScene();
    for (auto _ : state) {
        // Starts at 1 to decode 127 frames, as many as one pass of the stepping has steps.
        for (int k = 1; k < kFrames; ++k) {
            // The decode the loader does: the cached file read and scaled to the decode width.
            std::ifstream in(s.frameFiles[static_cast<size_t>(k)], std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // fromRawData does not copy, so bytes must outlive the array, the buffer and the
            // reader; being declared first, it is destroyed last.
            QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
            QBuffer buffer(&data);
            QImageReader reader(&buffer);
            const QSize size = reader.size();
            // Set before read() so that the reader scales while decoding. The height keeps the
            // aspect ratio in whole pixels: a 512 by 496 frame at a width of 1024 would become 992
            // high.
            reader.setScaledSize(QSize(kDecodeWidth, size.height() * kDecodeWidth / size.width()));
            QImage decoded = reader.read();
            benchmark::DoNotOptimize(decoded);
        }
    }
}

// Wall time decides the number of iterations here, and the name suffix this adds is cut off by the
// reporter.
BENCHMARK(BM_OctStepping)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor_OctStepping)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the QApplication is constructed, so this has to come
    // first; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Removes the arguments Qt knows from argc and argv, which leaves the rest for Google
    // Benchmark.
    QApplication app(argc, argv);
    return BenchFloorRatio::Main(argc, argv, {{"OctStepping", 1.3}});
}
