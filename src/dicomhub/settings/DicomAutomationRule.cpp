/*
 * Converts an automation rule to and from a JSON object, one key per member, covering both its
 * settings and the state left by earlier runs. ToJson fixes the order of the keys and FromJson
 * looks each one up by name, so the two lists must agree on spelling but not on order. Neither
 * method checks that the values fit together.
 */
#include "dicomhub/settings/DicomAutomationRule.h"

#include "dicomhub/settings/DicomJsonMembers.h"

namespace TalWinRT::Entities {

// A new member needs a line here and one in FromJson; with only one of them it compiles but does
// not survive a save and reload.
nlohmann::ordered_json DicomAutomationRule::ToJson() const {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["RuleId"] = DicomJsonMembers::Text(RuleId);
    o["FriendlyName"] = DicomJsonMembers::Text(FriendlyName);
    o["IsEnabled"] = IsEnabled;
    // Only the profile's identifier is written, not the profile, and nothing here checks that such
    // a profile exists.
    o["ProfileId"] = DicomJsonMembers::Text(ProfileId);
    o["SourceKind"] = DicomJsonMembers::Text(SourceKind);
    o["SourceRole"] = DicomJsonMembers::Text(SourceRole);
    o["SourceReference"] = DicomJsonMembers::Text(SourceReference);
    o["TriggerKind"] = DicomJsonMembers::Text(TriggerKind);
    o["ActionKind"] = DicomJsonMembers::Text(ActionKind);
    o["TargetKind"] = DicomJsonMembers::Text(TargetKind);
    o["AcceptancePolicy"] = DicomJsonMembers::Text(AcceptancePolicy);
    o["ConflictPolicy"] = DicomJsonMembers::Text(ConflictPolicy);
    // Numbers and the IsEnabled flag are assigned directly, without the Text helper, and with no
    // range check: a 0 is written as 0.
    o["PollIntervalMinutes"] = PollIntervalMinutes;
    o["PatientId"] = DicomJsonMembers::Text(PatientId);
    o["AccessionNumber"] = DicomJsonMembers::Text(AccessionNumber);
    o["StudyInstanceUid"] = DicomJsonMembers::Text(StudyInstanceUid);
    o["Modality"] = DicomJsonMembers::Text(Modality);
    o["StudyDate"] = DicomJsonMembers::Text(StudyDate);
    o["QueryMode"] = DicomJsonMembers::Text(QueryMode);
    o["LookbackDays"] = LookbackDays;
    o["MaxQueryResults"] = MaxQueryResults;
    o["MaxRetrieveStudiesPerRun"] = MaxRetrieveStudiesPerRun;
    o["MaxRetrieveInstancesPerRun"] = MaxRetrieveInstancesPerRun;
    // The four checkpoint members travel with the settings, so writing an older copy of a rule
    // also puts its older checkpoint back.
    o["LastCheckpointStudyDate"] = DicomJsonMembers::Text(LastCheckpointStudyDate);
    o["LastCheckpointStudyTime"] = DicomJsonMembers::Text(LastCheckpointStudyTime);
    o["LastCheckpointStudyInstanceUid"] = DicomJsonMembers::Text(LastCheckpointStudyInstanceUid);
    o["LastCheckpointAt"] = DicomJsonMembers::Text(LastCheckpointAt);
    o["SetupStatus"] = DicomJsonMembers::Text(SetupStatus);
    o["LastValidationStatus"] = DicomJsonMembers::Text(LastValidationStatus);
    o["LastValidationDetail"] = DicomJsonMembers::Text(LastValidationDetail);
    o["LastValidationAt"] = DicomJsonMembers::Text(LastValidationAt);
    o["Notes"] = DicomJsonMembers::Text(Notes);
    o["LastRunStatus"] = DicomJsonMembers::Text(LastRunStatus);
    o["LastRunDetail"] = DicomJsonMembers::Text(LastRunDetail);
    o["LastRunAt"] = DicomJsonMembers::Text(LastRunAt);
    return o;
}

// Fills a local rule and returns it only at the end, so an exception from a Read leaves the caller
// without a half-filled rule.
DicomAutomationRule DicomAutomationRule::FromJson(const nlohmann::json& object) {
    DicomJsonMembers m(object);
    DicomAutomationRule e;
    m.Read("RuleId", e.RuleId);
    m.Read("FriendlyName", e.FriendlyName);
    m.Read("IsEnabled", e.IsEnabled);
    m.Read("ProfileId", e.ProfileId);
    m.Read("SourceKind", e.SourceKind);
    m.Read("SourceRole", e.SourceRole);
    m.Read("SourceReference", e.SourceReference);
    m.Read("TriggerKind", e.TriggerKind);
    m.Read("ActionKind", e.ActionKind);
    m.Read("TargetKind", e.TargetKind);
    m.Read("AcceptancePolicy", e.AcceptancePolicy);
    m.Read("ConflictPolicy", e.ConflictPolicy);
    m.Read("PollIntervalMinutes", e.PollIntervalMinutes);
    m.Read("PatientId", e.PatientId);
    m.Read("AccessionNumber", e.AccessionNumber);
    m.Read("StudyInstanceUid", e.StudyInstanceUid);
    m.Read("Modality", e.Modality);
    m.Read("StudyDate", e.StudyDate);
    m.Read("QueryMode", e.QueryMode);
    m.Read("LookbackDays", e.LookbackDays);
    m.Read("MaxQueryResults", e.MaxQueryResults);
    m.Read("MaxRetrieveStudiesPerRun", e.MaxRetrieveStudiesPerRun);
    m.Read("MaxRetrieveInstancesPerRun", e.MaxRetrieveInstancesPerRun);
    // These keys resemble the filter keys StudyDate and StudyInstanceUid above; the LastCheckpoint
    // prefix is all that separates them, so a mix-up would load a checkpoint as a filter or the
    // reverse.
    m.Read("LastCheckpointStudyDate", e.LastCheckpointStudyDate);
    m.Read("LastCheckpointStudyTime", e.LastCheckpointStudyTime);
    m.Read("LastCheckpointStudyInstanceUid", e.LastCheckpointStudyInstanceUid);
    m.Read("LastCheckpointAt", e.LastCheckpointAt);
    // SetupStatus, the three LastValidation keys and Notes are spelled as in the profile's JSON,
    // but they are the rule's own values and are not taken from the profile.
    m.Read("SetupStatus", e.SetupStatus);
    m.Read("LastValidationStatus", e.LastValidationStatus);
    m.Read("LastValidationDetail", e.LastValidationDetail);
    m.Read("LastValidationAt", e.LastValidationAt);
    m.Read("Notes", e.Notes);
    m.Read("LastRunStatus", e.LastRunStatus);
    m.Read("LastRunDetail", e.LastRunDetail);
    m.Read("LastRunAt", e.LastRunAt);
    return e;
}

} // namespace TalWinRT::Entities
