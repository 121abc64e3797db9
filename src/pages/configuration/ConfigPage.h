#pragma once

#include "appcore/OutboundEvent.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/remote/DicomAutomationRuleRunnerService.h"
#include "dicomhub/remote/RemoteDicomVerification.h"
#include "dicomhub/settings/DicomAutomationProfile.h"
#include "dicomhub/settings/DicomAutomationRule.h"
#include "dicomhub/settings/DicomRemoteApplicationEntity.h"
#include "dicomhub/remote/RemoteDicomRetrieve.h"
#include "dicomhub/remote/RemoteDicomStudyQuery.h"
#include "dicomhub/services/LocalDicomModalityWorklistEntry.h"
#include "dicomhub/services/LocalDicomModalityWorklistSyncState.h"
#include "model/Device.h"
#include "model/ImportFolder.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/UiTask.h"
#include "platform/runtime/UiTaskSet.h"
#include "platform/storage/StorageFolder.h"
#include "platform/xaml/AppBarButton.h"
#include "platform/xaml/Border.h"
#include "platform/xaml/Canvas.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/GridLength.h"
#include "platform/xaml/LayoutTable.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/MenuFlyoutItem.h"
#include "platform/xaml/ObservableCollection.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/PasswordBox.h"
#include "platform/xaml/Pivot.h"
#include "platform/xaml/RangeControls.h"
#include "platform/xaml/ScrollViewer.h"
#include "platform/xaml/SolidColorBrush.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/Storyboard.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/TextBox.h"
#include "shell/NavigationHelper.h"

#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Storage {
class ApplicationDataContainer;
}

namespace TalWinRT {

// The workstation's set-up page: devices and their import and export folders, the drive
// mapping scripts, the local DICOM listener, the worklist cache and the remote console.
// Its members are split over the files of this folder by panel; every handler runs on the
// UI thread, starts without anyone waiting for it and waits for the services on the pool.
class ConfigPage : public Platform::Xaml::Page, public std::enable_shared_from_this<ConfigPage> {
public:
    template <class T = void>
    using UiTask = Platform::Runtime::UiTask<T>;
    using StorageFolder = Platform::Storage::StorageFolder;
    using DeviceCollection = Platform::Xaml::ObservableCollection<std::shared_ptr<Device>>;
    using ImportFolderCollection = Platform::Xaml::ObservableCollection<std::shared_ptr<ImportFolder>>;
    using WorklistEntryCollection = Platform::Xaml::ObservableCollection<std::shared_ptr<LocalDicomModalityWorklistEntry>>;
    using ListenerStatus = DicomReceiver::ListenerStatus;

    // The width of the device pane's column while it is closed and while it is open.
    static const Platform::Xaml::GridLength collapsedWidth;
    static const Platform::Xaml::GridLength visibleWidth;

    static constexpr const char* LoadingSettingsText = "Loading settings...";
    static constexpr std::chrono::milliseconds ToastDuration{3000};

    ConfigPage();
    ~ConfigPage() override;

    NavigationHelper& GetNavigationHelper() { return *navigationHelper; }

    // ---- Shell: loading, live tower, toast, shared texts
    UiTask<> ConfigPage_Loaded();
    void navigationHelper_SaveState(SaveStateEventArgs& e);
    void InitLiveTower(const std::string& logo);
    void ShowToast(const std::string& message);
    static std::optional<std::string> NormalizeConfigText(const std::optional<std::string>& value);
    static std::optional<std::string> TruncateForDisplay(const std::optional<std::string>& value, int maxLength);
    // The load last started by Loaded (tests wait for it).
    UiTask<>& PendingLoad() { return mPendingLoad; }
    // Whether the load or a handler started without waiting is still running.
    bool HasWorkRunning() const;
    // The load steps that failed in the last load, by name, in order.
    const std::vector<std::string>& FailedLoadSteps() const { return mFailedLoadSteps; }

    // ---- Commands bar
    void btnActionBarGlobalPatient_Click();
    void btnActionBarGlobalUnsaved_Click();
    void menuActionBarGlobalMoreLogout_Click();
    void menuActionBarGlobalMoreHelp_Click();
    void menuActionBarGlobalMoreSettings_Click();
    void BackButton_Click();

    // ---- Devices and import folders
    UiTask<> LoadWatchFolder();
    UiTask<> LoadDeviceConfigs();
    UiTask<> LoadInboxSubFolders();
    UiTask<> btnSetWatchFolder_Click();
    void btnOpenDevicePane_Click();
    void btnCloseDevicePane_Click();
    UiTask<> txtStarIcon_Tapped(std::shared_ptr<Device> device);
    UiTask<> btnSetImportFolderExportPath_Click(std::shared_ptr<ImportFolder> folder);
    void btnOpenExportSettings_Click();
    UiTask<> btnRefreshImportFolders_Click();
    UiTask<> btnCreateDeviceImportFolders_Click();
    void listViewDevices_ItemClick() {}
    void listViewImportFolders_ItemClick() {}
    // Whether the device is the signed-in user's default (its row shows a filled star).
    static bool IsDefaultDevice(const Device& device);

    // ---- Local DICOM listener
    UiTask<> LoadDicom();
    void ApplyDicomStatus(const std::shared_ptr<const ListenerStatus>& status);
    void ApplyDicomStatus(const std::optional<ListenerStatus>& status);
    UiTask<> btnDicomRestart_Click();
    UiTask<> checkUseIpv6_Checked();
    UiTask<> checkUseIpv6_Unchecked();
    UiTask<> RestartDicomServerWithDialog();
    UiTask<> btnCreateDicomScript_Click();
    UiTask<> chkLimitDicoms_Checked();
    UiTask<> chkLimitDicoms_Unchecked();
    // Stores the switch first; a write that fails puts the box back and says so.
    UiTask<> SetLimitDicomTrafficAsync(bool on);
    // True while a restart runs: the restart button and the IPv6 box are off meanwhile.
    bool IsDicomRestartRunning() const { return mDicomRestartRunning; }

    // ---- Network drive mapping script
    UiTask<> btnCreateMapScript_Click(std::shared_ptr<Device> device);
    // The tools folder a script is written to. A failure is shown, logged under failureContext
    // unless no Corlane Folder is set, and gives nothing.
    UiTask<std::optional<StorageFolder>> ToolsFolderForScriptAsync(std::string failureContext);

    // ---- Worklist cache viewer
    UiTask<bool> LoadModalityWorklistPanelAsync();
    void ApplyModalityWorklistStatus(const std::optional<LocalDicomModalityWorklistSyncState>& state);
    void ApplyModalityWorklistEntries(const std::vector<LocalDicomModalityWorklistEntry>& entries);
    void ApplyFilteredModalityWorklistEntries(const std::optional<std::string>& selectedWorklistItemId);
    static std::vector<std::shared_ptr<LocalDicomModalityWorklistEntry>> FilterModalityWorklistEntries(
        const std::vector<std::shared_ptr<LocalDicomModalityWorklistEntry>>& entries, const std::string& filterText);
    static bool MatchesModalityWorklistSearch(const LocalDicomModalityWorklistEntry* entry, const std::string& filterText);
    void ApplySelectedModalityWorklistEntry(const std::shared_ptr<LocalDicomModalityWorklistEntry>& entry);
    void SetModalityWorklistButtonsEnabled(bool isEnabled);
    void UpdateModalityWorklistInteractiveControls();
    static std::string DescribeModalityWorklistSourceMode(const std::optional<std::string>& sourceMode);
    static std::string DescribeModalityWorklistSourceDetail(const std::optional<std::string>& sourceDetail);
    static std::string DescribeModalityWorklistSourceNote(const std::optional<std::string>& sourceMode,
                                                          const std::optional<std::string>& sourceDetail);
    static std::string DescribeModalityWorklistStatus(const std::optional<LocalDicomModalityWorklistSyncState>& state);
    static Platform::Xaml::Color GetModalityWorklistStatusColor(
        const std::optional<LocalDicomModalityWorklistSyncState>& state);
    static std::string FormatModalityWorklistTimestamp(const std::optional<std::string>& timestampUtc);
    static std::string DescribeModalityWorklistCacheRowsStatus(size_t totalCount, size_t filteredCount,
                                                               const std::string& filterText);
    UiTask<> btnMwlRefresh_Click();
    UiTask<> btnMwlReloadRows_Click();
    UiTask<> btnMwlRemoveSelected_Click();
    UiTask<> btnMwlClearCache_Click();
    UiTask<> btnMwlCaptureSourceAudit_Click();
    void txtMwlSearch_TextChanged();
    void btnMwlClearSearch_Click();
    void listViewMwlEntries_SelectionChanged();
    std::shared_ptr<LocalDicomModalityWorklistEntry> SelectedModalityWorklistEntry() const;

    // ---- Remote console: sources, verification, profiles
    // One registered remote source as the console lists it; rebuilt on every load.
    struct RemoteDicomSourcePanelRow {
        std::string FriendlyName;
        std::optional<std::string> AETitle;
        std::optional<std::string> Host;
        int32_t Port = 0;
        bool IsEnabled = false;
        bool QueryReady = false;
        bool RetrieveReady = false;
        std::string Endpoint;
        std::string ResolutionSummary;
        std::string CapabilitySummary;
        std::string ObservedCapabilitySummary;
        std::string RetrieveAcceptPolicySummary;
        std::string RetrieveAcceptPolicy;
        std::string VerificationSummary;
        std::string Notes;
        std::vector<std::string> AllowedServices;
        std::vector<std::string> PreferredQueryModels;
        std::vector<std::string> ObservedServices;
        std::vector<std::string> ObservedQueryModels;
        std::optional<std::string> LastVerificationStatus;
        std::optional<std::string> LastVerificationDetail;
        std::optional<std::string> LastVerificationAt;
        std::optional<std::string> ObservedCapabilitiesAt;
    };
    using RemoteSourceRowPtr = std::shared_ptr<RemoteDicomSourcePanelRow>;
    using RemoteSourceRowCollection = Platform::Xaml::ObservableCollection<RemoteSourceRowPtr>;
    using RemoteAe = Entities::DicomRemoteApplicationEntity;

    // What one load of the console reads, all of it on the pool.
    struct RemoteConsoleSnapshot {
        std::vector<RemoteAe> Sources;
        std::vector<Entities::DicomAutomationProfile> Profiles;
        std::vector<Entities::DicomAutomationRule> Rules;
        bool PollSchedulerRunning = false;
        // Set while the stored registry cannot be read: Sources is then no answer.
        std::optional<std::string> RegistryProblem;
    };

    UiTask<bool> LoadRemoteQueryRetrievePanelAsync(bool preserveViewport);
    // The first form reads profiles, rules and the scheduler state itself.
    void ApplyRemoteQueryRetrieveSources(const std::vector<RemoteAe>& sources);
    void ApplyRemoteQueryRetrieveSources(const RemoteConsoleSnapshot& snapshot);
    void ApplySelectedRemoteQueryRetrieveSource(const RemoteSourceRowPtr& row);
    static RemoteDicomSourcePanelRow BuildRemoteDicomSourcePanelRow(const RemoteAe& source,
                                                                    const std::vector<RemoteAe>& registry);
    UiTask<> RestoreRemoteScuViewportAsync(double verticalOffset);
    void listViewRemoteScuSources_SelectionChanged();
    // The list's selected row, or null.
    RemoteSourceRowPtr SelectedRemoteDicomSourceRow() const;
    void ApplyRemoteSourceEditor(const RemoteSourceRowPtr& row);
    void ResetRemoteSourceEditorDefaults(bool clearQuerySourceAeTitle, bool markDirty);
    void RemoteSourceEditor_Changed();
    void UpdateRemoteSourceEditorDirtyState();
    void SetRemoteSourceEditorDirty(bool isDirty, const std::optional<std::string>& message);
    bool HasRemoteSourceEditorContent() const;
    bool IsRemoteSourceEditorDirty(const RemoteSourceRowPtr& row) const;
    bool TryBuildRemoteSourceFromEditor(RemoteAe& source, std::string& validationMessage) const;
    std::vector<std::string> GetRemoteSourceEditorServiceTokens() const;
    std::vector<std::string> GetRemoteSourceEditorQueryModelTokens() const;
    static bool ContainsRemoteSourceToken(const std::vector<std::string>& values, const std::string& expectedToken);
    static void EnsureRemoteSourceToken(std::vector<std::string>& values, const std::string& token);
    static std::optional<RemoteAe> GetPreservedRemoteSourceState(const std::optional<std::string>& selectedAeTitle,
                                                                 const std::optional<std::string>& newAeTitle);
    static std::string NormalizeRemoteRetrieveAcceptPolicy(const std::optional<std::string>& policy);
    static std::string DescribeRemoteRetrieveAcceptPolicy(const std::optional<std::string>& policy);
    UiTask<> btnRemoteScuNewSource_Click();
    UiTask<> btnRemoteScuSaveSource_Click();
    UiTask<> btnRemoteScuDeleteSource_Click();
    UiTask<> btnRemoteScuReloadSources_Click();
    void SetRemoteQueryRetrieveButtonsEnabled(bool enabled);
    // The console's busy guard: false while a console command runs.
    bool mRemoteQueryRetrieveButtonsEnabled = true;

    UiTask<> btnRemoteScuVerifySource_Click();
    void SetRemoteSourceVerificationResult(const std::optional<std::string>& headline,
                                           const std::optional<std::string>& detail, Platform::Xaml::Color background,
                                           Platform::Xaml::Color border);
    void ApplyRemoteSourceVerificationResult(const RemoteSourceRowPtr& row);
    static void ApplyVerificationObservation(RemoteAe* source, const RemoteDicomVerificationResponse* response);
    static std::optional<std::string> DetermineVerificationStatus(const RemoteDicomVerificationResponse* response);
    static std::optional<std::string> DetermineVerificationDetail(const RemoteDicomVerificationResponse* response);
    static void CopyObservedRemoteSourceState(RemoteAe* target, const std::optional<RemoteAe>& preserved);
    static std::string DescribeRemoteVerificationFailureReason(const std::optional<std::string>& status,
                                                               const std::optional<std::string>& detail);
    static std::string DescribeRemoteVerificationReasonToken(const std::optional<std::string>& token);
    static std::string DescribeRemoteVerificationBadge(const std::optional<std::string>& status,
                                                       const std::vector<std::string>& observedServices,
                                                       const std::vector<std::string>& observedQueryModels);
    static std::string DescribeRemoteVerificationSummary(const std::optional<RemoteAe>& source);
    static std::string DescribeRemoteVerificationSupportDetail(const RemoteDicomVerificationResponse* response,
                                                               const RemoteAe* source);
    static std::string DescribeRemoteObservedCapabilityStatus(const std::vector<std::string>& services,
                                                              const std::vector<std::string>& queryModels);
    static std::string DescribeRemoteObservedCapabilityDetail(const RemoteDicomSourcePanelRow* row);
    static std::string DescribeRemoteConfiguredHintStatus(const std::vector<std::string>& services,
                                                          const std::vector<std::string>& queryModels,
                                                          const std::optional<std::string>& retrieveAcceptPolicy);
    static std::string DescribeRemoteServiceList(const std::vector<std::string>& values, const std::string& emptyText);
    static std::string DescribeRemoteQueryModelList(const std::vector<std::string>& values, const std::string& emptyText);
    static std::string DescribeRemoteSourceReadiness(bool queryReady, const std::optional<std::string>& queryDetail,
                                                     bool retrieveReady, const std::optional<std::string>& retrieveDetail);
    static std::string DescribeRemoteResolution(bool ready, const std::optional<std::string>& detail);
    static std::optional<std::string> FormatRemoteTimestamp(const std::optional<std::string>& value);
    // Blank and "None" parts are left out; nothing left reads "None".
    static std::string JoinDisplayParts(const std::string& separator, const std::vector<std::optional<std::string>>& parts);

    UiTask<> btnRemoteScuCreateGenericRemotePacsProfile_Click();
    UiTask<> btnRemoteScuRunManualAutomation_Click();
    UiTask<> btnRemoteScuRunDuePollAutomation_Click();
    static std::string BuildGenericRemotePacsPullProfileId(const std::optional<std::string>& aeTitle);
    static bool IsStableRemoteScuAutomationFilter(const std::optional<std::string>& value);
    static bool HasStableRemoteScuAutomationFilter(const std::optional<std::string>& studyInstanceUid,
                                                   const std::optional<std::string>& patientId,
                                                   const std::optional<std::string>& accessionNumber);
    static std::string DescribeDicomAutomationProfileSummary(const std::vector<Entities::DicomAutomationProfile>& profiles,
                                                             const std::vector<RemoteAe>& sources,
                                                             const std::vector<Entities::DicomAutomationRule>& rules);
    static std::string DescribeAutomationProfileTemplates(const std::vector<Entities::DicomAutomationProfile>& profiles);
    static std::string DescribeAutomationProfileTemplate(const std::optional<std::string>& templateId);
    static std::string DescribeDicomAutomationBatchResult(const std::optional<DicomAutomationRunnerBatchResult>& result);

    // A C-ECHO outcome of an endpoint that was not stored when it was checked; a later save
    // of that same endpoint records it.
    struct HeldRemoteVerification {
        std::optional<std::string> AETitle;
        std::optional<std::string> Host;
        int32_t Port = 0;
        bool AssociationAccepted = false;
        RemoteAe Observed;
    };
    std::optional<HeldRemoteVerification> mHeldRemoteVerification;
    std::shared_ptr<RemoteSourceRowCollection> mRemoteSourceRows;
    // The refusal of a save under a title another entry holds, or nothing.
    static std::optional<std::string> FindRemoteSourceTitleConflict(const std::optional<std::string>& selectedAeTitle,
                                                                    const std::string& newAeTitle);
    // Writes a held check into source when source is the endpoint that was checked.
    static void ApplyHeldRemoteVerification(RemoteAe* source, const std::optional<HeldRemoteVerification>& held);

    // ---- Remote console: query, detail, retrieve
    // The rows of the three console lists: texts only, a new list of new rows each time.
    struct RemoteDicomStudyQueryResultPanelRow {
        std::optional<std::string> SourceAETitle, PatientSummary, StudySummary, ModalitySummary, StudyInstanceUid;
    };
    struct RemoteDicomStudyDetailInstancePanelRow {
        std::optional<std::string> SourceAETitle, StudyInstanceUid, SeriesInstanceUid, SopInstanceUid, SeriesSummary,
            InstanceSummary, LocalStatusSummary, LocalArtifactSummary;
    };
    struct RemoteDicomRetrievedInstancePanelRow {
        std::optional<std::string> SopInstanceUid, SeriesSummary, StatusSummary, ArtifactPathSummary, AcceptanceSummary;
    };
    using StudyRowPtr = std::shared_ptr<RemoteDicomStudyQueryResultPanelRow>;
    using DetailRowPtr = std::shared_ptr<RemoteDicomStudyDetailInstancePanelRow>;
    using RetrievedRowPtr = std::shared_ptr<RemoteDicomRetrievedInstancePanelRow>;
    using DateTimeOffset = Platform::Runtime::DateTimeOffset;

    UiTask<> btnRemoteScuQueryStudies_Click();
    void EnsureRemoteScuQueryDefaults();
    static int32_t ParseRemoteQueryMaxResults(const std::optional<std::string>& text);
    std::optional<std::string> BuildRemoteScuPatientNameFilter() const;
    static std::optional<std::string> EnsureRemoteQueryWildcard(const std::optional<std::string>& value);
    std::optional<std::string> BuildRemoteScuPatientBirthDateFilter() const;
    std::optional<std::string> BuildRemoteScuStudyDateFilter() const;
    static std::optional<std::string> NormalizeRemoteScuDateText(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeRemoteScuDateRangeText(const std::optional<std::string>& value);
    static std::optional<DateTimeOffset> GetRemoteScuSelectedCalendarDate(const Platform::Xaml::CalendarView* calendar);
    static std::optional<std::string> FormatRemoteScuDicomDate(const std::optional<DateTimeOffset>& date);
    void calendarRemoteScuStudyDateFrom_SelectedDatesChanged();
    void calendarRemoteScuStudyDateTo_SelectedDatesChanged();
    void calendarRemoteScuPatientBirthDate_SelectedDatesChanged();
    void ApplyRemoteStudyQueryResponse(const std::optional<RemoteDicomStudyQueryResponse>& response);
    static std::optional<std::string> DescribeMatchingCountSummary(const RemoteDicomStudyQueryResult& result);
    UiTask<> listViewRemoteScuQueryResults_SelectionChanged();
    UiTask<> LoadRemoteStudyDetailForSelectionAsync(StudyRowPtr row);
    // Null clears the detail. The instances of the response are the ones the retrieve reads
    // and corrects in place.
    void ApplyRemoteStudyDetailResponse(std::shared_ptr<RemoteDicomStudyDetailResponse> response);
    static std::string DescribeRemoteStudyDetailSummary(const RemoteDicomStudyDetailResponse& response, size_t rowCount);
    static std::string DescribeRemoteStudyDetailSeries(const RemoteDicomInstanceDetail& instance);
    static std::string DescribeRemoteStudyDetailInstance(const RemoteDicomInstanceDetail& instance);
    static std::string DescribeRemoteStudyDetailLocalStatus(const RemoteDicomInstanceDetail& instance);
    static std::string DescribeRemoteStudyDetailLocalArtifact(const RemoteDicomInstanceDetail& instance);
    void listViewRemoteScuStudyDetailInstances_SelectionChanged();
    StudyRowPtr SelectedRemoteStudyRow() const;
    DetailRowPtr SelectedRemoteStudyDetailRow() const;

    UiTask<> btnRemoteScuRetrieve_Click();
    UiTask<> btnRemoteScuAcceptRetrieved_Click();
    bool TryGetRemoteRetrieveKnownDuplicateSummary(int32_t& knownTargetCount, int32_t& savedTargetCount,
                                                   std::vector<RemoteDicomInstanceDetail*>& targetInstances) const;
    UiTask<> RefreshRemoteRetrieveTargetsFromRetainedIndexAsync(std::vector<RemoteDicomInstanceDetail*> targetInstances);
    bool IsRemoteRetrieveTargetSetCompleteForRetainedRestore(
        int32_t knownTargetCount, const std::vector<RemoteDicomInstanceDetail*>& targetInstances) const;
    static RemoteDicomRetrieveResult BuildRemoteRetrieveRetainedRestoreResponse(
        const std::vector<RemoteDicomInstanceDetail*>& targetInstances);
    static std::optional<RemoteDicomRetrievedInstance> BuildRemoteRetrieveRetainedRestoreInstance(
        const RemoteDicomInstanceDetail& detail);
    std::vector<std::string> GetRemoteRetrieveExpectedSopClassUids() const;
    void ApplyRemoteRetrieveToStudyDetail(const RemoteDicomRetrieveResult* result);
    static bool IsAcceptableRemoteRetrieveInstance(const RemoteDicomRetrievedInstance& instance);
    bool HasAcceptableRemoteRetrieveInstances() const;
    bool IsRemoteScuAutoAcceptRetrieveSelected() const;

    // The retrieve's result display.
    void ApplyRemoteRetrieveResponse(std::shared_ptr<RemoteDicomRetrieveResult> result);
    static std::string DescribeRemoteRetrieveFailure(const RemoteDicomRetrieveResult* result);
    static std::string DescribeRemoteRetrieveDisposition(const RemoteDicomRetrieveResult* result);
    static bool IsRemoteRetrieveRetainedRestoreResult(const RemoteDicomRetrieveResult* result);
    static bool IsAllDuplicateSafeRemoteRetrieve(const RemoteDicomRetrieveResult* result);
    static bool IsRemoteRetrieveZeroReceivedSuboperationFailure(const RemoteDicomRetrieveResult* result);
    static std::string DescribeRemoteRetrievedInstanceStatus(const RemoteDicomRetrievedInstance* instance);
    static std::string DescribeRemoteRetrievedInstanceArtifactPath(const RemoteDicomRetrievedInstance* instance);
    static std::string DescribeRemoteRetrievedInstanceAcceptance(const RemoteDicomRetrievedInstance* instance);

    // The detail on screen, the result last shown, and the source AE title that result came
    // from (acceptance imports under that source, whatever the query box says by then).
    std::shared_ptr<RemoteDicomStudyDetailResponse> mLastRemoteStudyDetailResponse;
    std::shared_ptr<RemoteDicomRetrieveResult> mLastRemoteRetrieveResponse;
    std::optional<std::string> mLastRemoteRetrieveSourceAeTitle;
    // For tests: when set, study detail queries go here instead of to the remote client
    // (called on the pool, like the client).
    using StudyDetailQuery = std::function<RemoteDicomStudyDetailResponse(const RemoteDicomStudyDetailCriteria&)>;
    void SetStudyDetailQueryForTesting(StudyDetailQuery query) { mStudyDetailQueryForTesting = std::move(query); }

    // For tests: when set, every handler that the layout or a list row connects reports
    // its name and sender here instead of running.
    using HandlerProbe = std::function<void(const std::string& handler, Platform::Xaml::FrameworkElement& sender)>;
    void SetHandlerProbeForTesting(HandlerProbe probe) { mHandlerProbe = std::move(probe); }

    // ---- Fields (the page's state)
    std::shared_ptr<Platform::Xaml::ProgressRing> aLiveTowerProgressRing;
    std::shared_ptr<Platform::Xaml::TextBlock> aLiveTowerProgressText;
    std::shared_ptr<Platform::Xaml::Grid> aLiveTowerProgressTextGrid;
    std::optional<StorageFolder> mWatchFolder;
    bool mSuppressDicomRestart = false;
    bool mSuppressLimitDicomWrite = false;
    bool mModalityWorklistControlsEnabled = true;
    int32_t mRemoteStudyDetailLoadVersion = 0;
    bool mSuppressRemoteSourceEditorDirtyTracking = true;
    bool mRemoteSourceEditorHasUnsavedChanges = false;
    std::shared_ptr<DeviceCollection> mDevices;
    std::vector<std::shared_ptr<LocalDicomModalityWorklistEntry>> mCachedModalityWorklistEntries;
    std::shared_ptr<WorklistEntryCollection> mListedModalityWorklistEntries;
    std::shared_ptr<ImportFolderCollection> mImportFolders;
    Platform::Storage::ApplicationDataContainer* mAppSettings = nullptr;
    std::unique_ptr<NavigationHelper> navigationHelper;

    // ---- Layout elements
    std::unique_ptr<Platform::Xaml::Storyboard> ToastStoryboard;
    std::shared_ptr<Platform::Xaml::Grid> ActionBarGrid, MainViewPortGrid, StatusBarGrid, gridDevicesWorkspace,
        DeviceManagementPaneGrid, DevicePanelToastContainer, InfoBarGrid;
    std::shared_ptr<Platform::Xaml::Canvas> canvasLiveTower, canvasActivityMessage;
    std::shared_ptr<Platform::Xaml::AppBarButton> StatusBar, btnCloseDevicePane, btnOpenDevicePane,
        btnActionBarGlobalPatient, btnActionBarGlobalUnsaved, btnActionBarGlobalMore;
    std::shared_ptr<Platform::Xaml::Pivot> pivotConfigWorkspace, pivotDicomSupport;
    std::shared_ptr<Platform::Xaml::ScrollViewer> scrollViewerDicomSupport;
    std::shared_ptr<Platform::Xaml::StackPanel> DeviceManagementHeaderStack, DevicePane, stackActionBarGlobalControls;
    std::shared_ptr<Platform::Xaml::Border> borderRemoteScuEditorDirtyActions, borderRemoteScuVerificationResult;
    std::shared_ptr<Platform::Xaml::ListView> listViewRemoteScuRetrievedInstances, listViewRemoteScuStudyDetailInstances,
        listViewRemoteScuQueryResults, listViewRemoteScuSources, listViewMwlEntries, listViewImportFolders,
        listViewDevices;
    std::shared_ptr<Platform::Xaml::CalendarView> calendarRemoteScuStudyDateTo, calendarRemoteScuStudyDateFrom,
        calendarRemoteScuPatientBirthDate;
    std::shared_ptr<Platform::Xaml::CheckBox> chkRemoteScuRegistryMoveDestination, chkRemoteScuRegistryStorageCommitment,
        chkRemoteScuRegistryEnabled, chkRemoteScuRegistryRemoteQuery, chkRemoteScuRegistryRemoteRetrieve,
        chkRemoteScuRegistryStudyRoot, chkRemoteScuRegistryAutoAcceptRetrieve, chkLimitDicom, checkUseIpv6;
    std::shared_ptr<Platform::Xaml::PasswordBox> txtDrivePwd;
    std::shared_ptr<Platform::Xaml::MenuFlyoutItem> menuActionBarGlobalMoreLogout, menuActionBarGlobalMoreHelp,
        menuActionBarGlobalMoreSettings;
    std::shared_ptr<Platform::Xaml::Button> btnRemoteScuStudyDateToCalendar, btnRemoteScuStudyDateFromCalendar,
        btnRemoteScuPatientBirthDateCalendar, btnRemoteScuQueryStudies, btnRemoteScuRetrieve, btnRemoteScuAcceptRetrieved,
        btnRemoteScuSaveSource, btnRemoteScuVerifySource, btnRemoteScuDeleteSource, btnRemoteScuNewSource,
        btnRemoteScuReloadSources, btnRemoteScuCreateGenericRemotePacsProfile, btnRemoteScuRunManualAutomation,
        btnRemoteScuRunDuePollAutomation, btnMwlClearSearch, btnMwlCaptureSourceAudit, btnMwlRefresh, btnMwlClearCache,
        btnMwlReloadRows, btnMwlRemoveSelected, btnCreateDicomScript, btnDicomRestart, btnOpenExportSettings,
        btnSetWatchFolder, backButton;
    std::shared_ptr<Platform::Xaml::TextBox> txtRemoteScuRetrieveStudyInstanceUid, txtRemoteScuRetrieveSeriesInstanceUid,
        txtRemoteScuRetrieveSopInstanceUid, txtRemoteScuSourceAeTitle, txtRemoteScuMaxResults,
        txtRemoteScuPatientLastName, txtRemoteScuPatientFirstName, txtRemoteScuPatientId, txtRemoteScuAccessionNumber,
        txtRemoteScuModality, txtRemoteScuStudyInstanceUid, txtRemoteScuStudyDateTo, txtRemoteScuStudyDate,
        txtRemoteScuPatientBirthDate, txtRemoteScuRegistryNotes, txtRemoteScuRegistryFriendlyName,
        txtRemoteScuRegistryAeTitle, txtRemoteScuRegistryHost, txtRemoteScuRegistryPort, txtMwlSearch, txtDicomAeTitle,
        txtDicomPort, txtLocalIpv4Address, txtLocalIpv6Address, txtDriveLetter, txtDriveUser, txtFocusTarget;
    std::shared_ptr<Platform::Xaml::TextBlock> txtDicomStatus, txtAppPackageName, txtRemoteScuRetrieveDisposition,
        txtRemoteScuRetrieveSummary, txtRemoteScuStudyDetailSummary, txtRemoteScuQuerySummary,
        txtRemoteScuOperationStatus, txtRemoteScuEditorDirtyStatus, txtRemoteScuSelectedNotes,
        txtRemoteScuSelectedConfiguredHints, txtRemoteScuSelectedSource, txtRemoteScuSelectedObservedCapabilities,
        txtRemoteScuSelectedVerification, txtRemoteScuVerificationHeadline, txtRemoteScuVerificationDetail,
        txtRemoteScuSelectedSourceTitle, txtRemoteScuSelectedSourceStatus, txtRemoteScuSelectedSourceCapabilities,
        txtRemoteScuSourceWorkflowStatus, txtRemoteScuSourceNote, txtDicomAutomationProfileSummary,
        txtRemoteScuAutomationSummary, txtRemoteScuSourceSummary, txtRemoteScuRunnerBadge, txtRemoteScuValidationBadge,
        txtRemoteScuSetupStateBadge, txtMwlSourceNote, txtMwlOperationStatus, txtMwlCacheRowsStatus,
        txtMwlSelectedPatient, txtMwlSelectedProcedure, txtMwlSelectedStep, txtMwlSelectedStation,
        txtMwlSelectedSourceItem, txtMwlSelectedWorklistItem, txtMwlSourceMode, txtMwlSourceDetail, txtMwlStatus,
        txtMwlLastSuccess, txtMwlLastAttempt, txtMwlCachedRows, txtMwlLastFailure, txtSetWatchFolderText,
        statusTextBlock, ToastTextBlock, txtActionBarUsername, pageTitle;

protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override;
    void OnNavigatedFrom(const Platform::Xaml::NavigationEventArgs& e) override;

private:
    void InitializeComponent();
    void AddFields(Platform::Xaml::LayoutTable& table);
    void AddHandlers(Platform::Xaml::LayoutTable& table);
    void AddRemoteSourceHandlers();
    std::shared_ptr<Platform::Xaml::FrameworkElement> BuildRemoteSourceRow(const RemoteSourceRowPtr& row);
    // Keeps editor change reports off until those a fill queued have run.
    void HoldRemoteEditorTracking();
    bool IsRemoteEditorTrackingSuppressed() const;
    void ClearRemoteSourceSelection();
    UiTask<> QueueRemoteEditorClean();
    UiTask<> RunRemoteAutomationAsync(bool duePolls);
    // The status line and toast of a rule run's batch (or its failure), after the panel's reload.
    UiTask<> ShowRemoteAutomationResultAsync(bool duePolls, std::optional<DicomAutomationRunnerBatchResult> result,
                                             std::optional<std::string> failure);
    int mRemoteEditorFillsQueued = 0;
    bool mApplyingRemoteSources = false;
    // The row templates of the two folder lists; their buttons go to the named handlers.
    // inboxRoot: shown for a device without an import folder of its own.
    std::shared_ptr<Platform::Xaml::FrameworkElement> BuildDeviceRow(const std::shared_ptr<Device>& device,
                                                                      const std::optional<std::string>& inboxRoot);
    std::shared_ptr<Platform::Xaml::FrameworkElement> BuildImportFolderRow(const std::shared_ptr<ImportFolder>& folder);
    std::shared_ptr<Platform::Xaml::FrameworkElement> BuildModalityWorklistRow(
        const std::shared_ptr<LocalDicomModalityWorklistEntry>& entry);
    // Runs the handler of that name for sender (or reports it to the probe).
    void RaiseHandler(const std::string& name, Platform::Xaml::FrameworkElement& sender);
    // Starts task and keeps it until it ends (handlers of events that cannot wait).
    void Start(UiTask<> task);
    // An awaited OK dialog; its own failure is dropped (the page goes on).
    UiTask<> ShowDialog(std::string content, std::string title);
    // The listener's settings back as they were before a restart, in the settings object,
    // the saved settings and the controls.
    UiTask<> RestorePreviousDicomSettings(std::string aeTitle, int32_t port, bool useIpv6);
    void RestorePreviousDicomControls(const std::string& aeTitle, int32_t port, bool useIpv6);
    void SetDicomRestartControlsEnabled(bool enabled);
    void SetLoadStatus(const std::string& text);
    // Awaits task; a failure goes to telemetry and to the page's status line, not further.
    UiTask<> Reported(UiTask<> task, Outbound::FixedText what);
    std::optional<std::string> SignedInUserName() const;
    void AddRemoteQueryRetrieveHandlers();
    void InitializeRemoteQueryRetrieveConsole();
    // Sets a wrapping console line and makes room for all its lines.
    static void SetConsoleText(const std::shared_ptr<Platform::Xaml::TextBlock>& block, const std::string& text);
    std::shared_ptr<Platform::Xaml::FrameworkElement> BuildRemoteStudyRow(const StudyRowPtr& row);
    std::shared_ptr<Platform::Xaml::FrameworkElement> BuildRemoteStudyDetailRow(const DetailRowPtr& row);
    std::shared_ptr<Platform::Xaml::FrameworkElement> BuildRemoteRetrievedRow(const RetrievedRowPtr& row);
    StudyDetailQuery mStudyDetailQueryForTesting;

    bool mContentLoaded = false;
    bool mDicomRestartRunning = false;
    UiTask<> mPendingLoad;
    Platform::Runtime::UiTaskSet mRunning;
    std::vector<std::string> mFailedLoadSteps;
    std::map<std::string, std::function<void(Platform::Xaml::FrameworkElement&)>> mHandlers;
    HandlerProbe mHandlerProbe;
};

} // namespace TalWinRT
