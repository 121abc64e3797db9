#pragma once

#include "dicomhub/network/DicomServiceHandler.h"
#include "dicomhub/repository/LocalDicomQueryCriteria.h"
#include "dicomhub/services/DicomServiceResponses.h"
#include "dicomhub/services/LocalDicomQueryResult.h"

#include <cstdint>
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
    // The cloud discoveries a cancelled or timed-out query left behind end, within a bound.
    void StopBackgroundWork() override;

    // The association of a C-FIND and its message ID: read while the cloud is asked.
    struct Requester {
        const DicomServiceAssociation* Association = nullptr;
        uint16_t MessageId = 0;
        // Set when the association broke meanwhile: nothing is to be sent.
        bool Broken = false;
    };

    // Runs on the association's thread and waits for the index. The cloud, when it is to be
    // asked, is asked beside it within DicomCloudAsks::Bound (past it the local matches are
    // answered alone, then Success), and the requester, when given, is read meanwhile: a
    // C-CANCEL answers Cancel at once, a broken association sets Broken.
    static BufferedCFindResponses OnCFindRequestAsync(DcmDataset* identifier, Requester* requester = nullptr);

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
