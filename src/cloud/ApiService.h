#pragma once

#include "cloud/PatientTodayAuditCaptureResult.h"
#include "model/JsonValue.h"
#include "model/TalError.h"
#include "platform/net/HttpClient.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TalWinRT {

// Query parameters in the order they go on the wire (and, sent as a JSON body, the order
// of the object's keys). A value of none is written as the key and "=" alone.
using QueryDictionary = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The one client of the cloud REST API. One shared HTTP client, made on first use with
// the base address App::aApiUrl and a default "Authorization: Bearer <token>" header
// from App::aApiToken (none while the token is blank). The header changes only through
// RebuildAuthorizationHeader; Clear drops the client, and the next Instance builds a new
// one from the values of that moment.
//
// Time-outs: the client takes the HTTP layer's defaults, 30 s to connect (TCP and TLS)
// and 120 s without a byte moving in either direction, waiting for the first byte of
// the reply included; there is no limit on the whole exchange, so a large reply on a slow
// line finishes as long as it keeps moving, while a dead server frees the worker.
//
// Endpoints follow one pattern: send on the shared client, ValidateResponse with their
// request description, then read the body. Nothing is retried here.
class ApiService {
public:
    // Made on first use; after Clear, a new one with a new client.
    static std::shared_ptr<ApiService> Instance();
    // Drops the singleton and the shared client. Requests under way on the old client
    // finish normally.
    static void Clear();
    // The current shared client; none after Clear until the next Instance.
    static std::shared_ptr<Platform::Net::HttpClient> ApiClient();

    ApiService();
    ApiService(const ApiService&) = delete;
    ApiService& operator=(const ApiService&) = delete;

    // Sets or removes the default "Authorization" header of the shared client from
    // App::aApiToken. Requests already under way keep the header they were sent with.
    void RebuildAuthorizationHeader();

    // The absolute URL of an entity path below the base address with the query written
    // in order, each value form-URL-encoded from its UTF-8 bytes.
    std::string BuildCorlaneEntityUrl(const std::string& entityName, const QueryDictionary& queryParams) const;

    // Checks a reply. Success completes at once. 401 runs one silent session refresh and
    // fails either way ("Session refreshed; retry the request." or "Session expired");
    // the request is never sent again here. Every other failure raises an alert and
    // telemetry; 409 then completes, anything else fails with "Unable to " plus the
    // description. With a diagnostic source, a failure also writes the response line.
    static void ValidateResponse(const Platform::Net::HttpResponseMessage& response,
                                 const std::string& requestDescription,
                                 const std::optional<std::string>& payload = std::nullopt,
                                 const std::optional<std::string>& supportDiagnosticSource = std::nullopt);

    // GET "Patient/today" for the current location, kept raw and judged row by row into
    // four files under "diagnostics/mwl-source-audits" (PatientTodayAudit). A failing
    // status (other than 409), or a body that is not JSON, raises after the files are
    // written; the message names the folder.
    PatientTodayAuditCaptureResult CaptureTodayPatientsAuditAsync(const std::optional<std::string>& source);

    // POST "TalError".
    void InsertErrorLogAsync(const TalError& error);
    // GET "/AuthTest/legacy"; the reply is neither checked nor read.
    void Test();

    // Sending on this service's client (endpoints use these). Relative URIs resolve
    // against the base address; JSON bodies go as UTF-8 "application/json".
    Platform::Net::HttpResponseMessage GetAsync(const std::string& uri);
    Platform::Net::HttpResponseMessage DeleteAsync(const std::string& uri);
    Platform::Net::HttpResponseMessage PostJsonAsync(const std::string& uri, const std::string& json);
    Platform::Net::HttpResponseMessage PutJsonAsync(const std::string& uri, const std::string& json);
    Platform::Net::HttpResponseMessage SendAsync(const Platform::Net::HttpRequestMessage& request);

    // A reply's body as text, from memory or from the file it was streamed to. Throws
    // when that file cannot be read.
    static std::string ReadBodyText(const Platform::Net::HttpResponseMessage& response);

    static constexpr const char* JsonContentType = "application/json; charset=utf-8";

    // --- Response diagnostics ("ApiService" lines of the support log) ---

    // "source=… stage=… request=… statusCode=… statusName=… reason=… contentType=…
    // responseSummary=…". Writes nothing for a blank source or no reply.
    static void AppendApiResponseDiagnosticAsync(const std::optional<std::string>& source,
                                                 const std::optional<std::string>& requestDescription,
                                                 const std::optional<std::string>& stage,
                                                 const Platform::Net::HttpResponseMessage* response,
                                                 const std::optional<std::string>& responseContent,
                                                 const std::exception* ex = nullptr);
    // The kind, trimmed length, key names and error-looking fields of a body; never the
    // body itself.
    static std::string SummarizeResponseContentForDiagnostics(const std::optional<std::string>& responseContent);
    static std::string SummarizeJsonTokenForDiagnostics(const Json& token, std::size_t bodyLength);
    static void AppendPresenceFlag(std::vector<std::string>& metadata, const Json* obj,
                                   const std::string& propertyName, const std::string& label);
    static void AppendCompactScalar(std::vector<std::string>& metadata, const Json* obj,
                                    const std::string& propertyName);
    // The first property whose name equals propertyName ignoring case; a JSON null value
    // is found too.
    static const Json* TryGetJsonPropertyValueIgnoreCase(const Json* obj, const std::string& propertyName);
    static bool IsCompactDiagnosticToken(const std::optional<std::string>& value);
    static std::string SanitizeApiDiagnosticValue(const std::optional<std::string>& value);

    // The kind of a JSON value as the diagnostics name it: "object", "array", "integer",
    // "float", "string", "date", "boolean", "null". A string counts as a date when it is
    // an ISO 8601 date and time.
    static std::string JsonKindName(const Json& token);

private:
    static std::mutex sMutex;
    static std::shared_ptr<ApiService> sApiService;
    static std::shared_ptr<Platform::Net::HttpClient> sApiClient;

    // The client this instance was made with; requests of an instance that Clear dropped
    // still finish on it.
    std::shared_ptr<Platform::Net::HttpClient> mClient;
};

} // namespace TalWinRT
