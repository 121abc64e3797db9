/*
 * Drives connection setup through the dashboard service and then reads the persisted configuration
 * back, so a test checks what was stored as well as what the reply says. Drafts go in through the
 * create call, which validates them, fills in role and profile defaults and saves an entity. The
 * pull-rule, recent-poll and verify calls then look that entity up by AE title, so a connection
 * has to be saved before they can act on it. The last test overlaps a running verification with
 * edits to the same saved entry, using a local socket peer to hold the check open.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "dashboard/service/DashboardHubFixture.h"
#include "platform/runtime/Text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <regex>

using namespace TalWinRT;
using Service = ConnectionDashboardService;
using RemoteAe = Entities::DicomRemoteApplicationEntity;
using Strings = std::vector<std::string>;

namespace {

// A peer that accepts the connection and answers nothing until released, then hangs up:
// a C-ECHO that takes as long as the test wants.
class SlowPeer {
public:
    SlowPeer() {
        mListen = socket(AF_INET, SOCK_STREAM, 0);
        // Zero-initialised, so sin_port stays 0 and bind lets the kernel choose a free port; a
        // fixed number could already be taken on the machine.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        // Overwrites the address with what was really bound, the first point where the chosen port
        // is known. It arrives in network byte order, hence the ntohs.
        getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        listen(mListen, 1);
        // accept blocks, so it runs on its own thread and the constructor returns at once. The
        // future becomes ready when a client connects, which is what WaitForClient waits for.
        mAccepted = std::async(std::launch::async, [this] { return accept(mListen, nullptr, nullptr); });
    }
    // Release comes first because it waits for the accept thread to finish; only then is nobody
    // using the listening socket any more.
    ~SlowPeer() {
        Release();
        close(mListen);
    }
    // True once the client connected (a generous bound: a loaded machine may be slow).
    bool WaitForClient() { return mAccepted.wait_for(std::chrono::seconds(120)) == std::future_status::ready; }
    // get() waits for accept to return, so this hangs up only after a client has come. It also
    // leaves the future invalid, which makes a second call, such as the one from the destructor,
    // do nothing.
    void Release() {
        if (mAccepted.valid()) {
            const int fd = mAccepted.get();
            // accept returns a negative value on failure, and then there is no descriptor to
            // close.
            if (fd >= 0) close(fd);
        }
    }
    // Host byte order, set by the constructor, ready to be put into a draft.
    int Port = 0;

private:
    int mListen = -1;
    // Holds the accepted descriptor until Release takes it; valid() doubles as the mark that the
    // peer has not been released yet.
    std::future<int> mAccepted;
};

// GoogleTest builds a new fixture object for each test, so mService is not shared between tests.
// The listener start and its port come from the base class.
class GuidedSetupTest : public DashboardTest::DashboardHubFixture {
protected:
    // Sets only title, host and port. The other fields keep the draft type's own defaults, so a
    // test spells out just what it is about.
    static ConnectionDashboardConnectionDraft Draft(const char* ae, const char* host = "192.0.2.10", int port = 104) {
        ConnectionDashboardConnectionDraft d;
        d.AETitle = ae;
        d.Host = host;
        d.Port = port;
        return d;
    }
    // Loads the persisted list anew on each call and returns a copy of the first entry whose title
    // matches, ignoring case. Changing the copy changes nothing in the store until it is upserted,
    // and an older copy does not follow later saves.
    static std::optional<RemoteAe> Stored(const std::string& ae) {
        for (auto& e : DicomConfigService::LoadPersistedDicomRemoteApplicationEntities(true)) {
            if (e.AETitle && Platform::Runtime::Text::EqualsIgnoreCase(*e.AETitle, ae)) return e;
        }
        return std::nullopt;
    }
    // Takes the draft by value because the service wants a pointer, and a temporary from Draft()
    // has no address to pass.
    bool Create(ConnectionDashboardConnectionDraft draft) { return mService.CreateConnectionAsync(&draft).Succeeded; }
    ConnectionDashboardService mService;
};

} // namespace

TEST_F(GuidedSetupTest, DraftsThatAreRefused) {
    // PACS2 has to exist before the table runs, since the rename case needs a title that is
    // already taken.
    ASSERT_TRUE(Create(Draft("PACS2")));
    auto pacs1 = Draft("PACS1");
    ASSERT_TRUE(mService.CreateConnectionAsync(&pacs1).Succeeded);
    auto renamed = Draft("PACS2");
    // PreviousAETitle turns the draft into an edit: the entry saved as PACS1 asks to become PACS2.
    renamed.PreviousAETitle = "PACS1";
    auto noHost = Draft("PACS3", " ");
    // Each draft breaks one rule, so the expected text can only come from that rule. The blank
    // values hold a space, which shows that whitespace counts as empty; the long title has 17
    // characters, one over the limit, and port 70000 lies above 65535.
    const std::vector<std::pair<ConnectionDashboardConnectionDraft, std::string>> cases = {
        {Draft(" "), "AE title is required."},
        {noHost, "Host is required."},
        {Draft("PACS3", "192.0.2.10", 70000), "Port must be between 1 and 65535."},
        {renamed, "A connection with AE title PACS2 already exists."},
        {Draft("ABCDEFGHIJKLMNOPQ"), "The AE title \"ABCDEFGHIJKLMNOPQ\" is longer than 16 characters."},
        {Draft("PACS\\1"), "The AE title may hold only letters, digits, spaces and printable ASCII punctuation other than the backslash."},
        {Draft("PACS\x01"), "The AE title may hold only letters, digits, spaces and printable ASCII punctuation other than the backslash."},
    };
    for (const auto& [draft, detail] : cases) {
        SCOPED_TRACE(detail);
        const auto r = mService.CreateConnectionAsync(&draft);
        EXPECT_FALSE(r.Succeeded);
        EXPECT_EQ(r.Status, "Connection not saved");
        EXPECT_EQ(r.Detail, detail);
        if (draft.PreviousAETitle) continue; // a draft check does not look at the register (and would dial out)
        // The draft check must refuse with the same text as the save, and Attempted stays false
        // because validation ends it before a C-ECHO is tried.
        const auto v = mService.VerifyConnectionDraftAsync(&draft);
        EXPECT_FALSE(v.Attempted);
        EXPECT_EQ(v.Status, "validation-failed");
        EXPECT_EQ(v.Detail, detail);
    }
    // Only PACS1 and PACS2 remain: no refused draft left an entry behind, and the refused rename
    // did not drop the one it started from.
    EXPECT_EQ(DicomConfigService::LoadPersistedDicomRemoteApplicationEntities(true).size(), 2u);

    // Renaming into another letter case is not a clash with itself.
    auto recased = Draft("pacs1");
    recased.PreviousAETitle = "PACS1";
    const auto r = mService.CreateConnectionAsync(&recased);
    EXPECT_TRUE(r.Succeeded);
    EXPECT_EQ(r.Status, "Connection updated");
    EXPECT_EQ(r.Detail, "Updated pacs1 at 192.0.2.10:104.");
}

TEST_F(GuidedSetupTest, DraftsBecomeEntitiesWithTheirRoleDefaults) {
    // One draft with the stored fields expected from it. Services and Models are compared as
    // vectors, so their order is part of the expectation.
    struct Case {
        const char* Name;
        ConnectionDashboardConnectionDraft Draft;
        const char* Role;
        const char* Trust;
        Strings Services;
        Strings Models;
        const char* Profile;
        const char* Durability;
    };
    auto capitalModality = Draft("CAPMOD");
    capitalModality.RoleKind = "Modality"; // compared exactly: a PACS
    auto modality = Draft("SCANNER");
    modality.RoleKind = "modality-scanner";
    auto peer = Draft("PEER");
    peer.RoleKind = "peer";
    auto queryOnly = Draft("QONLY");
    // Both spellings trim and fold to one remote-query. The expected list is remote-query, then
    // verification, which the draft did not ask for and the save adds.
    queryOnly.AllowedServices = {" remote-query ", "REMOTE-QUERY"};
    auto hfa3 = Draft("HFA3");
    hfa3.RoleKind = "pacs";
    // The profile outranks the rest of the draft: it is matched after trimming and lower-casing,
    // the requested pacs role is stored as modality-device, and the requested remote-query gives
    // way to the profile's own two services.
    hfa3.ProfileId = " Zeiss-HFA3-Forum-Replacement ";
    hfa3.AllowedServices = {"remote-query"};
    // The first draft passes port 0, yet the loop expects 104 for each row: 0 means not set and
    // gets the default, while 70000 in the test above is refused.
    const std::vector<Case> cases = {
        {"pacs", Draft("MAINPACS", "192.0.2.10", 0), "pacs", "known-pacs",
         {"verification", "remote-query", "remote-retrieve", "move-destination"}, {"study-root"}, "generic-remote-pacs-pull",
         "local-retained"},
        {"capital", capitalModality, "pacs", "known-pacs",
         {"verification", "remote-query", "remote-retrieve", "move-destination"}, {"study-root"}, "generic-remote-pacs-pull",
         "local-retained"},
        {"modality", modality, "modality-device", "manual-review", {"verification", "storage-commitment-callback"}, {},
         "inbound-device-push", "local-retained"},
        {"peer", peer, "pacs", "manual-review",
         {"verification", "remote-query", "remote-retrieve", "move-destination", "storage-commitment-callback"},
         {"study-root"}, "move-destination-retrieve-target", "local-retained"},
        {"query only", queryOnly, "pacs", "known-pacs", {"remote-query", "verification"}, {"study-root"},
         "generic-remote-pacs-pull", "local-retained"},
        {"hfa3", hfa3, "modality-device", "trusted-office-device", {"verification", "storage-commitment-callback"}, {},
         "zeiss-hfa3-forum-replacement", "corlane-cloud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto r = mService.CreateConnectionAsync(&c.Draft);
        // Fatal on purpose: the checks below read the stored entry, which a refused draft would
        // not have produced.
        ASSERT_TRUE(r.Succeeded) << r.Detail.value_or("");
        EXPECT_EQ(r.Status, "Connection created");
        const auto e = Stored(*c.Draft.AETitle);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->Port, 104);
        EXPECT_EQ(e->SourceRole, c.Role);
        EXPECT_EQ(e->TrustLevel, c.Trust);
        EXPECT_EQ(e->AllowedServices, c.Services);
        EXPECT_EQ(e->PreferredQueryModels, c.Models);
        EXPECT_EQ(e->ProfileId, c.Profile);
        EXPECT_EQ(e->StorageCommitmentDurabilityPolicy, c.Durability);
        EXPECT_EQ(e->RetrieveAcceptPolicy, "manual");
        // Saving proves nothing about the peer, so a new connection starts out as needing
        // validation whatever its role.
        EXPECT_EQ(e->SetupStatus, "needs-validation");
        EXPECT_EQ(e->LastValidationStatus, "needs-validation");
    }
    // The validation text follows the profile; an ordinary connection gets a shorter one, checked
    // in the next test.
    EXPECT_EQ(Stored("HFA3")->LastValidationDetail,
              "HFA3 connection identity changed from Connections setup. Validate listener reachability, one C-STORE "
              "sample, retained disposition, duplicate/conflict behavior, and Storage Commitment before migration.");
    // The draft had no notes, so the generated sentence stands alone.
    EXPECT_EQ(Stored("MAINPACS")->Notes, "Added from Connections as a PACS/archive.");
}

// Saves the same connection three times: with a verification result, again without one, then with
// TLS switched on. What survives each save shows which facts belong to the endpoint and which to
// the entry.
TEST_F(GuidedSetupTest, AnEditKeepsWhatItsIdentityAllows) {
    auto first = Draft("MAINPACS");
    first.Notes = "Front desk. Added from Connections as a PACS/archive.";
    // The draft brings a finished verification with it, so the later saves have something to keep
    // or lose without any network traffic.
    first.LastVerificationStatus = "verified";
    first.LastVerificationAt = "2024-05-01T10:00:00.0000000+00:00";
    first.ObservedServices = {"verification"};
    first.ObservedCapabilitiesAt = "2024-05-01T10:00:00.0000000+00:00";
    first.IsEnabled = false;
    first.IsMarkedOffline = true;
    ASSERT_TRUE(mService.CreateConnectionAsync(&first).Succeeded);
    auto stored = *Stored("MAINPACS");
    EXPECT_EQ(stored.Notes, "Front desk. Added from Connections as a PACS/archive."); // not prefixed again
    EXPECT_FALSE(stored.IsMarkedOffline); // a disabled connection is never marked offline
    // Remembered so the two edits below can show that neither of them stamps a new validation
    // time.
    const auto validatedAt = stored.LastValidationAt;

    // Same endpoint, same TLS: the verification and observation carry over.
    auto again = Draft("MAINPACS");
    again.PreviousAETitle = "MAINPACS";
    ASSERT_TRUE(mService.CreateConnectionAsync(&again).Succeeded);
    stored = *Stored("MAINPACS");
    EXPECT_EQ(stored.LastVerificationStatus, "verified");
    EXPECT_EQ(stored.ObservedServices, (Strings{"verification"}));
    EXPECT_EQ(stored.LastValidationAt, validatedAt);
    EXPECT_EQ(stored.LastValidationDetail,
              "Connection identity changed from Connections setup. Run verification before using this connection for automation.");

    // TLS switched: the old verification no longer applies, the validation state stays.
    auto tls = again;
    tls.UseTls = true;
    ASSERT_TRUE(mService.CreateConnectionAsync(&tls).Succeeded);
    stored = *Stored("MAINPACS");
    // Status, observed services and observation time go together; keeping one of them would
    // describe an endpoint that was reached without TLS.
    EXPECT_FALSE(stored.LastVerificationStatus);
    EXPECT_TRUE(stored.ObservedServices.empty());
    EXPECT_FALSE(stored.ObservedCapabilitiesAt);
    EXPECT_EQ(stored.LastValidationAt, validatedAt);
    EXPECT_TRUE(stored.UseTls);
}

// Walks one pull draft and then one recent-poll draft from refusal to success. Fields set in one
// step stay set for the next, so the order of the steps matters.
TEST_F(GuidedSetupTest, PullAndRecentPollRules) {
    // Mixed case, an underscore and a space in the title give the rule id below something to
    // normalise.
    ASSERT_TRUE(Create(Draft("Main_PACS 01")));
    auto hfa3 = Draft("HFA3");
    hfa3.ProfileId = "zeiss-hfa3-forum-replacement";
    ASSERT_TRUE(mService.CreateConnectionAsync(&hfa3).Succeeded);

    ConnectionDashboardPullRuleDraft pull;
    EXPECT_EQ(mService.ApplyPullRuleAsync(&pull).Detail, "Connection not selected.");
    pull.SourceAETitle = "NOPE";
    EXPECT_EQ(mService.ApplyPullRuleAsync(&pull).Detail, "The selected connection is not saved in the remote source registry.");
    pull.SourceAETitle = "hfa3";
    // The draft is now bounded, so the refusal that follows is about the inbound modality and not
    // about a missing search key.
    pull.AccessionNumber = "A1";
    EXPECT_EQ(mService.ApplyPullRuleAsync(&pull).Detail, "Inbound modality setups do not create remote pull rules.");
    pull.SourceAETitle = "main_pacs 01";
    pull.AccessionNumber.reset();
    // A wildcard does not bound the query, and with the accession number cleared no other key is
    // left to do so.
    pull.PatientId = "12*";
    const auto refused = mService.ApplyPullRuleAsync(&pull);
    EXPECT_FALSE(refused.Succeeded);
    EXPECT_EQ(refused.Status, "Pull rule not applied");
    EXPECT_EQ(refused.Detail, "A bounded pull rule requires a non-wildcard Patient ID, Accession, or Study UID.");
    // The reply echoes the title as it was typed, not as it is stored.
    EXPECT_EQ(refused.SourceAETitle, "main_pacs 01");

    // The wildcard patient ID is still in the draft: one usable key is enough. The 500 requested
    // results come back as 25 in the reply text.
    pull.AccessionNumber = "A1";
    pull.MaxQueryResults = 500;
    const auto manual = mService.ApplyPullRuleAsync(&pull);
    ASSERT_TRUE(manual.Succeeded);
    // Main_PACS 01 is lower-cased and its underscore and space each become a hyphen, giving
    // main-pacs-01 between the profile prefix and the rule kind.
    EXPECT_EQ(manual.RuleId, "generic-remote-pacs-pull-main-pacs-01-manual-pull");
    EXPECT_EQ(manual.Detail,
              "Applied manual bounded pull rule for Main_PACS 01 with max query 25, one study, and one instance per run.");
    // No interval is set, so the poll falls back to 60 minutes.
    pull.IsPollRule = true;
    const auto poll = mService.ApplyPullRuleAsync(&pull);
    EXPECT_EQ(poll.Detail, "Applied poll every 60 minute(s) bounded pull rule for Main_PACS 01 with max query 25, one "
                           "study, and one instance per run.");
    Strings ids;
    for (const auto& rule : DicomConfigService::GetRegisteredDicomAutomationRules()) {
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        if (rule.RuleId && rule.RuleId->rfind("generic-remote-pacs-pull-", 0) == 0) ids.push_back(*rule.RuleId);
    }
    // Only the poll rule is left: applying it replaced the manual rule of the same source instead
    // of adding a second one.
    EXPECT_EQ(ids, (Strings{"generic-remote-pacs-pull-main-pacs-01-poll-pull"}));
    const auto source = *Stored("Main_PACS 01");
    EXPECT_EQ(source.ProfileId, "generic-remote-pacs-pull"); // a profile of its own is kept
    EXPECT_EQ(source.LastValidationDetail, "Bounded remote Query/Retrieve pull rule configured from Connections; run the "
                                           "rule once before treating the source as validated.");

    ConnectionDashboardRecentPollRuleDraft recent;
    EXPECT_EQ(mService.ApplyRecentSourcePollingRuleAsync(&recent).Detail, "Select a saved PACS or peer connection first.");
    recent.SourceAETitle = "HFA3";
    EXPECT_EQ(mService.ApplyRecentSourcePollingRuleAsync(&recent).Detail,
              "Inbound modality setups do not create recent remote polling rules.");
    recent.SourceAETitle = "Main_PACS 01";
    // All three values lie outside their limits and are clamped, not refused: 2 minutes is raised
    // to 5, 90 days is cut to 31 and 500 instances to 100.
    recent.PollIntervalMinutes = 2;
    recent.LookbackDays = 90;
    recent.MaxRetrieveInstancesPerRun = 500;
    const auto applied = mService.ApplyRecentSourcePollingRuleAsync(&recent);
    ASSERT_TRUE(applied.Succeeded);
    EXPECT_EQ(applied.Status, "Recent poll rule applied");
    EXPECT_EQ(applied.Detail, "Applied recent-source poll for Main_PACS 01: first-run lookback 31 day(s), every 5 "
                              "minute(s), query page 25, import up to 1 studies and 100 instance(s) per run.");
    // Without this flag the loop would pass even if the rule had never been registered. The checks
    // inside it make sure that the clamped values were stored and not just reported.
    bool found = false;
    for (const auto& rule : DicomConfigService::GetRegisteredDicomAutomationRules()) {
        if (rule.RuleId != applied.RuleId) continue;
        found = true;
        EXPECT_EQ(rule.QueryMode, "recent-source");
        EXPECT_EQ(rule.LookbackDays, 31);
        EXPECT_EQ(rule.PollIntervalMinutes, 5);
        EXPECT_EQ(rule.MaxRetrieveInstancesPerRun, 100);
    }
    EXPECT_TRUE(found);

    // A title without a letter or digit leaves nothing to build a name from, so eight hex digits
    // take its place and the id does not end in a bare hyphen.
    EXPECT_TRUE(std::regex_match(Service::BuildGenericRemotePacsPullProfileId("*#!"),
                                 std::regex("generic-remote-pacs-pull-[0-9a-f]{8}")));
}

TEST_F(GuidedSetupTest, VerifyingASavedSourceStoresOnlyItsObservation) {
    // Nothing is saved yet, which gives registry-empty; once one connection exists, a wrong title
    // gives unknown-destination instead.
    const auto unknown = mService.VerifyRemoteSourceAsync(" NOPE ");
    EXPECT_FALSE(unknown.Attempted);
    EXPECT_EQ(unknown.Status, "validation-failed");
    EXPECT_EQ(unknown.Detail, "registry-empty");

    // Our own listener answers the C-ECHO.
    ASSERT_EQ(StartListening().State, DicomReceiver::ListenerState::Running);
    ASSERT_TRUE(Create(Draft("STORESCP", "127.0.0.1", mPort)));
    EXPECT_EQ(mService.VerifyRemoteSourceAsync("OTHER").Detail, "unknown-destination");
    // The lookup ignores case, and the reply carries the stored spelling.
    const auto verified = mService.VerifyRemoteSourceAsync("storescp");
    EXPECT_TRUE(verified.Attempted);
    EXPECT_TRUE(verified.Succeeded);
    EXPECT_EQ(verified.Status, "verified");
    EXPECT_EQ(verified.SourceAETitle, "STORESCP");
    EXPECT_EQ(Stored("STORESCP")->LastVerificationStatus, "verified");
    EXPECT_TRUE(Stored("STORESCP")->ObservedCapabilitiesAt);

    // A slow peer: the connection is edited, and another removed, while the C-ECHO waits.
    SlowPeer slow;
    ASSERT_TRUE(Create(Draft("SLOW", "127.0.0.1", slow.Port)));
    // The call blocks until the peer hangs up, so it needs its own thread. Once WaitForClient
    // returns, the service has already read the entry and dialled, and whatever is changed from
    // here on happens during the check.
    auto pending = std::async(std::launch::async, [&] { return mService.VerifyRemoteSourceAsync("SLOW"); });
    ASSERT_TRUE(slow.WaitForClient());
    auto edited = *Stored("SLOW");
    edited.Notes = "edited meanwhile";
    edited.FriendlyName = "Slow archive";
    // Written straight to the configuration, past mService, as a change from elsewhere would be.
    DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(edited, edited.AETitle);
    slow.Release();
    const auto result = pending.get();
    EXPECT_TRUE(result.Attempted);
    EXPECT_FALSE(result.Succeeded);
    auto after = *Stored("SLOW");
    // Both edits must outlive the outcome, so the result has to be merged into the current entry;
    // writing back the copy read at the start would undo them.
    EXPECT_EQ(after.Notes, "edited meanwhile");
    EXPECT_EQ(after.FriendlyName, "Slow archive");
    EXPECT_EQ(after.LastVerificationStatus, result.Status);
    EXPECT_TRUE(after.LastVerificationAt);

    // The address changed while the C-ECHO waited: the outcome is not the new address's.
    struct Moved {
        const char* name;
        std::function<void(RemoteAe&)> edit;
    };
    const Moved moves[] = {
        {"port", [](RemoteAe& e) { e.Port = e.Port + 1; }},
        {"host", [](RemoteAe& e) { e.Host = std::string("127.0.0.2"); }},
        {"tls", [](RemoteAe& e) { e.UseTls = true; }},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.name);
        // A peer accepts a single connection, so each round needs a new one, and a title of its
        // own keeps the stored entries apart.
        SlowPeer peer;
        const std::string title = std::string("MOVED_") + move.name;
        ASSERT_TRUE(Create(Draft(title.c_str(), "127.0.0.1", peer.Port)));
        auto checking = std::async(std::launch::async, [&] { return mService.VerifyRemoteSourceAsync(title); });
        ASSERT_TRUE(peer.WaitForClient());
        auto moved = *Stored(title);
        move.edit(moved);
        DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(moved, moved.AETitle);
        peer.Release();
        // The caller still learns that a check took place; only the stored entry is left without a
        // result.
        EXPECT_TRUE(checking.get().Attempted);
        const auto stored = *Stored(title);
        EXPECT_FALSE(stored.LastVerificationStatus) << "an endpoint that was never contacted has no outcome";
        EXPECT_FALSE(stored.LastVerificationAt);
    }

    SlowPeer gone;
    auto goneDraft = Draft("GONE", "127.0.0.1", gone.Port);
    ASSERT_TRUE(mService.CreateConnectionAsync(&goneDraft).Succeeded);
    auto removing = std::async(std::launch::async, [&] { return mService.VerifyRemoteSourceAsync("GONE"); });
    ASSERT_TRUE(gone.WaitForClient());
    ASSERT_TRUE(DicomConfigService::RemoveRegisteredDicomRemoteApplicationEntity("GONE"));
    gone.Release();
    EXPECT_TRUE(removing.get().Attempted);
    // Storing the outcome must not bring a removed connection back.
    EXPECT_FALSE(Stored("GONE"));
}
