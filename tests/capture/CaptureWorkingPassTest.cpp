#include "CapturePipelineFixture.h"

#include "platform/storage/ApplicationData.h"
#include "support/ForkedChild.h"

#include <sys/wait.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace CaptureTestKit;

namespace {

class CaptureWorkingPass : public CapturePipelineTest {
protected:
    std::vector<std::string> Routed() {
        std::vector<std::string> out;
        for (const auto& h : HandedFiles()) out.push_back(h.Route + ":" + h.Name + (h.WithMetadata ? "+md" : ""));
        return out;
    }
};

TEST_F(CaptureWorkingPass, WithoutAutosaveEachKindGoesToItsProcessorAndTheRestIsSetAside) {
    App::aAutoSave = false;
    for (const char* n : {"a.Jpg", "b.prn", "c.pdf", "d.TIF", "e.dcm", "f.pre", "g.JPG.imageinfo", "h.nikon",
                          "i.mp4", "X_-ISERIES-_.XML", "a.txt"})
        Put(Working() / n);
    Put(Working() / "UNSUP_X_-ISERIES-_.XML.err", "older leftover");
    Pass();
    EXPECT_EQ(Routed(), (std::vector<std::string>{"img:a.Jpg", "prn:b.prn", "pdf:c.pdf", "tif:d.TIF", "dicom:e.dcm",
                                                  "camera:h.nikon", "img:i.mp4"}));
    EXPECT_EQ(Names(Working()), (std::vector<std::string>{"UNSUP_X_-ISERIES-_.XML (2).err", "UNSUP_X_-ISERIES-_.XML.err",
                                                          "a.txt"}));
    EXPECT_EQ(TestKit::ReadFile(Working() / "UNSUP_X_-ISERIES-_.XML.err"), "older leftover");
    EXPECT_FALSE(CaptureMgr::IsWorkerWorking());
    EXPECT_TRUE(mErrors->Entries().empty());
}

// A recovery that blocks (an inbox share that hangs at start) holds a pass that finds it
// running only for a bounded time: the pass leaves, holding no thread of the pool, and a pass
// runs once the recovery has ended (one, however many left).
TEST_F(CaptureWorkingPass, APassThatFindsTheRecoveryBlockedLeavesAndRunsOnceItHasEnded) {
    CaptureMgr::RoadRecoveryWaitBoundMs = 50;
    Put(Working() / "b.jpg");
    std::mutex lock;
    std::condition_variable changed;
    bool begun = false, release = false;
    CaptureMgr::RoadStepHookForTesting = [&](const char* at) {
        if (std::string(at) != "recovery-begun") return;
        std::unique_lock l(lock);
        begun = true;
        changed.notify_all();
        changed.wait_for(l, std::chrono::seconds(60), [&] { return release; });
    };
    CaptureMgr::ResetRoadRecovery();
    std::thread recovery([] { CaptureMgr::RecoverInterruptedRoadAsync(); });
    {
        std::unique_lock l(lock);
        ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(60), [&] { return begun; }));
    }
    auto passes = std::async(std::launch::async, [] {
        for (int i = 0; i < 3; ++i) CaptureMgr::ProcessWorkingFolder();
    });
    EXPECT_EQ(passes.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "a pass waits for the blocked recovery";
    EXPECT_TRUE(Routed().empty()) << "a pass ran beside the recovery";
    {
        std::lock_guard l(lock);
        release = true;
    }
    changed.notify_all();
    recovery.join();
    passes.wait();
    EXPECT_TRUE(WaitUntil([&] { return CaptureMgr::BackgroundRunsInFlight() == 0 && !Routed().empty(); }));
    EXPECT_EQ(Routed(), (std::vector<std::string>{"img:b.jpg"}));
    CaptureMgr::RoadStepHookForTesting = nullptr;
    CaptureMgr::RoadRecoveryWaitBoundMs = 2000;
    CaptureMgr::StopWatchingFolderAsync();
    WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
}

TEST_F(CaptureWorkingPass, NewestFirstReversesTheListing) {
    App::aProcessNewestFirst = true;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) Put(Working() / n);
    Pass();
    App::aProcessNewestFirst = false;
    EXPECT_EQ(Routed(), (std::vector<std::string>{"img:c.jpg", "img:b.jpg", "img:a.jpg"}));
}

TEST_F(CaptureWorkingPass, SidecarsArePairedWithTheirImages) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> routed;
        std::vector<std::string> left;
    };
    const std::string opt = "DOE_JANE_19500101_M_OD_20240101_1200_1_-optopol-_";
    const std::vector<Case> cases = {
        {{"X_-ISERIES-_.PDF", "X_-ISERIES-_.XML"}, {"pdf:X_-ISERIES-_.PDF+md"}, {"X_-ISERIES-_.XML"}},
        // From its own side the sidecar finds no ".TIF"; the image finds it when met.
        {{"X_-ISERIES-_.TIF", "X_-ISERIES-_.xml"}, {"tif:X_-ISERIES-_.TIF+md"}, {"X_-ISERIES-_.xml"}},
        {{"A_-ISERIES-_.XML", "A_-ISERIES-_.TIFF"}, {"tif:A_-ISERIES-_.TIFF+md"}, {"A_-ISERIES-_.XML"}},
        {{"Y_-ISERIES-_.XML"}, {}, {"Y_-ISERIES-_.XML"}},
        {{opt + ".pdf", opt + ".xml"},
         {"pdf:" + opt + ".pdf+md"},
         {opt + ".xml"}},
        {{"Z_-CANON-_.JPG", "Z_-CANON-_.JPG.imageinfo"}, {"img:Z_-CANON-_.JPG+md"}, {}},
        {{"Z_-CANON-_.JPEG", "Z_-CANON-_.JPEG.imageinfo"}, {"img:Z_-CANON-_.JPEG"}, {}},
        {{"Q_-ISERIES-_-CANON-_.JPG", "Q_-ISERIES-_-CANON-_.JPG.imageinfo"}, {"img:Q_-ISERIES-_-CANON-_.JPG"}, {}},
    };
    for (const auto& c : cases) {
        for (const auto& f : fs::directory_iterator(Working())) fs::remove(f.path());
        {
            std::lock_guard lock(mLock);
            mHanded.clear();
        }
        for (const auto& f : c.files) Put(Working() / f);
        Pass();
        EXPECT_EQ(Routed(), c.routed) << c.files[0];
        EXPECT_EQ(Names(Working()), c.left) << c.files[0];
    }
    const auto tower = Tower();
    EXPECT_NE(std::find(tower.begin(), tower.end(), "+Matching Canon Images"), tower.end());
}

TEST_F(CaptureWorkingPass, AThrowingProcessorSetsItsFileAndSidecarAsideAndThePassGoesOn) {
    Put(Working() / "A_-ISERIES-_.PDF");
    Put(Working() / "A_-ISERIES-_.XML");
    Put(Working() / "B.jpg");
    mThrowFor = "A_-ISERIES-_.PDF";
    Pass();
    EXPECT_EQ(Routed(), (std::vector<std::string>{"img:B.jpg"}));
    EXPECT_EQ(Names(Working()), (std::vector<std::string>{"A_-ISERIES-_.PDF.err", "A_-ISERIES-_.XML.err"}));
    EXPECT_FALSE(CaptureMgr::IsWorkerWorking());
    EXPECT_NE(SupportLog().find("stage=process-working-folder-event-exception detail=ProcessWorkingFolder set a "
                                "working file aside after its import failed. workingFile=A_-ISERIES-_.PDF "
                                "setAsideAs=A_-ISERIES-_.PDF.err exceptionType=Exception hresult=0x80004005 "
                                "message=processor failed on A_-ISERIES-_.PDF"),
              std::string::npos);
    // The next pass lists neither.
    Pass();
    EXPECT_EQ(HandedFiles().size(), 1u);
}

TEST_F(CaptureWorkingPass, GatesTouchNoFileAndTheirLinesAreThrottled) {
    Put(Working() / "a.jpg");
    App::aLimitConcurrentUploads = true;
    mUploading = true;
    Pass();
    mClock->AdvanceBy(std::chrono::minutes(4));
    Pass();
    EXPECT_TRUE(HandedFiles().empty());
    EXPECT_EQ(Tower(), (std::vector<std::string>{"+Uploading...", "+Uploading..."}));
    EXPECT_EQ(Count(SupportLog(), "stage=background-upload-gate detail=ProcessWorkingFolder returned because "
                                  "concurrent upload limiting is enabled and Windows reports an active background "
                                  "upload. autoSave=True"),
              1u) << SupportLog();
    mUploading = false;

    {
        CaptureMgr::WorkerMark held; // a processor of another pass
        Pass();
        mClock->AdvanceBy(std::chrono::minutes(4));
        Pass();
        mClock->AdvanceBy(std::chrono::minutes(1));
        Pass();
        EXPECT_TRUE(CaptureMgr::IsWorkerWorking());
    }
    EXPECT_FALSE(CaptureMgr::IsWorkerWorking());
    EXPECT_EQ(Count(SupportLog(), "stage=worker-busy detail=ProcessWorkingFolder returned because another "
                                  "working-folder pass is still marked active."),
              2u);
    EXPECT_TRUE(HandedFiles().empty());
    EXPECT_TRUE(Alerts().empty()); // neither is an alert stage

    App::aWorkingFolder = std::nullopt;
    Pass();
    Pass();
    App::aWorkingFolder = Working();
    EXPECT_EQ(Count(SupportLog(), "stage=working-folder-missing detail=ProcessWorkingFolder returned because the app "
                                  "working folder reference is null. autoSave=True"),
              2u);
    EXPECT_EQ(Alerts().size(), 1u); // the second within the alert throttle
    Pass();
    EXPECT_EQ(Routed(), (std::vector<std::string>{"img:a.jpg"}));
}

// Passes keep the working folder's watch: a file that lands after them still starts a pass
// of its own, also when the folder was removed and made again between two passes. (The
// first file is taken by whatever pass the removal itself started; the second only by a
// watch on the folder made again.)
TEST_F(CaptureWorkingPass, AFileLandingAfterThePassesStartsAPassOfItsOwn) {
    for (const bool madeAgain : {false, true}) {
        SCOPED_TRACE(madeAgain ? "folder made again" : "same folder");
        {
            std::lock_guard lock(mLock);
            mHanded.clear();
        }
        CaptureMgr::ProcessWorkingFolder();
        if (madeAgain) {
            fs::remove_all(Working());
            fs::create_directories(Working());
        }
        CaptureMgr::ProcessWorkingFolder();
        ASSERT_TRUE(CaptureMgr::IsWorkingQueryActive());
        Put(Working() / "first.jpg");
        EXPECT_TRUE(WaitUntil([this] { return HandedFiles().size() == 1; }));
        Put(Working() / "second.jpg");
        EXPECT_TRUE(WaitUntil([this] { return HandedFiles().size() == 2; }));
        EXPECT_EQ(Routed(), (std::vector<std::string>{"img:first.jpg", "img:second.jpg"}));
        CaptureMgr::StopWatchingFolderAsync();
        WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
        CaptureMgr::ResetIntakeMemory();
    }
}

// A pass asked for while another runs (a file's own event, a refresh) is not dropped: it runs
// once, after the running pass, and takes what landed after that pass had listed the folder.
TEST_F(CaptureWorkingPass, APassAskedForWhileOneRunsRunsOnceAfterIt) {
    CaptureMgr::ProcessorRoutes routes;
    const auto refusals = [this] { return Count(SupportLog(), "stage=worker-busy"); };
    routes.Img = [&, this](const StorageFile& f, const CaptureMgr::Metadata& m) {
        if (f.Name() != "first.jpg") return Take("img", f, m.has_value());
        Put(Working() / "second.jpg");
        Take("img", f, m.has_value());
        // Each refusal gets its line: the lines are at least five minutes apart.
        mClock->AdvanceBy(CaptureMgr::CapturePipelineDiagnosticThrottle);
        CaptureMgr::ProcessWorkingFolder(); // as a refresh asks for one
        EXPECT_EQ(refusals(), 1u);
        mClock->AdvanceBy(CaptureMgr::CapturePipelineDiagnosticThrottle);
        // The folder's own event for the new file is refused too, while this pass runs.
        EXPECT_TRUE(WaitUntil([&] { return refusals() == 2; }));
        EXPECT_EQ(HandedFiles().size(), 1u) << "a second pass beside the first";
    };
    CaptureMgr::SetProcessorRoutes(routes);
    Put(Working() / "first.jpg");
    CaptureMgr::ProcessWorkingFolder();
    EXPECT_TRUE(WaitUntil([this] { return HandedFiles().size() >= 2; }));
    WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0 && !CaptureMgr::IsWorkerWorking(); });
    EXPECT_EQ(Routed(), (std::vector<std::string>{"img:first.jpg", "img:second.jpg"}));
    EXPECT_TRUE(Names(Working()).empty());
}

TEST_F(CaptureWorkingPass, AnEmptyFolderIsClaimedAndReleased) {
    CaptureMgr::WorkingFolderContentsChanged();
    EXPECT_FALSE(CaptureMgr::IsWorkerWorking());
    CaptureMgr::StopWatchingFolderAsync();
    CaptureMgr::isWatcherWorking = true; // an intake pass dispatches its batch itself
    Put(Working() / "a.jpg");
    CaptureMgr::WorkingFolderContentsChanged();
    CaptureMgr::isWatcherWorking = false;
    EXPECT_TRUE(HandedFiles().empty());
}

} // namespace

// A file whose processing ends the process once (a power cut, a kill, the kernel's kill for
// memory) is processed again at the next start; one whose processing has ended the process
// twice in a row (a crash in a parser) is not met again: the next start sets it aside under a
// name no pass lists, counts it among the failed imports, says so in the support log without
// its name, and the road goes on.
TEST_F(CaptureWorkingPass, AFileWhoseProcessingEndedTheProcessTwiceInARowIsSetAsideAtTheNextStart) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own";
#endif
    for (const int ends : {1, 2}) {
        SCOPED_TRACE(std::to_string(ends) + " ends");
        for (const auto& f : fs::directory_iterator(Working())) fs::remove_all(f.path());
        {
            std::lock_guard lock(mLock);
            mHanded.clear();
        }
        mErrors->Clear();
        fs::remove(mRoot.Path() / "diagnostics" / "support.log");
        Put(Working() / "a.dcm", "poison");
        Put(Working() / "b.jpg");
        // Each start recovers what the last left, then the pass meets a.dcm first.
        for (int start = 0; start < ends; ++start) {
            mAbortFor = "a.dcm";
            const TestKit::ForkedChild::Outcome child = TestKit::ForkedChild::Run([&](const TestKit::ForkedChild::Point&) {
                CaptureMgr::ResetRoadRecovery();
                CaptureMgr::RecoverInterruptedRoadAsync();
                CaptureMgr::ProcessWorkingFolder();
                std::_Exit(3); // never reached: the pass meets a.dcm first
            });
            mAbortFor.clear();
            ASSERT_EQ(child.end, TestKit::ForkedChild::End::Exited) << child.Describe();
            ASSERT_TRUE(WIFSIGNALED(child.status)) << "a.dcm was not processed again: " << child.Describe();
            EXPECT_EQ(Names(Working()), (std::vector<std::string>{"a.dcm", "b.jpg"}));
        }

        // The next start.
        CaptureMgr::ResetRoadRecovery();
        CaptureMgr::RecoverInterruptedRoadAsync();
        Pass();
        const std::string log = SupportLog();
        TalWinRT::Utils::WaitForStartedErrorLogs();
        if (ends == 1) {
            EXPECT_EQ(Routed(), (std::vector<std::string>{"dicom:a.dcm", "img:b.jpg"}));
            EXPECT_TRUE(Names(Working()).empty());
            EXPECT_EQ(Count(log, "stage=working-file-ended-process"), 0u);
            EXPECT_TRUE(mErrors->Entries().empty());
            continue;
        }
        EXPECT_EQ(Routed(), (std::vector<std::string>{"img:b.jpg"}));
        EXPECT_EQ(Names(Working()), (std::vector<std::string>{"CRASHED_a.dcm.err"}));
        EXPECT_EQ(TestKit::ReadFile(Working() / "CRASHED_a.dcm.err"), "poison");
        EXPECT_EQ(Count(log, "stage=working-file-ended-process"), 1u);
        EXPECT_NE(log.find("A working file whose processing ended the program was set aside. type=.dcm bytes=6 "
                           "setAsideAs=CRASHED_*.err"),
                  std::string::npos)
            << log;
        // The guard's own line names no file, which may carry a patient's name; other lines of
        // the local log (the pipeline's folder summaries) may name the oldest file of a folder.
        const size_t at = log.find("stage=working-file-ended-process");
        ASSERT_NE(at, std::string::npos);
        const size_t before = log.rfind('\n', at);
        const size_t begin = before == std::string::npos ? 0 : before + 1;
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // The folder context the support log adds to every line starts at "autoSave=".
        const std::string own = line.substr(0, line.find(" autoSave="));
        EXPECT_EQ(own.find("a.dcm"), std::string::npos) << line;
        ASSERT_EQ(mErrors->Entries().size(), 1u);
        EXPECT_EQ(mErrors->Entries()[0].Desc, "ProcessWorkingFolder: import failed, file set aside a.dcm");
    }
}

// A file met again after the process ended in it, which its processor then leaves in the
// folder as it was (waiting for its sidecar, deferred), keeps that end: when it ends the
// process the next time the pass meets it, that is its second end in a row.
TEST_F(CaptureWorkingPass, AFileItsProcessorLeftInPlaceKeepsItsEndForTheNextTimeItIsMet) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own";
#endif
    Put(Working() / "a.dcm", "poison");
    for (const bool leftOnce : {false, true}) {
        SCOPED_TRACE(leftOnce ? "left in place, then met again" : "first start");
        const TestKit::ForkedChild::Outcome child = TestKit::ForkedChild::Run([&](const TestKit::ForkedChild::Point&) {
            CaptureMgr::ResetRoadRecovery();
            CaptureMgr::RecoverInterruptedRoadAsync();
            static int met = 0;
            static bool leave = false;
            leave = leftOnce;
            CaptureMgr::ProcessorRoutes routes;
            routes.Dicom = [](const StorageFile&) {
                if (leave && met++ == 0) return; // left as it was
                std::abort();
            };
            CaptureMgr::SetProcessorRoutes(routes);
            CaptureMgr::ProcessWorkingFolder();
            CaptureMgr::ProcessWorkingFolder();
            std::_Exit(3);
        });
        ASSERT_EQ(child.end, TestKit::ForkedChild::End::Exited) << child.Describe();
        ASSERT_TRUE(WIFSIGNALED(child.status)) << child.Describe();
        EXPECT_EQ(Names(Working()), (std::vector<std::string>{"a.dcm"}));
    }
    CaptureMgr::ResetRoadRecovery();
    CaptureMgr::RecoverInterruptedRoadAsync();
    EXPECT_EQ(Names(Working()), (std::vector<std::string>{"CRASHED_a.dcm.err"}));
}

// The mark a process left names the file and the ends in a row it stands for; a mark of an
// earlier version holds the file's path alone and stands for one end.
TEST_F(CaptureWorkingPass, TheMarkOfAnEarlierVersionStandsForOneEnd) {
    const fs::path mark = Platform::Storage::ApplicationData::LocalFolderPath() / "working-file.processing";
    struct Case {
        const char* what;
        std::string mark;
        bool setAside;
    };
    const std::string file = (Working() / "a.dcm").string();
    const std::vector<Case> cases = {
        {"path alone", file, false},
        {"one end", file + std::string(1, '\0') + "1", false},
        {"two ends", file + std::string(1, '\0') + "2", true},
        {"unreadable count", file + std::string(1, '\0') + "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& f : fs::directory_iterator(Working())) fs::remove_all(f.path());
        Put(Working() / "a.dcm", "poison");
        std::ofstream(mark, std::ios::binary) << c.mark;
        CaptureMgr::ResetRoadRecovery();
        CaptureMgr::RecoverInterruptedRoadAsync();
        EXPECT_FALSE(fs::exists(mark));
        EXPECT_EQ(Names(Working()), (std::vector<std::string>{c.setAside ? "CRASHED_a.dcm.err" : "a.dcm"}));
    }
}
