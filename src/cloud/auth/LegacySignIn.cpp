#include "cloud/auth/LegacySignIn.h"

#include "cloud/auth/AuthenticationService.h"
#include "cloud/api/FormUrlEncoding.h"
#include "cloud/api/MobileServiceClient.h"
#include "platform/net/HttpClient.h"
#include "appcore/App.h"
#include "appcore/TelemetryClient.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace TalWinRT {

namespace {

std::string TrimSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string ProfileText(const nlohmann::ordered_json& profile, const char* key) {
    if (!profile.is_object()) return std::string();
    const auto it = profile.find(key);
    if (it == profile.end() || it->is_null()) return std::string();
    return it->is_string() ? it->get<std::string>() : it->dump();
}

nlohmann::json JsonObjectReply(const Platform::Net::HttpResponseMessage& reply, const char* what) {
    if (!reply.IsSuccessStatusCode()) {
        throw std::runtime_error(std::string("The identity provider refused the ") + what + " (HTTP " +
                                 std::to_string(reply.StatusCode) + ").");
    }
    auto json = nlohmann::json::parse(reply.Body, nullptr, false);
    if (!json.is_object()) {
        throw std::runtime_error(std::string("The identity provider's ") + what + " reply is not a JSON object.");
    }
    return json;
}

std::string StringMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The innermost failure of a nested chain.
std::exception_ptr Innermost(std::exception_ptr failure) {
    for (;;) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::nested_exception& nested) {
            if (!nested.nested_ptr()) return failure;
            failure = nested.nested_ptr();
        } catch (...) {
            return failure;
        }
    }
}

std::string MessageOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return std::string();
    }
}

} // namespace

void LegacySignIn::AuthenticateSetupAsync(const std::string& userName, const std::string& password) {
    if (App::aMobileServiceUser.Get()) return;
    std::string delegated;
    try {
        delegated = AuthenticateAsync(userName, password);
    } catch (...) {
        delegated = ManualAuthenticateAsync(userName, password);
        App::LogTelemetry("Fallback auth client used");
    }
    const auto user = App::aAuth0User.Get();
    const std::string name = user ? ProfileText(user->Profile, "name") : std::string();
    const MobileServiceUser serviceUser{name, delegated};
    App::aMobileServiceUser = serviceUser;
    MobileServiceClient::Instance()->CurrentUser = serviceUser;
    const std::string location = user ? ProfileText(user->Profile, "locationid") : std::string();
    if (!location.empty()) App::aLocationId = location;
    App::aTelemetry().SetUserAccountId(name);
}

std::string LegacySignIn::AuthenticateAsync(const std::string& userName, const std::string& password) {
    auto client = std::make_shared<Auth0LegacyClient>(App::auth0BaseUri.Get(), App::auth0WindowsClientId.Get());
    aAuth0Client = client;
    try {
        App::aAuth0User = client->LoginAsync(AuthenticationService::Connection(), userName, password, "openid");
        const auto reply = client->GetDelegationTokenAsync(App::auth0CorDataClientId.Get(), {{"scope", "openid profile"}});
        const auto token = StringMember(reply, "id_token");
        if (token.empty()) throw std::runtime_error("The identity provider's delegation reply carries no id_token.");
        return token;
    } catch (const std::nested_exception& nested) {
        const auto inner = Innermost(nested.nested_ptr());
        if (!inner || MessageOf(inner).find("401") != std::string::npos) throw;
        try {
            std::rethrow_exception(inner);
        } catch (const std::exception& ex) {
            App::LogTelemetry("Auth0 library client error", &ex);
        } catch (...) {
        }
        std::throw_with_nested(std::runtime_error("Auth0 library client error"));
    }
}

std::string LegacySignIn::ManualAuthenticateAsync(const std::string& userName, const std::string& password) {
    const std::string base = TrimSlash(App::auth0BaseUri.Get());
    const std::string body = "client_id=" + FormUrlEncoding::Encode(App::auth0WindowsClientId.Get()) +
                             "&username=" + FormUrlEncoding::Encode(userName) +
                             "&password=" + FormUrlEncoding::Encode(password) + "&connection=" +
                             FormUrlEncoding::Encode(AuthenticationService::Connection()) +
                             "&grant_type=password&scope=openid";
    const auto tokens = JsonObjectReply(
        App::auth0HttpClient().PostAsync(base + "/oauth/ro", body, "application/x-www-form-urlencoded; charset=utf-8"),
        "sign-in");
    const std::string idToken = StringMember(tokens, "id_token");
    const std::string accessToken = StringMember(tokens, "access_token");
    if (idToken.empty() || accessToken.empty()) {
        throw std::runtime_error("The identity provider's sign-in reply lacks its tokens.");
    }
    // The access token goes in the header: in the address it would land in the
    // provider's and every proxy's request logs.
    Platform::Net::HttpRequestMessage request(Platform::Net::HttpMethod::Get, base + "/userinfo");
    request.Headers.emplace_back("Authorization", "Bearer " + accessToken);
    const auto reply = App::auth0HttpClient().SendAsync(request);
    JsonObjectReply(reply, "user information");
    Auth0User user;
    user.IdToken = idToken;
    user.Profile = nlohmann::ordered_json::parse(reply.Body);
    App::aAuth0User = user;
    return AuthenticationService::ManualDelegationAsync(idToken);
}

} // namespace TalWinRT
