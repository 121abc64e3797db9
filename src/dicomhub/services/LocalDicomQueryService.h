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
    std::vector<LocalDicomQueryResult> QueryAsync(const LocalDicomQueryCriteria* criteria);
    std::vector<LocalDicomQueryResult> QueryAsync(const LocalDicomQueryCriteria& criteria) {
        return QueryAsync(&criteria);
    }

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
