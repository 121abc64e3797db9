#pragma once

#include "cloud/api/ApiService.h"
#include "cloud/auth/AuthenticationService.h"
#include "cloud/auth/LegacySignIn.h"
#include "cloud/api/MobileServiceClient.h"
#include "fakes/FakeIdentityProvider.h"
#include "platform/net/UriLauncher.h"
#include "platform/security/FileCredentialStore.h"
#include "platform/security/PasswordVault.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "appcore/App.h"
#include "appcore/DeploymentSettings.h"
#include "support/ReportingChannels.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace AuthTest {

using TestKit::FakeIdentityProvider;

// A fresh data folder and credential file, the application pointed at the fake
// provider, the browser replaced by the fake's, alerts and telemetry recorded.
class AuthFixture : public ::testing::Test {
public:
    // One "auth-session.log" line: its category and message.
    struct Line {
        std::string category, message;
        bool operator==(const Line&) const = default;
        friend std::ostream& operator<<(std::ostream& os, const Line& l) {
            return os << "{" << l.category << ", " << l.message << "}";
        }
    };

protected:
    void SetUp() override {
        using namespace TalWinRT;
        auto settings = DeploymentSettings::Current();
        settings.IdentityAudience = FakeIdentityProvider::kAudience;
        settings.ClaimNamespace = FakeIdentityProvider::kClaimNamespace;
        settings.IdentityProviderDomain = "127.0.0.1";
        DeploymentSettings::Install(settings);
        App::auth0BaseUri = idp.BaseUrl();
        App::auth0WindowsClientId = std::string(FakeIdentityProvider::kClientId);
        App::auth0CorDataClientId = std::string(FakeIdentityProvider::kDataServiceClientId);
        App::aApiUrl = std::string("http://127.0.0.1:9/");
        App::aDiagnosticsFolder = std::nullopt;
        App::aAuth0User = std::nullopt;
        App::aApiToken = std::nullopt;
        App::aMobileServiceUser = std::nullopt;
        App::aLocationId = std::nullopt;
        App::aTenantId = std::nullopt;
        App::aTenantStatus = 0;
        App::aOptOutSSO = false;
        ApiService::Clear();
        AuthenticationService::ResetForTests();
        MobileServiceClient::InstallInstance(std::make_shared<MobileServiceClient>("", ""));
        store = std::make_shared<Platform::Security::FileCredentialStore>(dataRoot.Path() / "credential-locker.json");
        vault = std::make_shared<Platform::Security::PasswordVault>(store);
        Platform::Security::PasswordVault::SetInstance(vault);
        Platform::Net::UriLauncher::SetOpener(idp.Opener());
        statusToken = AuthenticationService::AddStatusUpdated(
            [this](const void*, const AuthStatusUpdatedEventArgs& args) { statuses.push_back(args.Status); });
        App::SetAlertTap([this](const std::string& text, const std::string&) {
            std::lock_guard lock(tapMutex);
            alerts.push_back(text);
        });
        App::SetTelemetryTap([this](const std::string& message, const std::exception*) {
            std::lock_guard lock(tapMutex);
            telemetry.push_back(message);
        });
    }
    void TearDown() override {
        using namespace TalWinRT;
        idp.JoinBrowser();
        App::SetAlertTap({});
        App::SetTelemetryTap({});
        Platform::Net::UriLauncher::SetOpener({});
        Platform::Security::PasswordVault::SetInstance(nullptr);
        AuthenticationService::ResetForTests();
        LegacySignIn::aAuth0Client = nullptr;
        MobileServiceClient::InstallInstance(nullptr);
        ApiService::Clear();
        App::aApiToken = std::nullopt;
        App::aAuth0User = std::nullopt;
        App::aMobileServiceUser = std::nullopt;
        App::aApiUrl = std::string();
        App::auth0BaseUri = std::string();
        App::aDiagnosticsFolder = std::nullopt;
    }

    static std::vector<Line> AuthLog() {
        std::ifstream in(Platform::Storage::ApplicationData::LocalFolderPath() / "corlane-imaging" / "diagnostics" /
                         "auth-session.log");
        std::vector<Line> out;
        std::string line;
        while (std::getline(in, line)) {
            const auto c = line.find(" category=");
            const auto m = line.find(" message=");
            const auto u = line.find(" user=");
            if (c != std::string::npos && m != std::string::npos && u != std::string::npos) {
                out.push_back({line.substr(c + 10, m - c - 10), line.substr(m + 9, u - m - 9)});
            }
        }
        return out;
    }

    static std::optional<std::string> AuthorizationHeader() {
        return TalWinRT::ApiService::Instance()->ApiClient()->DefaultHeader("Authorization");
    }

    std::vector<Platform::Security::PasswordCredential> StoredTokens() {
        return vault->FindAllByResource(TalWinRT::AuthenticationService::RefreshTokenVaultResource);
    }
    void Store(const std::string& user, const std::string& token) {
        vault->Add({TalWinRT::AuthenticationService::RefreshTokenVaultResource, user, token});
    }

    TestKit::ScopedDataRoot dataRoot;
    TestKit::ReportingChannels channels;
    FakeIdentityProvider idp;
    std::shared_ptr<Platform::Security::FileCredentialStore> store;
    std::shared_ptr<Platform::Security::PasswordVault> vault;
    TalWinRT::AuthenticationService::HandlerToken statusToken = 0;
    std::vector<std::string> statuses;
    std::mutex tapMutex;
    std::vector<std::string> alerts;
    std::vector<std::string> telemetry;
};

} // namespace AuthTest
