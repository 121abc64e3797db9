#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "capture/CameraMgr.h"
#include "model/ParamsDTO.h"
#include "model/Patient.h"
#include "model/Utils.h"
#include "platform/runtime/Formats.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "platform/xaml/EdgeGesture.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/Panel.h"
#include "platform/xaml/PointerPassThrough.h"
#include "platform/xaml/Window.h"
#include "shell/GlobalHandlers.h"
#include "shell/ShellStatus.h"
#include "storage/StorageMgr.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;

namespace {

bool PanelHolds(Panel& panel, const FrameworkElement* child) {
    for (size_t i = 0; i < panel.ChildCount(); ++i) {
        if (panel.ChildAt(i).get() == child) return true;
    }
    return false;
}

void RemoveFromPanel(Panel& panel, const FrameworkElement* child) {
    for (size_t i = 0; i < panel.ChildCount(); ++i) {
        if (panel.ChildAt(i).get() == child) {
            panel.RemoveAt(i);
            return;
        }
    }
}

} // namespace

void GalleryGridPage::Register() {
    Frame::RegisterPageType<GalleryGridPage>(PageTypes::GalleryGridPage);
}

GalleryGridPage::GalleryGridPage() {
    // The application's own activity indicator and shot overlay, and its settings.
    if (auto* status = ShellStatus::Current()) {
        aLiveTowerProgressRing = status->aLiveTowerProgressRing;
        aLiveTowerProgressText = status->aLiveTowerProgressText;
        aLiveTowerProgressTextGrid = status->aLiveTowerProgressTextGrid;
        aShotOverlayContainerGrid = status->aShotOverlayContainerGrid;
        aShotOverlayImage = status->aShotOverlayImage;
    }
    mAppSettings = &App::mAppSettings();
    print_ImgsPerPage = App::aImgsPerPage.load();
    mThumbnailSelectedItems = SelectedItemList::Make<ImgPtr>();
    mGallerySelectedItems = SelectedItemList::Make<ImgPtr>();
    mThumbnailGroupItems = std::make_shared<ObservableCollection<std::shared_ptr<ThumbnailGroup>>>();
    InitializeComponent();
    navigationHelper = std::make_unique<NavigationHelper>(*this);
    navigationHelper->LoadState.Add([this](NavigationHelper&, LoadStateEventArgs& e) {
        mPendingLoad = navigationHelper_LoadState(e);
    });
    navigationHelper->SaveState.Add([this](NavigationHelper&, SaveStateEventArgs& e) { navigationHelper_SaveState(e); });
    // The page fills the window, so its size is the window's.
    mSizeSubscribed = true;
    AddSizeChanged([this](FrameworkElement&, const SizeChangedEventArgs& e) {
        if (mSizeSubscribed) Window_SizeChanged(e.NewSize);
    });
    edgeGesture = &EdgeGesture::GetForCurrentView();
    InitEdgeGestures();
}

GalleryGridPage::~GalleryGridPage() {
    *mAlive = false;
    // The window may have gone first; only the current one is still there to leave.
    if (mContextMenuKeyWindow && mContextMenuKeyWindow == Window::Current()) {
        mContextMenuKeyWindow->ContextMenuKeyPressed().Remove(mContextMenuKeyToken);
    }
    if (edgeGesture) {
        for (auto [source, token] : mEdgeGestureTokens) source->Remove(token);
    }
    if (mImgs && mImgsToken) mImgs->RemoveCollectionChanged(mImgsToken);
    if (mSubscribedSelectedImgs && mSelectedImgsToken) mSubscribedSelectedImgs->RemoveCollectionChanged(mSelectedImgsToken);
    mRunning.Clear();
}

void GalleryGridPage::InitializeComponent() {
    if (_contentLoaded) return;
    _contentLoaded = true;
    LayoutTable table;
#define TAL_FIELD(name) table.Fields[#name] = LayoutTable::Field(name)
    TAL_FIELD(ImageActionsFlyout); TAL_FIELD(PatientMenuFlyout); TAL_FIELD(ImageDeleteConfirmationFlyout);
    TAL_FIELD(NoSelectionFlyout); TAL_FIELD(NoSelectedImagesFlyout); TAL_FIELD(NoUnsavedImagesFlyout);
    TAL_FIELD(ImageExportCompleteFlyout); TAL_FIELD(ImageActionsCompareWithMenuChoice);
    TAL_FIELD(ImageActionsSaveMenuChoice); TAL_FIELD(ImageActionsExportMenuChoice); TAL_FIELD(ImageActionsCloseMenuChoice);
    TAL_FIELD(ImageActionsPrintMenuChoice); TAL_FIELD(ImageActionsPrintAllMenuChoice);
    TAL_FIELD(ImageActionsTransferMenuChoice); TAL_FIELD(ImageActionsDeleteMenuChoice); TAL_FIELD(PatientBarDelete);
    TAL_FIELD(ImageActionsDockMenuChoice); TAL_FIELD(ImageActionsSyncMenuChoice); TAL_FIELD(btnImageDeleteConfirmed);
    TAL_FIELD(gridParent); TAL_FIELD(ActionBarGrid); TAL_FIELD(MainViewPortGrid); TAL_FIELD(GalleryThumbnailGrid);
    TAL_FIELD(StatusBarGrid); TAL_FIELD(ShotOverlayPlaceholderGrid); TAL_FIELD(printingRoot);
    TAL_FIELD(canvasStatusBarDropZone); TAL_FIELD(canvasLiveTower); TAL_FIELD(InfoBarBorder);
    TAL_FIELD(stackStatusBarFATimer); TAL_FIELD(stackStatusBarButtons); TAL_FIELD(StatusBarImgsPerPagePanel);
    TAL_FIELD(StatusBarLayoutButton); TAL_FIELD(btnStatusBarMotion); TAL_FIELD(StatusBarActionsButton);
    TAL_FIELD(StatusBarOpenThumbnailsButton); TAL_FIELD(btnStartFATimer); TAL_FIELD(btnStopFATimer);
    TAL_FIELD(StatusBarOpenThumbnailsSeparator); TAL_FIELD(StatusBarFATimerSeparator);
    TAL_FIELD(StatusBarSaveAllMenuChoice); TAL_FIELD(StatusBarCloseAllMenuChoice); TAL_FIELD(StatusBarSelectAllMenuChoice);
    TAL_FIELD(StatusBarPrintAllMenuChoice); TAL_FIELD(StatusBarSyncAllMenuChoice); TAL_FIELD(menuStatusBarViewsGridZoom);
    TAL_FIELD(menuStatusBarViewsImageZoom); TAL_FIELD(StatusBarLayoutFlyout); TAL_FIELD(StatusBarItemsPerPageSlider);
    TAL_FIELD(txtFAMinutesInterval); TAL_FIELD(txtFASecondsInterval); TAL_FIELD(txtFAMinutesTotal);
    TAL_FIELD(txtFASecondsTotal); TAL_FIELD(GroupThumbnailsByTypeButton); TAL_FIELD(GroupThumbnailsByDateButton);
    TAL_FIELD(FilterBarUnselectAllButton); TAL_FIELD(FilterBarCloseThumbnailsButton); TAL_FIELD(GalleryThumbnailGridView);
    TAL_FIELD(btnLargeStartFA); TAL_FIELD(CellSizeRect); TAL_FIELD(GalleryGridView); TAL_FIELD(progressRingMain);
    TAL_FIELD(savedStatusMsg); TAL_FIELD(unsavedStatusMsg); TAL_FIELD(txtActionBarUsername);
    TAL_FIELD(txtActionBarPatientName); TAL_FIELD(txtActionBarPatientEmrIdDob); TAL_FIELD(pageTitle);
    TAL_FIELD(InfoBarGrid); TAL_FIELD(PresetEyeGrid); TAL_FIELD(PatientBar); TAL_FIELD(stackActionBarGlobalControls);
    TAL_FIELD(btnActionBarCameraSettings); TAL_FIELD(btnActionBarMontage); TAL_FIELD(btnActionBarImgSave);
    TAL_FIELD(btnActionBarGlobalAdd); TAL_FIELD(btnActionBarGlobalUnsaved); TAL_FIELD(btnActionBarGlobalPatient);
    TAL_FIELD(btnActionBarGlobalMore); TAL_FIELD(menuActionBarGlobalMoreLogout); TAL_FIELD(menuActionBarGlobalMoreHelp);
    TAL_FIELD(menuActionBarGlobalMoreSettings); TAL_FIELD(menuActionBarGlobalMoreExport);
    TAL_FIELD(menuActionBarGlobalAddSnapPhoto); TAL_FIELD(menuActionBarGlobalAddImport);
    TAL_FIELD(menuActionBarGlobalMoreScanImage); TAL_FIELD(menuActionBarImgSave); TAL_FIELD(menuActionBarImgSaveSelected);
    TAL_FIELD(menuActionBarImgSaveAll); TAL_FIELD(flyoutCameraSettings); TAL_FIELD(gridCameraControls);
    TAL_FIELD(gridAdvCameraSettings); TAL_FIELD(chkPresetEye); TAL_FIELD(btnSnapPhoto); TAL_FIELD(btnAdvCameraSettings);
    TAL_FIELD(btnApplyPreset); TAL_FIELD(btnConnect); TAL_FIELD(txtStatus); TAL_FIELD(txtTv); TAL_FIELD(txtPictureStyle);
    TAL_FIELD(txtISO); TAL_FIELD(txtPixelsToCropY); TAL_FIELD(txtPixelsToCropX); TAL_FIELD(toggleShowPhotosFullScreen);
    TAL_FIELD(toggleRotatePhotos); TAL_FIELD(comboTv); TAL_FIELD(comboPictureStyle); TAL_FIELD(comboISO);
    TAL_FIELD(comboCameras); TAL_FIELD(sliderISO); TAL_FIELD(radioShootingModesColor);
    TAL_FIELD(radioShootingModesRedFree); TAL_FIELD(radioShootingModesFA); TAL_FIELD(PresetEye);
    TAL_FIELD(btnTogglePresetOD); TAL_FIELD(btnTogglePresetOS); TAL_FIELD(backButton);
#undef TAL_FIELD
    const auto appFolder = App::aAppFolder.Get().value_or(std::filesystem::current_path());
    Content(LayoutLoader::Load(appFolder / "layouts" / "GalleryGridPage.xml", table));
    // The shot overlay's host lies over the viewer grid: the viewers keep the pointer except
    // where a shot is shown.
    if (ShotOverlayPlaceholderGrid) PointerPassThrough::Apply(*ShotOverlayPlaceholderGrid);
    // The flyouts the code fetches by key live in the page's resources.
    Resources().Insert("ImageActionsFlyout", std::any(ImageActionsFlyout));
    Resources().Insert("ImageDeleteConfirmationFlyout", std::any(ImageDeleteConfirmationFlyout));
    Resources().Insert("NoSelectionFlyout", std::any(NoSelectionFlyout));
    Resources().Insert("NoSelectedImagesFlyout", std::any(NoSelectedImagesFlyout));
    Resources().Insert("NoUnsavedImagesFlyout", std::any(NoUnsavedImagesFlyout));
    Resources().Insert("ImageExportCompleteFlyout", std::any(ImageExportCompleteFlyout));
    ConnectHandlers();
}

Frame* GalleryGridPage::PageFrame() { return Frame(); }

void GalleryGridPage::OnNavigatedTo(const NavigationEventArgs& e) { navigationHelper->OnNavigatedTo(e); }
void GalleryGridPage::OnNavigatedFrom(const NavigationEventArgs& e) { navigationHelper->OnNavigatedFrom(e); }

bool GalleryGridPage::HasWorkRunning() const {
    if (mPendingLoad.IsValid() && !mPendingLoad.IsDone()) return true;
    return mRunning.AnyRunning();
}

void GalleryGridPage::Start(UiTask<> task) { mRunning.Start(std::move(task)); }

// ---- Load and leave

GalleryGridPage::UiTask<> GalleryGridPage::navigationHelper_LoadState(LoadStateEventArgs e) {
    auto self = shared_from_this();
    auto store = StorageMgr::Instance();
    CloseGridThumbnails();
    if (mFATimer && mFATimer->IsEnabled()) mFATimer->Stop();
    if (MainViewPortGrid && btnLargeStartFA && PanelHolds(*MainViewPortGrid, btnLargeStartFA.get())) {
        RemoveFromPanel(*MainViewPortGrid, btnLargeStartFA.get());
        btnLargeStartFA->Visibility(Visibility::Visible);
    }
    if (StatusBarGrid && stackStatusBarFATimer && PanelHolds(*StatusBarGrid, stackStatusBarFATimer.get())) {
        RemoveFromPanel(*StatusBarGrid, stackStatusBarFATimer.get());
        stackStatusBarFATimer->Visibility(Visibility::Visible);
    }
    if (txtActionBarUsername) {
        std::string name;
        if (const auto user = App::aAuth0User.Get(); user && user->Profile.contains("name") &&
                                                      user->Profile["name"].is_string()) {
            name = user->Profile["name"].get<std::string>();
        }
        txtActionBarUsername->Text(name);
    }
    if (auto* window = Window::Current()) {
        const auto bounds = window->Bounds();
        ToggleActionBarCompactMode(bounds.Height > bounds.Width);
    }
    InitLiveTower("Cor");
    App::aCurrentView = std::string(PageTypes::GalleryGridPage);
    if (mAppSettings) mAppSettings->Insert("currentview", PageTypes::GalleryGridPage);
    ParamsDTO params;
    if (const auto* p = std::any_cast<ParamsDTO>(&e.NavigationParameter)) params = *p;
    mSendingPage = params.SendingPage();
    if (mSendingPage && *mSendingPage == PageTypes::SaveImgsPage) {
        if (auto* f = PageFrame()) f->RemoveLastBackEntry();
    }
    if (params.PatientId() != Guid::Empty()) {
        const Guid patientId = params.PatientId();
        auto loadPatient = [store, patientId] { return store->GetPatient(patientId, true); };
        std::shared_ptr<Patient> patient;
        try {
            patient = co_await Background(std::move(loadPatient));
        } catch (const std::exception& ex) {
            Utils::StartWriteErrorLog("GalleryGridPage", ex.what(), "GetPatient failed");
        }
        if (!*mAlive) co_return;
        DataContext(std::any(patient));
        // The page opened for this patient makes it the open one when none is, so that the
        // store keeps the images it loads for it.
        if (!store->CurrentPatient()) {
            auto open = patient;
            if (!open) {
                open = std::make_shared<Patient>();
                open->Id(patientId);
            }
            store->CurrentPatient(open);
        }
        if (patient && txtActionBarPatientName) {
            txtActionBarPatientName->Text(patient->Lastname.value_or("") + ", " + patient->Firstname.value_or(""));
        }
        if (progressRingMain) {
            progressRingMain->Visibility(Visibility::Visible);
            progressRingMain->IsActive(true);
        }
        DataStoreMethodArgs args;
        args.PatientId = patientId;
        auto loadImgs = [store, args] { return store->CallDataStoreAsync(DataStoreMethod::LoadImgsAsync, args); };
        DataStoreCallResult loadResult;
        try {
            loadResult = co_await Background(std::move(loadImgs));
        } catch (const std::exception& ex) {
            loadResult = {DataStoreCallOutcome::Failed, std::current_exception(), ex.what()};
            Utils::StartWriteErrorLog("GalleryGridPage", ex.what(), "LoadImgsAsync failed");
        }
        if (!*mAlive) co_return;
        // The user may have moved on to another patient during the load: what the store
        // holds now is not this patient's.
        if (!IsCurrentPatient(patientId)) co_return;
        mImgs = loadResult.Succeeded() ? store->Imgs() : nullptr;
        if (!mImgs) {
            // Offline and an expired sign-in were told to the user by the store already.
            if (loadResult.Succeeded() || loadResult.Outcome == DataStoreCallOutcome::Failed) {
                auto dialog = [] {
                    Utils::ShowErrorDialogAsync("Sorry! Failed to load images for this patient.", "Error accessing data",
                                                "Patient images could not be loaded");
                };
                Start([](auto show) -> UiTask<> { co_await Background(std::move(show)); }(std::move(dialog)));
            }
            store->CurrentPatient(nullptr);
            if (progressRingMain) {
                progressRingMain->IsActive(false);
                progressRingMain->Visibility(Visibility::Collapsed);
            }
            if (auto* f = PageFrame()) GlobalHandlers::GlobalNavToPage(*f, PageTypes::SelectPatientPage, false);
            co_return;
        }
        if (savedStatusMsg) {
            savedStatusMsg->Text("Loading " + std::to_string(mImgs->Size()) + " saved images...");
            savedStatusMsg->Visibility(Visibility::Visible);
        }
        auto hydrate = [store] { store->HydrateUnsavedImgsAsync(); };
        try {
            co_await Background(std::move(hydrate));
        } catch (const std::exception& ex) {
            Utils::StartWriteErrorLog("GalleryGridPage", ex.what(), "HydrateUnsavedImgsAsync failed");
        }
        if (!*mAlive || !IsCurrentPatient(patientId)) co_return;
        mImgs = store->Imgs();
        if (!mImgs) mImgs = std::make_shared<ImgCollection>();
        mImgsPatientId = patientId;
        dirtyImgs.clear();
        for (const auto& img : mImgs->Snapshot()) {
            if (img && img->IsDirty && !img->ignored && !img->IsSaving()) dirtyImgs.push_back(img);
        }
        auto thumbnails = [store] { store->GetThumbnailBitmapsAsync(); };
        Start([](auto load) -> UiTask<> {
            try {
                co_await Background(std::move(load));
            } catch (const std::exception& ex) {
                Utils::StartWriteErrorLog("GalleryGridPage", ex.what(), "GetThumbnailBitmapsAsync failed");
            }
        }(std::move(thumbnails)));
        if (savedStatusMsg) savedStatusMsg->Visibility(Visibility::Collapsed);
    }
    mSelectedImgs = store->SelectedImgs();
    if (!mSelectedImgs) mSelectedImgs = std::make_shared<ImgCollection>();
    // The viewers an earlier visit left open stay open only with this patient's images:
    // another patient's would show here, and print and export under this one.
    if (mImgs) {
        const auto current = mImgs->Snapshot();
        for (const auto& img : mSelectedImgs->Snapshot()) {
            const bool ours = img && std::any_of(current.begin(), current.end(), [&img](const ImgPtr& c) { return c && c->Id == img->Id; });
            if (!ours) mSelectedImgs->Remove(img);
        }
    }
    if (unsavedStatusMsg) {
        unsavedStatusMsg->Text("Displaying " + std::to_string(dirtyImgs.size()) + " new unsaved images...");
        unsavedStatusMsg->Visibility(Visibility::Visible);
    }
    DisplayDirtyImgs();
    if (unsavedStatusMsg) unsavedStatusMsg->Visibility(Visibility::Collapsed);
    if (progressRingMain) {
        progressRingMain->IsActive(false);
        progressRingMain->Visibility(Visibility::Collapsed);
    }
    // The strip by date, the grid on the open images.
    mThumbnailsSource = GroupImgsByDate();
    ShowStripGroups();
    if (GalleryGridView) {
        GalleryGridView->SetItemsSource<ImgPtr>(mSelectedImgs, [this](const ImgPtr& img) { return MakeViewerCell(img); });
    }
    if (mImgs) {
        mImgsToken = mImgs->AddCollectionChanged(
            [this](const ImgCollection&, const NotifyCollectionChangedEventArgs<ImgPtr>& change) { OnImgsChanged(change); });
    }
    mSubscribedSelectedImgs = mSelectedImgs;
    mSelectedImgsToken = mSelectedImgs->AddCollectionChanged(
        [this](const ImgCollection&, const NotifyCollectionChangedEventArgs<ImgPtr>& change) { OnSelectedImgsChanged(change); });
    ToggleViewMode(GetDefaultViewMode());
    const bool restored = co_await RestoreRequestedNavigationImgAsync(params.ImgId());
    if (!*mAlive) co_return;
    if (!restored) {
        const bool anyUnselected = std::any_of(mSelectedImgs->Snapshot().begin(), mSelectedImgs->Snapshot().end(),
                                               [this](const ImgPtr& img) {
                                                   return !mThumbnailSelectedItems->Contains(std::any(img));
                                               });
        if (anyUnselected) UpdateSelectedThumbnails();
    }
    // Each visit starts from one layout, which the cells, the slider, its label and the print
    // follow: with the automatic layout the one for the viewers open now (those of the visit before that are not this patient's have closed), else the one the
    // user chose last.
    ApplyLayout(App::aSmartGridOn.load() ? AutomaticLayout(mSelectedImgs->Size())
                                         : std::clamp<int>(App::aImgsPerPage.load(), 0, 4));
    InitShotOverlay();
    SetLocalAppSettings();
    if (btnActionBarCameraSettings) btnActionBarCameraSettings->DataContext(std::any(CameraMgr::Instance()));
    OpenGridThumbnails();
    auto count = [store] { return store->CountUnsavedFiles(); };
    int32_t unsaved = 0;
    try {
        unsaved = co_await Background(std::move(count));
    } catch (const std::exception& ex) {
        Utils::StartWriteErrorLog("GalleryGridPage", ex.what(), "CountUnsavedFiles failed");
    }
    if (!*mAlive) co_return;
    if (btnActionBarGlobalUnsaved) btnActionBarGlobalUnsaved->Visibility(unsaved > 0 ? Visibility::Visible : Visibility::Collapsed);
    try {
        RegisterForPrinting();
    } catch (const std::exception& ex) {
        Utils::StartWriteErrorLog("Print", ex.what(), "RegisterForPrinting() failed");
        try {
            printDocument.reset();
        } catch (const std::exception& again) {
            Utils::StartWriteErrorLog("Print", again.what(), "RegisterForPrinting() and resetting printDocument BOTH failed");
        }
    }
    print_PhotoSize = PhotoSize::psFullPage;
    print_PhotoScale = Scaling::sShrinkToFit;
    print_ImgsPerPage = App::aImgsPerPage.load();
}

void GalleryGridPage::navigationHelper_SaveState(SaveStateEventArgs&) {
    if (mImgs && mImgsToken) mImgs->RemoveCollectionChanged(mImgsToken);
    mImgsToken = 0;
    if (mSubscribedSelectedImgs && mSelectedImgsToken) mSubscribedSelectedImgs->RemoveCollectionChanged(mSelectedImgsToken);
    mSelectedImgsToken = 0;
    mSubscribedSelectedImgs.reset();
    mSizeSubscribed = false;
    if (aShotOverlayImage_Tapped) aShotOverlayImage_Tapped = nullptr;
    try {
        UnregisterForPrinting();
    } catch (...) {
    }
    if (mFATimer) mFATimer->Stop();
    ClearBitmaps();
    if (canvasLiveTower) canvasLiveTower->Clear();
    if (aLiveTowerProgressTextGrid) aLiveTowerProgressTextGrid->Clear();
    if (ShotOverlayPlaceholderGrid) ShotOverlayPlaceholderGrid->Clear();
}

void GalleryGridPage::SetLocalAppSettings() {
    if (!mAppSettings) return;
    const auto value = mAppSettings->Lookup("presetEye");
    if (!value) return;
    std::string text = mAppSettings->LookupString("presetEye").value_or("");
    if (text.empty()) {
        if (const auto b = mAppSettings->LookupBool("presetEye")) text = *b ? "true" : "false";
    }
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (text == "true") {
        if (chkPresetEye) chkPresetEye->IsChecked(true);
        presetEye = true;
        if (PresetEye) PresetEye->Visibility(Visibility::Visible);
    } else {
        presetEye = false;
    }
}

void GalleryGridPage::DisplayDirtyImgs() {
    dirtyImgs.clear();
    if (auto imgs = StorageMgr::Instance()->Imgs()) {
        for (const auto& img : imgs->Snapshot()) {
            if (img && img->IsDirty && !img->ignored && !img->IsSaving()) dirtyImgs.push_back(img);
        }
    }
    if (dirtyImgs.empty()) return;
    auto dialog = [] {
        Utils::ShowInfoDialogAsync("Previously unsaved images have been found and will be added to the display as NEW IMAGES.",
                                 "Unsaved Images Detected");
    };
    Start([](auto show) -> UiTask<> { co_await Background(std::move(show)); }(std::move(dialog)));
    const size_t n = std::min<size_t>(dirtyImgs.size(), MaxDirtyImgsOpenedAtLoad);
    for (size_t i = 0; i < n; ++i) {
        if (!mSelectedImgs->Contains(dirtyImgs[i])) mSelectedImgs->Append(dirtyImgs[i]);
    }
}

void GalleryGridPage::ClearBitmaps() {
    if (!mImgs) return;
    for (const auto& img : mImgs->Snapshot()) {
        if (!img) continue;
        img->ThumbnailBitmap(nullptr);
        img->HdBitmap(nullptr);
    }
    if (auto imgs = StorageMgr::Instance()->Imgs()) {
        for (const auto& img : imgs->Snapshot()) {
            if (!img) continue;
            img->ThumbnailBitmap(nullptr);
            img->HdBitmap(nullptr);
        }
    }
}

GalleryGridPage::UiTask<bool> GalleryGridPage::RestoreRequestedNavigationImgAsync(Guid requestedImgId) {
    if (requestedImgId == Guid::Empty() || !mImgs) co_return false;
    ImgPtr found;
    for (const auto& img : mImgs->Snapshot()) {
        if (img && img->Id == requestedImgId) {
            found = img;
            break;
        }
    }
    if (!found) co_return false;
    if (GalleryThumbnailGridView) {
        mThumbnailSelectedItems->Clear();
        mThumbnailSelectedItems->Append(std::any(found));
        GalleryThumbnailGridView->UpdateLayout();
        co_return true;
    }
    mSelectedImgs->Clear();
    co_await AddAndScrollToImgAsync(found);
    co_return true;
}

void GalleryGridPage::OnImgsChanged(const NotifyCollectionChangedEventArgs<ImgPtr>& e) {
    CloseDeleteConfirmationIfItsImageLeft();
    if (e.Action != NotifyCollectionChangedAction::Add) return;
    // Regroup the strip; the viewers close with it.
    std::vector<Guid> openIds;
    for (const auto& img : mSelectedImgs->Snapshot()) {
        if (img) openIds.push_back(img->Id);
    }
    try {
        mIsProgrammaticThumbnailSelectionChange = true;
        mThumbnailSelectedItems->Clear();
        mIsProgrammaticThumbnailSelectionChange = false;
        mSelectedImgs->Clear();
        mThumbnailsSource = GroupImgsByDate();
        ShowStripGroups();
    } catch (const std::exception& ex) {
        mIsProgrammaticThumbnailSelectionChange = false;
        Utils::StartWriteErrorLog("ManageImgsPage", ex.what(),
                                  "Thumbnails failed to load. Saving or transferring an image from new page broke something.");
    }
    // Selecting opens the viewers again.
    for (const auto& id : openIds) {
        for (const auto& img : mImgs->Snapshot()) {
            if (img && img->Id == id) {
                mThumbnailSelectedItems->Insert(0, std::any(img));
                break;
            }
        }
    }
    if (e.NewStartingIndex < 0 || static_cast<size_t>(e.NewStartingIndex) >= mImgs->Size()) return;
    const auto added = mImgs->Snapshot()[static_cast<size_t>(e.NewStartingIndex)];
    if (added && !added->IsFAMarker) {
        AddAndScrollToThumbnail(added);
        FATimerLap();
    }
}

void GalleryGridPage::OnSelectedImgsChanged(const NotifyCollectionChangedEventArgs<ImgPtr>& e) {
    if (e.Action == NotifyCollectionChangedAction::Add) ScrollToImg(static_cast<int>(e.NewStartingIndex));
}

void GalleryGridPage::CloseAll() {
    mIsThumbnailPairSessionActive = false;
    for (const auto& img : mSelectedImgs->Snapshot()) {
        if (img) img->HdBitmap(nullptr);
    }
    mSelectedImgs->Clear();
    mThumbnailSelectedItems->Clear();
}

void GalleryGridPage::ReorderDisplayedImgs(const std::vector<ImgPtr>& orderedImgs) {
    if (!mSelectedImgs) return;
    for (size_t i = 0; i < orderedImgs.size(); ++i) {
        if (!orderedImgs[i]) continue;
        const auto at = mSelectedImgs->IndexOf(orderedImgs[i]);
        if (at >= 0 && static_cast<size_t>(at) != i && i < mSelectedImgs->Size()) mSelectedImgs->Move(static_cast<size_t>(at), i);
    }
}

void GalleryGridPage::ApplyProgrammaticGallerySelection(const ImgPtr& activeImg, const std::vector<ImgPtr>* visibleImgs) {
    if (!GalleryGridView) return;
    std::vector<ImgPtr> wanted;
    if (mIsSyncEnabled && visibleImgs) wanted = CreateDistinctImgList(visibleImgs);
    if (activeImg && std::none_of(wanted.begin(), wanted.end(), [&](const ImgPtr& i) { return i->Id == activeImg->Id; })) {
        wanted.push_back(activeImg);
    }
    mGallerySelectedItems->Clear();
    for (const auto& img : wanted) {
        try {
            mGallerySelectedItems->Append(std::any(img));
        } catch (const std::exception&) {
            // That image is skipped.
        }
    }
}

std::vector<GalleryGridPage::ImgPtr> GalleryGridPage::CreateDistinctImgList(const std::vector<ImgPtr>* imgs) {
    std::vector<ImgPtr> out;
    if (!imgs) return out;
    for (const auto& img : *imgs) {
        if (!img) continue;
        if (std::any_of(out.begin(), out.end(), [&](const ImgPtr& o) { return o->Id == img->Id; })) continue;
        out.push_back(img);
    }
    return out;
}

std::string GalleryGridPage::FormatDiagnosticNumber(double value) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << std::fixed << std::setprecision(3) << value;
    std::string text = s.str();
    if (const auto dot = text.find('.'); dot != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    if (text == "-0") text = "0";
    return text;
}

} // namespace TalWinRT
