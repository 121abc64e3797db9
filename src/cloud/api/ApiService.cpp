/*
 * Owns the shared HTTP client and the steps common to the cloud requests: building URLs, sending,
 * reading bodies and judging replies. Instance creates service and client together under one
 * mutex, taking address and token from App at that moment. The verb helpers all pass through
 * SendAsync on the instance's own client. ValidateResponse then either returns, leaving the body
 * to the caller, or throws after writing diagnostics; for a 401 it first tries to refresh the
 * session.
 */
#include "cloud/api/ApiService.h"

#include "cloud/api/ApiException.h"
#include "cloud/api/CloudApiKinds.h"
#include "cloud/api/FormUrlEncoding.h"
#include "cloud/api/SessionHooks.h"
#include "platform/runtime/Hex.h"
#include "platform/runtime/Text.h"
#include "appcore/App.h"
#include "appcore/DeploymentSettings.h"

#include <fstream>
#include <sstream>

namespace TalWinRT {

using Platform::Net::HttpClient;
using Platform::Net::HttpMethod;
using Platform::Net::HttpRequestMessage;
using Platform::Net::HttpResponseMessage;

// Guards both pointers below, which are set and cleared together so that ApiClient never returns a
// client from a different instance than the current one.
std::mutex ApiService::sMutex;
std::shared_ptr<ApiService> ApiService::sApiService;
std::shared_ptr<HttpClient> ApiService::sApiClient;

namespace {

constexpr const char* kValidateSource = "ApiService.ValidateResponse";

// Takes the client as an argument instead of calling ApiClient, because the constructor runs this
// while Instance holds sMutex.
void ApplyAuthorizationHeader(HttpClient& client) {
    const auto token = App::aApiToken.Get();
    if (Platform::Runtime::Text::IsBlank(token)) {
        client.RemoveDefaultHeader("Authorization");
    } else {
        client.SetDefaultHeader("Authorization", "Bearer " + *token);
    }
}

std::shared_ptr<HttpClient> MakeClient() {
    // Runs before the address is read.
    App::EnsureEnvironment();
    const std::string url = App::aApiUrl.Get();
    if (Platform::Runtime::Text::IsBlank(url)) {
        // Without an address every request fails as an invalid URI; say why once.
        const auto env = App::CurrentEnvironment.Get();
        const char* key = env ? EnvConfig::SettingKeyOf(env->Name) : nullptr;
        DeploymentSettings::ReportMissing(key ? key : "apiUrlProduction", "cloud API");
        return std::make_shared<HttpClient>();
    }
    return std::make_shared<HttpClient>(url);
}

// Entity names are constants of the code, but a character that would end the path (a
// "?", "#" or blank) is escaped so that it cannot change the query.
std::string EscapePath(const std::string& path) {
    std::string out;
    for (const unsigned char c : path) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          std::string_view("-._~/!$&'()*+,;=:@%").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            Platform::Runtime::AppendPercentEscape(out, c);
        }
    }
    return out;
}

} // namespace

std::shared_ptr<ApiService> ApiService::Instance() {
    std::lock_guard lock(sMutex);
    if (!sApiService) {
        // The constructor runs with sMutex held. The mutex is not recursive, so nothing called
        // from there may use Instance, Clear or ApiClient.
        sApiService = std::make_shared<ApiService>();
        sApiClient = sApiService->mClient;
    }
    return sApiService;
}

void ApiService::Clear() {
    std::lock_guard lock(sMutex);
    sApiService.reset();
    sApiClient.reset();
}

std::shared_ptr<HttpClient> ApiService::ApiClient() {
    std::lock_guard lock(sMutex);
    return sApiClient;
}

ApiService::ApiService() : mClient(MakeClient()) { ApplyAuthorizationHeader(*mClient); }

void ApiService::RebuildAuthorizationHeader() {
    // Works on the current shared client, not on mClient: called on an instance that Clear
    // dropped, it changes the newer client, or nothing if there is none.
    const auto client = ApiClient();
    if (!client) {
        return;
    }
    ApplyAuthorizationHeader(*client);
}

// Keeps only the origin and query of the base address; its path and fragment are dropped. A base
// with path and query "/api?v=1#x", entity "Patient" and parameter id=5 give the origin followed
// by "/Patient?v=1&id=5". A base without "://" yields a URL that starts at the slash.
std::string ApiService::BuildCorlaneEntityUrl(const std::string& entityName, const QueryDictionary& queryParams) const {
    // The base address is absolute and normalised by the client: scheme "://" authority,
    // then path, query and fragment.
    const std::string base = mClient->BaseAddress().value_or(std::string());
    const auto schemeEnd = base.find("://");
    std::string origin;
    std::string baseQuery;
    if (schemeEnd != std::string::npos) {
        // The search starts after "://" so that its slashes are not taken for the start of the
        // path.
        const auto authorityEnd = base.find_first_of("/?#", schemeEnd + 3);
        origin = base.substr(0, authorityEnd);
        if (authorityEnd != std::string::npos) {
            const auto q = base.find('?', authorityEnd);
            if (q != std::string::npos) {
                // Without a "#", find returns npos and the count becomes huge; substr cuts it to
                // the end of the string, so the whole query is kept.
                baseQuery = base.substr(q + 1, base.find('#', q) - q - 1);
            }
        }
    }

    std::string url = origin;
    if (entityName.empty() || entityName.front() != '/') {
        url += '/';
    }
    url += EscapePath(entityName);

    std::string query = baseQuery;
    for (const auto& [key, value] : queryParams) {
        if (!query.empty()) {
            query += '&';
        }
        // Keys go out unescaped, so callers must pass names that are already valid in a query.
        query += key;
        query += '=';
        if (value) {
            query += FormUrlEncoding::EncodeQueryValue(*value);
        }
    }
    if (!query.empty()) {
        url += '?';
        url += query;
    }
    return url;
}

std::string ApiService::ReadBodyText(const HttpResponseMessage& response) {
    if (!response.BodyFile) {
        return response.Body;
    }
    // Binary mode keeps the bytes as received, with no line-end translation.
    std::ifstream in(*response.BodyFile, std::ios::binary);
    if (!in) {
        throw std::runtime_error("The reply body could not be read from " + response.BodyFile->string());
    }
    std::ostringstream text;
    // An empty file sets the fail bit on text, but str() still returns an empty string.
    text << in.rdbuf();
    return text.str();
}

void ApiService::ValidateResponse(const HttpResponseMessage& response, Outbound::FixedText request,
                                  const std::optional<std::string>& payload,
                                  const std::optional<std::string>& supportDiagnosticSource) {
    // Leaves before the body is read, so a successful reply streamed to a file is not loaded here.
    if (response.IsSuccessStatusCode()) {
        return;
    }
    const std::string requestDescription(request.View());
    const std::string message = "Unable to " + requestDescription;
    // An unreadable body file throws from here as a plain runtime_error, before the status is
    // examined.
    const std::string body = ReadBodyText(response);

    if (!Platform::Runtime::Text::IsBlank(supportDiagnosticSource)) {
        AppendApiResponseDiagnosticAsync(supportDiagnosticSource, requestDescription,
                                         std::string(CloudApiResponseFailures::HttpFailure), &response, body);
    }

    // Handled ahead of the alert and telemetry below, so an expired session raises neither from
    // here. Both outcomes throw; after a successful refresh it is up to the caller to send the
    // request again.
    if (response.StatusCode == 401) {
        const std::string detail = "401 Unauthorized while trying to " + requestDescription + ".";
        App::AppendAuthDiagnosticAsync(std::string(kValidateSource), detail);
        if (SessionHooks::TryRefreshSessionAsync(kValidateSource)) {
            App::AppendAuthDiagnosticAsync(std::string(kValidateSource),
                                           "Silent session refresh succeeded after 401 while trying to " +
                                               requestDescription + ". The failed request was not replayed.");
            throw ApiException("Session refreshed; retry the request.");
        }
        SessionHooks::HandleSessionTimeoutAsync(kValidateSource, detail, true);
        throw ApiException("Session expired");
    }

    // The reply and the request carry the patient's record, and the alert and telemetry
    // services are third parties: they learn the request and its status, not the bodies.
    (void)payload;
    const OutboundEvent outcome("Unable to complete a cloud request:", Outbound::Fact{"request", request},
                                Outbound::ErrorCode::Http(response.StatusCode));
    App::LogSlack(outcome, "Cloud request failed");
    App::LogTelemetry(outcome);
    // A conflict is reported like other failures but returns normally, so callers that care must
    // check StatusCode themselves. For "log error", a 500 throws "Unable to log error" while a 409
    // does not throw.
    if (response.StatusCode == 409) {
        return;
    }
    throw ApiException(message);
}

// A refused log entry throws to the caller like any other request, so code reporting an error must
// expect a second one.
void ApiService::InsertErrorLogAsync(const TalError& error) {
    const auto response = PostJsonAsync("TalError", error.ToJson().dump());
    ValidateResponse(response, "log error");
    (void)ReadBodyText(response);
}

void ApiService::Test() { (void)GetAsync("/AuthTest/legacy"); }

HttpResponseMessage ApiService::SendAsync(const HttpRequestMessage& request) { return mClient->SendAsync(request); }

HttpResponseMessage ApiService::GetAsync(const std::string& uri) {
    return SendAsync(HttpRequestMessage(HttpMethod::Get, uri));
}

HttpResponseMessage ApiService::DeleteAsync(const std::string& uri) {
    return SendAsync(HttpRequestMessage(HttpMethod::Delete, uri));
}

// The text is sent as given; callers serialise it first, as InsertErrorLogAsync does with dump().
HttpResponseMessage ApiService::PostJsonAsync(const std::string& uri, const std::string& json) {
    HttpRequestMessage request(HttpMethod::Post, uri);
    request.Body = json;
    request.ContentType = JsonContentType;
    return SendAsync(request);
}

HttpResponseMessage ApiService::PutJsonAsync(const std::string& uri, const std::string& json) {
    HttpRequestMessage request(HttpMethod::Put, uri);
    request.Body = json;
    request.ContentType = JsonContentType;
    return SendAsync(request);
}

} // namespace TalWinRT
