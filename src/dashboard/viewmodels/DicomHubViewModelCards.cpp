/*
 * Turns connection rows, operation rows and traffic events into cards, pills and text lines that
 * are ready to display. BuildServiceCards produces service cards, and BuildWorkstationPills
 * condenses such cards and the queue tile into a shorter strip. RefreshVisibleConnectionCards
 * builds the connection cards of both sides; it reads the view model's rows, traffic events,
 * selection and verification status as they stand at the call, so a later change shows only in
 * cards built after it. Missing rows and blank fields get fallback wording, which lets these
 * builders run before data has loaded.
 */
#include "dashboard/viewmodels/DicomHubViewModel.h"

#include "platform/runtime/Text.h"

#include <cctype>

// The workstation's lines, service cards and pills, and the connection cards of both sides
// with their status words, connector words and capability chips.
namespace TalWinRT {

using Platform::Runtime::Text;

namespace {

// A missing value matches no word. A present one is trimmed and compared without regard to case,
// so " ready " matches "Ready".
bool Is(const std::optional<std::string>& value, const char* word) {
    return value && Text::EqualsIgnoreCase(Text::Trim(*value), word);
}

// The pointer is borrowed from the shared_ptr inside the vector, so it must not outlive the rows.
// Null entries are skipped, and with several rows of one kind the earliest wins.
const ConnectionDashboardRow* FirstOfKind(const std::vector<std::shared_ptr<ConnectionDashboardRow>>& rows, const char* kind) {
    for (const auto& row : rows) {
        if (row && Is(row->Kind, kind)) return row.get();
    }
    return nullptr;
}

// Turns blank text into nullopt so that value_or chains fall through on "" and on spaces as well
// as on a missing value. Text that is not blank comes back untrimmed.
std::optional<std::string> Value(const std::optional<std::string>& v) {
    if (Text::IsBlank(v)) return std::nullopt;
    return v;
}

} // namespace

// ---- Service cards

std::vector<DicomHubViewModel::ServicePtr> DicomHubViewModel::BuildServiceCards(
    const std::vector<RowPtr>& connections, const std::vector<ConnectionDashboardOperationRow>& operations) {
    // The result has three cards in a fixed order, C-STORE, MWL and Storage Commit. A missing row
    // yields an Idle card with "Not loaded" wording instead of a gap.
    std::vector<ServicePtr> cards;
    const Row* l = FirstOfKind(connections, "local-listener");
    // The detail prefers the short text, then the long one, then the fixed sentence. The AE title
    // travels in the count slot, so the badge reads like "C-STORE ARCHIVE1".
    cards.push_back(BuildServiceCard(
        "C-STORE", "SCP", l ? l->StatusKind : StatusKind::Idle, Value(l ? l->StatusLabel : MaybeText()).value_or("Not loaded"),
        Value(l ? l->ShortDetail : MaybeText())
            .value_or(Value(l ? l->Detail : MaybeText()).value_or("Inbound storage listener status is not loaded.")),
        Value(l ? l->SourceAETitle : MaybeText()).value_or("Local AE"), l ? l->MetricText : MaybeText()));
    // Here the long detail is the description and the short one goes into the count slot, where
    // BuildServicePillCount cuts it down to its leading number.
    const Row* w = FirstOfKind(connections, "mwl-cache");
    cards.push_back(BuildServiceCard("MWL", "SCP", w ? w->StatusKind : StatusKind::Idle,
                                     Value(w ? w->StatusLabel : MaybeText()).value_or("Not loaded"),
                                     Value(w ? w->Detail : MaybeText()).value_or("Modality Worklist state is not loaded."),
                                     w ? w->ShortDetail : MaybeText(), w ? w->LastActivityText : MaybeText()));
    // An operation row that names Storage Commitment takes precedence over the state derived from
    // the connections; the first match ends the search.
    std::optional<ConnectionDashboardOperationRow> commit;
    for (const auto& op : operations) {
        if (Contains(op.Name, std::string("Storage Commitment"))) {
            commit = op;
            break;
        }
    }
    // After this line commit holds a value, which the dereferences below rely on.
    if (!commit) commit = BuildStorageCommitmentOperation(connections);
    cards.push_back(BuildServiceCard("Storage Commit", "SCU/SCP", commit->StatusKind, commit->StatusLabel, commit->Detail,
                                     commit->CountText, std::nullopt));
    return cards;
}

// The order of assignments matters: BadgeText is composed from PillLabel and CountText, so both
// have to be filled in first. Absent texts are stored as empty strings.
DicomHubViewModel::ServicePtr DicomHubViewModel::BuildServiceCard(const std::string& name, const std::string& code,
                                                                  StatusKind kind, const MaybeText& label, const MaybeText& detail,
                                                                  const MaybeText& count, const MaybeText& metric) {
    auto card = std::make_shared<DicomHubServiceCard>();
    card->Name = name;
    card->PillLabel = BuildServicePillLabel(name);
    card->ServiceCode = code;
    card->StatusKind = kind;
    card->StatusBrush = ResolveStatusBrush(kind);
    card->StatusLabel = label.value_or("");
    card->Detail = detail.value_or("");
    card->CountText = BuildServicePillCount(name, count).value_or("");
    card->BadgeText = BuildServicePillText(card->PillLabel, card->CountText);
    card->BadgeTone = BuildStatusBadgeTone(kind);
    card->BadgeShowDot = true;
    card->MetricText = metric.value_or("");
    return card;
}

// Counts the rows whose Storage Commitment kind is anything but Idle. A row in Warn or Err
// therefore counts too: "Configured" says the capability is reported, not that it works. Two such
// rows give "2 peer(s)", which the service card shortens to "2".
ConnectionDashboardOperationRow DicomHubViewModel::BuildStorageCommitmentOperation(const std::vector<RowPtr>& connections) {
    int n = 0;
    for (const auto& row : connections) {
        if (row && row->StorageCommitmentCapabilityKind != StatusKind::Idle) ++n;
    }
    ConnectionDashboardOperationRow op;
    op.Name = "Storage Commitment";
    op.StatusKind = n > 0 ? StatusKind::Ok : StatusKind::Idle;
    op.StatusLabel = n > 0 ? "Configured" : "Not configured";
    op.Detail = n > 0 ? "Storage Commitment capability is observed on configured DICOM connections."
                      : "No configured connection currently reports Storage Commitment capability.";
    op.CountText = std::to_string(n) + " peer(s)";
    return op;
}

// The shortened label is also what BuildWorkstationPillTone matches on, so a change to "Commit"
// here has to be made there too.
std::string DicomHubViewModel::BuildServicePillLabel(const std::string& name) {
    return Text::EqualsIgnoreCase(name, "Storage Commit") ? "Commit" : name;
}

// For MWL and Storage Commit just the leading digits are kept: "12 entries" becomes "12". Text
// that does not start with a digit is passed on whole, as are the counts of other services, so an
// AE title such as "3TMR" on the C-STORE card keeps its letters.
DicomHubViewModel::MaybeText DicomHubViewModel::BuildServicePillCount(const std::string& name, const MaybeText& count) {
    const auto c = NormalizeText(count);
    if (!c) return std::nullopt;
    if (Text::EqualsIgnoreCase(name, "MWL") || Text::EqualsIgnoreCase(name, "Storage Commit")) {
        // isdigit needs a value in the unsigned char range; the cast keeps bytes above 127 from
        // reaching it as negative numbers.
        size_t digits = 0;
        while (digits < c->size() && std::isdigit(static_cast<unsigned char>((*c)[digits]))) ++digits;
        if (digits > 0) return c->substr(0, digits);
    }
    return c;
}

// Joins the two parts with one space, "MWL" and "12" giving "MWL 12". If either part is missing
// the other stands alone, without a stray space.
std::string DicomHubViewModel::BuildServicePillText(const MaybeText& label, const MaybeText& count) {
    const auto l = NormalizeText(label);
    const auto c = NormalizeText(count);
    if (!l) return c.value_or("");
    if (!c) return *l;
    return *l + " " + *c;
}

// These strings are tone keys, not display text. Err maps to "bad", and Idle shares "neutral" with
// kinds that have no case here.
std::string DicomHubViewModel::BuildStatusBadgeTone(StatusKind kind) {
    switch (kind) {
    case StatusKind::Ok: return "ok";
    case StatusKind::Warn: return "warn";
    case StatusKind::Err: return "bad";
    case StatusKind::Pending: return "pending";
    default: return "neutral";
    }
}

// ---- Workstation pills

std::vector<DicomHubViewModel::ServicePtr> DicomHubViewModel::BuildWorkstationPills(
    const ServicePtr& primary, const std::vector<ServicePtr>& supporting, const std::shared_ptr<DicomHubStatTile>& queueTile) {
    // Pills are laid out as Listener, MWL, Queue and then the other supporting cards. The
    // supporting list is walked twice to place Queue between them, whatever order the caller used.
    std::vector<ServicePtr> pills;
    // Without a primary card the Listener pill is left out, whereas the Queue pill below is added
    // even when its tile is null.
    if (primary) {
        pills.push_back(BuildWorkstationPill("Listener", BuildListenerPillState(primary->StatusKind, primary->StatusLabel),
                                             primary->StatusKind, primary->StatusLabel));
    }
    // Falls back to the full name for cards without a pill label, so both passes classify a card
    // by the same text and it lands in exactly one of them.
    auto labelOf = [](const DicomHubServiceCard& card) { return Text::IsBlank(card.PillLabel) ? card.Name : card.PillLabel; };
    for (const auto& card : supporting) {
        if (card && Text::EqualsIgnoreCase(labelOf(*card), "MWL")) {
            pills.push_back(BuildWorkstationPill(labelOf(*card), card->CountText, card->StatusKind, card->StatusLabel));
        }
    }
    // A missing tile shows "0" and "Not loaded" in the Idle state; a tile with blank texts gets
    // the same words but keeps its own status kind.
    pills.push_back(BuildWorkstationPill(
        "Queue", Value(queueTile ? MaybeText(queueTile->Value) : MaybeText()).value_or("0"),
        queueTile ? queueTile->StatusKind : StatusKind::Idle,
        Value(queueTile ? MaybeText(queueTile->StatusLabel) : MaybeText()).value_or("Not loaded")));
    for (const auto& card : supporting) {
        if (card && !Text::EqualsIgnoreCase(labelOf(*card), "MWL")) {
            pills.push_back(BuildWorkstationPill(labelOf(*card), card->CountText, card->StatusKind, card->StatusLabel));
        }
    }
    return pills;
}

// Like BuildServiceCard, but tone and dot depend on the label, and the badge uses the count text
// already shortened into CountText. Name, ServiceCode, Detail and MetricText are not set on a
// pill.
DicomHubViewModel::ServicePtr DicomHubViewModel::BuildWorkstationPill(const std::string& label, const MaybeText& count,
                                                                      StatusKind kind, const MaybeText& statusLabel) {
    auto pill = std::make_shared<DicomHubServiceCard>();
    pill->PillLabel = label;
    pill->CountText = BuildWorkstationPillCountText(count).value_or("");
    pill->StatusKind = kind;
    pill->StatusBrush = ResolveStatusBrush(kind);
    pill->StatusLabel = statusLabel.value_or("");
    pill->BadgeText = BuildServicePillText(label, pill->CountText);
    pill->BadgeTone = BuildWorkstationPillTone(label, kind);
    pill->BadgeShowDot = ShouldShowWorkstationPillDot(label);
    return pill;
}

// MWL, Queue and Commit have fixed tones whatever their status, and Listener distinguishes just Ok
// from the rest. An MWL pill in Err thus stays "info"; its error is carried by StatusKind,
// StatusBrush and StatusLabel. Other labels follow the general status tones.
std::string DicomHubViewModel::BuildWorkstationPillTone(const std::string& label, StatusKind kind) {
    if (Text::EqualsIgnoreCase(label, "Listener")) return kind == StatusKind::Ok ? "ok" : "neutral";
    if (Text::EqualsIgnoreCase(label, "MWL")) return "info";
    if (Text::EqualsIgnoreCase(label, "Queue")) return "pending";
    if (Text::EqualsIgnoreCase(label, "Commit")) return "neutral";
    return BuildStatusBadgeTone(kind);
}

bool DicomHubViewModel::ShouldShowWorkstationPillDot(const std::string& label) {
    return Text::EqualsIgnoreCase(label, "Listener");
}

// The state word takes the place of a count in the Listener pill, giving a badge such as "Listener
// up".
std::string DicomHubViewModel::BuildListenerPillState(StatusKind kind, const MaybeText& label) {
    switch (kind) {
    case StatusKind::Ok: return "up";
    case StatusKind::Pending: return "checking";
    case StatusKind::Warn: return "stale";
    case StatusKind::Err: return "issue";
    // An idle listener reads "off" if its label says it was stopped or disabled, and "idle"
    // otherwise, including when there is no label.
    default: return Is(label, "Stopped") || Is(label, "Disabled") ? "off" : "idle";
    }
}

// ---- Capability wording of remote rows

void DicomHubViewModel::ApplyHubConnectionCardCopy(const std::vector<RowPtr>& connections) {
    // Rewrites the labels inside the shared rows, so other holders of these rows see the new
    // wording as well. It expects labels as loaded: a second pass over "No query" would match none
    // of the known phrases and produce "Query no query".
    for (const auto& row : connections) {
        if (!row || !row->IsRemoteSource) continue;
        row->QueryCapabilityLabel = BuildHubCapabilityLabel("Query", row->QueryCapabilityLabel);
        row->RetrieveCapabilityLabel = BuildHubCapabilityLabel("Retrieve", row->RetrieveCapabilityLabel);
        row->MoveDestinationCapabilityLabel = BuildHubCapabilityLabel("Move target", row->MoveDestinationCapabilityLabel);
    }
}

// Maps free status text onto a few short phrases. For "Move target", text with "callback" gives
// "Move target configured", and missing text gives "No move target".
std::string DicomHubViewModel::BuildHubCapabilityLabel(const std::string& service, const MaybeText& text) {
    const auto t = NormalizeText(text);
    // The negative phrases have to be tested first, because "not configured" also contains
    // "configured" and would otherwise be reported as the opposite.
    if (!t || Contains(t, std::string("not configured")) || Contains(t, std::string("not local"))) {
        return "No " + (Text::IsBlank(service) ? std::string("service") : Text::ToLower(service));
    }
    // Tested ahead of "configured", so text that holds both words is shown as observed.
    if (Contains(t, std::string("observed"))) return service + " context observed";
    if (Contains(t, std::string("configured")) || Contains(t, std::string("callback"))) return service + " configured";
    return service + " " + Text::ToLower(*t);
}

// ---- Connection cards

void DicomHubViewModel::RefreshVisibleConnectionCards() {
    // Builds a fresh collection from a snapshot of one side's rows. A null source gives an empty
    // collection, not a null one.
    auto build = [this](const std::shared_ptr<RowCollection>& rows) {
        std::vector<CardPtr> cards;
        if (rows) {
            for (const auto& row : rows->Snapshot()) {
                // The limit is checked before a card is built, so with a limit of 3 and 5 rows the
                // last two cost nothing. A null row still takes a slot, since BuildConnectionCard
                // returns a card for it.
                if (static_cast<int>(cards.size()) >= VisibleFlowConnectionLimit) break;
                cards.push_back(BuildConnectionCard(row));
            }
        }
        return std::make_shared<CardCollection>(cards);
    };
    SetProperty(mVisibleInboundConnections, build(mInboundConnections), "VisibleInboundConnections");
    SetProperty(mVisibleOutboundConnections, build(mOutboundConnections), "VisibleOutboundConnections");
}

DicomHubViewModel::CardPtr DicomHubViewModel::BuildConnectionCard(const RowPtr& given) const {
    // An empty row stands in for a null one, so Source is not null and the helpers below can take
    // the row by reference.
    const RowPtr row = given ? given : std::make_shared<Row>();
    const auto traffic = GetTrafficForConnection(row.get());
    auto card = std::make_shared<DicomHubConnectionCard>();
    card->Source = row;
    // The name falls back to the AE title and then to a fixed text.
    card->Name = Value(row->Name).value_or(Value(row->SourceAETitle).value_or("Unnamed source"));
    card->AeEndpointLine = BuildAeEndpointLine(*row);
    card->RoleTagText = BuildRoleTagText(*row);
    card->LastSeenText = BuildLastSeenText(*row, traffic);
    card->RecentActivityText = BuildRecentActivityText(*row, traffic);
    // Has to be set before StatusBrush and ConnectorLineBrush, which are both derived from it. It
    // may differ from the row's own kind when the row is stale or its verification has failed.
    card->StatusKind = BuildConnectionCardDisplayStatusKind(row.get());
    card->StatusBrush = ResolveStatusBrush(card->StatusKind);
    card->StatusLabel = BuildConnectionCardStatusLabel(row.get());
    // Takes the row, not the card's display kind, so the connector word follows the row's own
    // status.
    card->ConnectorStatusLabel = BuildConnectorStatusLabel(row.get());
    card->ConnectorLineBrush = BuildConnectorLineBrush(card->StatusKind);
    card->PrimaryCapabilityLabel = BuildPrimaryCapabilityLabel(*row);
    card->SecondaryCapabilityLabel = BuildSecondaryCapabilityLabel(*row).value_or("");
    card->TertiaryCapabilityLabel = BuildTertiaryCapabilityLabel(*row).value_or("");
    // Visibility is derived from the chip text stored just above, so a blank chip collapses
    // instead of leaving an empty frame.
    card->SecondaryCapabilityVisibility = Text::IsBlank(card->SecondaryCapabilityLabel) ? Visibility::Collapsed : Visibility::Visible;
    card->TertiaryCapabilityVisibility = Text::IsBlank(card->TertiaryCapabilityLabel) ? Visibility::Collapsed : Visibility::Visible;
    card->ActivityPoints = BuildRecentActivityPoints(mTrafficEvents, traffic);
    // A line needs at least two points, so a single event leaves the activity graph hidden.
    card->ActivityPointsVisibility = card->ActivityPoints.size() >= 2 ? Visibility::Visible : Visibility::Collapsed;
    card->SelectedVisibility = IsSameConnection(row.get(), mSelectedConnection.get()) ? Visibility::Visible : Visibility::Collapsed;
    return card;
}

// Relies on JoinParts returning an empty string when neither part has anything to show.
std::string DicomHubViewModel::BuildAeEndpointLine(const Row& row) {
    const std::string line = JoinParts(" - ", {row.SourceAETitle, row.Endpoint});
    return line.empty() ? "AE and endpoint not loaded" : line;
}

// The role kind is trimmed but matched by exact lower case, so "pacs" gives "PACS" while "Pacs"
// falls through to the row's Role text, with "DICOM" as the fallback.
std::string DicomHubViewModel::BuildRoleTagText(const Row& row) {
    const std::string r = Text::Trim(row.RoleKind.value_or(""));
    if (r == "modality") return "Modality";
    if (r == "peer") return "Peer";
    if (r == "pacs") return "PACS";
    return Trimmed(row.Role, "DICOM");
}

// The newest event's time text wins over the activity text stored on the row.
std::string DicomHubViewModel::BuildLastSeenText(const Row& row, const std::vector<const Event*>& traffic) {
    const Event* newest = nullptr;
    for (const Event* e : traffic) {
        // Scans for the maximum timestamp, so the events need not be sorted. On equal timestamps
        // the earlier entry in the list is kept.
        if (e && (!newest || e->Timestamp > newest->Timestamp)) newest = e;
    }
    // If the newest event has no time text, the row's own text is used; older events are not
    // tried.
    if (newest && !Text::IsBlank(newest->TimeText)) return Text::Trim(*newest->TimeText);
    return Trimmed(row.LastActivityText, "No recent time");
}

// Any matching traffic replaces the row's metric text. The verb depends on the side: two events on
// an inbound row give "Receiving - 2 recent log event(s)".
std::string DicomHubViewModel::BuildRecentActivityText(const Row& row, const std::vector<const Event*>& traffic) {
    if (!traffic.empty()) {
        return std::string(IsInboundConnection(&row) ? "Receiving" : "Forwarding") + " - " + std::to_string(traffic.size()) +
               " recent log event(s)";
    }
    return Trimmed(row.MetricText, "No recent activity");
}

// Words in the label outrank the status kind: an Err row labelled "Offline" shows "retry", not
// "failed". "disabled" is tested first and wins if both words occur. A null row counts as Idle and
// reads "quiet".
std::string DicomHubViewModel::BuildConnectorStatusLabel(const Row* row) {
    const MaybeText s = row ? NormalizeText(row->StatusLabel) : MaybeText();
    if (Contains(s, std::string("disabled"))) return "disabled";
    if (Contains(s, std::string("offline"))) return "retry";
    switch (row ? row->StatusKind : StatusKind::Idle) {
    case StatusKind::Ok: return "active";
    case StatusKind::Warn: return "retry";
    case StatusKind::Err: return "failed";
    case StatusKind::Pending: return "queued";
    default: return "quiet";
    }
}

// The connector line has its own brush table, apart from ResolveStatusBrush, so a change to the
// status colours there does not carry over to these keys.
DicomHubBrush DicomHubViewModel::BuildConnectorLineBrush(StatusKind kind) {
    switch (kind) {
    case StatusKind::Ok: return ResolveBrush("TowerBrush");
    case StatusKind::Warn: return ResolveBrush("WarnBrush");
    case StatusKind::Err: return ResolveBrush("ErrBrush");
    case StatusKind::Pending: return ResolveBrush("PendingBrush");
    default: return ResolveBrush("Bd2Brush");
    }
}

// An inbound row shows C-STORE whatever else it supports. For other rows the first kind that is
// not Idle wins in the order query, retrieve, move, verification. C-ECHO can appear only as this
// first chip, because the two methods below do not list it.
std::string DicomHubViewModel::BuildPrimaryCapabilityLabel(const Row& row) {
    if (IsInboundConnection(&row)) return "C-STORE";
    if (row.QueryCapabilityKind != StatusKind::Idle) return "C-FIND";
    if (row.RetrieveCapabilityKind != StatusKind::Idle) return "C-GET";
    if (row.MoveDestinationCapabilityKind != StatusKind::Idle) return "C-MOVE";
    if (row.VerificationCapabilityKind != StatusKind::Idle) return "C-ECHO";
    return "DICOM";
}

// Picks the next capability that the primary chip does not already show. An outbound row with
// query and move gives C-FIND and then C-MOVE; COMMIT is considered last.
DicomHubViewModel::MaybeText DicomHubViewModel::BuildSecondaryCapabilityLabel(const Row& row) {
    const std::string primary = BuildPrimaryCapabilityLabel(row);
    const std::pair<StatusKind, const char*> ordered[] = {
        {row.QueryCapabilityKind, "C-FIND"}, {row.RetrieveCapabilityKind, "C-GET"}, {row.MoveDestinationCapabilityKind, "C-MOVE"}};
    for (const auto& [kind, chip] : ordered) {
        if (kind != StatusKind::Idle && primary != chip) return std::string(chip);
    }
    if (row.StorageCommitmentCapabilityKind != StatusKind::Idle) return std::string("COMMIT");
    return std::nullopt;
}

// Recomputes the first two chips and skips them, so the three labels never repeat. C-FIND is not
// listed because a row with query support already shows it as primary or secondary. With query,
// retrieve, move and commitment all present on an outbound row, the chips are C-FIND, C-GET and
// C-MOVE, and COMMIT is left out.
DicomHubViewModel::MaybeText DicomHubViewModel::BuildTertiaryCapabilityLabel(const Row& row) {
    const std::string primary = BuildPrimaryCapabilityLabel(row);
    const std::string secondary = BuildSecondaryCapabilityLabel(row).value_or("");
    const std::pair<StatusKind, const char*> ordered[] = {{row.RetrieveCapabilityKind, "C-GET"},
                                                          {row.MoveDestinationCapabilityKind, "C-MOVE"},
                                                          {row.StorageCommitmentCapabilityKind, "COMMIT"}};
    for (const auto& [kind, chip] : ordered) {
        if (kind != StatusKind::Idle && primary != chip && secondary != chip) return std::string(chip);
    }
    return std::nullopt;
}

// Expects the total number of rows, not the number hidden. With a limit of 3, a total of 5 gives
// "+ 2 hidden" and a total of 3 gives no text.
DicomHubViewModel::MaybeText DicomHubViewModel::BuildOverflowText(int n) {
    if (n <= VisibleFlowConnectionLimit) return std::nullopt;
    return "+ " + std::to_string(n - VisibleFlowConnectionLimit) + " hidden";
}

// The plural is formed by adding "s", so the noun must be one that allows it. Zero takes the
// plural too: "View all 0 connections in Connections".
std::string DicomHubViewModel::BuildViewAllText(const MaybeText& noun, int n) {
    std::string word = NormalizeText(noun).value_or("connection");
    if (n != 1) word += "s";
    return "View all " + std::to_string(n) + " " + word + " in Connections";
}

// ---- Status words of rows and cards

bool DicomHubViewModel::IsNotSeenRecentlyLabel(const MaybeText& label) { return Contains(label, std::string("not seen")); }

// Raises an Idle row to Warn when its label says it was not seen recently. Other kinds are kept,
// so an Err row with the same label stays Err.
StatusKind DicomHubViewModel::BuildHubDisplayStatusKind(const Row* row) {
    const StatusKind kind = row ? row->StatusKind : StatusKind::Idle;
    if (kind == StatusKind::Idle && row && IsNotSeenRecentlyLabel(row->StatusLabel)) return StatusKind::Warn;
    return kind;
}

// Cleans up the row's own label first and falls back to a word for the kind only when there is no
// label.
std::string DicomHubViewModel::BuildHubStatusLabel(const Row* row) {
    const MaybeText s = row ? NormalizeText(row->StatusLabel) : MaybeText();
    const StatusKind k = row ? row->StatusKind : StatusKind::Idle;
    // Comes first so that a "not seen" label reads "Stale" for any status kind.
    if (IsNotSeenRecentlyLabel(s)) return "Stale";
    // Only generic labels become "Healthy"; an Ok row with a more specific label such as
    // "Listening" keeps it.
    if (k == StatusKind::Ok && (!s || Is(s, "Ready") || Is(s, "Online"))) return "Healthy";
    if (Is(s, "Needs verification")) return "Unverified";
    if (Is(s, "Verify failed")) return "Failed";
    if (s) return *s;
    return BuildDefaultHubStatusLabel(k);
}

// Uses the same vocabulary as BuildHubStatusLabel, so rows with and without a label read alike.
std::string DicomHubViewModel::BuildDefaultHubStatusLabel(StatusKind kind) {
    switch (kind) {
    case StatusKind::Ok: return "Healthy";
    case StatusKind::Warn: return "Stale";
    case StatusKind::Err: return "Failed";
    case StatusKind::Pending: return "Checking";
    default: return "Unverified";
    }
}

// The view model holds one verification status, that of the selected connection. The selection
// check keeps a failed C-ECHO from marking other rows, and local rows are excluded.
bool DicomHubViewModel::IsCurrentSelectedVerificationFailure(const Row* row) const {
    return row && row->IsRemoteSource && mSelectedVerifyStatusKind == StatusKind::Err &&
           IsSameConnection(row, mSelectedConnection.get());
}

// Shares its test with BuildConnectionCardStatusLabel, so the error colour and the "C-ECHO failed"
// text appear and disappear together.
StatusKind DicomHubViewModel::BuildConnectionCardDisplayStatusKind(const Row* row) const {
    return IsCurrentSelectedVerificationFailure(row) ? StatusKind::Err : BuildHubDisplayStatusKind(row);
}

std::string DicomHubViewModel::BuildConnectionCardStatusLabel(const Row* row) const {
    return IsCurrentSelectedVerificationFailure(row) ? "C-ECHO failed" : BuildHubStatusLabel(row);
}

// ---- Workstation lines

std::string DicomHubViewModel::BuildHubContextLine(const Row* w) {
    // No row at all gets a separate sentence, while a row with blank fields still yields the full
    // line with a fallback for each part.
    if (!w) return "Listener status has not been loaded.";
    return "Listener - " + Trimmed(w->SourceAETitle, "Local AE") + " @ " + Trimmed(w->Endpoint, "local endpoint") + " - " +
           Trimmed(w->StatusLabel, "status unknown");
}

// Both parts have fallbacks, so a row with blank fields gives the same text as no row: "STORESCP @
// local endpoint".
std::string DicomHubViewModel::BuildWorkstationEndpointLine(const Row* w) {
    if (!w) return "STORESCP @ local endpoint";
    return JoinParts(" @ ", {Value(w->SourceAETitle).value_or("STORESCP"), Value(w->Endpoint).value_or("local endpoint")});
}

} // namespace TalWinRT
