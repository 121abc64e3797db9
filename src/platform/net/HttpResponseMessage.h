#pragma once

#include "platform/net/HttpRequestMessage.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Platform::Net {

// A reply that arrived whole. A failing status is a reply like any other: callers judge
// the status themselves.
struct HttpResponseMessage {
    int StatusCode = 0;
    // From the status line; the standard phrase for the code when the server sent none
    // (HTTP/2 has no phrase at all).
    std::string ReasonPhrase;
    HttpHeaders Headers;
    // Empty when the body went to RequestMessage::ResponseFile.
    std::string Body;
    std::optional<std::filesystem::path> BodyFile;
    std::uint64_t BodyLength = 0;
    // The "Content-Type" value as sent ("application/json; charset=utf-8"), and its media
    // type alone in lower case ("application/json").
    std::optional<std::string> ContentType;
    std::optional<std::string> MediaType;
    // The address that answered, after redirects.
    std::string RequestUri;

    bool IsSuccessStatusCode() const { return StatusCode >= 200 && StatusCode <= 299; }
    // First header of that name, compared without regard to case.
    std::optional<std::string> Header(const std::string& name) const;
};

} // namespace Platform::Net
