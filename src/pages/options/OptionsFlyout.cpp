/*
 * Shows the options flyout and carries out its choices: on/off switches, folders, cache size,
 * default location and the clearing of stored data. The constructor builds the controls from a
 * layout and ties them to handlers; SettingsFlyout_Loaded then fills them with the current values.
 * The switches are driven by one table, whose order mBoxes shares, and SwitchChanged writes a
 * change to the application flag and, where the row has a key, to the settings. Slow work runs in
 * Background, so a handler can resume after the flyout has closed; it holds the flyout or checks
 * mAlive for that. Changing the location or clearing data ends in NavToSelectPatient.
 */
#include "pages/options/OptionsFlyout.h"

#include "appcore/App.h"
#include "capture/CaptureMgr.h"
#include "cloud/settings/ConfigService.h"
#include "model/DataStoreMethodArgs.h"
#include "model/Utils.h"
#include "pages/common/PageResources.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/LayoutTable.h"
#include "platform/xaml/Window.h"
#include "shell/GlobalHandlers.h"
#include "shell/flyouts/SettingsFlyouts.h"
#include "storage/StorageCacheMgr.h"
#include "storage/StorageMgr.h"

#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <stdexcept>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;

namespace {

// Guards gNav, which SetNavToSelectPatient writes and NavToSelectPatient copies.
std::mutex gNavMutex;
OptionsFlyout::Navigation gNav;

// The box text is not a decimal number.
struct CacheSizeFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The number is outside the limits the cache accepts.
struct CacheSizeRangeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The box text as an unsigned 32-bit decimal number: blanks around it and one sign are
// allowed; anything else that is not digits is a format failure, a negative number or one
// above 4294967295 an overflow (the third kind of failure).
uint32_t ParseMegabytes(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) throw CacheSizeFormatError("The cache size must be a whole number of megabytes");
    const auto last = text.find_last_not_of(" \t\r\n");
    // The view points into text and copies nothing, so it must not outlive it. For " +512 " it
    // starts as "+512" and ends up as "512" once the sign is removed.
    std::string_view digits(text.data() + first, last - first + 1);
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Checked before from_chars, which would stop at the first other character and accept "12a" as
    // 12. A sign with nothing after it also fails here.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        throw CacheSizeFormatError("The cache size must be a whole number of megabytes");
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Read into 64 bits so that 4294967296 is seen as too large instead of wrapping to 0. A number
    // beyond 64 bits leaves value at 0, so ec has to be tested as well. "-0" passes as 0, while
    // "-5" is an overflow.
    const bool overflow = ec == std::errc::result_out_of_range || value > 0xFFFFFFFFull || (negative && value != 0);
    if (overflow) throw std::overflow_error("Value was either too large or too small for a UInt32.");
    return static_cast<uint32_t>(value);
}

// Used while no other navigation has been set. The unsaved images and the current patient are
// dropped from the store first, and this happens even if there is no window or its content is not
// a Frame, in which case no page change follows.
void DefaultNavToSelectPatient() {
    auto store = StorageMgr::Instance();
    store->ClearDirtyImgs();
    store->CurrentPatient(nullptr);
    if (auto* window = Window::Current()) {
        if (auto* frame = dynamic_cast<Frame*>(window->Content().get())) frame->Navigate(PageTypes::SelectPatientPage);
    }
}

} // namespace

void OptionsFlyout::Register() {
    // The flyout must be owned by a shared_ptr: its handlers lock weak_from_this to keep it alive
    // while they wait.
    AppSettingsFlyout::SetOptionsFlyoutFactory([] { return std::make_shared<OptionsFlyout>(); });
}

// Replaces the default way to the patient selection for every flyout, since gNav is shared. An
// empty function brings the default back.
void OptionsFlyout::SetNavToSelectPatient(Navigation navigation) {
    std::lock_guard lock(gNavMutex);
    gNav = std::move(navigation);
}

const std::vector<OptionsFlyout::Switch>& OptionsFlyout::Switches() {
    // Each row gives the box's name in the layout, the stem of its handler names, the settings
    // key, the flag and whether switching off is reported. A row with std::nullopt as key changes
    // its flag and stores nothing from here. Box and handler stem can differ: chkVerboseLogging
    // answers to chkDebugLogging_Checked. The vector is static and constant, so the handlers may
    // keep references to its rows.
    static const std::vector<Switch> switches = {
        {"chkExportPassThrough", "chkExportPassThrough", "exportpass", &App::aExportPassThrough, false},
        {"chkAutoExport", "chkAutoExport", "autoexport", &App::aAutoExport, false},
        {"chkManualExport", "chkManualExport", "manualexport", &App::aManualExport, false},
        {"chkExportXML", "chkExportXML", "exportxml", &App::aExportXML, false},
        {"chkEnableCache", "chkEnableCache", "cacheenabled", &App::aCacheEnabled, false},
        {"chkEnableAutoClearCache", "chkEnableAutoClearCache", "autoclearcacheenabled", &App::aAutoClearCacheEnabled, false},
        {"chkAutoCropAllImages", "chkAutoCropAllImages", std::nullopt, &App::aAutoCropAllImages, false},
        {"chkAutoSave", "chkAutoSave", "autosave", &App::aAutoSave, true},
        {"chkSaveUnassigned", "chkSaveUnassigned", "saveunassigned", &App::aSaveUnassigned, true},
        {"chkSmartGrid", "chkSmartGrid", "smartgrid", &App::aSmartGridOn, false},
        {"chkVerboseLogging", "chkDebugLogging", std::nullopt, &App::aDebug, false},
        {"chkAutosavePipelineSlackAlerts", "chkAutosavePipelineSlackAlerts", "autosavepipeslackalerts",
         &App::aAutosavePipelineSlackAlertsEnabled, false},
        {"chkStaticExport", "chkStaticExport", "staticExport", &App::aStaticExport, false},
        {"chkSearchAllLocations", "chkSearchAllLocations", "searchalllocations", &App::aSearchAllLocations, false},
        {"chkLimitConcurrentUploads", "chkLimitConcurrentUploads", "limituploads", &App::aLimitConcurrentUploads, false},
        {"chkProcessNewestFirst", "chkProcessNewestFirst", "newestfirst", &App::aProcessNewestFirst, false},
        {"chkCreateThumbnails", "chkCreateThumbnails", "localthumbnails", &App::aCreateLocalThumbnails, false},
        {"chkRetryUploads", "chkRetryUploads", "retryuploads", &App::aRetryUploads, false},
    };
    return switches;
}

OptionsFlyout::OptionsFlyout() : mAppSettings(App::mAppSettings()) {
    Title("Options");
    const auto& switches = Switches();
    // Given its full size before the table refers to its slots; growing it later would move them
    // and leave those references dangling.
    mBoxes.resize(switches.size());
    LayoutTable table{
        .Fields = {{"comboDefaultLocation", LayoutTable::Field(comboDefaultLocation)},
                   {"btnUploads", LayoutTable::Field(btnUploads)},
                   {"btnResetUploads", LayoutTable::Field(btnResetUploads)},
                   {"btnClearUnsavedImgs", LayoutTable::Field(btnClearUnsavedImgs)},
                   {"btnClearTotalCache", LayoutTable::Field(btnClearTotalCache)},
                   {"btnSetExportFolder", LayoutTable::Field(btnSetExportFolder)},
                   {"btnAdvExportSettings", LayoutTable::Field(btnAdvExportSettings)},
                   {"AdvancedExportSetings", LayoutTable::Field(AdvancedExportSetings)},
                   {"btnSetExportSubFolder", LayoutTable::Field(btnSetExportSubFolder)},
                   {"txtSetExportSubFolder", LayoutTable::Field(txtSetExportSubFolder)},
                   {"txtSetExportFolderText", LayoutTable::Field(txtSetExportFolderText)},
                   {"txtboxCacheSize", LayoutTable::Field(txtboxCacheSize)},
                   {"btn_txtboxCacheSize_set", LayoutTable::Field(btn_txtboxCacheSize_set)},
                   {"btnSetWatchFolder", LayoutTable::Field(btnSetWatchFolder)},
                   {"btnRefreshWatchFolder", LayoutTable::Field(btnRefreshWatchFolder)},
                   {"txtSetWatchFolderText", LayoutTable::Field(txtSetWatchFolderText)}},
        .Handlers = {{"btnSetWatchFolder_Click", [this](FrameworkElement&) { btnSetWatchFolder_Click(); }},
                     {"btnRefreshWatchFolder_Click", [this](FrameworkElement&) { btnRefreshWatchFolder_Click(); }},
                     {"btnSetExportFolder_Click", [this](FrameworkElement&) { btnSetExportFolder_Click(); }},
                     {"btnSetExportSubFolder_Click", [this](FrameworkElement&) { btnSetExportSubFolder_Click(); }},
                     {"btnAdvExportSettings_Click", [this](FrameworkElement&) { btnAdvExportSettings_Click(); }},
                     {"btn_txtboxCacheSize_set_Click", [this](FrameworkElement&) { btn_txtboxCacheSize_set_Click(); }},
                     {"btnUploads_Click", [this](FrameworkElement&) { btnUploads_Click(); }},
                     {"btnResetUploads_Click", [this](FrameworkElement&) { btnResetUploads_Click(); }}},
    };
    for (size_t i = 0; i < switches.size(); ++i) {
        const Switch& entry = switches[i];
        // Each row adds one field and two handlers, for instance chkAutoSave with
        // chkAutoSave_Checked and chkAutoSave_Unchecked. Both handlers end in SwitchChanged and
        // differ in the value they pass.
        table.Fields.emplace(entry.Box, LayoutTable::Field(mBoxes[i]));
        table.Handlers.emplace(std::string(entry.Handler) + "_Checked",
                               [this, &entry](FrameworkElement&) { SwitchChanged(entry, true); });
        table.Handlers.emplace(std::string(entry.Handler) + "_Unchecked",
                               [this, &entry](FrameworkElement&) { SwitchChanged(entry, false); });
    }
    // Loading fills the fields named in the table, so the controls can be used from here on but
    // not before.
    Content(LayoutLoader::Load(PageResources::LayoutPath(LayoutFile), table));
    for (size_t i = 0; i < switches.size(); ++i) {
        // A box missing from the layout stops construction here, because the other methods
        // dereference mBoxes without a test.
        if (!mBoxes[i]) throw std::logic_error(std::string("the options layout lacks ") + switches[i].Box);
    }

    // The two clears ask first in a flyout of their button; only its button acts.
    auto confirm = [](const std::string& question, const std::string& name, std::shared_ptr<Button>& button) {
        auto panel = std::make_shared<StackPanel>();
        auto text = std::make_shared<TextBlock>();
        text->Text(question);
        button = std::make_shared<Button>();
        button->Name(name);
        button->Content("Delete");
        panel->Append(text);
        panel->Append(button);
        auto flyout = std::make_shared<Flyout>();
        flyout->Content(panel);
        return flyout;
    };
    clearUnsavedImgsFlyout = confirm("Delete every unsaved image? They are not in the cloud and cannot be restored.",
                                     "btnClearUnsavedImgsConfirm", btnClearUnsavedImgsConfirm);
    clearTotalCacheFlyout = confirm("Delete the cached copies of images already stored in the cloud?",
                                    "btnClearTotalCacheConfirm", btnClearTotalCacheConfirm);
    btnClearUnsavedImgs->Flyout(clearUnsavedImgsFlyout);
    btnClearTotalCache->Flyout(clearTotalCacheFlyout);
    btnClearUnsavedImgsConfirm->Click.Add([this](Button&, const RoutedEventArgs&) { btnClearUnsavedImgs_Click(); });
    btnClearTotalCacheConfirm->Click.Add([this](Button&, const RoutedEventArgs&) { btnClearTotalCache_Click(); });
    // The location handler reads what the change added and removed.
    comboDefaultLocation->SelectionChanged.Add(
        [this](Selector&, const SelectionChangedEventArgs& e) { comboDefaultLocation_SelectionChanged(e); });
    AddLoaded([this](FrameworkElement&) { SettingsFlyout_Loaded(); });
    BackClick.Add([this](SettingsFlyout&, BackClickEventArgs& e) { OptionsFlyout_BackClick(e); });
}

OptionsFlyout::~OptionsFlyout() {
    // Ends the weak pointers the waiting handlers took from mAlive before the other members go, so
    // a handler that resumes later sees that the flyout is gone and leaves the controls alone.
    mAlive.reset();
}

// Looks a box up by its layout name, not by its handler stem: "chkVerboseLogging" is found,
// "chkDebugLogging" throws. The index is valid in mBoxes because both follow the order of
// Switches.
CheckBox& OptionsFlyout::CheckBoxNamed(const std::string& name) const {
    const auto& switches = Switches();
    for (size_t i = 0; i < switches.size(); ++i) {
        if (name == switches[i].Box) return *mBoxes[i];
    }
    throw std::out_of_range("no switch " + name);
}

void OptionsFlyout::SwitchChanged(const Switch& entry, bool on) {
    // exchange sets the flag and returns its former value in one step. Filling the boxes from the
    // flags can bring the same value back here; that is no change and does not restart the inbox
    // watch.
    const bool changed = entry.Flag->exchange(on) != on;
    // The inbox watch follows the autosave switch at once, not only at the next restart.
    if (changed && entry.Flag == &App::aAutoSave) AutoSaveSwitched();
    // Rows without a key are done once their flag is set.
    if (!entry.Key) return;
    try {
        mAppSettings.Insert(*entry.Key, on ? "true" : "false");
        // Set for autosave and for saving unassigned images, whose switching off is logged after
        // the setting has been stored.
        if (!on && entry.ReportsWhenOff) App::LogDisabledLocalSettings();
    } catch (...) {
        // Raised inside a click or the fill: the flag holds, the flyout stays usable.
        App::AppendSupportDiagnosticAsync("OptionsFlyout",
                                          std::string("Options flyout action failed; the flyout stays usable. handler=") +
                                              entry.Handler + (on ? "_Checked" : "_Unchecked"),
                                          std::current_exception());
    }
}

// Takes its arguments by value, since the task may still need them after the caller's own
// variables have gone.
OptionsFlyout::Task OptionsFlyout::ReportEscaped(std::string handler, std::exception_ptr error) {
    // Lambdas that capture are named before they are awaited: GCC 12 destroys a capturing
    // temporary of an await expression twice.
    auto report = [handler, error] {
        App::AppendSupportDiagnosticAsync("OptionsFlyout",
                                          "Options flyout action failed; the flyout stays usable. handler=" + handler, error);
    };
    co_await Background(std::move(report));
}

OptionsFlyout::Task OptionsFlyout::NavToSelectPatient() {
    Navigation nav;
    {
        std::lock_guard lock(gNavMutex);
        // Copied under the lock and called after it is released, so that a navigation which itself
        // calls SetNavToSelectPatient does not block on the mutex.
        nav = gNav;
    }
    if (nav) {
        nav();
    } else {
        DefaultNavToSelectPatient();
    }
    co_return;
}

// Fills the controls in steps: watch folder, locations, export folders, cache size, switches. Most
// steps contain their own failure, so that an unreachable folder, for example, does not leave the
// switches unfilled. After the waits mAlive is checked before a control is touched.
OptionsFlyout::Task OptionsFlyout::SettingsFlyout_Loaded() {
    const auto keep = weak_from_this().lock();
    const std::weak_ptr<bool> alive = mAlive;
    // C++ does not allow co_await inside a catch block, so the error is kept here and reported
    // after the try has ended. The other handlers do the same.
    std::exception_ptr escaped;
    try {
        // Stays in the text both when no folder is set and when reading it fails.
        std::string watch = kNotSet;
        try {
            const auto folder = co_await Background([] { return ConfigService::GetInboxRootFolder(); });
            if (folder) watch = folder->Path().string();
        } catch (...) {
        }
        if (!alive.lock()) co_return;
        txtSetWatchFolderText->Text(watch);

        // Locations the store already holds are used at once; otherwise they are loaded, which
        // means a wait.
        if (const auto loaded = StorageMgr::Instance()->Locations()) {
            mLocations = loaded;
        } else {
            bool failed = false;
            try {
                co_await Background([] {
                    StorageMgr::Instance()->CallDataStoreAsync(DataStoreMethod::LoadLocationsAsync, DataStoreMethodArgs{});
                });
            } catch (...) {
                failed = true;
            }
            if (!alive.lock()) co_return;
            // After a failed load the pointer is null, and the list of locations is left as it is.
            mLocations = failed ? nullptr : StorageMgr::Instance()->Locations();
        }
        if (mLocations) {
            comboDefaultLocation->SetItemsSource<std::shared_ptr<Location>>(
                mLocations, [](const std::shared_ptr<Location>& l) { return l ? l->Name.value_or("") : std::string(); });
            const auto current = App::aLocationId.Get();
            for (const auto& location : mLocations->Snapshot()) {
                // Ids are compared as text, the form in which aLocationId holds them. Without a
                // match nothing is selected.
                if (location && current && location->Id.ToString() == *current) {
                    // A first selection removes nothing, so comboDefaultLocation_SelectionChanged
                    // returns early and filling the list does not count as a change of location.
                    comboDefaultLocation->SelectedItem(std::any(location));
                    break;
                }
            }
        }

        // Both export folders share one try: if reading the main folder fails, the subfolder is
        // not read either.
        try {
            const auto root = co_await Background([] { return ConfigService::GetExportRootFolder(false); });
            if (!alive.lock()) co_return;
            txtSetExportFolderText->Text(root ? root->Path().string() : std::string(kNotSet));
            const auto sub = co_await Background([] { return ConfigService::GetExportRootFolder(true); });
            if (!alive.lock()) co_return;
            txtSetExportSubFolder->Text(sub ? sub->Path().string() : std::string(kNotSet));
        } catch (...) {
        }
        if (!alive.lock()) co_return;

        try {
            txtboxCacheSize->Text(std::to_string(StorageCacheMgr::Instance()->MaxCacheMb()));
        } catch (const std::exception& e) {
            App::LogTelemetry("Failed to display Max Cache Size", &e);
        }

        const auto& switches = Switches();
        // Done last, from the live flags and not from the stored settings, as rows without a key
        // have their value nowhere else here.
        for (size_t i = 0; i < switches.size(); ++i) mBoxes[i]->IsChecked(switches[i].Flag->load());
    } catch (...) {
        escaped = std::current_exception();
    }
    if (escaped) co_await ReportEscaped("SettingsFlyout_Loaded", escaped);
}

void OptionsFlyout::OptionsFlyout_BackClick(BackClickEventArgs& e) {
    // Set before anything below can throw, so the back click counts as handled even if the
    // settings flyout cannot be shown.
    e.Handled = true;
    try {
        auto settings = std::make_shared<AppSettingsFlyout>();
        // The local pointer ends with this method, so the new flyout is handed to KeepShown before
        // it is shown.
        AppSettingsFlyout::KeepShown(settings);
        settings->ShowIndependent();
    } catch (...) {
        App::AppendSupportDiagnosticAsync("OptionsFlyout",
                                          "Options flyout action failed; the flyout stays usable. handler=OptionsFlyout_BackClick",
                                          std::current_exception());
    }
}

// Makes a handler that runs one call in the background and drops its failure. The lambda captures
// nothing, so the body can use static functions but no member of the flyout. The folder texts are
// not updated here; SettingsFlyout_Loaded fills them.
#define TALVANE_OPTIONS_IGNORING(handler, body)                                 \
    OptionsFlyout::Task OptionsFlyout::handler() {                              \
        const auto keep = weak_from_this().lock();                              \
        try {                                                                   \
            co_await Background([] { body; });                                  \
        } catch (...) {                                                         \
        }                                                                       \
    }

// The folder choices and the watcher restart report their own failures.
TALVANE_OPTIONS_IGNORING(btnSetWatchFolder_Click, ConfigService::SetInboxRootFolder())
TALVANE_OPTIONS_IGNORING(btnRefreshWatchFolder_Click, CaptureMgr::RefreshWatchProcess())
TALVANE_OPTIONS_IGNORING(btnSetExportFolder_Click, ConfigService::SetExportRootFolder(false))
TALVANE_OPTIONS_IGNORING(btnSetExportSubFolder_Click, ConfigService::SetExportRootFolder(true))
#undef TALVANE_OPTIONS_IGNORING

void OptionsFlyout::btnAdvExportSettings_Click() {
    AdvancedExportSetings->Visibility(AdvancedExportSetings->Visibility() == Visibility::Collapsed ? Visibility::Visible
                                                                                                  : Visibility::Collapsed);
}

void OptionsFlyout::AutoSaveSwitched() {
    // Without waiting for it, and holding nothing of the flyout: the watch's rebuild reports
    // its own failures, and a flyout closed meanwhile is not kept alive by it.
    Platform::Runtime::ThreadPool::Default()->Post([] {
        try {
            CaptureMgr::AutoSaveSwitched();
        } catch (...) {
        }
    });
}

// Reads the box, checks the number and sets the cache limit. On bad input the box goes back to the
// limit in force and the user is told why.
OptionsFlyout::Task OptionsFlyout::btn_txtboxCacheSize_set_Click() {
    const auto keep = weak_from_this().lock();
    const std::weak_ptr<bool> alive = mAlive;
    std::exception_ptr escaped;
    try {
        // Stays empty on success, which is how the code after the catches tells the two outcomes
        // apart.
        std::string message;
        std::exception_ptr unexpected;
        try {
            const uint64_t value = ParseMegabytes(txtboxCacheSize->Text());
            // Both limits are themselves accepted. The range failure has its own type, so its
            // message reaches the user without being logged as unexpected.
            if (value > StorageCacheMgr::MaxMaxCacheMb || value < StorageCacheMgr::MinMaxCacheMb) {
                throw CacheSizeRangeError(fmt::format("Cache size must be between {} and {} megabytes",
                                                      StorageCacheMgr::MinMaxCacheMb, StorageCacheMgr::MaxMaxCacheMb));
            }
            StorageCacheMgr::Instance()->MaxCacheMb(value);
            co_await Background([value] {
                Utils::ShowInfoDialogAsync(fmt::format("Cache size set to {} MB", value), "Max Cache Size Changed");
            });
        } catch (const CacheSizeFormatError& e) {
            message = e.what();
        } catch (const CacheSizeRangeError& e) {
            // The two own types must be caught before std::exception, their base, which would
            // otherwise take them too. "12a" ends in the first catch, a number outside the limits
            // in the second, and "5000000000" in the last, because its overflow_error is neither
            // of the two.
            message = e.what();
        } catch (const std::exception& e) {
            message = e.what();
            unexpected = std::current_exception();
        }
        if (message.empty() || !alive.lock()) co_return;
        // Shows the limit that is really in force instead of the rejected text.
        txtboxCacheSize->Text(std::to_string(StorageCacheMgr::Instance()->MaxCacheMb()));
        auto tell = [message] { Utils::ShowInfoDialogAsync(message, "Invalid megabytes size"); };
        co_await Background(std::move(tell));
        if (unexpected) {
            try {
                // Thrown again to get at the exception object: the reference from the earlier
                // catch ended with that block, and LogTelemetry is given a pointer to it.
                std::rethrow_exception(unexpected);
            } catch (const std::exception& e) {
                App::LogTelemetry("Unexpected error setting Max Cache Size", &e);
            }
        }
    } catch (...) {
        escaped = std::current_exception();
    }
    if (escaped) co_await ReportEscaped("btn_txtboxCacheSize_set_Click", escaped);
}

OptionsFlyout::Task OptionsFlyout::comboDefaultLocation_SelectionChanged(const SelectionChangedEventArgs& e) {
    // A change made by the user replaces one location by another, so both lists have an entry. If
    // either is empty, the list is being filled or cleared and no location is loaded.
    if (e.AddedItems.empty() || e.RemovedItems.empty()) co_return;
    const auto* added = std::any_cast<std::shared_ptr<Location>>(&e.AddedItems.front());
    const auto* removed = std::any_cast<std::shared_ptr<Location>>(&e.RemovedItems.front());
    // Choosing the same location again must not reload it and send the user back to the patient
    // selection.
    if (!added || !*added || (removed && *removed == *added)) co_return;
    // The location is passed by value, so nothing refers to the event's arguments once the loading
    // waits.
    co_await SetNewLocation(*added);
}

OptionsFlyout::Task OptionsFlyout::SetNewLocation(std::shared_ptr<Location> location) {
    const auto keep = weak_from_this().lock();
    std::exception_ptr escaped;
    try {
        const std::string id = location->Id.ToString();
        // The id is in the flag and in the settings before the load starts, since
        // LoadLocationInfoAsync is given no location. If the load fails, the new id stays and the
        // navigation is skipped.
        App::aLocationId = id;
        mAppSettings.Insert(kLocationIdKey, id);
        App::UpdateLiveTower(true, "Loading " + location->Name.value_or("") + " ...", true);
        co_await Background([] { StorageMgr::LoadLocationInfoAsync(); });
        co_await NavToSelectPatient();
    } catch (...) {
        escaped = std::current_exception();
    }
    if (escaped) co_await ReportEscaped("SetNewLocation", escaped);
}

void OptionsFlyout::btnUploads_Click() {
    std::exception_ptr escaped;
    try {
        auto* window = Window::Current();
        auto* frame = window ? dynamic_cast<Frame*>(window->Content().get()) : nullptr;
        // Without a Frame there is nowhere to show the uploads, and the flyout stays open. It is
        // hidden only after the handler has returned without throwing.
        if (!frame) return;
        GlobalHandlers::GlobalUploadButtonHandler(*frame);
        Hide();
    } catch (...) {
        escaped = std::current_exception();
    }
    if (escaped) ReportEscaped("btnUploads_Click", escaped);
}

OptionsFlyout::Task OptionsFlyout::btnResetUploads_Click() {
    const auto keep = weak_from_this().lock();
    // A failed clearing is dropped here on purpose of the flow: the navigation below has its own
    // try and runs either way.
    try {
        co_await Background([] { StorageMgr::Instance()->ClearBackgroundUploads(); });
    } catch (...) {
    }
    std::exception_ptr escaped;
    try {
        co_await NavToSelectPatient();
    } catch (...) {
        escaped = std::current_exception();
    }
    if (escaped) co_await ReportEscaped("btnResetUploads_Click", escaped);
}

OptionsFlyout::Task OptionsFlyout::btnClearUnsavedImgs_Click() {
    const auto keep = weak_from_this().lock();
    try {
        co_await Background([] { StorageCacheMgr::Instance()->ClearUnsavedImgsAsync(); });
    } catch (...) {
    }
    std::exception_ptr escaped;
    try {
        // The question is closed once the clearing has ended, whether it succeeded or not, and the
        // patient selection follows in both cases.
        if (*mAlive) clearUnsavedImgsFlyout->Hide();
        co_await NavToSelectPatient();
    } catch (...) {
        escaped = std::current_exception();
    }
    if (escaped) co_await ReportEscaped("btnClearUnsavedImgs_Click", escaped);
}

OptionsFlyout::Task OptionsFlyout::btnClearTotalCache_Click() {
    const auto keep = weak_from_this().lock();
    try {
        // The question was already answered in the button's flyout, whose Delete button leads
        // here. As with the unsaved images, a failure does not stop the navigation below.
        co_await Background([] { StorageCacheMgr::ClearTotalCachePrompted(); });
    } catch (...) {
    }
    std::exception_ptr escaped;
    try {
        if (*mAlive) clearTotalCacheFlyout->Hide();
        co_await NavToSelectPatient();
    } catch (...) {
        escaped = std::current_exception();
    }
    if (escaped) co_await ReportEscaped("btnClearTotalCache_Click", escaped);
}

} // namespace TalWinRT
