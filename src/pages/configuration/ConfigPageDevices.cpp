// The devices workspace: the inbox (watch) folder, the devices with their default star and
// map-script buttons, the import folders with their export folders, the device pane.
#include "pages/configuration/ConfigPage.h"

#include "appcore/App.h"
#include "platform/runtime/Text.h"
#include "cloud/settings/ConfigService.h"
#include "cloud/settings/UserSettingsHelper.h"
#include "platform/runtime/Dispatcher.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "shell/flyouts/SettingsFlyouts.h"
#include "storage/StorageMgr.h"

#include <algorithm>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;

namespace {

// The rows fill the lists' width (the lists are 560 wide) less their scroll bar.
constexpr double RowWidth = 520;

// Row texts follow their record, whose changes may come from the pool.
void OnUi(std::function<void()> fn) {
    const auto ui = Platform::Runtime::Dispatcher::Ui();
    if (ui && !ui->HasThreadAccess()) {
        ui->RunAsync(std::move(fn));
    } else {
        fn();
    }
}

Platform::Runtime::UiTask<> CreateDeviceFolders() {
    auto create = [] { ConfigService::SetInboxSubFolders(); };
    co_await Background(std::move(create));
}

} // namespace

Platform::Runtime::UiTask<> ConfigPage::LoadWatchFolder() {
    auto self = shared_from_this();
    std::optional<StorageFolder> folder;
    try {
        auto read = [] { return ConfigService::GetWatchFolder(); };
        auto found = co_await Background(std::move(read));
        folder = std::move(found);
    } catch (...) {
        folder.reset();
    }
    mWatchFolder = folder;
    if (txtSetWatchFolderText) txtSetWatchFolderText->Text(mWatchFolder ? mWatchFolder->Path().string() : "Not set");
}

Platform::Runtime::UiTask<> ConfigPage::btnSetWatchFolder_Click() {
    auto self = shared_from_this();
    try {
        auto pick = [] { return ConfigService::SetInboxRootFolder(); };
        auto picked = co_await Background(std::move(pick));
        if (picked) {
            if (txtSetWatchFolderText) txtSetWatchFolderText->Text(picked->Path().string());
            Start(Reported(LoadDeviceConfigs(), "load the devices"));
        }
    } catch (...) {
        // The picker has its own messages; nothing more to say here.
    }
}

bool ConfigPage::IsDefaultDevice(const Device& device) {
    const auto user = App::aAuth0User.Get();
    if (!user) return false;
    const auto it = user->Profile.find("name");
    if (it == user->Profile.end() || !it->is_string()) return false;
    const auto stored = UserSettingsHelper::GetDefaultDevice(it->get<std::string>());
    return stored && Platform::Runtime::Text::EqualsIgnoreCaseAscii(*stored, device.Id.ToString());
}

std::shared_ptr<FrameworkElement> ConfigPage::BuildDeviceRow(const std::shared_ptr<Device>& device,
                                                             const std::optional<std::string>& inboxRoot) {
    auto row = std::make_shared<Grid>();
    row->Width(RowWidth);
    row->ColumnDefinitions({ColumnDefinition{GridLength::Pixels(36)}, ColumnDefinition{GridLength::Star(1)},
                            ColumnDefinition{GridLength::Pixels(110)}});
    row->Margin(Thickness{0, 2, 0, 2});
    auto star = std::make_shared<Button>();
    star->Width(32);
    Grid::SetColumn(*star, 0);
    auto texts = std::make_shared<StackPanel>();
    Grid::SetColumn(*texts, 1);
    auto name = std::make_shared<TextBlock>();
    name->FontSize(14);
    auto path = std::make_shared<TextBlock>();
    path->FontSize(11);
    path->Foreground(SolidColorBrush(Color::FromArgb(0xFF4A5568)));
    texts->Append(name);
    texts->Append(path);
    auto map = std::make_shared<Button>();
    map->Content("Map Script");
    Grid::SetColumn(*map, 2);
    row->Append(star);
    row->Append(texts);
    row->Append(map);

    std::weak_ptr<Device> weakDevice = device;
    std::weak_ptr<Button> weakStar = star;
    std::weak_ptr<TextBlock> weakName = name, weakPath = path;
    auto refresh = [weakDevice, weakStar, weakName, weakPath, inboxRoot] {
        auto d = weakDevice.lock();
        auto s = weakStar.lock();
        auto n = weakName.lock();
        auto p = weakPath.lock();
        if (!d || !s || !n || !p) return;
        s->Content(IsDefaultDevice(*d) ? "\u2605" : "\u2606");
        n->Text(d->Name.value_or(""));
        // A device without a folder of its own takes its files from the inbox itself: the row
        // says so, but the device is not given the root, or every file dropped there would
        // match it by folder.
        const auto own = d->ImportFolderPath();
        p->Text(own && !own->empty() ? *own : inboxRoot.value_or("No import folder"));
    };
    device->PropertyChanged.Add([refresh](const INotifyPropertyChanged*, const std::string& property) {
        if (property == "Id" || property == "ImportFolderPath" || property == "Name") OnUi(refresh);
    });
    refresh();
    star->Click.Add([this](Button& b, const RoutedEventArgs&) { RaiseHandler("txtStarIcon_Tapped", b); });
    map->Click.Add([this](Button& b, const RoutedEventArgs&) { RaiseHandler("btnCreateMapScript_Click", b); });
    return row;
}

std::shared_ptr<FrameworkElement> ConfigPage::BuildImportFolderRow(const std::shared_ptr<ImportFolder>& folder) {
    auto row = std::make_shared<Grid>();
    row->Width(RowWidth);
    row->ColumnDefinitions({ColumnDefinition{GridLength::Star(1)}, ColumnDefinition{GridLength::Pixels(120)}});
    row->Margin(Thickness{0, 2, 0, 2});
    auto texts = std::make_shared<StackPanel>();
    auto name = std::make_shared<TextBlock>();
    name->FontSize(14);
    name->Text(folder->Name.value_or(""));
    auto exportPath = std::make_shared<TextBlock>();
    exportPath->FontSize(11);
    exportPath->Foreground(SolidColorBrush(Color::FromArgb(0xFF4A5568)));
    texts->Append(name);
    texts->Append(exportPath);
    auto pick = std::make_shared<Button>();
    pick->Content("Export Folder");
    Grid::SetColumn(*pick, 1);
    row->Append(texts);
    row->Append(pick);
    std::weak_ptr<ImportFolder> weakFolder = folder;
    std::weak_ptr<TextBlock> weakExport = exportPath;
    auto refresh = [weakFolder, weakExport] {
        auto f = weakFolder.lock();
        auto e = weakExport.lock();
        if (!f || !e) return;
        e->Text(f->ExportFolderPath() ? "Export: " + *f->ExportFolderPath() : "No export folder");
    };
    folder->PropertyChanged.Add([refresh](const INotifyPropertyChanged*, const std::string& property) {
        if (property == "ExportFolderPath") OnUi(refresh);
    });
    refresh();
    pick->Click.Add([this](Button& b, const RoutedEventArgs&) { RaiseHandler("btnSetImportFolderExportPath_Click", b); });
    return row;
}

Platform::Runtime::UiTask<> ConfigPage::LoadDeviceConfigs() {
    auto self = shared_from_this();
    const auto locationId = App::aLocationId.Get();
    auto load = [locationId] { StorageMgr::Instance()->LoadDevicesAsync(locationId, true); };
    co_await Background(std::move(load));
    auto subFolders = [] { ConfigService::SetInboxSubFolders(); };
    co_await Background(std::move(subFolders));
    auto readRoot = [] { return ConfigService::GetInboxRootFolder(); };
    const auto root = co_await Background(std::move(readRoot));
    const std::optional<std::string> rootPath = root ? std::optional(root->Path().string()) : std::nullopt;
    const auto devices = StorageMgr::Instance()->Devices();
    if (!devices) co_return;
    auto sorted = devices->Snapshot();
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return (a ? a->Name : std::nullopt) < (b ? b->Name : std::nullopt);
    });
    std::erase(sorted, nullptr);
    const bool any = !sorted.empty();
    mDevices = std::make_shared<DeviceCollection>(std::move(sorted));
    if (listViewDevices) {
        listViewDevices->SetItemsSource<std::shared_ptr<Device>>(
            mDevices, [this, rootPath](const std::shared_ptr<Device>& d) { return BuildDeviceRow(d, rootPath); });
    }
    if (any && txtDriveLetter) txtDriveLetter->Text("U");
}

Platform::Runtime::UiTask<> ConfigPage::LoadInboxSubFolders() {
    auto self = shared_from_this();
    auto load = [] {
        ConfigService::LoadInboxSubFoldersWithExportFolders(std::nullopt);
        return ConfigService::ImportFolders();
    };
    auto folders = co_await Background(std::move(load));
    std::erase(folders, nullptr);
    mImportFolders = std::make_shared<ImportFolderCollection>(std::move(folders));
    if (listViewImportFolders) {
        listViewImportFolders->SetItemsSource<std::shared_ptr<ImportFolder>>(
            mImportFolders, [this](const std::shared_ptr<ImportFolder>& f) { return BuildImportFolderRow(f); });
    }
}

Platform::Runtime::UiTask<> ConfigPage::btnCreateDeviceImportFolders_Click() {
    auto self = shared_from_this();
    co_await Reported(CreateDeviceFolders(), "create the device folders");
    Start(Reported(LoadInboxSubFolders(), "list the import folders"));
}

Platform::Runtime::UiTask<> ConfigPage::btnRefreshImportFolders_Click() {
    co_await Reported(LoadInboxSubFolders(), "list the import folders");
}

void ConfigPage::btnOpenDevicePane_Click() {
    if (DevicePane) DevicePane->Visibility(Visibility::Visible);
    if (btnCloseDevicePane) btnCloseDevicePane->Visibility(Visibility::Visible);
    if (btnOpenDevicePane) btnOpenDevicePane->Visibility(Visibility::Collapsed);
    if (gridDevicesWorkspace) {
        auto columns = gridDevicesWorkspace->ColumnDefinitions();
        if (!columns.empty()) {
            columns[0].Width = visibleWidth;
            gridDevicesWorkspace->ColumnDefinitions(columns);
        }
    }
}

void ConfigPage::btnCloseDevicePane_Click() {
    if (DevicePane) DevicePane->Visibility(Visibility::Collapsed);
    if (btnCloseDevicePane) btnCloseDevicePane->Visibility(Visibility::Collapsed);
    if (btnOpenDevicePane) btnOpenDevicePane->Visibility(Visibility::Visible);
    if (gridDevicesWorkspace) {
        auto columns = gridDevicesWorkspace->ColumnDefinitions();
        if (!columns.empty()) {
            columns[0].Width = collapsedWidth;
            gridDevicesWorkspace->ColumnDefinitions(columns);
        }
    }
}

Platform::Runtime::UiTask<> ConfigPage::txtStarIcon_Tapped(std::shared_ptr<Device> device) {
    auto self = shared_from_this();
    try {
        const auto user = SignedInUserName();
        if (!user || user->empty() || !device) co_return;
        UserSettingsHelper::SetDefaultDevice(*user, device->Id.ToString());
        if (mDevices) {
            for (const auto& d : mDevices->Snapshot()) {
                if (d) d->RaiseIdChanged();
            }
        }
        ShowToast("Set " + device->Name.value_or("") + " as your default device.");
    } catch (...) {
        // The star is a convenience: a failure leaves the previous default.
    }
}

Platform::Runtime::UiTask<> ConfigPage::btnSetImportFolderExportPath_Click(std::shared_ptr<ImportFolder> folder) {
    auto self = shared_from_this();
    try {
        if (!folder) co_return;
        auto pick = [folder] { return ConfigService::SetImportFolderExportFolder(folder); };
        auto picked = co_await Background(std::move(pick));
        if (!picked) co_return;
        if (App::aExportPassThrough.load()) co_return;
        App::aExportPassThrough = true;
        co_await ShowDialog("Pass-Through Export Enabled", "Export setting changed");
        if (mAppSettings) mAppSettings->Insert("exportpass", std::string("true"));
        btnOpenExportSettings_Click();
    } catch (...) {
        // The picker has its own messages; nothing more to say here.
    }
}

void ConfigPage::btnOpenExportSettings_Click() {
    try {
        SettingsEntries::ShowAppSettingsOptions();
    } catch (const std::exception& e) {
        App::LogTelemetry("Unable to open export settings", &e);
    } catch (...) {
        App::LogTelemetry("Unable to open export settings");
    }
}

} // namespace TalWinRT
