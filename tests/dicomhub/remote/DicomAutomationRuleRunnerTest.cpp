#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/OrthancPeer.h"
#include "dicomhub/remote/ScriptedQueryRetrievePeer.h"

#include "appcore/App.h"
#include "dicomhub/remote/DicomAutomationRuleRunnerService.h"
#include "dicomhub/remote/DicomAutomationRuleStateStore.h"
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/storage/ApplicationData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>


#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <atomic>
#include <thread>

namespace fs = std::filesystem;
using TalWinRT::DicomAutomationRuleRunnerService;
using TalWinRT::DicomConfigService;
using TalWinRT::RemoteDicomStudyQueryResult;
using Rule = TalWinRT::Entities::DicomAutomationRule;
using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeKind;
using Platform::Runtime::DateTimeOffset;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using Runner = DicomAutomationRuleRunnerService;
using Target = Runner::AutomationRetrieveTarget;

const std::string R = "1.2.826.0.1.3680043.10.80.";

// 2026-03-10 12:00:00 UTC.
const std::chrono::system_clock::time_point Noon = std::chrono::sys_days(std::chrono::year(2026) / 3 / 10) + std::chrono::hours(12);

DateTimeOffset Utc(std::chrono::system_clock::time_point t) {
    return DateTimeOffset(DateTime::SpecifyKind(DateTime::FromTimePoint(t), DateTimeKind::Utc));
}

Rule PullRule(const std::string& id, const std::string& trigger = "manual") {
    Rule r;
    r.RuleId = id;
    r.SourceKind = "remote-query-retrieve";
    r.TriggerKind = trigger;
    r.ActionKind = "remote-query-retrieve";
    r.SourceReference = "ORTHANC";
    r.PatientId = "PAT-1";
    r.MaxQueryResults = 25;
    r.MaxRetrieveStudiesPerRun = 10;
    r.MaxRetrieveInstancesPerRun = 20;
    return r;
}

RemoteDicomStudyQueryResult Study(std::optional<std::string> date, std::optional<std::string> time,
                                  std::optional<std::string> uid, std::optional<int32_t> count = std::nullopt) {
    RemoteDicomStudyQueryResult r;
    r.StudyDate = std::move(date);
    r.StudyTime = std::move(time);
    r.StudyInstanceUid = std::move(uid);
    r.MatchingInstanceCount = count;
    return r;
}

TEST(DicomAutomationRuleTests, WhichRulesAreRunnable) {
    const Rule fresh;
    EXPECT_TRUE(fresh.IsEnabled);
    EXPECT_FALSE(Runner::IsSupportedRemoteQueryRetrieveRule(&fresh));
    EXPECT_FALSE(Runner::HasRequiredQueryFilter(&fresh));
    EXPECT_FALSE(Runner::HasRequiredSafetyLimits(&fresh));
    using RuleTest = bool (*)(const Rule*);
    for (const RuleTest test : {&Runner::IsSupportedRemoteQueryRetrieveRule, &Runner::IsRecentSourcePollingRule,
                                &Runner::HasRequiredQueryFilter, &Runner::HasRequiredSafetyLimits}) {
        EXPECT_FALSE(test(nullptr));
    }

    struct Supported {
        std::string Source, Trigger, Action;
        bool Expected;
    };
    for (const auto& k : std::vector<Supported>{
             {"remote-query-retrieve", "manual", "remote-query-retrieve", true},
             {"remote-query-retrieve", "MANUAL", "remote-query-retrieve", true},
             {"remote-query-retrieve", "poll-interval", "remote-query-retrieve", true},
             {"remote-query-retrieve", "on-retrieve", "accept-into-talvane", false},
             {"remote-query-retrieve", "poll-interval", "accept-into-talvane", false},
             {"inbound-storage-scp", "manual", "remote-query-retrieve", false},
         }) {
        Rule r;
        r.SourceKind = k.Source;
        r.TriggerKind = k.Trigger;
        r.ActionKind = k.Action;
        EXPECT_EQ(Runner::IsSupportedRemoteQueryRetrieveRule(&r), k.Expected) << k.Trigger << " " << k.Action;
    }

    struct Value {
        std::optional<std::string> Text;
        bool Stable;
    };
    for (const auto& k : std::vector<Value>{{" 12345 ", true}, {std::nullopt, false}, {"", false}, {"   ", false},
                                            {"SMITH*", false}, {"12?45", false}}) {
        EXPECT_EQ(Runner::IsStableQueryFilterValue(k.Text), k.Stable) << k.Text.value_or("(null)");
    }

    struct Filter {
        std::optional<std::string> Mode;
        int32_t Lookback;
        std::optional<std::string> Uid, Patient, Accession, Modality, Date;
        bool Recent, Required;
    };
    for (const auto& k : std::vector<Filter>{
             {std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, "OP", "20260301-20260310", false, false},
             {"stable-filter", 0, std::nullopt, std::nullopt, "A-17", std::nullopt, std::nullopt, false, true},
             {"stable-filter", 0, "1.2.3", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, true},
             {"stable-filter", 0, std::nullopt, "DOE*", std::nullopt, std::nullopt, std::nullopt, false, false},
             {"  Recent-SOURCE ", 0, std::nullopt, "PAT-1", std::nullopt, std::nullopt, std::nullopt, true, false},
             {"  Recent-SOURCE ", 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, true},
         }) {
        Rule r;
        r.QueryMode = k.Mode;
        r.LookbackDays = k.Lookback;
        r.StudyInstanceUid = k.Uid;
        r.PatientId = k.Patient;
        r.AccessionNumber = k.Accession;
        r.Modality = k.Modality;
        r.StudyDate = k.Date;
        EXPECT_EQ(Runner::IsRecentSourcePollingRule(&r), k.Recent) << k.Mode.value_or("(null)");
        EXPECT_EQ(Runner::HasRequiredQueryFilter(&r), k.Required) << k.Mode.value_or("(null)") << " " << k.Lookback;
    }

    struct Limits {
        int32_t Query, Studies, Instances;
        bool Expected;
    };
    for (const auto& k : std::vector<Limits>{{25, 1, 0, false}, {25, 1, 1, true}, {0, 1, 1, false}, {1, 0, 1, false}}) {
        Rule r;
        r.MaxQueryResults = k.Query;
        r.MaxRetrieveStudiesPerRun = k.Studies;
        r.MaxRetrieveInstancesPerRun = k.Instances;
        EXPECT_EQ(Runner::HasRequiredSafetyLimits(&r), k.Expected);
    }
}

TEST(DicomAutomationRuleTests, RefusalsWindowsCheckpointsAndTexts) {
    const DateTimeOffset now = Utc(Noon);
    // Refusals come before any network: there is no remote here at all.
    struct Refusal {
        std::function<void(Rule&)> Change;
        std::string Status, Detail;
    };
    const std::vector<Refusal> refusals = {
        {[](Rule& r) { r.IsEnabled = false; }, "skipped", "rule-disabled"},
        {[](Rule& r) { r.TriggerKind = "on-retrieve"; }, "skipped", "unsupported-rule-kind"},
        {[](Rule& r) { r.SourceReference = "   "; }, "failed", "missing-source-reference"},
        {[](Rule& r) { r.PatientId = "PAT*"; }, "failed", "missing-required-query-filter"},
        {[](Rule& r) { r.MaxRetrieveInstancesPerRun = 0; }, "failed", "missing-required-safety-limits"},
    };
    for (const auto& k : refusals) {
        Rule r = PullRule(" rule-a ");
        k.Change(r);
        const auto result = Runner::Instance().ExecuteRuleAsync(&r, now);
        EXPECT_EQ(result.RuleId, "rule-a");
        EXPECT_EQ(result.Status, k.Status);
        EXPECT_EQ(result.Detail, k.Detail);
        EXPECT_EQ(result.LastRunAt, "2026-03-10T12:00:00.0000000+00:00");
        EXPECT_EQ(result.QueryResultCount + result.RetrieveAttemptCount, 0);
    }
    const auto none = Runner::Instance().ExecuteRuleAsync(nullptr, now);
    EXPECT_EQ(none.Status, "skipped");
    EXPECT_EQ(none.Detail, "missing-rule");
    EXPECT_EQ(none.RuleId, std::nullopt);

    // Windows on the date of now: lookback, its 31-day cap, a checkpoint's date.
    struct Window {
        int32_t Lookback;
        std::optional<std::string> Checkpoint;
        std::string Expected;
    };
    for (const auto& k : std::vector<Window>{{1, std::nullopt, "20260310-20260310"},
                                             {3, std::nullopt, "20260308-20260310"},
                                             {40, std::nullopt, "20260208-20260310"},
                                             {3, "20260305", "20260305-20260310"},
                                             {3, "2026-03-05", "20260308-20260310"}}) {
        Rule r;
        r.LookbackDays = k.Lookback;
        r.LastCheckpointStudyDate = k.Checkpoint;
        EXPECT_EQ(Runner::BuildRecentStudyDateWindow(&r, now), k.Expected) << k.Lookback;
    }
    EXPECT_EQ(Runner::BuildRecentStudyDateWindow(nullptr, now.ToOffset(std::chrono::minutes(-300))), "20260310-20260310");

    // The checkpoint: ties broken by time, then by the UID as a text.
    Rule cp;
    cp.LastCheckpointStudyDate = "20260305";
    cp.LastCheckpointStudyTime = "0930";
    cp.LastCheckpointStudyInstanceUid = "1.2.10";
    struct After {
        RemoteDicomStudyQueryResult Result;
        bool Expected;
    };
    for (const auto& k : std::vector<After>{{Study("20260305", "093000", "1.2.10"), false},
                                            {Study("20260305", "093000.5", "1.2.9"), true},  // "9" > "1" as text
                                            {Study("20260305", "093000", "1.2.100"), true},
                                            {Study("20260305", "0929", "1.2.99"), false},
                                            {Study("20260306", std::nullopt, "1.1"), true},
                                            {Study("20260304", "235959", "9"), false},
                                            {Study(std::nullopt, "120000", "9"), false}}) {
        EXPECT_EQ(Runner::IsAfterRecentCheckpoint(&cp, k.Result), k.Expected) << *k.Result.StudyInstanceUid;
    }
    const Rule noCheckpoint;
    const auto ordered = Runner::FilterAndOrderRecentQueryResults(
        &noCheckpoint, {Study("20260306", "1", "b"), Study(std::nullopt, std::nullopt, "z"), Study("20260306", "1", "A"),
                        Study("20260305", "235959", "c")});
    std::vector<std::string> uids;
    for (const auto& s : ordered) {
        uids.push_back(*s.StudyInstanceUid);
    }
    EXPECT_THAT(uids, ElementsAre("z", "c", "A", "b"));
    EXPECT_TRUE(Runner::FilterAndOrderRecentQueryResults(&cp, {Study(std::nullopt, std::nullopt, "z")}).empty());

    Rule moved;
    Runner::ApplyRecentSourceCheckpoint(
        &moved, {Study("20260306", "1015", "1.5"), Study(std::nullopt, "2359", "9"), Study("20260306", "101500", "1.6")},
        " 2026-03-10T12:00:00.0000000+00:00 ");
    EXPECT_EQ(moved.LastCheckpointStudyDate, "20260306");
    EXPECT_EQ(moved.LastCheckpointStudyTime, "101500");
    EXPECT_EQ(moved.LastCheckpointStudyInstanceUid, "1.6");
    EXPECT_EQ(moved.LastCheckpointAt, "2026-03-10T12:00:00.0000000+00:00");

    // Complete for the checkpoint: the reported count wins, else whether the budget cut it.
    const std::vector<Target> eight(8), three(3);
    EXPECT_FALSE(Runner::IsCompleteStudyRetrieveForCheckpoint(Study("d", "t", "u", 10), eight, 20));
    EXPECT_TRUE(Runner::IsCompleteStudyRetrieveForCheckpoint(Study("d", "t", "u", 8), eight, 8));
    EXPECT_TRUE(Runner::IsCompleteStudyRetrieveForCheckpoint(Study("d", "t", "u"), three, 5));
    EXPECT_FALSE(Runner::IsCompleteStudyRetrieveForCheckpoint(Study("d", "t", "u"), three, 3));
    EXPECT_FALSE(Runner::IsCompleteStudyRetrieveForCheckpoint(Study("d", "t", "u", 3), {}, 5));
    // What is already retained counts toward the study; a study listed whole is complete
    // unless the budget left pending instances out.
    EXPECT_TRUE(Runner::IsCompleteStudyRetrieveForCheckpoint(Study("d", "t", "u", 3), {}, 5, 3, 0));
    EXPECT_TRUE(Runner::IsCompleteStudyRetrieveForCheckpoint(Study("d", "t", "u", 10), eight, 8, 2, 8));
    EXPECT_FALSE(Runner::IsCompleteStudyRetrieveForCheckpoint(Study("d", "t", "u", 10), eight, 8, 2, 9));
    EXPECT_TRUE(Runner::IsCompleteStudyRetrieveForCheckpoint(Study("d", "t", "u"), three, 3, 4, 3));
    EXPECT_FALSE(Runner::IsCompleteStudyRetrieveForCheckpoint(Study("d", "t", "u"), three, 3, 0, 5));

    struct Text {
        std::optional<std::string> In, Date, Time;
    };
    for (const auto& k : std::vector<Text>{{" 20260305 ", "20260305", "202603"},
                                           {"20260301-20260310", "20260301", "202603"},
                                           {"2026-03-05", std::nullopt, "202600"},
                                           {"1015", std::nullopt, "101500"},
                                           {"093000.123", std::nullopt, "093000"},
                                           {"9", std::nullopt, "900000"},
                                           {"  ", std::nullopt, std::nullopt}}) {
        EXPECT_EQ(Runner::NormalizeDicomDate(k.In), k.Date) << k.In.value_or("");
        EXPECT_EQ(Runner::NormalizeDicomTime(k.In), k.Time) << k.In.value_or("");
    }
    EXPECT_EQ(Runner::JoinDetailParts({" a ", std::nullopt, " ", "b"}), "a | b");
    EXPECT_EQ(Runner::JoinDetailParts({}), "");
    EXPECT_EQ(Runner::BuildRunResult(" x ", "failed", "  ", "t", 1, 2, 3, 4).Detail, std::nullopt);
}

// A settings store of the test's own, the runner's rules in it, a virtual clock at noon.
// Holds the first run that reaches it until released: a run stands still there, as behind a
// slow remote, while a test asks for others.
class RunHold {
public:
    RunHold() = default;
    RunHold(const RunHold&) = delete;
    RunHold& operator=(const RunHold&) = delete;
    ~RunHold() {
        Release();
        if (mAtStaged) TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting(nullptr);
    }

    // Holds the first instance a retrieve stages: the run stands still inside its C-GET.
    void AtStaged() {
        mAtStaged = true;
        TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting([this](const char* point) {
            if (std::string(point) == "staged") Pass();
        });
    }
    // Where the held run waits; every later caller passes.
    void Pass() {
        std::unique_lock l(mLock);
        if (mHeld) return;
        mHeld = true;
        mChanged.notify_all();
        mChanged.wait_for(l, std::chrono::seconds(60), [&] { return mReleased; });
    }
    bool WaitHeld() {
        std::unique_lock l(mLock);
        return mChanged.wait_for(l, std::chrono::seconds(60), [&] { return mHeld; });
    }
    void Release() {
        {
            std::lock_guard l(mLock);
            mReleased = true;
        }
        mChanged.notify_all();
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mHeld = false, mReleased = false, mAtStaged = false;
};

class DicomAutomationRunnerTest : public HubTest::HubFixture {
protected:
    void SetUp() override {
        HubFixture::SetUp();
        DicomConfigService::ResetForTesting();
        TalWinRT::App::aDicomStoreTempFolder = std::nullopt;
        TalWinRT::App::aDicomStoreFolder = std::nullopt;
        clock = std::make_shared<Platform::Runtime::VirtualClock>(Noon);
        scoped = std::make_unique<Platform::Runtime::ScopedClock>(clock);
        // The scheduler's ticks run for a signed-in user only.
        TalWinRT::App::aMobileServiceUser = TalWinRT::MobileServiceUser{"user-1", "mobile-token"};
    }
    void TearDown() override {
        Runner::Instance().StopPollSchedulerAsync("test");
        // A queued run ends on the pool, before the hooks go.
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        Runner::BeforeExecuteHookForTesting = nullptr;
        Runner::StudyDetailListingLimit = 5000;
        TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting(nullptr);
        TalWinRT::App::aMobileServiceUser = std::nullopt;
        scoped.reset();
        TalWinRT::App::aDicomStoreTempFolder = std::nullopt;
        TalWinRT::App::aDicomStoreFolder = std::nullopt;
        DicomConfigService::ResetForTesting();
        HubFixture::TearDown();
    }
    // The stored rule of that id, as the settings file holds it.
    static nlohmann::json StoredRule(const std::string& id) {
        std::ifstream in(Platform::Storage::ApplicationData::LocalFolderPath() / "dicom-settings" /
                         "DicomAutomationRules.json");
        const auto stored = nlohmann::json::parse(in);
        for (const auto& r : stored) {
            if (r.value("RuleId", "") == id) {
                return r;
            }
        }
        return nullptr;
    }
    std::vector<std::string> BatchLines() const {
        std::vector<std::string> out;
        for (const auto& m : LogMessages("DicomAutomation")) {
            out.push_back(m);
        }
        return out;
    }

    std::shared_ptr<Platform::Runtime::VirtualClock> clock;
    std::unique_ptr<Platform::Runtime::ScopedClock> scoped;
};

TEST_F(DicomAutomationRunnerTest, ThePollSchedulerTicksEveryMinuteOnTheVirtualClock) {
    // Refused at the source reference: a result without any network.
    Rule due = PullRule("due", "poll-interval");
    due.SourceReference = " ";
    due.PollIntervalMinutes = 1;
    Rule later = due;
    later.RuleId = "later";
    later.PollIntervalMinutes = 60;
    later.LastRunAt = "2026-03-10T11:30:00.0000000+00:00";
    Rule never = due;
    never.RuleId = "never";
    never.PollIntervalMinutes = 0;
    Rule unparsable = due;
    unparsable.RuleId = "unparsable";
    unparsable.PollIntervalMinutes = 5;
    unparsable.LastRunAt = "yesterday";
    Rule off = due;
    off.RuleId = "off";
    off.IsEnabled = false;
    Rule byHand = PullRule("by-hand");
    byHand.MaxQueryResults = 200;
    DicomConfigService::SaveRegisteredDicomAutomationRules({due, later, never, unparsable, off, byHand});

    auto& runner = Runner::Instance();
    runner.StartPollSchedulerAsync("ClientRuntime.navigation");
    runner.StartPollSchedulerAsync("again");
    EXPECT_TRUE(runner.IsPollSchedulerRunning());
    EXPECT_THAT(BatchLines(), ElementsAre("Started DICOM automation poll scheduler. source=ClientRuntime.navigation"));

    clock->AdvanceBy(std::chrono::seconds(59));
    EXPECT_EQ(BatchLines().size(), 1u) << "no run before the first minute";
    clock->AdvanceBy(std::chrono::seconds(1));
    ASSERT_EQ(BatchLines().size(), 2u);
    EXPECT_EQ(BatchLines()[1], "batch=poll-interval candidates=2 executed=2 succeeded=0 failed=2 skipped=0");
    EXPECT_EQ(StoredRule("due")["LastRunStatus"], "failed");
    EXPECT_EQ(StoredRule("due")["LastRunDetail"], "missing-source-reference");
    EXPECT_EQ(StoredRule("due")["LastRunAt"], "2026-03-10T12:01:00.0000000+00:00");
    EXPECT_EQ(StoredRule("unparsable")["LastRunAt"], "2026-03-10T12:01:00.0000000+00:00");
    EXPECT_TRUE(StoredRule("never")["LastRunAt"].is_null());
    EXPECT_TRUE(StoredRule("off")["LastRunAt"].is_null());
    EXPECT_TRUE(StoredRule("by-hand")["LastRunAt"].is_null());

    // One minute after its last run the one-minute rule is due again (equal counts); the
    // five-minute one is not; "later" comes due at 12:30.
    clock->AdvanceBy(std::chrono::minutes(1));
    ASSERT_EQ(BatchLines().size(), 3u);
    EXPECT_EQ(BatchLines()[2], "batch=poll-interval candidates=1 executed=1 succeeded=0 failed=1 skipped=0");
    clock->AdvanceBy(std::chrono::minutes(28));
    EXPECT_EQ(StoredRule("later")["LastRunAt"], "2026-03-10T12:30:00.0000000+00:00");
    const size_t before = BatchLines().size();

    runner.StopPollSchedulerAsync(std::nullopt);
    runner.StopPollSchedulerAsync("again");
    EXPECT_FALSE(runner.IsPollSchedulerRunning());
    clock->AdvanceBy(std::chrono::minutes(5));
    ASSERT_EQ(BatchLines().size(), before + 1) << "a stopped scheduler neither ticks nor logs twice";
    EXPECT_EQ(BatchLines().back(), "Stopped DICOM automation poll scheduler. source=n/a");
    EXPECT_EQ(clock->PendingTimers(), 0u);

    // Manual batch and single runs, by id in any case; blanks and unknown ids are not saved.
    const auto manual = runner.RunManualRulesAsync();
    EXPECT_EQ(manual.CandidateRuleCount, 1);
    ASSERT_EQ(manual.RuleResults.size(), 1u);
    EXPECT_EQ(manual.RuleResults[0].RuleId, "by-hand");
    EXPECT_EQ(manual.RuleResults[0].Detail, "query-failed | source-resolution-failed | registry-empty");
    // The query asked for 25 studies at most, as its audit shows.
    int queries = 0;
    for (const auto& folder : fs::directory_iterator(DataFolder() / "corlane-imaging" / "diagnostics" / "remote-scu-audits")) {
        std::ifstream in(folder.path() / "request.json");
        const auto request = nlohmann::json::parse(in);
        EXPECT_EQ(request["auditSource"], "DicomAutomation.by-hand");
        EXPECT_EQ(request["filters"]["maxResults"], 25);
        EXPECT_EQ(request["filters"]["patientId"], "PAT-1");
        ++queries;
    }
    EXPECT_EQ(queries, 1);
    const auto single = runner.RunRuleAsync("  OFF ");
    EXPECT_EQ(single.Status, "skipped");
    EXPECT_EQ(single.Detail, "rule-disabled");
    EXPECT_EQ(StoredRule("off")["LastRunStatus"], "skipped");
    const auto blank = runner.RunRuleAsync("  ");
    EXPECT_EQ(blank.RuleId, std::nullopt);
    EXPECT_EQ(blank.Detail, "missing-rule-id");
    EXPECT_EQ(runner.RunRuleAsync("gone").Detail, "rule-not-found");
}

// A Run pressed in the UI is handed to the pool: one that gets its worker only after the
// logout takes its count of stops then, so the count alone cannot tell. Each entry point,
// once it has its worker, runs nothing for nobody, and the stored rules keep their last runs.
TEST_F(DicomAutomationRunnerTest, ARunThatGetsItsWorkerAfterTheLogoutRunsNothing) {
    Rule poll = PullRule("poll", "poll-interval");
    poll.PollIntervalMinutes = 1;
    DicomConfigService::SaveRegisteredDicomAutomationRules({PullRule("by-hand"), poll});
    auto& runner = Runner::Instance();
    runner.StopPollSchedulerAsync("GlobalHandlers.GlobalLogoutButtonHandlerAsync");
    TalWinRT::App::aMobileServiceUser = std::nullopt;

    TalWinRT::DicomAutomationRunnerBatchResult manual, due;
    TalWinRT::DicomAutomationRuleRunResult single;
    auto pool = Platform::Runtime::ThreadPool::Default();
    ASSERT_TRUE(pool->Post([&] { manual = runner.RunManualRulesAsync(); }));
    ASSERT_TRUE(pool->Post([&] { due = runner.RunDuePollRulesAsync(); }));
    ASSERT_TRUE(pool->Post([&] { single = runner.RunRuleAsync("by-hand"); }));
    pool->WaitIdle();

    EXPECT_EQ(manual.CandidateRuleCount, 0);
    EXPECT_EQ(due.CandidateRuleCount, 0);
    EXPECT_EQ(single.Status, "stopped at logout");
    EXPECT_EQ(single.Detail, "not-started-signed-out");
    EXPECT_TRUE(StoredRule("by-hand")["LastRunAt"].is_null());
    EXPECT_TRUE(StoredRule("poll")["LastRunAt"].is_null());
    EXPECT_FALSE(fs::exists(DataFolder() / "corlane-imaging" / "diagnostics" / "remote-scu-audits"))
        << "no query was sent";
}

TEST_F(DicomAutomationRunnerTest, ABatchSavesOnlyWhatItOwnsAndQueuesTheNextBatch) {
    DicomConfigService::SaveRegisteredDicomAutomationRules({PullRule("first"), PullRule("second"), PullRule("third")});
    auto& runner = Runner::Instance();

    // While the first rule runs: the page edits the second, removes the third, and the
    // dashboard asks for another batch, which is queued behind this one.
    std::vector<std::string> seen;
    bool queuedAtOnce = false;
    Runner::BeforeExecuteHookForTesting = [&](const Rule& rule) {
        seen.push_back(*rule.RuleId + ":" + rule.LastRunStatus.value_or("never-run"));
        if (seen.size() == 1) {
            Rule edited = PullRule("second");
            edited.FriendlyName = "Edited meanwhile";
            DicomConfigService::UpsertRegisteredDicomAutomationRule(edited);
            DicomConfigService::RemoveRegisteredDicomAutomationRule("third");
            queuedAtOnce = runner.RunManualRulesAsync().QueuedBehindRun;
        }
    };
    const auto batch = runner.RunManualRulesAsync();
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    EXPECT_TRUE(queuedAtOnce);
    EXPECT_EQ(batch.CandidateRuleCount, 3);
    EXPECT_EQ(batch.FailedRuleCount, 3);
    EXPECT_EQ(StoredRule("second")["FriendlyName"], "Edited meanwhile");
    EXPECT_EQ(StoredRule("second")["LastRunStatus"], "failed");
    EXPECT_TRUE(StoredRule("third").is_null()) << "removed meanwhile, stays removed";
    // The second batch reloaded the rules the first had saved.
    EXPECT_THAT(seen, ElementsAre("first:never-run", "second:never-run", "third:never-run", "first:failed",
                                  "second:failed"));
    EXPECT_THAT(BatchLines(), ElementsAre("batch=manual queued: a run is going on.",
                                          "batch=manual candidates=3 executed=3 succeeded=0 failed=3 skipped=0",
                                          "batch=manual candidates=2 executed=2 succeeded=0 failed=2 skipped=0"));

    // An exception in a later rule ends the batch and saves nothing of it; the lock is free.
    DicomConfigService::SaveRegisteredDicomAutomationRules({PullRule("one"), PullRule("two")});
    Runner::BeforeExecuteHookForTesting = [](const Rule& rule) {
        if (rule.RuleId == "two") {
            throw std::runtime_error("remote operation failed");
        }
    };
    EXPECT_THROW(runner.RunManualRulesAsync(), std::runtime_error);
    EXPECT_TRUE(StoredRule("one")["LastRunAt"].is_null());
    Runner::BeforeExecuteHookForTesting = nullptr;
    EXPECT_EQ(runner.RunManualRulesAsync().ExecutedRuleCount, 2);
    EXPECT_EQ(StoredRule("one")["LastRunStatus"], "failed");

    // A tick that fails is logged and the scheduler goes on.
    Rule poll = PullRule("poll", "poll-interval");
    poll.PollIntervalMinutes = 1;
    DicomConfigService::SaveRegisteredDicomAutomationRules({poll});
    Runner::BeforeExecuteHookForTesting = [](const Rule&) { throw std::runtime_error("boom"); };
    runner.StartPollSchedulerAsync(std::nullopt);
    clock->AdvanceBy(std::chrono::minutes(1));
    EXPECT_TRUE(runner.IsPollSchedulerRunning());
    EXPECT_THAT(BatchLines(), ::testing::Contains("Started DICOM automation poll scheduler. source=n/a"));
    EXPECT_EQ(BatchLines().back(), "DICOM automation poll scheduler tick failed.");
}

// A run asked for while another goes on (a tick's, another page's) is answered at once and
// takes no worker of the pool meanwhile; it starts when that run ends, once for all who asked.
TEST_F(DicomAutomationRunnerTest, ARunAskedForDuringARunIsAnsweredAtOnceAndStartsOnceAfterIt) {
    DicomConfigService::SaveRegisteredDicomAutomationRules({PullRule("held"), PullRule("other")});
    auto& runner = Runner::Instance();
    RunHold hold;
    Runner::BeforeExecuteHookForTesting = [&](const Rule&) { hold.Pass(); };
    std::thread running([&] { runner.RunRuleAsync("held"); });
    struct Release {
        std::function<void()> Fn;
        ~Release() { Fn(); }
    } releaseAtEnd{[&] {
        hold.Release();
        if (running.joinable()) running.join();
    }};
    ASSERT_TRUE(hold.WaitHeld());

    // Two pages press Run manual rules; each press asks on a worker of the pool.
    using Batch = TalWinRT::DicomAutomationRunnerBatchResult;
    std::vector<Batch> ended;
    std::mutex endedLock;
    auto ask = [&] {
        return runner.RunManualRulesAsync([&](const Batch* r, std::exception_ptr failure) {
            std::lock_guard l(endedLock);
            EXPECT_FALSE(failure);
            ended.push_back(r ? *r : Batch{});
        });
    };
    auto pool = Platform::Runtime::ThreadPool::Default();
    auto first = pool->Run(ask);
    auto second = pool->Run(ask);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a worker waits for the run";
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a worker waits for the run";
    EXPECT_TRUE(first.get().QueuedBehindRun);
    EXPECT_TRUE(second.get().QueuedBehindRun);
    EXPECT_TRUE(StoredRule("other")["LastRunAt"].is_null()) << "nothing of it ran yet";

    releaseAtEnd.Fn();
    pool->WaitIdle();
    ASSERT_EQ(ended.size(), 2u);
    for (const Batch& b : ended) {
        EXPECT_FALSE(b.QueuedBehindRun);
        EXPECT_EQ(b.CandidateRuleCount, 2);
        EXPECT_EQ(b.ExecutedRuleCount, 2);
    }
    EXPECT_EQ(StoredRule("other")["LastRunStatus"], "failed");
    EXPECT_THAT(BatchLines(), ElementsAre("batch=manual queued: a run is going on.",
                                          "batch=manual candidates=2 executed=2 succeeded=0 failed=2 skipped=0"));
}

// Orthanc holding studies over several days, registered as the rules' source.
class DicomAutomationPullTest : public DicomAutomationRunnerTest {
protected:
    struct Made {
        std::string Study, Series, Sop, Date;
        int Number = 1;
        std::string Comment;
    };
    void StartOrthanc(const std::vector<Made>& made) {
        orthanc = std::make_unique<HubTest::OrthancPeer>(scratch.Path() / "orthanc", "ORTHANC",
                                                         std::map<std::string, HubTest::OrthancPeer::Modality>{
                                                             {"hub", {"STORESCP", 104}}});
        ASSERT_TRUE(orthanc->Running()) << orthanc->Log();
        ASSERT_TRUE(orthanc->Store(Files(made, "m")));
        RegisterSource("ORTHANC", orthanc->DicomPort());
    }
    static void RegisterSource(const std::string& aeTitle, int port) {
        TalWinRT::Entities::DicomRemoteApplicationEntity e;
        e.AETitle = aeTitle;
        e.Host = "127.0.0.1";
        e.Port = port;
        e.AllowedServices = {"remote-query", "remote-retrieve"};
        e.PreferredQueryModels = {"study-root"};
        DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
    }
    // The files of the made instances, quoted for a command line.
    std::string Files(const std::vector<Made>& made, const std::string& prefix) const {
        std::string files;
        int n = 0;
        for (const auto& m : made) {
            HubTest::Instance inst;
            inst.Study = m.Study;
            inst.Series = m.Series;
            inst.Sop = m.Sop;
            inst.StudyDate = m.Date;
            inst.InstanceNumber = std::to_string(m.Number);
            inst.Comment = m.Comment;
            files += " '" +
                     HubTest::WriteDicom(scratch.Path() / (prefix + std::to_string(n++) + ".dcm"), inst).string() + "'";
        }
        return files;
    }
    size_t Count(const char* category, const std::string& prefix) const {
        size_t n = 0;
        for (const auto& m : LogMessages(category)) n += m.starts_with(prefix) ? 1 : 0;
        return n;
    }
    size_t Listings(const std::string& study) const { return Count("DicomAutomation", "Study listing: study=" + study + " "); }
    // The file the hub's index names for the instance.
    fs::path FileOf(const std::string& sop) const {
        std::string path = Sql("SELECT file_path FROM dicom_instances WHERE sop_instance_uid = '" + sop + "';");
        while (!path.empty() && path.back() == '\n') path.pop_back();
        return path;
    }
    static Rule RecentRule(const std::string& id) {
        Rule r = PullRule(id);
        r.PatientId.reset();
        r.QueryMode = "recent-source";
        r.LookbackDays = 7;
        r.MaxRetrieveInstancesPerRun = 5;
        return r;
    }
    // Studies of 3, 4 and 1 instances on the 5th, 6th and 8th, listed to Orthanc newest first.
    static std::vector<Made> ThreeStudies() {
        std::vector<Made> made;
        made.push_back({R + "3", R + "3.1", R + "3.1.1", "20260308", 1});
        for (int i = 4; i >= 1; --i) {
            made.push_back({R + "2", R + "2.1", R + "2.1." + std::to_string(i), "20260306", i});
        }
        for (int i = 1; i <= 3; ++i) {
            made.push_back({R + "1", R + "1.1", R + "1.1." + std::to_string(i), "20260305", i});
        }
        return made;
    }
    std::vector<std::string> Retained() const {
        std::vector<std::string> out;
        std::stringstream lines(Sql("SELECT sop_instance_uid FROM dicom_instances ORDER BY received_utc, rowid;"));
        for (std::string line; std::getline(lines, line);) {
            out.push_back(line);
        }
        return out;
    }
    std::unique_ptr<HubTest::OrthancPeer> orthanc;
};

TEST_F(DicomAutomationPullTest, ARecentRulePullsOldestFirstAndHoldsItsCheckpointUntilAStudyIsComplete) {
    StartOrthanc(ThreeStudies());
    DicomConfigService::SaveRegisteredDicomAutomationRules({RecentRule("recent")});
    auto& runner = Runner::Instance();

    // A budget of 5 over studies of 3 and 4: the first is complete, the second is cut.
    const auto first = runner.RunRuleAsync("recent");
    EXPECT_EQ(first.Status, "partial") << first.Detail.value_or("");
    EXPECT_EQ(first.Detail, "retrieves=5/5 | checkpoint-held-until-study-complete");
    EXPECT_EQ(first.QueryResultCount, 3);
    EXPECT_EQ(first.RetrieveAttemptCount, 5);
    EXPECT_EQ(first.RegisteredInstanceCount, 5);
    // Oldest study first; of the cut study, the two that its capped detail query listed.
    const auto retained = Retained();
    ASSERT_EQ(retained.size(), 5u);
    EXPECT_THAT(std::vector<std::string>(retained.begin(), retained.begin() + 3),
                ElementsAre(R + "1.1.1", R + "1.1.2", R + "1.1.3"));
    EXPECT_THAT(retained[3], ::testing::StartsWith(R + "2.1."));
    EXPECT_THAT(retained[4], ::testing::StartsWith(R + "2.1."));
    auto stored = StoredRule("recent");
    EXPECT_EQ(stored["LastCheckpointStudyDate"], "20260305");
    EXPECT_EQ(stored["LastCheckpointStudyInstanceUid"], R + "1");
    EXPECT_EQ(stored["LastCheckpointAt"], "2026-03-10T12:00:00.0000000+00:00");
    EXPECT_EQ(stored["LastRunStatus"], "partial");
    // Every operation of the run names the rule in its audit.
    bool named = false;
    for (const auto& entry : fs::recursive_directory_iterator(DataFolder() / "corlane-imaging" / "diagnostics" /
                                                              "remote-scu-audits")) {
        if (entry.path().filename() == "request.json") {
            named = HubTest::ReadFile(entry.path()).find("\"DicomAutomation.recent\"") != std::string::npos;
            if (!named) {
                break;
            }
        }
    }
    EXPECT_TRUE(named);

    // The next run starts at the checkpoint's date, leaves the checkpointed study alone, takes
    // the cut study's two instances it has not got yet, then the newest.
    clock->AdvanceBy(std::chrono::minutes(10));
    const auto second = runner.RunRuleAsync("recent");
    EXPECT_EQ(second.Status, "succeeded") << second.Detail.value_or("");
    EXPECT_THAT(second.Detail.value_or(""), HasSubstr("query-results=2; retrieves=3; "));
    EXPECT_THAT(second.Detail.value_or(""), HasSubstr("; checkpointed-studies=2; already-retained=2"));
    stored = StoredRule("recent");
    EXPECT_EQ(stored["LastCheckpointStudyDate"], "20260308");
    EXPECT_EQ(stored["LastCheckpointStudyInstanceUid"], R + "3");
    EXPECT_EQ(stored["LastCheckpointAt"], "2026-03-10T12:10:00.0000000+00:00");
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "8\n");

    const auto third = runner.RunRuleAsync("recent");
    EXPECT_EQ(third.Status, "succeeded");
    EXPECT_EQ(third.Detail, "query-complete-no-retrievable-studies");
    EXPECT_EQ(StoredRule("recent")["LastCheckpointStudyInstanceUid"], R + "3");
}

// The conflict holds the checkpoint for the run that found it; from then on it is a known
// conflict: no C-GET, no other quarantine copy, and the checkpoint goes past it.
TEST_F(DicomAutomationPullTest, AConflictIsPulledOnceAndThenKnownWithoutHoldingTheCheckpoint) {
    // An older study holds another object under the first study's first SOP Instance UID:
    // once that is retained, the first study's copy conflicts with it.
    auto made = ThreeStudies();
    made.push_back({R + "9", R + "9.1", R + "1.1.1", "20200101", 1, "another object"});
    StartOrthanc(made);
    TalWinRT::RemoteDicomRetrieveCriteria old;
    old.SourceAETitle = "ORTHANC";
    old.StudyInstanceUid = R + "9";
    ASSERT_TRUE(TalWinRT::RemoteDicomQueryRetrieveService::Instance().RetrieveAsync(&old).Succeeded);

    Rule rule = RecentRule("recent");
    rule.MaxRetrieveInstancesPerRun = 20;
    rule.LastCheckpointStudyDate = "20260304";
    rule.LastCheckpointStudyInstanceUid = R + "0";
    DicomConfigService::SaveRegisteredDicomAutomationRules({rule});
    const auto result = Runner::Instance().RunRuleAsync("recent");
    EXPECT_EQ(result.Status, "partial");
    EXPECT_EQ(result.RetrieveAttemptCount, 8);
    EXPECT_THAT(result.Detail.value_or(""),
                ::testing::StartsWith("retrieves=7/8 | " + R + "1 | " + R + "1.1 | " + R + "1.1.1 | "));
    EXPECT_THAT(result.Detail.value_or(""), HasSubstr("retained-conflict-quarantined"));
    auto stored = StoredRule("recent");
    EXPECT_EQ(stored["LastCheckpointStudyDate"], "20260304");
    EXPECT_EQ(stored["LastCheckpointStudyInstanceUid"], R + "0");
    EXPECT_TRUE(stored["LastCheckpointAt"].is_null());
    const auto quarantined = FilesUnder(StoreFolder() / "quarantine");
    ASSERT_EQ(quarantined.size(), 1u);

    const auto retrieves = [&] {
        size_t n = 0;
        for (const auto& m : LogMessages("RemoteDicomScu")) n += m.starts_with("stage=retrieve-start") ? 1 : 0;
        return n;
    };
    const auto audits = [&] {
        return std::distance(fs::directory_iterator(DataFolder() / "corlane-imaging" / "diagnostics" / "remote-scu-audits"),
                             fs::directory_iterator());
    };
    const size_t retrievesBefore = retrieves();
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE(run);
        clock->AdvanceBy(std::chrono::minutes(1));
        const auto auditsBefore = audits();
        const auto again = Runner::Instance().RunRuleAsync("recent");
        EXPECT_EQ(again.Status, "succeeded") << again.Detail.value_or("");
        EXPECT_EQ(again.RetrieveAttemptCount, 0);
        EXPECT_EQ(retrieves(), retrievesBefore);
        EXPECT_EQ(audits(), auditsBefore + 1) << "the study query's audit alone";
        stored = StoredRule("recent");
        EXPECT_EQ(stored["LastCheckpointStudyInstanceUid"], R + "3");
        if (run == 2) {
            EXPECT_EQ(again.Detail, "query-results=3; retrieves=0; registered=0; accepted=0; checkpointed-studies=3; "
                                    "already-retained=7; known-conflicts=1");
        } else {
            EXPECT_EQ(again.Detail, "query-complete-no-retrievable-studies");
        }
    }
    // Offered again, the same refused bytes keep the copy they left the first time.
    TalWinRT::RemoteDicomRetrieveCriteria first;
    first.SourceAETitle = "ORTHANC";
    first.StudyInstanceUid = R + "1";
    first.SeriesInstanceUid = R + "1.1";
    first.SopInstanceUid = R + "1.1.1";
    const auto repeat = TalWinRT::RemoteDicomQueryRetrieveService::Instance().RetrieveAsync(&first);
    EXPECT_EQ(repeat.FailureDetail, "retained-conflict-quarantined");
    // Orthanc answers the SOP Instance UID with both objects that bear it.
    size_t refused = 0;
    for (const auto& i : repeat.Instances) {
        if (i.FailureDetail == "retained-conflict-quarantined") {
            ++refused;
            EXPECT_EQ(i.FailureArtifactPath, quarantined[0].string());
        }
    }
    EXPECT_EQ(refused, 1u);
    EXPECT_EQ(FilesUnder(StoreFolder() / "quarantine"), quarantined);
}

// A stable rule whose studies are all retained asks the remote nothing more than the study
// query, on one association: the second and third polls neither list nor retrieve, and
// leave no staging folder. A study the source reports changed, or of which the hub lost an
// instance, is listed again.
TEST_F(DicomAutomationPullTest, AStableRulePolledAgainRetrievesNothingItAlreadyHas) {
    StartOrthanc(ThreeStudies());
    Rule poll = PullRule("stable", "poll-interval");
    poll.PollIntervalMinutes = 1;
    DicomConfigService::SaveRegisteredDicomAutomationRules({poll});
    const auto retrieves = [&] {
        size_t n = 0;
        for (const auto& m : LogMessages("RemoteDicomScu")) n += m.starts_with("stage=retrieve-start") ? 1 : 0;
        return n;
    };
    const auto count = [&](const char* category, const std::string& prefix) {
        size_t n = 0;
        for (const auto& m : LogMessages(category)) n += m.starts_with(prefix) ? 1 : 0;
        return n;
    };
    const auto listings = [&](const std::string& study = "") {
        return count("DicomAutomation", "Study listing: study=" + study);
    };
    auto& runner = Runner::Instance();
    runner.StartPollSchedulerAsync("test");
    clock->AdvanceBy(std::chrono::minutes(1));
    EXPECT_EQ(StoredRule("stable")["LastRunStatus"], "succeeded") << StoredRule("stable")["LastRunDetail"];
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "8\n");
    const size_t afterFirst = retrieves();
    EXPECT_EQ(afterFirst, 8u);
    EXPECT_EQ(listings(), 3u);
    for (int poll = 2; poll <= 3; ++poll) {
        SCOPED_TRACE(poll);
        const size_t queriesBefore = count("RemoteDicomScu", "stage=query-start");
        clock->AdvanceBy(std::chrono::minutes(1));
        EXPECT_EQ(count("RemoteDicomScu", "stage=query-start"), queriesBefore + 1);
        EXPECT_EQ(listings(), 3u) << "no series or image query";
        const auto stored = StoredRule("stable");
        EXPECT_EQ(stored["LastRunAt"], poll == 2 ? "2026-03-10T12:02:00.0000000+00:00" : "2026-03-10T12:03:00.0000000+00:00");
        EXPECT_EQ(stored["LastRunStatus"], "succeeded");
        EXPECT_EQ(stored["LastRunDetail"], "query-results=3; retrieves=0; registered=0; accepted=0; "
                                           "checkpointed-studies=3; already-retained=8");
        EXPECT_EQ(retrieves(), afterFirst);
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "8\n");
    EXPECT_EQ(count("DicomAutomation", "Rule stable listed no instances of 3 complete studies the source reports "
                                       "unchanged; find-associations=1"),
              2u);

    // A new instance in the second study changes its count on the source: that study alone
    // is listed, and the instance fetched.
    HubTest::Instance added;
    added.Study = R + "2";
    added.Series = R + "2.1";
    added.Sop = R + "2.1.5";
    added.StudyDate = "20260306";
    added.InstanceNumber = "5";
    ASSERT_TRUE(orthanc->Store("'" + HubTest::WriteDicom(scratch.Path() / "added.dcm", added).string() + "'"));
    clock->AdvanceBy(std::chrono::minutes(1));
    EXPECT_EQ(StoredRule("stable")["LastRunDetail"], "query-results=3; retrieves=1; registered=1; accepted=0; "
                                                     "checkpointed-studies=3; already-retained=8");
    EXPECT_EQ(listings(), 4u);
    EXPECT_EQ(listings(R + "2 "), 2u);
    EXPECT_EQ(count("DicomAutomation", "Rule stable listed no instances of 2 complete studies the source reports "
                                       "unchanged; find-associations=1"),
              1u)
        << "the study query and the listing on one association";
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "9\n");

    // The hub lost an instance of the first study: that study is listed again and refilled.
    Sql("DELETE FROM dicom_instances WHERE sop_instance_uid = '" + R + "1.1.2';");
    clock->AdvanceBy(std::chrono::minutes(1));
    EXPECT_EQ(StoredRule("stable")["LastRunDetail"], "query-results=3; retrieves=1; registered=1; accepted=0; "
                                                     "checkpointed-studies=3; already-retained=8");
    EXPECT_EQ(listings(), 5u);
    EXPECT_EQ(listings(R + "1 "), 2u);
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "9\n");
    // Every retrieve's staging folder went when it ended.
    for (const auto& e : fs::directory_iterator(StoreFolder() / "temp"))
        EXPECT_FALSE(e.path().filename().string().starts_with("remote-get-")) << e.path();
}

// With a budget of one study a run, the studies already retained do not take the slot: each
// run reaches the next study, and then the rule has nothing left to fetch.
TEST_F(DicomAutomationPullTest, AStableRuleWithAOneStudyBudgetReachesEveryStudy) {
    StartOrthanc(ThreeStudies());
    Rule rule = PullRule("one-a-run");
    rule.MaxRetrieveStudiesPerRun = 1;
    DicomConfigService::SaveRegisteredDicomAutomationRules({rule});
    auto& runner = Runner::Instance();
    int32_t attempts = 0;
    for (int run = 1; run <= 3; ++run) {
        const auto result = runner.RunRuleAsync("one-a-run");
        EXPECT_EQ(result.Status, "succeeded") << run << ": " << result.Detail.value_or("");
        EXPECT_GT(result.RetrieveAttemptCount, 0) << run;
        attempts += result.RetrieveAttemptCount;
    }
    EXPECT_EQ(attempts, 8);
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "8\n");
    const auto last = runner.RunRuleAsync("one-a-run");
    EXPECT_EQ(last.RetrieveAttemptCount, 0);
    EXPECT_EQ(last.Detail, "query-results=3; retrieves=0; registered=0; accepted=0; checkpointed-studies=3; "
                           "already-retained=8");
}

// A study of more instances than the budget is pulled over several runs, and then the rule
// goes past it; a checkpoint reset from the console during a run stands after it.
TEST_F(DicomAutomationPullTest, ARecentRuleGetsThroughAStudyLargerThanItsBudget) {
    StartOrthanc(ThreeStudies());
    Rule rule = RecentRule("recent");
    rule.MaxRetrieveInstancesPerRun = 3;
    DicomConfigService::SaveRegisteredDicomAutomationRules({rule});
    auto& runner = Runner::Instance();

    EXPECT_EQ(runner.RunRuleAsync("recent").Status, "succeeded");
    EXPECT_EQ(StoredRule("recent")["LastCheckpointStudyInstanceUid"], R + "1");
    const auto cut = runner.RunRuleAsync("recent");
    EXPECT_EQ(cut.Detail, "retrieves=3/3 | checkpoint-held-until-study-complete");
    EXPECT_EQ(StoredRule("recent")["LastCheckpointStudyInstanceUid"], R + "1");

    // The console resets the checkpoint while the third run goes on.
    Runner::BeforeExecuteHookForTesting = [](const Rule&) {
        for (Rule stored : DicomConfigService::GetRegisteredDicomAutomationRules()) {
            if (stored.RuleId != "recent") continue;
            stored.LastCheckpointStudyDate.reset();
            stored.LastCheckpointStudyTime.reset();
            stored.LastCheckpointStudyInstanceUid.reset();
            stored.LastCheckpointAt.reset();
            DicomConfigService::UpsertRegisteredDicomAutomationRule(stored);
        }
    };
    const auto third = runner.RunRuleAsync("recent");
    Runner::BeforeExecuteHookForTesting = nullptr;
    EXPECT_EQ(third.Status, "succeeded") << third.Detail.value_or("");
    EXPECT_THAT(third.Detail.value_or(""), HasSubstr("query-results=2; retrieves=2; "));
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "8\n") << "the rest of the large study and the next one";
    auto stored = StoredRule("recent");
    EXPECT_TRUE(stored["LastCheckpointStudyInstanceUid"].is_null()) << stored;
    EXPECT_TRUE(stored["LastCheckpointAt"].is_null());
    EXPECT_EQ(stored["LastRunStatus"], "succeeded");

    // From its lookback again, everything is here: the checkpoint moves to the newest study.
    const auto fourth = runner.RunRuleAsync("recent");
    EXPECT_EQ(fourth.Status, "succeeded") << fourth.Detail.value_or("");
    EXPECT_EQ(fourth.RetrieveAttemptCount, 0);
    EXPECT_EQ(StoredRule("recent")["LastCheckpointStudyInstanceUid"], R + "3");
}

// A study larger than the listing's cap: each run lists only the series the hub does not
// hold whole yet, so the rule gets through it and on to the next study.
TEST_F(DicomAutomationPullTest, ARecentRuleGetsThroughAStudyLargerThanTheListingCap) {
    std::vector<Made> made;
    for (int series = 1; series <= 3; ++series) {
        for (int i = 1; i <= 3; ++i) {
            const std::string s = R + "5." + std::to_string(series);
            made.push_back({R + "5", s, s + "." + std::to_string(i), "20260305", i});
        }
    }
    made.push_back({R + "6", R + "6.1", R + "6.1.1", "20260306", 1});
    StartOrthanc(made);
    Runner::StudyDetailListingLimit = 4;
    Rule rule = RecentRule("recent");
    rule.MaxRetrieveInstancesPerRun = 3;
    DicomConfigService::SaveRegisteredDicomAutomationRules({rule});
    auto& runner = Runner::Instance();
    const auto listing = [&] {
        std::string last;
        for (const auto& m : LogMessages("DicomAutomation")) {
            if (m.starts_with("Study listing: study=" + R + "5 ")) last = m;
        }
        return last;
    };

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const auto cut = runner.RunRuleAsync("recent");
        EXPECT_EQ(cut.Detail, run == 1 ? "retrieves=3/3 | checkpoint-held-until-study-complete"
                                       : "retrieves=3/3 | checkpoint-held-until-study-complete | already-retained=3");
        EXPECT_TRUE(StoredRule("recent")["LastCheckpointStudyInstanceUid"].is_null());
        EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), std::to_string(3 * run) + "\n");
        EXPECT_THAT(listing(), HasSubstr("series=3 complete-series=" + std::to_string(run - 1) +
                                         " listed-instances=3 pending=3 already-retained=" +
                                         std::to_string(3 * (run - 1)) + " known-conflicts=0 cut"));
    }
    const auto last = runner.RunRuleAsync("recent");
    EXPECT_EQ(last.Status, "succeeded") << last.Detail.value_or("");
    EXPECT_THAT(listing(), HasSubstr("series=3 complete-series=2 listed-instances=3 pending=3 already-retained=6"));
    EXPECT_EQ(StoredRule("recent")["LastCheckpointStudyInstanceUid"], R + "5");
    const auto next = runner.RunRuleAsync("recent");
    EXPECT_EQ(next.Status, "succeeded") << next.Detail.value_or("");
    EXPECT_EQ(StoredRule("recent")["LastCheckpointStudyInstanceUid"], R + "6");
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "10\n");
}

// A run holds the run lock through a C-GET that is held mid-transfer: the scheduler's tick is
// skipped at once (it neither waits on a worker nor runs later); the logout ends the C-GET
// and the run, and after it no tick runs anything, nor does a scheduler
// started again without a signed-in user.
TEST_F(DicomAutomationPullTest, ATickDuringAHeldRetrieveIsSkippedAndNothingRunsAfterLogout) {
    StartOrthanc(ThreeStudies());
    Rule byHand = PullRule("by-hand");
    Rule poll = PullRule("poll", "poll-interval");
    poll.PollIntervalMinutes = 1;
    DicomConfigService::SaveRegisteredDicomAutomationRules({byHand, poll});

    RunHold hold;
    hold.AtStaged();
    auto& runner = Runner::Instance();
    std::thread manual([&] { runner.RunManualRulesAsync(); });
    ASSERT_TRUE(hold.WaitHeld());

    runner.StartPollSchedulerAsync("ClientRuntime.navigation");
    clock->AdvanceBy(std::chrono::minutes(1)); // returns while the C-GET is still held
    EXPECT_THAT(BatchLines(), ::testing::Contains("DICOM automation poll tick skipped: a run is going on."));
    EXPECT_TRUE(StoredRule("poll")["LastRunAt"].is_null());

    // Logout: the scheduler stops, then the session goes.
    runner.StopPollSchedulerAsync("GlobalHandlers.GlobalLogoutButtonHandlerAsync");
    TalWinRT::App::aMobileServiceUser = std::nullopt;
    hold.Release();
    manual.join();
    // The C-GET that was going on ends at the logout, keeping what it had received, and the
    // manual run with it: no retrieve for the user who left.
    const auto byHandRun = StoredRule("by-hand");
    EXPECT_EQ(byHandRun["LastRunStatus"], "stopped at logout");
    EXPECT_THAT(byHandRun["LastRunDetail"].get<std::string>(), ::testing::StartsWith("retrieves=0/1 | "));
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "1\n");
    EXPECT_THAT(BatchLines(), ::testing::Contains("Rule by-hand stopped at logout after 1 of its retrieves."));

    runner.StartPollSchedulerAsync("stale navigation");
    const size_t lines = BatchLines().size();
    clock->AdvanceBy(std::chrono::minutes(3));
    EXPECT_EQ(BatchLines().size(), lines);
    EXPECT_TRUE(StoredRule("poll")["LastRunAt"].is_null());
}

// The file of a retained instance goes while its row stays: the next poll lists the study
// and pulls the instance again. A study recorded complete is not listed again for a day;
// after that it is, and an instance the PACS replaced (the count kept) comes.
TEST_F(DicomAutomationPullTest, AFileGoneFromTheStoreIsPulledAgainAndARecordedStudyIsListedAgainDaily) {
    StartOrthanc(ThreeStudies());
    DicomConfigService::SaveRegisteredDicomAutomationRules({PullRule("stable")});
    auto& runner = Runner::Instance();
    const auto first = runner.RunRuleAsync("stable");
    ASSERT_EQ(first.Status, "succeeded") << first.Detail.value_or("");
    ASSERT_EQ(first.RetrieveAttemptCount, 8);

    const fs::path lost = FileOf(R + "1.1.2");
    ASSERT_TRUE(fs::remove(lost));
    clock->AdvanceBy(std::chrono::minutes(1));
    const auto second = runner.RunRuleAsync("stable");
    EXPECT_EQ(second.Status, "succeeded") << second.Detail.value_or("");
    EXPECT_EQ(second.RetrieveAttemptCount, 1);
    EXPECT_TRUE(fs::exists(FileOf(R + "1.1.2")));
    EXPECT_EQ(Listings(R + "1"), 2u);
    EXPECT_EQ(Listings(R + "2"), 1u);

    // On the PACS one instance of the second study gives way to another: its count stays.
    httplib::Client rest("127.0.0.1", orthanc->HttpPort());
    const auto found = rest.Post("/tools/lookup", R + "2.1.4", "text/plain");
    ASSERT_TRUE(found && found->status == 200);
    const auto ids = nlohmann::json::parse(found->body);
    ASSERT_EQ(ids.size(), 1u) << found->body;
    const auto gone = rest.Delete("/instances/" + ids[0]["ID"].get<std::string>());
    ASSERT_TRUE(gone && gone->status == 200);
    ASSERT_TRUE(orthanc->Store(Files({{R + "2", R + "2.1", R + "2.1.9", "20260306", 9}}, "replaced")));

    clock->AdvanceBy(std::chrono::hours(23));
    const auto withinTheDay = runner.RunRuleAsync("stable");
    EXPECT_EQ(withinTheDay.RetrieveAttemptCount, 0);
    EXPECT_EQ(Listings(R + "2"), 1u) << "a recorded study is not listed within its day";

    clock->AdvanceBy(std::chrono::hours(1));
    const auto nextDay = runner.RunRuleAsync("stable");
    EXPECT_EQ(nextDay.Status, "succeeded") << nextDay.Detail.value_or("");
    EXPECT_EQ(nextDay.RetrieveAttemptCount, 1) << nextDay.Detail.value_or("");
    EXPECT_EQ(Listings(R + "2"), 2u);
    EXPECT_TRUE(fs::exists(FileOf(R + "2.1.9")));
    // Found complete again, each study waits another day.
    EXPECT_EQ(runner.RunRuleAsync("stable").RetrieveAttemptCount, 0);
    EXPECT_EQ(Listings(R + "2"), 2u);
    EXPECT_EQ(Listings(R + "3"), 2u);

    // The hub now holds five of the second study, the source counts four: a file lost from
    // it still leaves the source's count reached, but not the count recorded, so the next
    // run lists the study and pulls the instance again instead of reporting it whole.
    ASSERT_EQ(TalWinRT::DicomAutomationRuleStateStore::FindCompleteStudy("ORTHANC", R + "2")->RetainedCount, 5);
    ASSERT_TRUE(fs::remove(FileOf(R + "2.1.1")));
    clock->AdvanceBy(std::chrono::minutes(1));
    const auto lostAgain = runner.RunRuleAsync("stable");
    EXPECT_EQ(lostAgain.Status, "succeeded") << lostAgain.Detail.value_or("");
    EXPECT_EQ(lostAgain.RetrieveAttemptCount, 1) << lostAgain.Detail.value_or("");
    EXPECT_EQ(Listings(R + "2"), 3u);
    EXPECT_TRUE(fs::exists(FileOf(R + "2.1.1")));
}

// A study recorded complete with a known conflict keeps the conflict with its record: when
// the hub's other copy is removed, the next run lists the study and gets its instance.
TEST_F(DicomAutomationPullTest, AStudyRecordedWithAKnownConflictGetsItsInstanceOnceTheConflictIsResolved) {
    auto made = ThreeStudies();
    made.push_back({R + "9", R + "9.1", R + "1.1.1", "20200101", 1, "another object"});
    StartOrthanc(made);
    TalWinRT::RemoteDicomRetrieveCriteria old;
    old.SourceAETitle = "ORTHANC";
    old.StudyInstanceUid = R + "9";
    ASSERT_TRUE(TalWinRT::RemoteDicomQueryRetrieveService::Instance().RetrieveAsync(&old).Succeeded);

    Rule rule = PullRule("first-study");
    rule.PatientId.reset();
    rule.StudyInstanceUid = R + "1";
    DicomConfigService::SaveRegisteredDicomAutomationRules({rule});
    auto& runner = Runner::Instance();
    EXPECT_EQ(runner.RunRuleAsync("first-study").Status, "partial");
    const auto known = runner.RunRuleAsync("first-study");
    EXPECT_EQ(known.Status, "succeeded") << known.Detail.value_or("");
    EXPECT_THAT(known.Detail.value_or(""), HasSubstr("already-retained=2; known-conflicts=1"));
    const auto record = TalWinRT::DicomAutomationRuleStateStore::FindCompleteStudy("ORTHANC", R + "1");
    ASSERT_TRUE(record);
    EXPECT_THAT(record->KnownConflictSopInstanceUids, ElementsAre(R + "1.1.1"));
    EXPECT_EQ(record->RetainedCount, 2);
    const auto unchanged = runner.RunRuleAsync("first-study");
    EXPECT_EQ(unchanged.Detail, "query-results=1; retrieves=0; registered=0; accepted=0; checkpointed-studies=1; "
                                "already-retained=2; known-conflicts=1");
    EXPECT_EQ(Listings(R + "1"), 2u);

    // The practice removes the hub's copy of the other study.
    const fs::path other = FileOf(R + "1.1.1");
    ASSERT_FALSE(other.empty());
    Sql("DELETE FROM dicom_instances WHERE sop_instance_uid = '" + R + "1.1.1';");
    ASSERT_TRUE(fs::remove(other));
    const auto resolved = runner.RunRuleAsync("first-study");
    EXPECT_EQ(resolved.RetrieveAttemptCount, 1) << resolved.Detail.value_or("");
    EXPECT_EQ(Listings(R + "1"), 3u);
    EXPECT_EQ(Sql("SELECT study_instance_uid FROM dicom_instances WHERE sop_instance_uid = '" + R + "1.1.1';"),
              R + "1\n");
    EXPECT_TRUE(fs::exists(FileOf(R + "1.1.1")));
}

// A remote that lists two instances and answers their C-GETs with success and no
// sub-operation leaves the study pending: each run tries them again and fails, and no
// record of a complete study is made.
TEST_F(DicomAutomationPullTest, ACGetAnsweredSuccessWithoutASubOperationLeavesTheStudyPending) {
    HubTest::ScriptedQueryRetrievePeer peer("SCRIPTED",
                                            {{R + "7", R + "7.1", R + "7.1.1", "20260305"},
                                             {R + "7", R + "7.1", R + "7.1.2", "20260305"}},
                                            {.SeriesCounts = true, .Deliver = false});
    RegisterSource("SCRIPTED", peer.Port());
    Rule rule = PullRule("silent");
    rule.SourceReference = "SCRIPTED";
    DicomConfigService::SaveRegisteredDicomAutomationRules({rule});
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const auto result = Runner::Instance().RunRuleAsync("silent");
        EXPECT_EQ(result.Status, "failed");
        EXPECT_EQ(result.RetrieveAttemptCount, 2);
        EXPECT_THAT(result.Detail.value_or(""),
                    ::testing::StartsWith("retrieves=0/2 | " + R + "7 | " + R + "7.1 | " + R +
                                          "7.1.1 | requested-instance-not-delivered"));
        EXPECT_EQ(peer.GetRequests(), 2 * run);
    }
    EXPECT_FALSE(TalWinRT::DicomAutomationRuleStateStore::FindCompleteStudy("SCRIPTED", R + "7"));
    EXPECT_EQ(StoredRule("silent")["LastRunStatus"], "failed");
}

// A study of nine instances in three series, from a source that reports no series counts
// (as DCMTK's own Q/R SCP does not), with a budget of three a run and a listing cap below
// it: each run lists the retained series again, which do not use up the cap, and the study
// completes on the third run.
TEST_F(DicomAutomationPullTest, AStudyAboveTheCapFromASourceWithoutSeriesCountsCompletesOverSeveralRuns) {
    std::vector<HubTest::ScriptedQueryRetrievePeer::Listed> listed;
    for (int series = 1; series <= 3; ++series) {
        for (int i = 1; i <= 3; ++i) {
            HubTest::Instance inst;
            inst.Study = R + "5";
            inst.Series = R + "5." + std::to_string(series);
            inst.Sop = inst.Series + "." + std::to_string(i);
            inst.StudyDate = "20260305";
            inst.InstanceNumber = std::to_string(i);
            HubTest::ScriptedQueryRetrievePeer::Listed l;
            l.Study = inst.Study;
            l.Series = inst.Series;
            l.Sop = inst.Sop;
            l.StudyDate = inst.StudyDate;
            l.File = HubTest::WriteDicom(scratch.Path() / (inst.Sop + ".dcm"), inst).string();
            listed.push_back(l);
        }
    }
    HubTest::ScriptedQueryRetrievePeer source("NOSERIESCOUNT", listed, {.SeriesCounts = false, .Deliver = true});
    RegisterSource("NOSERIESCOUNT", source.Port());
    Runner::StudyDetailListingLimit = 2;
    Rule rule = PullRule("large");
    rule.SourceReference = "NOSERIESCOUNT";
    rule.MaxRetrieveInstancesPerRun = 3;
    DicomConfigService::SaveRegisteredDicomAutomationRules({rule});
    auto& runner = Runner::Instance();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const auto cut = runner.RunRuleAsync("large");
        EXPECT_THAT(cut.Detail.value_or(""), ::testing::StartsWith("retrieves=3/3 | checkpoint-held-until-study-complete"));
        EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), std::to_string(3 * run) + "\n");
    }
    const auto last = runner.RunRuleAsync("large");
    EXPECT_EQ(last.Status, "succeeded") << last.Detail.value_or("");
    EXPECT_EQ(last.RetrieveAttemptCount, 3);
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "9\n");
    // Complete by the source's study count: recorded, and not listed again.
    const auto after = runner.RunRuleAsync("large");
    EXPECT_EQ(after.Detail, "query-results=1; retrieves=0; registered=0; accepted=0; checkpointed-studies=1; "
                            "already-retained=9");
    EXPECT_EQ(Listings(R + "5"), 3u);
}

// A peer that answers without end is read to what the caller needs and told to stop.
TEST_F(DicomAutomationPullTest, AStudyQueryIsReadToItsCapAndTheRestIsCancelled) {
    HubTest::ScriptedQueryRetrievePeer peer("FLOOD", {{R + "7", R + "7.1", R + "7.1.1", "20260305"}},
                                            {.ExtraStudies = 5000, .AnswerDelayMs = 1});
    RegisterSource("FLOOD", peer.Port());
    TalWinRT::RemoteDicomStudyQueryCriteria c;
    c.SourceAETitle = "FLOOD";
    c.PatientId = "PAT-1";
    c.MaxResults = 25;
    const auto response = TalWinRT::RemoteDicomQueryRetrieveService::Instance().QueryStudiesAsync(&c);
    EXPECT_TRUE(response.Succeeded) << response.FailureDetail.value_or("");
    EXPECT_EQ(response.Results.size(), 25u);
    EXPECT_EQ(response.PendingResponseCount, 26);
    EXPECT_EQ(peer.Cancels(), 1);
    EXPECT_LT(peer.StudyAnswersSent(), 1000);
}

// A peer that answers just often enough never to reach the DIMSE time-out is held to the
// operation's bound, and a stop (the logout) is read while it is silent.
TEST_F(DicomAutomationPullTest, ASlowPeerIsHeldToTheOperationsBoundAndToTheStop) {
    using Service = TalWinRT::RemoteDicomQueryRetrieveService;
    HubTest::ScriptedQueryRetrievePeer peer("SLOW", {{R + "7", R + "7.1", R + "7.1.1", "20260305"}},
                                            {.ExtraStudies = 100, .AnswerDelayMs = 400});
    RegisterSource("SLOW", peer.Port());
    TalWinRT::RemoteDicomStudyQueryCriteria c;
    c.SourceAETitle = "SLOW";
    c.PatientId = "PAT-1";
    c.MaxResults = 200;
    for (const bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "stop" : "time bound");
        std::atomic<bool> stopped{false};
        Service::OperationStopScope stop([&] { return stopped.load(); });
        if (!byStop) Service::SetOperationTimeBoundForTesting(std::chrono::milliseconds(1500));
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            if (byStop) stopped = true;
        });
        const auto started = std::chrono::steady_clock::now();
        const auto response = Service::Instance().QueryStudiesAsync(&c);
        const auto took = std::chrono::steady_clock::now() - started;
        stopper.join();
        Service::SetOperationTimeBoundForTesting(std::chrono::milliseconds(0));
        EXPECT_FALSE(response.Succeeded);
        EXPECT_EQ(response.FailureDetail, "query-send-exception");
        EXPECT_LT(took, std::chrono::seconds(10));
    }
}

// A remote (or a gateway before it) that applies the Patient ID loosely answers with another
// patient's study: it is dropped and fails the run, and nothing of it is pulled.
TEST_F(DicomAutomationPullTest, AStudyOfAnotherPatientIsDroppedAndFailsTheRun) {
    std::vector<HubTest::ScriptedQueryRetrievePeer::Listed> listed;
    for (const auto& [study, patient] : {std::pair{R + "8", std::string("PAT-1")}, std::pair{R + "9", std::string("999")}}) {
        HubTest::Instance inst;
        inst.Study = study;
        inst.Series = study + ".1";
        inst.Sop = study + ".1.1";
        inst.StudyDate = "20260305";
        HubTest::ScriptedQueryRetrievePeer::Listed l{inst.Study, inst.Series, inst.Sop, inst.StudyDate};
        l.PatientId = patient;
        l.File = HubTest::WriteDicom(scratch.Path() / (inst.Sop + ".dcm"), inst).string();
        listed.push_back(l);
    }
    HubTest::ScriptedQueryRetrievePeer peer("LOOSE", listed, {.Deliver = true, .IgnorePatientId = true});
    RegisterSource("LOOSE", peer.Port());
    Rule mixed = PullRule("mixed");
    mixed.SourceReference = "LOOSE";
    Rule other = PullRule("other");
    other.SourceReference = "LOOSE";
    other.PatientId = "123";
    DicomConfigService::SaveRegisteredDicomAutomationRules({mixed, other});

    const auto first = Runner::Instance().RunRuleAsync("mixed");
    EXPECT_EQ(first.Status, "partial");
    EXPECT_EQ(first.RetrieveAttemptCount, 1);
    EXPECT_THAT(first.Detail.value_or(""), HasSubstr("answers-not-matching-filter=1"));
    EXPECT_EQ(Retained(), std::vector<std::string>{R + "8.1.1"});

    const auto none = Runner::Instance().RunRuleAsync("other");
    EXPECT_EQ(none.Status, "failed");
    EXPECT_EQ(none.RetrieveAttemptCount, 0);
    EXPECT_EQ(none.Detail, "query-failed | answers-not-matching-filter=2");
    EXPECT_EQ(peer.GetRequests(), 1);

    // Below the study: a listing whose rows name another study is no listing of this one,
    // and its rows never become retrieve targets.
    HubTest::ScriptedQueryRetrievePeer::Listed fresh{R + "10", R + "10.1", R + "10.1.1", "20260305"};
    fresh.File = listed[0].File;
    HubTest::ScriptedQueryRetrievePeer foreign("FOREIGN", {fresh}, {.Deliver = true, .ForeignImageStudy = R + "9"});
    RegisterSource("FOREIGN", foreign.Port());
    Rule listing = PullRule("listing");
    listing.SourceReference = "FOREIGN";
    DicomConfigService::SaveRegisteredDicomAutomationRules({listing});
    const auto cross = Runner::Instance().RunRuleAsync("listing");
    EXPECT_EQ(cross.Status, "failed");
    EXPECT_EQ(cross.RetrieveAttemptCount, 0);
    EXPECT_THAT(cross.Detail.value_or(""), HasSubstr(R + "10 | answers-not-matching-query=1"));
    EXPECT_EQ(foreign.GetRequests(), 0);
}

// The command names what the remote sends and the data set is what would be kept: a study
// retrieve whose sub-operation names another instance keeps nothing of it.
TEST_F(DicomAutomationPullTest, ASubOperationNamingAnotherInstanceThanItsDataSetIsRefused) {
    HubTest::Instance inst;
    inst.Study = R + "4";
    inst.Series = R + "4.1";
    inst.Sop = R + "4.1.1";
    inst.StudyDate = "20260305";
    HubTest::ScriptedQueryRetrievePeer::Listed l{inst.Study, inst.Series, inst.Sop, inst.StudyDate};
    l.File = HubTest::WriteDicom(scratch.Path() / "misnamed.dcm", inst).string();
    HubTest::ScriptedQueryRetrievePeer peer("MISNAME", {l}, {.Deliver = true, .MisnameSubOperations = true});
    RegisterSource("MISNAME", peer.Port());
    TalWinRT::RemoteDicomRetrieveCriteria c;
    c.SourceAETitle = "MISNAME";
    c.StudyInstanceUid = inst.Study;
    const auto result = TalWinRT::RemoteDicomQueryRetrieveService::Instance().RetrieveAsync(&c);
    EXPECT_EQ(result.RegisteredInstanceCount, 0);
    ASSERT_EQ(result.Instances.size(), 1u);
    EXPECT_EQ(result.Instances[0].FailureDetail, "sop-instance-uid-mismatch");
    EXPECT_EQ(result.FailedSubOperations, 1);
    for (const std::string& sop : {inst.Sop, inst.Sop + ".9"}) {
        EXPECT_FALSE(TalWinRT::LocalDicomIndexStore::Instance()->TryGetInstanceAsync(sop)) << sop;
    }
}

// A listed instance without a SOP Class UID cannot be pulled; from a source that gives no
// study count, the study is then not complete, and is not recorded so.
TEST_F(DicomAutomationPullTest, AListedInstanceWithoutASopClassLeavesTheStudyIncomplete) {
    std::vector<HubTest::ScriptedQueryRetrievePeer::Listed> listed;
    for (int i = 1; i <= 2; ++i) {
        HubTest::Instance inst;
        inst.Study = R + "6";
        inst.Series = R + "6.1";
        inst.Sop = R + "6.1." + std::to_string(i);
        inst.StudyDate = "20260305";
        HubTest::ScriptedQueryRetrievePeer::Listed l{inst.Study, inst.Series, inst.Sop, inst.StudyDate};
        if (i == 2) l.SopClass.clear();
        l.File = HubTest::WriteDicom(scratch.Path() / (inst.Sop + ".dcm"), inst).string();
        listed.push_back(l);
    }
    HubTest::ScriptedQueryRetrievePeer peer("NOCLASS", listed,
                                            {.SeriesCounts = false, .Deliver = true, .StudyCounts = false});
    RegisterSource("NOCLASS", peer.Port());
    Rule rule = PullRule("noclass");
    rule.SourceReference = "NOCLASS";
    DicomConfigService::SaveRegisteredDicomAutomationRules({rule});
    const auto result = Runner::Instance().RunRuleAsync("noclass");
    EXPECT_NE(result.Status, "succeeded") << result.Detail.value_or("");
    EXPECT_EQ(result.RetrieveAttemptCount, 1);
    EXPECT_FALSE(TalWinRT::DicomAutomationRuleStateStore::FindCompleteStudy("NOCLASS", R + "6"));
}

// Two callers wait behind a run held mid-retrieve when the user signs out: neither the rule
// nor the batch they asked for starts, and the stored rules keep their last real runs.
// A run whose worker takes its count of stops after a logout's stop and before the session
// goes starts (someone is still signed in), and then ends at its next remote operation once
// the session has gone: nothing more is retrieved for nobody.
TEST_F(DicomAutomationPullTest, ARunThatStartsBetweenTheLogoutsStopAndItsSessionClearEndsWithTheSession) {
    StartOrthanc(ThreeStudies());
    DicomConfigService::SaveRegisteredDicomAutomationRules({PullRule("by-hand")});
    RunHold hold;
    hold.AtStaged();
    auto& runner = Runner::Instance();
    runner.StopPollSchedulerAsync("GlobalHandlers.GlobalLogoutButtonHandlerAsync");
    std::thread running([&] { runner.RunRuleAsync("by-hand"); });
    ASSERT_TRUE(hold.WaitHeld());
    TalWinRT::App::aMobileServiceUser = std::nullopt;
    hold.Release();
    running.join();
    EXPECT_EQ(StoredRule("by-hand")["LastRunStatus"], "stopped at logout");
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "1\n");
}

TEST_F(DicomAutomationPullTest, ARunQueuedBehindTheRunLockAtLogoutDoesNotStart) {
    StartOrthanc(ThreeStudies());
    DicomConfigService::SaveRegisteredDicomAutomationRules({PullRule("by-hand"), PullRule("queued")});
    RunHold hold;
    hold.AtStaged();
    auto& runner = Runner::Instance();
    std::thread running([&] { runner.RunRuleAsync("by-hand"); });
    ASSERT_TRUE(hold.WaitHeld());
    TalWinRT::DicomAutomationRuleRunResult single;
    TalWinRT::DicomAutomationRunnerBatchResult batch;
    int ended = 0;
    EXPECT_EQ(runner.RunRuleAsync("queued", [&](const TalWinRT::DicomAutomationRuleRunResult* r, std::exception_ptr) {
                  if (r) single = *r;
                  ++ended;
              }).Status,
              "queued");
    EXPECT_TRUE(runner.RunManualRulesAsync([&](const TalWinRT::DicomAutomationRunnerBatchResult* r, std::exception_ptr) {
                   if (r) batch = *r;
                   ++ended;
               }).QueuedBehindRun);
    runner.StopPollSchedulerAsync("GlobalHandlers.GlobalLogoutButtonHandlerAsync");
    TalWinRT::App::aMobileServiceUser = std::nullopt;
    hold.Release();
    running.join();
    Platform::Runtime::ThreadPool::Default()->WaitIdle();

    EXPECT_EQ(ended, 2);
    EXPECT_EQ(single.Status, "stopped at logout");
    EXPECT_EQ(single.Detail, "not-started-signed-out");
    EXPECT_EQ(single.QueryResultCount + single.RetrieveAttemptCount, 0);
    EXPECT_EQ(batch.CandidateRuleCount, 0);
    EXPECT_TRUE(batch.RuleResults.empty());
    EXPECT_TRUE(StoredRule("queued")["LastRunAt"].is_null());
    EXPECT_EQ(StoredRule("by-hand")["LastRunStatus"], "stopped at logout");
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "1\n");
    EXPECT_EQ(Count("RemoteDicomScu", "stage=query-start"), 1u) << "the held run's study query alone";
}

// A state file of the first version (known conflicts only) and one of the second (complete
// studies without their conflicts) keep their rows and gain what came after them. A study
// recorded without its conflicts has none, so it is listed once and recorded anew.
// The store prepares its file once per data folder: each version has a test of its own.
void ExpectStateFileUpgradedFrom(int version) {
    using Store = TalWinRT::DicomAutomationRuleStateStore;
    const fs::path file = Store::DatabasePath();
    const auto sqlite = [&](const std::string& sql) {
        const auto r = HubTest::Run("sqlite3 '" + file.string() + "' \"" + sql + "\"");
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return r.Output;
    };
    const std::string conflicts =
        "CREATE TABLE automation_known_conflicts (source_ae_title TEXT NOT NULL COLLATE NOCASE, "
        "study_instance_uid TEXT NOT NULL COLLATE NOCASE, sop_instance_uid TEXT NOT NULL COLLATE NOCASE, "
        "retained_content_sha256 TEXT NOT NULL COLLATE NOCASE, incoming_content_sha256 TEXT NULL, "
        "quarantine_path TEXT NULL, first_seen_utc TEXT NOT NULL, last_seen_utc TEXT NOT NULL, "
        "PRIMARY KEY (source_ae_title, study_instance_uid, sop_instance_uid)); "
        "INSERT INTO automation_known_conflicts VALUES ('ORTHANC', '1.2.3', '1.2.3.4', 'ab12', 'cd34', '/q/x.dcm', "
        "'2026-03-01', '2026-03-01'); ";
    const std::string completeStudies =
        "CREATE TABLE automation_complete_studies (source_ae_title TEXT NOT NULL COLLATE NOCASE, "
        "study_instance_uid TEXT NOT NULL COLLATE NOCASE, instance_count INTEGER NOT NULL, "
        "retained_count INTEGER NOT NULL, study_date TEXT NULL, study_time TEXT NULL, recorded_utc TEXT NOT NULL, "
        "PRIMARY KEY (source_ae_title, study_instance_uid)); "
        "INSERT INTO automation_complete_studies VALUES ('ORTHANC', '1.2.8', 5, 4, '20260304', '101500', "
        "'2026-03-09T08:00:00.0000000Z'); ";
    {
        fs::create_directories(file.parent_path());
        sqlite(conflicts + (version == 2 ? completeStudies : std::string()) +
               "PRAGMA user_version = " + std::to_string(version) + ";");

        const auto conflict = Store::FindConflict("orthanc", "1.2.3", "1.2.3.4");
        ASSERT_TRUE(conflict);
        EXPECT_EQ(conflict->RetainedContentSha256, "ab12");
        EXPECT_EQ(conflict->QuarantinePath, "/q/x.dcm");
        EXPECT_EQ(sqlite("PRAGMA user_version;"), "3\n");
        const auto kept = Store::FindCompleteStudy("orthanc", "1.2.8");
        EXPECT_EQ(kept.has_value(), version == 2);
        if (kept) {
            EXPECT_EQ(kept->InstanceCount, 5);
            EXPECT_EQ(kept->RetainedCount, 4);
            EXPECT_EQ(kept->RecordedUtc, "2026-03-09T08:00:00.0000000Z");
            EXPECT_TRUE(kept->KnownConflictSopInstanceUids.empty());
        }
        Store::RecordCompleteStudy({"ORTHANC", "1.2.3", 4, 3, "20260305", std::nullopt, "2026-03-10T12:00:00.0000000+00:00",
                                    {"1.2.3.4", "1.2.3.5"}});
        const auto complete = Store::FindCompleteStudy("Orthanc", "1.2.3");
        ASSERT_TRUE(complete);
        EXPECT_EQ(complete->InstanceCount, 4);
        EXPECT_EQ(complete->RetainedCount, 3);
        EXPECT_EQ(complete->StudyDate, "20260305");
        EXPECT_EQ(complete->StudyTime, std::nullopt);
        EXPECT_EQ(complete->RecordedUtc, "2026-03-10T12:00:00.0000000+00:00");
        EXPECT_THAT(complete->KnownConflictSopInstanceUids, ElementsAre("1.2.3.4", "1.2.3.5"));
        EXPECT_FALSE(Store::FindCompleteStudy("ORTHANC", "1.2.9"));
    }
}

TEST_F(DicomAutomationRunnerTest, AStateFileOfTheFirstVersionIsUpgradedWithItsConflicts) { ExpectStateFileUpgradedFrom(1); }

TEST_F(DicomAutomationRunnerTest, AStateFileOfTheSecondVersionKeepsItsCompleteStudies) { ExpectStateFileUpgradedFrom(2); }

// A batch of ticks ends at the rule during which the scheduler was stopped.
TEST_F(DicomAutomationRunnerTest, AStopDuringATickBatchEndsItBeforeTheNextRule) {
    Rule first = PullRule("first", "poll-interval");
    first.PollIntervalMinutes = 1;
    Rule second = first;
    second.RuleId = "second";
    DicomConfigService::SaveRegisteredDicomAutomationRules({first, second});
    auto& runner = Runner::Instance();
    Runner::BeforeExecuteHookForTesting = [&](const Rule&) { runner.StopPollSchedulerAsync("logout"); };
    runner.StartPollSchedulerAsync("test");
    clock->AdvanceBy(std::chrono::minutes(1));
    EXPECT_FALSE(runner.IsPollSchedulerRunning());
    EXPECT_EQ(StoredRule("first")["LastRunStatus"], "failed");
    EXPECT_TRUE(StoredRule("second")["LastRunAt"].is_null());
}

} // namespace
