/*
 * Sends a C-FIND or C-MOVE over DCMTK, follows it with a C-CANCEL-RQ on the same association and
 * turns the responses into short text lines a test can compare. The caller first aims the
 * requester at the loopback listener, adds a presentation context for the SOP class and negotiates
 * the association; Run then sends both messages and reads until a final status arrives. A failed
 * send or receive is recorded as a gtest failure, and the lines gathered so far are returned.
 */
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/scu.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace HubTest {

// Points a requester with this AE title at the listener on this port, with the time-outs
// every requester of these tests uses.
inline void AimAtListener(DcmSCU& scu, const char* aeTitle, int port) {
    scu.setAETitle(aeTitle);
    scu.setPeerHostName("127.0.0.1");
    scu.setPeerPort(static_cast<Uint16>(port));
    scu.setPeerAETitle("STORESCP");
    scu.setACSETimeout(60);
    scu.setDIMSETimeout(60);
}

// A requester that sends a request and then, before reading any answer, a C-CANCEL-RQ
// for it; it keeps the statuses and counts of the responses. beforeCancel, when given,
// runs between the two: a test that cancels work under way waits there for it to begin.
class CancellingScu : public DcmSCU {
public:
    // Shared by the request and the cancel: the peer ties a cancel to its request by this number
    // alone.
    static constexpr Uint16 kMessageId = 4711;
    std::vector<std::string> Run(const char* sopClass, T_DIMSE_Command command, DcmDataset& identifier,
                                 const char* moveDestination = "",
                                 const std::function<void()>& beforeCancel = {}) {
        std::vector<std::string> out;
        // The empty transfer syntax accepts whichever one was negotiated, so the association must
        // already be open with this SOP class.
        const auto presId = findPresentationContextID(sopClass, "");
        T_DIMSE_Message msg;
        std::memset(&msg, 0, sizeof msg);
        msg.CommandField = command;
        if (command == DIMSE_C_FIND_RQ) {
            msg.msg.CFindRQ.MessageID = kMessageId;
            OFStandard::strlcpy(msg.msg.CFindRQ.AffectedSOPClassUID, sopClass,
                                sizeof msg.msg.CFindRQ.AffectedSOPClassUID);
            msg.msg.CFindRQ.DataSetType = DIMSE_DATASET_PRESENT;
        } else {
            msg.msg.CMoveRQ.MessageID = kMessageId;
            OFStandard::strlcpy(msg.msg.CMoveRQ.AffectedSOPClassUID, sopClass,
                                sizeof msg.msg.CMoveRQ.AffectedSOPClassUID);
            OFStandard::strlcpy(msg.msg.CMoveRQ.MoveDestination, moveDestination,
                                sizeof msg.msg.CMoveRQ.MoveDestination);
            msg.msg.CMoveRQ.DataSetType = DIMSE_DATASET_PRESENT;
        }
        T_DIMSE_Message cancel;
        std::memset(&cancel, 0, sizeof cancel);
        cancel.CommandField = DIMSE_C_CANCEL_RQ;
        cancel.msg.CCancelRQ.MessageIDBeingRespondedTo = kMessageId;
        cancel.msg.CCancelRQ.DataSetType = DIMSE_DATASET_NULL;
        OFCondition cond = sendDIMSEMessage(presId, &msg, &identifier);
        if (cond.good() && beforeCancel) {
            beforeCancel();
        }
        if (cond.good()) {
            cond = sendDIMSEMessage(presId, &cancel, nullptr);
        }
        // Reached with the failure of either send; when the request itself failed, neither
        // beforeCancel nor the cancel has run.
        if (cond.bad()) {
            ADD_FAILURE() << "request not sent: " << cond.text();
            return out;
        }
        for (;;) {
            T_DIMSE_Message rsp;
            T_ASC_PresentationContextID id = 0;
            DcmDataset* detail = nullptr;
            if (receiveDIMSECommand(&id, &rsp, &detail).bad()) {
                ADD_FAILURE() << "no response";
                return out;
            }
            // The status detail belongs to the caller once received; it is not looked at, and
            // deleting null is harmless.
            delete detail;
            char text[80];
            Uint16 status = 0;
            bool dataSet = false;
            if (command == DIMSE_C_FIND_RQ) {
                status = rsp.msg.CFindRSP.DimseStatus;
                dataSet = rsp.msg.CFindRSP.DataSetType != DIMSE_DATASET_NULL;
                std::snprintf(text, sizeof text, "%04x", status);
            } else {
                const auto& m = rsp.msg.CMoveRSP;
                status = m.DimseStatus;
                dataSet = m.DataSetType != DIMSE_DATASET_NULL;
                // A cancelled move without sub-operations reads "fe00 r0 c0 f0 w0"; a find
                // response has no such counts and reads "fe00".
                std::snprintf(text, sizeof text, "%04x r%u c%u f%u w%u", status, m.NumberOfRemainingSubOperations,
                              m.NumberOfCompletedSubOperations, m.NumberOfFailedSubOperations,
                              m.NumberOfWarningSubOperations);
            }
            std::string line = text;
            // An announced data set must be read off the association before the next command, or
            // the next receive would meet it instead of a response.
            if (dataSet) {
                DcmDataset* data = nullptr;
                receiveDIMSEDataset(&id, &data);
                OFString failed;
                if (data && data->findAndGetOFStringArray(DCM_FailedSOPInstanceUIDList, failed).good()) {
                    line += std::string(" failedList=") + failed.c_str();
                }
                delete data;
            }
            out.push_back(line);
            // FF00 and FF01 are the pending statuses, after which more responses follow. Any other
            // status is final, so FF00 then FE00 gives two lines and ends the loop.
            if (status != 0xFF00 && status != 0xFF01) {
                return out;
            }
        }
    }
};

} // namespace HubTest
