#pragma once

#include <optional>
#include <string>

namespace TalWinRT {

// One cached worklist item, a row of mwl_worklist_items; the fields in column order.
struct LocalDicomModalityWorklistEntry {
    std::optional<std::string> WorklistItemId;
    std::optional<std::string> LocationId;
    std::optional<std::string> SourceItemId;
    std::optional<std::string> PatientId;
    std::optional<std::string> PatientName;
    std::optional<std::string> PatientBirthDate;
    std::optional<std::string> PatientSex;
    std::optional<std::string> AccessionNumber;
    std::optional<std::string> RequestedProcedureId;
    std::optional<std::string> RequestedProcedureDescription;
    std::optional<std::string> ScheduledProcedureStepId;
    std::optional<std::string> ScheduledProcedureStepDescription;
    std::optional<std::string> ScheduledStationAETitle;
    std::optional<std::string> ScheduledStationName;
    std::optional<std::string> ScheduledPerformingPhysicianName;
    std::optional<std::string> Modality;
    std::optional<std::string> ScheduledStartUtc;
    std::optional<std::string> ScheduledStartDate;
    std::optional<std::string> ScheduledStartTime;
    std::optional<std::string> SourceKind;
    std::optional<std::string> SourcePayloadJson;
    std::optional<std::string> LastSyncedUtc;

    bool operator==(const LocalDicomModalityWorklistEntry&) const = default;
};

} // namespace TalWinRT
