#include "pages/manageimgs/ManageImgsPage.h"

#include "appcore/App.h"
#include "model/Utils.h"
#include "pages/common/OtherPatientQuestion.h"
#include "platform/xaml/Frame.h"
#include "shell/GlobalHandlers.h"
#include "storage/ImgFiling.h"
#include "storage/PatientMatching.h"
#include "storage/StorageMgr.h"

#include <algorithm>
#include <map>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;

Platform::Runtime::UiTask<> ManageImgsPage::btnTransferImgs_Click() {
    // One run at a time: a second press while images are being saved would save them twice.
    if (mTransferRunning) co_return;
    auto self = shared_from_this();
    mTransferRunning = true;
    btnTransferImgs->IsEnabled(false);
    std::exception_ptr failure;
    try {
        co_await TransferImgs();
    } catch (...) {
        failure = std::current_exception();
    }
    mTransferRunning = false;
    btnTransferImgs->IsEnabled(true);
    if (failure) std::rethrow_exception(failure);
}

Platform::Runtime::UiTask<> ManageImgsPage::TransferImgs() {
    auto self = shared_from_this();
    const auto chosen = listViewResults->SelectedItem();
    const auto* patientPtr = std::any_cast<PatientPtr>(&chosen);
    if (!patientPtr || !*patientPtr) {
        txtPatientStatus->Visibility(Visibility::Visible);
        txtPatientStatus->Text("Please select patient");
        co_return;
    }
    if (SliceGridView->SelectedItems().empty()) {
        txtImgStatus->Visibility(Visibility::Visible);
        txtImgStatus->Text("Please select images");
        co_return;
    }
    const PatientPtr selectedPatient = *patientPtr;
    const auto devices = mDevices ? mDevices->Snapshot() : ImgFiling::DeviceList();
    const auto modalities = mModalities ? mModalities->Snapshot() : ImgFiling::ModalityList();
    std::vector<ImgPtr> imgsToSave;
    std::vector<ImgPtr> selected;
    for (const auto& item : SliceGridView->SelectedItems()) {
        const auto* imgPtr = std::any_cast<ImgPtr>(&item);
        if (!imgPtr || !*imgPtr) continue;
        if ((*imgPtr)->DeviceId.IsEmpty() && !ProposedDevice(**imgPtr)) {
            txtImgStatus->Text("Please assign device to image");
            co_return;
        }
        selected.push_back(*imgPtr);
    }
    // The device proposed on a tile becomes the image's with this run, and only if the run
    // saves it: a "No" below or a failed save gives it back.
    std::map<Guid, ImgFiling::DeviceCopy> proposalsTaken;
    for (const auto& img : selected) {
        if (!mTransferImgs || !mTransferImgs->Contains(img)) continue;
        if (const auto proposal = ProposedDevice(*img)) {
            proposalsTaken.emplace(img->Id, ImgFiling::DeviceOf(*img));
            ImgFiling::FileUnderDevice(*img, *proposal, nullptr, modalities);
        }
        // Filed under its device and modality, and named after them in its record and caption.
        ImgFiling::FileUnderOwnDevice(*img, devices, modalities);
        if (!img->Eye || img->Eye->empty()) img->Eye = std::string("OU");
        imgsToSave.push_back(img);
    }
    const auto giveProposalBack = [&proposalsTaken](Img& img) {
        if (const auto it = proposalsTaken.find(img.Id); it != proposalsTaken.end()) ImgFiling::Restore(img, it->second);
    };
    // An image filed under nobody yet (unsaved, or saved unassigned as a received object
    // is) that names another patient would change hands without a word: the user confirms
    // it first, and a "No" leaves every image waiting as it was.
    std::vector<ImgPtr> others;
    for (const auto& img : imgsToSave) {
        if ((img->IsDirty || img->IsUnassigned()) && PatientMatching::NamesAnotherPatient(*img, *selectedPatient)) {
            others.push_back(img);
        }
    }
    if (!others.empty()) {
        auto asking = OtherPatientQuestion::Ask(std::move(others), selectedPatient, "Save", "to",
                                                "No saves nothing and keeps every image waiting.");
        const bool confirmed = co_await asking;
        if (!confirmed) {
            for (const auto& img : imgsToSave) giveProposalBack(*img);
            co_return;
        }
    }
    std::vector<ImgPtr> imgsToRemove;
    std::vector<std::string> failedNames;
    std::vector<Guid> failedIds;
    // Cleared when the store has already told the user why the run stopped.
    bool stoppedUntold = true;
    App::LogTelemetry("TransferImgs");
    // Staff know an image by what they see of it, not by its stored name.
    const auto nameOf = [](const ImgPtr& img) { return img->StaffLabel(); };
    // The images the run reached, the one that stopped it included.
    size_t tried = 0;
    // One image at a time. A failed image goes back to the patient it had, so that a later
    // run with another patient moves only what this run did not.
    for (const auto& img : imgsToSave) {
        ++tried;
        std::string exception;
        bool stopRun = false;
        bool toldByStore = false;
        App::UpdateLiveTower(true, "Saving image", false);
        const auto formerPatient = ImgFiling::PatientOf(*img);
        try {
            ImgFiling::FileUnderPatient(*img, *selectedPatient);
            DataStoreMethodArgs args;
            args.Img = img;
            const auto result = co_await CallStore(DataStoreMethod::UpsertImgAsync, args);
            // The store tells the user itself when it is offline or the sign-in expired, and
            // contains a failed save; the image counts as saved only when it reached the
            // cloud and is clean.
            if (!result.Succeeded()) {
                exception = result.FailureMessage.empty() ? std::string("The image was not saved (") +
                                                                ToString(result.Outcome) + ")"
                                                          : result.FailureMessage;
                // Offline or signed out, every further image would fail the same way.
                stopRun = !result.Ran();
                // Offline is always told; an expired sign-in only when this call's time-out
                // handling ran, not when another one had just shown its dialog.
                toldByStore = result.Outcome == DataStoreCallOutcome::Offline || result.UserTold;
            } else if (img->IsDirty) {
                exception = "The image was not saved: it is still waiting for its upload.";
            }
        } catch (const std::exception& ex) {
            exception = ex.what();
            if (exception.empty()) exception = "Failed to save or transfer image";
        } catch (...) {
            exception = "Failed to save or transfer image";
        }
        if (exception.empty()) {
            App::UpdateLiveTower(false, "Image saved", true);
            imgsToRemove.push_back(img);
            if (App::aAutoExport) {
                auto autoExport = [img, selectedPatient] { StorageMgr::Instance()->AutoExportImg(*img, selectedPatient); };
                co_await Background(std::move(autoExport));
            }
            if (App::aExportXML) {
                auto exportXml = [img, selectedPatient] { StorageMgr::Instance()->ExportImgXML(*img, selectedPatient); };
                co_await Background(std::move(exportXml));
            }
        } else {
            ImgFiling::Restore(*img, formerPatient);
            giveProposalBack(*img);
            // The record the failed save wrote names the new patient: put back too.
            auto restore = [img] { StorageMgr::Instance()->RestoreUnsavedRecords(*img); };
            co_await Background(std::move(restore));
            img->IsInProgress(false);
            img->IsSaving(false);
            App::UpdateLiveTower(false, "Failed to save image", true);
            Utils::StartWriteErrorLog("ManageImgsPage", exception, "Failed to save or transfer image");
            failedNames.push_back(nameOf(img) + ": " + exception);
            failedIds.push_back(img->Id);
            if (stopRun) {
                if (toldByStore) stoppedUntold = false;
                break;
            }
        }
    }
    // A run that stopped never tried the images after the one that stopped it: they are not
    // saved either, and the list says so.
    for (size_t i = tried; i < imgsToSave.size(); ++i) {
        giveProposalBack(*imgsToSave[i]);
        failedNames.push_back(nameOf(imgsToSave[i]) + ": not tried; the transfer stopped before it");
        failedIds.push_back(imgsToSave[i]->Id);
    }
    // The saved images leave the list whatever happened to the others: a retry must not
    // move them again.
    for (const auto& img : imgsToRemove) {
        std::erase(imgsToSave, img);
        if (mTransferImgs) mTransferImgs->Remove(img);
    }
    if (!imgsToRemove.empty()) InitImgGrids(WindowSize().Height);
    ShowWhetherAnyUnsaved();
    if (!failedNames.empty()) {
        if (!stoppedUntold && imgsToRemove.empty()) co_return;
        std::string content = std::to_string(imgsToRemove.size()) + (imgsToRemove.size() == 1 ? " image" : " images") +
                              " saved; not saved:";
        for (const auto& line : failedNames) content += "\n" + line;
        // The unsaved page's action is a save: its failure is told as one.
        const char* title = isTransferMode ? "Transfer Failed" : "Save Failed";
        OutboundEvent report(isTransferMode ? Outbound::FixedText("Image transfer failed")
                                            : Outbound::FixedText("Image save failed"),
                             Outbound::Count{"saved", static_cast<int64_t>(imgsToRemove.size())});
        for (const auto& id : failedIds) report.Add(Outbound::Id{"imageId", id});
        auto tell = [content, title, report] { Utils::ShowErrorDialogAsync(content, title, report); };
        co_await Background(std::move(tell));
        co_return;
    }
    if (mTransferImgs && mTransferImgs->Empty()) {
        imgDevicesLoaded = 0;
        if (!isTransferMode) {
            UpdateProgressRing(progressRingImgs.get(), true);
            auto loadNext = [] { StorageMgr::Instance()->Load30UnsavedImgsAsync(); };
            co_await Background(std::move(loadNext));
            UpdateProgressRing(progressRingImgs.get(), false);
            const auto unsaved = StorageMgr::Instance()->UnsavedImgs();
            if (unsaved && unsaved.get() != mTransferImgs.get()) {
                // The store put a new list in place: the grid follows it.
                mTransferImgs = unsaved;
                SliceGridView->SetItemsSource<ImgPtr>(mTransferImgs, [this](const ImgPtr& i) { return MakeTile(i); });
                InitImgGrids(WindowSize().Height);
            }
            ShowWhetherAnyUnsaved();
            if (unsaved && !unsaved->Empty()) co_return;
        }
        if (auto* f = Frame()) {
            const auto view = App::aCurrentView.Get();
            GlobalHandlers::GlobalNavToPage(*f, view ? *view : std::string(PageTypes::GalleryGridPage), true);
        }
    }
}

} // namespace TalWinRT
