#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT::Entities {

// One unattended job of the hub: where objects come from, what starts the job, what is
// done with them and how the last run went. The member order is the stored order.
struct DicomAutomationRule {
    std::optional<std::string> RuleId;
    std::optional<std::string> FriendlyName;
    bool IsEnabled = true;
    std::optional<std::string> ProfileId;
    std::optional<std::string> SourceKind;
    std::optional<std::string> SourceRole;
    std::optional<std::string> SourceReference;
    std::optional<std::string> TriggerKind;
    std::optional<std::string> ActionKind;
    std::optional<std::string> TargetKind;
    std::optional<std::string> AcceptancePolicy;
    std::optional<std::string> ConflictPolicy;
    int32_t PollIntervalMinutes = 0;
    std::optional<std::string> PatientId;
    std::optional<std::string> AccessionNumber;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> Modality;
    std::optional<std::string> StudyDate;
    std::optional<std::string> QueryMode;
    int32_t LookbackDays = 0;
    int32_t MaxQueryResults = 0;
    int32_t MaxRetrieveStudiesPerRun = 0;
    int32_t MaxRetrieveInstancesPerRun = 0;
    std::optional<std::string> LastCheckpointStudyDate;
    std::optional<std::string> LastCheckpointStudyTime;
    std::optional<std::string> LastCheckpointStudyInstanceUid;
    std::optional<std::string> LastCheckpointAt;
    std::optional<std::string> SetupStatus;
    std::optional<std::string> LastValidationStatus;
    std::optional<std::string> LastValidationDetail;
    std::optional<std::string> LastValidationAt;
    std::optional<std::string> Notes;
    std::optional<std::string> LastRunStatus;
    std::optional<std::string> LastRunDetail;
    std::optional<std::string> LastRunAt;

    bool operator==(const DicomAutomationRule&) const = default;

    nlohmann::ordered_json ToJson() const;
    // Throws on a member of the wrong type.
    static DicomAutomationRule FromJson(const nlohmann::json& object);
};

} // namespace TalWinRT::Entities
