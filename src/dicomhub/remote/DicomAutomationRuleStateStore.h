#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// What the pull rules keep between runs about a source's studies
// ("dicom-automation-state.db" in dicom-store/index, its own SQLite file). Keys are
// compared ignoring case. Every operation opens its own connection; SQLite and file errors
// reach the caller.
class DicomAutomationRuleStateStore {
public:
    static constexpr const char* DatabaseFileName = "dicom-automation-state.db";

    struct KnownConflict {
        std::string SourceAETitle;
        std::string StudyInstanceUid;
        std::string SopInstanceUid;
        // The hub's retained copy that the pulled object conflicted with.
        std::string RetainedContentSha256;
        std::optional<std::string> IncomingContentSha256;
        std::optional<std::string> QuarantinePath;
    };

    struct CompleteStudy {
        std::string SourceAETitle;
        std::string StudyInstanceUid;
        // The source's number of instances of the study when it was found complete.
        int32_t InstanceCount = 0;
        // How many instances of the study the hub held then, their files present.
        int32_t RetainedCount = 0;
        std::optional<std::string> StudyDate;
        std::optional<std::string> StudyTime;
        // When the study was found complete (round-trip text); empty: the time of the write.
        std::string RecordedUtc;
        // The study's instances that counted as known conflicts then. A record of a file
        // from before they were kept has none.
        std::vector<std::string> KnownConflictSopInstanceUids;
    };

    static std::filesystem::path DatabasePath();

    // Records (or refreshes) a conflict found by a retrieve.
    static void RecordConflict(const KnownConflict& conflict);
    // The conflict recorded for that instance of the source's study, if any.
    static std::optional<KnownConflict> FindConflict(const std::string& sourceAETitle, const std::string& studyInstanceUid,
                                                     const std::string& sopInstanceUid);

    static void RecordCompleteStudy(const CompleteStudy& study);
    static std::optional<CompleteStudy> FindCompleteStudy(const std::string& sourceAETitle,
                                                          const std::string& studyInstanceUid);
};

} // namespace TalWinRT
