/*
 * Sends files to HTTP servers on a pool of worker threads and keeps a journal on disk, so that
 * uploads cut short by the end of the process are sent again by the next one. Starting an upload
 * lists it, journals it and queues it; a worker then waits for the network, sends the file and
 * records the outcome, telling followers at each step. Uploads, tasks and workers share one entry
 * per transfer, guarded by its own mutex. Locks are taken in the order service mutex, entry mutex,
 * journal mutex, and none is held while a handler runs.
 */
#include "platform/transfer/BackgroundTransfer.h"

#include "platform/net/NetworkInformation.h"
#include "platform/runtime/Clock.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <strings.h>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace Platform::Transfer {

using Net::HttpHeaders;
using Runtime::Guid;

// These names are also the journal's status values, so changing one makes entries written earlier
// read back as Error.
const char* BackgroundTransferStatusName(BackgroundTransferStatus status) {
    switch (status) {
    case BackgroundTransferStatus::Idle: return "Idle";
    case BackgroundTransferStatus::Running: return "Running";
    case BackgroundTransferStatus::PausedByApplication: return "PausedByApplication";
    case BackgroundTransferStatus::PausedCostedNetwork: return "PausedCostedNetwork";
    case BackgroundTransferStatus::PausedNoNetwork: return "PausedNoNetwork";
    case BackgroundTransferStatus::Completed: return "Completed";
    case BackgroundTransferStatus::Canceled: return "Canceled";
    case BackgroundTransferStatus::Error: return "Error";
    }
    return "Unknown";
}

bool IsEnded(BackgroundTransferStatus status) {
    return status == BackgroundTransferStatus::Completed || status == BackgroundTransferStatus::Canceled ||
           status == BackgroundTransferStatus::Error;
}

namespace {

std::optional<BackgroundTransferStatus> StatusFromName(const std::string& name) {
    // Relies on the values running without gaps from 0 to Error; a status added after Error would
    // not be found here.
    for (int i = 0; i <= static_cast<int>(BackgroundTransferStatus::Error); ++i) {
        const auto status = static_cast<BackgroundTransferStatus>(i);
        if (name == BackgroundTransferStatusName(status)) {
            return status;
        }
    }
    return std::nullopt;
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               Runtime::Clock::Current()->UtcNow().time_since_epoch())
        .count();
}

bool HasInternet() {
    return Net::NetworkInformation::GetInternetConnectivityLevel() >=
           Net::NetworkConnectivityLevel::ConstrainedInternetAccess;
}

} // namespace

// The state of one upload, shared by the service, its operations and its tasks. The id, address,
// method, headers and source are set before the entry is shared between threads and are read
// without a lock; the progress, error and handlers need the mutex. The weak pointer keeps an
// operation held by a caller from keeping the service alive, and shows when it is gone.
struct TransferEntry {
    std::weak_ptr<BackgroundTransferService::Impl> service;
    Guid id;
    std::string uri;
    std::string method;
    HttpHeaders headers;
    std::optional<std::filesystem::path> source;

    mutable std::mutex mutex;
    std::condition_variable changed;
    BackgroundUploadProgress progress;
    std::string error;
    int httpStatus = 0;
    bool started = false;
    std::atomic<bool> cancelRequested{false};
    std::int64_t createdAtMs = 0;
    std::int64_t endedAtMs = 0;
    std::atomic<bool> abortSend{false};
    std::uint64_t version = 0; // of the journal line, under mutex
    bool removed = false;      // under mutex
    std::map<std::size_t, UploadProgressHandler> handlers;
    std::size_t nextHandler = 1;

    std::size_t AddHandler(UploadProgressHandler handler) {
        std::lock_guard lock(mutex);
        const std::size_t id = nextHandler++;
        if (handler) {
            handlers.emplace(id, std::move(handler));
        }
        return id;
    }
};

// Owned through a shared pointer, which each worker also holds, so it outlives the service object
// as long as a worker runs. The service mutex guards the queue, the list and the stop flag; the
// journal thread is the sole writer of the file once the constructor is done.
struct BackgroundTransferService::Impl : std::enable_shared_from_this<Impl> {
    Options options;
    Net::HttpClient http;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<TransferEntry>> queue;
    std::vector<std::shared_ptr<TransferEntry>> entries; // the current uploads, in start order
    std::vector<std::thread> workers;
    bool stopping = false;
    // Mirrors stopping for readers such as UploadTask::Get, which hold an entry's mutex, where
    // taking the service mutex would reverse the lock order.
    std::atomic<bool> stopped{false};
    std::uint64_t networkGeneration = 0; // under mutex

    // The journal: one JSON line per change of a transfer, appended by one writer thread
    // that takes every line queued meanwhile into one write and one flush. Each line
    // carries the entry's version, so the newest line of an entry wins however the lines
    // and a compacted copy interleave.
    std::mutex journalMutex;
    std::condition_variable journalChanged;
    std::vector<std::string> pendingLines; // under journalMutex
    std::uint64_t queuedSequence = 0;      // under journalMutex
    std::uint64_t durableSequence = 0;     // under journalMutex
    bool journalStopping = false;          // under journalMutex
    std::thread journalWriter;
    int journalFd = -1;                    // the writer's
    std::size_t linesSinceCompaction = 0;  // the writer's

    explicit Impl(Options o) : options(std::move(o)), http(std::nullopt, options.Http) {}

    // Tells every follower of the entry what changed.
    void Notify(const std::shared_ptr<TransferEntry>& entry) {
        // The handlers are copied so that they run without the lock: they may read the progress or
        // attach and close tasks, which lock the same mutex. A handler taken into the copy can
        // still be called just after its task erased it.
        std::vector<UploadProgressHandler> handlers;
        {
            std::lock_guard lock(entry->mutex);
            for (const auto& [id, handler] : entry->handlers) {
                handlers.push_back(handler);
            }
            entry->changed.notify_all();
        }
        const UploadOperation operation(entry);
        for (const auto& handler : handlers) {
            try {
                handler(operation);
            } catch (...) {
                // A follower's failure is its own; the transfer goes on.
            }
        }
    }

    void SetStatus(const std::shared_ptr<TransferEntry>& entry, BackgroundTransferStatus status) {
        {
            std::lock_guard lock(entry->mutex);
            entry->progress.Status = status;
        }
        Notify(entry);
    }

    // The journal line of an entry as it is now; the caller holds entry.mutex.
    static std::string LineOf(const TransferEntry& entry) {
        nlohmann::json headers = nlohmann::json::array();
        for (const auto& [name, value] : entry.headers) {
            headers.push_back({name, value});
        }
        // dump escapes line breaks and adds none without an indent, so a record takes exactly one
        // line, which Load depends on. Removal needs no more than the id and the version.
        nlohmann::json line{{"id", entry.id.ToString()}, {"v", entry.version}};
        if (entry.removed) {
            line["removed"] = true;
            return line.dump();
        }
        line.update({{"uri", entry.uri},
                     {"method", entry.method},
                     {"headers", headers},
                     {"source", entry.source ? nlohmann::json(entry.source->string()) : nlohmann::json()},
                     {"status", BackgroundTransferStatusName(entry.progress.Status)},
                     {"bytesSent", entry.progress.BytesSent},
                     {"totalBytes", entry.progress.TotalBytesToSend},
                     {"error", entry.error},
                     {"httpStatus", entry.httpStatus},
                     {"createdAt", entry.createdAtMs},
                     {"endedAt", entry.endedAtMs}});
        return line.dump();
    }

    // Journals the entry's current state; with wait, returns once it is on disk.
    void Record(const std::shared_ptr<TransferEntry>& entry, bool wait) {
        std::uint64_t sequence;
        {
            // The line is queued under the entry's lock, so an entry's lines keep their order.
            std::lock_guard entryLock(entry->mutex);
            ++entry->version;
            std::lock_guard lock(journalMutex);
            pendingLines.push_back(LineOf(*entry));
            sequence = ++queuedSequence;
        }
        journalChanged.notify_all();
        if (wait) {
            // The entry's lock is released by now, and the caller may not hold the service mutex
            // either: the writer can take both in a compaction before it advances durableSequence.
            // The test of journalStopping frees waiters whose line the writer may no longer
            // report.
            std::unique_lock lock(journalMutex);
            journalChanged.wait(lock, [&] { return durableSequence >= sequence || journalStopping; });
        }
    }

    void OpenJournalForAppend() {
        if (journalFd >= 0) {
            ::close(journalFd);
        }
        journalFd = ::open(options.JournalFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }

    // Rewrites the journal as one line per current transfer, atomically.
    void Compact() {
        std::string text;
        std::size_t count = 0;
        {
            std::lock_guard lock(mutex);
            for (const auto& entry : entries) {
                std::lock_guard entryLock(entry->mutex);
                text += LineOf(*entry) + "\n";
                ++count;
            }
        }
        try {
            std::filesystem::create_directories(options.JournalFile.parent_path());
            Storage::AtomicFile::WriteAll(options.JournalFile, text, 0600);
            linesSinceCompaction = count;
        } catch (...) {
            // The appended lines stay valid; compaction is tried again later.
        }
        // The old descriptor may still refer to the replaced file, where appended lines would be
        // lost to the next start.
        OpenJournalForAppend();
    }

    void JournalLoop() {
        for (;;) {
            std::vector<std::string> batch;
            std::uint64_t last;
            {
                std::unique_lock lock(journalMutex);
                journalChanged.wait(lock, [&] { return journalStopping || !pendingLines.empty(); });
                // Pending lines go first: the loop leaves once a stop is requested and nothing is
                // left to write.
                if (pendingLines.empty()) {
                    return; // stopping, and everything written
                }
                batch.swap(pendingLines);
                last = queuedSequence;
            }
            std::string text;
            for (const auto& line : batch) {
                text += line + "\n";
            }
            if (journalFd < 0) {
                OpenJournalForAppend();
            }
            if (journalFd >= 0) {
                std::size_t written = 0;
                while (written < text.size()) {
                    const auto n = ::write(journalFd, text.data() + written, text.size() - written);
                    if (n <= 0) {
                        break;
                    }
                    written += static_cast<std::size_t>(n);
                }
                ::fdatasync(journalFd);
            }
            linesSinceCompaction += batch.size();
            std::size_t live;
            {
                std::lock_guard lock(mutex);
                live = entries.size();
            }
            // With 10 transfers listed the limit is max(1024, 40) = 1024 lines; with 500 it is
            // 2000. A compaction sets the count to 500 in the second case, so 1501 further lines
            // bring the next one.
            if (linesSinceCompaction > std::max<std::size_t>(1024, 4 * live)) {
                Compact();
            }
            {
                std::lock_guard lock(journalMutex);
                durableSequence = last;
            }
            journalChanged.notify_all();
        }
    }

    void StopJournal() {
        {
            std::lock_guard lock(journalMutex);
            journalStopping = true;
        }
        journalChanged.notify_all();
        if (journalWriter.joinable()) {
            journalWriter.join();
        }
        if (journalFd >= 0) {
            ::close(journalFd);
            journalFd = -1;
        }
    }

    // Rebuilds the list and the queue from the journal. It runs in the constructor before the
    // threads start, so it can touch them without locks; a missing file means no transfers.
    void Load() {
        std::ifstream in(options.JournalFile);
        if (!in) {
            return;
        }
        // The newest line of each transfer; a torn last line (a crash mid-append) is skipped.
        std::map<std::string, nlohmann::json> newest;
        std::vector<std::string> order;
        std::string text;
        while (std::getline(in, text)) {
            const auto line = nlohmann::json::parse(text, nullptr, false);
            if (line.is_discarded() || !line.is_object() || !line.contains("id")) {
                continue;
            }
            const std::string id = line.value("id", "");
            // For versions 1, 3 and 2 of one id, the line with 3 stays; of two equal versions the
            // later line wins.
            const auto it = newest.find(id);
            if (it == newest.end()) {
                order.push_back(id);
                newest.emplace(id, line);
            } else if (line.value("v", std::uint64_t{0}) >= it->second.value("v", std::uint64_t{0})) {
                it->second = line;
            }
        }
        nlohmann::json journal{{"transfers", nlohmann::json::array()}};
        for (const auto& id : order) {
            if (!newest[id].value("removed", false)) {
                journal["transfers"].push_back(newest[id]);
            }
        }
        const std::int64_t now = NowMs();
        const std::int64_t retention = std::chrono::duration_cast<std::chrono::milliseconds>(options.EndedRetention).count();
        for (const auto& item : journal["transfers"]) {
            try {
                auto entry = std::make_shared<TransferEntry>();
                entry->service = weak_from_this();
                entry->id = Guid::ParseOrEmpty(item.value("id", ""));
                entry->uri = item.value("uri", "");
                entry->method = item.value("method", "PUT");
                for (const auto& header : item.value("headers", nlohmann::json::array())) {
                    entry->headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
                }
                if (item.contains("source") && item["source"].is_string()) {
                    entry->source = std::filesystem::path(item["source"].get<std::string>());
                }
                // A missing or unknown name counts as Error, so such an entry is treated as ended
                // instead of being sent.
                const auto status = StatusFromName(item.value("status", "")).value_or(BackgroundTransferStatus::Error);
                entry->progress.TotalBytesToSend = item.value("totalBytes", std::uint64_t{0});
                entry->error = item.value("error", "");
                entry->httpStatus = item.value("httpStatus", 0);
                entry->createdAtMs = item.value("createdAt", std::int64_t{0});
                entry->endedAtMs = item.value("endedAt", std::int64_t{0});
                entry->version = item.value("v", std::uint64_t{0});
                // A restored upload counts as started: StartAsync refuses it, and AttachAsync is
                // the way to follow it.
                entry->started = true;
                if (status == BackgroundTransferStatus::Canceled) {
                    continue;
                }
                if (IsEnded(status)) {
                    // With a retention of one hour, 3600000 ms, an upload that ended 3600001 ms
                    // ago is dropped and one that ended exactly an hour ago stays. The compaction
                    // after loading then leaves the dropped ones out of the file too.
                    if (now - entry->endedAtMs > retention) {
                        continue;
                    }
                    entry->progress.Status = status;
                    entry->progress.BytesSent = item.value("bytesSent", std::uint64_t{0});
                    entries.push_back(entry);
                } else {
                    // Cut short by the end of the last process: sent again from byte 0.
                    entry->progress.Status = BackgroundTransferStatus::Idle;
                    entry->progress.BytesSent = 0;
                    entry->progress.HasRestarted = true;
                    entries.push_back(entry);
                    queue.push_back(entry);
                }
            } catch (...) {
                // One entry that does not read is left out; the others carry on.
            }
        }
    }

    void StartWorkers() {
        // At least one worker runs, even when the option is 0. Each holds a shared pointer to this
        // object, so it cannot be destroyed under a running loop.
        const std::size_t count = std::max<std::size_t>(1, options.MaxConcurrentTransfers);
        for (std::size_t i = 0; i < count; ++i) {
            workers.emplace_back([self = shared_from_this()] { self->WorkLoop(); });
        }
    }

    void Enqueue(const std::shared_ptr<TransferEntry>& entry) {
        {
            // Listed before it is journalled: a compaction rewrites the file from this list, so a
            // line written for an unlisted entry could be lost.
            std::lock_guard lock(mutex);
            if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
                entries.push_back(entry);
            }
        }
        // Not waited for: until its first byte goes out, a transfer lost in a crash costs
        // nothing that the caller's own record of the upload does not cover.
        Record(entry, false);
        {
            std::lock_guard lock(mutex);
            queue.push_back(entry);
        }
        wake.notify_one();
    }

    void Remove(const std::shared_ptr<TransferEntry>& entry) {
        {
            // Taken off the list and the queue first, so that a worker does not pick it up from
            // there and a compaction no longer writes it; the removed line then overrides the
            // older lines still in the file.
            std::lock_guard lock(mutex);
            entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());
            queue.erase(std::remove(queue.begin(), queue.end(), entry), queue.end());
        }
        {
            std::lock_guard lock(entry->mutex);
            entry->removed = true;
        }
        Record(entry, true);
    }

    // Gives an upload its final status; the first caller wins. A cancelled upload leaves the list
    // and the journal, while a completed or failed one stays listed until it is closed or its
    // retention has passed at a later start. Followers are told last, after the journal step.
    void End(const std::shared_ptr<TransferEntry>& entry, BackgroundTransferStatus status, std::string error,
             int httpStatus) {
        {
            std::lock_guard lock(entry->mutex);
            if (IsEnded(entry->progress.Status)) {
                return; // a cancel ended it first; what the send did afterwards no longer counts
            }
            entry->progress.Status = status;
            if (status == BackgroundTransferStatus::Completed) {
                // Reports during the send stop one byte short: for 1000 bytes they reach 999 at
                // most, and the 1000 appears here.
                entry->progress.BytesSent = entry->progress.TotalBytesToSend;
            }
            entry->error = std::move(error);
            entry->httpStatus = httpStatus;
            entry->endedAtMs = NowMs();
        }
        if (status == BackgroundTransferStatus::Canceled) {
            Remove(entry);
        } else {
            Record(entry, true);
        }
        Notify(entry);
    }

    void Cancel(const std::shared_ptr<TransferEntry>& entry) {
        bool waiting;
        {
            std::lock_guard lock(entry->mutex);
            if (IsEnded(entry->progress.Status)) {
                waiting = false;
            } else {
                entry->cancelRequested = true;
                entry->abortSend = true;
                waiting = true;
            }
        }
        {
            // Taking the mutex matters although no field changes here: WaitForNetwork tests
            // abortSend under it, so the wake-up cannot fall between that test and the sleep.
            std::lock_guard lock(mutex);
            wake.notify_all();
        }
        if (waiting) {
            // It ends now, and leaves the list; a send still under way is cut short by the
            // flag and its outcome ignored.
            End(entry, BackgroundTransferStatus::Canceled, "The upload was cancelled.", 0);
        }
    }

    bool Stopping() const { return stopped.load(); }

    void WorkLoop() {
        for (;;) {
            std::shared_ptr<TransferEntry> entry;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                // Stopping comes before the queue: what still waits there stays in the journal and
                // is queued again by the next Load.
                if (stopping) {
                    return;
                }
                entry = queue.front();
                queue.pop_front();
            }
            Run(entry);
        }
    }

    // False when the service stopped or the transfer was cancelled while it waited.
    bool WaitForNetwork(const std::shared_ptr<TransferEntry>& entry) {
        while (!HasInternet()) {
            std::uint64_t seen;
            {
                // Read before the handlers run, so a network change during them ends the wait at
                // once. A change that came just earlier is caught by the timed recheck.
                std::lock_guard lock(mutex);
                seen = networkGeneration;
            }
            SetStatus(entry, BackgroundTransferStatus::PausedNoNetwork);
            std::unique_lock lock(mutex);
            wake.wait_for(lock, options.NetworkRecheck,
                          [&] { return stopping || entry->abortSend || networkGeneration != seen; });
            if (stopping || entry->abortSend) {
                return false;
            }
        }
        return true;
    }

    // Takes one transfer to its end, or returns with it unended when the service stops. Each pass
    // of the loop is a full attempt from byte 0; another pass follows when the send failed and the
    // network is gone.
    void Run(const std::shared_ptr<TransferEntry>& entry) {
        for (;;) {
            {
                std::lock_guard lock(entry->mutex);
                if (entry->cancelRequested || IsEnded(entry->progress.Status)) {
                    return;
                }
            }
            if (!WaitForNetwork(entry)) {
                // The wait also ends when the service stops; then the transfer keeps its unended
                // status and is left to the next service.
                if (entry->cancelRequested) {
                    End(entry, BackgroundTransferStatus::Canceled, "The upload was cancelled.", 0);
                }
                return;
            }
            if (!entry->source) {
                End(entry, BackgroundTransferStatus::Error, "The upload names no file.", 0);
                return;
            }
            std::error_code ec;
            const auto size = std::filesystem::file_size(*entry->source, ec);
            if (ec) {
                End(entry, BackgroundTransferStatus::Error,
                    fmt::format("The file to upload cannot be read: {}", entry->source->string()), 0);
                return;
            }
            {
                std::lock_guard lock(entry->mutex);
                entry->progress.TotalBytesToSend = size;
                entry->progress.BytesSent = 0;
                entry->progress.Status = BackgroundTransferStatus::Running;
            }
            // On disk before the first byte goes out: a crash from here on has it sent again.
            Record(entry, true);
            Notify(entry);

            Net::HttpRequestMessage request;
            // The comparison is exact: "POST" posts, while any other text, "post" included, is
            // sent as PUT.
            request.Method = entry->method == "POST" ? Net::HttpMethod::Post : Net::HttpMethod::Put;
            request.Uri = entry->uri;
            request.Headers = entry->headers;
            // The store's answer to a file it took is a few headers: a longer one is not it.
            request.MaxResponseBytes = BackgroundTransferService::kMaxReplyBytes;
            request.BodyFile = *entry->source;
            Net::HttpTransferControl control;
            control.Cancel = &entry->abortSend;
            control.UploadProgress = [this, &entry](std::uint64_t sent, std::uint64_t total) {
                {
                    std::lock_guard lock(entry->mutex);
                    // The last byte counts once the server has said it took the file.
                    const std::uint64_t cap = total > 0 ? total - 1 : 0;
                    entry->progress.BytesSent = std::min(sent, cap);
                }
                Notify(entry);
            };
            try {
                const auto response = http.SendAsync(request, control);
                // A reply that refuses the file ends the transfer without another try: a 403 gives
                // Error with httpStatus 403, while a failure without a reply leaves httpStatus 0.
                if (response.IsSuccessStatusCode()) {
                    End(entry, BackgroundTransferStatus::Completed, {}, response.StatusCode);
                } else {
                    End(entry, BackgroundTransferStatus::Error,
                        fmt::format("The server refused the upload: {} {}", response.StatusCode, response.ReasonPhrase),
                        response.StatusCode);
                }
                return;
            } catch (const std::exception& e) {
                // A cancel and a stop both set abortSend, so the exception alone does not tell
                // them apart. The cancel is tested first because it ends the transfer, while a
                // stop leaves it for the next service; a lost network comes after both, or a
                // stopping worker would start another attempt.
                if (entry->cancelRequested) {
                    End(entry, BackgroundTransferStatus::Canceled, "The upload was cancelled.", 0);
                    return;
                }
                if (Stopping()) {
                    return; // stays "Running" in the journal: the next service sends it again
                }
                if (!HasInternet()) {
                    std::lock_guard lock(entry->mutex);
                    entry->progress.HasRestarted = true;
                    continue; // the network went away under it: wait for it and send again
                }
                End(entry, BackgroundTransferStatus::Error, e.what(), 0);
                return;
            }
        }
    }

    // Stops the workers first and the journal last, so that lines the workers write on their way
    // out can still reach the file. Unfinished transfers are not ended: their journal status
    // stays, and the next Load queues them again. A second call returns at once, even when the
    // first is still at work.
    void StopAll() {
        std::vector<std::thread> running;
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
            stopping = true;
            stopped = true;
            for (const auto& entry : entries) {
                entry->abortSend = true;
            }
            running.swap(workers);
        }
        wake.notify_all();
        for (auto& worker : running) {
            // A handler may stop the service from a worker thread, and a thread cannot join
            // itself; its shared pointer keeps this object alive until its loop returns.
            if (worker.get_id() == std::this_thread::get_id()) {
                worker.detach();
            } else {
                worker.join();
            }
        }
        // Whoever still follows a transfer that will not end in this service is let go.
        std::vector<std::shared_ptr<TransferEntry>> all;
        {
            std::lock_guard lock(mutex);
            all = entries;
        }
        for (const auto& entry : all) {
            // The lock closes the gap between the test of Stopping in UploadTask::Get and its
            // sleep; without it the wake-up could be missed.
            std::lock_guard lock(entry->mutex);
            entry->changed.notify_all();
        }
        StopJournal();
    }
};

namespace {
std::mutex gServiceMutex;
std::shared_ptr<BackgroundTransferService> gService;

std::shared_ptr<BackgroundTransferService::Impl> ServiceOf(const TransferEntry& entry) {
    auto service = entry.service.lock();
    if (!service) {
        throw std::runtime_error("The background transfer service has stopped.");
    }
    return service;
}
} // namespace

BackgroundTransferService::BackgroundTransferService(Options options)
    : mImpl(std::make_shared<Impl>(std::move(options))) {
    // The order counts: Load fills the list without locks, Compact rewrites the file from it and
    // opens the descriptor that later belongs to the journal thread, and the threads start after
    // both. The journal thread gets a raw pointer, so Stop has to join it before the object goes.
    mImpl->Load();
    mImpl->Compact();
    mImpl->journalWriter = std::thread([impl = mImpl.get()] { impl->JournalLoop(); });
    mImpl->StartWorkers();
}

BackgroundTransferService::~BackgroundTransferService() { Stop(); }

void BackgroundTransferService::Stop() { mImpl->StopAll(); }

void BackgroundTransferService::NetworkStatusChanged() {
    {
        std::lock_guard lock(mImpl->mutex);
        ++mImpl->networkGeneration;
    }
    mImpl->wake.notify_all();
}

const BackgroundTransferService::Options& BackgroundTransferService::GetOptions() const { return mImpl->options; }

std::shared_ptr<BackgroundTransferService> BackgroundTransferService::Current() {
    // Held during the construction too, so two first callers cannot create two services on one
    // journal.
    std::lock_guard lock(gServiceMutex);
    if (!gService) {
        Options options;
        options.JournalFile = Storage::ApplicationData::LocalFolderPath() / kJournalFileName;
        gService = std::make_shared<BackgroundTransferService>(std::move(options));
    }
    return gService;
}

std::shared_ptr<BackgroundTransferService> BackgroundTransferService::Install(Options options) {
    // The old service is stopped first, so it no longer writes when the new one loads, which may
    // use the same journal file.
    Shutdown();
    auto service = std::make_shared<BackgroundTransferService>(std::move(options));
    std::lock_guard lock(gServiceMutex);
    gService = service;
    return service;
}

void BackgroundTransferService::Shutdown() {
    std::shared_ptr<BackgroundTransferService> old;
    {
        // The swap is all that happens under the lock: Stop joins the workers, and a handler on
        // one of them may call Current, which needs this mutex.
        std::lock_guard lock(gServiceMutex);
        old.swap(gService);
    }
    if (old) {
        old->Stop();
    }
}

// ---- UploadTask

UploadTask::UploadTask(std::shared_ptr<TransferEntry> entry, std::size_t handlerId)
    : mEntry(std::move(entry)), mHandlerId(handlerId) {}

UploadTask::~UploadTask() {
    std::lock_guard lock(mEntry->mutex);
    mEntry->handlers.erase(mHandlerId);
}

// Blocks until the upload ends or the service stops, returns on Completed and throws otherwise.
// The exception carries the status and, for an ended upload, the stored error text and HTTP
// status.
void UploadTask::Get() {
    std::unique_lock lock(mEntry->mutex);
    mEntry->changed.wait(lock, [&] {
        const auto service = mEntry->service.lock();
        return IsEnded(mEntry->progress.Status) || !service || service->Stopping();
    });
    const auto status = mEntry->progress.Status;
    if (status == BackgroundTransferStatus::Completed) {
        return;
    }
    if (!IsEnded(status)) {
        throw BackgroundTransferException("The background transfer service stopped before the upload ended.",
                                          status, 0);
    }
    throw BackgroundTransferException(mEntry->error.empty() ? std::string("The upload failed.") : mEntry->error,
                                      status, mEntry->httpStatus);
}

bool UploadTask::IsDone() const {
    std::lock_guard lock(mEntry->mutex);
    return IsEnded(mEntry->progress.Status);
}

void UploadTask::Cancel() {
    if (const auto service = mEntry->service.lock()) {
        service->Cancel(mEntry);
    }
}

void UploadTask::Close() {
    {
        std::lock_guard lock(mEntry->mutex);
        mEntry->handlers.erase(mHandlerId);
        // While the upload is unended, closing does no more than drop the handler; an ended one is
        // also taken off the list and out of the journal.
        if (!IsEnded(mEntry->progress.Status)) {
            return;
        }
    }
    if (const auto service = mEntry->service.lock()) {
        service->Remove(mEntry);
    }
}

// ---- UploadOperation

UploadOperation::UploadOperation(std::shared_ptr<TransferEntry> entry) : mEntry(std::move(entry)) {}

Guid UploadOperation::Guid() const { return mEntry->id; }
std::string UploadOperation::RequestedUri() const { return mEntry->uri; }
std::string UploadOperation::Method() const { return mEntry->method; }
HttpHeaders UploadOperation::RequestHeaders() const { return mEntry->headers; }

std::optional<Storage::StorageFile> UploadOperation::SourceFile() const {
    if (!mEntry->source) {
        return std::nullopt;
    }
    return Storage::StorageFile(*mEntry->source);
}

BackgroundUploadProgress UploadOperation::Progress() const {
    std::lock_guard lock(mEntry->mutex);
    return mEntry->progress;
}

std::string UploadOperation::ErrorMessage() const {
    std::lock_guard lock(mEntry->mutex);
    return mEntry->error;
}

std::shared_ptr<UploadTask> UploadOperation::StartAsync(UploadProgressHandler progress) {
    const auto service = ServiceOf(*mEntry);
    {
        std::lock_guard lock(mEntry->mutex);
        if (mEntry->started) {
            throw std::logic_error("The upload has been started already.");
        }
        mEntry->started = true;
        mEntry->createdAtMs = NowMs();
    }
    // The handler is added before the entry is queued, so it sees the first status change.
    auto task = std::make_shared<UploadTask>(mEntry, mEntry->AddHandler(std::move(progress)));
    service->Enqueue(mEntry);
    return task;
}

// Follows an upload without starting it, as for those restored from the journal. The handler is
// not called for what has already happened, and Get on an ended upload returns or throws at once.
std::shared_ptr<UploadTask> UploadOperation::AttachAsync(UploadProgressHandler progress) {
    return std::make_shared<UploadTask>(mEntry, mEntry->AddHandler(std::move(progress)));
}

// ---- BackgroundUploader

void BackgroundUploader::SetRequestHeader(const std::string& name, const std::string& value) {
    // Header names are compared ignoring case: setting "content-type" after "Content-Type"
    // replaces the value and keeps the first spelling.
    for (auto& header : mHeaders) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
            header.second = value;
            return;
        }
    }
    mHeaders.emplace_back(name, value);
}

// Prepares an entry with copies of the current method and headers, so later changes to the
// uploader do not reach it. It is neither listed nor journalled until StartAsync.
std::shared_ptr<UploadOperation> BackgroundUploader::CreateUpload(const std::string& uri,
                                                                  const Storage::StorageFile& file) const {
    const auto service = BackgroundTransferService::Current();
    auto entry = std::make_shared<TransferEntry>();
    entry->service = service->mImpl;
    entry->id = Guid::NewGuid();
    entry->uri = uri;
    entry->method = Method;
    entry->headers = mHeaders;
    entry->source = file.Path();
    std::error_code ec;
    const auto size = std::filesystem::file_size(file.Path(), ec);
    // A file that cannot be measured gives 0 here; Run measures it again and reports the error
    // then.
    entry->progress.TotalBytesToSend = ec ? 0 : size;
    return std::make_shared<UploadOperation>(entry);
}

std::vector<std::shared_ptr<UploadOperation>> BackgroundUploader::GetCurrentUploadsAsync() {
    const auto service = BackgroundTransferService::Current();
    std::vector<std::shared_ptr<UploadOperation>> uploads;
    std::lock_guard lock(service->mImpl->mutex);
    for (const auto& entry : service->mImpl->entries) {
        uploads.push_back(std::make_shared<UploadOperation>(entry));
    }
    return uploads;
}

} // namespace Platform::Transfer
