#pragma once

#include "dicomhub/repository/LocalDicomIndexRecord.h"
#include "dicomhub/services/LocalDicomRetrieveCriteria.h"
#include "dicomhub/services/LocalDicomRetrieveInstance.h"

#include <functional>
#include <string>
#include <vector>

namespace TalWinRT {

// The back end of C-GET and C-MOVE: the retained instances that match and are on disk,
// one per SOP Instance UID, in order of study, series and instance number, completed from the cloud when cloud
// materialisation is switched on and the limit, when one is set, is not reached. Stateless.
class LocalDicomRetrieveService {
public:
    static LocalDicomRetrieveService& Instance();

    // Throws std::invalid_argument ("criteria") for null criteria; failures of the index
    // and of the cloud bridge reach the caller.
    std::vector<LocalDicomRetrieveInstance> ResolveAsync(const LocalDicomRetrieveCriteria* criteria);
    std::vector<LocalDicomRetrieveInstance> ResolveAsync(const LocalDicomRetrieveCriteria& criteria) {
        return ResolveAsync(&criteria);
    }

    static bool IsLocallyPresent(const LocalDicomIndexRecord* record);

    // Local files made from cloud images for the criteria, leaving out the excluded SOP
    // Instance UIDs (compared ignoring case), at most limit of them:
    // CloudDicomRetrieveMaterializationService unless replaced (tests).
    using CloudMaterialization = std::function<std::vector<LocalDicomRetrieveInstance>(
        const LocalDicomRetrieveCriteria& criteria, const std::vector<std::string>& excludedSopInstanceUids,
        int limit)>;
    // Null restores CloudDicomRetrieveMaterializationService.
    static void SetCloudMaterialization(CloudMaterialization materialization);

private:
    LocalDicomRetrieveService() = default;
};

} // namespace TalWinRT
