#include "cloud/auth/OidcClient.h"

#include "cloud/auth/LoopbackRedirectListener.h"
#include "platform/net/HttpClient.h"
#include "platform/net/SecureAddress.h"
#include "platform/net/UriLauncher.h"
#include "platform/security/Base64.h"
#include "platform/runtime/RandomBytes.h"
#include "platform/security/Sha256.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace TalWinRT {

namespace {

using nlohmann::json;

std::string TrimSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string RandomToken() {
    const auto bytes = Platform::Security::RandomBytes::Generate(32);
    return Platform::Security::Base64::UrlEncode(bytes.data(), bytes.size());
}

std::string CodeChallenge(const std::string& verifier) {
    Platform::Security::Sha256 hash;
    hash.Update(verifier);
    const auto digest = hash.Final();
    return Platform::Security::Base64::UrlEncode(digest.data(), digest.size());
}

std::string Find(const FormParameters& params, const std::string& key) {
    for (const auto& [k, v] : params) {
        if (k == key) return v;
    }
    return std::string();
}

bool Has(const FormParameters& params, const std::string& key) {
    for (const auto& entry : params) {
        if (entry.first == key) return true;
    }
    return false;
}

std::string StringMember(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

LoginResult Failure(std::string error, std::string description = {}) {
    LoginResult result;
    result.Error = std::move(error);
    result.ErrorDescription = std::move(description);
    return result;
}

} // namespace

OidcClient::OidcClient(OidcClientOptions options, Platform::Net::HttpClient& http)
    : mOptions(std::move(options)), mHttp(http) {}

OidcClient::~OidcClient() = default;

OidcClient::Endpoints OidcClient::Discover() {
    {
        std::lock_guard lock(mMutex);
        if (mEndpoints) return *mEndpoints;
    }
    if (mOptions.Authority.empty()) {
        throw std::runtime_error("The identity provider's address is not configured.");
    }
    const auto reply = mHttp.GetAsync(TrimSlash(mOptions.Authority) + "/.well-known/openid-configuration");
    if (!reply.IsSuccessStatusCode()) {
        throw std::runtime_error("The identity provider's discovery document could not be read (HTTP " +
                                 std::to_string(reply.StatusCode) + ").");
    }
    const json document = json::parse(reply.Body, nullptr, false);
    if (!document.is_object()) {
        throw std::runtime_error("The identity provider's discovery document is not a JSON object.");
    }
    Endpoints endpoints{StringMember(document, "authorization_endpoint"), StringMember(document, "token_endpoint"),
                        StringMember(document, "end_session_endpoint")};
    if (endpoints.Authorization.empty() || endpoints.Token.empty()) {
        throw std::runtime_error("The identity provider's discovery document names no authorization or token endpoint.");
    }
    // The browser takes the sign-in to the one and the code and refresh token go to the
    // other: both are held to the rule of the deployment file's addresses, whatever the
    // document (or whoever answered for the provider) says.
    for (const auto& [what, address] : {std::pair<const char*, const std::string&>{"authorization", endpoints.Authorization},
                                        std::pair<const char*, const std::string&>{"token", endpoints.Token}}) {
        const std::string problem = Platform::Net::SecureAddressProblem(address);
        if (!problem.empty()) {
            throw std::runtime_error(std::string("The identity provider's discovery document names a ") + what +
                                     " endpoint that " + problem + ".");
        }
    }
    std::lock_guard lock(mMutex);
    mEndpoints = endpoints;
    return endpoints;
}

LoginResult OidcClient::LoginAsync(const FormParameters& extraParameters) {
    const auto endpoints = Discover();
    auto listener = std::make_shared<LoopbackRedirectListener>();
    const std::string state = RandomToken();
    const std::string verifier = RandomToken();
    const std::string redirectUri = listener->RedirectUri();

    FormParameters query{{"response_type", "code"},
                         {"client_id", mOptions.ClientId},
                         {"redirect_uri", redirectUri},
                         {"scope", mOptions.Scope},
                         {"state", state},
                         {"code_challenge", CodeChallenge(verifier)},
                         {"code_challenge_method", "S256"}};
    for (const auto& entry : extraParameters) {
        // The flow's own parameters cannot be overridden by a caller's extra one.
        if (!Has(query, entry.first)) query.push_back(entry);
    }
    const std::string separator = endpoints.Authorization.find('?') == std::string::npos ? "?" : "&";
    const std::string authorizeUri = endpoints.Authorization + separator + FormUrlEncoding::Join(query);

    {
        std::lock_guard lock(mMutex);
        mListener = listener;
    }
    struct Forget {
        OidcClient* self;
        ~Forget() {
            std::lock_guard lock(self->mMutex);
            self->mListener.reset();
        }
    } forget{this};

    if (!Platform::Net::UriLauncher::LaunchUriAsync(authorizeUri)) {
        return Failure(BrowserUnavailable, "The browser could not be opened for the sign-in.");
    }
    // A redirect that does not carry our state was not started by this sign-in: the
    // listener answers it and keeps waiting for the browser.
    const auto callback = listener->WaitForCallback(mOptions.SignInTimeout, state);
    if (!callback) {
        if (listener->Cancelled()) return Failure(UserCancel);
        return Failure(TimedOut, "No answer came back from the browser in time.");
    }
    if (Has(*callback, "error")) {
        return Failure(Find(*callback, "error"), Find(*callback, "error_description"));
    }
    const std::string code = Find(*callback, "code");
    if (code.empty()) {
        return Failure("missing_code", "The sign-in answer carries no authorization code.");
    }
    return RequestTokens({{"grant_type", "authorization_code"},
                          {"client_id", mOptions.ClientId},
                          {"code", code},
                          {"redirect_uri", redirectUri},
                          {"code_verifier", verifier}});
}

void OidcClient::CancelLogin() {
    std::shared_ptr<LoopbackRedirectListener> listener;
    {
        std::lock_guard lock(mMutex);
        listener = mListener;
    }
    if (listener) listener->Cancel();
}

LoginResult OidcClient::RefreshTokenAsync(const std::string& refreshToken, const FormParameters& extraParameters) {
    FormParameters form{{"grant_type", "refresh_token"}, {"client_id", mOptions.ClientId}, {"refresh_token", refreshToken}};
    for (const auto& entry : extraParameters) {
        if (!Has(form, entry.first)) form.push_back(entry);
    }
    return RequestTokens(form);
}

LoginResult OidcClient::RequestTokens(const FormParameters& form) {
    const auto endpoints = Discover();
    const auto reply = mHttp.PostAsync(endpoints.Token, FormUrlEncoding::Join(form), "application/x-www-form-urlencoded");
    const json body = json::parse(reply.Body, nullptr, false);
    if (!reply.IsSuccessStatusCode()) {
        if (body.is_object() && !StringMember(body, "error").empty()) {
            return Failure(StringMember(body, "error"), StringMember(body, "error_description"));
        }
        return Failure("invalid_response", "The token endpoint answered HTTP " + std::to_string(reply.StatusCode) + ".");
    }
    if (!body.is_object()) {
        return Failure("invalid_response", "The token endpoint's answer is not a JSON object.");
    }
    LoginResult result;
    result.AccessToken = StringMember(body, "access_token");
    result.IdentityToken = StringMember(body, "id_token");
    result.RefreshToken = StringMember(body, "refresh_token");
    return result;
}

void OidcClient::LogoutAsync() {
    const auto endpoints = Discover();
    const std::string base =
        endpoints.EndSession.empty() ? TrimSlash(mOptions.Authority) + "/v2/logout" : endpoints.EndSession;
    const std::string separator = base.find('?') == std::string::npos ? "?" : "&";
    const auto reply = mHttp.GetAsync(base + separator + FormUrlEncoding::Join({{"client_id", mOptions.ClientId}}));
    if (!reply.IsSuccessStatusCode()) {
        throw std::runtime_error("The identity provider's logout failed (HTTP " + std::to_string(reply.StatusCode) + ").");
    }
}

} // namespace TalWinRT
