#pragma once

#include "platform/net/HttpClient.h"
#include "platform/runtime/Guid.h"
#include "platform/storage/StorageFile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Platform::Transfer {

// The states of a background transfer, numbered as the callers expect.
enum class BackgroundTransferStatus {
    Idle = 0,
    Running = 1,
    PausedByApplication = 2,
    PausedCostedNetwork = 3,
    PausedNoNetwork = 4,
    Completed = 5,
    Canceled = 6,
    Error = 7,
};

// "Running", "Completed", ... as the diagnostics print them.
const char* BackgroundTransferStatusName(BackgroundTransferStatus status);
bool IsEnded(BackgroundTransferStatus status);

struct BackgroundUploadProgress {
    // Reaches TotalBytesToSend only once the server has accepted the file (a 2xx answer):
    // bytes handed to a connection that then broke, or that the server refused, were not
    // sent in any useful sense.
    std::uint64_t BytesSent = 0;
    std::uint64_t TotalBytesToSend = 0;
    BackgroundTransferStatus Status = BackgroundTransferStatus::Idle;
    // The transfer was sent again from its start: after the process that ran it ended, or
    // after the network went away under it.
    bool HasRestarted = false;
    // The server's answer differs from the one before a restart. An upload's answer is
    // never compared, so it stays false; it is here for the readers of the record.
    bool HasResponseChanged = false;
};

// How a transfer that did not complete ended. HttpStatus is the server's answer, 0 when
// there was none.
class BackgroundTransferException : public std::runtime_error {
public:
    BackgroundTransferException(const std::string& message, BackgroundTransferStatus status, int httpStatus)
        : std::runtime_error(message), mStatus(status), mHttpStatus(httpStatus) {}
    BackgroundTransferStatus Status() const { return mStatus; }
    int HttpStatus() const { return mHttpStatus; }

private:
    BackgroundTransferStatus mStatus;
    int mHttpStatus;
};

class UploadOperation;
struct TransferEntry;
class BackgroundTransferService;

// Called on the sending thread whenever the transfer's progress or status changes.
using UploadProgressHandler = std::function<void(const UploadOperation&)>;

// Follows one transfer: what StartAsync and AttachAsync give.
class UploadTask {
public:
    explicit UploadTask(std::shared_ptr<TransferEntry> entry, std::size_t handlerId);
    ~UploadTask();
    UploadTask(const UploadTask&) = delete;
    UploadTask& operator=(const UploadTask&) = delete;

    // Blocks until the transfer has ended; raises BackgroundTransferException unless it
    // completed.
    void Get();
    bool IsDone() const;
    // Cancels the transfer itself (it leaves the list of current uploads).
    void Cancel();
    // Stops following it; an ended transfer is released from the list of current uploads.
    void Close();

private:
    std::shared_ptr<TransferEntry> mEntry;
    std::size_t mHandlerId;
};

// One upload of a file to an address, kept by the process's transfer service.
class UploadOperation {
public:
    explicit UploadOperation(std::shared_ptr<TransferEntry> entry);

    Runtime::Guid Guid() const;
    std::string RequestedUri() const;
    std::string Method() const;
    Net::HttpHeaders RequestHeaders() const;
    // None when the transfer names no file (a journal entry from elsewhere).
    std::optional<Storage::StorageFile> SourceFile() const;
    BackgroundUploadProgress Progress() const;
    // The error text of an ended transfer that did not complete; empty otherwise.
    std::string ErrorMessage() const;

    // Journals the transfer and queues it; it runs whether or not the task is followed.
    // Starting a transfer twice fails with std::logic_error.
    std::shared_ptr<UploadTask> StartAsync(UploadProgressHandler progress = {});
    // Follows a transfer that was started, in this run or an earlier one.
    std::shared_ptr<UploadTask> AttachAsync(UploadProgressHandler progress = {});

private:
    std::shared_ptr<TransferEntry> mEntry;
};

// Builds uploads. The method and the headers are copied into each upload it creates.
class BackgroundUploader {
public:
    BackgroundUploader() = default;

    std::string Method = "POST";
    // Headers go out in the order they were set; setting a name again replaces its value
    // in place.
    void SetRequestHeader(const std::string& name, const std::string& value);
    const Net::HttpHeaders& RequestHeaders() const { return mHeaders; }

    // A created, not yet started upload of file to uri, on the process's service.
    std::shared_ptr<UploadOperation> CreateUpload(const std::string& uri, const Storage::StorageFile& file) const;

    // Every upload the service knows: those running or waiting, and those that ended and
    // were not closed, also from earlier runs, in the order they were started.
    static std::vector<std::shared_ptr<UploadOperation>> GetCurrentUploadsAsync();

private:
    Net::HttpHeaders mHeaders;
};

// The process's transfer engine. Its journal, a JSON file written atomically at every
// start and end of a transfer, carries the transfers across a restart: those that were
// running are sent again from byte 0 when the service starts; those that ended stay listed
// with their final status until closed or cancelled, and for at most EndedRetention after
// they ended. Transfers wait while the machine has no internet (PausedNoNetwork) and run
// again when it returns. The journal holds the pre-signed addresses, which are
// credentials: it is readable by its owner only.
class BackgroundTransferService {
public:
    struct Options {
        std::filesystem::path JournalFile;
        std::size_t MaxConcurrentTransfers = 6;
        Net::HttpClientOptions Http{};
        std::chrono::hours EndedRetention{24 * 7};
        // How often a paused transfer looks at the network again by itself.
        std::chrono::milliseconds NetworkRecheck{std::chrono::seconds(5)};
    };

    static constexpr const char* kJournalFileName = "background-transfers.json";
    // The most of a reply body that a transfer reads; a longer one ends it in Error.
    static constexpr std::uint64_t kMaxReplyBytes = 1u << 20;

    // The process's service, made on first use with its journal in the local data folder.
    static std::shared_ptr<BackgroundTransferService> Current();
    // Stops the current service (its transfers stay journalled as they are) and starts a
    // new one from options; for tests and the benchmark.
    static std::shared_ptr<BackgroundTransferService> Install(Options options);
    // Stops the current service, if any; the next Current() makes a new one.
    static void Shutdown();

    explicit BackgroundTransferService(Options options);
    ~BackgroundTransferService();
    BackgroundTransferService(const BackgroundTransferService&) = delete;
    BackgroundTransferService& operator=(const BackgroundTransferService&) = delete;

    // Wakes transfers paused for lack of network to look again.
    void NetworkStatusChanged();
    // Ends the workers. Transfers cut short stay "Running" in the journal, as after the end
    // of the process, and are sent again by the next service.
    void Stop();

    const Options& GetOptions() const;

    struct Impl;

private:
    friend class BackgroundUploader;
    std::shared_ptr<Impl> mImpl;
};

} // namespace Platform::Transfer
