/*
 * Reads and updates image records in the data service over HTTP. Each request first gets its
 * address and credential headers from one signing step, which refuses to go on without a user
 * token or a service address; the query is then appended, and any status other than success
 * becomes an exception. One shared client lives in a process-wide slot, created on demand or
 * installed from outside.
 */
#include "cloud/api/MobileServiceClient.h"

#include "appcore/DeploymentSettings.h"
#include "platform/runtime/GuardedSlot.h"
#include "model/Img.h"
#include "platform/net/HttpClient.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include <mutex>

namespace TalWinRT {

namespace {
Platform::Runtime::GuardedSlot<MobileServiceClient> gClient;
} // namespace

MobileServiceClient::MobileServiceClient(std::string applicationUri, std::string applicationKey)
    : mHttp(std::make_unique<Platform::Net::HttpClient>(std::nullopt, [] {
          // The session token and the application key stay with the data service's origin.
          Platform::Net::HttpClientOptions options;
          options.CredentialHeaders = {"X-ZUMO-AUTH", "X-ZUMO-APPLICATION"};
          return options;
      }())),
      mApplicationUri(std::move(applicationUri)),
      mApplicationKey(std::move(applicationKey)) {}

// Defined here because the header only forward-declares HttpClient, and destroying the unique_ptr
// needs the complete type.
MobileServiceClient::~MobileServiceClient() = default;

namespace {

std::string QueryOf(const FormParameters& parameters) {
    std::string query;
    for (const auto& [key, value] : parameters) {
        // The first pair is introduced by "?" and later ones by "&": a=1 and b=2 give "?a=1&b=2".
        // No parameters give an empty text, so the result can be appended to an address as it is.
        query += (query.empty() ? "?" : "&") + FormUrlEncoding::EncodeQueryValue(key) + "=" +
                 FormUrlEncoding::EncodeQueryValue(value);
    }
    return query;
}

} // namespace

std::string MobileServiceClient::SignedTableUri(const std::string& path, Platform::Net::HttpHeaders& headers) const {
    auto user = CurrentUser.Get();
    // The App user is consulted only when this client has none of its own; a user with an empty
    // token is refused below, not replaced.
    if (!user) {
        user = App::aMobileServiceUser.Get();
    }
    if (!user || user->MobileServiceAuthenticationToken.empty()) {
        throw std::runtime_error("No user is signed in to the data service.");
    }
    if (mApplicationUri.empty()) {
        throw std::runtime_error("The data service has no address.");
    }
    std::string uri = mApplicationUri;
    // The configured address may or may not end in "/"; path is expected without a leading one.
    if (uri.back() != '/') {
        uri += '/';
    }
    // Replaces whatever headers held, and only after all checks, so on an exception the caller's
    // headers are untouched.
    headers = {{"X-ZUMO-APPLICATION", mApplicationKey}, {"X-ZUMO-AUTH", user->MobileServiceAuthenticationToken}};
    return uri + path;
}

std::vector<Img> MobileServiceClient::QueryImgTableAsync(const FormParameters& parameters) {
    Platform::Net::HttpHeaders headers;
    const std::string uri = SignedTableUri("tables/Img", headers) + QueryOf(parameters);
    Platform::Net::HttpRequestMessage request(Platform::Net::HttpMethod::Get, uri);
    request.Headers = headers;
    const auto response = mHttp->SendAsync(request);
    if (!response.IsSuccessStatusCode()) {
        throw std::runtime_error("The data service refused the image query: " + std::to_string(response.StatusCode) +
                                 " " + response.ReasonPhrase);
    }
    // With exceptions switched off, malformed JSON gives a discarded value. That is not an array
    // either, so both cases end in the same error below.
    const auto json = nlohmann::ordered_json::parse(response.Body, nullptr, false);
    if (!json.is_array()) {
        throw std::runtime_error("The data service answered the image query with something other than a list.");
    }
    std::vector<Img> images;
    images.reserve(json.size());
    for (const auto& row : json) {
        // One record that cannot be converted and throws ends the whole query; no partial list is
        // returned.
        images.push_back(Img::FromJson(row));
    }
    return images;
}

void MobileServiceClient::UpdateImgAsync(const Img& img, const FormParameters& parameters) {
    Platform::Net::HttpHeaders headers;
    const std::string uri = SignedTableUri("tables/Img/" + img.Id.ToString(), headers);
    // The record is addressed by the id in the path, and the body carries the image's whole JSON,
    // not just changed fields.
    Platform::Net::HttpRequestMessage request = Platform::Net::HttpRequestMessage::Json(
        Platform::Net::HttpMethod::Patch, uri + QueryOf(parameters), img.ToJson().dump());
    request.Headers = headers;
    const auto response = mHttp->SendAsync(request);
    if (!response.IsSuccessStatusCode()) {
        throw std::runtime_error("The data service refused the image update: " + std::to_string(response.StatusCode) +
                                 " " + response.ReasonPhrase);
    }
}

std::shared_ptr<MobileServiceClient> MobileServiceClient::Instance() {
    return gClient.GetOrCreate([] {
        const auto settings = DeploymentSettings::Current();
        // Missing settings become empty strings, so creating the client succeeds without a
        // configured service. The missing address is reported at the first request instead.
        return std::make_shared<MobileServiceClient>(settings.DataServiceUrl.value_or(""),
                                                     settings.DataServiceKey.value_or(""));
    });
}

// Callers that already hold the earlier client through their shared_ptr keep using it; only later
// calls of Instance get the new one.
void MobileServiceClient::InstallInstance(std::shared_ptr<MobileServiceClient> client) {
    gClient.Set(std::move(client));
}

} // namespace TalWinRT
