/*
 * Shows a grid of images, either those chosen for transfer or the unsaved ones, beside a
 * searchable patient list, and lets the user set the device and the eye of an image.
 * navigationHelper_LoadState drives the start: it reads the mode, starts the patient list beside
 * itself, fills mTransferImgs and gives that collection to SliceGridView, which gets its tiles
 * from MakeTile. The controls of a tile carry the image in their Tag, and their handlers write the
 * user's changes straight into that shared Img. The loading and searching coroutines call
 * shared_from_this, so a shared_ptr must own the page before it is navigated to.
 */
#include "pages/manageimgs/ManageImgsPage.h"

#include "appcore/App.h"
#include "model/ParamsDTO.h"
#include "pages/common/PageMoreMenu.h"
#include "pages/common/PageResources.h"
#include "pages/common/PatientSearch.h"
#include "platform/runtime/Text.h"
#include "platform/xaml/ElementEvents.h"
#include "platform/xaml/Flyout.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/SolidColorBrush.h"
#include "platform/xaml/UserChanges.h"
#include "platform/xaml/Window.h"
#include "shell/GlobalHandlers.h"
#include "shell/ShellStatus.h"
#include "shell/flyouts/SettingsFlyouts.h"
#include "storage/ImgFiling.h"
#include "storage/ImgLoadMgr.h"
#include "storage/PatientMatching.h"
#include "storage/StorageMgr.h"

#include <QWidget>

#include <algorithm>
#include <mutex>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;

namespace {

// The position is the slider's value: 0 is OS, 1 is OU, 2 is OD. EyeIndex and
// sliderTemplateEye_ValueChanged both depend on this order.
const char* const kEyes[3] = {"OS", "OU", "OD"};
constexpr const char* kFailedLoadHeader = "Patients Could Not Be Loaded";

// Gives none for an unset eye and for a text that differs even in letter case, such as "od"; the
// slider then keeps the value it has.
std::optional<int> EyeIndex(const std::optional<std::string>& eye) {
    for (int i = 0; i < 3; ++i) {
        if (eye == std::string(kEyes[i])) return i;
    }
    return std::nullopt;
}

} // namespace

ManageImgsPage::ManageImgsPage() {
    // The shell's progress elements come first: the layout places them.
    if (auto* status = ShellStatus::Current()) {
        aLiveTowerProgressRing = status->aLiveTowerProgressRing;
        aLiveTowerProgressText = status->aLiveTowerProgressText;
        aLiveTowerProgressTextGrid = status->aLiveTowerProgressTextGrid;
    }
    currentViewMode = ViewModes::GridZoom;
    InitializeComponent();
    navigationHelper = std::make_unique<NavigationHelper>(*this);
    // The task is kept in mPendingLoad so that HasWorkRunning can report a load that is still
    // going on.
    navigationHelper->LoadState.Add([this](NavigationHelper&, LoadStateEventArgs& e) {
        mPendingLoad = navigationHelper_LoadState(e);
    });
    navigationHelper->SaveState.Add([this](NavigationHelper&, SaveStateEventArgs& e) { navigationHelper_SaveState(e); });
    // The page fills the window, so its size is the window's.
    mSizeSubscribed = true;
    AddSizeChanged([this](FrameworkElement&, const SizeChangedEventArgs& e) {
        // The flag stands in for removing the handler: navigationHelper_SaveState clears it, and
        // later size changes pass by.
        if (mSizeSubscribed) Current_SizeChanged(e.NewSize);
    });
}

ManageImgsPage::~ManageImgsPage() { mRunning.Clear(); }

// Guarded by mContentLoaded, because a second run would load the layout again and connect every
// handler twice.
void ManageImgsPage::InitializeComponent() {
    if (mContentLoaded) return;
    mContentLoaded = true;
    static std::once_flag registered;
    // Registration counts for the whole process and not for one page, hence the once_flag. It has
    // to come before Load so that the layout can use the type by name.
    std::call_once(registered, [] { LayoutLoader::RegisterElementType<MultiSelectGridView>("MultiSelectGridView"); });
    LayoutTable table;
// #name makes the member's own name the key, so a member must be spelled like its element in the
// layout file; renaming only one of them breaks the link.
#define TAL_FIELD(name) table.Fields[#name] = LayoutTable::Field(name)
    TAL_FIELD(ActionBarGrid); TAL_FIELD(MainViewPortGrid); TAL_FIELD(StatusBarGrid); TAL_FIELD(canvasLiveTower);
    TAL_FIELD(stackStatusBarButtons); TAL_FIELD(ZoomButton); TAL_FIELD(btnGridZoom); TAL_FIELD(btnSliceZoom);
    TAL_FIELD(sliderTemplateEyeAll); TAL_FIELD(ScreenInfo); TAL_FIELD(ZoomInfo); TAL_FIELD(imgColumn);
    TAL_FIELD(CellSizeRect); TAL_FIELD(SliceGridView); TAL_FIELD(progressRingImgs); TAL_FIELD(unsavedStatusMsg);
    TAL_FIELD(patientGrid); TAL_FIELD(btnTransferImgs); TAL_FIELD(txtPatientStatus); TAL_FIELD(txtImgStatus);
    TAL_FIELD(txtListViewResultsHeader); TAL_FIELD(progressRingPatients); TAL_FIELD(listViewResults);
    TAL_FIELD(txtPatient); TAL_FIELD(btnSearch); TAL_FIELD(InfoBarGrid); TAL_FIELD(txtActionBarUsername);
    TAL_FIELD(txtActionBarPatientName); TAL_FIELD(txtActionBarPatientEmrIdDob); TAL_FIELD(stackActionBarGlobalControls);
    TAL_FIELD(btnActionBarGlobalPatient); TAL_FIELD(btnActionBarGlobalMore); TAL_FIELD(moreMenuPanel);
    TAL_FIELD(menuActionBarGlobalMoreLogout); TAL_FIELD(menuActionBarGlobalMoreHelp);
    TAL_FIELD(menuActionBarGlobalMoreSettings); TAL_FIELD(menuActionBarGlobalMoreExport); TAL_FIELD(backButton);
    TAL_FIELD(pageTitle);
#undef TAL_FIELD
    Content(LayoutLoader::Load(PageResources::LayoutPath("ManageImgsPage.xml"), table));
    // Has to follow Load, since it dereferences the pointers that loading fills.
    ConnectHandlers();
}

// The navigation's load is tracked apart from the tasks given to Start, so both have to be asked.
// mPendingLoad is tested for validity first because no load may have been started yet.
bool ManageImgsPage::HasWorkRunning() const {
    if (mPendingLoad.IsValid() && !mPendingLoad.IsDone()) return true;
    return mRunning.AnyRunning();
}

// An event handler cannot await, so it hands its task over here; mRunning takes it and lets
// HasWorkRunning see it.
void ManageImgsPage::Start(UiTask<> task) { mRunning.Start(std::move(task)); }

// Handlers that return a task go through Start; the others finish within the event.
void ManageImgsPage::ConnectHandlers() {
    ZoomButton->Click.Add([this](Button&, const RoutedEventArgs&) { Zoom_Click(); });
    btnGridZoom->Click.Add([this](Button&, const RoutedEventArgs&) { GridZoom_Click(); });
    btnGridZoom->AddLoaded([this](FrameworkElement&) { GridZoom_Loaded(); });
    btnSliceZoom->Click.Add([this](Button&, const RoutedEventArgs&) { SliceZoom_Click(); });
    btnSliceZoom->AddLoaded([this](FrameworkElement&) { SliceZoom_Loaded(); });
    SliceGridView->SelectionChanged.Add([this](Selector&, const SelectionChangedEventArgs&) { SliceGridView_SelectionChanged(); });
    btnTransferImgs->Click.Add([this](Button&, const RoutedEventArgs&) { Start(btnTransferImgs_Click()); });
    listViewResults->SelectionChanged.Add([this](Selector&, const SelectionChangedEventArgs&) { listViewResults_SelectionChanged(); });
    txtPatient->TextChanged.Add([this](TextBox&, const TextChangedEventArgs&) { Start(txtPatient_TextChanged()); });
    btnSearch->Click.Add([this](Button&, const RoutedEventArgs&) { Start(btnSearch_Click()); });
    backButton->Click.Add([this](Button&, const RoutedEventArgs&) { backButton_Click(); });
    btnActionBarGlobalPatient->Click.Add([this](Button&, const RoutedEventArgs&) {
        if (auto* f = Frame()) GlobalHandlers::GlobalSearchButtonHandler(*f);
    });
    // The "More" menu: its items live in a flyout opened by the button.
    moreMenu = PageMoreMenu{moreMenuPanel, btnActionBarGlobalMore.get(), menuActionBarGlobalMoreLogout.get(),
                            menuActionBarGlobalMoreHelp.get(), menuActionBarGlobalMoreSettings.get(), menuActionBarGlobalMoreExport.get()}
                   .Wire([this] { return Frame(); });
    // Gives the list its row form before any patient has arrived; ShowPatients later sets a new
    // source with the same form. A row reads "Last, First", and a missing name leaves its side
    // empty: a patient with only the first name Ann shows as ", Ann".
    listViewResults->SetItemsSource<PatientPtr>(mShownPatients, [](const PatientPtr& p) {
        auto row = std::make_shared<TextBlock>();
        row->Text(p ? p->Lastname.value_or("") + ", " + p->Firstname.value_or("") : std::string());
        row->FontSize(15);
        row->Margin(Thickness{6, 4, 6, 4});
        return row;
    });
}

void ManageImgsPage::OnNavigatedTo(const NavigationEventArgs& e) { navigationHelper->OnNavigatedTo(e); }
void ManageImgsPage::OnNavigatedFrom(const NavigationEventArgs& e) { navigationHelper->OnNavigatedFrom(e); }

Platform::Runtime::UiTask<DataStoreCallResult> ManageImgsPage::CallStore(DataStoreMethod method, DataStoreMethodArgs args) {
    // Copies method and args, since the pool works on them while this coroutine is suspended. It
    // is a named variable because of the note on capturing lambdas in LoginPage.cpp; the other
    // pool calls on this page follow the same pattern.
    auto onPool = [method, args] { return StorageMgr::Instance()->CallDataStoreAsync(method, args); };
    auto result = co_await Background(std::move(onPool));
    co_return result;
}

// Takes the arguments by value because the coroutine goes on after the event that passed them has
// returned. An exception goes to telemetry and ends the load where it stands, leaving on the page
// what was set up to then.
Platform::Runtime::UiTask<> ManageImgsPage::navigationHelper_LoadState(LoadStateEventArgs e) {
    auto self = shared_from_this();
    try {
        AdjustUILayout();
        InitLiveTower("Cor");
        // The pointer form of any_cast gives null for another type, so a navigation without a
        // ParamsDTO leaves isTransferMode as it was.
        if (const auto* params = std::any_cast<ParamsDTO>(&e.NavigationParameter)) isTransferMode = params->ModeSwitch();
        App::aCurrentView = std::string(PageTypes::ManageImgsPage);
        if (const auto user = App::aAuth0User.Get()) {
            const auto it = user->Profile.find("name");
            // A name that is not text is shown as its JSON form, because get<std::string> would
            // throw on it.
            if (it != user->Profile.end()) txtActionBarUsername->Text(it->is_string() ? it->get<std::string>() : it->dump());
        }
        // The patient list loads beside the rest.
        Start(LoadPatientList());
        const auto store = StorageMgr::Instance();
        if (isTransferMode) {
            pageTitle->Text("Transfer Images");
            // Without a current patient the page asks for the patient selection instead; the rest
            // of this load still runs to its end.
            if (const auto patient = store->CurrentPatient()) {
                DataContext(std::any(patient));
                txtActionBarPatientName->Text(patient->FullName());
                txtActionBarPatientEmrIdDob->Text(patient->EmrIdDOBToString());
            } else if (auto* f = Frame()) {
                GlobalHandlers::GlobalNavToPage(*f, PageTypes::SelectPatientPage, true);
            }
            mTransferImgs = store->TransferImgs();
            // One bitmap after the other; the count is read again each turn.
            for (size_t i = 0; mTransferImgs && i < mTransferImgs->Size(); ++i) {
                const auto img = mTransferImgs->GetAt(i);
                auto loadBitmap = [img] { ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(*img, false); };
                // One bitmap that cannot be loaded does not end the loop. Its image gets the
                // status "Refresh", a loaded one an empty status.
                bool loaded = true;
                try {
                    co_await Background(std::move(loadBitmap));
                } catch (...) {
                    loaded = false;
                }
                img->Status(std::string(loaded ? "" : "Refresh"));
            }
        } else {
            pageTitle->Text("Unsaved Images");
            btnTransferImgs->Content("Save");
            backButton->Visibility(Visibility::Collapsed);
            UpdateProgressRing(progressRingImgs.get(), true);
            auto loadUnsaved = [store] { store->Load30UnsavedImgsAsync(); };
            co_await Background(std::move(loadUnsaved));
            UpdateProgressRing(progressRingImgs.get(), false);
            mTransferImgs = store->UnsavedImgs();
            // Walks a snapshot, because the loop removes saved images from mTransferImgs.
            const auto unsaved = mTransferImgs ? mTransferImgs->Snapshot() : std::vector<ImgPtr>();
            for (const auto& img : unsaved) {
                // The setting stores the images without a patient: one filed under a patient,
                // or whose file names one, waits here for the user.
                if (!img || !PatientMatching::NamesNoPatient(*img)) continue;
                auto saveUnassigned = [store, img] { return store->SaveNewUnassignedImgAsync(img, false); };
                // A true result alone does not take the image off the page: it must have lost its
                // IsDirty mark too, or it stays in the grid for the user.
                const bool stored = co_await Background(std::move(saveUnassigned));
                // Stored unassigned, it no longer waits to be saved.
                if (stored && !img->IsDirty && mTransferImgs) mTransferImgs->Remove(img);
            }
        }
        // Has to be zero before the tiles appear: each device box that loads counts it up, and
        // reaching the number of items starts setComboDeviceSelections.
        imgDevicesLoaded = 0;
        SliceGridView->SetItemsSource<ImgPtr>(mTransferImgs, [this](const ImgPtr& img) { return MakeTile(img); });
        UpdateLayout();
        mDevices = store->Devices();
        mModalities = store->Modalities();
        // Works on the two lists read just above, so it cannot move ahead of them.
        ApplyDefaultDevice();
        // The zoom buttons are off while the grids are set up, so that no zoom starts on a
        // half-prepared grid.
        for (auto* b : {ZoomButton.get(), btnGridZoom.get(), btnSliceZoom.get()}) b->IsEnabled(false);
        InitImgGrids(WindowSize().Height);
        for (auto* b : {ZoomButton.get(), btnGridZoom.get(), btnSliceZoom.get()}) b->IsEnabled(true);
        ShowWhetherAnyUnsaved();
    } catch (const std::exception& ex) {
        App::LogTelemetry("ManageImgsPage failed to Load", &ex);
    } catch (...) {
        App::LogTelemetry("ManageImgsPage failed to Load");
    }
}

// Picks the device to propose for images that have none. The first device is the fallback, and a
// device of the first matching modality replaces it. With the devices Scanner and Camera, where
// Camera belongs to "Photography", the result is Camera; without such a modality it stays Scanner.
void ManageImgsPage::ApplyDefaultDevice() {
    if (mDevices && mDevices->Size() > 0) defaultDevice = mDevices->GetAt(0);
    if (!mModalities) return;
    std::shared_ptr<Modality> fundus;
    for (const auto& m : mModalities->Snapshot()) {
        if (!m || !m->Name) continue;
        const auto upper = Platform::Runtime::Text::ToUpper(*m->Name);
        // "FUNDUS" has to match letter for letter, while the two photography names match in any
        // case: "Photography" counts, "Fundus" does not.
        if (*m->Name == "FUNDUS" || upper == "PHOTOGRAPHY" || upper == "POSTERIOR PHOTOGRAPHY") {
            fundus = m;
            break;
        }
    }
    if (!fundus || !mDevices) return;
    for (const auto& d : mDevices->Snapshot()) {
        if (d && d->ModalityId == fundus->Id) {
            defaultDevice = d;
            return;
        }
    }
}

// Takes the contents out of the containers on leaving, since the progress elements come from the
// shell and not from this page.
void ManageImgsPage::navigationHelper_SaveState(SaveStateEventArgs&) {
    if (canvasLiveTower) canvasLiveTower->Clear();
    if (aLiveTowerProgressTextGrid) aLiveTowerProgressTextGrid->Clear();
    mSizeSubscribed = false;
}

void ManageImgsPage::backButton_Click() {
    auto* f = Frame();
    // Tested before the list is cleared, so the images chosen for transfer are given up only when
    // the page is really left.
    if (!f || !f->CanGoBack()) return;
    if (const auto transfer = StorageMgr::Instance()->TransferImgs()) transfer->Clear();
    f->GoBack();
}

// An empty grid on the unsaved-images page would leave the user wondering whether it is
// still loading: it says there is nothing to save.
void ManageImgsPage::ShowWhetherAnyUnsaved() {
    if (!unsavedStatusMsg) return;
    // A missing collection counts as empty. In transfer mode the message stays hidden whatever the
    // grid holds.
    const bool none = !isTransferMode && (!mTransferImgs || mTransferImgs->Empty());
    unsavedStatusMsg->Text(none ? "There are no unsaved images." : "");
    unsavedStatusMsg->Visibility(none ? Visibility::Visible : Visibility::Collapsed);
}

// ---- Patient panel

void ManageImgsPage::ShowPatients(const std::vector<PatientPtr>& rows) {
    // Builds a new collection each time, so showing search results or an empty list does not touch
    // mPatients, the full list that searches look through.
    mShownPatients = std::make_shared<PatientCollection>(rows);
    listViewResults->SetItemsSource<PatientPtr>(mShownPatients, [](const PatientPtr& p) {
        auto row = std::make_shared<TextBlock>();
        row->Text(p ? p->Lastname.value_or("") + ", " + p->Firstname.value_or("") : std::string());
        row->FontSize(15);
        row->Margin(Thickness{6, 4, 6, 4});
        return row;
    });
}

// Holds the page through self, because navigationHelper_LoadState starts this without waiting for
// it and may finish earlier.
Platform::Runtime::UiTask<> ManageImgsPage::LoadPatientList() {
    auto self = shared_from_this();
    LoadingPatients(true);
    DataStoreMethodArgs args;
    args.LocationId = App::aLocationId.Get();
    const auto result = co_await CallStore(DataStoreMethod::LoadAllPatientsAsync, args);
    // The panel keeps its own copy: a cloud search empties the store's list.
    const auto loaded = result.Succeeded() ? StorageMgr::Instance()->Patients() : nullptr;
    // A failed load leaves an empty collection; a search then finds nothing in it and goes on to
    // the cloud.
    mPatients = std::make_shared<PatientCollection>(loaded ? loaded->Snapshot() : std::vector<PatientPtr>());
    ShowPatients(mPatients->Snapshot());
    LoadingPatients(false);
    // An empty panel would read as a practice without patients.
    if (!result.Succeeded()) txtListViewResultsHeader->Text(kFailedLoadHeader);
}

// Switching off also blanks the header, so LoadPatientList and SearchForPatients set their own
// text after this call; set before it, the text would be lost.
void ManageImgsPage::LoadingPatients(bool showProgressRing) {
    txtListViewResultsHeader->Text(showProgressRing ? "Loading Patients..." : "");
    UpdateProgressRing(progressRingPatients.get(), showProgressRing);
}

// The ring is collapsed when it stops, so it takes no room in the layout. A null ring is accepted
// and ignored.
void ManageImgsPage::UpdateProgressRing(ProgressRing* progressRing, bool isActive) {
    if (!progressRing) return;
    progressRing->IsActive(isActive);
    progressRing->Visibility(isActive ? Visibility::Visible : Visibility::Collapsed);
}

// The button takes the same path as typing, so a click waits its second as well.
Platform::Runtime::UiTask<> ManageImgsPage::btnSearch_Click() { co_await SearchAfterWait(); }
Platform::Runtime::UiTask<> ManageImgsPage::txtPatient_TextChanged() { co_await SearchAfterWait(); }

Platform::Runtime::UiTask<> ManageImgsPage::SearchAfterWait() {
    auto self = shared_from_this();
    UpdateProgressRing(progressRingPatients.get(), true);
    // Each trigger waits its own second; an earlier wait is not cancelled.
    co_await Platform::Runtime::Delay(std::chrono::milliseconds(1000));
    try {
        // The text is read after the wait, so a trigger searches for what the box holds by then
        // and not for what it held at the keystroke. Two characters do nothing, three start a
        // search. searchingActive is set during a cloud search, and a trigger that meets it is
        // dropped, not queued.
        if (!searchingActive && Platform::Runtime::Text::Utf16Length(txtPatient->Text()) > 2) co_await SearchForPatients();
    } catch (const std::exception& ex) {
        App::LogTelemetry("ManageImgsPage.SearchForPatients() failed", &ex);
    }
    UpdateProgressRing(progressRingPatients.get(), false);
}

// The panel's list answers the search first; a name found nowhere in it goes to the cloud,
// whose patients join the panel's list. A new search unpicks the patient of the one before:
// its name would read as this search's answer, and a save would go to that patient.
Platform::Runtime::UiTask<> ManageImgsPage::SearchForPatients() {
    auto self = shared_from_this();
    txtPatient->Focus(FocusState::Programmatic);
    // Lowered once here and compared with lowered names, anywhere inside them: "SMI" finds "Smith"
    // and "Asmin".
    const std::string input = Platform::Runtime::Text::ToLower(txtPatient->Text());
    auto clear = [this] {
        ShowPatients({});
        ShowPatientPick(nullptr);
        txtListViewResultsHeader->Text("Searching...");
    };
    // The captures of a coroutine lambda live in the lambda object and not in the coroutine, so
    // whoever runs search must keep that object until the task is done. A result of none means
    // that the cloud call did not succeed; an empty vector means that nobody was found.
    auto search = [this, input]() -> UiTask<std::optional<std::vector<PatientPtr>>> {
        const auto matches = [&input](const std::optional<std::string>& name) {
            return name && Platform::Runtime::Text::ToLower(*name).find(input) != std::string::npos;
        };
        if (!mPatients) mPatients = std::make_shared<PatientCollection>();
        std::vector<PatientPtr> results;
        for (const auto& p : mPatients->Snapshot()) {
            if (p && (matches(p->Firstname) || matches(p->Lastname))) results.push_back(p);
        }
        if (results.empty()) {
            // Covers only the cloud call, and is lowered on both ways out of it: left set after an
            // exception, it would block the searches that follow.
            searchingActive = true;
            DataStoreMethodArgs args;
            args.InputPatient = input;
            DataStoreCallResult searched;
            try {
                searched = co_await CallStore(DataStoreMethod::SuperSearchPatientsAsync, args);
            } catch (...) {
                searchingActive = false;
                throw;
            }
            searchingActive = false;
            if (!searched.Succeeded()) co_return std::nullopt;
            if (const auto found = StorageMgr::Instance()->PatientSearchResults()) results = found->Snapshot();
            // The search emptied the store's list: the panel's own list keeps what it had.
            for (const auto& p : results) {
                if (!p) continue;
                // Compares by Id and not by pointer, so a second object for a patient already in
                // the list is not appended.
                const bool listed = mPatients->FirstOrNone([&p](const PatientPtr& q) { return q && q->Id() == p->Id(); })
                                        .has_value();
                if (!listed) mPatients->Append(p);
            }
        }
        // Orders by last name, then by first name; a null patient or a missing name sorts as an
        // empty text and comes first. The comparison goes by character code, so "Zed" stands
        // before "adams". Being stable, the sort leaves patients with equal names in the order
        // they were found.
        std::stable_sort(results.begin(), results.end(), [](const PatientPtr& a, const PatientPtr& b) {
            const auto la = a ? a->Lastname.value_or("") : "", lb = b ? b->Lastname.value_or("") : "";
            if (la != lb) return la < lb;
            return (a ? a->Firstname.value_or("") : "") < (b ? b->Firstname.value_or("") : "");
        });
        co_return results;
    };
    const auto result = co_await PatientSearch::Run(std::move(clear), std::move(search));
    ShowPatients(result.Patients);
    LoadingPatients(false);
    txtListViewResultsHeader->Text(result.Header(""));
    // Raised again only after the list, the ring and the header are settled, so a failed search
    // does not leave "Searching..." standing. SearchAfterWait logs it.
    if (result.Error) std::rethrow_exception(result.Error);
}

// When the selection has been emptied, the value holds no PatientPtr, any_cast gives null and the
// line under the list is cleared.
void ManageImgsPage::listViewResults_SelectionChanged() {
    const auto selected = listViewResults->SelectedItem();
    const auto* patient = std::any_cast<PatientPtr>(&selected);
    ShowPatientPick(patient ? *patient : nullptr);
}

// The line under the list names the picked patient, and only while one is picked.
void ManageImgsPage::ShowPatientPick(const PatientPtr& patient) {
    if (!patient) {
        // Resets the index only while something is selected, so a SelectionChanged brought about
        // by the reset itself does not lead to another one.
        if (listViewResults->SelectedIndex() >= 0) listViewResults->SelectedIndex(-1);
        txtPatientStatus->Text("");
        txtPatientStatus->Visibility(Visibility::Collapsed);
        return;
    }
    txtPatientStatus->Visibility(Visibility::Visible);
    txtPatientStatus->Text(patient->Firstname.value_or("") + " " + patient->Lastname.value_or(""));
}

// ---- Tiles

ManageImgsPage::ImgPtr ManageImgsPage::TileImg(const FrameworkElement& control) const {
    // Tag goes before DataContext. Another type in either gives null from any_cast and no
    // exception, so a control without an image ends in nullptr, which the callers test for.
    const auto tag = control.Tag();
    if (const auto* img = std::any_cast<ImgPtr>(&tag)) return *img;
    const auto context = control.DataContext();
    if (const auto* img = std::any_cast<ImgPtr>(&context)) return *img;
    return nullptr;
}

// Builds one cell: the picture in a zoomable viewer, a line naming the patient if the image
// carries one, and a row with the eye slider and the device box. The names given to the controls
// work as keys: SizeTile and setComboDeviceSelections find the controls again through them.
std::shared_ptr<FrameworkElement> ManageImgsPage::MakeTile(const ImgPtr& img) {
    auto tile = std::make_shared<Grid>();
    // An image read from a patient's file, or filed under one, says whose it is: the patient
    // chosen on the page may be another.
    const bool carries = img && PatientMatching::CarriesPatient(*img);
    // The patient line adds a row and so moves the controls from row 1 to row 2. The same flag
    // decides the row numbers further down, and the two have to agree.
    if (carries) {
        tile->RowDefinitions({RowDefinition{GridLength::Star(1)}, RowDefinition{GridLength::Pixels(kTilePatientHeight)},
                              RowDefinition{GridLength::Pixels(kTileControlsHeight)}});
    } else {
        tile->RowDefinitions({RowDefinition{GridLength::Star(1)}, RowDefinition{GridLength::Pixels(kTileControlsHeight)}});
    }
    tile->Margin(Thickness{kTileMargin, kTileMargin, kTileMargin, kTileMargin});
    // A tile shows as one, also while its picture is loading or missing.
    tile->Background(SolidColorBrush(Color::FromArgb(0xFFDDE3EA)));
    // The image is put on each control that has a handler, so that TileImg needs only the control
    // the event came from.
    tile->Tag(std::any(img));

    auto scv = std::make_shared<ScrollViewer>();
    scv->Name("imgScrollViewer");
    scv->MinZoomFactor(1.0f);
    scv->MaxZoomFactor(10.0f);
    scv->Tag(std::any(img));
    auto image = std::make_shared<Image>();
    image->Name("DisplayedImg");
    image->Stretch(Stretch::Uniform);
    image->Tag(std::any(img));
    // Shows the thumbnail as long as there is no HdBitmap.
    if (img) image->Source(img->HdBitmap() ? img->HdBitmap() : img->ThumbnailBitmap());
    scv->Content(image);
    Grid::SetRow(*scv, 0);
    tile->Append(scv);

    if (carries) {
        auto whose = std::make_shared<TextBlock>();
        whose->Name("txtImgPatient");
        // The patient list loads beside the tiles and may not be there yet; an empty list then
        // stands in for it.
        const auto loaded = mPatients ? mPatients->Snapshot() : std::vector<PatientPtr>{};
        whose->Text("Image of " + PatientMatching::DescribeImgPatient(*img, loaded));
        whose->FontSize(12);
        whose->Margin(Thickness{4, 2, 4, 0});
        Grid::SetRow(*whose, 1);
        tile->Append(whose);
    }
    auto controls = std::make_shared<StackPanel>();
    controls->Orientation(Orientation::Horizontal);
    controls->Height(kTileControlsHeight);
    Grid::SetRow(*controls, carries ? 2 : 1);
    auto slider = std::make_shared<Slider>();
    // Three stops, 0 to 2 in steps of 1, one for each entry of kEyes.
    slider->Minimum(0);
    slider->Maximum(2);
    slider->Name("sliderTemplateEye");
    slider->StepFrequency(1);
    slider->Width(110);
    slider->Tag(std::any(img));
    auto box = std::make_shared<ComboBox>();
    box->Name("comboDevice");
    box->Width(170);
    box->PlaceholderText("Device");
    box->Tag(std::any(img));
    // Beside a device the page proposes for an image without one: it is the image's only
    // once the user saves or transfers it.
    auto proposed = std::make_shared<TextBlock>();
    proposed->Name("txtDeviceProposed");
    proposed->Text("Proposed");
    proposed->FontSize(11);
    proposed->Margin(Thickness{4, 8, 0, 0});
    proposed->Visibility(Visibility::Collapsed);
    controls->Append(slider);
    controls->Append(box);
    controls->Append(proposed);
    tile->Append(controls);

    // The tile's handlers find the page through a weak reference: tiles may outlive it.
    const std::weak_ptr<ManageImgsPage> weak = weak_from_this();
    slider->AddLoaded([weak](FrameworkElement& e) {
        if (auto page = weak.lock()) page->sliderTemplateEye_Loaded(static_cast<Slider&>(e));
    });
    // The box and the slider show the image's values; only the user's changes go into it.
    OnUsersChange(slider->ValueChanged, [weak](Slider& s, const RangeBaseValueChangedEventArgs& e) {
        if (auto page = weak.lock()) page->sliderTemplateEye_ValueChanged(s, e.NewValue);
    });
    box->AddLoaded([weak](FrameworkElement& e) {
        if (auto page = weak.lock()) page->comboDevice_Loaded(static_cast<ComboBox&>(e));
    });
    OnUsersChange(box->SelectionChanged, [weak](Selector& s, const SelectionChangedEventArgs& e) {
        if (auto page = weak.lock()) page->comboDevice_SelectionChanged(static_cast<ComboBox&>(s), e);
    });
    // The image's handlers end the route, so a tap on the image never reaches the viewer's.
    image->DoubleTapped.Add([weak](FrameworkElement& e, DoubleTappedRoutedEventArgs& args) {
        if (auto page = weak.lock()) page->DisplayedImg_DoubleTapped(e, args);
    });
    image->RightTapped.Add([weak](FrameworkElement& e, RightTappedRoutedEventArgs& args) {
        if (auto page = weak.lock()) page->DisplayedImg_RightTapped(e, args);
    });
    scv->DoubleTapped.Add([weak](FrameworkElement& e, DoubleTappedRoutedEventArgs& args) {
        if (auto page = weak.lock()) page->DisplayedScv_DoubleTapped(static_cast<ScrollViewer&>(e), args);
    });
    scv->RightTapped.Add([weak](FrameworkElement& e, RightTappedRoutedEventArgs& args) {
        if (auto page = weak.lock()) page->DisplayedScv_RightTapped(static_cast<ScrollViewer&>(e), args);
    });
    scv->ViewChanged.Add([weak](ScrollViewer&, const ScrollViewerViewChangedEventArgs&) {
        if (auto page = weak.lock()) page->ScrollViewer_ViewChanged();
    });
    ElementEvents::For(*scv).Add("ViewChanging", [weak](FrameworkElement&, std::any&) {
        if (auto page = weak.lock()) page->ScrollViewer_ViewChanging();
    });
    // Comes last because SizeTile looks for the viewer and the patient line among the tile's
    // children.
    SizeTile(*tile);
    return tile;
}

void ManageImgsPage::SizeTile(FrameworkElement& tile) const {
    // With 0.0 as the first argument, std::max gives 0 for a negative size and also for NaN,
    // because the comparison with NaN is false. Swapping the arguments would let NaN through.
    const double w = std::max(0.0, CellSizeRect->Width()), h = std::max(0.0, CellSizeRect->Height());
    tile.Width(w);
    tile.Height(h);
    // The picture fills the viewer at factor 1, so a zoom is a zoom of the whole picture.
    if (auto* scv = FindChildControl<ScrollViewer>(&tile, "imgScrollViewer")) {
        const double label = FindChildControl<TextBlock>(&tile, "txtImgPatient") ? kTilePatientHeight : 0;
        // The viewer gets what the margins, the controls row and the patient line leave over.
        // With, say, a margin of 2, controls of 40 and a patient line of 20, a cell 300 high
        // leaves 300 - 4 - 40 - 20 = 236. A cell too small for them gives 0 and no negative
        // height.
        const double vw = std::max(0.0, w - 2 * kTileMargin),
                     vh = std::max(0.0, h - 2 * kTileMargin - kTileControlsHeight - label);
        scv->Width(vw);
        scv->Height(vh);
        if (const auto& image = scv->Content()) {
            image->Width(vw);
            image->Height(vh);
        }
    }
}

// Fills the box before selecting in it, so that the image's device is among the items when it is
// picked. A device that is not in the list leaves the box without a selection here.
void ManageImgsPage::comboDevice_Loaded(ComboBox& box) {
    if (mDevices) {
        box.SetItemsSource<std::shared_ptr<Device>>(mDevices, [](const std::shared_ptr<Device>& d) {
            return d ? d->Name.value_or("") : std::string();
        });
    } else {
        box.Widget()->setEnabled(false);
    }
    const auto img = TileImg(box);
    if (img && !img->DeviceId.IsEmpty() && mDevices) {
        for (const auto& d : mDevices->Snapshot()) {
            if (d && d->Id == img->DeviceId) {
                box.SelectedItem(std::any(d));
                break;
            }
        }
    }
    ++imgDevicesLoaded;
    // The earlier boxes only count; the one that brings the count up to the number of items starts
    // the pass over all tiles. With 30 images that is the thirtieth.
    if (imgDevicesLoaded == static_cast<int32_t>(SliceGridView->ItemCount())) setComboDeviceSelections();
}

// Goes over the finished tiles and shows each image's own device or, for an image without one, the
// proposed device with its label. This only sets what the box displays; the image's DeviceId is
// not written here.
void ManageImgsPage::setComboDeviceSelections() {
    for (size_t i = 0; i < SliceGridView->ItemCount(); ++i) {
        auto* container = SliceGridView->ContainerFromIndex(i);
        // An item without a container or without a device box is passed over, and the loop goes on
        // with the next.
        if (!container) continue;
        auto* box = FindChildControl<ComboBox>(container, "comboDevice");
        if (!box) continue;
        auto img = TileImg(*box);
        if (!img) {
            const auto item = SliceGridView->ItemAt(i);
            if (const auto* p = std::any_cast<ImgPtr>(&item)) img = *p;
        }
        if (!img) continue;
        // Stays null for an empty DeviceId and also for one that is not in the list. In the second
        // case ProposedDevice gives nothing either, so the box shows no device instead of a wrong
        // one.
        std::shared_ptr<Device> known;
        if (!img->DeviceId.IsEmpty() && mDevices) {
            for (const auto& d : mDevices->Snapshot()) {
                if (d && d->Id == img->DeviceId) {
                    known = d;
                    break;
                }
            }
        }
        if (known) {
            box->SelectedItem(std::any(known));
        } else if (const auto proposal = ProposedDevice(*img)) {
            box->SelectedItem(std::any(proposal));
            if (auto* label = FindChildControl<TextBlock>(container, "txtDeviceProposed")) label->Visibility(Visibility::Visible);
        }
        box->UpdateLayout();
    }
}

// Searches depth first, testing a child before what lies below it. Type and name must both match,
// the name in any letter case, and the first match wins, so a name has to be unique only below the
// control the search starts from.
FrameworkElement* ManageImgsPage::FindNamedChild(FrameworkElement* control, const std::string& ctrlName,
                                                 bool (*isOfType)(const FrameworkElement&)) {
    if (!control) return nullptr;
    const auto wanted = Platform::Runtime::Text::ToLower(ctrlName);
    for (auto* child : control->LogicalChildren()) {
        if (!child) return nullptr;
        if (isOfType(*child) && Platform::Runtime::Text::ToLower(child->Name()) == wanted) return child;
        if (auto* below = FindNamedChild(child, ctrlName, isOfType)) return below;
    }
    return nullptr;
}

void ManageImgsPage::comboDevice_SelectionChanged(ComboBox& box, const SelectionChangedEventArgs& e) {
    // A selection that was merely cleared brings no added item and leaves the image's device as it
    // is.
    if (e.AddedItems.empty()) return;
    const auto* device = std::any_cast<std::shared_ptr<Device>>(&e.AddedItems.front());
    const auto img = TileImg(box);
    if (!device || !*device || !img) return;
    // Without loaded modalities the filing gets an empty list.
    ImgFiling::FileUnderDevice(*img, **device, nullptr, mModalities ? mModalities->Snapshot() : ImgFiling::ModalityList());
    // The label sits beside the box in the same panel, so the search starts at the box's parent.
    // It is hidden because the device is now the user's choice and no longer a proposal.
    if (auto* row = box.Parent()) {
        if (auto* label = FindChildControl<TextBlock>(row, "txtDeviceProposed")) label->Visibility(Visibility::Collapsed);
    }
}

// An image with any DeviceId gets no proposal, even if that device is unknown to the page. The
// result is also null while there is no default device, so callers have to test it.
std::shared_ptr<Device> ManageImgsPage::ProposedDevice(const Img& img) const {
    return img.DeviceId.IsEmpty() ? defaultDevice : nullptr;
}

void ManageImgsPage::sliderTemplateEye_Loaded(Slider& slider) {
    const auto img = TileImg(slider);
    if (!img) return;
    if (const auto index = EyeIndex(img->Eye)) slider.Value(*index);
}

void ManageImgsPage::sliderTemplateEye_ValueChanged(Slider& slider, double newValue) {
    const auto img = TileImg(slider);
    if (!img) return;
    for (int i = 0; i < 3; ++i) {
        // Only the exact values 0, 1 and 2 change the eye: 1 sets "OU", while a value between two
        // stops leaves the image untouched.
        if (newValue == i) img->Eye = std::string(kEyes[i]);
    }
}

void ManageImgsPage::SliceGridView_SelectionChanged() {
    txtImgStatus->Visibility(Visibility::Visible);
    const size_t n = SliceGridView->SelectedItems().size();
    txtImgStatus->Text(std::to_string(n) + (n == 1 ? " image selected" : " images selected"));
}

// The window's bounds count only when it has content and both sides are above zero; otherwise the
// page's own actual size is used. navigationHelper_LoadState sizes the grids by the height
// returned here.
Size ManageImgsPage::WindowSize() const {
    if (auto* window = Window::Current(); window && window->Content().get() != nullptr) {
        const auto bounds = window->Bounds();
        if (bounds.Width > 0 && bounds.Height > 0) return Size{bounds.Width, bounds.Height};
    }
    return Size{ActualWidth(), ActualHeight()};
}

} // namespace TalWinRT
