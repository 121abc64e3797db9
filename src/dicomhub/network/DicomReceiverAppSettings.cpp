#include "dicomhub/network/DicomReceiverAppSettings.h"

#include "cloud/settings/ConfigService.h"
#include "appcore/App.h"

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
