#pragma once

#include "appcore/App.h"
#include "capture/CaptureMgr.h"
#include "cloud/settings/ConfigService.h"
#include "model/RecordingErrorLogSink.h"
#include "model/Utils.h"
#include "platform/runtime/VirtualClock.h"
#include "platform/storage/StorageException.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace CaptureTestKit {

namespace fs = std::filesystem;
using TalWinRT::App;
using TalWinRT::CaptureMgr;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;

// One file a recording processor was handed: route, name, whether metadata came along.
struct Handed {
    // Route is the short tag that SetUp gives each processor, such as "pdf" or "camera".
    std::string Route, Name;
    bool WithMetadata = false;
};

// A real data root with the pipeline's folders, an inbox named "inbox", recording
// stand-ins for the processors and the image store, on a virtual clock.
class CapturePipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"inbox", "working", "imginbox", "unsaved", "uploading", "taken", "diagnostics"})
            fs::create_directories(mRoot.Path() / d);
        App::aDiagnosticsFolder = mRoot.Path() / "diagnostics";
        App::aWorkingFolder = mRoot.Path() / "working";
        App::aImgInboxFolder = mRoot.Path() / "imginbox";
        App::aUnsavedFolder = mRoot.Path() / "unsaved";
        App::aUploadingFolder = mRoot.Path() / "uploading";
        App::aAutoSave = true;
        App::aRetryUploads = false;
        App::aLimitConcurrentUploads = false;
        App::aProcessNewestFirst = false;
        App::aExportPassThrough = false;
        App::aAutosavePipelineSlackAlertsEnabled = true;
        TalWinRT::ConfigService::NetworkWatchFolder = false;
        TalWinRT::Utils::SetErrorLogSink(mErrors);
        App::SetAlertTap([this](const std::string& text, const std::string&) {
            std::lock_guard lock(mLock);
            mAlerts.push_back(text);
        });
        // Starts from the default services, so a service that is not replaced below keeps its
        // default.
        CaptureMgr::PipelineServices s = CaptureMgr::DefaultPipelineServices();
        s.LogoutIfUnauthenticated = [] { return false; };
        s.GetWatchFolder = [this]() -> std::optional<StorageFolder> { return StorageFolder(Inbox()); };
        s.SyncImgUploads = [this] { ++mSyncs; };
        s.SettleImgUploads = [] {};
        s.IsBackgroundTransferUploading = [this] { return mUploading.load(); };
        s.UpdateLiveTower = [this](bool active, const std::string& text, bool) {
            std::lock_guard lock(mLock);
            // Folds the active flag into the text: an active "Rendering..." is recorded as
            // "+Rendering...", an inactive empty text as "-".
            mTower.push_back((active ? "+" : "-") + text);
        };
        s.BackgroundUploadDiagnosticSummary = [] { return std::string("backgroundUploadCount=0"); };
        s.ShowDialog = [this](const std::string& content, const std::string& title) {
            std::lock_guard lock(mLock);
            mDialogs.push_back(title + "|" + content);
        };
        // The callback is dropped and only counted, so no delayed pass starts by itself; a test
        // advances the clock and runs the pass.
        s.RunLater = [this](std::chrono::milliseconds, std::function<void()>) { ++mLater; };
        s.BeforeIntakeStep = [this](const std::string& op, const StorageFile& f) {
            std::lock_guard lock(mLock);
            if (mFailNext.count(op + ":" + f.Name())) {
                // The entry goes before the throw, so a step fails once and succeeds when tried
                // again: "copy:a.pdf" breaks only the first copy of a.pdf.
                mFailNext.erase(op + ":" + f.Name());
                throw Platform::Storage::StorageException(Platform::Storage::StorageException::kAccessDenied,
                                                          "Access is denied.");
            }
        };
        CaptureMgr::SetPipelineServices(s);
        mServices = s;
        CaptureMgr::ProcessorRoutes r;
        r.Prn = [this](const StorageFile& f) { Take("prn", f, false); };
        r.CameraCmd = [this](const StorageFile& f) { Take("camera", f, false); };
        r.Pdf = [this](const StorageFile& f, const CaptureMgr::Metadata& m) { Take("pdf", f, m.has_value()); };
        r.Img = [this](const StorageFile& f, const CaptureMgr::Metadata& m) { Take("img", f, m.has_value()); };
        r.Tif = [this](const StorageFile& f, const CaptureMgr::Metadata& m) { Take("tif", f, m.has_value()); };
        r.Dicom = [this](const StorageFile& f) { Take("dicom", f, false); };
        // One record under key 1 with nothing in it is enough: the optional has a value, so the
        // image routes record WithMetadata as true.
        const auto sidecar = [](const StorageFile&) -> CaptureMgr::Metadata {
            return TalWinRT::IndexedMetadataRecord{{1, {}}};
        };
        r.Xml = sidecar;
        r.OptopolXml = sidecar;
        r.ImageInfo = sidecar;
        CaptureMgr::SetProcessorRoutes(r);
    }

    void TearDown() override {
        CaptureMgr::StopWatchingFolderAsync();
        WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
        // Stopped a second time in case a run that was still in flight set up the watch again
        // before it ended.
        CaptureMgr::StopWatchingFolderAsync();
        // Log entries are written in the background; they must be finished before the sink is
        // taken away below.
        TalWinRT::Utils::WaitForStartedErrorLogs();
        CaptureMgr::SetProcessorRoutes({});
        CaptureMgr::SetPipelineServices(CaptureMgr::DefaultPipelineServices());
        CaptureMgr::ClearWorkerWorking();
        CaptureMgr::ResetIntakeMemory();
        CaptureMgr::ClearWorkingFolderOrigins();
        CaptureMgr::ResetCapturePipelineSlackAlerts();
        CaptureMgr::mWatchFolder = std::nullopt;
        App::aDiagnosticsFolder = std::nullopt;
        // The tap captures this fixture and must not outlive it.
        App::SetAlertTap(nullptr);
        TalWinRT::Utils::SetErrorLogSink(nullptr);
        App::aAutoSave = true;
        App::aDebug = false;
    }

    // What a processor does with its file: takes it out of the working folder.
    void Take(const std::string& route, const StorageFile& f, bool metadata) {
        {
            // The lock is released when the throw leaves the block. A file that throws is neither
            // recorded nor moved, so it stays where the processor found it.
            std::lock_guard lock(mLock);
            if (mThrowFor == f.Name()) throw std::runtime_error("processor failed on " + f.Name());
            // The crash hook: the process ends inside the processor, as a crash in a parser ends it.
            if (mAbortFor == f.Name()) std::abort();
            mHanded.push_back({route, f.Name(), metadata});
        }
        fs::rename(f.Path(), mRoot.Path() / "taken" / f.Name());
    }

    // One working-folder pass; its query is dropped afterwards so that the test's own
    // changes of the folder start no pass of their own.
    void Pass() {
        CaptureMgr::ProcessWorkingFolder();
        CaptureMgr::StopWatchingFolderAsync();
        // The result is not checked: after WaitUntil's bound the test goes on, and its own
        // assertions have to show the problem.
        WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
    }
    // Keeps the inbox query but takes its handler off, after the passes it started ended.
    void Quiesce() {
        CaptureMgr::WatchFolder(false);
        WaitUntil([] { return CaptureMgr::BackgroundRunsInFlight() == 0; });
        // Repeated because a run that ended during the wait may have put the handler back.
        CaptureMgr::WatchFolder(false);
    }
    fs::path Inbox() const { return mRoot.Path() / "inbox"; }
    fs::path Working() const { return mRoot.Path() / "working"; }
    // Creates missing parent folders and replaces the content of an existing file.
    fs::path Put(const fs::path& at, const std::string& content = "x") {
        fs::create_directories(at.parent_path());
        std::ofstream(at, std::ios::binary) << content;
        return at;
    }
    static std::vector<std::string> Names(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to make comparisons with
        // literal lists stable. Subfolders are listed too.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<Handed> HandedFiles() {
        std::lock_guard lock(mLock);
        return mHanded;
    }
    std::vector<std::string> Alerts() {
        std::lock_guard lock(mLock);
        return mAlerts;
    }
    std::vector<std::string> Tower() {
        std::lock_guard lock(mLock);
        return mTower;
    }
    std::string SupportLog() const {
        const auto log = mRoot.Path() / "diagnostics" / "support.log";
        // No log file yet reads as an empty log, so a test can count lines before anything was
        // written.
        return fs::exists(log) ? TestKit::ReadFile(log) : std::string();
    }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    // Waits for another thread's work (a generous bound, never a timer of the code).
    template <class Pred>
    static bool WaitUntil(Pred pred) {
        // Uses the real clock, because the virtual one is advanced by the tests and would not
        // bound this loop. False means the time ran out.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Declared first and so destroyed last, after the other members.
    TestKit::ScopedDataRoot mRoot;
    // A fixed start, 6 January 2025 at 10:00, keeps time-dependent results equal from run to run.
    // It must stand before mUseClock, which is built from it.
    std::shared_ptr<Platform::Runtime::VirtualClock> mClock = std::make_shared<Platform::Runtime::VirtualClock>(
        std::chrono::sys_days{std::chrono::January / 6 / 2025} + std::chrono::hours(10));
    Platform::Runtime::ScopedClock mUseClock{mClock};
    std::shared_ptr<TalWinRT::RecordingErrorLogSink> mErrors = std::make_shared<TalWinRT::RecordingErrorLogSink>();
    // Guards the recorded lists and the failure settings that the hooks read on other threads. It
    // is not recursive, so do not call an accessor such as Tower() while holding it.
    std::mutex mLock;
    std::vector<Handed> mHanded;
    std::vector<std::string> mAlerts, mTower, mDialogs;
    std::set<std::string> mFailNext; // "copy:NAME", "delete:NAME"
    // Makes Take throw each time it meets this file name, unlike an entry of mFailNext, which is
    // used up.
    std::string mThrowFor;
    std::string mAbortFor;
    std::atomic<int> mSyncs{0}, mLater{0};
    std::atomic<bool> mUploading{false};
    // A separate copy: a change here takes effect only when it is passed to SetPipelineServices.
    CaptureMgr::PipelineServices mServices; // the stand-ins above, for a test to change
};

} // namespace CaptureTestKit
