#pragma once

#include "cloud/api/DicomImageIdentity.h"
#include "dicomhub/export/VirtualDicomExportIdentity.h"
#include "dicomhub/repository/LocalDicomQueryCriteria.h"
#include "dicomhub/services/LocalDicomQueryResult.h"
#include "platform/runtime/Guid.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace TalWinRT {

class Img;
class Patient;

struct IgnoreCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using IgnoreCaseStringSet = std::set<std::string, IgnoreCaseLess>;

// One cloud study being assembled from the images that point to it.
struct CloudStudyProjection {
    std::optional<std::string> StudyInstanceUid;
    std::optional<std::string> PatientId;
    std::optional<std::string> PatientName;
    std::optional<std::string> StudyDate;
    bool HasDownloadableDicomOriginal = false;
    bool HasGeneratedDicomWrapCandidate = false;
    bool HasVirtualGeneratedCandidate = false;
    bool HasVirtualEncapsulatedPdfCandidate = false;
    bool HasVirtualPdfDeferred = false;
    IgnoreCaseStringSet SopInstanceUids;
};

struct PatientNameParts {
    std::optional<std::string> LastName;
    std::optional<std::string> FirstName;
};

// Widens a study-level C-FIND with studies that exist only in the cloud gallery, and
// remembers for the process which cloud patients were seen under which study, so that a
// later retrieve of such a study finds its patient again.
class CloudDicomQueryService {
public:
    static constexpr int MaxCandidatePatients = 12;
    static constexpr int MaxCandidateImagesPerPatient = 80;

    static std::shared_ptr<CloudDicomQueryService> Instance();

    // Study-level results of the cloud, none of excludedStudyInstanceUids (ignoring case).
    // Failures of one patient or image are logged and skipped; anything else propagates.
    // stop, when given, is read before each patient and image: once it says so, what was
    // found is returned.
    std::vector<LocalDicomQueryResult> QueryStudiesAsync(const LocalDicomQueryCriteria* criteria,
                                                         const std::vector<std::string>* excludedStudyInstanceUids,
                                                         int32_t maxResults, const std::function<bool()>& stop = {});
    DicomImageIdentity TryLoadDicomIdentityAsync(const Platform::Runtime::Guid& imageId);

    // ---- Process-wide memory, one lock per cache, never held across a wait
    void RememberPatientContext(const std::shared_ptr<Patient>& patient);
    std::shared_ptr<Patient> GetRememberedPatientContext(const Platform::Runtime::Guid& patientId);
    void RememberCloudStudyPatient(const std::optional<std::string>& studyInstanceUid, const Platform::Runtime::Guid& patientId);
    std::vector<Platform::Runtime::Guid> GetRememberedPatientIdsForStudy(const std::optional<std::string>& studyInstanceUid);
    // Forgets both caches (tests).
    static void ResetCachesForTesting();

    // ---- Pure helpers
    static std::optional<std::string> NormalizeQueryValue(const std::optional<std::string>& raw);
    static bool ContainsWildcard(const std::optional<std::string>& value);
    static std::optional<std::string> RemoveWildcards(const std::optional<std::string>& value);
    static bool MatchesDicomPattern(const std::optional<std::string>& value, const std::optional<std::string>& pattern);
    static bool MatchesPatient(const LocalDicomQueryCriteria& criteria, const Patient* patient);
    static bool MatchesStudyDate(const std::optional<std::string>& requested, const std::optional<std::string>& cloudDate);
    static bool MatchesCloudModality(const std::optional<std::string>& requested, const std::optional<std::string>& cloudModalityName);
    static std::optional<std::string> NormalizeCloudModality(const std::optional<std::string>& modalityName);
    static PatientNameParts ParsePatientName(const std::optional<std::string>& patientName);
    static std::optional<std::string> BuildStudyDate(const Img* image);
    static std::string BuildRetrieveAvailability(const CloudStudyProjection* projection);
    static std::optional<std::string> BuildDicomPersonName(const Patient* patient);
    static std::optional<std::string> BuildPatientId(const Patient* patient);
    static bool IsCandidateCloudImage(const Img* image);
    static bool HasDownloadableDicomOriginal(const Img* image);
    static bool IsDownloadableCloudUrl(const std::optional<std::string>& url);
    static bool IsPotentialGeneratedDicomWrapCandidate(const Img* image);
    static bool IsPotentialEncapsulatedPdfCandidate(const Img* image);
    static bool IsSupportedGeneratedDicomPixelSource(const std::optional<std::string>& fileType);
    static int PatientMetadataScore(const Patient* patient);

    void AppendVirtualIdentityDiagnosticAsync(const std::optional<std::string>& stage, const Img* image,
                                              const Dicomhub::Export::VirtualDicomExportIdentity& identity,
                                              const std::optional<std::string>& detail);

private:
    std::vector<std::shared_ptr<Patient>> LoadCandidatePatientsAsync(const LocalDicomQueryCriteria& criteria);

    static std::mutex sPatientContextCacheLock;
    static std::unordered_map<Platform::Runtime::Guid, std::shared_ptr<Patient>> sPatientContextCache;
    static std::mutex sStudyPatientCacheLock;
    static std::map<std::string, std::vector<Platform::Runtime::Guid>, IgnoreCaseLess> sStudyPatientCache;
};

} // namespace TalWinRT
