// Stands in for the snapshot, preset and profile operations and for the two row helpers
// the guided setup reads, until the row builders and the snapshot arrive; those files
// replace this one whole.
#include "dashboard/service/ConnectionDashboardService.h"

#include "platform/runtime/Text.h"

namespace TalWinRT {

using Platform::Runtime::Text;

ConnectionDashboardSnapshot ConnectionDashboardService::GetSnapshotAsync() { return {}; }

ConnectionDashboardMwlPresetActionResult ConnectionDashboardService::SetActiveMwlPresetAsync(const std::optional<std::string>&) {
    return {};
}

ConnectionDashboardProfileActionResult ConnectionDashboardService::EnsureProfileAsync(const std::optional<std::string>&) {
    return {};
}

bool ConnectionDashboardService::IsStablePullRuleFilterValue(const std::optional<std::string>& value) {
    if (Text::IsBlank(value)) return false;
    const auto trimmed = Text::Trim(*value);
    return trimmed.find('*') == std::string::npos && trimmed.find('?') == std::string::npos;
}

std::string ConnectionDashboardService::BuildRoleKind(const RemoteAe* entity) {
    if (!entity) return "pacs";
    const auto role = Normalize(entity->SourceRole).value_or("");
    if (Text::EqualsIgnoreCaseAscii(role, "modality-device")) return "modality";
    if (Text::EqualsIgnoreCaseAscii(role, "commitment-peer")) return "peer";
    const bool callback = Contains(entity->AllowedServices, "storage-commitment-callback");
    if (callback && !Contains(entity->AllowedServices, "remote-query")) return "modality";
    if (callback && Contains(entity->AllowedServices, "remote-retrieve")) return "peer";
    return "pacs";
}

} // namespace TalWinRT
