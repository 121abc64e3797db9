// Today's counts, the unsaved count and the images per device with its cache.
#include "pages/selectpatient/SelectPatientPage.h"

#include "appcore/App.h"
#include "model/Utils.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Text.h"
#include "platform/xaml/StackPanel.h"
#include "storage/StorageMgr.h"

#include <set>

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Text;

namespace {

// Shared by every instance of the page for the life of the process; UI thread only.
std::shared_ptr<SelectPatientPage::DeviceCollection> sDeviceStatsCache;
// The location the cached counts belong to. A cache for one location is not shown for another.
std::optional<std::string> sDeviceStatsCacheLocationId;
// MinValue means not loaded yet, which YoungerThan reports as not young.
DateTimeOffset sDeviceStatsCacheLoadedAt = DateTimeOffset::MinValue();
// This process's saves when the cache was loaded: a save of its own since makes the counts
// stale before their time is up.
uint64_t sDeviceStatsCacheOwnSaves = 0;
// Set while a reload is running, so that a second page or a second click does not start another
// one. LoadDeviceStats has to clear it on failure too, otherwise no later reload would run in this
// process.
bool sDeviceStatsRefreshInProgress = false;
// Location, completion time and running flag of the folder resolution. They are kept apart from
// the cache fields because the resolution runs after the counts are loaded and has its own time
// limit.
std::optional<std::string> sDeviceFolderResolutionLocationId;
DateTimeOffset sDeviceFolderResolutionCompletedAt = DateTimeOffset::MinValue();
bool sDeviceFolderResolutionInProgress = false;

DateTimeOffset Now() { return DateTimeOffset(SelectPatientPage::ClockUtcNow()); }

// The limit itself is already too old: with 5 minutes, a stamp 4:59 old passes and one exactly
// 5:00 old does not.
bool YoungerThan(const DateTimeOffset& stamp, int minutes) {
    if (stamp == DateTimeOffset::MinValue()) return false;
    return Now() - stamp < std::chrono::minutes(minutes);
}

// One line of the device list. The fixed name width makes the counts of the different rows start
// at the same position.
std::shared_ptr<FrameworkElement> MakeDeviceRow(const std::shared_ptr<Device>& d) {
    auto row = std::make_shared<StackPanel>();
    row->Orientation(Orientation::Horizontal);
    auto name = std::make_shared<TextBlock>();
    name->Text(d ? d->Name.value_or("") : "");
    name->Width(150);
    row->Append(name);
    auto count = std::make_shared<TextBlock>();
    count->Text(d ? d->ImageCountLabel() : "");
    count->Foreground(SolidColorBrush(Color{0xFF, 0x2B, 0x6C, 0xB0}));
    row->Append(count);
    return row;
}

} // namespace

// Puts the static state back to its initial values. A static added above needs a line here as
// well, or its value carries over from one test to the next.
void SelectPatientPage::ResetDeviceStatsCacheForTesting() {
    sDeviceStatsCache = nullptr;
    sDeviceStatsCacheLocationId = std::nullopt;
    sDeviceStatsCacheLoadedAt = DateTimeOffset::MinValue();
    sDeviceStatsCacheOwnSaves = 0;
    sDeviceStatsRefreshInProgress = false;
    sDeviceFolderResolutionLocationId = std::nullopt;
    sDeviceFolderResolutionCompletedAt = DateTimeOffset::MinValue();
    sDeviceFolderResolutionInProgress = false;
}

std::shared_ptr<SelectPatientPage::DeviceCollection> SelectPatientPage::DeviceStatsCacheForTesting() {
    return sDeviceStatsCache;
}

// Compares calendar days in local time, not a span of 24 hours. A patient saved at 23:50 no longer
// counts at 00:10.
bool SelectPatientPage::IsTodayActivity(const PatientPtr& p) {
    if (!p || p->LastCreated == DateTimeOffset::MinValue()) return false;
    return p->LastCreated.LocalDateTime().Date().Ticks() == ClockLocalNow().Date().Ticks();
}

// Filters the recent activity. The result holds no null entries, which lets the callers below use
// the rows unchecked.
std::vector<SelectPatientPage::PatientPtr> SelectPatientPage::GetTodayActivityRows() const {
    std::vector<PatientPtr> rows;
    if (!mRecentActivity) return rows;
    const auto snapshot1 = mRecentActivity->Snapshot();
    for (const auto& p : snapshot1) {
        if (IsTodayActivity(p)) rows.push_back(p);
    }
    return rows;
}

// Adds up the counts of today's rows, so counts of 2 and 3 give 5. If the sum is 0 although there
// are rows, each row counts as one, so two rows without a count give 2.
int32_t SelectPatientPage::GetTodaySavedCount() const {
    const auto rows = GetTodayActivityRows();
    int32_t sum = 0;
    for (const auto& p : rows) sum += p->ModalityCount;
    if (sum == 0 && !rows.empty()) return static_cast<int32_t>(rows.size());
    return sum;
}

// Refreshes the four figures from mRecentActivity and mUnsavedCount, so both have to be current
// before the call. With 4 unsaved and 5 saved images, captured shows 9.
void SelectPatientPage::UpdateTodayStats() {
    const auto rows = GetTodayActivityRows();
    std::set<Guid> ids;
    for (const auto& p : rows) {
        if (!p->Id().IsEmpty()) ids.insert(p->Id());
    }
    // Several rows can belong to one patient, so distinct ids are counted: rows with ids A, A and
    // B give 2. The number of rows is used when none of them has an id.
    const size_t patients = ids.empty() ? rows.size() : ids.size();
    const int32_t saved = GetTodaySavedCount();
    if (txtTodayPatientsStat) txtTodayPatientsStat->Text(std::to_string(patients));
    if (txtTodaySavedStat) txtTodaySavedStat->Text(std::to_string(saved));
    if (txtTodayCapturedStat) txtTodayCapturedStat->Text(std::to_string(mUnsavedCount + saved));
    if (txtTodayUnsavedStat) txtTodayUnsavedStat->Text(std::to_string(mUnsavedCount));
}

// Counts the unsaved files on the background pool, then updates the figures and the buttons after
// the await. The buttons are hidden again when the count is 0.
Platform::Runtime::UiTask<> SelectPatientPage::CountUnsavedImgs() {
    auto onPool1 = [] { return StorageMgr::Instance()->CountUnsavedFiles(); };
    const int32_t n = co_await Background(std::move(onPool1));
    mUnsavedCount = n;
    UpdateTodayStats();
    if (n > 0) {
        btnUnsaved->Visibility(Visibility::Visible);
        btnActionBarGlobalUnsaved->Visibility(Visibility::Visible);
        txtBtnUnsaved->Text(std::to_string(n) + (n == 1 ? " Unsaved Image" : " Unsaved Images"));
        // The button shows its label's text.
        btnUnsaved->Content(txtBtnUnsaved->Text());
        if (n >= 10) {
            Utils::StartWriteErrorLog(ErrorCategory::Image, std::to_string(n) + " unsaved images",
                                      "Multiple unsaved images: " + std::to_string(n));
        }
    } else {
        btnUnsaved->Visibility(Visibility::Collapsed);
        btnActionBarGlobalUnsaved->Visibility(Visibility::Collapsed);
    }
    UpdateSecondaryRailVisibility();
}

// A blank location on either side matches, so a device without one appears everywhere. Otherwise
// case and surrounding spaces are ignored: " LOC1 " matches "loc1".
bool SelectPatientPage::DeviceBelongsToLocation(const Device* d, const std::optional<std::string>& locationId) {
    if (!d) return false;
    if (Text::IsBlank(locationId) || Text::IsBlank(d->locationid)) return true;
    return Text::EqualsIgnoreCaseAscii(Text::Trim(*d->locationid), Text::Trim(*locationId));
}

// Copies field by field into an independent object, so changes to the store's devices do not reach
// the copy. A new field of Device has to be added here, or cached devices lose it.
std::shared_ptr<Device> SelectPatientPage::CloneDevice(const Device& d) {
    auto c = std::make_shared<Device>();
    c->Id = d.Id;
    c->Name = d.Name;
    c->ModalityId = d.ModalityId;
    c->DeviceTypeId = d.DeviceTypeId;
    c->locationid = d.locationid;
    c->tenantid = d.tenantid;
    c->ModalityName = d.ModalityName;
    c->ImageCount = d.ImageCount;
    c->SubfolderName(d.SubfolderName());
    c->ImportFolderPath(d.ImportFolderPath());
    c->SharedLocalPath(d.SharedLocalPath());
    c->ExportFolder(d.ExportFolder());
    c->DriveLetter(d.DriveLetter());
    c->DriveUser(d.DriveUser());
    c->DrivePwd(d.DrivePwd());
    c->IsAutoSaveEnabled(d.IsAutoSaveEnabled());
    return c;
}

// Gives copies of the devices that belong to the location, or of all non-null devices for nullopt.
// The result is not null even for null input.
std::shared_ptr<SelectPatientPage::DeviceCollection> SelectPatientPage::CloneDevices(
    const std::shared_ptr<DeviceCollection>& devices, const std::optional<std::string>& locationId) {
    auto out = std::make_shared<DeviceCollection>();
    if (!devices) return out;
    const auto snapshot2 = devices->Snapshot();
    for (const auto& d : snapshot2) {
        if (d && DeviceBelongsToLocation(d.get(), locationId)) out->Append(CloneDevice(*d));
    }
    return out;
}

// The cache is fresh when it exists, belongs to exactly this location, is within its time limit,
// and this process has saved nothing since it was loaded.
bool SelectPatientPage::IsDeviceStatsCacheFresh(const std::optional<std::string>& locationId) {
    return sDeviceStatsCache && sDeviceStatsCacheLocationId == locationId &&
           YoungerThan(sDeviceStatsCacheLoadedAt, DeviceStatsCacheTtlMinutes) &&
           sDeviceStatsCacheOwnSaves == StorageMgr::OwnSavesCount();
}

void SelectPatientPage::UpdateDeviceStatsCache(const std::optional<std::string>& locationId,
                                               const std::shared_ptr<DeviceCollection>& devices) {
    if (!devices) return;
    // Read before the list is copied: a save meanwhile leaves the copy stale.
    sDeviceStatsCacheOwnSaves = StorageMgr::OwnSavesCount();
    sDeviceStatsCache = CloneDevices(devices, locationId);
    sDeviceStatsCacheLocationId = locationId;
    sDeviceStatsCacheLoadedAt = Now();
}

// Binds the cached counts if they belong to the location. With requireFresh false, outdated counts
// are accepted too, to show something while a reload runs. False means that nothing was bound.
bool SelectPatientPage::TryBindCachedDeviceStats(const std::optional<std::string>& locationId, bool requireFresh) {
    if (!sDeviceStatsCache || sDeviceStatsCacheLocationId != locationId) return false;
    if (requireFresh && !IsDeviceStatsCacheFresh(locationId)) return false;
    // The page gets its own copies, as the cache is shared between pages. No location is passed
    // because the devices were filtered when the cache was filled.
    statsImages = CloneDevices(sDeviceStatsCache, std::nullopt);
    listStatsImagesPerDevice->SetItemsSource<std::shared_ptr<Device>>(statsImages, MakeDeviceRow);
    UpdateTodayStats();
    return true;
}

// Shows the images per device. Without refresh, a fresh cache ends the work early, and an outdated
// one is shown before the reload. With refresh, the reload is tried at once.
Platform::Runtime::UiTask<> SelectPatientPage::LoadDeviceStats(bool refresh) {
    auto self = shared_from_this();
    const auto location = App::aLocationId.Get();
    auto store = StorageMgr::Instance();
    if (!refresh) {
        // With no cache yet, the store's present devices can fill it. An empty selection is not
        // kept, so the reload below still takes place.
        if (!sDeviceStatsCache && store->Devices() && !store->Devices()->Empty()) {
            auto seeded = CloneDevices(store->Devices(), location);
            if (!seeded->Empty()) {
                sDeviceStatsCache = seeded;
                sDeviceStatsCacheLocationId = location;
                sDeviceStatsCacheLoadedAt = Now();
                sDeviceStatsCacheOwnSaves = StorageMgr::OwnSavesCount();
            }
        }
        if (TryBindCachedDeviceStats(location, true)) {
            QueueDeviceFolderResolution(location, false);
            co_return;
        }
        TryBindCachedDeviceStats(location, false);
    }
    // Another load is already running; whatever was bound above stays on display.
    if (sDeviceStatsRefreshInProgress) co_return;
    sDeviceStatsRefreshInProgress = true;
    std::exception_ptr failure;
    try {
        DataStoreMethodArgs args;
        args.LocationId = location;
        // Folder resolution is left out of this load and queued at the end instead, so the counts
        // do not wait for it.
        args.SkipDeviceFolderResolution = true;
        const auto result = co_await CallStore(DataStoreMethod::LoadDevicesAsync, args);
        // Only a reload that reached the cloud replaces the cache: a failed one leaves the
        // store's list empty, and the old cache (with its stamp) lets the next load retry.
        if (result.Succeeded() && store->Devices()) UpdateDeviceStatsCache(location, store->Devices());
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the failure is handled, so a problem while writing the diagnostic cannot
    // block later reloads.
    sDeviceStatsRefreshInProgress = false;
    if (failure) {
        auto onPool2 = [failure] {
            App::AppendSupportDiagnosticAsync("SelectPatient", "source=DeviceStats stage=reload-failed", failure);
        };
        co_await Background(std::move(onPool2));
        // The error ends here and is not passed to the caller. The list stays as it was, and no
        // folder resolution is queued.
        co_return;
    }
    statsImages = CloneDevices(sDeviceStatsCache ? sDeviceStatsCache : store->Devices(), std::nullopt);
    listStatsImagesPerDevice->SetItemsSource<std::shared_ptr<Device>>(statsImages, MakeDeviceRow);
    UpdateTodayStats();
    QueueDeviceFolderResolution(location, refresh);
}

Platform::Runtime::UiTask<> SelectPatientPage::txtDeviceStats_Click() { co_await LoadDeviceStats(true); }

// Starts the folder resolution without waiting for it. A recent run for the same location makes it
// unnecessary unless force is set; a run in progress blocks it even then.
void SelectPatientPage::QueueDeviceFolderResolution(const std::optional<std::string>& locationId, bool force) {
    if (Text::IsBlank(locationId) || sDeviceFolderResolutionInProgress) return;
    if (!force && locationId == sDeviceFolderResolutionLocationId &&
        YoungerThan(sDeviceFolderResolutionCompletedAt, DeviceFolderResolutionTtlMinutes)) {
        return;
    }
    const auto devices = StorageMgr::Instance()->Devices();
    if (!devices || devices->Empty()) return;
    std::vector<std::shared_ptr<Device>> list;
    const auto snapshot3 = devices->Snapshot();
    for (const auto& d : snapshot3) {
        // DeviceBelongsToLocation rejects null, so the list passed on holds real devices. They are
        // the store's own objects, not copies.
        if (DeviceBelongsToLocation(d.get(), locationId)) list.push_back(d);
    }
    if (list.empty()) return;
    Start(ResolveDeviceFoldersInBackgroundAsync(*locationId, std::move(list)));
}

// Takes its arguments by value because the caller does not await it: the coroutine has to own them
// after QueueDeviceFolderResolution has returned.
Platform::Runtime::UiTask<> SelectPatientPage::ResolveDeviceFoldersInBackgroundAsync(
    std::string locationId, std::vector<std::shared_ptr<Device>> devices) {
    sDeviceFolderResolutionInProgress = true;
    sDeviceFolderResolutionLocationId = locationId;
    std::string error;
    try {
        auto onPool3 = [devices] { StorageMgr::ResolveDeviceFoldersAsync(devices); };
        co_await Background(std::move(onPool3));
        // Set after the work has returned, so an attempt that raised does not renew the stamp.
        sDeviceFolderResolutionCompletedAt = Now();
    } catch (const std::exception& ex) {
        error = ex.what();
        // An empty message would pass for success in the test below and the failure would go
        // unlogged.
        if (error.empty()) error = "unknown error";
    } catch (...) {
        error = "unknown error";
    }
    if (!error.empty()) {
        try {
            auto onPool4 = [error] {
                Utils::WriteErrorLogAsync(ErrorCategory::Config, error,
                                          "Select Patient background device folder verification failed");
            };
            co_await Background(std::move(onPool4));
        } catch (...) {
            // The error log's own failure is not the verification's.
        }
    }
    // Reached after errors too, since both try blocks swallow theirs. If the flag stayed set, no
    // further resolution would start in this process.
    sDeviceFolderResolutionInProgress = false;
}

} // namespace TalWinRT
