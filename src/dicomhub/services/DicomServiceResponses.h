#pragma once

#include "dicomhub/network/DicomServiceHandler.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class DcmDataset;
class DcmItem;
class DcmTagKey;

namespace TalWinRT {

// DIMSE statuses the hub's query and retrieve services answer with, and their texts.
struct DicomServiceStatus {
    static constexpr uint16_t Success = 0x0000;
    static constexpr uint16_t Pending = 0xFF00;
    static constexpr uint16_t PendingOptionalKeysNotSupported = 0xFF01;
    static constexpr uint16_t Cancel = 0xFE00;
    static constexpr uint16_t SubOperationsCompleteWithFailures = 0xB000;
    static constexpr uint16_t UnableToPerformSubOperations = 0xA702;
    static constexpr uint16_t MoveDestinationUnknown = 0xA801;
    static constexpr uint16_t UnableToProcess = 0xC000;

    enum class State { Success, Pending, Cancel, Warning, Failure };
    static State StateOf(uint16_t status);
    static std::string Description(uint16_t status);
    // "Success" for a success or pending status; "<State> [<code as 4 hex digits>:
    // <description>]" otherwise, e.g. "Warning [b000: Sub-operations Complete - One or
    // more Failures]".
    static std::string Text(uint16_t status);
};

// One C-FIND response: its status and, for a pending one, the identifier it carries.
struct DicomFindResponse {
    uint16_t Status = DicomServiceStatus::Success;
    std::shared_ptr<DcmDataset> Identifier;
};

// One C-GET or C-MOVE response with the sub-operation counts it carries (absent counts
// are left out of the message).
struct DicomRetrieveResponse {
    uint16_t Status = DicomServiceStatus::Success;
    std::optional<uint16_t> Remaining;
    std::optional<uint16_t> Completed;
    std::optional<uint16_t> Failed;
    std::optional<uint16_t> Warning;
    // Sent as Error Comment (0000,0902) of a refusal.
    std::optional<std::string> ErrorComment;
    // Sent as Failed SOP Instance UID List (0008,0058) of a final C-MOVE Warning, Failure or
    // Cancel.
    std::vector<std::string> FailedSopInstanceUids;
};

// What a requester sent on its association while one of its operations was running.
enum class DicomRequesterInterjection { None, Cancel, Broken };

// A finished list of responses, walked once per enumeration. Every step completes at
// once: the work was done before the list was handed over.
template <class Response>
class BufferedDimseResponses {
public:
    BufferedDimseResponses() = default;
    explicit BufferedDimseResponses(std::vector<Response> responses) : _responses(std::move(responses)) {}

    // A fresh walk over the same list.
    BufferedDimseResponses GetAsyncEnumerator() const { return BufferedDimseResponses(_responses); }
    // Advances to the next response; false (and no current response) past the end.
    bool MoveNextAsync() {
        if (_index + 1 < static_cast<int>(_responses.size())) {
            ++_index;
            return true;
        }
        _index = static_cast<int>(_responses.size());
        return false;
    }
    // Null before the first step and past the end.
    const Response* Current() const {
        return _index >= 0 && _index < static_cast<int>(_responses.size()) ? &_responses[_index] : nullptr;
    }
    void DisposeAsync() {}

    const std::vector<Response>& Responses() const { return _responses; }

private:
    std::vector<Response> _responses;
    int _index = -1;
};

using BufferedCFindResponses = BufferedDimseResponses<DicomFindResponse>;
using BufferedCGetResponses = BufferedDimseResponses<DicomRetrieveResponse>;
using BufferedCMoveResponses = BufferedDimseResponses<DicomRetrieveResponse>;

// What the query, retrieve and worklist front ends share: reading the identifier and
// sending the buffered answers on the association.
class DicomServiceResponses {
public:
    DicomServiceResponses() = delete;

    // Nothing when the data set is missing or lacks the tag; else every value of the
    // element, each trimmed, blank ones left out, joined with a backslash; nothing when none
    // remains. Never throws.
    static std::optional<std::string> GetOptionalDatasetValue(DcmItem* dataset, const DcmTagKey& tag);
    // The values of such a text, each trimmed, blank ones left out.
    static std::vector<std::string> SplitValues(const std::string& value);

    // The keywords of the identifier's elements in data-set order (a tag the dictionary
    // does not know as "(gggg,eeee)"), joined with ","; "(none)" when there is nothing.
    static std::string BuildRequestedKeyList(DcmItem* dataset);

    // Declares Specific Character Set "ISO_IR 192" when a text value of the data set holds
    // a byte outside ASCII (our texts are UTF-8) and no character set is declared yet.
    static void DeclareUtf8WhenNeeded(DcmDataset& dataset);

    enum class RequestDataSet {
        Received,          // the data set, or null when none was announced
        Refused,           // received whole but refused by the structure check: the association is still usable
        AssociationFailed, // the association is unusable
    };
    // Receives the data set that follows a request command whose data-set type says one
    // comes; null when none was announced.
    static RequestDataSet ReceiveRequestDataSet(const DicomServiceAssociation& association,
                                                const T_DIMSE_Message& request, std::unique_ptr<DcmDataset>& dataset);

    // Send every response of the list, in order, on the request's presentation context.
    // False when a send failed (the association is then unusable). A C-CANCEL-RQ that
    // arrives before a pending C-FIND response ends the answer with one Cancel response.
    static bool SendFindResponses(const DicomServiceAssociation& association, const T_DIMSE_Message& request,
                                  const BufferedCFindResponses& responses);
    static bool SendRetrieveResponses(const DicomServiceAssociation& association, const T_DIMSE_Message& request,
                                      const BufferedDimseResponses<DicomRetrieveResponse>& responses);
    static bool SendRetrieveResponse(const DicomServiceAssociation& association, const T_DIMSE_Message& request,
                                     const DicomRetrieveResponse& response);

    // Reads, without waiting, the commands the requester has already sent: Cancel for a
    // C-CANCEL-RQ of the operation messageId; a late C-STORE-RSP (of a C-GET sub-operation
    // given up on) or a cancel of another operation is dropped; Broken when the receive
    // fails or anything else arrives (the association is then out of step).
    static DicomRequesterInterjection PollRequester(const DicomServiceAssociation& association, uint16_t messageId);
};

} // namespace TalWinRT
