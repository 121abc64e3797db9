#pragma once

#include "platform/net/HttpRequestMessage.h"
#include "platform/net/HttpResponseMessage.h"
#include "platform/net/HttpRequestException.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Net {

// Limits that keep a dead or stalled server from holding a worker forever. There is no
// total limit by default: a large reply on a slow line may take as long as it keeps
// moving. A request can add its own total limit (HttpRequestMessage::Timeout).
struct HttpClientOptions {
    // Establishing TCP and TLS.
    std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(30)};
    // Abort when fewer than one byte per second moved in either direction over this span,
    // waiting for the server's first byte included.
    std::chrono::seconds IdleTimeout{std::chrono::seconds(120)};
    long MaxRedirects = 10;
    // Headers of this client's requests that carry credentials besides Authorization,
    // Proxy-Authorization and Cookie: none of them is sent on after a redirect to another
    // origin (scheme, host and port).
    std::vector<std::string> CredentialHeaders;
};

// What a caller may follow and stop of one request while it runs.
struct HttpTransferControl {
    // Called from the sending thread whenever more of the body has gone out: bytes handed
    // to the connection so far and the body's length. Bytes sent are not bytes the server
    // accepted: only the reply says that.
    std::function<void(std::uint64_t bytesSent, std::uint64_t totalBytes)> UploadProgress;
    // Set (from any thread) to abort the request; it then fails with HttpFailure::Cancelled.
    const std::atomic<bool>* Cancel = nullptr;
};

// A shared HTTP client on libcurl: one base address for its life, default headers that
// may change while requests run (each request keeps the set it was sent with), any
// number of concurrent requests on a shared connection cache, bodies fully buffered or
// streamed to a file. TLS uses the system's trust store with peer and host checks always
// on. All members are thread-safe.
class HttpClient {
public:
    // baseAddress, when given, must be an absolute http or https address; relative URIs
    // of requests resolve against it as a browser resolves a link.
    explicit HttpClient(std::optional<std::string> baseAddress = std::nullopt, HttpClientOptions options = {});
    // Cancels background sends still running and waits for them; requests running on
    // other threads must have returned.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const std::optional<std::string>& BaseAddress() const;
    const HttpClientOptions& Options() const;

    // Replaces every default header of that name (compared without regard to case).
    void SetDefaultHeader(const std::string& name, const std::string& value);
    void RemoveDefaultHeader(const std::string& name);
    std::optional<std::string> DefaultHeader(const std::string& name) const;

    // Blocks until the whole reply has arrived. Throws HttpRequestException on a
    // transport failure; an HTTP error status is returned like any other reply.
    HttpResponseMessage SendAsync(const HttpRequestMessage& request);
    // The same, with upload progress and a cancel flag.
    HttpResponseMessage SendAsync(const HttpRequestMessage& request, const HttpTransferControl& control);

    HttpResponseMessage GetAsync(const std::string& uri);
    HttpResponseMessage DeleteAsync(const std::string& uri);
    HttpResponseMessage PostAsync(const std::string& uri, std::string body, std::string contentType);
    HttpResponseMessage PutAsync(const std::string& uri, std::string body, std::string contentType);
    HttpResponseMessage PatchAsync(const std::string& uri, std::string body, std::string contentType);

    // Sends in the background, one request after the other in the order given, and
    // ignores the outcome. Returns at once. For alert posts and the like.
    void SendAndForget(HttpRequestMessage request);

    // The absolute address a request URI leads to. Throws HttpRequestException
    // (InvalidUri) for a malformed address or a scheme other than http and https.
    std::string ResolveUri(const std::string& uri) const;

    // The address with user information, query and fragment cut off, for messages and
    // logs: pre-signed addresses carry their credentials in the query.
    static std::string RedactUri(const std::string& uri);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace Platform::Net
