#include "support/ScriptedHttpServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace TestKit {

namespace {

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

int FromHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string FormDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && FromHex(text[i + 1]) >= 0 && FromHex(text[i + 2]) >= 0) {
            out += static_cast<char>(FromHex(text[i + 1]) * 16 + FromHex(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

HeaderList ParseQuery(const std::string& query) {
    HeaderList params;
    std::size_t start = 0;
    while (start < query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            params.emplace_back(FormDecode(pair.substr(0, eq)),
                                eq == std::string::npos ? std::string() : FormDecode(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return params;
}

std::vector<std::string> Segments(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::optional<std::map<std::string, std::string>> Match(const std::string& pattern, const std::string& path) {
    if (pattern.find('{') == std::string::npos) {
        return pattern == path ? std::optional(std::map<std::string, std::string>{}) : std::nullopt;
    }
    const auto want = Segments(pattern);
    const auto have = Segments(path);
    if (want.size() != have.size()) {
        return std::nullopt;
    }
    std::map<std::string, std::string> params;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& w = want[i];
        if (w.size() > 2 && w.front() == '{' && w.back() == '}') {
            if (have[i].empty()) {
                return std::nullopt;
            }
            params[w.substr(1, w.size() - 2)] = have[i];
        } else if (w != have[i]) {
            return std::nullopt;
        }
    }
    return params;
}

bool PortOf(const sockaddr_storage& address, int& port, bool& loopback) {
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        port = ntohs(in.sin_port);
        loopback = (ntohl(in.sin_addr.s_addr) >> 24) == 127;
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        port = ntohs(in6.sin6_port);
        loopback = IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) || IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr);
        return true;
    }
    return false;
}

// The server library hands handlers no socket, so find the accepted connection by its
// two ports and shut it down; the library's own close follows when its write fails.
void DropConnection(int serverPort, int clientPort) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        return;
    }
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (!end || *end != '\0' || end == entry->d_name) {
            continue;
        }
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        int localPort = 0, peerPort = 0;
        bool localLoop = false, peerLoop = false;
        if (PortOf(local, localPort, localLoop) && PortOf(peer, peerPort, peerLoop) && localLoop && peerLoop &&
            localPort == serverPort && peerPort == clientPort) {
            shutdown(static_cast<int>(fd), SHUT_RDWR);
        }
    }
    closedir(dir);
}

} // namespace

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : Headers) {
        if (SameName(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::QueryValue(const std::string& key) const {
    for (const auto& [k, v] : QueryParams) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

ScriptedReply ScriptedReply::Text(std::string body, int status) {
    ScriptedReply reply;
    reply.Status = status;
    reply.Body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::Json(const nlohmann::json& body, int status) {
    ScriptedReply reply;
    reply.Status = status;
    reply.Body = body.dump();
    reply.ContentType = "application/json; charset=utf-8";
    return reply;
}

ScriptedReply ScriptedReply::WithStatus(int status, std::string body) { return Text(std::move(body), status); }

ScriptedReply ScriptedReply::Dropped() {
    ScriptedReply reply;
    reply.Drop = true;
    return reply;
}

// The library listens with a backlog of five; a burst of concurrent connects beyond
// that waits a full SYN retransmission (a second) for no reason of the code under test.
class WideServer : public httplib::Server {
public:
    void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

struct ScriptedHttpServer::Impl {
    struct Route {
        std::string method;
        std::string pattern;
        Responder responder;
    };

    WideServer server;
    std::thread listener;
    int port = 0;

    mutable std::mutex lock;
    mutable std::condition_variable arrived;
    std::vector<Route> routes;
    std::vector<RecordedRequest> requests;

    std::mutex stopLock;
    std::condition_variable stopSignal;
    bool stopping = false;

    void Handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest record;
        record.Method = req.method;
        record.Path = req.path;
        record.Target = req.target;
        const auto question = req.target.find('?');
        if (question != std::string::npos) {
            record.Query = req.target.substr(question + 1);
        }
        record.QueryParams = ParseQuery(record.Query);
        for (const auto& header : req.headers) {
            // The library adds these itself; they were not on the wire.
            if (header.first == "REMOTE_ADDR" || header.first == "REMOTE_PORT" ||
                header.first == "LOCAL_ADDR" || header.first == "LOCAL_PORT") {
                continue;
            }
            record.Headers.push_back(header);
        }
        record.Body = req.body;

        Responder responder;
        {
            std::lock_guard guard(lock);
            for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
                if (it->method != "*" && it->method != req.method) {
                    continue;
                }
                if (auto params = Match(it->pattern, req.path)) {
                    record.RouteParams = std::move(*params);
                    responder = it->responder;
                    break;
                }
            }
            requests.push_back(record);
        }
        arrived.notify_all();

        ScriptedReply reply = responder ? responder(record)
                                        : ScriptedReply::WithStatus(404, "No route for " + req.method + " " + req.path);
        if (reply.Delay.count() > 0) {
            std::unique_lock guard(stopLock);
            stopSignal.wait_for(guard, reply.Delay, [&] { return stopping; });
        }
        if (reply.Drop) {
            DropConnection(port, req.remote_port);
            return;
        }
        res.status = reply.Status;
        for (const auto& [name, value] : reply.Headers) {
            res.set_header(name, value);
        }
        res.set_content(reply.Body, reply.ContentType);
    }
};

ScriptedHttpServer::ScriptedHttpServer() : mImpl(std::make_unique<Impl>()) {
    // Enough workers that kept-alive connections of concurrent tests never starve a
    // new one.
    mImpl->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    const auto handler = [impl = mImpl.get()](const httplib::Request& req, httplib::Response& res) {
        impl->Handle(req, res);
    };
    mImpl->server.Get(".*", handler);
    mImpl->server.Post(".*", handler);
    mImpl->server.Put(".*", handler);
    mImpl->server.Patch(".*", handler);
    mImpl->server.Delete(".*", handler);
    mImpl->server.Options(".*", handler);
}

ScriptedHttpServer::~ScriptedHttpServer() { Stop(); }

void ScriptedHttpServer::Start() {
    if (mImpl->listener.joinable()) {
        return;
    }
    {
        std::lock_guard guard(mImpl->stopLock);
        mImpl->stopping = false;
    }
    // The library writes a reply's head and body apart; with Nagle on, the body waits for the
    // client's delayed acknowledgement of the head (40 ms a reply on Linux), a stall of this
    // server that no caller under test would meet.
    mImpl->server.set_tcp_nodelay(true);
    mImpl->port = mImpl->server.bind_to_any_port("127.0.0.1");
    if (mImpl->port <= 0) {
        throw std::runtime_error("ScriptedHttpServer: cannot bind 127.0.0.1");
    }
    mImpl->server.WidenBacklog();
    mImpl->listener = std::thread([impl = mImpl.get()] { impl->server.listen_after_bind(); });
    // stop() is ignored until the accept loop runs, so do not return before it does.
    while (!mImpl->server.is_running()) {
        std::this_thread::yield();
    }
}

void ScriptedHttpServer::Stop() {
    if (!mImpl->listener.joinable()) {
        return;
    }
    {
        std::lock_guard guard(mImpl->stopLock);
        mImpl->stopping = true;
    }
    mImpl->stopSignal.notify_all();
    mImpl->server.stop();
    mImpl->listener.join();
}

int ScriptedHttpServer::Port() const { return mImpl->port; }

std::string ScriptedHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(mImpl->port); }

void ScriptedHttpServer::On(const std::string& method, const std::string& pattern, ScriptedReply reply) {
    On(method, pattern, Responder([reply = std::move(reply)](const RecordedRequest&) { return reply; }));
}

void ScriptedHttpServer::On(const std::string& method, const std::string& pattern, Responder responder) {
    std::lock_guard guard(mImpl->lock);
    mImpl->routes.push_back({method, pattern, std::move(responder)});
}

void ScriptedHttpServer::OnSequence(const std::string& method, const std::string& pattern,
                                    std::vector<ScriptedReply> replies) {
    if (replies.empty()) {
        throw std::invalid_argument("OnSequence needs at least one reply");
    }
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    On(method, pattern, Responder([replies = std::move(replies), next](const RecordedRequest&) {
           const std::size_t i = next->fetch_add(1);
           return replies[std::min(i, replies.size() - 1)];
       }));
}

std::vector<RecordedRequest> ScriptedHttpServer::Requests() const {
    std::lock_guard guard(mImpl->lock);
    return mImpl->requests;
}

std::vector<RecordedRequest> ScriptedHttpServer::RequestsTo(const std::string& method, const std::string& path) const {
    std::lock_guard guard(mImpl->lock);
    std::vector<RecordedRequest> matching;
    for (const auto& r : mImpl->requests) {
        if (r.Method == method && r.Path == path) {
            matching.push_back(r);
        }
    }
    return matching;
}

std::size_t ScriptedHttpServer::RequestCount() const {
    std::lock_guard guard(mImpl->lock);
    return mImpl->requests.size();
}

void ScriptedHttpServer::ClearRequests() {
    std::lock_guard guard(mImpl->lock);
    mImpl->requests.clear();
}

bool ScriptedHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(mImpl->lock);
    return mImpl->arrived.wait_for(guard, timeout, [&] { return mImpl->requests.size() >= count; });
}

} // namespace TestKit
