// The peak memory of the import's thumbnail (a 160-pixel rendition through the decoder and
// the encoder, as the capture road makes it) of a 40-megapixel image, 8,000 x 5,000, as PNG,
// TIFF (LZW, in strips), JPEG and BMP, beside the file's size and the 160 MB of one RGBA copy
// of its pixels. Each image is written, and each thumbnail made, in a process of its own, so
// that a peak is that thumbnail's alone: the resident high-water mark (VmHWM) less the
// resident memory before the decode. The decoder holds the file's bytes (the TIFF decoder a
// second copy of its own), so the peak is shown beside them too: what the pixels took above
// the file. Goal: at most 32 MiB above the file's bytes held for each.
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/BitmapEncoder.h"
#include "platform/imaging/TiffDocument.h"

#include <QImage>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace Platform::Imaging;

namespace {

constexpr int kWidth = 8000, kHeight = 5000;
constexpr long kGoalMiB = 32;

long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return -1;
}

// A photo-like gradient with some texture, so that each format compresses it as it would.
QImage Picture() {
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    if (img.isNull()) std::abort();
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const int n = ((x / 16) * 7 + (y / 16) * 13) % 17;
            row[x] = qRgb((x * 255 / kWidth + n) & 0xFF, (y * 255 / kHeight + n) & 0xFF, (x + y) * 255 / (kWidth + kHeight));
        }
    }
    return img;
}

void Write(const fs::path& file, const char* format) {
    const QImage img = Picture();
    if (std::string(format) == "tif") {
        TiffDocument::Page page;
        page.Width = kWidth;
        page.Height = kHeight;
        page.Compression = 5; // LZW
        const QImage rgba = img.convertToFormat(QImage::Format_RGBA8888);
        page.Rgba.assign(rgba.constBits(), rgba.constBits() + rgba.sizeInBytes());
        const auto bytes = TiffDocument::EncodePage(page);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    } else if (!img.save(QString::fromStdString(file.string()), format, 90)) {
        std::abort();
    }
}

template <typename F>
int InChild(F&& f) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        f();
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

} // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("talvane-thumbnail-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("%-5s %10s %10s %16s   (one RGBA copy: %d MiB; goal: at most %ld MiB above the file)\n",
                "", "file MiB", "peak MiB", "above the file", kWidth * kHeight * 4 >> 20, kGoalMiB);
    bool met = true;
    for (const char* format : {"png", "tif", "jpg", "bmp"}) {
        const fs::path file = dir / (std::string("picture.") + format);
        InChild([&] { Write(file, format); });
        const fs::path pipe = dir / "peak";
        InChild([&] {
            const long before = StatusKiB("VmRSS:");
            const BitmapDecoder decoder = BitmapDecoder::CreateFromFile(file);
            BitmapTransform t;
            t.ScaledWidth = 160;
            t.ScaledHeight = 100;
            BitmapEncoder::Transcode(decoder, t, dir / (std::string("thumb.") + format));
            std::ofstream(pipe) << (StatusKiB("VmHWM:") - before);
        });
        long peakKiB = -1;
        std::ifstream(pipe) >> peakKiB;
        const double fileMiB = double(fs::file_size(file)) / (1 << 20);
        const double held = fileMiB * (std::string(format) == "tif" ? 2 : 1);
        const double above = double(peakKiB) / 1024 - held;
        if (peakKiB < 0 || above > kGoalMiB) met = false;
        std::printf("%-5s %10.1f %10.1f %16.1f\n", format, fileMiB, double(peakKiB) / 1024, above);
    }
    fs::remove_all(dir);
    std::printf("goal %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
