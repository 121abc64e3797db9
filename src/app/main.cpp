#include "platform/storage/ApplicationData.h"
#include "shell/core/AppFolders.h"

#include <cstdio>
#include <exception>

int main() {
    try {
        const auto localFolder = Platform::Storage::ApplicationData::LocalFolderPath();
        const auto folders = TalWinRT::AppFolders::CreateFolderTree(localFolder);
        std::printf("Talvane: local data folder ready at %s\n", folders.Root.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Talvane: cannot prepare the local data folder: %s\n", e.what());
        return 1;
    }
}
