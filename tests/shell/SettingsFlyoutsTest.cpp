/*
 * Drives the settings flyouts through their entry functions and simulated clicks, then reads back
 * the current flyout, the pane flag and the addresses launched. The version, environment,
 * deployment settings, link opener and options factory are process-wide, so the fixture sets what
 * the tests need and puts empty values back afterwards. Launched links land in a vector instead of
 * a browser.
 */
#include "shell/flyouts/SettingsFlyouts.h"

#include "appcore/App.h"
#include "appcore/DeploymentSettings.h"
#include "appcore/EnvConfig.h"
#include "platform/net/UriLauncher.h"
#include "platform/xaml/Window.h"
#include "platform/xaml/XamlTestKit.h"
#include "support/VirtualRuntime.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace TalWinRT;
using Platform::Xaml::SettingsFlyout;

class SettingsFlyoutsTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the window exists only while
    // the Qt application and the runtime do.
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    Platform::Xaml::Window window;
    std::vector<std::string> launched;

    void SetUp() override {
        window.Activate();
        App::version = std::string("4.2.1.0");
        DeploymentSettings settings;
        settings.HelpUrl = "https://help.example.test/";
        DeploymentSettings::Install(settings);
        // The lambda holds this, so TearDown has to take it out again before the fixture is
        // destroyed.
        Platform::Net::UriLauncher::SetOpener([this](const std::string& uri) {
            launched.push_back(uri);
            return true;
        });
    }
    void TearDown() override {
        AppSettingsFlyout::ReleaseShown();
        AppSettingsFlyout::SetOptionsFlyoutFactory(nullptr);
        Platform::Net::UriLauncher::SetOpener(nullptr);
        DeploymentSettings::Install(std::nullopt);
        App::CurrentEnvironment = std::nullopt;
        App::version = std::string();
    }
};

TEST_F(SettingsFlyoutsTest, TheVersionLineNamesOnlyTheLocalAndStagingEnvironments) {
    using N = EnvConfig::EnvNames;
    const std::vector<std::pair<N, std::string>> cases = {
        {N::LOCAL, "Version 4.2.1.0 LOCAL"},
        {N::BETA, "Version 4.2.1.0"},
        {N::STAGING, "Version 4.2.1.0 STAGING"},
        {N::PRODUCTION, "Version 4.2.1.0"},
    };
    for (const auto& [name, line] : cases) {
        App::CurrentEnvironment = EnvConfig::Env(name, "https://api.example.test");
        AboutFlyout about;
        EXPECT_EQ(about.Version().Text(), line);
        EXPECT_EQ(about.version, "Version 4.2.1.0");
    }
}

TEST_F(SettingsFlyoutsTest, BackFromAboutLeavesASettingsFlyoutAndBackFromSettingsClosesIt) {
    SettingsEntries::GlobalHelpButtonHandler();
    auto* settings = dynamic_cast<AppSettingsFlyout*>(SettingsFlyout::Current());
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->IsInPane());
    settings->btnAbout().PerformClick();
    auto* about = SettingsFlyout::Current();
    ASSERT_EQ(about, settings->aboutFlyout.get());

    about->PerformBackClick();
    auto* again = dynamic_cast<AppSettingsFlyout*>(SettingsFlyout::Current());
    ASSERT_NE(again, nullptr);
    // Back from About brings up a different settings flyout rather than the first one again. It
    // stands outside the pane, which is why its own Back ends with no flyout and no open pane,
    // while Back from a flyout in the pane returns there.
    EXPECT_NE(again, settings);
    EXPECT_FALSE(again->IsInPane());
    EXPECT_TRUE(again->Widget()->isVisible());

    again->PerformBackClick();
    EXPECT_EQ(SettingsFlyout::Current(), nullptr);
    EXPECT_FALSE(SettingsFlyout::IsSettingsPaneOpen());
}

TEST_F(SettingsFlyoutsTest, HelpOpensTheHelpCentreAndOptionsShowsTheRegisteredFlyout) {
    auto options = std::make_shared<SettingsFlyout>();
    // The factory hands out the same object on each call, so the address comparison below can tell
    // that the registered flyout is the one shown.
    AppSettingsFlyout::SetOptionsFlyoutFactory([options] { return options; });
    SettingsEntries::ShowAppSettingsOptions();
    EXPECT_EQ(SettingsFlyout::Current(), options.get());
    // Back from a flyout of the pane returns to the pane.
    options->PerformBackClick();
    EXPECT_EQ(SettingsFlyout::Current(), nullptr);
    EXPECT_TRUE(SettingsFlyout::IsSettingsPaneOpen());

    SettingsEntries::GlobalSettingsButtonHandler();
    auto* settings = dynamic_cast<AppSettingsFlyout*>(SettingsFlyout::Current());
    ASSERT_NE(settings, nullptr);
    settings->btnHelp().PerformClick();
    // Comparing the whole vector also proves that one click launches exactly once.
    EXPECT_EQ(launched, (std::vector<std::string>{"https://help.example.test/"}));
    EXPECT_TRUE(settings->btnHelp().Widget()->toolTip().isEmpty());
}

// Without a help address Help is off, and its tooltip says why, instead of a button that
// does nothing.
TEST_F(SettingsFlyoutsTest, HelpWithoutAHelpAddressIsOffAndSaysWhy) {
    // An absent address and an empty one must behave alike, so both run through the same checks.
    for (const std::optional<std::string> address : {std::optional<std::string>(), std::optional<std::string>("")}) {
        DeploymentSettings settings;
        settings.HelpUrl = address;
        DeploymentSettings::Install(settings);
        SettingsEntries::GlobalSettingsButtonHandler();
        auto* shown = dynamic_cast<AppSettingsFlyout*>(SettingsFlyout::Current());
        ASSERT_NE(shown, nullptr);
        EXPECT_FALSE(shown->btnHelp().IsEnabled());
        EXPECT_EQ(shown->btnHelp().Widget()->toolTip().toStdString(),
                  "Help is not available: this installation's deployment file sets no help address (helpUrl).");
        // The click goes to a disabled button and must not reach the recording opener.
        shown->btnHelp().PerformClick();
        EXPECT_TRUE(launched.empty());
        AppSettingsFlyout::ReleaseShown();
    }
}

} // namespace
