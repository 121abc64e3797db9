#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TestKit {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server saw it.
struct RecordedRequest {
    std::string Method;
    std::string Path;   // percent-decoded
    std::string Target; // as sent: path and query, undecoded
    std::string Query;  // as sent, without "?"
    HeaderList QueryParams; // decoded, in the order sent
    // Sorted by name (without regard to case); a repeated name keeps its arrival order.
    // The server library does not keep the order of the wire.
    HeaderList Headers;
    std::string Body;
    // Values of the placeholders of the route that matched ("{id}" -> "id").
    std::map<std::string, std::string> RouteParams;

    std::optional<std::string> Header(const std::string& name) const;
    std::optional<std::string> QueryValue(const std::string& key) const;
    nlohmann::json JsonBody() const { return nlohmann::json::parse(Body); }
};

// What a route answers. Delay holds the reply back on the server side (cut short by
// Stop); Drop closes the connection without any reply.
struct ScriptedReply {
    int Status = 200;
    std::string Body;
    std::string ContentType = "text/plain";
    HeaderList Headers;
    std::chrono::milliseconds Delay{0};
    bool Drop = false;

    static ScriptedReply Text(std::string body, int status = 200);
    static ScriptedReply Json(const nlohmann::json& body, int status = 200);
    static ScriptedReply WithStatus(int status, std::string body = {});
    static ScriptedReply Dropped();
    ScriptedReply& After(std::chrono::milliseconds delay) {
        Delay = delay;
        return *this;
    }
};

using Responder = std::function<ScriptedReply(const RecordedRequest&)>;

// A scripted HTTP server on 127.0.0.1 and a port the kernel picks, for the fakes of the
// remote services. Routes match a method ("*" for any) and a path, exactly or with
// "{name}" placeholders for one segment each; the route registered last wins. Requests
// without a route get 404. Every request is recorded before its reply is made.
class ScriptedHttpServer {
public:
    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    void Start();
    void Stop();

    int Port() const;
    // "http://127.0.0.1:<port>"
    std::string BaseUrl() const;

    void On(const std::string& method, const std::string& pattern, ScriptedReply reply);
    void On(const std::string& method, const std::string& pattern, Responder responder);
    // Replies in order, one per request; the last one repeats.
    void OnSequence(const std::string& method, const std::string& pattern, std::vector<ScriptedReply> replies);

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsTo(const std::string& method, const std::string& path) const;
    std::size_t RequestCount() const;
    void ClearRequests();
    // True once at least count requests have arrived; false when the time-out passed
    // first. For requests that the code under test sends without waiting.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace TestKit
