#include "dicomhub/services/DicomServiceResponses.h"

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
    if (status == Success) {
        return State::Success;
    }
    if (status == Pending || status == PendingOptionalKeysNotSupported) {
        return State::Pending;
    }
    if (status == Cancel) {
        return State::Cancel;
    }
    if (status == 0x0001 || status == 0x0107 || status == 0x0116 || (status & 0xF000) == 0xB000) {
        return State::Warning;
    }
    return State::Failure;
}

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
    if ((status & 0xF000) == 0xC000) {
        return "Cannot understand";
    }
    if ((status & 0xFF00) == 0xA700) {
        return "Out of Resources";
    }
    return "Unknown";
}

std::string DicomServiceStatus::Text(uint16_t status) {
    const State state = StateOf(status);
    if (state == State::Success || state == State::Pending) {
        return Description(status);
    }
    const char* name = state == State::Warning ? "Warning" : state == State::Cancel ? "Cancel" : "Failure";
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
        if (dataset->findAndGetElement(tag, element).bad() || !element || element->getLength() == 0) {
            return std::nullopt;
        }
        OFString value;
        if (element->getOFString(value, 0).bad()) {
            return std::nullopt;
        }
        std::string text = Text::Trim(std::string(value.c_str(), value.length()));
        if (text.empty()) {
            return std::nullopt;
        }
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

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
        const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
        const DcmDictEntry* entry = dictionary.findEntry(tag, tag.getPrivateCreator());
        if (entry && entry->getTagName()) {
            name = entry->getTagName();
        }
        dcmDataDict.rdunlock();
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

void DicomServiceResponses::DeclareUtf8WhenNeeded(DcmDataset& dataset) {
    if (dataset.tagExists(DCM_SpecificCharacterSet)) {
        return;
    }
    bool nonAscii = false;
    DcmStack stack;
    while (!nonAscii && dataset.nextObject(stack, OFTrue).good()) {
        auto* element = dynamic_cast<DcmByteString*>(stack.top());
        if (!element) {
            continue;
        }
        char* value = nullptr;
        if (element->getString(value).good() && value) {
            for (const char* p = value; *p; ++p) {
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

bool DicomServiceResponses::ReceiveRequestDataSet(const DicomServiceAssociation& association,
                                                  const T_DIMSE_Message& request,
                                                  std::unique_ptr<DcmDataset>& dataset) {
    dataset.reset();
    if (!AnnouncesDataSet(request)) {
        return true;
    }
    T_ASC_PresentationContextID presId = 0;
    DcmDataset* data = nullptr;
    const OFCondition cond = DIMSE_receiveDataSetInMemory(
        association.Association, DIMSE_NONBLOCKING, association.DimseTimeoutSeconds, &presId, &data, nullptr, nullptr);
    dataset.reset(data);
    return cond.good();
}

bool DicomServiceResponses::SendFindResponses(const DicomServiceAssociation& association,
                                              const T_DIMSE_Message& request, const BufferedCFindResponses& responses) {
    const T_DIMSE_C_FindRQ& rq = request.msg.CFindRQ;
    auto walk = responses.GetAsyncEnumerator();
    while (walk.MoveNextAsync()) {
        const DicomFindResponse& r = *walk.Current();
        T_DIMSE_C_FindRSP rsp;
        std::memset(&rsp, 0, sizeof rsp);
        rsp.MessageIDBeingRespondedTo = rq.MessageID;
        OFStandard::strlcpy(rsp.AffectedSOPClassUID, rq.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
        rsp.opts = O_FIND_AFFECTEDSOPCLASSUID;
        rsp.DimseStatus = r.Status;
        rsp.DataSetType = r.Identifier ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
        if (DIMSE_sendFindResponse(association.Association, association.PresentationContextId, &rq, &rsp,
                                   r.Identifier.get(), nullptr)
                .bad()) {
            return false;
        }
    }
    walk.DisposeAsync();
    return true;
}

bool DicomServiceResponses::SendRetrieveResponses(const DicomServiceAssociation& association,
                                                  const T_DIMSE_Message& request,
                                                  const BufferedDimseResponses<DicomRetrieveResponse>& responses) {
    const bool isGet = request.CommandField == DIMSE_C_GET_RQ;
    auto walk = responses.GetAsyncEnumerator();
    while (walk.MoveNextAsync()) {
        const DicomRetrieveResponse& r = *walk.Current();
        OFCondition cond = EC_Normal;
        if (isGet) {
            const T_DIMSE_C_GetRQ& rq = request.msg.CGetRQ;
            T_DIMSE_C_GetRSP rsp;
            std::memset(&rsp, 0, sizeof rsp);
            rsp.MessageIDBeingRespondedTo = rq.MessageID;
            OFStandard::strlcpy(rsp.AffectedSOPClassUID, rq.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
            rsp.opts = O_GET_AFFECTEDSOPCLASSUID;
            rsp.DimseStatus = r.Status;
            rsp.DataSetType = DIMSE_DATASET_NULL;
            if (r.Remaining) {
                rsp.NumberOfRemainingSubOperations = *r.Remaining;
                rsp.opts |= O_GET_NUMBEROFREMAININGSUBOPERATIONS;
            }
            if (r.Completed) {
                rsp.NumberOfCompletedSubOperations = *r.Completed;
                rsp.opts |= O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS;
            }
            if (r.Failed) {
                rsp.NumberOfFailedSubOperations = *r.Failed;
                rsp.opts |= O_GET_NUMBEROFFAILEDSUBOPERATIONS;
            }
            if (r.Warning) {
                rsp.NumberOfWarningSubOperations = *r.Warning;
                rsp.opts |= O_GET_NUMBEROFWARNINGSUBOPERATIONS;
            }
            cond = DIMSE_sendGetResponse(association.Association, association.PresentationContextId, &rq, &rsp, nullptr,
                                         nullptr);
        } else {
            const T_DIMSE_C_MoveRQ& rq = request.msg.CMoveRQ;
            T_DIMSE_C_MoveRSP rsp;
            std::memset(&rsp, 0, sizeof rsp);
            rsp.MessageIDBeingRespondedTo = rq.MessageID;
            OFStandard::strlcpy(rsp.AffectedSOPClassUID, rq.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
            rsp.opts = O_MOVE_AFFECTEDSOPCLASSUID;
            rsp.DimseStatus = r.Status;
            rsp.DataSetType = DIMSE_DATASET_NULL;
            if (r.Remaining) {
                rsp.NumberOfRemainingSubOperations = *r.Remaining;
                rsp.opts |= O_MOVE_NUMBEROFREMAININGSUBOPERATIONS;
            }
            if (r.Completed) {
                rsp.NumberOfCompletedSubOperations = *r.Completed;
                rsp.opts |= O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS;
            }
            if (r.Failed) {
                rsp.NumberOfFailedSubOperations = *r.Failed;
                rsp.opts |= O_MOVE_NUMBEROFFAILEDSUBOPERATIONS;
            }
            if (r.Warning) {
                rsp.NumberOfWarningSubOperations = *r.Warning;
                rsp.opts |= O_MOVE_NUMBEROFWARNINGSUBOPERATIONS;
            }
            cond = DIMSE_sendMoveResponse(association.Association, association.PresentationContextId, &rq, &rsp,
                                          nullptr, nullptr);
        }
        if (cond.bad()) {
            return false;
        }
    }
    walk.DisposeAsync();
    return true;
}

} // namespace TalWinRT
