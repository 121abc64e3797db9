#pragma once

#include "cloud/api/ApiService.h"
#include "cloud/api/SessionHooks.h"
#include "fakes/FakeCloud.h"
#include "platform/storage/ApplicationData.h"
#include "appcore/App.h"
#include "support/ReportingChannels.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace CloudTest {

// The sign-in service's refresh as the tests script it: asks the fake cloud for the
// outcome and, on success, does what a session set-up does (new token, header rebuilt).
class FakeRefresh : public TalWinRT::ISessionRefresh {
public:
    explicit FakeRefresh(TestKit::FakeCloud& cloud) : mCloud(cloud) {}
    bool TryRefreshSessionAsync(const std::string& source) override {
        sources.push_back(source);
        const auto token = mCloud.Refresh();
        if (!token) {
            return false;
        }
        TalWinRT::App::aApiToken = *token;
        TalWinRT::ApiService::Instance()->RebuildAuthorizationHeader();
        return true;
    }
    std::vector<std::string> sources;

private:
    TestKit::FakeCloud& mCloud;
};

class FakeTimeoutHandling : public TalWinRT::ISessionTimeoutHandling {
public:
    struct Call {
        std::string source, detail;
        bool showDialog;
    };
    void HandleSessionTimeoutAsync(const std::string& source, const std::string& detail, bool showDialog) override {
        calls.push_back({source, detail, showDialog});
    }
    std::vector<Call> calls;
};

// A fresh data folder, the cloud client pointed at a fake cloud with a signed-in token,
// the session hooks faked and every alert and telemetry call recorded.
class CloudFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TalWinRT::App::aDiagnosticsFolder = std::nullopt;
        TalWinRT::App::aAuth0User = std::nullopt;
        TalWinRT::App::aApiUrl = cloud.BaseUrl();
        TalWinRT::App::aApiToken = std::string("fake-access-token");
        TalWinRT::ApiService::Clear();
        refresh = std::make_shared<FakeRefresh>(cloud);
        timeout = std::make_shared<FakeTimeoutHandling>();
        TalWinRT::SessionHooks::RegisterRefresh(refresh);
        TalWinRT::SessionHooks::RegisterTimeoutHandling(timeout);
        TalWinRT::App::SetAlertTap([this](const std::string& text, const std::string&) {
            std::lock_guard lock(mTapMutex);
            alerts.push_back(text);
        });
        TalWinRT::App::SetTelemetryTap([this](const std::string& message, const std::exception*) {
            std::lock_guard lock(mTapMutex);
            telemetry.push_back(message);
        });
    }
    void TearDown() override {
        TalWinRT::App::SetAlertTap({});
        TalWinRT::App::SetTelemetryTap({});
        TalWinRT::SessionHooks::RegisterRefresh(nullptr);
        TalWinRT::SessionHooks::RegisterTimeoutHandling(nullptr);
        TalWinRT::ApiService::Clear();
        TalWinRT::App::aApiToken = std::nullopt;
        TalWinRT::App::aApiUrl = std::string();
        TalWinRT::App::aDiagnosticsFolder = std::nullopt;
    }

    static std::filesystem::path DiagnosticsFile(const std::string& fileName) {
        return Platform::Storage::ApplicationData::LocalFolderPath() / "corlane-imaging" / "diagnostics" / fileName;
    }

    // The messages of the lines in a diagnostics log, in order.
    std::vector<std::string> LogMessages(const std::string& fileName) const {
        std::ifstream in(DiagnosticsFile(fileName));
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            const auto at = line.find(" message=");
            const auto end = line.find(" user=");
            if (at != std::string::npos && end != std::string::npos) {
                out.push_back(line.substr(at + 9, end - at - 9));
            }
        }
        return out;
    }

    TestKit::ScopedDataRoot dataRoot;
    TestKit::ReportingChannels channels;
    TestKit::FakeCloud cloud;
    std::shared_ptr<FakeRefresh> refresh;
    std::shared_ptr<FakeTimeoutHandling> timeout;
    std::mutex mTapMutex;
    std::vector<std::string> alerts;
    std::vector<std::string> telemetry;
};

} // namespace CloudTest
