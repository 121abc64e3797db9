/*
 * Turns DIMSE statuses into states and texts, reads values out of request identifiers, and puts
 * the finished C-FIND, C-GET and C-MOVE answers on the wire. A front end receives the identifier
 * that follows a command, works out its whole list of responses, and hands that list to the
 * sending functions, which walk it in order and stop at the first failed send. The state computed
 * from a status steers the sending too: a pending C-FIND response first triggers a look at what
 * the requester has sent, and a retrieve answer carries failed UIDs only when it is neither
 * pending nor successful. Nothing is kept between calls; the association is the one thing they
 * share, so a false return or a Broken result must end its use.
 */
#include "dicomhub/services/DicomServiceResponses.h"

#include "appcore/App.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/runtime/Text.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <cstdio>
#include <cstring>

namespace TalWinRT {

using Platform::Runtime::Text;

// ================================================================ statuses

DicomServiceStatus::State DicomServiceStatus::StateOf(uint16_t status) {
    // The order of the tests is free because no status matches two of them. Whatever matches none
    // is a Failure, so an unfamiliar code is never taken for a success.
    if (status == Success) {
        return State::Success;
    }
    if (status == Pending || status == PendingOptionalKeysNotSupported) {
        return State::Pending;
    }
    if (status == Cancel) {
        return State::Cancel;
    }
    // The mask keeps the top hex digit, so the whole 0xBxxx range is a warning: 0xB007 & 0xF000
    // gives 0xB000. The three low codes are warnings that lie outside that range, while 0xA702
    // gives 0xA000 and falls through to Failure.
    if (status == 0x0001 || status == 0x0107 || status == 0x0116 || (status & 0xF000) == 0xB000) {
        return State::Warning;
    }
    return State::Failure;
}

// Exact codes are looked up first and the ranges only afterwards, so a code with its own wording
// keeps it: 0xA701 yields the text about the number of matches, while 0xA710 gets only the general
// "Out of Resources".
std::string DicomServiceStatus::Description(uint16_t status) {
    switch (status) {
    case Success: return "Success";
    case Pending: return "Pending";
    case PendingOptionalKeysNotSupported: return "Pending - Optional keys not supported";
    case Cancel: return "Cancel";
    case SubOperationsCompleteWithFailures: return "Sub-operations Complete - One or more Failures";
    case 0xB007: return "Data Set does not match SOP Class";
    case 0xB006: return "Elements Discarded";
    case UnableToPerformSubOperations: return "Out of Resources - Unable to perform sub-operations";
    case 0xA701: return "Out of Resources - Unable to calculate number of matches";
    case 0xA700: return "Out of Resources";
    case MoveDestinationUnknown: return "Move Destination unknown";
    case 0xA900: return "Identifier does not match SOP Class";
    case UnableToProcess: return "Unable to process";
    case 0x0110: return "Processing failure";
    case 0x0122: return "SOP Class not supported";
    case 0x0211: return "Unrecognized operation";
    case 0x0213: return "Resource limitation";
    default: break;
    }
    // Reached by 0xC001 to 0xCFFF only, since 0xC000 has its own case above.
    if ((status & 0xF000) == 0xC000) {
        return "Cannot understand";
    }
    if ((status & 0xFF00) == 0xA700) {
        return "Out of Resources";
    }
    return "Unknown";
}

// Cancel counts among the bracketed states here, so 0xFE00 gives "Cancel [fe00: Cancel]", and
// 0xA702 gives "Failure [a702: Out of Resources - Unable to perform sub-operations]".
std::string DicomServiceStatus::Text(uint16_t status) {
    const State state = StateOf(status);
    if (state == State::Success || state == State::Pending) {
        return Description(status);
    }
    const char* name = state == State::Warning ? "Warning" : state == State::Cancel ? "Cancel" : "Failure";
    // A 16-bit status prints as exactly four hex digits, five bytes with the terminator.
    char code[8];
    std::snprintf(code, sizeof code, "%04x", status);
    return std::string(name) + " [" + code + ": " + Description(status) + "]";
}

// ================================================================ identifiers

std::optional<std::string> DicomServiceResponses::GetOptionalDatasetValue(DcmItem* dataset, const DcmTagKey& tag) {
    if (!dataset) {
        return std::nullopt;
    }
    try {
        DcmElement* element = nullptr;
        // The element stays the property of the data set and must not be deleted. A zero-length
        // element, which a query uses to ask for a value to be returned, counts the same as a
        // missing one.
        if (dataset->findAndGetElement(tag, element).bad() || !element || element->getLength() == 0) {
            return std::nullopt;
        }
        // Every value counts: a list of UIDs names each instance it lists, not only the first.
        std::string text;
        const unsigned long count = element->getVM();
        for (unsigned long i = 0; i < count; ++i) {
            OFString value;
            // One unreadable value drops the whole result instead of returning a shortened list
            // that would pass for complete.
            if (element->getOFString(value, i).bad()) {
                return std::nullopt;
            }
            const std::string one = Text::Trim(std::string(value.c_str(), value.length()));
            if (one.empty()) {
                continue;
            }
            // The separator is added only once something has been kept, so skipped blanks leave no
            // empty slot: the values "1.2", " " and "3.4" become "1.2\3.4".
            text += (text.empty() ? "" : "\\") + one;
        }
        if (text.empty()) {
            return std::nullopt;
        }
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

// Reverses the joining done by GetOptionalDatasetValue. An empty text gives an empty vector, and
// duplicates and order are kept.
std::vector<std::string> DicomServiceResponses::SplitValues(const std::string& value) {
    std::vector<std::string> values;
    size_t start = 0;
    for (;;) {
        const size_t end = value.find('\\', start);
        // For "A\B" the first round takes one character from position 0 and the second takes the
        // rest from position 2. With a trailing backslash, start equals the length, which substr
        // accepts and answers with an empty piece that is then skipped.
        const std::string one = Text::Trim(value.substr(start, end == std::string::npos ? end : end - start));
        if (!one.empty()) {
            values.push_back(one);
        }
        if (end == std::string::npos) {
            return values;
        }
        start = end + 1;
    }
}

// Looks at the top level only: a sequence contributes its own keyword, not those of the elements
// inside its items. Only keywords are listed, never the values asked for.
std::string DicomServiceResponses::BuildRequestedKeyList(DcmItem* dataset) {
    if (!dataset) {
        return "(none)";
    }
    std::string keys;
    const unsigned long count = dataset->card();
    for (unsigned long i = 0; i < count; ++i) {
        DcmElement* element = dataset->getElement(i);
        if (!element) {
            continue;
        }
        DcmTag tag = element->getTag();
        std::string name;
        // The dictionary is global and shared between threads, and the entry found belongs to it.
        // The name is therefore copied into a string before the lock is released; the entry must
        // not be touched after rdunlock, and each path between the two calls has to reach the
        // unlock.
        const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
        const DcmDictEntry* entry = dictionary.findEntry(tag, tag.getPrivateCreator());
        if (entry && entry->getTagName()) {
            name = entry->getTagName();
        }
        dcmDataDict.rdunlock();
        // The fallback fits the buffer: "(0008,0052)" is eleven characters plus the terminator.
        if (name.empty() || name == DcmTag_ERROR_TagName) {
            char text[16];
            std::snprintf(text, sizeof text, "(%04x,%04x)", tag.getGroup(), tag.getElement());
            name = text;
        }
        name = Text::Trim(name);
        if (name.empty()) {
            continue;
        }
        if (!keys.empty()) {
            keys += ",";
        }
        keys += name;
    }
    return keys.empty() ? "(none)" : keys;
}

// Call it after the last text value has been inserted, since it judges only what the data set
// holds at that moment. A declared character set is left alone, even when it is a different one.
void DicomServiceResponses::DeclareUtf8WhenNeeded(DcmDataset& dataset) {
    if (dataset.tagExists(DCM_SpecificCharacterSet)) {
        return;
    }
    bool nonAscii = false;
    DcmStack stack;
    // With OFTrue the walk also enters sequence items, so a non-ASCII name nested in a sequence is
    // found too. The declaration itself is made once, at the top level.
    while (!nonAscii && dataset.nextObject(stack, OFTrue).good()) {
        // Elements that are not byte strings, such as numbers and sequences, fail the cast and are
        // skipped. The string read below still belongs to the element, so it is not freed.
        auto* element = dynamic_cast<DcmByteString*>(stack.top());
        if (!element) {
            continue;
        }
        char* value = nullptr;
        if (element->getString(value).good() && value) {
            for (const char* p = value; *p; ++p) {
                // The cast matters where char is signed: byte 0xC3 would otherwise compare as -61
                // and never reach 0x80.
                if (static_cast<unsigned char>(*p) >= 0x80) {
                    nonAscii = true;
                    break;
                }
            }
        }
    }
    if (nonAscii) {
        dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    }
}

// ================================================================ association

namespace {

// The message body is a union, so CommandField has to choose the member before its DataSetType can
// be read. A new request type that carries a data set needs a case here, or ReceiveRequestDataSet
// will leave its bytes unread on the association.
bool AnnouncesDataSet(const T_DIMSE_Message& msg) {
    switch (msg.CommandField) {
    case DIMSE_C_FIND_RQ: return msg.msg.CFindRQ.DataSetType != DIMSE_DATASET_NULL;
    case DIMSE_C_GET_RQ: return msg.msg.CGetRQ.DataSetType != DIMSE_DATASET_NULL;
    case DIMSE_C_MOVE_RQ: return msg.msg.CMoveRQ.DataSetType != DIMSE_DATASET_NULL;
    case DIMSE_N_ACTION_RQ: return msg.msg.NActionRQ.DataSetType != DIMSE_DATASET_NULL;
    default: return false;
    }
}

} // namespace

// Callers must go by the returned value and not by the pointer alone: Received with a null data
// set is the normal outcome when the command announced none.
DicomServiceResponses::RequestDataSet DicomServiceResponses::ReceiveRequestDataSet(
    const DicomServiceAssociation& association, const T_DIMSE_Message& request, std::unique_ptr<DcmDataset>& dataset) {
    dataset.reset();
    if (!AnnouncesDataSet(request)) {
        return RequestDataSet::Received;
    }
    T_ASC_PresentationContextID presId = 0;
    DcmDataset* data = nullptr;
    const OFCondition cond = Platform::Imaging::ReceiveCheckedDataSet(
        association.Association, DIMSE_NONBLOCKING, association.DimseTimeoutSeconds, &presId, &data);
    // Ownership is taken before the condition is examined, so whatever the receive allocated is
    // freed on the failing paths as well.
    dataset.reset(data);
    // Tested ahead of the plain good-or-bad check, because a refusal leaves the association able
    // to carry an answer while other errors do not.
    if (Platform::Imaging::IsStructureRefusal(cond)) {
        App::AppendSupportDiagnosticAsync("DicomServices", std::string("stage=request-data-set-refused detail=") +
                                                               cond.text());
        return RequestDataSet::Refused;
    }
    return cond.good() ? RequestDataSet::Received : RequestDataSet::AssociationFailed;
}

// Empties the queue instead of stopping at the first command, so a cancel that sits behind a late
// C-STORE response is still found. Broken outranks a cancel already seen, because an association
// out of step cannot carry the Cancel answer either.
DicomRequesterInterjection DicomServiceResponses::PollRequester(const DicomServiceAssociation& association,
                                                                uint16_t messageId) {
    DicomRequesterInterjection seen = DicomRequesterInterjection::None;
    // A zero time-out makes this a pure check; only once data has begun to arrive does the receive
    // below wait, for at most the DIMSE time-out at a time.
    while (ASC_dataWaiting(association.Association, 0)) {
        T_DIMSE_Message msg;
        std::memset(&msg, 0, sizeof msg);
        T_ASC_PresentationContextID presId = 0;
        DcmDataset* statusDetail = nullptr;
        const OFCondition cond = DIMSE_receiveCommand(association.Association, DIMSE_NONBLOCKING,
                                                      association.DimseTimeoutSeconds, &presId, &msg, &statusDetail);
        // The caller of DIMSE_receiveCommand owns the status detail; it is not used here, and
        // deleting null is harmless.
        delete statusDetail;
        if (cond.bad()) {
            return DicomRequesterInterjection::Broken;
        }
        if (msg.CommandField == DIMSE_C_CANCEL_RQ) {
            // Message IDs tie a cancel to its operation: while message 7 is being answered, a
            // cancel for message 5 is read and dropped.
            if (msg.msg.CCancelRQ.MessageIDBeingRespondedTo == messageId) {
                seen = DicomRequesterInterjection::Cancel;
            }
        } else if (msg.CommandField != DIMSE_C_STORE_RSP) {
            return DicomRequesterInterjection::Broken;
        }
    }
    return seen;
}

bool DicomServiceResponses::SendFindResponses(const DicomServiceAssociation& association,
                                              const T_DIMSE_Message& request, const BufferedCFindResponses& responses) {
    const T_DIMSE_C_FindRQ& rq = request.msg.CFindRQ;
    // Builds each response from zeroed memory, so that optional fields stay unset unless opts
    // names them. DataSetType must agree with the identifier passed, as the peer uses it to decide
    // whether to read on for a data set.
    const auto send = [&](uint16_t status, DcmDataset* identifier) {
        T_DIMSE_C_FindRSP rsp;
        std::memset(&rsp, 0, sizeof rsp);
        rsp.MessageIDBeingRespondedTo = rq.MessageID;
        OFStandard::strlcpy(rsp.AffectedSOPClassUID, rq.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
        rsp.opts = O_FIND_AFFECTEDSOPCLASSUID;
        rsp.DimseStatus = status;
        rsp.DataSetType = identifier ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
        return DIMSE_sendFindResponse(association.Association, association.PresentationContextId, &rq, &rsp, identifier,
                                      nullptr)
            .good();
    };
    auto walk = responses.GetAsyncEnumerator();
    while (walk.MoveNextAsync()) {
        const DicomFindResponse& r = *walk.Current();
        // Only pending responses are preceded by a poll, so three pending matches and a final
        // Success mean three polls. The final status is sent without looking, since there is
        // nothing left to cancel.
        if (DicomServiceStatus::StateOf(r.Status) == DicomServiceStatus::State::Pending) {
            switch (PollRequester(association, rq.MessageID)) {
            case DicomRequesterInterjection::Broken: return false;
            // The Cancel response takes the place of the remaining list, including its final
            // status, so the requester gets exactly one final response. The result is still true
            // if that send succeeds.
            case DicomRequesterInterjection::Cancel: return send(DicomServiceStatus::Cancel, nullptr);
            case DicomRequesterInterjection::None: break;
            }
        }
        if (!send(r.Status, r.Identifier.get())) {
            return false;
        }
    }
    walk.DisposeAsync();
    return true;
}

namespace {
// The root of DCMTK's implementation class UIDs.
constexpr const char* kDcmtkImplementationRoot = "1.2.276.0.7230010.3.";
} // namespace

// The request must be a C-GET or a C-MOVE: any command other than C-GET is read through the C-MOVE
// member of the union.
bool DicomServiceResponses::SendRetrieveResponse(const DicomServiceAssociation& association,
                                                 const T_DIMSE_Message& request, const DicomRetrieveResponse& r) {
    std::unique_ptr<DcmDataset> statusDetail;
    if (!Text::IsBlank(r.ErrorComment)) {
        statusDetail = std::make_unique<DcmDataset>();
        // Error Comment is a 64-character LO.
        statusDetail->putAndInsertString(DCM_ErrorComment, r.ErrorComment->substr(0, 64).c_str());
    }
    std::unique_ptr<DcmDataset> identifier;
    const auto state = DicomServiceStatus::StateOf(r.Status);
    // The final answer of a retrieve that did not send everything names what it did not
    // send (a Cancel, a Failure, a Warning), C-GET and C-MOVE alike; except a C-GET answer
    // to DCMTK's requester (getscu and the viewers built on its SCU class, known by its
    // implementation class UID), which never reads a C-GET response's data set: the unread
    // data set would turn its release into an abort.
    const auto* params = association.Association ? association.Association->params : nullptr;
    // Compares just the length of the root, so any UID beginning with it matches. The root's
    // closing dot keeps a longer last component, such as "30" in place of "3", from matching.
    // Without association parameters the peer is assumed to read the data set.
    const bool readsGetDataSet =
        !params || std::strncmp(params->theirImplementationClassUID, kDcmtkImplementationRoot,
                                std::strlen(kDcmtkImplementationRoot)) != 0;
    if ((request.CommandField == DIMSE_C_MOVE_RQ || (request.CommandField == DIMSE_C_GET_RQ && readsGetDataSet)) &&
        !r.FailedSopInstanceUids.empty() &&
        state != DicomServiceStatus::State::Pending && state != DicomServiceStatus::State::Success) {
        std::string list;
        for (const auto& uid : r.FailedSopInstanceUids) {
            list += (list.empty() ? "" : "\\") + uid;
        }
        identifier = std::make_unique<DcmDataset>();
        identifier->putAndInsertString(DCM_FailedSOPInstanceUIDList, list.c_str());
    }
    // Generic because the C-GET and C-MOVE responses are separate types with their own option
    // bits. A field goes out only when its bit is set, so a count of 0 is sent as 0 while an
    // absent count is left out.
    const auto setCounts = [&](auto& rsp, unsigned remaining, unsigned completed, unsigned failed, unsigned warning) {
        if (r.Remaining) {
            rsp.NumberOfRemainingSubOperations = *r.Remaining;
            rsp.opts |= remaining;
        }
        if (r.Completed) {
            rsp.NumberOfCompletedSubOperations = *r.Completed;
            rsp.opts |= completed;
        }
        if (r.Failed) {
            rsp.NumberOfFailedSubOperations = *r.Failed;
            rsp.opts |= failed;
        }
        if (r.Warning) {
            rsp.NumberOfWarningSubOperations = *r.Warning;
            rsp.opts |= warning;
        }
    };
    OFCondition cond = EC_Normal;
    if (request.CommandField == DIMSE_C_GET_RQ) {
        const T_DIMSE_C_GetRQ& rq = request.msg.CGetRQ;
        T_DIMSE_C_GetRSP rsp;
        std::memset(&rsp, 0, sizeof rsp);
        rsp.MessageIDBeingRespondedTo = rq.MessageID;
        OFStandard::strlcpy(rsp.AffectedSOPClassUID, rq.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
        rsp.opts = O_GET_AFFECTEDSOPCLASSUID;
        rsp.DimseStatus = r.Status;
        rsp.DataSetType = identifier ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
        setCounts(rsp, O_GET_NUMBEROFREMAININGSUBOPERATIONS, O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS,
                  O_GET_NUMBEROFFAILEDSUBOPERATIONS, O_GET_NUMBEROFWARNINGSUBOPERATIONS);
        // DCMTK only borrows the identifier and the status detail for the send; the unique
        // pointers free them when the function returns.
        cond = DIMSE_sendGetResponse(association.Association, association.PresentationContextId, &rq, &rsp,
                                     identifier.get(), statusDetail.get());
    } else {
        const T_DIMSE_C_MoveRQ& rq = request.msg.CMoveRQ;
        T_DIMSE_C_MoveRSP rsp;
        std::memset(&rsp, 0, sizeof rsp);
        rsp.MessageIDBeingRespondedTo = rq.MessageID;
        OFStandard::strlcpy(rsp.AffectedSOPClassUID, rq.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
        rsp.opts = O_MOVE_AFFECTEDSOPCLASSUID;
        rsp.DimseStatus = r.Status;
        rsp.DataSetType = identifier ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
        setCounts(rsp, O_MOVE_NUMBEROFREMAININGSUBOPERATIONS, O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS,
                  O_MOVE_NUMBEROFFAILEDSUBOPERATIONS, O_MOVE_NUMBEROFWARNINGSUBOPERATIONS);
        cond = DIMSE_sendMoveResponse(association.Association, association.PresentationContextId, &rq, &rsp,
                                      identifier.get(), statusDetail.get());
    }
    return cond.good();
}

// Does not poll the requester between responses, unlike SendFindResponses. Responses already sent
// before a failure are not taken back.
bool DicomServiceResponses::SendRetrieveResponses(const DicomServiceAssociation& association,
                                                  const T_DIMSE_Message& request,
                                                  const BufferedDimseResponses<DicomRetrieveResponse>& responses) {
    auto walk = responses.GetAsyncEnumerator();
    while (walk.MoveNextAsync()) {
        if (!SendRetrieveResponse(association, request, *walk.Current())) {
            return false;
        }
    }
    walk.DisposeAsync();
    return true;
}

} // namespace TalWinRT
