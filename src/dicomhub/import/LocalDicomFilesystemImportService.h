#pragma once

#include "dicomhub/import/LocalDicomFilesystemImportRequest.h"
#include "dicomhub/import/LocalDicomFilesystemImportResult.h"

#include <memory>
#include <string>

namespace TalWinRT {

// Brings DICOM files lying loose in a folder (media copied from a device, an export of
// another system) into the retained repository as "filesystem-dicom" instances. It does
// not hand them to the capture pipeline.
class LocalDicomFilesystemImportService {
public:
    static constexpr const char* LogCategory = "LocalDicomFilesystemImport";

    static std::shared_ptr<LocalDicomFilesystemImportService> Instance();

    // Never throws for file problems; an index failure reaches the caller.
    LocalDicomFilesystemImportResult ImportLooseFolderAsync(const LocalDicomFilesystemImportRequest* request);

    static std::string BuildImportDiagnosticMessage(const LocalDicomFilesystemImportResult* result);
    // The DICOM file-format (PS3.10) preamble test: "DICM" at offset 128.
    static bool LooksLikePart10DicomAsync(const std::filesystem::path& file);
};

} // namespace TalWinRT
