/*
 * Supplies the watch folder's path, or nullopt when ConfigService returns no folder, and reads
 * App's traffic limit flag afresh on each call.
 */
#include "dicomhub/DicomReceiverAppSettings.h"

#include "cloud/ConfigService.h"
#include "shell/core/App.h"

namespace TalWinRT {

std::optional<std::filesystem::path> DicomReceiverAppSettings::GetWatchFolder() {
    auto folder = ConfigService::GetWatchFolder();
    if (!folder) {
        return std::nullopt;
    }
    return folder->Path();
}

bool DicomReceiverAppSettings::LimitDicomTraffic() {
    return App::aLimitDicomTraffic.load();
}

} // namespace TalWinRT
