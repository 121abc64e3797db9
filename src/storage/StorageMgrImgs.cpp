#include "storage/StorageMgr.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "model/Img.h"
#include "model/Utils.h"
#include "platform/storage/StorageFolder.h"
#include "storage/ImgPipelineSeams.h"

#include <future>
#include <stdexcept>

namespace TalWinRT {

using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;

namespace {

// The record file of that name in folder, when there is one. A folder that cannot be read,
// or a folder entry of that name, raises.
std::optional<StorageFile> FindRecordFile(const std::filesystem::path& folder, const std::string& name) {
    const auto item = StorageFolder(folder).TryGetItemAsync(name);
    if (!item) return std::nullopt;
    return item->AsFile();
}

} // namespace

void StorageMgr::LoadImgsAsync(const Platform::Runtime::Guid& patientId) {
    std::shared_ptr<ImgCollection> loaded;
    try {
        loaded = std::make_shared<ImgCollection>(ApiService::Instance()->LoadImgsAsync(patientId));
    } catch (const std::exception& e) {
        // Raised on, so that the caller does not take the list it holds for this patient's.
        Utils::StartWriteErrorLog(ErrorCategory::Image, e.what(), "LoadImgsAsync: Failed to load images for patient");
        throw;
    }
    RunOnUiThreadAsync([this, &loaded, &patientId] {
        // A load that ends after the user moved on to another patient must not put its
        // images under that patient: the later patient's pages and deletes act on Imgs.
        const auto current = CurrentPatient();
        if (!current || current->Id() != patientId) {
            App::LogTelemetry({"LoadImgsAsync: dropped the images of a patient no longer open:",
                               Outbound::Id{"patientId", patientId}});
            return;
        }
        {
            std::lock_guard lock(mListsMutex);
            mImgs = loaded;
        }
        const auto types = ImgTypes();
        for (const auto& img : loaded->Snapshot()) {
            if (img) types->Append(img->ModalityName.value_or(""));
        }
    });
}

void StorageMgr::UpsertImgAsync(const std::shared_ptr<Img>& img) {
    if (!img) throw std::invalid_argument("The data-store call carries no image.");
    RunOnUiThreadAsync([&img] {
        img->IsInProgress(true);
        img->IsSaving(true);
    });
    App::UpdateLiveTower(true, "Retrieving...", false);

    if (!aUnsavedFolder) throw std::runtime_error("The unsaved folder is not set up.");
    const std::string name = UnsavedImgFileName(*img);
    TakeUploadTurnedAway();
    if (const auto unsaved = FindRecordFile(*aUnsavedFolder, name)) {
        ImgPipelineSeams::UploadThenInsertNewImg(*this, img, false, *unsaved);
    } else if (const auto left = aUploadingFolder ? FindRecordFile(*aUploadingFolder, name) : std::nullopt) {
        // A failed transfer leaves the record in "uploading": the upload is tried again, or,
        // when the cloud has the record already, the record gets the user's changes. An
        // upload of the image running meanwhile wins the claim and this save stays dirty.
        ImgPipelineSeams::UploadThenInsertNewImg(*this, img, true, *left);
    } else {
        App::LogTelemetry({"Updating img after no unsaved metadata found:", Outbound::Id{"imageId", img->Id}});
        UpdateImgAsync(*img);
    }

    RunOnUiThreadAsync([&img] {
        img->IsInProgress(false);
        img->IsSaving(false);
    });
    // The word that another upload has the image stays until it times out.
    if (!TakeUploadTurnedAway()) App::UpdateLiveTower(false, "", false);
}

void StorageMgr::UpdateImgAsync(const Img& img) {
    App::UpdateLiveTower(true, "Updating image...", false);
    ApiService::Instance()->UpdateImgAsync(img);
}

void StorageMgr::DeleteImgAsync(Img& img) {
    // Only a deleted record may lose its details: a refused delete keeps the image listed,
    // and a later save would send a blanked record over the cloud's.
    ApiService::Instance()->DeleteImgAsync(img);
    RunOnUiThreadAsync([&img] { ReduceImgProperties(img); });
}

void StorageMgr::ReduceImgProperties(Img& img) {
    const Platform::Runtime::Guid none;
    img.CaptureDate = 0;
    img.ModifiedDate(0);
    img.DeviceId = none;
    img.LocationId = none;
    img.ModalityId = none;
    img.PatientId = none;
    for (auto* text : {&img.DataUrl, &img.DateTakenExif, &img.DeviceName, &img.Eye, &img.FileType,
                       &img.HdImgUploadUrl, &img.HdImgUrl, &img.ImgUploadUrl, &img.ImgUrl, &img.LocationName,
                       &img.ModalityName, &img.Name, &img.PatientFirstName, &img.PatientLastName,
                       &img.ProgramNameExif, &img.ThumbnailUploadUrl, &img.ThumbnailUrl}) {
        *text = std::string();
    }
    img.FAInterval(std::string());
    img.FATime(std::string());
    img.TitleExif(std::string());
    img.HdBitmap(nullptr);
    img.ThumbnailBitmap(nullptr);
}

std::vector<StorageMgr::DirtyImgSave> StorageMgr::SaveDirtyImgsAsync() {
    App::LogTelemetry("SaveDirtyImgsAsync");
    const auto dirty = DirtyImgs()->Snapshot();
    std::vector<DirtyImgSave> outcomes;
    outcomes.reserve(dirty.size());
    if (!App::IsConnectedToInternet()) {
        // One word for the batch: each guarded call would show the same dialog again.
        Utils::ShowInfoDialogAsync(
            "Internet connectivity appears to have been lost.  Please check your connection and try again",
            "Internet Connection Lost");
        for (const auto& img : dirty) outcomes.push_back({img, {DataStoreCallOutcome::Offline, nullptr, {}}});
        return outcomes;
    }
    App::UpdateLiveTower(true, "Saving...", false);
    try {
        ImgPipelineSeams::ExportDirtyImgs(*this);
    } catch (...) {
        // The saves matter more than the copies for the devices.
    }

    std::vector<std::future<DataStoreCallResult>> saves;
    for (const auto& img : dirty) {
        DataStoreMethodArgs args;
        args.Img = img;
        // Each save waits on the network and the UI thread; own threads keep a long
        // list from holding up the shared pool.
        saves.push_back(std::async(std::launch::async,
                                   [this, args] { return CallDataStoreAsync(DataStoreMethod::UpsertImgAsync, args); }));
    }
    for (size_t i = 0; i < saves.size(); ++i) {
        DataStoreCallResult result;
        try {
            result = saves[i].get();
        } catch (const std::exception& e) {
            result = {DataStoreCallOutcome::Failed, std::current_exception(), e.what()};
        } catch (...) {
            result = {DataStoreCallOutcome::Failed, std::current_exception(), "The image could not be saved."};
        }
        outcomes.push_back({dirty[i], std::move(result)});
    }
    App::UpdateLiveTower(false, "", false);
    return outcomes;
}

} // namespace TalWinRT
