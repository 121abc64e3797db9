/*
 * Runs the two-step dialog that adds or edits a connection: choose a role, then enter the
 * endpoint, test it with C-ECHO if wanted, and save. The opening methods first reset the wizard,
 * then apply role defaults, then any values from a row or profile, and last show a step; later
 * calls overwrite what earlier ones set, so that order matters. Verify and save both read the
 * controls through BuildConnectionDraftFromWizard. A verification outcome is kept in members
 * beside the endpoint it was made for, and goes into a saved draft only while that endpoint still
 * matches.
 */
#include "dashboard/pages/ConnectionsDashboardPage.h"

#include "platform/runtime/Formats.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Text.h"

namespace TalWinRT {

using namespace Platform::Xaml;
using Txt = Platform::Runtime::Text;

namespace {

// Starting values for one role. ApplyAddConnectionRole copies them into the controls, where the
// user can still change them; the two placeholder fields are only hints and never become entered
// text. The four flags follow the parameter order of ApplyAddConnectionServiceDefaults.
struct RoleDefaults {
    const char* roleKind;
    const char* roleText;
    const char* direction;
    const char* namePlaceholder;
    const char* aeTitlePlaceholder;
    bool query, retrieve, move, commitment;
    const char* status;
};

const RoleDefaults kModality{"modality", "Modality / scanner", "Inbound", "Zeiss HFA3 visual field", "STOREER", false, false,
                             false, true,
                             "Inbound modality connections default to manual review until receive and commitment proof are "
                             "validated."};
const RoleDefaults kPeer{"peer", "Peer workstation", "Bidirectional", "Peer workstation", "PEERAE", true, true, true, true,
                         "Peer connections default to bidirectional services with manual acceptance."};
const RoleDefaults kPacs{"pacs", "PACS / archive", "Outbound", "Office PACS", "PACS", true, true, true, false,
                         "PACS connections default to query/retrieve services with manual acceptance."};

void SetBadge(StatusBadge* badge, StatusKind kind, const std::string& label) {
    if (!badge) return;
    badge->Kind(kind);
    badge->Label(label);
}

void SetStatus(TextBlock* text, const std::string& value) {
    if (text) text->Text(value);
}

} // namespace

// Gives trimmed text, or null for blank input, so that callers have a single form of "nothing
// entered". The dereference relies on IsBlank counting null as blank.
ConnectionsDashboardPage::Text ConnectionsDashboardPage::Normalize(const Text& value) {
    return Txt::IsBlank(value) ? std::nullopt : Text(Txt::Trim(*value));
}

// Blank parts are dropped together with their separator. With " | " the parts "A", null and " B "
// give "A | B", and a list of nothing but blanks gives null rather than an empty string.
ConnectionsDashboardPage::Text ConnectionsDashboardPage::JoinDisplayParts(const std::string& separator,
                                                                           const std::vector<Text>& parts) {
    std::string joined;
    bool any = false;
    for (const auto& part : parts) {
        const Text normalized = Normalize(part);
        if (!normalized) continue;
        if (any) joined += separator;
        joined += *normalized;
        any = true;
    }
    return any ? Text(joined) : std::nullopt;
}

// Brings the panels, buttons, captions and badges in line with one step. The argument is clamped
// to two steps: 0 becomes 1 and 5 becomes 2. Captions depend on mAddConnectionIsEditing, so
// callers set that flag first. The overlay's own visibility is left to the caller.
void ConnectionsDashboardPage::ShowAddConnectionStep(int step) {
    mAddConnectionStep = step > 1 ? 2 : 1;
    const bool identity = mAddConnectionStep == 2;
    if (AddConnectionRolePanel) AddConnectionRolePanel->Visibility(identity ? Visibility::Collapsed : Visibility::Visible);
    if (AddConnectionIdentityPanel) AddConnectionIdentityPanel->Visibility(identity ? Visibility::Visible : Visibility::Collapsed);
    if (AddConnectionBackButton) AddConnectionBackButton->IsEnabled(identity);
    if (AddConnectionVerifyButton) {
        AddConnectionVerifyButton->Visibility(identity ? Visibility::Visible : Visibility::Collapsed);
        AddConnectionVerifyButton->IsEnabled(identity);
    }
    if (AddConnectionNextButton) {
        AddConnectionNextButton->Content(!identity ? "Next" : mAddConnectionIsEditing ? "Save changes" : "Save connection");
    }
    SetStatus(AddConnectionTitleText.get(),
              identity ? "Identify the device" : mAddConnectionIsEditing ? "Edit connection" : "Add connection");
    SetStatus(AddConnectionSubtitleText.get(),
              !identity                 ? "Choose the connection role, then identify the device."
              : mAddConnectionIsEditing ? "Update the endpoint, verify it if details changed, then save."
                                        : "Enter the AE title, host name or IP address, and port. You can verify before saving.");
    SetBadge(AddConnectionStepOneBadge.get(), StatusKind::Ok, "1 Role");
    SetBadge(AddConnectionStepTwoBadge.get(), identity ? StatusKind::Ok : StatusKind::Idle, "2 Identity");
    // With a stored verification the badge keeps its outcome while the user moves between the
    // steps. Without one it goes back to idle, which also removes a "Verify failed" badge, since a
    // failure clears the stored state.
    if (!mAddConnectionHasVerification) SetBadge(AddConnectionStepVerifyBadge.get(), StatusKind::Idle, "3 Verify");
}

// Drops everything left by the previous use, as cancelling only hides the overlay. The editing
// flag and the role, AE title and profile members are cleared here too, so an opening method must
// set them after this call. The wizard ends on step 1.
void ConnectionsDashboardPage::ResetAddConnectionWizard() {
    mAddConnectionRoleKind.reset();
    mAddConnectionPreviousAETitle.reset();
    mAddConnectionProfileId.reset();
    mAddConnectionIsEditing = false;
    for (auto* box : {AddConnectionNameTextBox.get(), AddConnectionAeTitleTextBox.get(), AddConnectionHostTextBox.get(),
                      AddConnectionNotesTextBox.get(), AddConnectionRoleTextBox.get()}) {
        if (box) box->Text("");
    }
    if (AddConnectionPortTextBox) AddConnectionPortTextBox->Text(DefaultPortText);
    ApplyAddConnectionServiceDefaults(false, false, false, false);
    SetStatus(AddConnectionStatusText.get(), mViewModel->ConnectionActionDetail().value_or(""));
    ClearAddConnectionVerification();
    ShowAddConnectionStep(1);
}

// The role is trimmed and lower-cased before it is compared; null, blank or unknown input falls
// back to the PACS defaults. What is stored is the kind from the table, not the caller's text, so
// a null role leaves "pacs" in mAddConnectionRoleKind. Direction, services and status text are
// overwritten, so values from a row must be applied afterwards.
void ConnectionsDashboardPage::ApplyAddConnectionRole(const Text& roleKind) {
    const std::string role = roleKind ? Txt::ToLower(Txt::Trim(*roleKind)) : std::string();
    const RoleDefaults& d = role == RoleModality ? kModality : role == RolePeer ? kPeer : kPacs;
    mAddConnectionRoleKind = std::string(d.roleKind);
    if (AddConnectionRoleTextBox) AddConnectionRoleTextBox->Text(d.roleText);
    SelectDirection(std::string(d.direction));
    if (AddConnectionNameTextBox) AddConnectionNameTextBox->PlaceholderText(d.namePlaceholder);
    if (AddConnectionAeTitleTextBox) AddConnectionAeTitleTextBox->PlaceholderText(d.aeTitlePlaceholder);
    ApplyAddConnectionServiceDefaults(d.query, d.retrieve, d.move, d.commitment);
    SetStatus(AddConnectionStatusText.get(), d.status);
}

// The indexes depend on the order of the combo box items: 0 for inbound, 1 for outbound, 2 for
// bidirectional. " Outbound " selects 1, while null or unknown text selects 0. Reordering the
// items in the layout means changing this line.
void ConnectionsDashboardPage::SelectDirection(const Text& direction) {
    if (!AddConnectionDirectionComboBox) return;
    const std::string d = direction ? Txt::ToLower(Txt::Trim(*direction)) : std::string();
    AddConnectionDirectionComboBox->SelectedIndex(d == "bidirectional" ? 2 : d == "outbound" ? 1 : 0);
}

// Returns the item's text only if the item is held as a std::string; no selection or another item
// type gives null.
ConnectionsDashboardPage::Text ConnectionsDashboardPage::GetSelectedDirectionText() const {
    if (!AddConnectionDirectionComboBox) return std::nullopt;
    const std::any item = AddConnectionDirectionComboBox->SelectedItem();
    if (const auto* s = std::any_cast<std::string>(&item)) return *s;
    return std::nullopt;
}

void ConnectionsDashboardPage::ApplyAddConnectionServiceDefaults(bool remoteQuery, bool remoteRetrieve, bool moveDestination,
                                                                 bool storageCommitment) {
    if (AddConnectionRemoteQueryCheckBox) AddConnectionRemoteQueryCheckBox->IsChecked(remoteQuery);
    if (AddConnectionRemoteRetrieveCheckBox) AddConnectionRemoteRetrieveCheckBox->IsChecked(remoteRetrieve);
    if (AddConnectionMoveDestinationCheckBox) AddConnectionMoveDestinationCheckBox->IsChecked(moveDestination);
    if (AddConnectionStorageCommitmentCheckBox) AddConnectionStorageCommitmentCheckBox->IsChecked(storageCommitment);
}

// Puts a saved row's permissions in place of the role's defaults. A null row clears all four
// boxes.
void ConnectionsDashboardPage::ApplyAddConnectionServicesFromRow(const ConnectionDashboardRow* row) {
    if (!row) {
        ApplyAddConnectionServiceDefaults(false, false, false, false);
        return;
    }
    ApplyAddConnectionServiceDefaults(row->AllowsRemoteQuery, row->AllowsRemoteRetrieve, row->AllowsMoveDestination,
                                      row->AllowsStorageCommitmentCallback);
}

// ---- Opening

void ConnectionsDashboardPage::AddConnectionButton_Click() {
    // Resetting before the overlay becomes visible keeps the previous entries from showing.
    ResetAddConnectionWizard();
    if (AddConnectionOverlay) AddConnectionOverlay->Visibility(Visibility::Visible);
}

void ConnectionsDashboardPage::AddConnectionRoleButton_Click(FrameworkElement& sender) {
    const std::any tag = sender.Tag();
    // The cast succeeds only for a tag that holds exactly a std::string; with any other tag the
    // role chosen so far stays as it is.
    if (const auto* role = std::any_cast<std::string>(&tag)) ApplyAddConnectionRole(*role);
    ShowAddConnectionStep(2);
}

// Opens directly on the identity step with the role already chosen. The role goes in after the
// reset, which would otherwise wipe it.
void ConnectionsDashboardPage::OpenAddConnectionSetup(const Text& roleKind) {
    ResetAddConnectionWizard();
    ApplyAddConnectionRole(roleKind);
    ShowAddConnectionStep(2);
    if (AddConnectionOverlay) AddConnectionOverlay->Visibility(Visibility::Visible);
}

// Opens the wizard on the selected connection's saved values. Does nothing without a selection or
// when the row is not a remote source.
void ConnectionsDashboardPage::OpenSelectedConnectionSetup() {
    const auto row = mViewModel->SelectedConnection();
    if (!row || !row->IsRemoteSource) return;
    ResetAddConnectionWizard();
    // Set after the reset, which clears it, and before ShowAddConnectionStep, which picks the
    // "Edit connection" and "Save changes" captions from it.
    mAddConnectionIsEditing = true;
    // Keeps the AE title the connection had on opening, so that the draft carries both the old and
    // the new one when the user renames it.
    mAddConnectionPreviousAETitle = row->SourceAETitle;
    mAddConnectionProfileId = row->ProfileId;
    ApplyAddConnectionRole(row->RoleKind);
    if (AddConnectionNameTextBox) AddConnectionNameTextBox->Text(row->Name.value_or(""));
    if (AddConnectionAeTitleTextBox) AddConnectionAeTitleTextBox->Text(row->SourceAETitle.value_or(""));
    if (AddConnectionHostTextBox) AddConnectionHostTextBox->Text(row->Host.value_or(""));
    if (AddConnectionNotesTextBox) AddConnectionNotesTextBox->Text(row->Notes.value_or(""));
    // A stored port of 0 or less counts as not set and shows the default port text.
    if (AddConnectionPortTextBox) AddConnectionPortTextBox->Text(row->Port > 0 ? std::to_string(row->Port) : DefaultPortText);
    // The row's direction and services come after ApplyAddConnectionRole, which has just filled in
    // the role's defaults. In the other order an edited connection would lose its saved choices.
    SelectDirection(row->Direction);
    ApplyAddConnectionServicesFromRow(row.get());
    SetStatus(AddConnectionStatusText.get(), "Update this connection's identity, then verify it again if endpoint details changed.");
    ShowAddConnectionStep(2);
    if (AddConnectionOverlay) AddConnectionOverlay->Visibility(Visibility::Visible);
}

void ConnectionsDashboardPage::OpenSelectedSetupButton_Click() { OpenSelectedConnectionSetup(); }

// Starts a new connection on behalf of a profile. The template id is kept as the draft's
// ProfileId, which ties the saved connection to that profile.
void ConnectionsDashboardPage::OpenProfileConnectionSetup(const ConnectionDashboardProfileRow& row) {
    ResetAddConnectionWizard();
    mAddConnectionProfileId = row.TemplateId;
    ApplyAddConnectionRole(row.SetupRoleKind);
    SetStatus(AddConnectionStatusText.get(),
              row.Name.value_or("") + (row.ProfileExists
                                           ? " is tracked. Add or update the connection that belongs to this workflow."
                                           : " setup starts by registering the endpoint that will be validated."));
    // Must follow the role defaults and the general status text, because for a matching template
    // it replaces both.
    ApplyProfileSpecificConnectionSetup(row);
    ShowAddConnectionStep(2);
    if (AddConnectionOverlay) AddConnectionOverlay->Visibility(Visibility::Visible);
}

// Adds hints, status text and services for the one template that needs its own. A null, blank or
// different TemplateId leaves the wizard as the role set it up; the comparison ignores case and
// outer spaces.
void ConnectionsDashboardPage::ApplyProfileSpecificConnectionSetup(const ConnectionDashboardProfileRow& row) {
    const Text templateId = Normalize(row.TemplateId);
    if (!templateId || !Txt::EqualsIgnoreCase(*templateId, ViewModelType::Hfa3TemplateId)) return;
    if (AddConnectionNameTextBox) AddConnectionNameTextBox->PlaceholderText("Zeiss HFA3 visual field");
    if (AddConnectionAeTitleTextBox) AddConnectionAeTitleTextBox->PlaceholderText("HFA3");
    if (AddConnectionNotesTextBox) {
        AddConnectionNotesTextBox->PlaceholderText(
            "HFA3 FORUM mode sends historical Raw Data DICOM to Talvane; EPDF/report and OPV file-export paths are separate "
            "validation lanes.");
    }
    SetStatus(AddConnectionStatusText.get(),
              row.Name.value_or("") +
                  (row.ProfileExists
                       ? " is tracked. Register or update the HFA3 sender AE, point the HFA3 FORUM destination at Talvane, "
                         "and confirm Manual Data Export is visible before any batch."
                       : " setup starts with the HFA3 sender AE. Confirm Manual Data Export visibility, send one test exam "
                         "into Talvane, then verify retained/cloud mapping, duplicate/conflict behavior, and corlane-cloud "
                         "Storage Commitment before a historical batch."));
    // Of the four optional services only storage commitment stays ticked, whatever the profile's
    // role had set.
    ApplyAddConnectionServiceDefaults(false, false, false, true);
}

void ConnectionsDashboardPage::AddConnectionBackButton_Click() { ShowAddConnectionStep(1); }

void ConnectionsDashboardPage::CancelAddConnectionButton_Click() {
    // Only hides the overlay. The entries stay in the controls until an opening method resets
    // them.
    if (AddConnectionOverlay) AddConnectionOverlay->Visibility(Visibility::Collapsed);
}

// ---- Draft

std::vector<std::string> ConnectionsDashboardPage::BuildAddConnectionAllowedServices() const {
    // "verification" is in the list even when no box is ticked. With only the query box ticked the
    // result is "verification", "remote-query". A missing check box counts as unticked.
    std::vector<std::string> services{"verification"};
    const auto checked = [](const std::shared_ptr<CheckBox>& box) { return box && box->IsChecked(); };
    if (checked(AddConnectionRemoteQueryCheckBox)) services.emplace_back("remote-query");
    if (checked(AddConnectionRemoteRetrieveCheckBox)) services.emplace_back("remote-retrieve");
    if (checked(AddConnectionMoveDestinationCheckBox)) services.emplace_back("move-destination");
    if (checked(AddConnectionStorageCommitmentCheckBox)) services.emplace_back("storage-commitment-callback");
    return services;
}

// Query and retrieve both need a query model, so either box is enough to add "study-root"; with
// neither the list is empty.
std::vector<std::string> ConnectionsDashboardPage::BuildAddConnectionPreferredQueryModels() const {
    const auto checked = [](const std::shared_ptr<CheckBox>& box) { return box && box->IsChecked(); };
    if (checked(AddConnectionRemoteQueryCheckBox) || checked(AddConnectionRemoteRetrieveCheckBox)) return {"study-root"};
    return {};
}

// Takes a snapshot of the controls and the wizard's own state without validating it. A missing
// text box gives null, while an empty one gives empty text.
ConnectionDashboardConnectionDraft ConnectionsDashboardPage::BuildConnectionDraftFromWizard() const {
    const auto text = [](const std::shared_ptr<TextBox>& box) { return box ? Text(box->Text()) : std::nullopt; };
    ConnectionDashboardConnectionDraft draft;
    draft.RoleKind = mAddConnectionRoleKind;
    draft.PreviousAETitle = mAddConnectionPreviousAETitle;
    draft.ProfileId = mAddConnectionProfileId;
    draft.FriendlyName = text(AddConnectionNameTextBox);
    draft.AETitle = text(AddConnectionAeTitleTextBox);
    draft.Host = text(AddConnectionHostTextBox);
    draft.Notes = text(AddConnectionNotesTextBox);
    // Text that is not a number becomes port 0, which the rest of the wizard treats as no port.
    draft.Port = ViewModelType::TryParseInt(text(AddConnectionPortTextBox)).value_or(0);
    draft.Direction = GetSelectedDirectionText();
    // The wizard has no controls for these flags, so an edit carries them over from the selected
    // row; otherwise saving would reset them. If the selection is gone, the same values as for a
    // new connection apply. A disabled connection is never marked offline here.
    if (mAddConnectionIsEditing) {
        const auto row = mViewModel->SelectedConnection();
        draft.IsEnabled = row ? row->IsConnectionEnabled : true;
        draft.UseTls = row && row->UseTls;
        draft.RequireAeAllowlist = row && row->RequireAeAllowlist;
        draft.IsMarkedOffline = row && row->IsConnectionEnabled && row->IsMarkedOffline;
    } else {
        draft.IsEnabled = true;
        draft.UseTls = false;
        draft.RequireAeAllowlist = false;
        draft.IsMarkedOffline = false;
    }
    draft.AllowedServices = BuildAddConnectionAllowedServices();
    draft.PreferredQueryModels = BuildAddConnectionPreferredQueryModels();
    // Comes last because it compares the draft's AE title, host and port with the verified ones.
    ApplyCurrentVerificationToDraft(draft);
    return draft;
}

// ---- Verification

void ConnectionsDashboardPage::StoreAddConnectionVerification(const ConnectionDashboardConnectionDraft& draft,
                                                              const std::optional<ConnectionDashboardVerifyResult>& result) {
    // Remembers the endpoint from the draft that was actually tested, not from the controls. If
    // the user types another host while the test runs, the next draft no longer matches and the
    // result is not attached to it.
    mAddConnectionHasVerification = true;
    mAddConnectionVerificationResult = result;
    mAddConnectionVerificationAETitle = Normalize(draft.AETitle);
    mAddConnectionVerificationHost = Normalize(draft.Host);
    mAddConnectionVerificationPort = draft.Port > 0 ? draft.Port : 0;
    mAddConnectionVerificationAt = Platform::Runtime::Formats::RoundTrip(Platform::Runtime::DateTimeOffset::Now());
}

// Forgets the result and its endpoint together, so that no later draft can match. It also sets the
// badge to idle, so a caller that wants another badge must set it after this call.
void ConnectionsDashboardPage::ClearAddConnectionVerification() {
    mAddConnectionHasVerification = false;
    mAddConnectionVerificationResult.reset();
    mAddConnectionVerificationAETitle.reset();
    mAddConnectionVerificationHost.reset();
    mAddConnectionVerificationPort = 0;
    mAddConnectionVerificationAt.reset();
    SetBadge(AddConnectionStepVerifyBadge.get(), StatusKind::Idle, "3 Verify");
}

// Decides whether the stored result still belongs to the endpoint in the draft. Outer spaces and
// case are ignored: after a test of "pacs1" on port 104, " PACS1 " with 104 still matches, but
// port 105 does not. Ports of 0 or less all compare as 0.
bool ConnectionsDashboardPage::IsAddConnectionVerificationCurrent(const ConnectionDashboardConnectionDraft& draft) const {
    // A verification that gave no result is nothing to carry.
    if (!mAddConnectionVerificationResult) return false;
    const auto same = [](const Text& a, const Text& b) {
        // Two missing values are equal; a missing one and a present one are not.
        if (!a || !b) return !a && !b;
        return Txt::EqualsIgnoreCase(*a, *b);
    };
    return same(Normalize(draft.AETitle), mAddConnectionVerificationAETitle) &&
           same(Normalize(draft.Host), mAddConnectionVerificationHost) &&
           (draft.Port > 0 ? draft.Port : 0) == mAddConnectionVerificationPort;
}

// Leaves the draft's verification fields untouched when the endpoint has changed since the test.
void ConnectionsDashboardPage::ApplyCurrentVerificationToDraft(ConnectionDashboardConnectionDraft& draft) const {
    if (!IsAddConnectionVerificationCurrent(draft)) return;
    const auto& result = *mAddConnectionVerificationResult;
    draft.LastVerificationStatus = result.Status;
    draft.LastVerificationDetail = result.Detail;
    draft.LastVerificationAt = mAddConnectionVerificationAt;
    // A result whose test was never attempted observed nothing, so it gets no time of observation.
    draft.ObservedCapabilitiesAt = result.Attempted ? mAddConnectionVerificationAt : std::nullopt;
    draft.ObservedServices = result.ObservedServices;
    draft.ObservedQueryModels = result.ObservedQueryModels;
}

// Display text only. "pacs1" with port 104 gives "pacs1:104", port 0 leaves the port out, and a
// blank host shows the word "host".
std::string ConnectionsDashboardPage::BuildDraftEndpointText(const ConnectionDashboardConnectionDraft& draft) {
    std::string text = Normalize(draft.Host).value_or("host");
    if (draft.Port > 0) text += ":" + std::to_string(draft.Port);
    return text;
}

// Puts the outcome, the detail and the audit folder on one line; JoinDisplayParts leaves out the
// blank ones. The status is added only when the test did not succeed.
std::string ConnectionsDashboardPage::BuildDraftVerifyStatusText(const std::optional<ConnectionDashboardVerifyResult>& result) {
    if (!result) return "C-ECHO finished without a result. You can save and try again later.";
    const Text audit = Normalize(result->AuditFolderPath) ? Text("Audit: " + *Normalize(result->AuditFolderPath)) : std::nullopt;
    if (result->Succeeded) return JoinDisplayParts(" | ", {std::string("C-ECHO verified"), result->Detail, audit}).value_or("");
    return JoinDisplayParts(" | ", {std::string("C-ECHO did not verify. You can save and try again later."), result->Status,
                                    result->Detail, audit})
        .value_or("");
}

// Tests the endpoint as entered, without saving it. Verify, Next and Back are disabled during the
// wait, so that these buttons cannot start a second test, save or change the step. A test that
// completes without success is still stored as a result; only an exception counts as having none.
Platform::Runtime::UiTask<> ConnectionsDashboardPage::AddConnectionVerifyButton_Click() {
    if (mAddConnectionStep != 2) co_return;
    // The coroutine goes on using members after the wait, so it holds a reference that keeps the
    // page alive until it ends.
    auto self = shared_from_this();
    const ConnectionDashboardConnectionDraft draft = BuildConnectionDraftFromWizard();
    if (AddConnectionVerifyButton) AddConnectionVerifyButton->IsEnabled(false);
    if (AddConnectionNextButton) AddConnectionNextButton->IsEnabled(false);
    if (AddConnectionBackButton) AddConnectionBackButton->IsEnabled(false);
    SetBadge(AddConnectionStepVerifyBadge.get(), StatusKind::Pending, "Verifying");
    SetStatus(AddConnectionStatusText.get(), "Connecting to " + BuildDraftEndpointText(draft) + " with C-ECHO.");
    std::optional<std::string> failure;
    try {
        ConnectionDashboardVerifyResult result = co_await mViewModel->VerifyConnectionDraftAsync(draft);
        StoreAddConnectionVerification(draft, result);
        SetStatus(AddConnectionStatusText.get(), BuildDraftVerifyStatusText(result));
        SetBadge(AddConnectionStepVerifyBadge.get(), result.Succeeded ? StatusKind::Ok : StatusKind::Warn,
                 result.Succeeded ? "Verified" : "Not verified");
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "Unknown error.";
    }
    if (failure) {
        // The order matters: clearing sets the badge to idle, and the error badge must then
        // replace it. The clearing also discards the result of an earlier test.
        ClearAddConnectionVerification();
        SetStatus(AddConnectionStatusText.get(), "C-ECHO failed before a result was recorded: " + *failure);
        SetBadge(AddConnectionStepVerifyBadge.get(), StatusKind::Err, "Verify failed");
    }
    // The step is read again instead of assumed, because opening the wizard anew during the wait
    // puts it back on step 1.
    if (AddConnectionVerifyButton) AddConnectionVerifyButton->IsEnabled(mAddConnectionStep == 2);
    if (AddConnectionNextButton) AddConnectionNextButton->IsEnabled(true);
    if (AddConnectionBackButton) AddConnectionBackButton->IsEnabled(mAddConnectionStep > 1);
}

// On step 1 this only moves forward, and only once a role is chosen; the role's defaults are not
// applied again, so entries survive going back and forth. On step 2 it saves. New and edited
// connections go through the same call, and for an edit the draft also carries the previous AE
// title.
Platform::Runtime::UiTask<> ConnectionsDashboardPage::AddConnectionNextButton_Click() {
    if (mAddConnectionStep == 1) {
        if (Txt::IsBlank(mAddConnectionRoleKind)) {
            SetStatus(AddConnectionStatusText.get(), "Choose a connection role first.");
        } else {
            ShowAddConnectionStep(2);
        }
        co_return;
    }
    auto self = shared_from_this();
    if (AddConnectionNextButton) AddConnectionNextButton->IsEnabled(false);
    if (AddConnectionBackButton) AddConnectionBackButton->IsEnabled(false);
    std::optional<std::string> failure;
    try {
        const ConnectionDashboardConnectionDraft draft = BuildConnectionDraftFromWizard();
        ConnectionDashboardConnectionActionResult result = co_await mViewModel->CreateConnectionAsync(draft);
        SetStatus(AddConnectionStatusText.get(), result.Detail.value_or(""));
        // The overlay closes only on success. Otherwise it stays open with the entries and the
        // result's detail, so the user can correct them and try again.
        if (result.Succeeded && AddConnectionOverlay) AddConnectionOverlay->Visibility(Visibility::Collapsed);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "Unknown error.";
    }
    if (failure) SetStatus(AddConnectionStatusText.get(), *failure);
    if (AddConnectionNextButton) AddConnectionNextButton->IsEnabled(true);
    if (AddConnectionBackButton) AddConnectionBackButton->IsEnabled(mAddConnectionStep > 1);
}

} // namespace TalWinRT
