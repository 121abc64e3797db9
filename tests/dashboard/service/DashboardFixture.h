#pragma once

#include "dicomhub/DicomHubFixture.h"

#include "appcore/App.h"
#include "cloud/settings/ConfigService.h"
#include "dashboard/service/ConnectionDashboardService.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "dicomhub/services/LocalDicomModalityWorklistStore.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"
#include "platform/xaml/HeadlessDialogService.h"
#include "support/ScopedTimeZone.h"
#include "support/VirtualRuntime.h"

#include <chrono>
#include <memory>
#include <string>

namespace DashboardTest {

using namespace std::chrono_literals;
using TalWinRT::ConnectionDashboardService;
using TalWinRT::DicomConfigService;
using TalWinRT::StatusKind;
using Entity = TalWinRT::Entities::DicomRemoteApplicationEntity;
using Rule = TalWinRT::Entities::DicomAutomationRule;
using Profile = TalWinRT::Entities::DicomAutomationProfile;
using Preset = TalWinRT::Entities::DicomMwlPreset;
using ListenerStatus = TalWinRT::DicomReceiver::ListenerStatus;
using ListenerState = TalWinRT::DicomReceiver::ListenerState;

// 2025-03-10 14:00:00 UTC, 10:00 in the fixed zone (US Eastern, daylight time).
inline Platform::Runtime::Clock::WallTime StartUtc() { return std::chrono::sys_days(std::chrono::year(2025) / 3 / 10) + 14h; }

// A fresh hub data folder with its settings files, worklist store and listener, a virtual
// clock and a fixed time zone.
class DashboardFixture : public HubTest::HubFixture {
protected:
    void SetUp() override {
        HubFixture::SetUp();
        TalWinRT::App::aLocationId = std::string("loc-1");
        TalWinRT::App::aLimitDicomTraffic = true;
        TalWinRT::ConfigService::ResetState();
        DicomConfigService::ResetForTesting();
        TalWinRT::DicomReceiver::ResetInstance();
        TalWinRT::LocalDicomModalityWorklistStore::ResetInstance();
        TalWinRT::LocalDicomModalityWorklistService::ResetInstance();
        Platform::Xaml::IDialogService::SetInstance(dialogs);
    }
    void TearDown() override {
        TalWinRT::DicomReceiver::ResetInstance();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        TalWinRT::DicomReceiver::SetCapturePipeline(nullptr);
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        TalWinRT::App::aLocationId = std::nullopt;
        TalWinRT::App::aLimitDicomTraffic = true;
        TalWinRT::ConfigService::ResetState();
        DicomConfigService::ResetForTesting();
        HubFixture::TearDown();
    }

    static Platform::Runtime::DateTimeOffset Now() {
        return Platform::Runtime::DateTimeOffset(
            Platform::Runtime::DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow()));
    }
    // The round-trip text of now minus age, as the stores keep times.
    static std::string Ago(Platform::Runtime::DateTime::Duration age) {
        return Platform::Runtime::Formats::RoundTrip(Now().AddTicks(-age.count()));
    }

    // The listener's port and AE title in the settings container, as the settings page saves them.
    static void ConfigureListener(int port, const std::string& aeTitle = "STORESCP") {
        using Value = Platform::Storage::ApplicationDataContainer::Value;
        auto& settings = Platform::Storage::ApplicationData::LocalSettings();
        settings.Insert(DicomConfigService::DICOM_PORT_TOKEN, Value(port));
        settings.Insert(DicomConfigService::DICOM_AETITLE_TOKEN, Value(aeTitle));
    }
    // Starts the real listener on the configured port; the inbox it hands files to exists.
    ListenerStatus StartListener() {
        std::filesystem::create_directories(scratch.Path() / "inbox");
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(
            TalWinRT::ConfigService::kInboxRootToken, Platform::Storage::StorageFolder(scratch.Path() / "inbox"));
        DicomConfigService::ResetForTesting();
        auto status = TalWinRT::DicomReceiver::Instance().Start();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        return status;
    }

    std::filesystem::path MwlDbPath() const { return StoreFolder() / "index" / "dicom-mwl-cache.db"; }
    // A statement through the sqlite3 shell on the worklist cache.
    std::string MwlSql(const std::string& statement) const {
        const auto r = HubTest::Run("sqlite3 '" + MwlDbPath().string() + "' \"" + statement + "\"");
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return r.Output;
    }

    static Entity Ae(const std::string& title, std::vector<std::string> allowed = {}) {
        Entity e;
        e.AETitle = title;
        e.Host = "127.0.0.1";
        e.Port = 104;
        e.AllowedServices = std::move(allowed);
        return e;
    }

    TestKit::ScopedTimeZone zone{TestKit::ScopedTimeZone::UsEastern};
    TestKit::VirtualRuntime runtime{StartUtc()};
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> dialogs =
        std::make_shared<Platform::Xaml::HeadlessDialogService>();
    ConnectionDashboardService service;
};

} // namespace DashboardTest
