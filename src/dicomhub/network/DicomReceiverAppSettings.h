#pragma once

#include "dicomhub/network/DicomReceiverEnvironment.h"

namespace TalWinRT {

// The application settings as the listener reads them: the inbox from ConfigService and
// the "limitdicom" switch of App. The listener's default.
class DicomReceiverAppSettings final : public IDicomReceiverAppSettings {
public:
    // May ask the user for the inbox when none is stored, as every other reader of it does.
    std::optional<std::filesystem::path> GetWatchFolder() override;
    bool LimitDicomTraffic() override;
};

} // namespace TalWinRT
