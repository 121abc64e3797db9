/*
 * Keeps images that are not stored in the cloud yet as XML record files named by image id, and
 * reads them back for the gallery and the list of unsaved images. A record lies in the "unsaved"
 * folder or, once an upload took it, in "uploading"; ListUnsaved merges the two for the loaders
 * and the count. File failures are mostly caught, turned into text and logged through LogOutcome
 * instead of being thrown. The two methods that rewrite or delete a record in both folders hold
 * RecordFolderMoveMutex, and the shown lists are changed on the UI thread.
 */
#include "storage/StorageMgr.h"

#include "appcore/App.h"
#include "model/ExtensionMethods.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "model/Utils.h"
#include "platform/runtime/Text.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/FileIO.h"
#include "platform/storage/StorageFolder.h"
#include "storage/ImgPipelineSeams.h"

#include <set>
#include <stdexcept>
#include <string_view>

namespace TalWinRT {

using Platform::Storage::StorageDeleteOption;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;
using Platform::Storage::StorageItem;

namespace {

// One entry per operation: its failure, or (with debug logging) its success as an empty text.
void LogOutcome(ErrorCategory category, const std::string& error, const std::string& desc) {
    if (!Platform::Runtime::Text::IsBlank(error) || App::aDebug.load()) {
        Utils::StartWriteErrorLog(category, error, desc);
    }
}

// Rethrows to learn the type, which lets callers use a single catch (...). The pointer must not be
// null, so call it from inside a handler with the current exception.
std::string MessageOf(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "Unknown error";
    }
}

// What a pass that went on past unreadable entries says about them.
std::string SkippedText(const std::vector<std::string>& skipped) {
    // An empty text is what LogOutcome takes for success, so a pass without skipped entries logs
    // no failure.
    if (skipped.empty()) return {};
    std::string text = "Skipped unreadable unsaved entries:";
    for (size_t i = 0; i < skipped.size(); ++i) {
        text += (i == 0 ? " " : "; ") + skipped[i];
    }
    return text;
}

} // namespace

// Writing, uploading and deleting all find a record by this name, and ListUnsaved reads the id
// back from the part before the dot. Records already on disk would no longer be found under
// another scheme.
std::string StorageMgr::UnsavedImgFileName(const Img& img) { return img.Id.ToString() + ".SER"; }

bool StorageMgr::SerializeUnsavedImgAsync(const Img& img) {
    std::string error;
    bool written = false;
    try {
        // Built before the file is touched, so an image that cannot be serialized leaves an
        // earlier record as it was.
        const std::string xml = img.ToDataContractXml();
        if (!aUnsavedFolder) throw std::runtime_error("The unsaved folder is not set up.");
        Platform::Storage::AtomicFile::WriteAll(*aUnsavedFolder / UnsavedImgFileName(img), std::string_view(xml), 0600);
        written = true;
    } catch (...) {
        error = MessageOf(std::current_exception());
    }
    LogOutcome(ErrorCategory::FileSystem, error, "SerializeUnsavedImgAsync: " + img.Id.ToString());
    return written;
}

// Brings the records that exist on disk up to the image's present state and creates none. It
// returns true when there was nothing to rewrite, and false when the claim is not held or a write
// failed.
bool StorageMgr::RestoreUnsavedRecords(const Img& img) {
    // Kept until the method returns, so the image's upload and this rewrite do not work on the
    // same record at once.
    const UploadClaim claim(img.Id);
    if (!claim.Held()) return false;
    bool written = true;
    std::string error;
    try {
        const std::string xml = img.ToDataContractXml();
        // Without the lock a record could change folders between the existence test and the write,
        // and the write would then leave a second copy behind.
        const std::lock_guard move(RecordFolderMoveMutex());
        for (const auto& folder : {aUnsavedFolder, aUploadingFolder}) {
            if (!folder) continue;
            const auto record = *folder / UnsavedImgFileName(img);
            std::error_code ec;
            // With an error code, exists() gives false instead of throwing, so a record that
            // cannot be examined is passed over like a missing one.
            if (!std::filesystem::exists(record, ec)) continue;
            Platform::Storage::AtomicFile::WriteAll(record, std::string_view(xml), 0600);
        }
    } catch (...) {
        written = false;
        error = MessageOf(std::current_exception());
    }
    LogOutcome(ErrorCategory::FileSystem, error, "RestoreUnsavedRecords: " + img.Id.ToString());
    return written;
}

// A null file gives a null image. Read errors are left to the caller; both loaders catch them
// entry by entry.
std::shared_ptr<Img> StorageMgr::DeserializeImgAsync(const StorageFile* imgFile) {
    if (!imgFile) return nullptr;
    const std::vector<uint8_t> bytes = Platform::Storage::FileIO::ReadBufferAsync(*imgFile);
    auto img = std::make_shared<Img>();
    // The view points into bytes without copying, so the buffer has to live until ReadInto is
    // done.
    Img::DataContract().ReadInto(*img, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return img;
}

namespace {

// The unsaved images' records: those in "unsaved", then those a failed or cut-off upload
// left in "uploading" that no upload of this process is sending and that have no newer
// record in "unsaved". Whatever the retry setting, such an image is not stored yet, and
// only a list the user sees lets it be saved again.
std::vector<StorageItem> ListUnsaved(const std::optional<std::filesystem::path>& folder,
                                     const std::optional<std::filesystem::path>& uploading) {
    if (!folder) throw std::runtime_error("The unsaved folder is not set up.");
    std::vector<StorageItem> items = StorageFolder(*folder).GetItemsAsync();
    if (!uploading) return items;
    std::set<std::string> names;
    // Upper case on both sides makes names that differ in case count as the same record.
    for (const auto& item : items) names.insert(Platform::Runtime::Text::ToUpper(item.Name()));
    std::vector<StorageItem> left;
    try {
        left = StorageFolder(*uploading).GetItemsAsync();
    } catch (...) {
        // The unsaved folder's images are listed even when this one cannot be read.
        return items;
    }
    for (auto& item : left) {
        // With a record in both folders, the one from "unsaved" is listed and this one is dropped.
        if (names.count(Platform::Runtime::Text::ToUpper(item.Name()))) continue;
        const std::string name = item.Name();
        const auto dot = name.rfind('.');
        // "<id>.SER" is cut to "<id>". A name that is no id cannot be checked against running
        // uploads and is listed all the same.
        const auto id = Platform::Runtime::Guid::TryParse(dot == std::string::npos ? name : name.substr(0, dot));
        if (id && StorageMgr::IsUploadingNow(*id)) continue;
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace

// Reads the records into new Img objects and appends them to the gallery list that is current at
// the start. Unreadable records are skipped and named in the log entry.
void StorageMgr::HydrateUnsavedImgsAsync() {
    // The list this hydrate completes, and whose patient it is: a load of another patient
    // that lands meanwhile replaces the list, and what is left of this hydrate is dropped,
    // as a late load is, instead of going into that patient's list beside its own hydrate.
    std::shared_ptr<ImgCollection> target;
    std::optional<Platform::Runtime::Guid> patientId;
    RunOnUiThreadAsync([this, &target, &patientId] {
        // The records become new objects, so dirty images still selected would be the former ones.
        ExtensionMethods::Remove<std::shared_ptr<Img>>(SelectedImgs().get(),
                                                       [](const std::shared_ptr<Img>& i) { return i && i->IsDirty; });
        {
            std::lock_guard lock(mListsMutex);
            if (!mImgs) mImgs = std::make_shared<ImgCollection>();
            // The pointer is held for the whole hydrate and identifies the list later; it also
            // keeps the list alive if the store replaces it.
            target = mImgs;
        }
        if (const auto current = CurrentPatient()) patientId = current->Id();
    });
    const auto stillCurrent = [this, &target, &patientId] {
        // A reload for the same patient fails this test too, because it is the list object that is
        // compared and not its content.
        if (Get(mImgs) != target) return false;
        const auto current = CurrentPatient();
        // No patient at the start is a state of its own: if one has been opened since, the hydrate
        // is no longer current.
        return patientId ? current && current->Id() == *patientId : !current;
    };
    // Called outside the try: an unset or unreadable "unsaved" folder reaches the caller as an
    // exception instead of a log entry.
    const auto entries = ListUnsaved(aUnsavedFolder, aUploadingFolder);

    std::string error;
    std::vector<std::string> skipped;
    try {
        for (const auto& entry : entries) {
            std::shared_ptr<Img> img;
            try {
                const StorageFile file = entry.AsFile();
                img = DeserializeImgAsync(&file);
            } catch (...) {
                // A torn file or a stray folder must not hide the images after it.
                skipped.push_back(entry.Name() + " (" + MessageOf(std::current_exception()) + ")");
                continue;
            }
            if (img->ignored) continue;
            bool dropped = false;
            // Test and append share one UI step, so nothing else on that thread can switch the
            // patient between them. The captured locals and the read of dropped below need the
            // step to be finished when the call returns.
            RunOnUiThreadAsync([this, &img, &target, &stillCurrent, &dropped] {
                if (!stillCurrent()) {
                    dropped = true;
                    return;
                }
                target->Append(img);
                AddImgType(img->ModalityName);
            });
            if (dropped) {
                App::LogTelemetry("HydrateUnsavedImgs: dropped the unsaved images of a gallery no longer open");
                break;
            }
        }
        error = SkippedText(skipped);
    } catch (...) {
        error = MessageOf(std::current_exception());
    }
    LogOutcome(ErrorCategory::Image, error, "HydrateUnsavedImgs: deserializing and loading unsaved images");
}

void StorageMgr::Load30UnsavedImgsAsync() {
    // Listed before the old content is cleared, so a failure to list leaves the shown images in
    // place.
    const auto entries = ListUnsaved(aUnsavedFolder, aUploadingFolder);
    const auto unsaved = UnsavedImgs();
    RunOnUiThreadAsync([&unsaved] { unsaved->Clear(); });

    std::string error;
    std::vector<std::string> skipped;
    try {
        size_t taken = 0;
        for (const auto& entry : entries) {
            // The limit counts records that could be read. A torn file uses up no place, while an
            // image with IsFAMarker set uses one although it is not appended.
            if (taken >= kUnsavedImgsListed) break;
            std::shared_ptr<Img> img;
            try {
                const StorageFile file = entry.AsFile();
                img = DeserializeImgAsync(&file);
            } catch (...) {
                skipped.push_back(entry.Name() + " (" + MessageOf(std::current_exception()) + ")");
                continue;
            }
            ++taken;
            if (!img->IsFAMarker) {
                // Appended before its bitmap is loaded. If the loading fails, the image stays
                // listed with the status "Refresh" and the pass goes on.
                RunOnUiThreadAsync([&] { unsaved->Append(img); });
                bool loaded = true;
                try {
                    ImgPipelineSeams::LoadBitmap(img, false);
                } catch (...) {
                    loaded = false;
                }
                RunOnUiThreadAsync([&] { img->Status(loaded ? "" : "Refresh"); });
            }
            RunOnUiThreadAsync([&] { img->IsInProgress(false); });
        }
        error = SkippedText(skipped);
    } catch (...) {
        error = MessageOf(std::current_exception());
    }
    LogOutcome(ErrorCategory::Image, error, "LoadUnsavedImgs: deserializing and loading unsaved images");
}

// Counts entries without reading them, so torn files and stray folders are included and the number
// can exceed what the loaders show. It throws if the unsaved folder is not set up.
int32_t StorageMgr::CountUnsavedFiles() { return static_cast<int32_t>(ListUnsaved(aUnsavedFolder, aUploadingFolder).size()); }

// Deletes from "unsaved" alone; DeleteEveryRecordFileOf covers both folders. A failure is logged
// and not thrown.
void StorageMgr::DeleteSerializedImgFileAsync(const Img& img) {
    const std::string name = UnsavedImgFileName(img);
    std::string error;
    try {
        if (!aUnsavedFolder) throw std::runtime_error("The unsaved folder is not set up.");
        StorageFolder(*aUnsavedFolder).GetFileAsync(name).DeleteAsync(StorageDeleteOption::PermanentDelete);
    } catch (...) {
        error = MessageOf(std::current_exception());
    }
    LogOutcome(ErrorCategory::FileSystem, error, "DeleteSerializedImgFileAsync: " + name);
}

void StorageMgr::DeleteEveryRecordFileOf(const Img& img) {
    const std::string name = UnsavedImgFileName(img);
    // Held against a move between the folders, which would carry the record past the delete.
    std::lock_guard moving(RecordFolderMoveMutex());
    for (const auto* folder : {&aUnsavedFolder, &aUploadingFolder}) {
        if (!*folder) continue;
        std::error_code error;
        // Removing a file that does not exist is no error for this call, so a folder without the
        // record adds nothing to the log.
        std::filesystem::remove(**folder / name, error);
        if (error) LogOutcome(ErrorCategory::FileSystem, error.message(), "DeleteEveryRecordFileOf: " + name);
    }
}

void StorageMgr::ClearSerializedImage(Img& img, const StorageFile& serFile) {
    std::string error;
    try {
        // The delete goes through a copy because serFile is const; both stand for the same file on
        // disk.
        StorageFile(serFile).DeleteAsync(StorageDeleteOption::PermanentDelete);
    } catch (...) {
        error = MessageOf(std::current_exception());
    }
    LogOutcome(ErrorCategory::FileSystem, error,
               "UpsertImgAsync: upsert complete, deleting serialized image file " + serFile.Name());
    // Cleared even when the delete failed: the flag tells that the upsert is done, not that the
    // file is gone. SaveUnassignedImgAsync relies on it to report success.
    img.IsDirty = false;
}

// Drops a failure without a log entry, so a caller cannot learn whether the file is gone.
void StorageMgr::TryDeleteFileAsync(const StorageFile& file) {
    try {
        StorageFile(file).DeleteAsync(StorageDeleteOption::PermanentDelete);
    } catch (...) {
    }
}

} // namespace TalWinRT
