/*
 * Answers a query in steps: QueryRetained reads index rows, drops those that do not count, folds
 * the rest into sorted results of the asked level and decides whether a cloud ask is left;
 * AskCloud runs that ask, and Complete appends its studies behind the retained ones. QueryAsync
 * chains the steps under a deadline, and a caller may run them itself in the same order. The state
 * shared between calls is the replaceable cloud discovery and the cache of wrapper verdicts, each
 * behind its own mutex. Sorting and grouping work on pointers into the row vector, which therefore
 * has to stay unchanged until the results are built.
 */
#include "dicomhub/services/LocalDicomQueryService.h"

#include "appcore/App.h"
#include "dicomhub/repository/DicomKeyMatch.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryKinds.h"
#include "dicomhub/repository/LocalDicomRetainedRecordClassifier.h"
#include "dicomhub/services/CloudDicomQueryService.h"
#include "dicomhub/services/DicomCloudAsks.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/Text.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

namespace TalWinRT {

using Platform::Runtime::Text;

namespace {

// Written by NewResult into ResultSource and RetrieveAvailability of every result built from index
// rows.
constexpr const char* kRetainedLocal = "retained-local";
constexpr const char* kLocalRetained = "local-retained";
// Limit used when the criteria give a MaxResults below 1.
constexpr int kDefaultMax = 200;

// Guards gDiscovery, which SetCloudStudyDiscovery may replace while another thread is in AskCloud.
std::mutex gDiscoveryMutex;
LocalDicomQueryService::CloudStudyDiscovery gDiscovery;

// Whether a retained file is a wrapper the hub generated, by file identity. Retained files
// are content-addressed and never rewritten in place, so the answer for one path, size and
// modification time holds; a query then opens only files it has not seen.
class WrapperVerdicts {
public:
    // The file exists as a regular file and is not a hub-generated wrapper.
    bool IsPresentOriginal(const LocalDicomIndexRecord& record) {
        // The file is looked up on every call and only the wrapper verdict is cached, so a file
        // deleted since the last query is noticed at once.
        struct stat st {};
        if (::stat(record.FilePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return false;
        }
        // Size and modification time down to the nanosecond are part of the key, so a different
        // file put at the same path gets a verdict of its own.
        const std::string key = record.FilePath + "|" + std::to_string(st.st_size) + "|" +
                                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        {
            // The lock covers only the lookup. The classification below runs without it, so other
            // threads are not held up by one file.
            std::lock_guard lock(mMutex);
            if (const auto it = mVerdicts.find(key); it != mVerdicts.end()) {
                return !it->second;
            }
        }
        // Two threads may both get here for the same new file. They reach the same verdict, and
        // emplace keeps the first one stored.
        const bool wrapper = LocalDicomRetainedRecordClassifier::IsGeneratedWrapper(&record);
        std::lock_guard lock(mMutex);
        // Bounds the memory of a long-running process. Entries of replaced or deleted files are
        // never removed singly, so the whole map is dropped and fills again, at the cost of
        // classifying files once more.
        if (mVerdicts.size() >= 200000) {
            mVerdicts.clear();
        }
        mVerdicts.emplace(key, wrapper);
        return !wrapper;
    }

private:
    std::mutex mMutex;
    std::unordered_map<std::string, bool> mVerdicts;
};

// One cache for the whole process, created on first use; the language makes that first creation
// thread-safe.
WrapperVerdicts& Verdicts() {
    static WrapperVerdicts verdicts;
    return verdicts;
}

// Ordinal comparison ignoring case; a missing text sorts as the empty one.
std::string Fold(const std::optional<std::string>& s) { return s ? Text::ToUpper(*s) : std::string(); }

// The sort keys of one row, folded once rather than in every comparison; looked up by the
// row's place in the records.
struct Keys {
    // Upper-cased copies; Series and Sop stay empty unless the constructor was asked for them.
    std::string PatientId, PatientName, StudyDate, Study, Series, Sop;
};
// Holds a pointer to the first record and finds a row's keys by its distance from there. The
// vector must outlive this object and must not grow, shrink or be reordered meanwhile.
class FoldedKeys {
public:
    // The series and SOP keys only when the level sorts by them.
    FoldedKeys(const std::vector<LocalDicomIndexRecord>& records, bool series, bool sop) : mFirst(records.data()) {
        mKeys.reserve(records.size());
        for (const auto& r : records) {
            mKeys.push_back(Keys{Fold(r.PatientId), Fold(r.PatientName), Fold(r.StudyDate),
                                 Text::ToUpper(r.StudyInstanceUid),
                                 series ? Text::ToUpper(r.SeriesInstanceUid) : std::string(),
                                 sop ? Text::ToUpper(r.SopInstanceUid) : std::string()});
        }
    }
    // The pointer must point into the vector given to the constructor: the record at index 3 gives
    // 3 and so mKeys[3]. A pointer to a copy of a record would give a meaningless index.
    const Keys& at(const LocalDicomIndexRecord* r) const { return mKeys[static_cast<size_t>(r - mFirst)]; }

private:
    const LocalDicomIndexRecord* mFirst;
    std::vector<Keys> mKeys;
};
FoldedKeys FoldAll(const std::vector<LocalDicomIndexRecord>& records, bool series = false, bool sop = false) {
    return FoldedKeys(records, series, sop);
}

// A stable sort of the results by a key computed once for each.
template <class KeyOf>
void StableSortBy(std::vector<LocalDicomQueryResult>& results, KeyOf keyOf) {
    using Key = decltype(keyOf(results.front()));
    // Each key is paired with the place of its result, so the sort moves small pairs instead of
    // whole results. Empty results are fine, as decltype does not evaluate front().
    std::vector<std::pair<Key, size_t>> keyed;
    keyed.reserve(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
        keyed.emplace_back(keyOf(results[i]), i);
    }
    // Compares the key alone and not the index; equal keys keep their earlier order because the
    // sort is stable.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LocalDicomQueryResult> sorted;
    sorted.reserve(results.size());
    for (const auto& [key, i] : keyed) {
        // Every index occurs exactly once in keyed, so no result is moved from twice.
        sorted.push_back(std::move(results[i]));
    }
    results = std::move(sorted);
}

// A missing number sorts last: 3, none, 1 become 1, 3, none.
int32_t NumberKey(const std::optional<int32_t>& n) { return n.value_or(INT32_MAX); }

// Counts the different non-blank values of one field, ignoring case, by sorting the folded values
// and measuring what unique leaves. For example "1.2a", "1.2A", "" and "1.3" count as 2.
int CountDistinct(const std::vector<const LocalDicomIndexRecord*>& group, std::string LocalDicomIndexRecord::*field) {
    std::vector<std::string> seen;
    seen.reserve(group.size());
    for (const auto* r : group) {
        const auto& v = r->*field;
        if (!Text::IsBlank(v)) {
            seen.push_back(Text::ToUpper(v));
        }
    }
    std::sort(seen.begin(), seen.end());
    return static_cast<int>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

// Lets the plain text fields of a record pass through NormalizeGroupValue, which takes an optional
// and handles blanks itself.
std::optional<std::string> AsOptional(const std::string& s) { return s; }

// Groups in order of first appearance.
template <class KeyOf>
std::vector<std::vector<const LocalDicomIndexRecord*>> GroupBy(const std::vector<LocalDicomIndexRecord>& records,
                                                               KeyOf keyOf) {
    // The groups hold pointers into records and not copies, so they are valid only as long as that
    // vector is left alone.
    std::vector<std::vector<const LocalDicomIndexRecord*>> groups;
    std::unordered_map<std::string, size_t> index;
    for (const auto& r : records) {
        const std::string key = Text::ToUpper(keyOf(r));
        // The position offered is that of a group about to be added. If the key is already known,
        // emplace leaves the map as it is and returns the older position, so the row joins the
        // existing group.
        const auto [it, added] = index.emplace(key, groups.size());
        if (added) {
            groups.emplace_back();
        }
        groups[it->second].push_back(&r);
    }
    return groups;
}

// CopyPatient, CopyStudy and CopySeries build on each other, each adding the fields of its level
// to those above it. A field added to one of them therefore shows up at every deeper level too.
void CopyPatient(const LocalDicomIndexRecord& r, LocalDicomQueryResult& result) {
    result.PatientId = r.PatientId;
    result.PatientName = r.PatientName;
    result.PatientBirthDate = r.PatientBirthDate;
    result.PatientSex = r.PatientSex;
}

void CopyStudy(const LocalDicomIndexRecord& r, LocalDicomQueryResult& result) {
    CopyPatient(r, result);
    result.StudyInstanceUid = r.StudyInstanceUid;
    result.StudyDate = r.StudyDate;
    result.StudyTime = r.StudyTime;
    result.AccessionNumber = r.AccessionNumber;
    result.StudyId = r.StudyId;
    result.StudyDescription = r.StudyDescription;
}

void CopySeries(const LocalDicomIndexRecord& r, LocalDicomQueryResult& result) {
    CopyStudy(r, result);
    result.SeriesInstanceUid = r.SeriesInstanceUid;
    result.Modality = r.Modality;
    result.SeriesNumber = r.SeriesNumber;
    result.SeriesDescription = r.SeriesDescription;
}

// Distinct modalities of the group in order of first appearance.
std::optional<std::string> Modalities(const std::vector<const LocalDicomIndexRecord*>& group) {
    std::string joined;
    std::set<std::string> seen;
    for (const auto* r : group) {
        // Compared trimmed and in upper case but written as first seen: "CT", "ct " and "MR" give
        // "CT\MR".
        if (!Text::IsBlank(r->Modality) && seen.insert(Text::ToUpper(Text::Trim(*r->Modality))).second) {
            joined += (joined.empty() ? "" : "\\") + Text::Trim(*r->Modality);
        }
    }
    // Null rather than an empty text when no row names a modality.
    return joined.empty() ? std::nullopt : std::optional<std::string>(joined);
}

// Cloud studies know the patient, the study UID and date and their images' modality. A
// key beyond those would be silently ignored for them while retained studies match it,
// so such a query stays local; so does a list of patients, which the patient search of
// the cloud cannot take.
bool CloudCanMatch(const LocalDicomQueryCriteria& c) {
    // A key counts as set only when DicomKeyMatch::Parse makes a match out of it, not merely
    // because the optional holds a text.
    const auto set = [](const std::optional<std::string>& v) { return DicomKeyMatch::Parse(DicomKeyMatch::Kind::Text, v).has_value(); };
    // The backslash separates the values of a multi-valued DICOM key, so one such character marks
    // a list.
    const auto list = [](const std::optional<std::string>& v) { return v && v->find('\\') != std::string::npos; };
    return !set(c.SopClassUid) && !set(c.SeriesInstanceUid) && !set(c.SopInstanceUid) && !set(c.StudyTime) &&
           !set(c.AccessionNumber) && !set(c.StudyId) && !set(c.StudyDescription) && !set(c.PatientBirthDate) &&
           !set(c.PatientSex) && !set(c.SeriesDescription) && !set(c.SeriesNumber) && !set(c.InstanceNumber) &&
           !set(c.ModalitiesInStudy) && !set(c.SourceWorkingName) && !list(c.PatientId) && !list(c.PatientName);
}

LocalDicomQueryResult NewResult(LocalDicomQueryLevel level) {
    LocalDicomQueryResult result;
    result.Level = level;
    result.ResultSource = kRetainedLocal;
    result.RetrieveAvailability = kLocalRetained;
    return result;
}

} // namespace

LocalDicomQueryService& LocalDicomQueryService::Instance() {
    static LocalDicomQueryService instance;
    return instance;
}

// Takes effect for asks that start later; one already running works on the copy it took.
void LocalDicomQueryService::SetCloudStudyDiscovery(CloudStudyDiscovery discovery) {
    std::lock_guard lock(gDiscoveryMutex);
    gDiscovery = std::move(discovery);
}

// The tests on the index row come first and the disk is touched last, so a null, unretained,
// wrapper or pathless record costs no file access.
bool LocalDicomQueryService::IsLocallyPresent(const LocalDicomIndexRecord* record) {
    return record && Text::EqualsIgnoreCase(record->RetentionState, LocalDicomRetentionStates::Retained) &&
           !record->GeneratedWrapper && !Text::IsBlank(record->FilePath) && Verdicts().IsPresentOriginal(*record);
}

// Null, empty and whitespace-only values all become "(null)", so rows lacking the value fall into
// one group instead of several.
std::string LocalDicomQueryService::NormalizeGroupValue(const std::optional<std::string>& value) {
    return Text::IsBlank(value) ? std::string("(null)") : Text::Trim(*value);
}

// Rows with the same key are one patient. Case is left as it is here because GroupBy folds it. An
// ID of "P1" without a name gives "P1|(null)".
std::string LocalDicomQueryService::BuildPatientKey(const LocalDicomIndexRecord& record) {
    const std::string id = NormalizeGroupValue(record.PatientId);
    const std::string name = NormalizeGroupValue(record.PatientName);
    // With neither ID nor name there is nothing to tell patients apart, so the study stands in for
    // the patient; otherwise all unidentified studies would merge into one patient.
    if (id == "(null)" && name == "(null)") {
        return "study:" + NormalizeGroupValue(AsOptional(record.StudyInstanceUid));
    }
    return id + "|" + name;
}

std::vector<LocalDicomQueryResult>
LocalDicomQueryService::BuildPatientResults(const std::vector<LocalDicomIndexRecord>& records) {
    std::vector<LocalDicomQueryResult> results;
    const auto k = FoldAll(records);
    for (auto& group : GroupBy(records, [](const LocalDicomIndexRecord& r) { return BuildPatientKey(r); })) {
        // A sorted copy picks the row that speaks for the group, so the result does not depend on
        // the order of the index rows. The first row wins, and a missing study date sorts before
        // any date.
        auto sorted = group;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const auto* a, const auto* b) {
            const Keys& x = k.at(a);
            const Keys& y = k.at(b);
            return std::tie(x.PatientId, x.PatientName, x.StudyDate, x.Study) <
                   std::tie(y.PatientId, y.PatientName, y.StudyDate, y.Study);
        });
        const auto* rep = sorted.front();
        auto result = NewResult(LocalDicomQueryLevel::Patient);
        CopyPatient(*rep, result);
        // Counts come from the whole group, not from the representative row; rows with a blank UID
        // are not counted.
        result.MatchingStudyCount = CountDistinct(group, &LocalDicomIndexRecord::StudyInstanceUid);
        result.MatchingSeriesCount = CountDistinct(group, &LocalDicomIndexRecord::SeriesInstanceUid);
        result.MatchingInstanceCount = CountDistinct(group, &LocalDicomIndexRecord::SopInstanceUid);
        results.push_back(std::move(result));
    }
    // GroupBy leaves the groups in order of appearance, so they are sorted here, before
    // QueryRetained cuts the list to the limit.
    StableSortBy(results, [](const LocalDicomQueryResult& r) { return std::make_pair(Fold(r.PatientId), Fold(r.PatientName)); });
    return results;
}

std::vector<LocalDicomQueryResult>
LocalDicomQueryService::BuildStudyResults(const std::vector<LocalDicomIndexRecord>& records) {
    std::vector<LocalDicomQueryResult> results;
    const auto k = FoldAll(records);
    // Rows without a study UID share the key "(null)" and form a single result.
    for (auto& group : GroupBy(records, [](const LocalDicomIndexRecord& r) {
             return NormalizeGroupValue(AsOptional(r.StudyInstanceUid));
         })) {
        auto sorted = group;
        // The row with the earliest study date supplies the patient and study fields, then the
        // lowest study UID and patient ID decide; a missing date counts as earliest.
        std::stable_sort(sorted.begin(), sorted.end(), [&](const auto* a, const auto* b) {
            const Keys& x = k.at(a);
            const Keys& y = k.at(b);
            return std::tie(x.StudyDate, x.Study, x.PatientId) < std::tie(y.StudyDate, y.Study, y.PatientId);
        });
        const auto* rep = sorted.front();
        auto result = NewResult(LocalDicomQueryLevel::Study);
        CopyStudy(*rep, result);
        // Takes the unsorted group, so the modalities follow the order of the index rows.
        result.ModalitiesInStudy = Modalities(group);
        result.MatchingSeriesCount = CountDistinct(group, &LocalDicomIndexRecord::SeriesInstanceUid);
        result.MatchingInstanceCount = CountDistinct(group, &LocalDicomIndexRecord::SopInstanceUid);
        results.push_back(std::move(result));
    }
    StableSortBy(results,
                 [](const LocalDicomQueryResult& r) { return std::make_pair(Fold(r.StudyDate), Fold(r.StudyInstanceUid)); });
    return results;
}

std::vector<LocalDicomQueryResult>
LocalDicomQueryService::BuildSeriesResults(const std::vector<LocalDicomIndexRecord>& records) {
    std::vector<LocalDicomQueryResult> results;
    // Series keys are needed for the sort below; SOP keys would only cost time and memory.
    const auto k = FoldAll(records, true, false);
    for (auto& group : GroupBy(records, [](const LocalDicomIndexRecord& r) {
             return NormalizeGroupValue(AsOptional(r.SeriesInstanceUid));
         })) {
        auto sorted = group;
        // std::cref makes make_tuple hold references, so the texts are not copied for each
        // comparison. NumberKey returns a temporary, which std::tie could not bind.
        std::stable_sort(sorted.begin(), sorted.end(), [&](const auto* a, const auto* b) {
            const Keys& x = k.at(a);
            const Keys& y = k.at(b);
            return std::make_tuple(std::cref(x.StudyDate), NumberKey(a->SeriesNumber), std::cref(x.Series)) <
                   std::make_tuple(std::cref(y.StudyDate), NumberKey(b->SeriesNumber), std::cref(y.Series));
        });
        const auto* rep = sorted.front();
        auto result = NewResult(LocalDicomQueryLevel::Series);
        CopySeries(*rep, result);
        result.MatchingInstanceCount = CountDistinct(group, &LocalDicomIndexRecord::SopInstanceUid);
        results.push_back(std::move(result));
    }
    StableSortBy(results, [](const LocalDicomQueryResult& r) {
        return std::make_tuple(Fold(r.StudyDate), NumberKey(r.SeriesNumber), Fold(r.SeriesInstanceUid));
    });
    return results;
}

std::vector<LocalDicomQueryResult>
LocalDicomQueryService::BuildImageResults(const std::vector<LocalDicomIndexRecord>& records) {
    // No grouping at this level: each row gives one result. Sorting the pointers first puts the
    // results in their final order, so no sort follows.
    std::vector<const LocalDicomIndexRecord*> sorted;
    for (const auto& r : records) {
        sorted.push_back(&r);
    }
    const auto k = FoldAll(records, false, true);
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto* a, const auto* b) {
        const Keys& x = k.at(a);
        const Keys& y = k.at(b);
        return std::make_tuple(std::cref(x.StudyDate), NumberKey(a->SeriesNumber), NumberKey(a->InstanceNumber),
                               std::cref(x.Sop)) < std::make_tuple(std::cref(y.StudyDate), NumberKey(b->SeriesNumber),
                                                                   NumberKey(b->InstanceNumber), std::cref(y.Sop));
    });
    std::vector<LocalDicomQueryResult> results;
    for (const auto* r : sorted) {
        auto result = NewResult(LocalDicomQueryLevel::Image);
        CopySeries(*r, result);
        result.SopInstanceUid = r->SopInstanceUid;
        result.SopClassUid = r->SopClassUid;
        result.InstanceNumber = r->InstanceNumber;
        // An image result stands for exactly one instance.
        result.MatchingInstanceCount = 1;
        results.push_back(std::move(result));
    }
    return results;
}

std::vector<LocalDicomQueryResult> LocalDicomQueryService::QueryAsync(const LocalDicomQueryCriteria* criteria,
                                                                      const std::function<bool()>& stop) {
    Resolution resolution = QueryRetained(criteria);
    std::vector<LocalDicomQueryResult> cloud;
    if (resolution.Ask) {
        // The bound starts after the retained query, so time spent on the index does not shorten
        // the cloud's share. The steady clock keeps it unaffected by changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + DicomCloudAsks::Bound();
        cloud = AskCloud(*resolution.Ask,
                         [&] { return std::chrono::steady_clock::now() >= deadline || (stop && stop()); });
    }
    return Complete(std::move(resolution), std::move(cloud));
}

LocalDicomQueryService::Resolution LocalDicomQueryService::QueryRetained(const LocalDicomQueryCriteria* criteria) {
    if (!criteria) {
        throw std::invalid_argument("criteria");
    }
    // A MaxResults of 0 or less gives 200, while 1 and above is taken as it is.
    const int max = criteria->MaxResults >= 1 ? criteria->MaxResults : kDefaultMax;
    const bool grouped = criteria->Level == LocalDicomQueryLevel::Patient ||
                         criteria->Level == LocalDicomQueryLevel::Study ||
                         criteria->Level == LocalDicomQueryLevel::Series;
    // A limit on instance rows would cut a group short and drop later groups while the
    // answer still says Success, so grouped levels read every matching row and limit the
    // groups instead.
    LocalDicomQueryCriteria indexCriteria = *criteria;
    indexCriteria.MaxResults = grouped ? INT32_MAX : max;
    // Grouped levels read only the keys they answer with.
    auto rows = grouped ? LocalDicomIndexStore::Instance()->QueryInstanceKeysAsync(indexCriteria)
                        : LocalDicomIndexStore::Instance()->QueryInstancesAsync(indexCriteria);
    // Grouped levels answer from the index alone: a query over thousands of studies must
    // not wait for a look at every file on the association's thread. Images, which a
    // requester fetches one by one, are still checked on disk.
    std::vector<LocalDicomIndexRecord> present = std::move(rows);
    // Both branches drop wrappers and rows without a file path; only the image branch goes on to
    // look at the file itself.
    std::erase_if(present, [grouped](const LocalDicomIndexRecord& row) {
        return !(grouped ? !row.GeneratedWrapper && !Text::IsBlank(row.FilePath) : IsLocallyPresent(&row));
    });
    std::vector<LocalDicomQueryResult> results;
    switch (criteria->Level) {
    case LocalDicomQueryLevel::Patient: results = BuildPatientResults(present); break;
    case LocalDicomQueryLevel::Study: results = BuildStudyResults(present); break;
    case LocalDicomQueryLevel::Series: results = BuildSeriesResults(present); break;
    case LocalDicomQueryLevel::Image: results = BuildImageResults(present); break;
    // An unknown level gives no results, no ask and a Max of 0, from which Complete makes an empty
    // answer.
    default: return {};
    }
    // The results are sorted by now, so the cut keeps the first ones in that order, and every kept
    // group still has its full counts.
    if (grouped && static_cast<int>(results.size()) > max) {
        results.resize(static_cast<size_t>(max));
    }
    Resolution resolution{std::move(results), std::nullopt, max};
    // Room left for cloud studies: a limit of 200 with 150 retained studies leaves 50, and a full
    // local answer leaves 0 and no ask.
    const int remaining = max - static_cast<int>(resolution.Results.size());
    // The cloud widens study queries only, and only when discovery is switched on, the keys are
    // ones it can match and there is room left.
    if (criteria->Level != LocalDicomQueryLevel::Study || !DicomConfigService::IsCloudQueryRetrieveDiscoveryEnabled() ||
        !Text::IsBlank(criteria->SopClassUid) || !CloudCanMatch(*criteria) || remaining <= 0) {
        return resolution;
    }
    CloudAsk ask{*criteria, {}, remaining};
    std::set<std::string> seen;
    for (const auto& r : resolution.Results) {
        // Listed once per study ignoring case, but in the spelling of the retained row.
        if (!Text::IsBlank(r.StudyInstanceUid) && seen.insert(Text::ToUpper(*r.StudyInstanceUid)).second) {
            ask.Excluded.push_back(*r.StudyInstanceUid);
        }
    }
    // A filled Ask is the signal to the caller that AskCloud is to be run.
    resolution.Ask = std::move(ask);
    return resolution;
}

std::vector<LocalDicomQueryResult> LocalDicomQueryService::AskCloud(const CloudAsk& ask,
                                                                    const std::function<bool()>& stop) {
    try {
        CloudStudyDiscovery discovery;
        {
            // Copied under the lock and called outside it, so a slow cloud never blocks
            // SetCloudStudyDiscovery or another query.
            std::lock_guard lock(gDiscoveryMutex);
            discovery = gDiscovery;
        }
        return discovery ? discovery(ask.Criteria, ask.Excluded, ask.Remaining)
                         : CloudDicomQueryService::Instance()->QueryStudiesAsync(&ask.Criteria, &ask.Excluded,
                                                                                 ask.Remaining, stop);
    } catch (const std::exception& ex) {
        App::AppendSupportDiagnosticAsync("DicomQuery", "stage=cloud-discovery-error detail=cloud-provider-exception",
                                          &ex);
    } catch (...) {
        App::AppendSupportDiagnosticAsync("DicomQuery", "stage=cloud-discovery-error detail=cloud-provider-exception");
    }
    // After a failure the cloud adds nothing, and the retained results still go out through
    // Complete.
    return {};
}

std::vector<LocalDicomQueryResult> LocalDicomQueryService::Complete(Resolution resolution,
                                                                    std::vector<LocalDicomQueryResult> cloud) {
    std::set<std::string> seen;
    for (const auto& r : resolution.Results) {
        if (!Text::IsBlank(r.StudyInstanceUid)) {
            seen.insert(Text::ToUpper(*r.StudyInstanceUid));
        }
    }
    // Moved only after the loop above has read the UIDs, since the move empties
    // resolution.Results.
    std::vector<LocalDicomQueryResult> combined = std::move(resolution.Results);
    for (auto& c : cloud) {
        // A cloud study the local answer already holds is not added twice.
        if (!Text::IsBlank(c.StudyInstanceUid) && seen.count(Text::ToUpper(*c.StudyInstanceUid))) {
            continue;
        }
        combined.push_back(std::move(c));
    }
    // Retained results stand in front, so the cut takes cloud studies first.
    if (static_cast<int>(combined.size()) > resolution.Max) {
        combined.resize(static_cast<size_t>(resolution.Max));
    }
    return combined;
}

} // namespace TalWinRT
