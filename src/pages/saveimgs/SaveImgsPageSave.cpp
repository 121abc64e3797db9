#include "pages/saveimgs/SaveImgsPage.h"

#include "appcore/App.h"
#include "cloud/settings/UserSettingsHelper.h"
#include "model/DateTimeUtils.h"
#include "model/Utils.h"
#include "pages/common/OtherPatientQuestion.h"
#include "platform/runtime/Text.h"
#include "platform/xaml/Frame.h"
#include "storage/ImgFiling.h"
#include "storage/PatientMatching.h"
#include "storage/StorageMgr.h"

#include <algorithm>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;

Platform::Runtime::UiTask<> SaveImgsPage::btnSaveImgs_Click() {
    // One run at a time: a second press while the images are being saved would upload
    // them twice.
    if (mSaveRunning) co_return;
    auto self = shared_from_this();
    mSaveRunning = true;
    if (mDirtyImgs) {
        for (const auto& img : mDirtyImgs->Snapshot()) {
            if (img) img->IsSaving(true);
        }
    }
    std::exception_ptr failure;
    try {
        co_await UpsertImgs();
    } catch (...) {
        failure = std::current_exception();
    }
    mSaveRunning = false;
    if (failure) std::rethrow_exception(failure);
}

Platform::Runtime::UiTask<bool> SaveImgsPage::GetFormValues() {
    auto self = shared_from_this();
    const auto context = DataContext();
    if (const auto* patient = std::any_cast<std::shared_ptr<Patient>>(&context); patient && *patient) {
        mPatientId = (*patient)->Id();
    }
    if (mPatientId.IsEmpty()) {
        co_await ShowOkDialog("A patient must be specified before continuing", "Please specify a Patient");
        co_return false;
    }
    const auto location = comboLocation->SelectedItem();
    if (const auto* l = std::any_cast<std::shared_ptr<Location>>(&location); l && *l) mLocationId = (*l)->Id;
    if (mLocationId.IsEmpty()) {
        co_await ShowOkDialog("A location must be specified before continuing", "Please specify a Location");
        co_return false;
    }
    // Only a date the user changed is written into the images.
    const auto picked = dateCapture->Date();
    if (!(picked == mOriginalDateTimeOffset)) {
        mOverrideDateTime = true;
        mCaptureDateMillis = DateTimeUtils::ConvertDateTimeToMillis(picked.LocalDateTime());
    } else {
        mOverrideDateTime = false;
    }
    if (mCaptureDateMillis == DateTimeUtils::ConvertDateTimeToMillis(Platform::Runtime::DateTime::MinValue())) {
        co_await ShowOkDialog("A capture date must be specified before continuing", "Please specify a Capture Date");
        co_return false;
    }
    const auto modality = comboModality->SelectedItem();
    if (const auto* m = std::any_cast<std::shared_ptr<Modality>>(&modality); m && *m) mModalityId = (*m)->Id;
    if (mModalityId.IsEmpty()) {
        co_await ShowOkDialog("A modality must be specified before continuing", "Please specify a Modality");
        co_return false;
    }
    const auto device = comboDevice->SelectedItem();
    if (const auto* d = std::any_cast<std::shared_ptr<Device>>(&device); d && *d) mDeviceId = (*d)->Id;
    if (mDeviceId.IsEmpty()) {
        co_await ShowOkDialog("A device must be specified before continuing", "Please specify a Device");
        co_return false;
    }
    co_return true;
}

std::shared_ptr<Patient> SaveImgsPage::PatientToSaveTo() const {
    const auto context = DataContext();
    if (const auto* patient = std::any_cast<std::shared_ptr<Patient>>(&context);
        patient && *patient && (*patient)->Id() == mPatientId) {
        return *patient;
    }
    const auto store = StorageMgr::Instance();
    const auto current = store ? store->CurrentPatient() : nullptr;
    return current && current->Id() == mPatientId ? current : nullptr;
}

Platform::Runtime::UiTask<bool> SaveImgsPage::ConfirmOtherPatients(std::vector<ImgPtr> images) {
    auto self = shared_from_this();
    const auto target = PatientToSaveTo();
    if (!target) co_return true;
    auto others = OtherPatientQuestion::ImgsOfAnotherPatient(images, *target);
    auto asking = OtherPatientQuestion::Ask(std::move(others), target, "Save", "to",
                                            "No saves nothing and keeps every image waiting.");
    co_return co_await asking;
}

Platform::Runtime::UiTask<> SaveImgsPage::UpsertImgs() {
    auto self = shared_from_this();
    const auto store = StorageMgr::Instance();
    const auto images = mDirtyImgs ? mDirtyImgs->Snapshot() : std::vector<ImgPtr>();
    const auto unmark = [&images] {
        for (const auto& img : images) {
            if (img) img->IsSaving(false);
        }
    };
    const bool formOk = co_await GetFormValues();
    if (!formOk) {
        unmark();
        co_return;
    }
    // An image read from a file of another patient would silently change hands: the user
    // confirms it first, and a "No" leaves every image waiting as it was.
    const bool confirmed = co_await ConfirmOtherPatients(images);
    if (!confirmed) {
        unmark();
        co_return;
    }
    // Each image keeps the device it came from or was given on its tile; the form's goes to
    // those without one. The names go with the ids, so the record and the caption name the
    // device and modality the image is filed under.
    const auto device = mDevices ? mDevices->FirstOrNone([this](const auto& d) { return d && d->Id == mDeviceId; })
                                 : std::nullopt;
    const auto modality =
        mModalities ? mModalities->FirstOrNone([this](const auto& m) { return m && m->Id == mModalityId; }) : std::nullopt;
    const auto devices = mDevices ? mDevices->Snapshot() : ImgFiling::DeviceList();
    const auto modalities = mModalities ? mModalities->Snapshot() : ImgFiling::ModalityList();
    const auto patient = PatientToSaveTo();
    std::exception_ptr failure;
    std::vector<StorageMgr::DirtyImgSave> outcomes;
    try {
        for (const auto& img : images) {
            if (!img) continue;
            if (patient) ImgFiling::FileUnderPatient(*img, *patient);
            else img->PatientId = mPatientId;
            img->LocationId = mLocationId;
            if (mOverrideDateTime) img->CaptureDate = mCaptureDateMillis;
            ImgFiling::FileUnderOwnDevice(*img, devices, modalities, device ? *device : nullptr,
                                          modality ? *modality : nullptr);
            auto rewrite = [store, img] { store->SerializeUnsavedImgAsync(*img); };
            co_await Background(std::move(rewrite));
        }
        btnSave->IsEnabled(false);
        btnSave->Content("Saving...");
        auto save = [store] { return store->SaveDirtyImgsAsync(); };
        outcomes = co_await Background(std::move(save));
    } catch (...) {
        failure = std::current_exception();
    }
    const auto restorePage = [this] {
        btnSave->IsEnabled(true);
        btnSave->Content("Save");
        btnCancel->IsEnabled(true);
    };
    if (failure) {
        // A failed save leaves the images waiting: the user sees why and can save again.
        std::string message = "The images could not be saved.";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& ex) {
            message = ex.what();
        } catch (...) {
        }
        unmark();
        restorePage();
        App::LogTelemetry({"SaveImgsPage.UpsertImgs() failed", Outbound::ErrorCode::Of(failure)});
        const std::string content = "The images could not be saved: " + message;
        co_await ShowSaveFailed(content, images);
        co_return;
    }
    // An image counts as saved only when its save ran to the end and left it clean; a
    // background transfer that failed leaves it dirty without a raised failure.
    std::vector<ImgPtr> failed;
    std::vector<std::string> reasons;
    bool toldByStore = true;
    for (const auto& outcome : outcomes) {
        const ImgPtr& img = outcome.Image;
        if (!img) continue;
        if (outcome.Result.Succeeded() && !img->IsDirty) {
            store->DirtyImgs()->Remove(img);
            continue;
        }
        img->IsInProgress(false);
        img->IsSaving(false);
        failed.push_back(img);
        // Offline and an expired sign-in were told to the user by the store already, unless
        // the store skipped its time-out handling for this call.
        const auto kind = outcome.Result.Outcome;
        if (kind != DataStoreCallOutcome::Offline && !outcome.Result.UserTold) toldByStore = false;
        std::string reason = outcome.Result.FailureMessage;
        if (reason.empty()) {
            reason = outcome.Result.Succeeded() ? "its upload did not complete"
                                                : std::string("not saved (") + ToString(kind) + ")";
        }
        reasons.push_back(reason);
    }
    if (!failed.empty()) {
        unmark();
        restorePage();
        const size_t savedCount = outcomes.size() - failed.size();
        std::string content = std::to_string(failed.size()) + " of " + std::to_string(outcomes.size()) +
                              (outcomes.size() == 1 ? " image" : " images") + " could not be saved";
        if (savedCount > 0) content += "; " + std::to_string(savedCount) + " saved";
        content += ":";
        for (size_t i = 0; i < failed.size(); ++i) {
            const auto& img = failed[i];
            // Staff know an image by what they see of it, not by its stored name.
            content += "\n" + img->StaffLabel() + ": " + reasons[i];
        }
        App::LogTelemetry({"SaveImgsPage.UpsertImgs() failed for some images:",
                           Outbound::Count{"images", static_cast<int64_t>(failed.size())}});
        if (!toldByStore) co_await ShowSaveFailed(content, failed);
        co_return;
    }
    if (chkSetAsDefaultDevice->IsChecked()) {
        const auto user = UserName();
        const auto chosen = comboDevice->SelectedItem();
        const auto* d = std::any_cast<std::shared_ptr<Device>>(&chosen);
        if (user && !user->empty() && d && *d && !(*d)->Id.IsEmpty()) {
            UserSettingsHelper::SetDefaultDevice(user, (*d)->Id.ToString());
        }
    }
    if (auto* f = Frame(); f && f->Content().get() == this) {
        btnSave->IsEnabled(true);
        btnSave->Content("Save");
        btnCancel->IsEnabled(false);
        ReturnToCurrentView();
    }
}

} // namespace TalWinRT
