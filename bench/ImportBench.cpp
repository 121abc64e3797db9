// The new-image handling of device files beside the least the same work can cost.
//
// COUNT (50) copies of a 4000 x 3000 photo as JPEG and as JPEG-Baseline DICOM go through
// CaptureMgr::HandleNewImgFileAsync with a store that only records (autosave on, local
// thumbnails on, 10 pixels cropped off every edge). In the same run the same work is done
// without Talvane: for the JPEG, Qt decodes it, crops it, writes the crop and a 160-pixel
// thumbnail at the quality the import rewrites a JPEG with (90: the crop replaces the
// patient's full-size image, so it may not be written coarser); for the DICOM, DCMTK
// decodes the frame once and Qt crops those pixels, writes them as PNG at zlib's fastest
// level and writes the thumbnail scaled from them (one decode, one PNG, one thumbnail: the
// least a PNG rendition of the frame can cost). Prints the time per image of both and their
// ratio; the goal is 1.3.
#include "appcore/App.h"
#include "capture/CaptureMgr.h"
#include "capture/CaptureMgrImportStore.h"
#include "model/Img.h"
#include "model/Utils.h"
#include "platform/storage/ApplicationData.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/djdecode.h>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace TalWinRT;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 4000, kHeight = 3000, kCrop = 10, kThumb = 160;
// The quality the import writes a cropped JPEG and its thumbnail at.
constexpr int kJpegQuality = 90;

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Decode, crop, write the crop, scale to the thumbnail and write it, all with Qt, both
// written at the import's JPEG quality.
void QtCropAndThumbnail(const fs::path& source, const fs::path& out, const char* format) {
    QImageReader reader(QString::fromStdString(source.string()));
    QImage img = reader.read();
    img = img.copy(kCrop, kCrop, img.width() - 2 * kCrop, img.height() - 2 * kCrop);
    QImageWriter crop(QString::fromStdString((out / ("crop." + std::string(format))).string()), format);
    crop.setQuality(kJpegQuality);
    crop.write(img);
    const auto size = Utils::CalculateSampleSize(img.width(), img.height(), kThumb, kThumb);
    const QImage thumb = img.scaled(size[0], size[1], Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImageWriter thumbnail(QString::fromStdString((out / ("thumb." + std::string(format))).string()), format);
    thumbnail.setQuality(kJpegQuality);
    thumbnail.write(thumb);
}

// One DCMTK decode of the frame; the crop of those pixels written as PNG at zlib's fastest
// level, and its thumbnail.
void DcmtkCropAndThumbnail(const fs::path& source, const fs::path& out) {
    DicomImage image(source.c_str(), CIF_UsePartialAccessToPixelData, 0, 1);
    const auto* rgb = static_cast<const uchar*>(image.getOutputData(8, 0, 0));
    if (image.getStatus() != EIS_Normal || !rgb || image.isMonochrome()) {
        std::fprintf(stderr, "DCMTK could not decode %s\n", source.c_str());
        std::exit(1);
    }
    const int w = static_cast<int>(image.getWidth()), h = static_cast<int>(image.getHeight());
    const QImage frame(rgb, w, h, w * 3, QImage::Format_RGB888);
    const QImage img = frame.copy(kCrop, kCrop, w - 2 * kCrop, h - 2 * kCrop);
    QImageWriter crop(QString::fromStdString((out / "crop.png").string()), "png");
    crop.setCompression(1);
    crop.write(img);
    const auto size = Utils::CalculateSampleSize(img.width(), img.height(), kThumb, kThumb);
    const QImage thumb = img.scaled(size[0], size[1], Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImageWriter thumbnail(QString::fromStdString((out / "thumb.png").string()), "png");
    thumbnail.setCompression(1);
    thumbnail.write(thumb);
}

} // namespace

int main() {
    DJDecoderRegistration::registerCodecs();
    const int count = std::getenv("COUNT") ? std::atoi(std::getenv("COUNT")) : 50; // about three minutes in all on a release tree
    const char* only = std::getenv("ONLY"); // "jpeg" or "dicom": that kind alone
    char templ[] = "/tmp/talvane-bench-import-XXXXXX";
    const fs::path root = mkdtemp(templ);
    setenv("TALVANE_DATA_DIR", (root / "data").c_str(), 1);
    const fs::path working = root / "working", imgInbox = root / "imginbox", peer = root / "peer";
    for (const auto& f : {working, imgInbox, peer, root / "src"}) fs::create_directories(f);
    App::aWorkingFolder = working;
    App::aImgInboxFolder = imgInbox;
    App::aUnsavedFolder = root / "unsaved";
    App::aAppFolder = fs::path(TALVANE_SOURCE_DIR) / "resources";
    App::aLocationId = Platform::Runtime::Guid::NewGuid().ToString();
    App::aAutoSave = true;
    App::aCreateLocalThumbnails = true;
    App::aAutoCropAllImages = true;
    App::mAppSettings().Insert("pixelstocropx", std::to_string(kCrop));
    App::mAppSettings().Insert("pixelstocropy", std::to_string(kCrop));

    // A photo-like picture: smooth light with fine texture.
    QImage photo(kWidth, kHeight, QImage::Format_RGB32);
    std::mt19937 noise(7);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const int n = static_cast<int>(noise() % 24);
            row[x] = qRgb(std::clamp(static_cast<int>(128 + 90 * std::sin(x / 170.0)) + n, 0, 255),
                          std::clamp(static_cast<int>(128 + 90 * std::cos(y / 130.0)) + n, 0, 255),
                          std::clamp(96 + (x + y) % 64 + n, 0, 255));
        }
    }
    const fs::path jpeg = root / "src" / "photo.jpg", dicom = root / "src" / "photo.dcm";
    QImageWriter writer(QString::fromStdString(jpeg.string()), "jpg");
    writer.setQuality(90);
    writer.write(photo);
    Run("img2dcm -k 'PatientName=DOE^JOHN' -k PatientID=E1 -k Modality=OP '" + jpeg.string() + "' '" + dicom.string() +
        "' >/dev/null 2>&1");

    auto store = std::make_shared<CaptureMgr::ImportStore>(*CaptureMgr::DefaultImportStore());
    int stored = 0;
    store->MatchToExistingDevice = [](Img& img, const std::optional<std::string>&, const std::optional<std::string>&) {
        img.DeviceId = Platform::Runtime::Guid::NewGuid();
    };
    store->MatchImgToDeviceImportFolder = [](Img&, const std::string&) {};
    store->GetFullDicomModalityName = [](const std::optional<std::string>&) { return std::optional<std::string>(); };
    store->AddNewImg = [](const std::shared_ptr<Img>&) {};
    store->SerializeUnsavedImg = [](const Img&) { return true; };
    store->AutoSave = [&](const std::shared_ptr<Img>&, const std::string&) {
        ++stored;
        return StorageMgr::AutoSaveAttemptResult::Success();
    };
    store->SaveNewUnassignedImg = [&](const std::shared_ptr<Img>&, bool) {
        ++stored;
        return true;
    };
    store->RefreshDisplayedActivity = [] {};
    store->RegisterCachedDicom = [](const fs::path&, const std::string&, const Platform::Runtime::Guid&) { return true; };
    CaptureMgr::SetImportStore(store);
    CaptureMgr::PipelineServices services = CaptureMgr::DefaultPipelineServices();
    services.UpdateLiveTower = [](bool, const std::string&, bool) {};
    CaptureMgr::SetPipelineServices(services);

    struct Row {
        const char* kind;
        double ours = 0, peer = 0;
    } rows[] = {{"JPEG 4000x3000"}, {"DICOM 4000x3000"}};
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 2; ++k) {
            if (only && std::string(only) != (k == 0 ? "jpeg" : "dicom")) continue;
            const fs::path& source = k == 0 ? jpeg : dicom;
            // A device's full name, which the autosave files under its patient.
            const fs::path file =
                working / (k == 0 ? "DOE_JOHN_Q_" + std::to_string(4700 + i) + "_19800517_M_MAC_20210517103215_OD_-cirrus-_.jpg"
                                  : "DOE_JOHN_" + std::to_string(i) + ".dcm");
            fs::copy_file(source, file, fs::copy_options::overwrite_existing);
            auto start = Clock::now();
            CaptureMgr::HandleNewImgFileAsync(Platform::Storage::StorageFile(file), std::nullopt);
            rows[k].ours += Ms(Clock::now() - start);

            const fs::path copy = peer / source.filename();
            start = Clock::now();
            fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
            if (k == 0) {
                QtCropAndThumbnail(copy, peer, "jpg");
            } else {
                DcmtkCropAndThumbnail(copy, peer);
            }
            rows[k].peer += Ms(Clock::now() - start);
        }
        for (const auto& e : fs::directory_iterator(imgInbox)) fs::remove(e.path());
    }
    std::printf("%-18s %14s %14s %8s %6s\n", "images", "Talvane ms/img", "peer ms/img", "ratio", "goal");
    for (const auto& r : rows) {
        if (r.peer == 0) continue;
        std::printf("%-18s %14.1f %14.1f %8.2f %6.2f\n", r.kind, r.ours / count, r.peer / count, r.ours / r.peer, 1.3);
    }
    std::printf("images stored: %d of %d\n", stored, (only ? 1 : 2) * count);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
