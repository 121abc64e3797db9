// The cloud bridge's generated wrappers beside the least the same work can cost.
//
// A cached 12-megapixel JPEG (4000 x 3000) and a cached 20 MB PDF sit in the image inbox.
// A new Secondary Capture wrapper runs beside decoding the JPEG with the platform bitmap
// decoder and writing as many RGB bytes; a new Encapsulated PDF wrapper beside reading and
// writing the PDF's bytes; a reused wrapper beside two openings of the same DICOM file.
// The table after Google Benchmark's output gives each ratio; the goal is 1.3 for new
// wrappers and 1.0 for reused ones.
#include "FloorRatio.h"

#include "appcore/App.h"
#include "dicomhub/services/CloudDicomRetrieveMaterializationService.h"
#include "model/Img.h"
#include "platform/imaging/BitmapDecoder.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QBuffer>
#include <QImage>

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
using Service = CloudDicomRetrieveMaterializationService;

namespace {

// Construction order matters: the root and inbox exist first, App is pointed at the inbox, both
// source files are written, and then the images and their identities are built from them. The
// destructor clears App's folder before removing the tree, so App doesn't keep a path to a deleted
// folder.
struct Workspace {
    fs::path root, inbox;
    Img photo, pdf;
    CloudImageDicomIdentity photoIdentity, pdfIdentity;
    LocalDicomRetrieveCriteria criteria;

    Workspace() {
        char templ[] = "/tmp/talvane-bench-bridge-XXXXXX";
        root = mkdtemp(templ);
        inbox = root / "imginbox";
        fs::create_directories(inbox);
        App::aImgInboxFolder = inbox;

        // Format_RGB32 stores 32 bits per pixel, which is why each scan line can be filled as
        // uint32_t. The fixed seed gives the same picture on each run, so timings stay comparable.
        QImage picture(4000, 3000, QImage::Format_RGB32);
        std::mt19937 random(7);
        for (int y = 0; y < picture.height(); ++y) {
            auto* line = reinterpret_cast<uint32_t*>(picture.scanLine(y));
            // Red follows x, green follows y, and blue is noise from 0 to 63 under a full alpha
            // byte. At x = 2000, y = 1500 both ramps give 127 (2000 * 255 / 4000 = 127.5, cut to
            // 127). The noise keeps the JPEG from shrinking to the tiny size of a smooth gradient,
            // which would make decoding too cheap.
            for (int x = 0; x < picture.width(); ++x) line[x] = 0xFF000000u | ((x * 255 / 4000) << 16) | ((y * 255 / 3000) << 8) | (random() & 0x3F);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "jpeg", 90);
        Write(inbox / "photo.jpg", std::string(bytes.constData(), bytes.size()));
        std::string document = "%PDF-1.7\n";
        // resize keeps the header line and pads after it, so the file is exactly 20,971,520 bytes,
        // header included.
        document.resize(20u * 1024 * 1024, 'x');
        Write(inbox / "report.pdf", document);

        photo = Prepare("JPG", "photo.jpg");
        pdf = Prepare("PDF", "report.pdf");
        photoIdentity = Identity(photo, false);
        pdfIdentity = Identity(pdf, true);
    }
    ~Workspace() {
        App::aImgInboxFolder = std::nullopt;
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static void Write(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static Img Prepare(const char* type, const char* name) {
        Img img;
        img.FileType = type;
        img.IsDirty = false;
        // The last URL segment repeats the name written to the inbox above; rename both together,
        // or the image no longer matches its cached file.
        img.HdImgUrl = std::string("http://127.0.0.1:9/images/") + name; // cached: never fetched
        img.CaptureDate = 1700000000000;
        return img;
    }
    // The UIDs derive from the last byte of the image's Id, so repeated calls for one image give
    // the same identity. A byte of 7 gives base 2.25.1007, hence study 2.25.1007.1, series
    // 2.25.1007.2 and instance 2.25.1007.3. Exactly one of the two virtual flags is set, in step
    // with the SOP class.
    static CloudImageDicomIdentity Identity(const Img& img, bool pdf) {
        CloudImageDicomIdentity id;
        const std::string base = "2.25." + std::to_string(img.Id.Bytes()[15] + 1000);
        id.StudyInstanceUid = base + ".1";
        id.SeriesInstanceUid = base + ".2";
        id.SopInstanceUid = base + ".3";
        id.SopClassUid = pdf ? Service::EncapsulatedPdfSopClassUid : Service::SecondaryCaptureSopClassUid;
        id.IsVirtualGenerated = !pdf;
        id.IsVirtualEncapsulatedPdf = pdf;
        return id;
    }
    // The wrapper's path follows from the image's Id alone, so Generate can delete it and
    // TwoOpenings can load it without asking the service where it went.
    fs::path Generated(const Img& img) const { return inbox / Service::BuildGeneratedDicomFileName(img.Id); }
};

// Built on the first call and shared by all benchmarks here, then destroyed at normal program
// exit. Callers reach it before their timed loop, so encoding the JPEG and writing the PDF are not
// measured.
Workspace& Space() {
    static Workspace space;
    return space;
}

// With fresh set, the wrapper is deleted before each iteration while the clock is paused, so each
// timed call has to make a new one. Without it, the file left by an earlier call stays in place
// and the service can reuse it.
void Generate(benchmark::State& state, const Img& img, const CloudImageDicomIdentity& identity, bool fresh) {
    auto& w = Space();
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            // Removing a file that isn't there is no error, so the first iteration needs no
            // special case.
            fs::remove(w.Generated(img));
            state.ResumeTiming();
        }
        const auto result = Service::Instance()->TryGenerateWrappedDicomAsync(nullptr, &img, &identity, &w.criteria, "durable-http");
        if (!result.Materialization) state.SkipWithError(result.FailureDetail.value_or("failed").c_str());
    }
}

void BM_New_SecondaryCapture(benchmark::State& s) { Generate(s, Space().photo, Space().photoIdentity, true); }
void BM_New_EncapsulatedPdf(benchmark::State& s) { Generate(s, Space().pdf, Space().pdfIdentity, true); }
void BM_Reused_SecondaryCapture(benchmark::State& s) { Generate(s, Space().photo, Space().photoIdentity, false); }
void BM_Reused_EncapsulatedPdf(benchmark::State& s) { Generate(s, Space().pdf, Space().pdfIdentity, false); }

void BM_Floor_New_SecondaryCapture(benchmark::State& state) {
    auto& w = Space();
    for (auto _ : state) {
        auto decoder = Platform::Imaging::BitmapDecoder::CreateFromFile(w.inbox / "photo.jpg");
        auto bitmap = decoder.GetPixelData(Platform::Imaging::BitmapAlphaMode::Ignore,
                                           Platform::Imaging::ExifOrientationMode::RespectExifOrientation);
        // For this photo 4000 * 3000 * 3 = 36,000,000 bytes. Starting the product with size_t
        // keeps the whole multiplication in that type.
        const size_t rgb = size_t{bitmap.PixelWidth()} * bitmap.PixelHeight() * 3;
        std::ofstream out(w.inbox / "floor.bin", std::ios::binary | std::ios::trunc);
        // Bytes are written as they lie in the decoder's buffer, without reordering channels: the
        // floor needs the right amount of output, not a valid RGB image. The stream closes at the
        // end of the iteration, so its last flush is timed too.
        out.write(reinterpret_cast<const char*>(bitmap.Pixels().data()), static_cast<std::streamsize>(rgb));
    }
}

// The size is looked up, the buffer allocated and both files opened inside the loop, so these
// costs count towards the floor. The output goes to the same floor.bin as the photo's floor and is
// truncated each time.
void BM_Floor_New_EncapsulatedPdf(benchmark::State& state) {
    auto& w = Space();
    for (auto _ : state) {
        std::ifstream in(w.inbox / "report.pdf", std::ios::binary);
        std::vector<char> bytes(fs::file_size(w.inbox / "report.pdf"));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::ofstream out(w.inbox / "floor.bin", std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

void TwoOpenings(benchmark::State& state, const Img& img) {
    auto& w = Space();
    // This untimed call puts the wrapper in place before the loop, so the floor also works when a
    // filter runs it alone. The identity is chosen by FileType, which must match the one the
    // wrapper benchmarks use for the same image.
    Service::Instance()->TryGenerateWrappedDicomAsync(nullptr, &img, img.FileType == "PDF" ? &w.pdfIdentity : &w.photoIdentity,
                                                      &w.criteria, "durable-http");
    const fs::path file = w.Generated(img);
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            // A new object per opening makes each load parse the file again. By default DCMTK
            // leaves long values such as pixel data on disk until they are accessed, so this
            // mostly measures parsing.
            DcmFileFormat dicom;
            benchmark::DoNotOptimize(dicom.loadFile(OFFilename(file.c_str())).good());
        }
    }
}
void BM_Floor_Reused_SecondaryCapture(benchmark::State& s) { TwoOpenings(s, Space().photo); }
void BM_Floor_Reused_EncapsulatedPdf(benchmark::State& s) { TwoOpenings(s, Space().pdf); }

// Google Benchmark runs these in the order registered, so each floor runs right before the
// benchmark it is compared with. The reused floors also leave a wrapper behind for the reused runs
// that follow them.
BENCHMARK(BM_Floor_New_SecondaryCapture)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_New_SecondaryCapture)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Floor_New_EncapsulatedPdf)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_New_EncapsulatedPdf)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Floor_Reused_SecondaryCapture)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Reused_SecondaryCapture)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Floor_Reused_EncapsulatedPdf)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Reused_EncapsulatedPdf)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    // Each key is a benchmark name without its BM_ or BM_Floor_ prefix, paired with its goal;
    // renaming a benchmark means changing its key here as well.
    return BenchFloorRatio::Main(argc, argv,
                                 {{"New_SecondaryCapture", 1.3},
                                  {"New_EncapsulatedPdf", 1.3},
                                  {"Reused_SecondaryCapture", 1.0},
                                  {"Reused_EncapsulatedPdf", 1.0}});
}
