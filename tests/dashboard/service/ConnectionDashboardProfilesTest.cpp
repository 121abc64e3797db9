/*
 * Covers the connection profile templates: how tracked records are merged with the built-in
 * definitions into rows, how validation state is rated, what proof text is derived from listener
 * and traffic, and how a draft record is created. Rows follow the templates, not the records, so a
 * template without a record still gets a row. Creating a profile goes through the persisted
 * settings, and the test resets the in-memory copy to check what was stored. Ages are measured
 * against the fixture's clock.
 */
#include "dashboard/service/DashboardFixture.h"

#include <gtest/gtest.h>

namespace DashboardTest {
namespace {

using S = ConnectionDashboardService;
using TalWinRT::DicomTrafficEventRow;

class ProfilesTest : public DashboardFixture {};

// Fills just the three fields the proof text is tested against: category, summary and detail.
DicomTrafficEventRow Event(const std::string& category, const std::string& summary, const std::string& detail) {
    DicomTrafficEventRow e;
    e.Category = category;
    e.Summary = summary;
    e.Detail = detail;
    return e;
}

TEST_F(ProfilesTest, TheSixTemplatesAndTheirRows) {
    // The order matters as well as the content, because the row checks below index definitions and
    // rows in parallel.
    const auto definitions = S::GetProfileDefinitions();
    std::vector<std::string> ids;
    for (const auto& d : definitions) ids.push_back(d.TemplateId);
    EXPECT_EQ(ids, (std::vector<std::string>{"zeiss-hfa3-forum-replacement", "inbound-device-push",
                                             "generic-remote-pacs-pull", "modality-worklist-provider",
                                             "storage-commitment-callback-peer", "move-destination-retrieve-target"}));
    EXPECT_EQ(S::FindProfileDefinition("mwl-driven-pull"), std::nullopt);
    // Lookup ignores case and outer spaces. The dereference relies on this template being known.
    EXPECT_EQ(S::FindProfileDefinition("  GENERIC-remote-pacs-pull ")->DisplayName, "Remote PACS query/retrieve");

    Profile worklist;
    worklist.ProfileId = "mwl";
    // The casing differs from the definition on purpose: the record must still be matched to its
    // template.
    worklist.TemplateId = "Modality-Worklist-Provider";
    worklist.DisplayName = "Front desk MWL";
    worklist.SetupStatus = "validated";
    worklist.LastValidationDetail = "one MWL query answered";
    worklist.LastValidationAt = Ago(3h);
    Profile pacs;
    pacs.TemplateId = "generic-remote-pacs-pull";
    pacs.SetupStatus = "failed";
    Profile push;
    push.TemplateId = "inbound-device-push";
    push.IsEnabled = false;

    // The records are passed in an order unlike that of the templates. They must land at rows 3, 2
    // and 1, with "Ready to set up" in the three rows that have no record.
    const auto rows = service.BuildProfileRows({worklist, pacs, push}, nullptr, {}, nullptr);
    ASSERT_EQ(rows.size(), 6u);
    struct Case {
        StatusKind Kind;
        const char* Label;
        const char* Action;
        bool Enabled, Exists;
    };
    // One entry per template, in definition order. Only the validated profile has its action
    // disabled, since nothing is left to continue. A disabled profile can still be continued.
    const Case cases[] = {
        {StatusKind::Idle, "Ready to set up", "Start setup", true, false},
        {StatusKind::Idle, "Disabled", "Continue setup", true, true},
        {StatusKind::Err, "Blocked", "Continue setup", true, true},
        {StatusKind::Ok, "Validated", "Profile tracked", false, true},
        {StatusKind::Idle, "Ready to set up", "Start setup", true, false},
        {StatusKind::Idle, "Ready to set up", "Start setup", true, false},
    };
    // The size check above keeps both definitions[i] and cases[i] within bounds.
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(*rows[i].TemplateId);
        EXPECT_EQ(rows[i].TemplateId, definitions[i].TemplateId);
        EXPECT_EQ(rows[i].Name, definitions[i].DisplayName);
        EXPECT_EQ(rows[i].StatusKind, cases[i].Kind);
        EXPECT_EQ(rows[i].StatusLabel, cases[i].Label);
        EXPECT_EQ(rows[i].PrimaryActionLabel, cases[i].Action);
        EXPECT_EQ(rows[i].IsPrimaryActionEnabled, cases[i].Enabled);
        EXPECT_EQ(rows[i].ProfileExists, cases[i].Exists);
        EXPECT_TRUE(rows[i].ProofDetail->starts_with("Listener not online")) << *rows[i].ProofDetail;
    }
    // The parts are display name, setup status, last validation detail and time. Three hours
    // before 10:00 AM gives 7:00 AM.
    EXPECT_EQ(rows[3].SetupDetail, "Front desk MWL | setup validated | one MWL query answered | Mar 10, 7:00 AM");
    // This record has only a setup status, so the other parts are skipped without leaving
    // separators.
    EXPECT_EQ(rows[2].SetupDetail, "setup failed");
    // No record exists for this template, so the definition's own text is used.
    EXPECT_EQ(rows[4].SetupDetail, definitions[4].SetupDetail);
    EXPECT_EQ(rows[3].SetupRoleKind, std::nullopt);
    EXPECT_EQ(rows[0].SetupRoleKind, "modality");
    // With no traffic, the observed counts are 0. The index and journal counts read "n/a" because
    // a null was passed for their source: unknown is kept apart from zero.
    EXPECT_EQ(rows[0].ProofDetail,
              "Listener not online | Test-exam gate: verify C-ECHO, then one HFA3 C-STORE before batch | Evidence: received "
              "observed 0, retained index n/a, accepted observed 0, cloud-confirmed index n/a, duplicate observed 0, "
              "conflict observed 0, commitments pending journal n/a, succeeded observed 0, failed observed 0 | Required "
              "proof: listener reachable, one HFA3 C-STORE sample, retained/cloud-confirmed row, duplicate/conflict "
              "disposition, and Storage Commitment callback.");
}

TEST_F(ProfilesTest, EvaluationOfTrackedRecords) {
    struct Case {
        const char* Name;
        std::optional<std::string> Setup, Last, At;
        StatusKind Kind;
        const char* Label;
    };
    // A succeeded last validation outweighs a failed setup status, and a failed one outweighs
    // "needs-validation". Case and outer spaces are ignored. A time that cannot be parsed counts
    // as now, so the profile stays validated, while 48 hours is too old and turns it Idle.
    for (const auto& c : std::vector<Case>{
             {"success test first", "failed", "succeeded", std::nullopt, StatusKind::Ok, "Validated"},
             {"unparsable time is now", " Validated ", std::nullopt, "whenever", StatusKind::Ok, "Validated"},
             {"validated long ago", "validated", std::nullopt, Ago(48h), StatusKind::Idle, "Not seen recently"},
             {"failed", "needs-validation", "FAILED", std::nullopt, StatusKind::Err, "Blocked"},
             {"new", "needs-validation", "needs-validation", std::nullopt, StatusKind::Warn, "Needs validation"},
         }) {
        Profile p;
        p.SetupStatus = c.Setup;
        p.LastValidationStatus = c.Last;
        p.LastValidationAt = c.At;
        const auto e = service.EvaluateProfile(&p);
        EXPECT_EQ(e.Kind, c.Kind) << c.Name;
        EXPECT_EQ(e.Label, c.Label) << c.Name;
    }
}

TEST_F(ProfilesTest, ProofDetailReadsTheListenerAndTheTraffic) {
    const auto definition = *S::FindProfileDefinition("storage-commitment-callback-peer");
    ListenerStatus running;
    running.State = ListenerState::Running;
    // The first event proves the commitment callback. The second mentions an accepted C-STORE, but
    // its category is not a receive category, so it must not count as receive traffic.
    const std::vector<DicomTrafficEventRow> traffic{
        Event("storage commitment", "N-EVENT-REPORT", "transactionUid=1.2 responseStatus=success delivered=True"),
        Event("Query/Retrieve", "c-store accepted", "not a receive category"),
    };
    EXPECT_EQ(S::BuildProfileProofDetail(definition, &running, traffic, nullptr),
              "Listener online | Storage Commitment callback observed | No recent receive disposition in traffic | " +
                  definition.ProofDetail);
    // The reverse case: a repository event counts as receive traffic even for a skipped duplicate,
    // but says nothing about a callback. The null listener reads as not online.
    const std::vector<DicomTrafficEventRow> receive{
        Event("Repository", "Duplicate", "stage=c-store-retained-preflight outcome=retained-duplicate-skipped")};
    EXPECT_EQ(S::BuildProfileProofDetail(definition, nullptr, receive, nullptr),
              "Listener not online | No recent commitment callback in traffic | Receive/disposition traffic observed | " +
                  definition.ProofDetail);
}

TEST_F(ProfilesTest, EnsureProfileCreatesOneTrackingRecordPerTemplate) {
    // The ID is given with spaces and in capitals, yet the result and the stored record carry the
    // template's own spelling.
    const auto created = service.EnsureProfileAsync("  ZEISS-HFA3-FORUM-REPLACEMENT ");
    EXPECT_TRUE(created.Succeeded);
    EXPECT_EQ(created.TemplateId, "zeiss-hfa3-forum-replacement");
    EXPECT_EQ(created.Status, "Draft profile created");
    EXPECT_EQ(created.Detail,
              "Created Zeiss HFA3 / FORUM replacement. Next validation: validate listener reachability, one HFA3 C-STORE "
              "sample, retained/cloud-confirmed disposition, duplicate/conflict handling, and corlane-cloud Storage "
              "Commitment callback before marking ready.");

    // Forces the following read to come from storage, so the test fails if the new record was only
    // kept in memory.
    DicomConfigService::ResetForTesting();
    const auto stored = DicomConfigService::GetRegisteredDicomAutomationProfiles();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].ProfileId, "zeiss-hfa3-forum-replacement");
    EXPECT_EQ(stored[0].DisplayName, "Zeiss HFA3 / FORUM replacement");
    EXPECT_EQ(stored[0].SetupStatus, "needs-validation");
    EXPECT_EQ(stored[0].LastValidationStatus, "needs-validation");
    // The creation time is stamped here in local time with its offset, although the status still
    // says that validation is needed.
    EXPECT_EQ(stored[0].LastValidationAt, "2025-03-10T10:00:00.0000000-04:00");
    EXPECT_EQ(stored[0].Notes, "Guided HFA3 / FORUM replacement profile shell created from Connections.");
    // Row 0 belongs to this template. The row is copied, so it outlives the temporary vector.
    const auto row = service.BuildProfileRows(stored, nullptr, {}, nullptr)[0];
    EXPECT_EQ(row.StatusKind, StatusKind::Warn);
    EXPECT_EQ(row.StatusLabel, "Needs validation");

    // A repeated call succeeds without adding a record, so callers may repeat it. The detail names
    // the template first and then the stored record, which here have the same display name.
    const auto again = service.EnsureProfileAsync("zeiss-hfa3-forum-replacement");
    EXPECT_TRUE(again.Succeeded);
    EXPECT_EQ(again.Status, "Profile already exists");
    EXPECT_EQ(again.Detail, "Zeiss HFA3 / FORUM replacement is already tracked as Zeiss HFA3 / FORUM replacement.");
    EXPECT_EQ(DicomConfigService::GetRegisteredDicomAutomationProfiles().size(), 1u);

    // An unknown template is refused: the trimmed ID is echoed back and the number of stored
    // profiles stays at 1.
    const auto unknown = service.EnsureProfileAsync(" mwl-driven-pull ");
    EXPECT_FALSE(unknown.Succeeded);
    EXPECT_EQ(unknown.TemplateId, "mwl-driven-pull");
    EXPECT_EQ(unknown.Status, "Profile unavailable");
    EXPECT_EQ(unknown.Detail, "This Connections build does not know how to create that profile template.");
    EXPECT_EQ(DicomConfigService::GetRegisteredDicomAutomationProfiles().size(), 1u);
}

TEST_F(ProfilesTest, ConnectionValidationNotes) {
    // The flag selects the wording: false reports a changed identity, true only updated details.
    // The template selects between its own text and the generic one.
    EXPECT_TRUE(S::BuildConnectionValidationDetail("zeiss-hfa3-forum-replacement", false).starts_with(
        "HFA3 connection identity changed from Connections setup."));
    EXPECT_TRUE(S::BuildConnectionValidationDetail(" ZEISS-hfa3-forum-replacement", true).starts_with(
        "HFA3 connection details updated."));
    EXPECT_EQ(S::BuildConnectionValidationDetail("inbound-device-push", false),
              "Connection identity changed from Connections setup. Run verification before using this connection for "
              "automation.");
    // A connection without a template is valid input and gets the generic text.
    EXPECT_EQ(S::BuildConnectionValidationDetail(std::nullopt, true),
              "Connection details updated. Re-run verification if this setup is being used for automation.");
}

} // namespace
} // namespace DashboardTest
