#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

enum class LocalDicomQueryLevel : int32_t { Patient = 0, Study = 1, Series = 2, Image = 3 };

// Criteria of a local query. Texts are DICOM keys as DicomKeyMatch reads them (lists,
// ranges of the dates and times, "*" and "?" wildcards); a blank or all-wildcard value
// matches everything. The index store reads every field but the level.
struct LocalDicomQueryCriteria {
    using QueryLevel = LocalDicomQueryLevel;

    LocalDicomQueryLevel Level = LocalDicomQueryLevel::Patient;
    std::optional<std::string> PatientId;
    std::optional<std::string> PatientName;
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> SeriesInstanceUid;
    std::optional<std::string> SopInstanceUid;
    std::optional<std::string> SopClassUid;
    std::optional<std::string> StudyDate;
    std::optional<std::string> Modality;
    std::optional<std::string> SourceWorkingName;
    int32_t MaxResults = 200; // below 1: 200
    std::optional<std::string> StudyTime;
    std::optional<std::string> AccessionNumber;
    std::optional<std::string> StudyId;
    std::optional<std::string> StudyDescription;
    std::optional<std::string> PatientBirthDate;
    std::optional<std::string> PatientSex;
    std::optional<std::string> SeriesDescription;
    std::optional<std::string> SeriesNumber;
    std::optional<std::string> InstanceNumber;
    // A study matches when any of its instances has one of these modalities.
    std::optional<std::string> ModalitiesInStudy;
};

} // namespace TalWinRT
