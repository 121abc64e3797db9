/*
 * Turns cloud patients and their images into study-level DICOM query results. QueryStudiesAsync
 * drives the flow: it loads candidate patients, keeps those that match the criteria, groups their
 * matching images by study UID into projections, then sorts these and converts them to results.
 * The same pass fills two process-wide caches, patients by id and patient ids by study UID, each
 * behind its own mutex and read back through the GetRemembered methods. A std::exception from the
 * ApiService calls is reported as a diagnostic and makes the answer smaller instead of ending the
 * query.
 */
#include "dicomhub/services/CloudDicomQueryService.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "cloud/api/CloudHdUrl.h"
#include "dicomhub/export/VirtualDicomExportIdentityService.h"
#include "dicomhub/repository/DicomKeyMatch.h"
#include "dicomhub/services/DicomPatientMetadata.h"
#include "model/DateTimeUtils.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <regex>

namespace TalWinRT {

using Dicomhub::Export::VirtualDicomExportIdentity;
using Dicomhub::Export::VirtualDicomExportIdentityService;
using Dicomhub::Export::VirtualDicomExportIdentityStatus;
using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Guid;
using Platform::Runtime::Text;

// Each mutex guards the map declared after it. No method here holds both at once, so there is no
// lock order to keep.
std::mutex CloudDicomQueryService::sPatientContextCacheLock;
std::unordered_map<Guid, std::shared_ptr<Patient>> CloudDicomQueryService::sPatientContextCache;
std::mutex CloudDicomQueryService::sStudyPatientCacheLock;
// One study UID can be met under more than one patient, hence a list of ids for each key; keys
// that differ only in case are one entry.
std::map<std::string, std::vector<Guid>, IgnoreCaseLess> CloudDicomQueryService::sStudyPatientCache;

namespace {

constexpr const char* kCategory = "DicomQuery";

std::optional<std::string> Normalized(const std::optional<std::string>& v) { return DicomPatientMetadata::NormalizeText(v); }

bool IsWildcard(char c) { return c == '*' || c == '?'; }

int CompareIgnoreCase(const std::string& a, const std::string& b) {
    const std::string x = Text::ToUpper(a);
    const std::string y = Text::ToUpper(b);
    return x.compare(y);
}

} // namespace

// Strings that differ only in case are neither less nor greater, so a map ordered by this treats
// them as the same key.
bool IgnoreCaseLess::operator()(const std::string& a, const std::string& b) const { return CompareIgnoreCase(a, b) < 0; }

// The static is built once, on the first call, even when several threads arrive together.
std::shared_ptr<CloudDicomQueryService> CloudDicomQueryService::Instance() {
    static const auto instance = std::make_shared<CloudDicomQueryService>();
    return instance;
}

// ---- Values and matching

std::optional<std::string> CloudDicomQueryService::NormalizeQueryValue(const std::optional<std::string>& raw) {
    const auto value = Normalized(raw);
    // A key made of wildcards alone, such as "*" or "?*", restricts nothing and counts as absent.
    // The test also holds for an empty string, which ends the same way.
    if (!value || std::all_of(value->begin(), value->end(), IsWildcard)) {
        return std::nullopt;
    }
    return value;
}

bool CloudDicomQueryService::ContainsWildcard(const std::optional<std::string>& value) {
    return value && std::any_of(value->begin(), value->end(), IsWildcard);
}

// "SMI*" gives "SMI". A text of wildcards alone gives an empty string, not nullopt;
// NormalizeQueryValue is what turns such a key into no value.
std::optional<std::string> CloudDicomQueryService::RemoveWildcards(const std::optional<std::string>& value) {
    const auto text = Normalized(value);
    if (!text) {
        return std::nullopt;
    }
    std::string out;
    std::copy_if(text->begin(), text->end(), std::back_inserter(out), [](char c) { return !IsWildcard(c); });
    return out;
}

// The local index's rules, so that a cloud study answers a key as a retained one would.
bool CloudDicomQueryService::MatchesDicomPattern(const std::optional<std::string>& value, const std::optional<std::string>& pattern) {
    // Only the cloud's value is normalized here; the pattern goes to the matcher as it was
    // requested.
    return DicomKeyMatch::Matches(DicomKeyMatch::Kind::Text, Normalized(value), pattern);
}

// The requested key comes first here and the cloud's value second, the reverse of
// MatchesDicomPattern, so the arguments are swapped on the way to the matcher.
bool CloudDicomQueryService::MatchesStudyDate(const std::optional<std::string>& requested, const std::optional<std::string>& cloudDate) {
    return DicomKeyMatch::Matches(DicomKeyMatch::Kind::Date, Normalized(cloudDate), requested);
}

// A short name made only of ASCII letters, digits and underscores is taken as a code already and
// returned in upper case. Longer or spaced names are searched for known words: "Visual Field 24-2"
// gives OPV and "OCT Macula" gives OPT. Nothing is returned for a name that fits neither way.
std::optional<std::string> CloudDicomQueryService::NormalizeCloudModality(const std::optional<std::string>& modalityName) {
    const auto text = Normalized(modalityName);
    if (!text) {
        return std::nullopt;
    }
    const std::string upper = Text::ToUpper(*text);
    const bool isCode = upper.size() <= 8 && std::all_of(upper.begin(), upper.end(), [](char c) {
                            // isalnum is undefined for negative values, which a plain char above
                            // 0x7F can be; the range test also keeps such bytes out whatever the
                            // locale says.
                            const auto u = static_cast<unsigned char>(c);
                            return (u < 0x80 && std::isalnum(u)) || c == '_';
                        });
    if (isCode) return upper;
    if (Text::ContainsIgnoreCase(upper, "VISUAL FIELD")) return std::string("OPV");
    // Tested before the ophthalmic case, so that a name such as "Ophthalmic Tomography" gives OPT
    // and not the more general OP.
    if (Text::ContainsIgnoreCase(upper, "OCT") || Text::ContainsIgnoreCase(upper, "TOMOGRAPHY")) return std::string("OPT");
    if (Text::ContainsIgnoreCase(upper, "OPHTHALMIC")) return std::string("OP");
    return std::nullopt;
}

bool CloudDicomQueryService::MatchesCloudModality(const std::optional<std::string>& requested,
                                                  const std::optional<std::string>& cloudModalityName) {
    // Without a real key even an image whose modality name maps to no code is accepted; once a key
    // is given, such an image never matches.
    if (!NormalizeQueryValue(requested)) {
        return true;
    }
    const auto code = NormalizeCloudModality(cloudModalityName);
    return code && MatchesDicomPattern(code, requested);
}

std::optional<std::string> CloudDicomQueryService::BuildDicomPersonName(const Patient* patient) {
    return DicomPatientMetadata::BuildPersonName(patient, nullptr, false);
}

std::optional<std::string> CloudDicomQueryService::BuildPatientId(const Patient* patient) {
    return DicomPatientMetadata::BuildPatientId(patient, nullptr, std::nullopt);
}

// Compares the same built id and name that QueryStudiesAsync puts into its results, so a patient
// is matched on what the caller gets to see.
bool CloudDicomQueryService::MatchesPatient(const LocalDicomQueryCriteria& criteria, const Patient* patient) {
    return MatchesDicomPattern(BuildPatientId(patient), criteria.PatientId) &&
           MatchesDicomPattern(BuildDicomPersonName(patient), criteria.PatientName);
}

// Splits a DICOM person name for the cloud's patient search: "SMI*^JOHN^A" gives last name "SMI"
// and first name "JOHN", and what follows the second caret is dropped. The wildcards may go
// because MatchesPatient applies the full pattern to the patients found.
PatientNameParts CloudDicomQueryService::ParsePatientName(const std::optional<std::string>& patientName) {
    PatientNameParts parts;
    const auto name = NormalizeQueryValue(patientName);
    if (!name) {
        return parts;
    }
    const auto caret = name->find('^');
    // Without a caret the position is npos and substr takes the whole text as the last name; the
    // first name then stays unset.
    parts.LastName = RemoveWildcards(name->substr(0, caret));
    if (caret != std::string::npos) {
        const std::string rest = name->substr(caret + 1);
        parts.FirstName = RemoveWildcards(rest.substr(0, rest.find('^')));
    }
    return parts;
}

std::optional<std::string> CloudDicomQueryService::BuildStudyDate(const Img* image) {
    return VirtualDicomExportIdentityService::BuildStudyDate(image);
}

// The order of the tests is the ranking: a study gets the label of the best source found among its
// images. One with a downloadable original and a deferred PDF is "cloud-original-candidate".
std::string CloudDicomQueryService::BuildRetrieveAvailability(const CloudStudyProjection* projection) {
    if (!projection) return "metadata-only";
    if (projection->HasDownloadableDicomOriginal) return "cloud-original-candidate";
    if (projection->HasVirtualGeneratedCandidate) return "virtual-generated-candidate";
    if (projection->HasVirtualEncapsulatedPdfCandidate) return "virtual-encapsulated-pdf-candidate";
    if (projection->HasGeneratedDicomWrapCandidate) return "generated-dicom-candidate";
    if (projection->HasVirtualPdfDeferred) return "virtual-pdf-deferred";
    return "metadata-only";
}

bool CloudDicomQueryService::IsCandidateCloudImage(const Img* image) {
    return image && !image->Id.IsEmpty() && !image->IsHidden && !image->IsDirty;
}

// The URL is judged by its diagnostic state alone, without a request to it; a state other than
// these two counts as not downloadable.
bool CloudDicomQueryService::IsDownloadableCloudUrl(const std::optional<std::string>& url) {
    const std::string state = CloudHdUrl::GetCloudHdUrlDiagnosticState(url);
    return Text::EqualsIgnoreCase(state, "durable-http") || Text::EqualsIgnoreCase(state, "query-token-canonicalizable");
}

// Only the HD URL counts for an original, whereas a wrap candidate may also be fetched through
// ImgUrl.
bool CloudDicomQueryService::HasDownloadableDicomOriginal(const Img* image) {
    return image && Text::EqualsIgnoreCase(Text::Trim(image->FileType.value_or("")), "DCM") && IsDownloadableCloudUrl(image->HdImgUrl);
}

bool CloudDicomQueryService::IsSupportedGeneratedDicomPixelSource(const std::optional<std::string>& fileType) {
    const std::string type = Text::Trim(fileType.value_or(""));
    for (const char* t : {"JPG", "JPEG", "PNG", "BMP", "TIF", "TIFF"}) {
        if (Text::EqualsIgnoreCase(type, t)) return true;
    }
    return false;
}

bool CloudDicomQueryService::IsPotentialGeneratedDicomWrapCandidate(const Img* image) {
    if (!image || image->Id.IsEmpty()) {
        return false;
    }
    const std::string type = Text::ToUpper(Text::Trim(image->FileType.value_or("")));
    // DCM passes besides the bitmap types, so a DICOM image can be a wrap candidate too; PDF has
    // its own check in IsPotentialEncapsulatedPdfCandidate.
    if (type == "PDF" || (type != "DCM" && !IsSupportedGeneratedDicomPixelSource(type))) {
        return false;
    }
    return IsDownloadableCloudUrl(image->HdImgUrl) || IsDownloadableCloudUrl(image->ImgUrl);
}

bool CloudDicomQueryService::IsPotentialEncapsulatedPdfCandidate(const Img* image) {
    return image && !image->Id.IsEmpty() && Text::EqualsIgnoreCase(Text::Trim(image->FileType.value_or("")), "PDF") &&
           IsDownloadableCloudUrl(image->HdImgUrl);
}

// Counts how many of five identifying fields are filled, from 0 for a null patient to 5.
// RememberPatientContext uses it to choose between two versions of one patient.
int CloudDicomQueryService::PatientMetadataScore(const Patient* patient) {
    if (!patient) return 0;
    return (!Text::IsBlank(patient->EMRId) ? 1 : 0) + (!Text::IsBlank(patient->Lastname) ? 1 : 0) +
           (!Text::IsBlank(patient->Firstname) ? 1 : 0) + (patient->DOB != 0 ? 1 : 0) + (patient->Gender ? 1 : 0);
}

// ---- Caches

void CloudDicomQueryService::RememberPatientContext(const std::shared_ptr<Patient>& patient) {
    if (!patient || patient->Id().IsEmpty()) {
        return;
    }
    const Guid id = patient->Id();
    const int score = PatientMetadataScore(patient.get());
    std::lock_guard lock(sPatientContextCacheLock);
    // For a new id operator[] inserts a null pointer, which the test below fills at once while the
    // lock is still held.
    auto& stored = sPatientContextCache[id];
    // A version replaces the stored one only when it is more complete: a score of 4 displaces a 3,
    // while on equal scores the first stays. A sparse patient loaded later thus cannot push out a
    // fuller one.
    if (!stored || score > PatientMetadataScore(stored.get())) {
        stored = patient;
    }
}

std::shared_ptr<Patient> CloudDicomQueryService::GetRememberedPatientContext(const Guid& patientId) {
    if (patientId.IsEmpty()) {
        return nullptr;
    }
    std::lock_guard lock(sPatientContextCacheLock);
    const auto it = sPatientContextCache.find(patientId);
    // The caller shares the cached object, which stays alive for it even if the entry is replaced
    // or cleared afterwards.
    return it == sPatientContextCache.end() ? nullptr : it->second;
}

void CloudDicomQueryService::RememberCloudStudyPatient(const std::optional<std::string>& studyInstanceUid, const Guid& patientId) {
    const auto study = Normalized(studyInstanceUid);
    if (!study || patientId.IsEmpty()) {
        return;
    }
    std::lock_guard lock(sStudyPatientCacheLock);
    auto& ids = sStudyPatientCache[*study];
    // Every matching image of a study leads here, so the id is added only once; the list keeps the
    // order in which the patients were met.
    if (std::find(ids.begin(), ids.end(), patientId) == ids.end()) {
        ids.push_back(patientId);
    }
}

std::vector<Guid> CloudDicomQueryService::GetRememberedPatientIdsForStudy(const std::optional<std::string>& studyInstanceUid) {
    const auto study = Normalized(studyInstanceUid);
    if (!study) {
        return {};
    }
    std::lock_guard lock(sStudyPatientCacheLock);
    const auto it = sStudyPatientCache.find(*study);
    if (it == sStudyPatientCache.end()) {
        return {};
    }
    // The ids are copied while the lock is held, so the caller keeps no reference into a map that
    // another thread may change.
    std::vector<Guid> out;
    std::copy_if(it->second.begin(), it->second.end(), std::back_inserter(out), [](const Guid& g) { return !g.IsEmpty(); });
    return out;
}

void CloudDicomQueryService::ResetCachesForTesting() {
    {
        // The inner block ends this lock before the second one is taken, so the two are never held
        // together.
        std::lock_guard lock(sPatientContextCacheLock);
        sPatientContextCache.clear();
    }
    std::lock_guard lock(sStudyPatientCacheLock);
    sStudyPatientCache.clear();
}

// ---- Cloud calls

DicomImageIdentity CloudDicomQueryService::TryLoadDicomIdentityAsync(const Guid& imageId) {
    if (imageId.IsEmpty()) {
        return {};
    }
    try {
        return ApiService::Instance()->GetDicomImageIdentityAsync(imageId);
    } catch (const std::exception& e) {
        // The failure costs one image only: the identity returned carries no study UID, and
        // QueryStudiesAsync skips an image without one.
        App::AppendSupportDiagnosticAsync(
            std::string(kCategory),
            "stage=cloud-discovery-dicomtags-error imageId=" + imageId.ToString() + " detail=dicomtags-exception", &e);
        return {};
    }
}

void CloudDicomQueryService::AppendVirtualIdentityDiagnosticAsync(const std::optional<std::string>& stage, const Img* image,
                                                                  const VirtualDicomExportIdentity& identity,
                                                                  const std::optional<std::string>& detail) {
    auto orNone = [](const std::optional<std::string>& v) { return Normalized(v).value_or("(none)"); };
    std::string fileType = "(none)";
    // The type stated by the identity wins, then the image's own, then "(none)".
    if (auto t = Normalized(identity.FileType)) {
        fileType = *t;
    } else if (auto own = Normalized(image ? image->FileType : std::nullopt)) {
        fileType = *own;
    }
    std::string message = fmt::format(
        "stage={} imageId={} fileType={} studyInstanceUid={} seriesInstanceUid={} sopInstanceUid={} sopClassUid={}",
        Normalized(stage).value_or("virtual-identity"), image ? image->Id.ToString() : Guid().ToString(), fileType,
        orNone(identity.StudyInstanceUid), orNone(identity.SeriesInstanceUid), orNone(identity.SopInstanceUid),
        orNone(identity.SopClassUid));
    // The detail is appended as it stands, so callers pass it already in the key=value form of the
    // rest of the message.
    if (!Text::IsBlank(detail)) {
        message += " " + *detail;
    }
    App::AppendSupportDiagnosticAsync(std::string(kCategory), message);
}

std::vector<std::shared_ptr<Patient>> CloudDicomQueryService::LoadCandidatePatientsAsync(const LocalDicomQueryCriteria& criteria) {
    std::vector<std::shared_ptr<Patient>> out;
    const auto id = Normalized(criteria.PatientId);
    const auto name = Normalized(criteria.PatientName);
    // With an id or a name the cloud is searched for patients; with neither, the patients of the
    // recent activity are the candidates.
    if (id || name) {
        const auto parts = ParsePatientName(name);
        // An id with a wildcard is left out of the search and applied later by MatchesPatient,
        // which knows the pattern rules.
        const std::optional<std::string> emrId = ContainsWildcard(id) ? std::nullopt : id;
        try {
            for (const auto& p : ApiService::Instance()->LoadPatientsFromQueryAsync(parts.FirstName, parts.LastName, emrId,
                                                                                    App::aLocationId.Get())) {
                out.push_back(std::make_shared<Patient>(p));
            }
        } catch (const std::exception& e) {
            App::AppendSupportDiagnosticAsync(std::string(kCategory),
                                              std::string("stage=cloud-discovery-patient-search-error detail=patient-search-exception"), &e);
            // A failure gives no candidates at all rather than a partial list.
            out.clear();
        }
        return out;
    }
    try {
        std::vector<Guid> seen;
        for (const auto& p : ApiService::Instance()->LoadRecentActivity()) {
            const Guid pid = p.Id();
            // One patient may appear more than once in the activity. A repeat would use up a place
            // under MaxCandidatePatients and have its images loaded again.
            if (std::find(seen.begin(), seen.end(), pid) != seen.end()) {
                continue;
            }
            seen.push_back(pid);
            out.push_back(std::make_shared<Patient>(p));
        }
    } catch (const std::exception& e) {
        App::AppendSupportDiagnosticAsync(std::string(kCategory),
                                          std::string("stage=cloud-discovery-recent-error detail=recent-patient-exception"), &e);
        out.clear();
    }
    return out;
}

std::vector<LocalDicomQueryResult> CloudDicomQueryService::QueryStudiesAsync(const LocalDicomQueryCriteria* criteria,
                                                                             const std::vector<std::string>* excludedStudyInstanceUids,
                                                                             int32_t maxResults,
                                                                             const std::function<bool()>& stop) {
    std::vector<LocalDicomQueryResult> results;
    // An empty function means that the query is never stopped. The callback is polled at the start
    // and before each patient and image, not during a cloud call, and what was gathered until then
    // is still returned.
    const auto stopped = [&] { return stop && stop(); };
    if (!criteria || maxResults <= 0 || !App::aAuth0User.Get() || stopped()) {
        return results;
    }
    const auto candidates = LoadCandidatePatientsAsync(*criteria);
    std::map<std::string, CloudStudyProjection, IgnoreCaseLess> studies;
    IgnoreCaseStringSet excluded;
    if (excludedStudyInstanceUids) {
        for (const auto& uid : *excludedStudyInstanceUids) {
            if (!Text::IsBlank(uid)) excluded.insert(Text::Trim(uid));
        }
    }
    // Reaching maxResults ends the scan only when no study UID was requested. For a requested
    // study the scan goes on, as otherwise with maxResults of 1 its first image would end it and
    // the other instances would be missing from the count.
    const bool openStudy = Text::IsBlank(criteria->StudyInstanceUid);
    const auto full = [&] { return openStudy && studies.size() >= static_cast<size_t>(maxResults); };
    auto identityService = VirtualDicomExportIdentityService::Instance();

    int patientsSeen = 0;
    for (const auto& candidate : candidates) {
        // Candidates are counted as they are looked at, matching or not, which bounds the cloud
        // calls made for one query.
        if (patientsSeen++ >= MaxCandidatePatients || full() || stopped()) {
            break;
        }
        auto patient = DicomPatientMetadata::TryHydratePatientAsync(candidate, std::string(kCategory),
                                                                    std::string("cloud-discovery-patient-metadata-error"));
        // Remembered before the match is tested, so that a patient that fails these criteria is
        // still available from the cache.
        RememberPatientContext(patient);
        if (!patient || patient->Id().IsEmpty() || !MatchesPatient(*criteria, patient.get())) {
            continue;
        }
        ImgList images;
        try {
            images = ApiService::Instance()->LoadPatientImageActivityAsync(patient->Id());
        } catch (const std::exception& e) {
            App::AppendSupportDiagnosticAsync(std::string(kCategory),
                                              "stage=cloud-discovery-patient-images-error patientId=" + patient->Id().ToString() +
                                                  " detail=image-metadata-exception",
                                              &e);
            // Only this patient's images are lost; the query goes on with the next candidate.
            continue;
        }
        // Starts again for each patient and also counts the images that the filters below reject.
        int imagesSeen = 0;
        for (const auto& imagePtr : images) {
            if (imagesSeen++ >= MaxCandidateImagesPerPatient || full() || stopped()) {
                break;
            }
            const Img* image = imagePtr.get();
            // These checks need only the data already loaded, so they come before the identity
            // lookup, which for a DICOM image is a cloud call of its own.
            if (!IsCandidateCloudImage(image) || !MatchesStudyDate(criteria->StudyDate, BuildStudyDate(image)) ||
                !MatchesCloudModality(criteria->Modality, image->ModalityName)) {
                continue;
            }
            std::optional<std::string> studyUid, sopUid;
            // What this one image offers; the flags are merged into those of its study below.
            bool original = false, wrap = false, virtualBitmap = false, virtualPdf = false, pdfDeferred = false;
            if (Text::EqualsIgnoreCase(Text::Trim(image->FileType.value_or("")), "DCM")) {
                // A DICOM file has UIDs of its own, which the cloud is asked for. For other types
                // the identity service resolves them from the patient and the image.
                const auto identity = TryLoadDicomIdentityAsync(image->Id);
                studyUid = Normalized(identity.StudyInstanceUid);
                sopUid = Normalized(identity.SopInstanceUid);
                original = HasDownloadableDicomOriginal(image);
                // Without a SOP instance UID the image is no wrap candidate, though it can still
                // count as a downloadable original.
                wrap = sopUid.has_value() && IsPotentialGeneratedDicomWrapCandidate(image);
            } else {
                const auto identity = identityService->Resolve(patient.get(), image);
                switch (identity.Status) {
                case VirtualDicomExportIdentityStatus::GeneratedBitmapCandidate:
                    if (!IsPotentialGeneratedDicomWrapCandidate(image)) {
                        AppendVirtualIdentityDiagnosticAsync(std::string("virtual-generated-deferred"), image, identity,
                                                             std::string("detail=no-downloadable-pixel-source"));
                        // Within the switch, continue goes on to the next image, while break leads
                        // to the study handling below.
                        continue;
                    }
                    studyUid = Normalized(identity.StudyInstanceUid);
                    sopUid = Normalized(identity.SopInstanceUid);
                    virtualBitmap = true;
                    AppendVirtualIdentityDiagnosticAsync(std::string("virtual-generated-candidate"), image, identity,
                                                         std::string("detail=stable-native-bitmap-identity"));
                    break;
                case VirtualDicomExportIdentityStatus::EncapsulatedPdfCandidate:
                    studyUid = Normalized(identity.StudyInstanceUid);
                    sopUid = Normalized(identity.SopInstanceUid);
                    if (IsPotentialEncapsulatedPdfCandidate(image)) {
                        virtualPdf = true;
                        AppendVirtualIdentityDiagnosticAsync(std::string("virtual-encapsulated-pdf-candidate"), image, identity,
                                                             std::string("detail=stable-native-pdf-identity"));
                    } else {
                        // A deferred PDF still places its study in the answer; the label says so
                        // when no image of the study offers a better source.
                        pdfDeferred = true;
                        AppendVirtualIdentityDiagnosticAsync(std::string("virtual-pdf-deferred"), image, identity,
                                                             std::string("detail=no-downloadable-pdf-source"));
                    }
                    break;
                case VirtualDicomExportIdentityStatus::PdfDeferred:
                    studyUid = Normalized(identity.StudyInstanceUid);
                    sopUid = Normalized(identity.SopInstanceUid);
                    pdfDeferred = true;
                    AppendVirtualIdentityDiagnosticAsync(std::string("virtual-pdf-deferred"), image, identity,
                                                         std::string("detail=encapsulated-pdf-storage-not-implemented"));
                    break;
                default:
                    AppendVirtualIdentityDiagnosticAsync(std::string("virtual-native-unsupported"), image, identity,
                                                         "detail=" + Normalized(identity.UnsupportedReason).value_or("not-eligible"));
                    continue;
                }
            }
            // The excluded UIDs were trimmed when collected and are compared without regard to
            // case.
            if (!studyUid || excluded.count(*studyUid) || !MatchesDicomPattern(studyUid, criteria->StudyInstanceUid)) {
                continue;
            }
            // Comes after the study filters, so an excluded or unrequested study leaves no trace
            // in this cache.
            RememberCloudStudyPatient(studyUid, patient->Id());
            auto found = studies.find(*studyUid);
            // The first image that names a study fixes the patient id and name shown for it; later
            // images only add instances, flags and a missing date.
            if (found == studies.end()) {
                CloudStudyProjection projection;
                projection.StudyInstanceUid = studyUid;
                projection.PatientId = BuildPatientId(patient.get());
                projection.PatientName = BuildDicomPersonName(patient.get());
                projection.StudyDate = BuildStudyDate(image);
                found = studies.emplace(*studyUid, std::move(projection)).first;
            }
            auto& p = found->second;
            // Kept as a set, so an instance met twice is counted once.
            if (sopUid) p.SopInstanceUids.insert(*sopUid);
            p.HasDownloadableDicomOriginal |= original;
            p.HasGeneratedDicomWrapCandidate |= wrap;
            p.HasVirtualGeneratedCandidate |= virtualBitmap;
            p.HasVirtualEncapsulatedPdfCandidate |= virtualPdf;
            p.HasVirtualPdfDeferred |= pdfDeferred;
            // An earlier image may have had no date; the first later one that has a date supplies
            // it.
            if (!p.StudyDate) p.StudyDate = BuildStudyDate(image);
        }
    }

    // The pointers refer to the map's own entries and stay valid because the map is not changed
    // from here on.
    std::vector<const CloudStudyProjection*> ordered;
    for (const auto& [uid, projection] : studies) ordered.push_back(&projection);
    std::stable_sort(ordered.begin(), ordered.end(), [](const CloudStudyProjection* a, const CloudStudyProjection* b) {
        // Dates are compared as text and a missing one as an empty string, so undated studies come
        // first. Equal dates are settled by the study UID, which gives the same studies the same
        // order each time.
        const int byDate = CompareIgnoreCase(a->StudyDate.value_or(""), b->StudyDate.value_or(""));
        if (byDate != 0) return byDate < 0;
        return CompareIgnoreCase(a->StudyInstanceUid.value_or(""), b->StudyInstanceUid.value_or("")) < 0;
    });
    for (const auto* projection : ordered) {
        // The scan does not stop at maxResults when a study UID pattern was requested, so the map
        // may hold more studies than may be returned.
        if (results.size() >= static_cast<size_t>(maxResults)) {
            break;
        }
        LocalDicomQueryResult result;
        result.Level = LocalDicomQueryCriteria::QueryLevel::Study;
        result.PatientId = projection->PatientId;
        result.PatientName = projection->PatientName;
        result.StudyInstanceUid = projection->StudyInstanceUid;
        result.StudyDate = projection->StudyDate;
        result.ResultSource = "corlane-cloud";
        result.RetrieveAvailability = BuildRetrieveAvailability(projection);
        // Without a known SOP instance UID the count is left unset instead of being given as zero.
        // It covers the images that passed the filters, not necessarily the whole study.
        if (!projection->SopInstanceUids.empty()) {
            result.MatchingInstanceCount = static_cast<int32_t>(projection->SopInstanceUids.size());
        }
        results.push_back(std::move(result));
    }
    return results;
}

} // namespace TalWinRT
