#include "capture/CaptureMgr.h"
#include "capture/CaptureMgrRoadJournal.h"

#include "appcore/App.h"
#include "capture/CameraMgr.h"
#include "cloud/settings/ConfigService.h"
#include "extraction/DataExtraction.h"
#include "model/FileKinds.h"
#include "model/Utils.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/GroupedSync.h"
#include "storage/StorageMgr.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace TalWinRT {

using Platform::Runtime::Clock;
using Platform::Runtime::Text;
using Platform::Runtime::ThreadPool;
using Platform::Storage::CreationCollisionOption;
using Platform::Storage::FileAccessMode;
using Platform::Storage::FolderDepth;
using Platform::Storage::NameCollisionOption;
using Platform::Storage::QueryOptions;
using Platform::Storage::StorageDeleteOption;
using Platform::Storage::StorageException;
using Platform::Storage::StorageFileQueryResult;

void StartBackgroundRun(std::function<void()> fn) {
    CaptureMgr::sBackgroundRuns.fetch_add(1);
    const bool posted = ThreadPool::Default()->Post([fn = std::move(fn)] {
        try {
            fn();
        } catch (...) {
            // What a background start raises was reported where it was caught.
        }
        CaptureMgr::sBackgroundRuns.fetch_sub(1);
    });
    if (!posted) CaptureMgr::sBackgroundRuns.fetch_sub(1);
}

namespace {


std::mutex gServicesLock;
std::optional<CaptureMgr::PipelineServices> gServices;
CaptureMgr::ProcessorRoutes gProcessors;

// The two queries and their handlers' tokens (0: not attached).
std::mutex gQueryLock;
std::shared_ptr<StorageFileQueryResult> gNewFileQuery;
StorageFileQueryResult::EventToken gNewFileToken = 0;
std::shared_ptr<StorageFileQueryResult> gWorkingFileQuery;
StorageFileQueryResult::EventToken gWorkingFileToken = 0;
// While autosave is off, a deep query of the inbox that only counts what waits in the
// device folders (the inbox query then sees the top folder alone), with its handler's token.
std::shared_ptr<StorageFileQueryResult> gDeviceWaitQuery;
StorageFileQueryResult::EventToken gDeviceWaitToken = 0;
// Whether the status line shows the count, so that only this clears it.
std::atomic<bool> gDeviceWaitShown{false};
// The folder the working query watches, held open: a folder removed and made again under
// the same path is a new one, whose changes the old watch no longer sees, and while the old
// one is held its inode number cannot pass to the new one.
struct HeldFolder {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    explicit HeldFolder(const std::filesystem::path& path)
        : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            dev = st.st_dev;
            ino = st.st_ino;
        } else if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~HeldFolder() {
        if (fd >= 0) ::close(fd);
    }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    // True while path names this same folder.
    bool StillAt(const std::filesystem::path& path) const {
        struct stat st {};
        return fd >= 0 && ::stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    }
};
std::unique_ptr<HeldFolder> gWorkingFileQueryFolder;
// Set by a stop, cleared by the next start: a pass still running when the watcher stops must
// not attach a query again, or intake would go on after a logout and past the process's end.
bool gWatchStopped = false;
bool WatchStopped() {
    std::lock_guard lock(gQueryLock);
    return gWatchStopped;
}

std::mutex gOriginLock;
std::map<std::string, std::string> gOrigins; // key lower-cased: keys compare ignoring case

// What the intake remembers of inbox files it could not finish, by path: a file copied
// whose delete failed is not copied again while it is unchanged, and a file that failed is
// not tried again before its pause has passed.
struct IntakeNote {
    uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
    bool copied = false;
    bool deniedReported = false;
    Clock::SteadyTime retryAt{};
};
std::mutex gIntakeLock;
std::map<std::string, IntakeNote> gIntake;

// Working files whose import the disk refused, by path: when a pass may take them again.
std::mutex gWorkingDeferLock;
std::map<std::string, Clock::SteadyTime> gWorkingDeferred;

// Working files imported whose delete failed, by path: the image each became and the file as
// it was imported.
struct ImportedLeftover {
    Platform::Runtime::Guid id;
    std::optional<Platform::Storage::BasicProperties> asImported;
};
std::mutex gImportedLock;
std::map<std::string, ImportedLeftover> gImported;

// True while file waits for the pause its import was put off for.
bool WaitsAfterDeferral(const CaptureMgr::StorageFile& file) {
    std::lock_guard lock(gWorkingDeferLock);
    return gWorkingDeferred.count(file.Path().string()) != 0;
}

// When the one wake of the working pass is due, if one is asked for.
std::mutex gWakeLock;
std::optional<Clock::SteadyTime> gWakeAt;

void PauseOnClock(Clock::Duration span) {
    struct Waiter {
        std::mutex lock;
        std::condition_variable done;
        bool fired = false;
    };
    const auto waiter = std::make_shared<Waiter>();
    const auto clock = Clock::Current();
    clock->ScheduleAfter(span, [waiter] {
        {
            std::lock_guard lock(waiter->lock);
            waiter->fired = true;
        }
        waiter->done.notify_all();
    });
    std::unique_lock lock(waiter->lock);
    waiter->done.wait(lock, [&] { return waiter->fired; });
}

CaptureMgr::ProcessorRoutes Processors() {
    std::lock_guard lock(gServicesLock);
    return gProcessors;
}

std::string Describe(std::exception_ptr e) {
    return "exceptionType=" + CaptureMgr::ExceptionTypeName(e) + " hresult=" +
           CaptureMgr::FormatHResult(CaptureMgr::ExceptionHResult(e)) + " message=" + CaptureMgr::ExceptionMessage(e);
}

QueryOptions PipelineQueryOptions(FolderDepth depth) {
    return QueryOptions(CaptureMgr::PipelineFileTypeFilter(), depth);
}

size_t CodePoints(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

void StartOnPool(std::function<void()> fn) { StartBackgroundRun(std::move(fn)); }

enum class Availability { Free, Busy, Denied, Gone };

// The intake's in-use test: a writer without a lock (a device, an SMB copy) reads busy
// through IsInUse; an open that the platform refuses for sharing or rights reads busy too.
Availability IncomingAvailability(const CaptureMgr::StorageFile& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file.Path(), ec)) return Availability::Gone;
    try {
        if (file.IsInUse()) return Availability::Busy;
        auto stream = file.OpenAsync(FileAccessMode::ReadWrite);
        (void)stream;
        return Availability::Free;
    } catch (const StorageException& e) {
        if (e.IsNotFound()) return Availability::Gone;
        if (e.IsAccessDenied()) return Availability::Denied;
        return Availability::Busy;
    }
}

} // namespace

// ---- Seams

CaptureMgr::ProcessorRoutes CaptureMgr::CurrentProcessors() { return Processors(); }

void CaptureMgr::SetProcessorRoutes(ProcessorRoutes routes) {
    std::lock_guard lock(gServicesLock);
    gProcessors = std::move(routes);
}

CaptureMgr::PipelineServices CaptureMgr::DefaultPipelineServices() {
    PipelineServices s;
    s.LogoutIfUnauthenticated = [] { return StorageMgr::LogoutIfUnauthenticated() != StorageMgr::SessionCheck::Valid; };
    s.GetWatchFolder = [] { return ConfigService::GetWatchFolder(); };
    s.SyncImgUploads = [] { StorageMgr::Instance()->SyncImgUploads(); };
    s.SettleImgUploads = [] { StorageMgr::Instance()->SettleImgUploads(); };
    s.IsBackgroundTransferUploading = [] { return StorageMgr::IsBackgroundTransferUploading(); };
    s.ExportPassThrough = [](const StorageFile& file, const std::optional<StorageFolder>& subFolder) {
        const auto folder = subFolder ? *subFolder : file.GetParentAsync();
        StorageMgr::Instance()->ExportPassThrough(folder, file);
    };
    s.UpdateLiveTower = [](bool active, const std::string& text, bool timeout) {
        App::UpdateLiveTower(active, text, timeout);
    };
    s.BackgroundUploadDiagnosticSummary = [] { return StorageMgr::Instance()->GetBackgroundUploadDiagnosticSummaryAsync(); };
    s.ShowDialog = [](const std::string& content, const std::string& title) {
        // The pipeline sends its own alerts and error reports, with what it knows of the failure.
        StartOnPool([content, title] { Utils::ShowInfoDialogAsync(content, title); });
    };
    s.RunLater = [](std::chrono::milliseconds span, std::function<void()> fn) {
        Clock::Current()->ScheduleAfter(span, [fn = std::move(fn)] { StartOnPool(fn); });
    };
    return s;
}

void CaptureMgr::SetPipelineServices(PipelineServices services) {
    std::lock_guard lock(gServicesLock);
    gServices = std::move(services);
}

CaptureMgr::PipelineServices CaptureMgr::Services() {
    std::lock_guard lock(gServicesLock);
    if (!gServices) gServices = DefaultPipelineServices();
    return *gServices;
}

const std::vector<std::string>& CaptureMgr::PipelineFileTypeFilter() {
    static const std::vector<std::string> filter{".prn", ".jpg",   ".jpeg",  ".png", ".bmp",       ".pdf",
                                                 ".tif", ".tiff",  ".nikon", ".canon", ".xml",     ".imageinfo",
                                                 ".dcm", ".pre",   ".jps",   ".avi",  ".mp4"};
    return filter;
}

std::optional<CaptureMgr::StorageFolder> CaptureMgr::WorkingFolder() {
    const auto p = App::aWorkingFolder.Get();
    if (!p) return std::nullopt;
    return StorageFolder(*p);
}
std::optional<CaptureMgr::StorageFolder> CaptureMgr::ImgInboxFolder() {
    const auto p = App::aImgInboxFolder.Get();
    if (!p) return std::nullopt;
    return StorageFolder(*p);
}
std::optional<CaptureMgr::StorageFolder> CaptureMgr::UnsavedFolder() {
    const auto p = App::aUnsavedFolder.Get();
    if (!p) return std::nullopt;
    return StorageFolder(*p);
}

// ---- Worker mark

namespace {
// Guards the holders' count together with the ask for a pass made while it was held, so that
// the last holder to let go sees every ask made before.
std::mutex gWorkerLock;
bool gWorkingPassAsked = false;
} // namespace

CaptureMgr::WorkerMark::WorkerMark() {
    std::lock_guard lock(gWorkerLock);
    sWorkerHolders.fetch_add(1);
}
CaptureMgr::WorkerMark::~WorkerMark() { ReleaseWorker(); }

bool CaptureMgr::TryClaimWorker() {
    std::lock_guard lock(gWorkerLock);
    if (sWorkerHolders.load() == 0) {
        sWorkerHolders.store(1);
        return true;
    }
    gWorkingPassAsked = true;
    return false;
}

void CaptureMgr::ReleaseWorker() {
    {
        std::lock_guard lock(gWorkerLock);
        // ClearWorkerWorking (a fresh process, for tests) may have dropped every holder.
        const int n = sWorkerHolders.load();
        if (n > 0) sWorkerHolders.store(n - 1);
        if (n != 1 || !std::exchange(gWorkingPassAsked, false)) return;
    }
    // A pass asked for while the worker was held runs once, now that nobody holds it (while
    // an intake pass runs, the working pass that pass runs before it ends is that one).
    StartOnPool([] {
        {
            std::lock_guard lock(gQueryLock);
            if (gWatchStopped) return;
        }
        WorkingFolderContentsChanged();
    });
}

namespace {
// Guards the accepts' held copies; an accept holds it from before its copy lands until the
// copy is noted, so that a pass that lists the copy finds it noted.
std::mutex gAcceptLock;
std::set<std::string> gAcceptedCopies;
} // namespace

CaptureMgr::AcceptedCopyHold::AcceptedCopyHold() : mLock(gAcceptLock) {}

void CaptureMgr::AcceptedCopyHold::Hold(const std::filesystem::path& copy) {
    mCopy = copy.string();
    gAcceptedCopies.insert(mCopy);
    mLock.unlock();
}

CaptureMgr::AcceptedCopyHold::~AcceptedCopyHold() {
    if (!mLock.owns_lock()) mLock.lock();
    if (!mCopy.empty()) gAcceptedCopies.erase(mCopy);
}

bool CaptureMgr::HeldByAnAccept(const StorageFile& file) {
    {
        std::lock_guard lock(gAcceptLock);
        if (!gAcceptedCopies.count(file.Path().string())) return false;
    }
    std::lock_guard lock(gWorkerLock);
    gWorkingPassAsked = true;
    return true;
}

void CaptureMgr::ClearWorkerWorking() {
    std::lock_guard lock(gWorkerLock);
    sWorkerHolders.store(0);
    gWorkingPassAsked = false;
}

// ---- Inbox watcher

bool CaptureMgr::IsWatchingFolder() {
    std::lock_guard lock(gQueryLock);
    return gNewFileQuery != nullptr;
}

bool CaptureMgr::IsWorkingQueryActive() {
    std::lock_guard lock(gQueryLock);
    return gWorkingFileQuery != nullptr;
}

namespace {
void DetachInboxHandler() {
    std::lock_guard lock(gQueryLock);
    if (gNewFileQuery && gNewFileToken) gNewFileQuery->RemoveContentsChanged(gNewFileToken);
    gNewFileToken = 0;
}
std::shared_ptr<StorageFileQueryResult> InboxQuery() {
    std::lock_guard lock(gQueryLock);
    return gNewFileQuery;
}

// The inbox files a pass may take now, in query order, at most max of them; the earliest
// time a deferred file may be tried again, when some were passed over.
std::vector<CaptureMgr::StorageFile> TakeableInboxFiles(StorageFileQueryResult& query, size_t max,
                                                        std::optional<Clock::SteadyTime>* nextRetry) {
    const auto now = Clock::Current()->SteadyNow();
    std::vector<CaptureMgr::StorageFile> out;
    std::map<std::string, IntakeNote> notes;
    {
        std::lock_guard lock(gIntakeLock);
        notes = gIntake;
    }
    const auto all = query.GetFilesAsync();
    std::set<std::string> listed;
    for (const auto& f : all) {
        if (CaptureMgr::IsInCameraCommandFolder(f.Path())) continue;
        listed.insert(f.Path().string());
        const auto it = notes.find(f.Path().string());
        if (it != notes.end() && now < it->second.retryAt) {
            if (nextRetry && (!*nextRetry || it->second.retryAt < **nextRetry)) *nextRetry = it->second.retryAt;
            continue;
        }
        if (out.size() < max) out.push_back(f);
    }
    // Notes of files that left the inbox (taken by hand, or by a later pass) are dropped.
    std::lock_guard lock(gIntakeLock);
    for (auto it = gIntake.begin(); it != gIntake.end();) {
        if (!listed.count(it->first) && !std::filesystem::exists(it->first)) it = gIntake.erase(it);
        else ++it;
    }
    return out;
}
} // namespace

void CaptureMgr::WatchFolder(bool startWatching) {
    // What a process that ended mid-road left is settled before anything is taken in.
    RecoverInterruptedRoadAsync();
    {
        std::lock_guard lock(gQueryLock);
        gWatchStopped = false;
    }
    ResumeWatchFolder(startWatching);
}

void CaptureMgr::ResumeWatchFolder(bool startWatching) {
    const auto services = Services();
    {
        // Every intake pass ends here with nobody above it to handle a failure: a sync that
        // fails must not leave the inbox unwatched. The next start syncs again. Without
        // retries, what an earlier run stored is still recorded and settled.
        try {
            if (App::aRetryUploads.load()) {
                services.SyncImgUploads();
            } else if (services.SettleImgUploads) {
                services.SettleImgUploads();
            }
        } catch (...) {
            Utils::StartWriteErrorLog(Utils::ErrorCategory::FileSystem, ExceptionMessage(std::current_exception()),
                                      "WatchFolder: re-syncing the uploading folder failed ");
        }
    }
    if (isWatcherWorking.load()) return;
    try {
        ProcessWorkingFolder();
    } catch (...) {
        AppendCapturePipelineDiagnosticAsync(
            "watch-folder-start-process-exception",
            "WatchFolder caught an exception while re-processing the working folder and reset the worker flag. " +
                Describe(std::current_exception()));
    }
    const auto inbox = services.GetWatchFolder();
    if (!inbox) return;
    mWatchFolder = inbox->Path();
    if (ConfigService::NetworkWatchFolder.load()) {
        try {
            inbox->CreateFileAsync(kInboxRefreshMarker, CreationCollisionOption::ReplaceExisting);
        } catch (...) {
            const std::string path = inbox->Path().string();
            services.ShowDialog("Lost connection to mapped network drive:\n" + path +
                                    "\nPlease refresh the connection or check access to this location.",
                                "Inbox unavailable");
            // The inbox's path stays on this machine: the dialog shows it.
            App::LogSlack("Lost connection to mapped network drive", "Mapped network drive inbox connection");
        }
    }
    const auto options = PipelineQueryOptions(App::aAutoSave.load() ? FolderDepth::Deep : FolderDepth::Shallow);
    auto query = std::make_shared<StorageFileQueryResult>(*inbox, options);
    {
        std::lock_guard lock(gQueryLock);
        if (gWatchStopped) return;
        if (gNewFileQuery && gNewFileToken) gNewFileQuery->RemoveContentsChanged(gNewFileToken);
        gNewFileToken = 0;
        gNewFileQuery = query;
    }
    if (!startWatching) return;
    FollowDeviceFolders(*inbox);
    std::optional<Clock::SteadyTime> nextRetry;
    const bool hasFiles = !TakeableInboxFiles(*query, 1, &nextRetry).empty();
    if (hasFiles) {
        StartOnPool([] { PreProcessWatchFolder(); });
        return;
    }
    {
        std::lock_guard lock(gQueryLock);
        if (!gWatchStopped && gNewFileQuery == query && !gNewFileToken)
            gNewFileToken = query->AddContentsChanged([] { StartBackgroundRun(WatchFolderContentsChanged); });
    }
    // A file set aside for a pause raises no event of its own when the pause ends.
    if (nextRetry) {
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(*nextRetry -
                                                                                Clock::Current()->SteadyNow());
        services.RunLater(std::max(span, std::chrono::milliseconds(0)), [] {
            if (!isWatcherWorking.load() && IsWatchingFolder()) WatchFolderContentsChanged();
        });
    }
}

// With autosave off the device folders are autosave's and stay where they are; a user who
// dropped files there would otherwise see nothing happen. The status line says how many wait,
// and a deep query keeps the count as files come and go.
void CaptureMgr::FollowDeviceFolders(const StorageFolder& inbox) {
    if (App::aAutoSave.load()) {
        {
            std::lock_guard lock(gQueryLock);
            if (gDeviceWaitQuery && gDeviceWaitToken) gDeviceWaitQuery->RemoveContentsChanged(gDeviceWaitToken);
            gDeviceWaitQuery.reset();
            gDeviceWaitToken = 0;
        }
        if (gDeviceWaitShown.exchange(false)) Services().UpdateLiveTower(false, std::string(), false);
        return;
    }
    auto query = std::make_shared<StorageFileQueryResult>(inbox, PipelineQueryOptions(FolderDepth::Deep));
    {
        std::lock_guard lock(gQueryLock);
        if (gWatchStopped) return;
        if (gDeviceWaitQuery && gDeviceWaitToken) gDeviceWaitQuery->RemoveContentsChanged(gDeviceWaitToken);
        gDeviceWaitQuery = query;
        gDeviceWaitToken = query->AddContentsChanged([] { ShowDeviceFolderWaiting(); });
    }
    ShowDeviceFolderWaiting();
}

void CaptureMgr::ShowDeviceFolderWaiting() {
    std::shared_ptr<StorageFileQueryResult> query;
    {
        std::lock_guard lock(gQueryLock);
        query = gDeviceWaitQuery;
    }
    const auto root = mWatchFolder.Get();
    if (!query || !root || App::aAutoSave.load()) return;
    const auto top = (*root / "").lexically_normal();
    size_t waiting = 0;
    for (const auto& f : query->GetFilesAsync()) {
        if ((f.Path().parent_path() / "").lexically_normal() == top || IsInCameraCommandFolder(f.Path()) || IsOwnInboxMarker(f.Path())) continue;
        ++waiting;
    }
    if (waiting == 0) {
        if (gDeviceWaitShown.exchange(false)) Services().UpdateLiveTower(false, std::string(), false);
        return;
    }
    gDeviceWaitShown.store(true);
    Services().UpdateLiveTower(false, DeviceFolderWaitingText(waiting), false);
}

std::string CaptureMgr::DeviceFolderWaitingText(size_t waiting) {
    return std::to_string(waiting) + (waiting == 1 ? " file waits" : " files wait") +
           " in device folders for autosave";
}

void CaptureMgr::AutoSaveSwitched() {
    // The inbox query was built for the setting before: rebuilt, it watches as deep as the
    // setting now asks, and a pass takes what already waits.
    if (IsWatchingFolder()) RefreshWatchProcess();
}

void CaptureMgr::WatchFolderContentsChanged() {
    if (!isWatcherWorking.load()) StartOnPool([] { PreProcessWatchFolder(); });
}

void CaptureMgr::StopWatchingFolderAsync() {
    {
        std::lock_guard lock(gWakeLock);
        gWakeAt.reset();
    }
    {
        std::lock_guard lock(gWorkerLock);
        gWorkingPassAsked = false;
    }
    std::lock_guard lock(gQueryLock);
    gWatchStopped = true;
    if (gNewFileQuery && gNewFileToken) gNewFileQuery->RemoveContentsChanged(gNewFileToken);
    gNewFileQuery.reset();
    gNewFileToken = 0;
    if (gWorkingFileQuery && gWorkingFileToken) gWorkingFileQuery->RemoveContentsChanged(gWorkingFileToken);
    gWorkingFileQuery.reset();
    gWorkingFileQueryFolder.reset();
    gWorkingFileToken = 0;
    if (gDeviceWaitQuery && gDeviceWaitToken) gDeviceWaitQuery->RemoveContentsChanged(gDeviceWaitToken);
    gDeviceWaitQuery.reset();
    gDeviceWaitToken = 0;
    // A pass still running keeps its claim to its end: cleared here, the next start would run
    // a second pass beside it over the same files.
}

void CaptureMgr::RefreshWatchProcess() {
    // Every claim is released by its holder on each of its ways out, so none is cleared here:
    // a pass that runs keeps its files. The restart builds the queries again and asks for a
    // working-folder pass; while one runs that pass comes after it, and while an intake pass
    // runs, its own closing restart is the one asked for.
    WatchFolder(true);
}

namespace {
class InboxWatcher final : public IInboxWatcher {
public:
    void WatchFolder(bool startWatching) override { CaptureMgr::WatchFolder(startWatching); }
};
} // namespace

void CaptureMgr::RegisterInboxWatcher() { ConfigService::SetInboxWatcher(std::make_shared<InboxWatcher>()); }

void CaptureMgr::ResetIntakeMemory() {
    ResetRoadRecovery();
    {
        std::lock_guard lock(gIntakeLock);
        gIntake.clear();
    }
    {
        std::lock_guard lock(gWorkingDeferLock);
        gWorkingDeferred.clear();
    }
    {
        std::lock_guard lock(gImportedLock);
        gImported.clear();
    }
    std::lock_guard lock(gQueryLock);
    gWatchStopped = false;
}

// ---- Working-file names

std::string CaptureMgr::BuildWorkingFileName(const std::string& fileName, const std::string& parentName,
                                             const std::optional<std::string>& grandParentName) {
    const StorageFile asFile{std::filesystem::path(fileName)};
    const std::string B = asFile.DisplayName();
    const std::string E = asFile.FileType();
    const std::string P = Text::ToLower(parentName);
    if (P == "inbox" || P == "camera" || Text::ToUpper(E) == ".PRN") return fileName;
    const std::string G = grandParentName ? Text::ToLower(*grandParentName) : std::string();
    const std::string& N = fileName;
    if (G == "hfa3") {
        std::string T = N.substr(N.find_last_of('_') == std::string::npos ? 0 : N.find_last_of('_') + 1);
        T = T.substr(0, T.find('.'));
        if (Contains(N, "_OD_")) return P + "_OD_" + T + "_-HFA3-_" + E;
        if (Contains(N, "_OS_")) return P + "_OS_" + T + "_-HFA3-_" + E;
        return T + "_-HFA3-_" + E;
    }
    if (G == "matrix") {
        const char* eye = Contains(N, "_OD") ? "_OD" : Contains(N, "_OS") ? "_OS" : "_OU";
        return P + eye + "_-MATRIX-_" + E;
    }
    if (G == "kr1w") return B + "_-KR1W-_" + E;
    return B + "_-" + Utils::ValidateString(P).value_or(std::string()) + "-_" + E;
}

std::string CaptureMgr::DeviceWord(const std::string& fileName) {
    return Text::ToUpper(Utils::GetFileNamePart(Text::ToLower(fileName), "device"));
}

// ---- Intake pass

namespace {

void DeferIntake(const CaptureMgr::StorageFile& file, bool copied, const std::optional<uint64_t>& size,
                 const std::optional<std::chrono::system_clock::time_point>& modified) {
    std::lock_guard lock(gIntakeLock);
    auto& note = gIntake[file.Path().string()];
    note.copied = copied;
    if (size) note.size = *size;
    if (modified) note.modified = *modified;
    note.retryAt = Clock::Current()->SteadyNow() + CaptureMgr::IntakeRetryPause;
}

void ForgetIntake(const CaptureMgr::StorageFile& file) {
    std::lock_guard lock(gIntakeLock);
    gIntake.erase(file.Path().string());
}

// True when the file was copied by an earlier pass and has not changed since.
bool AlreadyCopied(const CaptureMgr::StorageFile& file, const Platform::Storage::BasicProperties& props) {
    std::lock_guard lock(gIntakeLock);
    const auto it = gIntake.find(file.Path().string());
    if (it == gIntake.end() || !it->second.copied) return false;
    if (it->second.size == props.Size && it->second.modified == props.DateModified) return true;
    it->second.copied = false; // a new file under the old name
    return false;
}

// Reports denied access once per file; true the first time.
bool FirstDenial(const CaptureMgr::StorageFile& file) {
    std::lock_guard lock(gIntakeLock);
    auto& note = gIntake[file.Path().string()];
    if (note.deniedReported) return false;
    note.deniedReported = true;
    return true;
}

// journal: the intake journal of the file's working copy, when the caller knows it and
// settles it itself once the deletes of all the files it names were tried.
void DeleteIncoming(CaptureMgr::StorageFile& file, const CaptureMgr::PipelineServices& services,
                    const Platform::Storage::BasicProperties& props, bool journalSettledByCaller = false) {
    const std::string N = file.Name();
    try {
        if (services.BeforeIntakeStep) services.BeforeIntakeStep("delete", file);
        file.DeleteAsync(StorageDeleteOption::PermanentDelete);
        ForgetIntake(file);
        if (!journalSettledByCaller) RoadJournal::IntakeDeleted(file.Path(), std::nullopt);
    } catch (...) {
        const auto e = std::current_exception();
        CaptureMgr::AppendCapturePipelineDiagnosticAsync(
            "watch-delete-failed", "Failed deleting incoming file after successful working-folder copy. " +
                                       Describe(e) + " " + CaptureMgr::BuildStorageFileDiagnosticAsync("incoming", file));
        Utils::StartWriteErrorLog(Utils::ErrorCategory::FileSystem, CaptureMgr::ExceptionMessage(e),
                                  "Failed to delete file from watch folder");
        App::LogSlack(
            {"Failed to delete file from watch folder:", Outbound::FileRef::Of(N), Outbound::ErrorCode::Of(e)},
            "File System Error");
        // The working copy is imported; only the delete is tried again, after the pause.
        DeferIntake(file, true, props.Size, props.DateModified);
    }
}

// An inbox file of a pass whose copy is under way.
struct PendingIntake {
    CaptureMgr::StorageFile file;
    Platform::Storage::BasicProperties props;
    std::string workingName;
    std::string originFolder;
};

void ReportCopyFailure(const CaptureMgr::StorageFile& file, const std::string& newFileName, std::exception_ptr e) {
    const std::string N = file.Name();
    CaptureMgr::AppendCapturePipelineDiagnosticAsync(
        "watch-to-working-copy-failed", "Failed copying incoming file into working folder. requestedWorkingName=" +
                                            newFileName + " " + Describe(e) + " " +
                                            CaptureMgr::BuildStorageFileDiagnosticAsync("incoming", file));
    Utils::StartWriteErrorLog(Utils::ErrorCategory::FileSystem, CaptureMgr::ExceptionMessage(e),
                              "Failed to copy file to working folder");
    App::LogSlack({"Failed to copy file to working folder:", Outbound::FileRef::Of(N), Outbound::ErrorCode::Of(e)},
                  "File System Error");
    DeferIntake(file, false, std::nullopt, std::nullopt);
}

// One inbox file up to its copy, which joins copies; the rest of its intake is in pending.
// Nothing joins when the file's intake ended here (gone, put off, or only its delete left).
void PrepareIntake(CaptureMgr::StorageFile file, const CaptureMgr::PipelineServices& services,
                   RoadJournal::IntakeCopies& copies, const CaptureMgr::StorageFolder& working,
                   std::vector<PendingIntake>& pending) {
    const std::string N = file.Name();
    for (int i = 0;; ++i) {
        if (i >= 300) {
            Utils::StartWriteErrorLog(Utils::ErrorCategory::FileSystem, "timeout",
                                      "PreProcessWatchFolder: could not open incoming file after 300 seconds " + N);
            CaptureMgr::AppendCapturePipelineDiagnosticAsync(
                "incoming-file-open-timeout", "Incoming file stayed unavailable for 300 seconds. " +
                                                  CaptureMgr::BuildStorageFileDiagnosticAsync("incoming", file) + " " +
                                                  CaptureMgr::BuildFileAvailabilityDiagnosticAsync(file));
            App::LogSlack({"Timeout waiting for file to be available:", Outbound::FileRef::Of(N)},
                          "File Processing Error");
            DeferIntake(file, false, std::nullopt, std::nullopt);
            return;
        }
        const auto state = IncomingAvailability(file);
        if (state == Availability::Gone) return;
        if (state == Availability::Free) {
            services.UpdateLiveTower(false, std::string(), false);
            break;
        }
        if (state == Availability::Denied && FirstDenial(file))
            Utils::StartWriteErrorLog(Utils::ErrorCategory::FileSystem, "access denied",
                                      "PreProcessWatchFolder: no access to incoming file " + N);
        PauseOnClock(std::chrono::milliseconds(1000));
        if (i == 1) {
            const std::string word = CaptureMgr::DeviceWord(file.DisplayName());
            services.UpdateLiveTower(true, word.empty() ? std::string("Processing") : word + " Sending", false);
        }
    }

    const auto props = file.GetBasicPropertiesAsync();
    // Copied by this process, or before the last start from a share that was not mounted then.
    if (AlreadyCopied(file, props) || RoadJournal::CopiedAtKeptIntake(file.Path())) {
        DeleteIncoming(file, services, props);
        return;
    }

    const auto subFolder = std::optional<CaptureMgr::StorageFolder>(file.GetParentAsync());
    const std::string subFolderName = subFolder ? Text::ToLower(subFolder->Name()) : std::string();

    if (App::aExportPassThrough.load()) {
        try {
            services.ExportPassThrough(file, subFolder);
        } catch (...) {
            const auto e = std::current_exception();
            services.ShowDialog("Unable to Export with Pass-Through", "Export Error");
            Utils::StartWriteErrorLog(Utils::ErrorCategory::FileSystem, CaptureMgr::ExceptionMessage(e),
                                      "Export Pass-Through Error");
            // The message names the file; the support log keeps it, the alert its reference.
            App::LogSlack({"Export Pass-Through Error:", Outbound::FileRef::Of(N), Outbound::ErrorCode::Of(e)},
                          "File Processing Error");
        }
    }

    std::optional<std::string> grandParent;
    const std::string E = file.FileType();
    const bool keepsName = subFolderName == "inbox" || subFolderName == "camera" || Text::ToUpper(E) == ".PRN";
    if (!keepsName && subFolder) {
        if (auto gp = subFolder->GetParentAsync()) grandParent = gp->Name();
    }
    std::string newFileName =
        CaptureMgr::BuildWorkingFileName(N, subFolder ? subFolder->Name() : std::string(), grandParent);

    if (CodePoints((working.Path() / newFileName).string()) > 255) {
        Utils::WriteErrorLogAsync(Utils::ErrorCategory::AutoSave, "Filepath too long: " + newFileName,
                                  "Filepath too long");
        App::LogSlack({"Filepath too long:", Outbound::FileRef::Of(newFileName)}, "File System Warning");
        const std::string shorter = DataExtraction::ShortenFileName(newFileName, E);
        if (!shorter.empty()) {
            services.UpdateLiveTower(true, "Re-processing", false);
            try {
                file.RenameAsync(shorter, NameCollisionOption::GenerateUniqueName);
                newFileName = shorter;
            } catch (...) {
                Utils::StartWriteErrorLog(Utils::ErrorCategory::FileSystem,
                                          CaptureMgr::ExceptionMessage(std::current_exception()),
                                          "Failed to rename file with shorter name");
            }
        }
    }

    try {
        if (services.BeforeIntakeStep) services.BeforeIntakeStep("copy", file);
        // Journalled, so that a process ending before the inbox file's delete is not
        // followed by a second copy of it.
        copies.Add(file, newFileName);
    } catch (...) {
        ReportCopyFailure(file, newFileName, std::current_exception());
        return;
    }
    pending.push_back({file, props, newFileName, subFolder ? subFolder->Path().string() : std::string()});
}

// The intake of a pass's files: each up to its copy, the copies on disk together, then
// each inbox file's delete.
void IntakeFiles(const std::vector<CaptureMgr::StorageFile>& files, const CaptureMgr::StorageFolder& working,
                 const CaptureMgr::PipelineServices& services) {
    RoadJournal::IntakeCopies copies(working);
    std::vector<PendingIntake> pending;
    for (const auto& file : files) PrepareIntake(file, services, copies, working, pending);
    if (pending.empty()) return;
    std::vector<RoadJournal::IntakeCopies::Placed> placed;
    try {
        placed = copies.Place();
    } catch (...) {
        const auto e = std::current_exception();
        for (const auto& p : pending) ReportCopyFailure(p.file, p.workingName, e);
        return;
    }
    for (size_t i = 0; i < pending.size(); ++i) {
        auto& p = pending[i];
        CaptureMgr::TrackWorkingFileOrigin(placed[i].copy, p.workingName, p.originFolder);
        DeleteIncoming(p.file, services, p.props, true);
    }
    // Read once for the group, not once for each of its files.
    RoadJournal::IntakesDeleted(placed.front().journal);
}

// The files a pass copies before the working pass takes them on.
constexpr size_t kIntakeGroup = 20;

// False once the watcher stopped or started again with another query.
bool StillWatching(const std::shared_ptr<StorageFileQueryResult>& query) {
    std::lock_guard lock(gQueryLock);
    return !gWatchStopped && gNewFileQuery == query;
}

} // namespace

void CaptureMgr::PreProcessWatchFolder() {
    if (!WaitForRoadRecovery(+[] {
            if (!WatchStopped()) CaptureMgr::PreProcessWatchFolder();
        }))
        return;
    const auto services = Services();
    if (services.LogoutIfUnauthenticated()) return;
    bool expected = false;
    if (!isWatcherWorking.compare_exchange_strong(expected, true)) return;
    try {
        DetachInboxHandler();
        ProcessExtensionlessFiles();
        const auto query = InboxQuery();
        const auto working = WorkingFolder();
        if (!query || !working) {
            services.UpdateLiveTower(false, std::string(), false);
        } else {
            // One listing serves the whole backlog: listing it again for every group of
            // files would make a large drop cost the square of its size. The working pass
            // runs after each group, so the first images go on while the rest come in.
            const auto files = TakeableInboxFiles(*query, std::numeric_limits<size_t>::max(), nullptr);
            for (size_t at = 0;;) {
                const size_t end = std::min(files.size(), at + kIntakeGroup);
                IntakeFiles({files.begin() + static_cast<std::ptrdiff_t>(at), files.begin() + static_cast<std::ptrdiff_t>(end)},
                            *working, services);
                at = end;
                try {
                    ProcessWorkingFolder();
                } catch (...) {
                    const auto e = std::current_exception();
                    Utils::StartWriteErrorLog(Utils::ErrorCategory::FileSystem, ExceptionMessage(e),
                                              "ProcessWorkingFolder: Unknown exception ");
                    App::LogSlack({"Error in ProcessWorkingFolder", Outbound::ErrorCode::Of(e)}, "Processing Error");
                }
                if (at >= files.size() || !StillWatching(query) || services.LogoutIfUnauthenticated()) break;
            }
        }
    } catch (...) {
        // Left set, the flag would stop intake until a refresh; a restart at once could
        // meet the same fault in a tight loop, so the watcher comes back after the pause.
        const auto e = std::current_exception();
        Utils::StartWriteErrorLog(Utils::ErrorCategory::FileSystem, ExceptionMessage(e),
                                  "PreProcessWatchFolder: Unknown exception ");
        App::LogSlack({"Error in PreProcessWatchFolder", Outbound::ErrorCode::Of(e)}, "Processing Error");
        isWatcherWorking.store(false);
        services.RunLater(std::chrono::duration_cast<std::chrono::milliseconds>(IntakeRetryPause),
                          [] { ResumeWatchFolder(true); });
        return;
    }
    isWatcherWorking.store(false);
    ResumeWatchFolder(true);
}

// ---- Extensionless files

void CaptureMgr::ProcessExtensionlessFiles() {
    const auto root = mWatchFolder.Get();
    if (!root) return;
    QueryOptions options({}, App::aAutoSave.load() ? FolderDepth::Deep : FolderDepth::Shallow);
    for (auto file : StorageFileQueryResult::ListMatching(StorageFolder(*root), options)) {
        if (file.FileType().size() >= 3 || IsInCameraCommandFolder(file.Path()) || IsOwnInboxMarker(file.Path()))
            continue;
        if (!IsInAllowedExtensionlessFolderAsync(file.GetParentAsync())) continue;
        const std::string name = file.Name();
        try {
            // An "IMG0001.dcm" already there keeps its content: the new one takes a unique name.
            file.RenameAsync(name + ".dcm", NameCollisionOption::GenerateUniqueName);
        } catch (...) {
            Utils::StartWriteErrorLog(Utils::ErrorCategory::FileSystem, ExceptionMessage(std::current_exception()),
                                      "Failed to rename extensionless file: " + name);
            App::LogSlack({"Failed to rename extensionless file:", Outbound::FileRef::Of(name),
                           Outbound::ErrorCode::Of(std::current_exception())},
                          "File System Error");
        }
    }
}

bool CaptureMgr::IsInCameraCommandFolder(const std::filesystem::path& file) {
    const auto root = mWatchFolder.Get();
    if (!root) return false;
    std::string outbox = CameraMgr::mCmdOutboxPath;
    std::replace(outbox.begin(), outbox.end(), '\\', '/');
    // Folder names compare ignoring case, as the camera manager finds the folder.
    const std::string relative =
        file.parent_path().lexically_normal().lexically_relative(root->lexically_normal()).generic_string();
    return Text::EqualsIgnoreCase(relative, outbox);
}

bool CaptureMgr::IsOwnInboxMarker(const std::filesystem::path& file) {
    const auto root = mWatchFolder.Get();
    return root && file.filename() == kInboxRefreshMarker &&
           file.parent_path().lexically_normal() == root->lexically_normal();
}

bool CaptureMgr::IsInAllowedExtensionlessFolderAsync(const std::optional<StorageFolder>& folder) {
    std::optional<StorageFolder> current = folder;
    try {
        while (current) {
            const std::string name = Text::ToLower(current->Name());
            for (const char* word : {"spectralis", "anterion", "heidelberg"})
                if (Contains(name, word)) return true;
            current = current->GetParentAsync();
        }
    } catch (...) {
    }
    return false;
}

// ---- Origin map

void CaptureMgr::TrackWorkingFileOrigin(const std::optional<StorageFile>& workingFile,
                                        const std::string& requestedFileName, const std::string& originFolderPath) {
    try {
        if (Text::IsBlank(originFolderPath)) return;
        std::string key;
        if (workingFile && !Text::IsBlank(workingFile->DisplayName())) key = workingFile->DisplayName();
        else if (!Text::IsBlank(requestedFileName)) key = StorageFile(std::filesystem::path(requestedFileName)).DisplayName();
        if (Text::IsBlank(key)) return;
        std::lock_guard lock(gOriginLock);
        gOrigins[Text::ToLower(key)] = originFolderPath;
    } catch (...) {
    }
}

void CaptureMgr::TrackWorkingFileRename(const std::string& previousOriginKey,
                                        const std::optional<StorageFile>& workingFile) {
    try {
        if (Text::IsBlank(previousOriginKey) || !workingFile || Text::IsBlank(workingFile->DisplayName())) return;
        const std::string oldKey = Text::ToLower(previousOriginKey);
        const std::string newKey = Text::ToLower(workingFile->DisplayName());
        std::lock_guard lock(gOriginLock);
        const auto it = gOrigins.find(oldKey);
        if (it == gOrigins.end()) return;
        const std::string path = it->second;
        gOrigins[newKey] = path;
        if (oldKey != newKey) gOrigins.erase(oldKey);
    } catch (...) {
    }
}

std::optional<std::string> CaptureMgr::GetWorkingFolderOriginPath(const std::string& workingFileOriginKey) {
    if (Text::IsBlank(workingFileOriginKey)) return std::nullopt;
    std::lock_guard lock(gOriginLock);
    const auto it = gOrigins.find(Text::ToLower(workingFileOriginKey));
    if (it == gOrigins.end()) return std::nullopt;
    return it->second;
}

void CaptureMgr::RemoveFromWorkingFolderOrigins(const std::string& workingFilePath) {
    if (Text::IsBlank(workingFilePath)) return;
    std::lock_guard lock(gOriginLock);
    gOrigins.erase(Text::ToLower(workingFilePath));
}

size_t CaptureMgr::WorkingFolderOriginCount() {
    std::lock_guard lock(gOriginLock);
    return gOrigins.size();
}

void CaptureMgr::ClearWorkingFolderOrigins() {
    std::lock_guard lock(gOriginLock);
    gOrigins.clear();
}

// ---- Working-folder pass

namespace {

std::optional<CaptureMgr::StorageFile> Companion(const CaptureMgr::StorageFolder& working, const std::string& name) {
    try {
        const auto item = working.TryGetItemAsync(name);
        if (!item || !item->IsOfType(Platform::Storage::StorageItemTypes::File)) return std::nullopt;
        return CaptureMgr::StorageFile(item->Path());
    } catch (...) {
        return std::nullopt;
    }
}

void RouteWithMetadata(const CaptureMgr::ProcessorRoutes& routes, const CaptureMgr::StorageFile& file,
                       const CaptureMgr::Metadata& metadata) {
    const std::string type = Text::ToUpper(file.FileType());
    const auto& route = type == ".PDF" ? routes.Pdf : routes.Tif;
    if (route) route(file, metadata);
}

CaptureMgr::Metadata ReadSidecar(const std::function<CaptureMgr::Metadata(const CaptureMgr::StorageFile&)>& reader,
                                 const CaptureMgr::StorageFile& sidecar) {
    return reader ? reader(sidecar) : std::nullopt;
}

// What a Canon image and its ".imageinfo" sidecar share once the intake's tag is taken out:
// "X_-canon-_.JPG" and "X.JPG_-canon-_.imageinfo" (or "X_-canon-_.JPG.imageinfo") both give
// "x.jpg", in whatever case the camera wrote the extension.
std::string CanonPairKey(const CaptureMgr::StorageFile& file, bool isSidecar) {
    std::string key = Text::ToLower(isSidecar ? file.DisplayName() : file.Name());
    static const std::string kTag = "_-canon-_";
    for (size_t at; (at = key.find(kTag)) != std::string::npos;) key.erase(at, kTag.size());
    return key;
}

// Images and sidecars of the pairing stage waiting for their partner, by path: when a pass
// first met them without it.
std::mutex gPairWaitLock;
std::map<std::string, Clock::SteadyTime> gPairWaits;

bool Exists(const CaptureMgr::StorageFile& file) {
    std::error_code ec;
    return std::filesystem::is_regular_file(file.Path(), ec);
}

// True while the file may still wait for its partner (the first call starts the wait, and
// the pass is woken when it ends); false once the wait is over, which ends it.
bool StillWaiting(const CaptureMgr::StorageFile& file) {
    const auto now = Clock::Current()->SteadyNow();
    Clock::Duration left;
    {
        std::lock_guard lock(gPairWaitLock);
        const auto it = gPairWaits.try_emplace(file.Path().string(), now).first;
        left = it->second + CaptureMgr::SidecarWait - now;
        if (left <= Clock::Duration::zero()) {
            gPairWaits.erase(it);
            return false;
        }
    }
    CaptureMgr::WakeWorkingPassAfter(std::chrono::ceil<std::chrono::milliseconds>(left));
    return true;
}

void EndWaits(const CaptureMgr::StorageFile& a, const CaptureMgr::StorageFile& b) {
    std::lock_guard lock(gPairWaitLock);
    gPairWaits.erase(a.Path().string());
    gPairWaits.erase(b.Path().string());
}

// Waits of files that left the folder (paired, processed, taken by hand) are dropped.
void PruneWaits() {
    std::lock_guard lock(gPairWaitLock);
    for (auto it = gPairWaits.begin(); it != gPairWaits.end();) {
        std::error_code ec;
        if (!std::filesystem::exists(it->first, ec)) it = gPairWaits.erase(it);
        else ++it;
    }
}

// A sidecar whose image did not come: kept for support staff under a name no pass lists,
// rather than deleted unread or met by every pass for ever.
void SetOrphanAside(const CaptureMgr::StorageFile& sidecar) {
    const std::string name = sidecar.Name();
    std::string setAsideAs = "(unavailable)";
    std::string failure;
    try {
        CaptureMgr::StorageFile aside = sidecar;
        aside.RenameAsync("ORPHAN_" + name + ".err", NameCollisionOption::GenerateUniqueName);
        setAsideAs = aside.Name();
    } catch (...) {
        failure = " " + Describe(std::current_exception());
    }
    CaptureMgr::AppendCapturePipelineDiagnosticAsync(
        "sidecar-orphan-set-aside", "ProcessWorkingFolder set a sidecar aside whose image did not arrive within " +
                                        std::to_string(CaptureMgr::SidecarWait.count()) + " s. workingFile=" + name +
                                        " setAsideAs=" + setAsideAs + failure);
}

bool IsOptopolImage(const CaptureMgr::StorageFile& f) {
    const std::string type = Text::ToUpper(f.FileType());
    return (FileKinds::IsPdf(type) || FileKinds::IsTiff(type)) &&
           Contains(Text::ToUpper(f.DisplayName()), "_-OPTOPOL-_");
}

// Pairs an image with its sidecar; true when the pair was handled, or when the file waits
// for its partner or was set aside without it. partner names the sidecar or image for a
// caller that must set both aside.
bool PairingStage(const CaptureMgr::StorageFile& file, const std::vector<CaptureMgr::StorageFile>& workingFiles,
                  const CaptureMgr::StorageFolder& working, const CaptureMgr::ProcessorRoutes& routes,
                  const CaptureMgr::PipelineServices& services, std::optional<CaptureMgr::StorageFile>& partner,
                  std::vector<std::string>& readSidecars) {
    const std::string fileName = file.DisplayName();
    const std::string fileType = Text::ToUpper(file.FileType());
    const std::string upper = Text::ToUpper(fileName);
    const bool isImage = FileKinds::IsPdf(fileType) || FileKinds::IsTiff(fileType);
    const bool iseries = Contains(upper, "_-ISERIES-_");
    const bool optopol = !iseries && Contains(upper, "_-OPTOPOL-_");
    const bool canon = !iseries && !optopol && Contains(upper, "_-CANON-_");
    if (iseries || optopol) {
        const auto& reader = iseries ? routes.Xml : routes.OptopolXml;
        if (isImage) {
            std::optional<CaptureMgr::StorageFile> sidecar;
            if (iseries) {
                sidecar = Companion(working, fileName + ".XML");
            } else {
                const std::string prefix = DataExtraction::BuildOptopolXmlFilenamePrefix(fileName);
                // Only the export's XML: a PDF or TIFF of the same exam shares the prefix too.
                for (const auto& f : workingFiles)
                    if (!(f == file) && DataExtraction::HasOptopolXmlFilenamePrefix(f.Name(), prefix) &&
                        Text::ToUpper(f.FileType()) == ".XML" &&
                        f.IsAvailable()) {
                        sidecar = f;
                        break;
                    }
            }
            if (!sidecar) {
                // Another image of the exam read its export in this pass: none will come.
                if (optopol) {
                    const std::string prefix = DataExtraction::BuildOptopolXmlFilenamePrefix(fileName);
                    for (const auto& name : readSidecars)
                        if (DataExtraction::HasOptopolXmlFilenamePrefix(name, prefix)) return false;
                }
                return StillWaiting(file); // once the wait is over it goes on alone
            }
            EndWaits(file, *sidecar);
            readSidecars.push_back(sidecar->Name());
            partner = sidecar;
            RouteWithMetadata(routes, file, ReadSidecar(reader, *sidecar));
            return true;
        }
        if (fileType == ".XML") {
            auto image = Companion(working, fileName + ".PDF");
            if (!image) image = Companion(working, fileName + ".TIFF");
            if (!image) {
                if (!Exists(file)) return true; // read with its image earlier in this pass
                // An image that finds this sidecar from its own side pairs it when met.
                bool imageComes = iseries && Companion(working, fileName + ".TIF").has_value();
                for (const auto& f : workingFiles) {
                    if (imageComes || !optopol) break;
                    imageComes = !(f == file) && IsOptopolImage(f) && f.IsAvailable() &&
                                 DataExtraction::HasOptopolXmlFilenamePrefix(
                                     file.Name(), DataExtraction::BuildOptopolXmlFilenamePrefix(f.DisplayName()));
                }
                if (!imageComes && !StillWaiting(file)) SetOrphanAside(file);
                return true;
            }
            if (WaitsAfterDeferral(*image)) return true; // the sidecar waits out the pause with its image
            EndWaits(file, *image);
            partner = image;
            RouteWithMetadata(routes, *image, ReadSidecar(reader, file));
            return true;
        }
        return false;
    }
    if (!canon) return false;
    services.UpdateLiveTower(true, "Matching Canon Images", false);
    const bool isSidecar = fileType == ".IMAGEINFO";
    if (isSidecar || fileType == ".JPG") {
        const std::string key = CanonPairKey(file, isSidecar);
        for (const auto& other : workingFiles) {
            if (other == file) continue;
            const std::string otherType = Text::ToUpper(other.FileType());
            const bool otherIsSidecar = otherType == ".IMAGEINFO";
            if (otherIsSidecar == isSidecar) continue;
            if (!otherIsSidecar && otherType != ".JPG") continue;
            if (CanonPairKey(other, otherIsSidecar) != key || !other.IsAvailable()) continue;
            const auto& image = isSidecar ? other : file;
            const auto& sidecar = isSidecar ? file : other;
            // An image the import put off is not taken through its sidecar before its pause
            // has passed: the sidecar waits with it.
            if (WaitsAfterDeferral(image)) return true;
            partner = other;
            EndWaits(file, other);
            const auto metadata = ReadSidecar(routes.ImageInfo, sidecar);
            if (routes.Img) routes.Img(image, metadata);
            // An image the import put off (the disk refused it) is taken again after the
            // pause, with its sidecar: the angiography time and capture date are only there.
            if (WaitsAfterDeferral(image)) return true;
            try {
                CaptureMgr::StorageFile(sidecar).DeleteAsync(StorageDeleteOption::PermanentDelete);
            } catch (...) {
            }
            return true;
        }
    }
    services.UpdateLiveTower(false, std::string(), false);
    if (!Exists(file)) return false; // a sidecar read with its image earlier in this pass
    if (fileType == ".JPG") return StillWaiting(file);
    // Only a sidecar of a ".JPG" ever finds its image; the others go on as before.
    const std::string key = CanonPairKey(file, true);
    if (isSidecar && key.size() > 4 && key.compare(key.size() - 4, 4, ".jpg") == 0) {
        if (!StillWaiting(file)) SetOrphanAside(file);
        return true;
    }
    return false;
}

void DispatchStage(CaptureMgr::StorageFile file, const CaptureMgr::StorageFolder& working,
                   const CaptureMgr::ProcessorRoutes& routes) {
    const std::string name = file.Name();
    if (!Companion(working, name)) {
        try {
            file.RenameAsync("UNAVAIL_" + name + ".err", NameCollisionOption::GenerateUniqueName);
        } catch (...) {
        }
        return;
    }
    const std::string type = Text::ToUpper(file.FileType());
    if (type == ".PRN") {
        if (routes.Prn) routes.Prn(file);
    } else if (type == ".NIKON" || type == ".CANON") {
        if (routes.CameraCmd) routes.CameraCmd(file);
        else CaptureMgr::ProcessNewCameraCmdAsync(file.Path());
    } else if (type == ".PDF") {
        if (routes.Pdf) routes.Pdf(file, std::nullopt);
    } else if (FileKinds::IsBitmap(type) || type == ".AVI" || type == ".MP4") {
        if (routes.Img) routes.Img(file, std::nullopt);
    } else if (FileKinds::IsTiff(type)) {
        if (routes.Tif) routes.Tif(file, std::nullopt);
    } else if (type == ".DCM") {
        if (routes.Dicom) routes.Dicom(file);
    } else if (type == ".PRE" || type == ".IMAGEINFO") {
        try {
            file.DeleteAsync(StorageDeleteOption::PermanentDelete);
        } catch (...) {
        }
    } else {
        std::string failure;
        try {
            // An older leftover of the same name keeps its content.
            file.RenameAsync("UNSUP_" + name + ".err", NameCollisionOption::GenerateUniqueName);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!Text::IsBlank(failure) || App::aDebug.load())
            Utils::StartWriteErrorLog(Utils::ErrorCategory::FileSystem, failure,
                                      "ProcessWorkingFolder: renaming UNSUPPORTED filetype received in inbox " + name);
    }
}

// A file whose processor failed would be met first by every later pass and hold back the
// files behind it: it goes aside under a name no pass lists, with the sidecar it was paired with.
void SetAside(const CaptureMgr::StorageFile& file, const std::optional<CaptureMgr::StorageFile>& partner,
              std::exception_ptr failure) {
    std::string setAsideAs = "(unavailable)";
    for (auto f : {std::optional<CaptureMgr::StorageFile>(file), partner}) {
        if (!f) continue;
        std::error_code ec;
        if (!std::filesystem::exists(f->Path(), ec)) continue;
        try {
            const std::string original = f->Name();
            f->RenameAsync(original + ".err", NameCollisionOption::GenerateUniqueName);
            if (original == file.Name()) setAsideAs = f->Name();
        } catch (...) {
        }
    }
    CaptureMgr::AppendCapturePipelineDiagnosticAsync(
        "process-working-folder-event-exception",
        "ProcessWorkingFolder set a working file aside after its import failed. workingFile=" + file.Name() +
            " setAsideAs=" + setAsideAs + " " + Describe(failure));
    Utils::StartWriteErrorLog(Utils::ErrorCategory::FileSystem, CaptureMgr::ExceptionMessage(failure),
                              "ProcessWorkingFolder: import failed, file set aside " + file.Name());
}

// The listed files whose pause has not passed yet; the notes of files that left the folder,
// or whose pause is over, are dropped.
std::set<std::string> DeferredWorkingFiles(const std::vector<CaptureMgr::StorageFile>& listed) {
    const auto now = Clock::Current()->SteadyNow();
    std::set<std::string> names;
    for (const auto& f : listed) names.insert(f.Path().string());
    std::set<std::string> waiting;
    std::lock_guard lock(gWorkingDeferLock);
    for (auto it = gWorkingDeferred.begin(); it != gWorkingDeferred.end();) {
        if (!names.count(it->first) || now >= it->second) {
            it = gWorkingDeferred.erase(it);
        } else {
            waiting.insert(it->first);
            ++it;
        }
    }
    return waiting;
}

// True when the pass leaves file as the leftover of an import: its delete is tried once
// more. A file changed since it was imported is forgotten here and taken as a new one.
bool LeftoverOfImport(CaptureMgr::StorageFile file) {
    ImportedLeftover note;
    {
        std::lock_guard lock(gImportedLock);
        const auto it = gImported.find(file.Path().string());
        if (it == gImported.end()) return false;
        note = it->second;
    }
    if (note.asImported) {
        std::optional<Platform::Storage::BasicProperties> now;
        try {
            now = file.GetBasicPropertiesAsync();
        } catch (...) {
            return true; // not readable now: judged at the next pass
        }
        if (now->Size != note.asImported->Size || now->DateModified != note.asImported->DateModified) {
            std::lock_guard lock(gImportedLock);
            gImported.erase(file.Path().string());
            return false;
        }
    }
    try {
        file.DeleteAsync(StorageDeleteOption::PermanentDelete);
    } catch (...) {
        std::error_code ec;
        if (std::filesystem::exists(file.Path(), ec)) return true;
    }
    {
        std::lock_guard lock(gImportedLock);
        gImported.erase(file.Path().string());
    }
    RoadJournal::ImportDone(note.id);
    return true;
}

} // namespace

void CaptureMgr::KeepImportedWorkingFile(const StorageFile& file, const Platform::Runtime::Guid& id,
                                         const std::optional<Platform::Storage::BasicProperties>& asImported) {
    std::lock_guard lock(gImportedLock);
    gImported[file.Path().string()] = ImportedLeftover{id, asImported};
}

void CaptureMgr::DeferWorkingFile(const StorageFile& file) {
    {
        std::lock_guard lock(gWorkingDeferLock);
        gWorkingDeferred[file.Path().string()] = Clock::Current()->SteadyNow() + IntakeRetryPause;
    }
    WakeWorkingPassAfter(std::chrono::duration_cast<std::chrono::milliseconds>(IntakeRetryPause));
}

void CaptureMgr::KeepForALaterPass(const StorageFile& file) {
    const auto working = WorkingFolder();
    if (!working) throw std::runtime_error("The image is not saved: the working folder is not set up.");
    std::error_code ec;
    if (std::filesystem::equivalent(file.Path().parent_path(), working->Path(), ec)) {
        DeferWorkingFile(file);
        return;
    }
    StorageFile moved = file;
    try {
        moved.MoveAsync(*working, file.Name(), NameCollisionOption::GenerateUniqueName);
    } catch (const std::exception& e) {
        throw std::runtime_error("The image is not saved, and it could not be kept for a later try: " +
                                 std::string(e.what()));
    }
    try {
        // A power cut that takes the new name back leaves the file where it was, for the
        // start's sweep of camera photos and picked copies.
        Platform::Storage::GroupedSync::FlushFolder(working->Path());
    } catch (...) {
    }
    AppendCapturePipelineDiagnosticAsync("import-kept-for-later-pass",
                                         "An import the disk refused was moved into the working folder for a later pass. " +
                                             BuildStorageFileDiagnosticAsync("kept", moved));
    DeferWorkingFile(moved);
}

void CaptureMgr::ProcessWorkingFolder() {
    if (!WaitForRoadRecovery(+[] {
            if (!WatchStopped()) CaptureMgr::WorkingFolderContentsChanged();
        }))
        return;
    const auto services = Services();
    if (App::aLimitConcurrentUploads.load() && services.IsBackgroundTransferUploading()) {
        if (ShouldWriteThrottledDiagnostic(sLastBackgroundUploadGateDiagnosticAt))
            AppendCapturePipelineDiagnosticAsync(
                "background-upload-gate", "ProcessWorkingFolder returned because concurrent upload limiting is enabled "
                                          "and Windows reports an active background upload.");
        services.UpdateLiveTower(true, "Uploading...", false);
        return;
    }
    const auto working = WorkingFolder();
    if (!working) {
        AppendCapturePipelineDiagnosticAsync("working-folder-missing",
                                             "ProcessWorkingFolder returned because the app working folder reference is null.");
        return;
    }
    if (!TryClaimWorker()) {
        if (ShouldWriteThrottledDiagnostic(sLastWorkerBusyDiagnosticAt))
            AppendCapturePipelineDiagnosticAsync(
                "worker-busy", "ProcessWorkingFolder returned because another working-folder pass is still marked active.");
        return;
    }
    WorkerMark mark{WorkerMark::Adopt{}};
    if (WorkingPassListsHookForTesting) WorkingPassListsHookForTesting();
    std::shared_ptr<StorageFileQueryResult> query;
    {
        // The query and its watch are kept from pass to pass while they are over the same
        // folder: a backlog runs a pass after every few files, and each new watch would
        // cost the kernel's tear-down of the one before it, far more than the pass itself.
        std::lock_guard lock(gQueryLock);
        if (!gWatchStopped && gWorkingFileQuery && gWorkingFileToken && gWorkingFileQueryFolder &&
            gWorkingFileQuery->Folder().Path() == working->Path() && gWorkingFileQueryFolder->StillAt(working->Path())) {
            query = gWorkingFileQuery;
        } else {
            auto held = std::make_unique<HeldFolder>(working->Path());
            query = std::make_shared<StorageFileQueryResult>(*working, PipelineQueryOptions(FolderDepth::Shallow));
            if (!gWatchStopped) {
                if (gWorkingFileQuery && gWorkingFileToken) gWorkingFileQuery->RemoveContentsChanged(gWorkingFileToken);
                gWorkingFileQuery = query;
                gWorkingFileQueryFolder = std::move(held);
                gWorkingFileToken = query->AddContentsChanged([] { StartBackgroundRun(WorkingFolderContentsChanged); });
            }
        }
    }
    auto workingFiles = query->GetFilesAsync();
    if (App::aProcessNewestFirst.load()) std::reverse(workingFiles.begin(), workingFiles.end());
    const auto routes = Processors();
    const auto deferred = DeferredWorkingFiles(workingFiles);
    std::vector<std::string> readSidecars;
    for (const auto& file : workingFiles) {
        if (deferred.count(file.Path().string())) continue;
        if (LeftoverOfImport(file)) continue;
        if (HeldByAnAccept(file)) continue;
        std::optional<StorageFile> partner;
        RoadJournal::ProcessingBegins(file);
        try {
            if (App::aAutoSave.load() &&
                PairingStage(file, workingFiles, *working, routes, services, partner, readSidecars)) {
                RoadJournal::ProcessingEnded();
                continue;
            }
            DispatchStage(file, *working, routes);
        } catch (...) {
            SetAside(file, partner, std::current_exception());
        }
        RoadJournal::ProcessingEnded();
    }
    PruneWaits();
}

void CaptureMgr::WakeWorkingPassAfter(std::chrono::milliseconds span) {
    span = std::max(span, std::chrono::milliseconds(0));
    const auto now = Clock::Current()->SteadyNow();
    const auto at = now + span;
    {
        std::lock_guard lock(gWakeLock);
        if (gWakeAt && *gWakeAt >= now && *gWakeAt <= at) return; // the pass it starts asks again
        gWakeAt = at;
    }
    Services().RunLater(span, [at] {
        {
            std::lock_guard lock(gWakeLock);
            if (gWakeAt != at) return; // dropped by a stop, or replaced by an earlier wake
            gWakeAt.reset();
        }
        {
            std::lock_guard lock(gQueryLock);
            if (gWatchStopped) return;
        }
        // A pass still going may already have passed the waiting file.
        if (IsWorkerWorking()) WakeWorkingPassAfter(std::chrono::seconds(1));
        else WorkingFolderContentsChanged();
    });
}

void CaptureMgr::WorkingFolderContentsChanged() {
    if (isWatcherWorking.load()) return;
    try {
        ProcessWorkingFolder();
    } catch (...) {
        // The pass's own mark was released on its way out.
        AppendCapturePipelineDiagnosticAsync("process-working-folder-event-exception",
                                             "WorkingFolderContentsChanged caught an exception and reset the worker flag. " +
                                                 Describe(std::current_exception()));
    }
}

} // namespace TalWinRT
