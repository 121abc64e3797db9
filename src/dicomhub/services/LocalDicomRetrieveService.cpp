/*
 * Turns retrieve criteria into the list of files to send. ResolveRetained picks the present index
 * rows, one per SOP instance and in sending order, and works out which named UIDs remain
 * unanswered; AskCloud fetches those, and Complete appends them within the limit. ResolveAsync
 * runs the three in that order under a deadline. The only state kept here is the replaceable cloud
 * materialization, guarded by a mutex.
 */
#include "dicomhub/services/LocalDicomRetrieveService.h"

#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/services/CloudDicomRetrieveMaterializationService.h"
#include "dicomhub/services/DicomCloudAsks.h"
#include "dicomhub/services/DicomServiceResponses.h"
#include "dicomhub/services/LocalDicomQueryService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

namespace TalWinRT {

using Platform::Runtime::Text;

namespace {

std::mutex gMaterializationMutex;
LocalDicomRetrieveService::CloudMaterialization gMaterialization;

// A missing number counts as the highest, so a numbered row is preferred and sent before an
// unnumbered one.
int32_t NumberKey(const std::optional<int32_t>& n) { return n.value_or(INT32_MAX); }

// Which of two rows of one SOP Instance UID is kept: the lower instance number.
bool InstanceOrder(const LocalDicomIndexRecord& a, const LocalDicomIndexRecord& b) {
    return std::make_pair(NumberKey(a.InstanceNumber), Text::ToUpper(a.SopInstanceUid)) <
           std::make_pair(NumberKey(b.InstanceNumber), Text::ToUpper(b.SopInstanceUid));
}

// The order of sending: study by study, series by series (by series number), then by
// instance number, the way a viewer fills its series as they arrive.
bool SendingOrder(const LocalDicomIndexRecord& a, const LocalDicomIndexRecord& b) {
    const auto key = [](const LocalDicomIndexRecord& r) {
        // UIDs are compared as text, so study 1.10 comes before 1.9; what matters is that the
        // instances of a study and series stay together.
        return std::make_tuple(r.StudyInstanceUid, NumberKey(r.SeriesNumber), r.SeriesInstanceUid,
                               NumberKey(r.InstanceNumber), Text::ToUpper(r.SopInstanceUid));
    };
    return key(a) < key(b);
}

} // namespace

LocalDicomRetrieveService& LocalDicomRetrieveService::Instance() {
    static LocalDicomRetrieveService instance;
    return instance;
}

void LocalDicomRetrieveService::SetCloudMaterialization(CloudMaterialization materialization) {
    std::lock_guard lock(gMaterializationMutex);
    // An empty function brings back CloudDicomRetrieveMaterializationService, as AskCloud tests
    // for it.
    gMaterialization = std::move(materialization);
}

// Uses the query's own test, so retrieve and image-level query agree on which files are there.
bool LocalDicomRetrieveService::IsLocallyPresent(const LocalDicomIndexRecord* record) {
    return LocalDicomQueryService::IsLocallyPresent(record);
}

std::vector<LocalDicomRetrieveInstance>
LocalDicomRetrieveService::ResolveAsync(const LocalDicomRetrieveCriteria* criteria, const std::function<bool()>& stop) {
    Resolution resolution = ResolveRetained(criteria);
    std::vector<LocalDicomRetrieveInstance> cloud;
    if (resolution.Ask) {
        const auto deadline = std::chrono::steady_clock::now() + DicomCloudAsks::Bound();
        const auto stopAsk = [&] { return std::chrono::steady_clock::now() >= deadline || (stop && stop()); };
        // Stop is checked before the ask begins, so a request already cancelled starts no cloud
        // work and is answered with the retained instances.
        if (!stopAsk()) {
            cloud = AskCloud(*resolution.Ask, stopAsk);
        }
    }
    return Complete(std::move(resolution), std::move(cloud));
}

LocalDicomRetrieveService::Resolution LocalDicomRetrieveService::ResolveRetained(const LocalDicomRetrieveCriteria* criteria) {
    if (!criteria) {
        throw std::invalid_argument("criteria");
    }
    Resolution resolution;
    // Without a limit every match is sent: a retrieve cut short would still read as complete.
    const int max = criteria->MaxInstances >= 1 ? criteria->MaxInstances : INT32_MAX;
    resolution.Max = max;
    LocalDicomQueryCriteria query;
    // Image level whatever the retrieve level is, because files are sent one by one; the UIDs
    // alone narrow the rows.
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
        // Tested before the duplicates are settled, so a row whose file is gone cannot displace
        // one that can be sent.
        if (!IsLocallyPresent(&row)) {
            continue;
        }
        const std::string key = Text::ToUpper(row.SopInstanceUid);
        // Maps the folded UID to its place in kept. That place stays valid because kept only grows
        // or has entries overwritten until the sort.
        const auto [it, added] = bySop.emplace(key, kept.size());
        if (added) {
            kept.push_back(row);
        } else if (InstanceOrder(row, kept[it->second])) {
            // If a UID comes with instance number 7 and then 4, the second row replaces the first.
            // On a tie, or when the new row has no number, the earlier row stays.
            kept[it->second] = row;
        }
    }
    std::stable_sort(kept.begin(), kept.end(), SendingOrder);

    std::vector<LocalDicomRetrieveInstance>& instances = resolution.Instances;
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

    // Without a limit max is INT32_MAX, so in practice only a given limit ends the search here.
    if (!DicomConfigService::IsCloudQueryRetrieveMaterializationEnabled() || static_cast<int>(instances.size()) >= max) {
        return resolution;
    }
    CloudAsk ask;
    ask.Criteria = *criteria;
    // How many instances the cloud may add: a limit of 100 with 30 retained leaves 70.
    ask.Wanted = max - static_cast<int>(instances.size());
    std::set<std::string> seen;
    for (const auto& i : instances) {
        if (!Text::IsBlank(i.SopInstanceUid) && seen.insert(Text::ToUpper(*i.SopInstanceUid)).second) {
            ask.Excluded.push_back(*i.SopInstanceUid);
        }
    }
    // The cloud is asked only for what the hub did not answer: the named instances it
    // does not hold, else the named series (or studies) of which it holds nothing. All
    // of them go in one ask, so the practice's lists are read once per request.
    using CriteriaKey = std::optional<std::string> LocalDicomRetrieveCriteria::*;
    using InstanceKey = std::optional<std::string> LocalDicomRetrieveInstance::*;
    // From the most specific key to the least. The first one that is not blank decides what is
    // asked, and the loop stops there.
    const std::pair<CriteriaKey, InstanceKey> keys[] = {
        {&LocalDicomRetrieveCriteria::SopInstanceUid, &LocalDicomRetrieveInstance::SopInstanceUid},
        {&LocalDicomRetrieveCriteria::SeriesInstanceUid, &LocalDicomRetrieveInstance::SeriesInstanceUid},
        {&LocalDicomRetrieveCriteria::StudyInstanceUid, &LocalDicomRetrieveInstance::StudyInstanceUid}};
    for (const auto& [key, instanceKey] : keys) {
        const auto& value = criteria->*key;
        if (Text::IsBlank(value)) {
            continue;
        }
        std::set<std::string> answered;
        for (const auto& i : instances) {
            if (!Text::IsBlank(i.*instanceKey)) {
                answered.insert(Text::ToUpper(Text::Trim(*(i.*instanceKey))));
            }
        }
        std::set<std::string> missing;
        std::string list;
        // With "1.1\1.2\1.3" asked for and 1.2 held, the list becomes "1.1\1.3". Blank parts and
        // repeats are skipped, ignoring case.
        for (const auto& uid : DicomServiceResponses::SplitValues(*value)) {
            const std::string trimmed = Text::Trim(uid);
            if (!trimmed.empty() && !answered.count(Text::ToUpper(trimmed)) &&
                missing.insert(Text::ToUpper(trimmed)).second) {
                list += (list.empty() ? "" : "\\") + trimmed;
                ask.Unanswered.push_back(trimmed);
            }
        }
        // Every UID named by the deciding key is answered, so Ask stays unset and the cloud is not
        // contacted.
        if (list.empty()) {
            return resolution;
        }
        // Replaces the full list by the missing UIDs; the other criteria go along unchanged.
        // AskedKey tells AskCloud which field of an instance to check against them.
        ask.Criteria.*key = list;
        ask.AskedKey = instanceKey;
        ask.BySopInstance = key == &LocalDicomRetrieveCriteria::SopInstanceUid;
        break;
    }
    // Also reached when no UID was given at all; the criteria then go to the cloud unnarrowed.
    resolution.Ask = std::move(ask);
    return resolution;
}

std::vector<LocalDicomRetrieveInstance> LocalDicomRetrieveService::AskCloud(const CloudAsk& ask,
                                                                           const std::function<bool()>& stop) {
    CloudMaterialization materialization;
    {
        // The lock is held for the copy only, not during the transfer, which may take long.
        std::lock_guard lock(gMaterializationMutex);
        materialization = gMaterialization;
    }
    // An exception thrown here is not caught and passes through ResolveAsync to its caller.
    auto cloud = materialization ? materialization(ask.Criteria, ask.Excluded, ask.Wanted)
                                 : CloudDicomRetrieveMaterializationService::Instance()->ResolveAsync(
                                       &ask.Criteria, &ask.Excluded, ask.Wanted, stop);
    // Folded like the instance UIDs below, so a difference in case does not discard a wanted
    // instance.
    std::set<std::string> asked;
    for (const auto& uid : ask.Unanswered) {
        asked.insert(Text::ToUpper(uid));
    }
    // With AskedKey set, an instance whose field is blank or names another UID is dropped; without
    // it everything fetched is kept.
    std::vector<LocalDicomRetrieveInstance> kept;
    for (auto& c : cloud) {
        // Only what was asked for: an instance of a UID the hub answered is not sent twice.
        if (ask.AskedKey && (Text::IsBlank(c.*ask.AskedKey) || !asked.count(Text::ToUpper(Text::Trim(*(c.*ask.AskedKey)))))) {
            continue;
        }
        kept.push_back(std::move(c));
    }
    return kept;
}

std::vector<LocalDicomRetrieveInstance>
LocalDicomRetrieveService::Complete(Resolution resolution, std::vector<LocalDicomRetrieveInstance> cloud) {
    std::vector<LocalDicomRetrieveInstance> instances = std::move(resolution.Instances);
    std::set<std::string> seen;
    for (const auto& i : instances) {
        if (!Text::IsBlank(i.SopInstanceUid)) {
            seen.insert(Text::ToUpper(*i.SopInstanceUid));
        }
    }
    for (auto& c : cloud) {
        const std::string key = c.SopInstanceUid ? Text::ToUpper(*c.SopInstanceUid) : std::string();
        // insert both tests and records the UID, so a repeat within the cloud's own list is
        // dropped too. Instances without a UID share the empty key, so at most one of them is
        // added.
        if (!seen.insert(key).second) {
            continue; // a retained instance always wins
        }
        instances.push_back(std::move(c));
    }
    // Retained instances come first in the list, so cutting to Max removes cloud ones from the
    // end.
    if (static_cast<int>(instances.size()) > resolution.Max) {
        instances.resize(static_cast<size_t>(resolution.Max));
    }
    return instances;
}

} // namespace TalWinRT
