#include "fakes/FakeIdentityProvider.h"

#include "platform/net/HttpClient.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Hex.h"
#include "platform/security/Base64.h"
#include "platform/security/Sha256.h"

#include <cctype>

namespace TestKit {

namespace {

using Json = nlohmann::json;

using Platform::Runtime::HexValue;

std::string Decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') out += ' ';
        else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else
            out += s[i];
    }
    return out;
}

std::string Encode(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else {
            Platform::Runtime::AppendPercentEscape(out, c);
        }
    }
    return out;
}

std::map<std::string, std::string> Form(const std::string& body) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < body.size()) {
        size_t amp = body.find('&', start);
        if (amp == std::string::npos) amp = body.size();
        const std::string part = body.substr(start, amp - start);
        const size_t eq = part.find('=');
        if (!part.empty()) out[Decode(part.substr(0, eq))] = eq == std::string::npos ? "" : Decode(part.substr(eq + 1));
        start = amp + 1;
    }
    return out;
}

// A JSON body or a form body, whichever the request sent.
std::map<std::string, std::string> Fields(const RecordedRequest& request) {
    const auto type = request.Header("Content-Type").value_or("");
    if (type.find("json") != std::string::npos) {
        std::map<std::string, std::string> out;
        const auto json = Json::parse(request.Body, nullptr, false);
        if (json.is_object()) {
            for (const auto& [k, v] : json.items()) out[k] = v.is_string() ? v.get<std::string>() : v.dump();
        }
        return out;
    }
    return Form(request.Body);
}

std::string Get(const std::map<std::string, std::string>& m, const std::string& key) {
    const auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

ScriptedReply OAuthError(int status, const std::string& error, const std::string& description) {
    return ScriptedReply::Json({{"error", error}, {"error_description", description}}, status);
}

int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               Platform::Runtime::Clock::Current()->UtcNow().time_since_epoch())
        .count();
}


// The application's provider client lives for the whole process and keeps its
// connections; closing each one after its reply lets the server stop at once.
Responder Closing(Responder responder) {
    return [responder = std::move(responder)](const RecordedRequest& request) {
        auto reply = responder(request);
        reply.Headers.emplace_back("Connection", "close");
        return reply;
    };
}

} // namespace

FakeIdentityProvider::FakeIdentityProvider() {
    const auto On = [this](const char* method, const char* path, Responder responder) {
        mServer.On(method, path, Closing(std::move(responder)));
    };
    On("GET", "/.well-known/openid-configuration", [this](const RecordedRequest&) {
        const auto base = BaseUrl();
        return ScriptedReply::Json({{"issuer", base + "/"},
                                    {"authorization_endpoint", base + "/authorize"},
                                    {"token_endpoint", base + "/oauth/token"},
                                    {"userinfo_endpoint", base + "/userinfo"},
                                    {"end_session_endpoint", base + "/v2/logout"},
                                    {"code_challenge_methods_supported", {"S256"}}});
    });
    On("GET", "/authorize", [this](const RecordedRequest& r) { return Authorize(r); });
    On("POST", "/oauth/token", [this](const RecordedRequest& r) { return Token(r); });
    On("POST", "/delegation", [this](const RecordedRequest& r) { return Delegation(r); });
    On("POST", "/oauth/ro", [this](const RecordedRequest& r) { return ResourceOwner(r); });
    On("GET", "/userinfo", [this](const RecordedRequest& r) { return UserInfo(r); });
    On("GET", "/v2/logout", [this](const RecordedRequest& r) {
        if (LogoutFaultStatus != 0) return ScriptedReply::WithStatus(LogoutFaultStatus.load(), "logout failed");
        if (r.QueryValue("client_id").value_or("") != kClientId) return ScriptedReply::WithStatus(400, "unknown client");
        return ScriptedReply::Text("<html><body>Signed out</body></html>");
    });
    mServer.Start();
}

FakeIdentityProvider::~FakeIdentityProvider() {
    JoinBrowser();
    mServer.Stop();
}

void FakeIdentityProvider::SetUser(FakeIdentityUser user) {
    std::lock_guard lock(mMutex);
    mUser = std::move(user);
}

FakeIdentityUser FakeIdentityProvider::User() const {
    std::lock_guard lock(mMutex);
    return mUser;
}

std::string FakeIdentityProvider::MintJwt(const Json& payload) {
    const Json header{{"alg", "none"}, {"typ", "JWT"}};
    return Platform::Security::Base64::UrlEncode(header.dump()) + "." +
           Platform::Security::Base64::UrlEncode(payload.dump()) + ".c2ln";
}

std::string FakeIdentityProvider::AccessTokenFor(const FakeIdentityUser& user, std::chrono::seconds lifetime) const {
    const std::string ns = kClaimNamespace;
    Json payload{{"iss", BaseUrl() + "/"}, {"sub", "auth0|" + user.Email}, {"aud", kAudience}};
    if (!user.Email.empty()) payload[ns + "email"] = user.Email;
    if (user.TenantId) payload[ns + "tenantid"] = *user.TenantId;
    if (user.LocationId) payload[ns + "locationid"] = *user.LocationId;
    if (user.TenantStatus) payload[ns + "tenantstatus"] = *user.TenantStatus;
    payload["exp"] = NowSeconds() + lifetime.count();
    {
        std::lock_guard lock(mMutex);
        payload["jti"] = "at-" + std::to_string(++mSerial);
    }
    return MintJwt(payload);
}

std::string FakeIdentityProvider::IdTokenFor(const FakeIdentityUser& user, std::chrono::seconds lifetime) const {
    std::string jti;
    {
        std::lock_guard lock(mMutex);
        jti = "id-" + std::to_string(++mSerial);
    }
    return MintJwt({{"iss", BaseUrl() + "/"},
                    {"jti", jti},
                    {"sub", "auth0|" + user.Email},
                    {"aud", kClientId},
                    {"email", user.Email},
                    {"exp", NowSeconds() + lifetime.count()}});
}

std::string FakeIdentityProvider::IssueRefreshToken(const FakeIdentityUser& user) {
    std::lock_guard lock(mMutex);
    const std::string token = "rt-" + std::to_string(++mSerial) + "-" + Encode(user.Email);
    mRefreshTokens[token] = user;
    return token;
}

void FakeIdentityProvider::RevokeAllRefreshTokens() {
    std::lock_guard lock(mMutex);
    mRefreshTokens.clear();
}

bool FakeIdentityProvider::IsRefreshTokenValid(const std::string& token) const {
    std::lock_guard lock(mMutex);
    return mRefreshTokens.count(token) != 0;
}

std::vector<HeaderList> FakeIdentityProvider::AuthorizeRequests() const {
    std::vector<HeaderList> out;
    for (const auto& r : mServer.RequestsTo("GET", "/authorize")) out.push_back(r.QueryParams);
    return out;
}

std::vector<std::string> FakeIdentityProvider::DelegatedTokens() const {
    std::lock_guard lock(mMutex);
    return mDelegated;
}

std::function<bool(const std::string&)> FakeIdentityProvider::Opener() {
    return [this](const std::string& uri) {
        if (Browser == BrowserAction::Close) {
            if (OnClose) OnClose();
            return true;
        }
        std::lock_guard lock(mMutex);
        const bool forge = Browser == BrowserAction::ForgeState;
        mBrowsers.emplace_back([this, uri, forge] {
            try {
                Platform::Net::HttpClient browser;
                if (forge) {
                    const size_t at = uri.find("redirect_uri=");
                    const size_t from = at == std::string::npos ? uri.size() : at + 13;
                    const std::string redirect = Decode(uri.substr(from, uri.find('&', from) - from));
                    ForgedRedirectStatus = browser.GetAsync(redirect + "?code=forged-code&state=forged-state").StatusCode;
                }
                browser.GetAsync(uri);
            } catch (...) {
            }
        });
        return true;
    };
}

void FakeIdentityProvider::JoinBrowser() {
    std::vector<std::thread> browsers;
    {
        std::lock_guard lock(mMutex);
        browsers.swap(mBrowsers);
    }
    for (auto& t : browsers) {
        if (t.joinable()) t.join();
    }
}

ScriptedReply FakeIdentityProvider::Authorize(const RecordedRequest& r) {
    const auto redirect = r.QueryValue("redirect_uri").value_or("");
    if (r.QueryValue("client_id").value_or("") != kClientId || r.QueryValue("response_type").value_or("") != "code" ||
        redirect.rfind("http://127.0.0.1:", 0) != 0 || r.QueryValue("code_challenge_method").value_or("") != "S256" ||
        r.QueryValue("code_challenge").value_or("").empty()) {
        return ScriptedReply::WithStatus(400, "bad authorize request");
    }
    std::string state = r.QueryValue("state").value_or("");
    std::string query;
    if (Browser == BrowserAction::Deny) {
        query = "error=access_denied&error_description=" + Encode("User did not authorize the request");
    } else {
        std::lock_guard lock(mMutex);
        const std::string code = "code-" + std::to_string(++mSerial);
        mCodes[code] = PendingCode{r.QueryValue("code_challenge").value_or(""), redirect, mUser};
        query = "code=" + code;
    }
    ScriptedReply reply = ScriptedReply::WithStatus(302);
    reply.Headers.emplace_back("Location", redirect + "?" + query + "&state=" + Encode(state));
    return reply;
}

Json FakeIdentityProvider::TokenReply(const FakeIdentityUser& user, bool withIdToken,
                                      std::optional<std::string> refreshToken) {
    Json reply{{"access_token", AccessTokenFor(user, TokenLifetime)},
               {"token_type", "Bearer"},
               {"expires_in", TokenLifetime.load().count()}};
    if (withIdToken) {
        const auto id = IdTokenFor(user, TokenLifetime);
        std::lock_guard lock(mMutex);
        mIdTokens[id] = user;
        reply["id_token"] = id;
    }
    if (refreshToken) reply["refresh_token"] = *refreshToken;
    return reply;
}

void FakeIdentityProvider::SetOnRefreshGrant(std::function<void()> hook) {
    std::lock_guard lock(mMutex);
    mOnRefreshGrant = std::move(hook);
}

ScriptedReply FakeIdentityProvider::Token(const RecordedRequest& r) {
    const auto form = Form(r.Body);
    if (Get(form, "client_id") != kClientId) return OAuthError(401, "invalid_client", "Unknown client");
    const auto grant = Get(form, "grant_type");
    if (grant == "authorization_code") {
        PendingCode pending;
        {
            std::lock_guard lock(mMutex);
            const auto it = mCodes.find(Get(form, "code"));
            if (it == mCodes.end()) return OAuthError(403, "invalid_grant", "Invalid authorization code");
            pending = it->second;
            mCodes.erase(it);  // one use only
        }
        if (Get(form, "redirect_uri") != pending.RedirectUri) {
            return OAuthError(403, "invalid_grant", "Redirect URI mismatch");
        }
        Platform::Security::Sha256 hash;
        hash.Update(Get(form, "code_verifier"));
        const auto digest = hash.Final();
        if (Platform::Security::Base64::UrlEncode(digest.data(), digest.size()) != pending.Challenge) {
            return OAuthError(403, "invalid_grant", "Failed to verify code verifier");
        }
        return ScriptedReply::Json(TokenReply(pending.User, true, IssueRefreshToken(pending.User)));
    }
    if (grant == "refresh_token") {
        std::function<void()> hook;
        {
            std::lock_guard lock(mMutex);
            hook = mOnRefreshGrant;
        }
        if (hook) hook();
        FakeIdentityUser user;
        const auto presented = Get(form, "refresh_token");
        {
            std::lock_guard lock(mMutex);
            const auto it = mRefreshTokens.find(presented);
            if (it == mRefreshTokens.end()) return OAuthError(403, "invalid_grant", "Unknown or invalid refresh token.");
            user = it->second;
        }
        std::optional<std::string> next;
        if (!OmitRefreshTokenOnRefresh) {
            if (RotateRefreshTokens) {
                next = IssueRefreshToken(user);
                std::lock_guard lock(mMutex);
                mRefreshTokens.erase(presented);
            } else {
                next = presented;
            }
        }
        return ScriptedReply::Json(TokenReply(user, !OmitIdTokenOnRefresh, next));
    }
    return OAuthError(400, "unsupported_grant_type", "Unsupported grant type");
}

ScriptedReply FakeIdentityProvider::Delegation(const RecordedRequest& r) {
    const auto fields = Fields(r);
    FakeIdentityUser user;
    {
        std::lock_guard lock(mMutex);
        const auto it = mIdTokens.find(Get(fields, "id_token"));
        if (it == mIdTokens.end()) return OAuthError(401, "invalid_token", "Unknown id_token");
        user = it->second;
    }
    if (Get(fields, "grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer" ||
        Get(fields, "target") != kDataServiceClientId || Get(fields, "client_id") != kClientId) {
        return OAuthError(400, "invalid_request", "Bad delegation request");
    }
    const auto delegated = MintJwt({{"sub", "auth0|" + user.Email},
                                    {"aud", kDataServiceClientId},
                                    {"exp", NowSeconds() + TokenLifetime.load().count()}});
    {
        std::lock_guard lock(mMutex);
        mDelegated.push_back(delegated);
    }
    if (DelegationFaultStatus != 0) {
        return ScriptedReply::Json({{"id_token", delegated}, {"error", "server_error"}}, DelegationFaultStatus.load());
    }
    return ScriptedReply::Json({{"id_token", delegated}, {"token_type", "Bearer"}, {"expires_in", TokenLifetime.load().count()}});
}

ScriptedReply FakeIdentityProvider::ResourceOwner(const RecordedRequest& r) {
    const auto fields = Fields(r);
    const auto user = User();
    if (Get(fields, "client_id") != kClientId || Get(fields, "grant_type") != "password") {
        return OAuthError(400, "invalid_request", "Bad resource-owner request");
    }
    if (Get(fields, "username") != user.Email || Get(fields, "password") != user.Password) {
        return OAuthError(401, "invalid_user_password", "Wrong email or password.");
    }
    const auto id = IdTokenFor(user, TokenLifetime);
    std::string access;
    {
        std::lock_guard lock(mMutex);
        access = "opaque-access-" + std::to_string(++mSerial);
        mIdTokens[id] = user;
        mAccessTokens[access] = user;
    }
    return ScriptedReply::Json({{"id_token", id}, {"access_token", access}, {"token_type", "bearer"}});
}

ScriptedReply FakeIdentityProvider::UserInfo(const RecordedRequest& r) {
    const auto header = r.Header("Authorization").value_or("");
    const std::string prefix = "Bearer ";
    if (header.rfind(prefix, 0) != 0) return ScriptedReply::WithStatus(401, "Unauthorized");
    FakeIdentityUser user;
    {
        std::lock_guard lock(mMutex);
        const auto it = mAccessTokens.find(header.substr(prefix.size()));
        if (it == mAccessTokens.end()) return ScriptedReply::WithStatus(401, "Unauthorized");
        user = it->second;
    }
    return ScriptedReply::Json({{"name", user.Email},
                                {"email", user.Email},
                                {"locationid", user.LocationId.value_or("")},
                                {"tenantstatus", user.TenantStatus.value_or("")}});
}

} // namespace TestKit
