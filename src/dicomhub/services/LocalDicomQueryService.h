#pragma once

#include "dicomhub/repository/LocalDicomIndexRecord.h"
#include "dicomhub/repository/LocalDicomQueryCriteria.h"
#include "dicomhub/services/LocalDicomQueryResult.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

// The back end of the query/retrieve C-FIND: the retained instances that are on disk,
// folded into one result per patient, study, series or image, widened at study level by
// studies found in the cloud when cloud discovery is switched on. Stateless.
class LocalDicomQueryService {
public:
    static LocalDicomQueryService& Instance();

    // Throws std::invalid_argument ("criteria") for null criteria; failures of the index
    // reach the caller, failures of the cloud widening never do. At patient, study and
    // series level MaxResults limits the results of that level (every instance of a kept
    // group is counted); at image level it limits the instances.
    // The cloud is read within DicomCloudAsks::Bound and until stop, when given, says so.
    std::vector<LocalDicomQueryResult> QueryAsync(const LocalDicomQueryCriteria* criteria,
                                                  const std::function<bool()>& stop = {});
    std::vector<LocalDicomQueryResult> QueryAsync(const LocalDicomQueryCriteria& criteria) {
        return QueryAsync(&criteria);
    }

    // What the retained matches leave to the cloud: the criteria, the study UIDs already
    // answered and how many studies may still be added.
    struct CloudAsk {
        LocalDicomQueryCriteria Criteria;
        std::vector<std::string> Excluded;
        int Remaining = 0;
    };
    struct Resolution {
        std::vector<LocalDicomQueryResult> Results;
        // Set when the cloud is to be asked.
        std::optional<CloudAsk> Ask;
        int Max = 0;
    };
    // The three steps of QueryAsync, for a caller that asks the cloud on a thread of its
    // own: the retained matches and what is left to ask; the cloud's studies, read until
    // stop says so (a failure is logged and gives none); those appended after the retained
    // ones (a study already there is not added twice) within the limit.
    Resolution QueryRetained(const LocalDicomQueryCriteria* criteria);
    static std::vector<LocalDicomQueryResult> AskCloud(const CloudAsk& ask, const std::function<bool()>& stop);
    static std::vector<LocalDicomQueryResult> Complete(Resolution resolution, std::vector<LocalDicomQueryResult> cloud);

    // Retained, names a file that exists, and is not a wrapper the hub generated.
    static bool IsLocallyPresent(const LocalDicomIndexRecord* record);

    static std::vector<LocalDicomQueryResult> BuildPatientResults(const std::vector<LocalDicomIndexRecord>& records);
    static std::vector<LocalDicomQueryResult> BuildStudyResults(const std::vector<LocalDicomIndexRecord>& records);
    static std::vector<LocalDicomQueryResult> BuildSeriesResults(const std::vector<LocalDicomIndexRecord>& records);
    static std::vector<LocalDicomQueryResult> BuildImageResults(const std::vector<LocalDicomIndexRecord>& records);
    static std::string BuildPatientKey(const LocalDicomIndexRecord& record);
    static std::string NormalizeGroupValue(const std::optional<std::string>& value);

    // The cloud's studies for the criteria, leaving out the excluded study UIDs (compared
    // ignoring case), at most limit of them: CloudDicomQueryService unless replaced (tests).
    using CloudStudyDiscovery = std::function<std::vector<LocalDicomQueryResult>(
        const LocalDicomQueryCriteria& criteria, const std::vector<std::string>& excludedStudyInstanceUids, int limit)>;
    // Null restores CloudDicomQueryService.
    static void SetCloudStudyDiscovery(CloudStudyDiscovery discovery);

private:
    LocalDicomQueryService() = default;
};

} // namespace TalWinRT
