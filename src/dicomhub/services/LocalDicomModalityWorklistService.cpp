#include "dicomhub/services/LocalDicomModalityWorklistService.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "cloud/settings/ConfigService.h"
#include "dicomhub/services/LocalDicomModalityWorklistServiceText.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "dicomhub/settings/DicomHubText.h"
#include "dicomhub/settings/DicomMwlPresetKinds.h"
#include "model/DateTimeUtils.h"
#include "model/ModalityType.h"
#include "model/Patient.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/GuardedSlot.h"
#include "platform/runtime/Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace TalWinRT {

namespace {

using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeKind;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;
using WorklistText::Normalize;
using WorklistText::NormalizedEquals;
using Entities::DicomMwlPresetSourceKinds;
using Entities::DicomMwlPresetSourceModeKinds;

Platform::Runtime::GuardedSlot<LocalDicomModalityWorklistService> gInstance;

constexpr const char* kTodayDetail = "source=Patient/today; modalityMap=Modality/dicom; maxEntries=100";
constexpr const char* kRecentDetail = "source=Patient/recent; modalityMap=Modality/dicom; maxEntries=100";
constexpr const char* kStatusSuccess = "success";
constexpr const char* kStatusFailed = "failed";
constexpr const char* kStatusCleared = "cleared";

std::string Shown(const std::optional<std::string>& value) {
    return LocalDicomModalityWorklistService::SanitizeDiagnosticDetail(value).value_or("");
}

std::string FoldKey(std::string_view key) { return Text::ToUpper(key); }

// The letters and digits of a text, upper case. Only ASCII ones are kept: the results are
// DICOM code strings and short identifiers, whose character repertoire is ASCII.
std::string UpperAlphanumeric(std::string_view value) {
    std::string out;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalnum(u)) {
            out.push_back(static_cast<char>(std::toupper(u)));
        }
    }
    return out;
}

std::optional<DateTimeOffset> TryParseRoundTrip(const std::optional<std::string>& text) {
    const auto value = Normalize(text);
    if (!value) {
        return std::nullopt;
    }
    return Formats::TryParseRoundTripDateTimeOffset(*value);
}

bool FiveMinutesPassedSince(const DateTimeOffset& then) {
    return WorklistText::UtcNow() - then >=
           std::chrono::minutes(LocalDicomModalityWorklistService::CacheFreshnessMinutes);
}

DateTimeOffset ResolveScheduledStart(const Patient& patient) {
    static const DateTimeOffset firstInstantOfYearTwo(DateTime(2, 1, 1, DateTimeKind::Utc), std::chrono::minutes(0));
    if (patient.LastCreated > firstInstantOfYearTwo) {
        return patient.LastCreated.ToUniversalTime();
    }
    if (patient.CreatedAt > firstInstantOfYearTwo) {
        return patient.CreatedAt.ToUniversalTime();
    }
    return WorklistText::UtcNow();
}

int CompareIgnoringCase(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return FoldKey(a.value_or("")).compare(FoldKey(b.value_or("")));
}

} // namespace

LocalDicomModalityWorklistService::LocalDicomModalityWorklistService(
    std::shared_ptr<LocalDicomModalityWorklistStore> store)
    : _store(std::move(store)) {}

std::shared_ptr<LocalDicomModalityWorklistService> LocalDicomModalityWorklistService::Instance() {
    return gInstance.GetOrCreate([] {
        return std::make_shared<LocalDicomModalityWorklistService>(LocalDicomModalityWorklistStore::Instance());
    });
}

void LocalDicomModalityWorklistService::ResetInstance() {
    gInstance.Set(std::make_shared<LocalDicomModalityWorklistService>(LocalDicomModalityWorklistStore::Instance()));
}

void LocalDicomModalityWorklistService::InitializeAsync() { _store->InitializeAsync(); }

std::optional<LocalDicomModalityWorklistSyncState> LocalDicomModalityWorklistService::GetSyncStateAsync() {
    return _store->GetSyncStateAsync();
}

// ---- Rules

std::optional<std::string> LocalDicomModalityWorklistService::ResolveActiveLocationId(
    const std::optional<LocalDicomModalityWorklistSyncState>& state) {
    if (auto current = Normalize(App::aLocationId.Get())) {
        return current;
    }
    return state ? Normalize(state->ActiveLocationId) : std::nullopt;
}

bool LocalDicomModalityWorklistService::IsFresh(const std::optional<LocalDicomModalityWorklistSyncState>& state) {
    if (!state || state->CachedEntryCount <= 0) {
        return false;
    }
    const auto success = TryParseRoundTrip(state->LastSuccessUtc);
    return success && !FiveMinutesPassedSince(*success);
}

bool LocalDicomModalityWorklistService::ShouldRefresh(const std::optional<std::string>& activeLocationId,
                                                      const std::optional<LocalDicomModalityWorklistSyncState>& state,
                                                      bool forceRefresh, const std::optional<std::string>& sourceMode,
                                                      const std::optional<std::string>& sourceDetail) {
    if (forceRefresh || !state) {
        return true;
    }
    if (!NormalizedEquals(state->ActiveLocationId, activeLocationId) ||
        !NormalizedEquals(state->SourceMode, sourceMode) || !NormalizedEquals(state->SourceDetail, sourceDetail)) {
        return true;
    }
    if (NormalizedEquals(state->LastResultStatus, std::string(kStatusCleared))) {
        return true;
    }
    if (const auto success = TryParseRoundTrip(state->LastSuccessUtc)) {
        return FiveMinutesPassedSince(*success);
    }
    if (const auto attempt = TryParseRoundTrip(state->LastAttemptUtc)) {
        return FiveMinutesPassedSince(*attempt);
    }
    return true;
}

std::optional<std::string> LocalDicomModalityWorklistService::SanitizeDiagnosticDetail(
    const std::optional<std::string>& detail) {
    auto value = Normalize(detail);
    if (!value) {
        return std::nullopt;
    }
    std::replace(value->begin(), value->end(), '\r', ' ');
    std::replace(value->begin(), value->end(), '\n', ' ');
    return Text::Left(*value, 240);
}

std::string LocalDicomModalityWorklistService::BuildFailureDetail(const std::optional<std::string>& code,
                                                                  const std::optional<std::string>& message) {
    const std::string c = Normalize(code).value_or("unknown");
    const auto m = SanitizeDiagnosticDetail(message);
    return m ? c + ":" + *m : c;
}

std::string LocalDicomModalityWorklistService::ResolvePresetSourceKind(const std::optional<Preset>& preset) {
    return (preset ? Normalize(preset->SourceKind) : std::nullopt)
        .value_or(DicomMwlPresetSourceKinds::CorlanePatientToday);
}

std::string LocalDicomModalityWorklistService::ResolvePresetSourceMode(const std::optional<Preset>& preset) {
    return (preset ? Normalize(preset->SourceMode) : std::nullopt)
        .value_or(DicomMwlPresetSourceModeKinds::CorlaneAuthoritativeHub);
}

std::string LocalDicomModalityWorklistService::BuildSourceDetail(const std::optional<Preset>& preset) {
    if (auto detail = preset ? Normalize(preset->SourceDetail) : std::nullopt) {
        return *detail;
    }
    return Text::EqualsIgnoreCase(ResolvePresetSourceKind(preset), DicomMwlPresetSourceKinds::CorlaneRecentActivity)
               ? kRecentDetail
               : kTodayDetail;
}

int32_t LocalDicomModalityWorklistService::ResolvePatientLimit(const std::optional<Preset>& preset) {
    if (!preset || preset->MaxEntries <= 0) {
        return 100;
    }
    return std::min<int32_t>(preset->MaxEntries, 500);
}

// ---- Mapping of patients

LocalDicomModalityWorklistService::ModalityLookup LocalDicomModalityWorklistService::BuildModalityLookup(
    const std::vector<ModalityType>& modalityTypes) {
    ModalityLookup lookup;
    for (const auto& type : modalityTypes) {
        const auto code = NormalizeModalityCode(type.Abbreviation);
        if (!code) {
            continue;
        }
        if (const auto name = Normalize(type.Name)) {
            lookup.emplace(FoldKey(*name), *code);
        }
        lookup.emplace(FoldKey(*code), *code);
        if (!type.Id.IsEmpty()) {
            lookup.emplace(FoldKey(type.Id.ToString()), *code);
        }
    }
    return lookup;
}

std::optional<std::string> LocalDicomModalityWorklistService::NormalizeModalityCode(
    const std::optional<std::string>& rawValue) {
    const auto value = Normalize(rawValue);
    if (!value) {
        return std::nullopt;
    }
    std::string code = UpperAlphanumeric(*value);
    if (code.empty() || code.size() > 8) {
        return std::nullopt;
    }
    return code;
}

std::optional<std::string> LocalDicomModalityWorklistService::ResolveModalityCode(const Patient& patient,
                                                                                  const ModalityLookup& lookup) {
    const auto name = Normalize(patient.ModalityName);
    if (!name) {
        return std::nullopt;
    }
    const auto it = lookup.find(FoldKey(*name));
    if (it != lookup.end() && !Text::IsBlank(it->second)) {
        return NormalizeModalityCode(it->second);
    }
    return NormalizeModalityCode(name);
}

std::optional<std::string> LocalDicomModalityWorklistService::BuildWorklistIdentifier(
    std::string_view prefix, const std::optional<std::string>& sourceItemId) {
    const auto source = Normalize(sourceItemId);
    if (!source) {
        return std::nullopt;
    }
    const std::string p = UpperAlphanumeric(prefix);
    const std::string s = UpperAlphanumeric(*source);
    if (s.empty()) {
        return std::nullopt;
    }
    if (p.size() >= 16) {
        return p.substr(0, 16);
    }
    const size_t keep = 16 - p.size();
    return p + (s.size() > keep ? s.substr(s.size() - keep) : s);
}

std::optional<std::string> LocalDicomModalityWorklistService::BuildPersonName(const Patient& patient) {
    std::vector<std::string> parts{Normalize(patient.Lastname).value_or(""), Normalize(patient.Firstname).value_or(""),
                                   Normalize(patient.MiddleInitial).value_or("")};
    while (!parts.empty() && parts.back().empty()) {
        parts.pop_back();
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string name = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        name += "^" + parts[i];
    }
    return name;
}

std::vector<LocalDicomModalityWorklistEntry> LocalDicomModalityWorklistService::BuildEntries(
    const std::optional<std::string>& locationId, const std::vector<Patient>& patients, const ModalityLookup& lookup,
    const std::optional<Preset>& activePreset) {
    const std::string synced = WorklistText::RoundTripUtc(WorklistText::UtcNow());
    const std::string station = Text::Left(Normalize(ConfigService::GetHostName()).value_or("Talvane"), 16);
    const std::string sourceKind = ResolvePresetSourceKind(activePreset);
    const size_t limit = std::min(patients.size(), static_cast<size_t>(ResolvePatientLimit(activePreset)));

    std::vector<LocalDicomModalityWorklistEntry> entries;
    std::vector<std::string> taken;
    for (size_t i = 0; i < limit; ++i) {
        const Patient& patient = patients[i];
        const auto guid = patient.Id();
        const auto emrId = Normalize(patient.EMRId);
        const std::optional<std::string> sourceItemId = !guid.IsEmpty() ? std::optional(guid.ToStringN()) : emrId;
        if (!sourceItemId) {
            continue;
        }
        const std::string itemId = sourceKind + ":" + *sourceItemId;
        if (DicomHubText::ContainsIgnoreCase(taken, itemId)) {
            continue;
        }
        taken.push_back(itemId);

        LocalDicomModalityWorklistEntry e;
        e.WorklistItemId = itemId;
        e.LocationId = Normalize(locationId);
        e.SourceItemId = sourceItemId;
        e.PatientId = emrId ? emrId : (!guid.IsEmpty() ? std::optional(guid.ToStringN()) : std::nullopt);
        e.PatientName = BuildPersonName(patient);
        if (patient.DOB != 0) {
            try {
                e.PatientBirthDate = Formats::Format(DateTimeUtils::ConvertMillisToDateTime(patient.DOB), "yyyyMMdd");
            } catch (const std::exception&) {
            }
        }
        if (patient.Gender) {
            e.PatientSex = *patient.Gender ? "M" : "F";
        }
        if (emrId) {
            e.AccessionNumber = Text::Left(*emrId, 16);
        }
        e.RequestedProcedureId = BuildWorklistIdentifier("RP", sourceItemId);
        const auto modalityName = Normalize(patient.ModalityName);
        e.RequestedProcedureDescription =
            Text::Left(modalityName ? *modalityName + " recent patient" : "Corlane recent patient", 64);
        e.ScheduledProcedureStepId = BuildWorklistIdentifier("SPS", sourceItemId);
        e.ScheduledProcedureStepDescription =
            Text::Left(modalityName ? *modalityName + " acquisition" : "Corlane daily patient queue", 64);
        e.ScheduledStationName = station;
        e.Modality = ResolveModalityCode(patient, lookup);
        const DateTimeOffset start = ResolveScheduledStart(patient);
        e.ScheduledStartUtc = WorklistText::RoundTripUtc(start);
        const DateTime local = start.UtcDateTime().ToLocalTime();
        e.ScheduledStartDate = Formats::Format(local, "yyyyMMdd");
        e.ScheduledStartTime = Formats::Format(local, "HHmmss");
        e.SourceKind = sourceKind;
        try {
            e.SourcePayloadJson = patient.ToJson().dump();
        } catch (const std::exception&) {
        }
        e.LastSyncedUtc = synced;
        entries.push_back(std::move(e));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        for (const auto field : {&LocalDicomModalityWorklistEntry::ScheduledStartDate,
                                 &LocalDicomModalityWorklistEntry::ScheduledStartTime,
                                 &LocalDicomModalityWorklistEntry::PatientName,
                                 &LocalDicomModalityWorklistEntry::PatientId}) {
            if (const int c = CompareIgnoringCase(a.*field, b.*field); c != 0) {
                return c < 0;
            }
        }
        return false;
    });
    return entries;
}

// ---- Sync

std::vector<Patient> LocalDicomModalityWorklistService::LoadPatientsForPresetAsync(const std::optional<Preset>& preset) {
    if (Text::EqualsIgnoreCase(ResolvePresetSourceKind(preset), DicomMwlPresetSourceKinds::CorlaneRecentActivity)) {
        return ApiService::Instance()->LoadRecentActivity();
    }
    return ApiService::Instance()->LoadTodaysPatientsAsync();
}

LocalDicomModalityWorklistSyncResult LocalDicomModalityWorklistService::EnsureFreshCacheAsync(
    const std::optional<std::string>& reason, bool forceRefresh) {
    _store->InitializeAsync();
    std::lock_guard sync(_syncLock);

    const auto current = _store->GetSyncStateAsync();
    const auto activeLocationId = ResolveActiveLocationId(current);
    const std::optional<Preset> preset = DicomConfigService::GetActiveDicomMwlPreset();
    const std::string sourceDetail = BuildSourceDetail(preset);
    const std::string sourceMode = ResolvePresetSourceMode(preset);

    if (!ShouldRefresh(activeLocationId, current, forceRefresh, sourceMode, sourceDetail)) {
        LocalDicomModalityWorklistSyncResult result;
        result.Attempted = false;
        result.Succeeded = current && NormalizedEquals(current->LastResultStatus, std::string(kStatusSuccess));
        result.EntryCount = current ? current->CachedEntryCount : 0;
        result.SyncState = current;
        return result;
    }

    const std::string attemptUtc = WorklistText::RoundTripUtc(WorklistText::UtcNow());
    WorklistText::Log(fmt::format("stage=sync-start reason={} locationId={} preset={} forceRefresh={} priorStatus={}",
                                  Shown(reason), Shown(activeLocationId), Shown(preset->PresetId),
                                  forceRefresh ? "True" : "False",
                                  Shown(current ? current->LastResultStatus : std::nullopt)));

    if (!activeLocationId) {
        return PersistFailureStateAsync(activeLocationId, sourceMode, sourceDetail, attemptUtc, current,
                                        "missing-active-location", nullptr);
    }
    if (Text::IsBlank(App::aApiToken.Get())) {
        return PersistFailureStateAsync(activeLocationId, sourceMode, sourceDetail, attemptUtc, current,
                                        "missing-api-token", nullptr);
    }
    std::vector<Patient> patients;
    try {
        patients = LoadPatientsForPresetAsync(preset);
    } catch (const std::exception& ex) {
        return PersistFailureStateAsync(activeLocationId, sourceMode, sourceDetail, attemptUtc, current,
                                        BuildFailureDetail("load-mwl-preset-patients-failed", ex.what()),
                                        std::current_exception());
    }

    ModalityLookup lookup;
    try {
        const auto types = ApiService::Instance()->GetDicomModalityTypesAsync();
        lookup = BuildModalityLookup(types.value_or(std::vector<ModalityType>{}));
    } catch (const std::exception&) {
        WorklistText::Log("stage=sync-modality-map-warning detail=load-dicom-modality-types-failed",
                          std::current_exception());
        lookup.clear();
    }

    const auto entries = BuildEntries(activeLocationId, patients, lookup, preset);
    const std::string successUtc = WorklistText::RoundTripUtc(WorklistText::UtcNow());
    _store->ReplaceEntriesAsync(activeLocationId, sourceMode, sourceDetail, entries, attemptUtc, successUtc,
                                std::nullopt, std::string(kStatusSuccess),
                                current ? current->LastClearedUtc : std::nullopt);
    const auto updated = _store->GetSyncStateAsync();
    WorklistText::Log(fmt::format("stage=sync-succeeded entryCount={} locationId={} sourceDetail={}", entries.size(),
                                  Shown(activeLocationId), Shown(sourceDetail)));

    LocalDicomModalityWorklistSyncResult result;
    result.Attempted = true;
    result.Succeeded = true;
    result.EntryCount = static_cast<int32_t>(entries.size());
    result.SyncState = updated;
    return result;
}

LocalDicomModalityWorklistSyncResult LocalDicomModalityWorklistService::PersistFailureStateAsync(
    const std::optional<std::string>& activeLocationId, const std::optional<std::string>& sourceMode,
    const std::optional<std::string>& sourceDetail, const std::string& attemptUtc,
    const std::optional<LocalDicomModalityWorklistSyncState>& currentState, const std::string& failureDetail,
    std::exception_ptr ex) {
    std::vector<LocalDicomModalityWorklistEntry> preserved;
    const bool preserve = currentState && currentState->CachedEntryCount > 0 && activeLocationId &&
                          NormalizedEquals(currentState->ActiveLocationId, activeLocationId);
    if (preserve) {
        preserved = _store->GetEntriesAsync(activeLocationId);
    }
    _store->ReplaceEntriesAsync(activeLocationId,
                                Normalize(sourceMode).value_or(DicomMwlPresetSourceModeKinds::CorlaneAuthoritativeHub),
                                sourceDetail, preserved, attemptUtc,
                                currentState ? currentState->LastSuccessUtc : std::nullopt, failureDetail,
                                std::string(kStatusFailed), currentState ? currentState->LastClearedUtc : std::nullopt);
    const auto failed = _store->GetSyncStateAsync();
    WorklistText::Log(fmt::format("stage=sync-failed detail={} preservedEntryCount={}", Shown(failureDetail),
                                  preserved.size()),
                      ex);
    LocalDicomModalityWorklistSyncResult result;
    result.Attempted = true;
    result.Succeeded = false;
    result.FailureDetail = failureDetail;
    result.EntryCount = failed ? failed->CachedEntryCount : 0;
    result.SyncState = failed;
    return result;
}

} // namespace TalWinRT
