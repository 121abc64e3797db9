/*
 * Converts a profile to and from a JSON object, one key per member. ToJson and FromJson must use
 * the same key names, since a member left out of either is lost on a round trip.
 */
#include "dicomhub/settings/DicomAutomationProfile.h"

#include "dicomhub/settings/DicomJsonMembers.h"

namespace TalWinRT::Entities {

nlohmann::ordered_json DicomAutomationProfile::ToJson() const {
    // ordered_json keeps insertion order, so the assignments below fix the stored order; plain
    // nlohmann::json would sort the keys by name.
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["ProfileId"] = DicomJsonMembers::Text(ProfileId);
    o["TemplateId"] = DicomJsonMembers::Text(TemplateId);
    o["DisplayName"] = DicomJsonMembers::Text(DisplayName);
    o["IsEnabled"] = IsEnabled;
    o["SetupStatus"] = DicomJsonMembers::Text(SetupStatus);
    o["LastValidationStatus"] = DicomJsonMembers::Text(LastValidationStatus);
    o["LastValidationDetail"] = DicomJsonMembers::Text(LastValidationDetail);
    o["LastValidationAt"] = DicomJsonMembers::Text(LastValidationAt);
    o["Notes"] = DicomJsonMembers::Text(Notes);
    return o;
}

// Reads by key, so the order of members in the input does not matter.
DicomAutomationProfile DicomAutomationProfile::FromJson(const nlohmann::json& object) {
    DicomJsonMembers m(object);
    DicomAutomationProfile e;
    m.Read("ProfileId", e.ProfileId);
    m.Read("TemplateId", e.TemplateId);
    m.Read("DisplayName", e.DisplayName);
    m.Read("IsEnabled", e.IsEnabled);
    m.Read("SetupStatus", e.SetupStatus);
    m.Read("LastValidationStatus", e.LastValidationStatus);
    m.Read("LastValidationDetail", e.LastValidationDetail);
    m.Read("LastValidationAt", e.LastValidationAt);
    m.Read("Notes", e.Notes);
    return e;
}

} // namespace TalWinRT::Entities
