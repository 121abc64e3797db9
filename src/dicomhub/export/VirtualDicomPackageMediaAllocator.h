#pragma once

#include "dicomhub/export/ExportService.h"

#include <unordered_map>

namespace Dicomhub::Export {

struct VirtualDicomPackageFileAllocation {
    std::string PatientFolderName, FileName, RelativePath, ReferencedFileId;
};

// Hands out the media-safe DICOM names of one run (DICOM/Pnnnnnnn/Innnnnnn), never one that
// the package's manifest already records. It works from memory only and never looks at disk.
class VirtualDicomPackageMediaAllocator {
public:
    static constexpr int32_t MaxOrdinal = 9'999'999;

    static VirtualDicomPackageMediaAllocator Create(const VirtualDicomDirectoryManifest* manifest);
    static VirtualDicomPackageFileAllocation AllocateFallback();

    VirtualDicomPackageFileAllocation Allocate(const TalWinRT::Patient* patient, const TalWinRT::Img* img);
    std::string AllocatePatientFolderName();
    void RememberExportedEntry(const ManifestEntryPtr& entry);
    void RememberMediaPathOrdinals(const Text& patientId, const Text& relativePath);
    ManifestEntryPtr FindExportedBySop(const Text& sopInstanceUid) const;
    // Drops an entry's SOP instance (a newer entry of the image takes its place); its file
    // names stay taken, so they are never handed out again.
    void ForgetExportedEntry(const ManifestEntryPtr& entry);

    // Lets tests stand at the end of a sequence without remembering millions of paths.
    void SetNextOrdinalsForTesting(int32_t patient, int32_t instance) {
        nextPatientOrdinal = patient;
        nextInstanceOrdinal = instance;
    }

private:
    std::unordered_map<std::string, ManifestEntryPtr, IgnoreCaseHash, IgnoreCaseEqual> entriesBySop;
    std::unordered_map<std::string, std::string, IgnoreCaseHash, IgnoreCaseEqual> patientFoldersByPatientId;
    IgnoreCaseSet usedRelativePaths;
    IgnoreCaseSet usedPatientFolders;
    int32_t nextPatientOrdinal = 1;
    int32_t nextInstanceOrdinal = 1;
};

} // namespace Dicomhub::Export
