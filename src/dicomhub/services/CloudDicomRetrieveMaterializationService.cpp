/*
 * Turns a retrieve request into DICOM files on local disk, one result per instance. ResolveAsync
 * drives the work: it collects candidate patients, lists their images, gives each usable image a
 * DICOM identity and compares that with the request. A matching DICOM image is downloaded and its
 * file checked against both the request and the cloud's answer; other matches, and originals that
 * could not be fetched or read, go to TryGenerateWrappedDicomAsync. Patient records and
 * study-to-patient links are shared with CloudDicomQueryService, whose memory supplies the first
 * candidates. Failures of one patient or image are logged under a stage name and the search goes
 * on.
 */
#include "dicomhub/services/CloudDicomRetrieveMaterializationService.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "cloud/api/CloudHdUrl.h"
#include "dicomhub/export/VirtualDicomExportIdentityService.h"
#include "dicomhub/services/CloudDicomQueryService.h"
#include "dicomhub/services/DicomPatientMetadata.h"
#include "dicomhub/services/DicomServiceResponses.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/runtime/Text.h"
#include "storage/ImgLoadMgr.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <fmt/format.h>

#include <algorithm>

namespace TalWinRT {

using Dicomhub::Export::VirtualDicomExportIdentityService;
using Dicomhub::Export::VirtualDicomExportIdentityStatus;
using Platform::Runtime::Guid;
using Platform::Runtime::Text;

namespace {

std::string OrNone(const std::optional<std::string>& value) { return value ? *value : std::string("(none)"); }

// A patient record that carries only the given id. The record's constructor wants the
// session's location; without one there is no context and the image's own patient
// fields are used instead.
std::shared_ptr<Patient> PatientWithId(const Guid& id) {
    try {
        auto patient = std::make_shared<Patient>();
        patient->Id(id);
        patient->LocationId = std::nullopt;
        return patient;
    } catch (const std::invalid_argument&) {
        return nullptr;
    }
}

} // namespace

// The function-local static is built once, on first use, and C++ guarantees that concurrent first
// calls wait for that one construction.
std::shared_ptr<CloudDicomRetrieveMaterializationService> CloudDicomRetrieveMaterializationService::Instance() {
    static const auto instance = std::make_shared<CloudDicomRetrieveMaterializationService>();
    return instance;
}

std::optional<std::string> CloudDicomRetrieveMaterializationService::NormalizeText(const std::optional<std::string>& value) {
    return DicomPatientMetadata::NormalizeText(value);
}

// Everything but the stage may be missing: a null criteria logs level=unknown and (none) for the
// UIDs, a null image or empty id logs imageId=(none), and a blank detail becomes n/a. The stage is
// prefixed, so "skip" appears as stage=cloud-materialize-skip; searches of the log have to use the
// prefixed form.
void CloudDicomRetrieveMaterializationService::AppendRetrieveDiagnosticAsync(const std::string& stage,
                                                                             const LocalDicomRetrieveCriteria* criteria,
                                                                             const Img* image,
                                                                             const std::optional<std::string>& detail,
                                                                             const std::exception* exception) {
    const std::string message = fmt::format(
        "stage=cloud-materialize-{} level={} studyInstanceUid={} seriesInstanceUid={} sopInstanceUid={} imageId={} detail={}",
        stage, criteria ? LocalDicomRetrieveLevelName(criteria->Level) : "unknown",
        OrNone(criteria ? NormalizeText(criteria->StudyInstanceUid) : std::nullopt),
        OrNone(criteria ? NormalizeText(criteria->SeriesInstanceUid) : std::nullopt),
        OrNone(criteria ? NormalizeText(criteria->SopInstanceUid) : std::nullopt),
        image && !image->Id.IsEmpty() ? image->Id.ToString() : std::string("(none)"),
        Text::IsBlank(detail) ? std::string("n/a") : *detail);
    App::AppendDiagnosticLogAsync("support.log", std::string("DicomRetrieve"), message, exception);
}

// The null test must stay first because the other tests dereference the image. Hidden images and
// images still marked dirty are left out of a retrieve altogether, so they get neither a download
// nor a wrapper.
bool CloudDicomRetrieveMaterializationService::IsCandidateCloudImage(const Img* image) {
    return image && !image->Id.IsEmpty() && !image->IsHidden && !image->IsDirty;
}

bool CloudDicomRetrieveMaterializationService::MatchesRequestedUid(const std::optional<std::string>& actualUid,
                                                                   const std::optional<std::string>& requestedUid) {
    const auto requested = NormalizeText(requestedUid);
    if (!requested) {
        return true;
    }
    const auto actual = NormalizeText(actualUid);
    if (!actual) {
        return false;
    }
    // The key at the level retrieved may list several UIDs: any of them matches.
    for (const auto& uid : DicomServiceResponses::SplitValues(*requested)) {
        if (Text::EqualsIgnoreCase(*actual, Text::Trim(uid))) {
            return true;
        }
    }
    return false;
}

// A first filter on what the cloud reports, run before anything is downloaded. The study and SOP
// instance UIDs are compared; an identity may arrive without a series UID, since
// TryLoadCloudImageIdentityAsync requires just the other two.
bool CloudDicomRetrieveMaterializationService::MatchesRequestedIdentity(const LocalDicomRetrieveCriteria* criteria,
                                                                        const CloudImageDicomIdentity& identity) {
    if (!criteria) {
        return true;
    }
    return MatchesRequestedUid(identity.StudyInstanceUid, criteria->StudyInstanceUid) &&
           MatchesRequestedUid(identity.SopInstanceUid, criteria->SopInstanceUid);
}

// The downloaded file has to pass two separate tests: it must satisfy the request at study, series
// and instance level, and it must be the object the cloud described. A file that fits a study-wide
// request but carries another SOP instance UID than the cloud gave is therefore refused.
bool CloudDicomRetrieveMaterializationService::MatchesVerifiedFileIdentity(const LocalDicomRetrieveCriteria* criteria,
                                                                           const CloudImageDicomIdentity& apiIdentity,
                                                                           const MaterializedDicomIdentity& fileIdentity) {
    // Stricter than MatchesRequestedUid: a value missing on either side, or on both, counts as a
    // mismatch instead of a wildcard.
    auto same = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
        const auto x = NormalizeText(a);
        const auto y = NormalizeText(b);
        return x && y && Text::EqualsIgnoreCase(*x, *y);
    };
    if (criteria && (!MatchesRequestedUid(fileIdentity.StudyInstanceUid, criteria->StudyInstanceUid) ||
                     !MatchesRequestedUid(fileIdentity.SeriesInstanceUid, criteria->SeriesInstanceUid) ||
                     !MatchesRequestedUid(fileIdentity.SopInstanceUid, criteria->SopInstanceUid))) {
        return false;
    }
    if (!same(fileIdentity.StudyInstanceUid, apiIdentity.StudyInstanceUid) ||
        !same(fileIdentity.SopInstanceUid, apiIdentity.SopInstanceUid)) {
        return false;
    }
    // The cloud may not know the series UID. In that case the file's own value stands, having
    // already been held against the request above; when the cloud does give one, the two must
    // agree.
    return Text::IsBlank(apiIdentity.SeriesInstanceUid) || same(fileIdentity.SeriesInstanceUid, apiIdentity.SeriesInstanceUid);
}

// These two states are the ones that permit a download. In ResolveAsync a DICOM image in another
// state is logged as having no original and passed on to the wrapper path.
bool CloudDicomRetrieveMaterializationService::IsDownloadableCloudOriginal(const std::string& hdUrlState) {
    return Text::EqualsIgnoreCase(hdUrlState, "durable-http") || Text::EqualsIgnoreCase(hdUrlState, "query-token-canonicalizable");
}

// urlState is written whether or not the URL is downloadable, so a caller can log the reason for a
// refusal.
bool CloudDicomRetrieveMaterializationService::IsDownloadableCloudImageUrl(const std::optional<std::string>& url,
                                                                           std::string& urlState) {
    urlState = CloudHdUrl::GetCloudHdUrlDiagnosticState(url);
    return IsDownloadableCloudOriginal(urlState);
}

// Requires a non-null image. Both a missing file and an exception end as an empty result, told
// apart in the log by the stages "unavailable" and "error". An empty result does not drop the
// image in ResolveAsync, which then tries to wrap it.
std::optional<std::filesystem::path> CloudDicomRetrieveMaterializationService::TryEnsureLocalOriginalAsync(
    const Img* image, const LocalDicomRetrieveCriteria* criteria, const std::string& hdUrlState) {
    try {
        auto file = ImgLoadMgr().EnsureLocalCacheFileAsync(image->HdImgUrl, false);
        if (!file) {
            AppendRetrieveDiagnosticAsync("unavailable", criteria, image, "cloud-download-failed hdUrlState=" + hdUrlState);
            return std::nullopt;
        }
        return file->Path();
    } catch (const std::exception& e) {
        AppendRetrieveDiagnosticAsync("error", criteria, image, "cloud-download-exception hdUrlState=" + hdUrlState, &e);
        return std::nullopt;
    }
}

// An absent or unreadable element gives an empty optional and not 0, so an instance number that
// really is 0 stays distinguishable from none.
std::optional<int32_t> CloudDicomRetrieveMaterializationService::GetNullableInt(DcmItem* dataset, const DcmTagKey& tag) {
    if (!dataset) {
        return std::nullopt;
    }
    Sint32 value = 0;
    if (dataset->findAndGetSint32(tag, value).bad()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

// Reads the first value of the element. A null item, an absent tag and a value that normalizes to
// nothing all give the same empty result, so callers need a single test. The null check also lets
// the meta header be passed in directly.
std::optional<std::string> CloudDicomRetrieveMaterializationService::GetDicomString(DcmItem* dataset, const DcmTagKey& tag) {
    if (!dataset) {
        return std::nullopt;
    }
    OFString value;
    if (dataset->findAndGetOFString(tag, value).bad()) {
        return std::nullopt;
    }
    return NormalizeText(std::string(value.c_str(), value.length()));
}

// refusal is written in one case, when the loader rejects the file's structure. Every other
// failure leaves it as it was, so the caller should pass in an empty string to be able to tell the
// cases apart.
std::optional<MaterializedDicomIdentity> CloudDicomRetrieveMaterializationService::TryReadMaterializedDicomIdentity(
    const std::optional<std::string>& filePath, std::string* refusal) {
    if (Text::IsBlank(filePath)) {
        return std::nullopt;
    }
    try {
        std::error_code ec;
        // The error_code overload reports a file system error as "not a regular file" instead of
        // throwing.
        if (!std::filesystem::is_regular_file(*filePath, ec)) {
            return std::nullopt;
        }
        DcmFileFormat file;
        const OFCondition loaded = Platform::Imaging::LoadCheckedDicomFile(file, *filePath);
        if (loaded.bad()) {
            if (refusal && Platform::Imaging::IsStructureRefusal(loaded)) {
                *refusal = loaded.text();
            }
            return std::nullopt;
        }
        return ReadMaterializedDicomIdentity(file);
    } catch (...) {
        // Exceptions from path handling or parsing are folded into the same empty result as a file
        // that does not load, so one bad file cannot end the whole retrieve.
        return std::nullopt;
    }
}

// A result is returned only when all three instance, study and series UIDs are present, which is
// why ResolveAsync may dereference the file's SOP instance UID without a check. SOP class,
// transfer syntax and instance number are optional and may be empty.
std::optional<MaterializedDicomIdentity> CloudDicomRetrieveMaterializationService::ReadMaterializedDicomIdentity(
    DcmFileFormat& file) {
    DcmDataset* dataset = file.getDataset();
    MaterializedDicomIdentity identity;
    identity.SopInstanceUid = GetDicomString(dataset, DCM_SOPInstanceUID);
    identity.StudyInstanceUid = GetDicomString(dataset, DCM_StudyInstanceUID);
    identity.SeriesInstanceUid = GetDicomString(dataset, DCM_SeriesInstanceUID);
    if (!identity.SopInstanceUid || !identity.StudyInstanceUid || !identity.SeriesInstanceUid) {
        return std::nullopt;
    }
    identity.SopClassUid = GetDicomString(dataset, DCM_SOPClassUID);
    // The transfer syntax belongs to the file meta information, not to the dataset, hence the
    // different source for this one field.
    identity.TransferSyntaxUid = GetDicomString(file.getMetaInfo(), DCM_TransferSyntaxUID);
    identity.InstanceNumber = GetNullableInt(dataset, DCM_InstanceNumber);
    return identity;
}

std::vector<Guid> CloudDicomRetrieveMaterializationService::LoadCandidatePatientIdsAsync(const std::string& studyInstanceUid) {
    return LoadCandidatePatientIdsAsync(std::vector<std::string>{studyInstanceUid});
}

// Order matters because the list is cut at MaxCandidatePatients: patients remembered for the
// requested studies come first, recently active ones fill what is left. Empty ids and repeats are
// dropped, so a patient remembered under two of the studies takes one place. For example, with a
// limit of 12 and 10 remembered patients, at most two recent ones are added.
std::vector<Guid>
CloudDicomRetrieveMaterializationService::LoadCandidatePatientIdsAsync(const std::vector<std::string>& studyInstanceUids) {
    auto query = CloudDicomQueryService::Instance();
    std::vector<Guid> ids;
    for (const auto& study : studyInstanceUids) {
        for (const auto& id : query->GetRememberedPatientIdsForStudy(study)) {
            if (!id.IsEmpty() && std::find(ids.begin(), ids.end(), id) == ids.end()) {
                ids.push_back(id);
            }
        }
    }
    // When remembered patients already fill the list, recent activity is not requested at all.
    if (ids.size() >= static_cast<size_t>(MaxCandidatePatients)) {
        ids.resize(MaxCandidatePatients);
        return ids;
    }
    try {
        for (const auto& recent : ApiService::Instance()->LoadRecentActivity()) {
            const Guid id = recent.Id();
            if (id.IsEmpty() || std::find(ids.begin(), ids.end(), id) != ids.end()) {
                continue;
            }
            // Stores the recent record under its id so that ResolveAsync can pick it up as patient
            // context, rather than starting from a record that holds an id and nothing else.
            query->RememberPatientContext(std::make_shared<Patient>(recent));
            ids.push_back(id);
            if (ids.size() >= static_cast<size_t>(MaxCandidatePatients)) {
                break;
            }
        }
    } catch (const std::exception& e) {
        // Losing recent activity is not fatal: the ids collected up to the exception are still
        // returned.
        App::AppendSupportDiagnosticAsync(std::string("DicomRetrieve"),
                                          std::string("stage=cloud-materialize-candidates-error detail=recent-patient-exception"),
                                          &e);
    }
    return ids;
}

// Handles images whose file type is not DCM and which therefore have no identity of their own to
// ask for. Two statuses produce an identity, each marked with its own flag; the others are logged
// and return nothing, which makes ResolveAsync pass over the image.
std::optional<CloudImageDicomIdentity> CloudDicomRetrieveMaterializationService::TryResolveVirtualCloudImageIdentityAsync(
    const std::shared_ptr<Patient>& patient, Img* image, const LocalDicomRetrieveCriteria* criteria) {
    const auto resolved = VirtualDicomExportIdentityService::Instance()->Resolve(patient.get(), image);
    const std::string uids = fmt::format("studyInstanceUid={} seriesInstanceUid={} sopInstanceUid={} sopClassUid={}",
                                         OrNone(resolved.StudyInstanceUid), OrNone(resolved.SeriesInstanceUid),
                                         OrNone(resolved.SopInstanceUid), OrNone(resolved.SopClassUid));
    CloudImageDicomIdentity identity;
    identity.StudyInstanceUid = resolved.StudyInstanceUid;
    identity.SeriesInstanceUid = resolved.SeriesInstanceUid;
    identity.SopInstanceUid = resolved.SopInstanceUid;
    identity.SopClassUid = resolved.SopClassUid;
    switch (resolved.Status) {
    case VirtualDicomExportIdentityStatus::GeneratedBitmapCandidate:
        AppendRetrieveDiagnosticAsync("virtual-generated-identity", criteria, image, uids + " detail=stable-native-bitmap-identity");
        identity.IsVirtualGenerated = true;
        return identity;
    case VirtualDicomExportIdentityStatus::EncapsulatedPdfCandidate:
        AppendRetrieveDiagnosticAsync("virtual-encapsulated-pdf-identity", criteria, image, uids + " detail=stable-native-pdf-identity");
        identity.IsVirtualEncapsulatedPdf = true;
        return identity;
    // The UIDs are known here and go into the log, but no identity is returned, so a deferred PDF
    // never becomes a retrieve result.
    case VirtualDicomExportIdentityStatus::PdfDeferred:
        AppendRetrieveDiagnosticAsync("virtual-pdf-deferred", criteria, image,
                                      uids + " detail=encapsulated-pdf-storage-not-implemented");
        return std::nullopt;
    default: {
        std::string fileType = "(none)";
        // The type found by the resolver wins over the one on the image; (none) is logged when
        // neither has text.
        if (auto t = NormalizeText(resolved.FileType)) {
            fileType = *t;
        } else if (auto own = NormalizeText(image ? image->FileType : std::nullopt)) {
            fileType = *own;
        }
        AppendRetrieveDiagnosticAsync("virtual-native-unsupported", criteria, image,
                                      "fileType=" + fileType + " detail=" +
                                          NormalizeText(resolved.UnsupportedReason).value_or("not-eligible"));
        return std::nullopt;
    }
    }
}

// DCM images, compared without regard to case or surrounding spaces, take the identity cached on
// the image or else ask the API. The method also writes to the image: a fresh answer is stored on
// it for later calls. An identity returned on this path has both study and SOP instance UID.
std::optional<CloudImageDicomIdentity> CloudDicomRetrieveMaterializationService::TryLoadCloudImageIdentityAsync(
    const std::shared_ptr<Patient>& patient, Img* image, const LocalDicomRetrieveCriteria* criteria) {
    if (!image) {
        return std::nullopt;
    }
    if (!Text::EqualsIgnoreCase(Text::Trim(image->FileType.value_or("")), "DCM")) {
        return TryResolveVirtualCloudImageIdentityAsync(patient, image, criteria);
    }
    auto study = NormalizeText(image->DicomStudyInstanceUid());
    auto series = NormalizeText(image->DicomSeriesInstanceUid());
    auto sop = NormalizeText(image->DicomSopInstanceUid());
    std::optional<std::string> sopClass;
    // Having both UIDs is not enough; the loaded flag must be set too, otherwise the API is asked.
    // SOP class is not cached on the image, so it stays empty whenever the cached values are used.
    if (!study || !sop || !image->IsDicomIdentityLoaded()) {
        try {
            const DicomImageIdentity answer = ApiService::Instance()->GetDicomImageIdentityAsync(image->Id);
            study = NormalizeText(answer.StudyInstanceUid);
            series = NormalizeText(answer.SeriesInstanceUid);
            sop = NormalizeText(answer.SopInstanceUid);
            sopClass = NormalizeText(answer.SopClassUid);
            image->DicomStudyInstanceUid(study.value_or(""));
            image->DicomSeriesInstanceUid(series.value_or(""));
            image->DicomSopInstanceUid(sop.value_or(""));
            image->DicomRows(answer.Rows.value_or(0));
            image->DicomColumns(answer.Columns.value_or(0));
            // The flag is set only for a complete answer. If the SOP instance UID is missing, the
            // next call for this image asks again instead of trusting a half-filled cache.
            image->IsDicomIdentityLoaded(study.has_value() && sop.has_value());
        } catch (const std::exception& e) {
            // If the request itself throws, study and sop still hold what was read from the image
            // beforehand, so an image that already had both UIDs can yield an identity despite the
            // error.
            AppendRetrieveDiagnosticAsync("error", criteria, image, std::string("dicomtags-exception"), &e);
        }
    }
    if (!study || !sop) {
        return std::nullopt;
    }
    CloudImageDicomIdentity identity;
    identity.StudyInstanceUid = study;
    identity.SeriesInstanceUid = series;
    identity.SopInstanceUid = sop;
    identity.SopClassUid = sopClass;
    // Zero on the image means the size is unknown, as a missing answer is stored as 0 above, so
    // the optional is left empty instead of reporting a zero-sized image.
    if (image->DicomRows() > 0) identity.Rows = image->DicomRows();
    if (image->DicomColumns() > 0) identity.Columns = image->DicomColumns();
    return identity;
}

// Returns at most maxResults instances and never throws for a failed listing, identity request or
// download. An empty list can mean nothing matched, no signed-in user, no study UID or an early
// stop; the log tells which. When stop turns true, the instances found so far are returned.
std::vector<LocalDicomRetrieveInstance> CloudDicomRetrieveMaterializationService::ResolveAsync(
    const LocalDicomRetrieveCriteria* criteria, const std::vector<std::string>* excludedSopInstanceUids, int32_t maxResults,
    const std::function<bool()>& stop) {
    std::vector<LocalDicomRetrieveInstance> results;
    if (!criteria || maxResults < 1) {
        return results;
    }
    if (!App::aAuth0User.Get()) {
        AppendRetrieveDiagnosticAsync("skip", criteria, nullptr, std::string("cloud-auth-unavailable"));
        return results;
    }
    const auto study = NormalizeText(criteria->StudyInstanceUid);
    if (!study) {
        AppendRetrieveDiagnosticAsync("skip", criteria, nullptr, std::string("missing-study-instance-uid"));
        return results;
    }
    // Starts with the instances the caller already has and grows with each one delivered, so the
    // same SOP instance reached through two images or two patients is returned once. The set
    // ignores case, like the UID comparisons.
    IgnoreCaseStringSet used;
    if (excludedSopInstanceUids) {
        for (const auto& uid : *excludedSopInstanceUids) {
            if (!Text::IsBlank(uid)) used.insert(Text::Trim(uid));
        }
    }
    const auto split = [](const std::optional<std::string>& value) {
        IgnoreCaseStringSet uids;
        if (const auto v = NormalizeText(value)) {
            for (const auto& uid : DicomServiceResponses::SplitValues(*v)) {
                if (!Text::IsBlank(uid)) uids.insert(Text::Trim(uid));
            }
        }
        return uids;
    };
    const IgnoreCaseStringSet studies = split(criteria->StudyInstanceUid);
    // What the ask seeks: the named instances when there are any, else one match at least of
    // each named series (or study). Once it is found no further patient is listed.
    IgnoreCaseStringSet soughtSops = split(criteria->SopInstanceUid);
    // Instances the caller already has will never be delivered here, so leaving them in the sought
    // set would keep the search running for something it always skips.
    for (const auto& uid : used) soughtSops.erase(uid);
    IgnoreCaseStringSet soughtKeys = split(criteria->SeriesInstanceUid);
    // bySeries and bySop record the kind of request and must be taken before the search, because
    // the sought sets shrink as matches come in and an emptied set would look like one that was
    // never filled.
    const bool bySeries = !soughtKeys.empty();
    if (!bySeries) soughtKeys = studies;
    const bool bySop = !soughtSops.empty();
    // With named instances, done means all were delivered. Otherwise each result strikes its
    // series, or its study when no series was named: a request for series A and B with results
    // only from A leaves B sought, and the next patient is listed. It is asked between patients,
    // so one match does not cut short the images of the current patient.
    const auto found = [&] {
        if (bySop) {
            return soughtSops.empty();
        }
        for (const auto& r : results) {
            soughtKeys.erase(bySeries ? r.SeriesInstanceUid.value_or("") : r.StudyInstanceUid.value_or(""));
        }
        return soughtKeys.empty();
    };
    const auto stopped = [&] {
        if (stop && stop()) {
            AppendRetrieveDiagnosticAsync("stopped", criteria, nullptr, std::string("cloud-resolution-stopped"));
            return true;
        }
        return false;
    };
    if (stopped()) {
        return results;
    }
    const auto candidates = LoadCandidatePatientIdsAsync(std::vector<std::string>(studies.begin(), studies.end()));
    if (candidates.empty()) {
        AppendRetrieveDiagnosticAsync("unavailable", criteria, nullptr, std::string("no-cloud-patient-candidate"));
        return results;
    }
    auto query = CloudDicomQueryService::Instance();
    // The bySop test is needed because soughtSops is also empty when no instance was named;
    // without it such a request would count as full before the first image.
    const auto full = [&] { return results.size() >= static_cast<size_t>(maxResults) || (bySop && soughtSops.empty()); };
    int patientsSeen = 0;
    for (const Guid& patientId : candidates) {
        // stopped() comes last so that the caller's function is neither called nor logged when the
        // loop is ending for another reason. The counter advances before the listing, so patients
        // whose images fail to load use up the limit as well.
        if (patientsSeen++ >= MaxCandidatePatients || full() || (!results.empty() && found()) || stopped()) {
            break;
        }
        ImgList images;
        try {
            images = ApiService::Instance()->LoadImgsAsync(patientId);
        } catch (const std::exception& e) {
            AppendRetrieveDiagnosticAsync("error", criteria, nullptr, "load-imgs-exception patientId=" + patientId.ToString(), &e);
            continue;
        }
        auto context = query->GetRememberedPatientContext(patientId);
        if (!context) {
            context = PatientWithId(patientId);
        }
        context = DicomPatientMetadata::TryHydratePatientAsync(context, std::string("DicomRetrieve"),
                                                               std::string("cloud-materialize-patient-metadata-error"));
        // Puts the record that came back from hydration into the shared memory, where later
        // queries and retrieves look for the patient's context.
        query->RememberPatientContext(context);

        int imagesSeen = 0;
        for (const auto& imagePtr : images) {
            // The limit counts images looked at, not images matched: hidden and dirty ones use it
            // up too. full() is tested here so that the last named instance ends the work without
            // touching the patient's remaining images.
            if (imagesSeen++ >= MaxCandidateImagesPerPatient || full() || stopped()) {
                break;
            }
            Img* image = imagePtr.get();
            if (!IsCandidateCloudImage(image)) {
                continue;
            }
            const auto identity = TryLoadCloudImageIdentityAsync(context, image, criteria);
            if (!identity || !MatchesRequestedIdentity(criteria, *identity)) {
                continue;
            }
            // Checked before the download, so a duplicate costs no transfer.
            if (used.count(*identity->SopInstanceUid)) {
                AppendRetrieveDiagnosticAsync("skip", criteria, image,
                                              "duplicate-sop-already-resolved sopInstanceUid=" + *identity->SopInstanceUid);
                continue;
            }
            const std::string hdUrlState = CloudHdUrl::GetCloudHdUrlDiagnosticState(image->HdImgUrl);
            const bool isDicom = Text::EqualsIgnoreCase(Text::Trim(image->FileType.value_or("")), "DCM");
            // A verified original and a contradicting one both leave through continue. A failed
            // download, an unreadable file and a DICOM image without a downloadable URL fall
            // through to the wrapper below, as does an image that is not DICOM.
            if (isDicom && IsDownloadableCloudOriginal(hdUrlState)) {
                if (const auto file = TryEnsureLocalOriginalAsync(image, criteria, hdUrlState)) {
                    const std::string path = file->string();
                    std::string refusal;
                    const auto fileIdentity = TryReadMaterializedDicomIdentity(path, &refusal);
                    if (!fileIdentity) {
                        AppendRetrieveDiagnosticAsync("unavailable", criteria, image,
                                                      "downloaded-file-not-dicom path=" + path +
                                                          (refusal.empty() ? std::string() : " reason=" + refusal));
                    } else if (!MatchesVerifiedFileIdentity(criteria, *identity, *fileIdentity)) {
                        AppendRetrieveDiagnosticAsync(
                            "unavailable", criteria, image,
                            fmt::format("identity-mismatch apiStudy={} apiSeries={} apiSop={} fileStudy={} fileSeries={} fileSop={}",
                                        identity->StudyInstanceUid.value_or(""), OrNone(NormalizeText(identity->SeriesInstanceUid)),
                                        identity->SopInstanceUid.value_or(""), fileIdentity->StudyInstanceUid.value_or(""),
                                        fileIdentity->SeriesInstanceUid.value_or(""), fileIdentity->SopInstanceUid.value_or("")));
                        continue; // an original that contradicts the cloud is never replaced by a wrapper
                    } else {
                        used.insert(*fileIdentity->SopInstanceUid);
                        // Striking the last named instance makes full() true, which ends both
                        // loops.
                        soughtSops.erase(*fileIdentity->SopInstanceUid);
                        LocalDicomRetrieveInstance instance;
                        // The result is filled from the file that was read, not from the cloud's
                        // answer, so it describes exactly what lies at FilePath.
                        instance.SopInstanceUid = fileIdentity->SopInstanceUid;
                        instance.StudyInstanceUid = fileIdentity->StudyInstanceUid;
                        instance.SeriesInstanceUid = fileIdentity->SeriesInstanceUid;
                        instance.SopClassUid = fileIdentity->SopClassUid;
                        instance.TransferSyntaxUid = fileIdentity->TransferSyntaxUid;
                        instance.InstanceNumber = fileIdentity->InstanceNumber;
                        instance.FilePath = path;
                        instance.ResultSource = "corlane-cloud";
                        instance.RetrieveAvailability = "cloud-materialized";
                        instance.MaterializationDetail = "imageId=" + image->Id.ToString() + " hdUrlState=" + hdUrlState;
                        results.push_back(std::move(instance));
                        AppendRetrieveDiagnosticAsync("materialized", criteria, image,
                                                      "sopInstanceUid=" + *fileIdentity->SopInstanceUid + " path=" + path);
                        continue;
                    }
                }
            } else if (isDicom) {
                AppendRetrieveDiagnosticAsync("unavailable", criteria, image, "no-dicom-original hdUrlState=" + hdUrlState);
            }
            const auto result = TryGenerateWrappedDicomAsync(context, image, &*identity, criteria, hdUrlState);
            if (!result.Materialization) {
                continue;
            }
            const auto& m = *result.Materialization;
            used.insert(m.SopInstanceUid.value_or(""));
            soughtSops.erase(m.SopInstanceUid.value_or(""));
            // The PDF flag is tested first and so decides the stage if both flags are set. The
            // same word names the log stage and, with a suffix, the availability:
            // "virtual-generated" becomes "virtual-generated-dicom".
            const char* stage = m.IsVirtualEncapsulatedPdf ? "virtual-encapsulated-pdf"
                                : m.IsVirtualGenerated     ? "virtual-generated"
                                                           : "generated";
            LocalDicomRetrieveInstance instance;
            instance.SopInstanceUid = m.SopInstanceUid;
            instance.StudyInstanceUid = m.StudyInstanceUid;
            instance.SeriesInstanceUid = m.SeriesInstanceUid;
            instance.SopClassUid = m.SopClassUid;
            instance.TransferSyntaxUid = m.TransferSyntaxUid;
            instance.InstanceNumber = m.InstanceNumber;
            instance.FilePath = m.FilePath;
            instance.ResultSource = "corlane-cloud";
            instance.RetrieveAvailability = std::string(stage) + "-dicom";
            instance.MaterializationDetail = m.Detail;
            results.push_back(std::move(instance));
            AppendRetrieveDiagnosticAsync(stage, criteria, image,
                                          "sopInstanceUid=" + m.SopInstanceUid.value_or("") + " path=" +
                                              m.FilePath.value_or("") + " detail=" + m.Detail.value_or(""));
        }
    }
    // Also reached after an early stop or when no patient could be listed, so this entry alone
    // does not prove that the cloud lacks the study; the earlier entries give the reason.
    if (results.empty()) {
        AppendRetrieveDiagnosticAsync("unavailable", criteria, nullptr,
                                      std::string("no-cloud-dicom-original-or-generated-wrapper-materialized"));
    }
    return results;
}

} // namespace TalWinRT
