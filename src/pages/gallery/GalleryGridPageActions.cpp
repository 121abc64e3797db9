/*
 * Carries out what the user asks of gallery images and of the open patient: delete, save, close,
 * transfer, compare, export and leaving with unsaved work. The ways to open the image menu meet in
 * OpenImageActions, which adds the image to mGallerySelectedItems, the selection that most actions
 * then read. Longer flows are coroutines that hand questions, file work and cloud calls to
 * Background and look at mAlive on return before touching the page again. mImgs holds the
 * gallery's images and mSelectedImgs those open in the viewers, so a delete has to take an image
 * out of both.
 */
#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "cloud/settings/ConfigService.h"
#include "model/Patient.h"
#include "model/Utils.h"
#include "pages/common/OtherPatientQuestion.h"
#include "platform/storage/StorageFile.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/IFolderPicker.h"
#include "platform/xaml/Window.h"
#include "shell/GlobalHandlers.h"
#include "storage/ImgLoadMgr.h"
#include "storage/PatientMatching.h"
#include "storage/StorageMgr.h"

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <thread>

// Image actions, deleting images and the patient, and leaving with unsaved images.

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;

namespace {

// An image already marked ignored, or one whose save is running, does not count as unsaved, so
// leaving the page does not ask about it.
bool IsDirtyImg(const Img& img) { return img.IsDirty && !img.ignored && !img.IsSaving(); }
// This is not the opposite of IsDirtyImg: an ignored image is neither, and so is a dirty one that
// is being saved.
bool IsSavedImg(const Img& img) { return !img.IsDirty && !img.ignored; }

void ShowAtActions(const std::shared_ptr<Flyout>& flyout, const std::shared_ptr<AppBarButton>& at) {
    if (flyout && at) flyout->ShowAt(*at);
}

} // namespace

// ---- Opening the menu

void GalleryGridPage::GalleryImgScv_RightTapped(FrameworkElement& sender, RightTappedRoutedEventArgs& e) {
    // A suppressed tap is still marked handled, so it is used up here and opens no menu.
    if (ShouldSuppressRightTap()) {
        e.Handled = true;
        return;
    }
    auto* scv = dynamic_cast<ScrollViewer*>(&sender);
    if (!scv) return;
    if (auto* image = GetScrollViewerImage(scv)) mSelectedImageElement = image;
    const std::any context = sender.DataContext();
    // The pointer form of any_cast gives null instead of throwing when the context holds something
    // else. OpenImageActions then returns without opening the menu and leaves the event unhandled.
    const auto* img = std::any_cast<ImgPtr>(&context);
    OpenImageActions(sender, img ? *img : nullptr, e);
}

void GalleryGridPage::GalleryImg_RightTapped(FrameworkElement& sender, RightTappedRoutedEventArgs& e) {
    if (ShouldSuppressRightTap()) {
        e.Handled = true;
        return;
    }
    auto* image = dynamic_cast<ImageElement*>(&sender);
    if (!image) return;
    mSelectedImageElement = image;
    const std::any context = sender.DataContext();
    const auto* img = std::any_cast<ImgPtr>(&context);
    OpenImageActions(sender, img ? *img : nullptr, e);
}

void GalleryGridPage::GalleryThumbnail_RightTapped(FrameworkElement& sender, const ImgPtr& img, RightTappedRoutedEventArgs& e) {
    if (!img) return;
    // The menu's image actions that work on a viewer find the image's own, or none.
    mSelectedImageElement = GetGalleryImageElement(img);
    OpenImageActions(sender, img, e);
}

void GalleryGridPage::ContextMenuKey_Pressed(ContextMenuKeyEventArgs& e) {
    // Only the page on the screen answers, and only while no menu or dialog is over it.
    if (!Widget() || !Widget()->isVisible() || QApplication::activePopupWidget() || QApplication::activeModalWidget()) return;
    if (!mSelectedImg) return;
    auto* image = GetGalleryImageElement(mSelectedImg);
    if (!image) return;
    mSelectedImageElement = image;
    // The key borrows the event type of a right tap so that both ways share OpenImageActions.
    // Handled is copied back afterwards, so the key counts as used only if the menu's path took
    // the image.
    RightTappedRoutedEventArgs asked{image, false};
    OpenImageActions(*image, mSelectedImg, asked);
    e.Handled = asked.Handled;
}

void GalleryGridPage::OpenImageActions(FrameworkElement& sender, const ImgPtr& img, RightTappedRoutedEventArgs& e) {
    if (!img) return;
    mSelectedImg = img;
    // The image joins the selection rather than replacing it, so the menu acts on the others
    // already selected too. Contains keeps it from entering twice: a duplicate would raise the
    // count that decides between the single and the multiple delete.
    if (!mGallerySelectedItems->Contains(std::any(img))) mGallerySelectedItems->Append(std::any(img));
    if (ImageActionsFlyout) {
        ImageActionsFlyout->Placement(FlyoutPlacementMode::Right);
        ImageActionsFlyout->ShowAt(sender);
    }
    e.Handled = true;
}

// ---- Deleting

void GalleryGridPage::ImageActionsDelete_Click() { Start(ImageActionsDeleteAsync()); }

// One selected image is confirmed in a flyout, and btnImageDeleteConfirmed_Click carries on from
// there. Two or more are confirmed in a dialog and deleted right here. With nothing selected it
// does nothing.
GalleryGridPage::UiTask<> GalleryGridPage::ImageActionsDeleteAsync() {
    const size_t n = mGallerySelectedItems->Size();
    if (n == 1) {
        // The question stands at the image's viewer, or at the strip for an image the menu
        // was opened on there without a viewer of its own: asked nowhere, a Delete would do
        // nothing the user can see.
        FrameworkElement* anchor = mSelectedImageElement;
        if (!anchor && GalleryThumbnailGridView) anchor = GalleryThumbnailGridView.get();
        if (mSelectedImg && anchor && ImageDeleteConfirmationFlyout) {
            ImageDeleteConfirmationFlyout->ShowAt(*anchor);
            // The id of the image asked about is kept apart from the selection, so the
            // confirmation deletes that image even if another one is selected while the flyout is
            // open.
            mDeleteAskedImgId = mSelectedImg->Id;
        }
        co_return;
    }
    if (n < 2) co_return;
    // Every image about to go is on screen while the user decides.
    ApplyLayout(4);
    // The text is built before the dialog and captured by value, because the question runs in the
    // background and must not read the page's selection there.
    const std::string count = std::to_string(n);
    auto ask = [count] {
        return Utils::ShowContinueDialogAsync("Are you sure you want to delete these " + count + " selected images?",
                                              "Delete " + count + " images?", "Image delete asked");
    };
    const bool confirmed = co_await Background(std::move(ask));
    // The page may have gone while the user was deciding, so the flag is read before its members
    // are used again.
    if (!*mAlive || !confirmed) co_return;
    co_await DeleteSelected();
    if (!*mAlive) co_return;
    UpdateSelectedThumbnails();
}

GalleryGridPage::UiTask<> GalleryGridPage::btnImageDeleteConfirmed_Click(Button& sender) {
    // Taking the id out clears it in the same step, so a second click on the button finds nothing
    // left to delete.
    const std::optional<Guid> asked = std::exchange(mDeleteAskedImgId, std::nullopt);
    // The button sits in a panel of the confirmation flyout: closing that flyout.
    (void)sender;
    if (ImageDeleteConfirmationFlyout && ImageDeleteConfirmationFlyout->IsOpen()) ImageDeleteConfirmationFlyout->Hide();
    if (!asked || !mImgs) co_return;
    // The image is looked up again by id because the list may have changed since the question. If
    // it is no longer there, nothing is deleted.
    const auto img = mImgs->FirstOrNone([&](const ImgPtr& i) { return i && i->Id == *asked; });
    if (img) co_await Delete(*img);
}

// Meant to be called after the gallery's list has changed. It leaves the flyout open while the
// image is still listed, and hides it once the image is gone or there is no list at all, so that
// no question stands for an image the page no longer has.
void GalleryGridPage::CloseDeleteConfirmationIfItsImageLeft() {
    if (!mDeleteAskedImgId || !ImageDeleteConfirmationFlyout || !ImageDeleteConfirmationFlyout->IsOpen()) return;
    const Guid asked = *mDeleteAskedImgId;
    if (mImgs && mImgs->FirstOrNone([&](const ImgPtr& i) { return i && i->Id == asked; })) return;
    ImageDeleteConfirmationFlyout->Hide();
}

// Waits for a running upload of the image and returns true once it has ended. If the time limit
// passes first, the user is told and the result is false, which callers take as a reason to leave
// the image alone. The image must not be null, as its id is read at once.
GalleryGridPage::UiTask<bool> GalleryGridPage::AwaitSaveEnd(ImgPtr img) {
    const Guid id = img->Id;
    // On the pool, bounded: the upload's claim is let go by its holder only.
    auto wait = [id] {
        const auto until = std::chrono::steady_clock::now() + kDeleteWaitForSave;
        // The claim is polled every 50 milliseconds on a background thread, so the UI stays
        // responsive. The steady clock keeps the limit independent of changes to the system time.
        while (StorageMgr::IsUploadingNow(id) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Asked once more after the loop, so an upload that ended just as the time ran out still
        // counts as ended.
        return !StorageMgr::IsUploadingNow(id);
    };
    const bool ended = co_await Background(std::move(wait));
    if (!*mAlive || ended) co_return ended;
    auto tell = [] {
        Utils::ShowInfoDialogAsync("The image is being saved and could not be deleted. Please try again once it is saved.",
                                   "Delete Failed");
    };
    co_await Background(std::move(tell));
    co_return false;
}

// Decides whether a cloud delete is needed. A clean image counts as stored, and a dirty one with
// no save running before counts as not stored. Only a dirty image whose save had been running
// needs the lookup, because its own IsDirty flag may not show what that save achieved.
GalleryGridPage::UiTask<bool> GalleryGridPage::IsInCloud(ImgPtr img, bool wasSaving) {
    if (!img->IsDirty) co_return true;
    if (!wasSaving) co_return false;
    // The save that ran may have stored the image through another copy of its record.
    auto stored = [img] {
        try {
            return StorageMgr::HasCloudRecord(*img);
        } catch (const std::exception&) {
            return true; // not known: the cloud delete says
        }
    };
    co_return co_await Background(std::move(stored));
}

// Takes the image off the page first, then removes its local files, then deletes it in the cloud
// if it is there. True means nothing is left to delete, which includes an image that was never in
// the cloud. False means the image was not deleted, or the page went away before the flow was
// through.
GalleryGridPage::UiTask<bool> GalleryGridPage::Delete(ImgPtr selectedImg) {
    if (!selectedImg || !mImgs) co_return false;
    auto store = StorageMgr::Instance();
    // A save of the image that runs ends first: deleted under it, its upload would record
    // the image in the cloud again.
    const bool wasSaving = StorageMgr::IsUploadingNow(selectedImg->Id);
    if (wasSaving) {
        const bool ended = co_await AwaitSaveEnd(selectedImg);
        if (!*mAlive || !ended) co_return false;
    }
    // The position is remembered before removal so that DeleteInCloud can put the image back in
    // its place if the cloud refuses. It is -1 when the image was not in the list.
    const std::ptrdiff_t at = mImgs->IndexOf(selectedImg);
    if (at >= 0) mImgs->RemoveAt(static_cast<size_t>(at));
    UpdateSelectedThumbnails();
    if (const auto open = mSelectedImgs->IndexOf(selectedImg); open >= 0) mSelectedImgs->RemoveAt(static_cast<size_t>(open));

    // Every record of the image goes: one left in "uploading" would be uploaded again.
    auto removeFiles = [store, selectedImg] { store->DeleteEveryRecordFileOf(*selectedImg); };
    co_await Background(std::move(removeFiles));
    if (!*mAlive) co_return false;
    const bool inCloud = co_await IsInCloud(selectedImg, wasSaving);
    if (!*mAlive) co_return false;
    if (!inCloud) co_return true;
    const bool deleted = co_await DeleteInCloud(selectedImg, at);
    co_return deleted;
}

// Hides the image during the call and returns whether the cloud deleted it. On failure it undoes
// the caller's removal from mImgs, using formerIndex. The image is not opened in a viewer again.
GalleryGridPage::UiTask<bool> GalleryGridPage::DeleteInCloud(ImgPtr img, std::ptrdiff_t formerIndex) {
    auto store = StorageMgr::Instance();
    img->IsHidden = true;
    DataStoreMethodArgs args;
    args.Img = img;
    auto call = [store, args] { return store->CallDataStoreAsync(DataStoreMethod::DeleteImgAsync, args); };
    DataStoreCallResult result;
    try {
        result = co_await Background(std::move(call));
    } catch (const std::exception& ex) {
        // An exception is turned into a failed outcome, so a thrown error and a reported one go
        // through the same restore and message below.
        result.Outcome = DataStoreCallOutcome::Failed;
        result.FailureMessage = ex.what();
    }
    // Without the page there is no list to restore and nobody to tell, so only the result is
    // passed on.
    if (!*mAlive) co_return result.Succeeded();
    if (result.Succeeded()) co_return true;
    // Not deleted in the cloud: the image is back at the next load, so it stays on the page.
    img->IsHidden = false;
    if (mImgs && !mImgs->Contains(img)) {
        // The list may have become shorter during the call, so the position is limited to its
        // size: a former index of 7 in a list that now has 5 images inserts at 5, the end. A
        // negative index also goes to the end.
        const size_t at = formerIndex >= 0 ? std::min(static_cast<size_t>(formerIndex), mImgs->Size()) : mImgs->Size();
        mImgs->Insert(at, img);
        UpdateSelectedThumbnails();
    }
    // Other outcomes without success still put the image back, but show no message here.
    if (result.Outcome == DataStoreCallOutcome::Failed) {
        auto tell = [] {
            Utils::ShowErrorDialogAsync("The image could not be deleted. Please try again.", "Delete Failed",
                                        "Image could not be deleted");
        };
        co_await Background(std::move(tell));
    }
    co_return false;
}

GalleryGridPage::UiTask<> GalleryGridPage::DeleteSelected() {
    auto store = StorageMgr::Instance();
    // The ids are copied first, so the loop does not depend on the selection staying the same
    // while images are removed and background work is awaited.
    std::vector<Guid> ids;
    for (const auto& img : mGallerySelectedItems->SnapshotOf<ImgPtr>()) {
        if (img) ids.push_back(img->Id);
    }
    for (const Guid id : ids) {
        const auto found = mSelectedImgs->FirstOrNone([id](const ImgPtr& img) { return img && img->Id == id; });
        if (!found) continue;
        ImgPtr img = *found;
        try {
            const bool wasSaving = StorageMgr::IsUploadingNow(img->Id);
            if (wasSaving) {
                const bool ended = co_await AwaitSaveEnd(img);
                if (!*mAlive) co_return;
                // The save outlasted the wait, so this image stays where it is and the next one is
                // tried.
                if (!ended) continue;
            }
            if (const auto open = mSelectedImgs->IndexOf(img); open >= 0) mSelectedImgs->RemoveAt(static_cast<size_t>(open));
            const std::ptrdiff_t at = mImgs ? mImgs->IndexOf(img) : -1;
            if (at >= 0) mImgs->RemoveAt(static_cast<size_t>(at));
            const bool inCloud = co_await IsInCloud(img, wasSaving);
            if (!*mAlive) co_return;
            if (inCloud) {
                co_await DeleteInCloud(img, at);
                if (!*mAlive) co_return;
            }
            // Reached whether or not the cloud delete succeeded, and also for images that were
            // never in the cloud. In Delete the files go before the cloud call.
            auto removeFiles = [store, img] { store->DeleteEveryRecordFileOf(*img); };
            co_await Background(std::move(removeFiles));
            if (!*mAlive) co_return;
        } catch (const std::exception& ex) {
            // One image that fails does not keep the others.
            Utils::StartWriteErrorLog(ErrorCategory::Image, ex.what(), "DeleteSelected failed for " + id.ToString());
        }
    }
}

// ---- Deleting the patient

bool GalleryGridPage::IsCurrentPatient(const Guid& patientId) {
    const auto current = StorageMgr::Instance()->CurrentPatient();
    return current && current->Id() == patientId;
}

// Works in stages, each of which can end the flow: check that the page's images belong to the
// current patient, ask what to do with the saved images, ask about the patient, delete in the
// cloud, and leave the page. The patient is held from the start and compared by id with the
// current one after each answer.
GalleryGridPage::UiTask<> GalleryGridPage::DeletePatientFlowAsync() {
    auto store = StorageMgr::Instance();
    const auto patient = store->CurrentPatient();
    // The count and the deletes go by the images this page loaded for this patient: a
    // patient whose images are not known is not deleted.
    if (!patient || mImgsPatientId.IsEmpty() || patient->Id() != mImgsPatientId || !mImgs) {
        auto tell = [] {
            Utils::ShowErrorDialogAsync("The patient's images could not be loaded, so the patient cannot be deleted.",
                                        "Delete Patient", "Patient delete refused: images not loaded");
        };
        co_await Background(std::move(tell));
        co_return;
    }
    const std::string name = patient->Firstname.value_or("") + " " + patient->Lastname.value_or("");
    // Only saved images are counted and offered for transfer or deletion. Unsaved and ignored ones
    // do not show up in the number the user sees.
    std::vector<ImgPtr> saved;
    for (const auto& img : mImgs->Snapshot()) {
        if (img && IsSavedImg(*img)) saved.push_back(img);
    }
    const std::string n = std::to_string(saved.size());
    if (!saved.empty()) {
        auto choose = [name, n] {
            return Utils::ShowCustomChoiceDialogAsync("Warning: " + name + " has " + n + " saved images!" +
                                                          "\nTransfer or Delete All Images?",
                                                      "Delete Patient", "Transfer Images", "Delete All Images", true);
        };
        // The answer "1" stands for the transfer and "2" for deleting all images. No answer, or a
        // different one, falls through to the confirmation for the patient.
        const std::optional<std::string> answer = co_await Background(std::move(choose));
        if (!*mAlive || !IsCurrentPatient(patient->Id())) co_return;
        // Cancel keeps the images and goes on to the patient's own confirmation.
        if (answer == "1") {
            co_await TransferAllForPatientDelete(saved);
            co_return;
        }
        if (answer == "2") {
            auto confirmAll = [n] {
                return Utils::ShowContinueDialogAsync(n + " images will be deleted. Press continue to confirm.",
                                                      "Delete All Images", "Delete of all images asked");
            };
            const bool all = co_await Background(std::move(confirmAll));
            if (!*mAlive || !all || !IsCurrentPatient(patient->Id())) co_return;
            // A failed image does not stop the loop. If the second of three fails, the third is
            // still deleted, but the flag stays false and the patient is kept.
            bool everyDeleted = true;
            for (const auto& img : saved) {
                const bool deleted = co_await Delete(img);
                if (!*mAlive) co_return;
                everyDeleted = everyDeleted && deleted;
            }
            // A patient whose images are still in the cloud is not deleted.
            if (!everyDeleted) co_return;
        }
    }
    auto confirm = [name, patientId = patient->Id()] {
        return Utils::ShowContinueDialogAsync("Are you sure you want to delete " + name + "?", "Delete Patient",
                                              OutboundEvent("Patient delete asked", Outbound::Id{"patientId", patientId}));
    };
    const bool sure = co_await Background(std::move(confirm));
    if (!*mAlive || !sure || !IsCurrentPatient(patient->Id())) co_return;
    // By now the saved images have been deleted, or the user chose to go on with them still there,
    // or there were none.
    DataStoreMethodArgs args;
    args.Patient = patient;
    auto call = [store, args] { return store->CallDataStoreAsync(DataStoreMethod::DeletePatientAsync, args); };
    DataStoreCallResult result;
    try {
        result = co_await Background(std::move(call));
    } catch (const std::exception& ex) {
        result.Outcome = DataStoreCallOutcome::Failed;
        result.FailureMessage = ex.what();
    }
    if (!*mAlive) co_return;
    if (!result.Succeeded()) {
        // The patient is still there: the page stays on it.
        if (result.Outcome == DataStoreCallOutcome::Failed) {
            auto tell = [] {
                Utils::ShowErrorDialogAsync("The patient could not be deleted. Please try again.", "Delete Failed",
                                            "Patient could not be deleted");
            };
            co_await Background(std::move(tell));
        }
        co_return;
    }
    // Until this is cleared, the store still names the deleted patient as the current one, so it
    // happens before the next page opens.
    store->CurrentPatient(nullptr);
    if (auto* f = PageFrame()) GlobalHandlers::GlobalNavToPage(*f, PageTypes::SelectPatientPage, false);
}

// Fills the store's transfer list with the saved images and opens the page that manages them. The
// patient is not deleted here: the calling flow ends after the transfer has been prepared.
GalleryGridPage::UiTask<> GalleryGridPage::TransferAllForPatientDelete(std::vector<ImgPtr> saved) {
    auto store = StorageMgr::Instance();
    App::UpdateLiveTower(true, "Preparing Transfer...", false);
    store->TransferImgs()->Clear();
    for (const auto& img : saved) {
        store->TransferImgs()->Append(img);
        // Only images without their HD bitmap are loaded. The image is already in the list at this
        // point, so a failed load is logged and the image is still offered for transfer.
        if (!img->HdBitmap()) {
            try {
                co_await LoadOpenedHdAsync(img);
            } catch (const std::exception& ex) {
                Utils::StartWriteErrorLog(ErrorCategory::Image, ex.what(), "Preparing transfer failed");
            }
            if (!*mAlive) co_return;
        }
    }
    App::UpdateLiveTower(false, "", false);
    if (auto* f = PageFrame()) GlobalHandlers::NavToManageImgsPage(*f, PageTypes::ManageImgsPage, false, true);
}

// ---- Leaving with unsaved images

GalleryGridPage::UiTask<> GalleryGridPage::NavigateAwayWithUnsaved() {
    auto store = StorageMgr::Instance();
    // The list is rebuilt from the gallery's present state. If there is no gallery list, the
    // unsaved images gathered earlier are kept and used.
    if (mImgs) {
        dirtyImgs.clear();
        for (const auto& img : mImgs->Snapshot()) {
            if (img && IsDirtyImg(*img)) dirtyImgs.push_back(img);
        }
    }
    if (dirtyImgs.empty()) {
        if (auto* f = PageFrame()) GlobalHandlers::GlobalSearchButtonHandler(*f);
        co_return;
    }
    auto ask = [] {
        return Utils::ShowContinueSaveDialogAsync(
            "Some images have not been saved. Do you still want to leave this patient?\nThese images will be marked as Unsaved.",
            "Unsaved Images Detected", "Leaving with unsaved images asked");
    };
    // The answer "continue" keeps the images as unsaved and leaves, "save" opens the save page,
    // and any other answer stays on this page with nothing changed.
    const std::string answer = co_await Background(std::move(ask));
    if (!*mAlive) co_return;
    if (answer == "continue") {
        // The loop runs over a copy because dirtyImgs is a member and could be rebuilt while an
        // image is being written in the background.
        const std::vector<ImgPtr> leaving = dirtyImgs;
        int notKept = 0;
        for (const auto& img : leaving) {
            // Set before the snapshot is taken, so that the written file carries the mark as well.
            // It is taken back below if the file could not be written.
            img->ignored = true;
            // The file is written from a copy taken here: the page's own work (a viewer
            // finishing its load) changes the record on the UI thread meanwhile.
            auto snapshot = std::make_shared<const Img>(*img);
            // The order matters: the image is passed on as unassigned only after its unsaved file
            // has been written. If writing fails, the second step is skipped and the image counts
            // as not kept.
            auto keep = [store, img, snapshot] {
                if (!store->SerializeUnsavedImgAsync(*snapshot)) return false;
                store->SaveUnassignedImgAsync(img, false);
                return true;
            };
            bool kept = false;
            try {
                kept = co_await Background(std::move(keep));
            } catch (const std::exception& ex) {
                Utils::StartWriteErrorLog(ErrorCategory::Save, ex.what(), "NavigateAwayWithUnsaved: keeping an image failed");
            }
            if (!*mAlive) co_return;
            if (!kept) {
                // Its unsaved file was not written: leaving now would lose it.
                img->ignored = false;
                ++notKept;
            }
        }
        // One image that could not be kept is enough to stay on the page. Those that were kept
        // remain ignored, so with two of three kept, the next attempt to leave asks about the
        // third only.
        if (notKept > 0) {
            const std::string text = std::to_string(notKept) + (notKept == 1 ? " image" : " images") +
                                     " could not be kept as unsaved. Please save " + (notKept == 1 ? "it" : "them") +
                                     " before leaving this patient.";
            auto tell = [text] { Utils::ShowErrorDialogAsync(text, "Unsaved Images Detected", "Unsaved images could not be kept"); };
            co_await Background(std::move(tell));
            co_return;
        }
        if (auto* f = PageFrame()) GlobalHandlers::GlobalSearchButtonHandler(*f);
        co_return;
    }
    if (answer == "save") {
        // The store's list is what the save page is given to work on, so leftovers from an earlier
        // save are cleared before this page's images go in.
        store->ClearDirtyImgs();
        for (const auto& img : dirtyImgs) store->AddDirtyImg(img);
        if (auto* f = PageFrame()) GlobalHandlers::GlobalNavToPage(*f, PageTypes::SaveImgsPage, false);
    }
}

// ---- Save, close, select all, transfer, compare

void GalleryGridPage::SaveImgs(const std::vector<ImgPtr>& source) {
    auto store = StorageMgr::Instance();
    // Cleared even if nothing is added afterwards, so the store never keeps the images of an
    // earlier request.
    store->ClearDirtyImgs();
    bool added = false;
    // Another patient's images the road saved unassigned: nothing of them is unsaved, yet
    // they are not this patient's either, and "no unsaved images" would read as filed.
    std::vector<ImgPtr> savedUnassigned;
    for (const auto& img : source) {
        if (!img) continue;
        // An image whose save is already running is passed over and not handed to the save page a
        // second time.
        if (img->IsDirty && !img->IsSaving()) {
            store->AddDirtyImg(img);
            added = true;
        } else if (!img->IsDirty && img->IsUnassigned() && IsOfAnotherPatient(img)) {
            savedUnassigned.push_back(img);
        }
    }
    // Unsaved images take precedence: if there are some, the save page opens and the note about
    // images saved unassigned is not shown.
    if (added) {
        if (auto* f = PageFrame()) GlobalHandlers::GlobalNavToPage(*f, PageTypes::SaveImgsPage, true);
    } else if (!savedUnassigned.empty()) {
        Start(OtherPatientQuestion::TellSavedUnassigned(std::move(savedUnassigned), OpenPatient()));
    } else {
        ShowAtActions(NoUnsavedImagesFlyout, StatusBarActionsButton);
    }
}

void GalleryGridPage::SaveSelected() {
    // Without a viewer selected, the selection the user sees is the strip's: the images open
    // in the viewers.
    auto selected = mGallerySelectedItems->SnapshotOf<ImgPtr>();
    if (selected.empty() && mSelectedImgs) selected = mSelectedImgs->Snapshot();
    SaveImgs(selected);
}
// Without a gallery list an empty one is passed, which ends at the flyout saying there are no
// unsaved images.
void GalleryGridPage::SaveAll() { SaveImgs(mImgs ? mImgs->Snapshot() : std::vector<ImgPtr>{}); }
GalleryGridPage::UiTask<> GalleryGridPage::ImageActionsSave_Click() {
    SaveSelected();
    co_return;
}
GalleryGridPage::UiTask<> GalleryGridPage::menuStatusBarSaveAll_Click() {
    SaveAll();
    co_return;
}

// Closing only takes images out of the viewers: they stay in mImgs and keep their files. The ids
// are copied first, as in DeleteSelected, so the loop does not rely on the selection while it
// removes images.
void GalleryGridPage::CloseSelected() {
    std::vector<Guid> ids;
    for (const auto& img : mGallerySelectedItems->SnapshotOf<ImgPtr>()) {
        if (img) ids.push_back(img->Id);
    }
    for (const Guid id : ids) {
        const auto found = mSelectedImgs->FirstOrNone([id](const ImgPtr& img) { return img && img->Id == id; });
        if (!found) continue;
        (*found)->HdBitmap(nullptr);
        if (const auto at = mSelectedImgs->IndexOf(*found); at >= 0) mSelectedImgs->RemoveAt(static_cast<size_t>(at));
    }
    UpdateSelectedThumbnails();
}

void GalleryGridPage::ImageActionsClose_Click() { CloseSelected(); }
void GalleryGridPage::menuStatusBarCloseAll_Click() { CloseAll(); }

// Covers the images open in the viewers, not the whole gallery. Those already selected are skipped
// so that none is listed twice.
void GalleryGridPage::StatusBarSelectAllMenuChoice_Click() {
    for (const auto& img : mSelectedImgs->Snapshot()) {
        if (!mGallerySelectedItems->Contains(std::any(img))) mGallerySelectedItems->Append(std::any(img));
    }
}

void GalleryGridPage::ImageActionsTransfer_Click() {
    auto store = StorageMgr::Instance();
    // The transfer list is emptied first, so it holds just the present selection. With nothing
    // selected it stays empty and no page opens.
    store->TransferImgs()->Clear();
    bool added = false;
    for (const auto& img : mGallerySelectedItems->SnapshotOf<ImgPtr>()) {
        if (!img) continue;
        store->TransferImgs()->Append(img);
        added = true;
    }
    if (added) {
        if (auto* f = PageFrame()) GlobalHandlers::NavToManageImgsPage(*f, PageTypes::ManageImgsPage, false, true);
    }
}

void GalleryGridPage::ImageActionsCompareWithMenuChoice_Click() {
    if (!mSelectedImg) return;
    // The other open images leave the thumbnail selection, so the comparison starts from the
    // chosen image alone.
    for (const auto& img : mSelectedImgs->Snapshot()) {
        if (img != mSelectedImg) mThumbnailSelectedItems->Remove(std::any(img));
    }
    // The mode is switched only when it differs, as the call is a toggle. Layout index 1 below
    // stands for two images per page, which leaves room for the second image to be picked from the
    // thumbnails.
    if (mViewMode != ViewModes::ImageZoom) ToggleViewMode(ViewModes::ImageZoom);
    mIsSyncEnabled = true;
    if (auto* scv = GetImageScrollViewer(mSelectedImageElement)) SetScrollInertia(scv, false);
    FitWidth(mSelectedImageElement, true);
    ApplyLayout(1);
    OpenGridThumbnails();
}

// Splitting pages and docking have no behaviour of their own.
void GalleryGridPage::ImageActionsSplitPages_Click() {}
void GalleryGridPage::ImageActionsDockMenuChoice_Click() {}
void GalleryGridPage::ImageActionsDockMenuChoice_Loaded() {}

// ---- Export

GalleryGridPage::UiTask<> GalleryGridPage::ImageActionsExport_Click() {
    // The text is carried out of the handler because co_await cannot be used inside a catch block.
    // An empty message means the export ended without an error to show.
    std::string message;
    try {
        co_await ExportSelected();
    } catch (const std::exception& ex) {
        message = ex.what();
    }
    if (!*mAlive || message.empty()) co_return;
    auto tell = [message] { Utils::ShowErrorDialogAsync(message, "Export Error", "Image export failed"); };
    // The dialog's work is passed as a parameter, not captured: a coroutine copies its parameters
    // into its own frame, while captures would vanish with this temporary lambda before the dialog
    // had finished.
    Start([](auto show) -> UiTask<> { co_await Background(std::move(show)); }(std::move(tell)));
}

// The patient set as the page's data context comes first. The store's current patient is used only
// when that context is missing, null or of another type, so the result can still be null.
std::shared_ptr<Patient> GalleryGridPage::OpenPatient() const {
    const auto context = DataContext();
    if (const auto* open = std::any_cast<std::shared_ptr<Patient>>(&context); open && *open) return *open;
    return StorageMgr::Instance()->CurrentPatient();
}

bool GalleryGridPage::IsOfAnotherPatient(const ImgPtr& img) const {
    // Whose the image is follows what it names and where it is filed, not whether it is
    // saved: the road saves a received object unassigned while it shows in this gallery.
    if (!img) return false;
    const auto open = OpenPatient();
    // With no open patient there is nothing to compare with, so the image does not count as
    // another patient's.
    return open && PatientMatching::NamesAnotherPatient(*img, *open);
}

// Returns the images an action may use for the open patient, in their original order. If none
// belongs to somebody else, no question is asked. With two others among five images, agreeing
// returns all five and declining returns the remaining three, while a selection made up of others
// alone becomes empty.
GalleryGridPage::UiTask<std::vector<GalleryGridPage::ImgPtr>> GalleryGridPage::ImgsForOpenPatient(std::vector<ImgPtr> images,
                                                                                                std::string action,
                                                                                                std::string noText) {
    std::vector<ImgPtr> others;
    for (const auto& img : images) {
        if (IsOfAnotherPatient(img)) others.push_back(img);
    }
    if (others.empty()) co_return images;
    // Holds the page object until this coroutine ends, so that it outlives the question.
    auto self = shared_from_this();
    auto asking = OtherPatientQuestion::Ask(others, OpenPatient(), std::move(action), "under", std::move(noText));
    const bool include = co_await asking;
    if (include) co_return images;
    std::erase_if(images, [&others](const ImgPtr& img) { return std::find(others.begin(), others.end(), img) != others.end(); });
    co_return images;
}

// Reports trouble by throwing a runtime_error with the finished text, which
// ImageActionsExport_Click shows. An empty selection, a declined question or a cancelled folder
// choice ends it without an exception.
GalleryGridPage::UiTask<> GalleryGridPage::ExportSelected() {
    auto selected = mGallerySelectedItems->SnapshotOf<ImgPtr>();
    if (selected.empty()) {
        ShowAtActions(NoSelectedImagesFlyout, StatusBarActionsButton);
        co_return;
    }
    // Each file is named after the open patient and its sidecar is theirs: the folder the
    // practice's records system takes in would file another patient's image under them.
    auto kept = ImgsForOpenPatient(std::move(selected), "Export", "No exports the other images only.");
    selected = co_await kept;
    if (!*mAlive || selected.empty()) co_return;
    auto store = StorageMgr::Instance();
    auto chooseFolder = [] {
        // The configured folder is used without asking unless manual export is switched on.
        // Otherwise, or when none is set, the user picks one, and a cancelled picker leaves the
        // folder empty and ends the export.
        std::optional<Platform::Storage::StorageFolder> folder = ConfigService::GetExportRootFolder(false);
        if (!folder || App::aManualExport.load()) {
            FolderPickerRequest request;
            request.SuggestedStartLocation = PickerLocationId::ComputerFolder;
            request.FileTypeFilter = {".jpg"};
            folder = IFolderPicker::Instance()->PickSingleFolderAsync(request);
        }
        return folder;
    };
    const std::optional<Platform::Storage::StorageFolder> folder = co_await Background(std::move(chooseFolder));
    if (!*mAlive || !folder) co_return;
    const auto patient = store->CurrentPatient();
    // Finding the file ends the export on failure; a failed copy is counted and the next
    // follows. Either way the run ends with one message that says what was exported.
    size_t exported = 0;
    std::vector<std::string> failures;
    std::exception_ptr stopped;
    for (const auto& img : selected) {
        auto copy = [store, img, patient, destination = *folder] {
            // Finding the file stands outside the inner try on purpose: its exception leaves the
            // lambda and stops the run, whereas a copy error is returned as text.
            const std::string path = store->GetLocalHDImgPathAsync(*img, false);
            const auto file = Platform::Storage::StorageFile::GetFileFromPathAsync(path);
            std::string failure;
            try {
                file.CopyAsync(destination, StorageMgr::BuildExportFileName(*img, patient, std::nullopt),
                               Platform::Storage::NameCollisionOption::GenerateUniqueName);
            } catch (const std::exception& ex) {
                failure = ex.what();
            }
            // The sidecar is written only for an image that was copied, and only if XML export is
            // switched on.
            if (failure.empty() && App::aExportXML.load()) store->ExportImgXML(*img, patient);
            return failure;
        };
        std::string failure;
        try {
            failure = co_await Background(std::move(copy));
        } catch (...) {
            // The exception is stored rather than thrown on, because the images exported so far
            // still have to be counted in the message.
            stopped = std::current_exception();
        }
        if (!*mAlive) co_return;
        if (stopped) break;
        if (failure.empty()) {
            ++exported;
        } else {
            failures.push_back(failure);
        }
    }
    if (!stopped && failures.empty()) {
        ShowAtActions(ImageExportCompleteFlyout, StatusBarActionsButton);
        co_return;
    }
    std::string message;
    // With five images selected, three copied and two failed, the text is "3 of 5 images
    // exported." followed by one line for each failure. If nothing was copied, it starts with
    // "Export failed." instead.
    if (exported == 0) {
        message = "Export failed.";
    } else {
        message = std::to_string(exported) + " of " + std::to_string(selected.size()) +
                  (selected.size() == 1 ? " image" : " images") + " exported.";
    }
    for (const auto& failure : failures) message += "\n" + failure;
    if (stopped) {
        try {
            // Throwing the stored exception again is the way to get at its text. One that is not a
            // std::exception has none to give, so nothing is added for it.
            std::rethrow_exception(stopped);
        } catch (const std::exception& ex) {
            message += "\n" + std::string(ex.what());
        } catch (...) {
        }
    }
    throw std::runtime_error(message);
}

} // namespace TalWinRT
