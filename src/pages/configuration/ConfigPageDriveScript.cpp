// The map-script button of a device row: the script that maps the device's share on the
// device's own computer.
#include "pages/configuration/ConfigPage.h"

#include "pages/common/ExceptionText.h"
#include "cloud/settings/ConfigService.h"
#include "model/Utils.h"
#include "storage/DriveMgr.h"

namespace TalWinRT {

using Platform::Runtime::Background;

Platform::Runtime::UiTask<std::optional<Platform::Storage::StorageFolder>> ConfigPage::ToolsFolderForScriptAsync(
    std::string failureContext) {
    auto self = shared_from_this();
    std::optional<StorageFolder> tools;
    std::exception_ptr toolsFailure;
    try {
        auto resolve = [] { return ConfigService::GetToolsFolder(); };
        auto found = co_await Background(std::move(resolve));
        tools = std::move(found);
    } catch (...) {
        toolsFailure = std::current_exception();
    }
    if (!toolsFailure) co_return tools;
    const std::string message = ExceptionText(toolsFailure);
    if (message == "Corlane Folder not set") {
        co_await ShowDialog("Corlane Folder not set", "Failed to create script. Please set the Corlane Folder");
    } else {
        co_await ShowDialog("Tools folder not available", "Failed to create script");
        try {
            auto report = [message, failureContext] { Utils::WriteErrorLogAsync("Config", message, failureContext); };
            co_await Background(std::move(report));
        } catch (...) {
        }
    }
    co_return std::nullopt;
}

Platform::Runtime::UiTask<> ConfigPage::btnCreateMapScript_Click(std::shared_ptr<Device> device) {
    auto self = shared_from_this();
    if (!device) co_return;
    const std::string sharePath = device->SharedLocalPath().value_or("");
    const auto& subfolder = device->SubfolderName();
    const std::string namePart =
        Utils::CleanFileName(subfolder && !subfolder->empty() ? *subfolder : device->Name.value_or(""));
    const std::string driveLetter = txtDriveLetter ? txtDriveLetter->Text() : std::string();
    const std::string driveUser = txtDriveUser ? txtDriveUser->Text() : std::string();
    auto findTools = ToolsFolderForScriptAsync("Failed to create Map Script");
    const std::optional<StorageFolder> tools = co_await findTools;
    if (!tools) co_return;
    // The generator refuses a letter, share or user that the script could not carry
    // literally; its message is what the user sees.
    std::exception_ptr writeFailure;
    std::string written;
    try {
        auto folder = *tools;
        auto write = [folder, namePart, sharePath, driveLetter, driveUser] {
            return DriveMgr::GenerateMapFolderScript(folder, namePart, sharePath, driveLetter, driveUser);
        };
        const auto file = co_await Background(std::move(write));
        written = file.Path().string();
    } catch (...) {
        writeFailure = std::current_exception();
    }
    if (writeFailure) {
        co_await ShowDialog(ExceptionText(writeFailure), "Failed to create script");
        co_return;
    }
    ShowToast("Script created: " + written);
}

} // namespace TalWinRT
