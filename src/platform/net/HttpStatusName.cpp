/*
 * Turns a numeric HTTP status into a fixed one-word name by searching a table built at compile
 * time, and falls back to the number itself. The result is never empty, so callers can print it
 * without a check of their own.
 */
#include "platform/net/HttpStatusName.h"

#include <utility>

namespace Platform::Net {

// Any integer is accepted, including values that are no HTTP status: 404 gives "NotFound", 418 has
// no entry and gives "418", and 0 gives "0".
std::string HttpStatusName(int statusCode) {
    // Where the enumeration has two names for a code, the first declared one is used.
    static constexpr std::pair<int, const char*> kNames[] = {
        {100, "Continue"}, {101, "SwitchingProtocols"}, {102, "Processing"}, {103, "EarlyHints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "NonAuthoritativeInformation"},
        {204, "NoContent"}, {205, "ResetContent"}, {206, "PartialContent"}, {207, "MultiStatus"},
        {208, "AlreadyReported"}, {226, "IMUsed"},
        {300, "MultipleChoices"}, {301, "MovedPermanently"}, {302, "Found"}, {303, "SeeOther"},
        {304, "NotModified"}, {305, "UseProxy"}, {306, "Unused"}, {307, "TemporaryRedirect"},
        {308, "PermanentRedirect"},
        {400, "BadRequest"}, {401, "Unauthorized"}, {402, "PaymentRequired"}, {403, "Forbidden"},
        {404, "NotFound"}, {405, "MethodNotAllowed"}, {406, "NotAcceptable"},
        {407, "ProxyAuthenticationRequired"}, {408, "RequestTimeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "LengthRequired"}, {412, "PreconditionFailed"}, {413, "RequestEntityTooLarge"},
        {414, "RequestUriTooLong"}, {415, "UnsupportedMediaType"}, {416, "RequestedRangeNotSatisfiable"},
        {417, "ExpectationFailed"}, {421, "MisdirectedRequest"}, {422, "UnprocessableEntity"},
        {423, "Locked"}, {424, "FailedDependency"}, {426, "UpgradeRequired"}, {428, "PreconditionRequired"},
        {429, "TooManyRequests"}, {431, "RequestHeaderFieldsTooLarge"}, {451, "UnavailableForLegalReasons"},
        {500, "InternalServerError"}, {501, "NotImplemented"}, {502, "BadGateway"},
        {503, "ServiceUnavailable"}, {504, "GatewayTimeout"}, {505, "HttpVersionNotSupported"},
        {506, "VariantAlsoNegotiates"}, {507, "InsufficientStorage"}, {508, "LoopDetected"},
        {510, "NotExtended"}, {511, "NetworkAuthenticationRequired"},
    };
    // The first match wins, so a second entry for the same code would never be reached. The search
    // does not rely on the ascending order of the table.
    for (const auto& [code, name] : kNames) {
        if (code == statusCode) {
            return name;
        }
    }
    // Codes without an entry stay distinguishable from one another, because the number is kept
    // instead of one common word for unknown.
    return std::to_string(statusCode);
}

} // namespace Platform::Net
