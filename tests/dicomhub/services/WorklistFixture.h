/*
 * Places the cloud, the clock, the time zone and the dialogs of a worklist test under the test's
 * control. SetUp points the cloud client at the fake server and clears what earlier tests left in
 * static state. A test can add patients with AddToday, open the listener with StartListener and
 * then query it with FindWorklist, which runs findscu as a separate process and needs the port
 * that StartListener chose. MwlSql looks into the cache database directly, and TearDown stops the
 * listener before it clears what the listener relies on.
 */
#pragma once

#include "dicomhub/DicomHubFixture.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "cloud/settings/ConfigService.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "dicomhub/services/LocalDicomModalityWorklistStore.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "fakes/FakeCloud.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"
#include "platform/xaml/HeadlessDialogService.h"
#include "support/ReportingChannels.h"
#include "support/ScopedTimeZone.h"
#include "support/VirtualRuntime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

namespace WorklistTest {

using namespace std::chrono_literals;
using TalWinRT::LocalDicomModalityWorklistEntry;
using TalWinRT::LocalDicomModalityWorklistService;
using TalWinRT::LocalDicomModalityWorklistStore;
using TalWinRT::LocalDicomModalityWorklistSyncState;

// 2025-03-10 08:00:00 UTC, a Monday; 09:00 in the fixed zone (Central Europe, winter time).
inline Platform::Runtime::Clock::WallTime StartUtc() {
    return std::chrono::sys_days(std::chrono::year(2025) / 3 / 10) + 8h;
}

// A fresh hub data folder, the cloud client on a fake cloud with a signed-in user at the
// fake's location, a virtual clock, a fixed time zone and fresh worklist singletons.
class WorklistFixture : public HubTest::HubFixture {
protected:
    void SetUp() override {
        HubFixture::SetUp();
        // The fake cloud is a member, so it is already constructed when SetUp asks for its address
        // and location.
        TalWinRT::App::aApiUrl = cloud.BaseUrl();
        TalWinRT::App::aApiToken = std::string("fake-access-token");
        TalWinRT::App::aLocationId = cloud.DefaultLocationId();
        TalWinRT::ApiService::Clear();
        TalWinRT::ConfigService::ResetState();
        TalWinRT::ConfigService::LocalHostName = std::string("WORKSTATION-01");
        TalWinRT::DicomConfigService::ResetForTesting();
        LocalDicomModalityWorklistStore::ResetInstance();
        LocalDicomModalityWorklistService::ResetInstance();
    }
    void TearDown() override {
        // The listener goes first and the pool is drained next, so that no query is still being
        // handled when the handler and the pipeline are cleared.
        TalWinRT::DicomReceiver::ResetInstance();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        TalWinRT::DicomReceiver::SetServiceHandler(TalWinRT::DicomServiceKind::WorklistFind, nullptr);
        TalWinRT::DicomReceiver::SetCapturePipeline(nullptr);
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        TalWinRT::ApiService::Clear();
        // These are process-wide values; leaving them set would make the next test start signed
        // in, with the address of a fake cloud that is gone.
        TalWinRT::App::aApiToken = std::nullopt;
        TalWinRT::App::aLocationId = std::nullopt;
        TalWinRT::App::aApiUrl = std::string();
        TalWinRT::ConfigService::ResetState();
        TalWinRT::DicomConfigService::ResetForTesting();
        HubFixture::TearDown();
    }

    // The instance is looked up at each call, so after a ResetInstance within a test this does not
    // hand back a stale reference.
    static LocalDicomModalityWorklistService& Mwl() { return *LocalDicomModalityWorklistService::Instance(); }
    static LocalDicomModalityWorklistStore& Store() { return *LocalDicomModalityWorklistStore::Instance(); }

    std::filesystem::path MwlDbPath() const { return StoreFolder() / "index" / "dicom-mwl-cache.db"; }
    // A statement through the sqlite3 shell on the cache (list mode, "|" between columns).
    std::string MwlSql(const std::string& statement) const {
        const auto r = HubTest::Run("sqlite3 '" + MwlDbPath().string() + "' \"" + statement + "\"");
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return r.Output;
    }

    // Now on the virtual clock, in the round-trip form the cache stores.
    static std::string NowText() {
        // The time is marked as UTC and given a zero offset, so the text does not depend on the
        // fixture's time zone. It follows the virtual clock: take it before advancing the clock if
        // the earlier time is the one to compare.
        return Platform::Runtime::Formats::RoundTrip(
            Platform::Runtime::DateTimeOffset(Platform::Runtime::DateTime::SpecifyKind(
                                                  Platform::Runtime::DateTime::FromTimePoint(
                                                      Platform::Runtime::Clock::Current()->UtcNow()),
                                                  Platform::Runtime::DateTimeKind::Utc),
                                              std::chrono::minutes(0)));
    }

    // A today's patient of the fake cloud's location.
    nlohmann::ordered_json AddToday(nlohmann::ordered_json patient) {
        return cloud.AddPatient(std::move(patient), true);
    }

    // The listener on a free loopback port, answering worklist C-FINDs from the service.
    void StartListener() {
        port = HubTest::FreeLoopbackPort();
        using Value = Platform::Storage::ApplicationDataContainer::Value;
        // Start takes no port, so the setting has to be stored before it is called.
        Platform::Storage::ApplicationData::LocalSettings().Insert(TalWinRT::DicomConfigService::DICOM_PORT_TOKEN,
                                                                   Value(port));
        std::filesystem::create_directories(scratch.Path() / "inbox");
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(
            TalWinRT::ConfigService::kInboxRootToken, Platform::Storage::StorageFolder(scratch.Path() / "inbox"));
        Platform::Xaml::IDialogService::SetInstance(dialogs);
        // Registered before the start, so that no query can arrive while its handler is missing.
        LocalDicomModalityWorklistService::RegisterWithListener();
        // A failed ASSERT leaves only this function; the calling test carries on unless it checks
        // for a fatal failure.
        ASSERT_TRUE(TalWinRT::DicomReceiver::Instance().Start().IsListening());
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
    }
    // findscu -W with the given keys; the responses are extracted into a fresh folder.
    struct FindResult {
        HubTest::CommandResult Command;
        std::vector<std::filesystem::path> Responses;
    };
    FindResult FindWorklist(const std::string& keys, const std::string& callingAe = "MODALITY1") {
        // The counter gives "find-1", "find-2" and so on, so responses of an earlier query are not
        // counted with a later one's.
        const auto folder = scratch.Path() / ("find-" + std::to_string(++finds));
        std::filesystem::create_directories(folder);
        FindResult r;
        // findscu has its own limits of 60 seconds for connecting, association and DIMSE messages.
        // The outer timeout ends it after 120 seconds in total and kills it one second later if it
        // is still running. The keys go into the command line as they are, so the caller quotes
        // them.
        r.Command = HubTest::Run("timeout -k 1 120 findscu -v -W -X -od '" + folder.string() +
                                 "' -to 60 -ta 60 -td 60 -aet " + callingAe + " -aec STORESCP " + keys +
                                 " 127.0.0.1 " + std::to_string(port));
        // The exit code is not checked here, so a test can also examine a query that was meant to
        // fail.
        r.Responses = FilesUnder(folder);
        return r;
    }

    TestKit::ReportingChannels channels;
    TestKit::FakeCloud cloud;
    // The zone and the clock take effect when the fixture is constructed and last until after
    // TearDown, so both cover the base fixture's SetUp too.
    TestKit::ScopedTimeZone zone{TestKit::ScopedTimeZone::CentralEurope};
    TestKit::VirtualRuntime runtime{StartUtc()};
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> dialogs =
        std::make_shared<Platform::Xaml::HeadlessDialogService>();
    int port = 0;
    int finds = 0;
};

} // namespace WorklistTest
