// The map-script button of a device row: the script that maps the device's share on the
// device's own computer.
#include "pages/configuration/ConfigPage.h"

#include "cloud/settings/ConfigService.h"
#include "model/Utils.h"
#include "storage/DriveMgr.h"

namespace TalWinRT {

using Platform::Runtime::Background;

namespace {

std::string MessageOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace

Platform::Runtime::UiTask<> ConfigPage::btnCreateMapScript_Click(std::shared_ptr<Device> device) {
    auto self = shared_from_this();
    if (!device) co_return;
    // 1.
    const std::string sharePath = device->SharedLocalPath().value_or("");
    const auto& subfolder = device->SubfolderName();
    const std::string namePart =
        Utils::CleanFileName(subfolder && !subfolder->empty() ? *subfolder : device->Name.value_or(""));
    const std::string driveLetter = txtDriveLetter ? txtDriveLetter->Text() : std::string();
    const std::string driveUser = txtDriveUser ? txtDriveUser->Text() : std::string();
    // 2.
    std::optional<StorageFolder> tools;
    std::exception_ptr toolsFailure;
    try {
        auto resolve = [] { return ConfigService::GetToolsFolder(); };
        auto found = co_await Background(std::move(resolve));
        tools = std::move(found);
    } catch (...) {
        toolsFailure = std::current_exception();
    }
    if (toolsFailure) {
        const std::string message = MessageOf(toolsFailure);
        if (message == "Corlane Folder not set") {
            co_await ShowDialog("Corlane Folder not set", "Failed to create script. Please set the Corlane Folder");
        } else {
            co_await ShowDialog("Tools folder not available", "Failed to create script");
            try {
                auto report = [message] { Utils::WriteErrorLogAsync("Config", message, "Failed to create Map Script"); };
                co_await Background(std::move(report));
            } catch (...) {
            }
        }
        co_return;
    }
    // 3. The generator refuses a letter, share or user that the script could not carry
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
        co_await ShowDialog(MessageOf(writeFailure), "Failed to create script");
        co_return;
    }
    ShowToast("Script created: " + written);
}

} // namespace TalWinRT
