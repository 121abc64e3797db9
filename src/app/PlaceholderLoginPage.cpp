/*
 * Builds a page of named text lines from the folder paths and deployment settings read while it is
 * constructed, so later changes to the settings do not alter a page already shown. One helper
 * makes every line, and the filled panel becomes the page's content at the end. Registration is
 * separate and needs no page object.
 */
#include "app/PlaceholderLoginPage.h"

#include "appcore/AppFolders.h"
#include "appcore/DeploymentSettings.h"
#include "platform/storage/ApplicationData.h"
#include "platform/xaml/Frame.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"
#include "shell/GlobalHandlers.h"

namespace TalWinRT {

namespace {

std::shared_ptr<Platform::Xaml::TextBlock> Line(const std::string& name, const std::string& text, double size) {
    auto line = std::make_shared<Platform::Xaml::TextBlock>();
    line->Name(name);
    line->Text(text);
    line->FontSize(size);
    return line;
}

} // namespace

PlaceholderLoginPage::PlaceholderLoginPage() {
    auto panel = std::make_shared<Platform::Xaml::StackPanel>();
    const auto folders = AppFolders::PathsUnder(Platform::Storage::ApplicationData::LocalFolderPath());
    panel->Append(Line("Title", "Talvane", 32));
    panel->Append(Line("SignInNote", "Sign-in is not available in this build yet.", 16));
    panel->Append(Line("DataFolder", "Data folder: " + folders.Root.string(), 14));
    panel->Append(Line("DeploymentFile", "Deployment file: " + DeploymentSettings::DefaultFilePath().string(), 14));
    std::string off;
    for (const auto& feature : DeploymentSettings::Current().FeaturesOff()) {
        // The parentheses keep the first name: without them the empty case would add nothing at
        // all. Features A and B give "A, B".
        off += (off.empty() ? "" : ", ") + feature.Feature;
    }
    panel->Append(Line("FeaturesOff", off.empty() ? "The deployment file sets every value."
                                                  : "Off until the deployment file sets their values: " + off,
                       14));
    Content(panel);
}

void PlaceholderLoginPage::RegisterAsLoginPage() {
    // Leaves an earlier registration in place, which also makes a second call harmless.
    if (Platform::Xaml::Frame::IsPageTypeRegistered(PageTypes::LoginPage)) return;
    Platform::Xaml::Frame::RegisterPageType<PlaceholderLoginPage>(PageTypes::LoginPage);
}

} // namespace TalWinRT
