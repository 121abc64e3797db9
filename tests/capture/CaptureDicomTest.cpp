/*
 * Follows DICOM files through the working folder: the hand-in after a store, the check against
 * retained copies before an import, the acceptance of a retained copy under the worker mark, and
 * the refusal of deeply nested files. The processors are replaced by recorders or by lambdas, so
 * the tests see which files are handed on, how often, and whether the mark was held meanwhile.
 * Passes run in the background; tests therefore wait until no run is in flight before they assert.
 * One fixture works on the folder directly, and a second adds a real listener on loopback with
 * DCMTK's tools as its peers.
 */
#include "CapturePipelineFixture.h"

#include "dicomhub/DicomHubFixture.h"
#include "platform/imaging/DicomStructureCheck.h"
#include "support/HostileDicom.h"
#include "appcore/AppFolders.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/network/DicomReceiverCStoreSCP.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "extraction/DicomReader.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/xaml/HeadlessDialogService.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace CaptureTestKit;
using TalWinRT::DicomReceiver;
using TalWinRT::LocalDicomRepositoryService;

namespace {

class CaptureDicom : public CapturePipelineTest {
protected:
    // The singletons are dropped after the base set-up, so they are built anew for this test. The
    // reload replaces the hand-in keys held in memory with what the record on disk holds.
    void SetUp() override {
        CapturePipelineTest::SetUp();
        TalWinRT::LocalDicomIndexStore::ResetInstance();
        LocalDicomRepositoryService::ResetInstance();
        CaptureMgr::ReloadWorkingDicomSets();
    }
    void TearDown() override {
        CapturePipelineTest::TearDown();
        // Runs after the base teardown, so the keys tracked by this test do not stay in memory for
        // the next one.
        CaptureMgr::ReloadWorkingDicomSets();
    }
    // Registers a retained copy linked to an image through a new Guid; the preflight treats a copy
    // registered with an empty Guid differently. The assertion leaves only this helper on failure,
    // and the calling test goes on.
    void Retain(const fs::path& file) {
        ASSERT_TRUE(LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomAsync(
            file, std::string("w.dcm"), Platform::Runtime::Guid::NewGuid(), std::string("dicom-c-store")));
    }
    TestKit::TempDir mScratch{"talvane-capture-dicom"};
};

TEST_F(CaptureDicom, KeysIgnoreCaseAndOutliveTheProcess) {
    // Both kinds of path separator are cut off, and a name ending in .dcm in either case gives two
    // keys, with and without the extension. "1.2.3" gives one: its last part is not taken for an
    // extension.
    EXPECT_EQ(CaptureMgr::BuildWorkingDicomKeysForValue("C:\\work\\1.2.3.dcm"),
              (std::vector<std::string>{"1.2.3.dcm", "1.2.3"}));
    EXPECT_EQ(CaptureMgr::BuildWorkingDicomKeysForValue("/work/1.2.3.DCM"), (std::vector<std::string>{"1.2.3.DCM", "1.2.3"}));
    EXPECT_EQ(CaptureMgr::BuildWorkingDicomKeysForValue("1.2.3"), (std::vector<std::string>{"1.2.3"}));
    EXPECT_TRUE(CaptureMgr::BuildWorkingDicomKeysForValue("  ").empty());

    CaptureMgr::TrackCStoreReceivedWorkingDicom("1.2.3.dcm", "1.2.3");
    CaptureMgr::ReloadWorkingDicomSets(); // a restart
    // The record holds lower-case .dcm while the file is asked for as .DCM, so the match has to
    // ignore case. The file or the plain name is enough alone.
    EXPECT_TRUE(CaptureMgr::IsCStoreReceivedWorkingDicom(StorageFile(Working() / "1.2.3.DCM"), ""));
    EXPECT_TRUE(CaptureMgr::IsCStoreReceivedWorkingDicom(std::nullopt, "1.2.3"));
    // This value gives only the key without the extension, so the other key stays and "1.2.3.dcm"
    // is still known, even after a reload. Removing "1.2.3.dcm" afterwards covers both keys.
    CaptureMgr::RemoveCStoreReceivedWorkingDicom("1.2.3", "");
    CaptureMgr::ReloadWorkingDicomSets();
    EXPECT_TRUE(CaptureMgr::IsCStoreReceivedWorkingDicom(std::nullopt, "1.2.3.dcm"));
    CaptureMgr::RemoveCStoreReceivedWorkingDicom("1.2.3.dcm", "");
    EXPECT_FALSE(CaptureMgr::IsCStoreReceivedWorkingDicom(StorageFile(Working() / "1.2.3.dcm"), "1.2.3"));
}

TEST_F(CaptureDicom, AHandInStartsAPassAndLogsItsTriggerLines) {
    Put(Working() / "1.2.3.dcm");
    // Filled beforehand to show that a successful call clears the text.
    std::string failure = "stale";
    EXPECT_TRUE(CaptureMgr::TryQueueWorkingFolderProcessFromDicomReceive("1.2.3.dcm", "1.2.3", "9.8", "MODALITY",
                                                                         failure));
    EXPECT_EQ(failure, "");
    // Both conditions are needed: the file is handed on before the pass has ended, and the
    // completed line read from the log below is written only when it ends.
    ASSERT_TRUE(WaitUntil([&] { return CaptureMgr::BackgroundRunsInFlight() == 0 && HandedFiles().size() == 1; }));
    EXPECT_TRUE(CaptureMgr::IsCStoreReceivedWorkingDicom(std::nullopt, "1.2.3.dcm"));
    // Blank identifiers do not stop the hand-in: a pass still starts, and its lines say (unknown)
    // for each of them.
    EXPECT_TRUE(CaptureMgr::TryQueueWorkingFolderProcessFromDicomReceive("", " ", "", "", failure));
    ASSERT_TRUE(WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; }));
    const std::string log = SupportLog();
    EXPECT_NE(log.find("stage=working-folder-trigger-started requestorAe=MODALITY sopInstanceUid=1.2.3 "
                       "studyInstanceUid=9.8 workingFile=1.2.3.dcm detail=running-existing-working-folder-processor"),
              std::string::npos);
    EXPECT_NE(log.find("stage=working-folder-trigger-completed requestorAe=MODALITY"), std::string::npos);
    EXPECT_NE(log.find("stage=working-folder-trigger-completed requestorAe=(unknown) sopInstanceUid=(unknown) "
                       "studyInstanceUid=(unknown) workingFile=(unknown) detail=existing-working-folder-processor-returned"),
              std::string::npos);
    EXPECT_EQ(CaptureMgr::BuildDicomWorkingFolderTriggerDiagnosticMessage("s", "", "", "", "", " "),
              "stage=s requestorAe=(unknown) sopInstanceUid=(unknown) studyInstanceUid=(unknown) "
              "workingFile=(unknown) detail=(none)");
}

TEST_F(CaptureDicom, ThePreflightDropsDuplicatesConflictsAndInvalidFilesWhateverTheirName) {
    HubTest::Instance inst;
    const auto retained = HubTest::WriteDicom(mScratch.Path() / "retained.dcm", inst);
    Retain(retained);
    // Every variant starts from the retained instance and changes one thing. A different comment
    // under the same UID makes a conflict, a missing series UID makes the file invalid, and a new
    // UID makes it one the store has not seen.
    auto other = inst;
    other.Comment = "other bytes";
    auto noSeries = inst;
    noSeries.Sop = "1.2.826.0.1.3680043.10.1.99";
    noSeries.Series.clear();
    auto fresh = inst;
    fresh.Sop = "1.2.826.0.1.3680043.10.1.2";
    // Received by the listener, whose process ended before its hand-in list was written:
    // the retained copy links to no image, and the working copy is its only road on.
    auto unlinked = inst;
    unlinked.Sop = "1.2.826.0.1.3680043.10.1.3";
    ASSERT_TRUE(LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomAsync(
        HubTest::WriteDicom(mScratch.Path() / "unlinked.dcm", unlinked), std::string("u.dcm"), Platform::Runtime::Guid(),
        std::string("dicom-c-store")));
    struct Case {
        std::string name;
        HubTest::Instance instance;
        bool stops;
        std::string outcome, action, status;
    };
    // The first name carries the prefix given to accepted copies and is still dropped as a
    // duplicate: the prefix alone earns no exemption.
    const std::vector<Case> cases = {
        {"REMOTEGET_x.dcm", inst, true, "retained-duplicate-skipped", "skip-talvane-import-and-delete-working-copy",
         "Duplicate DICOM skipped"},
        {"conflict.dcm", other, true, "retained-conflict-quarantined",
         "preserve-existing-retained-copy-quarantine-incoming-and-delete-working-copy", "DICOM conflict quarantined"},
        {"invalid.dcm", noSeries, true, "retained-invalid-quarantined", "quarantine-incoming-and-delete-working-copy",
         "Invalid DICOM quarantined"},
        {"new.dcm", fresh, false, "", "", ""},
        {"received-never-imported.dcm", unlinked, false, "", "", ""},
    };
    for (const auto& c : cases) {
        const auto file = HubTest::WriteDicom(Working() / c.name, c.instance);
        // Status lines are cleared for each case so that exactly one can be expected. The support
        // log keeps growing, which is why it is searched by outcome and file.
        mTower.clear();
        EXPECT_EQ(CaptureMgr::TryStopAlreadyRetainedDicomAsync(StorageFile(file), c.name), c.stops) << c.name;
        // A stopped file has left the working folder; one let through must still be there for the
        // import.
        EXPECT_EQ(fs::exists(file), !c.stops) << c.name;
        if (!c.stops) continue;
        EXPECT_EQ(Tower(), (std::vector<std::string>{"-" + c.status})) << c.name;
        const std::string log = SupportLog();
        // An invalid file yields no index record, and so perhaps no UID.
        const std::string uid = c.outcome == "retained-invalid-quarantined" ? "" : c.instance.Sop;
        EXPECT_NE(log.find("stage=post-store-preflight outcome=" + c.outcome + " sopInstanceUid=" + uid),
                  std::string::npos)
            << c.name;
        EXPECT_NE(log.find("workingFile=" + file.string() + " originalFile=" + c.name + " action=" + c.action),
                  std::string::npos)
            << c.name;
        if (c.name == "conflict.dcm") {
            // Cuts out the conflict's own line, so a (none) elsewhere in the log does not matter.
            // Both hashes and both file paths must hold real values there.
            const size_t at = log.find("outcome=retained-conflict-quarantined");
            const std::string line = log.substr(at, log.find('\n', at) - at);
            for (const char* token : {"existingHash=(none)", "incomingHash=(none)", "existingFile=(none)",
                                      "quarantineFile=(none)"})
                EXPECT_EQ(line.find(token), std::string::npos) << token << " in " << line;
        }
    }
    // An exact duplicate whose retained copy has no image yet is let through, and the log says
    // why.
    EXPECT_NE(SupportLog().find("stage=receive-preflight-passed sopInstanceUid=" + unlinked.Sop +
                                " workingFile=received-never-imported.dcm detail=exact-duplicate-retained-copy-not-yet-imported"),
              std::string::npos);
    // The outcome is matched without regard to case or a trailing blank. With no outcome the
    // action falls back to plain deletion.
    EXPECT_EQ(CaptureMgr::DescribeReceivePreflightAction(std::string("RETAINED-CONFLICT-QUARANTINED ")),
              "preserve-existing-retained-copy-quarantine-incoming-and-delete-working-copy");
    EXPECT_EQ(CaptureMgr::DescribeReceivePreflightAction(std::nullopt), "delete-working-copy");
    EXPECT_FALSE(CaptureMgr::TryStopAlreadyRetainedDicomAsync(std::nullopt, "x"));
}

TEST_F(CaptureDicom, AcceptedCopiesAreNamedImportedOnceUnderTheMarkAndNotPreflighted) {
    struct Case {
        std::string value, expected;
    };
    // Separators and control characters turn into dashes, then dashes, dots and blanks are trimmed
    // from the ends: "-a<tab>b." becomes "-a-b." and then "a-b". What ends up empty becomes
    // "item", and 80 characters are the limit.
    for (const auto& c : std::vector<Case>{{"  ", "item"},
                                           {" . .. ", "item"},
                                           {std::string(100, 'n'), std::string(80, 'n')},
                                           {"query:AE/ONE", "query-AE-ONE"},
                                           {"-a\tb.", "a-b"}})
        EXPECT_EQ(CaptureMgr::SanitizeAcceptedDicomFileNameToken(c.value), c.expected) << c.value;
    // The name is built from the prefix, the source, the clock's time to the millisecond and the
    // retained file's stem. Without a file, "dicom" takes the place of the stem.
    EXPECT_EQ(CaptureMgr::BuildAcceptedDicomWorkingFileName(std::nullopt, "x"), "REMOTEGET_x_20250106100000000_dicom.dcm");

    HubTest::Instance inst;
    const auto retained = HubTest::WriteDicom(mScratch.Path() / "retained.dcm", inst);
    Retain(retained);
    // The stand-in import below leaves its copy, which the pass asked for meanwhile would take
    // once the mark goes; with the watcher stopped, that pass is not run.
    CaptureMgr::StopWatchingFolderAsync();
    // Filled from inside the import, because the mark and the exemption hold only while it runs.
    std::vector<bool> markHeld, exempt;
    auto routes = CaptureMgr::ProcessorRoutes{};
    routes.Dicom = [&](const StorageFile& f) {
        markHeld.push_back(CaptureMgr::IsWorkerWorking());
        // A pass started meanwhile turns away.
        CaptureMgr::ProcessWorkingFolder();
        // The copy is an exact duplicate of a retained, linked instance, so the preflight would
        // delete it. It gets through here only because its acceptance is still under way.
        exempt.push_back(!CaptureMgr::TryStopAlreadyRetainedDicomAsync(f, f.Name()));
    };
    CaptureMgr::SetProcessorRoutes(routes);
    // A blank source is named remote-get. The clock stands still, so the second and third calls
    // build the same name, and the third gets " (2)" instead of overwriting the second.
    CaptureMgr::AcceptRetainedDicomIntoTalvaneAsync(StorageFile(retained), " ");
    CaptureMgr::AcceptRetainedDicomIntoTalvaneAsync(StorageFile(retained), "move-PACS");
    CaptureMgr::AcceptRetainedDicomIntoTalvaneAsync(StorageFile(retained), "move-PACS"); // same millisecond
    EXPECT_EQ(Names(Working()), (std::vector<std::string>{"REMOTEGET_move-PACS_20250106100000000_retained (2).dcm",
                                                          "REMOTEGET_move-PACS_20250106100000000_retained.dcm",
                                                          "REMOTEGET_remote-get_20250106100000000_retained.dcm"}));
    // Each is the retained copy under a second name: nothing of it is written again.
    for (const auto& name : Names(Working())) {
        EXPECT_TRUE(fs::equivalent(Working() / name, retained)) << name;
    }
    // One link for the retained file and one for each of the three working copies. They share the
    // same data, so writing into a working copy in place would change the retained file as well.
    EXPECT_EQ(fs::hard_link_count(retained), 4u);
    // Three entries for three calls: each acceptance imported its copy exactly once, with the mark
    // held.
    EXPECT_EQ(markHeld, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(exempt, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(CaptureMgr::IsWorkerWorking());
    EXPECT_NE(SupportLog().find("stage=accept-start source=remote-get retainedFile=" + retained.string() +
                                " workingCopy=" + (Working() / "REMOTEGET_remote-get_20250106100000000_retained.dcm").string()),
              std::string::npos);
    // Once imported, the name is no longer exempt: a later file under it is checked.
    EXPECT_TRUE(CaptureMgr::TryStopAlreadyRetainedDicomAsync(
        StorageFile(Working() / "REMOTEGET_remote-get_20250106100000000_retained.dcm"), "x"));
    // Accepting without a file throws, whereas the preflight above answers false for a missing
    // file.
    EXPECT_THROW(CaptureMgr::AcceptRetainedDicomIntoTalvaneAsync(std::nullopt, "x"), std::invalid_argument);
}

// A refresh pressed while an accepted retained copy is imported keeps that import's mark:
// no pass takes the copy beside it.
TEST_F(CaptureDicom, ARefreshDuringTheImportOfAnAcceptedCopyLeavesItsMark) {
    HubTest::Instance inst;
    const auto retained = HubTest::WriteDicom(mScratch.Path() / "retained.dcm", inst);
    Retain(retained);
    // Atomic because a second import, the very thing this test rules out, would run on another
    // thread.
    std::atomic<int> imports{0};
    std::atomic<bool> heldAfterRefresh{false};
    CaptureMgr::ProcessorRoutes routes;
    routes.Dicom = [&](const StorageFile& f) {
        if (imports++ == 0) {
            // The refresh comes from a thread other than the importing one, and the join makes
            // sure it has returned before the mark is read. Only the first import does this.
            std::thread([] { CaptureMgr::RefreshWatchProcess(); }).join();
            heldAfterRefresh = CaptureMgr::IsWorkerWorking();
        }
        Take("dicom", f, false);
    };
    CaptureMgr::SetProcessorRoutes(routes);
    EXPECT_NO_THROW(CaptureMgr::AcceptRetainedDicomIntoTalvaneAsync(StorageFile(retained), "move-PACS"));
    // A pass the refresh may have started gets time to finish, so an extra import would be counted
    // below.
    WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0 && !CaptureMgr::IsWorkerWorking(); });
    EXPECT_TRUE(heldAfterRefresh.load());
    EXPECT_EQ(imports.load(), 1);
    EXPECT_TRUE(Names(Working()).empty());
}

// A pass that claimed the worker just before an accept took its mark lists the folder once
// the accepted copy has landed: it passes that copy over while the accept imports it, so the
// instance is imported once (not twice, with two files and two records).
TEST_F(CaptureDicom, APassThatClaimedTheWorkerBeforeAnAcceptLeavesItsCopyToTheAccept) {
    // The overlap is forced in steps: the pass reaches the hook, the hook starts the acceptance
    // and waits for its import to begin, the pass then lists the folder and ends, and only then
    // may the import finish.
    HubTest::Instance inst;
    const auto retained = HubTest::WriteDicom(mScratch.Path() / "retained.dcm", inst);
    Retain(retained);
    std::atomic<int> imports{0};
    std::atomic<bool> acceptImports{false}, passEnded{false};
    CaptureMgr::ProcessorRoutes routes;
    routes.Dicom = [&](const StorageFile& f) {
        ++imports;
        // The accept's import, the first, lasts until the pass has ended.
        if (!acceptImports.exchange(true)) WaitUntil([&] { return passEnded.load(); });
        // If both roads took the copy, the later one would find it gone; the check lets the test
        // fail on its count instead of on a missing file.
        if (fs::exists(f.Path())) Take("dicom", f, false);
    };
    CaptureMgr::SetProcessorRoutes(routes);
    std::thread accept;
    // Should the hook run again, the joinable thread shows that the acceptance was already
    // started, and it returns. Waiting for the import to begin guarantees that the copy is in the
    // folder before the pass goes on to list it.
    CaptureMgr::WorkingPassListsHookForTesting = [&] {
        if (accept.joinable()) return;
        accept = std::thread([&] {
            EXPECT_NO_THROW(CaptureMgr::AcceptRetainedDicomIntoTalvaneAsync(StorageFile(retained), "move-PACS"));
        });
        EXPECT_TRUE(WaitUntil([&] { return acceptImports.load(); }));
    };
    Pass();
    // Releases the import held back in the route. It must come before the join, which would
    // otherwise sit out that wait.
    passEnded = true;
    // The hook is static and refers to locals of this test, so it is removed before they go out of
    // scope.
    CaptureMgr::WorkingPassListsHookForTesting = nullptr;
    // Joining a thread that was not started throws; this stops the test cleanly if the hook did
    // not run.
    ASSERT_TRUE(accept.joinable());
    accept.join();
    WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0 && !CaptureMgr::IsWorkerWorking(); });
    EXPECT_EQ(imports.load(), 1);
    EXPECT_EQ(HandedFiles().size(), 1u);
    EXPECT_TRUE(Names(Working()).empty());
}

// The landed listener on loopback with the pipeline registered as start-up registers it:
// DCMTK's tools are the modality, the processors are the fixture's recorders.
class CaptureDicomWire : public CaptureDicom {
protected:
    // Order matters: the receiver and settings are reset before the port and the inbox are stored,
    // and the pipeline is registered before the start, so the first association already finds
    // both.
    void SetUp() override {
        CaptureDicom::SetUp();
        DicomReceiver::ResetInstance();
        TalWinRT::DicomConfigService::ResetForTesting();
        TalWinRT::ConfigService::ResetState();
        Platform::Xaml::IDialogService::SetInstance(mDialogs);
        // The listener writes into the application's own tree; the pass must read the same.
        App::aWorkingFolder = TalWinRT::AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath()).Working;
        fs::create_directories(*App::aWorkingFolder.Get());
        // A port that was free a moment ago is stored in the settings, from which the listener
        // takes it, and kept for the tools' command lines.
        mPort = HubTest::FreeLoopbackPort();
        Platform::Storage::ApplicationData::LocalSettings().Insert(TalWinRT::DicomConfigService::DICOM_PORT_TOKEN,
                                                                   Platform::Storage::ApplicationDataContainer::Value(mPort));
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(TalWinRT::ConfigService::kInboxRootToken,
                                                                     StorageFolder(Inbox()));
        CaptureMgr::RegisterDicomReceivePipeline();
        ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
        Platform::Runtime::ThreadPool::Default()->WaitIdle(); // the start's settings save
    }
    // The listener goes first so that no new association arrives, then the pool is drained so that
    // queued work does not meet a pipeline already taken away. The traffic limit is restored here
    // as well, in case a test stopped while it was off.
    void TearDown() override {
        DicomReceiver::ResetInstance();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        DicomReceiver::SetCapturePipeline(nullptr);
        App::aLimitDicomTraffic = true;
        TalWinRT::DicomConfigService::ResetForTesting();
        TalWinRT::ConfigService::ResetState();
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        CaptureDicom::TearDown();
    }
    // Every peer is bounded and killed if it hangs; a refusal comes back at once.
    HubTest::CommandResult Tool(const std::string& tool, const std::string& args, const std::string& file = "") const {
        return HubTest::Run("timeout -k 1 180 " + tool + " -to 60 -ta 60 -td 60 -aec STORESCP " + args +
                            " 127.0.0.1 " + std::to_string(mPort) + (file.empty() ? "" : " '" + file + "'"));
    }
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> mDialogs =
        std::make_shared<Platform::Xaml::HeadlessDialogService>();
    int mPort = 0;
};

TEST_F(CaptureDicomWire, AStoredInstanceIsHandedInKeyedAndDispatched) {
    HubTest::Instance inst;
    inst.Sop = "1.2.3";
    const auto sent = HubTest::WriteDicom(mScratch.Path() / "sent.dcm", inst);
    const auto r = Tool("storescu", "-aet OCTSCAN", sent.string());
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // The C-STORE was answered before the pass: wait for the pass to hand the copy on.
    ASSERT_TRUE(WaitUntil([&] { return CaptureMgr::BackgroundRunsInFlight() == 0 && HandedFiles().size() == 1; }));
    EXPECT_EQ(HandedFiles()[0].Route, "dicom");
    EXPECT_EQ(HandedFiles()[0].Name, "1.2.3.dcm");

    struct Key {
        std::string value;
        bool known;
    };
    // Whole keys are compared, not beginnings: neither the shorter 1.2 nor the longer 1.2.3.4.dcm
    // is known after 1.2.3 was received. A blank value yields no key and so matches nothing.
    for (const auto& k : std::vector<Key>{{"C:\\work\\1.2.3.dcm", true},
                                          {"/work/1.2.3.DCM", true},
                                          {"1.2.3", true},
                                          {"1.2.3.dcm", true},
                                          {"1.2", false},
                                          {"1.2.3.4.dcm", false},
                                          {"  ", false}})
        EXPECT_EQ(CaptureMgr::IsCStoreReceivedWorkingDicom(std::nullopt, k.value), k.known) << k.value;
    EXPECT_TRUE(CaptureMgr::IsCStoreReceivedWorkingDicom(StorageFile(*App::aWorkingFolder.Get() / "1.2.3.DCM"), ""));

    // DCMTK sends no blank calling AE title; the listener's store entry takes one as the
    // association worker hands it over.
    auto unnamed = inst;
    unnamed.Sop = "1.2.4";
    // Calls the store entry directly, without an association, and expects the success status back.
    // The blank title must then appear as (unknown) in the log lines below.
    EXPECT_EQ(DicomReceiver::CStoreSCP::OnCStoreRequestAsync(
                  {HubTest::WriteDicom(mScratch.Path() / "unnamed.dcm", unnamed), unnamed.Sop, std::string("  ")}),
              0x0000);
    ASSERT_TRUE(WaitUntil([&] { return CaptureMgr::BackgroundRunsInFlight() == 0 && HandedFiles().size() == 2; }));

    const std::string log = SupportLog();
    // Each expected text runs from the category up to the user= that follows the message, so
    // anything added to the end of a message would be noticed.
    for (const std::string& line :
         {"stage=working-folder-trigger-started requestorAe=OCTSCAN sopInstanceUid=1.2.3 studyInstanceUid=" + inst.Study +
              " workingFile=1.2.3.dcm detail=running-existing-working-folder-processor",
          "stage=working-folder-trigger-completed requestorAe=OCTSCAN sopInstanceUid=1.2.3 studyInstanceUid=" +
              inst.Study + " workingFile=1.2.3.dcm detail=existing-working-folder-processor-returned",
          "stage=working-folder-trigger-started requestorAe=(unknown) sopInstanceUid=1.2.4 studyInstanceUid=" +
              inst.Study + " workingFile=1.2.4.dcm detail=running-existing-working-folder-processor",
          "stage=working-folder-trigger-completed requestorAe=(unknown) sopInstanceUid=1.2.4 studyInstanceUid=" +
              inst.Study + " workingFile=1.2.4.dcm detail=existing-working-folder-processor-returned"})
        EXPECT_NE(log.find("category=DicomReceive message=" + line + " user="), std::string::npos) << line << "\n" << log;
}

// The road's record of the hand-ins is written when the listener settles its intakes, for
// all of them at once: not rewritten and flushed for every instance received.
TEST_F(CaptureDicomWire, HandInsAreRecordedWhenTheListenerSettlesThemNotOneByOne) {
    const fs::path root = Platform::Storage::ApplicationData::LocalFolderPath();
    std::atomic<int> writes{0};
    // Counts atomic writes whose temporary file lies directly in the root, where the hand-in
    // record is kept; writes into folders below it are left out. The counter is atomic because the
    // hook may run on pool threads.
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = [&](const fs::path& temp) {
        if (temp.parent_path() == root) ++writes;
    };
    std::vector<std::string> files;
    HubTest::Instance inst;
    for (int i = 0; i < 12; ++i) {
        inst.Sop = "1.2.3." + std::to_string(i);
        files.push_back(HubTest::WriteDicom(mScratch.Path() / (inst.Sop + ".dcm"), inst).string());
    }
    // One association: the files' quoted names one after the other.
    std::string names = files[0];
    // Tool puts one pair of quotes around the whole argument, so joining with "' '" gives each
    // file its own pair and one storescu call sends all twelve.
    for (size_t i = 1; i < files.size(); ++i) names += "' '" + files[i];
    const auto r = Tool("storescu", "-aet OCTSCAN", names);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    ASSERT_TRUE(WaitUntil([&] { return CaptureMgr::BackgroundRunsInFlight() == 0 && HandedFiles().size() == 12; }));
    // The record may be written after the last file was handed on, so the pool is drained before
    // the hook is removed and the count is read.
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = nullptr;
    // Twelve instances may be settled in one or two rounds; a write for each would give twelve.
    EXPECT_LE(writes.load(), 2) << "the record was rewritten per hand-in";
    const std::string record = TestKit::ReadFile(root / "capture-working-dicom.txt");
    // The line break closes the key, so each instance has to be found as a complete line of the
    // record.
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(record.find("c 1.2.3." + std::to_string(i) + ".dcm\n"), std::string::npos) << i << "\n" << record;
}

TEST_F(CaptureDicomWire, ABusyPipelineRefusesAssociationsTransientlyUnderTheTrafficLimit) {
    App::aLimitDicomTraffic = true;
    EXPECT_EQ(Tool("echoscu", "").ExitCode, 0) << "idle pipeline";
    {
        // Holding this object makes the pipeline count as busy for the length of the block; the
        // echo after the block shows that its destructor lets associations in again.
        CaptureMgr::WorkerMark mark;
        const auto busy = Tool("echoscu", "");
        EXPECT_NE(busy.ExitCode, 0);
        EXPECT_NE(busy.Output.find("Rejected Transient"), std::string::npos) << busy.Output;
        EXPECT_NE(busy.Output.find("Temporary Congestion"), std::string::npos) << busy.Output;
        // The mark is still held here, so the accepted echo shows that being busy refuses peers
        // only while the limit is on.
        App::aLimitDicomTraffic = false;
        EXPECT_EQ(Tool("echoscu", "").ExitCode, 0) << "limit off";
        App::aLimitDicomTraffic = true;
    }
    EXPECT_EQ(Tool("echoscu", "").ExitCode, 0) << "mark released";
}

} // namespace

// Files that overflow the stack of DCMTK's parser (8,000 nested sequences, Pixel Data that
// is a sequence nesting 20,000 levels, 20,005 levels behind a meta group length that ends
// the group early, and the nests behind a transfer syntax DCMTK reads otherwise than it is
// written; a deflated data set inflating to exactly the bound at an element's end, 40,000
// levels after it) reach the preflight like any inbox file: each is refused before a parse,
// and the road goes on.
TEST_F(CaptureDicom, ThePreflightRefusesDeeplyNestedFilesWithoutParsingThem) {
    std::vector<TestKit::HostileDicom::NamedFile> cases = {
        {"nested.dcm", TestKit::HostileDicom::NestedSequences(8000)},
        {"pixel-sequence.dcm", TestKit::HostileDicom::PixelDataNest(20000, "SQ")},
        {"meta-hiding.dcm", TestKit::HostileDicom::MetaGroupLengthHiding(20005)},
    };
    for (auto& f : TestKit::HostileDicom::SyntaxHidingFiles()) cases.push_back(std::move(f));
    cases.push_back({"deflated-past-the-bound.dcm",
                     TestKit::HostileDicom::DeflatedPastTheBound(Platform::Imaging::DicomStructureCheck::MaxInflatedBytes, 40000)});
    size_t refusals = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto file = TestKit::HostileDicom::Write(Working() / c.Name, c.Bytes);
        mTower.clear();
        // A refused file is not a duplicate, conflict or invalid instance: the answer is false and
        // the file stays in the folder.
        const bool stops = CaptureMgr::TryStopAlreadyRetainedDicomAsync(StorageFile(file), c.Name);
        // Unreadable, like any file that is not DICOM: the import that follows reports it.
        EXPECT_FALSE(stops);
        EXPECT_TRUE(fs::exists(file));
        const bool pastBound = c.Name == "deflated-past-the-bound.dcm";
        // The log keeps growing across the cases, so the expected count is a running total: one
        // line for each nested file so far, and none for the deflated one.
        if (!pastBound) ++refusals;
        EXPECT_EQ(Count(SupportLog(), "refused before parsing: sequences nested deeper than 32 levels"), refusals);
        if (pastBound) EXPECT_EQ(Count(SupportLog(), "refused before parsing: the deflated data set inflates to more than"), 1u);
        // The reading of its attributes that follows meets the same refusal, not a crash.
        EXPECT_NO_THROW(TalWinRT::DicomReader::ExtractDicom(file));
    }
}
