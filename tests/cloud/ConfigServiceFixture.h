#pragma once

#include "cloud/settings/ConfigService.h"
#include "model/RecordingErrorLogSink.h"
#include "model/Utils.h"
#include "platform/net/HostInformation.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/xaml/HeadlessDialogService.h"
#include "platform/xaml/HeadlessFolderPicker.h"
#include "appcore/App.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ConfigTestKit {

namespace fs = std::filesystem;
using Answer = Platform::Xaml::HeadlessDialogService::Answer;

class CountingWatcher : public TalWinRT::IInboxWatcher {
public:
    void WatchFolder(bool startWatching) override {
        if (startWatching) ++restarts;
    }
    std::atomic<int> restarts{0};
};

// The data store's devices, reloaded the way the real store does it: a folder-resolving
// reload runs the settings' export-folder resolution for every device.
class FakeDeviceStore : public TalWinRT::IDeviceStore {
public:
    std::optional<DeviceList> Devices() override {
        std::lock_guard guard(lock);
        return devices;
    }
    void CallLoadDevicesAsync(const TalWinRT::DataStoreMethodArgs& args) override {
        std::lock_guard guard(lock);
        guardedLoads.push_back(args.LocationId);
        devices = devicesAfterLoad;
    }
    void LoadDevicesAsync(const std::optional<std::string>& locationId, bool resolveDeviceFolders) override {
        {
            std::lock_guard guard(lock);
            reloads.emplace_back(locationId, resolveDeviceFolders);
        }
        if (resolveDeviceFolders) TalWinRT::ConfigService::SetAllDeviceExportFolders();
    }

    std::mutex lock;
    std::optional<DeviceList> devices;
    std::optional<DeviceList> devicesAfterLoad;
    std::vector<std::optional<std::string>> guardedLoads;
    std::vector<std::pair<std::optional<std::string>, bool>> reloads;
};

inline std::shared_ptr<TalWinRT::Device> MakeDevice(const std::string& name, const std::string& id) {
    auto device = std::make_shared<TalWinRT::Device>();
    device->Name = name;
    device->Id = Platform::Runtime::Guid::ParseOrEmpty(id);
    return device;
}

// A fresh data folder, picker, dialogs, error log and neighbours for every test, and
// folders on disk to pick from.
class ConfigServiceTest : public testing::Test {
protected:
    void SetUp() override {
        TalWinRT::ConfigService::ResetState();
        Platform::Xaml::IFolderPicker::SetInstance(picker);
        Platform::Xaml::IDialogService::SetInstance(dialogs);
        TalWinRT::Utils::SetErrorLogSink(errorLog);
        TalWinRT::App::SetTelemetryTap([this](const std::string& message, const std::exception* e) {
            std::lock_guard guard(telemetryLock);
            telemetry.push_back(message + (e ? std::string(" | ") + e->what() : std::string()));
        });
        TalWinRT::ConfigService::SetInboxWatcher(watcher);
        TalWinRT::ConfigService::SetDeviceStore(store);
        TalWinRT::ConfigService::SetNetworkFolderRule([](const fs::path&) { return false; });
        Platform::Net::HostSnapshot host;
        host.HostName = "WS-01";
        Platform::Net::HostInformation::SetOverride(host);
    }

    void TearDown() override {
        TalWinRT::ConfigService::SetInboxWatcher(nullptr);
        TalWinRT::ConfigService::SetDeviceStore(nullptr);
        TalWinRT::ConfigService::SetShareScriptWriter(nullptr);
        TalWinRT::ConfigService::SetNetworkFolderRule(nullptr);
        TalWinRT::ConfigService::ResetState();
        Platform::Net::HostInformation::SetOverride(std::nullopt);
        TalWinRT::App::SetTelemetryTap(nullptr);
        TalWinRT::Utils::SetErrorLogSink(nullptr);
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        Platform::Xaml::IFolderPicker::SetInstance(nullptr);
        TalWinRT::App::aLocationId = std::nullopt;
    }

    // A folder below the test's tree, created.
    fs::path Folder(const fs::path& rel) const {
        fs::path path = disk / rel;
        fs::create_directories(path);
        return path;
    }

    Platform::Storage::FutureAccessList& Access() { return Platform::Storage::FutureAccessList::Instance(); }

    // Stores a folder under a token as a pick in an earlier run would have.
    void Store(const std::string& token, const fs::path& folder, const std::string& metadata = "") {
        Access().AddOrReplace(token, Platform::Storage::StorageFolder(folder), metadata);
    }

    std::vector<TalWinRT::ErrorLogEntry> ErrorsOf(const std::string& category) const {
        std::vector<TalWinRT::ErrorLogEntry> found;
        for (const auto& entry : errorLog->Entries()) {
            if (entry.Category == category) found.push_back(entry);
        }
        return found;
    }

    std::vector<std::string> DialogTitles() const {
        std::vector<std::string> titles;
        for (const auto& shown : dialogs->Shown()) titles.push_back(shown.Title);
        return titles;
    }

    TestKit::ScopedDataRoot dataRoot;
    TestKit::TempDir disk{"talvane-config"};
    std::shared_ptr<Platform::Xaml::HeadlessFolderPicker> picker = std::make_shared<Platform::Xaml::HeadlessFolderPicker>();
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> dialogs =
        std::make_shared<Platform::Xaml::HeadlessDialogService>();
    std::shared_ptr<TalWinRT::RecordingErrorLogSink> errorLog = std::make_shared<TalWinRT::RecordingErrorLogSink>();
    std::shared_ptr<CountingWatcher> watcher = std::make_shared<CountingWatcher>();
    std::shared_ptr<FakeDeviceStore> store = std::make_shared<FakeDeviceStore>();
    std::mutex telemetryLock;
    std::vector<std::string> telemetry;
};

} // namespace ConfigTestKit
