/*
 * Drives the hub summary page inside a real frame and window, with a fake dashboard service behind
 * it and a virtual clock for its timer. The tests count the service's snapshot calls to tell when
 * a timer tick reloads and when it returns early. Stub pages stand in for the navigation targets
 * and write down where they were opened, which lets button, card and click tests compare plain
 * strings. Calls can be held at a gate in the service to catch the page in the middle of a
 * refresh. The last test renders a filled page and saves the image.
 */
#include "dashboard/pages/DicomHubSummaryPage.h"

#include "appcore/App.h"
#include "dashboard/hub/DicomHubViewFixture.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/WindowInput.h"
#include "platform/xaml/XamlTestKit.h"
#include "shell/AppResources.h"
#include "shell/GlobalHandlers.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <chrono>
#include <fstream>

namespace HubViewTest {
namespace {

// Where the stub pages were opened: target and parameter ("(none)" without one).
inline std::vector<std::string>* gOpened = nullptr;

// Records its own opening through gOpened instead of through a member, because the frame creates
// the page and the test has no handle on it.
class StubPage : public Platform::Xaml::Page {
protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs& e) override {
        if (!gOpened) return;
        // The pointer form of any_cast gives null instead of throwing, so an empty parameter and
        // one of another type are both recorded as "(none)".
        const auto* text = std::any_cast<std::string>(&e.Parameter);
        // The first nine characters, the length of "TalWinRT.", are cut without comparing them:
        // "TalWinRT.ConfigPage" opened without a parameter becomes "ConfigPage (none)".
        gOpened->push_back(e.SourcePageType.substr(std::string("TalWinRT.").size()) + " " + (text ? *text : "(none)"));
    }
};

// Members are destroyed in reverse order, so the frame and the window go before the Qt application
// they need. The virtual runtime sits in the base class and outlives them too.
class HubPageTest : public HubViewFixture {
protected:
    void SetUp() override {
        HubViewFixture::SetUp();
        App::aAppFolder = TestKit::SourceDir() / "resources";
        gOpened = &opened;
        // The page factory captures its own shared pointer and not the fixture, so it holds no
        // reference to this test object after the test ends.
        auto fake = service;
        Platform::Xaml::Frame::RegisterPageType(PageTypes::DicomHubSummaryPage,
                                                [fake] { return std::make_shared<DicomHubSummaryPage>(fake); });
        Platform::Xaml::Frame::RegisterPageType<StubPage>(PageTypes::ConnectionsDashboardPage);
        Platform::Xaml::Frame::RegisterPageType<StubPage>(PageTypes::ConfigPage);
        window = std::make_unique<Platform::Xaml::Window>();
        frame = std::make_shared<Platform::Xaml::Frame>();
        window->Content(frame);
        // One inbound and one outbound remote. CT1 is therefore the row picked on opening, and
        // PACS1 is there to be picked instead; the tests below rely on both.
        service->SetSnapshot(Snapshot({Listener(), Remote("CT1", "Scanner", "modality"), Remote("PACS1", "Archive", "pacs")}));
    }
    void TearDown() override {
        // Opening the gate comes first, so a held snapshot call can return and its continuation
        // can run in the next line while the page still exists. Frame and window are dropped after
        // that, and gOpened is cleared before the vector it points to is destroyed.
        service->Release();
        rt.RunUntilIdle();
        frame.reset();
        window.reset();
        gOpened = nullptr;
        App::aAppFolder = std::nullopt;
    }

    std::shared_ptr<DicomHubSummaryPage> Open() {
        frame->Navigate(PageTypes::DicomHubSummaryPage);
        auto page = std::dynamic_pointer_cast<DicomHubSummaryPage>(frame->Content());
        // Throws instead of using ASSERT, because a fatal gtest assertion can stand only in a
        // function that returns void.
        if (!page) throw std::runtime_error("the hub page did not open");
        Settle(*page);
        return page;
    }
    // Pumps the UI until the page reports no running work. A snapshot call held at the gate counts
    // as such work, so release the gate before calling this, Open or Tick.
    void Settle(DicomHubSummaryPage& page) { rt.Ui().RunUntil([&] { return !page.HasWorkRunning(); }); }
    // One timer period, and whatever the tick started.
    void Tick(DicomHubSummaryPage& page) {
        rt.AdvanceBy(std::chrono::seconds(DicomHubSummaryPage::ActivityRefreshIntervalSeconds));
        Settle(page);
    }
    void AppendLogLine(const std::string& message) {
        // The directory may not exist yet, as the tests start from a missing log. Binary mode
        // keeps the written line end as the same two bytes on every platform, and the temporary
        // stream closes at the end of its statement, so the bytes are in the file before the next
        // tick reads its stamp.
        const auto log = DicomHubSummaryPage::SupportLogPath();
        std::filesystem::create_directories(log.parent_path());
        std::ofstream(log, std::ios::binary | std::ios::app) << message << "\r\n";
    }

    XamlTest::QtApp qt;
    TestKit::ScopedDataRoot root;
    std::vector<std::string> opened;
    std::unique_ptr<Platform::Xaml::Window> window;
    std::shared_ptr<Platform::Xaml::Frame> frame;
};

// Pins the three forms of the stamp. Two stamps are equal only when length and write time both
// agree, which is how a tick recognises an unchanged log.
TEST_F(HubPageTest, TheLogStampIsLengthAndUtcTicksOrAWord) {
    TestKit::TempDir dir;
    EXPECT_EQ(DicomHubSummaryPage::ReadActivityLogStamp(dir.Path() / "support.log"), "missing");
    const auto file = dir.WriteFile("support.log", "12345");
    using namespace std::chrono;
    // The write time is set by hand, so the expected ticks do not depend on when the test runs.
    // The 5 ms show that the part below a second is kept; with the five bytes of "12345" the stamp
    // becomes "5:" and those ticks.
    const auto at = sys_days(year(2026) / 12 / 28) + hours(10) + milliseconds(5);
    std::filesystem::last_write_time(file, file_clock::from_sys(at));
    const int64_t ticks = Platform::Runtime::DateTime(2026, 12, 28, 10, 0, 0, 5, Platform::Runtime::DateTimeKind::Utc).Ticks();
    EXPECT_EQ(DicomHubSummaryPage::ReadActivityLogStamp(file), "5:" + std::to_string(ticks));
    // A name of 300 characters is longer than common file systems allow, so the query fails with
    // something other than "not found" and gives the third word.
    EXPECT_EQ(DicomHubSummaryPage::ReadActivityLogStamp(dir.Path() / std::string(300, 'x')), "unavailable");
}

// Follows the number of snapshot calls through one page's life: 1 on opening, 2 after the first
// log line, 3 for the manual refresh, 4 and 5 for two failing ticks, 6 for the one that succeeds.
// The ticks in between must leave the number alone.
TEST_F(HubPageTest, ReloadsOnlyWhenTheSupportLogChanged) {
    auto page = Open();
    EXPECT_EQ(service->SnapshotCalls(), 1);
    // A missing log has a stamp of its own, recorded on opening, so later ticks compare "missing"
    // with "missing" and do nothing.
    EXPECT_EQ(page->LastActivityLogStamp(), "missing");
    EXPECT_TRUE(page->IsActivityRefreshTimerRunning());
    for (int i = 0; i < 3; ++i) Tick(*page);
    EXPECT_EQ(service->SnapshotCalls(), 1) << "ticks over a missing log make no call";

    AppendLogLine("first line");
    Tick(*page);
    EXPECT_EQ(service->SnapshotCalls(), 2) << "the first line reloads";
    EXPECT_EQ(page->LastActivityLogStamp(), DicomHubSummaryPage::ReadActivityLogStamp(DicomHubSummaryPage::SupportLogPath()));
    for (int i = 0; i < 3; ++i) Tick(*page);
    EXPECT_EQ(service->SnapshotCalls(), 2) << "an unchanged log makes no call";

    // A manual refresh records the stamp, so its own lines do not reload again.
    AppendLogLine("second line");
    rt.RunToCompletion(page->RefreshButton_Click());
    EXPECT_EQ(service->SnapshotCalls(), 3);
    Tick(*page);
    EXPECT_EQ(service->SnapshotCalls(), 3);

    // A tick whose refresh fails keeps the page and tries again later.
    service->FailSnapshots("hub unavailable");
    AppendLogLine("third line");
    Tick(*page);
    // The fake counts a call that fails as well, so a retry can be seen in the number.
    EXPECT_EQ(service->SnapshotCalls(), 4);
    EXPECT_EQ(page->ViewModel()->LoadError(), "hub unavailable");
    EXPECT_TRUE(page->IsActivityRefreshTimerRunning());
    // The next tick retries without waiting for another log line, and once it succeeds
    // the stamp is taken.
    Tick(*page);
    EXPECT_EQ(service->SnapshotCalls(), 5) << "a failed refresh is tried again";
    service->StopFailingSnapshots();
    Tick(*page);
    EXPECT_EQ(service->SnapshotCalls(), 6);
    EXPECT_FALSE(page->ViewModel()->LoadError());
    Tick(*page);
    EXPECT_EQ(service->SnapshotCalls(), 6) << "refreshed: an unchanged log makes no call";
}

TEST_F(HubPageTest, TicksAreSkippedWhileLoadingOrWhileATickRefreshes) {
    auto page = Open();
    service->Hold();
    AppendLogLine("a line");
    // The clock is advanced directly because Tick would settle the page, and the page cannot
    // settle while its snapshot call is held.
    rt.AdvanceBy(std::chrono::seconds(3));
    // The tick reads the stamp on the pool, then its refresh waits at the gate.
    rt.Ui().RunUntil([&] { return page->ViewModel()->IsLoading(); });
    // Waits until the call has really arrived at the gate. Without this the two ticks below could
    // pass before the refresh they should collide with has begun. Opening and the held call make
    // the 2 expected afterwards.
    ASSERT_TRUE(service->WaitForHeldCalls(1));
    rt.AdvanceBy(std::chrono::seconds(3));
    rt.AdvanceBy(std::chrono::seconds(3));
    EXPECT_EQ(service->SnapshotCalls(), 2) << "ticks during a tick's refresh return at once";
    service->Release();
    Settle(*page);

    // While a manual refresh loads, a tick does nothing either.
    service->Hold();
    auto manual = page->RefreshButton_Click();
    ASSERT_TRUE(service->WaitForHeldCalls(1));
    // The line is written when the manual refresh is already waiting inside its snapshot call. The
    // count can stay at 3 after the next tick only if the refresh takes its stamp after that call;
    // a stamp taken before it would differ and cause a fourth.
    AppendLogLine("another line");
    rt.AdvanceBy(std::chrono::seconds(3));
    EXPECT_EQ(service->SnapshotCalls(), 3);
    service->Release();
    rt.RunToCompletion(manual);
    Tick(*page);
    EXPECT_EQ(service->SnapshotCalls(), 3) << "the manual refresh recorded the new stamp";
}

TEST_F(HubPageTest, LeavingDuringTheFirstRefreshLeavesTheTimerStopped) {
    service->Hold();
    // Navigates by hand because Open settles the page, which would wait for the call held at the
    // gate.
    frame->Navigate(PageTypes::DicomHubSummaryPage);
    auto page = std::dynamic_pointer_cast<DicomHubSummaryPage>(frame->Content());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(service->WaitForHeldCalls(1));
    EXPECT_TRUE(page->IsPageActive());
    page->ConnectionsNav_Tapped();
    EXPECT_FALSE(page->IsPageActive());
    service->Release();
    Settle(*page);
    EXPECT_FALSE(page->IsActivityRefreshTimerRunning());
    // No value at all, unlike "missing": the refresh finished after the page was left, so no stamp
    // was recorded and the timer was not started.
    EXPECT_EQ(page->LastActivityLogStamp(), std::nullopt);

    frame->GoBack();
    auto again = std::dynamic_pointer_cast<DicomHubSummaryPage>(frame->Content());
    ASSERT_NE(again, nullptr);
    Settle(*again);
    EXPECT_TRUE(again->IsActivityRefreshTimerRunning()) << "arriving again starts it";
}

// The page's buttons and cards answer the person's click through the window.
TEST_F(HubPageTest, ClicksOnAButtonAndACardOpenTheConnections) {
    // The lookup below accepts visible widgets only, and the click is sent through the window, so
    // the window must have its size and be shown first.
    window->Widget()->resize(1280, 800);
    window->Activate();
    const auto shown = [](const QString& text) -> QWidget* {
        for (QWidget* w : QApplication::allWidgets()) {
            const auto* button = qobject_cast<QAbstractButton*>(w);
            const auto* label = qobject_cast<QLabel*>(w);
            if (w->isVisible() && ((button && button->text() == text) || (label && label->text() == text))) return w;
        }
        return nullptr;
    };
    struct Case {
        const char* text;
        std::string opened;
    };
    for (const auto& c : {Case{"Add connection", "ConnectionsDashboardPage (none)"}, Case{"Connections", "ConnectionsDashboardPage connections"}}) {
        auto page = Open();
        // Handling one layout event can post another, so several rounds run before the target's
        // position is used.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        // Cleared after opening, so the vector holds nothing but the navigation caused by the
        // click.
        opened.clear();
        QWidget* target = shown(c.text);
        ASSERT_NE(target, nullptr) << c.text;
        XamlTest::ClickThroughWindow(target);
        rt.RunUntilIdle();
        EXPECT_EQ(opened, std::vector<std::string>{c.opened}) << c.text;
        frame->GoBack();
        rt.RunUntilIdle();
    }
}

TEST_F(HubPageTest, NavigationTargetsAndParameters) {
    using Page = DicomHubSummaryPage;
    struct Case {
        const char* what;
        std::function<void(Page&)> act;
        std::string opened;
    };
    // The expected text is the page name and its parameter as the stub records them. A role of
    // blanks opens the page without a parameter, and " CT1 " is trimmed to give "setup:CT1".
    const std::vector<Case> cases = {
        {"add connection", [](Page& p) { p.AddConnectionButton_Click(); }, "ConnectionsDashboardPage (none)"},
        {"setup mode", [](Page& p) { p.SetupModeButton_Click(); }, "ConnectionsDashboardPage (none)"},
        {"connections setup", [](Page& p) { p.ConnectionsSetupButton_Click(); }, "ConnectionsDashboardPage (none)"},
        {"view all", [](Page& p) { p.ViewAllConnectionsButton_Click(); }, "ConnectionsDashboardPage (none)"},
        {"add outbound", [](Page& p) { p.AddOutboundConnectionButton_Click(); }, "ConnectionsDashboardPage add:pacs"},
        {"add inbound", [](Page& p) { p.AddInboundConnectionButton_Click(); }, "ConnectionsDashboardPage add:modality"},
        {"add blank role", [](Page& p) { p.NavigateToConnectionsAdd(std::string("  ")); }, "ConnectionsDashboardPage (none)"},
        {"setup trimmed", [](Page& p) { p.NavigateToConnectionsSetup(std::string(" CT1 ")); },
         "ConnectionsDashboardPage setup:CT1"},
        {"connections nav", [](Page& p) { p.ConnectionsNav_Tapped(); }, "ConnectionsDashboardPage connections"},
        {"rules nav", [](Page& p) { p.RulesNav_Tapped(); }, "ConnectionsDashboardPage rules"},
        {"worklist nav", [](Page& p) { p.WorklistNav_Tapped(); }, "ConnectionsDashboardPage worklist"},
        {"settings of the selected remote", [](Page& p) { p.SelectedConnectionSettingsButton_Click(); },
         "ConnectionsDashboardPage setup:CT1"},
        {"settings of the workstation",
         [](Page& p) {
             // With the workstation selected, the same settings button leads to the configuration
             // page instead of a connection's setup.
             p.WorkstationCard_Tapped();
             p.SelectedConnectionSettingsButton_Click();
         },
         "ConfigPage (none)"},
        {"settings without a selection",
         [](Page& p) {
             // Clearing the filter also drops the selection, so there is no AE title to put into a
             // setup parameter.
             p.ClearActivityFilterButton_Click();
             p.SelectedConnectionSettingsButton_Click();
         },
         "ConnectionsDashboardPage (none)"},
    };
    for (const auto& c : cases) {
        // A page is opened for each case because an action may change the selection. Going back
        // afterwards leaves the stub page, so the frame stands on the hub again.
        auto page = Open();
        opened.clear();
        c.act(*page);
        EXPECT_EQ(opened, std::vector<std::string>{c.opened}) << c.what;
        frame->GoBack();
        rt.RunUntilIdle();
    }

    // Back goes back; a card only selects through a card or a row as its data context.
    auto page = Open();
    Platform::Xaml::Border stray;
    // A data context that is neither a card nor a row is ignored, and the first inbound row stays
    // selected.
    stray.DataContext(std::any(std::string("not a row")));
    page->ConnectionCard_Tapped(stray);
    EXPECT_EQ(page->ViewModel()->SelectedConnection()->SourceAETitle, "CT1");
    Platform::Xaml::Border rowBorder;
    rowBorder.DataContext(std::any(page->ViewModel()->OutboundConnections()->GetAt(0)));
    page->ConnectionCard_Tapped(rowBorder);
    EXPECT_EQ(page->ViewModel()->SelectedConnection()->SourceAETitle, "PACS1");
    auto card = page->ViewModel()->VisibleInboundConnections()->GetAt(0);
    Platform::Xaml::Border cardBorder;
    cardBorder.DataContext(std::any(card));
    page->ConnectionCard_Tapped(cardBorder);
    EXPECT_EQ(page->ViewModel()->SelectedConnection()->SourceAETitle, "CT1");
    page->FlowModeButton_Click();
    EXPECT_EQ(page->ViewModel()->Mode(), DicomHubMode::Flow);
    ASSERT_TRUE(frame->CanGoBack());
    const size_t depth = frame->BackStackDepth();
    page->BackButton_Click();
    EXPECT_EQ(frame->BackStackDepth(), depth - 1);
}

TEST_F(HubPageTest, APictureWithFiveInboundTwoOutboundAndAFailedVerify) {
    // The resources belong to the application object and not to this fixture, so they are cleared
    // at the end. They are installed before the page opens, as its brushes are looked up there by
    // name.
    auto& resources = Platform::Xaml::Application::Current().Resources();
    // The application's own colours, as the running application has them.
    TalWinRT::InstallApplicationResources();
    std::vector<Row> rows = {Listener("TALVANE")};
    const char* modalities[] = {"HFA3", "OCT1", "FUNDUS", "SLIT", "TOPO"};
    for (const char* ae : modalities) {
        Row r = Remote(ae, std::string(ae) + " room", "modality");
        r.LastActivityText = "Today";
        rows.push_back(r);
    }
    Row archive = Remote("PACS1", "Hospital archive", "pacs");
    archive.QueryCapabilityKind = StatusKind::Ok;
    archive.RetrieveCapabilityKind = StatusKind::Ok;
    archive.StorageCommitmentCapabilityKind = StatusKind::Warn;
    rows.push_back(archive);
    rows.push_back(Remote("PEER2", "Satellite clinic", "peer", StatusKind::Idle, "Not seen for 2 days"));
    Row mwl;
    mwl.Kind = "mwl-cache";
    mwl.StatusLabel = "Fresh";
    mwl.ShortDetail = "14 cached row(s)";
    rows.push_back(mwl);
    std::vector<Event> events;
    for (int i = 0; i < 6; ++i) {
        // Six receives one minute apart, up to 10:05:00. The verify pair below starts at 400000
        // ms, which is 10:06:40, and completes 180 ms later.
        events.push_back(At(i * 60000, "Receive", "Inbound", "stage=c-store-accepted detail=working-folder-trigger-queued", "HFA3"));
    }
    events.push_back(At(400000, "Remote SCU", "Outbound", "stage=verify-start", "PACS1"));
    events.push_back(At(400180, "Remote SCU", "Outbound", "stage=verify-complete|responseStatus=Refused", "PACS1"));
    auto snapshot = Snapshot(rows, events);
    snapshot.AttentionCount = 1;
    service->SetSnapshot(snapshot);
    ConnectionDashboardVerifyResult failed;
    // Attempted without Succeeded is what makes the card say "C-ECHO failed".
    failed.Attempted = true;
    failed.Status = "association-rejected";
    failed.Detail = "Called AE title not recognized";
    service->SetVerifyResult(failed);

    auto page = Open();
    Platform::Xaml::Border archiveCard;
    archiveCard.DataContext(std::any(page->ViewModel()->VisibleOutboundConnections()->GetAt(0)));
    // Verify acts on the selected connection, and on opening that is an inbound one, so the
    // archive has to be tapped first.
    page->ConnectionCard_Tapped(archiveCard);
    rt.RunToCompletion(page->VerifySelectedConnectionButton_Click());
    EXPECT_EQ(page->ViewModel()->VisibleOutboundConnections()->GetAt(0)->StatusLabel, "C-ECHO failed");
    // Five modalities are loaded, but a side shows at most three cards.
    EXPECT_EQ(page->ViewModel()->VisibleInboundConnections()->Size(), 3u);

    window->Widget()->resize(1280, 800);
    window->Widget()->show();
    // Delivers the posted layout requests without running an event loop. Nested layouts can ask
    // again while one is handled, hence three passes.
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    rt.RunUntilIdle();
    const QImage image = window->Widget()->grab().toImage();
    // The picture is kept for a person to look at. The checks here cover its width and the colour
    // of the failed connection's line.
    image.save(QString::fromStdString(XamlTest::OutputFile("dicom-hub-summary.png").string()));
    EXPECT_EQ(image.width(), 1280);
    const auto archiveLine = page->ViewModel()->VisibleOutboundConnections()->GetAt(0)->ConnectorLineBrush;
    ASSERT_TRUE(archiveLine.has_value());
    EXPECT_EQ(archiveLine->Color(), resources.TryLookup<Platform::Xaml::SolidColorBrush>("ErrBrush")->Color());
    resources.Clear();
}

} // namespace
} // namespace HubViewTest
