/*
 * Drives the patient search dashboard: loads its layout, wires its elements to handlers, arranges
 * it for the window and runs the first search. The constructor builds the element tree and
 * connects the handlers, then each navigation goes through NavigationHelper to the LoadState and
 * SaveState handlers. Store and cache work is sent to the pool and awaited, while handler tasks
 * are kept in mRunning until they end or the page is destroyed. Picking a patient makes it the
 * store's current one and navigates on, with mSendingPage deciding where.
 */
#include "pages/selectpatient/SelectPatientPage.h"

#include "appcore/App.h"
#include "model/ParamsDTO.h"
#include "model/DateTimeUtils.h"
#include "model/Utils.h"
#include "pages/common/PageMoreMenu.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/LayoutLoader.h"
#include "platform/xaml/Window.h"
#include "shell/GlobalHandlers.h"
#include "shell/ShellStatus.h"
#include "shell/flyouts/SettingsFlyouts.h"
#include "storage/StorageCacheMgr.h"
#include "storage/StorageMgr.h"

#include <algorithm>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;

// The time comes from Clock::Current() and not straight from the system, so whichever clock is
// current decides what the page takes as now.
Platform::Runtime::DateTime SelectPatientPage::ClockUtcNow() {
    return DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow());
}

// The order matters: InitializeComponent fills the element fields, so the calls that work on them
// come after it. NavigationHelper must exist before the page is navigated to, because
// OnNavigatedTo and OnNavigatedFrom use it without a null check.
SelectPatientPage::SelectPatientPage() {
    // The shared status-line elements and the settings container.
    if (auto* status = ShellStatus::Current()) {
        aLiveTowerProgressRing = status->aLiveTowerProgressRing;
        aLiveTowerProgressText = status->aLiveTowerProgressText;
        aLiveTowerProgressTextGrid = status->aLiveTowerProgressTextGrid;
    }
    mAppSettings = &App::mAppSettings();
    mActiveScope = ScopeRecent;
    mActiveSort = SortSaved;
    InitializeComponent();
    ApplyScopePillState(std::string(ScopeRecent));
    UpdateSortHeaderLabels();
    navigationHelper = std::make_unique<NavigationHelper>(*this);
    navigationHelper->LoadState.Add([this](NavigationHelper&, LoadStateEventArgs& e) {
        // The load is kept in its own field and not in mRunning, so HasWorkRunning has to look at
        // both.
        mPendingLoad = navigationHelper_LoadState(e);
    });
    navigationHelper->SaveState.Add([this](NavigationHelper&, SaveStateEventArgs& e) { navigationHelper_SaveState(e); });
    // The page fills the window, so its size is the window's.
    mSizeSubscribed = true;
    AddSizeChanged([this](FrameworkElement&, const SizeChangedEventArgs& e) {
        // The handler stays attached for the life of the page. SaveState clears the flag, and from
        // then on a size change does nothing.
        if (mSizeSubscribed) Window_SizeChanged(e.NewSize);
    });
}

SelectPatientPage::~SelectPatientPage() {
    // A load or handler still waiting is let go with the page.
    mRunning.Clear();
}

// The guard keeps the tree and its handlers single: a second pass would load another layout and
// add each handler again, so one click would run twice.
void SelectPatientPage::InitializeComponent() {
    if (mContentLoaded) return;
    mContentLoaded = true;
    LayoutTable table;
// The macro turns the field's own identifier into the lookup key, so a field and its element in
// the layout must have exactly the same name. Renaming one without the other breaks the binding.
#define TAL_FIELD(name) table.Fields[#name] = LayoutTable::Field(name)
    TAL_FIELD(MainViewPortGrid); TAL_FIELD(SelectPatientBodyGrid); TAL_FIELD(RightRail); TAL_FIELD(ActionBarGrid);
    TAL_FIELD(InfoBarGrid); TAL_FIELD(StatusBarGrid); TAL_FIELD(SearchForm); TAL_FIELD(Panel1);
    TAL_FIELD(stackActionBarGlobalControls); TAL_FIELD(moreMenuPanel); TAL_FIELD(txtLastname); TAL_FIELD(txtFirstname);
    TAL_FIELD(txtMiddleInitial); TAL_FIELD(txtEmrId); TAL_FIELD(txtDobMonth); TAL_FIELD(txtDobDay); TAL_FIELD(txtDobYear);
    TAL_FIELD(txtFocusTarget); TAL_FIELD(comboGender); TAL_FIELD(comboLocations); TAL_FIELD(btnSearch); TAL_FIELD(btnAdd);
    TAL_FIELD(btnCancel); TAL_FIELD(btnDelete); TAL_FIELD(btnUnsaved); TAL_FIELD(backButton);
    TAL_FIELD(menuActionBarGlobalMoreLogout); TAL_FIELD(menuActionBarGlobalMoreHelp);
    TAL_FIELD(menuActionBarGlobalMoreSettings); TAL_FIELD(menuActionBarGlobalMoreExport); TAL_FIELD(ResultsPanel);
    TAL_FIELD(scopeRecent); TAL_FIELD(scopeToday); TAL_FIELD(scopeUnsaved); TAL_FIELD(scopeAll);
    TAL_FIELD(resultsHeaderIcon); TAL_FIELD(boxActivityFeed); TAL_FIELD(txtScopeRecent);
    TAL_FIELD(txtScopeToday); TAL_FIELD(txtScopeUnsaved); TAL_FIELD(txtScopeAll); TAL_FIELD(txtSortSaved);
    TAL_FIELD(txtSortExam); TAL_FIELD(txtListViewResultsHeader); TAL_FIELD(searchAllLocationsMessage);
    TAL_FIELD(txtBtnUnsaved); TAL_FIELD(txtActivityFeedHeader); TAL_FIELD(txtDeviceStatsHeader);
    TAL_FIELD(txtTodayPatientsStat); TAL_FIELD(txtTodayCapturedStat); TAL_FIELD(txtTodaySavedStat);
    TAL_FIELD(txtTodayUnsavedStat); TAL_FIELD(txtLiveStatus); TAL_FIELD(txtActionBarUsername);
    TAL_FIELD(txtActionBarPatientName); TAL_FIELD(txtActionBarPatientEmrIdDob); TAL_FIELD(pageTitle);
    TAL_FIELD(progressRing); TAL_FIELD(listViewResults); TAL_FIELD(listRecentActivity);
    TAL_FIELD(listStatsImagesPerDevice); TAL_FIELD(btnActionBarGlobalPatient); TAL_FIELD(btnActionBarGlobalUnsaved);
    TAL_FIELD(btnActionBarGlobalConfig); TAL_FIELD(btnActionBarGlobalDicomHub); TAL_FIELD(btnActionBarGlobalConnections);
    TAL_FIELD(btnActionBarGlobalMore); TAL_FIELD(StatusBar); TAL_FIELD(canvasLiveTower); TAL_FIELD(canvasActivityMessage);
#undef TAL_FIELD
    // Without a configured application folder the layout is looked for under the current working
    // directory.
    const auto appFolder = App::aAppFolder.Get().value_or(std::filesystem::current_path());
    Content(LayoutLoader::Load(appFolder / "layouts" / "SelectPatientPage.xml", table));
    ConnectHandlers();
}

// A task that is not valid means no load has been started yet, which counts as no work. A load in
// progress or any task in mRunning gives true.
bool SelectPatientPage::HasWorkRunning() const {
    if (mPendingLoad.IsValid() && !mPendingLoad.IsDone()) return true;
    return mRunning.AnyRunning();
}

// Handlers return as soon as their task is started. Putting the task into mRunning keeps it owned
// while it waits and lets the destructor drop it.
void SelectPatientPage::Start(UiTask<> task) { mRunning.Start(std::move(task)); }

// Elements are used here without null checks, so this may run only after the layout has filled the
// fields. Handlers that return a task go through Start, and plain ones are called directly. The
// lambdas hold a bare pointer to the page, so they must not outlive it.
void SelectPatientPage::ConnectHandlers() {
    // Search and scopes.
    scopeRecent->Tapped.Add([this](FrameworkElement&, TappedRoutedEventArgs&) { Start(scopeRecent_Tapped()); });
    scopeToday->Tapped.Add([this](FrameworkElement&, TappedRoutedEventArgs&) { Start(scopeToday_Tapped()); });
    scopeUnsaved->Tapped.Add([this](FrameworkElement&, TappedRoutedEventArgs&) { Start(scopeUnsaved_Tapped()); });
    scopeAll->Tapped.Add([this](FrameworkElement&, TappedRoutedEventArgs&) { Start(scopeAll_Tapped()); });
    resultsHeaderIcon->Tapped.Add([this](FrameworkElement&, TappedRoutedEventArgs&) { Start(scopeRecent_Tapped()); });
    txtListViewResultsHeader->Tapped.Add(
        [this](FrameworkElement&, TappedRoutedEventArgs&) { Start(scopeRecent_Tapped()); });
    txtSortSaved->Tapped.Add([this](FrameworkElement&, TappedRoutedEventArgs&) { SortCurrentPatients(SortSaved); });
    txtSortExam->Tapped.Add([this](FrameworkElement&, TappedRoutedEventArgs&) { SortCurrentPatients(SortExam); });
    btnSearch->Click.Add([this](Button&, const RoutedEventArgs&) { Start(btnSearch_Click()); });
    // The four text boxes share one handler, which receives the key on each release and is not
    // told which box it came from.
    for (auto* box : {txtLastname.get(), txtFirstname.get(), txtMiddleInitial.get(), txtEmrId.get()}) {
        box->KeyUp.Add([this](TextBox&, KeyRoutedEventArgs& e) { Start(txtSearchBox_KeyUp(e.Key)); });
    }
    // A XAML list raises ItemClick only while IsItemClickEnabled is true, so the handler added
    // next depends on this line.
    listViewResults->IsItemClickEnabled(true);
    listViewResults->ItemClick.Add([this](ListViewBase&, const ItemClickEventArgs& e) { listViewResults_ItemClick(e.ClickedItem); });
    listViewResults->RightTapped.Add(
        [this](FrameworkElement&, RightTappedRoutedEventArgs& e) { listViewResults_RightTapped(e.OriginalSource); });
    // The patient form.
    btnAdd->Click.Add([this](Button& b, const RoutedEventArgs&) { Start(btnAdd_Click(b)); });
    btnCancel->Click.Add([this](Button&, const RoutedEventArgs&) { btnCancel_Click(); });
    btnDelete->Click.Add([this](Button&, const RoutedEventArgs&) { Start(btnDelete_Click()); });
    // The choices are there before the first search can show a patient's gender.
    comboGender_Loaded();
    // The same method has just run and runs again on each Loaded event, so it must stay harmless
    // when repeated.
    comboGender->AddLoaded([this](FrameworkElement&) { comboGender_Loaded(); });
    for (auto* box : {txtDobMonth.get(), txtDobDay.get(), txtDobYear.get()}) {
        // This event comes before the new text is accepted, when a change can still be refused.
        // TextChanging, connected below, comes once the text has changed.
        box->BeforeTextChanging.Add(
            [this](TextBox& b, TextBoxBeforeTextChangingEventArgs& e) { txtDOB_BeforeTextChanging(b, e); });
    }
    for (auto* box : {txtDobMonth.get(), txtDobDay.get()}) {
        box->TextChanging.Add([this](TextBox& b, const TextBoxTextChangingEventArgs&) { txtDobMonthDay_TextChanging(b); });
        box->LosingFocus.Add([this](FrameworkElement&, const LosingFocusEventArgs&) { txtDobMonthDay_LosingFocus(); });
    }
    txtDobYear->TextChanging.Add([this](TextBox& b, const TextBoxTextChangingEventArgs&) { txtDobYear_TextChanging(b); });
    // The right rail.
    btnUnsaved->Click.Add([this](Button&, const RoutedEventArgs&) { btnUnsaved_Click(); });
    txtActivityFeedHeader->Tapped.Add([this](FrameworkElement&, TappedRoutedEventArgs&) {
        // The flag is read at the moment of the tap, so the header can be switched on and off
        // without touching the handler.
        if (mActivityFeedHeaderEnabled) Start(txtActivityFeed_Click());
    });
    listRecentActivity->IsItemClickEnabled(true);
    listRecentActivity->ItemClick.Add(
        [this](ListViewBase&, const ItemClickEventArgs& e) { Start(listRecentActivity_ItemClick(e.ClickedItem)); });
    txtDeviceStatsHeader->Tapped.Add([this](FrameworkElement&, TappedRoutedEventArgs&) { Start(txtDeviceStats_Click()); });
    listStatsImagesPerDevice->IsItemClickEnabled(true);
    listStatsImagesPerDevice->ItemClick.Add(
        [this](ListViewBase&, const ItemClickEventArgs& e) { Start(listStatsImagesPerDevice_ItemClick(e.ClickedItem)); });
    // Status line and locations.
    searchAllLocationsMessage->Tapped.Add(
        [this](FrameworkElement&, TappedRoutedEventArgs&) { Start(searchAllLocationsMessage_Tapped()); });
    comboLocations->SelectionChanged.Add(
        [this](Selector&, const SelectionChangedEventArgs& e) { comboLocations_SelectionChanged(e); });
    // The action bar.
    btnActionBarGlobalPatient->Click.Add([this](Button&, const RoutedEventArgs&) {
        // The frame is looked up at each click and may be null when the page is not in a frame;
        // the click is then ignored. The other action bar buttons follow the same rule.
        if (auto* f = PageFrame()) GlobalHandlers::GlobalSearchButtonHandler(*f);
    });
    btnActionBarGlobalUnsaved->Click.Add([this](Button&, const RoutedEventArgs&) {
        if (auto* f = PageFrame()) GlobalHandlers::NavToManageImgsPage(*f, PageTypes::ManageImgsPage, false, false);
    });
    btnActionBarGlobalConfig->Click.Add([this](Button&, const RoutedEventArgs&) {
        if (auto* f = PageFrame()) GlobalHandlers::GlobalNavToPage(*f, PageTypes::ConfigPage, false);
    });
    btnActionBarGlobalDicomHub->Click.Add([this](Button&, const RoutedEventArgs&) {
        if (auto* f = PageFrame()) GlobalHandlers::GlobalDicomAdminButtonHandler(*f, PageTypes::DicomHubSummaryPage, {});
    });
    btnActionBarGlobalConnections->Click.Add([this](Button&, const RoutedEventArgs&) {
        if (auto* f = PageFrame()) {
            GlobalHandlers::GlobalDicomAdminButtonHandler(*f, PageTypes::ConnectionsDashboardPage, std::string("connections"));
        }
    });
    // The "More" menu: its items live in a flyout opened by the button.
    moreMenu = PageMoreMenu{moreMenuPanel, btnActionBarGlobalMore.get(), menuActionBarGlobalMoreLogout.get(),
                            menuActionBarGlobalMoreHelp.get(), menuActionBarGlobalMoreSettings.get(), menuActionBarGlobalMoreExport.get()}
                   .Wire([this] { return PageFrame(); });
}

Frame* SelectPatientPage::PageFrame() { return Frame(); }

void SelectPatientPage::OnNavigatedTo(const NavigationEventArgs& e) { navigationHelper->OnNavigatedTo(e); }
void SelectPatientPage::OnNavigatedFrom(const NavigationEventArgs& e) { navigationHelper->OnNavigatedFrom(e); }

namespace {

// Moves a child between panels and may be repeated freely. If the child is in neither panel it is
// appended to the target; if the target already holds it, nothing is added, so resizing without a
// change of orientation leaves one copy in its old position.
void MoveChild(Panel& from, Panel& to, const std::shared_ptr<FrameworkElement>& child) {
    for (size_t i = 0; i < from.ChildCount(); ++i) {
        if (from.ChildAt(i) == child) {
            from.RemoveAt(i);
            break;
        }
    }
    for (size_t i = 0; i < to.ChildCount(); ++i) {
        if (to.ChildAt(i) == child) return;
    }
    to.Append(child);
}

} // namespace

// A window higher than it is wide is upright, and a square one counts as wide. At 1080 by 1920 the
// feed and the unsaved button go from Panel1 to SearchForm and the outer columns become 240 and
// 220. At 1920 by 1080 they go back and both columns become 300.
void SelectPatientPage::ArrangeForSize(double width, double height) {
    const bool upright = height > width;
    mCompactLayout = upright;
    ToggleActionBarCompactMode(upright);
    if (!SearchForm || !Panel1) return;
    Panel& from = upright ? static_cast<Panel&>(*Panel1) : static_cast<Panel&>(*SearchForm);
    Panel& to = upright ? static_cast<Panel&>(*SearchForm) : static_cast<Panel&>(*Panel1);
    // The feed is moved before the button, so when both arrive in a panel the button ends up after
    // the feed.
    if (boxActivityFeed) MoveChild(from, to, boxActivityFeed);
    if (btnUnsaved) MoveChild(from, to, btnUnsaved);
    // The columns follow the arrangement: the find column narrower while upright.
    if (SelectPatientBodyGrid) {
        auto columns = SelectPatientBodyGrid->ColumnDefinitions();
        // Columns 0 and 2 are set by index, so a grid with another number of columns is left
        // alone. The middle column keeps its width, and the changed list is written back to the
        // grid to take effect.
        if (columns.size() == 3) {
            columns[0].Width = GridLength::Pixels(upright ? 240 : 300);
            columns[2].Width = GridLength::Pixels(upright ? 220 : 300);
            SelectPatientBodyGrid->ColumnDefinitions(columns);
        }
    }
}

void SelectPatientPage::Window_SizeChanged(Size size) { ArrangeForSize(size.Width, size.Height); }

// Also called directly by the load, so it skips buttons that are not there. Compact mode cuts the
// margin to the right of the user name from 30 to 12.
void SelectPatientPage::ToggleActionBarCompactMode(bool compact) {
    for (auto* b : {btnActionBarGlobalPatient.get(), btnActionBarGlobalMore.get(), btnActionBarGlobalUnsaved.get(),
                    btnActionBarGlobalDicomHub.get(), btnActionBarGlobalConnections.get()}) {
        if (b) b->IsCompact(compact);
    }
    if (txtActionBarUsername) txtActionBarUsername->Margin(Thickness{0, 0, compact ? 12.0 : 30.0, 0});
}

// The activity box is collapsed whatever the state, and Panel1 is shown only while the unsaved
// button is. The button's visibility is only read here, so it has to be settled before this call.
void SelectPatientPage::UpdateSecondaryRailVisibility() {
    if (boxActivityFeed) boxActivityFeed->Visibility(Visibility::Collapsed);
    if (Panel1 && btnUnsaved) {
        Panel1->Visibility(btnUnsaved->Visibility() == Visibility::Visible ? Visibility::Visible : Visibility::Collapsed);
    }
}

void SelectPatientPage::NavigateAfterPatientSelected() {
    auto* f = PageFrame();
    if (!f) return;
    // mSendingPage is set by the load from the navigation parameter. A user who came from saving
    // images returns there with the chosen patient; any other origin leads to the gallery.
    if (mSendingPage == std::string(PageTypes::SaveImgsPage)) {
        GlobalHandlers::GlobalNavToPage(*f, PageTypes::SaveImgsPage, true);
    } else {
        GlobalHandlers::GlobalNavToPage(*f, PageTypes::GalleryGridPage, true);
    }
}

void SelectPatientPage::listViewResults_ItemClick(const std::any& clicked) {
    // The pointer form of any_cast gives null for an item of another type instead of throwing, so
    // such a click is ignored, as is an empty patient pointer.
    const auto* patient = std::any_cast<PatientPtr>(&clicked);
    if (!patient || !*patient) return;
    // The patient must be current before navigating, because the next page can read it from the
    // store, as SaveImgsPage::PatientToSaveTo does when its own context has no match.
    StorageMgr::Instance()->CurrentPatient(*patient);
    NavigateAfterPatientSelected();
}

void SelectPatientPage::btnUnsaved_Click() {
    if (auto* f = PageFrame()) GlobalHandlers::NavToManageImgsPage(*f, PageTypes::ManageImgsPage, false, false);
}

Platform::Runtime::UiTask<DataStoreCallResult> SelectPatientPage::CallStore(DataStoreMethod method, DataStoreMethodArgs args) {
    // Method and arguments are captured by value, so the work on the pool does not refer to this
    // coroutine's parameters. A failure is raised at the await and reaches the caller.
    auto onPool1 = [method, args] { return StorageMgr::Instance()->CallDataStoreAsync(method, args); };
    auto result = co_await Background(std::move(onPool1));
    co_return result;
}

Platform::Runtime::UiTask<> SelectPatientPage::ShowOkDialog(std::string content, std::string title) {
    auto onPool2 = [content, title] { Utils::ShowInfoDialogAsync(content, title); };
    co_await Background(std::move(onPool2));
}

// The event arguments are taken by value because the coroutine outlives the event that started it,
// and self keeps the page alive across the awaits. The page must therefore be owned by a
// shared_ptr, or shared_from_this throws.
Platform::Runtime::UiTask<> SelectPatientPage::navigationHelper_LoadState(LoadStateEventArgs e) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        // The arrangement for the window as it is.
        double width = ActualWidth(), height = ActualHeight();
        // The window's bounds replace the page's own size when the window has content and both
        // sides are above zero; otherwise the page's actual size decides the orientation.
        if (auto* window = Window::Current(); window && window->Content().get() != nullptr) {
            const auto bounds = window->Bounds();
            if (bounds.Width > 0 && bounds.Height > 0) {
                width = bounds.Width;
                height = bounds.Height;
            }
        }
        if (height > width) {
            ToggleActionBarCompactMode(true);
            ArrangeForSize(width, height);
        } else {
            ToggleActionBarCompactMode(false);
            mCompactLayout = false;
        }
        App::aCurrentView = std::string(PageTypes::SelectPatientPage);
        InitLiveTower();
        // An expired session: the data store takes over.
        if (StorageMgr::HasAuthenticationExpired()) {
            auto onPool3 = [] {
                StorageMgr::HandleSessionTimeoutAsync("SelectPatientPage.navigationHelper_LoadState",
                                                      "Detected expired auth state while loading the dashboard.", true);
            };
            co_await Background(std::move(onPool3));
            // Leaves the whole load, not just the try block: no search is run, and the feed, the
            // device figures and the refresh timer are not started.
            co_return;
        }
        if (const auto user = App::aAuth0User.Get()) {
            const auto it = user->Profile.find("name");
            // A name that is not a string is shown as its JSON text, since reading it as a string
            // would throw. A numeric 42 appears as "42".
            if (it != user->Profile.end()) txtActionBarUsername->Text(it->is_string() ? it->get<std::string>() : it->dump());
        }
        // The boxes from the page state.
        if (e.PageState) {
            const std::pair<const char*, TextBox*> boxes[] = {{"lastname", txtLastname.get()},
                                                              {"firstname", txtFirstname.get()},
                                                              {"middleinitial", txtMiddleInitial.get()},
                                                              {"emrid", txtEmrId.get()}};
            for (const auto& [key, box] : boxes) {
                // A box is filled only when its key is present and holds a std::string; otherwise
                // it keeps the text it has.
                if (const auto value = e.PageState->find(key); value != e.PageState->end()) {
                    if (const auto* text = std::any_cast<std::string>(&value->second)) box->Text(*text);
                }
            }
        }
        // The first search.
        if (const auto* params = std::any_cast<ParamsDTO>(&e.NavigationParameter)) {
            mSendingPage = params->SendingPage();
            const bool fromLogin = params->SendingPage() == std::string(PageTypes::LoginPage);
            const auto notBlank = [](const std::optional<std::string>& s) {
                return s && !Platform::Runtime::Text::IsBlank(*s);
            };
            // A patient id from the login page wins over names. Without one, a last name, first
            // name or EMR id that is not blank starts a search; a middle initial or birth date
            // alone does not, and today's patients are shown instead. Parameters from other pages
            // also lead to today's patients.
            if (fromLogin && !params->PatientId().IsEmpty()) {
                co_await SearchForPatient(params->PatientId());
            } else if (fromLogin && (notBlank(params->Lastname()) || notBlank(params->Firstname()) || notBlank(params->EMRId()))) {
                mLastname = params->Lastname().value_or("");
                mFirstname = params->Firstname().value_or("");
                mMiddleInitial = params->MiddleInitial().value_or("");
                mDobMillis = params->DOBMillis();
                mEmrId = params->EMRId().value_or("");
                co_await SearchForPatients(false);
            } else {
                co_await SearchForTodaysPatients();
            }
        } else {
            co_await SearchForTodaysPatients();
        }
        // The latest date of birth the form accepts.
        dateDOB.MaxYear = ClockLocalNow();
        // The image cache.
        auto onPool4 = [] { StorageCacheMgr::Instance()->ClearTotalCacheNoUnsaved(); };
        co_await Background(std::move(onPool4));
        // Pruning runs only with the cache enabled and only after the clearing above has ended.
        // Both sit in the same try as the search, so an exception here also skips the unsaved
        // count and goes to the recovery below.
        if (App::aCacheEnabled) {
            auto onPool5 = [] { StorageCacheMgr::Instance()->PruneCachedSavedImgsAsync(); };
            co_await Background(std::move(onPool5));
        }
        co_await CountUnsavedImgs();
    } catch (...) {
        // The exception is stored because C++ does not allow co_await inside a catch handler, and
        // the recovery below has to await.
        failure = std::current_exception();
    }
    if (failure) {
        // The page stays usable: what the load reached is shown and the failure logged.
        UpdateListViewProgressRing(false, mLastHeader);
        if (btnAdd) btnAdd->IsEnabled(true);
        std::vector<PatientPtr> shown;
        // The recovery gets a snapshot of the patients already listed, or an empty list when the
        // load failed before there was one.
        if (mPatients) shown = mPatients->Snapshot();
        co_await RecoverFromListFailure(failure, "load", std::move(shown), false);
    }
    // The feed and the devices, not waited for.
    Start(LoadActivityFeedAsync());
    // These tasks also start after a failed load, so the rest of the dashboard does not depend on
    // the search having worked.
    Start(LoadDeviceStats(false));
    StartLiveRefreshTimer();
}

// Writes the keys that the load looks up, so the names must match on both sides. Blank boxes are
// left out, and without a page state only the cleanup at the end is done.
void SelectPatientPage::navigationHelper_SaveState(SaveStateEventArgs& e) {
    if (e.PageState) {
        auto& state = *e.PageState;
        const auto keep = [&state](const char* key, const std::shared_ptr<TextBox>& box) {
            if (box && !Platform::Runtime::Text::IsBlank(box->Text())) state[key] = box->Text();
        };
        keep("lastname", txtLastname);
        keep("firstname", txtFirstname);
        keep("middleinitial", txtMiddleInitial);
        if (dateDOB.Date) state["dobmillis"] = DateTimeUtils::ConvertDOBToMillis(dateDOB.Date->Date());
        keep("emrid", txtEmrId);
    }
    if (canvasLiveTower) canvasLiveTower->Clear();
    // The constructor took this grid from ShellStatus, so it is the shared element itself that is
    // emptied, not a copy belonging to the page.
    if (aLiveTowerProgressTextGrid) aLiveTowerProgressTextGrid->Clear();
    mSizeSubscribed = false;
}

} // namespace TalWinRT
