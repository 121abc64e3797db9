#pragma once

#include "dashboard/viewmodels/DicomHubViewModel.h"
#include "platform/runtime/DispatcherTimer.h"
#include "platform/runtime/UiTask.h"
#include "platform/xaml/Border.h"
#include "platform/xaml/Controls.h"
#include "platform/xaml/ItemsControl.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/StackPanel.h"

#include <any>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The overview of the local DICOM hub. Everything shown comes from its view model; the
// page keeps it fresh by watching the support log's size and time every 3 seconds and
// reloading only when the log changed, and turns taps into view-model calls or navigation
// to the connections dashboard and the configuration page.
class DicomHubSummaryPage : public Platform::Xaml::Page {
public:
    template <class T = void>
    using UiTask = Platform::Runtime::UiTask<T>;
    static constexpr int ActivityRefreshIntervalSeconds = 3;
    static constexpr const char* LayoutFile = "DicomHubSummaryPage.xml";

    // On the process-wide dashboard service.
    DicomHubSummaryPage();
    explicit DicomHubSummaryPage(std::shared_ptr<IConnectionDashboardService> service);
    ~DicomHubSummaryPage() override;

    const std::shared_ptr<DicomHubViewModel>& ViewModel() const { return mViewModel; }

    // ---- Lifecycle and the activity timer
    void DicomHubSummaryPage_Unloaded();
    void StartActivityRefreshTimer();
    void StopActivityRefreshTimer();
    UiTask<> ActivityRefreshTimer_Tick();
    // "missing", "unavailable", or the length and the last-write time (UTC ticks since year 1).
    static UiTask<std::string> GetActivityLogStampAsync();
    static std::string ReadActivityLogStamp(const std::filesystem::path& file);
    static std::filesystem::path SupportLogPath();
    bool IsActivityRefreshTimerRunning() const { return mActivityRefreshTimer && mActivityRefreshTimer->IsEnabled(); }
    bool IsPageActive() const { return mIsPageActive; }
    const std::optional<std::string>& LastActivityLogStamp() const { return mLastActivityLogStamp; }
    // The arrival's refresh and the handlers started without waiting (tests wait for them).
    bool HasWorkRunning() const;

    // ---- Handlers
    void ConnectionCard_Tapped(Platform::Xaml::FrameworkElement& sender);
    void BackButton_Click();
    UiTask<> RefreshButton_Click();
    void AddConnectionButton_Click() { NavigateToConnections({}); }
    void FlowModeButton_Click() { mViewModel->SetFlowMode(); }
    void SetupModeButton_Click() { NavigateToConnections({}); }
    void ConnectionsSetupButton_Click() { NavigateToConnections({}); }
    void ClearActivityFilterButton_Click() { mViewModel->ClearActivityFilter(); }
    UiTask<> VerifySelectedConnectionButton_Click();
    void SelectedConnectionSettingsButton_Click();
    void ViewAllConnectionsButton_Click() { NavigateToConnections({}); }
    void AddOutboundConnectionButton_Click() { NavigateToConnectionsAdd(std::string("pacs")); }
    void AddInboundConnectionButton_Click() { NavigateToConnectionsAdd(std::string("modality")); }
    void WorkstationCard_Tapped() { mViewModel->SelectWorkstation(); }
    void ConnectionsNav_Tapped() { NavigateToConnections(std::string("connections")); }
    void RulesNav_Tapped() { NavigateToConnections(std::string("rules")); }
    void WorklistNav_Tapped() { NavigateToConnections(std::string("worklist")); }

    // ---- Navigation
    void NavigateToConnectionsAdd(const std::optional<std::string>& roleKind);
    void NavigateToConnectionsSetup(const std::optional<std::string>& aeTitle);
    static DicomHubViewModel::RowPtr GetConnectionRow(const Platform::Xaml::FrameworkElement& sender);

protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override;
    void OnNavigatedFrom(const Platform::Xaml::NavigationEventArgs& e) override;

private:
    UiTask<> ArriveAsync();
    void Start(UiTask<> task);
    void NavigateToConnections(std::any parameter);
    void InitializeComponent();
    void BindLists();
    void RebindList(const std::string& property);
    std::shared_ptr<Platform::Xaml::FrameworkElement> MakeConnectionCard(const DicomHubViewModel::CardPtr& card);
    std::shared_ptr<Platform::Xaml::FrameworkElement> MakePill(const DicomHubViewModel::ServicePtr& pill);
    std::shared_ptr<Platform::Xaml::FrameworkElement> MakeServiceCard(const DicomHubViewModel::ServicePtr& card);
    std::shared_ptr<Platform::Xaml::FrameworkElement> MakeActivityRow(const DicomHubViewModel::ActivityPtr& row);
    std::shared_ptr<Platform::Xaml::FrameworkElement> MakeSetupRow(const DicomHubViewModel::RowPtr& row);

    std::shared_ptr<DicomHubViewModel> mViewModel;
    std::unique_ptr<Platform::Runtime::DispatcherTimer> mActivityRefreshTimer;
    bool mIsPageActive = false;
    bool mIsActivityRefreshRunning = false;
    std::optional<std::string> mLastActivityLogStamp;
    UiTask<> mArrival;
    std::vector<UiTask<>> mRunning;
    DicomHubViewModel::Token mViewModelToken = 0;
    // Shared with the handlers that outlive a call: they check it before touching the page.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);

    std::shared_ptr<Platform::Xaml::ItemsControl> inboundCards;
    std::shared_ptr<Platform::Xaml::ItemsControl> outboundCards;
    std::shared_ptr<Platform::Xaml::ItemsControl> workstationPills;
    std::shared_ptr<Platform::Xaml::ItemsControl> workstationServices;
    std::shared_ptr<Platform::Xaml::ItemsControl> activityList;
    std::shared_ptr<Platform::Xaml::ItemsControl> setupRows;
};

} // namespace TalWinRT
