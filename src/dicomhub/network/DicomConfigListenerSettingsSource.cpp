#include "dicomhub/network/DicomConfigListenerSettingsSource.h"

#include "dicomhub/settings/DicomConfigService.h"

#include <cstdlib>
#include <cstring>

namespace TalWinRT {

namespace {

DicomListenerSettings From(const Entities::DicomSettings& record) {
    DicomListenerSettings settings;
    settings.AETitle = record.AETitle();
    settings.Port = record.Port();
    settings.UseIpv6 = record.UseIpv6();
    // Set by scripts/try, whose listener is for the one trying it on this computer.
    const char* loopback = std::getenv("TALVANE_DICOM_LOOPBACK_ONLY");
    settings.LoopbackOnly = loopback && std::strcmp(loopback, "1") == 0;
    return settings;
}

} // namespace

std::optional<DicomListenerSettings> DicomConfigListenerSettingsSource::CurrentSettings() {
    // Only the record already in memory: an association check must not read storage.
    auto record = DicomConfigService::dicomSettings();
    if (!record) {
        return std::nullopt;
    }
    return From(*record);
}

DicomListenerSettings DicomConfigListenerSettingsSource::LoadDicomSettings() {
    return From(*DicomConfigService::LoadDicomSettings());
}

DicomInboundAssociationDecision DicomConfigListenerSettingsSource::IsInboundDicomAssociationAllowed(
    const std::optional<std::string>& callingAETitle) {
    DicomInboundAssociationDecision decision;
    decision.Allowed = DicomConfigService::IsInboundDicomAssociationAllowed(callingAETitle, decision.Detail);
    return decision;
}

std::optional<std::string> DicomConfigListenerSettingsSource::RegistryProblem() {
    return DicomConfigService::DescribeUnreadableRegistry();
}

} // namespace TalWinRT
