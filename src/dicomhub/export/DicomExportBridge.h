#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace TalWinRT {
class Img;
class Patient;
} // namespace TalWinRT

namespace Dicomhub::Export {

// One cloud image as a local DICOM file, as the hub's cloud bridge made it for the package.
struct DicomExportInstance {
    std::optional<std::string> SopInstanceUid, StudyInstanceUid, SeriesInstanceUid, SopClassUid, TransferSyntaxUid;
    std::optional<std::string> FilePath;
    std::optional<int32_t> InstanceNumber;
    std::optional<std::string> RetrieveAvailability, MaterializationDetail;
    int64_t SourceFileLength = 0, SourceBytesRead = 0;
    std::optional<std::string> SourceUrlKind, SourceAccessTier, SourceArchiveStatus;
};

struct DicomExportMaterialization {
    std::shared_ptr<DicomExportInstance> Instance;
    std::optional<std::string> FailureCode, FailureDetail;
    bool Succeeded() const { return Instance && Instance->FilePath && !Instance->FilePath->empty(); }
};

// What the package needs of the hub's services (cloud bridge, patient demographics). They
// sit above this folder, so they register an implementation at start-up; without one no
// image can be materialised and patients stay as given.
class IDicomExportBridge {
public:
    virtual ~IDicomExportBridge() = default;
    virtual std::shared_ptr<TalWinRT::Patient> TryHydratePatientAsync(std::shared_ptr<TalWinRT::Patient> patient,
                                                                      const std::optional<std::string>& diagnosticSource,
                                                                      const std::optional<std::string>& diagnosticStage) = 0;
    virtual DicomExportMaterialization MaterializeImageForDirectoryExportAsync(std::shared_ptr<TalWinRT::Patient> patient,
                                                                               std::shared_ptr<TalWinRT::Img> img) = 0;
    virtual std::optional<std::string> BuildDate(int64_t millis) = 0;
    virtual std::optional<std::string> BuildPatientSex(const TalWinRT::Patient* patient, const TalWinRT::Img* img) = 0;
    // The age at the image's reference date.
    virtual std::optional<std::string> BuildPatientAge(const TalWinRT::Patient* patient, const TalWinRT::Img* img) = 0;

    static void Register(std::shared_ptr<IDicomExportBridge> bridge);
    // The registered bridge, or a stand-in that materialises nothing.
    static std::shared_ptr<IDicomExportBridge> Current();
};

} // namespace Dicomhub::Export
