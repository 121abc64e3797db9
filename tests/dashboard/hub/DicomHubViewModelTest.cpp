/*
 * Checks the hub view model by loading hand-made snapshots and reading back the texts, numbers and
 * visibilities it offers to the page. Tables of cases hold the wording rules, and the static
 * helpers for tokens, activity rows, sparklines and echo times are called directly with small
 * inputs. The later tests go through several refreshes in a row, where earlier selections, verify
 * outcomes and errors decide what the next load shows. Rows are fetched again by AE title after a
 * load, since a refresh brings new row objects.
 */
#include "dashboard/hub/DicomHubViewFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace HubViewTest {
namespace {

class HubViewModelTest : public HubViewFixture {};

// Leaves everything but the kind at its default, to show that a worklist row is not counted among
// the endpoints.
Row WorklistRow() {
    Row r;
    r.Kind = "mwl-cache";
    return r;
}

// The difference between the two times is the round trip the view model reports: start 0 and end
// 42 give "C-ECHO 42 ms".
std::vector<Event> EchoPair(const std::string& peer, int64_t startMs, int64_t endMs) {
    return {At(startMs, "Remote SCU", "Outbound", "stage=verify-start", peer),
            At(endMs, "Remote SCU", "Outbound", "stage=verify-complete|responseStatus=Success", peer)};
}

// SetUp creates the view model but loads nothing, so these are the texts a person sees before the
// first refresh. A null service is refused in the constructor and not at the first call.
TEST_F(HubViewModelTest, StartsEmptyAndRefusesAMissingService) {
    EXPECT_THROW(DicomHubViewModel(nullptr), std::invalid_argument);
    EXPECT_EQ(vm->OverallStatusLabel(), "Not loaded");
    EXPECT_EQ(vm->Summary(), "Loading DICOM Hub.");
    EXPECT_EQ(vm->RefreshStatusText(), "Not refreshed");
    EXPECT_EQ(vm->ConnectionsHealthyStat()->Title, "CONNECTIONS HEALTHY");
    EXPECT_EQ(vm->ConnectionsHealthyStat()->Value, "--");
    EXPECT_EQ(vm->InQueueStat()->StatusLabel, "Not loaded");
    EXPECT_EQ(vm->SelectedConnectionTitle(), "No server selected");
    EXPECT_EQ(vm->SelectedVerifyDetail(), "Select a configured endpoint to run C-ECHO.");
    EXPECT_EQ(vm->ActivityTitle(), "ACTIVITY");
    EXPECT_EQ(vm->ModeStatusText(), "Flow mode");
    EXPECT_EQ(vm->InboundConnectionCountText(), "0");
    // Fresh records show only their initial values.
    DicomHubConnectionCard card;
    EXPECT_EQ(card.SecondaryCapabilityVisibility, Visibility::Collapsed);
    EXPECT_EQ(card.TertiaryCapabilityVisibility, Visibility::Collapsed);
    EXPECT_EQ(card.ActivityPointsVisibility, Visibility::Collapsed);
    EXPECT_EQ(card.SelectedVisibility, Visibility::Collapsed);
    EXPECT_TRUE(DicomHubServiceCard().BadgeShowDot);
}

TEST_F(HubViewModelTest, StatTilesFromTheSnapshot) {
    Row disabledA = Remote("OLD1", "Old one", "pacs", StatusKind::Idle, "Disabled");
    Row disabledB = Remote("OLD2", "Old two", "pacs", StatusKind::Idle, "Offline");
    // The label says "Offline", so the detail text alone marks this row as disabled. The first row
    // is marked by its label.
    disabledB.Detail = "Disabled by the administrator";
    std::vector<Event> echo = EchoPair("PACS1", 0, 42);
    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::vector<Event> events;
        std::string value, detail, label;
        StatusKind kind;
    };
    // Trace of the third case: five rows come in, the worklist row is no endpoint and OLD1 is
    // disabled, which leaves three active ones. PEER is at Warn, so the value is "2 / 3" with one
    // needing attention, followed by the echo time and the one disabled row. Where no active
    // endpoint remains the tile reads "0 / 0" and stays idle.
    const std::vector<Case> cases = {
        {"no remote", {Listener()}, {}, "0 / 0", "no endpoints configured", "No active", StatusKind::Idle},
        {"two disabled", {Listener(), disabledA, disabledB}, {}, "0 / 0", "no active endpoints; 2 disabled", "No active",
         StatusKind::Idle},
        {"2 of 3 healthy, 42 ms echo",
         {Remote("PACS1", "Archive", "pacs"), Remote("CT1", "Scanner", "modality"),
          Remote("PEER", "Peer", "peer", StatusKind::Warn, "Verify failed"), disabledA, WorklistRow()},
         echo, "2 / 3", "1 active endpoint(s) need attention; C-ECHO 42 ms; 1 disabled", "Partial", StatusKind::Warn},
        {"all healthy without echo", {Remote("PACS1", "Archive", "pacs")}, {}, "1 / 1", "all active endpoints healthy",
         "Healthy", StatusKind::Ok},
        {"all healthy with echo", {Remote("PACS1", "Archive", "pacs")}, echo, "1 / 1", "C-ECHO 42 ms", "Healthy", StatusKind::Ok},
    };
    for (const auto& c : cases) {
        Load(Snapshot(c.rows, c.events));
        const auto& tile = *vm->ConnectionsHealthyStat();
        // The title gains the word "ACTIVE" once a snapshot is loaded, because disabled endpoints
        // are left out of both numbers.
        EXPECT_EQ(tile.Title, "ACTIVE CONNECTIONS HEALTHY") << c.what;
        EXPECT_EQ(tile.Value, c.value) << c.what;
        EXPECT_EQ(tile.Detail, c.detail) << c.what;
        EXPECT_EQ(tile.StatusLabel, c.label) << c.what;
        EXPECT_EQ(tile.StatusKind, c.kind) << c.what;
    }

    // Traffic: a retrieve counts in, a commit out; the noise line nowhere.
    auto snapshot = Snapshot({Listener()}, {At(1, "Receive", "Inbound", "stage=c-store-accepted"),
                                            At(2, "Retrieve", "Retrieve", "stage=c-get"),
                                            At(3, "Storage Commitment", "Commit", "stage=n-action"),
                                            At(4, "Repository", "Inbound",
                                               "source=ApiService.LoadImgsAsync stage=no-match "
                                               "detail=no-retained-row-for-app-image-id")});
    // The queue tile takes its number from this field and not from the events.
    snapshot.AttentionCount = 4;
    Load(snapshot);
    // Four events were loaded. The receive and the retrieve make 2, the commit is the single one
    // sent, and the repository line is counted nowhere, so the activity list holds three.
    EXPECT_EQ(vm->ReceivedTodayStat()->Value, "2");
    EXPECT_EQ(vm->ReceivedTodayStat()->Detail, "+2 parsed events");
    EXPECT_EQ(vm->ReceivedTodayStat()->StatusLabel, "Observed");
    EXPECT_EQ(vm->SentTodayStat()->Value, "1");
    EXPECT_EQ(vm->InboundPipeStatusText(), "observed");
    EXPECT_EQ(vm->OutboundPipeStatusText(), "quiet") << "a commit is not outbound-only";
    EXPECT_EQ(vm->CommitPipeStatusText(), "observed");
    EXPECT_EQ(vm->InQueueStat()->Value, "4");
    EXPECT_EQ(vm->InQueueStat()->Detail, "4 item(s) need review");
    EXPECT_EQ(vm->InQueueStat()->StatusLabel, "Review");
    EXPECT_EQ(vm->ActivityEvents()->Size(), 3u);

    // An empty snapshot is still a loaded one: the tiles say "No events" and "Clear" here, not
    // "Not loaded".
    Load(Snapshot({}));
    EXPECT_EQ(vm->ReceivedTodayStat()->Detail, "no recent events");
    EXPECT_EQ(vm->ReceivedTodayStat()->StatusLabel, "No events");
    EXPECT_EQ(vm->InQueueStat()->Detail, "clear");
    EXPECT_EQ(vm->InQueueStat()->StatusLabel, "Clear");
}

TEST_F(HubViewModelTest, SnapshotTextsAndFallbacks) {
    auto snapshot = Snapshot({Listener("HUBAE"), Remote("CT1", "Scanner", "modality")});
    // Without a summary from the service the view model puts its own sentence in place of an empty
    // line.
    snapshot.Summary.reset();
    Load(snapshot);
    EXPECT_EQ(vm->Summary(), "DICOM Hub status is available from the shared DICOM settings and service snapshot.");
    EXPECT_EQ(vm->RefreshStatusText(), "Refreshed Dec 28, 10:00 AM");
    EXPECT_EQ(vm->HubContextLine(), "Listener - HUBAE @ 0.0.0.0:11112 - Running");
    EXPECT_EQ(vm->WorkstationEndpointLine(), "HUBAE @ 0.0.0.0:11112");
    // The setup list holds the listener as well as the remote, unlike the inbound and outbound
    // lists.
    EXPECT_EQ(vm->SetupRows()->Size(), 2u);

    // A row with nothing but its title and endpoint. It is the only remote and so gets selected,
    // the title falls back to the AE title, and with role and direction both absent the subtitle
    // falls back to its prompt.
    Row bare = Remote("X", "", "peer");
    bare.Name.reset();
    bare.Role.reset();
    bare.Direction.reset();
    Load(Snapshot({bare}));
    ASSERT_NE(vm->SelectedConnection(), nullptr);
    EXPECT_EQ(vm->SelectedConnectionSubtitle(), "Select a server.");
    EXPECT_EQ(vm->SelectedConnectionTitle(), "X");
    EXPECT_EQ(vm->SelectedConnectionLastActivityText(), "No recent activity");
    EXPECT_EQ(vm->SelectedConnectionMetricText(), "No recent activity for this endpoint.");
}

TEST_F(HubViewModelTest, ServiceCardsAndPills) {
    Row mwl;
    // Written in mixed case on purpose: the kind is matched without regard to case, as other tests
    // here use "mwl-cache".
    mwl.Kind = "MWL-Cache";
    mwl.StatusKind = StatusKind::Ok;
    mwl.StatusLabel = "Fresh";
    // The number shown on the card and its pill is read out of this text: "120 cached row(s)"
    // becomes "120" and "MWL 120". The commitment count goes the same way, from "3 peer(s)" to
    // "Commit 3".
    mwl.ShortDetail = "120 cached row(s)";
    ConnectionDashboardOperationRow commit;
    commit.Name = "DICOM Storage Commitment";
    commit.StatusKind = StatusKind::Ok;
    commit.StatusLabel = "Configured";
    commit.CountText = "3 peer(s)";
    auto snapshot = Snapshot({Listener("HUBAE", StatusKind::Idle, "Stopped"), mwl});
    snapshot.Operations = {commit};
    snapshot.AttentionCount = 2;
    Load(snapshot);

    ASSERT_EQ(vm->WorkstationServices()->Size(), 3u);
    const auto cards = vm->WorkstationServices()->Snapshot();
    // Compares pointers, so the primary service has to be the very object in the list and not an
    // equal copy. The remaining two cards form the supporting services.
    EXPECT_EQ(vm->PrimaryService(), cards[0]);
    EXPECT_EQ(cards[0]->Name, "C-STORE");
    EXPECT_EQ(cards[0]->CountText, "HUBAE");
    EXPECT_EQ(cards[0]->Detail, "Listening on 11112");
    EXPECT_EQ(cards[1]->CountText, "120");
    EXPECT_EQ(cards[1]->BadgeText, "MWL 120");
    EXPECT_EQ(cards[2]->PillLabel, "Commit");
    EXPECT_EQ(cards[2]->ServiceCode, "SCU/SCP");
    EXPECT_EQ(cards[2]->BadgeText, "Commit 3");
    EXPECT_EQ(cards[2]->BadgeTone, "ok");
    EXPECT_EQ(vm->SupportingServices()->Size(), 2u);
    EXPECT_EQ(vm->SelectedService(), cards[0]);

    std::vector<std::string> pills;
    for (const auto& p : vm->WorkstationPills()->Snapshot()) {
        // Folds text, tone and dot into one string, so a single comparison covers the order of the
        // pills too. Just the listener pill has a dot, and the queue pill takes its 2 from the
        // attention count.
        pills.push_back(p->BadgeText + "/" + p->BadgeTone + (p->BadgeShowDot ? "/dot" : ""));
    }
    EXPECT_EQ(pills, (std::vector<std::string>{"Listener off/neutral/dot", "MWL 120/info", "Queue 2/pending", "Commit 3/neutral"}));

    // Without a listener row, and without any commitment operation.
    Row committer = Remote("PACS1", "Archive", "pacs");
    // With no commitment operation in the snapshot, the card counts the rows that have this
    // capability instead, which gives "Configured" and "1".
    committer.StorageCommitmentCapabilityKind = StatusKind::Ok;
    Load(Snapshot({committer}));
    const auto bare = vm->WorkstationServices()->Snapshot();
    // Listener and worklist cards are present without their rows and carry placeholder texts, so
    // the page can rely on three services being there.
    EXPECT_EQ(bare[0]->StatusLabel, "Not loaded");
    EXPECT_EQ(bare[0]->CountText, "Local AE");
    EXPECT_EQ(bare[0]->Detail, "Inbound storage listener status is not loaded.");
    EXPECT_EQ(bare[1]->Detail, "Modality Worklist state is not loaded.");
    EXPECT_EQ(bare[2]->StatusLabel, "Configured");
    EXPECT_EQ(bare[2]->CountText, "1");
    EXPECT_EQ(vm->WorkstationPills()->GetAt(0)->BadgeText, "Listener idle");
    EXPECT_EQ(vm->HubContextLine(), "Listener status has not been loaded.");
    EXPECT_EQ(vm->WorkstationEndpointLine(), "STORESCP @ local endpoint");

    struct State {
        StatusKind kind;
        const char* label;
        const char* state;
    };
    // The kind decides the state for the first four. An idle listener is told apart by its label,
    // trimmed and without regard to case: " disabled " is "off", while "Paused" is plain "idle".
    for (const auto& s : {State{StatusKind::Ok, "", "up"}, State{StatusKind::Pending, "", "checking"},
                          State{StatusKind::Warn, "", "stale"}, State{StatusKind::Err, "", "issue"},
                          State{StatusKind::Idle, " disabled ", "off"}, State{StatusKind::Idle, "Paused", "idle"}}) {
        EXPECT_EQ(DicomHubViewModel::BuildListenerPillState(s.kind, std::string(s.label)), s.state) << s.label;
    }
}

TEST_F(HubViewModelTest, CapabilityWordingAndChips) {
    // Texts that say nothing is set up become "No query", and two different ways to say it is set
    // up become "Query configured". Other text is trimmed, lowered and put after the service name,
    // so " Patient Root " gives "Query patient root".
    const std::map<std::string, std::string> wording = {
        {"", "No query"},
        {"Not configured", "No query"},
        {"Not local here", "No query"},
        {"Query context OBSERVED", "Query context observed"},
        {"Callback set", "Query configured"},
        {"Configured", "Query configured"},
        {" Patient Root ", "Query patient root"},
    };
    for (const auto& [text, label] : wording) {
        EXPECT_EQ(DicomHubViewModel::BuildHubCapabilityLabel("Query", text), label) << text;
    }
    // A missing service name still gives a readable label.
    EXPECT_EQ(DicomHubViewModel::BuildHubCapabilityLabel("", std::nullopt), "No service");

    struct Chips {
        const char* what;
        std::string roleKind;
        StatusKind query, retrieve, move, commit, verify;
        std::string primary, secondary, tertiary;
    };
    const auto I = StatusKind::Idle;
    const auto O = StatusKind::Ok;
    // The expected chips come in a fixed order, with no more than three on a card. An inbound card
    // starts with C-STORE although no capability field asks for it. C-ECHO appears here where
    // query, retrieve and move are idle, and "DICOM" fills the first chip when there is nothing
    // else to show.
    const std::vector<Chips> cases = {
        {"query only", "pacs", O, I, I, I, I, "C-FIND", "", ""},
        {"query, retrieve, commit", "pacs", O, O, I, O, I, "C-FIND", "C-GET", "COMMIT"},
        {"retrieve and move", "pacs", I, O, O, I, I, "C-GET", "C-MOVE", ""},
        {"echo only", "peer", I, I, I, I, O, "C-ECHO", "", ""},
        {"echo and commit", "peer", I, I, I, O, O, "C-ECHO", "COMMIT", ""},
        {"nothing", "peer", I, I, I, I, I, "DICOM", "", ""},
        {"inbound with query", "modality", O, I, I, I, I, "C-STORE", "C-FIND", ""},
    };
    for (const auto& c : cases) {
        Row r = Remote("AE", "n", c.roleKind);
        r.QueryCapabilityKind = c.query;
        r.RetrieveCapabilityKind = c.retrieve;
        r.MoveDestinationCapabilityKind = c.move;
        r.StorageCommitmentCapabilityKind = c.commit;
        r.VerificationCapabilityKind = c.verify;
        Load(Snapshot({r}));
        // A single row was loaded, so exactly one side has a card. The role kind decides which:
        // "modality" goes inbound and the others outbound.
        const auto card = vm->VisibleOutboundConnections()->Empty() ? vm->VisibleInboundConnections()->GetAt(0)
                                                                    : vm->VisibleOutboundConnections()->GetAt(0);
        EXPECT_EQ(card->PrimaryCapabilityLabel, c.primary) << c.what;
        EXPECT_EQ(card->SecondaryCapabilityLabel, c.secondary) << c.what;
        EXPECT_EQ(card->TertiaryCapabilityLabel, c.tertiary) << c.what;
        // An empty chip must also be collapsed, or the page would show a blank badge.
        EXPECT_EQ(card->SecondaryCapabilityVisibility, c.secondary.empty() ? Visibility::Collapsed : Visibility::Visible);
        EXPECT_EQ(card->TertiaryCapabilityVisibility, c.tertiary.empty() ? Visibility::Collapsed : Visibility::Visible);
    }

    // The view model rewrites the labels of the rows it received.
    Row r = Remote("AE", "n", "pacs");
    r.RetrieveCapabilityLabel = "C-GET observed";
    Load(Snapshot({r}));
    // This label was never set on the row, and the view model still fills it in.
    EXPECT_EQ(RowOf("AE")->QueryCapabilityLabel, "No query");
    EXPECT_EQ(RowOf("AE")->RetrieveCapabilityLabel, "Retrieve context observed");
    EXPECT_EQ(RowOf("AE")->MoveDestinationCapabilityLabel, "No move target");
}

TEST_F(HubViewModelTest, StatusAndConnectorWordsOfCards) {
    struct Case {
        StatusKind kind;
        std::string label;
        StatusKind shown;
        std::string word, connector;
    };
    // The shown status and the connector word are decided separately. "Not seen for 3 days" raises
    // an idle row to Warn and "Stale", yet its connector stays "quiet" like that of other idle
    // rows. For an idle row the label "Disabled" changes the connector as well. An empty label
    // falls back to a word for the kind.
    const std::vector<Case> cases = {
        {StatusKind::Ok, "Ready", StatusKind::Ok, "Healthy", "active"},
        {StatusKind::Ok, "", StatusKind::Ok, "Healthy", "active"},
        {StatusKind::Ok, "Online", StatusKind::Ok, "Healthy", "active"},
        {StatusKind::Idle, "Not seen for 3 days", StatusKind::Warn, "Stale", "quiet"},
        {StatusKind::Warn, "Needs verification", StatusKind::Warn, "Unverified", "retry"},
        {StatusKind::Err, "Verify failed", StatusKind::Err, "Failed", "failed"},
        {StatusKind::Warn, "Offline", StatusKind::Warn, "Offline", "retry"},
        {StatusKind::Idle, "Disabled", StatusKind::Idle, "Disabled", "disabled"},
        {StatusKind::Pending, "", StatusKind::Pending, "Checking", "queued"},
        {StatusKind::Idle, "", StatusKind::Idle, "Unverified", "quiet"},
        {StatusKind::Err, "", StatusKind::Err, "Failed", "failed"},
    };
    for (const auto& c : cases) {
        Row r = Remote("AE", "n", "pacs", c.kind, c.label);
        Load(Snapshot({r}));
        const auto card = vm->VisibleOutboundConnections()->GetAt(0);
        EXPECT_EQ(card->StatusKind, c.shown) << c.label;
        EXPECT_EQ(card->StatusLabel, c.word) << c.label;
        EXPECT_EQ(card->ConnectorStatusLabel, c.connector) << c.label;
    }
    // Title, endpoint and name are all absent, so each line of the card shows its own fallback.
    // The role kind is not a known one, and the tag then uses the role text, trimmed.
    Row empty = Remote("", "", "peer");
    empty.SourceAETitle.reset();
    empty.Endpoint.reset();
    empty.Name.reset();
    empty.RoleKind = "other";
    empty.Role = " Forwarder ";
    Load(Snapshot({empty}));
    const auto card = vm->VisibleOutboundConnections()->GetAt(0);
    EXPECT_EQ(card->AeEndpointLine, "AE and endpoint not loaded");
    EXPECT_EQ(card->Name, "Unnamed source");
    EXPECT_EQ(card->RoleTagText, "Forwarder");
    EXPECT_EQ(card->LastSeenText, "No recent time");
}

TEST_F(HubViewModelTest, SidesOverflowAndViewAllTexts) {
    // A modality counts as inbound whatever its direction says; sides sort by name.
    Row odd = Remote("MOD", "Alpha modality", "modality");
    odd.Direction = "Outbound";
    // Five modalities and one archive, listed out of order. Sorting ignores case, otherwise
    // "charlie" would come after "Delta": the order is Alpha, Bravo, charlie, Delta, echo. Three
    // are shown and 5 - 3 = 2 are reported as hidden.
    std::vector<Row> rows = {Remote("E", "echo", "modality"), Remote("D", "Delta", "modality"), odd,
                             Remote("C", "charlie", "modality"), Remote("B", "Bravo", "modality"), Remote("P", "Archive", "pacs")};
    Load(Snapshot(rows));
    EXPECT_EQ(vm->InboundConnectionCountText(), "5");
    EXPECT_EQ(CardNames(vm->VisibleInboundConnections()),
              (std::vector<std::string>{"Alpha modality", "Bravo", "charlie"}));
    EXPECT_EQ(vm->InboundOverflowText(), "+ 2 hidden");
    EXPECT_EQ(vm->InboundOverflowVisibility(), Visibility::Visible);
    EXPECT_EQ(vm->InboundViewAllText(), "View all 5 sources in Connections");
    EXPECT_EQ(vm->OutboundViewAllText(), "View all 1 destination in Connections");
    EXPECT_EQ(vm->OutboundOverflowText(), std::nullopt);

    // Keeps "echo", "Delta" and the odd modality, all inbound. Three is exactly the limit, so
    // nothing is hidden and the overflow text is absent rather than "+ 0 hidden".
    rows.resize(3);
    Load(Snapshot(rows));
    EXPECT_EQ(vm->VisibleInboundConnections()->Size(), 3u);
    EXPECT_EQ(vm->InboundOverflowText(), std::nullopt);
    EXPECT_EQ(vm->InboundOverflowVisibility(), Visibility::Collapsed);
    EXPECT_EQ(vm->InboundViewAllText(), "View all 3 sources in Connections");
    EXPECT_EQ(vm->OutboundViewAllText(), "View all 0 destinations in Connections");
    // A blank noun is replaced by "connections". The noun is singular for a count of 1 and plural
    // for 0, as the lines above show.
    EXPECT_EQ(DicomHubViewModel::BuildViewAllText(std::string(" "), 2), "View all 2 connections in Connections");
}

TEST_F(HubViewModelTest, TokensAreReadAndWorded) {
    struct Read {
        const char* text;
        const char* key;
        std::optional<std::string> value;
    };
    // A value runs from the equals sign to a space, a bar or a semicolon, and the key is found
    // without regard to case. The first place where the key's text stands before an equals sign
    // counts, even at the end of a longer key, so "substage=inner" answers for "stage". Empty,
    // "(none)" and "N/A" values read as absent, which keeps them out of the summaries.
    const std::vector<Read> reads = {
        {"stage=verify-complete|responseStatus=Success", "stage", "verify-complete"},
        {"stage=verify-complete|responseStatus=Success", "responseStatus", "Success"},
        {"substage=inner stage=outer", "stage", "inner"},
        {"STAGE=loud;next=1", "stage", "loud"},
        {"detail=(none) stage=x", "detail", std::nullopt},
        {"detail=N/A", "detail", std::nullopt},
        {"detail=", "detail", std::nullopt},
        {"stage x", "stage", std::nullopt},
        {"", "stage", std::nullopt},
    };
    for (const auto& r : reads) {
        EXPECT_EQ(DicomHubViewModel::ExtractTokenValue(std::string(r.text), r.key), r.value) << r.text << " / " << r.key;
    }
    // Known tokens have fixed wordings and are matched without regard to case. An unknown one is
    // trimmed and its hyphens and underscores become spaces, with its capitals kept: "
    // Event-Report_Failed " becomes "Event Report Failed".
    const std::map<std::string, std::optional<std::string>> words = {
        {"(none)", std::nullopt},
        {"sync-succeeded", "sync succeeded"},
        {"sync-start", "sync started"},
        {"working-folder-trigger-queued", "import queued"},
        {"working-folder-trigger-started", "import started"},
        {"working-folder-trigger-completed", "import completed"},
        {"Working-Folder-Trigger-Failed", "import trigger failed"},
        {"retained-duplicate-skipped", "duplicate skipped"},
        {"retained-conflict-quarantined", "conflict quarantined"},
        {"startup-replay-scan", "replay scan completed"},
        {"c-store-accepted", "C-STORE accepted"},
        {" Event-Report_Failed ", "Event Report Failed"},
    };
    for (const auto& [token, text] : words) {
        EXPECT_EQ(DicomHubViewModel::DescribeActivityToken(token), text) << token;
    }
    // Matching a bare value never matches a key=value token.
    EXPECT_TRUE(DicomHubViewModel::TokenMatches(std::string("peer(CT1),x"), std::string(" ct1 ")));
    EXPECT_FALSE(DicomHubViewModel::TokenMatches(std::string("requestorAe=CT1"), std::string("CT1")));
    // An absent value and a blank one count as equal.
    EXPECT_TRUE(DicomHubViewModel::TokenEquals(std::nullopt, std::string(" ")));
}

TEST_F(HubViewModelTest, ActivitySummariesAndDetails) {
    auto err = At(1, "Receive", "Inbound", "stage=c-store detail=write-failed outcome=(none)", "CT1");
    // An error status overrides the inbound direction: the row is marked "ERR" and its summary
    // starts with "DICOM error". The outcome "(none)" in the detail does not appear in the text.
    err.StatusKind = StatusKind::Err;
    auto listener = At(1, "Listener", "Inbound", "aeTitle=HUBAE port=11112");
    listener.Summary = "Running: HUBAE";
    // The value of sourceDetail contains a token of its own, "source=Patient/list", which is
    // worded as "Patient query". The sync wording comes from the token in the summary instead of
    // the detail.
    auto mwl = At(1, "MWL", "Inbound", "entryCount=12 sourceDetail=source=Patient/list reason=scheduled");
    mwl.Summary = "stage=sync-succeeded";
    auto replay = At(1, "Storage Commitment", "Commit", "stage=x");
    replay.Summary = "startup-replay-scan done";
    auto blank = At(1, "Other", "Inbound", "");
    // Without a summary and with an empty detail, the row still needs a title, so it becomes
    // "DICOM event".
    blank.Summary.reset();
    struct Case {
        Event event;
        std::string summary, detail, direction;
    };
    // Some rules to see in the table: a remote SCU event counts as "OUT" even with an empty
    // direction, a response status and a detail with the same text are shown once, and a bare
    // status number is written as "Status 0". A peer goes in front of the summary as "CT1 - ...".
    const std::vector<Case> cases = {
        {At(1, "Remote SCU", "Outbound", "stage=verify-start resolvedSource=192.0.2.10:104", "PACS1"), "PACS1 - C-ECHO started",
         "Endpoint 192.0.2.10:104", "OUT"},
        {At(1, "Remote SCU", "Outbound", "stage=verify-complete|responseStatus=Success detail=Success", "PACS1"),
         "PACS1 - C-ECHO verified", "Success", "OUT"},
        {At(1, "Remote SCU", "", "stage=verify-complete responseStatus=Refused detail=association-rejected", "PACS1"),
         "PACS1 - C-ECHO failed", "Refused | association rejected", "OUT"},
        {err, "DICOM error; write failed; c store", "Peer CT1 | write failed | c store", "ERR"},
        {At(1, "Receive", "Inbound", "stage=c-store-accepted detail=working-folder-trigger-queued", "CT1"),
         "CT1 - C-STORE accepted - import queued", "Peer CT1 | import queued | C-STORE accepted", "IN"},
        {At(1, "Receive", "Inbound", "stage=working-folder-trigger-failed outstandingCount=2"), "Receive import trigger failed",
         "import trigger failed | 2 outstanding", "IN"},
        {At(1, "Repository", "Inbound", "outcome=retained-duplicate-skipped responseStatus=0"), "duplicate skipped",
         "duplicate skipped | Status 0", "IN"},
        {listener, "Listener running", "AE HUBAE | Port 11112", "IN"},
        {mwl, "MWL sync succeeded", "12 row(s) | Patient query | scheduled", "IN"},
        {replay, "Replay scan completed", "x", "OUT"},
        {blank, "DICOM event", "", "IN"},
        {At(1, "Retrieve", "Retrieve", "stage=c-get"), "Retrieve event", "c get", "OUT"},
    };
    for (const auto& c : cases) {
        const auto row = DicomHubViewModel::BuildActivityRow(&c.event);
        EXPECT_EQ(row->Summary, c.summary) << c.event.Detail.value_or("");
        EXPECT_EQ(row->Detail, c.detail) << c.event.Detail.value_or("");
        EXPECT_EQ(row->DirectionLabel, c.direction) << c.event.Detail.value_or("");
        // The context is the category joined to the detail, so an empty detail must not leave a
        // trailing bar.
        EXPECT_EQ(row->Context, DicomHubViewModel::JoinParts(" | ", {c.event.Category, c.detail}));
    }
    // An empty separator still puts one space between the parts. Null and blank parts are skipped
    // and the others are trimmed.
    EXPECT_EQ(DicomHubViewModel::JoinParts("", {std::string(" a "), std::nullopt, std::string(" "), std::string("b")}), "a b");
    EXPECT_EQ(DicomHubViewModel::JoinParts(" | ", {std::string(" ")}), "");
}

TEST_F(HubViewModelTest, ActivityFollowsTheSelection) {
    Row ct = Remote("CT1", "Scanner", "modality");
    Row pacs = Remote("PACS1", "Archive", "pacs");
    // Gives this row a host of its own. With the shared default host the peerless event below
    // could not be tied to one row.
    pacs.Host = "archive.example";
    std::vector<Event> events;
    for (int i = 0; i < 10; ++i) events.push_back(At(i * 1000, "Receive", "Inbound", "stage=c-store-accepted", "CT1"));
    // Carries no peer title, just the host name within its text.
    events.push_back(At(20000, "Remote SCU", "Outbound", "stage=c-find host archive.example"));
    events.push_back(At(21000, "Repository", "Inbound",
                        "source=ApiService.LoadImgsAsync stage=no-match detail=no-retained-row-for-app-image-id", "PACS1"));
    Load(Snapshot({Listener(), ct, pacs}, events));

    ASSERT_EQ(SelectedAe(), "CT1") << "the first inbound row is picked";
    // Ten events match CT1, and the list stops at eight.
    EXPECT_EQ(vm->ActivityEvents()->Size(), 8u);
    EXPECT_EQ(vm->ActivityTitle(), "ACTIVITY - Scanner");
    EXPECT_EQ(vm->ActivityFilterChipText(), "Filtering: Scanner");
    EXPECT_EQ(vm->ActivityDetail(), "Showing latest parsed support-log event(s) for Scanner.");
    // The last of the ten has i = 9 and so lies 9000 ms after the start.
    EXPECT_EQ(vm->ActivityEvents()->GetAt(0)->TimeText, "10:00:09") << "newest first";

    vm->SelectConnection(RowOf("PACS1"));
    ASSERT_EQ(vm->ActivityEvents()->Size(), 1u) << "matched by its distinct host; the noise line is hidden";
    EXPECT_EQ(vm->ActivityEvents()->GetAt(0)->Category, "Remote SCU");
    const auto pacsCard = vm->VisibleOutboundConnections()->GetAt(0);
    // The noise line names PACS1 as its peer but is left out of the card's count too. With one
    // event there is also no curve to draw.
    EXPECT_EQ(pacsCard->RecentActivityText, "Forwarding - 1 recent log event(s)");
    EXPECT_EQ(pacsCard->SelectedVisibility, Visibility::Visible);
    EXPECT_EQ(pacsCard->ActivityPointsVisibility, Visibility::Collapsed);
    // The card counts the ten matching events, so the limit of eight holds for the list and not
    // for this number. It also does not depend on which connection is selected.
    EXPECT_EQ(vm->VisibleInboundConnections()->GetAt(0)->RecentActivityText, "Receiving - 10 recent log event(s)");
    EXPECT_EQ(vm->VisibleInboundConnections()->GetAt(0)->LastSeenText, "10:00:09");

    vm->SelectWorkstation();
    // The workstation filters nothing: eleven events remain without the noise line, cut to eight.
    EXPECT_EQ(vm->ActivityEvents()->Size(), 8u);
    EXPECT_EQ(vm->ActivityFilterVisibility(), Visibility::Collapsed);
    EXPECT_EQ(vm->ActivityDetail(), "Showing latest 8 parsed support-log event(s).");
    EXPECT_EQ(vm->SelectedVerifyStatusLabel(), "Listener");

    vm->ClearActivityFilter();
    EXPECT_EQ(vm->SelectedConnection(), nullptr);
    EXPECT_EQ(vm->ActivityTitle(), "ACTIVITY");

    // A remote row without a name takes events without a peer as its own.
    Row nameless = Remote("LONE", "", "pacs");
    nameless.Name.reset();
    Load(Snapshot({nameless}, {At(1, "Query/Retrieve", "Outbound", "stage=c-find")}));
    vm->SelectConnection(RowOf("LONE"));
    EXPECT_EQ(vm->ActivityEvents()->Size(), 1u);
    // The same row without events: the texts name it by AE title, as it has no display name.
    Load(Snapshot({nameless}, {}));
    EXPECT_EQ(vm->ActivityDetail(), "No parsed support-log events matched LONE.");
    EXPECT_EQ(vm->ActivityEmptyText(), "No parsed support-log DICOM activity matched LONE.");
    EXPECT_EQ(vm->ActivityEmptyVisibility(), Visibility::Visible);
}

TEST_F(HubViewModelTest, SparklineSlicesAndTheSameTimeFallback) {
    // One source's events across a window of 11 s: one slice per second, the end in slice 11.
    std::vector<Event> events;
    for (int64_t ms : {0, 500, 1100, 5500, 11000}) events.push_back(At(ms, "Receive", "Inbound", "stage=x", "CT1"));
    Load(Snapshot({Remote("CT1", "Scanner", "modality")}, events));
    const auto card = vm->VisibleInboundConnections()->GetAt(0);
    // The window of 11000 ms covers twelve points. The events at 0 and 500 ms share the first,
    // 1100 falls into the second, 5500 gives 5.5 and is rounded down to index 5, and the last
    // event lands on index 11.
    EXPECT_EQ(card->ActivityPoints, (std::vector<double>{2, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(card->ActivityPointsVisibility, Visibility::Visible);

    // Every event at one time: 1 for the row's own events among the last 12.
    std::vector<Event> same;
    // Odd positions belong to CT1, even ones to OTHER. The untimed event added after the loop
    // makes fifteen.
    for (int i = 0; i < 14; ++i) same.push_back(At(0, "Receive", "Inbound", "stage=x", i % 2 ? "CT1" : "OTHER"));
    same.push_back(At(std::nullopt, "Receive", "Inbound", "stage=x", "CT1"));
    // Pointers into the vector, taken after its last push_back, which could have moved the
    // elements. The last twelve entries are positions 3 to 14, so position 1 falls out and 3, 13
    // and 14 become points 0, 10 and 11. Position 5 has the same content as 3 and still gives 0,
    // so events are matched by address.
    const std::vector<const Event*> mine = {&same[1], &same[3], &same[13], &same[14]};
    EXPECT_EQ(DicomHubViewModel::BuildRecentActivityPoints(same, mine),
              (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
    // A curve needs at least two events, so the result is empty and the card hides it.
    EXPECT_TRUE(DicomHubViewModel::BuildRecentActivityPoints(same, {&same[1]}).empty()) << "one event draws no curve";
    // Only untimed row events in a timed window: no curve.
    EXPECT_TRUE(DicomHubViewModel::BuildRecentActivityPoints(events, {&same[14], &same[14]}).empty());
}

TEST_F(HubViewModelTest, EchoRoundTrips) {
    auto start = [](int64_t ms, const std::string& peer) { return At(ms, "Remote SCU", "Outbound", "stage=verify-start", peer); };
    auto done = [](int64_t ms, const std::string& peer) {
        return At(ms, "Remote SCU", "Outbound", "stage=verify-complete|responseStatus=Success", peer);
    };
    // This pair has no peer field. The title is read from the sourceAeTitle token, and TOKENAE and
    // tokenae count as the same peer.
    auto viaToken = At(1000, "Remote SCU", "Outbound", "stage=verify-start sourceAeTitle=TOKENAE");
    auto viaTokenDone = At(1300, "Remote SCU", "Outbound", "stage=verify-complete sourceAeTitle=tokenae");
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::optional<int64_t> ms;
    };
    // The result is the mean of the matched pairs. With two open starts the oldest is used first:
    // 0 to 300 and 100 to 500 give 300 and 400, so 350. In the rounding case 2 and 3 give 2.5,
    // which becomes 2. A start and a completion must have the same peer, a pair six minutes apart
    // is not counted, and without any pair there is no value.
    const std::vector<Case> cases = {
        {"one pair", {start(0, "A"), done(250, "A")}, 250},
        {"six minutes dropped", {start(0, "A"), done(360000, "A")}, std::nullopt},
        {"two starts paired in order", {start(0, "A"), start(100, "A"), done(300, "a"), done(500, "A")}, 350},
        {"listed out of time order", {done(250, "A"), start(0, "A")}, 250},
        {"completion without start", {done(250, "A"), start(300, "B")}, std::nullopt},
        {"peer from the token", {viaToken, viaTokenDone}, 300},
        {"half to even", {start(0, "A"), done(2, "A"), start(0, "B"), done(3, "B")}, 2},
        {"untimed ignored", {At(std::nullopt, "Remote SCU", "Outbound", "stage=verify-start", "A"), done(5, "A")}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DicomHubViewModel::CalculateRecentEchoRoundTripMs(c.events), c.ms) << c.what;
}

TEST_F(HubViewModelTest, SelectionSurvivesRefreshes) {
    const std::vector<Row> rows = {Listener("HUBAE"), Remote("CT1", "Scanner", "modality"), Remote("PACS1", "Archive", "pacs")};
    Load(Snapshot(rows));
    EXPECT_EQ(SelectedAe(), "CT1");

    vm->SelectConnection(RowOf("PACS1"));
    // The new snapshot brings new row objects, so a remembered pointer could not find the row
    // again.
    Load(Snapshot(rows));
    EXPECT_EQ(SelectedAe(), "PACS1") << "kept by AE title, not by object";

    vm->ClearActivityFilter();
    // The view model has to tell "cleared by the person" from "nothing chosen yet", because the
    // latter picks the first inbound row.
    Load(Snapshot(rows));
    EXPECT_EQ(SelectedAe(), "(none)") << "a cleared selection stays cleared";

    vm->SelectWorkstation();
    std::vector<Row> renamed = rows;
    // The listener gets another title between two refreshes. The selection follows the workstation
    // as such, so it does not fall back to CT1. A workstation has settings to open but cannot be
    // verified.
    renamed[0].SourceAETitle = "NEWAE";
    Load(Snapshot(renamed));
    EXPECT_EQ(SelectedAe(), "NEWAE") << "the workstation stays selected";
    EXPECT_TRUE(vm->IsSelectedWorkstation());
    EXPECT_TRUE(vm->CanOpenSelectedConnectionSettings());
    EXPECT_FALSE(vm->CanVerifySelectedConnection());

    // Only the same title selects again: a longer one that contains it is another peer,
    // and Verify or Settings would act on it.
    Load(Snapshot({Remote("CT", "Short", "pacs")}));
    vm->SelectConnection(RowOf("CT"));
    // Zulu is inbound and would be the default pick, so CT can stay selected only by way of its
    // remembered title.
    Load(Snapshot({Remote("XXCTXXXX", "Zulu", "modality"), Remote("CT", "Short", "pacs")}));
    EXPECT_EQ(SelectedAe(), "CT");
    Load(Snapshot({Remote("XXCTXXXX", "Zulu", "modality"), Remote(" ct ", "Other", "pacs")}));
    EXPECT_EQ(SelectedAe(), " ct ") << "case and blanks aside";
    vm->SelectConnection(RowOf("XXCTXXXX"));

    // Without a remembered row the first outbound row when there is no inbound one.
    vm->SelectConnection(nullptr);
    EXPECT_EQ(SelectedAe(), "XXCTXXXX") << "selecting nothing does nothing";
    // The shared view model already remembers a selection, so a new one is needed to see the
    // default pick without inbound rows.
    auto fresh = std::make_shared<DicomHubViewModel>(service);
    service->SetSnapshot(Snapshot({Remote("PACS1", "Archive", "pacs")}));
    rt.RunToCompletion(fresh->RefreshAsync());
    EXPECT_EQ(fresh->SelectedConnection()->SourceAETitle, "PACS1");
    // No verification capability was set on the row, and the verify texts say so before anyone
    // presses the button.
    EXPECT_EQ(fresh->SelectedVerifyStatusLabel(), "Not configured");
    EXPECT_EQ(fresh->SelectedVerifyDetail(), "C-ECHO not configured");
}

TEST_F(HubViewModelTest, VerificationOutcomesAndTheirStayAcrossRefreshes) {
    const std::vector<Row> rows = {Remote("CT1", "Scanner", "modality"), Remote("PACS1", "Archive", "pacs")};
    Load(Snapshot(rows));
    ConnectionDashboardVerifyResult failed;
    failed.Attempted = true;
    failed.Status = "association-rejected";
    failed.Detail = " Rejected by peer ";
    failed.AuditFolderPath = "/audits/1";
    service->SetVerifyResult(failed);

    std::vector<std::string> announced;
    vm->AddPropertyChangedHandler([&](const std::string& name) { announced.push_back(name); });
    // The task is started but not yet run to its end. The checks up to RunToCompletion see the
    // state set before the first wait, with the button disabled so that a second verify cannot
    // start.
    auto verify = vm->VerifySelectedConnectionAsync();
    EXPECT_TRUE(vm->IsVerifyingSelected());
    EXPECT_EQ(vm->SelectedVerifyStatusLabel(), "Checking");
    EXPECT_EQ(vm->SelectedVerifyDetail(), "Contacting CT1 with C-ECHO.");
    EXPECT_EQ(vm->SelectedVerifyButtonLabel(), "Verifying");
    EXPECT_FALSE(vm->CanVerifySelectedConnection());
    rt.RunToCompletion(verify);
    EXPECT_EQ(service->VerifiedTitles(), std::vector<std::string>{"CT1"});
    // One call from Load and one from the verify itself.
    EXPECT_EQ(service->SnapshotCalls(), 2) << "the verify refreshes";
    EXPECT_EQ(vm->SelectedVerifyStatusKind(), StatusKind::Err);
    EXPECT_EQ(vm->SelectedVerifyStatusLabel(), "Issue");
    // Status, detail and audit folder are joined with bars, and the detail loses its outer blanks.
    EXPECT_EQ(vm->SelectedVerifyDetail(), "C-ECHO association-rejected | Rejected by peer | Audit: /audits/1");
    EXPECT_EQ(vm->VisibleInboundConnections()->GetAt(0)->StatusLabel, "C-ECHO failed");
    EXPECT_EQ(vm->SelectedConnectionDisplayStatusLabel(), "C-ECHO failed");
    // A page bound to this property repaints only when the change is announced, so the right value
    // alone is not enough.
    EXPECT_NE(std::find(announced.begin(), announced.end(), "SelectedConnectionDisplayStatusKind"), announced.end());

    // The fresh snapshot says "Ready" for CT1 again, but the failed outcome is laid over it.
    Load(Snapshot(rows));
    EXPECT_EQ(vm->VisibleInboundConnections()->GetAt(0)->StatusLabel, "C-ECHO failed") << "kept across a refresh";
    EXPECT_EQ(vm->VisibleInboundConnections()->GetAt(0)->StatusKind, StatusKind::Err);
    // Choosing another connection drops the stored outcome, and the card goes back to what the
    // snapshot says.
    vm->SelectConnection(RowOf("PACS1"));
    EXPECT_EQ(vm->VisibleInboundConnections()->GetAt(0)->StatusLabel, "Healthy") << "another selection resets it";

    ConnectionDashboardVerifyResult ok;
    // Attempted and Status stay at their defaults: Succeeded alone leads to "Verified".
    ok.Succeeded = true;
    ok.Detail = "Echo answered";
    service->SetVerifyResult(ok);
    rt.RunToCompletion(vm->VerifySelectedConnectionAsync());
    EXPECT_EQ(vm->SelectedVerifyStatusLabel(), "Verified");
    EXPECT_EQ(vm->SelectedVerifyDetail(), "C-ECHO verified | Echo answered");

    service->FailVerify("socket closed");
    // A call that throws is turned into a failed outcome with the message in its detail. The task
    // itself still completes, and the verifying flag is reset, so the button does not stay
    // blocked.
    rt.RunToCompletion(vm->VerifySelectedConnectionAsync());
    EXPECT_EQ(vm->SelectedVerifyStatusKind(), StatusKind::Err);
    EXPECT_EQ(vm->SelectedVerifyDetail(), "C-ECHO failed before a result was recorded: socket closed");
    EXPECT_FALSE(vm->IsVerifyingSelected());
    EXPECT_EQ(DicomHubViewModel::BuildVerifyActionDetail(std::nullopt),
              "C-ECHO finished without a dashboard result. Refresh and check setup diagnostics.");
}

TEST_F(HubViewModelTest, OneRefreshAtATimeAndFailuresKeepThePicture) {
    Load(Snapshot({Remote("CT1", "Scanner", "modality")}));
    // Holds the service so that the first refresh is still open when the second is asked for.
    service->Hold();
    auto first = vm->RefreshAsync();
    ASSERT_TRUE(service->WaitForHeldCalls(1));
    EXPECT_TRUE(vm->IsLoading());
    EXPECT_EQ(vm->RefreshStatusText(), "Refreshing");
    auto second = vm->RefreshAsync();
    EXPECT_TRUE(second.IsDone()) << "a refresh during one returns at once";
    service->Release();
    rt.RunToCompletion(first);
    // One call from Load and one from the first refresh; the second never reached the service.
    EXPECT_EQ(service->SnapshotCalls(), 2);
    EXPECT_FALSE(vm->IsLoading());

    service->FailSnapshots("hub unavailable");
    // The failure does not leave the task as an exception. It is kept in LoadError, while the rows
    // of the last good load stay on screen.
    rt.RunToCompletion(vm->RefreshAsync());
    EXPECT_EQ(vm->LoadError(), "hub unavailable");
    EXPECT_EQ(vm->LoadErrorVisibility(), Visibility::Visible);
    EXPECT_EQ(vm->VisibleInboundConnections()->Size(), 1u) << "the last picture stays";
    // Setting a snapshot also ends the scripted failure, so the next refresh succeeds and clears
    // the error.
    service->SetSnapshot(Snapshot({}));
    rt.RunToCompletion(vm->RefreshAsync());
    EXPECT_EQ(vm->LoadError(), std::nullopt);
    EXPECT_EQ(vm->LoadErrorVisibility(), Visibility::Collapsed);

    // Flow is the starting mode, so switching back to it becomes possible once setup mode is on.
    vm->SetSetupMode();
    EXPECT_EQ(vm->SetupModeVisibility(), Visibility::Visible);
    EXPECT_TRUE(vm->CanSwitchToFlow());
    EXPECT_EQ(vm->ModeStatusText(), "Setup mode");
}

} // namespace
} // namespace HubViewTest
