#pragma once

#include "dicomhub/services/CloudImageDicomIdentity.h"
#include "dicomhub/services/GeneratedDicomMaterialization.h"
#include "dicomhub/services/LocalDicomDirectoryExportMaterializationResult.h"
#include "dicomhub/services/LocalDicomRetrieveCriteria.h"
#include "dicomhub/services/LocalDicomRetrieveInstance.h"
#include "dicomhub/services/MaterializedDicomIdentity.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Guid.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DcmDataset;
class DcmFileFormat;
class DcmItem;
class DcmTagKey;

namespace TalWinRT {

class Img;
class Patient;

// Turns cloud images into DICOM files on local disk for C-GET/C-MOVE and for the export
// package: the cloud original of a DICOM image when its identity checks out, else a
// Secondary Capture or Encapsulated PDF wrapper that the hub generates in the image inbox.
// Takes no lock: two requests for one image write the same wrapper name, each through its
// own temporary file renamed into place, and each verifies what it reads back.
class CloudDicomRetrieveMaterializationService {
public:
    static constexpr int MaxCandidatePatients = 12;
    static constexpr int MaxCandidateImagesPerPatient = 80;
    static constexpr int64_t MaxEncapsulatedPdfBytes = 83886080;
    static constexpr const char* SecondaryCaptureSopClassUid = "1.2.840.10008.5.1.4.1.1.7";
    static constexpr const char* EncapsulatedPdfSopClassUid = "1.2.840.10008.5.1.4.1.1.104.1";
    static constexpr const char* ExplicitVrLittleEndianUid = "1.2.840.10008.1.2.1";

    static std::shared_ptr<CloudDicomRetrieveMaterializationService> Instance();

    // Cloud instances of the requested studies (the key at the level retrieved may list
    // several UIDs) not among excluded (ignoring case), at most maxResults. The listing ends
    // when the named instances are all found, or, without named instances, after the patient
    // that held a match of each named series or study. Stop, when given, is read before each
    // cloud call; once it says so, what was found is returned. Failures of one image or
    // patient are logged and skipped.
    std::vector<LocalDicomRetrieveInstance> ResolveAsync(const LocalDicomRetrieveCriteria* criteria,
                                                         const std::vector<std::string>* excludedSopInstanceUids,
                                                         int32_t maxResults, const std::function<bool()>& stop = {});
    LocalDicomDirectoryExportMaterializationResult MaterializeImageForDirectoryExportAsync(std::shared_ptr<Patient> patient,
                                                                                           std::shared_ptr<Img> image);

    // ---- Retrieve path
    std::vector<Platform::Runtime::Guid> LoadCandidatePatientIdsAsync(const std::string& studyInstanceUid);
    // The patients remembered for any of the studies, then the recent activity, listed once.
    std::vector<Platform::Runtime::Guid> LoadCandidatePatientIdsAsync(const std::vector<std::string>& studyInstanceUids);
    static bool IsCandidateCloudImage(const Img* image);
    std::optional<CloudImageDicomIdentity> TryLoadCloudImageIdentityAsync(const std::shared_ptr<Patient>& patient, Img* image,
                                                                          const LocalDicomRetrieveCriteria* criteria);
    std::optional<CloudImageDicomIdentity> TryResolveVirtualCloudImageIdentityAsync(const std::shared_ptr<Patient>& patient,
                                                                                    Img* image,
                                                                                    const LocalDicomRetrieveCriteria* criteria);
    static bool MatchesRequestedUid(const std::optional<std::string>& actualUid, const std::optional<std::string>& requestedUid);
    static bool MatchesRequestedIdentity(const LocalDicomRetrieveCriteria* criteria, const CloudImageDicomIdentity& identity);
    static bool MatchesVerifiedFileIdentity(const LocalDicomRetrieveCriteria* criteria, const CloudImageDicomIdentity& apiIdentity,
                                            const MaterializedDicomIdentity& fileIdentity);
    static bool IsDownloadableCloudOriginal(const std::string& hdUrlState);
    static bool IsDownloadableCloudImageUrl(const std::optional<std::string>& url, std::string& urlState);
    std::optional<std::filesystem::path> TryEnsureLocalOriginalAsync(const Img* image, const LocalDicomRetrieveCriteria* criteria,
                                                                     const std::string& hdUrlState);
    // Null for a file that cannot be read as DICOM or lacks one of its UIDs; refusal, when given,
    // receives the structure check's reason for a file it refused before any parse (that reason
    // names structure and byte offsets only).
    static std::optional<MaterializedDicomIdentity> TryReadMaterializedDicomIdentity(const std::optional<std::string>& filePath,
                                                                                     std::string* refusal = nullptr);
    static std::optional<int32_t> GetNullableInt(DcmItem* dataset, const DcmTagKey& tag);
    void AppendRetrieveDiagnosticAsync(const std::string& stage, const LocalDicomRetrieveCriteria* criteria, const Img* image,
                                       const std::optional<std::string>& detail,
                                       const std::exception* exception = nullptr);

    // ---- Secondary Capture wrapper
    GeneratedDicomMaterializationResult TryGenerateWrappedDicomAsync(const std::shared_ptr<Patient>& patient, const Img* image,
                                                                     const CloudImageDicomIdentity* identity,
                                                                     const LocalDicomRetrieveCriteria* criteria,
                                                                     const std::string& hdUrlState);
    static bool CanGenerateWrappedDicom(const Img* image, const CloudImageDicomIdentity* identity);
    static bool IsSupportedGeneratedDicomPixelSource(const std::optional<std::string>& fileType);
    std::optional<std::filesystem::path> TryGetExistingGeneratedDicomAsync(const std::shared_ptr<Patient>& patient, const Img* image,
                                                                           const CloudImageDicomIdentity* identity,
                                                                           const LocalDicomRetrieveCriteria* criteria);
    static bool ExistingGeneratedMetadataMatches(const std::optional<std::string>& filePath, const Patient* patient,
                                                 const Img* image);
    GeneratedDicomSourceImageResult TryLoadGeneratedDicomPixelSourceAsync(const Img* image,
                                                                          const LocalDicomRetrieveCriteria* criteria,
                                                                          const std::string& hdUrlState);
    // The same, with the pixels written into the buffer destination gives for the picture's
    // rows and columns (rows x columns x 3 bytes) instead of RgbPixels; a destination that
    // gives none fails the load.
    GeneratedDicomSourceImageResult TryLoadGeneratedDicomPixelSourceAsync(
        const Img* image, const LocalDicomRetrieveCriteria* criteria, const std::string& hdUrlState,
        const std::function<uint8_t*(uint16_t rows, uint16_t columns)>& destination);
    static std::optional<std::vector<uint8_t>> ConvertBgraToRgb(const std::vector<uint8_t>* bgraPixels, int32_t rows,
                                                                int32_t columns);
    static std::unique_ptr<DcmDataset> BuildGeneratedDicomDataset(const Patient* patient, const Img* image,
                                                                  const CloudImageDicomIdentity& identity,
                                                                  const GeneratedDicomSourceImage& source);
    static std::string ResolveGeneratedSopClassUid(const CloudImageDicomIdentity* identity);
    static std::string BuildGeneratedIdentityKind(const CloudImageDicomIdentity* identity);
    static std::string BuildGeneratedDicomFileName(const Platform::Runtime::Guid& imageId);
    static std::string NormalizeGeneratedDicomModality(const std::optional<std::string>& modalityName);
    static std::optional<std::string> NormalizeLaterality(const std::optional<std::string>& eye);
    static std::string TrimDicomText(const std::optional<std::string>& value, int32_t maxLength);
    static Platform::Runtime::DateTimeOffset GetImageDateTime(const Img* image);
    static int64_t GetStorageFileLengthAsync(const std::filesystem::path& sourceFile);
    static std::optional<std::string> GetDicomString(DcmItem* dataset, const DcmTagKey& tag);
    static bool DicomStringTagMatches(DcmItem* dataset, const DcmTagKey& tag, const std::optional<std::string>& expectedValue);
    static bool DicomOptionalStringTagMatches(DcmItem* dataset, const DcmTagKey& tag,
                                              const std::optional<std::string>& expectedValue);

    // ---- Encapsulated PDF wrapper
    GeneratedDicomMaterializationResult TryGenerateEncapsulatedPdfDicomAsync(const std::shared_ptr<Patient>& patient,
                                                                             const Img* image,
                                                                             const CloudImageDicomIdentity* identity,
                                                                             const LocalDicomRetrieveCriteria* criteria,
                                                                             const std::string& hdUrlState);
    static bool CanGenerateEncapsulatedPdfDicom(const Img* image, const CloudImageDicomIdentity* identity);
    GeneratedDicomSourceDocumentResult TryLoadEncapsulatedPdfSourceAsync(const Img* image,
                                                                         const LocalDicomRetrieveCriteria* criteria,
                                                                         const std::string& hdUrlState);
    // The same, with the document read into the buffer destination gives for its length
    // instead of DocumentBytes; a destination that gives none fails the load.
    GeneratedDicomSourceDocumentResult TryLoadEncapsulatedPdfSourceAsync(const Img* image,
                                                                         const LocalDicomRetrieveCriteria* criteria,
                                                                         const std::string& hdUrlState,
                                                                         const std::function<uint8_t*(size_t length)>& destination);
    static std::vector<uint8_t> ReadStorageFileBytesAsync(const std::filesystem::path& sourceFile);
    static std::unique_ptr<DcmDataset> BuildEncapsulatedPdfDicomDataset(const Patient* patient, const Img* image,
                                                                        const CloudImageDicomIdentity& identity,
                                                                        const GeneratedDicomSourceDocument& source);
    static std::string BuildPdfDocumentTitle(const Img* image);
    static bool HasPdfHeader(const std::vector<uint8_t>* documentBytes);
    static bool HasPdfHeader(const uint8_t* bytes, size_t length);
    static bool EncapsulatedPdfPayloadLooksValid(const std::optional<std::string>& filePath, int64_t expectedDocumentLength);

    // ---- Directory export
    static std::optional<std::string> GetUnsupportedNativeFileType(const Img* image);

    static std::optional<std::string> NormalizeText(const std::optional<std::string>& value);

private:
    static std::optional<MaterializedDicomIdentity> ReadMaterializedDicomIdentity(DcmFileFormat& file);
    static bool GeneratedMetadataMatches(DcmItem* dataset, const Patient* patient, const Img* image);
    static bool PdfPayloadLooksValid(DcmItem* dataset, int64_t expectedDocumentLength);
    // The image-inbox folder, made when start-up has not.
    static std::filesystem::path GeneratedDicomFolder();
    // Saves dataset as a Part 10 file at target through a temporary file in the same folder.
    static void SaveDicomFileReplacing(DcmDataset& dataset, const std::filesystem::path& target);
    static bool VerifiedGeneratedIdentity(const std::optional<MaterializedDicomIdentity>& file,
                                          const CloudImageDicomIdentity& identity);
    static GeneratedDicomMaterializationResult ExistingGeneratedSuccess(const Img* image, const CloudImageDicomIdentity& identity,
                                                                        const std::filesystem::path& path);
};

} // namespace TalWinRT
