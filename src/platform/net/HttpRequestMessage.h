#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Platform::Net {

enum class HttpMethod { Get, Post, Put, Patch, Delete, Head };

const char* HttpMethodName(HttpMethod method);

// Header lines in the order they are sent or were received; a name may repeat.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request. Uri is absolute, or relative to the client's base address. A body is
// either Body (bytes in memory) or BodyFile (read from disk while sending), never both.
struct HttpRequestMessage {
    HttpRequestMessage() = default;
    HttpRequestMessage(HttpMethod method, std::string uri) : Method(method), Uri(std::move(uri)) {}

    HttpMethod Method = HttpMethod::Get;
    std::string Uri;
    // Added after the client's default headers; a header named here replaces the default
    // of the same name (names compared without regard to case).
    HttpHeaders Headers;
    std::optional<std::string> Body;
    std::optional<std::filesystem::path> BodyFile;
    // Sent as "Content-Type" with a body unless Headers already name one.
    std::optional<std::string> ContentType;

    // When set, the reply body goes to this file instead of memory. The file appears only
    // once the whole body has arrived; a failed transfer leaves no file behind.
    std::optional<std::filesystem::path> ResponseFile;
    // A reply body larger than this fails the request (in memory and to a file alike).
    std::optional<std::uint64_t> MaxResponseBytes;
    // Limit for the whole exchange, on top of the client's connect and idle time-outs.
    std::optional<std::chrono::milliseconds> Timeout;

    static HttpRequestMessage Json(HttpMethod method, std::string uri, std::string json);
};

} // namespace Platform::Net
