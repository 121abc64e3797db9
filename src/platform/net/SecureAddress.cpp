/*
 * Judges whether an address keeps its traffic encrypted or on this machine, using libcurl's URL
 * parser. An empty result means no objection; otherwise the text is a phrase to follow the address
 * in a message.
 */
#include "platform/net/SecureAddress.h"

#include "platform/runtime/Text.h"

#include <curl/curl.h>

#include <new>

namespace Platform::Net {

namespace {

struct CurlUrlHandle {
    CURLU* handle = curl_url();
    ~CurlUrlHandle() { curl_url_cleanup(handle); }
};

} // namespace

std::string SecureAddressProblem(const std::string& address) {
    static const std::string kNotHttps = "is not an https address (http only to this computer's loopback)";
    CurlUrlHandle url;
    if (!url.handle) throw std::bad_alloc();
    // No default scheme is requested, so an address without one fails to parse and is refused.
    const CURLUcode parsed = curl_url_set(url.handle, CURLUPART_URL, address.c_str(), CURLU_DISALLOW_USER);
    if (parsed == CURLUE_USER_NOT_ALLOWED) return "names a user or password in its address";
    if (parsed != CURLUE_OK) return kNotHttps;
    const auto part = [&](CURLUPart which) {
        char* text = nullptr;
        std::string result;
        // The text belongs to libcurl, so it is copied before being freed.
        if (curl_url_get(url.handle, which, &text, 0) == CURLUE_OK && text) result = text;
        curl_free(text);
        return Platform::Runtime::Text::ToLower(result);
    };
    const std::string scheme = part(CURLUPART_SCHEME);
    const std::string host = part(CURLUPART_HOST);
    if (host.empty()) return kNotHttps;
    if (scheme == "https") return {};
    // Whole names are compared, so "localhost.example.com" does not pass. libcurl returns IPv6
    // hosts in brackets.
    if (scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]")) return {};
    return kNotHttps;
}

} // namespace Platform::Net
