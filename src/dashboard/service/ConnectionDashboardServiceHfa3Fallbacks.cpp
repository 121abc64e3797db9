// Until the support-log traffic feed and the HFA3 evidence gathering exist, the snapshot,
// the remote rows and the profile rows get what those steps give when they cannot read
// anything: no traffic, an empty evidence record and no HFA3 panel. The evidence summary
// and the profile test are the real ones; the files that build the feed and the evidence
// take all five over.
#include "dashboard/service/ConnectionDashboardService.h"

#include "platform/runtime/Text.h"

namespace TalWinRT {

std::vector<DicomTrafficEventRow> ConnectionDashboardService::TryGetRecentDicomTrafficAsync() { return {}; }

Hfa3HistoricalExportEvidence ConnectionDashboardService::TryBuildHfa3HistoricalExportEvidenceAsync(
    const std::vector<DicomTrafficEventRow>&, const std::optional<std::string>& sourceAETitle) {
    Hfa3HistoricalExportEvidence evidence;
    evidence.SourceAETitle = Normalize(sourceAETitle);
    return evidence;
}

void ConnectionDashboardService::ApplyHfa3HistoricalExportSurface(ConnectionDashboardRow*, const RemoteAe*,
                                                                  const DicomSettings*, const ListenerStatus*,
                                                                  const Hfa3HistoricalExportEvidence*) {}

std::string ConnectionDashboardService::BuildHfa3EvidenceSummary(const Hfa3HistoricalExportEvidence* evidence) {
    const Hfa3HistoricalExportEvidence empty;
    const auto& e = evidence ? *evidence : empty;
    const std::string retained =
        FormatAvailableCounter(e.RetainedIndexAvailable, e.RetainedIndexCount) + (e.RetainedIndexCapped ? "+" : "");
    return "Evidence: received observed " + FormatCounter(e.RecentReceivedCount) + ", retained index " + retained +
           ", accepted observed " + FormatCounter(e.RecentAcceptedCount) + ", cloud-confirmed index " +
           FormatAvailableCounter(e.RetainedIndexAvailable, e.CloudConfirmedIndexCount) + ", duplicate observed " +
           FormatCounter(e.RecentDuplicateCount) + ", conflict observed " + FormatCounter(e.RecentConflictCount) +
           ", commitments pending journal " +
           FormatAvailableCounter(e.CommitmentJournalAvailable, e.PendingCommitmentCount) + ", succeeded observed " +
           FormatCounter(e.RecentSucceededCommitmentCount) + ", failed observed " +
           FormatCounter(e.RecentFailedCommitmentCount);
}

bool ConnectionDashboardService::IsHfa3Profile(const std::optional<std::string>& profileId) {
    const auto normalized = Normalize(profileId);
    return normalized && Platform::Runtime::Text::EqualsIgnoreCase(*normalized, "zeiss-hfa3-forum-replacement");
}

} // namespace TalWinRT
