#pragma once

#include "platform/xaml/Controls.h"
#include "platform/xaml/SettingsFlyout.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {

// Shows the application's version, with the environment's name beside it when the cloud
// is the LOCAL or STAGING one. Back opens a new settings flyout on its own.
class AboutFlyout : public Platform::Xaml::SettingsFlyout {
public:
    AboutFlyout();

    const std::string version;
    Platform::Xaml::TextBlock& Version() const { return *mVersion; }

private:
    std::shared_ptr<Platform::Xaml::TextBlock> mVersion;
};

// The settings entry: About, Help (the help centre in the browser) and Options.
class AppSettingsFlyout : public Platform::Xaml::SettingsFlyout {
public:
    AppSettingsFlyout();

    // The options flyout of the sign-in and settings pages; registered by them (none: the
    // Options button shows nothing).
    using OptionsFlyoutFactory = std::function<std::shared_ptr<Platform::Xaml::SettingsFlyout>()>;
    static void SetOptionsFlyoutFactory(OptionsFlyoutFactory factory);

    const std::shared_ptr<AboutFlyout> aboutFlyout;
    const std::shared_ptr<Platform::Xaml::SettingsFlyout> optionsFlyout;
    const std::optional<std::string> helpUrl;

    Platform::Xaml::Button& btnAbout() const { return *mAbout; }
    Platform::Xaml::Button& btnHelp() const { return *mHelp; }
    Platform::Xaml::Button& btnOptions() const { return *mOptions; }

    // Keeps a flyout shown by the handlers alive while it may be on screen.
    static void KeepShown(std::shared_ptr<Platform::Xaml::SettingsFlyout> flyout);
    // Lets every kept flyout go (before the UI is torn down).
    static void ReleaseShown();

private:
    void btnAbout_Click();
    void btnHelp_Click();
    void btnOptions_Click();

    std::shared_ptr<Platform::Xaml::Button> mAbout;
    std::shared_ptr<Platform::Xaml::Button> mHelp;
    std::shared_ptr<Platform::Xaml::Button> mOptions;
};

// The global handlers' settings entries.
struct SettingsEntries {
    // A new settings flyout in the settings pane (back returns to the pane).
    static void GlobalHelpButtonHandler();
    // A new settings flyout on its own (back returns to the application).
    static void GlobalSettingsButtonHandler();
    // A new settings flyout in the pane with its options flyout over it.
    static void ShowAppSettingsOptions();
};

} // namespace TalWinRT
