#include "capture/CaptureMgr.h"
#include "capture/CaptureMgrImportStore.h"
#include "capture/CaptureMgrRoadJournal.h"

#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "capture/CameraMgr.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "extraction/DataExtraction.h"
#include "extraction/DicomPixelDataDecodeException.h"
#include "extraction/DicomReader.h"
#include "extraction/InvalidDataException.h"
#include "model/FileKinds.h"
#include "model/Utils.h"
#include "platform/imaging/BitmapEncoder.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/GroupedSync.h"
#include "platform/storage/SafeFileName.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageName.h"
#include "storage/ImgLoadMgr.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace TalWinRT {

using Platform::Runtime::Formats;
using Platform::Runtime::Guid;
using Platform::Runtime::Text;
using Platform::Storage::CreationCollisionOption;
using Platform::Storage::NameCollisionOption;
using Platform::Storage::StorageDeleteOption;

namespace {

std::mutex gImportStoreLock;
std::shared_ptr<const CaptureMgr::ImportStore> gImportStore;

std::shared_ptr<const CaptureMgr::ImportStore> Store() {
    std::lock_guard lock(gImportStoreLock);
    if (!gImportStore) gImportStore = CaptureMgr::DefaultImportStore();
    return gImportStore;
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
bool EndsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// A decimal number as the invariant culture writes it (white space around, one leading
// sign, thousands groups, one decimal point), cut toward zero; nothing when it does not
// parse or does not fit.
std::optional<int64_t> TruncatedDecimal(const std::string& raw) {
    const std::string text = Text::Trim(raw);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::string whole;
    bool digits = false;
    for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == ','); ++i) {
        if (text[i] == ',') {
            if (!digits) return std::nullopt;
            continue;
        }
        whole += text[i];
        digits = true;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) digits = true;
    }
    if (!digits || i != text.size()) return std::nullopt;
    const size_t first = whole.find_first_not_of('0');
    whole = first == std::string::npos ? "0" : whole.substr(first);
    if (whole.size() > 19) return std::nullopt;
    const auto value = Formats::TryParseInt64((negative ? "-" : "") + whole);
    return value;
}

// The capture date of a metadata value: a null value gives 0, a text that does not parse
// leaves the date as it was.
void ApplyCaptureDate(Img& img, const std::optional<std::string>& value) {
    if (!value) {
        img.CaptureDate = 0;
        return;
    }
    if (const auto millis = TruncatedDecimal(*value)) img.CaptureDate = *millis;
}

int32_t ReadCropSetting(const char* key) {
    const auto value = App::mAppSettings().Lookup(key);
    if (!value) return 0;
    std::string text;
    if (const auto* s = std::get_if<std::string>(&*value)) text = *s;
    else if (const auto* n = std::get_if<int32_t>(&*value)) return *n;
    else text = std::get<bool>(*value) ? "True" : "False";
    const auto parsed = Formats::TryParseInt32(text);
    if (!parsed) throw std::invalid_argument("The setting \"" + std::string(key) + "\" is not a whole number: " + text);
    return *parsed;
}

std::string TypeName(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const InvalidDataException&) {
        return "InvalidDataException";
    } catch (const DicomPixelDataDecodeException&) {
        return "DicomPixelDataDecodeException";
    } catch (...) {
    }
    return CaptureMgr::ExceptionTypeName(e);
}

std::string DescribeFailure(std::exception_ptr e) {
    return "exceptionType=" + TypeName(e) + " hresult=" + CaptureMgr::FormatHResult(CaptureMgr::ExceptionHResult(e)) +
           " message=" + CaptureMgr::ExceptionMessage(e);
}

std::string FullPath(const std::filesystem::path& folder, const std::string& name) { return (folder / name).string(); }

CaptureMgr::AutoSaveImage DiagnosticImage(const Img& img) {
    return {img.Id.ToString(), img.DeviceId.ToString(), img.DeviceName.value_or(std::string()),
            img.ModalityId.ToString(), img.PatientId.ToString(), img.FileType.value_or(std::string())};
}

// Everything one handling keeps between its phases.
struct Handling {
    Handling(CaptureMgr::StorageFile source, const CaptureMgr::Metadata& extracted)
        : sourceImgFile(std::move(source)), extractedData(extracted) {}

    CaptureMgr::StorageFile sourceImgFile;
    const CaptureMgr::Metadata& extractedData;
    const MetadataRecord* page1 = nullptr;
    std::string originalFileName;
    std::string sourceImgFileName;
    std::string extension;
    bool generateThumbnail = false;
    bool isBMP = false, isTIF = false, isPDF = false, isDCM = false;
    bool isCamera = false, isFAMarker = false;
    bool forceCorlaneCloudSaveForInboundDicom = false;
    bool isLeft = false, isRight = false;
    int32_t cropX = 0, cropY = 0;
    Guid locationId;
    std::optional<MetadataRecord> dictFileNameData;
    // Without autosave, what the file says of itself: the patient it names and its device.
    std::optional<MetadataRecord> fileData;
    std::shared_ptr<Img> img;
    bool serialized = false;
    std::function<void(bool active, const std::string& text, bool timeOut)> tower;
};

void ShowShotOverlay(const CaptureMgr::StorageFile& incoming) {
    // Read now: the handling deletes the incoming file while the overlay may still load.
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    try {
        auto stream = incoming.OpenReadAsync();
        *bytes = stream.ReadToEnd();
    } catch (const std::exception&) {
        return;
    }
    auto show = [bytes] {
        try {
            auto bitmap = std::make_shared<Platform::Imaging::BitmapImage>();
            bitmap->SetSource(*bytes);
            App::aShotOverlayImageSource = bitmap;
            App::ShowShotOverlayImage(true);
        } catch (const std::exception&) {
            // An overlay that cannot be shown leaves the import alone.
        }
    };
    const auto ui = Platform::Runtime::Dispatcher::Ui();
    // Posted, not waited for: a handling started on the UI thread must not wait for it.
    if (!ui || !ui->RunAsync(show)) show();
}

// Moves an inbox DICOM the reader refused into the hub's quarantine, where it can be
// looked at; deleted only when it cannot be kept there.
void QuarantineInvalidDicom(Handling& h) {
    std::string failure;
    try {
        // The folder the retained repository quarantines into.
        const auto quarantine =
            AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath()).DicomQuarantine;
        std::filesystem::create_directories(quarantine);
        h.sourceImgFile.MoveAsync(CaptureMgr::StorageFolder(quarantine),
                                  Platform::Storage::SafeFileName::FromOutsideName("dicom-invalid_" + h.originalFileName),
                                  NameCollisionOption::GenerateUniqueName);
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    Utils::StartWriteErrorLog(ErrorCategory::FileSystem, failure,
                              "HandleNewImgFileAsync: quarantining invalid DICOM " + h.originalFileName);
    try {
        h.sourceImgFile.DeleteAsync(StorageDeleteOption::PermanentDelete);
    } catch (const std::exception&) {
    }
}

// A DICOM's record with the full name of the modality its header codes, which the device
// match reads.
MetadataRecord WithModalityName(MetadataRecord record) {
    if (record.Contains("modality")) {
        record.Set("modalityName", Store()->GetFullDicomModalityName(record.Get("modality")));
    }
    return record;
}

// The metadata. False when the handling ends here.
bool ExtractMetadata(Handling& h) {
    if (!App::aAutoSave.load()) return true;
    if (h.isDCM) {
        const auto diagnose = [&](const char* stage, const std::string& text, std::exception_ptr e) {
            CaptureMgr::AppendCapturePipelineDiagnosticAsync(
                stage, text + DescribeFailure(e) + " " +
                           CaptureMgr::BuildStorageFileDiagnosticAsync("source", h.sourceImgFile));
        };
        try {
            h.dictFileNameData = WithModalityName(DicomReader::ExtractDicom(h.sourceImgFile.Path()));
        } catch (const InvalidDataException&) {
            if (h.forceCorlaneCloudSaveForInboundDicom) {
                diagnose("dicom-c-store-metadata-validation-fallback",
                         "DICOM metadata validation failed for a C-STORE received object; original will continue to "
                         "Corlane cloud fallback. ",
                         std::current_exception());
                h.dictFileNameData.reset();
                return true;
            }
            diagnose("dicom-invalid-deleted", "Invalid DICOM was deleted before autosave. ", std::current_exception());
            QuarantineInvalidDicom(h);
            return false;
        } catch (const DicomPixelDataDecodeException& e) {
            // The object is sound but for its pixels: it is kept, filed by the attributes the
            // reader still read, and registered.
            diagnose("dicom-extraction-failed",
                     "DICOM metadata extraction failed; image will continue through fallback path. ",
                     std::current_exception());
            h.dictFileNameData = WithModalityName(e.Record());
        } catch (const std::exception&) {
            diagnose("dicom-extraction-failed",
                     "DICOM metadata extraction failed; image will continue through fallback path. ",
                     std::current_exception());
        }
        return true;
    }
    if (!h.isCamera) h.dictFileNameData = DataExtraction::ExtractByFileName(h.sourceImgFile.Path());
    return true;
}

void WorkOutEye(Handling& h) {
    const double preset = CaptureMgr::presetEye.load();
    if (preset == 0.0) {
        h.isLeft = true;
    } else if (preset == 2.0) {
        h.isRight = true;
    } else if (preset == 1.0 && !h.isCamera) {
        const std::string& n = h.sourceImgFileName;
        if (EndsWith(n, "_L") || Contains(n, "_L_") || EndsWith(n, "_OS") || Contains(n, "_OS_")) h.isLeft = true;
        else if (EndsWith(n, "_R") || Contains(n, "_R_") || EndsWith(n, "_OD") || Contains(n, "_OD_")) h.isRight = true;
    }
}

void BuildRecord(Handling& h) {
    auto img = std::make_shared<Img>();
    img->IsFAMarker = h.isFAMarker;
    img->ModalityName = std::string(h.isCamera || h.isFAMarker ? "PHOTOGRAPHY" : "NEW IMAGE");
    img->FileType = h.extension.empty() ? std::string() : h.extension.substr(1);
    if (h.page1) {
        if (h.page1->Contains("fatime")) img->FATime(h.page1->Get("fatime"));
        if (h.page1->Contains("capturedate")) ApplyCaptureDate(*img, h.page1->Get("capturedate"));
    }
    if (h.isLeft) img->Eye = std::string("OS");
    else if (h.isRight) img->Eye = std::string("OD");
    if (!h.isBMP) {
        if (const size_t at = h.sourceImgFileName.find("_PAGE_"); at != std::string::npos) {
            img->Name = h.sourceImgFileName.substr(at + 1);
        }
    }
    if ((h.isTIF || h.isPDF) && h.page1 && h.page1->Contains("todo_split")) img->Name = std::string("TODO_SPLIT");
    img->LocationId = h.locationId;
    h.img = img;
}

// CaptureMgr::CropImageFileAsync and CaptureMgr::CreateThumbnail of the cropped file, from one
// decode; cropped is set once the crop is written.
void CropWithThumbnail(const CaptureMgr::StorageFile& file, int32_t cropX, int32_t cropY,
                       const CaptureMgr::StorageFile& thumbnail, bool& cropped) {
    using namespace Platform::Imaging;
    const auto decoder = BitmapDecoder::CreateFromFile(file.Path());
    BitmapTransform transform;
    const int64_t width = int64_t{decoder.OrientedPixelWidth()} - 2 * int64_t{cropX};
    const int64_t height = int64_t{decoder.OrientedPixelHeight()} - 2 * int64_t{cropY};
    transform.Bounds = BitmapBounds{cropX, cropY, static_cast<int32_t>(std::max<int64_t>(width, 0)),
                                    static_cast<int32_t>(std::max<int64_t>(height, 0))};
    BitmapEncoder::TranscodeWithThumbnail(
        decoder, transform, file.Path(),
        [](uint32_t w, uint32_t h) {
            const auto size = Utils::CalculateSampleSize(w, h,
                                                         CaptureMgr::ThumbnailBound, CaptureMgr::ThumbnailBound);
            return std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(std::max(size[0], 1)),
                                                 static_cast<uint32_t>(std::max(size[1], 1)));
        },
        thumbnail.Path(), std::nullopt, true, &cropped);
}

// ImportStore::CreateCroppedDicomPngVersion as the image loader would make them.
bool CroppedDicomPngVersion(const CaptureMgr::StorageFile& source, int32_t cropX, int32_t cropY,
                            const CaptureMgr::StorageFile& rendition, const CaptureMgr::StorageFile& thumbnail) {
    using namespace Platform::Imaging;
    auto frame = DicomReader::MiddleFrameJpegBaselineBytes(source.Path());
    if (!frame) return false;
    // Written under a name listings skip and renamed only once the thumbnail is there too.
    const auto partial = rendition.Path().parent_path() /
                         (std::string(Platform::Storage::StorageName::kTempPrefix) + rendition.Path().filename().string());
    try {
        const auto decoder = BitmapDecoder::CreateFromBytes(std::move(*frame));
        BitmapTransform transform;
        const int64_t width = int64_t{decoder.PixelWidth()} - 2 * int64_t{cropX};
        const int64_t height = int64_t{decoder.PixelHeight()} - 2 * int64_t{cropY};
        if (width <= 0 || height <= 0) return false; // refused as the crop of a file is, by the usual road
        transform.Bounds = BitmapBounds{cropX, cropY, static_cast<int32_t>(width), static_cast<int32_t>(height)};
        BitmapEncoder::TranscodeWithThumbnail(
            decoder, transform, partial,
            [](uint32_t w, uint32_t h) {
                const auto size = Utils::CalculateSampleSize(w, h, CaptureMgr::ThumbnailBound, CaptureMgr::ThumbnailBound);
                return std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(std::max(size[0], 1)),
                                                     static_cast<uint32_t>(std::max(size[1], 1)));
            },
            thumbnail.Path(), BitmapFormat::Png, false);
        std::filesystem::rename(partial, rendition.Path());
        return true;
    } catch (const std::exception&) {
        std::error_code ec;
        std::filesystem::remove(partial, ec);
        return false;
    }
}

// A new empty file for an image's rendition, the owner's alone whatever the umask. Its name
// reaches the disk with the folder's one flush once all the derived files are made.
CaptureMgr::StorageFile CreateDerivedFile(const CaptureMgr::StorageFolder& folder, const std::string& name) {
    const auto path = folder.Path() / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) throw Platform::Storage::StorageException::FromErrno(errno, path);
    ::close(fd);
    return CaptureMgr::StorageFile(path);
}

// The converted, cropped and thumbnail files.
void MakeDerivedFiles(Handling& h) {
    Img& img = *h.img;
    const std::string id = img.Id.ToString();
    const CaptureMgr::StorageFolder imgInbox = h.sourceImgFile.GetParentAsync();
    const std::string thumbnailName = "THUMBNAIL_" + id + ".PNG";
    img.ThumbnailUrl = FullPath(imgInbox.Path(), thumbnailName);
    const CaptureMgr::StorageFile thumbnailFile = CreateDerivedFile(imgInbox, thumbnailName);
    const std::string pngName = id + ".PNG";
    img.ImgUrl = FullPath(imgInbox.Path(), pngName);
    const CaptureMgr::StorageFile pngFile = CreateDerivedFile(imgInbox, pngName);
    CaptureMgr::StorageFile fullSizeImageFile = h.sourceImgFile;
    const bool crop = (h.cropX > 0 || h.cropY > 0) && (h.isCamera || App::aAutoCropAllImages.load());
    // A DICOM's rendition is written cropped, and its thumbnail made, from one decode of its
    // frame; otherwise the rendition is made, then cropped, then scaled.
    const bool derived = h.generateThumbnail && h.isDCM && crop &&
                         Store()->CreateCroppedDicomPngVersion(h.sourceImgFile, h.cropX, h.cropY, pngFile, thumbnailFile);
    if (derived) fullSizeImageFile = pngFile;

    if (!derived && h.generateThumbnail && (h.isDCM || h.isTIF || h.isPDF)) {
        if (Store()->CreatePngVersion(h.sourceImgFile, img.Id)) {
            fullSizeImageFile = pngFile;
        } else {
            const auto appFolder = App::aAppFolder.Get();
            if (!appFolder) throw std::runtime_error("The application folder is not set; no placeholder image.");
            CaptureMgr::StorageFile(*appFolder / ImgLoadMgr::PlaceholderAssetName).CopyAndReplaceAsync(pngFile);
            h.generateThumbnail = false;
        }
    }

    if (!(h.isBMP || h.isTIF || h.isPDF || h.isDCM)) return;
    bool thumbnailMade = derived;
    if (crop && !h.isPDF && !derived) {
        std::optional<std::string> failure;
        bool cropped = false;
        try {
            if (!h.generateThumbnail) {
                CaptureMgr::CropImageFileAsync(fullSizeImageFile, h.cropX, h.cropY, 0, 0);
            } else {
                // The thumbnail from the cropped pixels in memory: a 12-megapixel picture is
                // decoded once for both.
                CropWithThumbnail(fullSizeImageFile, h.cropX, h.cropY, thumbnailFile, cropped);
                thumbnailMade = true;
            }
        } catch (const std::exception& e) {
            // A thumbnail that failed after the crop was written is made again below.
            if (!cropped) failure = e.what();
        }
        if (failure || App::aDebug.load()) {
            Utils::StartWriteErrorLog(ErrorCategory::FileSystem, failure.value_or(std::string()),
                                      "HandleNewImgFileAsync: Autocropping " + h.sourceImgFile.Name());
        }
    }
    if (!h.generateThumbnail) return;
    try {
        const auto camera = CameraMgr::Instance();
        if (camera->ShootingMode == CameraMgr::ShootingModes::FA && h.isFAMarker) {
            img.FATime(std::string("0:0"));
            img.FAInterval(std::string("0:0"));
        } else if (camera->ShootingMode == CameraMgr::ShootingModes::FA && h.isCamera) {
            const auto stamp = [](int32_t minutes, int32_t seconds) {
                return std::to_string(minutes) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds);
            };
            img.FATime(stamp(camera->FAMinutesTotal, camera->FASecondsTotal));
            img.FAInterval(stamp(camera->FAMinutesInterval, camera->FASecondsInterval));
        }
        if (!thumbnailMade) CaptureMgr::CreateThumbnail(fullSizeImageFile, thumbnailFile);
    } catch (const std::exception&) {
        if (App::aDebug.load()) {
            Utils::StartWriteErrorLog(ErrorCategory::FileSystem, "",
                                      "HandleNewImgFileAsync: processing new image file received in inbox " +
                                          h.sourceImgFile.Name());
        }
    }
}

// The status while the unsaved folder takes no record; the store's write logged why.
constexpr const char* kRecordNotWritten = "Image not saved: the unsaved images folder cannot be written";
// The status while the local image folder takes no copy; the handling logged why.
constexpr const char* kCopyNotMade = "Image not saved yet: the local image folder cannot be written; it is tried again every minute";

// The incoming file waits for a later pass, and the status says so; a file that cannot be kept
// (a photo that cannot be moved into the working folder) fails the import where the user sees
// it, since nothing would take it again.
void WaitForALaterPass(Handling& h, const CaptureMgr::StorageFile& incoming, const char* status) {
    try {
        CaptureMgr::KeepForALaterPass(incoming);
    } catch (const std::exception& e) {
        h.tower(false, e.what(), false);
        throw;
    }
    h.tower(false, status, false);
}

bool Serialize(Handling& h) {
    if (!Store()->SerializeUnsavedImg(*h.img)) return false;
    h.serialized = true;
    return true;
}

void SetText(std::optional<std::string>& field, const std::optional<std::string>& value) { field = value; }

// The patient of the extracted data (names, EMR id, gender, birth date) into the image.
void ApplyExtractedPatient(Img& img, const MetadataRecord& data) {
    if (data.Contains("firstname")) SetText(img.PatientFirstName, data.Get("firstname"));
    if (data.Contains("lastname")) SetText(img.PatientLastName, data.Get("lastname"));
    if (data.Contains("emrid")) SetText(img.PatientEmrId, data.Get("emrid"));
    if (const auto gender = data.Get("gender")) {
        if (Text::EqualsIgnoreCaseAscii(Text::Trim(*gender), "true")) img.PatientGender = true;
        else if (Text::EqualsIgnoreCaseAscii(Text::Trim(*gender), "false")) img.PatientGender = false;
    }
    if (const auto dob = data.Get("dob")) {
        if (const auto millis = Formats::TryParseInt64(*dob)) img.PatientDob = *millis;
    }
}

// The patient the device file names, into the image's fields of the file's patient: whatever
// the autosave decides, the gallery can then tell an image of another patient. Without
// autosave the metadata is not read for filing; it is read here for the patient alone, and a
// file that cannot be read names nobody.
void KeepFilePatient(Handling& h) {
    std::optional<MetadataRecord> named = h.dictFileNameData;
    if (!named && !App::aAutoSave.load() && !h.isCamera) {
        // Built in place (named is empty here): GCC's optimiser reads a move-assignment of the
        // record as a use of the empty one.
        try {
            if (h.isDCM) {
                named.emplace(WithModalityName(DicomReader::ExtractDicom(h.sourceImgFile.Path())));
            } else if (auto byName = DataExtraction::ExtractByFileName(h.sourceImgFile.Path())) {
                named.emplace(std::move(*byName));
            }
        } catch (const DicomPixelDataDecodeException& e) {
            named.emplace(WithModalityName(e.Record()));
        } catch (const std::exception&) {
            named.reset();
        }
        h.fileData = named;
    }
    if (!named) return;
    Img read;
    ApplyExtractedPatient(read, *named);
    Img& img = *h.img;
    img.FilePatientLastName = read.PatientLastName;
    img.FilePatientFirstName = read.PatientFirstName;
    img.FilePatientDob = read.PatientDob;
    img.FilePatientEmrId = read.PatientEmrId;
}

// The device the file names, then the one its import folder is bound to, which has the last
// word.
void MatchDevice(Handling& h, const MetadataRecord* data, const std::string& fileOriginFolderPath) {
    const auto store = Store();
    Img& img = *h.img;
    if (data && data->Contains("device")) {
        img.DeviceName = data->Get("device");
        store->MatchToExistingDevice(img, data->Get("device"), data->Get("modalityName"));
    }
    if (!fileOriginFolderPath.empty()) store->MatchImgToDeviceImportFolder(img, fileOriginFolderPath);
}

// Whether the device the file names is one of the tenant's loaded devices.
bool NamesKnownDevice(const MetadataRecord& data) {
    const auto name = data.Contains("device") ? data.Get("device") : std::nullopt;
    const auto facade = StorageMgr::Instance();
    return name && facade && facade->MatchDeviceByName(*name);
}

// How the image is stored: assigned through the store's autosave, unassigned, or left
// unsaved.
void DecideAutoSave(Handling& h) {
    const auto store = Store();
    Img& img = *h.img;
    const std::string fileOriginFolderPath =
        CaptureMgr::GetWorkingFolderOriginPath(h.sourceImgFileName).value_or(std::string());
    const auto& tower = h.tower;
    const auto diagnostic = [&](const std::string& stage, const std::string& reason, const std::string& detail) {
        CaptureMgr::AppendAutoSaveDiagnosticAsync(stage, reason, DiagnosticImage(img), h.sourceImgFile,
                                                  h.originalFileName, h.sourceImgFileName, h.dictFileNameData,
                                                  h.extractedData, fileOriginFolderPath, detail);
    };
    // The record written at the move keeps the image among the unsaved images; with this
    // one not written, nothing goes on as if it held the image's data.
    const auto recordNotWritten = [&] {
        CaptureMgr::AppendCapturePipelineDiagnosticAsync(
            "unsaved-record-write-failed",
            "DecideAutoSave stopped because the unsaved record could not be written. imageId=" + img.Id.ToString());
        tower(false, kRecordNotWritten, false);
    };
    const auto unassigned = [&](bool refreshWhenSaved) {
        const bool saved = store->SaveNewUnassignedImg(h.img, h.forceCorlaneCloudSaveForInboundDicom);
        if (!refreshWhenSaved || saved) store->RefreshDisplayedActivity();
    };

    if (h.dictFileNameData && App::aAutoSave.load()) {
        MetadataRecord& data = *h.dictFileNameData;
        bool insufficientInfo = false;
        bool statusWillTimeout = true;
        std::string statusMessage = "Insufficient info for Autosave";
        MatchDevice(h, &data, fileOriginFolderPath);
        if (img.DeviceId == Guid()) {
            insufficientInfo = true;
            statusMessage = "No '" + img.DeviceName.value_or(std::string()) + "' device";
            Utils::StartWriteErrorLog(ErrorCategory::AutoSave, statusMessage, statusMessage);
            statusWillTimeout = false;
        }
        std::optional<std::string> prefix;
        if (!data.Contains("firstname")) {
            prefix = "Failed to extract firstname from filename: ";
        } else if (!data.Contains("lastname")) {
            prefix = "Failed to extract lastname from filename: ";
        } else if (!data.Contains("dob")) {
            data.Set("dob", std::string("0"));
            if (!data.Contains("emrid")) prefix = "No EMR ID or DOB extracted from filename: ";
        }
        if (prefix) {
            Utils::StartWriteErrorLog(ErrorCategory::AutoSave, *prefix + h.sourceImgFileName,
                                      *prefix + h.sourceImgFileName);
            insufficientInfo = true;
        }
        if (insufficientInfo) {
            diagnostic("fallback-insufficient-info", statusMessage, "");
            // The record is written before the image is shown: from then on the UI thread
            // changes the image's state while this thread would still be reading it.
            const bool serialized = Serialize(h);
            store->AddNewImg(h.img);
            if (!serialized) {
                recordNotWritten();
            } else {
                tower(false, statusMessage, statusWillTimeout);
                unassigned(true);
            }
        } else {
            SetText(img.PatientFirstName, data.Get("firstname"));
            SetText(img.PatientLastName, data.Get("lastname"));
            ApplyExtractedPatient(img, data);
            // Metadata without an eye keeps the eye the name or the preset gave.
            if (data.Contains("eye") && data.Get("eye")) img.Eye = data.Get("eye");
            if (data.Contains("fatime")) img.FATime(data.Get("fatime"));
            if (!data.Get("dob")) img.PatientDob = 0;
            if (data.Contains("capturedate")) ApplyCaptureDate(img, data.Get("capturedate"));
            if (!Serialize(h)) {
                recordNotWritten();
            } else if (const auto result = store->AutoSave(h.img, h.originalFileName); result.Succeeded()) {
                store->RefreshDisplayedActivity();
                tower(false,
                      "Image autosaved to " + img.PatientFirstName.value_or(std::string()) + " " +
                          img.PatientLastName.value_or(std::string()),
                      true);
            } else {
                const std::string autoSaveStatusMessage =
                    Text::IsBlank(result.StatusMessage()) ? statusMessage : *result.StatusMessage();
                const std::string detail = result.DiagnosticDetail().value_or(std::string());
                diagnostic("fallback-autosave-failed", autoSaveStatusMessage, detail);
                tower(false, autoSaveStatusMessage, statusWillTimeout);
                const std::string telemetry = "File could not be autosaved: " + h.originalFileName;
                // The practice's own error log keeps the name; telemetry gets the image's id.
                App::LogTelemetry({"File could not be autosaved:", Outbound::Id{"imageId", img.Id}});
                Utils::WriteErrorLogAsync(ErrorCategory::AutoSave,
                                          Text::IsBlank(detail) ? telemetry : telemetry + " detail=" + detail,
                                          autoSaveStatusMessage);
                unassigned(true);
            }
        }
    } else {
        if (App::aAutoSave.load()) {
            diagnostic("fallback-no-metadata",
                       "No DICOM, sidecar, or filename metadata was extracted before saving as Unassigned.", "");
        }
        // An image filed by hand later starts from the device it came from. No device is created
        // in the cloud for it: a device the tenant does not have (or the reader's "Custom" for
        // a header that names none) leaves its tile to the user.
        MatchDevice(h, h.fileData && NamesKnownDevice(*h.fileData) ? &*h.fileData : nullptr, fileOriginFolderPath);
        const bool serialized = Serialize(h); // before the image is shown, as above
        if (App::aCurrentView.Get() == std::optional<std::string>(StorageMgr::kGalleryGridPageType)) {
            store->AddNewImg(h.img);
        }
        if (!serialized) {
            recordNotWritten();
        } else {
            unassigned(false);
            tower(false, "", false);
        }
    }
    CaptureMgr::RemoveCStoreReceivedWorkingDicom(h.sourceImgFileName, h.originalFileName);
    CaptureMgr::RemoveFromWorkingFolderOrigins(h.sourceImgFileName);
}

} // namespace

void CaptureMgr::SetImportStore(std::shared_ptr<const ImportStore> store) {
    std::lock_guard lock(gImportStoreLock);
    gImportStore = std::move(store);
}

std::shared_ptr<const CaptureMgr::ImportStore> CaptureMgr::DefaultImportStore() {
    auto s = std::make_shared<ImportStore>();
    s->MatchToExistingDevice = [](Img& img, const std::optional<std::string>& name,
                                  const std::optional<std::string>& modality) {
        StorageMgr::Instance()->MatchToExistingDevice(img, name, modality);
    };
    s->MatchImgToDeviceImportFolder = [](Img& img, const std::string& folder) {
        StorageMgr::Instance()->MatchImgToDeviceImportFolder(img, folder);
    };
    s->GetFullDicomModalityName = [](const std::optional<std::string>& code) {
        return StorageMgr::Instance()->GetFullDicomModalityName(code);
    };
    s->AddNewImg = [](const std::shared_ptr<Img>& img) { StorageMgr::Instance()->AddNewImgAsync(img); };
    s->SerializeUnsavedImg = [](const Img& img) { return StorageMgr::Instance()->SerializeUnsavedImgAsync(img); };
    s->AutoSave = [](const std::shared_ptr<Img>& img, const std::string& originalFileName) {
        return StorageMgr::Instance()->AutoSave(img, originalFileName);
    };
    s->SaveNewUnassignedImg = [](const std::shared_ptr<Img>& img, bool force) {
        return StorageMgr::Instance()->SaveNewUnassignedImgAsync(img, force);
    };
    s->RefreshDisplayedActivity = [] { StorageMgr::Instance()->RefreshDisplayedActivity(); };
    s->CreatePngVersion = [](const StorageFile& source, const Guid& id) { return ImgLoadMgr().CreatePngVersion(source, id); };
    s->CreateCroppedDicomPngVersion = CroppedDicomPngVersion;
    s->RegisterCachedDicom = [](const std::filesystem::path& hd, const std::string& sourceName, const Guid& id) {
        return LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomAsync(hd, sourceName, id);
    };
    return s;
}

void CaptureMgr::HandleNewImgFileAsync(const StorageFile& incoming, const Metadata& extractedData) {
    Handling h{incoming, extractedData};
    h.tower = Services().UpdateLiveTower;
    h.tower(true, "Processing Image", false);
    if (!incoming.IsAvailable()) {
        AppendCapturePipelineDiagnosticAsync(
            "source-image-unavailable", "HandleNewImgFileAsync returned because the source image was not available. " +
                                            BuildStorageFileDiagnosticAsync("source", incoming));
        return;
    }
    // The working file as it is imported: one that will not go afterwards is told from a new
    // file of its name by these.
    std::optional<Platform::Storage::BasicProperties> asImported;
    try {
        asImported = incoming.GetBasicPropertiesAsync();
    } catch (const std::exception&) {
    }
    h.originalFileName = incoming.Name();
    h.sourceImgFileName = Text::ToUpper(incoming.DisplayName());
    h.extension = Text::ToUpper(incoming.FileType());
    h.generateThumbnail = App::aCreateLocalThumbnails.load();
    const std::string& ext = h.extension;
    h.isBMP = FileKinds::IsBitmap(ext);
    h.isTIF = FileKinds::IsTiff(ext);
    h.isPDF = FileKinds::IsPdf(ext);
    h.isDCM = FileKinds::IsDicom(ext);
    h.forceCorlaneCloudSaveForInboundDicom = h.isDCM && IsCStoreReceivedWorkingDicom(incoming, h.originalFileName);

    // What would fail after the move fails here, while the incoming file is still the only
    // copy and stays where the next pass finds it.
    if (extractedData) {
        const auto page = extractedData->find(1);
        if (page == extractedData->end()) throw std::out_of_range("The extracted data has no entry 1.");
        h.page1 = &page->second;
    }
    const auto location = Guid::TryParse(App::aLocationId.Get().value_or(std::string()));
    if (!location) throw std::invalid_argument("The signed-in location id is not a GUID.");
    h.locationId = *location;
    h.cropX = ReadCropSetting("pixelstocropx");
    h.cropY = ReadCropSetting("pixelstocropy");
    const auto imgInboxPath = App::aImgInboxFolder.Get();
    if (!imgInboxPath) throw std::runtime_error("The local image folder is not set.");

    if (h.isDCM && !h.forceCorlaneCloudSaveForInboundDicom &&
        TryStopAlreadyRetainedDicomAsync(incoming, h.originalFileName)) {
        return;
    }
    if (Contains(h.sourceImgFileName, "CAMERA")) h.isCamera = true;
    else if (Contains(h.sourceImgFileName, "FAMARKER")) h.isFAMarker = true;
    if (h.isCamera && App::aShowShotOverlay.load() && !h.isFAMarker) ShowShotOverlay(incoming);
    if (!ExtractMetadata(h)) return;
    WorkOutEye(h);

    // Into "imginbox"; the incoming file goes only once the copy is there and the image's
    // record is on disk, and a journal lets the next start finish or undo the step when the
    // process ends in it.
    const StorageFolder imgInbox(*imgInboxPath);
    const std::string newImgFilename = Utils::GenerateSequentialUuid(Utils::SequentialGuidType::SequentialAtEnd).ToString() + ext;
    BuildRecord(h);
    KeepFilePatient(h);
    Img& img = *h.img;
    std::optional<RoadJournal::ImportCopy> copy;
    try {
        // A received instance's working file is a name of the hub's retained copy: its HD
        // file becomes another, so the instance's bytes stay written once.
        copy = RoadJournal::ImportCopied(img.Id, incoming, imgInbox, newImgFilename, "HD_" + img.Id.ToString() + ext,
                                         h.forceCorlaneCloudSaveForInboundDicom);
    } catch (const std::exception& e) {
        // The disk refused the copy (full, or over a quota), which left nothing of it: the
        // working file is sound and is taken again after the pause, not set aside.
        Utils::StartWriteErrorLog(ErrorCategory::FileSystem, e.what(),
                                  "HandleNewImgFileAsync: copying into the local image folder failed, kept for a "
                                  "later pass, image " + img.Id.ToString());
        AppendCapturePipelineDiagnosticAsync("imginbox-copy-failed",
                                             "HandleNewImgFileAsync kept the incoming file because its copy into the "
                                             "local image folder failed. " + DescribeFailure(std::current_exception()) +
                                                 " " + BuildStorageFileDiagnosticAsync("source", incoming));
        WaitForALaterPass(h, incoming, kCopyNotMade);
        return;
    }
    const auto& copied = *copy;
    h.sourceImgFile = copied.copy;
    RoadJournal::Step("imginbox-copied");
    if (copied.renameFailure) {
        // The image keeps its transient name rather than being lost.
        Utils::StartWriteErrorLog(ErrorCategory::FileSystem, *copied.renameFailure,
                                  "HandleNewImgFileAsync: naming HD file of image " + img.Id.ToString());
    }
    img.HdImgUrl = h.sourceImgFile.Path().string();
    img.ThumbnailUrl = FullPath(imgInbox.Path(), "THUMBNAIL_" + img.Id.ToString() + ".PNG");
    img.ImgUrl = FullPath(imgInbox.Path(), img.Id.ToString() + ".PNG");
    // The working file, the only other place the patient's fields live, goes next: a stop
    // before the autosave decision leaves them in this record. The image itself takes them
    // only from that decision.
    Img first = img;
    if (h.dictFileNameData) ApplyExtractedPatient(first, *h.dictFileNameData);
    if (!Store()->SerializeUnsavedImg(first)) {
        // Not kept: the incoming file stays where a later pass finds it, and the copy goes
        // so that it is not a second, unlisted form of the image.
        try {
            h.sourceImgFile.DeleteAsync(StorageDeleteOption::PermanentDelete);
        } catch (const std::exception&) {
        }
        RoadJournal::ImportDone(img.Id);
        AppendCapturePipelineDiagnosticAsync("unsaved-record-write-failed",
                                             "HandleNewImgFileAsync kept the incoming file because the unsaved record "
                                             "could not be written. imageId=" + img.Id.ToString());
        WaitForALaterPass(h, incoming, kRecordNotWritten);
        return;
    }
    h.serialized = true;
    RoadJournal::Step("record-written");
    bool sourceGone = true;
    try {
        StorageFile(incoming).DeleteAsync(StorageDeleteOption::PermanentDelete);
    } catch (const std::exception&) {
        std::error_code ec;
        sourceGone = !std::filesystem::exists(incoming.Path(), ec);
    }
    // A source that would not go keeps its journal, marked: the next start deletes it, as
    // the twin of an image that has (or had) its record.
    if (!sourceGone) {
        RoadJournal::ImportSourceKept(img.Id);
        // Nor is it imported again by a later pass of this process.
        KeepImportedWorkingFile(incoming, img.Id, asImported);
    }
    RoadJournal::Step("working-deleted");
    if (sourceGone) RoadJournal::ImportDone(img.Id);
    try {
        if (h.isDCM) Store()->RegisterCachedDicom(h.sourceImgFile.Path(), h.originalFileName, img.Id);
        MakeDerivedFiles(h);
    } catch (const std::exception& e) {
        // The image goes on without its derived files: the upload makes what it needs.
        Utils::StartWriteErrorLog(ErrorCategory::FileSystem, e.what(),
                                  "HandleNewImgFileAsync: processing new image file received in inbox " +
                                      h.sourceImgFile.Name());
    }
    try {
        // The derived files' names on disk, once for all of them, before the record that
        // names them is saved.
        Platform::Storage::GroupedSync::FlushFolder(imgInbox.Path());
    } catch (const std::exception& e) {
        Utils::StartWriteErrorLog(ErrorCategory::FileSystem, e.what(),
                                  "HandleNewImgFileAsync: processing new image file received in inbox " +
                                      h.sourceImgFile.Name());
    }
    try {
        DecideAutoSave(h);
    } catch (...) {
        if (!h.serialized) {
            try {
                Store()->SerializeUnsavedImg(*h.img);
            } catch (...) {
            }
        }
        throw;
    }
}

} // namespace TalWinRT
