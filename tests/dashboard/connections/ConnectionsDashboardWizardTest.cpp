/*
 * Drives the page's add-connection overlay through its buttons and text boxes, with the fake
 * service answering verify and create calls. The overlay has two steps: a role is chosen in the
 * first, which presets direction, services and placeholders, and the device is identified in the
 * second, where Next saves. The tests follow what the boxes hold into the draft built from them,
 * and what the service returns back into the badge, the status line and the overlay's visibility.
 * A verification is remembered between these actions and joins the draft only while it still fits
 * the entered endpoint.
 */
#include "ConnectionsDashboardPageFixture.h"

#include <gmock/gmock.h>

namespace ConnDashTest {
namespace {

using ::testing::ElementsAre;

// Opens the page and presses the add-connection button before each test, so the tests begin at
// step 1 with no role chosen.
class Wizard : public PageFixture {
protected:
    void SetUp() override {
        PageFixture::SetUp();
        // Set before the page is opened, so that the rows are there for whatever the page loads on
        // opening.
        service->snapshot = [] { return SnapshotOf({Listener(), Remote("PACS1", "Office PACS")}); };
        page = Open(std::string("add:"));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use page
        // without checking it.
        ASSERT_NE(page, nullptr);
        page->AddConnectionButton_Click();
    }
    // Replaces the whole text of the box; nothing is appended.
    void Type(const std::shared_ptr<Platform::Xaml::TextBox>& box, const std::string& text) { box->Text(text); }
    // The order is query, retrieve, move destination, storage commitment. The expected lists in
    // the tests rely on it.
    std::vector<bool> Services() const {
        return {page->AddConnectionRemoteQueryCheckBox->IsChecked(), page->AddConnectionRemoteRetrieveCheckBox->IsChecked(),
                page->AddConnectionMoveDestinationCheckBox->IsChecked(),
                page->AddConnectionStorageCommitmentCheckBox->IsChecked()};
    }
    // A badge without a label reads as an empty string.
    std::string BadgeLabel() const { return page->AddConnectionStepVerifyBadge->Label().value_or(""); }

    std::shared_ptr<ConnectionsDashboardPage> page;
};

// The given role must equal a known kind after trimming and lower-casing. "scanner" is therefore
// no modality here, unlike in VM::ResolveDetailRoleKind, which looks for words inside the text.
TEST_F(Wizard, RolesAreTrimmedAndLowerCasedWithThePacsDefaultsForAnythingElse) {
    const struct {
        const char* given;
        const char* role;
        const char* roleText;
        const char* direction;
        const char* aePlaceholder;
        std::vector<bool> services;
    } cases[] = {
        {" MODALITY ", "modality", "Modality / scanner", "Inbound", "STOREER", {false, false, false, true}},
        {"Peer", "peer", "Peer workstation", "Bidirectional", "PEERAE", {true, true, true, true}},
        {"pacs", "pacs", "PACS / archive", "Outbound", "PACS", {true, true, true, false}},
        {"", "pacs", "PACS / archive", "Outbound", "PACS", {true, true, true, false}},
        {"scanner", "pacs", "PACS / archive", "Outbound", "PACS", {true, true, true, false}},
    };
    // The cases share one page, so a role must clear boxes as well as tick them: peer ticks
    // storage commitment and the pacs case after it has to untick it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        page->ApplyAddConnectionRole(std::string(c.given));
        EXPECT_EQ(page->AddConnectionRoleKind(), c.role);
        EXPECT_EQ(page->AddConnectionRoleTextBox->Text(), c.roleText);
        EXPECT_EQ(page->GetSelectedDirectionText(), c.direction);
        EXPECT_EQ(page->AddConnectionAeTitleTextBox->PlaceholderText(), c.aePlaceholder);
        EXPECT_EQ(Services(), c.services);
    }
    // The status line comes from the last case, "scanner", and shows that a fallback is worded
    // like a chosen PACS role.
    EXPECT_EQ(page->AddConnectionStatusText->Text(),
              "PACS connections default to query/retrieve services with manual acceptance.");
}

TEST_F(Wizard, StepsMoveByRoleButtonNextAndBack) {
    EXPECT_EQ(page->AddConnectionStep(), 1);
    EXPECT_EQ(page->AddConnectionOverlay->Visibility(), Visibility::Visible);
    EXPECT_EQ(page->AddConnectionTitleText->Text(), "Add connection");
    EXPECT_EQ(page->AddConnectionVerifyButton->Visibility(), Visibility::Collapsed);
    EXPECT_FALSE(page->AddConnectionBackButton->IsEnabled());
    // Next without a role stays on step 1 and explains why.
    Click(*page, page->AddConnectionNextButton_Click());
    EXPECT_EQ(page->AddConnectionStep(), 1);
    EXPECT_EQ(page->AddConnectionStatusText->Text(), "Choose a connection role first.");

    // A role button both sets the role and moves on, so no press of Next is needed. On step 2 the
    // same Next button becomes the save button.
    page->AddPeerRoleButton->PerformClick();
    EXPECT_EQ(page->AddConnectionStep(), 2);
    EXPECT_EQ(page->AddConnectionRoleKind(), "peer");
    EXPECT_EQ(page->AddConnectionTitleText->Text(), "Identify the device");
    EXPECT_EQ(page->AddConnectionNextButton->Content(), "Save connection");
    EXPECT_EQ(page->AddConnectionStepTwoBadge->Kind(), StatusKind::Ok);
    page->AddConnectionBackButton_Click();
    EXPECT_EQ(page->AddConnectionStep(), 1);
    EXPECT_EQ(page->AddConnectionRoleKind(), "peer") << "nothing is cleared";
    // The role survived going back, so Next now advances where it was refused before.
    Click(*page, page->AddConnectionNextButton_Click());
    EXPECT_EQ(page->AddConnectionStep(), 2);
    Grab("ConnectionsDashboardPage-wizard.png");

    // Cancel keeps what was entered; the next add-connection press resets it.
    Type(page->AddConnectionHostTextBox, "pacs.local");
    page->CancelAddConnectionButton_Click();
    EXPECT_EQ(page->AddConnectionOverlay->Visibility(), Visibility::Collapsed);
    EXPECT_EQ(page->AddConnectionHostTextBox->Text(), "pacs.local");
    page->AddConnectionButton_Click();
    // The reset happens on opening, not on cancelling: the host is emptied, the port returns to
    // 104 and the role is unset again.
    EXPECT_EQ(page->AddConnectionHostTextBox->Text(), "");
    EXPECT_EQ(page->AddConnectionPortTextBox->Text(), "104");
    EXPECT_EQ(page->AddConnectionRoleKind(), std::nullopt);
}

// The result of the echo belongs to the endpoint that was tested. Changing the host or port takes
// it out of the draft, while name, notes and services may change freely.
TEST_F(Wizard, AVerificationTravelsWithTheDraftOnlyWhileAETitleHostAndPortStay) {
    page->AddPacsRoleButton->PerformClick();
    Type(page->AddConnectionAeTitleTextBox, "NEWPACS");
    Type(page->AddConnectionHostTextBox, "pacs.local");
    Type(page->AddConnectionPortTextBox, "11112");
    Click(*page, page->AddConnectionVerifyButton_Click());
    EXPECT_EQ(BadgeLabel(), "Verified");
    EXPECT_EQ(page->AddConnectionStepVerifyBadge->Kind(), StatusKind::Ok);
    EXPECT_EQ(page->AddConnectionStatusText->Text(), "C-ECHO verified | draft echo ok");
    EXPECT_TRUE(page->AddConnectionNextButton->IsEnabled());

    // Builds a new draft on each call, so it reflects the boxes as they are at that moment.
    const auto carries = [&] { return page->BuildConnectionDraftFromWizard().LastVerificationStatus.has_value(); };
    Type(page->AddConnectionNameTextBox, "Renamed");
    Type(page->AddConnectionNotesTextBox, "upstairs");
    page->AddConnectionRemoteQueryCheckBox->IsChecked(false);
    // The comparison trims and ignores case, so this is still the verified pacs.local, although
    // the draft keeps the text exactly as typed.
    Type(page->AddConnectionHostTextBox, "  PACS.LOCAL ");
    EXPECT_TRUE(carries());
    const auto draft = page->BuildConnectionDraftFromWizard();
    EXPECT_EQ(draft.Host, "  PACS.LOCAL ") << "the boxes' texts as typed";
    EXPECT_EQ(draft.ObservedCapabilitiesAt, draft.LastVerificationAt);
    // "verification" is in the list without being one of the four boxes read by Services(). Query
    // is missing because it was unticked above, and storage commitment because the PACS role
    // leaves it off.
    EXPECT_THAT(draft.AllowedServices, ElementsAre("verification", "remote-retrieve", "move-destination"));
    Type(page->AddConnectionPortTextBox, "104");
    EXPECT_FALSE(carries());
    // The verified port is restored first, so that the changed host alone accounts for the next
    // refusal.
    Type(page->AddConnectionPortTextBox, "11112");
    Type(page->AddConnectionHostTextBox, "other.local");
    EXPECT_FALSE(carries());

    // Moving between the steps keeps the stored badge.
    page->AddConnectionBackButton_Click();
    Click(*page, page->AddConnectionNextButton_Click());
    // The host still reads other.local here, so the badge is kept apart from the check that
    // decides whether the draft carries the verification.
    EXPECT_EQ(BadgeLabel(), "Verified");

    // Letters in the port: an endpoint without port, and port 0.
    Type(page->AddConnectionPortTextBox, "abc");
    Type(page->AddConnectionHostTextBox, "");
    // The empty host is replaced by the word "host", and with port 0 no port is appended.
    EXPECT_EQ(ConnectionsDashboardPage::BuildDraftEndpointText(page->BuildConnectionDraftFromWizard()), "host");
    EXPECT_EQ(page->BuildConnectionDraftFromWizard().Port, 0);
}

// A failed echo gives a Warn badge and not an error, since the connection may still be saved. The
// status line joins the fixed sentence, the trimmed status, the detail and the audit folder,
// leaving out parts that are absent.
TEST_F(Wizard, VerificationOutcomesSetTheBadgeAndStatusLine) {
    page->AddModalityRoleButton->PerformClick();
    Type(page->AddConnectionAeTitleTextBox, "HFA3");
    Type(page->AddConnectionHostTextBox, "10.0.0.9");
    service->verifyDraft = [](const ConnectionDashboardConnectionDraft*) {
        ConnectionDashboardVerifyResult r;
        r.Attempted = true;
        r.Status = " association-rejected ";
        r.Detail = "called AE not recognised";
        r.AuditFolderPath = "/audit/1";
        return r;
    };
    Click(*page, page->AddConnectionVerifyButton_Click());
    EXPECT_EQ(BadgeLabel(), "Not verified");
    EXPECT_EQ(page->AddConnectionStepVerifyBadge->Kind(), StatusKind::Warn);
    EXPECT_EQ(page->AddConnectionStatusText->Text(),
              "C-ECHO did not verify. You can save and try again later. | association-rejected | called AE not recognised | "
              "Audit: /audit/1");

    service->verifyDraft = [](const ConnectionDashboardConnectionDraft*) -> ConnectionDashboardVerifyResult {
        throw std::runtime_error("no route to host");
    };
    Click(*page, page->AddConnectionVerifyButton_Click());
    // The view model turns the failure into a result; the overlay shows that result.
    EXPECT_EQ(BadgeLabel(), "Not verified");
    // The exception's text becomes the detail next to a status of verify-failed. No audit folder
    // is known, so that part is missing.
    EXPECT_EQ(page->AddConnectionStatusText->Text(),
              "C-ECHO did not verify. You can save and try again later. | verify-failed | no route to host");
    // A missing result has a sentence of its own, separate from the one for an echo that failed.
    EXPECT_EQ(ConnectionsDashboardPage::BuildDraftVerifyStatusText(std::nullopt),
              "C-ECHO finished without a result. You can save and try again later.");
}

TEST_F(Wizard, AFailedSaveKeepsTheOverlayFilledAndASuccessClosesIt) {
    page->AddPacsRoleButton->PerformClick();
    Type(page->AddConnectionAeTitleTextBox, "NEWPACS");
    Type(page->AddConnectionHostTextBox, "pacs.local");
    // A refusal that arrives as a normal result: the overlay shows its Detail, not its Status, and
    // the entries stay for another try.
    service->create = [](const ConnectionDashboardConnectionDraft*) {
        ConnectionDashboardConnectionActionResult r;
        r.Status = "Connection not saved";
        r.Detail = "A connection with AE title NEWPACS already exists.";
        return r;
    };
    Click(*page, page->AddConnectionNextButton_Click());
    EXPECT_EQ(page->AddConnectionOverlay->Visibility(), Visibility::Visible);
    EXPECT_EQ(page->AddConnectionStatusText->Text(), "A connection with AE title NEWPACS already exists.");
    EXPECT_EQ(page->AddConnectionAeTitleTextBox->Text(), "NEWPACS");
    // Both buttons must be usable again after the failure, otherwise the user could neither retry
    // nor go back.
    EXPECT_TRUE(page->AddConnectionNextButton->IsEnabled());
    EXPECT_TRUE(page->AddConnectionBackButton->IsEnabled());

    // A thrown error has to end the same way as a refused save, with the overlay open and the
    // message in the status line.
    service->create = [](const ConnectionDashboardConnectionDraft*) -> ConnectionDashboardConnectionActionResult {
        throw std::runtime_error("registry locked");
    };
    Click(*page, page->AddConnectionNextButton_Click());
    EXPECT_EQ(page->AddConnectionOverlay->Visibility(), Visibility::Visible);
    EXPECT_EQ(page->AddConnectionStatusText->Text(), "registry locked");

    // Puts the fake's stock create function back, taken from a fresh instance. Nothing is typed
    // again, so this save also shows that the entries survived both failures.
    service->create = FakeDashboardService().create;
    Click(*page, page->AddConnectionNextButton_Click());
    EXPECT_EQ(page->AddConnectionOverlay->Visibility(), Visibility::Collapsed);
    // The latest draft is the one from the successful press. Role, direction and query model were
    // never typed; they come from the PACS role and the wizard's defaults.
    const auto saved = service->Drafts().back();
    EXPECT_EQ(saved.RoleKind, "pacs");
    EXPECT_EQ(saved.Direction, "Outbound");
    EXPECT_TRUE(saved.IsEnabled);
    EXPECT_THAT(saved.PreferredQueryModels, ElementsAre("study-root"));
}

TEST_F(Wizard, GuidedProfilesPrepareTheIdentityStep) {
    ConnectionDashboardProfileRow hfa3;
    hfa3.Name = "HFA3 FORUM replacement";
    // Padding and mixed case are deliberate: the template is still recognised, which shows in the
    // placeholder HFA3 where the plain modality role would give STOREER.
    hfa3.TemplateId = " Zeiss-HFA3-Forum-Replacement ";
    hfa3.SetupRoleKind = "modality";
    page->OpenProfileConnectionSetup(hfa3);
    EXPECT_EQ(page->AddConnectionStep(), 2);
    EXPECT_EQ(page->AddConnectionAeTitleTextBox->PlaceholderText(), "HFA3");
    EXPECT_EQ(Services(), (std::vector<bool>{false, false, false, true}));
    // A search with rfind limited to position 0 tests for a prefix, so text after this first
    // sentence is left open.
    EXPECT_EQ(page->AddConnectionStatusText->Text().rfind("HFA3 FORUM replacement setup starts with the HFA3 sender AE.", 0), 0u);
    // Recognising the template does not alter the id; the draft carries it with its padding.
    EXPECT_EQ(page->BuildConnectionDraftFromWizard().ProfileId, " Zeiss-HFA3-Forum-Replacement ");

    ConnectionDashboardProfileRow generic;
    generic.Name = "Office PACS pull";
    generic.TemplateId = "pacs-pull";
    generic.SetupRoleKind = "pacs";
    generic.ProfileExists = true;
    // Opened on top of the first profile without closing the overlay, so the HFA3 placeholder must
    // give way to that of the pacs role.
    page->OpenProfileConnectionSetup(generic);
    EXPECT_EQ(page->AddConnectionAeTitleTextBox->PlaceholderText(), "PACS");
    // The wording "is tracked" goes with ProfileExists being set on this row.
    EXPECT_EQ(page->AddConnectionStatusText->Text(),
              "Office PACS pull is tracked. Add or update the connection that belongs to this workflow.");
}

} // namespace
} // namespace ConnDashTest
