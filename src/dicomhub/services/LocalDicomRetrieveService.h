#pragma once

#include "dicomhub/repository/LocalDicomIndexRecord.h"
#include "dicomhub/services/LocalDicomRetrieveCriteria.h"
#include "dicomhub/services/LocalDicomRetrieveInstance.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace TalWinRT {

// The back end of C-GET and C-MOVE: the retained instances that match and are on disk,
// one per SOP Instance UID, in order of study, series and instance number, completed from the cloud when cloud
// materialisation is switched on, the limit, when one is set, is not reached, and some requested UID
// found nothing here. Stateless.
class LocalDicomRetrieveService {
public:
    static LocalDicomRetrieveService& Instance();

    // How long the cloud is read for one request; what it gave by then is sent.
    static constexpr std::chrono::seconds CloudResolutionBound{20};

    // Throws std::invalid_argument ("criteria") for null criteria; failures of the index
    // and of the cloud bridge reach the caller. The cloud is asked only for the UIDs the
    // retained instances did not answer, in one ask, read within CloudResolutionBound and
    // until stop, when given, says so.
    std::vector<LocalDicomRetrieveInstance> ResolveAsync(const LocalDicomRetrieveCriteria* criteria,
                                                         const std::function<bool()>& stop = {});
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
