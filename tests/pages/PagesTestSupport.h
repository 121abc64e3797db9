#pragma once

#include "cloud/api/MobileServiceClient.h"
#include "cloud/auth/AuthenticationService.h"
#include "cloud/auth/LegacySignIn.h"
#include "fakes/FakeIdentityProvider.h"
#include "platform/net/UriLauncher.h"
#include "platform/security/FileCredentialStore.h"
#include "platform/security/PasswordVault.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/Page.h"
#include "platform/xaml/XamlTestKit.h"
#include "appcore/DeploymentSettings.h"
#include "shell/GlobalHandlers.h"
#include "storage/StorageTestSupport.h"
#include "support/SourceTree.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

namespace PagesTest {

// The patient selection page as the pages under test see it: it counts its arrivals.
class StubSelectPatientPage : public Platform::Xaml::Page {
public:
    static inline int arrivals = 0;

protected:
    void OnNavigatedTo(const Platform::Xaml::NavigationEventArgs&) override { ++arrivals; }
};

// A signed-out workstation before the login page or options flyout: the data store
// against the fake cloud (which takes any bearer token), the fake identity provider
// with its browser, a file credential store, headless dialogs and the application's own
// layouts and assets.
class PagesFixture : public StorageTest::StorageFixture {
protected:
    void SetUp() override {
        using namespace TalWinRT;
        StorageFixture::SetUp();
        cloud.SetAccessToken(std::nullopt);
        auto settings = DeploymentSettings::Current();
        settings.IdentityAudience = TestKit::FakeIdentityProvider::kAudience;
        settings.ClaimNamespace = TestKit::FakeIdentityProvider::kClaimNamespace;
        settings.IdentityProviderDomain = "127.0.0.1";
        DeploymentSettings::Install(settings);
        App::auth0BaseUri = idp.BaseUrl();
        App::auth0WindowsClientId = std::string(TestKit::FakeIdentityProvider::kClientId);
        App::auth0CorDataClientId = std::string(TestKit::FakeIdentityProvider::kDataServiceClientId);
        App::aAppFolder = TestKit::SourceDir() / "resources";
        App::aAuth0User = std::nullopt;
        App::aApiToken = std::nullopt;
        App::aMobileServiceUser = std::nullopt;
        App::aLocationId = std::nullopt;
        App::aAutoLogin = false;
        App::aOptOutSSO = false;
        App::CurrentEnvironment = std::nullopt;
        AuthenticationService::ResetForTests();
        MobileServiceClient::InstallInstance(std::make_shared<MobileServiceClient>("", ""));
        credentials = std::make_shared<Platform::Security::FileCredentialStore>(dataRoot.Path() / "credential-locker.json");
        vault = std::make_shared<Platform::Security::PasswordVault>(credentials);
        Platform::Security::PasswordVault::SetInstance(vault);
        Platform::Net::UriLauncher::SetOpener(idp.Opener());
        idp.OnClose = [] { TalWinRT::AuthenticationService::Client()->CancelLogin(); };
        StubSelectPatientPage::arrivals = 0;
        Platform::Xaml::Frame::RegisterPageType<StubSelectPatientPage>(TalWinRT::PageTypes::SelectPatientPage);
    }
    void TearDown() override {
        using namespace TalWinRT;
        idp.JoinBrowser();
        Platform::Net::UriLauncher::SetOpener({});
        Platform::Security::PasswordVault::SetInstance(nullptr);
        AuthenticationService::ResetForTests();
        LegacySignIn::aAuth0Client = nullptr;
        MobileServiceClient::InstallInstance(nullptr);
        App::auth0BaseUri = std::string();
        App::aAppFolder = std::nullopt;
        App::aAutoLogin = false;
        App::aOptOutSSO = false;
        App::CurrentEnvironment = std::nullopt;
        StorageFixture::TearDown();
    }

    std::optional<std::string> Setting(const std::string& key) { return TalWinRT::App::mAppSettings().LookupString(key); }

    // A refresh token of the fake's user in the credential locker, as a past sign-in left it.
    void StoreRefreshToken() {
        vault->Add({TalWinRT::AuthenticationService::RefreshTokenVaultResource, idp.User().Email,
                    idp.IssueRefreshToken(idp.User())});
    }

    // Leaves a picture of widget for a person to look at; returns it.
    static QImage Grab(QWidget& widget, int width, int height, const std::string& file) {
        widget.resize(width, height);
        widget.show();
        // Qt lays out on its loop, which a test does not run: lay out what changed now.
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QImage image = widget.grab().toImage();
        image.save(QString::fromStdString(XamlTest::OutputFile(file).string()));
        return image;
    }

    XamlTest::QtApp qt;
    TestKit::FakeIdentityProvider idp;
    std::shared_ptr<Platform::Security::FileCredentialStore> credentials;
    std::shared_ptr<Platform::Security::PasswordVault> vault;
};

} // namespace PagesTest
