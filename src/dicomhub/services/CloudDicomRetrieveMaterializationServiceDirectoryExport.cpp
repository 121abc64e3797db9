// One cloud image as a local DICOM file for the export package. Unlike the retrieve path
// it answers with a failure code, and never replaces a DICOM image's original by a wrapper.
#include "dicomhub/services/CloudDicomRetrieveMaterializationService.h"

#include "cloud/api/CloudHdUrl.h"
#include "dicomhub/services/CloudDicomQueryService.h"
#include "dicomhub/services/DicomPatientMetadata.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/runtime/Text.h"

#include <fmt/format.h>

namespace TalWinRT {

using Platform::Runtime::Text;

// Produces one local DICOM file per call for the export package and reports either a filled
// instance or a failure code with detail. Cheap refusals come first, then patient context is
// filled in and remembered, then the image's DICOM identity is resolved, and everything after that
// rests on this identity. An image typed DCM is downloaded and its file checked against the
// identity; any other type goes to TryGenerateWrappedDicomAsync. Exits after those first refusals
// log under criteria that name the level or the resolved UIDs, and no failure exit carries an
// instance, so callers can tell success by Instance alone.
LocalDicomDirectoryExportMaterializationResult LocalDicomDirectoryExportMaterializationResult::CreateDirectoryMaterializationSuccess(
    LocalDicomRetrieveInstance instance) {
    LocalDicomDirectoryExportMaterializationResult result;
    result.Instance = std::make_shared<LocalDicomRetrieveInstance>(std::move(instance));
    return result;
}

// Instance stays null here, which is the mark of failure. A code that normalizes to nothing
// becomes "materialization-failed", so a failure has a code to show, while the detail may stay
// absent.
LocalDicomDirectoryExportMaterializationResult LocalDicomDirectoryExportMaterializationResult::CreateDirectoryMaterializationFailure(
    const std::optional<std::string>& failureCode, const std::optional<std::string>& failureDetail) {
    LocalDicomDirectoryExportMaterializationResult result;
    result.FailureCode = DicomPatientMetadata::NormalizeText(failureCode).value_or("materialization-failed");
    result.FailureDetail = DicomPatientMetadata::NormalizeText(failureDetail);
    return result;
}

// Names a file type only when no path here can handle it: "HEIC" comes back as itself, while
// "jpg", "PDF" and "DCM" give null. An absent type also gives null, so the caller reports the
// general identity failure rather than an unsupported type with no name.
std::optional<std::string> CloudDicomRetrieveMaterializationService::GetUnsupportedNativeFileType(const Img* image) {
    const auto type = image ? NormalizeText(image->FileType) : std::nullopt;
    if (!type || Text::EqualsIgnoreCase(*type, "DCM") || Text::EqualsIgnoreCase(*type, "PDF") ||
        IsSupportedGeneratedDicomPixelSource(type)) {
        return std::nullopt;
    }
    return type;
}

LocalDicomDirectoryExportMaterializationResult CloudDicomRetrieveMaterializationService::MaterializeImageForDirectoryExportAsync(
    std::shared_ptr<Patient> patient, std::shared_ptr<Img> imagePtr) {
    using R = LocalDicomDirectoryExportMaterializationResult;
    Img* image = imagePtr.get();
    // The image pointer is tested before its first use, and an empty ID is refused with it, since
    // the wrapper file name is built from that ID.
    if (!image || image->Id.IsEmpty()) {
        AppendRetrieveDiagnosticAsync("directory-export-unavailable", nullptr, image, std::string("missing-image"));
        return R::CreateDirectoryMaterializationFailure(std::string("missing-image"), std::string("Image is missing or has an empty ID."));
    }
    if (!DicomConfigService::IsCloudQueryRetrieveMaterializationEnabled()) {
        AppendRetrieveDiagnosticAsync("directory-export-skip", nullptr, image, std::string("cloud-materialization-disabled"));
        return R::CreateDirectoryMaterializationFailure(std::string("cloud-materialization-disabled"),
                                                        std::string("Cloud query/retrieve materialization is disabled."));
    }
    // Runs before any patient or identity work, so a hidden or unsynchronized image costs no
    // lookup.
    if (!IsCandidateCloudImage(image)) {
        AppendRetrieveDiagnosticAsync("directory-export-skip", nullptr, image, std::string("image-not-exportable"));
        return R::CreateDirectoryMaterializationFailure(std::string("image-not-exportable"),
                                                        std::string("Image is hidden, dirty, or missing export identity."));
    }
    // A caller may pass no patient. A bare one carrying just the image's PatientId is then enough
    // for the hydrate step below to work from.
    auto context = patient;
    if (!context) {
        try {
            context = std::make_shared<Patient>();
            context->Id(image->PatientId);
            context->LocationId = std::nullopt;
        } catch (const std::invalid_argument&) {
            context = nullptr; // no session location: the image's own patient fields serve
        }
    }
    // The hydrated context replaces the earlier one, and the same object later fills the wrapper's
    // patient attributes. Hydrating has to come before the identity lookup and the wrapper,
    // because both receive this context.
    context = DicomPatientMetadata::TryHydratePatientAsync(context, std::string("DicomRetrieve"),
                                                           std::string("directory-export-patient-metadata-error"));
    CloudDicomQueryService::Instance()->RememberPatientContext(context);

    // These first criteria name no UIDs, so the identity lookup is not narrowed to a requested
    // study, series or instance. The second set, built once the identity is known, carries the
    // UIDs.
    LocalDicomRetrieveCriteria diagnostic;
    diagnostic.Level = LocalDicomRetrieveLevel::Image;
    diagnostic.MaxInstances = 1;
    const auto identity = TryLoadCloudImageIdentityAsync(context, image, &diagnostic);
    if (!identity) {
        // A missing identity has two explanations. A type that can be neither wrapped nor sent as
        // DICOM is the more telling one, so it is tried first; the general code is left for images
        // whose type would have been acceptable.
        if (const auto type = GetUnsupportedNativeFileType(image)) {
            const std::string detail = "unsupported-native-file-type fileType=" + *type;
            AppendRetrieveDiagnosticAsync("directory-export-unavailable", &diagnostic, image, detail);
            return R::CreateDirectoryMaterializationFailure(std::string("unsupported-native-file-type"), detail);
        }
        AppendRetrieveDiagnosticAsync("directory-export-unavailable", &diagnostic, image, std::string("identity-unavailable"));
        return R::CreateDirectoryMaterializationFailure(
            std::string("identity-unavailable"), std::string("No DICOM or virtual DICOM identity could be resolved for this image."));
    }

    // From here on the identity's own UIDs are the request. The series check in the wrapper code
    // and MatchesVerifiedFileIdentity therefore compare against exactly what was resolved for this
    // image.
    LocalDicomRetrieveCriteria criteria;
    criteria.Level = LocalDicomRetrieveLevel::Image;
    criteria.StudyInstanceUid = identity->StudyInstanceUid;
    criteria.SeriesInstanceUid = identity->SeriesInstanceUid;
    criteria.SopInstanceUid = identity->SopInstanceUid;
    criteria.MaxInstances = 1;
    const std::string hdUrlState = CloudHdUrl::GetCloudHdUrlDiagnosticState(image->HdImgUrl);

    // Each way out of this block returns, so a DCM image whose original is unreachable, unreadable
    // or mismatched ends in a failure and does not fall through to the wrapper call below.
    if (Text::EqualsIgnoreCase(Text::Trim(image->FileType.value_or("")), "DCM")) {
        if (!IsDownloadableCloudOriginal(hdUrlState)) {
            AppendRetrieveDiagnosticAsync("directory-export-unavailable", &criteria, image,
                                          "cloud-original-url-unavailable hdUrlState=" + hdUrlState);
            return R::CreateDirectoryMaterializationFailure(std::string("cloud-original-url-unavailable"),
                                                            "Original DICOM is not downloadable. hdUrlState=" + hdUrlState);
        }
        const auto file = TryEnsureLocalOriginalAsync(image, &criteria, hdUrlState);
        if (!file) {
            return R::CreateDirectoryMaterializationFailure(
                std::string("cloud-original-download-failed"),
                "Cloud original DICOM could not be downloaded or cached. hdUrlState=" + hdUrlState);
        }
        const std::string path = file->string();
        // The file is opened and its UIDs read, since a completed download says nothing about
        // whether the content is DICOM.
        const auto fileIdentity = TryReadMaterializedDicomIdentity(path);
        if (!fileIdentity) {
            AppendRetrieveDiagnosticAsync("directory-export-unavailable", &criteria, image, "cloud-original-not-dicom path=" + path);
            return R::CreateDirectoryMaterializationFailure(std::string("cloud-original-not-dicom"),
                                                            std::string("Cloud original materialized but could not be read as DICOM."));
        }
        // Guards against exporting another object under this image's name: the file's UIDs are
        // compared with the resolved identity before anything is reported as exported. The detail
        // lists both sets so that a mismatch can be traced from the log.
        if (!MatchesVerifiedFileIdentity(&criteria, *identity, *fileIdentity)) {
            AppendRetrieveDiagnosticAsync(
                "directory-export-unavailable", &criteria, image,
                fmt::format("cloud-original-identity-mismatch apiStudy={} apiSeries={} apiSop={} fileStudy={} fileSeries={} fileSop={}",
                            identity->StudyInstanceUid.value_or(""),
                            NormalizeText(identity->SeriesInstanceUid).value_or("(none)"), identity->SopInstanceUid.value_or(""),
                            fileIdentity->StudyInstanceUid.value_or(""), fileIdentity->SeriesInstanceUid.value_or(""),
                            fileIdentity->SopInstanceUid.value_or("")));
            return R::CreateDirectoryMaterializationFailure(
                std::string("cloud-original-identity-mismatch"),
                std::string("Cloud original DICOM identity did not match the expected API identity."));
        }
        const int64_t length = GetStorageFileLengthAsync(*file);
        AppendRetrieveDiagnosticAsync("directory-export-cloud-original", &criteria, image,
                                      "sopInstanceUid=" + fileIdentity->SopInstanceUid.value_or("") + " path=" + path);
        // The UIDs, class, transfer syntax and instance number are taken from the file just read,
        // not from the API identity, so the instance describes the bytes that will be exported.
        LocalDicomRetrieveInstance instance;
        instance.SopInstanceUid = fileIdentity->SopInstanceUid;
        instance.StudyInstanceUid = fileIdentity->StudyInstanceUid;
        instance.SeriesInstanceUid = fileIdentity->SeriesInstanceUid;
        instance.SopClassUid = fileIdentity->SopClassUid;
        instance.TransferSyntaxUid = fileIdentity->TransferSyntaxUid;
        instance.InstanceNumber = fileIdentity->InstanceNumber;
        instance.FilePath = path;
        instance.ResultSource = "corlane-cloud";
        instance.RetrieveAvailability = "cloud-materialized";
        instance.MaterializationDetail = "imageId=" + image->Id.ToString() + " hdUrlState=" + hdUrlState + " export=directory";
        // Both figures are the cached file's size on disk, so they are equal whether or not this
        // call caused a download.
        instance.SourceFileLength = length;
        instance.SourceBytesRead = length;
        instance.SourceUrlKind = "hd";
        instance.SourceAccessTier = "unknown";
        return R::CreateDirectoryMaterializationSuccess(std::move(instance));
    }

    // An identity flagged as a virtual encapsulated PDF is routed to the PDF wrapper inside this
    // call, so both wrapper kinds come back through the one result type.
    const auto result = TryGenerateWrappedDicomAsync(context, image, &*identity, &criteria, hdUrlState);
    if (!result.Materialization) {
        const std::string code = NormalizeText(result.FailureCode).value_or("materialization-failed");
        const std::string detail = NormalizeText(result.FailureDetail).value_or("Generated DICOM materialization failed.");
        AppendRetrieveDiagnosticAsync("directory-export-unavailable", &criteria, image, code + " detail=" + detail);
        return R::CreateDirectoryMaterializationFailure(code, detail);
    }
    const auto& m = *result.Materialization;
    // The PDF flag is tested before the generated flag. The chosen word is used twice:
    // "virtual-generated" gives the stage "directory-export-virtual-generated" and the
    // availability "virtual-generated-dicom".
    const char* kind = m.IsVirtualEncapsulatedPdf ? "virtual-encapsulated-pdf" : m.IsVirtualGenerated ? "virtual-generated" : "generated";
    AppendRetrieveDiagnosticAsync(std::string("directory-export-") + kind, &criteria, image,
                                  "sopInstanceUid=" + m.SopInstanceUid.value_or("") + " path=" + m.FilePath.value_or("") +
                                      " detail=" + m.Detail.value_or(""));
    LocalDicomRetrieveInstance instance;
    instance.SopInstanceUid = m.SopInstanceUid;
    instance.StudyInstanceUid = m.StudyInstanceUid;
    instance.SeriesInstanceUid = m.SeriesInstanceUid;
    instance.SopClassUid = m.SopClassUid;
    instance.TransferSyntaxUid = m.TransferSyntaxUid;
    instance.InstanceNumber = m.InstanceNumber;
    instance.FilePath = m.FilePath;
    instance.ResultSource = "corlane-cloud";
    instance.RetrieveAvailability = std::string(kind) + "-dicom";
    instance.MaterializationDetail = m.Detail.value_or("") + " export=directory";
    // These come from the result rather than the wrapper file. They are the size of the cloud
    // source, or 0 when an existing wrapper was reused and no source was read.
    instance.SourceFileLength = result.SourceFileLength;
    instance.SourceBytesRead = result.SourceBytesRead;
    instance.SourceUrlKind = result.SourceUrlKind;
    instance.SourceAccessTier = "unknown";
    return R::CreateDirectoryMaterializationSuccess(std::move(instance));
}

} // namespace TalWinRT
