#include "CapturePipelineFixture.h"

#include "appcore/OutboundText.h"

#include "capture/CameraMgr.h"

#include "fakes/FakeBlobStore.h"
#include "platform/net/NetworkInformation.h"
#include "platform/transfer/BackgroundTransfer.h"
#include "storage/StorageMgr.h"
#include "support/ForkedChild.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/mount.h>
#include <unistd.h>

using namespace CaptureTestKit;

namespace {

class CaptureIntake : public CapturePipelineTest {};

TEST(CaptureWorkingNames, DeviceFoldersGiveTheTaggedNames) {
    struct Case {
        std::string name, parent;
        std::optional<std::string> grandParent;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"SMITH_JOHN_19500101.jpg", "cirrus", "inbox", "SMITH_JOHN_19500101_-cirrus-_.jpg"},
        {"SCAN.JPG", "Cirrus_5000", "inbox", "SCAN_-cirrus5000-_.JPG"},
        {"SMITH_JOHN_OD_24-2_0123.pdf", "smith", "hfa3", "smith_OD_0123_-HFA3-_.pdf"},
        {"SMITH_JOHN_OS_24-2_0123.pdf", "smith", "HFA3", "smith_OS_0123_-HFA3-_.pdf"},
        {"REPORT_0123.pdf", "smith", "hfa3", "0123_-HFA3-_.pdf"},
        {"REPORT.pdf", "hfa3", "inbox", "REPORT_-hfa3-_.pdf"},
        {"FDT_OS.pdf", "smith", "matrix", "smith_OS_-MATRIX-_.pdf"},
        {"FDT.pdf", "smith", "matrix", "smith_OU_-MATRIX-_.pdf"},
        {"KR.jpg", "day1", "kr1w", "KR_-KR1W-_.jpg"},
        {"X.jpg", "inbox", std::nullopt, "X.jpg"},
        {"X.jpg", "Drop", std::nullopt, "X_-drop-_.jpg"},
        {"shot.nikon", "camera", "inbox", "shot.nikon"},
        {"REPORT.PRN", "hfa3", "inbox", "REPORT.PRN"},
        {"report.prn", "cirrus", "inbox", "report.prn"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureMgr::BuildWorkingFileName(c.name, c.parent, c.grandParent), c.expected) << c.name;
    EXPECT_EQ(CaptureMgr::DeviceWord("x_device_hfa3_1"), "HFA3");
    EXPECT_EQ(CaptureMgr::DeviceWord("x_device"), "");
}

TEST_F(CaptureIntake, DroppedFilesGetWorkingNamesAndOriginsAndLeaveTheInbox) {
    Put(Inbox() / "cirrus" / "SMITH_JOHN_19500101.jpg");
    Put(Inbox() / "hfa3" / "smith" / "SMITH_JOHN_OD_24-2_0123.pdf");
    Put(Inbox() / "notes.txt");
    CaptureMgr::mWatchFolder = Inbox();
    CaptureMgr::WatchFolder(true);
    ASSERT_TRUE(WaitUntil([&] { return HandedFiles().size() == 2 && CaptureMgr::BackgroundRunsInFlight() == 0; }));

    EXPECT_EQ(Names(Inbox()), (std::vector<std::string>{"cirrus", "hfa3", "notes.txt"}));
    EXPECT_TRUE(fs::is_empty(Inbox() / "cirrus"));
    std::vector<std::string> names;
    for (const auto& h : HandedFiles()) names.push_back(h.Route + ":" + h.Name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"img:SMITH_JOHN_19500101_-cirrus-_.jpg", "pdf:smith_OD_0123_-HFA3-_.pdf"}));
    EXPECT_EQ(CaptureMgr::GetWorkingFolderOriginPath("SMITH_JOHN_19500101_-CIRRUS-_"), (Inbox() / "cirrus").string());
    EXPECT_EQ(CaptureMgr::GetWorkingFolderOriginPath("smith_OD_0123_-HFA3-_"), (Inbox() / "hfa3" / "smith").string());
    EXPECT_TRUE(CaptureMgr::IsWatchingFolder());
    EXPECT_FALSE(CaptureMgr::isWatcherWorking.load());
    EXPECT_FALSE(CaptureMgr::IsWorkerWorking());
}

TEST_F(CaptureIntake, CameraCommandsStayForTheCompanionProgramWhileTheWatcherRuns) {
    // With autosave on the inbox query is deep and reaches the command folder.
    App::aAutoSave = true;
    TalWinRT::CameraMgr::ResetForTests();
    TalWinRT::CameraMgr::mWatchFolder = Inbox();
    fs::create_directories(Inbox() / "Camera" / "Cmd");
    CaptureMgr::mWatchFolder = Inbox();
    CaptureMgr::WatchFolder(true);
    ASSERT_TRUE(WaitUntil([] { return CaptureMgr::IsWatchingFolder() && CaptureMgr::BackgroundRunsInFlight() == 0; }));

    TalWinRT::CameraMgr::Instance()->SendCommand("RefreshCamera", "");
    // The companion's answer lands beside the command folder; the pass that takes it has
    // listed the commands written before it.
    Put(Inbox() / "Camera" / "device_camera_cmd_RefreshCameraResult_arg_0.nikon", "Nikon D750");
    ASSERT_TRUE(WaitUntil([&] { return !HandedFiles().empty() && CaptureMgr::BackgroundRunsInFlight() == 0; }));

    EXPECT_EQ(Names(Inbox() / "Camera" / "Cmd"),
              (std::vector<std::string>{"device_camera_cmd_refreshcamera_arg_0.canon",
                                        "device_camera_cmd_refreshcamera_arg_0.nikon"}));
    ASSERT_EQ(HandedFiles().size(), 1u);
    EXPECT_EQ(HandedFiles()[0].Route + ":" + HandedFiles()[0].Name,
              "camera:device_camera_cmd_RefreshCameraResult_arg_0.nikon");
    EXPECT_TRUE(fs::is_empty(Working()));

    // The companion takes its commands; nothing of them ever reached the working folder.
    for (const auto& e : fs::directory_iterator(Inbox() / "Camera" / "Cmd")) fs::remove(e.path());
    ASSERT_TRUE(WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; }));
    EXPECT_EQ(HandedFiles().size(), 1u);
    EXPECT_TRUE(fs::is_empty(Working()));
    TalWinRT::CameraMgr::ResetForTests();
}

// The name is taken by the same name, by one differing only in case, and by the journal of
// another copy under it.
TEST_F(CaptureIntake, ACopyUnderATakenNameGetsAUniqueNameAndItsOwnOrigin) {
    CaptureMgr::mWatchFolder = Inbox();
    CaptureMgr::SetProcessorRoutes({}); // nothing imports: both stay
    for (const char* taken : {"SCAN_-cirrus-_.jpg", "scan_-CIRRUS-_.JPG", "SCAN_-cirrus-_.jpg.intake"}) {
        SCOPED_TRACE(taken);
        Put(Working() / taken, "older");
        Put(Inbox() / "cirrus" / "SCAN.jpg", "newer");
        CaptureMgr::PreProcessWatchFolder();
        ASSERT_TRUE(WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; }));
        std::vector<std::string> expected{"SCAN_-cirrus-_ (2).jpg", taken};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(Working()), expected);
        EXPECT_EQ(TestKit::ReadFile(Working() / taken), "older");
        EXPECT_EQ(TestKit::ReadFile(Working() / "SCAN_-cirrus-_ (2).jpg"), "newer");
        EXPECT_TRUE(CaptureMgr::GetWorkingFolderOriginPath("SCAN_-cirrus-_ (2)"));
        EXPECT_FALSE(CaptureMgr::GetWorkingFolderOriginPath("SCAN_-cirrus-_"));
        CaptureMgr::StopWatchingFolderAsync();
        ASSERT_TRUE(WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; }));
        CaptureMgr::ResetIntakeMemory();
        CaptureMgr::ClearWorkingFolderOrigins();
        for (const auto& n : Names(Working())) fs::remove(Working() / n);
    }
}

TEST_F(CaptureIntake, TwentyFiveFilesGoAsTwentyThenFive) {
    for (int i = 0; i < 25; ++i) Put(Inbox() / "cirrus" / ("F" + std::to_string(100 + i) + ".jpg"));
    CaptureMgr::mWatchFolder = Inbox();
    CaptureMgr::WatchFolder(false); // the query, without a handler
    CaptureMgr::PreProcessWatchFolder();
    // The first pass copied 20 and dispatched them before it restarted the watcher.
    ASSERT_TRUE(WaitUntil([&] { return HandedFiles().size() == 25 && CaptureMgr::BackgroundRunsInFlight() == 0; }));
    const auto handed = HandedFiles();
    for (size_t i = 0; i < 20; ++i) EXPECT_LT(handed[i].Name, "F120") << i;
    EXPECT_TRUE(fs::is_empty(Inbox() / "cirrus"));
}

TEST_F(CaptureIntake, AWriterWithoutALockKeepsAFileBusyAndTheFilesBehindItAreStillTaken) {
    const auto busy = Put(Inbox() / "cirrus" / "A_device_hfa3.jpg");
    Put(Inbox() / "cirrus" / "B.jpg");
    const auto ready = mRoot.Path() / "ready";
    const std::string cmd = "exec 3>>'" + busy.string() + "'; : > '" + ready.string() + "'; read line";
    FILE* child = ::popen(("/bin/sh -c \"" + cmd + "\"").c_str(), "w");
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(ready); }));
    CaptureMgr::mWatchFolder = Inbox();
    CaptureMgr::WatchFolder(false);

    std::atomic<bool> done{false};
    std::thread pass([&] {
        CaptureMgr::PreProcessWatchFolder();
        done = true;
    });
    int advanced = 0;
    while (!done) {
        if (mClock->PendingTimers() > 0) {
            mClock->AdvanceBy(std::chrono::seconds(1));
            ++advanced;
        } else {
            std::this_thread::yield();
        }
    }
    pass.join();
    EXPECT_GE(advanced, 300);
    EXPECT_TRUE(fs::exists(busy));
    ASSERT_EQ(HandedFiles().size(), 1u);
    EXPECT_EQ(HandedFiles()[0].Name, "B_-cirrus-_.jpg");
    const auto tower = Tower();
    EXPECT_NE(std::find(tower.begin(), tower.end(), "+HFA3 Sending"), tower.end());
    const auto errors = mErrors->WaitForEntries(1);
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        TalWinRT::ErrorLogEntry{"FileSystem", "timeout",
                                                "PreProcessWatchFolder: could not open incoming file after 300 seconds "
                                                "A_device_hfa3.jpg"}),
              errors.end());
    const std::string log = SupportLog();
    EXPECT_NE(log.find("stage=incoming-file-open-timeout detail=Incoming file stayed unavailable for 300 seconds. "
                       "incomingFileName=A_device_hfa3.jpg"),
              std::string::npos);
    EXPECT_NE(log.find("fileOpenCheck=failed fileOpenErrorType=IOException fileOpenHResult=0x80070020"),
              std::string::npos);
    const auto alerts = Alerts();
    EXPECT_EQ(std::count_if(alerts.begin(), alerts.end(),
                            [](const std::string& a) {
                                return a.find("Timeout waiting for file to be available: fileRef=" +
                                              TalWinRT::OutboundText::FileReference("A_device_hfa3.jpg")) !=
                                       std::string::npos;
                            }),
              1);
    EXPECT_FALSE(CaptureMgr::isWatcherWorking.load());

    // Closed, the file is taken once its pause has passed, not by the restart at once.
    std::fputs("\n", child);
    ::pclose(child);
    Quiesce();
    CaptureMgr::PreProcessWatchFolder();
    EXPECT_TRUE(fs::exists(busy));
    mClock->AdvanceBy(CaptureMgr::IntakeRetryPause);
    CaptureMgr::PreProcessWatchFolder();
    EXPECT_FALSE(fs::exists(busy));
    ASSERT_TRUE(WaitUntil([&] { return CaptureMgr::BackgroundRunsInFlight() == 0; }));
    EXPECT_EQ(HandedFiles().size(), 2u);
}

TEST_F(CaptureIntake, AFailedCopyOrDeleteNeitherLoopsNorImportsTwice) {
    Put(Inbox() / "cirrus" / "A.jpg");
    Put(Inbox() / "cirrus" / "B.jpg");
    Put(Inbox() / "cirrus" / "C.jpg");
    mFailNext = {"copy:A.jpg", "delete:B.jpg"};
    CaptureMgr::mWatchFolder = Inbox();
    CaptureMgr::WatchFolder(false);
    CaptureMgr::PreProcessWatchFolder();
    ASSERT_TRUE(WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; }));

    // A stays in the inbox, B's copy was imported and B stayed, C went through.
    EXPECT_EQ(Names(Inbox() / "cirrus"), (std::vector<std::string>{"A.jpg", "B.jpg"}));
    EXPECT_EQ(HandedFiles().size(), 2u);
    // The journal of B's copy stays while B does: a restart now would not copy B again.
    const auto working = Names(Working());
    EXPECT_EQ(std::count_if(working.begin(), working.end(),
                            [](const std::string& n) { return fs::path(n).extension() == ".intakes"; }),
              1);
    // The restart found only files in their pause: it watches and comes back later.
    EXPECT_TRUE(CaptureMgr::IsWatchingFolder());
    EXPECT_GE(mLater.load(), 1);
    const std::string log = SupportLog();
    EXPECT_NE(log.find("stage=watch-to-working-copy-failed detail=Failed copying incoming file into working folder. "
                       "requestedWorkingName=A_-cirrus-_.jpg exceptionType=UnauthorizedAccessException "
                       "hresult=0x80070005 message=Access is denied. incomingFileName=A.jpg"),
              std::string::npos);
    EXPECT_NE(log.find("stage=watch-delete-failed detail=Failed deleting incoming file after successful "
                       "working-folder copy. exceptionType=UnauthorizedAccessException hresult=0x80070005"),
              std::string::npos);
    Quiesce();

    mClock->AdvanceBy(CaptureMgr::IntakeRetryPause);
    CaptureMgr::PreProcessWatchFolder();
    ASSERT_TRUE(WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; }));
    EXPECT_TRUE(fs::is_empty(Inbox() / "cirrus"));
    std::vector<std::string> names;
    for (const auto& h : HandedFiles()) names.push_back(h.Name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A_-cirrus-_.jpg", "B_-cirrus-_.jpg", "C_-cirrus-_.jpg"}));
    EXPECT_TRUE(fs::is_empty(Working()));
}

TEST_F(CaptureIntake, AnUnwritableNetworkInboxIsReportedAndStillWatched) {
    fs::create_directories(Inbox() / "refresh"); // the probe's file cannot be created
    TalWinRT::ConfigService::NetworkWatchFolder = true;
    App::aRetryUploads = true;
    CaptureMgr::WatchFolder(true);
    TalWinRT::ConfigService::NetworkWatchFolder = false;
    ASSERT_EQ(mDialogs.size(), 1u);
    EXPECT_EQ(mDialogs[0], "Inbox unavailable|Lost connection to mapped network drive:\n" + Inbox().string() +
                               "\nPlease refresh the connection or check access to this location.");
    const auto alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("Mapped network drive inbox connection"), std::string::npos);
    EXPECT_TRUE(CaptureMgr::IsWatchingFolder());
    EXPECT_EQ(mSyncs.load(), 1);
    // A pass in progress: the sync still runs, the query is left alone.
    CaptureMgr::isWatcherWorking = true;
    CaptureMgr::WatchFolder(true);
    EXPECT_EQ(mSyncs.load(), 2);
    // Neither a refresh nor a stop takes the pass's claim from it.
    CaptureMgr::RefreshWatchProcess();
    EXPECT_EQ(mSyncs.load(), 3);
    CaptureMgr::StopWatchingFolderAsync();
    EXPECT_TRUE(CaptureMgr::isWatcherWorking.load());
    EXPECT_FALSE(CaptureMgr::IsWatchingFolder());
    CaptureMgr::isWatcherWorking = false;
}

// A logout stops the watcher while a pass may still be running: that pass must not attach
// the queries again on its way out, or intake would go on signed out and past the process's end.
TEST_F(CaptureIntake, PassesStillRunningWhenTheWatcherStopsAttachNothingUntilTheNextStart) {
    CaptureMgr::WatchFolder(true);
    ASSERT_TRUE(CaptureMgr::IsWatchingFolder());
    ASSERT_TRUE(CaptureMgr::IsWorkingQueryActive());
    CaptureMgr::StopWatchingFolderAsync();
    // What a pass in flight does last: a working-folder pass, then the restart of the watcher.
    CaptureMgr::ProcessWorkingFolder();
    CaptureMgr::PreProcessWatchFolder();
    EXPECT_FALSE(CaptureMgr::IsWatchingFolder());
    EXPECT_FALSE(CaptureMgr::IsWorkingQueryActive());
    CaptureMgr::WatchFolder(true);
    EXPECT_TRUE(CaptureMgr::IsWatchingFolder());
    EXPECT_TRUE(CaptureMgr::IsWorkingQueryActive());
    CaptureMgr::StopWatchingFolderAsync();
}

// Out of the box the pipeline asks the image store: its upload gate and summary read the
// process's transfer service, and its sync runs at each start (a failing one is reported
// and leaves the inbox watched, since the pass that restarts the watcher has nobody above it).
TEST_F(CaptureIntake, TheImageStoreAnswersTheUploadGateTheSummaryAndTheSync) {
    using namespace Platform::Transfer;
    Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);
    BackgroundTransferService::Options options;
    options.JournalFile = mRoot.Path() / BackgroundTransferService::kJournalFileName;
    BackgroundTransferService::Install(options);
    struct Restore {
        ~Restore() {
            BackgroundTransferService::Shutdown();
            Platform::Net::NetworkInformation::SetConnectivityOverride(std::nullopt);
        }
    } restore;
    const auto defaults = CaptureMgr::DefaultPipelineServices();
    auto s = mServices;
    s.SyncImgUploads = defaults.SyncImgUploads;
    s.IsBackgroundTransferUploading = defaults.IsBackgroundTransferUploading;
    s.BackgroundUploadDiagnosticSummary = defaults.BackgroundUploadDiagnosticSummary;
    CaptureMgr::SetPipelineServices(s);
    EXPECT_NE(CaptureMgr::BuildCapturePipelineSnapshotAsync().find(" backgroundUploadCount=0"), std::string::npos);

    // An upload the store holds unanswered shuts the gate under "limituploads".
    TestKit::FakeBlobStore blobs;
    blobs.AddFault({TestKit::BlobFaultKind::NoAnswer, "PUT", "", 1});
    BackgroundUploader uploader;
    uploader.Method = "PUT";
    uploader.SetRequestHeader("Filename", "up.jpg");
    uploader.SetRequestHeader("x-ms-version", TestKit::FakeBlobStore::kVersion);
    uploader.SetRequestHeader("x-ms-blob-type", "BlockBlob");
    uploader.SetRequestHeader("sv", TestKit::FakeBlobStore::kVersion);
    const auto task = uploader.CreateUpload(blobs.UploadUrl("/images/up.jpg"),
                                            StorageFile(Put(mRoot.Path() / "up.jpg", std::string(1000, 'u'))))
                          ->StartAsync();
    ASSERT_TRUE(blobs.WaitForHeld(1, std::chrono::seconds(60)));
    App::aLimitConcurrentUploads = true;
    Put(Working() / "a.jpg");
    Pass();
    EXPECT_TRUE(HandedFiles().empty());
    EXPECT_EQ(Tower().back(), "+Uploading...");
    const std::string snapshot = CaptureMgr::BuildCapturePipelineSnapshotAsync();
    EXPECT_NE(snapshot.find(" backgroundUploadCount=1 backgroundUpload[0].status=Running backgroundUpload[0].bytesSent="),
              std::string::npos);
    EXPECT_NE(snapshot.find(" backgroundUpload[0].totalBytes=1000 backgroundUpload[0].source=up.jpg"),
              std::string::npos);
    blobs.ReleaseHeld();
    EXPECT_THROW(task->Get(), BackgroundTransferException);
    Pass();
    ASSERT_EQ(HandedFiles().size(), 1u) << "the gate opens once the upload ended";

    App::aRetryUploads = true;
    TalWinRT::StorageMgr::InstallFreshInstance(); // the store of this test's folders
    fs::remove_all(mRoot.Path() / "uploading");
    CaptureMgr::WatchFolder(true);
    EXPECT_TRUE(CaptureMgr::IsWatchingFolder());
    TalWinRT::Utils::WaitForStartedErrorLogs();
    const auto entries = mErrors->Entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const TalWinRT::ErrorLogEntry& e) {
        return e.Desc == "WatchFolder: re-syncing the uploading folder failed " && !e.Exception.empty();
    }));
}

TEST_F(CaptureIntake, ExtensionlessFilesInTheCameraCommandFolderAndTheInboxMarkerAreLeftAlone) {
    App::aAutoSave = true;
    // A practice that keeps its inbox under a Heidelberg folder allows extensionless files
    // everywhere below it, the command folder included.
    const fs::path inbox = Inbox() / "heidelberg";
    Put(inbox / "camera" / "cmd" / "device_camera_cmd_x");
    Put(inbox / "spectralis" / "IMG0001");
    // The program's own marker at the inbox's root is no device's file either.
    Put(inbox / "refresh", "");
    Put(inbox / "camera" / "refresh", "");
    CaptureMgr::mWatchFolder = inbox;
    CaptureMgr::ProcessExtensionlessFiles();
    EXPECT_EQ(Names(inbox), (std::vector<std::string>{"camera", "refresh", "spectralis"}));
    EXPECT_EQ(Names(inbox / "camera"), (std::vector<std::string>{"cmd", "refresh.dcm"}));
    EXPECT_EQ(Names(inbox / "camera" / "cmd"), std::vector<std::string>{"device_camera_cmd_x"});
    EXPECT_EQ(Names(inbox / "spectralis"), std::vector<std::string>{"IMG0001.dcm"});
}

TEST_F(CaptureIntake, ExtensionlessFilesInHeidelbergFoldersBecomeDicomWithoutReplacingAny) {
    Put(Inbox() / "spectralis" / "IMG0001", "new");
    Put(Inbox() / "spectralis" / "IMG0001.dcm", "old");
    Put(Inbox() / "spectralis" / "patient1" / "IMG0002");
    Put(Inbox() / "Heidelberg Export 2" / "IMG0001.5");
    Put(Inbox() / "spectralis" / "IMG0003.01");
    Put(Inbox() / "cirrus" / "IMG0001");
    CaptureMgr::mWatchFolder = Inbox();
    CaptureMgr::ProcessExtensionlessFiles();
    EXPECT_EQ(Names(Inbox() / "spectralis"),
              (std::vector<std::string>{"IMG0001 (2).dcm", "IMG0001.dcm", "IMG0003.01", "patient1"}));
    EXPECT_EQ(TestKit::ReadFile(Inbox() / "spectralis" / "IMG0001.dcm"), "old");
    EXPECT_EQ(Names(Inbox() / "spectralis" / "patient1"), (std::vector<std::string>{"IMG0002.dcm"}));
    EXPECT_EQ(Names(Inbox() / "Heidelberg Export 2"), (std::vector<std::string>{"IMG0001.5.dcm"}));
    EXPECT_EQ(Names(Inbox() / "cirrus"), (std::vector<std::string>{"IMG0001"}));

    App::aAutoSave = false; // shallow: files in sub-folders are not seen
    Put(Inbox() / "spectralis" / "patient1" / "IMG0004");
    CaptureMgr::ProcessExtensionlessFiles();
    EXPECT_TRUE(fs::exists(Inbox() / "spectralis" / "patient1" / "IMG0004"));
}

TEST_F(CaptureIntake, OriginMapFollowsTheCopyAndItsRenames) {
    const StorageFile copy(Working() / "SCAN_-cirrus-_ (2).jpg");
    CaptureMgr::TrackWorkingFileOrigin(copy, "SCAN_-cirrus-_.jpg", "/inbox/cirrus");
    EXPECT_EQ(CaptureMgr::GetWorkingFolderOriginPath("SCAN_-CIRRUS-_ (2)"), "/inbox/cirrus");
    CaptureMgr::TrackWorkingFileOrigin(std::nullopt, "OTHER_-x-_.jpg", "/inbox/x");
    EXPECT_EQ(CaptureMgr::GetWorkingFolderOriginPath("OTHER_-x-_"), "/inbox/x");
    CaptureMgr::TrackWorkingFileOrigin(StorageFile(Working() / "BLANK.jpg"), "BLANK.jpg", "  ");
    EXPECT_FALSE(CaptureMgr::GetWorkingFolderOriginPath("BLANK"));

    CaptureMgr::TrackWorkingFileRename("scan_-cirrus-_ (2)", StorageFile(Working() / "SCAN_-CIRRUS-_ (2).jpg"));
    EXPECT_EQ(CaptureMgr::WorkingFolderOriginCount(), 2u);
    CaptureMgr::TrackWorkingFileRename("SCAN_-cirrus-_ (2)", StorageFile(Working() / "DOE_JANE_-cirrus-_.jpg"));
    EXPECT_FALSE(CaptureMgr::GetWorkingFolderOriginPath("SCAN_-cirrus-_ (2)"));
    EXPECT_EQ(CaptureMgr::GetWorkingFolderOriginPath("DOE_JANE_-cirrus-_"), "/inbox/cirrus");
    CaptureMgr::TrackWorkingFileRename("NOENTRY", StorageFile(Working() / "NEW.jpg"));
    EXPECT_FALSE(CaptureMgr::GetWorkingFolderOriginPath("NEW"));
    CaptureMgr::RemoveFromWorkingFolderOrigins("DOE_JANE_-CIRRUS-_");
    EXPECT_EQ(CaptureMgr::WorkingFolderOriginCount(), 1u);
    EXPECT_FALSE(CaptureMgr::GetWorkingFolderOriginPath(""));
}

} // namespace

namespace {

// A process ending at any step of a pass's copies (a power cut, a kill): the next start takes
// every inbox file exactly once and leaves nothing of the copies behind.
TEST_F(CaptureIntake, APassEndingAtAnyStepOfItsCopiesTakesEachFileOnce) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own; "
                    "the plain and AddressSanitizer passes run this test";
#endif
    const std::vector<std::string> files = {"A.jpg", "B.jpg", "C.jpg"};
    for (const char* step : {"intake-flushed", "intake-journalled", "intake-copied"}) {
        SCOPED_TRACE(step);
        // A child run once more starts again from an empty working folder and the whole inbox.
        const auto startFrom = [&] {
            for (const auto& e : fs::directory_iterator(Working())) fs::remove_all(e.path());
            for (const auto& f : files) Put(Inbox() / "cirrus" / f, "content of " + f);
        };
        startFrom();
        CaptureMgr::mWatchFolder = Inbox();
        // The passes of the case before left a watch on the working folder: stopped, so that
        // this process takes none of the copies the child makes there.
        CaptureMgr::StopWatchingFolderAsync();
        const std::string at = step;
        const auto child = TestKit::ForkedChild::RunOnceMoreAfterAllocatorHang(
            [at](const TestKit::ForkedChild::Point&) {
                CaptureMgr::RoadStepHookForTesting = [at](const char* reached) {
                    if (at == reached) ::_exit(42);
                };
                CaptureMgr::WatchFolder(false);
                CaptureMgr::PreProcessWatchFolder();
            },
            startFrom);
        ASSERT_TRUE(child.ExitedWith(42)) << "the pass never reached " << step << ": " << child.Describe();

        // The next start remembers nothing but what is on disk.
        CaptureMgr::ResetIntakeMemory();
        CaptureMgr::ClearWorkerWorking();
        CaptureMgr::ClearWorkingFolderOrigins();
        const size_t before = HandedFiles().size();
        CaptureMgr::WatchFolder(false);
        CaptureMgr::PreProcessWatchFolder();
        ASSERT_TRUE(WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; }));
        Quiesce();

        std::vector<std::string> handed;
        for (size_t i = before; i < HandedFiles().size(); ++i) handed.push_back(HandedFiles()[i].Name);
        std::sort(handed.begin(), handed.end());
        EXPECT_EQ(handed, (std::vector<std::string>{"A_-cirrus-_.jpg", "B_-cirrus-_.jpg", "C_-cirrus-_.jpg"}));
        for (const auto& f : files) {
            EXPECT_EQ(TestKit::ReadFile(mRoot.Path() / "taken" / (fs::path(f).stem().string() + "_-cirrus-_.jpg")),
                      "content of " + f);
        }
        EXPECT_TRUE(fs::is_empty(Inbox() / "cirrus"));
        EXPECT_EQ(Names(Working()), std::vector<std::string>{});
    }
}

// An inbox on a share that is not mounted yet at the next start: the copies' journal waits
// for it, and once it is back the files already copied are deleted, not taken again.
TEST_F(CaptureIntake, AnInboxNotYetReachableAtTheNextStartKeepsItsCopiesJournal) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own";
#endif
    const auto startFrom = [&] {
        for (const auto& e : fs::directory_iterator(Working())) fs::remove_all(e.path());
        Put(Inbox() / "cirrus" / "A.jpg", "content of A");
    };
    startFrom();
    CaptureMgr::mWatchFolder = Inbox();
    CaptureMgr::StopWatchingFolderAsync();
    const auto child = TestKit::ForkedChild::RunOnceMoreAfterAllocatorHang(
        [](const TestKit::ForkedChild::Point&) {
            CaptureMgr::RoadStepHookForTesting = [](const char* reached) {
                if (std::string(reached) == "intake-copied") ::_exit(42);
            };
            CaptureMgr::WatchFolder(false);
            CaptureMgr::PreProcessWatchFolder();
        },
        startFrom);
    ASSERT_TRUE(child.ExitedWith(42)) << child.Describe();
    // The working copy is whole; its inbox file was not deleted yet.
    const fs::path share = mRoot.Path() / "share-away";
    fs::rename(Inbox(), share);

    CaptureMgr::ResetIntakeMemory();
    CaptureMgr::RecoverInterruptedRoadAsync();
    size_t journals = 0;
    for (const auto& e : fs::directory_iterator(Working())) journals += e.path().extension() == ".intakes" ? 1 : 0;
    EXPECT_EQ(journals, 1u) << "kept while the inbox cannot be looked at";

    fs::rename(share, Inbox());
    CaptureMgr::ResetIntakeMemory();
    CaptureMgr::RecoverInterruptedRoadAsync();
    EXPECT_FALSE(fs::exists(Inbox() / "cirrus" / "A.jpg")) << "copied already: deleted, not taken again";
    EXPECT_EQ(Names(Working()), std::vector<std::string>{"A_-cirrus-_.jpg"});
}

} // namespace

namespace {

// A file system of its own on folder (a share's mount), taken off again at the end.
class TmpfsMount {
public:
    explicit TmpfsMount(fs::path folder) : mFolder(std::move(folder)) { Mount(); }
    ~TmpfsMount() {
        if (mMounted) ::umount2(mFolder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mMounted; }
    void Mount() { mMounted = ::mount("talvane-share", mFolder.c_str(), "tmpfs", 0, "mode=0700") == 0; }
    void Unmount() {
        if (mMounted && ::umount2(mFolder.c_str(), MNT_DETACH) == 0) mMounted = false;
    }

private:
    fs::path mFolder;
    bool mMounted = false;
};

// A share that is not mounted at the start and mounts later while the program runs: the
// journal of the copy made before the start is kept, and the intake pass reads it, so the
// file already copied is deleted from the share, not copied and imported a second time. The
// share's folder may be missing meanwhile, or be the inbox itself, an empty mount point.
TEST_F(CaptureIntake, AShareThatMountsLateGivesOneImage) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own";
#endif
    struct Case {
        const char* name;
        bool inboxIsTheMount;
        fs::path file;
    };
    const Case cases[] = {
        {"the share's folder missing", false, Inbox() / "cirrus" / "A.jpg"},
        {"the inbox is the share's mount point", true, Inbox() / "A.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& folder : {Working(), Inbox()}) {
            for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
        }
        std::optional<TmpfsMount> share;
        if (c.inboxIsTheMount) {
            share.emplace(Inbox());
            if (!share->Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        }
        const auto startFrom = [&] {
            for (const auto& e : fs::directory_iterator(Working())) fs::remove_all(e.path());
            Put(c.file, "content of A");
        };
        startFrom();
        CaptureMgr::mWatchFolder = Inbox();
        CaptureMgr::StopWatchingFolderAsync();
        const auto child = TestKit::ForkedChild::RunOnceMoreAfterAllocatorHang(
            [](const TestKit::ForkedChild::Point&) {
                CaptureMgr::RoadStepHookForTesting = [](const char* reached) {
                    if (std::string(reached) == "intake-copied") ::_exit(42);
                };
                CaptureMgr::WatchFolder(false);
                CaptureMgr::PreProcessWatchFolder();
            },
            startFrom);
        ASSERT_TRUE(child.ExitedWith(42)) << child.Describe();
        const std::vector<std::string> copied = Names(Working());

        // The share goes away before the next start, the file on it as it was copied.
        const fs::path away = mRoot.Path() / "share-away";
        fs::create_directories(away);
        const auto stamp = fs::last_write_time(c.file);
        fs::copy_file(c.file, away / "A.jpg");
        if (c.inboxIsTheMount) {
            share->Unmount();
            ASSERT_FALSE(share->Mounted());
            ASSERT_TRUE(fs::is_empty(Inbox())) << "an empty mount point";
        } else {
            fs::remove_all(c.file.parent_path());
        }
        CaptureMgr::ResetIntakeMemory();
        CaptureMgr::ClearWorkerWorking();
        CaptureMgr::ClearWorkingFolderOrigins();
        CaptureMgr::RecoverInterruptedRoadAsync();
        EXPECT_EQ(Names(Working()), copied) << "the journal is kept while the share cannot be looked at";

        // The share mounts while the program runs.
        if (c.inboxIsTheMount) share->Mount();
        fs::create_directories(c.file.parent_path());
        fs::copy_file(away / "A.jpg", c.file);
        fs::last_write_time(c.file, stamp);
        fs::remove_all(away);
        const size_t before = HandedFiles().size();
        CaptureMgr::WatchFolder(false);
        CaptureMgr::PreProcessWatchFolder();
        ASSERT_TRUE(WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; }));
        Quiesce();

        std::vector<std::string> handed;
        for (size_t i = before; i < HandedFiles().size(); ++i) handed.push_back(HandedFiles()[i].Name);
        EXPECT_EQ(handed.size(), 1u) << "one image of the one file";
        EXPECT_FALSE(fs::exists(c.file)) << "copied already: deleted from the share";
        EXPECT_EQ(Names(Working()), std::vector<std::string>{});
        CaptureMgr::StopWatchingFolderAsync();
        if (share) share->Unmount();
    }
}

} // namespace
