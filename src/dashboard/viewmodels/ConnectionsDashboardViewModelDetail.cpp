/*
 * Implements the detail half of the connections dashboard: an editable draft of the selected row,
 * the labels and enable flags derived from it, and the commands that verify or save it. Selecting
 * or cancelling copies the row into the mDetail fields, edits go through setters that raise change
 * notifications, and BuildSelectedDetailDraft turns the fields back into a draft for the service.
 * A verification of an edited endpoint is held in mCaptured until a save with the same endpoint
 * picks it up. The asynchronous commands share one shape: check a guard, raise a busy flag, await
 * the service, turn exceptions into displayed text, then lower the flag.
 */
#include "dashboard/viewmodels/ConnectionsDashboardViewModel.h"

#include "platform/runtime/Formats.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Text.h"

namespace TalWinRT::ViewModels {

using Txt = Platform::Runtime::Text;
using Platform::Runtime::Background;

namespace {

// Blank or absent text becomes nullopt, anything else is trimmed, so callers have a single form of
// "not set" to compare.
std::optional<std::string> Normalized(const std::optional<std::string>& value) {
    return Txt::IsBlank(value) ? std::nullopt : std::optional<std::string>(Txt::Trim(*value));
}

// Two unset values count as equal, and one unset value never equals a set one. Thus " PACS1 "
// matches "pacs1", and a null host matches a host of spaces.
bool SameNormalized(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    const auto na = Normalized(a);
    const auto nb = Normalized(b);
    if (!na || !nb) return !na && !nb;
    return Txt::EqualsIgnoreCase(*na, *nb);
}

std::string NowRoundTrip() {
    return Platform::Runtime::Formats::RoundTrip(Platform::Runtime::DateTimeOffset::UtcNow());
}

} // namespace

template <class V>
bool ConnectionsDashboardViewModel::SetDetailProperty(V& storage, V value, const std::string& propertyName) {
    // An assignment that changes nothing stops here, so it neither drops a captured verification
    // nor raises notifications.
    if (!SetProperty(storage, std::move(value), propertyName)) return false;
    // These four properties identify the endpoint that a C-ECHO was run against, and they are the
    // same four that CaptureDetailVerification stores. Changing one makes the captured result
    // belong to a different endpoint, while an edit to the notes leaves it in place. The match is
    // by property name, so renaming a property means changing it here too.
    if (propertyName == "DetailAETitle" || propertyName == "DetailHost" || propertyName == "DetailPort" ||
        propertyName == "DetailUseTls") {
        ClearDetailVerification();
    }
    RaiseDetailPolicyPropertiesChanged();
    return true;
}

// The template body lives in this source file, so other translation units can link only against
// the instantiations listed here. A detail property of a new type needs its own line.
template bool ConnectionsDashboardViewModel::SetDetailProperty<ConnectionsDashboardViewModel::Text>(Text&, Text,
                                                                                                     const std::string&);
template bool ConnectionsDashboardViewModel::SetDetailProperty<bool>(bool&, bool, const std::string&);

// Disabling the connection also clears the offline mark, which keeps the pair consistent with
// DetailMarkedOffline, where offline requires enabled. The mark is written directly and announced
// separately, so the policy properties are raised once, after both fields have settled.
void ConnectionsDashboardViewModel::DetailConnectionEnabled(bool value) {
    if (!SetProperty(mDetailConnectionEnabled, value, "DetailConnectionEnabled")) return;
    if (!value && mDetailMarkedOffline) {
        mDetailMarkedOffline = false;
        OnPropertyChanged("DetailMarkedOffline");
    }
    RaiseDetailPolicyPropertiesChanged();
}

void ConnectionsDashboardViewModel::DetailMarkedOffline(bool value) {
    // Only an enabled connection can be marked offline.
    SetDetailProperty(mDetailMarkedOffline, mDetailConnectionEnabled && value, "DetailMarkedOffline");
}

// ---- Derived state

bool ConnectionsDashboardViewModel::IsVerifiableRemoteRow(const ConnectionDashboardRow* row) {
    // Works from the stored row alone, because Verify all covers rows that are not loaded in the
    // editor. Disabled rows are recognised by their status label, so changing the "Disabled"
    // wording would change which rows are checked.
    return row && row->IsRemoteSource && !Txt::IsBlank(row->SourceAETitle) &&
           !(row->StatusLabel && Txt::EqualsIgnoreCase(*row->StatusLabel, "Disabled"));
}

bool ConnectionsDashboardViewModel::CanVerifySelected() const {
    // Unlike the row test above, this one reads the enabled and offline flags from the editor, so
    // unsaved changes to them take effect at once. The AE title tested is the stored one, not the
    // edited text.
    return !mIsLoading && !mIsVerifying && !mIsVerifyingAll && mSelectedConnection && mSelectedConnection->IsRemoteSource &&
           !Txt::IsBlank(mSelectedConnection->SourceAETitle) && mDetailConnectionEnabled && !mDetailMarkedOffline;
}

bool ConnectionsDashboardViewModel::CanVerifyAll() const {
    if (mIsLoading || mIsVerifying || mIsVerifyingAll) return false;
    // One verifiable row is enough. The same predicate picks the rows in VerifyAllAsync, so an
    // enabled command has at least one row to work on as long as the list has not changed.
    for (const auto& row : mConnections->Snapshot()) {
        if (IsVerifiableRemoteRow(row.get())) return true;
    }
    return false;
}

bool ConnectionsDashboardViewModel::CanSaveSelectedDetail() const {
    return !mIsLoading && !mIsCreatingConnection && mSelectedConnection && mSelectedConnection->IsRemoteSource;
}

bool ConnectionsDashboardViewModel::DetailFieldsReadOnly() const {
    return !mSelectedConnection || !mSelectedConnection->IsRemoteSource || mIsCreatingConnection;
}

bool ConnectionsDashboardViewModel::HasSelectedDetailPolicyDraftChanges() const {
    const auto& row = mSelectedConnection;
    if (!row || !row->IsRemoteSource) return false;
    // Offline only counts while the connection is enabled, on both sides of the comparison. A
    // stored row that is disabled but still marked offline therefore does not show up as a draft
    // change by itself.
    const bool draftOffline = mDetailMarkedOffline && mDetailConnectionEnabled;
    const bool storedOffline = row->IsMarkedOffline && row->IsConnectionEnabled;
    // Only the policy flags take part. Editing the name, host, port or notes does not make this
    // true.
    return mDetailConnectionEnabled != row->IsConnectionEnabled || draftOffline != storedOffline ||
           mDetailUseTls != row->UseTls || mDetailRequireAeAllowlist != row->RequireAeAllowlist;
}

// The order of the tests sets the priority: disabled, then offline, then any other policy change,
// then the stored status. Ticking offline on an enabled row gives Warn, whereas changing only TLS
// gives Pending. Keep the order in step with SelectedDetailStatusLabel, or colour and text will
// disagree.
StatusKind ConnectionsDashboardViewModel::SelectedDetailStatusKind() const {
    const auto& row = mSelectedConnection;
    if (!row) return StatusKind::Idle;
    if (!row->IsRemoteSource) return row->StatusKind;
    if (!mDetailConnectionEnabled) return StatusKind::Idle;
    if (mDetailMarkedOffline) return StatusKind::Warn;
    if (HasSelectedDetailPolicyDraftChanges()) return StatusKind::Pending;
    return row->StatusKind;
}

std::string ConnectionsDashboardViewModel::SelectedDetailStatusLabel() const {
    const auto& row = mSelectedConnection;
    if (!row) return "Not selected";
    const std::string stored = Txt::IsBlank(row->StatusLabel) ? std::string("Not selected") : *row->StatusLabel;
    if (!row->IsRemoteSource) return stored;
    // Here a draft adds a suffix to the disabled and offline labels instead of replacing them.
    // Disabling a stored enabled row reads "Disabled draft", and once the stored row is disabled
    // as well it reads "Disabled".
    const bool draft = HasSelectedDetailPolicyDraftChanges();
    if (!mDetailConnectionEnabled) return draft ? "Disabled draft" : "Disabled";
    if (mDetailMarkedOffline) return draft ? "Offline draft" : "Offline";
    if (draft) return "Policy draft";
    return stored;
}

std::string ConnectionsDashboardViewModel::VerifyActionLabel() const {
    if (mIsVerifying) return "Verifying...";
    if (mSelectedConnection && mSelectedConnection->IsRemoteSource) return "Verify now";
    return "Verify unavailable";
}

std::string ConnectionsDashboardViewModel::VerifyActionDetail() const {
    const auto& row = mSelectedConnection;
    if (row && row->Kind == Text("local-listener")) {
        return "This workstation is the Talvane local DICOM server (SCP). It accepts inbound C-STORE from trusted modalities.";
    }
    if (row && row->IsRemoteSource) {
        // A running check takes precedence over the held text, so an earlier result is not shown
        // while a new one is pending.
        if (mIsVerifying) return "Contacting " + row->SourceAETitle.value_or("") + " with the dashboard C-ECHO check.";
        // The held text is shown only when it was recorded for the AE title of the selected row.
        // Without this test, the result of one source would appear under another after the
        // selection moves.
        if (row->SourceAETitle && mVerifyActionDetailAETitle &&
            Txt::EqualsIgnoreCase(*row->SourceAETitle, *mVerifyActionDetailAETitle) &&
            !Txt::IsBlank(mVerifyActionDetailText)) {
            return *mVerifyActionDetailText;
        }
        return "Run C-ECHO from this dashboard. Results update the same Remote SCU verification state used by setup.";
    }
    return "Select a remote source to inspect C-ECHO readiness.";
}

// ---- Editor load and draft

void ConnectionsDashboardViewModel::LoadSelectedConnectionDetailDraft() {
    // The fields are assigned directly instead of through their setters, so no listener is
    // notified while the editor holds a mix of old and new values. With no row selected, texts
    // become null and flags become false.
    const auto& row = mSelectedConnection;
    mDetailName = row ? row->Name : std::nullopt;
    mDetailAETitle = row ? row->SourceAETitle : std::nullopt;
    mDetailHost = row ? row->Host : std::nullopt;
    // A port of zero or less is shown as empty text. A stored 104 is shown as "104", and a stored
    // 0 leaves the box blank.
    mDetailPort = row && row->Port > 0 ? Text(std::to_string(row->Port)) : Text(std::string());
    mDetailRole = row ? row->Role : std::nullopt;
    mDetailDirection = row ? row->Direction : std::nullopt;
    mDetailNotes = row ? row->Notes : std::nullopt;
    mDetailAllowsRemoteQuery = row && row->AllowsRemoteQuery;
    mDetailAllowsRemoteRetrieve = row && row->AllowsRemoteRetrieve;
    mDetailAllowsMoveDestination = row && row->AllowsMoveDestination;
    mDetailAllowsStorageCommitmentCallback = row && row->AllowsStorageCommitmentCallback;
    mDetailConnectionEnabled = row && row->IsConnectionEnabled;
    mDetailUseTls = row && row->UseTls;
    mDetailRequireAeAllowlist = row && row->RequireAeAllowlist;
    mDetailMarkedOffline = row && row->IsMarkedOffline;
    // The reloaded fields replace whatever endpoint was being edited, so a result captured for the
    // previous draft must not reach the next save.
    ClearDetailVerification();
    // Notifications go out after all fields are set. The list also names derived properties, which
    // have no storage of their own and would otherwise keep their old values on screen.
    for (const char* name :
         {"DetailName", "DetailAETitle", "DetailHost", "DetailPort", "DetailRole", "DetailDirection", "DetailNotes",
          "DetailAllowsRemoteQuery", "DetailAllowsRemoteRetrieve", "DetailAllowsMoveDestination",
          "DetailAllowsStorageCommitmentCallback", "DetailConnectionEnabled", "DetailUseTls", "DetailRequireAeAllowlist",
          "DetailMarkedOffline", "DetailFieldsReadOnly", "CanSaveSelectedDetail", "CanMarkSelectedDetailOffline",
          "SelectedDetailStatusKind", "SelectedDetailStatusLabel"}) {
        OnPropertyChanged(name);
    }
}

std::vector<std::string> ConnectionsDashboardViewModel::BuildDetailAllowedServices() const {
    // Verification is listed whatever the flags say, and the rest follow in fixed order. With
    // query and move destination ticked the result is verification, remote-query,
    // move-destination.
    std::vector<std::string> services{"verification"};
    if (mDetailAllowsRemoteQuery) services.emplace_back("remote-query");
    if (mDetailAllowsRemoteRetrieve) services.emplace_back("remote-retrieve");
    if (mDetailAllowsMoveDestination) services.emplace_back("move-destination");
    if (mDetailAllowsStorageCommitmentCallback) services.emplace_back("storage-commitment-callback");
    return services;
}

std::vector<std::string> ConnectionsDashboardViewModel::BuildDetailPreferredQueryModels() const {
    // Query and retrieve both rely on a query model, so either flag is enough to ask for
    // study-root. With neither set, the list is empty.
    if (mDetailAllowsRemoteQuery || mDetailAllowsRemoteRetrieve) return {"study-root"};
    return {};
}

ConnectionDashboardConnectionDraft ConnectionsDashboardViewModel::BuildSelectedDetailDraft() const {
    ConnectionDashboardConnectionDraft draft;
    const auto& row = mSelectedConnection;
    // The previous AE title comes from the stored row, while AETitle below comes from the editor.
    // Carrying both lets a rename be told apart from a new connection.
    draft.PreviousAETitle = row ? row->SourceAETitle : std::nullopt;
    draft.ProfileId = row ? row->ProfileId : std::nullopt;
    draft.RoleKind = ResolveDetailRoleKind(row ? row->RoleKind : std::nullopt, mDetailRole);
    draft.FriendlyName = mDetailName;
    draft.AETitle = mDetailAETitle;
    draft.Host = mDetailHost;
    // Port text that does not parse becomes 0, the value the editor shows as a blank box.
    draft.Port = TryParseInt(mDetailPort).value_or(0);
    draft.Direction = mDetailDirection;
    draft.Notes = mDetailNotes;
    draft.IsEnabled = mDetailConnectionEnabled;
    draft.UseTls = mDetailUseTls;
    draft.RequireAeAllowlist = mDetailRequireAeAllowlist;
    // Masked again here because loading copies the stored offline mark as it is, even for a
    // disabled row.
    draft.IsMarkedOffline = mDetailConnectionEnabled && mDetailMarkedOffline;
    draft.AllowedServices = BuildDetailAllowedServices();
    draft.PreferredQueryModels = BuildDetailPreferredQueryModels();
    return draft;
}

// ---- Verification retention

void ConnectionsDashboardViewModel::CaptureDetailVerification(const ConnectionDashboardVerifyResult& result,
                                                              const ConnectionDashboardConnectionDraft& draft) {
    // The endpoint is stored beside the result so that a later save can check what the result was
    // obtained for. Title and host are kept in normalized form, where blank text is nullopt.
    mCaptured.Result = result;
    mCaptured.AETitle = Normalized(draft.AETitle);
    mCaptured.Host = Normalized(draft.Host);
    mCaptured.Port = draft.Port;
    mCaptured.UseTls = draft.UseTls;
}

void ConnectionsDashboardViewModel::ClearDetailVerification() { mCaptured = CapturedVerification{}; }

bool ConnectionsDashboardViewModel::IsDetailEndpointUnchanged(const ConnectionDashboardConnectionDraft* draft) const {
    const auto& row = mSelectedConnection;
    // A missing row or draft counts as changed, which steers the caller away from verifying by
    // stored AE title.
    if (!row || !draft) return false;
    // Policy fields such as the allowlist are left out on purpose of the comparison's scope: they
    // can differ while the endpoint still counts as unchanged. Case and surrounding spaces in
    // title and host do not matter, but port and TLS must match exactly.
    return SameNormalized(draft->AETitle, row->SourceAETitle) && SameNormalized(draft->Host, row->Host) &&
           draft->Port == row->Port && draft->UseTls == row->UseTls;
}

void ConnectionsDashboardViewModel::ApplyCurrentDetailVerificationToDraft(ConnectionDashboardConnectionDraft& draft) const {
    if (!mCaptured.Result) return;
    // Clearing on edit is not enough by itself. If the user changes the host while a check is
    // running, the clear happens first and the capture for the old host arrives afterwards.
    // Comparing the endpoints again keeps that result out of a draft it does not describe.
    if (!SameNormalized(draft.AETitle, mCaptured.AETitle) || !SameNormalized(draft.Host, mCaptured.Host) ||
        draft.Port != mCaptured.Port || draft.UseTls != mCaptured.UseTls) {
        return;
    }
    const auto& result = *mCaptured.Result;
    // One timestamp is taken and used for both fields, so they cannot differ by a few ticks. It is
    // the time of this call, made while saving.
    const std::string now = NowRoundTrip();
    draft.LastVerificationStatus = result.Status;
    draft.LastVerificationDetail = result.Detail;
    draft.LastVerificationAt = now;
    draft.ObservedCapabilitiesAt = now;
    draft.ObservedServices = result.ObservedServices;
    draft.ObservedQueryModels = result.ObservedQueryModels;
}

// ---- Texts

std::string ConnectionsDashboardViewModel::BuildVerifyActionDetail(const ConnectionDashboardVerifyResult* result) {
    if (!result) return "C-ECHO finished without a dashboard result. Refresh and check setup diagnostics.";
    // A success uses fixed wording, and a failure shows the service's status, or "unknown" when
    // that is blank. A failed check with status "timeout" starts with "C-ECHO timeout", followed
    // by the detail and audit folder where present.
    const std::string head =
        result->Succeeded ? std::string("C-ECHO verified")
                          : "C-ECHO " + (Txt::IsBlank(result->Status) ? std::string("unknown") : *result->Status);
    const Text audit = Txt::IsBlank(result->AuditFolderPath) ? std::nullopt : Text("Audit: " + *result->AuditFolderPath);
    return JoinDisplayParts(" | ", {head, result->Detail, audit}).value_or("");
}

std::string ConnectionsDashboardViewModel::BuildConnectionActionDetail(const ConnectionDashboardConnectionActionResult* result) {
    if (!result) return "Connection action finished without a result.";
    return JoinDisplayParts(" | ", {result->Status, result->Detail}).value_or("");
}

// ---- Commands

Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::VerifySelectedAsync() {
    if (!CanVerifySelected()) co_return;
    // Holds a reference to the view model for the life of the coroutine, so its members remain
    // valid after each suspension even if the view lets go of it. The object must therefore be
    // owned by a shared_ptr.
    auto self = shared_from_this();
    // The draft is fixed before the first await. Edits made while the check runs affect neither
    // what is sent nor which endpoint the result is captured for.
    const ConnectionDashboardConnectionDraft draft = BuildSelectedDetailDraft();
    const Text aeTitle = draft.AETitle;
    SetIsVerifying(true);
    SetLoadError(std::nullopt);
    HoldVerifyActionDetail("Contacting " + aeTitle.value_or("") + " with C-ECHO.", aeTitle);
    SetVerifyBanner(StatusKind::Pending, false);
    RaiseSelectedConnectionPropertiesChanged();
    std::optional<std::string> failure;
    try {
        auto service = mService;
        std::optional<ConnectionDashboardVerifyResult> result;
        // A stored endpoint is verified by AE title and the list is then refreshed. An edited
        // endpoint is sent as a full draft and its result is captured for the next save instead.
        // Changing the port from 104 to 11112 takes the second path, while changing only the
        // allowlist flag takes the first.
        if (IsDetailEndpointUnchanged(&draft)) {
            auto work = [service, aeTitle] { return service->VerifyRemoteSourceAsync(aeTitle); };
            ConnectionDashboardVerifyResult stored = co_await Background(std::move(work));
            result = stored;
            co_await RefreshAsync();
        } else {
            // The closure owns its copy of the draft, and the pointer given to the service refers
            // to that copy, so it does not depend on the editor fields.
            auto work = [service, draft] { return service->VerifyConnectionDraftAsync(&draft); };
            ConnectionDashboardVerifyResult edited = co_await Background(std::move(work));
            result = edited;
            CaptureDetailVerification(edited, draft);
        }
        // Set after the refresh, so the result text and banner are the last values written on the
        // successful path.
        HoldVerifyActionDetail(BuildVerifyActionDetail(result ? &*result : nullptr), aeTitle);
        SetVerifyBanner(result && result->Succeeded ? StatusKind::Ok : StatusKind::Err, false);
    } catch (...) {
        // The message is carried out of the handler so that success and failure both reach the
        // lines below that lower the busy flag. Returning early from here would leave the verify
        // commands disabled.
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        HoldVerifyActionDetail("C-ECHO failed before a result was recorded: " + *failure, aeTitle);
        SetVerifyBanner(StatusKind::Err, false);
    }
    SetIsVerifying(false);
    RaiseSelectedConnectionPropertiesChanged();
}

Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::VerifyAllAsync() {
    if (!CanVerifyAll()) co_return;
    auto self = shared_from_this();
    SetIsVerifyingAll(true);
    SetLoadError(std::nullopt);
    // Taken before the loop because the selection can change during the awaits. The detail text
    // later goes to the source that was selected when the command started.
    const Text selectedAETitle = mSelectedConnection ? mSelectedConnection->SourceAETitle : std::nullopt;
    int attempted = 0, verified = 0;
    std::optional<std::string> failure;
    try {
        // The rows are collected up front, so changes to the connection list during the run do not
        // disturb the iteration.
        std::vector<RowPtr> rows;
        for (const auto& row : mConnections->Snapshot()) {
            if (IsVerifiableRemoteRow(row.get())) rows.push_back(row);
        }
        std::optional<ConnectionDashboardVerifyResult> kept;
        auto service = mService;
        // Sources are contacted one after another. A result that reports failure merely leaves the
        // verified count alone, but an exception ends the loop and skips the remaining rows and
        // the refresh.
        for (size_t i = 0; i < rows.size(); ++i) {
            const Text aeTitle = rows[i]->SourceAETitle;
            ++attempted;
            auto work = [service, aeTitle] { return service->VerifyRemoteSourceAsync(aeTitle); };
            ConnectionDashboardVerifyResult result = co_await Background(std::move(work));
            if (result.Succeeded) ++verified;
            if (SameNormalized(aeTitle, selectedAETitle) && selectedAETitle) kept = result;
        }
        co_await RefreshAsync();
        // Only the result for the selected source reaches the detail panel. When three rows are
        // tried and two succeed, the summary below reads "2 of 3" whichever row was selected.
        if (kept) {
            HoldVerifyActionDetail(BuildVerifyActionDetail(&*kept), kept->SourceAETitle);
            SetVerifyBanner(kept->Succeeded ? StatusKind::Ok : StatusKind::Err, false);
        }
        SetConnectionActionDetail("Verify all finished: " + std::to_string(verified) + " of " + std::to_string(attempted) +
                                  " remote connection(s) verified.");
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        SetConnectionActionDetail("Verify all failed before all remotes completed: " + *failure);
    }
    SetIsVerifyingAll(false);
}

Platform::Runtime::UiTask<ConnectionDashboardVerifyResult> ConnectionsDashboardViewModel::VerifyConnectionDraftAsync(
    std::optional<ConnectionDashboardConnectionDraft> draft) {
    // A caller awaits a value here, so a second request gets a result with its own status instead
    // of a silent return. The running check and its banner are left untouched.
    if (mIsVerifying) {
        ConnectionDashboardVerifyResult busy;
        busy.Status = "verification-busy";
        busy.Detail = "Another C-ECHO check is already running.";
        co_return busy;
    }
    auto self = shared_from_this();
    SetIsVerifying(true);
    SetLoadError(std::nullopt);
    // The fallback wording guarantees that shown holds a value, which the dereference below
    // depends on. The same text is also the key under which the detail text is held.
    const Text shown = draft && !Txt::IsBlank(draft->AETitle) ? Text(Txt::Trim(*draft->AETitle))
                                                              : Text(std::string("this connection"));
    HoldVerifyActionDetail("Contacting " + *shown + " with C-ECHO.", shown);
    SetVerifyBanner(StatusKind::Pending, false);
    RaiseSelectedConnectionPropertiesChanged();
    ConnectionDashboardVerifyResult outcome;
    std::optional<std::string> failure;
    try {
        auto service = mService;
        auto work = [service, draft] { return service->VerifyConnectionDraftAsync(draft ? &*draft : nullptr); };
        ConnectionDashboardVerifyResult result = co_await Background(std::move(work));
        outcome = result;
        HoldVerifyActionDetail(BuildVerifyActionDetail(&result), shown);
        SetVerifyBanner(result.Succeeded ? StatusKind::Ok : StatusKind::Err, false);
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        HoldVerifyActionDetail("C-ECHO failed before a result was recorded: " + *failure, shown);
        SetVerifyBanner(StatusKind::Err, false);
        // Built from a fresh result, so nothing assigned before the exception is mixed into the
        // failure that the caller receives.
        outcome = ConnectionDashboardVerifyResult{};
        outcome.Status = "verify-failed";
        outcome.Detail = failure;
        outcome.SourceAETitle = draft ? draft->AETitle : std::nullopt;
    }
    SetIsVerifying(false);
    RaiseSelectedConnectionPropertiesChanged();
    co_return outcome;
}

Platform::Runtime::UiTask<ConnectionDashboardConnectionActionResult> ConnectionsDashboardViewModel::CreateConnectionAsync(
    std::optional<ConnectionDashboardConnectionDraft> draft) {
    // Both the create flow and SaveSelectedDetailAsync pass through this guard, so one save runs
    // at a time on this view model.
    if (mIsCreatingConnection) {
        ConnectionDashboardConnectionActionResult busy;
        busy.Status = "Connection busy";
        busy.Detail = "A connection is already being saved.";
        co_return busy;
    }
    auto self = shared_from_this();
    SetIsCreatingConnection(true);
    SetLoadError(std::nullopt);
    SetConnectionActionDetail(std::string("Saving connection."));
    ConnectionDashboardConnectionActionResult outcome;
    std::optional<std::string> failure;
    try {
        auto service = mService;
        auto work = [service, draft] { return service->CreateConnectionAsync(draft ? &*draft : nullptr); };
        ConnectionDashboardConnectionActionResult result = co_await Background(std::move(work));
        outcome = result;
        SetConnectionActionDetail(BuildConnectionActionDetail(&result));
        if (result.Succeeded) {
            // Recorded before the refresh so that the saved source's title is already in place
            // when the list reloads. An unsuccessful save skips both steps and leaves the list as
            // it was.
            mPendingSourceAETitle = result.SourceAETitle;
            co_await RefreshAsync();
        }
    } catch (...) {
        failure = MessageOf(std::current_exception());
    }
    if (failure) {
        SetLoadError(failure);
        SetConnectionActionDetail("Connection save failed: " + *failure);
        outcome = ConnectionDashboardConnectionActionResult{};
        outcome.Status = "Connection save failed";
        outcome.Detail = failure;
    }
    SetIsCreatingConnection(false);
    co_return outcome;
}

Platform::Runtime::UiTask<> ConnectionsDashboardViewModel::SaveSelectedDetailAsync() {
    if (!CanSaveSelectedDetail()) co_return;
    auto self = shared_from_this();
    ConnectionDashboardConnectionDraft draft = BuildSelectedDetailDraft();
    // Must come after the draft is built and before it is handed on, since it compares the draft's
    // endpoint with the captured one and fills in the verification fields that get saved.
    ApplyCurrentDetailVerificationToDraft(draft);
    ConnectionDashboardConnectionActionResult ignored = co_await CreateConnectionAsync(draft);
    (void)ignored;
}

// Cancelling reloads the stored row over the edits, which also drops a captured verification.
void ConnectionsDashboardViewModel::CancelSelectedDetailEdit() { LoadSelectedConnectionDetailDraft(); }

// ---- Busy flags

void ConnectionsDashboardViewModel::SetIsVerifying(bool value) {
    // The dependent properties are raised only on a real change. They are computed from the busy
    // flags on demand, so without these notifications bound buttons would keep their old state.
    if (!SetProperty(mIsVerifying, value, "IsVerifying")) return;
    RaiseSelectedConnectionPropertiesChanged();
    OnPropertyChanged("CanVerifyAll");
    RaiseImportActionPropertiesChanged();
    OnPropertyChanged("VerifyAllActionLabel");
}

void ConnectionsDashboardViewModel::SetIsVerifyingAll(bool value) {
    if (!SetProperty(mIsVerifyingAll, value, "IsVerifyingAll")) return;
    RaiseSelectedConnectionPropertiesChanged();
    OnPropertyChanged("CanVerifyAll");
    RaiseImportActionPropertiesChanged();
    OnPropertyChanged("VerifyAllActionLabel");
}

void ConnectionsDashboardViewModel::SetIsCreatingConnection(bool value) {
    // Saving locks the detail fields and blocks applying rules, so those properties are announced
    // together with the flag.
    if (!SetProperty(mIsCreatingConnection, value, "IsCreatingConnection")) return;
    RaiseSelectedConnectionPropertiesChanged();
    OnPropertyChanged("DetailFieldsReadOnly");
    OnPropertyChanged("CanSaveSelectedDetail");
    OnPropertyChanged("CanApplyPullRule");
    OnPropertyChanged("CanApplyRecentPollRule");
}

} // namespace TalWinRT::ViewModels
