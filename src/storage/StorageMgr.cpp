/*
 * Creates and hands out the one store, connects it to the lower layers, empties the bound lists
 * when the patient changes or the session ends, and moves work onto the UI thread. The adapters
 * registered below look the store up on each call instead of holding a pointer to it. List
 * pointers are copied under mListsMutex and the lists are then changed with that lock released.
 */
#include "storage/StorageMgr.h"

#include "cloud/api/SessionHooks.h"
#include "model/Device.h"
#include "model/Img.h"
#include "model/Location.h"
#include "model/Modality.h"
#include "model/ModalityType.h"
#include "model/Patient.h"
#include "model/Utils.h"
#include "platform/runtime/Dispatcher.h"
#include "appcore/App.h"
#include "storage/DataStoreHooks.h"
#include "platform/runtime/GuardedSlot.h"

namespace TalWinRT {

namespace {

Platform::Runtime::GuardedSlot<StorageMgr> gInstance;

template <class C>
void ClearIfPresent(const std::shared_ptr<C>& list) {
    // Null means the list was never loaded, so there is nothing to empty.
    if (list) list->Clear();
}

// The store's error log as the data model's reporting sink. It follows Instance(), so a
// fresh instance installed by a test receives the reports too.
class ErrorLogSink final : public IErrorLogSink {
public:
    void WriteToErrorLogAsync(const std::string& category, const std::string& exception,
                              const std::string& desc) override {
        StorageMgr::Instance()->WriteToErrorLogAsync(category, exception, desc);
    }
};

// The cloud client waits for the handling and then fails its request with "Session
// expired" whatever happened, and must not be thrown at from here: a failed logout has
// already been written to the auth-session log by the handler.
class TimeoutHandling final : public ISessionTimeoutHandling {
public:
    void HandleSessionTimeoutAsync(const std::string& source, const std::string& detail, bool showDialog) override {
        try {
            // The returned outcome is dropped, so Renewed, Handled and Skipped look alike to the
            // cloud client.
            StorageMgr::HandleSessionTimeoutAsync(source, detail, showDialog);
        } catch (...) {
        }
    }
};

} // namespace

// The lists made here exist from the start; the others stay null until a load stores one.
StorageMgr::StorageMgr()
    : mSelectedImgs(std::make_shared<ImgCollection>()),
      mTransferImgs(std::make_shared<ImgCollection>()),
      mFilthyImgs(std::make_shared<ImgCollection>()),
      mUnsavedImgs(std::make_shared<ImgCollection>()),
      mDirtyImgs(std::make_shared<ImgCollection>()),
      mPrintImgs(std::make_shared<ImgCollection>()),
      mImgTypes(std::make_shared<TextCollection>()),
      aUnsavedFolder(App::aUnsavedFolder.Get()),
      aUploadingFolder(App::aUploadingFolder.Get()),
      aImgInboxFolder(App::aImgInboxFolder.Get()),
      aAppFolder(App::aAppFolder.Get()) {
    RegisterDataStoreOperations();
}

std::shared_ptr<StorageMgr> StorageMgr::Instance() {
    // Plain new, because std::make_shared cannot reach the private constructor.
    return gInstance.GetOrCreate([] { return std::shared_ptr<StorageMgr>(new StorageMgr()); });
}

std::shared_ptr<StorageMgr> StorageMgr::InstallFreshInstance() {
    auto fresh = std::shared_ptr<StorageMgr>(new StorageMgr());
    gInstance.Set(fresh);
    // The guard is static and outlives an instance. Without this reset, a time-out handled 3
    // seconds earlier would still suppress the new instance's first one, the window being 10
    // seconds.
    sSessionTimeoutHandling.store(0);
    sDataStoreRefreshRetrying.store(0);
    sLastSessionTimeoutHandledAt.reset();
    return fresh;
}

void StorageMgr::RegisterWithLowerLayers() {
    Utils::SetErrorLogSink(std::make_shared<ErrorLogSink>());
    SessionHooks::RegisterTimeoutHandling(std::make_shared<TimeoutHandling>());
    RegisterReferenceDataWithLowerLayers();
    RegisterUploadWithImgPipeline();
}

std::shared_ptr<Patient> StorageMgr::CurrentPatient() const {
    std::lock_guard lock(mPatientMutex);
    return mCurrentPatient;
}

void StorageMgr::CurrentPatient(std::shared_ptr<Patient> patient) {
    ClearIfPresent(SelectedImgs());
    ClearIfPresent(Imgs());
    // Reads the slot directly, since FundusImgs() would build a new list from Imgs.
    ClearIfPresent(Get(mFundusImgs));
    ClearIfPresent(TransferImgs());
    ClearIfPresent(ImgTypes());
    // Locked only after the lists are emptied: the mutex is not recursive, so code run by a Clear
    // that reads CurrentPatient() would deadlock. Until here readers still get the old patient.
    std::lock_guard lock(mPatientMutex);
    mCurrentPatient = std::move(patient);
}

void StorageMgr::ClearCollectionsForLogout() {
    CurrentPatient(nullptr);
    ClearIfPresent(Patients());
    ClearIfPresent(Imgs());
    ClearIfPresent(ImgTypes());
    ClearIfPresent(ActivityFeed());
    ClearIfPresent(Locations());
    ClearIfPresent(Devices());
    ClearIfPresent(Modalities());
}

void StorageMgr::ReplaceModalityTypes(std::shared_ptr<const ModalityTypeList> next) {
    std::lock_guard lock(mListsMutex);
    // Only the pointer changes, so a reader holding the earlier list keeps it intact.
    mModalityTypes = std::move(next);
}

void StorageMgr::RunOnUiThreadAsync(const std::function<void()>& action) {
    const auto ui = Platform::Runtime::Dispatcher::Ui();
    // Queuing from the UI thread and then waiting would block that thread on itself.
    if (!ui || ui->HasThreadAccess()) {
        action();
        return;
    }
    ui->RunAndWait([&action] { action(); });
}

void StorageMgr::RefreshDisplayedActivity() {
    if (!App::aCacheEnabled.load()) {
        return;
    }
    const auto ui = Platform::Runtime::Dispatcher::Ui();
    if (!ui) {
        return;
    }
    // The page is looked up inside the queued work, so the one shown at that moment is reloaded.
    ui->RunAndWait([] {
        const auto content = DataStoreHooks::WindowContent();
        if (!content) return;
        if (const auto page = content->ShownActivityFeedPage()) {
            page->LoadActivityFeed();
        }
    });
}

} // namespace TalWinRT
