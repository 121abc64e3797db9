#include "dicomhub/services/LocalDicomModalityWorklistService.h"

#include "appcore/App.h"
#include "dicomhub/services/LocalDicomModalityWorklistServiceText.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Text.h"

#include <fmt/format.h>

namespace TalWinRT {

namespace {

using WorklistText::Normalize;

std::string Shown(const std::optional<std::string>& value) {
    return LocalDicomModalityWorklistService::SanitizeDiagnosticDetail(value).value_or("");
}

} // namespace

std::vector<LocalDicomModalityWorklistEntry> LocalDicomModalityWorklistService::GetCachedEntriesAsync() {
    _store->InitializeAsync();
    const auto state = _store->GetSyncStateAsync();
    return _store->GetEntriesAsync(ResolveActiveLocationId(state));
}

LocalDicomModalityWorklistCacheMutationResult LocalDicomModalityWorklistService::RemoveCachedEntriesAsync(
    const std::optional<std::string>& reason, const std::vector<std::optional<std::string>>& worklistItemIds) {
    _store->InitializeAsync();
    const auto state = _store->GetSyncStateAsync();
    const auto location = ResolveActiveLocationId(state);
    LocalDicomModalityWorklistCacheMutationResult result;
    if (!location) {
        result.RemainingCount = state ? state->CachedEntryCount : 0;
        result.SyncState = state;
        return result;
    }
    result.RemovedCount = _store->DeleteEntriesAsync(location, worklistItemIds);
    result.SyncState = _store->GetSyncStateAsync();
    result.RemainingCount = result.SyncState ? result.SyncState->CachedEntryCount : 0;
    WorklistText::Log(fmt::format("stage=cache-entry-removed removedCount={} remainingCount={} detail=reason:{}",
                                  result.RemovedCount, result.RemainingCount, Shown(reason)));
    return result;
}

void LocalDicomModalityWorklistService::ClearCacheAsync(const std::optional<std::string>& reason) {
    _store->InitializeAsync();
    const std::optional<Preset> preset = DicomConfigService::GetActiveDicomMwlPreset();
    const auto state = _store->GetSyncStateAsync();
    const std::string clearedUtc = WorklistText::RoundTripUtc(WorklistText::UtcNow());
    // The state's location first: a clear empties what the cache was built for.
    auto location = state ? Normalize(state->ActiveLocationId) : std::nullopt;
    if (!location) {
        location = Normalize(App::aLocationId.Get());
    }
    _store->ReplaceEntriesAsync(location, ResolvePresetSourceMode(preset), BuildSourceDetail(preset), {},
                                state ? state->LastAttemptUtc : std::nullopt, std::nullopt, std::nullopt,
                                std::string("cleared"), clearedUtc);
    WorklistText::Log(fmt::format("stage=cache-cleared detail=reason:{}", Shown(reason)));
}

std::optional<std::string> LocalDicomModalityWorklistService::GetEffectiveStateCode(
    const std::optional<LocalDicomModalityWorklistSyncState>& state) {
    if (!state) {
        return std::nullopt;
    }
    if (state->CachedEntryCount > 0) {
        return IsFresh(state) ? "healthy" : "stale";
    }
    const auto status = Normalize(state->LastResultStatus);
    if (!status) {
        return std::nullopt;
    }
    const std::string code = Platform::Runtime::Text::ToLower(*status);
    if (code == "success") {
        return "empty";
    }
    return code;
}

} // namespace TalWinRT
