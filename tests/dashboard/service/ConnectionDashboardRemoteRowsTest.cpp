/*
 * Checks how the dashboard service turns remote DICOM entities and automation rules into row
 * texts, status kinds and capability slots. The first test saves entities to the register, loads
 * them back and builds rows from the loaded copies, because readiness is resolved against what is
 * registered. The others hand entities and rules straight to the service's static builders or to
 * BuildRemoteSourceRow. Expected times such as 9:00 AM for one hour ago rest on the fixture's
 * fixed clock, which stands at 10:00 AM on March 10. Expected strings are compared whole in most
 * places, so a changed separator or word in the service shows up here.
 */
#include "dashboard/service/DashboardFixture.h"

#include <gtest/gtest.h>

namespace DashboardTest {
namespace {

using S = ConnectionDashboardService;

class RemoteRowsTest : public DashboardFixture {
protected:
    // Takes the entity by value and returns the changed copy, so it can wrap an Ae(...) call in
    // one expression. The timestamp stays free text on purpose: one case passes a string that is
    // no date.
    static Entity Verified(Entity e, const std::string& at) {
        e.LastVerificationStatus = "verified";
        e.LastVerificationDetail = "echo ok";
        e.LastVerificationAt = at;
        return e;
    }
    // Leaves ProfileId and the LastRun fields unset, so a rule links by its source reference and
    // counts as never run until a test fills those in.
    static Rule LinkedRule(const std::string& id, const std::string& name, bool enabled, const std::string& source) {
        Rule r;
        r.RuleId = id;
        r.FriendlyName = name;
        r.IsEnabled = enabled;
        r.SourceReference = source;
        r.TriggerKind = "poll-interval";
        r.ActionKind = "remote-query-retrieve";
        return r;
    }
};

// Status, readiness and texts of registered entities, resolved through the landed settings
// service against the register on disk.
TEST_F(RemoteRowsTest, EntitiesThroughTheRegister) {
    // This entity is kept out of the saved list below and goes to the row builder directly,
    // further down.
    Entity untitled = Ae("", {"remote-query"});
    untitled.FriendlyName = "No title";
    // Carries three conflicting states at once: disabled, marked offline and failed. The expected
    // label is Disabled, which pins that this state outranks the other two.
    Entity disabled = Ae("DISABLED", {"remote-query"});
    disabled.IsEnabled = false;
    disabled.IsMarkedOffline = true;
    disabled.LastVerificationStatus = "failed";
    Entity offline = Ae("OFFLINE", {"remote-query"});
    offline.IsMarkedOffline = true;
    // A failed echo does not take readiness away: the row turns to Err, yet its short detail still
    // says Query/Retrieve ready.
    Entity failed = Ae("FAILED", {"remote-query", "remote-retrieve"});
    failed.LastVerificationStatus = "association-rejected";
    // The echo is fresh, but the preferred model is patient-root, which the resolver refuses for
    // queries. Verified without being query-ready gives Partial, because this entity is configured
    // for queries.
    Entity partial = Verified(Ae("PARTIAL", {"remote-query"}), Ago(1h));
    partial.PreferredQueryModels = {"patient-root"};
    // Allowed nothing but verification, so a recent echo is enough for Ready although the entity
    // is not query-ready. Compare PARTIAL, where a configured query service that cannot be used
    // lowers the status to Warn.
    Entity echoOnly = Verified(Ae("ECHOONLY", {"verification"}), Ago(5min));
    // Thirty hours is past the age at which a verification still counts as recent, while the two
    // hours of READY are within it. Moving either value across that limit changes the expected
    // label.
    Entity stale = Verified(Ae("STALE", {"verification"}), Ago(30h));
    // A verification time that cannot be parsed gives neither Ready nor Not seen recently. The row
    // falls back to a plain Verified with an Idle kind.
    Entity undated = Verified(Ae("UNDATED", {"verification"}), "sometime");
    Entity ready = Verified(Ae("READY", {"remote-query", "remote-retrieve"}), Ago(2h));
    ready.UseTls = true;
    ready.ObservedServices = {"verification"};
    ready.PreferredQueryModels = {"study-root"};
    // The blanks around the note are deliberate: both the detail text and the row's Notes are
    // expected to come out trimmed.
    ready.Notes = " archive ";
    Entity configured = Ae("CONFIGURED", {"remote-query", "remote-retrieve"});
    Entity bare = Ae("BARE");
    // The order of this list matters. The cases table is matched to it by position, and the detail
    // checks below pick index 0 for DISABLED, 3 for PARTIAL and 7 for READY, so a new entity
    // belongs at the end of both lists.
    DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities(
        {disabled, offline, failed, partial, echoOnly, stale, undated, ready, configured, bare});
    const auto registered = DicomConfigService::LoadPersistedDicomRemoteApplicationEntities(true);

    // Metric names the services that are usable, not those configured: OFFLINE is allowed
    // remote-query yet expects No services, and PARTIAL expects C-ECHO alone because its query is
    // refused.
    struct Case {
        const char* Title;
        StatusKind Kind;
        const char* Label;
        const char* ShortDetail;
        const char* Metric;
    };
    const Case cases[] = {
        {"DISABLED", StatusKind::Idle, "Disabled", "C-ECHO failed | Not query-ready", "No services"},
        {"OFFLINE", StatusKind::Warn, "Offline", "C-ECHO not run | Not query-ready", "No services"},
        {"FAILED", StatusKind::Err, "Verify failed", "C-ECHO failed | Query/Retrieve ready", "Query / Retrieve"},
        {"PARTIAL", StatusKind::Warn, "Partial", "C-ECHO verified | Not query-ready", "C-ECHO"},
        {"ECHOONLY", StatusKind::Ok, "Ready", "C-ECHO verified | Not query-ready", "C-ECHO"},
        {"STALE", StatusKind::Idle, "Not seen recently", "C-ECHO verified | Not query-ready", "C-ECHO"},
        {"UNDATED", StatusKind::Idle, "Verified", "C-ECHO verified | Not query-ready", "C-ECHO"},
        {"READY", StatusKind::Ok, "Ready", "C-ECHO verified | Query/Retrieve ready", "C-ECHO / Query / Retrieve"},
        {"CONFIGURED", StatusKind::Idle, "Configured", "C-ECHO not run | Query/Retrieve ready", "Query / Retrieve"},
        {"BARE", StatusKind::Idle, "Needs verification", "C-ECHO not run | Not query-ready", "No services"},
    };
    // Fatal on purpose, since the loop indexes cases by the position in registered and must not
    // run past the table when the register returns another number of entries.
    ASSERT_EQ(registered.size(), std::size(cases));
    for (size_t i = 0; i < registered.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.Title);
        // The empty rule list keeps automation out of these rows, so what differs between them
        // comes from the entity and its readiness.
        const auto row = service.BuildRemoteSourceRow(&registered[i], {}, nullptr, nullptr, nullptr);
        EXPECT_EQ(row.StatusKind, c.Kind);
        EXPECT_EQ(row.StatusLabel, c.Label);
        EXPECT_EQ(row.ShortDetail, c.ShortDetail);
        EXPECT_EQ(row.MetricText, c.Metric);
        EXPECT_EQ(row.Kind, "remote-source");
        EXPECT_TRUE(row.IsRemoteSource);
        EXPECT_FALSE(row.HasHfa3HistoricalExportSurface);
    }

    // The register keeps no entry without an AE title; such an entity never resolves.
    const auto untitledRow = service.BuildRemoteSourceRow(&untitled, {}, nullptr, nullptr, nullptr);
    // Without a title the friendly name still serves as the row's name, and readiness gives
    // missing-ae-title as the reason for both query and retrieve.
    EXPECT_EQ(untitledRow.StatusLabel, "Needs verification");
    EXPECT_EQ(untitledRow.Name, "No title");
    EXPECT_NE(untitledRow.Detail->find("Readiness query missing-ae-title, retrieve missing-ae-title"), std::string::npos);
    // The two reasons differ. Query is an allowed service but fails on its model, while retrieve
    // is not among the allowed services at all.
    EXPECT_EQ(S::BuildRemoteSourceDetail(&registered[3]),
              "Enabled | Readiness query query-model-not-allowed, retrieve service-not-allowed | C-ECHO verified (echo ok) "
              "at Mar 10, 9:00 AM | Configured services remote-query | Query models patient-root");
    // Holds the optional parts as well, which fixes their order: TLS comes right after the enabled
    // state, observed contexts follow the configured services, and the notes close the text.
    EXPECT_EQ(S::BuildRemoteSourceDetail(&registered[7]),
              "Enabled | DICOM-TLS | Readiness query ready, retrieve ready | C-ECHO verified (echo ok) at Mar 10, 8:00 AM | "
              "Configured services remote-query, remote-retrieve | Observed contexts verification | Query models "
              "study-root | archive");
    // The entity is also marked offline, but both readiness reasons name the disabled state, in
    // line with the order of precedence in the status label. No echo time appears because none was
    // recorded.
    EXPECT_EQ(S::BuildRemoteSourceDetail(&registered[0]),
              "Disabled | Marked offline | Readiness query destination-disabled, retrieve destination-disabled | C-ECHO "
              "failed | Configured services remote-query | Query models not configured");

    const auto readyRow = service.BuildRemoteSourceRow(&registered[7], {}, nullptr, nullptr, nullptr);
    EXPECT_EQ(readyRow.Name, "READY");
    // Host and port come from the Ae helper, as this test sets neither. The expected text shows
    // the host:port form.
    EXPECT_EQ(readyRow.Endpoint, "127.0.0.1:104");
    EXPECT_EQ(readyRow.LastActivityText, "Mar 10, 8:00 AM");
    EXPECT_TRUE(readyRow.AllowsRemoteQuery);
    EXPECT_TRUE(readyRow.AllowsRemoteRetrieve);
    EXPECT_FALSE(readyRow.AllowsMoveDestination);
    EXPECT_TRUE(readyRow.UseTls);
    EXPECT_EQ(readyRow.StorageCommitmentDurabilityPolicy, "local-retained");
    EXPECT_EQ(readyRow.Notes, "archive");

    // Not registered at all: the resolver cannot find it.
    const Entity nowhere = Ae("NOWHERE");
    const auto unknown = S::ResolveRemoteSourceReadiness(&nowhere);
    EXPECT_EQ(unknown.QueryDetail, "unknown-destination");
    // A null entity is a valid input: the builder returns a row of placeholder texts instead of
    // failing.
    const auto missing = service.BuildRemoteSourceRow(nullptr, {}, nullptr, nullptr, nullptr);
    EXPECT_EQ(missing.StatusLabel, "Unknown");
    EXPECT_EQ(missing.Name, "Remote source");
    EXPECT_EQ(missing.Endpoint, "Endpoint not configured");
    EXPECT_EQ(missing.Detail, "No remote source details are available.");
    EXPECT_EQ(missing.LastActivityText, "No verification run recorded");
}

TEST_F(RemoteRowsTest, RolesAndEndpoints) {
    struct Case {
        std::optional<std::string> Role;
        std::vector<std::string> Allowed;
        const char* RoleKind;
        const char* Label;
        const char* Direction;
    };
    // The allowed services can override the stored role. A stored pacs with nothing but the
    // commitment callback is shown as a modality, and with callback, query and retrieve together
    // as a peer; callback plus query alone leaves it a pacs. Role words are matched after trimming
    // and without regard to case, and a missing role falls back to pacs.
    for (const auto& c : std::vector<Case>{
             {"pacs", {"storage-commitment-callback"}, "modality", "Modality / scanner", "Inbound"},
             {"pacs", {"storage-commitment-callback", "remote-query", "remote-retrieve"}, "peer", "Peer workstation",
              "Bidirectional"},
             {"pacs", {"storage-commitment-callback", "remote-query"}, "pacs", "PACS / archive", "Outbound"},
             {" Modality-Device ", {"remote-query"}, "modality", "Modality / scanner", "Inbound"},
             {"commitment-peer", {}, "peer", "Peer workstation", "Bidirectional"},
             {std::nullopt, {}, "pacs", "PACS / archive", "Outbound"},
         }) {
        Entity e = Ae("X", c.Allowed);
        e.SourceRole = c.Role;
        EXPECT_EQ(S::BuildRoleKind(&e), c.RoleKind);
        EXPECT_EQ(S::BuildRemoteSourceRoleLabel(&e), c.Label);
        EXPECT_EQ(S::BuildRemoteSourceDirectionLabel(&e), c.Direction);
    }
    // A port of zero or below is left out, so the host stands alone without a colon.
    EXPECT_EQ(S::BuildEndpoint("pacs", 0), "pacs");
    EXPECT_EQ(S::BuildEndpoint("pacs", -1), "pacs");
}

TEST_F(RemoteRowsTest, CapabilitySlotsAndServiceLists) {
    Entity observedOnly = Ae("OBS");
    // The third entry repeats the first in other letter case. The service list is expected to drop
    // it and keep the spelling seen first.
    observedOnly.ObservedServices = {"remote-query", "verification", "Remote-Query"};
    TalWinRT::ConnectionDashboardRow row;
    S::ApplyRemoteSourceCapabilities(&row, &observedOnly);
    // A query context that was observed but not configured is Pending, whereas an observed
    // verification context is Ok without any configuration.
    EXPECT_EQ(row.QueryCapabilityKind, StatusKind::Pending);
    EXPECT_EQ(row.QueryCapabilityLabel, "Context observed");
    EXPECT_EQ(row.QueryCapabilityText, "C-FIND Context observed");
    EXPECT_EQ(row.VerificationCapabilityKind, StatusKind::Ok);
    EXPECT_EQ(row.VerificationCapabilityText, "C-ECHO Observed");
    EXPECT_EQ(row.RetrieveCapabilityKind, StatusKind::Idle);
    EXPECT_EQ(row.RetrieveCapabilityText, "C-GET Not configured");
    EXPECT_EQ(S::BuildServiceList(&observedOnly), "Observed contexts remote-query, verification");

    Entity configured = Ae("CFG", {"storage-commitment-callback", "move-destination", "remote-retrieve"});
    // Both services are configured and observed, yet the outcomes differ: storage commitment
    // becomes Ok, while a move destination stays Pending as configured. Retrieve is configured
    // without being observed and is Pending as well.
    configured.ObservedServices = {"move-destination", "storage-commitment-callback"};
    configured.ObservedQueryModels = {"study-root"};
    configured.PreferredQueryModels = {"patient-root"};
    configured.LastVerificationStatus = "timeout";
    configured.LastVerificationDetail = "no answer";
    // The capabilities are written into an existing row, so it is cleared first; otherwise values
    // from the previous entity could pass for results of this call.
    row = {};
    S::ApplyRemoteSourceCapabilities(&row, &configured);
    EXPECT_EQ(row.StorageCommitmentCapabilityKind, StatusKind::Ok);
    EXPECT_EQ(row.StorageCommitmentCapabilityText, "Commitment Observed");
    EXPECT_EQ(row.MoveDestinationCapabilityKind, StatusKind::Pending);
    EXPECT_EQ(row.MoveDestinationCapabilityText, "C-MOVE Destination configured");
    EXPECT_EQ(row.RetrieveCapabilityKind, StatusKind::Pending);
    EXPECT_EQ(row.RetrieveCapabilityLabel, "Configured");
    EXPECT_EQ(row.VerificationCapabilityKind, StatusKind::Err);
    EXPECT_EQ(row.VerificationCapabilityLabel, "C-ECHO failed");
    // The text carries the raw status word and its detail, while the label above folds a timeout
    // into the general C-ECHO failed.
    EXPECT_EQ(row.VerificationCapabilityText, "C-ECHO timeout (no answer)");
    // Observed query models win over preferred ones: patient-root is configured here but does not
    // appear.
    EXPECT_EQ(S::BuildQueryModelList(&configured), "Query models study-root");
    EXPECT_EQ(S::BuildServiceList(&configured),
              "Configured services storage-commitment-callback, move-destination, remote-retrieve | Observed contexts "
              "move-destination, storage-commitment-callback");
    const Entity none = Ae("NONE");
    EXPECT_EQ(S::BuildServiceList(&none), "Services not configured");
}

TEST_F(RemoteRowsTest, LinkedRulesAndTheirLatestRun) {
    Entity entity = Ae("HFA", {"remote-query"});
    entity.ProfileId = "site-profile";
    entity.RetrieveAcceptPolicy = "auto";
    // Five of the six rules link to HFA: r1, r2, r4 and r6 by source reference, ignoring case and
    // outer blanks, and r3 through its profile. r5 points elsewhere and must stay out.
    std::vector<Rule> rules{
        LinkedRule("r1", "zeta pull", true, "hfa"),
        LinkedRule("r2", "alpha pull", false, "HFA"),
        LinkedRule("r3", "", true, "OTHER"),
        LinkedRule("r4", "Beta pull", true, " HFA "),
        LinkedRule("r5", "unrelated", true, "OTHER"),
        LinkedRule("r6", "gamma", false, "hfa"),
    };
    // Gives r3 a second way to link. Its source reference is OTHER, so the same rule belongs to
    // HFA by profile here and to OTHER by reference at the end of the test.
    rules[2].ProfileId = "SITE-PROFILE";
    rules[0].LastRunAt = "2025-03-10T12:00:00.0000000Z";
    rules[0].LastRunStatus = "completed";
    rules[0].LastRunDetail = "2 studies skipped";
    rules[5].LastRunAt = "2025-03-10T13:00:00.0000000Z";
    rules[5].LastRunStatus = "failed";
    rules[5].LastRunDetail = "association rejected";
    // The newest run of all sits on the unlinked r5. If the link filter were skipped, this run
    // would displace the 13:00 run of r6.
    rules[4].LastRunAt = "2025-03-10T13:30:00.0000000Z";

    EXPECT_EQ(S::FindAllLinkedAutomationRules(&entity, rules).size(), 5u);
    const auto row = service.BuildRemoteSourceRow(&entity, rules, nullptr, nullptr, nullptr);
    // The heading counts the rules it lists, not all five that are linked. Enabled rules come
    // first, sorted by name without regard to case: Beta pull, r3 (its id stands in for the empty
    // name), zeta pull. The first two are shown. Sorting by name alone would have put the disabled
    // alpha pull on top.
    EXPECT_EQ(row.LinkedRulesHeading, "LINKED AUTOMATION RULES - 2");
    EXPECT_EQ(row.LinkedRulesPrimaryText, "Beta pull | r3");
    EXPECT_EQ(row.LinkedRulesDetailText,
              "Enabled poll-interval -> remote-query-retrieve | Enabled poll-interval -> remote-query-retrieve");
    EXPECT_EQ(row.AuditPreviewDetail,
              "Audit table linkage is not implemented yet. C-ECHO audit paths are shown after Verify now.");
    // The latest run among all five linked rules decides, disabled ones included.
    EXPECT_EQ(row.RuleRunKind, StatusKind::Err);
    EXPECT_EQ(row.RuleRunLabel, "Failed");
    // The run was stored as 13:00 UTC and is shown in local time, four hours behind on this date.
    EXPECT_EQ(row.RuleRunDetail, "gamma | Mar 10, 9:00 AM | failed | association rejected");
    EXPECT_EQ(row.AcceptPolicyKind, StatusKind::Ok);
    EXPECT_EQ(row.AcceptPolicyLabel, "Auto accept");

    // Equal run times: the rule that comes first in the register decides.
    rules[5].LastRunAt = rules[0].LastRunAt;
    const auto tie = service.BuildRemoteSourceRow(&entity, rules, nullptr, nullptr, nullptr);
    EXPECT_EQ(tie.RuleRunKind, StatusKind::Warn);
    EXPECT_EQ(tie.RuleRunLabel, "Review");

    Entity lonely = Ae("LONELY");
    const auto none = service.BuildRemoteSourceRow(&lonely, rules, nullptr, nullptr, nullptr);
    EXPECT_EQ(none.LinkedRulesHeading, "LINKED AUTOMATION RULES - NONE");
    EXPECT_EQ(none.LinkedRulesPrimaryText, "No rules linked to this AE/profile");
    EXPECT_EQ(none.LinkedRulesDetailText,
              "Rules editor linkage is pending; existing configured rules did not reference this connection.");
    // No linked rule at all is told apart from linked rules that never ran, which read Not run at
    // the end of this test.
    EXPECT_EQ(none.RuleRunLabel, "No rule");
    EXPECT_EQ(none.RuleRunDetail, "No remote Query/Retrieve rule currently links to this source or profile.");
    EXPECT_EQ(none.AcceptPolicyKind, StatusKind::Warn);
    EXPECT_EQ(none.AcceptPolicyLabel, "Manual review");

    const Entity other = Ae("OTHER");
    // What remains for OTHER is r5, which has a run time but neither status nor detail, and that
    // is enough for Recorded.
    rules[0].LastRunAt = rules[5].LastRunAt = std::nullopt;
    const auto notRun = service.BuildRemoteSourceRow(&other, rules, nullptr, nullptr, nullptr);
    EXPECT_EQ(notRun.RuleRunLabel, "Recorded");
    // With the last run time gone, the detail falls back to the count of linked rules, here r3 and
    // r5.
    rules[4].LastRunAt = std::nullopt;
    const auto unrun = service.BuildRemoteSourceRow(&other, rules, nullptr, nullptr, nullptr);
    EXPECT_EQ(unrun.RuleRunLabel, "Not run");
    EXPECT_EQ(unrun.RuleRunDetail, "2 linked rule(s), no recorded run yet.");
}

TEST_F(RemoteRowsTest, RuleRunWords) {
    struct Case {
        std::optional<std::string> Status, Detail, At;
        StatusKind Kind;
        const char* Label;
    };
    // Status and detail are judged together and without regard to case. A failure word in the
    // detail outweighs a milder status, so "warning: partial" with "then FAILED" is Failed, and
    // skipped work turns completed into Review. Detail text alone, without status or time, does
    // not count as a run, while a time alone gives Recorded.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, "anything", std::nullopt, StatusKind::Idle, "No run"},
             {"warning: partial", "then FAILED", std::nullopt, StatusKind::Err, "Failed"},
             {"source unavailable", std::nullopt, std::nullopt, StatusKind::Err, "Failed"},
             {"completed", "3 instances skipped", std::nullopt, StatusKind::Warn, "Review"},
             {"Succeeded", std::nullopt, std::nullopt, StatusKind::Ok, "Succeeded"},
             {"done", "2 retained", std::nullopt, StatusKind::Ok, "Succeeded"},
             {std::nullopt, std::nullopt, "2025-03-10T12:00:00Z", StatusKind::Idle, "Recorded"},
         }) {
        Rule r;
        r.LastRunStatus = c.Status;
        r.LastRunDetail = c.Detail;
        r.LastRunAt = c.At;
        const auto e = S::EvaluateRuleRun(&r);
        EXPECT_EQ(e.Kind, c.Kind) << c.Label;
        EXPECT_EQ(e.Label, c.Label);
    }
    // Null stands for no rule and yields the same label as a rule without a run.
    EXPECT_EQ(S::EvaluateRuleRun(nullptr).Label, "No run");
    EXPECT_EQ(S::BuildRuleRunDetail(nullptr), "No automation rule run has been recorded yet.");
}

} // namespace
} // namespace DashboardTest
