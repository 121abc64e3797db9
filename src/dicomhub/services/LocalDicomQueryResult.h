#pragma once

#include "dicomhub/repository/LocalDicomQueryCriteria.h"

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

// One match of a query/retrieve C-FIND; absent counts and blank texts stay out of the
// response identifier.
struct LocalDicomQueryResult {
    LocalDicomQueryCriteria::QueryLevel Level = LocalDicomQueryCriteria::QueryLevel::Patient;
    std::optional<std::string> PatientId;
    std::optional<std::string> PatientName;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> StudyDate;
    std::optional<std::string> SeriesInstanceUid;
    std::optional<std::string> Modality;
    std::optional<int32_t> SeriesNumber;
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> SopClassUid;
    std::optional<int32_t> InstanceNumber;
    std::optional<int32_t> MatchingStudyCount;
    std::optional<int32_t> MatchingSeriesCount;
    std::optional<int32_t> MatchingInstanceCount;
    std::optional<std::string> ResultSource;         // "retained-local" or "corlane-cloud"
    std::optional<std::string> RetrieveAvailability; // "local-retained" or a cloud availability
    std::optional<std::string> StudyTime;
    std::optional<std::string> AccessionNumber;
    std::optional<std::string> StudyId;
    std::optional<std::string> StudyDescription;
    std::optional<std::string> PatientBirthDate;
    std::optional<std::string> PatientSex;
    std::optional<std::string> SeriesDescription;
    std::optional<std::string> ModalitiesInStudy; // the study's distinct modalities, "\"-separated
};

} // namespace TalWinRT
