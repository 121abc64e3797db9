/*
 * Saves images that are not assigned to a patient yet. SaveNewUnassignedImgAsync applies the
 * setting and the current view, then lets SaveUnassignedImgAsync upload the image's record, and
 * after that starts the API autosave if the image calls for one. An image without a device gets a
 * fallback device, and GetUnassignedSaveEligibilityFailure then decides whether the save may go
 * on. Two local guards put the image's device and its progress flags right on every way out, and
 * the changes these methods make to the image's fields run on the UI thread.
 */
#include "storage/StorageMgr.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "model/Device.h"
#include "model/Img.h"
#include "model/Modality.h"
#include "model/Utils.h"
#include "platform/runtime/Text.h"
#include "platform/storage/StorageFolder.h"
#include "storage/ImgFiling.h"

#include <fmt/format.h>

#include <stdexcept>

namespace TalWinRT {

using Platform::Runtime::Text;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;

namespace {

// The blank test also covers a name without a value, which makes the dereference valid.
std::string DeviceNameOf(const Device& device) { return Text::IsBlank(device.Name) ? "(none)" : *device.Name; }

// An unset folder, a missing name and an item that is not a file all give an empty result, so the
// caller can simply try the next folder.
std::optional<StorageFile> RecordFileIn(const std::optional<std::filesystem::path>& folder, const std::string& name) {
    if (!folder) {
        return std::nullopt;
    }
    const auto item = StorageFolder(*folder).TryGetItemAsync(name);
    if (!item || !item->IsOfType(Platform::Storage::StorageItemTypes::File)) {
        return std::nullopt;
    }
    return item->AsFile();
}

} // namespace

// Compares the whole name without regard to case: "Fundus" matches, "Fundus camera" does not. A
// blank name counts as not photography, so a device without a modality name can still become the
// fallback.
bool StorageMgr::IsPhotographyModalityType(const std::optional<std::string>& modalityName) {
    if (Text::IsBlank(modalityName)) {
        return false;
    }
    const std::string upper = Text::ToUpper(*modalityName);
    return upper == "PHOTOGRAPHY" || upper == "FUNDUS";
}

// Gives the first reason against the save, or no value when the image may be saved. forceSave
// lifts the autosave and photography checks, but the device and its modality must still be found
// in the loaded lists.
std::optional<std::string> StorageMgr::GetUnassignedSaveEligibilityFailure(const Img& img, bool forceSave) const {
    const auto devices = Devices();
    const auto modalities = Modalities();
    if (!devices || !modalities) {
        return std::string("device-or-modality-cache-unavailable");
    }
    std::shared_ptr<Device> device;
    for (const auto& d : devices->Snapshot()) {
        if (d && d->Id == img.DeviceId) {
            device = d;
            break;
        }
    }
    if (!device) {
        return fmt::format("device-not-loaded deviceId={}", img.DeviceId.ToString());
    }
    if (!forceSave && !device->IsAutoSaveEnabled()) {
        return fmt::format("device-autosave-disabled deviceId={} deviceName={} modalityId={}", device->Id.ToString(),
                           DeviceNameOf(*device), device->ModalityId.ToString());
    }
    std::shared_ptr<Modality> modality;
    // The modality is the device's, not the image's: MatchToExistingDevice can give an image
    // another one, and that one has no say here.
    for (const auto& m : modalities->Snapshot()) {
        if (m && m->Id == device->ModalityId) {
            modality = m;
            break;
        }
    }
    if (!modality) {
        return fmt::format("modality-not-loaded modalityId={} deviceId={} deviceName={}", device->ModalityId.ToString(),
                           device->Id.ToString(), DeviceNameOf(*device));
    }
    if (!forceSave && IsPhotographyModalityType(modality->Name)) {
        return fmt::format("photography-modality-blocked modality={} deviceId={} deviceName={}",
                           modality->Name.value_or(""), device->Id.ToString(), DeviceNameOf(*device));
    }
    return std::nullopt;
}

// True means that the unassigned save went through. A failed API autosave afterwards goes to
// HandleAutoSaveFail and does not change the result.
bool StorageMgr::SaveNewUnassignedImgAsync(const std::shared_ptr<Img>& img, bool forceSave) {
    if (!forceSave && (!App::aSaveUnassigned.load() || App::aCurrentView.Get() == kGalleryGridPageType)) {
        return false;
    }
    if (!SaveUnassignedImgAsync(img, forceSave)) {
        Utils::WriteErrorLogAsync(ErrorCategory::AutoSave,
                                  fmt::format("Unassigned fallback did not complete for image {}",
                                              img ? img->Id.ToString() : Platform::Runtime::Guid().ToString()),
                                  "SaveNewUnassignedImgAsync skipped API autosave because the unassigned save failed");
        return false;
    }
    // img cannot be null here, because SaveUnassignedImgAsync throws on null before it can return
    // true.
    if (img->ShouldApiAutoSave()) {
        try {
            ApiService::Instance()->AutoSaveUnassignedImgAsync(*img);
            HandleAutoSaveSuccess(*img);
        } catch (const std::exception& e) {
            HandleAutoSaveFail(e.what());
        }
    }
    return true;
}

bool StorageMgr::SaveUnassignedImgAsync(const std::shared_ptr<Img>& img, bool forceSave) {
    // Tested here as well, for callers that do not come through SaveNewUnassignedImgAsync.
    if (!forceSave && !App::aSaveUnassigned.load()) {
        return false;
    }
    // Thrown outside the try below, so a null image reaches the caller as an exception, whereas
    // later standard exceptions are logged and end in false.
    if (!img) {
        throw std::invalid_argument("The unassigned save was given no image.");
    }
    const std::string id = img->Id.ToString();
    App::LogTelemetry({"Saving image as unassigned:", Outbound::Id{"imageId", img->Id}});
    // The fallback device is the save's, not the image's: a save that does not go through
    // leaves the image without a device, so that the user is still asked for one and no
    // later save files it under a device nobody chose.
    struct FallbackKept {
        Img& img;
        // Filled when a fallback is applied. While it is empty the destructor does nothing, so an
        // image that came with its own device keeps it.
        std::optional<ImgFiling::DeviceCopy> before;
        bool saved = false;
        ~FallbackKept() {
            if (!before || saved) return;
            // An exception leaving a destructor would end the process, so none may get out.
            try {
                RunOnUiThreadAsync([this] { ImgFiling::Restore(img, *before); });
            } catch (...) {
                // A UI thread that is gone shows no image.
            }
        }
    } fallbackKept{*img};
    try {
        if (img->DeviceId.IsEmpty()) {
            // Modalities come first: the device load copies its modality names from them, and the
            // choice of a fallback reads those names.
            if (!Modalities()) {
                LoadModalitiesAsync(App::aLocationId.Get());
            }
            if (!Devices()) {
                // The true also binds the device folders. A binding that fails throws, and the
                // catch at the end turns that into a failed save.
                LoadDevicesAsync(App::aLocationId.Get(), true);
            }
            const auto devices = Devices();
            if (!devices || devices->Size() == 0) {
                Utils::WriteErrorLogAsync(ErrorCategory::AutoSave, "No devices loaded while attempting unassigned save",
                                          fmt::format("SaveUnassignedImgAsync rejected image {}: no devices available", id));
                return false;
            }
            std::shared_ptr<Device> fallback;
            // The first device in list order that is not photography wins: with devices under
            // FUNDUS, OCT and OCT, the second is taken.
            for (const auto& device : devices->Snapshot()) {
                if (device && !IsPhotographyModalityType(device->ModalityName)) {
                    fallback = device;
                    break;
                }
            }
            if (!fallback) {
                Utils::WriteErrorLogAsync(
                    ErrorCategory::AutoSave, "No default non-photography device available while attempting unassigned save",
                    fmt::format("SaveUnassignedImgAsync rejected image {}: no eligible default device", id));
                return false;
            }
            const auto modalities = Modalities();
            const ImgFiling::ModalityList list = modalities ? modalities->Snapshot() : ImgFiling::ModalityList{};
            // The page shows these fields while the save runs: they change on its thread.
            RunOnUiThreadAsync([&] {
                // Recorded before the change and in the same UI step, so the former values are
                // there to restore even if the filing throws halfway.
                fallbackKept.before = ImgFiling::DeviceOf(*img);
                ImgFiling::FileUnderDevice(*img, *fallback, nullptr, list);
            });
        }

        // Checked after the fallback is set, so that device passes the same test as a chosen one.
        // If its autosave is off and the save is not forced, the save is refused and the device is
        // taken off the image again.
        const auto reason = GetUnassignedSaveEligibilityFailure(*img, forceSave);
        if (!Text::IsBlank(reason)) {
            Utils::WriteErrorLogAsync(ErrorCategory::AutoSave, *reason,
                                      fmt::format("SaveUnassignedImgAsync rejected image {}", id));
            return false;
        }

        RunOnUiThreadAsync([&img] {
            img->IsInProgress(true);
            img->IsSaving(true);
        });
        // However the save ends, the image's save is over: one left marked as saving is
        // never handed to a save again, and the gallery says it has no unsaved image.
        struct SavingEnds {
            // The guard lives inside the try, so the flags are cleared before a failure is logged
            // below and before fallbackKept restores the device.
            const std::shared_ptr<Img>& img;
            ~SavingEnds() {
                try {
                    RunOnUiThreadAsync([this] {
                        img->IsInProgress(false);
                        img->IsSaving(false);
                    });
                } catch (...) {
                    // A UI thread that is gone shows no image.
                }
            }
        } savingEnds{img};
        const std::string serFilename = UnsavedImgFileName(*img);
        App::UpdateLiveTower(true, "Retrieving...", false);
        // The record has the same name in both folders, and "unsaved" is asked first. The flag
        // passed on tells where it was found: false for "unsaved", true for "uploading".
        if (const auto unsaved = RecordFileIn(aUnsavedFolder, serFilename)) {
            UploadThenInsertNewImgAsync(img, false, *unsaved);
        } else if (const auto left = RecordFileIn(aUploadingFolder, serFilename)) {
            // A failed transfer leaves the file in "uploading": the save tries again from there.
            UploadThenInsertNewImgAsync(img, true, *left);
        } else {
            throw std::runtime_error("Unsaved image not found");
        }

        // The upload call gives no result that is read here; a cleared IsDirty is the sign of
        // success, and ClearSerializedImage clears it once the upsert is complete.
        if (img->IsDirty) {
            Utils::WriteErrorLogAsync(ErrorCategory::AutoSave,
                                      fmt::format("Unassigned upload/insert did not clear dirty state for image {}", id),
                                      "SaveUnassignedImgAsync did not complete cloud persistence");
            return false;
        }
        // From here the fallback device stays. Any return or exception before this point puts the
        // former device back.
        fallbackKept.saved = true;
        // With no API autosave to follow, the user is told to assign the image.
        if (!img->ShouldApiAutoSave()) {
            App::DisplayActivityMessage(false, "Image saved", "Please assign to patient", Platform::Runtime::Guid());
        }
        App::UpdateLiveTower(false, "", false);
        return true;
    } catch (const std::exception& e) {
        Utils::WriteErrorLogAsync(ErrorCategory::AutoSave, e.what(), fmt::format("SaveUnassignedImgAsync failed for image {}", id));
        return false;
    }
}

} // namespace TalWinRT
