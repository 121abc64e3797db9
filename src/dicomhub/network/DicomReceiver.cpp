/*
 * Runs the life of the process's DICOM listener: it starts, stops and restarts one association
 * server, publishes a status snapshot at each step, and hands each accepted association to a
 * CStoreSCP on the server's worker thread. The settings source, capture pipeline, service handlers
 * and limits sit in one shared record that can be changed while associations run. Associations
 * pass their staged intakes to a settling queue that works in batches on the thread pool. A start
 * first repairs and hands in what an earlier run left, and only then binds the port. A stop goes
 * the other way: associations end first, then the queue is drained, then the services' background
 * work is stopped.
 */
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/repository/LocalDicomIntakeFiles.h"

#include "dicomhub/network/DicomAssociationServer.h"
#include "dicomhub/network/DicomConfigListenerSettingsSource.h"
#include "dicomhub/network/DicomReceiverAppSettings.h"
#include "dicomhub/network/DicomReceiverCStoreSCP.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "model/Utils.h"
#include "platform/runtime/ThreadPool.h"
#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "platform/storage/ApplicationData.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <system_error>
#include <thread>

namespace TalWinRT {

namespace {

// Everything here is read and written under Mutex. The getters copy a shared_ptr out, so a caller
// works without the lock and keeps its object alive even if a setter replaces it meanwhile.
// Settings and App are never null, as their setters fall back to the defaults; Capture and
// RestartDelay may be empty.
struct Neighbours {
    std::mutex Mutex;
    std::shared_ptr<IDicomListenerSettingsSource> Settings = std::make_shared<DicomConfigListenerSettingsSource>();
    std::shared_ptr<IDicomReceiverAppSettings> App = std::make_shared<DicomReceiverAppSettings>();
    std::shared_ptr<IDicomReceiveCapturePipeline> Capture;
    std::map<DicomServiceKind, std::shared_ptr<IDicomServiceHandler>> Services;
    DicomReceiver::DelayFunction RestartDelay;
    DicomAssociationServer::Options Limits;
};

Neighbours& TheNeighbours() {
    static Neighbours n;
    return n;
}

// Also runs during static initialisation to fill mLastStatus, so LastStatus has a snapshot to
// return before any start.
std::shared_ptr<const DicomReceiver::ListenerStatus> InitialStatus() {
    DicomReceiver::ListenerStatus s;
    s.State = DicomReceiver::ListenerState::Stopped;
    s.Message = "DICOM server not started.";
    s.Details = "The DICOM listener has not been started yet.";
    return std::make_shared<const DicomReceiver::ListenerStatus>(std::move(s));
}

std::mutex& InstanceLock() {
    static std::mutex lock;
    return lock;
}

std::unique_ptr<DicomReceiver>& InstanceSlot() {
    static std::unique_ptr<DicomReceiver> slot;
    return slot;
}

std::string OrNa(const std::optional<std::string>& s) {
    return s && !s->empty() ? *s : std::string("n/a");
}

} // namespace

// Held for the whole of a start, stop or restart, so the port and count getters wait until it is
// over. Code on an association's worker thread must not take it: a stop holds it while waiting for
// those workers.
std::mutex DicomReceiver::mServerLock;
// Readers take the current immutable snapshot without mServerLock, so a status can be shown while
// a slow start or stop is under way.
std::atomic<std::shared_ptr<const DicomReceiver::ListenerStatus>> DicomReceiver::mLastStatus{InitialStatus()};
std::atomic<bool> DicomReceiver::isRunning{false};

DicomReceiver::DicomReceiver() = default;

DicomReceiver::~DicomReceiver() {
    DisposeCurrentServer();
}

DicomReceiver& DicomReceiver::Instance() {
    // The neighbours outlive the instance, whose end stops the server and its services.
    TheNeighbours();
    std::lock_guard lock(InstanceLock());
    auto& slot = InstanceSlot();
    if (!slot) {
        slot.reset(new DicomReceiver());
    }
    return *slot;
}

// The slot is emptied under InstanceLock but the server is stopped after that lock is released, so
// a call to Instance() does not wait for the associations to end.
void DicomReceiver::ResetInstance() {
    std::unique_ptr<DicomReceiver> old;
    {
        std::lock_guard lock(InstanceLock());
        old = std::move(InstanceSlot());
    }
    if (old) {
        std::lock_guard serverLock(mServerLock);
        // Done here under mServerLock; the destructor then finds no server and returns at once.
        old->DisposeCurrentServer();
    }
    old.reset();
    mLastStatus.store(InitialStatus());
    isRunning = false;
}

// Null brings back the default source. An operation that already fetched the old source finishes
// with it.
void DicomReceiver::SetSettingsSource(std::shared_ptr<IDicomListenerSettingsSource> source) {
    auto& n = TheNeighbours();
    std::lock_guard lock(n.Mutex);
    n.Settings = source ? std::move(source) : std::make_shared<DicomConfigListenerSettingsSource>();
}

void DicomReceiver::SetAppSettings(std::shared_ptr<IDicomReceiverAppSettings> settings) {
    auto& n = TheNeighbours();
    std::lock_guard lock(n.Mutex);
    n.App = settings ? std::move(settings) : std::make_shared<DicomReceiverAppSettings>();
}

// Null is allowed and means there is no capture side: recovered intakes then go back to the
// repository, and the listener does not report congestion.
void DicomReceiver::SetCapturePipeline(std::shared_ptr<IDicomReceiveCapturePipeline> pipeline) {
    auto& n = TheNeighbours();
    std::lock_guard lock(n.Mutex);
    n.Capture = std::move(pipeline);
}

namespace {

// Sealed intakes waiting to be settled, from every association.
struct IntakeSettler {
    std::mutex Lock;
    std::condition_variable Idle;
    std::vector<LocalDicomRepositoryService::StagedIntake> Pending;
    // Raised under Lock by whoever takes on running SettlePending, and lowered only there once the
    // queue is found empty. This keeps it to one settling at a time.
    bool Posted = false; // a settling is queued or running
};
IntakeSettler& TheSettler() {
    static IntakeSettler s;
    return s;
}
// Enough staged records for one settling while an association goes on.
constexpr size_t kSettleBatch = 1024;

void Settle(const std::vector<LocalDicomRepositoryService::StagedIntake>& batch) {
    try {
        if (const auto pipeline = DicomReceiver::CapturePipeline()) {
            // The flush comes before the settling, and if it throws the settling is skipped, so no
            // staged record is settled ahead of the flush of its hand-in.
            pipeline->FlushHandIns();
        }
        LocalDicomRepositoryService::SettleStagedIntakes(batch);
    } catch (const std::exception& ex) {
        // The staged records stay: the next start's repair settles them.
        App::AppendSupportDiagnosticAsync("DicomReceive",
                                          "stage=c-store-settle-failed count=" + std::to_string(batch.size()), &ex);
    }
}

// Runs until the queue is empty, so intakes added while one batch is being settled are taken in
// the next round without another post.
void SettlePending() {
    auto& s = TheSettler();
    for (;;) {
        std::vector<LocalDicomRepositoryService::StagedIntake> batch;
        {
            std::lock_guard lock(s.Lock);
            // The swap keeps the lock short: the slow settling runs outside it, and associations
            // can go on queueing.
            batch.swap(s.Pending);
            if (batch.empty()) {
                // Lowered under the same lock as the empty check. An intake added just before is
                // seen by this loop, and one added just after finds the flag down and can post
                // again; with a gap between the two steps it could be left lying.
                s.Posted = false;
                s.Idle.notify_all();
                return;
            }
        }
        Settle(batch);
    }
}

// Settles what is queued and waits for a settling under way: a stopped listener leaves
// no work behind on the pool.
void DrainSettling() {
    auto& s = TheSettler();
    std::unique_lock lock(s.Lock);
    // Fewer intakes than a batch may be waiting with nothing posted, for example 10 of 1024. They
    // are settled on this thread, which first takes the role by raising Posted and lets go of the
    // lock that SettlePending needs.
    if (!s.Posted && !s.Pending.empty()) {
        s.Posted = true;
        lock.unlock();
        SettlePending();
        lock.lock();
    }
    // A settling that was posted but has not begun also counts as under way, so this waits for the
    // pool to run it.
    s.Idle.wait(lock, [&] { return !s.Posted; });
}

} // namespace

// Queues the intakes and posts a settling when a batch is full or `now` is set. With nothing
// posted and 1023 waiting, one more intake brings the count to 1024 and posts; with `now` a single
// one is enough. While Posted is up nothing more is posted, since the running loop will take the
// new ones.
void DicomReceiver::SettleIntakesLater(std::vector<LocalDicomRepositoryService::StagedIntake> intakes, bool now) {
    auto& s = TheSettler();
    bool post = false;
    {
        std::lock_guard lock(s.Lock);
        for (auto& i : intakes) {
            s.Pending.push_back(std::move(i));
        }
        if (!s.Posted && !s.Pending.empty() && (now || s.Pending.size() >= kSettleBatch)) {
            s.Posted = true;
            post = true;
        }
    }
    // Posted is already up here, so if the pool refuses the task this thread must do it; otherwise
    // DrainSettling would wait for ever. The lock has been released, because SettlePending takes
    // it.
    if (post && !Platform::Runtime::ThreadPool::Default()->Post(SettlePending)) {
        SettlePending(); // the pool is stopping: settled here
    }
}

// Takes the repository's recovered intakes, makes sure each has its file in the working folder and
// queues it with the capture pipeline. Those queued are settled at the end; the others go back to
// the repository, where a later start can take them again.
void DicomReceiver::HandInRecoveredIntakes() {
    namespace fs = std::filesystem;
    auto repository = LocalDicomRepositoryService::Instance();
    auto recovered = repository->TakeRecoveredIntakes();
    if (recovered.empty()) {
        return;
    }
    const auto pipeline = CapturePipeline();
    if (!pipeline) {
        // Taking them emptied the repository's list, so without a pipeline the whole list is
        // returned rather than lost.
        repository->ReturnRecoveredIntakes(std::move(recovered));
        return;
    }
    const fs::path working = AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath()).Working;
    std::vector<LocalDicomRepositoryService::StagedIntake> settle;
    LocalDicomRepositoryService::RecoveredIntakes waiting;
    for (auto& intake : recovered) {
        std::string failure;
        bool queued = false;
        // Caught for each intake, so one unreadable file neither stops the others nor fails the
        // start.
        try {
            const fs::path workingFile = working / intake.WorkingFileName;
            std::error_code ec;
            // A working file already in place is used as it is. If the check itself fails it
            // counts as absent, and the link below finds out.
            if (!fs::exists(workingFile, ec)) {
                // Through the intake's file operations, as every other step of the road.
                LocalDicomIntakeFiles::CreateFolders(working);
                // EEXIST means the file is there after all, which is as good as a new link. Any
                // other error falls back to a copy. Nothing may come between the link and the
                // reading of errno.
                if (LocalDicomIntakeFiles::Current().Link(intake.StagedFile.c_str(), workingFile.c_str()) != 0 &&
                    errno != EEXIST) {
                    // As the listener's own hand-in does where the working folder is another
                    // file system's (a mount, a symbolic link).
                    LocalDicomIntakeFiles::CopyIntoPlace(intake.StagedFile, workingFile);
                }
            }
            queued = pipeline->TryQueueWorkingFolderProcessFromDicomReceive(
                intake.WorkingFileName, intake.SopInstanceUid, intake.StudyInstanceUid, intake.RequestorAETitle,
                failure);
        } catch (const std::exception& ex) {
            failure = ex.what();
        }
        App::AppendSupportDiagnosticAsync(
            "DicomReceive", "stage=c-store-recovered-hand-in sopInstanceUid=" + intake.SopInstanceUid +
                                " workingFile=" + intake.WorkingFileName +
                                " detail=" + (queued ? std::string("working-folder-trigger-queued") : failure));
        if (queued) {
            settle.push_back({intake.StagedFile, intake.RetainedFile});
        } else {
            // Moved only after the log line above has used its fields.
            waiting.push_back(std::move(intake));
        }
    }
    if (!waiting.empty()) {
        repository->ReturnRecoveredIntakes(std::move(waiting));
    }
    // Settled before anything is received.
    Settle(settle);
}

// A null handler removes the service. An association that already fetched the old handler keeps it
// until it lets go.
void DicomReceiver::SetServiceHandler(DicomServiceKind kind, std::shared_ptr<IDicomServiceHandler> handler) {
    auto& n = TheNeighbours();
    std::lock_guard lock(n.Mutex);
    if (handler) {
        n.Services[kind] = std::move(handler);
    } else {
        n.Services.erase(kind);
    }
}

std::shared_ptr<IDicomServiceHandler> DicomReceiver::ServiceHandler(DicomServiceKind kind) {
    auto& n = TheNeighbours();
    std::lock_guard lock(n.Mutex);
    const auto it = n.Services.find(kind);
    return it == n.Services.end() ? nullptr : it->second;
}

std::shared_ptr<IDicomListenerSettingsSource> DicomReceiver::SettingsSource() {
    auto& n = TheNeighbours();
    std::lock_guard lock(n.Mutex);
    return n.Settings;
}

std::shared_ptr<IDicomReceiverAppSettings> DicomReceiver::AppSettings() {
    auto& n = TheNeighbours();
    std::lock_guard lock(n.Mutex);
    return n.App;
}

std::shared_ptr<IDicomReceiveCapturePipeline> DicomReceiver::CapturePipeline() {
    auto& n = TheNeighbours();
    std::lock_guard lock(n.Mutex);
    return n.Capture;
}

// Takes effect at the next start, as a running server has its own copy. Address and Port given
// here are not used: the start sets both from the listener settings.
void DicomReceiver::SetListenerLimits(const DicomAssociationServer::Options& limits) {
    auto& n = TheNeighbours();
    std::lock_guard lock(n.Mutex);
    n.Limits = limits;
}

DicomAssociationServer::Options DicomReceiver::ListenerLimits() {
    auto& n = TheNeighbours();
    std::lock_guard lock(n.Mutex);
    return n.Limits;
}

namespace {
DicomReceiver::AnswerHook gAnswerHook;
}

void DicomReceiver::SetAnswerHookForTesting(AnswerHook hook) { gAnswerHook = std::move(hook); }

void DicomReceiver::BeforeAnswer(const std::string& sopInstanceUid, uint16_t status) {
    if (gAnswerHook) {
        gAnswerHook(sopInstanceUid, status);
    }
}

void DicomReceiver::SetRestartDelayForTesting(DelayFunction delay) {
    auto& n = TheNeighbours();
    std::lock_guard lock(n.Mutex);
    n.RestartDelay = std::move(delay);
}

std::shared_ptr<const DicomReceiver::ListenerStatus> DicomReceiver::LastStatus() {
    return mLastStatus.load();
}

// True only when the traffic limit is switched on, a pipeline is set and its worker is busy. With
// the limit off the pipeline is not asked at all.
bool DicomReceiver::IsTemporarilyCongested() {
    auto app = AppSettings();
    if (!app || !app->LimitDicomTraffic()) {
        return false;
    }
    auto capture = CapturePipeline();
    return capture && capture->IsWorkerWorking();
}

std::string DicomReceiver::StateName(ListenerState state) {
    switch (state) {
        case ListenerState::Stopped: return "Stopped";
        case ListenerState::Starting: return "Starting";
        case ListenerState::Running: return "Running";
        case ListenerState::Failed: return "Failed";
    }
    // Reached only by a value outside the enum, which is then shown as its number.
    return std::to_string(static_cast<int32_t>(state));
}

// 0 means that there is no server, not that the system was asked to choose a port.
int DicomReceiver::BoundPort() const {
    std::lock_guard lock(mServerLock);
    return server ? server->Port() : 0;
}

int DicomReceiver::ActiveAssociationCount() const {
    std::lock_guard lock(mServerLock);
    return server ? server->ActiveAssociationCount() : 0;
}

int DicomReceiver::PendingConnectionCount() const {
    std::lock_guard lock(mServerLock);
    return server ? server->PendingConnectionCount() : 0;
}

// Publishes the status before it returns, in spite of its name, and gives the caller a copy of
// what it published.
DicomReceiver::ListenerStatus DicomReceiver::SetStatusAsync(ListenerState state, const std::string& message,
                                                            const std::optional<std::string>& ipAddress, int32_t port,
                                                            const std::optional<std::string>& aeTitle,
                                                            const std::optional<std::string>& details,
                                                            const std::exception* ex, bool logToSupport) {
    ListenerStatus status;
    status.State = state;
    status.Message = message;
    status.Details = details;
    status.IPAddress = ipAddress;
    status.Port = port;
    status.AETitle = aeTitle;
    auto published = std::make_shared<const ListenerStatus>(status);
    mLastStatus.store(published);
    // Set after the snapshot is stored, so that a thread seeing the flag rise finds the Running
    // status already there.
    isRunning = state == ListenerState::Running;
    if (logToSupport) {
        App::AppendSupportDiagnosticAsync(
            "DicomServer",
            fmt::format("{}: {} | ipAddress={} | port={} | aeTitle={} | details={}", StateName(state), message,
                        OrNa(ipAddress), port, OrNa(aeTitle), OrNa(details)),
            ex);
    }
    return *published;
}

// Does nothing without a server, so the start and its failure path may both call it. Start,
// StopAsync, Restart and ResetInstance come here with mServerLock held.
void DicomReceiver::DisposeCurrentServer() {
    if (!server) {
        return;
    }
    // Without its server the listener is down, whatever its last status said; a restart
    // that fails after this point must not look like a running listener.
    isRunning = false;
    try {
        // Stop returns once the workers are gone, so no association can queue another intake after
        // the drain below.
        server->Stop();
    } catch (...) {
    }
    try {
        server.reset();
    } catch (...) {
    }
    server.reset();
    DrainSettling();
    // No association runs now; what a service still does in the background for one (a cloud
    // ask nobody waits for) ends here, or is left within the service's bound, rather than
    // run on while the process ends under it.
    std::vector<std::shared_ptr<IDicomServiceHandler>> services;
    {
        // The handlers are copied out so that the neighbours' lock is not held while a service
        // takes its time to stop.
        auto& n = TheNeighbours();
        std::lock_guard lock(n.Mutex);
        for (const auto& [kind, handler] : n.Services) {
            // One handler may be registered for several kinds; it is listed, and so stopped, once.
            if (std::find(services.begin(), services.end(), handler) == services.end()) {
                services.push_back(handler);
            }
        }
    }
    for (const auto& service : services) {
        // A service that throws must not keep the remaining ones from being stopped.
        try {
            service->StopBackgroundWork();
        } catch (...) {
        }
    }
}

DicomReceiver::ListenerStatus DicomReceiver::Start() {
    std::lock_guard lock(mServerLock);
    return StartCoreAsync();
}

DicomReceiver::ListenerStatus DicomReceiver::StopAsync(const std::optional<std::string>& details) {
    std::lock_guard lock(mServerLock);
    // Read before the new status replaces it, so that "stopped" still names the address, port and
    // AE title last used. The shared_ptr keeps the old snapshot alive.
    const auto last = mLastStatus.load();
    DisposeCurrentServer();
    return SetStatusAsync(ListenerState::Stopped, "DICOM server stopped.", last->IPAddress, last->Port, last->AETitle,
                          details, nullptr, true);
}

// mServerLock stays held through the pause, so no other start or stop can slip in between the old
// server and the new one.
DicomReceiver::ListenerStatus DicomReceiver::Restart() {
    std::lock_guard lock(mServerLock);
    DisposeCurrentServer();
    DelayFunction delay;
    {
        auto& n = TheNeighbours();
        std::lock_guard nl(n.Mutex);
        // Copied out so that the wait below does not block everyone who needs a neighbour.
        delay = n.RestartDelay;
    }
    // Give the peers of the old server a moment to see it go before the port is bound again.
    if (delay) {
        delay(std::chrono::milliseconds(1000));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    return StartCoreAsync();
}

// The caller holds mServerLock. A server already listening is left alone; otherwise the settings
// are loaded, leftovers are repaired and handed in, and a new server is bound. Exceptions from
// loading onwards end as a Failed status, not in the caller.
DicomReceiver::ListenerStatus DicomReceiver::StartCoreAsync() {
    auto settingsSource = SettingsSource();
    const auto inMemory = settingsSource->CurrentSettings();
    if (server && server->IsListening()) {
        return SetStatusAsync(ListenerState::Running, "DICOM server already listening.", server->Address(),
                              inMemory ? inMemory->Port : 0, inMemory ? inMemory->AETitle : std::nullopt);
    }
    // Clears away a server that exists but no longer listens.
    DisposeCurrentServer();
    // These defaults are what a failure message shows when the settings could not be loaded; from
    // then on the real values replace them.
    int32_t port = 11112;
    std::string address = "0.0.0.0";
    std::optional<std::string> aeTitle = inMemory ? inMemory->AETitle : std::nullopt;

    // Captures by reference, so the message names the address and port as known when the start
    // failed.
    auto fail = [&](const std::exception* ex, const std::string& what) {
        DisposeCurrentServer();
        const std::string message = fmt::format("DICOM server failed to start on {}:{}.", address, port);
        // A failing error log must not keep the Failed status from being published.
        try {
            Utils::WriteErrorLogAsync(ErrorCategory::Network, what, message);
        } catch (...) {
        }
        return SetStatusAsync(ListenerState::Failed, message, address, port, aeTitle, what, ex, true);
    };

    try {
        // The inbox is the capture side's: a share that is down or unset must not keep
        // modalities from sending, since received instances are retained by the hub first.
        SetStatusAsync(ListenerState::Starting, "Starting DICOM server...", std::nullopt, 0, aeTitle);

        const DicomListenerSettings settings = settingsSource->LoadDicomSettings();
        port = settings.Port;
        aeTitle = settings.AETitle;
        address = settings.UseIpv6 ? (settings.LoopbackOnly ? "::1" : "::")
                                   : (settings.LoopbackOnly ? "127.0.0.1" : "0.0.0.0");

        // Checked before the repair below: another server of this process on that port may be
        // receiving, and the sweep must not run beside it. This instance's own server was disposed
        // of above, so it cannot be the holder.
        if (DicomAssociationServer::IsPortHeldInProcess(port)) {
            return SetStatusAsync(ListenerState::Failed,
                                  fmt::format("DICOM server could not start because {}:{} is already in use.",
                                              address, port),
                                  address, port, aeTitle, "The requested IP and port are unavailable.", nullptr,
                                  true);
        }

        // What a crash left of earlier receptions is mended or swept before anything is
        // received: the sweep must never meet a reception in progress.
        LocalDicomRepositoryService::Instance()->RepairInterruptedRegistrationsAsync();
        HandInRecoveredIntakes();

        DicomAssociationServer::Options options = ListenerLimits();
        // Replaces whatever address the limits carry, so the status and the socket agree.
        options.Address = address;
        options.Port = port;
        // The constructor binds and listens, and throws when the port is held by another process;
        // the catch below turns that into a Failed status.
        server = std::make_unique<DicomAssociationServer>(
            options, [](T_ASC_Association* association, const DicomAssociationServer::Options& opts) {
                // Runs on the association's own worker thread and returns when the association is
                // over. The server frees the association after that, so nothing started here may
                // keep the pointer.
                CStoreSCP(association, opts).Run();
            });

        // The settings it listens with were saved by whoever changed them, before the restart.
        if (server && server->IsListening()) {
            // A registry that cannot be read does not stop the listener: it runs, and the problem
            // is given in the status details.
            return SetStatusAsync(ListenerState::Running,
                                  fmt::format("DICOM server listening on {}:{} with AE Title {}.", address, port,
                                              aeTitle.value_or("")),
                                  address, port, aeTitle, settingsSource->RegistryProblem(), nullptr, true);
        }
        DisposeCurrentServer();
        return SetStatusAsync(ListenerState::Failed, "DICOM server did not enter a listening state.", address, port,
                              aeTitle, "The listener factory returned a non-listening server.", nullptr, true);
    } catch (const std::exception& ex) {
        return fail(&ex, ex.what());
    } catch (...) {
        // Something thrown that is no std::exception has no text of its own, but still ends in a
        // Failed status.
        return fail(nullptr, "Unknown error.");
    }
}

} // namespace TalWinRT
