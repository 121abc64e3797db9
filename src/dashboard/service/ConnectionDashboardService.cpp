/*
 * Stamps status evaluations with the current time, turns counts into display text and looks up a
 * remote entity's services. Run reads the clock anew on each call, so two evaluations within one
 * refresh can carry slightly different times.
 */
#include "dashboard/service/ConnectionDashboardService.h"

#include "platform/runtime/Clock.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

namespace TalWinRT {

using Platform::Runtime::Formats;
using Platform::Runtime::Text;

const std::vector<std::string> ConnectionDashboardService::Hfa3HistoricalExportSopClassUids = {
    "1.2.840.10008.5.1.4.1.1.66",
    "1.2.840.10008.5.1.4.1.1.104.1",
    "1.2.840.10008.5.1.4.1.1.77.1.5.1",
    "1.2.840.10008.5.1.4.1.1.80.1",
};

Platform::Runtime::DateTimeOffset ConnectionDashboardService::UtcNow() {
    return Platform::Runtime::DateTimeOffset(
        Platform::Runtime::DateTime::FromTimePoint(Platform::Runtime::Clock::Current()->UtcNow()));
}

StatusEvaluation ConnectionDashboardService::Run(const StatusEvaluationInput& input) const {
    return mStatusEvaluator.Evaluate(&input, UtcNow());
}

std::string ConnectionDashboardService::FormatCounter(int32_t count) { return Formats::Integer(count); }

// The flag wins over the number: (false, 0) gives "n/a", while (true, 0) formats a real zero.
std::string ConnectionDashboardService::FormatAvailableCounter(bool available, int32_t count) {
    return available ? Formats::Integer(count) : "n/a";
}

bool ConnectionDashboardService::HasService(const RemoteAe* entity, const std::optional<std::string>& serviceToken) {
    // Must precede the lookups, which dereference entity; a null entity or blank token counts as
    // no service.
    if (!entity || Text::IsBlank(serviceToken)) return false;
    return Contains(entity->ObservedServices, serviceToken) || Contains(entity->AllowedServices, serviceToken);
}

} // namespace TalWinRT
