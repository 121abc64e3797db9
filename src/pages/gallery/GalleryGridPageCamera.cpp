/*
 * Turns camera, timer and photo-option input on the gallery page into camera commands, stored
 * settings and layout changes. Camera commands pass through SendCameraCommand, which runs them in
 * the background and reports success as a bool; picking a shooting mode sends an ISO and a picture
 * style that way. The angiography controls depend on the ShootingMode kept in CameraMgr: choosing
 * FA sets it, closing the flyout puts the controls on the page, StartFA runs the one-second timer,
 * and ShowFATimer(false) takes everything down. After a background wait, handlers check mAlive
 * before they touch the page again. Switches and crop margins are written to mAppSettings.
 */
#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "capture/CameraMgr.h"
#include "capture/CaptureMgr.h"
#include "cloud/settings/ConfigService.h"
#include "model/Utils.h"
#include "pages/gallery/GalleryActionRules.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "platform/xaml/Panel.h"
#include "storage/StorageMgr.h"

#include <chrono>

// The camera flyout (commands for the companion camera program), the FA timer, the preset
// eye, the crop margins and the photo switches.

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Modes = CameraMgr::ShootingModes;

namespace {

bool Holds(Panel& panel, const FrameworkElement* child) {
    for (size_t i = 0; i < panel.ChildCount(); ++i) {
        if (panel.ChildAt(i).get() == child) return true;
    }
    return false;
}

// Takes out the first match and stops there, because RemoveAt shifts the later children and the
// running index would no longer fit. A child that is not in the panel is ignored.
void Remove(Panel& panel, const FrameworkElement* child) {
    for (size_t i = 0; i < panel.ChildCount(); ++i) {
        if (panel.ChildAt(i).get() == child) {
            panel.RemoveAt(i);
            return;
        }
    }
}

// Out of the panel that holds it (the layout may park it elsewhere while it is not offered).
void Detach(FrameworkElement& element) {
    // The cast gives null when the element has no parent or its parent is not a Panel; the element
    // then stays as it is.
    if (auto* parent = dynamic_cast<Panel*>(element.Parent())) Remove(*parent, &element);
}

// What one mode asks of the camera. Iso and Style are looked up in the camera's lists and sent as
// indexes, Label goes on the action bar button, and Mode is written to CameraMgr once both
// commands have been issued.
struct ShootingPreset {
    const char* Iso;
    const char* Style;
    const char* Label;
    Modes Mode;
};

// Colour, red-free and angiography, by the order of CameraMgr's modes.
ShootingPreset PresetOf(Modes mode) {
    switch (mode) {
    case Modes::RedFree: return {"400", "MONOCHROME", "Red Free", Modes::RedFree};
    case Modes::FA: return {"800", "MONOCHROME", "FA", Modes::FA};
    // Any value other than RedFree and FA lands here, Modes::None included, so the returned Mode
    // can differ from the one passed in.
    default: return {"100", "STANDARD", "Color", Modes::Color};
    }
}

} // namespace

// ---- Commands

GalleryGridPage::UiTask<bool> GalleryGridPage::SendCameraCommand(std::string cmd, std::string arg) {
    // The lambda holds its own copies because it runs on a background thread. cmd and arg are
    // taken by value for a similar reason: the error path still reads cmd after the wait, when a
    // caller's temporary could be gone.
    auto send = [cmd, arg] { CameraMgr::Instance()->SendCommand(cmd, arg); };
    try {
        co_await Background(std::move(send));
    } catch (const std::exception& ex) {
        // A std::exception ends here as a log entry and a false result. Callers that ignore the
        // result therefore carry on after a failed command as they do after a sent one.
        Utils::StartWriteErrorLog(ErrorCategory::Camera, ex.what(), "SendCommand " + cmd + " failed");
        co_return false;
    }
    co_return true;
}

GalleryGridPage::UiTask<bool> GalleryGridPage::RefreshCamera() {
    const bool sent = co_await SendCameraCommand("RefreshCamera", "");
    co_return sent;
}
GalleryGridPage::UiTask<> GalleryGridPage::OpenSession(std::string camDescription) {
    co_await SendCameraCommand("OpenSession", camDescription);
}
GalleryGridPage::UiTask<> GalleryGridPage::CloseSession() { co_await SendCameraCommand("CloseSession", ""); }
// The program saves into its own inbox folder: the directory is not sent.
GalleryGridPage::UiTask<> GalleryGridPage::SnapPhoto(std::string) { co_await SendCameraCommand("SnapPhoto", ""); }
GalleryGridPage::UiTask<> GalleryGridPage::TvSelected(std::string tv) { co_await SendCameraCommand("TvSelected", tv); }
GalleryGridPage::UiTask<> GalleryGridPage::ISOSelected(std::string iso) { co_await SendCameraCommand("ISOSelected", iso); }
GalleryGridPage::UiTask<> GalleryGridPage::PictureStyleSelected(std::string pictureStyle) {
    co_await SendCameraCommand("PictureStyleSelected", pictureStyle);
}

int32_t GalleryGridPage::GetISOIndex(const std::string& iso) const {
    return GalleryActionRules::GetISOIndex(*CameraMgr::Instance(), iso);
}
int32_t GalleryGridPage::GetPictureStyleIndex(const std::string& pictureStyle) const {
    return GalleryActionRules::GetPictureStyleIndex(*CameraMgr::Instance(), pictureStyle);
}

// ---- The flyout

void GalleryGridPage::UncheckShootingModes() {
    // Clears all three radios, so that picking the mode used last time is a change of state again
    // and raises Checked. Radios that are not created yet are skipped.
    for (const auto& radio : {radioShootingModesColor, radioShootingModesFA, radioShootingModesRedFree}) {
        if (radio) radio->IsChecked(false);
    }
}

GalleryGridPage::UiTask<> GalleryGridPage::flyoutCameraSettings_Opened() {
    UncheckShootingModes();
    auto camera = CameraMgr::Instance();
    // With at least one camera listed there is nothing to ask for. A missing list and an empty one
    // are treated alike and lead to a refresh.
    if (camera->Cameras() && !camera->Cameras()->Empty()) co_return;
    const bool sent = co_await RefreshCamera();
    // True means that the command went out without an exception, not that a camera was found. The
    // dialog is therefore kept for a failed send, and an empty list after a good send stays
    // silent.
    if (!*mAlive || sent) co_return;
    auto tell = [] {
        Utils::ShowErrorDialogAsync(
            "Talvane could not communicate with the camera. Make sure the camera is powered on and the Camera Manager is running.",
            "Camera Error", "Camera could not be reached");
    };
    co_await Background(std::move(tell));
}

// Settles the FA controls once the choice in the flyout is final. Any mode but FA takes them down;
// FA with no running timer puts the large start button in the viewport and the timer strip in the
// status bar. While the timer runs the layout is left alone, so the large button does not come
// back over a series in progress.
void GalleryGridPage::flyoutCameraSettings_Closed() {
    auto camera = CameraMgr::Instance();
    if (camera->ShootingMode != Modes::FA) {
        ShowFATimer(false);
    } else if (!mFATimer || !mFATimer->IsEnabled()) {
        // Holds keeps a second closing from appending the button twice. Detach comes before Append
        // because an element can have one parent at a time, and Visible undoes the Collapsed set
        // when the button was last removed.
        if (MainViewPortGrid && btnLargeStartFA && !Holds(*MainViewPortGrid, btnLargeStartFA.get())) {
            Detach(*btnLargeStartFA);
            btnLargeStartFA->Visibility(Visibility::Visible);
            MainViewPortGrid->Append(btnLargeStartFA);
        }
        if (StatusBarGrid && stackStatusBarFATimer && !Holds(*StatusBarGrid, stackStatusBarFATimer.get())) {
            Detach(*stackStatusBarFATimer);
            StatusBarGrid->Append(stackStatusBarFATimer);
        }
    }
    camera->StatusText("");
}

void GalleryGridPage::comboCameras_Loaded() {
    // Preselects when there is exactly one camera, so the index that passes the next check can
    // only be 0. With two or more the user has to choose.
    if (!comboCameras || comboCameras->ItemCount() != 1) return;
    const int32_t at = CameraMgr::Instance()->CamerasSelectedIndex();
    if (at >= 0 && static_cast<size_t>(at) < comboCameras->ItemCount()) comboCameras->SelectedIndex(at);
}

// Works as a toggle: a connected camera is disconnected and nothing else changes. Otherwise the
// selected camera, if there is one, is opened, and the mode radios are cleared even when nothing
// was selected.
GalleryGridPage::UiTask<> GalleryGridPage::btnConnect_Click() {
    auto camera = CameraMgr::Instance();
    camera->StatusText("");
    if (camera->IsCameraConnected()) {
        co_await CloseSession();
        co_return;
    }
    if (comboCameras && comboCameras->SelectedIndex() > -1) {
        const std::any item = comboCameras->SelectedItem();
        // The pointer form of any_cast gives null for an item that is not a string instead of
        // throwing; an empty description is sent in that case.
        const auto* text = std::any_cast<std::string>(&item);
        co_await OpenSession(text ? *text : std::string());
        if (!*mAlive) co_return;
    }
    UncheckShootingModes();
}

GalleryGridPage::UiTask<> GalleryGridPage::btnSnapPhoto_Click() {
    CameraMgr::Instance()->StatusText("");
    auto find = [] { return ConfigService::GetWatchFolder(); };
    const auto folder = co_await Background(std::move(find));
    // The folder acts as a condition here: without a watch folder no picture is taken. Its path is
    // handed on, but SnapPhoto does not use it.
    if (!*mAlive || !folder) co_return;
    co_await SnapPhoto(folder->Path().string());
}

void GalleryGridPage::btnAdvCameraSettings_Click() {
    if (!gridAdvCameraSettings) return;
    if (gridAdvCameraSettings->Visibility() == Visibility::Collapsed) {
        gridAdvCameraSettings->Visibility(Visibility::Visible);
        if (btnAdvCameraSettings) btnAdvCameraSettings->Visibility(Visibility::Collapsed);
    } else {
        gridAdvCameraSettings->Visibility(Visibility::Collapsed);
    }
}

GalleryGridPage::UiTask<> GalleryGridPage::ComboSelectionChanged(CameraSetting setting, SelectionChangedEventArgs e) {
    auto camera = CameraMgr::Instance();
    // A reference into CameraMgr, so the assignments below change the manager's own flag for this
    // setting. A false flag swallows one selection change and is set back to true, after which the
    // next change is sent as a command.
    bool& enabled = setting == CameraSetting::Tv    ? camera->IsTvSelectedIndexHandlerEnabled
                    : setting == CameraSetting::ISO ? camera->IsISOSelectedIndexHandlerEnabled
                                                    : camera->IsPictureStyleSelectedIndexHandlerEnabled;
    // A change the camera manager made itself: not echoed back as a command.
    if (!enabled) {
        enabled = true;
        co_return;
    }
    camera->StatusText("");
    ComboBox* box = setting == CameraSetting::Tv ? comboTv.get() : setting == CameraSetting::ISO ? comboISO.get()
                                                                                                : comboPictureStyle.get();
    if (!e.AddedItems.empty() && box) {
        // The camera gets the position in the list as text, not the value shown. Picking the third
        // entry sends "2".
        const std::string index = std::to_string(box->IndexOf(e.AddedItems.front()));
        if (setting == CameraSetting::Tv) co_await TvSelected(index);
        else if (setting == CameraSetting::ISO) co_await ISOSelected(index);
        else co_await PictureStyleSelected(index);
        if (!*mAlive) co_return;
        // A value picked by hand no longer matches a preset, so the button loses a label such as
        // "Red Free" and reads "Camera" again.
        if (btnActionBarCameraSettings) btnActionBarCameraSettings->Label("Camera");
    }
    enabled = true;
}

GalleryGridPage::UiTask<> GalleryGridPage::comboTv_SelectionChanged(const SelectionChangedEventArgs& e) {
    co_await ComboSelectionChanged(CameraSetting::Tv, e);
}
GalleryGridPage::UiTask<> GalleryGridPage::comboISO_SelectionChanged(const SelectionChangedEventArgs& e) {
    co_await ComboSelectionChanged(CameraSetting::ISO, e);
}
GalleryGridPage::UiTask<> GalleryGridPage::comboPictureStyle_SelectionChanged(const SelectionChangedEventArgs& e) {
    co_await ComboSelectionChanged(CameraSetting::PictureStyle, e);
}

// The flyout's ISO slider and its preset button do nothing.
void GalleryGridPage::sliderISO_Loaded() {}
void GalleryGridPage::sliderISO_ValueChanged() {}

GalleryGridPage::UiTask<> GalleryGridPage::ChooseShootingMode(int mode) {
    const ShootingPreset preset = PresetOf(static_cast<Modes>(mode));
    auto camera = CameraMgr::Instance();
    // FA is set before the lists are looked at, so the timer can be used even when the camera has
    // delivered no ISO or style list. The strip itself appears when the flyout closes and finds
    // this mode.
    if (preset.Mode == Modes::FA) {
        camera->ShootingMode = Modes::FA;
        ShowFATimer(true);
    }
    const int32_t isoIndex = GetISOIndex(preset.Iso);
    const int32_t styleIndex = GetPictureStyleIndex(preset.Style);
    // Without both lists the indexes mean nothing, so no command is sent. Colour and red-free fall
    // back to None and take the FA controls down, while FA keeps the mode set above.
    if (!camera->ISOList() || camera->ISOList()->Empty() || !camera->PictureStyleList() || camera->PictureStyleList()->Empty()) {
        if (preset.Mode != Modes::FA) {
            camera->ShootingMode = Modes::None;
            ShowFATimer(false);
        }
        co_return;
    }
    // The two commands go out one after the other, ISO first. Their results are not looked at: the
    // label and the mode are set even if a send failed and was logged.
    co_await ISOSelected(std::to_string(isoIndex));
    if (!*mAlive) co_return;
    co_await PictureStyleSelected(std::to_string(styleIndex));
    if (!*mAlive) co_return;
    if (btnActionBarCameraSettings) btnActionBarCameraSettings->Label(preset.Label);
    camera->ShootingMode = preset.Mode;
    ShowFATimer(preset.Mode == Modes::FA);
}

// The Checked handlers return void and cannot wait, so they hand the coroutine to Start and
// return.
void GalleryGridPage::radioShootingModesColor_Checked() { Start(ChooseShootingMode(static_cast<int>(Modes::Color))); }
void GalleryGridPage::radioShootingModesRedFree_Checked() { Start(ChooseShootingMode(static_cast<int>(Modes::RedFree))); }
void GalleryGridPage::radioShootingModesFA_Checked() { Start(ChooseShootingMode(static_cast<int>(Modes::FA))); }

// ---- Crop margins and photo switches

void GalleryGridPage::CropTextLoaded(TextBox* box, const std::string& key) {
    if (!box) return;
    // The margin may be stored as text or as a 32-bit number, and text is tried first. A stored
    // number 40 shows as "40"; with neither form, or without settings, the box shows "0".
    std::optional<std::string> stored = mAppSettings ? mAppSettings->LookupString(key) : std::nullopt;
    if (!stored && mAppSettings) {
        if (const auto number = mAppSettings->LookupInt32(key)) stored = std::to_string(*number);
    }
    box->Text(stored.value_or("0"));
}

GalleryGridPage::UiTask<> GalleryGridPage::CropTextChanged(TextBox* box, std::string key) {
    if (!box) co_return;
    // The import reads the margin as a 32-bit count of pixels: nothing else is stored.
    if (const auto value = GalleryActionRules::CropSettingValue(box->Text())) {
        if (mAppSettings) mAppSettings->Insert(key, *value);
        co_return;
    }
    // Rejected text leaves the stored margin as it was. After the message the box is emptied and
    // given the focus so that the user can type again.
    auto tell = [] { Utils::ShowInfoDialogAsync("Pixes to Autocrop accepts numeric values only", "Invalid Input"); };
    co_await Background(std::move(tell));
    if (!*mAlive) co_return;
    box->Text("");
    box->Focus(FocusState::Programmatic);
}

// Loading and saving a box must use the same key, so a change to one of these names has to be made
// in both handlers of that box.
void GalleryGridPage::txtPixelsToCropX_Loaded() { CropTextLoaded(txtPixelsToCropX.get(), "pixelstocropx"); }
void GalleryGridPage::txtPixelsToCropY_Loaded() { CropTextLoaded(txtPixelsToCropY.get(), "pixelstocropy"); }
GalleryGridPage::UiTask<> GalleryGridPage::txtPixelsToCropX_TextChanged() {
    co_await CropTextChanged(txtPixelsToCropX.get(), "pixelstocropx");
}
GalleryGridPage::UiTask<> GalleryGridPage::txtPixelsToCropY_TextChanged() {
    co_await CropTextChanged(txtPixelsToCropY.get(), "pixelstocropy");
}

void GalleryGridPage::toggleShowPhotosFullScreen_Loaded() {
    if (toggleShowPhotosFullScreen) toggleShowPhotosFullScreen->IsOn(App::aShowShotOverlay.load());
}
void GalleryGridPage::toggleShowPhotosFullScreen_Toggled() {
    if (!toggleShowPhotosFullScreen) return;
    const bool on = toggleShowPhotosFullScreen->IsOn();
    App::aShowShotOverlay = on;
    // Written as "True" or "False" and compared without regard to case in InitShotOverlay, which
    // brings the choice back.
    if (mAppSettings) mAppSettings->Insert("showshotoverlay", on ? "True" : "False");
}
// Shown and stored like the full-screen switch.
void GalleryGridPage::toggleRotatePhotos_Loaded() {
    if (!toggleRotatePhotos) return;
    // The stored choice wins over the value in App. Any text other than "true", in whatever case,
    // counts as off, and with nothing stored the App value stays.
    if (mAppSettings) {
        if (const auto stored = mAppSettings->LookupString("rotatephotos")) {
            App::aRotatePhotos = Platform::Runtime::Text::EqualsIgnoreCase(*stored, "true");
        }
    }
    toggleRotatePhotos->IsOn(App::aRotatePhotos.load());
}
void GalleryGridPage::toggleRotatePhotos_Toggled() {
    if (!toggleRotatePhotos) return;
    const bool on = toggleRotatePhotos->IsOn();
    App::aRotatePhotos = on;
    if (mAppSettings) mAppSettings->Insert("rotatephotos", on ? "True" : "False");
}

// Brings the overlay into this page and can be called again. The container is taken out of the
// panel that held it before it is appended here, since it cannot sit in two panels at once.
void GalleryGridPage::InitShotOverlay() {
    if (aShotOverlayContainerGrid && ShotOverlayPlaceholderGrid) {
        if (auto* previous = dynamic_cast<Panel*>(aShotOverlayContainerGrid->Parent())) Remove(*previous, aShotOverlayContainerGrid.get());
        ShotOverlayPlaceholderGrid->Clear();
        ShotOverlayPlaceholderGrid->Append(aShotOverlayContainerGrid);
    }
    // aShotOverlayImage_Tapped doubles as the mark that the handler was added. Without this test
    // each further call would add another handler to the same image.
    if (aShotOverlayImage && !aShotOverlayImage_Tapped) {
        aShotOverlayImage_Tapped = [] { App::ShowShotOverlayImage(false); };
        aShotOverlayImage->Tapped.Add([](FrameworkElement&, TappedRoutedEventArgs&) { App::ShowShotOverlayImage(false); });
    }
    if (mAppSettings) {
        if (const auto stored = mAppSettings->LookupString("showshotoverlay")) {
            App::aShowShotOverlay = Platform::Runtime::Text::EqualsIgnoreCase(*stored, "true");
        }
    }
}

// ---- Preset eye

void GalleryGridPage::chkPresetEye_Checked() {
    presetEye = true;
    if (PresetEye) PresetEye->Visibility(Visibility::Visible);
    if (mAppSettings) mAppSettings->Insert("presetEye", "true");
}

// Returns the choice to neutral as well as hiding the controls. Clearing both buttons leads
// btnTogglePreset_Unchecked to the same 1.0, so the result does not depend on when that handler
// runs.
void GalleryGridPage::chkPresetEye_Unchecked() {
    CaptureMgr::presetEye = 1.0;
    if (btnTogglePresetOD) btnTogglePresetOD->IsChecked(false);
    if (btnTogglePresetOS) btnTogglePresetOS->IsChecked(false);
    presetEye = false;
    if (PresetEye) PresetEye->Visibility(Visibility::Collapsed);
    if (mAppSettings) mAppSettings->Insert("presetEye", "false");
}

// presetEye holds 2.0 for OD, 0.0 for OS and 1.0 for neither. The two buttons exclude each other,
// so checking one unchecks the other before the value is set.
void GalleryGridPage::btnTogglePresetOD_Checked() {
    if (btnTogglePresetOS) btnTogglePresetOS->IsChecked(false);
    CaptureMgr::presetEye = 2.0;
}

void GalleryGridPage::btnTogglePresetOS_Checked() {
    if (btnTogglePresetOD) btnTogglePresetOD->IsChecked(false);
    CaptureMgr::presetEye = 0.0;
}

void GalleryGridPage::btnTogglePreset_Unchecked(AppBarToggleButton&) {
    const bool od = btnTogglePresetOD && btnTogglePresetOD->IsChecked();
    const bool os = btnTogglePresetOS && btnTogglePresetOS->IsChecked();
    // Going from OD to OS also unchecks OD, but OS is already checked by then, so its value is
    // kept. The neutral 1.0 is set when neither button remains checked.
    if (!od && !os) CaptureMgr::presetEye = 1.0;
}

void GalleryGridPage::btnTogglePreset_Loaded(AppBarToggleButton&) { CaptureMgr::presetEye = 1.0; }

// ---- FA timer

void GalleryGridPage::ShowFATimer(bool isEnabled) {
    const bool shown = StatusBarGrid && stackStatusBarFATimer && Holds(*StatusBarGrid, stackStatusBarFATimer.get());
    if (isEnabled) {
        if (shown) return;
        CloseGridThumbnails();
        for (const auto& text : {txtFAMinutesTotal, txtFASecondsTotal, txtFAMinutesInterval, txtFASecondsInterval}) {
            if (text) text->Text("");
        }
        if (btnStartFATimer) btnStartFATimer->Label("Start FA");
        return;
    }
    if (!shown) return;
    // Stops the ticks before the counters are cleared, so that no later tick counts on from zero.
    // ShootingMode also goes back to None, which keeps the next closing of the flyout from putting
    // the strip back.
    if (mFATimer) mFATimer->Stop();
    auto camera = CameraMgr::Instance();
    camera->FAMinutesTotal = camera->FASecondsTotal = camera->FAMinutesInterval = camera->FASecondsInterval = 0;
    camera->ShootingMode = Modes::None;
    Remove(*StatusBarGrid, stackStatusBarFATimer.get());
    if (MainViewPortGrid && btnLargeStartFA && Holds(*MainViewPortGrid, btnLargeStartFA.get())) {
        Remove(*MainViewPortGrid, btnLargeStartFA.get());
        btnLargeStartFA->Visibility(Visibility::Collapsed);
    }
}

// Begins a new series: the old timer goes, today's markers are deleted from the list and from
// storage, the counters return to zero, and a new timer starts once the background work is done.
GalleryGridPage::UiTask<> GalleryGridPage::StartFA() {
    if (mFATimer) {
        if (mFATimer->IsEnabled()) mFATimer->Stop();
        mFATimer.reset();
    }
    auto store = StorageMgr::Instance();
    // Today's earlier series go: a restart begins the series again.
    const std::string today = Platform::Runtime::Formats::Format(Platform::Runtime::DateTime::Now(), "d");
    std::vector<ImgPtr> markers;
    if (mImgs) {
        // The markers are gathered from a snapshot first, because the loop below removes them from
        // the list itself. Dates are compared as short-date text, so a marker from yesterday
        // stays.
        for (const auto& img : mImgs->Snapshot()) {
            if (img && img->IsFAMarker && img->GetCaptureDateStringLocalized() == today) markers.push_back(img);
        }
    }
    for (const auto& marker : markers) {
        // The position is looked up anew for each marker, since earlier removals and the waits in
        // between can shift it. A marker that has already left the list is still deleted from
        // storage.
        if (const auto at = mImgs->IndexOf(marker); at >= 0) mImgs->RemoveAt(static_cast<size_t>(at));
        auto remove = [store, marker] { store->DeleteSerializedImgFileAsync(*marker); };
        co_await Background(std::move(remove));
        if (!*mAlive) co_return;
    }
    auto timer = std::make_shared<Platform::Runtime::DispatcherTimer>();
    auto camera = CameraMgr::Instance();
    camera->FAMinutesTotal = camera->FASecondsTotal = camera->FAMinutesInterval = camera->FASecondsInterval = 0;
    timer->Interval(std::chrono::seconds(1));
    // The tick handler holds a plain this, so it also carries a weak pointer to mAlive and does
    // nothing once that has expired. A shared pointer here would keep the flag from expiring.
    std::weak_ptr<bool> alive = mAlive;
    timer->Tick([this, alive](Platform::Runtime::DispatcherTimer&) {
        if (!alive.expired()) FATimer_Tick();
    });
    mFATimer = timer;
    auto drop = [store] { store->DropFAMarkerAsync(); };
    co_await Background(std::move(drop));
    // Another start during this wait puts its own timer into mFATimer. The earlier run sees that
    // its timer was replaced and ends without starting it.
    if (!*mAlive || mFATimer != timer) co_return;
    timer->Start();
    if (btnStartFATimer) btnStartFATimer->Label("Restart FA");
}

// Runs once a second. The counters live in CameraMgr and are advanced first, so the four texts
// show the new second.
void GalleryGridPage::FATimer_Tick() {
    auto camera = CameraMgr::Instance();
    GalleryActionRules::AdvanceFACounters(*camera);
    if (txtFAMinutesTotal) txtFAMinutesTotal->Text(GalleryActionRules::FAMinutesText(camera->FAMinutesTotal));
    if (txtFASecondsTotal) txtFASecondsTotal->Text(GalleryActionRules::FASecondsText(camera->FASecondsTotal));
    if (txtFAMinutesInterval) txtFAMinutesInterval->Text(GalleryActionRules::FAMinutesText(camera->FAMinutesInterval));
    if (txtFASecondsInterval) txtFASecondsInterval->Text(GalleryActionRules::FASecondsText(camera->FASecondsInterval));
}

// Restarts the interval and leaves the total running: at a total of 2 minutes 5 seconds the
// interval returns to 0 and the total stays. The interval texts are blank until the next tick
// fills them.
void GalleryGridPage::FATimerLap() {
    auto camera = CameraMgr::Instance();
    camera->FASecondsInterval = 0;
    camera->FAMinutesInterval = 0;
    if (txtFASecondsInterval) txtFASecondsInterval->Text("");
    if (txtFAMinutesInterval) txtFAMinutesInterval->Text("");
}

GalleryGridPage::UiTask<> GalleryGridPage::btnStartFATimer_Click() { co_await StartFA(); }

GalleryGridPage::UiTask<> GalleryGridPage::btnLargeStartFA_Click() {
    // The large button leaves the viewport before StartFA begins its waits, so it is gone at once
    // and not after the old markers have been deleted.
    if (MainViewPortGrid && btnLargeStartFA && Holds(*MainViewPortGrid, btnLargeStartFA.get())) {
        Remove(*MainViewPortGrid, btnLargeStartFA.get());
        btnLargeStartFA->Visibility(Visibility::Collapsed);
    }
    co_await StartFA();
}

// Stopping also removes the strip and resets the mode, so FA has to be chosen again in the flyout
// before another series.
void GalleryGridPage::btnStopFATimer_Click() { ShowFATimer(false); }

} // namespace TalWinRT
