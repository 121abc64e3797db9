#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

    static std::filesystem::path DatabasePath();

    // Records (or refreshes) a conflict found by a retrieve.
    static void RecordConflict(const KnownConflict& conflict);
    // The conflict recorded for that instance of the source's study, if any.
    static std::optional<KnownConflict> FindConflict(const std::string& sourceAETitle, const std::string& studyInstanceUid,
                                                     const std::string& sopInstanceUid);
};

} // namespace TalWinRT
