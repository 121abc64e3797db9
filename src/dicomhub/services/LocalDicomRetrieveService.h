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

    // Throws std::invalid_argument ("criteria") for null criteria; failures of the index
    // and of the cloud bridge reach the caller. The cloud is asked only for the UIDs the
    // retained instances did not answer, in one ask, read within DicomCloudAsks::Bound and
    // until stop, when given, says so.
    std::vector<LocalDicomRetrieveInstance> ResolveAsync(const LocalDicomRetrieveCriteria* criteria,
                                                         const std::function<bool()>& stop = {});
    std::vector<LocalDicomRetrieveInstance> ResolveAsync(const LocalDicomRetrieveCriteria& criteria) {
        return ResolveAsync(&criteria);
    }

    // What the retained instances leave to the cloud: the request narrowed to the UIDs of
    // one key (the named instances, else series, else studies) that found nothing here.
    struct CloudAsk {
        LocalDicomRetrieveCriteria Criteria;
        // The SOP Instance UIDs already resolved.
        std::vector<std::string> Excluded;
        int Wanted = 0;
        // The UIDs asked for, trimmed, in the request's order; SOP Instance UIDs when
        // BySopInstance, else those of series or studies.
        std::vector<std::string> Unanswered;
        bool BySopInstance = false;
        // The key of a cloud instance that must be one of Unanswered (none: any).
        std::optional<std::string> LocalDicomRetrieveInstance::*AskedKey = nullptr;
    };
    struct Resolution {
        std::vector<LocalDicomRetrieveInstance> Instances;
        // Set when the cloud is to be asked.
        std::optional<CloudAsk> Ask;
        int Max = 0;
    };
    // The three steps of ResolveAsync, for a caller that asks the cloud on a thread of its
    // own: the retained instances and what is left to ask; the cloud's instances of what
    // was asked, read until stop says so; those appended after the retained ones (a
    // retained instance wins) within the limit.
    Resolution ResolveRetained(const LocalDicomRetrieveCriteria* criteria);
    std::vector<LocalDicomRetrieveInstance> AskCloud(const CloudAsk& ask, const std::function<bool()>& stop);
    static std::vector<LocalDicomRetrieveInstance> Complete(Resolution resolution,
                                                            std::vector<LocalDicomRetrieveInstance> cloud);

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
