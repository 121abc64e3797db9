#pragma once

#include "appcore/ExceptionInfo.h"
#include "appcore/OutboundEvent.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Platform::Net {
class HttpClient;
}

namespace TalWinRT {

// The telemetry scale.
enum class SeverityLevel { Verbose = 0, Information = 1, Warning = 2, Error = 3, Critical = 4 };

using TelemetryProperties = std::map<std::string, std::string>;

struct TelemetryOptions {
    // Items go out once this many are queued, or every SendInterval, whichever comes first.
    std::size_t MaxBatch = 100;
    std::chrono::milliseconds SendInterval{std::chrono::seconds(30)};
    // Past this many queued items (the endpoint unreachable for long) the oldest are dropped.
    std::size_t MaxQueue = 2000;
};

// A small client of the telemetry service: events, exceptions and traces, each wrapped in
// the service's envelope and posted in batches (newline-delimited JSON) to the ingestion
// endpoint, from a background thread. Without an instrumentation key or an endpoint it
// is off: items are dropped and one support-log line says why. Thread-safe.
class TelemetryClient {
public:
    TelemetryClient(std::optional<std::string> instrumentationKey, std::optional<std::string> endpoint,
                    TelemetryOptions options = {});
    // Stops the background thread; items still queued are not sent (Flush first).
    ~TelemetryClient();
    TelemetryClient(const TelemetryClient&) = delete;
    TelemetryClient& operator=(const TelemetryClient&) = delete;

    bool IsEnabled() const { return mEnabled; }

    // The signed-in user's account, sent with every later item; nullopt after logout.
    void SetUserAccountId(std::optional<std::string> accountId);

    // An event built of fixed fields only. Items with the staff member's properties, the
    // exceptions and the traces are made by App::LogTelemetry, from the same fields.
    void TrackEvent(const OutboundEvent& event) { TrackEvent(event.Text(), {}); }

    // Sends everything queued now and waits for the answers, for at most timeLimit. True
    // when every item was accepted; items that could not be sent stay queued.
    bool Flush(std::chrono::milliseconds timeLimit);
    std::size_t QueuedCount() const;

    // The process-wide client, made on first use from the deployment settings.
    static TelemetryClient& Instance();
    static void InstallInstance(std::unique_ptr<TelemetryClient> client);

private:
    // The texts here are the ones the outbound sender built of fixed fields (OutboundEvent,
    // ErrorCode); no one else reaches them.
    friend struct OutboundSender;
    void TrackEvent(const std::string& name, const TelemetryProperties& properties);
    void TrackException(const ExceptionInfo& exception, const TelemetryProperties& properties);
    void TrackTrace(const std::string& message, SeverityLevel severity, const TelemetryProperties& properties);

    void Enqueue(const char* itemType, const char* baseType, const std::string& baseDataJson);
    void Requeue(std::deque<std::string> items);
    // Sends one batch taken from the queue; false when any item was not accepted, or when
    // the batch on the wire before it did not come back within timeLimit.
    bool SendOneBatch(std::chrono::milliseconds timeLimit);
    void Run();

    const std::string mKey;
    const std::string mEndpoint;
    const bool mEnabled;
    const TelemetryOptions mOptions;
    std::unique_ptr<Platform::Net::HttpClient> mHttp;

    mutable std::mutex mMutex;
    std::condition_variable mSignal;
    std::deque<std::string> mQueue;
    std::optional<std::string> mAccountId;
    bool mStop = false;
    // One batch on the wire at a time. A flag under a condition variable rather than a timed
    // mutex: the flush waits for it with a deadline, and ThreadSanitizer does not follow the
    // timed lock of this C++ library.
    std::mutex mSendStateMutex;
    std::condition_variable mSendStateChanged;
    bool mSending = false;
    std::thread mWorker;
};

} // namespace TalWinRT
