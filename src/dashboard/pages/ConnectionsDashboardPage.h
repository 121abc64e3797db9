#pragma once

#include "dashboard/viewmodels/ConnectionsDashboardViewModel.h"
#include "platform/runtime/DispatcherTimer.h"
#include "platform/runtime/UiTask.h"
#include "platform/runtime/UiTaskSet.h"
#include "platform/xaml/Border.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/Grid.h"
#include "platform/xaml/ItemsControl.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/Selector.h"
#include "platform/xaml/SolidColorBrush.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/TextBox.h"
#include "shell/controls/SharedControls.h"

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The Connections page of the local DICOM hub: the connections, worklist and rules sections
// with a side navigation, the verify banner, the listener start-up re-poll and the
// add-connection overlay. Its data and commands are the view model's; the page reads the
// navigation parameter, styles, colours and forwards buttons. Its members are split over
// the files of this folder (the overlay in ConnectionsDashboardPageWizard.cpp).
class ConnectionsDashboardPage : public Platform::Xaml::Page,
                                 public std::enable_shared_from_this<ConnectionsDashboardPage> {
public:
    using ViewModelType = ViewModels::ConnectionsDashboardViewModel;
    template <class T = void>
    using UiTask = Platform::Runtime::UiTask<T>;
    using Text = std::optional<std::string>;

    static constexpr const char* NavigationSetupPrefix = "setup:";
    static constexpr const char* NavigationAddPrefix = "add:";
    static constexpr int ListenerStartupRefreshMaxAttempts = 6;
    static constexpr const char* RoleModality = "modality";
    static constexpr const char* RolePacs = "pacs";
    static constexpr const char* RolePeer = "peer";
    static constexpr const char* DefaultPortText = "104";

    // Over the process-wide dashboard service.
    ConnectionsDashboardPage();
    // Over the given view model (tests).
    explicit ConnectionsDashboardPage(std::shared_ptr<ViewModelType> viewModel);
    ~ConnectionsDashboardPage() override;

    const std::shared_ptr<ViewModelType>& ViewModel() const { return mViewModel; }
    // A page made without a view model uses this factory when set (tests).
    static void SetViewModelFactory(std::function<std::shared_ptr<ViewModelType>()> factory);

    // The arrival sequence last started (tests wait for it); whether anything still runs.
    UiTask<>& PendingArrival() { return mPendingArrival; }
    bool HasWorkRunning() const;

    bool ApplyNavigationParameter(const std::any& parameter);
    void ApplySideNavSelection();
    void ApplySideNavItem(Platform::Xaml::Border* item, Platform::Xaml::TextBlock* text, bool isSelected);
    void ViewModel_PropertyChanged(const std::string& propertyName);
    void ApplyVerifyBannerVisualState();
    static Platform::Xaml::SolidColorBrush ResolveBrush(const std::string& resourceKey, uint32_t fallbackArgb);

    void ScheduleListenerStartupRefreshIfNeeded(bool resetAttempts);
    bool HasStartingLocalListener() const;
    UiTask<> ListenerStartupRefreshTimer_Tick();
    void StopListenerStartupRefreshTimer();
    bool IsListenerStartupRefreshTimerRunning() const;
    int ListenerStartupRefreshAttempts() const { return mListenerStartupRefreshAttempts; }

    // ---- Buttons
    UiTask<> VerifyAllButton_Click();
    UiTask<> VerifyButton_Click();
    UiTask<> SaveSelectedDetailButton_Click();
    void CancelSelectedDetailButton_Click();
    void DismissVerifyBannerButton_Click();
    UiTask<> WorklistRefreshButton_Click();
    UiTask<> WorklistApplyPresetButton_Click();
    UiTask<> WorklistReloadButton_Click();
    UiTask<> WorklistTestQueryButton_Click();
    UiTask<> WorklistClearButton_Click();
    UiTask<> WorklistRemoveSelectedButton_Click();
    UiTask<> RulesRunManualButton_Click();
    UiTask<> RulesRunSelectedButton_Click();
    UiTask<> RulesRunDueButton_Click();
    UiTask<> ApplyPullRuleButton_Click();
    UiTask<> ApplyRecentPollRuleButton_Click();
    UiTask<> Hfa3MigrationRunSummaryButton_Click();
    UiTask<> ImportDicomFolderButton_Click();
    UiTask<> ProfilePrimaryActionButton_Click(Platform::Xaml::FrameworkElement& sender);
    void BackButton_Click();
    void AdvancedDicomSettingsButton_Click();
    void AddConnectionButton_Click();
    void OpenSelectedSetupButton_Click();
    void FlowNav_Tapped();
    void ConnectionsNav_Tapped();
    void WorklistNav_Tapped();
    void RulesNav_Tapped();

    // ---- Add-connection overlay
    void ResetAddConnectionWizard();
    void ShowAddConnectionStep(int step);
    void ApplyAddConnectionRole(const Text& roleKind);
    void SelectDirection(const Text& direction);
    Text GetSelectedDirectionText() const;
    void ApplyAddConnectionServiceDefaults(bool remoteQuery, bool remoteRetrieve, bool moveDestination, bool storageCommitment);
    void ApplyAddConnectionServicesFromRow(const ConnectionDashboardRow* row);
    void OpenAddConnectionSetup(const Text& roleKind);
    void OpenSelectedConnectionSetup();
    void OpenProfileConnectionSetup(const ConnectionDashboardProfileRow& row);
    void ApplyProfileSpecificConnectionSetup(const ConnectionDashboardProfileRow& row);
    ConnectionDashboardConnectionDraft BuildConnectionDraftFromWizard() const;
    std::vector<std::string> BuildAddConnectionAllowedServices() const;
    std::vector<std::string> BuildAddConnectionPreferredQueryModels() const;
    void StoreAddConnectionVerification(const ConnectionDashboardConnectionDraft& draft,
                                        const std::optional<ConnectionDashboardVerifyResult>& result);
    void ClearAddConnectionVerification();
    bool IsAddConnectionVerificationCurrent(const ConnectionDashboardConnectionDraft& draft) const;
    void ApplyCurrentVerificationToDraft(ConnectionDashboardConnectionDraft& draft) const;
    static std::string BuildDraftEndpointText(const ConnectionDashboardConnectionDraft& draft);
    static std::string BuildDraftVerifyStatusText(const std::optional<ConnectionDashboardVerifyResult>& result);
    static Text JoinDisplayParts(const std::string& separator, const std::vector<Text>& parts);
    static Text Normalize(const Text& value);
    void AddConnectionRoleButton_Click(Platform::Xaml::FrameworkElement& sender);
    UiTask<> AddConnectionNextButton_Click();
    void AddConnectionBackButton_Click();
    UiTask<> AddConnectionVerifyButton_Click();
    void CancelAddConnectionButton_Click();
    int AddConnectionStep() const { return mAddConnectionStep; }
    const Text& AddConnectionRoleKind() const { return mAddConnectionRoleKind; }
    bool AddConnectionIsEditing() const { return mAddConnectionIsEditing; }

    // ---- Named elements
    std::shared_ptr<Platform::Xaml::Grid> RootGrid, AddConnectionOverlay;
    std::shared_ptr<Platform::Xaml::Border> FlowNavItem, ConnectionsNavItem, WorklistNavItem, RulesNavItem,
        VerifyStatusBanner;
    std::shared_ptr<Platform::Xaml::TextBlock> FlowNavText, ConnectionsNavText, WorklistNavText, RulesNavText,
        VerifyStatusTextBlock, AddConnectionTitleText, AddConnectionSubtitleText, AddConnectionStatusText;
    std::shared_ptr<Platform::Xaml::ListView> ConnectionsList, WorklistList, RulesList, RecentActivityList;
    std::shared_ptr<Platform::Xaml::ItemsControl> ProfilesList, OperationsList;
    std::shared_ptr<Platform::Xaml::ComboBox> MwlPresetComboBox, AddConnectionDirectionComboBox;
    std::shared_ptr<StatusBadge> OverallStatusBadge, SelectedDetailStatusBadge, VerifyBannerBadge, WorklistStatusBadge,
        RulesStatusBadge, AddConnectionStepOneBadge, AddConnectionStepTwoBadge, AddConnectionStepVerifyBadge;
    std::shared_ptr<Platform::Xaml::StackPanel> AddConnectionRolePanel, AddConnectionIdentityPanel;
    std::shared_ptr<Platform::Xaml::Button> AddModalityRoleButton, AddPacsRoleButton, AddPeerRoleButton,
        AddConnectionVerifyButton, AddConnectionNextButton, AddConnectionBackButton;
    std::shared_ptr<Platform::Xaml::TextBox> AddConnectionNameTextBox, AddConnectionAeTitleTextBox, AddConnectionHostTextBox,
        AddConnectionPortTextBox, AddConnectionRoleTextBox, AddConnectionNotesTextBox;
    std::shared_ptr<Platform::Xaml::CheckBox> AddConnectionRemoteQueryCheckBox, AddConnectionRemoteRetrieveCheckBox,
        AddConnectionMoveDestinationCheckBox, AddConnectionStorageCommitmentCheckBox;

protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override;
    void OnNavigatedFrom(const Platform::Xaml::NavigationEventArgs& e) override;

private:
    void InitializeComponent();
    void BindLists();
    void ConnectSelections();
    // The badges whose kind and label the view model's state gives.
    void ApplyBadges();
    void ShowSelections();
    void Start(UiTask<> task);
    UiTask<> RunArrival(std::any parameter, uint64_t arrival);
    // Whether the arrival numbered arrival is still the page's current one.
    bool IsCurrentArrival(uint64_t arrival) const { return mIsActive && arrival == mArrivalCount; }
    void NavigateFrame(const char* pageType);

    std::shared_ptr<ViewModelType> mViewModel;
    Platform::Xaml::IBindableSource::Token mViewModelToken = 0;
    bool mContentLoaded = false;
    // Set while the page moves a list's selection to the view model's.
    bool mSyncingSelection = false;
    std::shared_ptr<Platform::Xaml::ObservableCollection<std::string>> mDirections;

    bool mSkipVerifyAllOnNavigation = false;
    Text mPendingAddConnectionRoleKind;
    std::unique_ptr<Platform::Runtime::DispatcherTimer> mListenerStartupRefreshTimer;
    int mListenerStartupRefreshAttempts = 0;
    bool mIsListenerStartupRefreshRunning = false;
    // Shown by a frame now (between OnNavigatedTo and OnNavigatedFrom), and which arrival.
    bool mIsActive = false;
    uint64_t mArrivalCount = 0;

    int mAddConnectionStep = 1;
    Text mAddConnectionRoleKind;
    bool mAddConnectionIsEditing = false;
    Text mAddConnectionPreviousAETitle;
    Text mAddConnectionProfileId;
    std::optional<ConnectionDashboardVerifyResult> mAddConnectionVerificationResult;
    bool mAddConnectionHasVerification = false;
    Text mAddConnectionVerificationAETitle;
    Text mAddConnectionVerificationHost;
    int32_t mAddConnectionVerificationPort = 0;
    Text mAddConnectionVerificationAt;

    UiTask<> mPendingArrival;
    Platform::Runtime::UiTaskSet mRunning;
};

} // namespace TalWinRT
