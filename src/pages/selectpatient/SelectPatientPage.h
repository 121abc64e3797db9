#pragma once

#include "model/Device.h"
#include "model/Gender.h"
#include "model/Patient.h"
#include "pages/common/PatientSearch.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/UiTask.h"
#include "platform/runtime/UiTaskSet.h"
#include "platform/xaml/AppBarButton.h"
#include "platform/xaml/Border.h"
#include "platform/xaml/Canvas.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/Flyout.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/InputEvents.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/ObservableCollection.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/Selector.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/TextBox.h"
#include "shell/NavigationHelper.h"
#include "model/DataStoreMethodArgs.h"
#include "storage/DataStoreCallResult.h"
#include "storage/DataStoreMethod.h"
#include "storage/IActivityFeedPage.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Storage {
class ApplicationDataContainer;
}

namespace TalWinRT {

class Img;

// The landing page after sign-in: patient search with its scopes and sort, the patient
// form, today's counts, the images per device with its filter, and the activity feed.
// Its members are split over the files of this folder by area; every handler runs on the
// UI thread and waits for the data store and the cloud on the pool.
class SelectPatientPage : public Platform::Xaml::Page,
                          public IActivityFeedPage,
                          public std::enable_shared_from_this<SelectPatientPage> {
public:
    using PatientPtr = std::shared_ptr<Patient>;
    using PatientCollection = Platform::Xaml::ObservableCollection<PatientPtr>;
    using DeviceCollection = Platform::Xaml::ObservableCollection<std::shared_ptr<Device>>;
    template <class T = void>
    using UiTask = Platform::Runtime::UiTask<T>;
    using Guid = Platform::Runtime::Guid;
    using DateTime = Platform::Runtime::DateTime;
    using DateTimeOffset = Platform::Runtime::DateTimeOffset;

    static constexpr const char* ScopeRecent = "Recent";
    static constexpr const char* ScopeToday = "Today";
    static constexpr const char* ScopeUnsaved = "Unsaved";
    static constexpr const char* ScopeAll = "All";
    static constexpr const char* SortSaved = "Saved";
    static constexpr const char* SortExam = "Exam";
    static constexpr bool ShowRightRailActivityFeed = false;
    static constexpr bool EnableLiveRefresh = false;
    static constexpr int DeviceStatsCacheTtlMinutes = 15;
    static constexpr int DeviceFolderResolutionTtlMinutes = 15;

    // The date-of-birth holder of the form: the date found by the last validation and the
    // latest date of birth accepted. Never shown.
    struct DatePickerHolder {
        std::optional<DateTime> Date;
        DateTime MaxYear = DateTime::MaxValue();
    };

    SelectPatientPage();
    ~SelectPatientPage() override;

    // Now on the application's clock (virtual in tests), as UTC and as local time.
    static DateTime ClockUtcNow();
    static DateTime ClockLocalNow() { return ClockUtcNow().ToLocalTime(); }

    // ---- Page lifecycle and layout
    NavigationHelper& GetNavigationHelper() { return *navigationHelper; }
    UiTask<> navigationHelper_LoadState(LoadStateEventArgs e);
    void navigationHelper_SaveState(SaveStateEventArgs& e);
    void Window_SizeChanged(Platform::Xaml::Size size);
    void ToggleActionBarCompactMode(bool compact);
    void UpdateSecondaryRailVisibility();
    void NavigateAfterPatientSelected();
    void listViewResults_ItemClick(const std::any& clicked);
    void btnUnsaved_Click();
    // The load last started by a navigation (tests wait for it).
    UiTask<>& PendingLoad() { return mPendingLoad; }
    // Whether the load or a handler started without waiting is still running.
    bool HasWorkRunning() const;

    // ---- Search, scopes and sort
    UiTask<> SearchForTodaysPatients();
    UiTask<> SearchForPatients(bool useFormFields);
    UiTask<> SearchForPatient(Guid patientId);
    // Runs one patient search of the store's method and shows its outcome.
    UiTask<PatientSearch::Result> RunPatientSearch(DataStoreMethod method, DataStoreMethodArgs args);
    void ShowSearchOutcome(const PatientSearch::Result& result);
    UiTask<> ShowUnsavedPatients();
    UiTask<> ShowAllPatients();
    std::shared_ptr<PatientCollection> BuildUnsavedPatientRows();
    void ApplyScopePillState(const std::optional<std::string>& scope);
    void SetScopePillState(Platform::Xaml::Border* pill, Platform::Xaml::TextBlock* label, bool active);
    void UpdateListViewProgressRing(bool active, const std::string& header);
    // An empty list under the header of a load that did not complete.
    void ShowFailedPatientLoad(const char* header);
    static std::shared_ptr<PatientCollection> SortPatients(const std::shared_ptr<PatientCollection>& patients,
                                                           const std::string& sort, bool ascending);
    std::shared_ptr<PatientCollection> SortPatientsByCurrentSort(const std::shared_ptr<PatientCollection>& patients);
    void SortCurrentPatients(const std::string& sort);
    void UpdateSortHeaderLabels();
    UiTask<> scopeRecent_Tapped();
    UiTask<> scopeToday_Tapped();
    UiTask<> scopeUnsaved_Tapped();
    UiTask<> scopeAll_Tapped();
    UiTask<> btnSearch_Click();
    UiTask<> txtSearchBox_KeyUp(Platform::Xaml::VirtualKey key);

    // ---- Patient form
    void GetFormValues();
    void SetFormValues();
    void ClearFormValues();
    UiTask<bool> GetFormValuesWithValidation();
    UiTask<> btnAdd_Click(Platform::Xaml::Button& clicked);
    void btnCancel_Click();
    UiTask<> btnDelete_Click();
    void listViewResults_RightTapped(Platform::Xaml::FrameworkElement* originalSource);
    void comboGender_Loaded();
    void txtDOB_BeforeTextChanging(Platform::Xaml::TextBox& box, Platform::Xaml::TextBoxBeforeTextChangingEventArgs& e);
    void txtDobMonthDay_TextChanging(Platform::Xaml::TextBox& box);
    void txtDobYear_TextChanging(Platform::Xaml::TextBox& box);
    void txtDobMonthDay_LosingFocus();
    bool IsUpdateMode() const;

    // ---- Today's counts and the devices
    UiTask<> LoadDeviceStats(bool refresh);
    void UpdateTodayStats();
    std::vector<PatientPtr> GetTodayActivityRows() const;
    static bool IsTodayActivity(const PatientPtr& p);
    int32_t GetTodaySavedCount() const;
    UiTask<> CountUnsavedImgs();
    bool TryBindCachedDeviceStats(const std::optional<std::string>& locationId, bool requireFresh);
    static bool IsDeviceStatsCacheFresh(const std::optional<std::string>& locationId);
    static void UpdateDeviceStatsCache(const std::optional<std::string>& locationId,
                                       const std::shared_ptr<DeviceCollection>& devices);
    void QueueDeviceFolderResolution(const std::optional<std::string>& locationId, bool force);
    static UiTask<> ResolveDeviceFoldersInBackgroundAsync(std::string locationId,
                                                          std::vector<std::shared_ptr<Device>> devices);
    static std::shared_ptr<DeviceCollection> CloneDevices(const std::shared_ptr<DeviceCollection>& devices,
                                                          const std::optional<std::string>& locationId);
    static std::shared_ptr<Device> CloneDevice(const Device& d);
    static bool DeviceBelongsToLocation(const Device* d, const std::optional<std::string>& locationId);
    UiTask<> txtDeviceStats_Click();
    // For tests: the process-wide device cache and folder marks back at their start.
    static void ResetDeviceStatsCacheForTesting();
    static std::shared_ptr<DeviceCollection> DeviceStatsCacheForTesting();

    // ---- Device filter
    UiTask<> listStatsImagesPerDevice_ItemClick(std::any clicked);
    UiTask<std::shared_ptr<PatientCollection>> BuildPatientsForDeviceAsync(std::shared_ptr<Device> device,
                                                                           std::shared_ptr<PatientCollection> visible);
    UiTask<std::shared_ptr<PatientCollection>> BuildDeviceFilterCandidatePatientsAsync(
        std::shared_ptr<PatientCollection> visible);
    static void AddDeviceFilterCandidates(PatientCollection* result, std::vector<Guid>* ids,
                                          const std::shared_ptr<PatientCollection>& source);
    UiTask<std::shared_ptr<PatientCollection>> FilterCandidatePatientsForDeviceAsync(
        std::shared_ptr<PatientCollection> candidates, std::shared_ptr<Device> device);
    std::shared_ptr<PatientCollection> SortPatientsByRecentActivity(const std::shared_ptr<PatientCollection>& patients);
    static UiTask<> LogDeviceFilterMissAsync(std::shared_ptr<Device> device, int scoped, int all);

    // ---- Activity feed
    void LoadActivityFeed() override;
    UiTask<> LoadActivityFeedAsync();
    UiTask<> ApplyLatestImageMetadataAsync(std::shared_ptr<PatientCollection> patients);
    UiTask<> EnsureRecentActivityLoaded();
    UiTask<std::shared_ptr<PatientCollection>> BuildRecentActivityPatientsAsync();
    UiTask<std::shared_ptr<PatientCollection>> BuildTodayActivityPatientsAsync();
    UiTask<> ShowTodayActivityPatients();
    UiTask<PatientPtr> BuildActivityPatientRowAsync(PatientPtr a);
    PatientPtr BuildActivityPatientRow(const PatientPtr& a);
    static void ApplyActivityMetadata(const PatientPtr& row, const PatientPtr& a);
    static PatientPtr ClonePatient(const PatientPtr& p);
    PatientPtr FindKnownPatientDetails(const Guid& id);
    UiTask<PatientPtr> LoadPatientDetailsForActivityAsync(Guid id);
    static bool HasActivityDemographics(const PatientPtr& p);
    void CachePatientDetails(const PatientPtr& p);
    void ApplyRecentActivityMetadata(const std::shared_ptr<PatientCollection>& patients);
    UiTask<> txtActivityFeed_Click();
    UiTask<> listRecentActivity_ItemClick(std::any clicked);

    // ---- Status line and location switches
    void InitLiveTower();
    void StartLiveRefreshTimer();
    UiTask<> searchAllLocationsMessage_Tapped();
    void comboLocations_SelectionChanged(const Platform::Xaml::SelectionChangedEventArgs& e);

    // ---- Fields (the Parts' names)
    std::shared_ptr<Platform::Xaml::ProgressRing> aLiveTowerProgressRing;
    std::shared_ptr<Platform::Xaml::TextBlock> aLiveTowerProgressText;
    std::shared_ptr<Platform::Xaml::Grid> aLiveTowerProgressTextGrid;
    Platform::Storage::ApplicationDataContainer* mAppSettings = nullptr;
    std::string mLastname, mFirstname;
    std::optional<std::string> mMiddleInitial;
    std::optional<std::string> mEmrId;
    std::optional<Gender> mGender;
    int64_t mDobMillis = 0;
    Guid mPatientId;
    std::optional<std::string> mSendingPage;
    std::shared_ptr<PatientCollection> mPatients;
    std::shared_ptr<PatientCollection> mRecentPatientRoster;
    std::shared_ptr<DeviceCollection> statsImages;
    std::shared_ptr<PatientCollection> mRecentActivity;
    int32_t mUnsavedCount = 0;
    std::optional<std::string> mActiveScope;
    std::string mActiveSort;
    bool mSortAscending = false;
    std::map<Guid, PatientPtr> mPatientDetailsCache;
    std::unique_ptr<NavigationHelper> navigationHelper;
    DatePickerHolder dateDOB;

    // Layout elements.
    std::shared_ptr<Platform::Xaml::Grid> MainViewPortGrid, SelectPatientBodyGrid, RightRail, ActionBarGrid, InfoBarGrid,
        StatusBarGrid;
    std::shared_ptr<Platform::Xaml::StackPanel> SearchForm, Panel1, stackActionBarGlobalControls, moreMenuPanel;
    std::shared_ptr<Platform::Xaml::TextBox> txtLastname, txtFirstname, txtMiddleInitial, txtEmrId, txtDobMonth, txtDobDay,
        txtDobYear, txtFocusTarget;
    std::shared_ptr<Platform::Xaml::ComboBox> comboGender, comboLocations;
    std::shared_ptr<Platform::Xaml::Button> btnSearch, btnAdd, btnCancel, btnDelete, btnUnsaved, backButton,
        menuActionBarGlobalMoreLogout, menuActionBarGlobalMoreHelp, menuActionBarGlobalMoreSettings,
        menuActionBarGlobalMoreExport;
    std::shared_ptr<Platform::Xaml::Border> ResultsPanel, scopeRecent, scopeToday, scopeUnsaved, scopeAll, resultsHeaderIcon,
        boxActivityFeed;
    std::shared_ptr<Platform::Xaml::TextBlock> txtScopeRecent, txtScopeToday, txtScopeUnsaved, txtScopeAll, txtSortSaved,
        txtSortExam, txtListViewResultsHeader, searchAllLocationsMessage, txtBtnUnsaved, txtActivityFeedHeader,
        txtDeviceStatsHeader, txtTodayPatientsStat, txtTodayCapturedStat, txtTodaySavedStat, txtTodayUnsavedStat,
        txtLiveStatus, txtActionBarUsername, txtActionBarPatientName, txtActionBarPatientEmrIdDob, pageTitle;
    std::shared_ptr<Platform::Xaml::ProgressRing> progressRing;
    std::shared_ptr<Platform::Xaml::ListView> listViewResults, listRecentActivity, listStatsImagesPerDevice;
    std::shared_ptr<Platform::Xaml::AppBarButton> btnActionBarGlobalPatient, btnActionBarGlobalUnsaved,
        btnActionBarGlobalConfig, btnActionBarGlobalDicomHub, btnActionBarGlobalConnections, btnActionBarGlobalMore,
        StatusBar;
    std::shared_ptr<Platform::Xaml::Canvas> canvasLiveTower, canvasActivityMessage;
    // The "More" button's menu (the four menu items).
    std::unique_ptr<Platform::Xaml::Flyout> moreMenu;
    // Whether the feed header takes taps (off while a tap's reload runs).
    bool mActivityFeedHeaderEnabled = true;
    // The arrangement last applied: true for the upright one.
    bool mCompactLayout = false;

protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override;
    void OnNavigatedFrom(const Platform::Xaml::NavigationEventArgs& e) override;

private:
    void InitializeComponent();
    void ConnectHandlers();
    void ArrangeForSize(double width, double height);
    void ShowPatients(const std::shared_ptr<PatientCollection>& rows);
    void BindPatients();
    Platform::Xaml::Frame* PageFrame();
    // A list operation that failed: the ring stops on the header it reached, the list shown
    // before comes back, the failure goes to the support log and, for what the user
    // started, to an OK dialog.
    UiTask<> RecoverFromListFailure(std::exception_ptr error, std::string operation,
                                    std::vector<PatientPtr> previous, bool userAction);
    // Starts task and keeps it until it ends (handlers of events that cannot wait).
    void Start(UiTask<> task);
    UiTask<> RunGuarded(UiTask<> (SelectPatientPage::*op)(), std::string operation, bool userAction);
    UiTask<> ShowOkDialog(std::string content, std::string title);
    UiTask<DataStoreCallResult> CallStore(DataStoreMethod method, DataStoreMethodArgs args);

    bool mContentLoaded = false;
    bool mSizeSubscribed = false;
    std::string mLastHeader;
    // The last search by name, EMR id or patient id did not reach its answer: its empty
    // list says nothing of whether the patient exists, so Add creates no one until a
    // search succeeds.
    bool mPatientSearchFailed = false;
    UiTask<> mPendingLoad;
    Platform::Runtime::UiTaskSet mRunning;
};

} // namespace TalWinRT
