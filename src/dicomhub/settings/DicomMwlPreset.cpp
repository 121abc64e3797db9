/*
 * Maps a worklist preset to and from its stored JSON object. ToJson and FromJson use the same
 * member names, so a new field has to be added to both or it is lost on the next save and load.
 */
#include "dicomhub/settings/DicomMwlPreset.h"

#include "dicomhub/settings/DicomJsonMembers.h"

namespace TalWinRT::Entities {

nlohmann::ordered_json DicomMwlPreset::ToJson() const {
    // The ordered type keeps insertion order, whereas plain nlohmann::json would sort the names.
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["PresetId"] = DicomJsonMembers::Text(PresetId);
    o["DisplayName"] = DicomJsonMembers::Text(DisplayName);
    o["IsEnabled"] = IsEnabled;
    o["SourceMode"] = DicomJsonMembers::Text(SourceMode);
    o["SourceKind"] = DicomJsonMembers::Text(SourceKind);
    o["SourceDetail"] = DicomJsonMembers::Text(SourceDetail);
    o["LocationId"] = DicomJsonMembers::Text(LocationId);
    o["MaxEntries"] = MaxEntries;
    o["Notes"] = DicomJsonMembers::Text(Notes);
    return o;
}

DicomMwlPreset DicomMwlPreset::FromJson(const nlohmann::json& object) {
    DicomJsonMembers m(object);
    // Members absent from the object keep these defaults, so a preset without IsEnabled loads as
    // enabled.
    DicomMwlPreset e;
    m.Read("PresetId", e.PresetId);
    m.Read("DisplayName", e.DisplayName);
    m.Read("IsEnabled", e.IsEnabled);
    m.Read("SourceMode", e.SourceMode);
    m.Read("SourceKind", e.SourceKind);
    m.Read("SourceDetail", e.SourceDetail);
    m.Read("LocationId", e.LocationId);
    m.Read("MaxEntries", e.MaxEntries);
    m.Read("Notes", e.Notes);
    return e;
}

} // namespace TalWinRT::Entities
