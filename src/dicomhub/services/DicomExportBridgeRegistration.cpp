/*
 * Connects the export package to the DICOM services through one adapter object. Register hands
 * that object over as the IDicomExportBridge; calls on it are then forwarded to the
 * materialization service or to DicomPatientMetadata, and results are translated into the export
 * package's own types.
 */
#include "dicomhub/services/DicomExportBridgeRegistration.h"

#include "dicomhub/export/DicomExportBridge.h"
#include "dicomhub/services/CloudDicomRetrieveMaterializationService.h"
#include "dicomhub/services/DicomPatientMetadata.h"

namespace TalWinRT {

namespace {

// Holds no state of its own, so one instance can serve all exports.
class ServicesExportBridge : public Dicomhub::Export::IDicomExportBridge {
public:
    std::shared_ptr<Patient> TryHydratePatientAsync(std::shared_ptr<Patient> patient,
                                                    const std::optional<std::string>& diagnosticSource,
                                                    const std::optional<std::string>& diagnosticStage) override {
        return DicomPatientMetadata::TryHydratePatientAsync(std::move(patient), diagnosticSource, diagnosticStage);
    }
    Dicomhub::Export::DicomExportMaterialization MaterializeImageForDirectoryExportAsync(std::shared_ptr<Patient> patient,
                                                                                         std::shared_ptr<Img> img) override {
        // Despite its name the call returns the finished result, not a future, so the caller waits
        // for it.
        auto result = CloudDicomRetrieveMaterializationService::Instance()->MaterializeImageForDirectoryExportAsync(
            std::move(patient), std::move(img));
        Dicomhub::Export::DicomExportMaterialization out;
        out.FailureCode = result.FailureCode;
        out.FailureDetail = result.FailureDetail;
        // Without an instance, out.Instance stays null and the failure code and detail are what
        // the exporter has to go on. With one, the fields are copied one by one because the two
        // packages use separate types; a field added to one type reaches the exporter only if it
        // is copied here too.
        if (const auto& in = result.Instance) {
            auto i = std::make_shared<Dicomhub::Export::DicomExportInstance>();
            i->SopInstanceUid = in->SopInstanceUid;
            i->StudyInstanceUid = in->StudyInstanceUid;
            i->SeriesInstanceUid = in->SeriesInstanceUid;
            i->SopClassUid = in->SopClassUid;
            i->TransferSyntaxUid = in->TransferSyntaxUid;
            i->FilePath = in->FilePath;
            i->InstanceNumber = in->InstanceNumber;
            i->RetrieveAvailability = in->RetrieveAvailability;
            i->MaterializationDetail = in->MaterializationDetail;
            i->SourceFileLength = in->SourceFileLength;
            i->SourceBytesRead = in->SourceBytesRead;
            i->SourceUrlKind = in->SourceUrlKind;
            i->SourceAccessTier = in->SourceAccessTier;
            i->SourceArchiveStatus = in->SourceArchiveStatus;
            out.Instance = std::move(i);
        }
        return out;
    }
    std::optional<std::string> BuildDate(int64_t millis) override { return DicomPatientMetadata::BuildDate(millis); }
    std::optional<std::string> BuildPatientSex(const Patient* patient, const Img* img) override {
        return DicomPatientMetadata::BuildPatientSex(patient, img);
    }
    std::optional<std::string> BuildPatientAge(const Patient* patient, const Img* img) override {
        // Passes the age date explicitly, which gives the same result as the overload without a
        // date: capture time first, then creation time, then now.
        return DicomPatientMetadata::BuildPatientAge(patient, img, DicomPatientMetadata::ResolvePatientAgeDate(img));
    }
};

} // namespace

void DicomExportBridgeRegistration::Register() {
    Dicomhub::Export::IDicomExportBridge::Register(std::make_shared<ServicesExportBridge>());
}

} // namespace TalWinRT
