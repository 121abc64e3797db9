#pragma once

#include "dicomhub/network/DicomReceiverEnvironment.h"

namespace TalWinRT {

// The hub settings as the listener reads them: the cached settings record of
// DicomConfigService and its inbound allow-list. The listener's default source.
class DicomConfigListenerSettingsSource final : public IDicomListenerSettingsSource {
public:
    std::optional<DicomListenerSettings> CurrentSettings() override;
    DicomListenerSettings LoadDicomSettings() override;
    DicomInboundAssociationDecision IsInboundDicomAssociationAllowed(
        const std::optional<std::string>& callingAETitle) override;
    std::optional<std::string> RegistryProblem() override;
};

} // namespace TalWinRT
