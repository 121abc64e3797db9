#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace TalWinRT {

// One row of the retained-instance index. The NOT NULL columns are plain texts (an
// empty text is stored as such); the nullable ones are optional. Patient and study
// texts are UTF-8.
struct LocalDicomIndexRecord {
    std::string SopInstanceUid;
    std::string StudyInstanceUid;
    std::string SeriesInstanceUid;
    std::optional<std::string> SopClassUid;
    std::optional<std::string> TransferSyntaxUid;
    std::optional<std::string> Modality;
    std::optional<std::string> PatientId;
    std::optional<std::string> PatientName;
    std::optional<std::string> StudyDate;
    std::optional<int32_t> SeriesNumber;
    std::optional<int32_t> InstanceNumber;
    std::string ReceivedUtc; // empty: now, when written
    std::string LastSeenUtc; // empty: now, when written
    std::string FilePath;
    int64_t FileSizeBytes = 0;
    std::string ContentSha256;
    std::string SourceKind;
    std::optional<std::string> SourceWorkingName;
    std::optional<std::string> AppImageId;
    std::optional<std::string> CloudHdImgUrl;
    std::optional<std::string> CloudMappingLastSeenUtc;
    std::optional<std::string> CloudOriginalState; // nothing: "unknown", when written
    std::string RetentionState;                    // empty: "retained", when written
    // Texts as UTF-8 whatever the instance's own character set.
    std::optional<std::string> StudyTime;
    std::optional<std::string> AccessionNumber;
    std::optional<std::string> StudyId;
    std::optional<std::string> StudyDescription;
    std::optional<std::string> PatientBirthDate;
    std::optional<std::string> PatientSex;
    std::optional<std::string> SeriesDescription;
    bool GeneratedWrapper = false; // a wrapper the hub made itself, never answered to queries
};

} // namespace TalWinRT
