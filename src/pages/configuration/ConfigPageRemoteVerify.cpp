// The remote console's C-ECHO check of the source in the editor, and every text that
// describes a source: banner, badge, verification summary, readiness, configured hints and
// the capabilities the server confirmed.
#include "pages/configuration/ConfigPage.h"
#include "pages/configuration/ConfigPageRemoteShared.h"

#include "pages/common/ExceptionText.h"
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <algorithm>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;
using RowPtr = ConfigPage::RemoteSourceRowPtr;

using namespace RemoteConsole;

namespace {

// AE titles and hosts match regardless of case, after Norm; ports must be equal. TLS is not part
// of the comparison, so a caller for whom it matters compares UseTls as well.
bool SameEndpoint(const std::optional<std::string>& aeA, const std::optional<std::string>& hostA, int32_t portA,
                  const std::optional<std::string>& aeB, const std::optional<std::string>& hostB, int32_t portB) {
    return SameIgnoringCase(Norm(aeA), Norm(aeB)) && SameIgnoringCase(Norm(hostA), Norm(hostB)) && portA == portB;
}

// The outcome fields of a check, from checked into target.
void CopyVerificationOutcome(ConfigPage::RemoteAe& target, const ConfigPage::RemoteAe& checked, bool associationAccepted) {
    // Status, detail and time are copied for a failed check too, so the target shows the latest
    // attempt and not the last good one.
    target.LastVerificationStatus = checked.LastVerificationStatus;
    target.LastVerificationDetail = checked.LastVerificationDetail;
    target.LastVerificationAt = checked.LastVerificationAt;
    // Capabilities are replaced only if the server accepted the association. After a timeout or a
    // rejection the target keeps its earlier lists together with their older
    // ObservedCapabilitiesAt, the same rule ApplyVerificationObservation follows.
    if (associationAccepted) {
        target.ObservedServices = checked.ObservedServices;
        target.ObservedQueryModels = checked.ObservedQueryModels;
        target.ObservedCapabilitiesAt = checked.ObservedCapabilitiesAt;
    }
}

// Tokens of a list, cleaned and sorted, for display.
std::string TokenList(const std::vector<std::string>& values, const std::string& emptyText) {
    // Duplicates are dropped regardless of case and the first spelling wins: {"Remote-Query", "
    // remote-query ", ""} gives "Remote-Query". A list with nothing but blanks counts as empty and
    // yields emptyText.
    std::vector<std::string> kept;
    for (const auto& value : values) {
        if (Text::IsBlank(value)) continue;
        const std::string t = Text::Trim(value);
        if (std::none_of(kept.begin(), kept.end(), [&](const std::string& k) { return Text::EqualsIgnoreCase(k, t); })) {
            kept.push_back(t);
        }
    }
    if (kept.empty()) return emptyText;
    // Sorting on the upper-cased text keeps the order independent of case, while the spelling that
    // was kept is what gets shown.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const std::string& a, const std::string& b) { return Text::ToUpper(a) < Text::ToUpper(b); });
    std::string joined;
    for (const auto& k : kept) joined += (joined.empty() ? "" : ", ") + k;
    return joined;
}

// Missing and blank values both become the empty string, so callers need one empty() test to cover
// the two.
std::string Lower(const std::optional<std::string>& s) { return s ? Text::ToLower(Text::Trim(*s)) : std::string(); }

} // namespace

// ---- Texts

std::string ConfigPage::JoinDisplayParts(const std::string& separator, const std::vector<std::optional<std::string>>& parts) {
    // Blank parts and parts reading "None" are dropped, and "None" comes back when nothing is
    // left. A nested call that found nothing therefore vanishes from the outer text. With " | ",
    // the parts "a", nullopt, "None" and " b " give "a | b".
    std::string joined;
    bool any = false;
    for (const auto& part : parts) {
        if (Text::IsBlank(part)) continue;
        const std::string t = Text::Trim(*part);
        if (Text::EqualsIgnoreCase(t, "None")) continue;
        if (any) joined += separator;
        joined += t;
        any = true;
    }
    return any ? joined : std::string("None");
}

// Blank input gives nullopt, which callers use as the sign that no check time is known.
std::optional<std::string> ConfigPage::FormatRemoteTimestamp(const std::optional<std::string>& value) {
    if (Text::IsBlank(value)) return std::nullopt;
    const std::string trimmed = Text::Trim(*value);
    // ApplyVerificationObservation stores the time in UTC, so it has to be converted before a user
    // reads it.
    if (const auto parsed = Formats::TryParseDateTimeOffset(trimmed, false)) {
        return Formats::Format(parsed->ToLocalTime(), "yyyy-MM-dd HH:mm");
    }
    // Text that does not parse as a time is still shown, trimmed, instead of being treated as no
    // time at all.
    return trimmed;
}

// Turns a status or reason token into a readable phrase. Known tokens come from the table; an
// unlisted one is made readable by rule, so "server-busy-now" becomes "Server busy now".
std::string ConfigPage::DescribeRemoteVerificationReasonToken(const std::optional<std::string>& token) {
    const std::string key = Lower(token);
    if (key.empty()) return "Verification failed";
    static const std::vector<std::pair<std::string, std::string>> known = {
        {"validation-failed", "Validation failed"},
        {"connection-failed", "Connection failed"},
        {"association-rejected", "Association rejected"},
        {"verification-failed", "Verification failed"},
        {"verification-not-observed", "Verification was not observed"},
        {"query-not-observed", "Query was not observed"},
        {"retrieve-not-observed", "Retrieve was not observed"},
        {"timeout", "Timed out"},
    };
    for (const auto& [k, text] : known) {
        if (k == key) return text;
    }
    // The empty-key return above guarantees that token holds a value here, so dereferencing it is
    // valid.
    std::string words = Text::Trim(*token);
    std::replace(words.begin(), words.end(), '-', ' ');
    if (!words.empty()) words = Text::ToUpper(words.substr(0, 1)) + words.substr(1);
    return words;
}

// Picks the first piece of the "|"-separated detail that explains the failure, then falls back to
// the status, and last to a general failure text. For "query-not-observed | timeout" the first
// piece is passed over and the result is "Timed out".
std::string ConfigPage::DescribeRemoteVerificationFailureReason(const std::optional<std::string>& status,
                                                                const std::optional<std::string>& detail) {
    // This test has to come before the scan. The detail of an accepted association can contain
    // "verification-observed", which the loop does not skip and would report as the reason for the
    // failure.
    if (Lower(status) == "association-accepted") return "Association accepted, but C-ECHO was not confirmed";
    std::optional<std::string> token;
    const std::string text = detail.value_or("");
    size_t start = 0;
    // When no separator is left, end becomes the text's size and start moves one past it, which
    // ends the loop. An empty detail makes one pass, finds an empty piece and stops.
    while (!token && start <= text.size()) {
        const size_t end = std::min(text.find('|', start), text.size());
        const std::string piece = Text::Trim(std::string_view(text).substr(start, end - start));
        // Advancing before the checks below is essential: both continue statements rely on it, and
        // without it a blank piece would repeat forever.
        start = end + 1;
        if (piece.empty()) continue;
        const std::string key = Text::ToLower(piece);
        // These tokens report success or a capability that was not seen, not why the check failed,
        // so the scan goes on to a later piece.
        if (key == "success" || key == "verification-not-observed" || key == "query-not-observed" ||
            key == "retrieve-not-observed") {
            continue;
        }
        token = piece;
    }
    // Used when every piece was blank or skipped. The status can itself be a reason, since
    // DetermineVerificationStatus passes the failure detail through when the association was
    // neither accepted nor rejected.
    if (!token) token = Norm(status);
    return DescribeRemoteVerificationReasonToken(token.value_or("verification-failed"));
}

// A passed C-ECHO alone earns only "Verification partial". The full badge also needs remote-query,
// remote-retrieve and the study-root model among the observed tokens. Any other status is shown as
// its lower-cased token, such as "association-accepted".
std::string ConfigPage::DescribeRemoteVerificationBadge(const std::optional<std::string>& status,
                                                        const std::vector<std::string>& observedServices,
                                                        const std::vector<std::string>& observedQueryModels) {
    const std::string key = Lower(status);
    if (key == "verified") {
        const bool full = ContainsRemoteSourceToken(observedServices, "remote-query") &&
                          ContainsRemoteSourceToken(observedServices, "remote-retrieve") &&
                          ContainsRemoteSourceToken(observedQueryModels, "study-root");
        return full ? "Verified query/retrieve" : "Verification partial";
    }
    if (key.empty()) return "Needs verification";
    return key;
}

// "Never verified" covers both a missing source and one with neither status nor time. Otherwise
// the time is appended only if known, so a status of "timeout" with no detail and no time reads
// "C-ECHO failed: Timed out".
std::string ConfigPage::DescribeRemoteVerificationSummary(const std::optional<RemoteAe>& source) {
    if (!source) return "Never verified";
    const auto status = Norm(source->LastVerificationStatus);
    const auto time = FormatRemoteTimestamp(source->LastVerificationAt);
    if (!status && Text::IsBlank(time)) return "Never verified";
    const std::string head = Lower(status) == "verified"
                                 ? std::string("C-ECHO passed")
                                 : "C-ECHO failed: " + DescribeRemoteVerificationFailureReason(status, source->LastVerificationDetail);
    if (Text::IsBlank(time)) return head;
    return JoinDisplayParts(" ", {head, "at " + *time});
}

std::string ConfigPage::DescribeRemoteVerificationSupportDetail(const RemoteDicomVerificationResponse* response,
                                                                const RemoteAe* source) {
    std::optional<std::string> reason;
    // A null response counts as a failure and gets a reason too; only a successful check leaves
    // the reason out.
    if (!(response && response->VerificationSucceeded)) {
        reason = DescribeRemoteVerificationFailureReason(DetermineVerificationStatus(response),
                                                         DetermineVerificationDetail(response));
    }
    std::optional<std::string> audit;
    // The folder of the audit capture takes precedence, and the response's own folder is used only
    // when the capture gives none. If both are absent the line says so explicitly, so a reader can
    // tell a missing audit from an omitted field.
    if (response && response->AuditCapture) audit = Norm(response->AuditCapture->ArtifactFolderPath);
    if (!audit && response) audit = Norm(response->AuditFolderPath);
    const auto sourceAe = source ? Norm(source->AETitle) : std::nullopt;
    const auto status = response ? Norm(response->ResponseStatus) : std::nullopt;
    return JoinDisplayParts(" | ", {
                                       std::string("Verification support detail"),
                                       sourceAe ? std::optional<std::string>("Source: " + *sourceAe) : std::nullopt,
                                       reason ? std::optional<std::string>("Reason: " + *reason) : std::nullopt,
                                       status ? std::optional<std::string>("Response: " + *status) : std::nullopt,
                                       audit ? "Audit: " + *audit : std::string("Audit: not captured"),
                                   });
}

std::string ConfigPage::DescribeRemoteServiceList(const std::vector<std::string>& values, const std::string& emptyText) {
    return TokenList(values, emptyText);
}

std::string ConfigPage::DescribeRemoteQueryModelList(const std::vector<std::string>& values, const std::string& emptyText) {
    return TokenList(values, emptyText);
}

// Describes what the server reported, as opposed to what was configured by hand. Services
// {"remote-retrieve", "remote-query"} with no models give "Server confirmed: remote-query,
// remote-retrieve. Query model: None confirmed by server yet."
std::string ConfigPage::DescribeRemoteObservedCapabilityStatus(const std::vector<std::string>& services,
                                                               const std::vector<std::string>& queryModels) {
    return "Server confirmed: " + DescribeRemoteServiceList(services, "None confirmed by server yet") +
           ". Query model: " + DescribeRemoteQueryModelList(queryModels, "None confirmed by server yet") + ".";
}

// The note about the primary snapshot appears only if at least one query model was observed;
// otherwise the summary stands alone.
std::string ConfigPage::DescribeRemoteObservedCapabilityDetail(const RemoteDicomSourcePanelRow* row) {
    if (!row) return "Observed capabilities: none observed";
    return JoinDisplayParts(" | ", {row->ObservedCapabilitySummary,
                                    row->ObservedQueryModels.empty()
                                        ? std::nullopt
                                        : std::optional<std::string>("Observed snapshot is primary")});
}

// Counterpart of DescribeRemoteObservedCapabilityStatus for the manual settings. An empty service
// list reads "Legacy/unscoped" while an empty model list reads "Not configured", so the two cases
// stay distinguishable.
std::string ConfigPage::DescribeRemoteConfiguredHintStatus(const std::vector<std::string>& services,
                                                           const std::vector<std::string>& queryModels,
                                                           const std::optional<std::string>& retrieveAcceptPolicy) {
    return "Manual settings: " + DescribeRemoteServiceList(services, "Legacy/unscoped") +
           ". Query model: " + DescribeRemoteQueryModelList(queryModels, "Not configured") +
           ". Retrieve: " + DescribeRemoteRetrieveAcceptPolicy(retrieveAcceptPolicy) + ".";
}

// Readiness wins over any detail passed along with it. A detail that is not in the table is
// returned unchanged, so a new code still reaches the user.
std::string ConfigPage::DescribeRemoteResolution(bool ready, const std::optional<std::string>& detail) {
    if (ready) return "Ready";
    const std::string key = Lower(detail);
    if (key.empty()) return "Unavailable";
    static const std::vector<std::pair<std::string, std::string>> known = {
        {"unknown-destination", "Unknown AE"},
        {"service-not-allowed", "Service not allowed"},
        {"service-not-observed", "Service not observed"},
        {"destination-disabled", "Disabled"},
        {"registry-empty", "Registry empty"},
        {"missing-ae-title", "Missing AE"},
        {"service-not-configured", "Service not configured"},
        {"query-model-not-allowed", "Query model not allowed"},
        {"query-model-not-observed", "Query model not observed"},
    };
    for (const auto& [k, text] : known) {
        if (k == key) return text;
    }
    return *detail;
}

// The two halves are merged only when both are ready. With query ready and retrieve failing on
// "service-not-observed", the text is "Query: Ready | Retrieve: Service not observed".
std::string ConfigPage::DescribeRemoteSourceReadiness(bool queryReady, const std::optional<std::string>& queryDetail,
                                                      bool retrieveReady, const std::optional<std::string>& retrieveDetail) {
    if (queryReady && retrieveReady) return "Ready for query and retrieve";
    return JoinDisplayParts(" | ", {"Query: " + DescribeRemoteResolution(queryReady, queryDetail),
                                    "Retrieve: " + DescribeRemoteResolution(retrieveReady, retrieveDetail)});
}

// ---- Outcome of a check

std::optional<std::string> ConfigPage::DetermineVerificationStatus(const RemoteDicomVerificationResponse* response) {
    // The order of the tests matters: no response means no status, and a check that was never
    // attempted is a validation failure whatever the other flags say. The strings "verified" and
    // "association-accepted" are compared literally by the text methods above, so changing one
    // here means changing it there.
    if (!response) return std::nullopt;
    if (!response->Attempted) return std::string("validation-failed");
    if (response->AssociationAccepted) {
        return std::string(response->VerificationSucceeded ? "verified" : "association-accepted");
    }
    if (response->AssociationRejected) return std::string("association-rejected");
    // Neither accepted nor rejected: the failure detail itself becomes the status, so a detail of
    // "timeout" is stored as the status "timeout".
    return Norm(response->FailureDetail).value_or("verification-failed");
}

// An accepted association yields three capability tokens in fixed order and then the response
// status, for example "verification-observed | query-observed | retrieve-not-observed | Success".
std::optional<std::string> ConfigPage::DetermineVerificationDetail(const RemoteDicomVerificationResponse* response) {
    if (!response) return std::nullopt;
    if (response->AssociationAccepted) {
        return JoinDisplayParts(
            " | ", {std::string(response->VerificationPresentationContextAccepted ? "verification-observed"
                                                                                  : "verification-not-observed"),
                    std::string(response->QueryCapabilityAccepted ? "query-observed" : "query-not-observed"),
                    std::string(response->RetrieveCapabilityAccepted ? "retrieve-observed" : "retrieve-not-observed"),
                    response->ResponseStatus});
    }
    // The failure detail goes first because DescribeRemoteVerificationFailureReason reports the
    // first usable piece; the rejection detail and the response status serve only if it is blank.
    return JoinDisplayParts(" | ", {response->FailureDetail, response->AssociationRejectionDetail, response->ResponseStatus});
}

void ConfigPage::ApplyVerificationObservation(RemoteAe* source, const RemoteDicomVerificationResponse* response) {
    if (!source || !response) return;
    // One reading of the clock serves both times, so after an accepted association
    // LastVerificationAt equals ObservedCapabilitiesAt. When the two differ, a later attempt did
    // not get an association.
    const std::string now = Formats::RoundTrip(Platform::Runtime::DateTimeOffset::UtcNow());
    source->LastVerificationAt = now;
    source->LastVerificationStatus = DetermineVerificationStatus(response);
    source->LastVerificationDetail = DetermineVerificationDetail(response);
    // An accepted association replaces both lists outright, even with empty ones. Without
    // acceptance the server has said nothing about its services, so the previous lists stay.
    if (response->AssociationAccepted) {
        source->ObservedServices = response->ObservedServices;
        source->ObservedQueryModels = response->ObservedQueryModels;
        source->ObservedCapabilitiesAt = now;
    }
}

// Merges state kept from an earlier entry into a freshly built source. With a null target or
// nothing preserved the target is left as it is.
void ConfigPage::CopyObservedRemoteSourceState(RemoteAe* target, const std::optional<RemoteAe>& preserved) {
    if (!target || !preserved) return;
    // A check proves only the endpoint it reached: another title, host or port starts unchecked.
    if (SameEndpoint(target->AETitle, target->Host, target->Port, preserved->AETitle, preserved->Host,
                     preserved->Port)) {
        target->ObservedServices = preserved->ObservedServices;
        target->ObservedQueryModels = preserved->ObservedQueryModels;
        target->LastVerificationStatus = preserved->LastVerificationStatus;
        target->LastVerificationDetail = preserved->LastVerificationDetail;
        target->LastVerificationAt = preserved->LastVerificationAt;
        target->ObservedCapabilitiesAt = preserved->ObservedCapabilitiesAt;
    }
    // From here on the fields carry over even if the endpoint changed, and they overwrite whatever
    // the target held. The TLS settings are among them, which is why the verify handler calls this
    // before it hands the source to the C-ECHO.
    target->UseTls = preserved->UseTls;
    target->TlsCaFile = preserved->TlsCaFile;
    target->TlsPinnedCertificateFile = preserved->TlsPinnedCertificateFile;
    target->RequireAeAllowlist = preserved->RequireAeAllowlist;
    target->IsMarkedOffline = preserved->IsMarkedOffline;
    target->ProfileId = preserved->ProfileId;
    target->SourceRole = preserved->SourceRole;
    target->TrustLevel = preserved->TrustLevel;
    target->SetupStatus = preserved->SetupStatus;
    target->LastValidationStatus = preserved->LastValidationStatus;
    target->LastValidationDetail = preserved->LastValidationDetail;
    target->LastValidationAt = preserved->LastValidationAt;
    // The editor does not show it: an edit must not weaken what a commitment success means.
    target->StorageCommitmentDurabilityPolicy = preserved->StorageCommitmentDurabilityPolicy;
}

// Gives a source the outcome of a check that could not be written to a stored entry. It applies
// only if title, host and port still match those that were checked.
void ConfigPage::ApplyHeldRemoteVerification(RemoteAe* source, const std::optional<HeldRemoteVerification>& held) {
    if (!source || !held) return;
    if (!SameEndpoint(source->AETitle, source->Host, source->Port, held->AETitle, held->Host, held->Port)) return;
    // A check made with TLS proves nothing about a connection without it, or the reverse, and
    // SameEndpoint does not look at that setting.
    if (source->UseTls != held->Observed.UseTls) return;
    CopyVerificationOutcome(*source, held->Observed, held->AssociationAccepted);
}

// ---- Banner

void ConfigPage::SetRemoteSourceVerificationResult(const std::optional<std::string>& headline,
                                                   const std::optional<std::string>& detail, Color background, Color border) {
    // Each control is tested on its own, so the banner can be set while some or all of its parts
    // do not exist.
    if (borderRemoteScuVerificationResult) {
        borderRemoteScuVerificationResult->Background(SolidColorBrush(background));
        borderRemoteScuVerificationResult->BorderBrush(SolidColorBrush(border));
    }
    if (txtRemoteScuVerificationHeadline) {
        txtRemoteScuVerificationHeadline->Text(Text::IsBlank(headline) ? std::string("Needs verification") : *headline);
    }
    if (txtRemoteScuVerificationDetail) {
        txtRemoteScuVerificationDetail->Text(Text::IsBlank(detail) ? std::string("No C-ECHO result for this source yet.")
                                                                   : *detail);
    }
}

// Chooses among four cases: no row, verified, never checked and failed. A row that has a time but
// no status lands in the failed case, because the never-checked case requires both to be absent.
void ConfigPage::ApplyRemoteSourceVerificationResult(const RowPtr& row) {
    if (!row) {
        SetRemoteSourceVerificationResult("Needs verification", "No C-ECHO result for this source yet.", NeutralBackground,
                                          NeutralBorder);
        return;
    }
    const auto status = Norm(row->LastVerificationStatus);
    const auto detail = Norm(row->LastVerificationDetail);
    const auto time = FormatRemoteTimestamp(row->LastVerificationAt);
    if (Lower(status) == "verified") {
        SetRemoteSourceVerificationResult("C-ECHO succeeded", DescribeRemoteObservedCapabilityDetail(row.get()),
                                          SuccessBackground, SuccessBorder);
    } else if (!status && Text::IsBlank(time)) {
        SetRemoteSourceVerificationResult(
            "Needs verification", "No C-ECHO result for this source yet. Manual service/query-model hints are fallback only.",
            NeutralBackground, NeutralBorder);
    } else {
        SetRemoteSourceVerificationResult(
            "C-ECHO failed: " + DescribeRemoteVerificationFailureReason(status, detail),
            !Text::IsBlank(time) ? "Attempted: " + *time : std::string("The source has no successful observed capability snapshot."),
            FailureBackground, FailureBorder);
    }
}

// ---- Verify

namespace {

// Carries the results out of the background lambda, so that the lambda itself touches no control
// and the handler updates the page after the await.
struct VerifyOutcome {
    // The editor's source after the preserved state was merged in and the result of the check
    // applied.
    ConfigPage::RemoteAe Checked;
    RemoteDicomVerificationResponse Response;
    // Whether the outcome went into the stored entry of this very endpoint.
    bool Recorded = false;
};

// What the editor holds, to put back after a reload.
struct EditorContent {
    // Both lists are positional: entry i belongs to control i of the matching list in the click
    // handler, so saving and restoring must use the same lists.
    std::vector<std::string> Texts;
    std::vector<bool> Checks;
};

} // namespace

// Builds a source from the editor, checks it in the background and then either reloads the stored
// entry or holds the outcome on the page. A C-ECHO that merely fails is a normal outcome shown in
// the banner; only invalid input and exceptions open a dialog.
Platform::Runtime::UiTask<> ConfigPage::btnRemoteScuVerifySource_Click() {
    // Holds a reference for the whole coroutine, so the page outlives the awaits even if everyone
    // else lets go of it.
    auto self = shared_from_this();
    // Stays off until the last line of the method, so that a second check cannot be started from
    // these buttons while this one is awaited.
    SetRemoteQueryRetrieveButtonsEnabled(false);
    if (txtRemoteScuOperationStatus) {
        txtRemoteScuOperationStatus->Text("Verification support detail will appear here after the check completes.");
    }
    // The exception is stored and handled after the try block because C++ does not allow co_await
    // inside a catch handler, and the error dialog has to be awaited.
    std::exception_ptr failure;
    std::optional<std::string> invalid;
    try {
        RemoteAe entity;
        std::string message;
        if (!TryBuildRemoteSourceFromEditor(entity, message)) {
            invalid = message;
        } else {
            // Relies on TryBuildRemoteSourceFromEditor having set both title and host whenever it
            // returns true, since both are dereferenced here.
            SetRemoteSourceVerificationResult("Verifying...",
                                              "Contacting " + *entity.AETitle + " @ " + *entity.Host + ":" +
                                                  std::to_string(entity.Port) + ".",
                                              NeutralBackground, NeutralBorder);
            // The selected title is read before going to the background and may differ from the
            // typed one, for instance when the user is renaming the entry. The lambda gets both as
            // copies.
            const auto selected = SelectedRemoteDicomSourceRow();
            const std::optional<std::string> selectedAe = selected ? selected->AETitle : std::nullopt;
            auto verify = [selectedAe, entity]() mutable {
                VerifyOutcome outcome;
                const auto preserved = GetPreservedRemoteSourceState(selectedAe, entity.AETitle);
                // Must run before criteria.Source is assigned: the criteria take a copy of entity,
                // and the TLS settings merged here would otherwise not reach the check.
                CopyObservedRemoteSourceState(&entity, preserved);
                RemoteDicomVerificationCriteria criteria;
                criteria.AuditSource = "ConfigPage.remote-scu-verify";
                criteria.Source = entity;
                outcome.Response = RemoteDicomQueryRetrieveService::Instance().VerifyAsync(&criteria);
                ApplyVerificationObservation(&entity, &outcome.Response);
                // Only the stored entry of the endpoint that was checked takes the outcome; what
                // else the editor holds stays unsaved until Save.
                // The C-ECHO may take long: the entry as it is stored when the outcome arrives must
                // still be the endpoint contacted, TLS included, or it was never checked.
                const auto contacted = [&entity](const RemoteAe& stored) {
                    return SameEndpoint(stored.AETitle, stored.Host, stored.Port, entity.AETitle, entity.Host,
                                        entity.Port) &&
                           stored.UseTls == entity.UseTls;
                };
                // A first test against the snapshot taken before the check. If the editor's host
                // was changed from the stored one, the endpoint contacted is not the stored one,
                // no update is tried and the outcome is held instead.
                if (preserved && contacted(*preserved)) {
                    const bool accepted = outcome.Response.AssociationAccepted;
                    bool copied = false;
                    const bool found = DicomConfigService::UpdateRegisteredDicomRemoteApplicationEntity(
                        preserved->AETitle, [&](RemoteAe& stored) {
                            // Leaving early keeps the stored entry's fields untouched and copied
                            // false.
                            if (!contacted(stored)) return;
                            // Only outcome fields are written. Copying all of entity would save
                            // the user's unsaved edits along with them.
                            CopyVerificationOutcome(stored, entity, accepted);
                            copied = true;
                        });
                    // Finding the entry is not enough: it may have been given another endpoint or
                    // TLS setting during the check, in which case nothing was copied.
                    outcome.Recorded = found && copied;
                }
                outcome.Checked = entity;
                return outcome;
            };
            const VerifyOutcome outcome = co_await Background(std::move(verify));
            if (outcome.Recorded) {
                // The reload shows the stored outcome; the editor keeps what was typed.
                const bool keepEdits = mRemoteSourceEditorHasUnsavedChanges;
                EditorContent edits;
                // The lists hold the addresses of the page's control pointers, so the null tests
                // during the restore see the members as they are after the reload.
                const std::vector<std::shared_ptr<TextBox>*> boxes = {
                    &txtRemoteScuRegistryFriendlyName, &txtRemoteScuRegistryAeTitle, &txtRemoteScuRegistryHost,
                    &txtRemoteScuRegistryPort, &txtRemoteScuRegistryNotes};
                const std::vector<std::shared_ptr<CheckBox>*> checks = {
                    &chkRemoteScuRegistryEnabled,          &chkRemoteScuRegistryRemoteQuery,
                    &chkRemoteScuRegistryRemoteRetrieve,   &chkRemoteScuRegistryMoveDestination,
                    &chkRemoteScuRegistryStorageCommitment, &chkRemoteScuRegistryStudyRoot,
                    &chkRemoteScuRegistryAutoAcceptRetrieve};
                // The editor has to be read before the selection is cleared and the panel
                // reloaded. A missing control still adds an empty or false entry, which keeps the
                // indexes in step for the restore.
                for (auto* box : boxes) edits.Texts.push_back(*box ? (*box)->Text() : std::string());
                for (auto* check : checks) edits.Checks.push_back(*check && (*check)->IsChecked());
                ClearRemoteSourceSelection();
                if (txtRemoteScuSourceAeTitle) txtRemoteScuSourceAeTitle->Text(*outcome.Checked.AETitle);
                UiTask<bool> reload = LoadRemoteQueryRetrievePanelAsync(true);
                // The flag does not steer what follows: the user's edits are put back whether or
                // not the load reports success.
                const bool loaded = co_await reload;
                (void)loaded;
                // Without unsaved changes there is nothing to protect, and the values from the
                // reload stay in the editor.
                if (keepEdits) {
                    for (size_t i = 0; i < boxes.size(); ++i) {
                        if (*boxes[i]) (*boxes[i])->Text(edits.Texts[i]);
                    }
                    for (size_t i = 0; i < checks.size(); ++i) {
                        if (*checks[i]) (*checks[i])->IsChecked(edits.Checks[i]);
                    }
                    // The controls were just rewritten, so the unsaved-changes state has to be
                    // worked out again from the restored values.
                    UpdateRemoteSourceEditorDirtyState();
                }
            } else {
                // Reached when no stored entry matched the contacted endpoint, or when it was
                // changed or gone by the time the answer came. The outcome is kept on the page in
                // the form ApplyHeldRemoteVerification expects.
                HeldRemoteVerification held;
                held.AETitle = outcome.Checked.AETitle;
                held.Host = outcome.Checked.Host;
                held.Port = outcome.Checked.Port;
                // Kept separately because CopyVerificationOutcome needs it to decide whether the
                // observed lists may replace older ones.
                held.AssociationAccepted = outcome.Response.AssociationAccepted;
                held.Observed = outcome.Checked;
                mHeldRemoteVerification = held;
                // This row exists only to feed the banner, so an unsaved source gets the same
                // texts and colours as a stored one.
                const auto shown = std::make_shared<RemoteDicomSourcePanelRow>(
                    BuildRemoteDicomSourcePanelRow(outcome.Checked, {}));
                ApplyRemoteSourceVerificationResult(shown);
            }
            if (txtRemoteScuOperationStatus) {
                txtRemoteScuOperationStatus->Text(DescribeRemoteVerificationSupportDetail(&outcome.Response, &outcome.Checked));
            }
            if (outcome.Response.VerificationSucceeded) ShowToast("Verified remote AE: " + *outcome.Checked.AETitle);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Neutral colours are used here because no server was contacted; bad input says nothing about
    // the source.
    if (invalid) {
        if (txtRemoteScuOperationStatus) txtRemoteScuOperationStatus->Text("Remote source not verified: " + *invalid);
        SetRemoteSourceVerificationResult("Needs verification", *invalid, NeutralBackground, NeutralBorder);
        UiTask<> dialog = ShowDialog(*invalid, "Verify Remote AE");
        co_await dialog;
    } else if (failure) {
        const std::string message = ExceptionText(failure);
        if (txtRemoteScuOperationStatus) {
            txtRemoteScuOperationStatus->Text("Verification support detail | Reason: " + message + " | Audit: not captured");
        }
        // An exception leaves no response to describe, so its message stands in as the reason.
        // Nothing is held or recorded if the check itself threw, and the source keeps its earlier
        // outcome.
        SetRemoteSourceVerificationResult(
            "C-ECHO failed: " + message,
            "The verification attempt did not complete. Check the endpoint, port, and remote AE title.", FailureBackground,
            FailureBorder);
        UiTask<> dialog = ShowDialog(message, "Verify Remote AE Failed");
        co_await dialog;
    }
    // Success, invalid input and a caught exception all meet here; in the last two cases the
    // buttons come back only after the dialog has been awaited.
    SetRemoteQueryRetrieveButtonsEnabled(true);
}

} // namespace TalWinRT
