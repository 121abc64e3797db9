/*
 * Wraps telemetry items as single JSON lines, holds them in a bounded queue in memory and posts
 * them in batches to the ingestion endpoint. The Track methods build an item's data and pass it to
 * Enqueue, which wakes the worker once a batch is full. The worker's loop in Run and a caller's
 * Flush both send through SendOneBatch, and items worth another try return to the queue through
 * Requeue. mMutex guards the queue, the account and the stop flag; mSendStateMutex guards the flag
 * that keeps a second batch off the wire.
 */
#include "appcore/TelemetryClient.h"

#include "platform/net/HttpClient.h"
#include "platform/runtime/Formats.h"
#include "appcore/DeploymentSettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace TalWinRT {

namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& j) {
    // A stray byte of a message must not cost the whole item.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json PropertiesJson(const TelemetryProperties& properties) {
    Json j = Json::object();
    for (const auto& [k, v] : properties) {
        j[k] = v;
    }
    return j;
}

bool IsRetryable(int status) {
    // Statuses that a later try may cure. An item refused with another one, such as 400, is not
    // queued again, since the same item would be refused again.
    static const std::set<int> kRetry = {408, 429, 439, 500, 502, 503, 504};
    return kRetry.count(status) > 0;
}

// Held while Instance builds the client, so two first callers cannot make two of them.
std::mutex gInstanceMutex;
std::unique_ptr<TelemetryClient> gInstance;

} // namespace

// mEnabled is computed from mKey and mEndpoint, which must stay declared before it: members are
// initialised in the order of the class, not of this list. A null and an empty setting both switch
// the client off, and then it has neither HTTP client nor thread.
TelemetryClient::TelemetryClient(std::optional<std::string> instrumentationKey, std::optional<std::string> endpoint,
                                 TelemetryOptions options)
    : mKey(instrumentationKey.value_or("")),
      mEndpoint(endpoint.value_or("")),
      mEnabled(!mKey.empty() && !mEndpoint.empty()),
      mOptions(options) {
    if (mEnabled) {
        Platform::Net::HttpClientOptions http;
        http.ConnectTimeout = std::chrono::seconds(10);
        http.IdleTimeout = std::chrono::seconds(30);
        mHttp = std::make_unique<Platform::Net::HttpClient>(std::nullopt, http);
        // Started last, because Run uses mHttp, the queue and the signal at once from another
        // thread.
        mWorker = std::thread([this] { Run(); });
    }
}

TelemetryClient::~TelemetryClient() {
    {
        // Set under the mutex, or the worker could check mStop, miss the change and sleep through
        // the notification.
        std::lock_guard lock(mMutex);
        mStop = true;
    }
    mSignal.notify_all();
    // A client that is off has no thread to join. Otherwise the join also waits for a batch the
    // worker has on the wire.
    if (mWorker.joinable()) {
        mWorker.join();
    }
}

void TelemetryClient::SetUserAccountId(std::optional<std::string> accountId) {
    std::lock_guard lock(mMutex);
    mAccountId = std::move(accountId);
}

// baseDataJson must be valid JSON: it is parsed again below, and the parser throws on anything
// else. The Track methods pass what Dump returned.
void TelemetryClient::Enqueue(const char* itemType, const char* baseType, const std::string& baseDataJson) {
    if (!mEnabled) {
        DeploymentSettings::ReportMissing(mKey.empty() ? "telemetryInstrumentationKey" : "telemetryIngestionEndpoint",
                                          "Telemetry");
        return;
    }
    // Only the envelope's name takes the key without dashes: key "ab-cd" and type "Event" give
    // "Microsoft.ApplicationInsights.abcd.Event", while iKey keeps them.
    std::string compactKey = mKey;
    compactKey.erase(std::remove(compactKey.begin(), compactKey.end(), '-'), compactKey.end());

    Json envelope;
    envelope["name"] = "Microsoft.ApplicationInsights." + compactKey + "." + itemType;
    envelope["time"] = Platform::Runtime::Formats::RoundTrip(std::chrono::system_clock::now(), true);
    envelope["iKey"] = mKey;
    Json tags = Json::object();
    tags["ai.internal.sdkVersion"] = "talvane:1.0";
    {
        // The account is read as the item is made, so an item queued before logout still carries
        // it when sent later.
        std::lock_guard lock(mMutex);
        if (mAccountId) {
            tags["ai.user.accountId"] = *mAccountId;
        }
    }
    envelope["tags"] = tags;
    envelope["data"] = {{"baseType", baseType}, {"baseData", Json::parse(baseDataJson)}};
    const std::string line = Dump(envelope);

    bool batchFull = false;
    {
        std::lock_guard lock(mMutex);
        mQueue.push_back(line);
        // With the default limit of 2000, the 2001st item pushes out the oldest.
        while (mQueue.size() > mOptions.MaxQueue) {
            mQueue.pop_front();
        }
        batchFull = mQueue.size() >= mOptions.MaxBatch;
    }
    if (batchFull) {
        mSignal.notify_all();
    }
}

void TelemetryClient::TrackEvent(const std::string& name, const TelemetryProperties& properties) {
    Json data;
    data["ver"] = 2;
    data["name"] = name;
    data["properties"] = PropertiesJson(properties);
    Enqueue("Event", "EventData", Dump(data));
}

void TelemetryClient::TrackException(const ExceptionInfo& exception, const TelemetryProperties& properties) {
    Json details = Json::array();
    int id = 1;
    // Walks from the outermost exception inwards, and outerId links each entry to the one around
    // it: the outermost gets id 1 and outerId 0, its inner one id 2 and outerId 1.
    for (const ExceptionInfo* e = &exception; e; e = e->Inner.get(), ++id) {
        Json d;
        d["id"] = id;
        d["outerId"] = id - 1;
        d["typeName"] = e->TypeName;
        d["message"] = e->Message;
        d["hasFullStack"] = !e->StackTrace.empty();
        if (!e->StackTrace.empty()) {
            d["stack"] = e->StackTrace;
        }
        details.push_back(d);
    }
    Json data;
    data["ver"] = 2;
    data["exceptions"] = details;
    data["severityLevel"] = static_cast<int>(SeverityLevel::Error);
    data["properties"] = PropertiesJson(properties);
    Enqueue("Exception", "ExceptionData", Dump(data));
}

void TelemetryClient::TrackTrace(const std::string& message, SeverityLevel severity,
                                 const TelemetryProperties& properties) {
    Json data;
    data["ver"] = 2;
    data["message"] = message;
    data["severityLevel"] = static_cast<int>(severity);
    data["properties"] = PropertiesJson(properties);
    Enqueue("Message", "MessageData", Dump(data));
}

// Puts items back at the front, so they keep their order and go out first. They are also the first
// to be dropped: 100 items returned to a queue of 1950 make 2050, and the first 50 of them go.
void TelemetryClient::Requeue(std::deque<std::string> items) {
    std::lock_guard lock(mMutex);
    mQueue.insert(mQueue.begin(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    while (mQueue.size() > mOptions.MaxQueue) {
        mQueue.pop_front();
    }
}

bool TelemetryClient::SendOneBatch(std::chrono::milliseconds timeLimit) {
    // A flush must keep its limit even while the background thread waits on a slow endpoint.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    {
        std::unique_lock state(mSendStateMutex);
        // Waiting for the turn counts against timeLimit. On false nothing has been taken from the
        // queue.
        if (!mSendStateChanged.wait_until(state, deadline, [this] { return !mSending; })) {
            return false;
        }
        mSending = true;
    }
    // Clears mSending on every way out, exceptions included. If it stayed set, later sends would
    // wait for their turn in vain.
    struct SendingDone {
        TelemetryClient* self;
        ~SendingDone() {
            {
                std::lock_guard state(self->mSendStateMutex);
                self->mSending = false;
            }
            self->mSendStateChanged.notify_all();
        }
    } sendingDone{this};
    std::deque<std::string> batch;
    {
        // The items leave the queue before the post, so mMutex is free during it and other threads
        // can go on queueing.
        std::lock_guard lock(mMutex);
        const auto n = std::min(mQueue.size(), mOptions.MaxBatch);
        batch.assign(std::make_move_iterator(mQueue.begin()), std::make_move_iterator(mQueue.begin() + n));
        mQueue.erase(mQueue.begin(), mQueue.begin() + n);
    }
    // The other sender may have taken the items during the wait, so an empty queue is a success.
    if (batch.empty()) {
        return true;
    }
    std::string body;
    for (const auto& item : batch) {
        body += item;
        body += '\n';
    }
    Platform::Net::HttpRequestMessage request(Platform::Net::HttpMethod::Post, mEndpoint);
    request.Body = std::move(body);
    request.ContentType = "application/x-json-stream";
    // Only what the wait left over, and at least 1 ms, so that a deadline just passed does not
    // give a zero or negative timeout.
    request.Timeout = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                               std::chrono::milliseconds(1));
    try {
        const auto reply = mHttp->SendAsync(request);
        if (reply.StatusCode == 200) {
            return true;
        }
        if (reply.StatusCode == 206) {
            // Partly accepted: the answer lists the items that failed and why.
            std::deque<std::string> again;
            try {
                const auto answer = nlohmann::json::parse(reply.Body);
                for (const auto& err : answer.value("errors", nlohmann::json::array())) {
                    // An entry without an index gets batch.size(), which the range test below
                    // rejects.
                    const auto index = err.value("index", static_cast<std::size_t>(batch.size()));
                    if (index < batch.size() && IsRetryable(err.value("statusCode", 0))) {
                        again.push_back(batch[index]);
                    }
                }
            } catch (...) {
            }
            Requeue(std::move(again));
            // False even when nothing went back, so Flush stops and the worker rests.
            return false;
        }
        if (IsRetryable(reply.StatusCode)) {
            Requeue(std::move(batch));
        }
        return false;
    } catch (...) {
        // The body was built from copies, so the batch is still whole and can go back.
        Requeue(std::move(batch));
        return false;
    }
}

// Sends batch after batch on the caller's thread, each with the time that is left: of 5 s, a first
// batch that took 2 s leaves 3 s for the second. The first failure ends the flush.
bool TelemetryClient::Flush(std::chrono::milliseconds timeLimit) {
    if (!mEnabled) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    for (;;) {
        if (QueuedCount() == 0) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero() || !SendOneBatch(left)) {
            return false;
        }
    }
}

std::size_t TelemetryClient::QueuedCount() const {
    std::lock_guard lock(mMutex);
    return mQueue.size();
}

void TelemetryClient::Run() {
    std::unique_lock lock(mMutex);
    bool lastFailed = false;
    while (!mStop) {
        if (lastFailed) {
            // An endpoint that just failed gets a rest of one interval, however full the queue.
            mSignal.wait_for(lock, mOptions.SendInterval, [this] { return mStop; });
        } else {
            mSignal.wait_for(lock, mOptions.SendInterval,
                             [this] { return mStop || mQueue.size() >= mOptions.MaxBatch; });
        }
        if (mStop) {
            return;
        }
        if (mQueue.empty()) {
            lastFailed = false;
            continue;
        }
        // SendOneBatch locks mMutex itself, and a std::mutex cannot be locked twice by one thread.
        // Unlocking also lets Enqueue work during the post.
        lock.unlock();
        lastFailed = !SendOneBatch(std::chrono::seconds(60));
        lock.lock();
    }
}

// The reference is good until InstallInstance replaces the client. After a null was installed, the
// next call builds a new client from the settings.
TelemetryClient& TelemetryClient::Instance() {
    std::lock_guard lock(gInstanceMutex);
    if (!gInstance) {
        const auto settings = DeploymentSettings::Current();
        gInstance = std::make_unique<TelemetryClient>(settings.TelemetryInstrumentationKey,
                                                      settings.TelemetryIngestionEndpoint);
    }
    return *gInstance;
}

void TelemetryClient::InstallInstance(std::unique_ptr<TelemetryClient> client) {
    // Declared before the lock and so destroyed after it is released: the old client's destructor
    // joins its thread, which may take long, and Instance must not be blocked meanwhile.
    std::unique_ptr<TelemetryClient> old;
    std::lock_guard lock(gInstanceMutex);
    old = std::move(gInstance);
    gInstance = std::move(client);
}

} // namespace TalWinRT
