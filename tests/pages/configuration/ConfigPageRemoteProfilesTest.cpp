/*
 * Covers the generic pull setup and the automation run buttons of the remote console, from static
 * text helpers up to rules that really execute. The page tests seed the registry through
 * DicomConfigService, open the page, press or call a handler, then compare the stored entries with
 * the status line, toast and summaries. Rules run in a process-wide runner whose scheduler and
 * test hook outlive a page, so both are put back after each test. Executed rules name an
 * unregistered source, which makes a failed result the expected outcome.
 */
#include "pages/configuration/RemoteConsoleFixture.h"

#include "dicomhub/remote/DicomAutomationRuleRunnerService.h"

#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

namespace ConfigPageTest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using Profile = TalWinRT::Entities::DicomAutomationProfile;
using Rule = TalWinRT::Entities::DicomAutomationRule;

class RemoteProfiles : public RemoteConsoleFixture {
protected:
    // The scheduler stops first, so no poll tick can start a rule while the hook is cleared and
    // the base fixture takes its state down. The hook has to go as well: it is static, and the one
    // set below captures locals of its test by reference.
    void TearDown() override {
        DicomAutomationRuleRunnerService::Instance().StopPollSchedulerAsync(std::string("test"));
        DicomAutomationRuleRunnerService::BeforeExecuteHookForTesting = nullptr;
        RemoteConsoleFixture::TearDown();
    }
    // A pull rule from a source the registry does not hold: it runs, and fails, offline.
    static Rule OfflineRule(const std::string& id, const std::string& trigger) {
        Rule r;
        r.RuleId = id;
        r.SourceKind = "remote-query-retrieve";
        r.SourceReference = "NOWHERE";
        r.TriggerKind = trigger;
        r.ActionKind = "remote-query-retrieve";
        r.PollIntervalMinutes = 60;
        r.StudyInstanceUid = "1.2.3";
        r.MaxQueryResults = 1;
        r.MaxRetrieveStudiesPerRun = 1;
        r.MaxRetrieveInstancesPerRun = 1;
        return r;
    }
    // Hands back a copy, so the result stays valid after the fetched list is gone. An absent id
    // gives nullopt, which is how a test shows that a rule was removed.
    static std::optional<Rule> StoredRule(const std::string& id) {
        for (const auto& r : DicomConfigService::GetRegisteredDicomAutomationRules()) {
            if (r.RuleId == id) return r;
        }
        return std::nullopt;
    }
    static std::optional<Profile> StoredProfile(const std::string& id) {
        for (const auto& p : DicomConfigService::GetRegisteredDicomAutomationProfiles()) {
            if (p.ProfileId == id) return p;
        }
        return std::nullopt;
    }
};

TEST(RemoteProfileTexts, ProfileIdsFiltersAndSummaries) {
    // The title is lower-cased and every run of other characters becomes one hyphen, with none
    // left at the ends: PACS_MAIN gives pacs-main, and " --A..B-- " gives a-b.
    EXPECT_EQ(ConfigPage::BuildGenericRemotePacsPullProfileId("PACS_MAIN"), "generic-remote-pacs-pull-pacs-main");
    EXPECT_EQ(ConfigPage::BuildGenericRemotePacsPullProfileId(" --A..B-- "), "generic-remote-pacs-pull-a-b");
    // Nothing usable remains of "-.-", so eight hex digits take its place. They differ from call
    // to call, which keeps two such sources from sharing one profile.
    const auto first = ConfigPage::BuildGenericRemotePacsPullProfileId("-.-");
    EXPECT_THAT(first, MatchesRegex("generic-remote-pacs-pull-[0-9a-f]{8}"));
    EXPECT_NE(first, ConfigPage::BuildGenericRemotePacsPullProfileId("-.-"));
    EXPECT_THAT(ConfigPage::BuildGenericRemotePacsPullProfileId(" "), MatchesRegex("generic-remote-pacs-pull-[0-9a-f]{8}"));

    // One concrete value among the three is enough, and blanks around it do not matter. A blank
    // value or one holding * or ? does not count.
    EXPECT_TRUE(ConfigPage::HasStableRemoteScuAutomationFilter(std::nullopt, " P1 ", std::nullopt));
    EXPECT_FALSE(ConfigPage::HasStableRemoteScuAutomationFilter(" ", "P*", "A?"));

    // Template ids are compared without case or outer blanks, so lower and upper count as one
    // template, x2. The profile named other has no setup status and still counts among the 2 that
    // need validation, next to upper.
    Profile lower, upper, other;
    lower.TemplateId = "generic-remote-pacs-pull";
    lower.SetupStatus = "validated";
    lower.LastValidationAt = "2024-01-01T00:00:00Z";
    upper.TemplateId = " GENERIC-REMOTE-PACS-PULL ";
    upper.SetupStatus = "needs-validation";
    upper.LastValidationStatus = "warning";
    other.TemplateId = "site-special";
    other.IsEnabled = false;
    other.LastValidationStatus = "failed";
    EXPECT_EQ(ConfigPage::DescribeAutomationProfileTemplates({lower, upper, other}),
              "Remote PACS Pull x2, site-special x1");
    // Ownership needs a profile id that is not blank: owned counts, the default entry does not,
    // and the rule with " " leaves the rule count at 0.
    RemoteAe owned;
    owned.ProfileId = "p";
    Rule rule;
    rule.ProfileId = " ";
    EXPECT_EQ(ConfigPage::DescribeDicomAutomationProfileSummary({lower, upper, other}, {owned, RemoteAe{}}, {rule}),
              "Automation profiles: 3 configured, 2 enabled. Setup proof: 1 validated, 2 need validation, 1 warning, 1 "
              "failed. Profile-owned objects: 1 source(s), 0 rule(s). Templates: Remote PACS Pull x2, site-special x1.");
    EXPECT_THAT(ConfigPage::DescribeDicomAutomationProfileSummary({}, {}, {}), StartsWith("Automation profiles: none"));
    EXPECT_EQ(ConfigPage::DescribeAutomationProfileTemplates({Profile{}}), "not assigned");

    DicomAutomationRunnerBatchResult batch;
    batch.CandidateRuleCount = 2;
    batch.ExecutedRuleCount = 2;
    batch.SucceededRuleCount = 1;
    batch.FailedRuleCount = 1;
    // The quoted result need not be the first in the list: r0 succeeded with a blank reason and is
    // passed over for r1, which failed and has a reason to show.
    batch.RuleResults = {{"r0", "succeeded", " "}, {"r1", "failed", "remote-query-failed"}};
    EXPECT_EQ(ConfigPage::DescribeDicomAutomationBatchResult(batch),
              "Candidates: 2. Executed: 2. Succeeded: 1. Failed: 1. Skipped: 0. First result: r1 failed "
              "remote-query-failed.");
    EXPECT_EQ(ConfigPage::DescribeDicomAutomationBatchResult(std::nullopt), "No result was returned.");
}

TEST_F(RemoteProfiles, TheGuidedSetupWritesABoundedRuleOnlyForAStableFilter) {
    RemoteAe main = Source("Main archive", "PACS_MAIN", "127.0.0.1", 104);
    // The policy and the move-destination service are set beforehand to show that the setup merges
    // into an existing entry and does not overwrite it.
    main.StorageCommitmentDurabilityPolicy = "corlane-cloud";
    main.AllowedServices = {"move-destination"};
    Store({main, Source("Other", "OTHER", "127.0.0.1", 105)});
    auto page = Open();
    Select(*page, "PACS_MAIN");
    const std::string profileId = "generic-remote-pacs-pull-pacs-main";
    // The rule id derives from the profile id, which derives from the AE title. Running the setup
    // again for the same source therefore replaces its one rule, and the loop and the wildcard
    // step below look it up under this id.
    const std::string ruleId = profileId + "-manual-pull";

    // A maximum above the cap, 500, and one that is no number, abc, both end at 25, while 7 is
    // within the cap and stays.
    const struct {
        std::string MaxBox;
        int32_t Max;
    } caps[] = {{"500", 25}, {"abc", 25}, {"7", 7}};
    for (const auto& c : caps) {
        page->txtRemoteScuPatientId->Text("P-100");
        page->txtRemoteScuMaxResults->Text(c.MaxBox);
        Run(*page, page->btnRemoteScuCreateGenericRemotePacsProfile_Click());
        const auto rule = StoredRule(ruleId);
        ASSERT_TRUE(rule) << Status(*page);
        EXPECT_EQ(rule->MaxQueryResults, c.Max) << c.MaxBox;
    }
    EXPECT_THAT(Status(*page), StartsWith("Created Generic Remote PACS Pull setup for PACS_MAIN with a bounded manual pull rule."));
    EXPECT_EQ(page->ToastTextBlock->Text(), "Created setup: PACS_MAIN");
    const auto rule = *StoredRule(ruleId);
    EXPECT_EQ(rule.FriendlyName, "Main archive manual remote pull");
    EXPECT_EQ(rule.SourceReference, "PACS_MAIN");
    EXPECT_EQ(rule.PatientId, "P-100");
    // The retrieve limits stay at 1 whatever the query maximum is: this rule may list 7 studies
    // but fetches one instance of one study.
    EXPECT_EQ(rule.MaxRetrieveStudiesPerRun, 1);
    EXPECT_EQ(rule.MaxRetrieveInstancesPerRun, 1);
    EXPECT_EQ(StoredProfile(profileId)->DisplayName, "Main archive Remote PACS Pull");
    const auto source = *StoredEntry("PACS_MAIN");
    EXPECT_EQ(source.ProfileId, profileId);
    EXPECT_EQ(source.TrustLevel, "known-pacs");
    // The two services a pull needs come first, and the one the entry already had is kept behind
    // them.
    EXPECT_THAT(source.AllowedServices, ElementsAre("remote-query", "remote-retrieve", "move-destination"));
    EXPECT_THAT(source.PreferredQueryModels, ElementsAre("study-root"));
    EXPECT_EQ(source.StorageCommitmentDurabilityPolicy, "corlane-cloud");
    // Three runs of the setup still leave one profile.
    EXPECT_THAT(page->txtDicomAutomationProfileSummary->Text(), StartsWith("Automation profiles: 1 configured, 1 enabled."));

    // A wildcard patient id is no stable filter: the earlier rule goes.
    page->txtRemoteScuPatientId->Text("P*");
    Run(*page, page->btnRemoteScuCreateGenericRemotePacsProfile_Click());
    EXPECT_EQ(StoredRule(ruleId), std::nullopt);
    EXPECT_THAT(Status(*page), HasSubstr(". No runnable pull rule was created because setup requires a non-wildcard"));
    EXPECT_TRUE(StoredProfile(profileId));

    // The setup saves the source too, so it may not take another entry's title either.
    Type(*page, page->txtRemoteScuRegistryAeTitle, "OTHER");
    Run(*page, page->btnRemoteScuCreateGenericRemotePacsProfile_Click());
    EXPECT_EQ(Status(*page), "Generic Remote PACS Pull setup not created: A connection with AE title OTHER already exists.");
    EXPECT_EQ(Dialogs().back().Title, "Generic Remote PACS Pull");
    // The refusal comes before anything is written, so the entry that owns the title has not been
    // tied to a profile.
    EXPECT_EQ(StoredEntry("OTHER")->ProfileId, std::nullopt);
}

TEST_F(RemoteProfiles, BothRunButtonsReportTheBatch) {
    DicomConfigService::UpsertRegisteredDicomAutomationRule(OfflineRule("nightly", "poll-interval"));
    // The buttons are pressed by a signed-in user: the runner runs nothing for nobody.
    TalWinRT::App::aMobileServiceUser = TalWinRT::MobileServiceUser{"user-1", "mobile-token"};
    auto page = Open();
    // A poll-interval rule counts under Runner, not under Accept.
    EXPECT_EQ(page->txtRemoteScuAutomationSummary->Text(), "Rules 1 | Accept 0 | Runner 1 | poll scheduler stopped");
    EXPECT_EQ(page->txtRemoteScuRunnerBadge->Text(), "1 runner / poll scheduler stopped");

    // Emptied so that the check after the run proves no toast was written, whatever opening the
    // page had left there.
    page->ToastTextBlock->Text("");
    // The manual button takes only rules with the manual trigger, so nightly is not even a
    // candidate.
    Run(*page, page->btnRemoteScuRunManualAutomation_Click());
    EXPECT_EQ(Status(*page),
              "Manual automation completed. Candidates: 0. Executed: 0. Succeeded: 0. Failed: 0. Skipped: 0.");
    EXPECT_EQ(page->ToastTextBlock->Text(), "") << "nothing ran, no toast";

    // The rule has never run, so it is due at once despite its interval of 60 minutes.
    Run(*page, page->btnRemoteScuRunDuePollAutomation_Click());
    EXPECT_THAT(Status(*page), StartsWith("Due poll automation completed. Candidates: 1. Executed: 1. Succeeded: 0. Failed: 1."));
    EXPECT_THAT(Status(*page), HasSubstr("First result: nightly failed"));
    // A toast follows as soon as a rule was executed, even if it failed, hence 0 succeeded.
    EXPECT_EQ(page->ToastTextBlock->Text(), "DICOM automation polls completed: 0 succeeded");
    EXPECT_TRUE(page->btnRemoteScuRunDuePollAutomation->IsEnabled());
}

// Run rules pressed while a run goes on elsewhere (a tick, the dashboard) says so at once and
// gives the console back; the run it asked for starts when that one ends, and the page then
// shows its batch.
TEST_F(RemoteProfiles, RunRulesDuringARunSaysSoAndShowsTheBatchOnceItHasRun) {
    DicomConfigService::UpsertRegisteredDicomAutomationRule(OfflineRule("by-hand", "manual"));
    TalWinRT::App::aMobileServiceUser = TalWinRT::MobileServiceUser{"user-1", "mobile-token"};
    auto page = Open();
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, release = false;
    // Only the first execution is held. The flag stays set, so the run queued by the button passes
    // straight through. The wait is bounded at 60 seconds so that a broken test ends instead of
    // hanging.
    DicomAutomationRuleRunnerService::BeforeExecuteHookForTesting = [&](const Rule&) {
        std::unique_lock l(lock);
        if (held) return;
        held = true;
        changed.notify_all();
        changed.wait_for(l, std::chrono::seconds(60), [&] { return release; });
    };
    std::thread running([] { DicomAutomationRuleRunnerService::Instance().RunRuleAsync("by-hand"); });
    // Called by hand below and again at scope exit; the joinable check makes the second call
    // harmless. The inner block frees the mutex before the join, because the held hook needs it to
    // wake up and finish.
    const auto letGo = [&] {
        {
            std::lock_guard l(lock);
            release = true;
        }
        changed.notify_all();
        if (running.joinable()) running.join();
    };
    // A failed ASSERT returns from the test early, and destroying a thread that is still joinable
    // ends the process. Being declared after the thread, mutex and condition variable, this guard
    // is destroyed before them and can still use all three.
    struct AtEnd {
        std::function<void()> Fn;
        ~AtEnd() { Fn(); }
    } atEnd{letGo};
    {
        // The click may come only once the other run is known to be inside the hook; earlier it
        // could win the race and run at once.
        std::unique_lock l(lock);
        ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(60), [&] { return held; }));
    }

    page->ToastTextBlock->Text("");
    // The click goes through the widget itself, so a disabled button would ignore it.
    QWidget* button = page->btnRemoteScuRunManualAutomation->Widget();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    Settle(*page);
    EXPECT_EQ(Status(*page), "A DICOM automation run is in progress. The manual rules run when it ends.");
    EXPECT_TRUE(page->btnRemoteScuRunManualAutomation->IsEnabled());
    EXPECT_EQ(page->ToastTextBlock->Text(), "");

    // The order matters: the held run ends, the pool finishes the queued run, and only then does
    // settling the page bring that batch to the status line.
    letGo();
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    Settle(*page);
    EXPECT_THAT(Status(*page), StartsWith("Manual automation completed. Candidates: 1. Executed: 1. Succeeded: 0. Failed: 1."));
    EXPECT_EQ(page->ToastTextBlock->Text(), "Manual DICOM automation completed: 0 succeeded");
}

} // namespace
} // namespace ConfigPageTest
