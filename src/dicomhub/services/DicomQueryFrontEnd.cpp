#include "dicomhub/services/DicomQueryFrontEnd.h"

#include "appcore/App.h"
#include "dicomhub/services/LocalDicomQueryService.h"
#include "platform/runtime/Text.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/dimse.h>

#include <array>
#include <map>

namespace TalWinRT {

using Platform::Runtime::Text;

namespace {

std::string Key(const std::optional<std::string>& s) {
    return Text::IsBlank(s) ? std::string("unknown") : Text::Trim(*s);
}

std::vector<DicomFindResponse> OnlyStatus(uint16_t status) { return {DicomFindResponse{status, nullptr}}; }

void Log(const std::string& message, const std::exception* ex = nullptr) {
    App::AppendSupportDiagnosticAsync(DicomQueryFrontEnd::Category, message, ex);
}

} // namespace

std::string DicomQueryFrontEnd::GetQueryRetrieveLevelValue(LocalDicomQueryLevel level) {
    switch (level) {
    case LocalDicomQueryLevel::Patient: return "PATIENT";
    case LocalDicomQueryLevel::Study: return "STUDY";
    case LocalDicomQueryLevel::Series: return "SERIES";
    case LocalDicomQueryLevel::Image: return "IMAGE";
    }
    return "UNKNOWN";
}

bool DicomQueryFrontEnd::TryBuildLocalQueryCriteria(DcmItem* identifier,
                                                    std::optional<LocalDicomQueryCriteria>& criteria,
                                                    std::string& failureDetail) {
    criteria.reset();
    failureDetail.clear();
    const auto level = DicomServiceResponses::GetOptionalDatasetValue(identifier, DCM_QueryRetrieveLevel);
    LocalDicomQueryCriteria c;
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
    const auto value = [&](const DcmTagKey& tag) {
        return DicomServiceResponses::GetOptionalDatasetValue(identifier, tag);
    };
    c.PatientId = value(DCM_PatientID);
    c.PatientName = value(DCM_PatientName);
    c.StudyInstanceUid = value(DCM_StudyInstanceUID);
    c.SeriesInstanceUid = value(DCM_SeriesInstanceUID);
    c.SopInstanceUid = value(DCM_SOPInstanceUID);
    c.SopClassUid = value(DCM_SOPClassUID);
    c.StudyDate = value(DCM_StudyDate);
    c.Modality = value(DCM_Modality);
    c.MaxResults = 200;
    criteria = std::move(c);
    return true;
}

std::string DicomQueryFrontEnd::BuildQueryFilterSummary(const LocalDicomQueryCriteria* criteria) {
    if (!criteria) {
        return "(none)";
    }
    const std::array<std::pair<const char*, const std::optional<std::string>*>, 8> fields = {{
        {"PatientID", &criteria->PatientId},
        {"PatientName", &criteria->PatientName},
        {"StudyInstanceUID", &criteria->StudyInstanceUid},
        {"SeriesInstanceUID", &criteria->SeriesInstanceUid},
        {"SOPInstanceUID", &criteria->SopInstanceUid},
        {"SOPClassUID", &criteria->SopClassUid},
        {"StudyDate", &criteria->StudyDate},
        {"Modality", &criteria->Modality},
    }};
    std::string summary;
    for (const auto& [name, value] : fields) {
        if (!Text::IsBlank(*value)) {
            summary += (summary.empty() ? "" : ",") + std::string(name);
        }
    }
    return summary.empty() ? "(none)" : summary;
}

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

void DicomQueryFrontEnd::AddStringValue(DcmItem& dataset, const DcmTagKey& tag,
                                        const std::optional<std::string>& value) {
    if (!Text::IsBlank(value)) {
        dataset.putAndInsertString(tag, value->c_str());
    }
}

void DicomQueryFrontEnd::AddNullableIntValue(DcmItem& dataset, const DcmTagKey& tag,
                                             const std::optional<int32_t>& value) {
    if (value) {
        dataset.putAndInsertString(tag, std::to_string(*value).c_str());
    }
}

std::optional<std::string> DicomQueryFrontEnd::BuildInstanceAvailability(const LocalDicomQueryResult& result) {
    if (!result.ResultSource || !Text::EqualsIgnoreCaseAscii(Text::Trim(*result.ResultSource), "corlane-cloud")) {
        return std::nullopt;
    }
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
    return std::string("UNAVAILABLE");
}

std::unique_ptr<DcmDataset> DicomQueryFrontEnd::BuildQueryResponseDataset(const LocalDicomQueryResult& result) {
    auto ds = std::make_unique<DcmDataset>();
    ds->putAndInsertString(DCM_QueryRetrieveLevel, GetQueryRetrieveLevelValue(result.Level).c_str());
    AddStringValue(*ds, DCM_PatientID, result.PatientId);
    AddStringValue(*ds, DCM_PatientName, result.PatientName);
    if (result.Level == LocalDicomQueryLevel::Patient) {
        AddNullableIntValue(*ds, DCM_NumberOfPatientRelatedStudies, result.MatchingStudyCount);
        AddNullableIntValue(*ds, DCM_NumberOfPatientRelatedSeries, result.MatchingSeriesCount);
        AddNullableIntValue(*ds, DCM_NumberOfPatientRelatedInstances, result.MatchingInstanceCount);
    } else {
        AddStringValue(*ds, DCM_StudyInstanceUID, result.StudyInstanceUid);
        AddStringValue(*ds, DCM_StudyDate, result.StudyDate);
        AddStringValue(*ds, DCM_InstanceAvailability, BuildInstanceAvailability(result));
        if (result.Level == LocalDicomQueryLevel::Study) {
            AddNullableIntValue(*ds, DCM_NumberOfStudyRelatedSeries, result.MatchingSeriesCount);
            AddNullableIntValue(*ds, DCM_NumberOfStudyRelatedInstances, result.MatchingInstanceCount);
        } else {
            AddStringValue(*ds, DCM_SeriesInstanceUID, result.SeriesInstanceUid);
            AddStringValue(*ds, DCM_Modality, result.Modality);
            AddNullableIntValue(*ds, DCM_SeriesNumber, result.SeriesNumber);
            if (result.Level == LocalDicomQueryLevel::Series) {
                AddNullableIntValue(*ds, DCM_NumberOfSeriesRelatedInstances, result.MatchingInstanceCount);
            } else {
                AddStringValue(*ds, DCM_SOPInstanceUID, result.SopInstanceUid);
                AddStringValue(*ds, DCM_SOPClassUID, result.SopClassUid);
                AddNullableIntValue(*ds, DCM_InstanceNumber, result.InstanceNumber);
            }
        }
    }
    DicomServiceResponses::DeclareUtf8WhenNeeded(*ds);
    return ds;
}

std::string DicomQueryFrontEnd::BuildQueryDiagnosticMessage(const std::string& stage,
                                                            const LocalDicomQueryCriteria* criteria,
                                                            const std::string& requestedKeys,
                                                            const std::optional<int>& matchCount,
                                                            const std::optional<std::string>& detail) {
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

BufferedCFindResponses DicomQueryFrontEnd::OnCFindRequestAsync(DcmDataset* identifier) {
    const std::string requestedKeys = DicomServiceResponses::BuildRequestedKeyList(identifier);
    std::optional<LocalDicomQueryCriteria> criteria;
    std::string failure;
    if (!TryBuildLocalQueryCriteria(identifier, criteria, failure)) {
        Log(BuildQueryDiagnosticMessage("invalid-request", nullptr, requestedKeys, std::nullopt, failure));
        return BufferedCFindResponses(OnlyStatus(DicomServiceStatus::UnableToProcess));
    }
    Log(BuildQueryDiagnosticMessage("request", &*criteria, requestedKeys, std::nullopt, std::nullopt));
    std::vector<LocalDicomQueryResult> results;
    try {
        results = LocalDicomQueryService::Instance().QueryAsync(&*criteria);
    } catch (const std::exception& ex) {
        Log(BuildQueryDiagnosticMessage("error", &*criteria, requestedKeys, std::nullopt, "query-exception"), &ex);
        return BufferedCFindResponses(OnlyStatus(DicomServiceStatus::UnableToProcess));
    }
    std::vector<DicomFindResponse> responses;
    responses.reserve(results.size() + 1);
    for (const auto& result : results) {
        // The standard C-FIND response has no count of the matches still to come.
        responses.push_back(
            {DicomServiceStatus::Pending, std::shared_ptr<DcmDataset>(BuildQueryResponseDataset(result))});
    }
    Log(BuildQueryDiagnosticMessage("completed", &*criteria, requestedKeys, static_cast<int>(results.size()),
                                    BuildQueryResultSourceSummary(results)));
    responses.push_back({DicomServiceStatus::Success, nullptr});
    return BufferedCFindResponses(std::move(responses));
}

bool DicomQueryFrontEnd::Serve(const DicomServiceAssociation& association, T_DIMSE_Message& request) {
    std::unique_ptr<DcmDataset> identifier;
    if (!DicomServiceResponses::ReceiveRequestDataSet(association, request, identifier)) {
        return false;
    }
    BufferedCFindResponses responses;
    try {
        responses = OnCFindRequestAsync(identifier.get());
    } catch (const std::exception& ex) {
        // Whatever went wrong, the requester gets an answer and the association goes on.
        App::AppendSupportDiagnosticAsync("DicomReceiver",
                                          std::string("DIMSE service request failed | detail=") + ex.what());
        responses = BufferedCFindResponses(OnlyStatus(DicomServiceStatus::UnableToProcess));
    }
    return DicomServiceResponses::SendFindResponses(association, request, responses);
}

} // namespace TalWinRT
