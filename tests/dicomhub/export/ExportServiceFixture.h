/*
 * Sets up the state that the export tests share: a signed-in session against a fake cloud, the
 * export bridge, a scripted folder picker and a service that logs its progress. Much of it is
 * process-wide, so SetUp installs it and TearDown takes it out again before the base fixture goes.
 * Tests script the picker and the cloud first, then call the service, then look at the destination
 * folder, the statuses and the result.
 */
#pragma once

#include "cloud/api/MobileServiceClient.h"
#include "cloud/api/SessionHooks.h"
#include "dicomhub/export/DicomExportBridge.h"
#include "dicomhub/export/ExportService.h"
#include "dicomhub/services/CloudBridgeTestSupport.h"
#include "dicomhub/services/DicomExportBridgeRegistration.h"
#include "platform/xaml/HeadlessFolderPicker.h"

#include <mutex>

namespace ExportTest {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace Dicomhub::Export;

// The fake cloud's session refresh, as the sign-in service would do it.
class FakeRefresh : public TalWinRT::ISessionRefresh {
public:
    explicit FakeRefresh(TestKit::FakeCloud& cloud) : mCloud(cloud) {}
    // Without a new token the session is left as it was and the refresh reports failure. Otherwise
    // the token is stored before the header is rebuilt, so that the rebuild can pick it up.
    bool TryRefreshSessionAsync(const std::string&) override {
        const auto token = mCloud.Refresh();
        if (!token) return false;
        TalWinRT::App::aApiToken = *token;
        TalWinRT::ApiService::Instance()->RebuildAuthorizationHeader();
        return true;
    }

private:
    TestKit::FakeCloud& mCloud;
};

// A signed-in session against the fake cloud (REST API and the legacy image table), the
// hub's bridge to the export registered, a scripted folder picker and an export service
// whose progress texts are kept.
class ExportServiceFixture : public CloudBridgeTest::CloudBridgeFixture {
protected:
    void SetUp() override {
        // The base comes first because the steps below already use its cloud.
        CloudBridgeFixture::SetUp();
        TalWinRT::SessionHooks::RegisterRefresh(std::make_shared<FakeRefresh>(cloud));
        TalWinRT::DicomExportBridgeRegistration::Register();
        Platform::Xaml::IFolderPicker::SetInstance(picker);
        // The tenant, the name and the status set here come back as parameters of the legacy image
        // query, which PlainExportTest compares literally.
        App::aAuth0User = TalWinRT::Auth0User{"id-token", Json{{"tenantid", "7"}, {"name", "Dr. Ana Pita"}}};
        App::aTenantStatus = 3;
        App::aMobileServiceUser = TalWinRT::MobileServiceUser{"user-1", "mobile-token"};
        TalWinRT::MobileServiceClient::InstallInstance(
            std::make_shared<TalWinRT::MobileServiceClient>(cloud.BaseUrl(), "app-key"));
        // The callback captures the fixture, so the service must not outlive it. The lock pairs
        // with the one in Statuses().
        service = std::make_unique<ExportService>([this](const std::string& text) {
            std::lock_guard lock(mStatusMutex);
            statuses.push_back(text);
        });
        // The folder must exist up front, since tests list it or ask whether it is empty even when
        // nothing was exported.
        fs::create_directories(destination);
    }
    void TearDown() override {
        // The service goes first, while the globals it works with are still in place.
        service.reset();
        TalWinRT::MobileServiceClient::InstallInstance(nullptr);
        App::aMobileServiceUser = std::nullopt;
        App::aTenantStatus = 0;
        Platform::Xaml::IFolderPicker::SetInstance(nullptr);
        IDicomExportBridge::Register(nullptr);
        TalWinRT::SessionHooks::RegisterRefresh(nullptr);
        CloudBridgeFixture::TearDown();
    }

    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> Statuses() {
        std::lock_guard lock(mStatusMutex);
        return statuses;
    }
    static std::vector<Json> ReadLedger(const fs::path& file) {
        std::vector<Json> rows;
        std::ifstream in(file, std::ios::binary);
        std::string line;
        // Binary mode keeps the carriage return of a CRLF line, and getline removes just the line
        // feed, hence the pop. Blank lines are skipped, a malformed one throws, and a file that
        // cannot be opened yields no rows.
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) rows.push_back(Json::parse(line));
        }
        return rows;
    }
    // Plain files are ignored. None or several folders both give an empty path, which then fails
    // the caller's check on the name.
    static fs::path OnlySubfolder(const fs::path& folder) {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_directory()) found.push_back(e.path());
        return found.size() == 1 ? found.front() : fs::path();
    }
    // An activity row of the patient captured at the given instant.
    void AddActivityAt(const std::string& patientId, int64_t at, int32_t modalityCount = 1) {
        cloud.AddActivity(Json{{"patientid", patientId}, {"capturedate", at}, {"modalitycount", modalityCount}});
    }

    std::shared_ptr<Platform::Xaml::HeadlessFolderPicker> picker = std::make_shared<Platform::Xaml::HeadlessFolderPicker>();
    TestKit::TempDir out{"talvane-export"};
    // Built from out, so it has to stay declared after it: members are initialised in order of
    // declaration.
    fs::path destination = out / "destination";
    std::unique_ptr<ExportService> service;
    std::mutex mStatusMutex;
    std::vector<std::string> statuses;
};

} // namespace ExportTest
