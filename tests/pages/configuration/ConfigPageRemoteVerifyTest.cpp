/*
 * Runs the settings page's verify command against DICOM peers on loopback and compares what ends
 * up in the stored entry with what the page shows. Store puts entries in place before Open builds
 * the page; Select, Type and Run then act on that page, and StoredEntry reads the persisted side
 * back. The peers run outside the test's own flow of control, as a process or a thread, so a test
 * waits until a peer is up or connected before it goes on. The closing test needs neither page nor
 * peer: it feeds fixed inputs to ConfigPage's static text functions.
 */
#include "pages/configuration/RemoteConsoleFixture.h"

#include "dicomhub/OrthancPeer.h"
#include "support/ScopedTimeZone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ConfigPageTest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Row = ConfigPage::RemoteDicomSourcePanelRow;

// DCMTK's storescp: answers C-ECHO and C-STORE, nothing else.
class StoreScp {
public:
    // The port is picked before the fork, so parent and child both know it: the child passes it to
    // storescp, the parent polls it.
    explicit StoreScp(const fs::path& folder) {
        fs::create_directories(folder);
        port = HubTest::FreeLoopbackPort();
        pid = fork();
        if (pid == 0) {
            execlp("storescp", "storescp", "-aet", "STORESCP", "-od", folder.c_str(), std::to_string(port).c_str(),
                   static_cast<char*>(nullptr));
            // execlp returns only when it fails. _exit then ends the child at once, without
            // running the exit handlers or flushing the output buffers it inherited from the test
            // process.
            _exit(127);
        }
        // A constructor cannot use ASSERT macros, so a peer that did not come up is reported
        // through this flag, and the test asserts on it.
        running = HubTest::WaitForLoopbackPort(port, 60);
    }
    ~StoreScp() {
        // The waitpid after the signal reaps the child, so the process has really ended before the
        // test goes on.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    int port = 0;
    pid_t pid = -1;
    bool running = false;
};

// A peer that takes the connection and holds it, answering nothing, until released: the
// C-ECHO is in flight for as long as the test needs.
class HeldPeer {
public:
    // Port 0 in the zeroed address lets the kernel choose a free one, and getsockname reads it
    // back. Listening starts before the thread does, so a client may connect as soon as the
    // constructor returns, even if accept has not been reached yet.
    HeldPeer() {
        mListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(mListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(mListener, 1);
        socklen_t length = sizeof addr;
        ::getsockname(mListener, reinterpret_cast<sockaddr*>(&addr), &length);
        port = ntohs(addr.sin_port);
        mThread = std::thread([this] {
            const int fd = ::accept(mListener, nullptr, nullptr);
            {
                std::unique_lock lock(mMutex);
                mAccepted = true;
                mChanged.notify_all();
                // Waiting gives up the mutex, which lets WaitForConnection and Release take it.
                // The predicate makes an early Release count too: the flag is already set and the
                // wait ends at once.
                mChanged.wait(lock, [this] { return mReleased; });
            }
            if (fd >= 0) ::close(fd);
        });
    }
    // The order matters. Release frees a thread that is holding a client, and shutdown wakes one
    // still blocked in accept because no client came. Only after the join is the listener closed,
    // so the thread cannot touch a descriptor number that has been reused.
    ~HeldPeer() {
        Release();
        ::shutdown(mListener, SHUT_RDWR);
        mThread.join();
        ::close(mListener);
    }
    // Returns false when no client came within 60 seconds. A connection made before the call is
    // seen at once through mAccepted.
    bool WaitForConnection() {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(60), [this] { return mAccepted; });
    }
    // May be called more than once: the test releases the peer, and the destructor does it again.
    void Release() {
        std::lock_guard lock(mMutex);
        mReleased = true;
        mChanged.notify_all();
    }
    int port = 0;

private:
    int mListener = -1;
    // Declared before the mutex and the flags it uses, which works because it is started in the
    // constructor's body, when they are all initialised. Starting it in an initializer here would
    // run it too early.
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mChanged;
    // Both flags are read and written under mMutex.
    bool mAccepted = false;
    bool mReleased = false;
};

class RemoteVerify : public RemoteConsoleFixture {
protected:
    // As a fixture member it outlives the peers, which are locals of the test bodies and so stop
    // first.
    TestKit::TempDir peers{"talvane-config-peers"};
};

TEST_F(RemoteVerify, EachPeerLeavesItsOutcomeOnTheStoredEntry) {
    HubTest::OrthancPeer orthanc(peers.Path() / "orthanc", "ORTHANC");
    ASSERT_TRUE(orthanc.Running()) << orthanc.Log();
    StoreScp storescp(peers.Path() / "storescp");
    ASSERT_TRUE(storescp.running);
    // Nothing listens on this port, so the third source stands for a peer that is not there.
    const int closed = HubTest::FreeLoopbackPort();
    Store({Source("Archive", "ORTHANC", "127.0.0.1", orthanc.DicomPort()),
           Source("Echo only", "STORESCP", "127.0.0.1", storescp.port), Source("Gone", "GONE", "127.0.0.1", closed)});
    auto page = Open();

    // Status is what gets stored; Badge also weighs the observed services. STORESCP therefore
    // counts as verified, yet its badge says partial, since it answers the echo but no query.
    const struct {
        std::string Ae, Status, Badge, Headline;
    } cases[] = {
        {"ORTHANC", "verified", "Verified query/retrieve", "C-ECHO succeeded"},
        {"STORESCP", "verified", "Verification partial", "C-ECHO succeeded"},
        {"GONE", "verify-send-exception", "verify-send-exception", "C-ECHO failed: Verify send exception"},
    };
    for (const auto& c : cases) {
        Select(*page, c.Ae);
        Run(*page, page->btnRemoteScuVerifySource_Click());
        const auto stored = StoredEntry(c.Ae);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->LastVerificationStatus, c.Status) << c.Ae;
        EXPECT_TRUE(stored->LastVerificationAt) << c.Ae;
        EXPECT_EQ(page->SelectedRemoteDicomSourceRow()->AETitle, c.Ae);
        EXPECT_EQ(page->txtRemoteScuValidationBadge->Text(), c.Badge) << c.Ae;
        EXPECT_EQ(page->txtRemoteScuVerificationHeadline->Text(), c.Headline) << c.Ae;
        EXPECT_THAT(Status(*page), StartsWith("Verification support detail | Source: " + c.Ae)) << c.Ae;
        EXPECT_TRUE(page->btnRemoteScuVerifySource->IsEnabled());
    }
    EXPECT_THAT(StoredEntry("ORTHANC")->ObservedServices, ElementsAre("verification", "remote-query", "remote-retrieve"));
    // Equal times show that the capability snapshot belongs to this very check.
    EXPECT_EQ(StoredEntry("ORTHANC")->ObservedCapabilitiesAt, StoredEntry("ORTHANC")->LastVerificationAt);
    // The closed port: no association, so no capability snapshot, and the reason is shown.
    EXPECT_TRUE(StoredEntry("GONE")->ObservedServices.empty());
    // The page still shows GONE, the last case of the loop, so these lines depend on the order of
    // the cases.
    EXPECT_THAT(Status(*page), HasSubstr("| Reason: Verify send exception |"));
    EXPECT_THAT(page->txtRemoteScuVerificationDetail->Text(), StartsWith("Attempted: "));
    EXPECT_THAT(page->txtRemoteScuSelectedVerification->Text(), StartsWith("C-ECHO failed: Verify send exception at "));

    Select(*page, "ORTHANC");
    page->pivotConfigWorkspace->SelectedIndex(1);
    page->pivotDicomSupport->SelectedIndex(1);
    Grab("config-remote-sources.png");
}

// An entry whose endpoint or TLS changed while the C-ECHO ran was never contacted: it takes
// no outcome, and the change made meanwhile stands.
TEST_F(RemoteVerify, AnEntryChangedDuringTheCheckTakesNoOutcome) {
    const struct {
        const char* what;
        std::function<void(RemoteAe&)> change;
    } cases[] = {
        {"TLS switched on", [](RemoteAe& e) { e.UseTls = true; }},
        {"another port", [](RemoteAe& e) { e.Port = e.Port + 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeldPeer peer;
        Store({Source("Archive", "HELD", "127.0.0.1", peer.port)});
        auto page = Open();
        Select(*page, "HELD");
        // The operation is kept, not run to its end, so that the entry can be changed while the
        // echo is pending.
        auto verify = page->btnRemoteScuVerifySource_Click();
        ASSERT_TRUE(peer.WaitForConnection());
        // The change goes straight to the stored entry, past the page's editor. It has to fall
        // between the connection and the release, or the check would start with the new endpoint
        // or end with the old one.
        ASSERT_TRUE(DicomConfigService::UpdateRegisteredDicomRemoteApplicationEntity(std::string("HELD"), c.change));
        const RemoteAe changed = *StoredEntry("HELD");
        // Closing the connection unanswered makes the echo fail. The page reports that failure,
        // but the store must not.
        peer.Release();
        Run(*page, std::move(verify));
        const auto stored = StoredEntry("HELD");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->LastVerificationStatus, std::nullopt);
        EXPECT_EQ(stored->LastVerificationAt, std::nullopt);
        EXPECT_EQ(stored->UseTls, changed.UseTls);
        EXPECT_EQ(stored->Port, changed.Port);
        EXPECT_THAT(page->txtRemoteScuVerificationHeadline->Text(), StartsWith("C-ECHO failed"));
    }
}

// The phases share one page, and each starts from the editor state the one before left behind.
TEST_F(RemoteVerify, AnEditedEndpointIsCheckedWithoutReplacingTheStoredOne) {
    HubTest::OrthancPeer orthanc(peers.Path() / "orthanc", "ORTHANC");
    ASSERT_TRUE(orthanc.Running()) << orthanc.Log();
    const int closed = HubTest::FreeLoopbackPort();
    // The entry is stored with the closed port although the peer listens on another, so the first
    // check fails and the one with the typed port succeeds.
    RemoteAe working = Source("Archive", "ORTHANC", "127.0.0.1", closed);
    working.Notes = "Main archive";
    Store({working});
    auto page = Open();

    // The stored endpoint is unchanged: the outcome is recorded, the notes edit stays unsaved.
    Type(*page, page->txtRemoteScuRegistryNotes, "typed, not saved");
    Run(*page, page->btnRemoteScuVerifySource_Click());
    auto stored = StoredEntry("ORTHANC");
    EXPECT_EQ(stored->LastVerificationStatus, "verify-send-exception");
    EXPECT_EQ(stored->Notes, "Main archive");
    EXPECT_EQ(page->txtRemoteScuRegistryNotes->Text(), "typed, not saved");
    EXPECT_TRUE(page->mRemoteSourceEditorHasUnsavedChanges);
    // Typing the stored text back leaves the port and the check box as the only edits of the next
    // phase.
    Type(*page, page->txtRemoteScuRegistryNotes, "Main archive");

    // Another port typed to try: checked, but the working entry stays as it was.
    const auto before = *StoredEntry("ORTHANC");
    Type(*page, page->txtRemoteScuRegistryPort, std::to_string(orthanc.DicomPort()));
    page->chkRemoteScuRegistryMoveDestination->IsChecked(true);
    Run(*page, page->btnRemoteScuVerifySource_Click());
    // The whole entry is compared, so the failed status of the first phase has to survive the
    // successful trial.
    EXPECT_EQ(StoredEntry("ORTHANC"), before);
    EXPECT_EQ(page->txtRemoteScuVerificationHeadline->Text(), "C-ECHO succeeded");
    EXPECT_EQ(page->txtRemoteScuRegistryPort->Text(), std::to_string(orthanc.DicomPort()));
    EXPECT_TRUE(page->mRemoteSourceEditorHasUnsavedChanges);

    // Saving that same endpoint carries the outcome in.
    Run(*page, page->btnRemoteScuSaveSource_Click());
    stored = StoredEntry("ORTHANC");
    EXPECT_EQ(stored->Port, orthanc.DicomPort());
    EXPECT_EQ(stored->LastVerificationStatus, "verified");
    EXPECT_THAT(stored->AllowedServices, ElementsAre("move-destination"));
    EXPECT_EQ(page->txtRemoteScuValidationBadge->Text(), "Verified query/retrieve");

    // A new entry that was only checked is not registered.
    Run(*page, page->btnRemoteScuNewSource_Click());
    Type(*page, page->txtRemoteScuRegistryAeTitle, "TRIAL");
    Type(*page, page->txtRemoteScuRegistryHost, "127.0.0.1");
    Type(*page, page->txtRemoteScuRegistryPort, std::to_string(closed));
    page->chkRemoteScuRegistryStorageCommitment->IsChecked(true);
    Run(*page, page->btnRemoteScuVerifySource_Click());
    EXPECT_EQ(StoredEntry("TRIAL"), std::nullopt);
    EXPECT_EQ(Stored().size(), 1u);
    EXPECT_EQ(page->txtRemoteScuVerificationHeadline->Text(), "C-ECHO failed: Verify send exception");

    // An editor that cannot be built never reaches the network.
    Type(*page, page->txtRemoteScuRegistryHost, "");
    Run(*page, page->btnRemoteScuVerifySource_Click());
    EXPECT_EQ(Status(*page), "Remote source not verified: Host is required.");
    EXPECT_EQ(Dialogs().back().Title, "Verify Remote AE");
    EXPECT_EQ(page->txtRemoteScuVerificationDetail->Text(), "Host is required.");
}

TEST(RemoteVerifyTexts, ReasonsBadgesAndSummaries) {
    // A telling status wins over the detail: "timeout" gives "Timed out". With "failed" or an
    // unknown status the detail's parts are searched, passing over "Success" and
    // "query-not-observed" to reach "association-rejected". If nothing usable is left, the general
    // text is returned.
    const struct {
        std::optional<std::string> Status, Detail;
        std::string Reason;
    } reasons[] = {
        {"association-not-accepted", std::nullopt, "Association not accepted"},
        {"verify-send-exception", std::nullopt, "Verify send exception"},
        {"failed", "Success | query-not-observed | association-rejected", "Association rejected"},
        {"timeout", "Success | query-not-observed | retrieve-not-observed", "Timed out"},
        {"association-accepted", "connection-failed", "Association accepted, but C-ECHO was not confirmed"},
        {std::nullopt, " | ", "Verification failed"},
        {"x", "connection-failed", "Connection failed"},
    };
    for (const auto& r : reasons) {
        EXPECT_EQ(ConfigPage::DescribeRemoteVerificationFailureReason(r.Status, r.Detail), r.Reason) << r.Reason;
    }

    // Status and services are matched without regard to case. The full badge also needs the query
    // model: the same two services without "study-root" give only "Verification partial".
    const std::vector<std::string> full = {"remote-query", "REMOTE-RETRIEVE"};
    EXPECT_EQ(ConfigPage::DescribeRemoteVerificationBadge(" Verified ", full, {"study-root"}), "Verified query/retrieve");
    EXPECT_EQ(ConfigPage::DescribeRemoteVerificationBadge("verified", full, {}), "Verification partial");
    EXPECT_EQ(ConfigPage::DescribeRemoteVerificationBadge(" ", full, {}), "Needs verification");
    EXPECT_EQ(ConfigPage::DescribeRemoteVerificationBadge("Timeout", {}, {}), "timeout");

    // Ready ignores the detail. Known codes are trimmed and matched in any case, and an unknown
    // one such as "destination-offline" is shown as it is.
    const struct {
        bool Ready;
        std::optional<std::string> Detail;
        std::string Text;
    } resolutions[] = {
        {true, "anything", "Ready"},
        {false, " Unknown-Destination ", "Unknown AE"},
        {false, "destination-disabled", "Disabled"},
        {false, "query-model-not-observed", "Query model not observed"},
        {false, std::nullopt, "Unavailable"},
        {false, "destination-offline", "destination-offline"},
    };
    for (const auto& r : resolutions) EXPECT_EQ(ConfigPage::DescribeRemoteResolution(r.Ready, r.Detail), r.Text);
    EXPECT_EQ(ConfigPage::DescribeRemoteSourceReadiness(true, "resolved", true, "resolved"), "Ready for query and retrieve");
    EXPECT_EQ(ConfigPage::DescribeRemoteSourceReadiness(false, "destination-offline", true, "resolved"),
              "Query: destination-offline | Retrieve: Ready");

    EXPECT_EQ(ConfigPage::DescribeRemoteConfiguredHintStatus({}, {}, "MANUAL"),
              "Manual settings: Legacy/unscoped. Query model: Not configured. Retrieve: Manual accept after C-GET.");
    // Blank entries are dropped and names differing only in case are merged, so four inputs give
    // two services.
    EXPECT_EQ(ConfigPage::DescribeRemoteObservedCapabilityStatus({"remote-retrieve", " ", "Remote-Retrieve", "remote-query"},
                                                                 {"study-root"}),
              "Server confirmed: remote-query, remote-retrieve. Query model: study-root.");

    // The word "none" counts as blank, in any case and with spaces around it.
    for (const auto& parts : std::vector<std::vector<std::optional<std::string>>>{{}, {" ", std::nullopt, " none "}}) {
        EXPECT_EQ(ConfigPage::JoinDisplayParts(" | ", parts), "None");
    }
    EXPECT_EQ(ConfigPage::JoinDisplayParts(" | ", {" a ", "NONE", "b"}), "a | b");

    // Times are shown in local time, so the zone is fixed to the end of the test: 10:00 UTC on 1
    // March is 11:00 in Central Europe, before summer time starts. Text that is not a time comes
    // back trimmed, and blank text gives no value.
    TestKit::ScopedTimeZone zone(TestKit::ScopedTimeZone::CentralEurope);
    EXPECT_EQ(ConfigPage::FormatRemoteTimestamp("2024-03-01T10:00:00.0000000+00:00"), "2024-03-01 11:00");
    EXPECT_EQ(ConfigPage::FormatRemoteTimestamp(" yesterday "), "yesterday");
    EXPECT_EQ(ConfigPage::FormatRemoteTimestamp(" "), std::nullopt);
    RemoteAe never;
    EXPECT_EQ(ConfigPage::DescribeRemoteVerificationSummary(never), "Never verified");
    never.LastVerificationStatus = "verified";
    never.LastVerificationAt = "2024-03-01T10:00:00Z";
    EXPECT_EQ(ConfigPage::DescribeRemoteVerificationSummary(never), "C-ECHO passed at 2024-03-01 11:00");
}

} // namespace
} // namespace ConfigPageTest
