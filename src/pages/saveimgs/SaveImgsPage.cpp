/*
 * Drives the form on which the unsaved images get their device, modality and eye before they are
 * saved. Loading runs as one task that fetches the lists through the data store, fills the boxes,
 * binds a tile per image and starts the thumbnail loader beside itself. Choices in the form and on
 * the tiles are written straight into the shared image objects; two sets of image ids remember
 * what was chosen on a tile, so that the form does not overwrite it. mSettingForm tells the page's
 * own selections from the user's, and mLeft stops the thumbnail loader once the page is left.
 */
#include "pages/saveimgs/SaveImgsPage.h"

#include "appcore/App.h"
#include "cloud/settings/ConfigService.h"
#include "cloud/settings/UserSettingsHelper.h"
#include "model/DateTimeUtils.h"
#include "model/Utils.h"
#include "pages/common/ImageFollowsBitmaps.h"
#include "pages/common/LiveTower.h"
#include "pages/common/PageMoreMenu.h"
#include "pages/common/PageResources.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/xaml/Flyout.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/UserChanges.h"
#include "platform/xaml/Window.h"
#include "shell/GlobalHandlers.h"
#include "shell/ShellStatus.h"
#include "shell/flyouts/SettingsFlyouts.h"
#include "storage/DeviceMatching.h"
#include "storage/ImgFiling.h"
#include "storage/ImgPipelineSeams.h"
#include "storage/PatientMatching.h"
#include "storage/StorageMgr.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;

namespace {

// The order is a contract: the index is the slider's position, so 0 is OS, 1 is OU and 2 is OD,
// and the eye boxes list them in the same order.
const char* const kEyes[3] = {"OS", "OU", "OD"};

// An empty optional equals none of the three strings, so an image without an eye, or with any
// other text, gives nullopt and the tile's slider is left where it stands.
std::optional<int> EyeIndex(const std::optional<std::string>& eye) {
    for (int i = 0; i < 3; ++i) {
        if (eye == std::string(kEyes[i])) return i;
    }
    return std::nullopt;
}

// The pointer form of any_cast yields null on a tag of another type instead of throwing. The image
// is returned as a shared pointer of its own, because the local copy of the tag ends with this
// call.
SaveImgsPage::ImgPtr TileImg(const FrameworkElement& control) {
    const auto tag = control.Tag();
    if (const auto* img = std::any_cast<SaveImgsPage::ImgPtr>(&tag)) return *img;
    return nullptr;
}

} // namespace

SaveImgsPage::SaveImgsPage() {
    if (auto* status = ShellStatus::Current()) {
        aLiveTowerProgressRing = status->aLiveTowerProgressRing;
        aLiveTowerProgressText = status->aLiveTowerProgressText;
        aLiveTowerProgressTextGrid = status->aLiveTowerProgressTextGrid;
    }
    // Read once here; the load uses it to ask for devices and modalities and to preselect the
    // location box.
    mLocationId = Guid::ParseOrEmpty(App::aLocationId.Get().value_or(""));
    mEyes = std::make_shared<TextCollection>();
    // The size handler added below dereferences the grid and the action bar's buttons, so the
    // layout has to be loaded before it can run.
    InitializeComponent();
    navigationHelper = std::make_unique<NavigationHelper>(*this);
    navigationHelper->LoadState.Add([this](NavigationHelper&, LoadStateEventArgs& e) {
        mPendingLoad = navigationHelper_LoadState(e);
    });
    navigationHelper->SaveState.Add([this](NavigationHelper&, SaveStateEventArgs& e) { navigationHelper_SaveState(e); });
    mSizeSubscribed = true;
    // The subscription itself stays in place; clearing mSizeSubscribed when the page is left is
    // what silences it.
    AddSizeChanged([this](FrameworkElement&, const SizeChangedEventArgs& e) {
        if (mSizeSubscribed) Current_SizeChanged(e.NewSize);
    });
}

// A destructor's body runs before any member is destroyed, so the running tasks are let go while
// the controls and collections are still there.
SaveImgsPage::~SaveImgsPage() { mRunning.Clear(); }

// A name that is not a JSON string is shown as its JSON text, so the number 42 becomes "42".
// Without a user or a name the result is nullopt, and the load leaves the user name text
// untouched.
std::optional<std::string> SaveImgsPage::UserName() {
    if (const auto user = App::aAuth0User.Get()) {
        const auto it = user->Profile.find("name");
        if (it != user->Profile.end()) return it->is_string() ? it->get<std::string>() : it->dump();
    }
    return std::nullopt;
}

void SaveImgsPage::InitializeComponent() {
    // Makes a second call do nothing; otherwise the layout would be loaded again and the handlers
    // connected twice.
    if (mContentLoaded) return;
    mContentLoaded = true;
    LayoutTable table;
// The member's own name becomes the key in the table, so renaming a field also changes the name
// under which the layout loader is offered it.
#define TAL_FIELD(name) table.Fields[#name] = LayoutTable::Field(name)
    TAL_FIELD(gridDirtyImgs); TAL_FIELD(txtPatient); TAL_FIELD(txtFocusTarget); TAL_FIELD(comboLocation);
    TAL_FIELD(comboDevice); TAL_FIELD(comboModality); TAL_FIELD(chkSetAsDefaultDevice); TAL_FIELD(dateCapture);
    TAL_FIELD(btnSave); TAL_FIELD(btnCancel); TAL_FIELD(backButton); TAL_FIELD(menuActionBarGlobalMoreLogout);
    TAL_FIELD(menuActionBarGlobalMoreHelp); TAL_FIELD(menuActionBarGlobalMoreSettings);
    TAL_FIELD(menuActionBarGlobalMoreExport); TAL_FIELD(txtExportStatus); TAL_FIELD(txtActionBarUsername);
    TAL_FIELD(txtActionBarPatientName); TAL_FIELD(txtActionBarPatientEmrIdDob); TAL_FIELD(pageTitle);
    TAL_FIELD(progressRing); TAL_FIELD(canvasLiveTower); TAL_FIELD(pageRoot); TAL_FIELD(MainViewPortGrid);
    TAL_FIELD(StatusBarGrid); TAL_FIELD(ActionBarGrid); TAL_FIELD(InfoBarGrid); TAL_FIELD(stackActionBarGlobalControls);
    TAL_FIELD(moreMenuPanel); TAL_FIELD(btnActionBarGlobalPatient); TAL_FIELD(btnActionBarGlobalMore);
#undef TAL_FIELD
    Content(LayoutLoader::Load(PageResources::LayoutPath("SaveImgsPage.xml"), table));
    // The picker starts on today, as the capture date of new images usually is.
    dateCapture->Date(DateTimeOffset(DateTimeUtils::ConvertMillisToDateTime(DateTimeUtils::CurrentDateTimeMillis()).ToLocalTime()));
    // Comes after the load because connecting dereferences the controls that the table has just
    // filled.
    ConnectHandlers();
}

// The load is kept apart from the other tasks and does not exist before the first LoadState, hence
// the validity test before IsDone. The thumbnail loader goes through Start, so the page also
// counts as busy while pictures are still arriving.
bool SaveImgsPage::HasWorkRunning() const {
    if (mPendingLoad.IsValid() && !mPendingLoad.IsDone()) return true;
    return mRunning.AnyRunning();
}

void SaveImgsPage::Start(UiTask<> task) { mRunning.Start(std::move(task)); }

void SaveImgsPage::ConnectHandlers() {
    btnSave->Click.Add([this](Button&, const RoutedEventArgs&) { Start(btnSaveImgs_Click()); });
    btnCancel->Click.Add([this](Button&, const RoutedEventArgs&) { btnCancel_Click(); });
    backButton->Click.Add([this](Button&, const RoutedEventArgs&) {
        if (auto* f = Frame(); f && f->CanGoBack()) f->GoBack();
    });
    comboDevice->SelectionChanged.Add([this](Selector&, const SelectionChangedEventArgs& e) { comboDevice_SelectionChanged(e); });
    comboModality->SelectionChanged.Add(
        [this](Selector&, const SelectionChangedEventArgs& e) { comboModality_SelectionChanged(e); });
    dateCapture->AddLoaded([this](FrameworkElement&) { dateCapture_Loaded(); });
    // The patient box is a way to the patient page: typing or a tap there opens it.
    txtPatient->TextChanged.Add([this](TextBox&, const TextChangedEventArgs&) { txtPatient_Navigate(); });
    txtPatient->Tapped.Add([this](FrameworkElement&, TappedRoutedEventArgs&) { txtPatient_Navigate(); });
    btnActionBarGlobalPatient->Click.Add([this](Button&, const RoutedEventArgs&) {
        if (auto* f = Frame()) GlobalHandlers::GlobalSearchButtonHandler(*f);
    });
    // The menu gets a function instead of a frame: this runs inside the constructor, and the frame
    // is looked up when it is needed.
    moreMenu = PageMoreMenu{moreMenuPanel, btnActionBarGlobalMore.get(), menuActionBarGlobalMoreLogout.get(),
                            menuActionBarGlobalMoreHelp.get(), menuActionBarGlobalMoreSettings.get(), menuActionBarGlobalMoreExport.get()}
                   .Wire([this] { return Frame(); });
}

void SaveImgsPage::OnNavigatedTo(const NavigationEventArgs& e) { navigationHelper->OnNavigatedTo(e); }
void SaveImgsPage::OnNavigatedFrom(const NavigationEventArgs& e) { navigationHelper->OnNavigatedFrom(e); }

// The method and its arguments are copied into the lambda, so the pool thread touches nothing of
// the caller's. The caller resumes only when the store has answered, which lets the load read the
// store's collections right after the wait.
Platform::Runtime::UiTask<DataStoreCallResult> SaveImgsPage::CallStore(DataStoreMethod method, DataStoreMethodArgs args) {
    auto onPool = [method, args] { return StorageMgr::Instance()->CallDataStoreAsync(method, args); };
    auto result = co_await Background(std::move(onPool));
    co_return result;
}

Platform::Runtime::UiTask<> SaveImgsPage::ShowOkDialog(std::string content, std::string title) {
    auto onPool = [content, title] { Utils::ShowInfoDialogAsync(content, title); };
    co_await Background(std::move(onPool));
}

// The report carries a fixed title and the ids of the failed images; the text shown to the user is
// not added to it. Null entries are skipped.
Platform::Runtime::UiTask<> SaveImgsPage::ShowSaveFailed(std::string content, std::vector<ImgPtr> failed) {
    OutboundEvent report("Image save failed");
    for (const auto& img : failed) {
        if (img) report.Add(Outbound::Id{"imageId", img->Id});
    }
    auto onPool = [content, report] { Utils::ShowErrorDialogAsync(content, "Save Failed", report); };
    co_await Background(std::move(onPool));
}

// The window's bounds count only when it has content and both sides are above zero. Bounds of 0 by
// 0, for example, fall back to the page's own measured size.
Size SaveImgsPage::WindowSize() const {
    if (auto* window = Window::Current(); window && window->Content().get() != nullptr) {
        const auto bounds = window->Bounds();
        if (bounds.Width > 0 && bounds.Height > 0) return Size{bounds.Width, bounds.Height};
    }
    return Size{ActualWidth(), ActualHeight()};
}

// The arguments are taken by value because this is a coroutine: a reference to the event's
// arguments could dangle after the first wait.
Platform::Runtime::UiTask<> SaveImgsPage::navigationHelper_LoadState(LoadStateEventArgs) {
    // Keeps the page alive across the waits even if its frame drops it. This needs the page to be
    // owned by a shared_ptr already, so the load cannot be started from the constructor.
    auto self = shared_from_this();
    const auto store = StorageMgr::Instance();
    const auto size = WindowSize();
    // Taller than wide means compact: 800 by 1280 compacts the bar, 1280 by 800 and a square
    // window do not.
    ToggleActionBarCompactMode(size.Height > size.Width);
    InitLiveTower("Cor");
    if (const auto name = UserName()) txtActionBarUsername->Text(*name);
    if (const auto patient = store->CurrentPatient()) {
        // Set before the grid is bound, because MakeTile reads the patient from here to decide
        // whether an image names somebody else.
        DataContext(std::any(patient));
        txtActionBarPatientName->Text(patient->FullName());
        txtActionBarPatientEmrIdDob->Text(patient->EmrIdDOBToString());
        // As a hint, not as text: a change of the text opens the patient page.
        txtPatient->PlaceholderText(patient->FullName());
    } else if (auto* f = Frame()) {
        GlobalHandlers::GlobalNavToPage(*f, PageTypes::SelectPatientPage, true);
    }
    // Locations are asked for at every load; devices and modalities further down only when the
    // store holds none yet.
    co_await CallStore(DataStoreMethod::LoadLocationsAsync, DataStoreMethodArgs{});
    mLocations = store->Locations();
    mDevices = store->Devices();
    mModalities = store->Modalities();
    if (!mDevices || mDevices->Empty()) {
        DataStoreMethodArgs args;
        args.LocationId = mLocationId.ToString();
        co_await CallStore(DataStoreMethod::LoadDevicesAsync, args);
        // Read again after the call, since the pointer taken before it may have been null.
        mDevices = store->Devices();
    }
    if (!mModalities || mModalities->Empty()) {
        DataStoreMethodArgs args;
        args.LocationId = mLocationId.ToString();
        co_await CallStore(DataStoreMethod::LoadModalitiesAsync, args);
        mModalities = store->Modalities();
    }
    comboLocation->SetItemsSource<std::shared_ptr<Location>>(
        mLocations, [](const std::shared_ptr<Location>& l) { return l ? l->Name.value_or("") : std::string(); });
    comboDevice->SetItemsSource<std::shared_ptr<Device>>(
        mDevices, [](const std::shared_ptr<Device>& d) { return d ? d->Name.value_or("") : std::string(); });
    comboModality->SetItemsSource<std::shared_ptr<Modality>>(
        mModalities, [](const std::shared_ptr<Modality>& m) { return m ? m->Name.value_or("") : std::string(); });
    for (const char* eye : kEyes) mEyes->Append(eye);
    if (mLocations) {
        const auto all = mLocations->Snapshot();
        // If no location has the stored id, the box is left without a selection.
        const auto it = std::find_if(all.begin(), all.end(), [this](const auto& l) { return l && l->Id == mLocationId; });
        if (it != all.end()) comboLocation->SelectedIndex(static_cast<int>(it - all.begin()));
    }
    mDirtyImgs = store->DirtyImgs();
    // This first binding shows the images even when there are no devices to choose from. With
    // devices, the grid is bound again below, once the form's device is known.
    gridDirtyImgs->SetItemsSource<ImgPtr>(mDirtyImgs, [this](const ImgPtr& img) { return MakeTile(img); });
    SizeGrid(size.Height, size.Width);
    // Not awaited: the form becomes usable while the pictures load, and each tile picks up its
    // bitmap when it arrives.
    Start(LoadThumbnails());
    if (mDevices && !mDevices->Empty() && mDirtyImgs) {
        // Images that all came from one device open the form on it and on their modality;
        // otherwise the user's default device, or the first.
        const auto images = mDirtyImgs->Snapshot();
        const auto devices = mDevices->Snapshot();
        // Gives the position in the snapshot or -1, which the steps below read as "try the next
        // choice".
        const auto indexOf = [&devices](auto&& matches) {
            const auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d && matches(*d); });
            return it == devices.end() ? -1 : static_cast<int>(it - devices.begin());
        };
        int index = -1;
        if (const auto shared = ImgFiling::SharedDeviceId(images)) {
            index = indexOf([&](const Device& d) { return d.Id == *shared; });
        }
        // Also reached when the images share a device that is no longer listed. With devices A, B
        // and C, images all from C give 2; if their device is not listed and the stored default is
        // B, the result is 1; with neither, -1 becomes 0 at the selection.
        if (index < 0) {
            if (const auto stored = UserSettingsHelper::GetDefaultDevice(UserName())) {
                index = indexOf([&](const Device& d) { return d.Id.ToString() == *stored; });
            }
        }
        // Selecting a device runs the same handler as a user's choice. The flag makes it record
        // the ids only, so that merely opening the page does not refile the images.
        mSettingForm = true;
        comboDevice->SelectedIndex(std::max(index, 0));
        // Has to follow the device's selection, which may bring a modality of its own; the one the
        // images share then wins. When the form merely fell back to the first device (index still
        // -1), that device's modality stays.
        if (const auto shared = ImgFiling::SharedModalityId(images); shared && mModalities && index >= 0) {
            if (const auto m = mModalities->FirstOrNone([&](const auto& x) { return x && x->Id == *shared; })) {
                comboModality->SelectedItem(std::any(*m));
            }
        }
        mSettingForm = false;
        // The tiles of images without a device show the form's as a proposal.
        gridDirtyImgs->SetItemsSource<ImgPtr>(mDirtyImgs, [this](const ImgPtr& img) { return MakeTile(img); });
    }
    auto findFolder = [] { return ConfigService::GetExportRootFolder(false); };
    try {
        auto folder = co_await Background(std::move(findFolder));
        sExportFolder = std::move(folder);
    } catch (...) {
        // A lookup that throws counts as no folder, so the load still reaches its end and the
        // progress ring stops.
        sExportFolder = std::nullopt;
    }
    txtExportStatus->Text(App::aAutoExport && !sExportFolder ? "Unable to Auto-Export. Check Export Folder." : "");
    progressRing->IsActive(false);
}

Platform::Runtime::UiTask<> SaveImgsPage::LoadThumbnails() {
    auto self = shared_from_this();
    // A snapshot, so the collection may change during the waits; images added later are not part
    // of this run.
    const auto images = mDirtyImgs ? mDirtyImgs->Snapshot() : std::vector<ImgPtr>();
    // One after the other on the pool, as the gallery loads them; a thumbnail that cannot be
    // loaded leaves its tile without a picture and the image as it was.
    for (const auto& img : images) {
        // A page left stops here: the next page loads its own bitmaps, and two loaders must
        // not write the same image's bitmap at once.
        if (mLeft) co_return;
        if (!img || img->ThumbnailBitmap()) continue;
        // The lambda holds a shared pointer of its own, so the image outlives the pool's work even
        // if it leaves the collection meanwhile.
        auto load = [img] { ImgPipelineSeams::LoadBitmap(img, true); };
        try {
            co_await Background(std::move(load));
        } catch (...) {
        }
    }
}

void SaveImgsPage::navigationHelper_SaveState(SaveStateEventArgs&) {
    // The ring and the progress text were taken from ShellStatus, not made by this page; emptying
    // the containers detaches them from it.
    if (canvasLiveTower) canvasLiveTower->Clear();
    if (aLiveTowerProgressTextGrid) aLiveTowerProgressTextGrid->Clear();
    mSizeSubscribed = false;
    // The loader looks at this before each image, so a thumbnail already on the pool still
    // finishes and the next one is not begun.
    mLeft = true;
}

void SaveImgsPage::txtPatient_Navigate() {
    if (auto* f = Frame()) GlobalHandlers::GlobalNavToPage(*f, PageTypes::SelectPatientPage, true);
}

// With no current view recorded, the gallery grid is the place to return to.
void SaveImgsPage::ReturnToCurrentView() {
    auto* f = Frame();
    if (!f) return;
    const auto view = App::aCurrentView.Get();
    GlobalHandlers::GlobalNavToPage(*f, view ? *view : std::string(PageTypes::GalleryGridPage), true);
}

// Runs for the page's own selections as well as the user's. Both record the device and may bring
// its modality; only the user's goes on to change images. A cleared selection adds no item and
// changes nothing.
void SaveImgsPage::comboDevice_SelectionChanged(const SelectionChangedEventArgs& e) {
    if (e.AddedItems.empty()) return;
    const auto* device = std::any_cast<std::shared_ptr<Device>>(&e.AddedItems.front());
    if (!device || !*device) return;
    // Has to be read before the flag is raised on the next step, or every choice would look like
    // the page's own.
    const bool chosen = !mSettingForm;
    // The modality the device brings is part of this choice, not one of its own.
    mSettingForm = true;
    if (mModalities) {
        const auto all = mModalities->Snapshot();
        const auto matches = std::count_if(all.begin(), all.end(), [&](const auto& m) { return m && m->Id == (*device)->ModalityId; });
        // The modality follows the device only when exactly one entry has its id; with none, or
        // with duplicates, the box keeps what it shows.
        if (matches == 1) {
            const auto it = std::find_if(all.begin(), all.end(), [&](const auto& m) { return m && m->Id == (*device)->ModalityId; });
            comboModality->SelectedIndex(static_cast<int>(it - all.begin()));
        }
    }
    // Puts the flag back as it was found: false after a user's choice, still true while the load
    // is setting the form.
    mSettingForm = !chosen;
    mDeviceId = (*device)->Id;
    // Comes last because ApplyFormDevice looks up the device and the modality by the ids recorded
    // above.
    if (chosen) ApplyFormDevice(true);
}

// Records the modality in either case, but refiles images only when the user changed this box
// itself. When a device brings its modality the flag is up, and the device's handler does the
// refiling once for both.
void SaveImgsPage::comboModality_SelectionChanged(const SelectionChangedEventArgs& e) {
    if (e.AddedItems.empty()) return;
    if (const auto* m = std::any_cast<std::shared_ptr<Modality>>(&e.AddedItems.front()); m && *m) mModalityId = (*m)->Id;
    if (!mSettingForm) ApplyFormDevice(false);
}

// Writes the form's choice into the images, sparing what was set on a tile. After a new device in
// the form, an image whose tile device was chosen stays untouched, one whose tile modality was
// chosen gets the device but keeps its modality, and the rest are filed under the new device and
// modality. A device id that is not in the list changes nothing.
void SaveImgsPage::ApplyFormDevice(bool deviceChanged) {
    if (!mDirtyImgs || !mDevices) return;
    const auto device = mDevices->FirstOrNone([this](const auto& d) { return d && d->Id == mDeviceId; });
    if (!device) return;
    const auto modality =
        mModalities ? mModalities->FirstOrNone([this](const auto& m) { return m && m->Id == mModalityId; }) : std::nullopt;
    const auto modalities = mModalities ? mModalities->Snapshot() : ImgFiling::ModalityList();
    bool changed = false;
    for (const auto& img : mDirtyImgs->Snapshot()) {
        if (!img || mTileDeviceChosen.count(img->Id)) continue;
        // A new modality in the form goes to the images filed under the form's device.
        if (!deviceChanged && (img->DeviceId != mDeviceId || mTileModalityChosen.count(img->Id))) continue;
        // Filing under a device can replace the modality, so one chosen on the tile is set aside
        // first and put back afterwards, with its name looked up from the list.
        const auto keptModality = mTileModalityChosen.count(img->Id) ? std::optional(img->ModalityId) : std::nullopt;
        ImgFiling::FileUnderDevice(*img, **device, modality ? *modality : nullptr, modalities);
        if (keptModality) {
            img->ModalityId = *keptModality;
            img->ModalityName = DeviceMatching::ModalityNameById(modalities, *keptModality);
        }
        changed = true;
    }
    // A tile takes its image's values when it is built, so the tiles are made anew to show the
    // changes.
    if (changed) gridDirtyImgs->SetItemsSource<ImgPtr>(mDirtyImgs, [this](const ImgPtr& img) { return MakeTile(img); });
}

// Called again for every image each time the grid is bound, so nothing may live in the tile alone:
// values belong in the image, and the marks of a choice in the page's two sets. A null image gives
// a tile with nothing selected.
std::shared_ptr<FrameworkElement> SaveImgsPage::MakeTile(const ImgPtr& img) {
    auto tile = std::make_shared<StackPanel>();
    tile->Width(220);
    tile->Margin(Thickness{6, 6, 6, 6});
    auto image = std::make_shared<Image>();
    image->Name("imgTemplateThumbnail");
    image->Width(210);
    image->Height(150);
    image->Stretch(Stretch::Uniform);
    // The thumbnail is preferred, with the full bitmap standing in while there is none.
    const auto shown = [](const Img& i) { return i.ThumbnailBitmap() ? i.ThumbnailBitmap() : i.HdBitmap(); };
    // The gallery lets the bitmaps go when it is left, and the page loads the thumbnails
    // again after the tiles are made: each tile follows its image's bitmap as it arrives.
    ImageFollowsBitmaps(image, img, shown);
    tile->Append(image);
    // An image that names another patient than the one it is saved to says whose it is, as
    // the gallery and the unsaved page do.
    const auto context = DataContext();
    // Without a patient in the data context the cast gives null and the label is left out.
    const auto* target = std::any_cast<std::shared_ptr<Patient>>(&context);
    if (img && target && *target && PatientMatching::NamesAnotherPatient(*img, **target)) {
        auto whose = std::make_shared<TextBlock>();
        whose->Name("txtImgPatient");
        whose->Text("Image of " + PatientMatching::DescribeImgPatient(*img, {}));
        whose->FontSize(12);
        tile->Append(whose);
    }
    auto device = std::make_shared<ComboBox>();
    device->Name("comboImgTemplateDevice");
    auto modality = std::make_shared<ComboBox>();
    modality->Name("comboImgTemplateModality");
    auto eye = std::make_shared<ComboBox>();
    eye->Name("comboImgTemplateEye");
    auto slider = std::make_shared<Slider>();
    slider->Name("sliderTemplateEye");
    slider->Minimum(0);
    slider->Maximum(2);
    slider->StepFrequency(1);
    for (FrameworkElement* e : std::initializer_list<FrameworkElement*>{device.get(), modality.get(), eye.get(), slider.get()}) {
        e->Width(210);
        // The four controls carry their image as the tag, from which the change handlers get it
        // back through TileImg.
        e->Tag(std::any(img));
    }
    // Beside the form's device and modality shown on the tile of an image without a device:
    // the save files the image under them, and only the save.
    auto proposed = std::make_shared<TextBlock>();
    proposed->Name("txtDeviceProposed");
    proposed->Text("Proposed by the form");
    proposed->FontSize(11);
    proposed->Visibility(Visibility::Collapsed);
    tile->Append(device);
    tile->Append(proposed);
    tile->Append(modality);
    tile->Append(eye);
    tile->Append(slider);

    // The boxes are filled at once (the loaded handlers' work), so a tile shows its
    // image's values from the start.
    if (mDevices) {
        device->SetItemsSource<std::shared_ptr<Device>>(
            mDevices, [](const std::shared_ptr<Device>& d) { return d ? d->Name.value_or("") : std::string(); });
    } else {
        // Without a list there is nothing to pick, so the box is shown disabled.
        device->Widget()->setEnabled(false);
    }
    if (mModalities) {
        modality->SetItemsSource<std::shared_ptr<Modality>>(
            mModalities, [](const std::shared_ptr<Modality>& m) { return m ? m->Name.value_or("") : std::string(); });
    } else {
        modality->Widget()->setEnabled(false);
    }
    // Each box shows its image's own value; an image without a device shows the form's
    // device and modality, which the save gives it.
    const bool proposal = img && img->DeviceId.IsEmpty() && !mDeviceId.IsEmpty();
    // For an image without a device, while the form stands on device D, the box shows D but the
    // image's own id stays empty. Before the form has a device there is no proposal, and the
    // image's empty id selects nothing.
    const Guid shownDevice = !img ? Guid() : proposal ? mDeviceId : img->DeviceId;
    // A proposal without a modality in the form falls back to the image's own.
    const Guid shownModality = !img ? Guid() : proposal && !mModalityId.IsEmpty() ? mModalityId : img->ModalityId;
    if (img && mDevices) {
        if (const auto d = mDevices->FirstOrNone([&](const auto& x) { return x && x->Id == shownDevice; })) {
            device->SelectedItem(std::any(*d));
            // The label appears only once the device was found in the list, so it does not stand
            // beside an empty box.
            if (proposal) proposed->Visibility(Visibility::Visible);
        }
    }
    if (img && mModalities) {
        if (const auto m = mModalities->FirstOrNone([&](const auto& x) { return x && x->Id == shownModality; })) {
            modality->SelectedItem(std::any(*m));
        }
    }
    eye->SetItemsSource<std::string>(mEyes);
    if (img && img->Eye) eye->SelectedItem(std::any(*img->Eye));
    if (img) {
        // An image with "OD" puts the slider on 2. One without a known eye leaves it at its
        // starting position, and that position is not written into the image.
        if (const auto index = EyeIndex(img->Eye)) slider->Value(*index);
    }
    // The boxes and the slider show the image's values; only the user's changes go into it.
    std::weak_ptr<TextBlock> weakProposed = proposed;
    // The label is held weakly so that the box's handler does not keep it alive. The page is
    // captured as a plain pointer and must therefore outlive the tile's handlers.
    OnUsersChange(device->SelectionChanged, [this, weakProposed](Selector& s, const SelectionChangedEventArgs&) {
        const auto i = TileImg(s);
        // An index of -1 is a cleared selection; the image keeps the device it has.
        if (!i || s.SelectedIndex() == -1) return;
        if (const auto* d = std::any_cast<std::shared_ptr<Device>>(&s.ItemAt(static_cast<size_t>(s.SelectedIndex()))); d && *d) {
            i->DeviceId = (*d)->Id;
            i->DeviceName = (*d)->Name;
            i->DeviceTypeId = (*d)->DeviceTypeId;
            // From here on the form's device and modality pass this image by, and the device is no
            // longer a mere proposal.
            mTileDeviceChosen.insert(i->Id);
            if (const auto label = weakProposed.lock()) label->Visibility(Visibility::Collapsed);
        }
    });
    OnUsersChange(modality->SelectionChanged, [this](Selector& s, const SelectionChangedEventArgs&) {
        const auto i = TileImg(s);
        if (!i || s.SelectedIndex() == -1) return;
        if (const auto* m = std::any_cast<std::shared_ptr<Modality>>(&s.ItemAt(static_cast<size_t>(s.SelectedIndex()))); m && *m) {
            i->ModalityId = (*m)->Id;
            i->ModalityName = (*m)->Name;
            // A later change of the form's device still refiles this image but leaves the modality
            // chosen here.
            mTileModalityChosen.insert(i->Id);
        }
    });
    OnUsersChange(eye->SelectionChanged, [](Selector& s, const SelectionChangedEventArgs&) {
        const auto i = TileImg(s);
        if (!i || s.SelectedIndex() == -1) return;
        i->Eye = s.ItemAt<std::string>(static_cast<size_t>(s.SelectedIndex()));
    });
    // The value is a double compared exactly with 0, 1 and 2, which the step of 1 makes possible:
    // 2 stores "OD", while a value between the stops would leave the eye as it is.
    OnUsersChange(slider->ValueChanged, [](Slider& s, const RangeBaseValueChangedEventArgs& e) {
        const auto i = TileImg(s);
        if (!i) return;
        for (int k = 0; k < 3; ++k) {
            if (e.NewValue == k) i->Eye = std::string(kEyes[k]);
        }
    });
    return tile;
}

void SaveImgsPage::Current_SizeChanged(Size size) {
    SizeGrid(size.Height, size.Width);
    ToggleActionBarCompactMode(size.Height > size.Width);
}

void SaveImgsPage::SizeGrid(double windowHeight, double windowWidth) {
    // An element without a set height reports NaN, which would spoil the whole sum; it counts as
    // 0, as does a missing bar.
    const auto declared = [](const FrameworkElement* e) { return e && !std::isnan(e->Height()) ? e->Height() : 0.0; };
    // The grid's own margin is taken off too: a window 800 high with bars of 60 and 40 and margins
    // of 10 above and below leaves 680.
    const Thickness margin = gridDirtyImgs->Margin();
    // A window smaller than its bars (or narrower than the form) leaves no room, never a
    // negative size.
    gridDirtyImgs->Height(
        std::max(0.0, windowHeight - declared(ActionBarGrid.get()) - declared(InfoBarGrid.get()) - margin.Top - margin.Bottom));
    // A window 1280 wide leaves 880 for the grid; one 360 wide leaves 0.
    gridDirtyImgs->Width(std::max(0.0, windowWidth - 400));
}

void SaveImgsPage::ToggleActionBarCompactMode(bool isCompact) {
    btnActionBarGlobalPatient->IsCompact(isCompact);
    btnActionBarGlobalMore->IsCompact(isCompact);
    txtActionBarUsername->Margin(Thickness{0, 0, isCompact ? 12.0 : 30.0, 0});
}

// A layout without the canvas simply shows no live tower, which is why leaving the page tests the
// canvas again before clearing it.
void SaveImgsPage::InitLiveTower(const std::string& brand) {
    if (!canvasLiveTower) return;
    LiveTower::Place(*canvasLiveTower, aLiveTowerProgressRing, aLiveTowerProgressTextGrid, aLiveTowerProgressText, brand);
}

} // namespace TalWinRT
