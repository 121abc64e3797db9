#include "cloud/auth/AuthenticationService.h"

#include "cloud/api/ApiService.h"
#include "cloud/auth/LegacySignIn.h"
#include "cloud/api/MobileServiceClient.h"
#include "cloud/api/SessionHooks.h"
#include "cloud/auth/TokenValidator.h"
#include "platform/net/HttpClient.h"
#include "platform/runtime/Text.h"
#include "platform/security/PasswordVault.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "appcore/App.h"
#include "appcore/DeploymentSettings.h"
#include "appcore/TelemetryClient.h"
#include "platform/runtime/GuardedSlot.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace TalWinRT {

using Platform::Security::PasswordCredential;
using Platform::Security::PasswordVault;

namespace {

constexpr const char* kLastUserNameKey = "lastusername";

// A signed 32-bit decimal number, blanks around it allowed; anything else throws.
int32_t ParseInt32(const std::string& text, const char* what) {
    const std::string trimmed = Platform::Runtime::Text::Trim(text);
    bool ok = !trimmed.empty();
    long long value = 0;
    if (ok) {
        size_t i = (trimmed[0] == '-' || trimmed[0] == '+') ? 1 : 0;
        ok = i < trimmed.size();
        for (; ok && i < trimmed.size(); ++i) {
            if (trimmed[i] < '0' || trimmed[i] > '9') {
                ok = false;
                break;
            }
            value = value * 10 + (trimmed[i] - '0');
            if (value > static_cast<long long>(INT32_MAX) + 1) ok = false;
        }
        if (ok && trimmed[0] == '-') value = -value;
        ok = ok && value >= INT32_MIN && value <= INT32_MAX;
    }
    if (!ok) {
        throw std::invalid_argument(std::string("The ") + what + " claim of the access token is not a 32-bit number.");
    }
    return static_cast<int32_t>(value);
}

std::optional<std::string> LastUserName() {
    try {
        auto& settings = App::mAppSettings();
        if (!settings.ContainsKey(kLastUserNameKey)) return std::nullopt;
        return settings.LookupString(kLastUserNameKey).value_or(std::string());
    } catch (...) {
        return std::nullopt;
    }
}

std::string ProfileText(const nlohmann::ordered_json& profile, const char* key) {
    if (!profile.is_object()) return std::string();
    const auto it = profile.find(key);
    if (it == profile.end() || it->is_null()) return std::string();
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string TrimSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

struct StatusHandlers {
    std::mutex mutex;
    uint64_t last = 0;
    std::shared_ptr<const std::vector<std::pair<uint64_t, AuthenticationService::StatusHandler>>> list;
};

StatusHandlers& Handlers() {
    static StatusHandlers handlers;
    return handlers;
}

Platform::Runtime::GuardedSlot<OidcClient> gClient;

void SetClient(std::shared_ptr<OidcClient> client) { gClient.Set(std::move(client)); }

// A logout and a refresh's writes of the session exclude each other. The epoch counts the
// logouts: a refresh that began before one writes nothing of what it got.
std::mutex gSessionMutex;
uint64_t gSessionEpoch = 0;

// One refresh at a time: with rotating refresh tokens a second use of one revokes the
// session. A caller that waited while another refreshed takes that refresh's outcome.
// The running refresh is a flag under a plain mutex, not a held timed mutex: a waiter's
// bound is the condition's, which every thread checker follows.
std::mutex gRefreshMutex;
std::condition_variable gRefreshEnded;
bool gRefreshRunning = false;
std::atomic<uint64_t> gRefreshesDone{0};
std::atomic<bool> gLastRefreshRenewed{false};
// Long enough for a refresh's two requests (the token, the delegation) at the HTTP
// client's connect and idle limits: a waiter gives up only on a refresh that is stuck.
constexpr std::chrono::minutes kRefreshWait{5};

class RefreshForCloudClient : public ISessionRefresh {
public:
    bool TryRefreshSessionAsync(const std::string& source) override {
        return AuthenticationService::TryRefreshSessionAsync(source);
    }
};

} // namespace

std::string AuthenticationService::Auth0Domain() { return DeploymentSettings::Current().IdentityProviderDomain.value_or(""); }
std::string AuthenticationService::Auth0Audience() { return DeploymentSettings::Current().IdentityAudience.value_or(""); }
std::string AuthenticationService::ClaimNamespace() { return DeploymentSettings::Current().ClaimNamespace.value_or(""); }
std::string AuthenticationService::Connection() {
    const auto connection = DeploymentSettings::Current().IdentityConnection;
    return Platform::Runtime::Text::IsBlank(connection) ? std::string(DefaultConnection) : *connection;
}

AuthenticationService::HandlerToken AuthenticationService::AddStatusUpdated(StatusHandler handler) {
    auto& h = Handlers();
    std::lock_guard lock(h.mutex);
    auto next = std::make_shared<std::vector<std::pair<uint64_t, StatusHandler>>>(
        h.list ? *h.list : std::vector<std::pair<uint64_t, StatusHandler>>());
    next->emplace_back(++h.last, std::move(handler));
    h.list = std::move(next);
    return h.last;
}

void AuthenticationService::RemoveStatusUpdated(HandlerToken token) {
    auto& h = Handlers();
    std::lock_guard lock(h.mutex);
    if (!h.list) return;
    auto next = std::make_shared<std::vector<std::pair<uint64_t, StatusHandler>>>();
    for (const auto& entry : *h.list) {
        if (entry.first != token) next->push_back(entry);
    }
    h.list = next->empty() ? nullptr : std::move(next);
}

void AuthenticationService::UpdateStatus(const std::string& status) {
    std::shared_ptr<const std::vector<std::pair<uint64_t, StatusHandler>>> snapshot;
    {
        auto& h = Handlers();
        std::lock_guard lock(h.mutex);
        snapshot = h.list;
    }
    if (!snapshot) return;
    const AuthStatusUpdatedEventArgs args{status};
    for (const auto& entry : *snapshot) entry.second(nullptr, args);
}

namespace {
std::atomic<std::chrono::milliseconds::rep> gSignInTimeoutMs{
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::minutes(5)).count()};
} // namespace

void AuthenticationService::SetSignInTimeout(std::chrono::milliseconds timeout) { gSignInTimeoutMs = timeout.count(); }

std::shared_ptr<OidcClient> AuthenticationService::CreateClient() {
    OidcClientOptions options;
    options.SignInTimeout = std::chrono::milliseconds(gSignInTimeoutMs.load());
    options.Authority = App::auth0BaseUri.Get();
    options.ClientId = App::auth0WindowsClientId.Get();
    options.Scope = Scope;
    return std::make_shared<OidcClient>(std::move(options), App::auth0HttpClient());
}

std::shared_ptr<OidcClient> AuthenticationService::Client() { return gClient.Get(); }

LoginResult AuthenticationService::Login() {
    auto client = CreateClient();
    SetClient(client);
    FormParameters parameters{{"audience", Auth0Audience()}};
    if (App::aOptOutSSO) parameters.emplace_back("connection", Connection());
    if (const auto hint = LastUserName()) parameters.emplace_back("login_hint", *hint);
    auto result = client->LoginAsync(parameters);
    if (!result.IsError()) {
        UpdateStatus("Connecting to cloud");
        ConfigureSessionAsync(result.AccessToken, result.IdentityToken, result.RefreshToken,
                              "AuthenticationService.Login");
    }
    return result;
}

void AuthenticationService::ConfigureSessionAsync(const std::optional<std::string>& accessToken,
                                                  const std::optional<std::string>& identityToken,
                                                  const std::optional<std::string>& refreshToken,
                                                  const std::string& source) {
    if (Platform::Runtime::Text::IsBlank(accessToken)) throw std::runtime_error("Auth0 did not return an API access token.");
    if (Platform::Runtime::Text::IsBlank(identityToken)) {
        throw std::runtime_error("Auth0 did not return an identity token for Mobile Services delegation.");
    }
    const auto jwt = JsonWebToken::Parse(*accessToken);
    ConfigureAppForUser(*identityToken, jwt);
    App::aApiToken = *accessToken;
    ApiService::Instance()->RebuildAuthorizationHeader();
    ConfigureCorData(*identityToken);
    PersistRefreshToken(refreshToken, source);
}

std::optional<std::string> AuthenticationService::GetClaimValue(const JsonWebToken& token, const std::string& claimName) {
    return token.FirstClaim(ClaimNamespace() + claimName);
}

void AuthenticationService::ConfigureAppForUser(const std::string& identityToken, const JsonWebToken& accessToken) {
    const std::string name = GetClaimValue(accessToken, "email").value_or("");
    const std::string tenantId = GetClaimValue(accessToken, "tenantid").value_or("");
    const std::string locationId = GetClaimValue(accessToken, "locationid").value_or("");
    const std::string tenantStatus = GetClaimValue(accessToken, "tenantstatus").value_or("");

    Auth0User user;
    user.IdToken = identityToken;
    user.Profile = nlohmann::ordered_json::object();
    user.Profile["name"] = name;
    user.Profile["tenantid"] = tenantId;
    user.Profile["locationid"] = locationId;
    user.Profile["tenantstatus"] = tenantStatus;
    App::aAuth0User = user;

    if (!locationId.empty()) App::aLocationId = locationId;
    if (!tenantId.empty()) App::aTenantId = ParseInt32(tenantId, "tenant id");
    App::aTenantStatus = ParseInt32(tenantStatus, "tenant status");
    App::aTelemetry().SetUserAccountId(name);
}

std::string AuthenticationService::ManualDelegationAsync(const std::string& identityToken) {
    // The tokens and identifiers are URL-safe as issued; encoding them keeps those bytes
    // as they are and keeps anything else from adding fields to the form.
    const std::string body = "id_token=" + FormUrlEncoding::Encode(identityToken) +
                             "&target=" + FormUrlEncoding::Encode(App::auth0CorDataClientId.Get()) +
                             "&client_id=" + FormUrlEncoding::Encode(App::auth0WindowsClientId.Get()) +
                             "&grant_type=" + "urn:ietf:params:oauth:grant-type:jwt-bearer" + "&scope=" + "openid profile";
    const auto reply = App::auth0HttpClient().PostAsync(TrimSlash(App::auth0BaseUri.Get()) + "/delegation", body,
                                                        "application/x-www-form-urlencoded; charset=utf-8");
    if (!reply.IsSuccessStatusCode()) {
        throw std::runtime_error("The identity provider refused the delegation (HTTP " +
                                 std::to_string(reply.StatusCode) + ").");
    }
    const auto json = nlohmann::json::parse(reply.Body, nullptr, false);
    if (!json.is_object() || !json.contains("id_token") || !json["id_token"].is_string()) {
        throw std::runtime_error("The identity provider's delegation reply carries no id_token.");
    }
    return json["id_token"].get<std::string>();
}

void AuthenticationService::ConfigureCorData(const std::string& identityToken) {
    const std::string token = ManualDelegationAsync(identityToken);
    const auto user = App::aAuth0User.Get();
    MobileServiceUser serviceUser{user ? ProfileText(user->Profile, "name") : std::string(), token};
    App::aMobileServiceUser = serviceUser;
    MobileServiceClient::Instance()->CurrentUser = serviceUser;
}

void AuthenticationService::ConfigureCorApi(const std::string& accessToken) { App::aApiToken = accessToken; }

std::optional<std::string> AuthenticationService::ResolveRefreshTokenUsername() {
    std::optional<std::string> name;
    if (const auto user = App::aAuth0User.Get()) name = ProfileText(user->Profile, "name");
    if (Platform::Runtime::Text::IsBlank(name)) {
        if (const auto last = LastUserName()) name = last;
    }
    if (Platform::Runtime::Text::IsBlank(name)) name = sRefreshTokenUsername.Get();
    if (Platform::Runtime::Text::IsBlank(name)) return std::nullopt;
    return Platform::Runtime::Text::ToLower(Platform::Runtime::Text::Trim(*name));
}

std::optional<PasswordCredential> AuthenticationService::TryRetrieveCredential(PasswordVault& vault,
                                                                               const std::string& userName) {
    try {
        return vault.Retrieve(RefreshTokenVaultResource, userName);
    } catch (const Platform::Security::CredentialNotFoundException&) {
        return std::nullopt;
    }
}

void AuthenticationService::RemoveCredentialIfPresent(PasswordVault& vault, const std::string& userName) {
    if (const auto credential = TryRetrieveCredential(vault, userName)) vault.Remove(*credential);
}

void AuthenticationService::PersistRefreshToken(const std::optional<std::string>& refreshToken,
                                                const std::string& source) {
    if (Platform::Runtime::Text::IsBlank(refreshToken)) return;
    const auto userName = ResolveRefreshTokenUsername();
    if (!userName) return;
    try {
        auto vault = PasswordVault::Instance();
        RemoveCredentialIfPresent(*vault, *userName);
        vault->Add(PasswordCredential{RefreshTokenVaultResource, *userName, *refreshToken});
        sRefreshTokenUsername = *userName;
    } catch (...) {
        App::AppendAuthDiagnosticAsync(source, std::string("Unable to persist Auth0 refresh token in PasswordVault."),
                                       std::current_exception());
    }
}

std::optional<std::string> AuthenticationService::TryReadRefreshToken() {
    try {
        // Only the token of the user being signed in: another user's token would restore
        // that user's session on this workstation.
        const auto userName = ResolveRefreshTokenUsername();
        if (!userName) return std::nullopt;
        auto vault = PasswordVault::Instance();
        const auto credential = TryRetrieveCredential(*vault, *userName);
        if (!credential) return std::nullopt;
        sRefreshTokenUsername = credential->UserName;
        return credential->Password;
    } catch (...) {
        return std::nullopt;
    }
}

void AuthenticationService::ClearStoredRefreshToken() {
    try {
        auto vault = PasswordVault::Instance();
        for (const auto& credential : vault->FindAllByResource(RefreshTokenVaultResource)) {
            try {
                vault->Remove(credential);
            } catch (...) {
            }
        }
    } catch (...) {
    }
    sRefreshTokenUsername = std::nullopt;
}

bool AuthenticationService::HasSessionExpired() {
    const auto apiToken = App::aApiToken.Get();
    if (Platform::Runtime::Text::IsBlank(apiToken) || TokenValidator::HasExpired(apiToken)) return true;
    const auto serviceUser = App::aMobileServiceUser.Get();
    const std::optional<std::string> serviceToken =
        serviceUser ? std::optional<std::string>(serviceUser->MobileServiceAuthenticationToken) : std::nullopt;
    if (Platform::Runtime::Text::IsBlank(serviceToken) || TokenValidator::HasExpired(serviceToken)) return true;
    const auto user = App::aAuth0User.Get();
    const std::optional<std::string> idToken = user ? std::optional<std::string>(user->IdToken) : std::nullopt;
    return Platform::Runtime::Text::IsBlank(idToken) || TokenValidator::HasExpired(idToken);
}

bool AuthenticationService::TryRefreshSessionAsync(const std::optional<std::string>& sourceArg) {
    const std::string source = Platform::Runtime::Text::IsBlank(sourceArg) ? "AuthenticationService.TryRefreshSessionAsync" : *sourceArg;
    const uint64_t seen = gRefreshesDone.load();
    {
        std::unique_lock refreshing(gRefreshMutex);
        if (!gRefreshEnded.wait_for(refreshing, kRefreshWait, [] { return !gRefreshRunning; })) {
            refreshing.unlock();
            App::AppendAuthDiagnosticAsync(source, std::string("Silent session refresh skipped because another refresh did not end in time."));
            return false;
        }
        if (gRefreshesDone.load() != seen) {
            const bool renewed = gLastRefreshRenewed.load();
            refreshing.unlock();
            App::AppendAuthDiagnosticAsync(source, std::string(renewed ? "Silent session refresh joined a refresh that succeeded."
                                                                       : "Silent session refresh joined a refresh that failed."));
            return renewed;
        }
        gRefreshRunning = true;
    }
    // Ended on every way out, its outcome counted first, so that a waiter reads this one's.
    struct EndRefresh {
        ~EndRefresh() {
            {
                std::lock_guard ended(gRefreshMutex);
                gRefreshRunning = false;
            }
            gRefreshEnded.notify_all();
        }
    } end;
    const bool renewed = RefreshSessionOnce(source);
    gLastRefreshRenewed.store(renewed);
    gRefreshesDone.fetch_add(1);
    return renewed;
}

bool AuthenticationService::RefreshSessionOnce(const std::string& source) {
    uint64_t epoch = 0;
    {
        std::lock_guard session(gSessionMutex);
        epoch = gSessionEpoch;
    }
    const auto refreshToken = TryReadRefreshToken();
    if (Platform::Runtime::Text::IsBlank(refreshToken)) {
        App::AppendAuthDiagnosticAsync(source, std::string("Silent session refresh skipped because no refresh token is stored."));
        return false;
    }
    try {
        auto client = Client();
        if (!client) {
            client = CreateClient();
            SetClient(client);
        }
        UpdateStatus("Refreshing session");
        const auto result = client->RefreshTokenAsync(*refreshToken, {{"audience", Auth0Audience()}});
        if (result.IsError()) {
            App::AppendAuthDiagnosticAsync(source, "Silent session refresh failed. error=" + result.Error);
            return false;
        }
        std::optional<std::string> identityToken = result.IdentityToken;
        if (Platform::Runtime::Text::IsBlank(identityToken)) {
            const auto user = App::aAuth0User.Get();
            identityToken = user ? std::optional<std::string>(user->IdToken) : std::nullopt;
        }
        const std::string nextRefreshToken = Platform::Runtime::Text::IsBlank(result.RefreshToken) ? *refreshToken : result.RefreshToken;
        std::lock_guard session(gSessionMutex);
        if (epoch != gSessionEpoch) {
            App::AppendAuthDiagnosticAsync(source, std::string("Silent session refresh discarded because the session ended meanwhile."));
            return false;
        }
        ConfigureSessionAsync(result.AccessToken, identityToken, nextRefreshToken, source);
        if (HasSessionExpired()) {
            App::AppendAuthDiagnosticAsync(source, std::string("Silent session refresh produced incomplete or expired auth state."));
            return false;
        }
        App::AppendAuthDiagnosticAsync(source, std::string("Silent session refresh succeeded."));
        return true;
    } catch (...) {
        App::AppendAuthDiagnosticAsync(source, std::string("Silent session refresh failed with an exception."),
                                       std::current_exception());
        return false;
    }
}

bool AuthenticationService::TryRestoreSessionAsync(const std::optional<std::string>& source) {
    return TryRefreshSessionAsync(Platform::Runtime::Text::IsBlank(source) ? std::string("AuthenticationService.TryRestoreSessionAsync") : *source);
}

void AuthenticationService::Logout(bool logoutFromIdentityProvider) {
    constexpr const char* kSource = "AuthenticationService.Logout";
    App::AppendAuthDiagnosticAsync(kSource, std::string(logoutFromIdentityProvider
                                                            ? "Signing out of the Auth0 session and clearing local auth state."
                                                            : "Clearing local auth state without signing out of the Auth0 session."));
    std::lock_guard session(gSessionMutex);
    ++gSessionEpoch;
    std::exception_ptr providerFailure;
    if (logoutFromIdentityProvider) {
        ClearStoredRefreshToken();
        if (const auto client = Client()) {
            try {
                client->LogoutAsync();
            } catch (...) {
                providerFailure = std::current_exception();
            }
        }
    }
    // The local session ends whatever the provider answered: a half-ended session would
    // leave the API token usable after the user chose to sign out.
    SetClient(nullptr);
    App::aApiToken = std::nullopt;
    LegacySignIn::aAuth0Client = nullptr;
    App::aAuth0User = std::nullopt;
    // The delegated data-service user too: the legacy sign-in keeps a user that is set, so
    // the next person to sign in would go on with this person's identity.
    App::aMobileServiceUser = std::nullopt;
    MobileServiceClient::Instance()->CurrentUser = std::nullopt;
    // And the tenant: a next user whose token names none must not work in this one's.
    App::aTenantId = std::nullopt;
    ApiService::Clear();
    if (providerFailure) {
        App::AppendAuthDiagnosticAsync(kSource, std::string("Auth0 session logout failed; local auth state was cleared."),
                                       providerFailure);
        std::rethrow_exception(providerFailure);
    }
}

void AuthenticationService::RegisterSessionRefresh() {
    SessionHooks::RegisterRefresh(std::make_shared<RefreshForCloudClient>());
}

void AuthenticationService::ResetForTests() {
    SetClient(nullptr);
    sRefreshTokenUsername = std::nullopt;
    auto& h = Handlers();
    std::lock_guard lock(h.mutex);
    h.list = nullptr;
}

} // namespace TalWinRT
