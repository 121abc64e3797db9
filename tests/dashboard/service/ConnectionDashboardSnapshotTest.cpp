/*
 * Exercises GetSnapshotAsync as a whole: on an empty configuration, on an unreadable registry, on
 * a seeded set of sources, rules and worklist rows with a running listener, and while several
 * refreshes overlap. Tests write settings, registers and database rows first and then take a
 * snapshot, since the service reads its picture from that stored state. Digest reduces a snapshot
 * to one string so that overlapping refreshes can be compared. HeldDialog keeps one refresh stuck
 * inside a message, which lets the last test show that another refresh does not wait for it.
 */
#include "dashboard/service/DashboardFixture.h"

#include "model/RecordingErrorLogSink.h"
#include "model/Utils.h"
#include "platform/xaml/IDialogService.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

namespace DashboardTest {
namespace {

using TalWinRT::ConnectionDashboardSnapshot;

// The snapshot's rows and texts in one text, to compare two snapshots.
std::string Digest(const ConnectionDashboardSnapshot& s) {
    // The refresh time, preset list, throughput points and traffic events are left out, so two
    // snapshots may differ there and still count as equal. A new field that overlapping refreshes
    // must agree on has to be added here by hand.
    std::ostringstream out;
    // An unset text is written as a marker, so it does not compare equal to an empty one. The line
    // break after each text keeps neighbouring fields apart.
    const auto text = [&](const std::optional<std::string>& t) { out << t.value_or("<none>") << "\n"; };
    out << static_cast<int>(s.OverallStatusKind) << s.OnlineCount << s.AttentionCount << s.RemoteSourceCount
        << s.WorklistRowCount << "\n";
    text(s.OverallStatusLabel);
    text(s.Summary);
    for (const auto& r : s.Connections) {
        out << static_cast<int>(r.StatusKind);
        text(r.Name);
        text(r.StatusLabel);
        text(r.Detail);
        text(r.ShortDetail);
        text(r.MetricText);
    }
    for (const auto& r : s.Operations) {
        text(r.Name);
        text(r.StatusLabel);
        text(r.Detail);
        text(r.CountText);
    }
    for (const auto& r : s.Profiles) {
        text(r.StatusLabel);
        text(r.ProofDetail);
    }
    for (const auto& r : s.WorklistRows) text(r.ScheduledText);
    for (const auto& r : s.AutomationRuleRows) text(r.StatusLabel);
    text(s.ActiveMwlPresetText);
    return out.str();
}

class SnapshotTest : public DashboardFixture {
protected:
    // The base set-up runs first and TearDown undoes the steps in reverse, so the sink is removed
    // while the base fixture is still in place.
    void SetUp() override {
        DashboardFixture::SetUp();
        TalWinRT::Utils::SetErrorLogSink(errorLog);
    }
    void TearDown() override {
        TalWinRT::Utils::SetErrorLogSink(nullptr);
        DashboardFixture::TearDown();
    }

    // Two registered sources and one without a friendly name, a pull rule, a synced
    // worklist cache and the listener running.
    void SeedFixture() {
        // Stored in the order beta, Alpha, ZETA, with mixed letter case. The snapshot is expected
        // to list them as Alpha, beta, ZETA, so the order must come from the service's own sort
        // and not from the register.
        Entity beta = Ae("BETA", {"remote-query"});
        beta.FriendlyName = "beta";
        beta.LastVerificationStatus = "failed";
        beta.LastVerificationDetail = "association rejected";
        Entity alpha = Ae("ALPHA", {"verification"});
        alpha.FriendlyName = "Alpha";
        alpha.LastVerificationStatus = "verified";
        alpha.LastVerificationAt = Ago(10min);
        // No friendly name is set, so the AE title has to serve as the name in the row, and the
        // rule below links to this entity by that title.
        Entity zeta = Ae("ZETA", {"remote-query", "remote-retrieve"});
        DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities({beta, alpha, zeta});
        // IsEnabled is not set here, yet the snapshot test expects this rule to count as enabled,
        // so that test also depends on the default of Rule.
        Rule pull;
        pull.RuleId = "zeta-pull";
        pull.FriendlyName = "Zeta pull";
        pull.SourceKind = "remote-query-retrieve";
        pull.SourceReference = "ZETA";
        pull.TriggerKind = "manual";
        pull.ActionKind = "remote-query-retrieve";
        pull.PatientId = "P-1";
        pull.MaxQueryResults = 10;
        pull.MaxRetrieveStudiesPerRun = 1;
        pull.MaxRetrieveInstancesPerRun = 50;
        DicomConfigService::SaveRegisteredDicomAutomationRules({pull});
        DicomConfigService::SetCloudQueryRetrieveDiscoveryEnabled(true);
        // The worklist store exists once the service has opened it; the rows go in through the shell.
        ASSERT_FALSE(ConnectionDashboardService::TryGetMwlStateAsync());
        // The later item w2 at 11:00 is inserted before w1 at 08:30, so finding w1 first in the
        // snapshot proves an order by schedule and not by insertion. The cached count of 2 and the
        // success one hour ago feed the worklist texts and the Healthy state.
        MwlSql("INSERT INTO mwl_sync_state (state_key, active_location_id, source_mode, source_detail, "
               "last_success_utc, last_result_status, cached_entry_count) VALUES ('default', 'loc-1', "
               "'corlane-patient-today', 'source=Patient/today; modalityMap=Modality/dicom', '" + Ago(1h) +
               "', 'success', 2);"
               "INSERT INTO mwl_worklist_items (worklist_item_id, location_id, source_item_id, scheduled_start_utc, "
               "scheduled_start_date, scheduled_start_time, source_kind, last_synced_utc) VALUES "
               "('w2', 'loc-1', 's2', 'x', '20250310', '1100', 'k', 'x'), ('w1', 'loc-1', 's1', 'x', '20250310', "
               "'0830', 'k', 'x');");
        // A port that is free at run time avoids a clash with a listener already running on the
        // machine. The title given here is what the storage operation later shows as its count
        // text.
        ConfigureListener(HubTest::FreeLoopbackPort(), "DASHSCP");
        ASSERT_TRUE(StartListener().IsListening());
    }

    // GoogleTest builds a new fixture object for each test, so recorded errors do not carry over
    // from one test to the next.
    std::shared_ptr<TalWinRT::RecordingErrorLogSink> errorLog = std::make_shared<TalWinRT::RecordingErrorLogSink>();
};

TEST_F(SnapshotTest, EmptyConfiguration) {
    const auto s = service.GetSnapshotAsync();
    // Listener, worklist cache and automation have rows even when nothing is configured. Remote
    // sources, once there are any, are placed between the listener and the cache.
    ASSERT_EQ(s.Connections.size(), 3u);
    EXPECT_EQ(s.Connections[0].Kind, "local-listener");
    EXPECT_EQ(s.Connections[0].StatusKind, StatusKind::Idle);
    EXPECT_EQ(s.Connections[0].StatusLabel, "Stopped");
    EXPECT_EQ(s.Connections[1].Kind, "mwl-cache");
    EXPECT_EQ(s.Connections[1].StatusLabel, "Not loaded");
    EXPECT_EQ(s.Connections[2].Kind, "automation");
    EXPECT_EQ(s.Connections[2].StatusLabel, "Not configured");

    struct Op {
        const char* Name;
        StatusKind Kind;
        const char* Label;
        const char* Detail;
        const char* Count;
    };
    // The operations have labels of their own: automation reads Ready here, while its connection
    // row above reads Not configured for the same empty state.
    const Op ops[] = {
        {"Inbound Storage SCP", StatusKind::Idle, "Stopped",
         "Talvane local DICOM SCP | DICOM server not started.", "STORESCP"},
        {"Remote Query/Retrieve", StatusKind::Idle, "Not configured",
         "0 query-ready, 0 retrieve-ready, 0 verified, 0 configured.", "0 source(s)"},
        {"Modality Worklist", StatusKind::Idle, "Not loaded", "No MWL sync state has been recorded.", "0 cached row(s)"},
        {"Automation Scheduler", StatusKind::Idle, "Ready", "No automation rules are configured.",
         "0 enabled operator rule(s)"},
    };
    ASSERT_EQ(s.Operations.size(), std::size(ops));
    for (size_t i = 0; i < std::size(ops); ++i) {
        EXPECT_EQ(s.Operations[i].Name, ops[i].Name);
        EXPECT_EQ(s.Operations[i].StatusKind, ops[i].Kind) << ops[i].Name;
        EXPECT_EQ(s.Operations[i].StatusLabel, ops[i].Label);
        EXPECT_EQ(s.Operations[i].Detail, ops[i].Detail);
        EXPECT_EQ(s.Operations[i].CountText, ops[i].Count);
    }
    // Stopped and unconfigured parts are Idle and not a problem, so the attention count stays at
    // zero and the overall label asks for no review.
    EXPECT_EQ(s.OverallStatusKind, StatusKind::Idle);
    EXPECT_EQ(s.OverallStatusLabel, "Not configured");
    EXPECT_EQ(s.Summary, "Local listener, remote sources, worklist cache, and automation runner are loaded.");
    EXPECT_EQ(s.LastRefreshedText, "Refreshed Mar 10, 10:00 AM");
    EXPECT_EQ(s.OnlineCount, 0);
    EXPECT_EQ(s.AttentionCount, 0);
    EXPECT_EQ(s.RemoteSourceCount, 0);
    EXPECT_EQ(s.WorklistRowCount, 0);
    EXPECT_TRUE(s.ThroughputPoints.empty());
    EXPECT_TRUE(s.WorklistRows.empty());
    EXPECT_TRUE(s.AutomationRuleRows.empty());
    EXPECT_TRUE(s.TrafficEvents.empty());
    EXPECT_EQ(s.Profiles.size(), 6u);
    EXPECT_FALSE(s.CloudQueryRetrieveDiscoveryEnabled);
    EXPECT_EQ(s.CloudQueryRetrieveDiscoveryText,
              "Cloud Study Root C-FIND discovery is off; local C-FIND returns retained-local studies only.");
    EXPECT_EQ(s.CloudQueryRetrieveMaterializationText,
              "Cloud retrieve materialization is off; C-GET and C-MOVE use retained-local originals only.");
    // A first start without any settings must not raise a message to the user.
    EXPECT_TRUE(dialogs->Shown().empty());
}

// An empty list from a registry that cannot be read is no "not configured": the listener
// refuses every caller meanwhile, and both rows say why, naming the file.
TEST_F(SnapshotTest, AnUnreadableRegistryIsShownAsSuchAndNamed) {
    const auto file = TalWinRT::DicomConfigService::GetPersistedDicomSettingFilePath(
        std::nullopt, TalWinRT::DicomConfigService::DICOM_REMOTE_AE_REGISTRY_TOKEN);
    // Nothing has been saved yet in this test, so the folder may not exist, and opening the stream
    // would then fail without writing anything.
    std::filesystem::create_directories(file.parent_path());
    // The JSON stops in the middle of an object, so it cannot be parsed. The stream is a temporary
    // and closes at the end of this statement, which puts the text on disk before the snapshot
    // reads it.
    std::ofstream(file, std::ios::trunc) << R"([{"AETitle":"PACS",)";
    const std::string named = "The registry of DICOM sources cannot be read: " + file.string() + ".";
    const auto s = service.GetSnapshotAsync();
    ASSERT_FALSE(s.Connections.empty());
    // The listener is merely stopped, which alone would be Idle. The unreadable registry raises
    // the row to Err, and its reason is appended to the usual detail instead of replacing it.
    EXPECT_EQ(s.Connections[0].StatusKind, StatusKind::Err);
    EXPECT_EQ(s.Connections[0].StatusLabel, "Registry unreadable");
    EXPECT_EQ(s.Connections[0].Detail, "Talvane local DICOM SCP | DICOM server not started. | " + named);
    ASSERT_GE(s.Operations.size(), 2u);
    EXPECT_EQ(s.Operations[1].StatusKind, StatusKind::Err);
    EXPECT_EQ(s.Operations[1].StatusLabel, "Registry unreadable");
    EXPECT_EQ(s.Operations[1].Detail, named);
    // The Err kinds must reach the overall state too; an empty list of sources would otherwise
    // read as Not configured.
    EXPECT_EQ(s.OverallStatusLabel, "Needs review");
}

TEST_F(SnapshotTest, FixtureSnapshotWithItsTextsOrderAndCounts) {
    SeedFixture();
    const auto s = service.GetSnapshotAsync();
    std::vector<std::string> names;
    std::vector<StatusKind> kinds;
    for (const auto& row : s.Connections) {
        names.push_back(row.Name.value_or("?") + "=" + row.StatusLabel.value_or("?"));
        kinds.push_back(row.StatusKind);
    }
    // Names and labels are compared as one list, so a wrong order, a missing row and a wrong
    // status all show in a single failure.
    EXPECT_EQ(names, (std::vector<std::string>{"This workstation=Online", "Alpha=Ready", "beta=Verify failed",
                                               "ZETA=Configured", "Modality Worklist cache=Healthy",
                                               "DICOM automation=Ready"}));
    EXPECT_EQ(s.OnlineCount, 3);
    // The one row needing attention is beta with its failed verification. ZETA was never verified,
    // but Configured does not count as a problem.
    EXPECT_EQ(s.AttentionCount, 1);
    EXPECT_EQ(s.OverallStatusKind, StatusKind::Warn);
    EXPECT_EQ(s.OverallStatusLabel, "Needs review");
    EXPECT_EQ(s.Summary, "1 DICOM administration area(s) need review.");
    EXPECT_EQ(s.RemoteSourceCount, 3);
    EXPECT_EQ(s.WorklistRowCount, 2);

    ASSERT_EQ(s.Operations.size(), 4u);
    EXPECT_EQ(s.Operations[0].StatusLabel, "Online");
    EXPECT_EQ(s.Operations[0].CountText, "DASHSCP");
    EXPECT_EQ(s.Operations[1].StatusKind, StatusKind::Warn);
    EXPECT_EQ(s.Operations[1].StatusLabel, "Needs review");
    // beta and ZETA may be queried, which makes 2; ZETA alone allows retrieve; Alpha alone is
    // verified. The failed echo of beta does not remove it from the query-ready count.
    EXPECT_EQ(s.Operations[1].Detail, "2 query-ready, 1 retrieve-ready, 1 verified, 3 configured.");
    EXPECT_EQ(s.Operations[1].CountText, "3 source(s)");
    EXPECT_EQ(s.Operations[2].StatusLabel, "Healthy");
    // The stored source detail is turned into readable words: the values of source and modalityMap
    // are joined by "plus", and the last result status follows.
    EXPECT_EQ(s.Operations[2].Detail, "Corlane Patient/today plus Modality/dicom | Last result success");
    EXPECT_EQ(s.Operations[2].CountText, "2 cached row(s)");
    EXPECT_EQ(s.Operations[3].Detail, "1 enabled of 1 operator rule(s).");
    EXPECT_EQ(s.Operations[3].CountText, "1 enabled operator rule(s)");

    // Index 3 is ZETA, after the workstation, Alpha and beta. The rule reached it through its
    // source reference.
    EXPECT_EQ(s.Connections[3].LinkedRulesPrimaryText, "Zeta pull");
    EXPECT_EQ(s.Connections[3].ShortDetail, "C-ECHO not run | Query/Retrieve ready");
    ASSERT_EQ(s.WorklistRows.size(), 2u);
    EXPECT_EQ(s.WorklistRows[0].WorklistItemId, "w1");
    ASSERT_EQ(s.AutomationRuleRows.size(), 1u);
    EXPECT_EQ(s.AutomationRuleRows[0].StatusLabel, "Ready");
    EXPECT_TRUE(s.Profiles[1].ProofDetail->starts_with("Listener online | "));
    EXPECT_TRUE(s.CloudQueryRetrieveDiscoveryEnabled);
    EXPECT_EQ(s.CloudQueryRetrieveDiscoveryText,
              "Cloud Study Root C-FIND discovery is on; C-GET and C-MOVE remain local-retained only.");
    EXPECT_EQ(s.ActiveMwlPresetId, DicomConfigService::GetActiveDicomMwlPresetId());
    EXPECT_TRUE(s.ActiveMwlPresetText->starts_with("Active MWL preset: ")) << *s.ActiveMwlPresetText;
    EXPECT_FALSE(s.MwlPresets.empty());
    // The active preset is expected at the head of the list.
    EXPECT_TRUE(s.MwlPresets[0].IsActive);

    // Refreshes overlap on the pages' timers; each builds the same picture from the same files.
    auto other = std::async(std::launch::async, [this] { return service.GetSnapshotAsync(); });
    const auto mine = service.GetSnapshotAsync();
    EXPECT_EQ(Digest(other.get()), Digest(mine));
    // The comparison with the first snapshot also shows that refreshing changes nothing that the
    // digest covers.
    EXPECT_EQ(Digest(mine), Digest(s));
}

TEST_F(SnapshotTest, CloudSwitchTexts) {
    using S = ConnectionDashboardService;
    EXPECT_EQ(S::BuildCloudQueryRetrieveDiscoveryText(true, true),
              "Cloud Study Root C-FIND discovery is on; cloud DICOM originals may be materialized only during bounded "
              "C-GET/C-MOVE.");
    // With discovery off, the second switch makes no difference to this text, even though
    // materialization is on.
    EXPECT_EQ(S::BuildCloudQueryRetrieveDiscoveryText(false, true),
              "Cloud Study Root C-FIND discovery is off; local C-FIND returns retained-local studies only.");
    EXPECT_EQ(S::BuildCloudQueryRetrieveMaterializationText(true),
              "Cloud retrieve materialization is on; only URL-bearing DICOM originals with matching Study/SOP identity "
              "are exposed to C-GET/C-MOVE.");
    // Two Warn rows and one Err row make 3; the fourth keeps its default kind and is not counted.
    std::vector<TalWinRT::ConnectionDashboardRow> rows(4);
    rows[0].StatusKind = rows[1].StatusKind = StatusKind::Warn;
    rows[2].StatusKind = StatusKind::Err;
    EXPECT_EQ(S::BuildOverallSummary(rows), "3 DICOM administration area(s) need review.");
}

// A dialog that stays open until the test closes it, counting what was shown.
class HeldDialog : public Platform::Xaml::IDialogService {
public:
    std::optional<size_t> ShowMessageDialogAsync(const Platform::Xaml::MessageDialogRequest&) override {
        // The lock is given up while waiting for the close, so WaitShown, Shown and Close can run
        // from the test's thread while this call is stuck.
        std::unique_lock lock(mMutex);
        ++mShown;
        mChanged.notify_all();
        // The flag is never reset, so after Close any further dialog returns at once. It would
        // still raise the count, so a repeated message fails the test instead of hanging it.
        mChanged.wait(lock, [&] { return mClosed; });
        return 0;
    }
    bool WaitShown() {
        std::unique_lock lock(mMutex);
        // The condition also covers a dialog shown before this call, whose notification would
        // otherwise be missed. The limit of 60 seconds turns a message that never comes into a
        // failed assertion instead of an endless wait.
        return mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mShown > 0; });
    }
    void Close() {
        std::lock_guard lock(mMutex);
        mClosed = true;
        // Both kinds of waiter share one condition variable, so all are woken and each checks its
        // own condition.
        mChanged.notify_all();
    }
    int Shown() {
        std::lock_guard lock(mMutex);
        return mShown;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mShown = 0;
    bool mClosed = false;
};

// A settings load that fails shows its message once; refreshes that overlap it go on with
// the record it kept instead of waiting or showing another.
TEST_F(SnapshotTest, AFailedSettingsLoadIsReportedOnceAndBlocksNoOtherRefresh) {
    using Value = Platform::Storage::ApplicationDataContainer::Value;
    // Stored as a string that is no number, which makes the load of the port setting fail. It must
    // be in place before the first snapshot starts that load.
    Platform::Storage::ApplicationData::LocalSettings().Insert(DicomConfigService::DICOM_PORT_TOKEN,
                                                               Value(std::string("not-a-port")));
    auto held = std::make_shared<HeldDialog>();
    // Replaces the fixture's dialog service, so it has to happen before the load can show its
    // message.
    Platform::Xaml::IDialogService::SetInstance(held);

    // Needs its own thread, because the dialog blocks the refresh that shows it until Close is
    // called.
    auto first = std::async(std::launch::async, [this] { return service.GetSnapshotAsync(); });
    // Makes sure the first refresh has reached its dialog. Without this wait, the next snapshot
    // could run the failing load itself and block the thread that is meant to close the dialog.
    ASSERT_TRUE(held->WaitShown());
    // Returns while the dialog is still open. If it waited for the first refresh, the test would
    // hang here, as Close comes later.
    const auto during = service.GetSnapshotAsync();
    EXPECT_EQ(during.Operations[0].CountText, "STORESCP");
    EXPECT_EQ(held->Shown(), 1);
    held->Close();
    const auto after = first.get();
    // The refresh that was held and the one that overtook it must end with the same picture.
    EXPECT_EQ(Digest(after), Digest(during));
    // A refresh after the message was closed must not report the same failure again, so the count
    // stays at one.
    service.GetSnapshotAsync();
    EXPECT_EQ(held->Shown(), 1);
    // Puts the fixture's dialog service back, because the instance is shared beyond this test.
    Platform::Xaml::IDialogService::SetInstance(dialogs);
}

} // namespace
} // namespace DashboardTest
