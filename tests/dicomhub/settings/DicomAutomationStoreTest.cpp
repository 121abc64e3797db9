/*
 * Checks how DicomConfigService normalises automation rules and profiles, stores them and derives
 * further rules from the registry of remote entities. The first tests call the normalisers
 * directly; the later ones go through the stored lists, where rules managed by the registry join
 * the user's own. An edit reads a list and writes it back whole, so there are also tests that
 * reads change no file and that concurrent edits lose nothing.
 */
#include "dicomhub/DicomSettingsFixture.h"
#include "platform/storage/ApplicationData.h"

#include <atomic>
#include <map>
#include <thread>

namespace DicomHubTests {
namespace {

class DicomAutomationStoreTest : public DicomSettingsTest {};

// Builds the least a rule needs to survive normalisation: an id, a source and an action. The
// defaults are aliases, and both "pacs" and "c-get" are stored as "remote-query-retrieve".
Rule MakeRule(const std::string& id, const std::string& source = "pacs", const std::string& action = "c-get") {
    Rule r;
    r.RuleId = id;
    r.SourceKind = source;
    r.ActionKind = action;
    return r;
}

TEST_F(DicomAutomationStoreTest, IdentifierRule) {
    // An id is lower-cased, each run of other characters becomes one hyphen, and hyphens at the
    // ends go: " / " in the first case turns into a single "-". Letters outside ASCII stay and are
    // lower-cased too, as the bytes C3 89 becoming C3 A9 show. Punctuation alone gives an empty
    // id, while blank or missing input gives none at all.
    struct Case {
        std::optional<std::string> in;
        std::optional<std::string> out;
    } cases[] = {
        {"  Remote Pull / PACS ", "remote-pull-pacs"},
        {"--A__b--", "a-b"},
        {"Clinic\xC3\x89 2", "clinic\xC3\xA9-2"},
        {"/// ", ""},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.value_or("(null)"));
        EXPECT_EQ(DicomConfigService::NormalizeDicomAutomationRuleId(c.in), c.out);
    }
}

TEST_F(DicomAutomationStoreTest, KindAliases) {
    using F = std::function<std::optional<std::string>(const std::optional<std::string>&)>;
    // Some normalisers return a plain string because they fall back to a default, others return an
    // optional. The wrapper lifts the first kind to the signature of the second, so that one table
    // can hold both.
    auto wrap = [](std::string (*f)(const std::optional<std::string>&)) {
        return F([f](const std::optional<std::string>& v) { return std::optional<std::string>(f(v)); });
    };
    // The two kinds differ on blank input: an empty trigger becomes "manual", whereas a blank
    // source gives no value. Surrounding spaces and letter case don't matter, so " Poll " gives
    // "poll-interval".
    struct Case {
        const char* kind;
        F normalize;
        std::optional<std::string> in;
        std::optional<std::string> out;
    } cases[] = {
        {"trigger", wrap(DicomConfigService::NormalizeDicomAutomationTriggerKind), " Poll ", "poll-interval"},
        {"trigger", wrap(DicomConfigService::NormalizeDicomAutomationTriggerKind), "", "manual"},
        {"trigger", wrap(DicomConfigService::NormalizeDicomAutomationTriggerKind), " On-Schedule ", "on-schedule"},
        {"trigger", wrap(DicomConfigService::NormalizeDicomAutomationTriggerKind), "dicomdir-change", "on-filesystem-change"},
        {"source", DicomConfigService::NormalizeDicomAutomationSourceKind, "Watch-Folder", "filesystem-dicom"},
        {"source", DicomConfigService::NormalizeDicomAutomationSourceKind, " ", std::nullopt},
        {"role", DicomConfigService::NormalizeDicomAutomationSourceRole, "hfa3", "modality-device"},
        {"action", DicomConfigService::NormalizeDicomAutomationActionKind, "corlane", "accept-into-talvane"},
        {"action", DicomConfigService::NormalizeDicomAutomationActionKind, "storage-commitment", "request-storage-commitment"},
        {"target", DicomConfigService::NormalizeDicomAutomationTargetKind, "tal-vane", "talvane"},
        {"acceptance", wrap(DicomConfigService::NormalizeDicomAutomationAcceptancePolicy), std::nullopt, "use-source-policy"},
        {"acceptance", wrap(DicomConfigService::NormalizeDicomAutomationAcceptancePolicy), "AUTO", "auto-accept-into-talvane"},
        {"conflict", wrap(DicomConfigService::NormalizeDicomAutomationConflictPolicy), "", "skip-existing"},
        {"conflict", wrap(DicomConfigService::NormalizeDicomAutomationConflictPolicy), "duplicate", "keep-both"},
        {"query mode", DicomConfigService::NormalizeDicomAutomationQueryMode, "accession", "stable-filter"},
        {"query mode", DicomConfigService::NormalizeDicomAutomationQueryMode, "recent-source-poll", "recent-source"},
        {"setup", DicomConfigService::NormalizeDicomAutomationSetupStatus, "NeedsValidation", "needs-validation"},
        {"template", DicomConfigService::NormalizeDicomAutomationProfileTemplateId, "forum", "zeiss-hfa3-forum-replacement"},
        {"template", DicomConfigService::NormalizeDicomAutomationProfileTemplateId, "generic-modality-push", "inbound-device-push"},
        {"trust", DicomConfigService::NormalizeDicomAutomationTrustLevel, "unknown", "untrusted"},
    };
    for (const Case& c : cases) {
        // Many rows share a kind, so the trace names the input as well to identify the row that
        // failed.
        SCOPED_TRACE(std::string(c.kind) + ": " + c.in.value_or("(null)"));
        EXPECT_EQ(c.normalize(c.in), c.out);
    }
}

TEST_F(DicomAutomationStoreTest, RuleNormalisationClampsAndDrops) {
    // Six rules go in and two come out. This one and "low" stay; "remote-pull-PACS" repeats this
    // rule's id, "!!!" leaves no usable id, and the other two have a blank source or action.
    Rule rule = MakeRule("Remote Pull / PACS", " PACS ", " C-GET ");
    rule.FriendlyName = "  ";
    rule.TriggerKind = "Poll";
    // Values beyond the limits are pulled back to them, not rejected: 5000 becomes 1440, 90
    // becomes 31, 2500 becomes 1000 and -3 becomes 0. The 1000 for instances lies within its range
    // and stays.
    rule.PollIntervalMinutes = 5000;
    rule.LookbackDays = 90;
    rule.MaxQueryResults = 2500;
    rule.MaxRetrieveStudiesPerRun = -3;
    rule.MaxRetrieveInstancesPerRun = 1000;
    rule.LastRunStatus = " Succeeded ";
    rule.ProfileId = "Main PACS";
    Rule second = MakeRule("remote-pull-PACS");  // same id once normalised
    Rule punctuation = MakeRule("!!!");
    Rule noSource = MakeRule("no-source", " ");
    Rule noAction = MakeRule("no-action", "pacs", "");
    Rule clampLow = MakeRule("low");
    // The lower limits differ: an interval of -3 becomes 0, but a lookback of 0 becomes 1.
    clampLow.PollIntervalMinutes = -3;
    clampLow.LookbackDays = 0;

    auto rules = DicomConfigService::NormalizeDicomAutomationRules({rule, second, punctuation, noSource, noAction, clampLow});
    // ASSERT, because the checks below index into the list and must not run on a shorter one.
    ASSERT_EQ(rules.size(), 2u);
    const Rule& r = rules[0];
    EXPECT_EQ(r.RuleId, "remote-pull-pacs");
    EXPECT_EQ(r.FriendlyName, std::nullopt);  // the store keeps a blank name blank
    EXPECT_EQ(r.SourceKind, "remote-query-retrieve");
    EXPECT_EQ(r.ActionKind, "remote-query-retrieve");
    EXPECT_EQ(r.TriggerKind, "poll-interval");
    EXPECT_EQ(r.AcceptancePolicy, "use-source-policy");
    EXPECT_EQ(r.ConflictPolicy, "skip-existing");
    // The interval also shows which duplicate was kept: 1440 comes from the first rule's 5000, a
    // value the second never set.
    EXPECT_EQ(r.PollIntervalMinutes, 1440);
    EXPECT_EQ(r.LookbackDays, 31);
    EXPECT_EQ(r.MaxQueryResults, 1000);
    EXPECT_EQ(r.MaxRetrieveStudiesPerRun, 0);
    EXPECT_EQ(r.MaxRetrieveInstancesPerRun, 1000);
    EXPECT_EQ(r.LastRunStatus, "succeeded");
    EXPECT_EQ(r.ProfileId, "main-pacs");
    EXPECT_EQ(rules[1].RuleId, "low");
    EXPECT_EQ(rules[1].PollIntervalMinutes, 0);
    EXPECT_EQ(rules[1].LookbackDays, 1);
    EXPECT_EQ(rules[1].TriggerKind, "manual");
}

TEST_F(DicomAutomationStoreTest, ManagedAutoAcceptRulesFollowTheRegistry) {
    Rule user = MakeRule("nightly");
    // Saved before the registry, so the test also shows that saving entities keeps the user's
    // rules.
    DicomConfigService::SaveRegisteredDicomAutomationRules({user});
    Entity pacs = Ae("PACS 1");
    pacs.RetrieveAcceptPolicy = "auto";
    Entity named = Ae("DEV2");
    named.FriendlyName = "Front desk OCT";
    // Both "auto" and "automatic" count as automatic acceptance, so this entity gets a managed
    // rule as well.
    named.RetrieveAcceptPolicy = "automatic";
    Entity disabled = Ae("OFF");
    disabled.RetrieveAcceptPolicy = "auto";
    // A disabled entity gets no managed rule despite its policy, which makes three rules in total:
    // one of the user's and two managed.
    disabled.IsEnabled = false;
    DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities({pacs, named, disabled});

    auto rules = DicomConfigService::GetRegisteredDicomAutomationRules();
    ASSERT_EQ(rules.size(), 3u);
    // The user's rules come first and the managed ones follow, here in the order of the registry.
    EXPECT_EQ(rules[0].RuleId, "nightly");
    const Rule& managed = rules[1];
    // The id is a fixed prefix plus the normalised title, so "PACS 1" ends up as "pacs-1". The
    // source reference further down keeps the title as it was written.
    EXPECT_EQ(managed.RuleId, "remote-retrieve-accept-pacs-1");
    EXPECT_EQ(managed.FriendlyName, "Auto accept C-GET from PACS 1");
    EXPECT_EQ(managed.SourceKind, "remote-query-retrieve");
    EXPECT_EQ(managed.SourceReference, "PACS 1");
    EXPECT_EQ(managed.TriggerKind, "on-retrieve");
    EXPECT_EQ(managed.ActionKind, "accept-into-talvane");
    EXPECT_EQ(managed.AcceptancePolicy, "use-source-policy");
    EXPECT_EQ(managed.LookbackDays, 1);
    EXPECT_EQ(managed.Notes, "Managed from the remote source auto-accept setting.");
    EXPECT_TRUE(DicomConfigService::IsManagedRemoteRetrieveAcceptAutomationRule(managed));
    EXPECT_FALSE(DicomConfigService::IsManagedRemoteRetrieveAcceptAutomationRule(rules[0]));
    // The name is built from the entity's friendly name when it has one and from its title
    // otherwise, as for "PACS 1" above.
    EXPECT_EQ(rules[2].FriendlyName, "Auto accept C-GET from Front desk OCT");
    // Stored as well, so other readers of the file see them.
    EXPECT_NE(ReadKeyFile("DicomAutomationRules")->find("remote-retrieve-accept-pacs-1"), std::string::npos);

    // Deleting a managed rule while its source is still "auto" does not stick.
    EXPECT_TRUE(DicomConfigService::RemoveRegisteredDicomAutomationRule("remote-retrieve-accept-pacs-1"));
    // The removal reports success, yet the count is three again, because reading derives the
    // managed rule anew from the registry.
    EXPECT_EQ(DicomConfigService::GetRegisteredDicomAutomationRules().size(), 3u);

    // The policy decides whether a managed rule exists: once it is manual the rule disappears, and
    // the one for DEV2 moves up to index 1.
    pacs.RetrieveAcceptPolicy = "manual";
    DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(pacs);
    rules = DicomConfigService::GetRegisteredDicomAutomationRules();
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[1].RuleId, "remote-retrieve-accept-dev2");
    // Removing an entity takes its managed rule along and leaves the user's rule alone.
    DicomConfigService::RemoveRegisteredDicomRemoteApplicationEntity("DEV2");
    rules = DicomConfigService::GetRegisteredDicomAutomationRules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].RuleId, "nightly");
}

// The dashboard snapshot and every poll read the rules: a read derives the managed rules of
// the stored registry and leaves every file as it was.
TEST_F(DicomAutomationStoreTest, AReadOfTheRulesWritesNothing) {
    DicomConfigService::SaveRegisteredDicomAutomationRules({MakeRule("nightly")});
    // This entity goes straight into the settings file below. Saving it through the service would
    // store its managed rule as well, and a read would have nothing left to add.
    Entity pacs = Ae("PACS");
    pacs.RetrieveAcceptPolicy = "auto";
    // A registry whose managed rule is not stored yet.
    WriteKeyFile("DicomRemoteAeRegistry", "[" + pacs.ToJson().dump() + "]");
    // Maps each file's path to its content and time of last change. The time reveals a rewrite
    // with identical bytes, and the set of paths reveals files that were added or removed.
    const auto snapshot = [&] {
        std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(DataRoot())) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            files[e.path().string()] = {text.str(), std::filesystem::last_write_time(e.path())};
        }
        return files;
    };
    // The settings are written behind: what the set-up changed goes to disk first, and
    // whatever the reads changed would go to disk before the second look.
    ASSERT_TRUE(Platform::Storage::ApplicationData::FlushLocalSettings());
    const auto before = snapshot();
    // Only "nightly" is stored, so the second rule has to be derived at each read. Repeating the
    // read shows that the result does not build up: it stays at two rules.
    for (int i = 0; i < 3; ++i) {
        const auto rules = DicomConfigService::GetRegisteredDicomAutomationRules();
        ASSERT_EQ(rules.size(), 2u);
        EXPECT_EQ(rules[1].RuleId, "remote-retrieve-accept-pacs");
    }
    // Without this flush a change made by the reads could still be waiting in memory, and the
    // comparison would pass without having seen it.
    ASSERT_TRUE(Platform::Storage::ApplicationData::FlushLocalSettings());
    EXPECT_TRUE(snapshot() == before);
    // Confirms that the managed rule the reads returned is still absent from the stored list.
    EXPECT_EQ(ReadKeyFile("DicomAutomationRules")->find("remote-retrieve-accept"), std::string::npos);
}

TEST_F(DicomAutomationStoreTest, AUserRuleWithAManagedIdKeepsItsPlace) {
    // Same id, but no longer of the managed shape: the user's rule wins.
    Rule custom = MakeRule("remote-retrieve-accept-pacs", "pacs", "retain");
    // The manual trigger and the retain action set this rule apart from a managed one, which has
    // "on-retrieve" and "accept-into-talvane".
    custom.TriggerKind = "manual";
    DicomConfigService::SaveRegisteredDicomAutomationRules({custom});
    Entity pacs = Ae("PACS");
    pacs.RetrieveAcceptPolicy = "auto";
    DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities({pacs});
    auto rules = DicomConfigService::GetRegisteredDicomAutomationRules();
    // One rule, not two: no managed rule is derived when its id is already taken by a rule of the
    // user's.
    ASSERT_EQ(rules.size(), 1u);
    // The action identifies the survivor as the user's rule, with "retain" stored under its full
    // name "retain-only".
    EXPECT_EQ(rules[0].ActionKind, "retain-only");
}

TEST_F(DicomAutomationStoreTest, UpsertAndRemoveRulesAndProfiles) {
    DicomConfigService::SaveRegisteredDicomAutomationRules({MakeRule("a"), MakeRule("b")});
    // The second argument is the id the rule had before. " A " normalises to "a", so that rule is
    // replaced and not kept beside the new one, which is added at the end: "a", "b" becomes "b",
    // "c".
    auto rules = DicomConfigService::UpsertRegisteredDicomAutomationRule(MakeRule("C"), " A ");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].RuleId, "b");
    EXPECT_EQ(rules[1].RuleId, "c");
    // A rule the normalisation drops stores nothing for it but the list is rewritten.
    rules = DicomConfigService::UpsertRegisteredDicomAutomationRule(MakeRule("bad", "pacs", " "));
    EXPECT_EQ(rules.size(), 2u);
    // "--" normalises to an empty id, which matches no rule; an id that isn't stored gives false
    // as well.
    EXPECT_FALSE(DicomConfigService::RemoveRegisteredDicomAutomationRule("--"));
    EXPECT_FALSE(DicomConfigService::RemoveRegisteredDicomAutomationRule("missing"));
    // The id is normalised before the search, so "B" finds the stored "b" and leaves only "c".
    EXPECT_TRUE(DicomConfigService::RemoveRegisteredDicomAutomationRule("B"));
    EXPECT_EQ(DicomConfigService::GetRegisteredDicomAutomationRules().size(), 1u);

    // Sets a template because a profile without one is dropped, as the last check of this test
    // shows.
    auto profile = [](const std::string& id) {
        Profile p;
        p.ProfileId = id;
        p.TemplateId = "remote-pacs";
        return p;
    };
    // All three get a template from the helper, the one with the id "no-template" included, so
    // none of them is dropped.
    DicomConfigService::SaveRegisteredDicomAutomationProfiles({profile("old"), profile("keep"), profile("no-template")});
    auto profiles = DicomConfigService::UpsertRegisteredDicomAutomationProfile(profile("New One"), "OLD");
    // Still three: "old" is replaced by "new-one" at the end, while "keep" and "no-template" move
    // up.
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0].ProfileId, "keep");
    EXPECT_EQ(profiles[2].ProfileId, "new-one");
    EXPECT_EQ(profiles[2].DisplayName, std::nullopt);
    EXPECT_TRUE(DicomConfigService::RemoveRegisteredDicomAutomationProfile("keep"));
    // The result tells whether something was removed, so a second removal of the same id gives
    // false.
    EXPECT_FALSE(DicomConfigService::RemoveRegisteredDicomAutomationProfile("keep"));
    EXPECT_EQ(DicomConfigService::GetRegisteredDicomAutomationProfiles().size(), 2u);
    Profile noTemplate;
    noTemplate.ProfileId = "x";
    EXPECT_TRUE(DicomConfigService::NormalizeDicomAutomationProfiles({noTemplate}).empty());
}

// The configuration page, the dashboard and the rule runner edit the stores from their own
// threads; each edit reads the stored list and writes it back whole.
TEST_F(DicomAutomationStoreTest, ConcurrentEditsOfTheStoresKeepEveryChange) {
    constexpr int kThreads = 4;
    constexpr int kEdits = 8;
    std::vector<std::thread> threads;
    // Readers beside the writers, as the dashboard and the polls read while the page edits.
    std::atomic<bool> writing{true};
    // The results are not used; the thread is there so that reads overlap with the writes until
    // the flag is cleared.
    std::thread reader([&] {
        while (writing.load()) {
            DicomConfigService::GetRegisteredDicomAutomationRules();
            DicomConfigService::GetRegisteredDicomAutomationProfiles();
        }
    });
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads are running.
        threads.emplace_back([t] {
            for (int i = 0; i < kEdits; ++i) {
                // The names run from "t0-0" to "t3-7" without repeats, so no edit replaces another
                // and a smaller count at the end means that a change was lost.
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                DicomConfigService::UpsertRegisteredDicomAutomationRule(MakeRule(name));
                Entity ae = Ae(name);
                // Makes each entity bring a managed rule, so the edit of the registry affects the
                // list of rules that the other threads are editing.
                ae.RetrieveAcceptPolicy = "auto";
                DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(ae);
            }
        });
    }
    // The writers are joined before the flag is cleared, so the reader keeps going for as long as
    // any of them is still writing.
    for (std::thread& thread : threads) {
        thread.join();
    }
    writing = false;
    reader.join();
    // Four threads with eight edits each give 32 entities. The rules below come to 64, because
    // each edit adds one user rule and one managed rule.
    EXPECT_EQ(DicomConfigService::GetRegisteredDicomRemoteApplicationEntities().size(), size_t{kThreads * kEdits});
    // Each user rule and each managed rule of an auto-accept entry.
    EXPECT_EQ(DicomConfigService::GetRegisteredDicomAutomationRules().size(), size_t{2 * kThreads * kEdits});
}

} // namespace
} // namespace DicomHubTests
