// The image loader and the cache prune beside the least the same work can cost.
//
// A 2048 x 1536 photo as JPEG, as TIFF and as JPEG-Baseline DICOM sits in the image cache.
// Each load (thumbnail 160 px, HD 1024 px) and each PNG rendition runs beside Qt's own work
// on the same file in the same run: a scaled QImageReader decode for the loads (libtiff's
// decode and Qt's smooth scaling for TIFF, which Qt reads only through a plug-in Debian does
// not install), and decode plus Qt's default PNG encode for the renditions. The prune of
// 10,000 cached files with 50 unsaved ids runs beside a bare walk that stats every file and
// deletes the same half. The table after Google Benchmark's output gives each ratio; the
// goals are 1.2 for the loads and renditions and 1.5 for the prune.
#include "appcore/App.h"
#include "model/Img.h"
#include "model/Utils.h"
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/imaging/TiffDocument.h"
#include "platform/storage/StorageFile.h"
#include "storage/ImgLoadMgr.h"
#include "storage/StorageCacheMgr.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace TalWinRT;

namespace {

// The 4:3 shape gives whole heights at both load sizes: 160 wide is 120 high and 1024 wide is 768
// high.
constexpr int kWidth = 2048;
constexpr int kHeight = 1536;

// Owns a temporary folder tree and the three versions of one photo in it. The constructor's steps
// depend on each other: the folders come first, then the JPEG, and the DICOM is made from that
// JPEG. The destructor deletes the tree.
struct Workspace {
    fs::path root, inbox, unsaved, uploading;
    fs::path jpeg, tiff, dicom;
    Img jpegImg, tiffImg, dicomImg;

    Workspace() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/talvane-bench-images-XXXXXX";
        root = mkdtemp(templ);
        setenv("TALVANE_DATA_DIR", (root / "data").c_str(), 1);
        inbox = root / "imginbox";
        unsaved = root / "unsaved";
        uploading = root / "uploading";
        for (const auto& f : {inbox, unsaved, uploading, root / "working"}) fs::create_directories(f);
        // The application's folders are static, so they are pointed into the temporary tree before
        // any loader or cache manager is used.
        App::aImgInboxFolder = inbox;
        App::aUnsavedFolder = unsaved;
        App::aUploadingFolder = uploading;
        App::aWorkingFolder = root / "working";
        App::aAppFolder = fs::path(TALVANE_SOURCE_DIR) / "resources";

        // A photo-like picture: smooth light with fine texture, so that neither codec has
        // it easy.
        QImage photo(kWidth, kHeight, QImage::Format_RGB32);
        // The fixed seed gives the same noise, and so the same pixels, in every run.
        std::mt19937 noise(7);
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < kWidth; ++x) {
                // One value from 0 to 23 is added to all three channels, so the texture changes
                // brightness more than colour.
                const int n = static_cast<int>(noise() % 24);
                // Red runs from 128 - 90 = 38 to 128 + 90 + 23 = 241. Green and blue stay inside 0
                // to 255 as well, so the clamp matters only if these constants change.
                const int r = std::clamp(static_cast<int>(128 + 90 * std::sin(x / 170.0)) + n, 0, 255);
                const int g = std::clamp(static_cast<int>(110 + 80 * std::cos(y / 130.0)) + n, 0, 255);
                const int b = std::clamp(static_cast<int>(90 + 60 * std::sin((x + y) / 90.0)) + n, 0, 255);
                row[x] = qRgb(r, g, b);
            }
        }
        jpeg = inbox / "photo.jpg";
        QImageWriter writer(QString::fromStdString(jpeg.string()), "jpeg");
        writer.setQuality(90);
        writer.write(photo);

        Platform::Imaging::TiffDocument::Page page;
        page.Width = kWidth;
        page.Height = kHeight;
        page.Compression = 5;
        // RGBA8888 fixes the byte order as red, green, blue, alpha, while RGB32 depends on the
        // machine's. At 4 bytes a pixel the rows have no padding, so the picture can be copied as
        // one block of 2048 x 1536 x 4 = 12,582,912 bytes.
        const QImage rgba = photo.convertToFormat(QImage::Format_RGBA8888);
        page.Rgba.assign(rgba.constBits(), rgba.constBits() + size_t{kWidth} * kHeight * 4);
        tiff = inbox / "photo.tif";
        const auto tiffBytes = Platform::Imaging::TiffDocument::EncodePage(page);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement.
        std::ofstream(tiff, std::ios::binary).write(reinterpret_cast<const char*>(tiffBytes.data()),
                                                    static_cast<std::streamsize>(tiffBytes.size()));

        dicom = inbox / "photo.dcm";
        // img2dcm reads the JPEG from disk, so the file above must be complete by now. The
        // command's own output is dropped; its exit status is what the next line tests.
        const std::string cmd = fmt::format("img2dcm '{}' '{}' >/dev/null 2>&1", jpeg.string(), dicom.string());
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "img2dcm failed: no DICOM benchmarks\n");

        for (auto* img : {&jpegImg, &tiffImg, &dicomImg}) {
            img->Id = Utils::GenerateSequentialUuid(Utils::SequentialGuidType::SequentialAtEnd);
        }
        jpegImg.FileType = "JPG";
        jpegImg.ThumbnailUrl = jpegImg.HdImgUrl = jpeg.string();
        tiffImg.FileType = "TIF";
        tiffImg.ThumbnailUrl = tiffImg.HdImgUrl = tiff.string();
        // No thumbnail address is set, because the DICOM image is loaded at HD size alone.
        dicomImg.FileType = "DCM";
        dicomImg.HdImgUrl = dicom.string();
    }
    ~Workspace() {
        // The error_code overload reports a failed delete through ec instead of throwing, which a
        // destructor must not do.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Workspace& Files() {
    // Built on the first call and destroyed at program exit. main calls this before the benchmarks
    // run, so the encoding of the photo files falls into no measured time.
    static Workspace w;
    return w;
}

// ---- Loads

void Load(benchmark::State& state, Img Workspace::*which, bool thumbnail) {
    // The member pointer picks one of the workspace's images. It is a reference, so the bitmaps
    // set here stay on the shared image and are still there when another benchmark uses it.
    Img& img = Files().*which;
    for (auto _ : state) {
        // A fresh image each time, so the repeated-load skip does not apply.
        img.ThumbnailBitmap(nullptr);
        img.HdBitmap(nullptr);
        // The next line reads the bitmap at once, so this call must have set it by the time it
        // returns, despite the Async in its name.
        ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(img, thumbnail);
        benchmark::DoNotOptimize((thumbnail ? img.ThumbnailBitmap() : img.HdBitmap())->PixelHeight());
    }
}

QImage QtScaledDecode(const fs::path& file, int width) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    // The size comes from the reader before the picture is decoded. The scaled size must be set
    // before read(), so that a format able to decode at a smaller scale, such as JPEG, can skip
    // work. For width 160 the height is 160 x 1536 / 2048 = 120.
    const QSize size = reader.size();
    reader.setScaledSize(QSize(width, static_cast<int>(std::lround(double(width) * size.height() / size.width()))));
    return reader.read();
}

QImage TiffFloorDecode(const fs::path& file, int width) {
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = Platform::Imaging::TiffDocument::FromBytes(std::move(bytes));
    auto page = doc.ReadPage(0);
    // This QImage borrows page.Rgba without copying, so page must stay alive while it is used.
    // scaled() makes new pixels when the size changes; the width asked for must therefore differ
    // from the page's own, or the result would still point into page.
    QImage image(page.Rgba.data(), static_cast<int>(page.Width), static_cast<int>(page.Height), QImage::Format_RGBA8888);
    return image.scaled(width, static_cast<int>(std::lround(double(width) * page.Height / page.Width)), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

void BM_Load_Jpeg_Thumbnail(benchmark::State& s) { Load(s, &Workspace::jpegImg, true); }
void BM_Load_Jpeg_Hd(benchmark::State& s) { Load(s, &Workspace::jpegImg, false); }
void BM_Load_Tiff_Thumbnail(benchmark::State& s) { Load(s, &Workspace::tiffImg, true); }
void BM_Load_Tiff_Hd(benchmark::State& s) { Load(s, &Workspace::tiffImg, false); }
void BM_Load_Dicom_Hd(benchmark::State& s) {
    // The rendition is made once; later loads check it and show it.
    ImgLoadMgr().CreatePngVersion(Platform::Storage::StorageFile(Files().dicom), Files().dicomImg.Id);
    // The PNG was made before this call, so its encoding is not in the measured loop.
    Load(s, &Workspace::dicomImg, false);
}
void BM_Floor_Jpeg_Thumbnail(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(QtScaledDecode(Files().jpeg, 160).height());
}
void BM_Floor_Jpeg_Hd(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(QtScaledDecode(Files().jpeg, 1024).height());
}
void BM_Floor_Tiff_Thumbnail(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(TiffFloorDecode(Files().tiff, 160).height());
}
void BM_Floor_Tiff_Hd(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(TiffFloorDecode(Files().tiff, 1024).height());
}
void BM_Floor_Dicom_Hd(benchmark::State& s) {
    // The path must match the name under which CreatePngVersion stores a rendition: the id and
    // .PNG, in the inbox. The floor decodes this PNG, not the DICOM, because a load of the DICOM
    // shows the rendition too.
    const fs::path rendition = Files().inbox / (Files().dicomImg.Id.ToString() + ".PNG");
    ImgLoadMgr().CreatePngVersion(Platform::Storage::StorageFile(Files().dicom), Files().dicomImg.Id);
    for (auto _ : s) benchmark::DoNotOptimize(QtScaledDecode(rendition, 1024).height());
}

// ---- Renditions

void BM_Png_Tiff(benchmark::State& s) {
    // A new id instead of tiffImg's keeps this rendition apart from the files of the load
    // benchmarks. It is made once, outside the loop, and every pass uses it.
    const auto id = Utils::GenerateSequentialUuid(Utils::SequentialGuidType::SequentialAtEnd);
    for (auto _ : s) benchmark::DoNotOptimize(ImgLoadMgr().CreatePngVersion(Platform::Storage::StorageFile(Files().tiff), id));
}
void BM_Png_Dicom(benchmark::State& s) {
    const auto id = Utils::GenerateSequentialUuid(Utils::SequentialGuidType::SequentialAtEnd);
    for (auto _ : s) benchmark::DoNotOptimize(ImgLoadMgr().CreatePngVersion(Platform::Storage::StorageFile(Files().dicom), id));
}
void SavePngWithQt(const QImage& image, const fs::path& out) {
    // Neither quality nor compression is set, so the encoder works with Qt's defaults.
    QImageWriter writer(QString::fromStdString(out.string()), "png");
    writer.write(image);
}
void BM_Floor_Png_Tiff(benchmark::State& s) {
    // Written to the root and not to the inbox, so the floor's output does not become part of the
    // image cache.
    const fs::path out = Files().root / "floor-tiff.png";
    for (auto _ : s) {
        std::ifstream in(Files().tiff, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto page = Platform::Imaging::TiffDocument::FromBytes(std::move(bytes)).ReadPage(0);
        // The QImage borrows the page's pixels. page lives until the end of the pass, so they are
        // still valid while the PNG is written.
        SavePngWithQt(QImage(page.Rgba.data(), int(page.Width), int(page.Height), QImage::Format_RGBA8888), out);
    }
}
void BM_Floor_Png_Dicom(benchmark::State& s) {
    // The DICOM holds the photo's JPEG as it is: decoding that JPEG is the least work.
    const fs::path out = Files().root / "floor-dicom.png";
    for (auto _ : s) SavePngWithQt(QImage(QString::fromStdString(Files().jpeg.string())), out);
}

// ---- Prune

constexpr int kCachedFiles = 10000;
// Must not exceed kCachedFiles. 10,000 - 50 leaves 9,950 files open to deletion, and half of them
// is 4,975.
constexpr int kUnsavedIds = 50;

// 10,000 small files in the cache, 50 of them (with their records) of unsaved images,
// over a limit of 0 MB, so that the prune deletes the older half of the others.
void FillCache(std::vector<std::string>& ids) {
    auto& w = Files();
    // Empties the whole inbox, with the photo files the load and rendition benchmarks read. Those
    // benchmarks must therefore run before the prune ones.
    fs::remove_all(w.inbox);
    fs::remove_all(w.unsaved);
    fs::create_directories(w.inbox);
    fs::create_directories(w.unsaved);
    // The caller reuses one vector for all passes, so the ids of the last fill are dropped before
    // new ones are added.
    ids.clear();
    for (int i = 0; i < kUnsavedIds; ++i) {
        ids.push_back(Utils::GenerateSequentialUuid(Utils::SequentialGuidType::SequentialAtEnd).ToString());
        std::ofstream(w.unsaved / (ids.back() + ".SER")) << "record";
    }
    for (int i = 0; i < kCachedFiles; ++i) {
        // The first 50 names contain an unsaved id. The others get i times an odd constant,
        // wrapped to 32 bits: an odd factor maps different i to different values, so no two names
        // collide. For i = 50 the name starts with HDe6d5c492.
        const std::string name = i < kUnsavedIds ? "HD" + ids[i] + ".jpg"
                                                 : fmt::format("HD{:08x}-0000-0000-0000-000000000000.jpg", i * 2654435761u);
        std::ofstream(w.inbox / name) << "cached";
    }
}

void BM_Prune(benchmark::State& s) {
    std::vector<std::string> ids;
    // Drops any earlier instance first, so the limit of 0 is set on a new one.
    StorageCacheMgr::ResetInstanceForTesting();
    auto mgr = StorageCacheMgr::Instance();
    mgr->MaxCacheMb(0);
    for (auto _ : s) {
        // Refilling 10,000 files is kept out of the measured time. It has to happen in every pass,
        // because the prune before it deleted files.
        s.PauseTiming();
        FillCache(ids);
        s.ResumeTiming();
        // The next pass wipes the folder, so the deleting has to be finished when this returns.
        mgr->PruneCachedSavedImgsAsync();
    }
}

void BM_Floor_Prune(benchmark::State& s) {
    std::vector<std::string> ids;
    for (auto _ : s) {
        s.PauseTiming();
        FillCache(ids);
        s.ResumeTiming();
        struct Entry {
            fs::path path;
            int64_t born;
        };
        // The entries are collected before anything is deleted, so the folder does not change
        // while it is being walked.
        std::vector<Entry> saved;
        for (const auto& e : fs::directory_iterator(Files().inbox)) {
            const std::string name = e.path().filename().string();
            // Leaves out a file whose name contains an unsaved id anywhere, as in HD<id>.jpg. That
            // drops 50 of the 10,000.
            if (std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return name.find(id) != std::string::npos; })) continue;
            struct statx st {};
            // statx is used because plain stat gives no creation time.
            statx(AT_FDCWD, e.path().c_str(), 0, STATX_BTIME | STATX_SIZE, &st);
            // Seconds and nanoseconds are joined into one number that can be compared: 2 s and 5
            // ns become 2,000,000,005.
            saved.push_back({e.path(), st.stx_btime.tv_sec * 1'000'000'000LL + st.stx_btime.tv_nsec});
        }
        std::stable_sort(saved.begin(), saved.end(), [](const Entry& a, const Entry& b) { return a.born < b.born; });
        // Goes from the oldest file up. The division rounds down, so with an odd count the middle
        // file stays.
        for (size_t i = 0; i < saved.size() / 2; ++i) ::unlink(saved[i].path.c_str());
    }
}

// Benchmarks run in the order they are registered. The prune pair has to stay last, because
// FillCache deletes the photo files.
BENCHMARK(BM_Floor_Jpeg_Thumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Jpeg_Thumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Jpeg_Hd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Jpeg_Hd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Tiff_Thumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Tiff_Thumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Tiff_Hd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Tiff_Hd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Dicom_Hd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_Dicom_Hd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Png_Tiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Tiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Png_Dicom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_Dicom)->Unit(benchmark::kMillisecond);
// The count is fixed because each pass needs a slow, untimed refill. Left to itself, the library
// would add passes until the measured time was long enough.
BENCHMARK(BM_Floor_Prune)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Prune)->Unit(benchmark::kMillisecond)->Iterations(5);

// Keeps each run's real time per iteration for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Skips summary rows such as mean and median, which would otherwise overwrite a
            // measured time.
            if (run.run_type != Run::RT_Iteration) continue;
            std::string name = run.benchmark_name();
            // Cuts off what the library adds, so that BM_Prune/iterations:5 is stored as BM_Prune.
            // Without a slash, find gives npos and the whole name is kept.
            name = name.substr(0, name.find('/'));
            // With repetitions the last run wins. The time is in the benchmark's own unit; all of
            // them are registered in milliseconds, as the table's headings say.
            times[name] = run.GetAdjustedRealTime();
        }
        // Without this call the usual console output would be lost.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

void PrintRatios(const std::map<std::string, double>& times) {
    const std::pair<const char*, double> pairs[] = {
        {"Jpeg_Thumbnail", 1.2}, {"Jpeg_Hd", 1.2}, {"Tiff_Thumbnail", 1.2}, {"Tiff_Hd", 1.2},
        {"Dicom_Hd", 1.2},       {"Png_Tiff", 1.2}, {"Png_Dicom", 1.2},     {"Prune", 1.5},
    };
    std::printf("\n%-16s %12s %12s %8s %6s\n", "work", "floor ms", "ours ms", "ratio", "goal");
    for (const auto& [name, goal] : pairs) {
        // Renditions and the prune are registered without Load in their names: Png_Tiff becomes
        // BM_Png_Tiff, while Jpeg_Hd becomes BM_Load_Jpeg_Hd. A new row must follow one of the two
        // patterns to be found.
        const std::string ours = std::string(std::string_view(name).starts_with("Png") || std::string_view(name) == "Prune"
                                                 ? "BM_" : "BM_Load_") + name;
        const std::string floor = std::string("BM_Floor_") + name;
        const auto o = times.find(ours), f = times.find(floor);
        // A row is left out when a filter skipped either benchmark, or when the floor time is not
        // above 0 and can't be divided by.
        if (o == times.end() || f == times.end() || f->second <= 0) continue;
        std::printf("%-16s %12.2f %12.2f %8.2f %6.1f\n", name, f->second, o->second, o->second / f->second, goal);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows, so what is left is a mistake. Stopping here
    // comes before the workspace is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Files();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Comes after the run, since the reporter fills times while the benchmarks finish.
    PrintRatios(reporter.times);
    return 0;
}
