/*
 * Runs the configuration page's frame: it loads the layout, connects named controls and handlers,
 * and fills the panels when the page is loaded. Events from the layout go by name through
 * RaiseHandler to mHandlers; handlers that wait are coroutines kept in mRunning, while the page's
 * own load is kept in mPendingLoad. The constructor's order matters: the layout must be in place
 * before the load or a navigation touches a control. The shell's progress ring and text are
 * borrowed, put on the canvas by the load and taken off again when the page's state is saved.
 */
#include "pages/configuration/ConfigPage.h"

#include "pages/common/LiveTower.h"
#include "pages/common/PageResources.h"
#include "appcore/App.h"
#include "cloud/settings/ConfigService.h"
#include "model/Utils.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/LayoutLoader.h"
#include "shell/GlobalHandlers.h"
#include "shell/ShellStatus.h"
#include "shell/flyouts/SettingsFlyouts.h"


#include <algorithm>
#include <fstream>
#include <iterator>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;

const GridLength ConfigPage::collapsedWidth = GridLength::Pixels(0);
const GridLength ConfigPage::visibleWidth = GridLength::Star(1);

ConfigPage::ConfigPage() {
    // The shared live-tower elements and the settings container.
    if (auto* status = ShellStatus::Current()) {
        // Without a shell status these stay unset, which is why later code tests each of them
        // before use.
        aLiveTowerProgressRing = status->aLiveTowerProgressRing;
        aLiveTowerProgressText = status->aLiveTowerProgressText;
        aLiveTowerProgressTextGrid = status->aLiveTowerProgressTextGrid;
    }
    mAppSettings = &App::mAppSettings();
    InitializeComponent();
    mSuppressRemoteSourceEditorDirtyTracking = false;
    // The load waits for Loaded because it calls shared_from_this, which needs a shared_ptr that
    // already owns the page; in the constructor there is none yet. The task is kept so that
    // HasWorkRunning can see it.
    AddLoaded([this](FrameworkElement&) { mPendingLoad = ConfigPage_Loaded(); });
    navigationHelper = std::make_unique<NavigationHelper>(*this);
    navigationHelper->SaveState.Add([this](NavigationHelper&, SaveStateEventArgs& e) { navigationHelper_SaveState(e); });
}

// The body runs before the members are destroyed, so waiting tasks are dropped while the controls
// they use still exist.
ConfigPage::~ConfigPage() {
    // A load or handler still waiting is let go with the page.
    mRunning.Clear();
}

// Fills the table of names first, then loads the layout, then sets up what needs the loaded
// controls. The flag makes a second call do nothing.
void ConfigPage::InitializeComponent() {
    if (mContentLoaded) return;
    mContentLoaded = true;
    LayoutTable table;
    AddFields(table);
    AddHandlers(table);
    // With no application folder known the layout is looked for under the working directory,
    // whereas PageResources::LayoutPath would throw.
    const auto appFolder = App::aAppFolder.Get().value_or(std::filesystem::current_path());
    // The loader connects the members listed in the table to their controls here; before this line
    // they are not set, so nothing above may use them.
    Content(LayoutLoader::Load(appFolder / "layouts" / "ConfigPage.xml", table));
    // The toast's show-and-hide lives beside the layout: the layout format holds no timelines.
    ToastStoryboard = std::make_unique<Storyboard>();
    ToastStoryboard->Duration(ToastDuration);
    ToastStoryboard->Target(DevicePanelToastContainer);
    if (DevicePanelToastContainer) DevicePanelToastContainer->Visibility(Visibility::Collapsed);
    // A list raises its item click event only with this on; the ItemClick handlers in AddHandlers
    // depend on it.
    if (listViewDevices) listViewDevices->IsItemClickEnabled(true);
    if (listViewImportFolders) listViewImportFolders->IsItemClickEnabled(true);
    InitializeRemoteQueryRetrieveConsole();
}

// Gives the loader the control members, each under its own name. The macro turns the member's name
// into the key, so layout and member must be spelled alike: renaming one alone breaks the link. A
// new control needs its line here.
void ConfigPage::AddFields(LayoutTable& table) {
#define TAL_FIELD(name) table.Fields[#name] = LayoutTable::Field(name)
    // Page frame and DICOM support area.
    TAL_FIELD(ActionBarGrid); TAL_FIELD(MainViewPortGrid); TAL_FIELD(StatusBarGrid); TAL_FIELD(canvasLiveTower);
    TAL_FIELD(canvasActivityMessage); TAL_FIELD(StatusBar); TAL_FIELD(pivotConfigWorkspace);
    TAL_FIELD(scrollViewerDicomSupport); TAL_FIELD(txtDicomStatus); TAL_FIELD(txtAppPackageName);
    TAL_FIELD(pivotDicomSupport);
    // Remote console.
    TAL_FIELD(txtRemoteScuRetrieveDisposition); TAL_FIELD(txtRemoteScuRetrieveSummary);
    TAL_FIELD(listViewRemoteScuRetrievedInstances); TAL_FIELD(txtRemoteScuStudyDetailSummary);
    TAL_FIELD(listViewRemoteScuStudyDetailInstances); TAL_FIELD(txtRemoteScuQuerySummary);
    TAL_FIELD(listViewRemoteScuQueryResults); TAL_FIELD(txtRemoteScuRetrieveStudyInstanceUid);
    TAL_FIELD(txtRemoteScuRetrieveSeriesInstanceUid); TAL_FIELD(txtRemoteScuRetrieveSopInstanceUid);
    TAL_FIELD(txtRemoteScuSourceAeTitle); TAL_FIELD(txtRemoteScuMaxResults); TAL_FIELD(txtRemoteScuPatientLastName);
    TAL_FIELD(txtRemoteScuPatientFirstName); TAL_FIELD(txtRemoteScuPatientId); TAL_FIELD(txtRemoteScuAccessionNumber);
    TAL_FIELD(txtRemoteScuModality); TAL_FIELD(txtRemoteScuStudyInstanceUid); TAL_FIELD(txtRemoteScuStudyDateTo);
    TAL_FIELD(btnRemoteScuStudyDateToCalendar); TAL_FIELD(calendarRemoteScuStudyDateTo); TAL_FIELD(txtRemoteScuStudyDate);
    TAL_FIELD(btnRemoteScuStudyDateFromCalendar); TAL_FIELD(calendarRemoteScuStudyDateFrom);
    TAL_FIELD(txtRemoteScuPatientBirthDate); TAL_FIELD(btnRemoteScuPatientBirthDateCalendar);
    TAL_FIELD(calendarRemoteScuPatientBirthDate); TAL_FIELD(txtRemoteScuOperationStatus);
    TAL_FIELD(btnRemoteScuQueryStudies); TAL_FIELD(btnRemoteScuRetrieve); TAL_FIELD(btnRemoteScuAcceptRetrieved);
    TAL_FIELD(listViewRemoteScuSources); TAL_FIELD(borderRemoteScuEditorDirtyActions);
    TAL_FIELD(txtRemoteScuEditorDirtyStatus); TAL_FIELD(btnRemoteScuSaveSource); TAL_FIELD(txtRemoteScuRegistryNotes);
    TAL_FIELD(txtRemoteScuSelectedNotes); TAL_FIELD(txtRemoteScuSelectedConfiguredHints);
    TAL_FIELD(chkRemoteScuRegistryMoveDestination); TAL_FIELD(chkRemoteScuRegistryStorageCommitment);
    TAL_FIELD(chkRemoteScuRegistryEnabled); TAL_FIELD(chkRemoteScuRegistryRemoteQuery);
    TAL_FIELD(chkRemoteScuRegistryRemoteRetrieve); TAL_FIELD(chkRemoteScuRegistryStudyRoot);
    TAL_FIELD(chkRemoteScuRegistryAutoAcceptRetrieve); TAL_FIELD(txtRemoteScuRegistryFriendlyName);
    TAL_FIELD(txtRemoteScuRegistryAeTitle); TAL_FIELD(txtRemoteScuRegistryHost); TAL_FIELD(txtRemoteScuRegistryPort);
    TAL_FIELD(borderRemoteScuVerificationResult); TAL_FIELD(txtRemoteScuSelectedSource);
    TAL_FIELD(txtRemoteScuSelectedObservedCapabilities); TAL_FIELD(txtRemoteScuSelectedVerification);
    TAL_FIELD(txtRemoteScuVerificationHeadline); TAL_FIELD(txtRemoteScuVerificationDetail);
    TAL_FIELD(btnRemoteScuVerifySource); TAL_FIELD(btnRemoteScuDeleteSource); TAL_FIELD(txtRemoteScuSelectedSourceTitle);
    TAL_FIELD(txtRemoteScuSelectedSourceStatus); TAL_FIELD(txtRemoteScuSelectedSourceCapabilities);
    TAL_FIELD(txtRemoteScuSourceWorkflowStatus); TAL_FIELD(btnRemoteScuNewSource); TAL_FIELD(btnRemoteScuReloadSources);
    TAL_FIELD(txtRemoteScuSourceNote); TAL_FIELD(btnRemoteScuCreateGenericRemotePacsProfile);
    TAL_FIELD(btnRemoteScuRunManualAutomation); TAL_FIELD(btnRemoteScuRunDuePollAutomation);
    TAL_FIELD(txtDicomAutomationProfileSummary); TAL_FIELD(txtRemoteScuAutomationSummary);
    TAL_FIELD(txtRemoteScuSourceSummary); TAL_FIELD(txtRemoteScuRunnerBadge); TAL_FIELD(txtRemoteScuValidationBadge);
    TAL_FIELD(txtRemoteScuSetupStateBadge);
    // Worklist cache.
    TAL_FIELD(txtMwlSourceNote); TAL_FIELD(txtMwlOperationStatus); TAL_FIELD(txtMwlCacheRowsStatus);
    TAL_FIELD(listViewMwlEntries); TAL_FIELD(txtMwlSelectedPatient); TAL_FIELD(txtMwlSelectedProcedure);
    TAL_FIELD(txtMwlSelectedStep); TAL_FIELD(txtMwlSelectedStation); TAL_FIELD(txtMwlSelectedSourceItem);
    TAL_FIELD(txtMwlSelectedWorklistItem); TAL_FIELD(txtMwlSearch); TAL_FIELD(btnMwlClearSearch);
    TAL_FIELD(btnMwlCaptureSourceAudit); TAL_FIELD(btnMwlRefresh); TAL_FIELD(btnMwlClearCache); TAL_FIELD(btnMwlReloadRows);
    TAL_FIELD(btnMwlRemoveSelected); TAL_FIELD(txtMwlSourceMode); TAL_FIELD(txtMwlSourceDetail); TAL_FIELD(txtMwlStatus);
    TAL_FIELD(txtMwlLastSuccess); TAL_FIELD(txtMwlLastAttempt); TAL_FIELD(txtMwlCachedRows); TAL_FIELD(txtMwlLastFailure);
    // Local listener.
    TAL_FIELD(btnCreateDicomScript); TAL_FIELD(btnDicomRestart); TAL_FIELD(chkLimitDicom); TAL_FIELD(txtDicomAeTitle);
    TAL_FIELD(txtDicomPort); TAL_FIELD(checkUseIpv6); TAL_FIELD(txtLocalIpv4Address); TAL_FIELD(txtLocalIpv6Address);
    // Devices and folders, network drive.
    TAL_FIELD(gridDevicesWorkspace); TAL_FIELD(DeviceManagementPaneGrid); TAL_FIELD(listViewImportFolders);
    TAL_FIELD(btnOpenExportSettings); TAL_FIELD(btnSetWatchFolder); TAL_FIELD(txtSetWatchFolderText);
    TAL_FIELD(btnCloseDevicePane); TAL_FIELD(btnOpenDevicePane); TAL_FIELD(DeviceManagementHeaderStack);
    TAL_FIELD(DevicePanelToastContainer); TAL_FIELD(DevicePane); TAL_FIELD(listViewDevices); TAL_FIELD(statusTextBlock);
    TAL_FIELD(ToastTextBlock); TAL_FIELD(txtDriveLetter); TAL_FIELD(txtDriveUser); TAL_FIELD(txtDrivePwd);
    // Commands bar.
    TAL_FIELD(InfoBarGrid); TAL_FIELD(txtActionBarUsername); TAL_FIELD(stackActionBarGlobalControls);
    TAL_FIELD(btnActionBarGlobalPatient); TAL_FIELD(btnActionBarGlobalUnsaved); TAL_FIELD(btnActionBarGlobalMore);
    TAL_FIELD(menuActionBarGlobalMoreLogout); TAL_FIELD(menuActionBarGlobalMoreHelp);
    TAL_FIELD(menuActionBarGlobalMoreSettings); TAL_FIELD(backButton); TAL_FIELD(pageTitle); TAL_FIELD(txtFocusTarget);
#undef TAL_FIELD
}

namespace {

// The item behind the row an event came from, taken from the sender's data context. The pointer
// form of any_cast gives null instead of throwing when the context holds something else, and the
// match is exact: a shared_ptr to a base or derived type does not count.
template <class T>
std::shared_ptr<T> RowItem(const FrameworkElement& sender) {
    const std::any context = sender.DataContext();
    if (const auto* item = std::any_cast<std::shared_ptr<T>>(&context)) return *item;
    return nullptr;
}

} // namespace

// Fills mHandlers with the page's functions and gives the layout table a forwarder for each name.
// The helper plain wraps a function that returns nothing to wait for; started wraps a coroutine
// and hands its task to Start, without which the task would have no owner. Row handlers first get
// their item through RowItem, which may pass them null.
void ConfigPage::AddHandlers(LayoutTable& table) {
    // The page's handlers by the names the layout and the row templates use.
    const auto plain = [this](void (ConfigPage::*fn)()) {
        return [this, fn](FrameworkElement&) { (this->*fn)(); };
    };
    const auto started = [this](UiTask<> (ConfigPage::*fn)()) {
        return [this, fn](FrameworkElement&) { Start((this->*fn)()); };
    };
    mHandlers = {
        {"btnActionBarGlobalPatient_Click", plain(&ConfigPage::btnActionBarGlobalPatient_Click)},
        {"btnActionBarGlobalUnsaved_Click", plain(&ConfigPage::btnActionBarGlobalUnsaved_Click)},
        {"menuActionBarGlobalMoreLogout_Click", plain(&ConfigPage::menuActionBarGlobalMoreLogout_Click)},
        {"menuActionBarGlobalMoreHelp_Click", plain(&ConfigPage::menuActionBarGlobalMoreHelp_Click)},
        {"menuActionBarGlobalMoreSettings_Click", plain(&ConfigPage::menuActionBarGlobalMoreSettings_Click)},
        {"BackButton_Click", plain(&ConfigPage::BackButton_Click)},
        {"listViewImportFolders_ItemClick", plain(&ConfigPage::listViewImportFolders_ItemClick)},
        {"listViewDevices_ItemClick", plain(&ConfigPage::listViewDevices_ItemClick)},
        {"btnOpenExportSettings_Click", plain(&ConfigPage::btnOpenExportSettings_Click)},
        {"btnRefreshImportFolders_Click", started(&ConfigPage::btnRefreshImportFolders_Click)},
        {"btnCreateDeviceImportFolders_Click", started(&ConfigPage::btnCreateDeviceImportFolders_Click)},
        {"btnSetWatchFolder_Click", started(&ConfigPage::btnSetWatchFolder_Click)},
        {"btnCloseDevicePane_Click", plain(&ConfigPage::btnCloseDevicePane_Click)},
        {"btnOpenDevicePane_Click", plain(&ConfigPage::btnOpenDevicePane_Click)},
        {"txtStarIcon_Tapped", [this](FrameworkElement& s) { Start(txtStarIcon_Tapped(RowItem<Device>(s))); }},
        {"btnSetImportFolderExportPath_Click",
         [this](FrameworkElement& s) { Start(btnSetImportFolderExportPath_Click(RowItem<ImportFolder>(s))); }},
        {"btnCreateMapScript_Click", [this](FrameworkElement& s) { Start(btnCreateMapScript_Click(RowItem<Device>(s))); }},
        {"btnCreateDicomScript_Click", started(&ConfigPage::btnCreateDicomScript_Click)},
        {"btnDicomRestart_Click", started(&ConfigPage::btnDicomRestart_Click)},
        {"chkLimitDicoms_Checked", started(&ConfigPage::chkLimitDicoms_Checked)},
        {"chkLimitDicoms_Unchecked", started(&ConfigPage::chkLimitDicoms_Unchecked)},
        {"checkUseIpv6_Checked", started(&ConfigPage::checkUseIpv6_Checked)},
        {"checkUseIpv6_Unchecked", started(&ConfigPage::checkUseIpv6_Unchecked)},
        {"listViewMwlEntries_SelectionChanged", plain(&ConfigPage::listViewMwlEntries_SelectionChanged)},
        {"txtMwlSearch_TextChanged", plain(&ConfigPage::txtMwlSearch_TextChanged)},
        {"btnMwlClearSearch_Click", plain(&ConfigPage::btnMwlClearSearch_Click)},
        {"btnMwlCaptureSourceAudit_Click", started(&ConfigPage::btnMwlCaptureSourceAudit_Click)},
        {"btnMwlRefresh_Click", started(&ConfigPage::btnMwlRefresh_Click)},
        {"btnMwlClearCache_Click", started(&ConfigPage::btnMwlClearCache_Click)},
        {"btnMwlReloadRows_Click", started(&ConfigPage::btnMwlReloadRows_Click)},
        {"btnMwlRemoveSelected_Click", started(&ConfigPage::btnMwlRemoveSelected_Click)},
    };
    // These two calls stand between the assignment above, which replaces the whole map, and the
    // loop below: a name that enters mHandlers after the loop does not reach the layout table.
    AddRemoteSourceHandlers();
    AddRemoteQueryRetrieveHandlers();
    for (const auto& entry : mHandlers) {
        const std::string name = entry.first;
        // The forwarder carries the name and not the function, so the handler is looked up when
        // the event comes and RaiseHandler can divert it.
        table.Handlers[name] = [this, name](FrameworkElement& sender) { RaiseHandler(name, sender); };
    }
}

// Takes the events of the layout table. With mHandlerProbe set, the probe gets the name and sender
// and the real handler does not run; a name not in the map is ignored.
void ConfigPage::RaiseHandler(const std::string& name, FrameworkElement& sender) {
    if (mHandlerProbe) {
        mHandlerProbe(name, sender);
        return;
    }
    const auto it = mHandlers.find(name);
    if (it != mHandlers.end()) it->second(sender);
}

// The load counts from the moment Loaded starts it; before that mPendingLoad holds no task, hence
// the validity test. Handler tasks are counted in mRunning.
bool ConfigPage::HasWorkRunning() const {
    if (mPendingLoad.IsValid() && !mPendingLoad.IsDone()) return true;
    return mRunning.AnyRunning();
}

// Takes the task over, so it can live on after the event handler that made it returns.
void ConfigPage::Start(UiTask<> task) { mRunning.Start(std::move(task)); }

// The strings come by value, so the coroutine keeps its own copies while it waits. The dialog is
// waited for on the pool, which leaves the UI thread free.
Platform::Runtime::UiTask<> ConfigPage::ShowDialog(std::string content, std::string title) {
    std::exception_ptr failure;
    try {
        auto show = [content, title] { Utils::ShowInfoDialogAsync(content, title); };
        co_await Background(std::move(show));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A dialog that cannot be shown must not end the work that wanted it.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            App::LogTelemetry("ConfigPage dialog failed", &e);
        } catch (...) {
        }
    }
}

void ConfigPage::OnNavigatedTo(const NavigationEventArgs& e) { navigationHelper->OnNavigatedTo(e); }
void ConfigPage::OnNavigatedFrom(const NavigationEventArgs& e) { navigationHelper->OnNavigatedFrom(e); }

// The ring, text and text grid belong to the shell and are placed on other pages too. Each is
// taken off its parent here, the text from its grid as well, because the next page appends them to
// parents of its own.
void ConfigPage::navigationHelper_SaveState(SaveStateEventArgs&) {
    if (canvasLiveTower) canvasLiveTower->Clear();
    if (aLiveTowerProgressTextGrid) aLiveTowerProgressTextGrid->Clear();
}

// The "name" claim of the signed-in user's profile. No user, no claim and a null claim all give
// nullopt. A claim that is not a string is shown as its JSON text, 42 as "42"; a string is read
// out directly, since dump would put quotes around it.
std::optional<std::string> ConfigPage::SignedInUserName() const {
    const auto user = App::aAuth0User.Get();
    if (!user) return std::nullopt;
    const auto it = user->Profile.find("name");
    if (it == user->Profile.end() || it->is_null()) return std::nullopt;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

void ConfigPage::SetLoadStatus(const std::string& text) {
    if (statusTextBlock) statusTextBlock->Text(text);
}

// Waits for a task and turns its exception into a telemetry entry and a status line. The step
// completes "Could not ...", so it must be a verb phrase: "save the port" failing with "in use"
// shows "Could not save the port: in use". On success the status line stays as the task left it.
Platform::Runtime::UiTask<> ConfigPage::Reported(UiTask<> task, Outbound::FixedText step) {
    const std::string what(step.View());
    // Holds the page alive until the task is done, since the status line is written after the
    // wait.
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        App::LogTelemetry({"ConfigPage step failed:", Outbound::Step{step}}, &e);
        SetLoadStatus("Could not " + what + ": " + e.what());
    } catch (...) {
        App::LogTelemetry({"ConfigPage step failed:", Outbound::Step{step}});
        SetLoadStatus("Could not " + what + ".");
    }
}

// Fills the page step by step, each awaited before the next. Four steps run from a table, two
// panels follow on their own, then the ring is stopped and the result shown, and the tools folder
// comes last. What failed is collected in mFailedLoadSteps and named to the user.
Platform::Runtime::UiTask<> ConfigPage::ConfigPage_Loaded() {
    auto self = shared_from_this();
    // Loaded can come more than once for a page, so names from an earlier load are dropped.
    mFailedLoadSteps.clear();
    App::aCurrentView = std::string(PageTypes::ConfigPage);
    if (txtActionBarUsername) txtActionBarUsername->Text(SignedInUserName().value_or(""));
    if (chkLimitDicom) chkLimitDicom->IsChecked(App::aLimitDicomTraffic.load());
    InitLiveTower("Cor");
    App::UpdateLiveTower(true, LoadingSettingsText, false);
    SetLoadStatus("");
    // A step that fails is noted and the later ones still run, so that one broken
    // panel leaves the others filled and the ring does not keep turning.
    struct Step {
        Outbound::FixedText Name;
        UiTask<> (ConfigPage::*Run)();
    };
    const Step steps[] = {
        {"watch folder", &ConfigPage::LoadWatchFolder},
        {"devices", &ConfigPage::LoadDeviceConfigs},
        {"import folders", &ConfigPage::LoadInboxSubFolders},
        {"DICOM listener", &ConfigPage::LoadDicom},
    };
    for (const auto& step : steps) {
        std::exception_ptr failure;
        try {
            co_await (this->*step.Run)();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            mFailedLoadSteps.push_back(std::string(step.Name.View()));
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                App::LogTelemetry({"Failed to load configuration:", Outbound::Step{step.Name}}, &e);
            } catch (...) {
                App::LogTelemetry({"Failed to load configuration:", Outbound::Step{step.Name}});
            }
        }
    }
    {
        std::exception_ptr failure;
        try {
            // The two panel loads do not fit the table's pointer type, since they return a bool
            // and the second takes an argument. The bool is not used: only an exception counts as
            // a failed step here.
            const bool loaded = co_await LoadModalityWorklistPanelAsync();
            (void)loaded;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) mFailedLoadSteps.push_back("worklist cache");
    }
    {
        std::exception_ptr failure;
        try {
            const bool loaded = co_await LoadRemoteQueryRetrievePanelAsync(false);
            (void)loaded;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) mFailedLoadSteps.push_back("remote console");
    }
    if (mFailedLoadSteps.empty()) {
        App::UpdateLiveTower(false, "", false);
    } else {
        std::string names;
        for (const auto& name : mFailedLoadSteps) names += (names.empty() ? "" : ", ") + name;
        App::UpdateLiveTower(false, "Load failed", false);
        SetLoadStatus("Some settings could not be loaded: " + names + ".");
    }
    // The tools folder and its scripts; it asks for the Corlane Folder when none is set.
    std::exception_ptr toolsFailure;
    try {
        auto setup = [] { ConfigService::SetupToolsFolder(); };
        // Runs after the tower is switched off: it can wait for the user to choose a folder, and
        // the ring should not turn meanwhile. Its failure is not added to the failed steps.
        co_await Background(std::move(setup));
    } catch (...) {
        toolsFailure = std::current_exception();
    }
    (void)toolsFailure; // declined or unavailable: the folder service has told the user
}

// Places the tower as LiveTower::Place does for the maker's logo, with the same numbers written
// left before top: ring at 42 across and 16 down, logo at 20 and 12, text at 5 and 62. Change the
// two together.
void ConfigPage::InitLiveTower(const std::string& logo) {
    if (!canvasLiveTower) return;
    if (aLiveTowerProgressRing) {
        Canvas::SetLeft(*aLiveTowerProgressRing, 42);
        Canvas::SetTop(*aLiveTowerProgressRing, 16);
        canvasLiveTower->Append(aLiveTowerProgressRing);
    }
    // "ms-appx:///Assets/Cor-Logo-PNG-v3-51h.png" for the maker's initials.
    auto image = std::make_shared<Image>();
    // Another name picks a file by pattern, "Abc" giving "Abc-Logo.png"; a file that cannot be
    // read leaves the image without a picture.
    image->Source(PageResources::Asset(logo == "Cor" ? "Cor-Logo-PNG-v3-51h.png" : logo + "-Logo.png"));
    image->Width(85);
    image->Height(51);
    image->Stretch(Stretch::Uniform);
    Canvas::SetLeft(*image, 20);
    Canvas::SetTop(*image, 12);
    canvasLiveTower->Append(image);
    if (aLiveTowerProgressTextGrid) {
        aLiveTowerProgressTextGrid->Width(LiveTower::kTextGridWidth);
        Canvas::SetLeft(*aLiveTowerProgressTextGrid, 5);
        Canvas::SetTop(*aLiveTowerProgressTextGrid, 62);
        canvasLiveTower->Append(aLiveTowerProgressTextGrid);
        if (aLiveTowerProgressText) {
            aLiveTowerProgressText->FontSize(12);
            aLiveTowerProgressTextGrid->Append(aLiveTowerProgressText);
        }
    }
    // The ring is drawn over the logo.
    if (aLiveTowerProgressRing && aLiveTowerProgressRing->Widget()) aLiveTowerProgressRing->Widget()->raise();
}

// The text is set before the storyboard starts, so the toast does not open with the old message.
// Showing and hiding the container is left to the storyboard.
void ConfigPage::ShowToast(const std::string& message) {
    if (ToastTextBlock) ToastTextBlock->Text(message);
    if (ToastStoryboard) ToastStoryboard->Begin();
}

// Trims, and makes missing and blank text the same nullopt, so callers have one case to test: "
// AE1 " gives "AE1".
std::optional<std::string> ConfigPage::NormalizeConfigText(const std::optional<std::string>& value) {
    if (!value || Platform::Runtime::Text::IsBlank(*value)) return std::nullopt;
    return Platform::Runtime::Text::Trim(*value);
}

// Trims first and cuts then, so outer spaces do not use up the length: " abcdef " with 4 gives
// "abcd". No mark shows the cut.
std::optional<std::string> ConfigPage::TruncateForDisplay(const std::optional<std::string>& value, int maxLength) {
    auto normalized = NormalizeConfigText(value);
    // A length of zero or less means no limit; without the test, zero would cut the text to
    // nothing.
    if (normalized && maxLength > 0 && normalized->size() > static_cast<size_t>(maxLength)) {
        return normalized->substr(0, static_cast<size_t>(maxLength));
    }
    return normalized;
}

// ---- Commands bar

void ConfigPage::btnActionBarGlobalPatient_Click() {
    // Frame() can be null, and a click then does nothing, here and in the handlers below that
    // navigate.
    if (auto* f = Frame()) GlobalHandlers::GlobalSearchButtonHandler(*f);
}

void ConfigPage::btnActionBarGlobalUnsaved_Click() {
    if (auto* f = Frame()) GlobalHandlers::NavToManageImgsPage(*f, PageTypes::ManageImgsPage, false, false);
}

void ConfigPage::menuActionBarGlobalMoreLogout_Click() {
    if (auto* f = Frame()) GlobalHandlers::GlobalLogoutButtonHandler(*f);
}

void ConfigPage::menuActionBarGlobalMoreHelp_Click() { SettingsEntries::GlobalSettingsButtonHandler(); }

void ConfigPage::menuActionBarGlobalMoreSettings_Click() { SettingsEntries::GlobalSettingsButtonHandler(); }

void ConfigPage::BackButton_Click() {
    auto* f = Frame();
    if (f && f->CanGoBack()) f->GoBack();
}

} // namespace TalWinRT
