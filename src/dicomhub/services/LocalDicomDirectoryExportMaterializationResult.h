#pragma once

#include "dicomhub/services/LocalDicomRetrieveInstance.h"

#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {

// One cloud image as a local DICOM file for the export package, or why there is none.
struct LocalDicomDirectoryExportMaterializationResult {
    std::shared_ptr<LocalDicomRetrieveInstance> Instance;
    std::optional<std::string> FailureCode;
    std::optional<std::string> FailureDetail;

    static LocalDicomDirectoryExportMaterializationResult CreateDirectoryMaterializationSuccess(
        LocalDicomRetrieveInstance instance);
    static LocalDicomDirectoryExportMaterializationResult CreateDirectoryMaterializationFailure(
        const std::optional<std::string>& failureCode, const std::optional<std::string>& failureDetail);
};

} // namespace TalWinRT
