/*
 * Gives request methods their wire names and builds requests that carry JSON text.
 */
#include "platform/net/HttpRequestMessage.h"

namespace Platform::Net {

const char* HttpMethodName(HttpMethod method) {
    switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
    case HttpMethod::Head: return "HEAD";
    }
    // Reached only by a value cast from outside the enumeration, which then reads as GET.
    return "GET";
}

// Only these four fields are set; headers, limits and files keep their defaults.
HttpRequestMessage HttpRequestMessage::Json(HttpMethod method, std::string uri, std::string json) {
    HttpRequestMessage request;
    request.Method = method;
    request.Uri = std::move(uri);
    request.Body = std::move(json);
    request.ContentType = "application/json; charset=utf-8";
    return request;
}

} // namespace Platform::Net
