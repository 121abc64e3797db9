#include "capture/CaptureMgr.h"

#include "appcore/App.h"
#include "model/Utils.h"
#include "extraction/FileNameRules.h"
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/BitmapEncoder.h"
#include "platform/imaging/PdfDocument.h"
#include "platform/imaging/TiffDocument.h"
#include "platform/runtime/Text.h"
#include "platform/storage/SafeFileName.h"

#include <stdexcept>

namespace TalWinRT {

using Platform::Runtime::Text;
using Platform::Storage::NameCollisionOption;
using Platform::Storage::SafeFileName;
using Platform::Storage::StorageDeleteOption;

namespace {

constexpr const char* kExtractedTag = "_-extracted-_";
constexpr const char* kMultiPageKey = "todo_split";

// One value of the name: a separator, NUL or control character (and broken UTF-8) would
// take the file out of its folder or garble the name. A "_" inside the value is escaped, since
// the reader splits the fields at it: unescaped, a surname or EMR id holding one would move
// every later field, and the date of birth would be read from a name.
std::string NameSegment(const std::optional<std::string>& value) {
    std::string out;
    if (!value) return out;
    const std::string& v = *value;
    for (size_t i = 0; i < v.size();) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = len > 0 && i + len <= v.size();
        for (size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(v[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            out += '-';
            ++i;
            continue;
        }
        if (len == 1 && (c < 0x20 || c == 0x7F || c == '/' || c == '\\')) out += '-';
        else if (len == 2 && c == 0xC2 && static_cast<unsigned char>(v[i + 1]) < 0xA0) out += '-'; // C1 controls
        else out.append(v, i, len);
        i += len;
    }
    return out;
}

size_t CharStart(const std::string& s, size_t at) {
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    return at;
}

MetadataRecord& EntryOne(IndexedMetadataRecord& record) {
    const auto it = record.find(1);
    if (it == record.end()) throw std::out_of_range("The extracted data has no entry 1.");
    return it->second;
}

// Gives the working file its extracted-data name and moves its origin entry along.
void RenameToExtractedDataName(CaptureMgr::StorageFile& file, const std::string& name, NameCollisionOption option) {
    const std::string previousOriginKey = file.DisplayName();
    file.RenameAsync(name, option);
    CaptureMgr::TrackWorkingFileRename(previousOriginKey, file);
}

} // namespace

std::string CaptureMgr::BuildExtractedDataFileName(const MetadataRecord& entry, const std::string& fileType) {
    std::vector<std::string> segments;
    for (const char* key : {"lastname", "firstname", "dob", "emrid", "eye", "capturedate"}) {
        segments.push_back(FileNameRules::EscapeField(NameSegment(entry.Get(key))));
    }
    const std::string tail = std::string(kExtractedTag) + NameSegment(fileType);
    const auto total = [&] {
        size_t n = tail.size() + segments.size() - 1;
        for (const auto& s : segments) n += s.size();
        return n;
    };
    // Too long a name: the longest value gives way, a character at a time, so that every
    // field keeps its place.
    while (total() > SafeFileName::kMaxBytes) {
        auto longest = std::max_element(segments.begin(), segments.end(),
                                        [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        if (longest->empty()) break;
        // An escape goes whole: a cut one would read back as other text.
        const size_t n = longest->size();
        const bool escapeAtEnd = n >= 3 && (*longest)[n - 3] == '%';
        longest->erase(escapeAtEnd ? n - 3 : CharStart(*longest, n - 1));
    }
    std::string name;
    for (size_t i = 0; i < segments.size(); ++i) name += (i ? "_" : "") + segments[i];
    return name + tail;
}

void CaptureMgr::ProcessNewImgAsync(const StorageFile& newImgFile, const Metadata& extractedData) {
    StorageFile file = newImgFile;
    Metadata handOn;
    if (extractedData) {
        const auto it = extractedData->find(1);
        if (it == extractedData->end()) throw std::out_of_range("The extracted data has no entry 1.");
        if (it->second.Contains("fatime")) {
            handOn = extractedData;
        } else {
            const std::string name = BuildExtractedDataFileName(it->second, file.FileType());
            try {
                RenameToExtractedDataName(file, name, NameCollisionOption::FailIfExists);
            } catch (const std::exception&) {
                // The file goes on under the name it has; its metadata does not reach it.
            }
        }
    }
    HandleNewImgFileAsync(file, handOn);
}

void CaptureMgr::ProcessNewDicomAsync(const StorageFile& newDicomFile) { ProcessNewImgAsync(newDicomFile, std::nullopt); }

void CaptureMgr::ProcessNewTifAsync(const StorageFile& newTifFile, Metadata extractedData) {
    WorkerMark mark;
    StorageFile file = newTifFile;
    if (extractedData) {
        // Unique: another page of the same exam may be waiting under this name.
        RenameToExtractedDataName(file, BuildExtractedDataFileName(EntryOne(*extractedData), file.FileType()),
                                  NameCollisionOption::GenerateUniqueName);
    }
    try {
        const auto pages =
            Platform::Imaging::BitmapDecoder::CreateFromFile(file.Path(), Platform::Imaging::BitmapFormat::Tiff).FrameCount();
        if (pages > 1) {
            if (extractedData) {
                MetadataRecord& entry = EntryOne(*extractedData);
                if (entry.Contains(kMultiPageKey)) throw std::invalid_argument("The key todo_split is already present.");
                entry.Set(kMultiPageKey, std::string("true"));
            } else {
                MetadataRecord entry;
                entry.Set(kMultiPageKey, std::string("true"));
                extractedData = IndexedMetadataRecord{{1, entry}};
            }
        }
    } catch (const std::exception& e) {
        App::LogTelemetry("Unable to read TIF file pages", &e);
        Utils::StartWriteErrorLog(ErrorCategory::FileSystem, "Unable to read TIF file pages", "Unable to read TIF file pages");
    }
    HandleNewImgFileAsync(file, extractedData);
}

void CaptureMgr::ProcessNewPdfAsync(const StorageFile& newWorkingPdfFile, Metadata extractedData) {
    WorkerMark mark;
    StorageFile file = newWorkingPdfFile;
    if (extractedData) {
        try {
            RenameToExtractedDataName(file, BuildExtractedDataFileName(EntryOne(*extractedData), file.FileType()),
                                      NameCollisionOption::GenerateUniqueName);
        } catch (const std::exception& e) {
            App::LogTelemetry("Failed to encode extracted PDF data", &e);
            App::LogSlack("Failed to encode extracted PDF data", "AutoSave Failure", &e);
        }
    }
    try {
        const auto pages = Platform::Imaging::PdfDocument::LoadFromFile(file.Path()).PageCount();
        if (pages > 1) {
            if (extractedData) {
                MetadataRecord& entry = EntryOne(*extractedData);
                if (entry.Contains(kMultiPageKey)) throw std::invalid_argument("The key todo_split is already present.");
                entry.Set(kMultiPageKey, std::string("true"));
            } else {
                MetadataRecord entry;
                entry.Set(kMultiPageKey, std::string("true"));
                extractedData = IndexedMetadataRecord{{1, entry}};
            }
        }
    } catch (const std::exception& e) {
        if (file.GetBasicPropertiesAsync().Size == 0) {
            Services().UpdateLiveTower(false, "0kb file ignored", true);
            App::LogTelemetry("0kb file received and deleted", &e);
            file.DeleteAsync(StorageDeleteOption::PermanentDelete);
            return;
        }
    }
    HandleNewImgFileAsync(file, extractedData);
}

// ---- Image file operations

void CaptureMgr::CropImageFileAsync(const StorageFile& fullSizeImageFile, int32_t pixelsToCropX, int32_t pixelsToCropY,
                                    int32_t, int32_t) {
    using namespace Platform::Imaging;
    const auto decoder = BitmapDecoder::CreateFromFile(fullSizeImageFile.Path());
    BitmapTransform transform;
    const int64_t width = int64_t{decoder.OrientedPixelWidth()} - 2 * int64_t{pixelsToCropX};
    const int64_t height = int64_t{decoder.OrientedPixelHeight()} - 2 * int64_t{pixelsToCropY};
    // Transcode refuses bounds that leave no pixels and keeps the file as it was.
    transform.Bounds = BitmapBounds{pixelsToCropX, pixelsToCropY, static_cast<int32_t>(std::max<int64_t>(width, 0)),
                                    static_cast<int32_t>(std::max<int64_t>(height, 0))};
    BitmapEncoder::Transcode(decoder, transform, fullSizeImageFile.Path());
}

CaptureMgr::StorageFile CaptureMgr::RescaleImage(const StorageFile& sourceFile, const StorageFile& resizedImageFile,
                                                 int32_t toWidth, int32_t) {
    using namespace Platform::Imaging;
    const auto decoder = BitmapDecoder::CreateFromFile(sourceFile.Path());
    const auto size = Utils::CalculateSampleSize(decoder.OrientedPixelWidth(), decoder.OrientedPixelHeight(), toWidth, toWidth);
    BitmapTransform transform;
    transform.InterpolationMode = BitmapInterpolationMode::Linear;
    transform.ScaledWidth = static_cast<uint32_t>(std::max(size[0], 1));
    transform.ScaledHeight = static_cast<uint32_t>(std::max(size[1], 1));
    BitmapEncoder::Transcode(decoder, transform, resizedImageFile.Path());
    return resizedImageFile;
}

CaptureMgr::StorageFile CaptureMgr::CreateThumbnail(const StorageFile& fullSizeImageFile, const StorageFile& thumbnailFile) {
    return RescaleImage(fullSizeImageFile, thumbnailFile, ThumbnailBound, ThumbnailBound);
}

// ---- Registration

void CaptureMgr::RegisterImportProcessors() {
    ProcessorRoutes routes = CurrentProcessors();
    routes.Img = [](const StorageFile& f, const Metadata& m) { ProcessNewImgAsync(f, m); };
    routes.Tif = [](const StorageFile& f, const Metadata& m) { ProcessNewTifAsync(f, m); };
    routes.Pdf = [](const StorageFile& f, const Metadata& m) { ProcessNewPdfAsync(f, m); };
    routes.Dicom = [](const StorageFile& f) { ProcessNewDicomAsync(f); };
    SetProcessorRoutes(std::move(routes));
    ImportRoutes imports = CurrentImportRoutes();
    imports.NewImage = [](const std::filesystem::path& f) { HandleNewImgFileAsync(StorageFile(f), std::nullopt); };
    SetImportRoutes(std::move(imports));
}

} // namespace TalWinRT
