/*
 * Answers C-FIND requests from the local index and, when the local resolution asks for it, from
 * the cloud as well. Serve receives the identifier, OnCFindRequestAsync turns it into criteria and
 * then into a buffered list of responses, and that list is sent after the query has ended. The
 * MatchedKeys table ties both halves together: it fills the criteria and decides which keys with a
 * value count as unsupported. The dataset builders write the fixed keys first, then the requested
 * ones, and declare the character set last. No state is kept here between requests; the index and
 * the cloud asks are shared instances.
 */
#include "dicomhub/services/DicomQueryFrontEnd.h"

#include "appcore/App.h"
#include "dicomhub/repository/LocalDicomAnsweredIntakes.h"
#include "dicomhub/services/DicomCloudAsks.h"
#include "dicomhub/services/LocalDicomQueryService.h"
#include "extraction/DicomReader.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <chrono>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/dimse.h>

#include <array>
#include <climits>
#include <map>

namespace TalWinRT {

using Platform::Runtime::Text;

namespace {

// One half of a source key: absent or blank text becomes "unknown" and " a " becomes "a", so that
// spacing does not split one source into two counts.
std::string Key(const std::optional<std::string>& s) {
    return Text::IsBlank(s) ? std::string("unknown") : Text::Trim(*s);
}

// An answer without matches: the one response carries a final status and no dataset. Failures and
// cancellation are both answered this way.
std::vector<DicomFindResponse> OnlyStatus(uint16_t status) { return {DicomFindResponse{status, nullptr}}; }

void Log(const std::string& message, const std::exception* ex = nullptr) {
    App::AppendSupportDiagnosticAsync(DicomQueryFrontEnd::Category, message, ex);
}

// The whole value of a key, lists included, trimmed; nothing when absent or blank.
std::optional<std::string> KeyValue(DcmItem* identifier, const DcmTagKey& tag) {
    // The array form joins multiple values with a backslash, so "CT\MR" arrives whole; the plain
    // string getter would give "CT" alone. The search stays at the top level of the identifier.
    OFString value;
    if (!identifier || identifier->findAndGetOFStringArray(tag, value).bad()) {
        return std::nullopt;
    }
    std::string text = Text::Trim(std::string(value.c_str(), value.length()));
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

using CriteriaField = std::optional<std::string> LocalDicomQueryCriteria::*;

// The keys the index holds and matches, with the criteria field each one fills.
const std::vector<std::pair<DcmTagKey, CriteriaField>>& MatchedKeys() {
    // A key added here is matched and at the same time stops counting as unsupported, because
    // IsMatchedKey reads the same table. The names in BuildQueryFilterSummary are a separate list
    // and must be extended along with it, or the new filter is missing from the diagnostic lines.
    static const std::vector<std::pair<DcmTagKey, CriteriaField>> keys = {
        {DCM_PatientID, &LocalDicomQueryCriteria::PatientId},
        {DCM_PatientName, &LocalDicomQueryCriteria::PatientName},
        {DCM_StudyInstanceUID, &LocalDicomQueryCriteria::StudyInstanceUid},
        {DCM_SeriesInstanceUID, &LocalDicomQueryCriteria::SeriesInstanceUid},
        {DCM_SOPInstanceUID, &LocalDicomQueryCriteria::SopInstanceUid},
        {DCM_SOPClassUID, &LocalDicomQueryCriteria::SopClassUid},
        {DCM_StudyDate, &LocalDicomQueryCriteria::StudyDate},
        {DCM_Modality, &LocalDicomQueryCriteria::Modality},
        {DCM_StudyTime, &LocalDicomQueryCriteria::StudyTime},
        {DCM_AccessionNumber, &LocalDicomQueryCriteria::AccessionNumber},
        {DCM_StudyID, &LocalDicomQueryCriteria::StudyId},
        {DCM_StudyDescription, &LocalDicomQueryCriteria::StudyDescription},
        {DCM_PatientBirthDate, &LocalDicomQueryCriteria::PatientBirthDate},
        {DCM_PatientSex, &LocalDicomQueryCriteria::PatientSex},
        {DCM_SeriesDescription, &LocalDicomQueryCriteria::SeriesDescription},
        {DCM_SeriesNumber, &LocalDicomQueryCriteria::SeriesNumber},
        {DCM_InstanceNumber, &LocalDicomQueryCriteria::InstanceNumber},
        {DCM_ModalitiesInStudy, &LocalDicomQueryCriteria::ModalitiesInStudy},
    };
    return keys;
}

bool IsMatchedKey(const DcmTagKey& tag) {
    for (const auto& [key, field] : MatchedKeys()) {
        if (key == tag) return true;
    }
    return false;
}

// Keys that say how to answer rather than what to match.
bool IsControlKey(const DcmTagKey& tag) {
    // Group 0000 holds command elements and group 0002 file meta information; neither belongs to
    // the keys of an identifier. Keys accepted here are neither matched nor copied into the return
    // keys.
    return tag == DCM_QueryRetrieveLevel || tag == DCM_SpecificCharacterSet || tag == DCM_TimezoneOffsetFromUTC ||
           tag.getGroup() == 0x0000 || tag.getGroup() == 0x0002;
}

// A key that asks for matching: a value, or a sequence item that holds one.
bool HasMatchValue(DcmElement* element) {
    if (!element) return false;
    if (auto* sequence = dynamic_cast<DcmSequenceOfItems*>(element)) {
        // Items are searched recursively, so a value inside a nested sequence counts too. A
        // sequence whose item holds one filled element asks for matching; one with no items, or
        // with empty elements alone, just asks to be returned.
        for (unsigned long i = 0; i < sequence->card(); ++i) {
            DcmItem* item = sequence->getItem(i);
            for (unsigned long k = 0; item && k < item->card(); ++k) {
                if (HasMatchValue(item->getElement(k))) return true;
            }
        }
        return false;
    }
    OFString value;
    // The length is tested first, so an empty element is settled without reading it. A value that
    // cannot be read as text counts as no match value.
    return element->getLength() > 0 && element->getOFStringArray(value).good() && !Text::IsBlank(std::string(value.c_str()));
}

// The identifier with its texts in UTF-8, converted from the set it declares, so that it
// matches the index, which holds UTF-8.
std::unique_ptr<DcmDataset> IdentifierAsUtf8(DcmDataset& identifier) {
    // A deep copy, so the request itself keeps its bytes and its declared character set. Elements
    // that need no conversion, such as UIDs, dates and empty keys, are already right in the copy.
    auto converted = std::make_unique<DcmDataset>(identifier);
    std::vector<DcmTagKey> tags;
    for (unsigned long i = 0; i < identifier.card(); ++i) {
        DcmElement* element = identifier.getElement(i);
        if (element && element->isAffectedBySpecificCharacterSet() && element->getLength() > 0) {
            tags.push_back(element->getTag());
        }
    }
    if (tags.empty()) {
        // With no text to convert, the copy keeps the character set it declares; the walk over the
        // keys later skips that element as a control key.
        return converted;
    }
    const auto texts = DicomReader::CopyTextsAsUtf8(identifier, tags);
    for (const DcmTagKey& tag : tags) {
        DcmElement* element = nullptr;
        if (texts->findAndGetElement(tag, element).good() && element) {
            // The converted set owns its elements and insert takes ownership of what it is given,
            // hence the clone. The true argument replaces the element already in the copy; without
            // it the unconverted text would stay. A tag missing from the converted set keeps its
            // original value.
            converted->insert(OFstatic_cast(DcmElement*, element->clone()), true);
        }
    }
    // The texts are UTF-8 now, so the set declared by the requester no longer describes them.
    converted->findAndDeleteElement(DCM_SpecificCharacterSet);
    return converted;
}

// The values the hub can give for a key beyond the fixed ones of each level.
std::optional<std::string> ResultValue(const LocalDicomQueryResult& r, const DcmTagKey& tag) {
    // Reached for keys that ResponseKeys did not write. A key not listed here gives nothing and is
    // answered empty: SOPClassUID requested at study level, for example, comes back without a
    // value.
    if (tag == DCM_StudyTime) return r.StudyTime;
    if (tag == DCM_AccessionNumber) return r.AccessionNumber;
    if (tag == DCM_StudyID) return r.StudyId;
    if (tag == DCM_StudyDescription) return r.StudyDescription;
    if (tag == DCM_PatientBirthDate) return r.PatientBirthDate;
    if (tag == DCM_PatientSex) return r.PatientSex;
    if (tag == DCM_SeriesDescription) return r.SeriesDescription;
    if (tag == DCM_ModalitiesInStudy) return r.ModalitiesInStudy;
    if (tag == DCM_InstanceAvailability) {
        // BuildInstanceAvailability gives nothing for a result that is not from the cloud; when
        // the requester asks for the key, such a result is answered as ONLINE.
        return DicomQueryFrontEnd::BuildInstanceAvailability(r).value_or("ONLINE");
    }
    return std::nullopt;
}

// The required and unique keys of each level, answered even when the hub has no value.
std::vector<DcmTagKey> LevelKeys(LocalDicomQueryLevel level) {
    switch (level) {
    case LocalDicomQueryLevel::Patient: return {DCM_PatientName, DCM_PatientID};
    case LocalDicomQueryLevel::Study:
        return {DCM_StudyDate, DCM_StudyTime, DCM_AccessionNumber, DCM_PatientName, DCM_PatientID, DCM_StudyID,
                DCM_StudyInstanceUID};
    // Series and image answers identify their parents by UID; the patient keys are not forced in
    // at these levels, but ResponseKeys still writes them when the result has them.
    case LocalDicomQueryLevel::Series:
        return {DCM_StudyInstanceUID, DCM_Modality, DCM_SeriesNumber, DCM_SeriesInstanceUID};
    case LocalDicomQueryLevel::Image:
        return {DCM_StudyInstanceUID, DCM_SeriesInstanceUID, DCM_InstanceNumber, DCM_SOPInstanceUID};
    }
    // Reached by a value outside the enumeration: no key is forced in.
    return {};
}

} // namespace

// Used both for the answer's QueryRetrieveLevel and for the diagnostic lines. The four words must
// stay the same as those TryBuildLocalQueryCriteria accepts, so that an answer repeats the level
// that was asked for.
std::string DicomQueryFrontEnd::GetQueryRetrieveLevelValue(LocalDicomQueryLevel level) {
    switch (level) {
    case LocalDicomQueryLevel::Patient: return "PATIENT";
    case LocalDicomQueryLevel::Study: return "STUDY";
    case LocalDicomQueryLevel::Series: return "SERIES";
    case LocalDicomQueryLevel::Image: return "IMAGE";
    }
    return "UNKNOWN";
}

// On true, criteria holds a value and failureDetail is empty; on false, criteria is empty and
// failureDetail names the reason. Both outputs are cleared first, so nothing from an earlier call
// survives. An unknown level is the one reason for false: keys that are absent or blank simply
// filter nothing.
bool DicomQueryFrontEnd::TryBuildLocalQueryCriteria(DcmItem* identifier,
                                                    std::optional<LocalDicomQueryCriteria>& criteria,
                                                    std::string& failureDetail) {
    criteria.reset();
    failureDetail.clear();
    const auto level = DicomServiceResponses::GetOptionalDatasetValue(identifier, DCM_QueryRetrieveLevel);
    LocalDicomQueryCriteria c;
    // An absent level equals none of the four words, so it ends in the last branch just as an
    // unknown one does.
    if (level == "PATIENT") {
        c.Level = LocalDicomQueryLevel::Patient;
    } else if (level == "STUDY") {
        c.Level = LocalDicomQueryLevel::Study;
    } else if (level == "SERIES") {
        c.Level = LocalDicomQueryLevel::Series;
    } else if (level == "IMAGE") {
        c.Level = LocalDicomQueryLevel::Image;
    } else {
        failureDetail = "unsupported-query-level";
        return false;
    }
    for (const auto& [tag, field] : MatchedKeys()) {
        // All keys are read whatever the level is, so a study query that also carries a Modality
        // keeps it in its criteria. An absent or blank key leaves its field without a value.
        c.*field = KeyValue(identifier, tag);
    }
    // Every match is answered: a requester that sees Success takes the list as complete.
    c.MaxResults = INT32_MAX;
    // Assigned once everything is filled, so the caller cannot see half-built criteria.
    criteria = std::move(c);
    return true;
}

// Lists the names of the filters in use, not their values, so patient names and IDs from the
// criteria do not reach the diagnostic line. With a patient ID and a modality set the result is
// "PatientID,Modality", in table order rather than the order of the request.
std::string DicomQueryFrontEnd::BuildQueryFilterSummary(const LocalDicomQueryCriteria* criteria) {
    if (!criteria) {
        return "(none)";
    }
    // The entries point into criteria and are used within this call alone. The array's size must
    // equal the number of entries: a larger one would end in null pointers, which the loop
    // dereferences.
    const std::array<std::pair<const char*, const std::optional<std::string>*>, 18> fields = {{
        {"PatientID", &criteria->PatientId},
        {"PatientName", &criteria->PatientName},
        {"StudyInstanceUID", &criteria->StudyInstanceUid},
        {"SeriesInstanceUID", &criteria->SeriesInstanceUid},
        {"SOPInstanceUID", &criteria->SopInstanceUid},
        {"SOPClassUID", &criteria->SopClassUid},
        {"StudyDate", &criteria->StudyDate},
        {"Modality", &criteria->Modality},
        {"StudyTime", &criteria->StudyTime},
        {"AccessionNumber", &criteria->AccessionNumber},
        {"StudyID", &criteria->StudyId},
        {"StudyDescription", &criteria->StudyDescription},
        {"PatientBirthDate", &criteria->PatientBirthDate},
        {"PatientSex", &criteria->PatientSex},
        {"SeriesDescription", &criteria->SeriesDescription},
        {"SeriesNumber", &criteria->SeriesNumber},
        {"InstanceNumber", &criteria->InstanceNumber},
        {"ModalitiesInStudy", &criteria->ModalitiesInStudy},
    }};
    std::string summary;
    for (const auto& [name, value] : fields) {
        if (!Text::IsBlank(*value)) {
            summary += (summary.empty() ? "" : ",") + std::string(name);
        }
    }
    return summary.empty() ? "(none)" : summary;
}

// Joins where a result came from and how it can be retrieved, as "source/availability". A null
// result gives the same text as one with both values blank.
std::string DicomQueryFrontEnd::BuildQueryResultSourceKey(const LocalDicomQueryResult* result) {
    if (!result) {
        return "unknown/unknown";
    }
    return Key(result->ResultSource) + "/" + Key(result->RetrieveAvailability);
}

std::string DicomQueryFrontEnd::BuildQueryResultSourceSummary(const std::vector<LocalDicomQueryResult>& results) {
    if (results.empty()) {
        return "sources=(none)";
    }
    // The map sorts its keys, so the same results give the same text whatever their order. Two
    // results with key "a/b" and one with neither value give "sources=a/b=2,unknown/unknown=1".
    std::map<std::string, int> counts;
    for (const auto& r : results) {
        ++counts[BuildQueryResultSourceKey(&r)];
    }
    std::string summary;
    for (const auto& [key, count] : counts) {
        summary += (summary.empty() ? "" : ",") + key + "=" + std::to_string(count);
    }
    return "sources=" + summary;
}

// A blank value adds no element at all, rather than an empty one. The builder with return keys
// relies on this: it finds the gaps with tagExists and decides there between a value and an empty
// element.
void DicomQueryFrontEnd::AddStringValue(DcmItem& dataset, const DcmTagKey& tag,
                                        const std::optional<std::string>& value) {
    if (!Text::IsBlank(value)) {
        dataset.putAndInsertString(tag, value->c_str());
    }
}

// The numbers written through this are integer strings (IS) in DICOM, hence the decimal text. Zero
// is a real answer and is written as "0"; a missing number adds no element.
void DicomQueryFrontEnd::AddNullableIntValue(DcmItem& dataset, const DcmTagKey& tag,
                                             const std::optional<int32_t>& value) {
    if (value) {
        dataset.putAndInsertString(tag, std::to_string(*value).c_str());
    }
}

// Has three outcomes: nothing when the result is not from the cloud source, ONLINE when its
// availability is one of the listed words, and UNAVAILABLE otherwise. ASCII case does not matter
// in either comparison.
std::optional<std::string> DicomQueryFrontEnd::BuildInstanceAvailability(const LocalDicomQueryResult& result) {
    if (!result.ResultSource || !Text::EqualsIgnoreCaseAscii(Text::Trim(*result.ResultSource), "corlane-cloud")) {
        return std::nullopt;
    }
    // A new availability word that can be retrieved has to be added here, or cloud results
    // carrying it are announced as UNAVAILABLE.
    static const std::array<const char*, 8> online = {"cloud-original-candidate",
                                                      "virtual-generated-candidate",
                                                      "virtual-encapsulated-pdf-candidate",
                                                      "generated-dicom-candidate",
                                                      "cloud-materialized",
                                                      "generated-dicom",
                                                      "virtual-encapsulated-pdf-dicom",
                                                      "local-retained"};
    if (result.RetrieveAvailability) {
        for (const char* word : online) {
            if (Text::EqualsIgnoreCaseAscii(*result.RetrieveAvailability, word)) {
                return std::string("ONLINE");
            }
        }
    }
    // A cloud result with no availability, or with a word not in the list, ends here.
    return std::string("UNAVAILABLE");
}

namespace {

// The answer's fixed keys, before its character set is declared.
std::unique_ptr<DcmDataset> ResponseKeys(const LocalDicomQueryResult& result) {
    using F = DicomQueryFrontEnd;
    auto ds = std::make_unique<DcmDataset>();
    ds->putAndInsertString(DCM_QueryRetrieveLevel, F::GetQueryRetrieveLevelValue(result.Level).c_str());
    F::AddStringValue(*ds, DCM_PatientID, result.PatientId);
    F::AddStringValue(*ds, DCM_PatientName, result.PatientName);
    // Each level counts what lies below it: a patient its studies, series and instances, a study
    // its series and instances, a series its instances. A patient answer carries no study UID,
    // date or availability, since it stands for several studies.
    if (result.Level == LocalDicomQueryLevel::Patient) {
        F::AddNullableIntValue(*ds, DCM_NumberOfPatientRelatedStudies, result.MatchingStudyCount);
        F::AddNullableIntValue(*ds, DCM_NumberOfPatientRelatedSeries, result.MatchingSeriesCount);
        F::AddNullableIntValue(*ds, DCM_NumberOfPatientRelatedInstances, result.MatchingInstanceCount);
    } else {
        F::AddStringValue(*ds, DCM_StudyInstanceUID, result.StudyInstanceUid);
        F::AddStringValue(*ds, DCM_StudyDate, result.StudyDate);
        F::AddStringValue(*ds, DCM_InstanceAvailability, F::BuildInstanceAvailability(result));
        if (result.Level == LocalDicomQueryLevel::Study) {
            F::AddNullableIntValue(*ds, DCM_NumberOfStudyRelatedSeries, result.MatchingSeriesCount);
            F::AddNullableIntValue(*ds, DCM_NumberOfStudyRelatedInstances, result.MatchingInstanceCount);
        } else {
            // Series and image answers share these keys; the branch below adds the instance count
            // for a series, or the instance's own UIDs and number for an image.
            F::AddStringValue(*ds, DCM_SeriesInstanceUID, result.SeriesInstanceUid);
            F::AddStringValue(*ds, DCM_Modality, result.Modality);
            F::AddNullableIntValue(*ds, DCM_SeriesNumber, result.SeriesNumber);
            if (result.Level == LocalDicomQueryLevel::Series) {
                F::AddNullableIntValue(*ds, DCM_NumberOfSeriesRelatedInstances, result.MatchingInstanceCount);
            } else {
                F::AddStringValue(*ds, DCM_SOPInstanceUID, result.SopInstanceUid);
                F::AddStringValue(*ds, DCM_SOPClassUID, result.SopClassUid);
                F::AddNullableIntValue(*ds, DCM_InstanceNumber, result.InstanceNumber);
            }
        }
    }
    return ds;
}

} // namespace

std::unique_ptr<DcmDataset> DicomQueryFrontEnd::BuildQueryResponseDataset(const LocalDicomQueryResult& result) {
    // The declaration comes after the keys, because it concerns the texts the dataset holds by
    // then.
    auto ds = ResponseKeys(result);
    DicomServiceResponses::DeclareUtf8WhenNeeded(*ds);
    return ds;
}

std::unique_ptr<DcmDataset> DicomQueryFrontEnd::BuildQueryResponseDataset(const LocalDicomQueryResult& result,
                                                                      const std::vector<DcmTagKey>& returnKeys) {
    // The character set is declared once, when every key is in.
    auto ds = ResponseKeys(result);
    // The level's own keys come first and the requested ones after them. The same tag may appear
    // in both lists; the second occurrence is skipped below.
    std::vector<DcmTagKey> keys = LevelKeys(result.Level);
    keys.insert(keys.end(), returnKeys.begin(), returnKeys.end());
    for (const DcmTagKey& tag : keys) {
        // A key that ResponseKeys or an earlier turn has written stays as it is. Without this test
        // a requested PatientID would be replaced by an empty element, as ResultValue does not
        // know that tag.
        if (ds->tagExists(tag)) {
            continue;
        }
        const auto value = ResultValue(result, tag);
        if (!Text::IsBlank(value)) {
            ds->putAndInsertString(tag, value->c_str());
        } else {
            // An empty element tells the requester that the key was understood but has no value
            // here.
            ds->insertEmptyElement(tag);
        }
    }
    // A caller's returnKeys may name the character set, and the loop would then have inserted it
    // empty; removing it lets the declaration start afresh.
    ds->findAndDeleteElement(DCM_SpecificCharacterSet);
    DicomServiceResponses::DeclareUtf8WhenNeeded(*ds);
    return ds;
}

std::string DicomQueryFrontEnd::BuildQueryDiagnosticMessage(const std::string& stage,
                                                            const LocalDicomQueryCriteria* criteria,
                                                            const std::string& requestedKeys,
                                                            const std::optional<int>& matchCount,
                                                            const std::optional<std::string>& detail) {
    // Null criteria give "level=unknown filters=(none)". The match count appears when it is known,
    // so a line without it differs from one with "matchCount=0". A study query by patient ID
    // starts "stage=request level=STUDY filters=PatientID".
    std::string message = "stage=" + stage + " level=" +
                          (criteria ? GetQueryRetrieveLevelValue(criteria->Level) : std::string("unknown")) +
                          " filters=" + BuildQueryFilterSummary(criteria) +
                          " requestedKeys=" + (Text::IsBlank(requestedKeys) ? std::string("(none)") : requestedKeys);
    if (matchCount) {
        message += " matchCount=" + std::to_string(*matchCount);
    }
    message += " detail=" + (Text::IsBlank(detail) ? std::string("n/a") : *detail);
    return message;
}

BufferedCFindResponses DicomQueryFrontEnd::OnCFindRequestAsync(DcmDataset* request, Requester* requester) {
    // Taken from the request as it came, before conversion drops the character set element, so the
    // diagnostic lines show what the requester sent.
    const std::string requestedKeys = DicomServiceResponses::BuildRequestedKeyList(request);
    std::unique_ptr<DcmDataset> converted = request ? IdentifierAsUtf8(*request) : nullptr;
    DcmDataset* identifier = converted.get();
    // Keys the hub cannot match are answered with the warning status and left out, so a
    // requester knows its filter was not applied; the others come back, with values or
    // empty.
    std::vector<DcmTagKey> returnKeys;
    // One such key marks the whole query: all its pending responses then carry the warning status,
    // as the filter was ignored for each of them.
    bool unsupportedMatch = false;
    for (unsigned long i = 0; identifier && i < identifier->card(); ++i) {
        DcmElement* element = identifier->getElement(i);
        if (!element || IsControlKey(element->getTag())) {
            // The level and the character set are written by the dataset builders, so requested
            // copies of them are not returned as keys.
            continue;
        }
        const DcmTagKey tag = element->getTag();
        // Both conditions matter: an unknown key without a value merely asks to be returned and
        // stays in the list, while a matched key with a value is answered as usual.
        if (!IsMatchedKey(tag) && HasMatchValue(element)) {
            unsupportedMatch = true;
            continue;
        }
        returnKeys.push_back(tag);
    }
    std::optional<LocalDicomQueryCriteria> criteria;
    std::string failure;
    // A refused identifier leaves criteria empty, so the line below is built with null and has its
    // reason in the detail.
    if (!TryBuildLocalQueryCriteria(identifier, criteria, failure)) {
        Log(BuildQueryDiagnosticMessage("invalid-request", nullptr, requestedKeys, std::nullopt, failure));
        return BufferedCFindResponses(OnlyStatus(DicomServiceStatus::UnableToProcess));
    }
    Log(BuildQueryDiagnosticMessage("request", &*criteria, requestedKeys, std::nullopt, std::nullopt));
    LocalDicomQueryService::Resolution local;
    try {
        local = LocalDicomQueryService::Instance().QueryRetained(&*criteria);
    } catch (const std::exception& ex) {
        Log(BuildQueryDiagnosticMessage("error", &*criteria, requestedKeys, std::nullopt, "query-exception"), &ex);
        return BufferedCFindResponses(OnlyStatus(DicomServiceStatus::UnableToProcess));
    }
    std::vector<LocalDicomQueryResult> results;
    // Without a question for the cloud, the local resolution is completed with an empty cloud list
    // and no waiting takes place.
    if (!local.Ask) {
        results = LocalDicomQueryService::Complete(std::move(local), {});
    } else {
        // The cloud lists recent activity and up to a dozen patients' images in sequence: on
        // the association's thread that would outlast the requester's DIMSE time-out, which
        // ends its query as a failure while the hub goes on reading the practice's lists.
        auto heard = DicomRequesterInterjection::None;
        DicomCloudAsks::Outcome outcome{};
        // The ask can outlast this call after a cancel or a time-out. It therefore owns a copy of
        // the question, rather than a reference to local, which is moved from below and ends with
        // this function.
        auto cloud = DicomCloudAsks::Instance().RunBeside<std::vector<LocalDicomQueryResult>>(
            Category,
            [what = *local.Ask](const std::function<bool()>& stopped) {
                return LocalDicomQueryService::AskCloud(what, stopped);
            },
            [&] {
                // Without a requester nothing is polled and heard stays None, so this callback
                // does not end the wait early.
                if (requester && requester->Association) {
                    heard = DicomServiceResponses::PollRequester(*requester->Association, requester->MessageId);
                }
                return heard != DicomRequesterInterjection::None;
            },
            outcome);
        // heard changes only through a requester that was given, so requester is not null here.
        // What the requester did is looked at before the cloud's list: after a break or a cancel,
        // a list that has already arrived is not used.
        if (heard == DicomRequesterInterjection::Broken) {
            requester->Broken = true;
            Log(BuildQueryDiagnosticMessage("aborted", &*criteria, requestedKeys, std::nullopt, "association-lost"));
            // The empty list is not an answer to send; Serve sees Broken and returns before
            // sending.
            return BufferedCFindResponses();
        }
        if (heard == DicomRequesterInterjection::Cancel) {
            Log(BuildQueryDiagnosticMessage("cancelled", &*criteria, requestedKeys, std::nullopt, std::nullopt));
            return BufferedCFindResponses(OnlyStatus(DicomServiceStatus::Cancel));
        }
        if (cloud) {
            results = LocalDicomQueryService::Complete(std::move(local), std::move(*cloud));
        } else {
            // As when the cloud fails: the local matches are the whole answer.
            Log(BuildQueryDiagnosticMessage(
                "cloud-timeout", &*criteria, requestedKeys, static_cast<int>(local.Results.size()),
                "cloud-discovery-timed-out boundMs=" + std::to_string(DicomCloudAsks::Bound().count())));
            // The results are moved after the line above has read their count; in the other order
            // it would report the moved-from list.
            results = std::move(local.Results);
        }
    }
    std::vector<DicomFindResponse> responses;
    // One more than the matches, for the closing Success.
    responses.reserve(results.size() + 1);
    for (const auto& result : results) {
        // The standard C-FIND response has no count of the matches still to come.
        responses.push_back({unsupportedMatch ? DicomServiceStatus::PendingOptionalKeysNotSupported
                                              : DicomServiceStatus::Pending,
                             std::shared_ptr<DcmDataset>(BuildQueryResponseDataset(result, returnKeys))});
    }
    // Written before anything is sent, so the count tells the matches found, not those delivered.
    Log(BuildQueryDiagnosticMessage("completed", &*criteria, requestedKeys, static_cast<int>(results.size()),
                                    BuildQueryResultSourceSummary(results)));
    // The final status must come last, as it ends the C-FIND. A query without matches is answered
    // by this response alone.
    responses.push_back({DicomServiceStatus::Success, nullptr});
    return BufferedCFindResponses(std::move(responses));
}

// Returns false when the association failed or broke, otherwise what sending the responses
// returned. The wait for earlier instances comes before the query, or their rows could be missing
// from it; its bound is at least one second, so a time-out of 0 still waits up to 1 second.
bool DicomQueryFrontEnd::Serve(const DicomServiceAssociation& association, T_DIMSE_Message& request) {
    // Every instance answered Success before this request is in its answer, although its
    // row may still be on its way; waited for within the association's own bound.
    LocalDicomAnsweredIntakes::WaitForEarlier(std::chrono::seconds(std::max(1, association.DimseTimeoutSeconds)));
    std::unique_ptr<DcmDataset> identifier;
    switch (DicomServiceResponses::ReceiveRequestDataSet(association, request, identifier)) {
    case DicomServiceResponses::RequestDataSet::AssociationFailed: return false;
    case DicomServiceResponses::RequestDataSet::Refused:
        // The identifier arrived whole, so the association can go on with an answer.
        return DicomServiceResponses::SendFindResponses(
            association, request, BufferedCFindResponses(OnlyStatus(DicomServiceStatus::UnableToProcess)));
    case DicomServiceResponses::RequestDataSet::Received: break;
    }
    BufferedCFindResponses responses;
    // Points to the caller's association, which outlives this call, and carries the message ID by
    // which a C-CANCEL names the request it ends.
    Requester requester{&association, request.msg.CFindRQ.MessageID};
    try {
        responses = OnCFindRequestAsync(identifier.get(), &requester);
        // Checked before sending, because the responses are empty and the association can no
        // longer carry them.
        if (requester.Broken) {
            return false;
        }
    } catch (const std::exception& ex) {
        // Whatever went wrong, the requester gets an answer and the association goes on.
        App::AppendSupportDiagnosticAsync("DicomReceiver",
                                          std::string("DIMSE service request failed | detail=") + ex.what());
        // Replaces whatever was there, so the requester gets one failure status and no partial
        // list. Exceptions from the local query are already answered inside OnCFindRequestAsync;
        // this covers the other steps, such as conversion and building the datasets.
        responses = BufferedCFindResponses(OnlyStatus(DicomServiceStatus::UnableToProcess));
    }
    return DicomServiceResponses::SendFindResponses(association, request, responses);
}

// Acts on the shared instance that the static query method uses, so it stops asks whichever
// handler object started them.
void DicomQueryFrontEnd::StopBackgroundWork() { DicomCloudAsks::Instance().StopAll(); }

} // namespace TalWinRT
