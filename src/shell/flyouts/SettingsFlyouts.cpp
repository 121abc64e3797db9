/*
 * Builds the settings and about flyouts and the entry points that show them. Constructing a
 * settings flyout also constructs its about flyout and, if a factory is registered, its options
 * flyout, so the buttons merely show what already exists. The about flyout makes a new settings
 * flyout when Back is clicked, not earlier, which keeps the two constructors from calling each
 * other without end. Whoever shows a settings flyout first hands it to KeepShown, which owns it
 * from then on.
 */
#include "shell/flyouts/SettingsFlyouts.h"

#include "appcore/App.h"
#include "appcore/DeploymentSettings.h"
#include "appcore/EnvConfig.h"
#include "platform/net/UriLauncher.h"
#include "platform/xaml/StackPanel.h"

#include <QWidget>

#include <mutex>
#include <utility>

namespace TalWinRT {

using namespace Platform::Xaml;

namespace {

// Guards the factory alone, not the kept flyouts.
std::mutex gFactoryMutex;
AppSettingsFlyout::OptionsFlyoutFactory gOptionsFactory;
// The flyout shown last and the one before it: the one before may still be running the
// click that showed the last.
std::shared_ptr<SettingsFlyout> gKept;
std::shared_ptr<SettingsFlyout> gKeptBefore;

std::string VersionLine() {
    std::string line = "Version " + App::version.Get();
    if (const auto env = App::CurrentEnvironment.Get()) {
        if (env->Name == EnvConfig::EnvNames::LOCAL) line += " LOCAL";
        if (env->Name == EnvConfig::EnvNames::STAGING) line += " STAGING";
    }
    return line;
}

std::shared_ptr<SettingsFlyout> MakeOptionsFlyout() {
    AppSettingsFlyout::OptionsFlyoutFactory factory;
    {
        std::lock_guard lock(gFactoryMutex);
        // Copied so that the factory runs without the lock and may itself register another one.
        factory = gOptionsFactory;
    }
    return factory ? factory() : nullptr;
}

std::shared_ptr<Button> NamedButton(const std::string& name, const std::string& caption) {
    auto button = std::make_shared<Button>();
    button->Name(name);
    button->Content(caption);
    return button;
}

} // namespace

AboutFlyout::AboutFlyout() : version("Version " + App::version.Get()), mVersion(std::make_shared<TextBlock>()) {
    Title("About");
    mVersion->Name("Version");
    mVersion->Text(VersionLine());
    Content(mVersion);
    BackClick.Add([](SettingsFlyout&, BackClickEventArgs& e) {
        // Marks the click as dealt with here, since a new settings flyout takes over.
        e.Handled = true;
        auto settings = std::make_shared<AppSettingsFlyout>();
        AppSettingsFlyout::KeepShown(settings);
        settings->ShowIndependent();
    });
}

// The options flyout is made here, so a factory registered later affects only settings flyouts
// constructed after it.
AppSettingsFlyout::AppSettingsFlyout()
    : aboutFlyout(std::make_shared<AboutFlyout>()),
      optionsFlyout(MakeOptionsFlyout()),
      helpUrl(DeploymentSettings::Current().HelpUrl),
      mAbout(NamedButton("btnAbout", "About")),
      mHelp(NamedButton("btnHelp", "Help")),
      mOptions(NamedButton("btnOptions", "Options")) {
    Title("Settings");
    auto panel = std::make_shared<StackPanel>();
    panel->Append(mAbout);
    panel->Append(mHelp);
    panel->Append(mOptions);
    Content(panel);
    // The handlers capture this without owning it, so the flyout has to stay alive while its
    // buttons can be clicked.
    mAbout->Click.Add([this](Button&, const RoutedEventArgs&) { btnAbout_Click(); });
    mHelp->Click.Add([this](Button&, const RoutedEventArgs&) { btnHelp_Click(); });
    mOptions->Click.Add([this](Button&, const RoutedEventArgs&) { btnOptions_Click(); });
    // Without a help address the button could do nothing: it is off, and says why.
    if (!helpUrl || helpUrl->empty()) {
        mHelp->IsEnabled(false);
        if (auto* widget = mHelp->Widget()) {
            widget->setToolTip("Help is not available: this installation's deployment file sets no help address (helpUrl).");
        }
    }
    BackClick.Add([](SettingsFlyout& self, BackClickEventArgs& e) {
        e.Handled = true;
        self.Hide();
    });
}

void AppSettingsFlyout::SetOptionsFlyoutFactory(OptionsFlyoutFactory factory) {
    std::lock_guard lock(gFactoryMutex);
    gOptionsFactory = std::move(factory);
}

void AppSettingsFlyout::KeepShown(std::shared_ptr<SettingsFlyout> flyout) {
    // Showing A, B and then C leaves C and B kept and drops the reference to A. B survives because
    // its click handler may be the code that is showing C.
    gKeptBefore = std::exchange(gKept, std::move(flyout));
}

void AppSettingsFlyout::ReleaseShown() {
    gKept.reset();
    gKeptBefore.reset();
}

void AppSettingsFlyout::btnAbout_Click() { aboutFlyout->Show(); }

void AppSettingsFlyout::btnOptions_Click() {
    if (optionsFlyout) optionsFlyout->Show();
}

void AppSettingsFlyout::btnHelp_Click() {
    // Repeats the constructor's test, so a call that does not come through the disabled button
    // reports the missing setting instead of reading an empty optional.
    if (!helpUrl || helpUrl->empty()) {
        DeploymentSettings::ReportMissing("helpUrl", "the help centre");
        return;
    }
    Platform::Net::UriLauncher::LaunchUriAsync(*helpUrl);
}

void SettingsEntries::GlobalHelpButtonHandler() {
    auto flyout = std::make_shared<AppSettingsFlyout>();
    // The local pointer ends with this function; the kept one holds the flyout after that.
    AppSettingsFlyout::KeepShown(flyout);
    flyout->Show();
}

void SettingsEntries::GlobalSettingsButtonHandler() {
    auto flyout = std::make_shared<AppSettingsFlyout>();
    AppSettingsFlyout::KeepShown(flyout);
    flyout->ShowIndependent();
}

void SettingsEntries::ShowAppSettingsOptions() {
    auto flyout = std::make_shared<AppSettingsFlyout>();
    AppSettingsFlyout::KeepShown(flyout);
    flyout->Show();
    // Without a registered factory the settings flyout is shown alone.
    if (flyout->optionsFlyout) flyout->optionsFlyout->Show();
}

} // namespace TalWinRT
