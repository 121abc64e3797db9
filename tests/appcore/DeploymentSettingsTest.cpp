#include "appcore/App.h"
#include "appcore/DeploymentSettings.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using TalWinRT::DeploymentSettings;
namespace fs = std::filesystem;

namespace {

unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

class Deployment : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("TALVANE_DEPLOYMENT_FILE");
        TalWinRT::App::aDiagnosticsFolder = std::nullopt;
        DeploymentSettings::Install(std::nullopt);
        DeploymentSettings::ResetReportedForTests();
    }
    void TearDown() override {
        unsetenv("TALVANE_DEPLOYMENT_FILE");
        DeploymentSettings::Install(std::nullopt);
        TalWinRT::App::aDiagnosticsFolder = std::nullopt;
    }
    fs::path SupportLogPath() const { return root.Path() / "data" / "corlane-imaging" / "diagnostics" / "support.log"; }
    std::string SupportLog() const { return TestKit::ReadFile(SupportLogPath()); }
    TestKit::ScopedDataRoot root;
};

} // namespace

TEST_F(Deployment, ExampleInTheRepositoryLoadsCleanAndHoldsNoSecret) {
    const auto result = DeploymentSettings::Load(TestKit::SourceDir() / "config" / "deployment.example.json");
    EXPECT_TRUE(result.Problems.empty()) << result.Problems.front();
    EXPECT_FALSE(result.Settings.HoldsSecrets());
    EXPECT_EQ(result.Settings.ApiUrlProduction, "https://api.example.invalid/");
    EXPECT_EQ(result.Settings.TelemetryIngestionEndpoint, "https://ingest.example.invalid/v2/track");
    EXPECT_FALSE(result.Settings.AlertWebhookUrl);
}

TEST_F(Deployment, FileLocationFollowsTheEnvironment) {
    EXPECT_EQ(DeploymentSettings::DefaultFilePath(), root.Path() / "config" / "talvane" / "deployment.json");
    setenv("TALVANE_DEPLOYMENT_FILE", "/srv/elsewhere.json", 1);
    EXPECT_EQ(DeploymentSettings::DefaultFilePath(), fs::path("/srv/elsewhere.json"));
}

TEST_F(Deployment, MissingFileIsWrittenEmptyAndPrivate) {
    const auto file = root.Path() / "config" / "talvane" / "deployment.json";
    const auto first = DeploymentSettings::Load(file);
    EXPECT_TRUE(first.Created);
    ASSERT_EQ(first.Problems.size(), 1u);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ModeOf(file.parent_path()), 0700u);
    EXPECT_FALSE(first.Settings.ApiUrlProduction);

    const auto again = DeploymentSettings::Load(file);
    EXPECT_FALSE(again.Created);
    EXPECT_TRUE(again.Problems.empty());
    EXPECT_FALSE(again.Settings.HoldsSecrets());
}

TEST_F(Deployment, ValuesAreTrimmedAndBadEntriesAreReportedWithoutTheirValues) {
    TestKit::TempDir dir;
    const auto file = dir.WriteFile("d.json", R"({
        "alertWebhookUrl": "  http://127.0.0.1:9/services/T/B/x  ",
        "apiUrlBeta": "   ",
        "telemetryInstrumentationKey": 1234,
        "_note": "ignored",
        "alertWebhookUrI": "typo-secret"
    })");
    ::chmod(file.c_str(), 0600);
    const auto r = DeploymentSettings::Load(file);
    EXPECT_EQ(r.Settings.AlertWebhookUrl, "http://127.0.0.1:9/services/T/B/x");
    EXPECT_FALSE(r.Settings.ApiUrlBeta);
    EXPECT_FALSE(r.Settings.TelemetryInstrumentationKey);
    ASSERT_EQ(r.Problems.size(), 2u);
    EXPECT_NE(r.Problems[0].find("telemetryInstrumentationKey is not text"), std::string::npos);
    EXPECT_NE(r.Problems[1].find("alertWebhookUrI is not known"), std::string::npos);
    for (const auto& p : r.Problems) {
        EXPECT_EQ(p.find("typo-secret"), std::string::npos);
    }

    const auto broken = DeploymentSettings::Load(dir.WriteFile("b.json", R"({"dataServiceKey": "sekrit)"));
    ASSERT_EQ(broken.Problems.size(), 1u);
    EXPECT_NE(broken.Problems[0].find("not valid JSON"), std::string::npos);
    EXPECT_EQ(broken.Problems[0].find("sekrit"), std::string::npos);
    EXPECT_FALSE(broken.Settings.DataServiceKey);
}

// Tokens and patients travel to these addresses: https, or http to this computer alone.
// A value that is neither switches its feature off, with a line, as a missing one does.
TEST_F(Deployment, ServiceAddressesMustBeHttpsExceptOnTheLoopback) {
    struct Case {
        const char* value;
        bool taken;
        const char* problem = "is not an https address";
    };
    constexpr const char* kUser = "names a user or password in its address";
    const Case cases[] = {
        {"https://api.example.invalid/", true},  {"HTTPS://API.example.invalid/", true},
        {"http://127.0.0.1:8080/", true},        {"http://localhost/api/", true},
        {"http://[::1]:9/", true},               {"http://api.example.invalid/", false},
        {"http://127.0.0.1.example.invalid/", false}, {"http://localhost.example.invalid/", false},
        {"ftp://api.example.invalid/", false},   {"api.example.invalid", false},
        {"https://", false},
        // The host is what follows the user info: the request would go to api.example.org.
        {"http://127.0.0.1:1@api.example.org/", false, kUser},
        {"http://localhost@api.example.org/", false, kUser},
        {"https://user:secret@api.example.invalid/", false, kUser},
        {"http://127.0.0.1#@api.example.org/", true}, // the fragment: 127.0.0.1 is the host
        {"http://[::1", false},
        {"http://127.0.0.1 .example.org/", false},
    };
    TestKit::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const nlohmann::json j = {{"apiUrlProduction", c.value}, {"printRenderingUrl", c.value}};
        const auto file = dir.WriteFile("d.json", j.dump());
        const auto r = DeploymentSettings::Load(file);
        EXPECT_EQ(r.Settings.ApiUrlProduction.has_value(), c.taken);
        EXPECT_EQ(r.Settings.PrintRenderingUrl.has_value(), c.taken);
        EXPECT_EQ(r.Problems.size(), c.taken ? 0u : 2u);
        for (const auto& p : r.Problems) EXPECT_NE(p.find(c.problem), std::string::npos) << p;
        for (const auto& p : r.Problems) EXPECT_EQ(p.find("secret"), std::string::npos) << p;
        bool apiOff = false;
        for (const auto& f : r.Settings.FeaturesOff()) apiOff = apiOff || f.Feature == "cloud API";
        EXPECT_EQ(apiOff, !c.taken);
    }
}

// A provider on this computer (a local fake or proxy) is named by its whole address; one
// elsewhere by its host, reached over TLS only.
TEST_F(Deployment, IdentityProviderIsAHostOrALoopbackAddress) {
    struct Case {
        const char* value;
        const char* base; // nullptr: ignored, with a problem
    };
    const Case cases[] = {
        {"login.example.invalid", "https://login.example.invalid"},
        {"127.0.0.1:8443", "https://127.0.0.1:8443"},
        {"http://127.0.0.1:5001", "http://127.0.0.1:5001"},
        {"http://[::1]:5001/", "http://[::1]:5001"},
        {"https://login.example.invalid/", "https://login.example.invalid"},
        {"http://login.example.invalid", nullptr},
        {"ftp://127.0.0.1:21", nullptr},
        // A bare host obeys the same rule once https is put before it.
        {"127.0.0.1:1@login.example.org", nullptr},
        {"http://127.0.0.1:1@login.example.org/", nullptr},
        {"login.example.invalid:notaport", nullptr},
    };
    TestKit::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto r = DeploymentSettings::Load(dir.WriteFile("d.json", nlohmann::json{{"identityProviderDomain", c.value}}.dump()));
        if (c.base) {
            EXPECT_TRUE(r.Problems.empty());
            EXPECT_EQ(r.Settings.IdentityProviderBase(), c.base);
        } else {
            EXPECT_FALSE(r.Settings.IdentityProviderDomain);
            EXPECT_EQ(r.Settings.IdentityProviderBase(), "");
            ASSERT_EQ(r.Problems.size(), 1u);
            EXPECT_TRUE(r.Problems[0].find("identityProviderDomain is not an https address") != std::string::npos ||
                        r.Problems[0].find("identityProviderDomain names a user or password") != std::string::npos)
                << r.Problems[0];
        }
        TalWinRT::App::ApplyDeploymentSettings(r.Settings);
        EXPECT_EQ(TalWinRT::App::auth0BaseUri.Get(), c.base ? c.base : "");
    }
    TalWinRT::App::ApplyDeploymentSettings(DeploymentSettings{});
}

TEST_F(Deployment, WarnsOnlyWhenOthersCanReadSecrets) {
    TestKit::TempDir dir;
    const auto secret = dir.WriteFile("s.json", R"({"dataServiceKey": "k"})");
    const auto plain = dir.WriteFile("p.json", R"({"helpUrl": "https://help.example.invalid/"})");
    ::chmod(secret.c_str(), 0644);
    ::chmod(plain.c_str(), 0644);
    const auto r = DeploymentSettings::Load(secret);
    ASSERT_EQ(r.Problems.size(), 1u);
    EXPECT_NE(r.Problems[0].find("chmod 600"), std::string::npos);
    EXPECT_TRUE(DeploymentSettings::Load(plain).Problems.empty());
    ::chmod(secret.c_str(), 0600);
    EXPECT_TRUE(DeploymentSettings::Load(secret).Problems.empty());
}

TEST_F(Deployment, CurrentReadsOnceAndLogsEachProblemOnce) {
    TestKit::TempDir dir;
    const auto file = dir.WriteFile("d.json", R"({"alertWebhookUrl": "http://127.0.0.1:9/x", "bogus": ""})");
    ::chmod(file.c_str(), 0644);
    setenv("TALVANE_DEPLOYMENT_FILE", file.c_str(), 1);

    EXPECT_EQ(DeploymentSettings::Current().AlertWebhookUrl, "http://127.0.0.1:9/x");
    dir.WriteFile("d.json", "{}");
    EXPECT_EQ(DeploymentSettings::Current().AlertWebhookUrl, "http://127.0.0.1:9/x");

    DeploymentSettings::ReportMissing("telemetryInstrumentationKey", "Telemetry");
    DeploymentSettings::ReportMissing("telemetryInstrumentationKey", "Telemetry");

    const auto got = TestKit::ReadLines(SupportLogPath());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].find("category=Deployment message=The deployment file's key bogus is not known"),
              std::string::npos);
    EXPECT_NE(got[1].find("readable by other users"), std::string::npos);
    EXPECT_NE(got[2].find("message=Telemetry off: the deployment file sets no telemetryInstrumentationKey. "),
              std::string::npos);
}

TEST_F(Deployment, AppTakesItsConfigurationFromTheDeployment) {
    DeploymentSettings s;
    s.ApiUrlProduction = "https://api.example.invalid/";
    s.ApiUrlStaging = "https://api-staging.example.invalid/";
    s.IdentityProviderDomain = "login.example.invalid";
    s.PortalOrigin = "https://portal.example.invalid/";
    s.WebGalleryOrigin = "https://gallery.example.invalid";
    s.AlertWebhookUrl = "http://127.0.0.1:9/services/T/B/x";
    TalWinRT::App::ApplyDeploymentSettings(s);

    using TalWinRT::App;
    using TalWinRT::EnvConfig;
    EXPECT_EQ(App::aApiUrl.Get(), "https://api.example.invalid/");
    EXPECT_EQ(App::CurrentEnvironment.Get()->Name, EnvConfig::EnvNames::PRODUCTION);
    EXPECT_FALSE(App::IsEnvDisplayed());
    EXPECT_EQ(App::auth0BaseUri.Get(), "https://login.example.invalid");
    EXPECT_EQ(App::portalTenantBaseUri.Get(), "https://portal.example.invalid/Tal/tenant/");
    EXPECT_EQ(App::WebAppUrl.Get(), "https://gallery.example.invalid/#/patients/unsaved/gallery");
    EXPECT_EQ(App::slackWebhookUrl.Get(), "http://127.0.0.1:9/services/T/B/x");
    EXPECT_EQ(EnvConfig::For(EnvConfig::EnvNames::LOCAL, s).ApiUrl, "http://localhost:5000");
    EXPECT_EQ(EnvConfig::For(EnvConfig::EnvNames::STAGING, s).ApiUrl, "https://api-staging.example.invalid/");

    // Nothing set: every value empty, so each feature stays off rather than failing.
    TalWinRT::App::ApplyDeploymentSettings(DeploymentSettings{});
    EXPECT_EQ(App::aApiUrl.Get(), "");
    EXPECT_EQ(App::portalTenantBaseUri.Get(), "");
    EXPECT_EQ(App::WebAppUrl.Get(), "");
    EXPECT_EQ(App::auth0BaseUri.Get(), "");
}

TEST_F(Deployment, FeaturesOffNameEachFeatureWithTheKeysItLacks) {
    const auto names = [](const DeploymentSettings& s) {
        std::vector<std::string> out;
        for (const auto& f : s.FeaturesOff()) {
            std::string line = f.Feature + ":";
            for (const auto& k : f.MissingKeys) {
                line += " " + k;
            }
            out.push_back(line);
        }
        return out;
    };
    EXPECT_EQ(names(DeploymentSettings{}),
              (std::vector<std::string>{
                  "cloud API: apiUrlProduction",
                  "sign-in: identityProviderDomain appClientId identityAudience claimNamespace",
                  "legacy data service: dataServiceUrl dataServiceKey dataServiceClientId",
                  "print rendering: printRenderingUrl", "alerts: alertWebhookUrl",
                  "telemetry: telemetryInstrumentationKey telemetryIngestionEndpoint", "portal links: portalOrigin",
                  "web gallery link: webGalleryOrigin", "help link: helpUrl"}));

    // The example file fills every address but leaves the secrets empty; other
    // environments' API addresses switch nothing off.
    auto example = DeploymentSettings::Load(TestKit::SourceDir() / "config" / "deployment.example.json").Settings;
    example.ApiUrlBeta.reset();
    EXPECT_EQ(names(example), (std::vector<std::string>{"sign-in: appClientId",
                                                        "legacy data service: dataServiceKey dataServiceClientId",
                                                        "alerts: alertWebhookUrl",
                                                        "telemetry: telemetryInstrumentationKey"}));
}
