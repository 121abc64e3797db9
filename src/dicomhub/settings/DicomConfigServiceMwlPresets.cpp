/*
 * Cleans up and selects worklist presets, with two built-in ones guaranteed in each normalised
 * list. Stored values pass through the normalisers before anything compares them. The active
 * preset is kept as an id beside the list, so a lookup loads both and accepts the stored id only
 * if an enabled preset carries it. Readers fall back to a default when that fails, while the
 * setter refuses the change and returns false.
 */
#include "dicomhub/settings/DicomConfigService.h"
#include "dicomhub/settings/DicomHubText.h"
#include "dicomhub/settings/DicomMwlPresetKinds.h"

namespace TalWinRT {

namespace {
using HubText = DicomHubText;
using Platform::Runtime::Text;

using Entities::DicomMwlPresetIds;
using Entities::DicomMwlPresetSourceKinds;
using Entities::DicomMwlPresetSourceModeKinds;
constexpr const char* kTodayKind = DicomMwlPresetSourceKinds::CorlanePatientToday;
constexpr const char* kRecentKind = DicomMwlPresetSourceKinds::CorlaneRecentActivity;
constexpr const char* kHubMode = DicomMwlPresetSourceModeKinds::CorlaneAuthoritativeHub;

// A disabled preset or one without an id never matches, so callers treat both like an unknown id.
bool IsEnabledWithId(const Entities::DicomMwlPreset& preset, const std::string& id) {
    return preset.IsEnabled && preset.PresetId && Text::EqualsIgnoreCase(*preset.PresetId, id);
}
} // namespace

std::optional<std::string> DicomConfigService::NormalizeDicomMwlPresetId(const std::optional<std::string>& value) {
    return NormalizeDicomAutomationRuleId(value);
}

// Zero and negative limits become 100 and larger ones are capped at 500: -5 gives 100, 250 stays
// 250 and 900 gives 500.
int32_t DicomConfigService::NormalizeDicomMwlPresetMaxEntries(int32_t value) {
    return value <= 0 ? 100 : std::min(value, 500);
}

std::string DicomConfigService::NormalizeDicomMwlPresetSourceKind(const std::optional<std::string>& value) {
    return *HubText::MapToken(
        value,
        {{kTodayKind, {"today", "patient-today", "corlane-patient-today"}},
         {kRecentKind, {"recent", "patient-recent", "recent-activity", "corlane-patient-recent"}}},
        std::string(kTodayKind));
}

std::string DicomConfigService::NormalizeDicomMwlPresetSourceMode(const std::optional<std::string>& value) {
    return *HubText::MapToken(
        value, {{kHubMode, {"corlane", "corlane-authoritative", "corlane-authoritative-hub"}}}, std::string(kHubMode));
}

std::string DicomConfigService::BuildDicomMwlPresetSourceDetail(const std::optional<std::string>& sourceKind) {
    if (sourceKind && Text::EqualsIgnoreCase(*sourceKind, kRecentKind)) {
        return "source=Patient/recent; modalityMap=Modality/dicom; maxEntries=100";
    }
    return "source=Patient/today; modalityMap=Modality/dicom; maxEntries=100";
}

// Order matters: the today preset comes first, and GetActiveDicomMwlPreset returns front() as its
// last resort.
std::vector<DicomConfigService::Preset> DicomConfigService::BuildDefaultDicomMwlPresets() {
    Preset today;
    today.PresetId = DicomMwlPresetIds::CorlanePatientToday;
    today.DisplayName = "Corlane Patient/today";
    today.IsEnabled = true;
    today.SourceMode = kHubMode;
    today.SourceKind = kTodayKind;
    today.SourceDetail = BuildDicomMwlPresetSourceDetail(kTodayKind);
    today.MaxEntries = 100;
    today.Notes = "Default local MWL source. Matches the existing Patient/today cache behavior.";

    Preset recent;
    recent.PresetId = DicomMwlPresetIds::CorlaneRecentActivity;
    recent.DisplayName = "Corlane recent activity";
    recent.IsEnabled = true;
    recent.SourceMode = kHubMode;
    recent.SourceKind = kRecentKind;
    recent.SourceDetail = BuildDicomMwlPresetSourceDetail(kRecentKind);
    recent.MaxEntries = 100;
    recent.Notes = "Bounded recent-patient feed exposed as a selectable local MWL source.";
    return {today, recent};
}

// Rebuilds each preset field by field, so a field added to the type must be copied here or it is
// lost. The first entry with a given id wins and entries with a blank id are dropped. A stored
// list with just the recent preset yields two entries: recent first, then the built-in today.
std::vector<DicomConfigService::Preset> DicomConfigService::NormalizeDicomMwlPresets(const std::vector<Preset>& presets) {
    std::vector<Preset> result;
    std::vector<std::string> taken;
    for (const Preset& preset : presets) {
        std::optional<std::string> id = NormalizeDicomMwlPresetId(preset.PresetId);
        if (Text::IsBlank(id) || HubText::ContainsIgnoreCase(taken, *id)) {
            continue;
        }
        taken.push_back(*id);
        Preset p;
        p.PresetId = id;
        std::optional<std::string> name = HubText::TrimmedOrNull(preset.DisplayName);
        p.DisplayName = name ? name : id;
        p.IsEnabled = preset.IsEnabled;
        p.SourceMode = NormalizeDicomMwlPresetSourceMode(preset.SourceMode);
        p.SourceKind = NormalizeDicomMwlPresetSourceKind(preset.SourceKind);
        std::optional<std::string> detail = HubText::TrimmedOrNull(preset.SourceDetail);
        // Built from p.SourceKind, so the kind must be normalised first; a raw alias could miss
        // the comparison in the builder and be described as today.
        p.SourceDetail = detail ? *detail : BuildDicomMwlPresetSourceDetail(p.SourceKind);
        p.LocationId = HubText::TrimmedOrNull(preset.LocationId);
        p.MaxEntries = NormalizeDicomMwlPresetMaxEntries(preset.MaxEntries);
        p.Notes = HubText::TrimmedOrNull(preset.Notes);
        result.push_back(std::move(p));
    }
    // The built-ins always exist; a stored preset with a built-in id takes its place.
    for (Preset& builtIn : BuildDefaultDicomMwlPresets()) {
        if (!HubText::ContainsIgnoreCase(taken, *builtIn.PresetId)) {
            taken.push_back(*builtIn.PresetId);
            result.push_back(std::move(builtIn));
        }
    }
    return result;
}

// Returns the stored id only when it names an enabled preset; a blank, unknown or disabled choice
// gives the default id. That default is not looked up in the list, so callers that need a whole
// preset must handle a miss.
std::string DicomConfigService::LoadPersistedActiveDicomMwlPresetId(bool preferFreshPackageLocalValues) {
    std::optional<std::string> id = NormalizeDicomMwlPresetId(
        GetPersistedDicomSettingValue(DICOM_ACTIVE_MWL_PRESET_TOKEN, preferFreshPackageLocalValues));
    std::vector<Preset> presets = LoadPersistedDicomMwlPresets(preferFreshPackageLocalValues);
    bool usable = !Text::IsBlank(id) && std::any_of(presets.begin(), presets.end(),
                                                     [&](const Preset& preset) { return IsEnabledWithId(preset, *id); });
    std::string result = usable ? *id : std::string(DicomSettings::DefaultActiveMwlPresetId);
    // Mirrors the outcome into the settings record, so a rejected id does not linger there.
    // Without a record the id is still returned.
    if (auto record = dicomSettings()) {
        record->ActiveMwlPresetId(result);
    }
    return result;
}

std::vector<DicomConfigService::Preset> DicomConfigService::GetRegisteredDicomMwlPresets() {
    EnsureDicomSettings();
    LoadPersistedDicomMwlPresets(true);
    return dicomSettings()->MwlPresets();
}

std::string DicomConfigService::GetActiveDicomMwlPresetId() {
    EnsureDicomSettings();
    return LoadPersistedActiveDicomMwlPresetId(true);
}

DicomConfigService::Preset DicomConfigService::GetActiveDicomMwlPreset() {
    EnsureDicomSettings();
    std::vector<Preset> presets = LoadPersistedDicomMwlPresets(true);
    std::string id = LoadPersistedActiveDicomMwlPresetId(true);
    for (const Preset& preset : presets) {
        if (IsEnabledWithId(preset, id)) {
            return preset;
        }
    }
    // Reached when no enabled preset carries the id, for example when the default one is stored as
    // disabled.
    return BuildDefaultDicomMwlPresets().front();
}

bool DicomConfigService::SetActiveDicomMwlPreset(const std::optional<std::string>& presetId) {
    // Held from the check through the commit, so another writer using this lock cannot disable the
    // preset in between.
    std::lock_guard write(StoreWriteLock());
    EnsureDicomSettings();
    std::optional<std::string> id = NormalizeDicomMwlPresetId(presetId);
    if (Text::IsBlank(id)) {
        return false;
    }
    std::vector<Preset> presets = LoadPersistedDicomMwlPresets(true);
    if (std::none_of(presets.begin(), presets.end(), [&](const Preset& preset) { return IsEnabledWithId(preset, *id); })) {
        return false;
    }
    // Starts from the current lists and changes one field, so the commit carries the others over.
    SavedLists lists = ListsOf(*dicomSettings());
    lists.ActivePreset = *id;
    CommitLists(std::move(lists), false);
    return true;
}

} // namespace TalWinRT
