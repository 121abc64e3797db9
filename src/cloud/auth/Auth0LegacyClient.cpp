#include "cloud/auth/Auth0LegacyClient.h"

#include "platform/net/HttpClient.h"

#include <exception>
#include <stdexcept>

namespace TalWinRT {

namespace {
std::string TrimSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}
} // namespace

Auth0LegacyClient::Auth0LegacyClient(std::string baseUri, std::string clientId)
    : mBaseUri(TrimSlash(std::move(baseUri))), mClientId(std::move(clientId)) {}

nlohmann::ordered_json Auth0LegacyClient::Send(const std::string& method, const std::string& path,
                                       const std::optional<nlohmann::json>& body,
                                       const std::optional<std::string>& bearer) {
    Platform::Net::HttpRequestMessage request(method == "POST" ? Platform::Net::HttpMethod::Post
                                                               : Platform::Net::HttpMethod::Get,
                                              mBaseUri + "/" + path);
    if (body) {
        request.Body = body->dump();
        request.ContentType = "application/json; charset=utf-8";
    }
    if (bearer) request.Headers.emplace_back("Authorization", "Bearer " + *bearer);
    Platform::Net::HttpResponseMessage reply;
    try {
        reply = App::auth0HttpClient().SendAsync(request);
    } catch (...) {
        std::throw_with_nested(std::runtime_error("The identity provider could not be reached."));
    }
    if (!reply.IsSuccessStatusCode()) {
        throw std::runtime_error("The identity provider answered " + path + " with HTTP " +
                                 std::to_string(reply.StatusCode) + ".");
    }
    auto json = nlohmann::ordered_json::parse(reply.Body, nullptr, false);
    if (!json.is_object()) {
        throw std::runtime_error("The identity provider's answer to " + path + " is not a JSON object.");
    }
    return json;
}

Auth0User Auth0LegacyClient::LoginAsync(const std::string& connection, const std::string& userName,
                                        const std::string& password, const std::string& scope) {
    const auto tokens = Send("POST", "oauth/ro",
                             nlohmann::json{{"client_id", mClientId},
                                            {"username", userName},
                                            {"password", password},
                                            {"connection", connection},
                                            {"grant_type", "password"},
                                            {"scope", scope}},
                             std::nullopt);
    const auto idToken = tokens.value("id_token", std::string());
    const auto accessToken = tokens.value("access_token", std::string());
    if (idToken.empty() || accessToken.empty()) {
        throw std::runtime_error("The identity provider's sign-in answer lacks its tokens.");
    }
    const auto profile = Send("GET", "userinfo", std::nullopt, accessToken);
    Auth0User user;
    user.IdToken = idToken;
    user.Profile = profile;
    mUser = user;
    return user;
}

nlohmann::json Auth0LegacyClient::GetDelegationTokenAsync(const std::string& targetClientId,
                                                          const nlohmann::json& options) {
    if (!mUser) throw std::logic_error("The delegation needs a signed-in user.");
    nlohmann::json body{{"client_id", mClientId},
                        {"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                        {"id_token", mUser->IdToken},
                        {"target", targetClientId}};
    for (const auto& [key, value] : options.items()) body[key] = value;
    return nlohmann::json::parse(Send("POST", "delegation", body, std::nullopt).dump());
}

} // namespace TalWinRT
