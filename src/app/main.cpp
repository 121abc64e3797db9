#include "cloud/auth/AuthenticationService.h"
#include "dicomhub/repository/DicomHubRegistration.h"
#include "model/Utils.h"
#include "platform/storage/ApplicationData.h"
#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "appcore/TelemetryClient.h"
#include "storage/StorageMgr.h"

#include <chrono>
#include <cstdio>
#include <exception>

int main() {
    TalWinRT::App::InstallUnhandledExceptionHandler();
    try {
        TalWinRT::App::InitializeStaticState();
        // The cloud client renews the session after a 401 through the sign-in service;
        // error reports and timed-out sessions of the lower layers end in the data store.
        TalWinRT::AuthenticationService::RegisterSessionRefresh();
        TalWinRT::StorageMgr::RegisterWithLowerLayers();
        TalWinRT::DicomHubRegistration::RegisterWithLowerLayers();
        const auto localFolder = Platform::Storage::ApplicationData::LocalFolderPath();
        const auto folders = TalWinRT::AppFolders::CreateFolderTree(localFolder);
        std::printf("Talvane: local data folder ready at %s\n", folders.Root.c_str());
        // Reports started without waiting are handed over first: the process must not end
        // under them, and the telemetry they add goes out with the flush.
        TalWinRT::Utils::WaitForStartedErrorLogs();
        TalWinRT::App::aTelemetry().Flush(std::chrono::seconds(5));
        return 0;
    } catch (...) {
        TalWinRT::App::UnhandledExceptionHandler(std::current_exception());
    }
}
