#include "model/Utils.h"
#include "platform/storage/ApplicationData.h"
#include "shell/core/App.h"
#include "shell/core/AppFolders.h"
#include "shell/core/TelemetryClient.h"

#include <chrono>
#include <cstdio>
#include <exception>

int main() {
    TalWinRT::App::InstallUnhandledExceptionHandler();
    try {
        TalWinRT::App::InitializeStaticState();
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
