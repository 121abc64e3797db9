#include "dicomhub/services/LocalDicomRetrieveService.h"

#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/services/CloudDicomRetrieveMaterializationService.h"
#include "dicomhub/services/LocalDicomQueryService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace TalWinRT {

using Platform::Runtime::Text;

namespace {

constexpr int kDefaultMax = 200;

std::mutex gMaterializationMutex;
LocalDicomRetrieveService::CloudMaterialization gMaterialization;

int32_t NumberKey(const std::optional<int32_t>& n) { return n.value_or(INT32_MAX); }

bool InstanceOrder(const LocalDicomIndexRecord& a, const LocalDicomIndexRecord& b) {
    return std::make_pair(NumberKey(a.InstanceNumber), Text::ToUpper(a.SopInstanceUid)) <
           std::make_pair(NumberKey(b.InstanceNumber), Text::ToUpper(b.SopInstanceUid));
}

} // namespace

LocalDicomRetrieveService& LocalDicomRetrieveService::Instance() {
    static LocalDicomRetrieveService instance;
    return instance;
}

void LocalDicomRetrieveService::SetCloudMaterialization(CloudMaterialization materialization) {
    std::lock_guard lock(gMaterializationMutex);
    gMaterialization = std::move(materialization);
}

bool LocalDicomRetrieveService::IsLocallyPresent(const LocalDicomIndexRecord* record) {
    return LocalDicomQueryService::IsLocallyPresent(record);
}

std::vector<LocalDicomRetrieveInstance>
LocalDicomRetrieveService::ResolveAsync(const LocalDicomRetrieveCriteria* criteria) {
    if (!criteria) {
        throw std::invalid_argument("criteria");
    }
    const int max = criteria->MaxInstances >= 1 ? criteria->MaxInstances : kDefaultMax;
    LocalDicomQueryCriteria query;
    query.Level = LocalDicomQueryLevel::Image;
    query.StudyInstanceUid = criteria->StudyInstanceUid;
    query.SeriesInstanceUid = criteria->SeriesInstanceUid;
    query.SopInstanceUid = criteria->SopInstanceUid;
    query.SopClassUid = criteria->SopClassUid;
    query.MaxResults = max;
    const auto rows = LocalDicomIndexStore::Instance()->QueryInstancesAsync(query);

    // One row per SOP Instance UID (ignoring case): the lowest instance number wins.
    std::vector<LocalDicomIndexRecord> kept;
    std::unordered_map<std::string, size_t> bySop;
    for (const auto& row : rows) {
        if (!IsLocallyPresent(&row)) {
            continue;
        }
        const std::string key = Text::ToUpper(row.SopInstanceUid);
        const auto [it, added] = bySop.emplace(key, kept.size());
        if (added) {
            kept.push_back(row);
        } else if (InstanceOrder(row, kept[it->second])) {
            kept[it->second] = row;
        }
    }
    std::stable_sort(kept.begin(), kept.end(), InstanceOrder);

    std::vector<LocalDicomRetrieveInstance> instances;
    for (const auto& row : kept) {
        LocalDicomRetrieveInstance instance;
        instance.SopInstanceUid = row.SopInstanceUid;
        instance.StudyInstanceUid = row.StudyInstanceUid;
        instance.SeriesInstanceUid = row.SeriesInstanceUid;
        instance.SopClassUid = row.SopClassUid;
        instance.TransferSyntaxUid = row.TransferSyntaxUid;
        instance.FilePath = row.FilePath;
        instance.ContentSha256 = row.ContentSha256;
        instance.InstanceNumber = row.InstanceNumber;
        instance.ResultSource = "retained-local";
        instance.RetrieveAvailability = "local-retained";
        instance.MaterializationDetail = "retained-repository";
        instances.push_back(std::move(instance));
    }

    if (DicomConfigService::IsCloudQueryRetrieveMaterializationEnabled() && static_cast<int>(instances.size()) < max) {
        std::vector<std::string> excluded;
        std::set<std::string> seen;
        for (const auto& i : instances) {
            if (!Text::IsBlank(i.SopInstanceUid) && seen.insert(Text::ToUpper(*i.SopInstanceUid)).second) {
                excluded.push_back(*i.SopInstanceUid);
            }
        }
        CloudMaterialization materialization;
        {
            std::lock_guard lock(gMaterializationMutex);
            materialization = gMaterialization;
        }
        const int wanted = max - static_cast<int>(instances.size());
        auto cloud =
            materialization
                ? materialization(*criteria, excluded, wanted)
                : CloudDicomRetrieveMaterializationService::Instance()->ResolveAsync(criteria, &excluded, wanted);
        {
            for (auto& c : cloud) {
                const std::string key = c.SopInstanceUid ? Text::ToUpper(*c.SopInstanceUid) : std::string();
                if (!seen.insert(key).second) {
                    continue; // a retained instance always wins
                }
                instances.push_back(std::move(c));
            }
        }
    }
    if (static_cast<int>(instances.size()) > max) {
        instances.resize(static_cast<size_t>(max));
    }
    return instances;
}

} // namespace TalWinRT
