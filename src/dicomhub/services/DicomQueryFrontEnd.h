#pragma once

#include "dicomhub/network/DicomServiceHandler.h"
#include "dicomhub/repository/LocalDicomQueryCriteria.h"
#include "dicomhub/services/DicomServiceResponses.h"
#include "dicomhub/services/LocalDicomQueryResult.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DcmDataset;
class DcmItem;
class DcmTagKey;

namespace TalWinRT {

// The listener's C-FIND for the query/retrieve information models: the identifier, in
// UTF-8, becomes local query criteria, every match one pending response (FF01 when a key
// could not be matched), then Success. Every failure is an answer (C000) and a
// "DicomQuery" line.
class DicomQueryFrontEnd : public IDicomServiceHandler {
public:
    static constexpr const char* Category = "DicomQuery";

    bool Serve(const DicomServiceAssociation& association, T_DIMSE_Message& request) override;

    // Runs on the association's thread and waits for the back end.
    static BufferedCFindResponses OnCFindRequestAsync(DcmDataset* identifier);

    static bool TryBuildLocalQueryCriteria(DcmItem* identifier, std::optional<LocalDicomQueryCriteria>& criteria,
                                           std::string& failureDetail);
    static std::string BuildQueryFilterSummary(const LocalDicomQueryCriteria* criteria);
    static std::string GetQueryRetrieveLevelValue(LocalDicomQueryLevel level);
    static std::string BuildQueryResultSourceKey(const LocalDicomQueryResult* result);
    static std::string BuildQueryResultSourceSummary(const std::vector<LocalDicomQueryResult>& results);
    static std::unique_ptr<DcmDataset> BuildQueryResponseDataset(const LocalDicomQueryResult& result);
    // The same, with the required and unique keys of the result's level and each of
    // returnKeys: with the value the hub has, or empty.
    static std::unique_ptr<DcmDataset> BuildQueryResponseDataset(const LocalDicomQueryResult& result,
                                                                 const std::vector<DcmTagKey>& returnKeys);
    static void AddStringValue(DcmItem& dataset, const DcmTagKey& tag, const std::optional<std::string>& value);
    static void AddNullableIntValue(DcmItem& dataset, const DcmTagKey& tag, const std::optional<int32_t>& value);
    static std::optional<std::string> BuildInstanceAvailability(const LocalDicomQueryResult& result);
    static std::string BuildQueryDiagnosticMessage(const std::string& stage, const LocalDicomQueryCriteria* criteria,
                                                   const std::string& requestedKeys,
                                                   const std::optional<int>& matchCount,
                                                   const std::optional<std::string>& detail);
};

} // namespace TalWinRT
