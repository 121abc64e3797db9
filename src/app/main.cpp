#include "capture/CaptureMgr.h"
#include "cloud/auth/AuthenticationService.h"
#include "dicomhub/repository/DicomHubRegistration.h"
#include "pages/PagesRegistration.h"
#include "model/Utils.h"
#include "platform/storage/ApplicationData.h"
#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "appcore/DeploymentSettings.h"
#include "appcore/TelemetryClient.h"
#include "storage/StorageMgr.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

int main() {
    TalWinRT::App::InstallUnhandledExceptionHandler();
    try {
        TalWinRT::App::InitializeStaticState();
        // The cloud client renews the session after a 401 through the sign-in service;
        // error reports and timed-out sessions of the lower layers end in the data store.
        TalWinRT::AuthenticationService::RegisterSessionRefresh();
        TalWinRT::StorageMgr::RegisterWithLowerLayers();
        TalWinRT::DicomHubRegistration::RegisterWithLowerLayers();
        TalWinRT::CaptureMgr::RegisterImportProcessors();
        TalWinRT::CaptureMgr::RegisterPrintAndSidecarProcessors();
        TalWinRT::PagesRegistration::RegisterLoginAndOptions();
        const auto localFolder = Platform::Storage::ApplicationData::LocalFolderPath();
        const auto folders = TalWinRT::AppFolders::CreateFolderTree(localFolder);
        // Whoever starts the program sees where its files are and what it will not do yet,
        // without digging in the support log.
        std::printf("Talvane: data folder %s\n", folders.Root.c_str());
        std::printf("Talvane: deployment file %s\n",
                    TalWinRT::DeploymentSettings::DefaultFilePath().c_str());
        const auto off = TalWinRT::DeploymentSettings::Current().FeaturesOff();
        if (off.empty()) {
            std::printf("Talvane: the deployment file sets every value; no feature is off\n");
        } else {
            std::printf("Talvane: off until the deployment file sets their values:\n");
            for (const auto& feature : off) {
                std::string keys;
                for (const auto& key : feature.MissingKeys) {
                    keys += (keys.empty() ? "" : ", ") + key;
                }
                std::printf("  %s (%s)\n", feature.Feature.c_str(), keys.c_str());
            }
        }
        std::fflush(stdout);
        // Reports started without waiting are handed over first: the process must not end
        // under them, and the telemetry they add goes out with the flush.
        TalWinRT::Utils::WaitForStartedErrorLogs();
        TalWinRT::App::aTelemetry().Flush(std::chrono::seconds(5));
        return 0;
    } catch (...) {
        TalWinRT::App::UnhandledExceptionHandler(std::current_exception());
    }
}
