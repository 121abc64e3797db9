#pragma once

#include <cstdint>
#include <string>

namespace TalWinRT {

// The outcome of one Patient/today audit capture, for the worklist panel.
struct PatientTodayAuditCaptureResult {
    bool Succeeded = false;            // status 200 to 299
    int32_t StatusCode = 0;
    std::string StatusName;            // "OK", "NotFound", ... or the decimal code
    int32_t ItemCount = 0;             // elements of the item array, of any kind; 0 without one
    // The endpoint answered with success and a readable body that held no rows.
    bool AuthoritativeZeroRowSuccess = false;
    std::string ArtifactFolderPath;
    std::string RequestArtifactPath;
    std::string ResponseArtifactPath;
    std::string SummaryArtifactPath;
    std::string RawArtifactPath;
};

} // namespace TalWinRT
