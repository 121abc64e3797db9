/*
 * Runs a small DICOM server on a thread of its own, which answers C-ECHO, C-FIND and C-GET from a
 * fixed list of instances and bends its answers as the behaviour flags say. The constructor opens
 * the port and starts the thread; the destructor raises mStop and waits for it. One association is
 * served at a time and its requests one after another, so a second client waits for the first. The
 * thread only reads the list and the flags, while the counters and mStop are shared with the
 * test's thread and are atomic. A broken association is aborted and the loop goes on to the next
 * one.
 */
#include "dicomhub/remote/ScriptedQueryRetrievePeer.h"

#include "dicomhub/HandedOverAccept.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/dul.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <chrono>
#include <set>
#include <thread>

namespace HubTest {

namespace {

// A null data set, an absent attribute and an empty one all come back as an empty string, which
// Matches then takes as a universal match.
std::string Value(DcmDataset* d, const DcmTagKey& key) {
    OFString v;
    return d && d->findAndGetOFString(key, v).good() ? std::string(v.c_str()) : std::string();
}

// A blank filter matches everything, as a universal match does.
bool Matches(const std::string& filter, const std::string& value) { return filter.empty() || filter == value; }

} // namespace

ScriptedQueryRetrievePeer::ScriptedQueryRetrievePeer(std::string aeTitle, std::vector<Listed> instances,
                                                     Behaviour behaviour)
    : mAETitle(std::move(aeTitle)), mInstances(std::move(instances)), mBehaviour(behaviour) {
    // Port 0 lets the system pick a free port, so several peers can run side by side; the number
    // has to be read back from the bound socket below.
    ASC_initializeNetwork(NET_ACCEPTOR, 0, 30, &mNet);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(DUL_networkSocket(mNet->network), reinterpret_cast<sockaddr*>(&a), &len);
    mPort = ntohs(a.sin_port);
    // Started last, because Loop uses mNet and the other members from its first step.
    mThread = std::thread([this] { Loop(); });
}

// The order matters: Loop works on mNet until it returns, so the network is dropped after the
// join. A request that is being answered is finished first, since Loop looks at mStop between
// commands.
ScriptedQueryRetrievePeer::~ScriptedQueryRetrievePeer() {
    mStop = true;
    mThread.join();
    ASC_dropNetwork(&mNet);
}

// A null association ends the loop and with it the thread. A refused or failed association uses
// continue, so the peer stays ready for the next client.
void ScriptedQueryRetrievePeer::Loop() {
    while (T_ASC_Association* assoc = HubTest::ReceiveHandedOverAssociation(mNet, mStop, false)) {
        OFCondition c = EC_Normal;
        char called[20] = {0};
        ASC_getAPTitles(assoc->params, nullptr, 0, called, sizeof called, nullptr, 0);
        // The title is compared exactly, case included. A refused association still has to be
        // dropped and destroyed, or it would leak.
        if (mAETitle != called) {
            T_ASC_RejectParameters rej{ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                       ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED};
            ASC_rejectAssociation(assoc, &rej);
            ASC_dropAssociation(assoc);
            ASC_destroyAssociation(&assoc);
            continue;
        }
        // Every context proposed, in its first transfer syntax and the role it proposes.
        for (int i = 0; i < ASC_countPresentationContexts(assoc->params); ++i) {
            T_ASC_PresentationContext pc;
            if (ASC_getPresentationContext(assoc->params, i, &pc).good() && pc.transferSyntaxCount > 0) {
                // Taking the proposed role is what makes C-GET work: the requester offers itself
                // as the storage SCP, and the C-STORE sub-operations then go from this acceptor to
                // it.
                ASC_acceptPresentationContext(assoc->params, pc.presentationContextID, pc.proposedTransferSyntaxes[0],
                                              pc.proposedRole);
            }
        }
        if (ASC_acknowledgeAssociation(assoc).bad()) {
            ASC_dropAssociation(assoc);
            ASC_destroyAssociation(&assoc);
            continue;
        }
        while (!mStop) {
            T_DIMSE_Message msg{};
            T_ASC_PresentationContextID presId = 0;
            // The one-second timeout brings the wait back as DIMSE_NODATAAVAILABLE, so that mStop
            // is looked at again even when the client is silent.
            c = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 1, &presId, &msg, nullptr);
            if (c == DIMSE_NODATAAVAILABLE) {
                continue;
            }
            if (c == DUL_PEERREQUESTEDRELEASE) {
                ASC_acknowledgeRelease(assoc);
                break;
            }
            if (c.bad()) {
                ASC_abortAssociation(assoc);
                break;
            }
            if (msg.CommandField == DIMSE_C_ECHO_RQ) {
                DIMSE_sendEchoResponse(assoc, presId, &msg.msg.CEchoRQ, STATUS_Success, nullptr);
                continue;
            }
            if (msg.CommandField == DIMSE_C_CANCEL_RQ) {
                // One that came after its operation's final answer: nothing to stop.
                continue;
            }
            // Other commands, a C-STORE or C-MOVE for instance, may be followed by a data set that
            // nothing here would read, so the association is aborted rather than left out of step.
            if (msg.CommandField != DIMSE_C_FIND_RQ && msg.CommandField != DIMSE_C_GET_RQ) {
                ASC_abortAssociation(assoc);
                break;
            }
            DcmDataset* received = nullptr;
            T_ASC_PresentationContextID dataId = 0;
            if (DIMSE_receiveDataSetInMemory(assoc, DIMSE_BLOCKING, 0, &dataId, &received, nullptr, nullptr).bad()) {
                ASC_abortAssociation(assoc);
                break;
            }
            // DCMTK allocated the identifier because the pointer passed in was null; from here the
            // unique_ptr owns it, through each continue and break below.
            std::unique_ptr<DcmDataset> request(received);
            const std::string level = Value(request.get(), DCM_QueryRetrieveLevel);
            const std::string study = Value(request.get(), DCM_StudyInstanceUID);
            const std::string series = Value(request.get(), DCM_SeriesInstanceUID);
            const std::string patient = Value(request.get(), DCM_PatientID);
            if (msg.CommandField == DIMSE_C_GET_RQ) {
                // Counted before anything is sent, so a C-GET that delivers nothing is counted
                // too.
                ++mGets;
                const std::string sop = Value(request.get(), DCM_SOPInstanceUID);
                T_DIMSE_C_GetRSP rsp{};
                // These bits tell DCMTK which counters to write into the response. Without them
                // the numbers filled in below would not be sent.
                rsp.opts = O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS | O_GET_NUMBEROFFAILEDSUBOPERATIONS |
                           O_GET_NUMBEROFWARNINGSUBOPERATIONS;
                bool open = true;
                for (const auto& i : mInstances) {
                    // With Deliver off each instance is skipped, the counters stay 0 and the
                    // answer is a success. Once a send has failed, open is false and the remaining
                    // instances are passed over. The Patient ID is not compared here, unlike in a
                    // C-FIND.
                    if (!mBehaviour.Deliver || !open || !Matches(study, i.Study) || !Matches(series, i.Series) ||
                        !Matches(sop, i.Sop)) {
                        continue;
                    }
                    DcmFileFormat file;
                    const T_ASC_PresentationContextID storeId =
                        ASC_findAcceptedPresentationContextID(assoc, i.SopClass.c_str());
                    // An id of 0 means the client has no accepted context for this SOP class.
                    // That, or a file that cannot be read, costs one failed sub-operation and the
                    // association stays usable.
                    if (storeId == 0 || file.loadFile(OFFilename(i.File.c_str())).bad()) {
                        ++rsp.NumberOfFailedSubOperations;
                        continue;
                    }
                    T_DIMSE_C_StoreRQ store{};
                    store.MessageID = assoc->nextMsgID++;
                    OFStandard::strlcpy(store.AffectedSOPClassUID, i.SopClass.c_str(), sizeof store.AffectedSOPClassUID);
                    // With the flag set, an instance "1.2" is announced as "1.2.9" while its data
                    // set still carries the UID from the file.
                    const std::string named = mBehaviour.MisnameSubOperations ? i.Sop + ".9" : i.Sop;
                    OFStandard::strlcpy(store.AffectedSOPInstanceUID, named.c_str(), sizeof store.AffectedSOPInstanceUID);
                    store.DataSetType = DIMSE_DATASET_PRESENT;
                    store.Priority = DIMSE_PRIORITY_MEDIUM;
                    T_DIMSE_C_StoreRSP stored{};
                    DcmDataset* detail = nullptr;
                    // Sends the data set and waits for the client's C-STORE response. The returned
                    // condition tells whether the exchange worked, and DimseStatus whether the
                    // client took the instance; a refusal counts as failed but leaves the
                    // association open.
                    open = DIMSE_storeUser(assoc, storeId, &store, nullptr, file.getDataset(), nullptr, nullptr,
                                           DIMSE_BLOCKING, 0, &stored, &detail)
                               .good();
                    delete detail;
                    if (open && stored.DimseStatus == STATUS_Success) {
                        ++rsp.NumberOfCompletedSubOperations;
                    } else {
                        ++rsp.NumberOfFailedSubOperations;
                    }
                }
                if (!open) {
                    ASC_abortAssociation(assoc);
                    break;
                }
                // Three matches of which one has no accepted context give 2 completed, 1 failed
                // and the warning status. The warning is also used when each of them failed.
                rsp.DimseStatus = rsp.NumberOfFailedSubOperations > 0 ? STATUS_GET_Warning_SubOperationsCompleteOneOrMoreFailures
                                                                      : STATUS_Success;
                rsp.DataSetType = DIMSE_DATASET_NULL;
                DIMSE_sendGetResponse(assoc, presId, &msg.msg.CGetRQ, &rsp, nullptr, nullptr);
                continue;
            }
            std::vector<std::unique_ptr<DcmDataset>> answers;
            // Holds the UIDs already answered at the asked level. Three instances of one study
            // give one study answer, whose patient and date come from the first of them in the
            // list.
            std::set<std::string> seen;
            for (const auto& i : mInstances) {
                // At study level a Series Instance UID in the request is ignored. Keys not tested
                // here, such as a date, do not narrow the answers.
                if (!Matches(study, i.Study) || (!mBehaviour.IgnorePatientId && !Matches(patient, i.PatientId)) ||
                    (level != "STUDY" && !Matches(series, i.Series))) {
                    continue;
                }
                const std::string key = level == "STUDY" ? i.Study : level == "SERIES" ? i.Series : i.Sop;
                if (!seen.insert(key).second) {
                    continue;
                }
                auto a = std::make_unique<DcmDataset>();
                a->putAndInsertString(DCM_QueryRetrieveLevel, level.c_str());
                a->putAndInsertString(DCM_StudyInstanceUID, i.Study.c_str());
                int related = 0;
                for (const auto& j : mInstances) {
                    // For a study with two instances in one series and one in another, a study
                    // answer counts 3 and the first series' answer counts 2.
                    related += j.Study == i.Study && (level != "SERIES" || j.Series == i.Series) ? 1 : 0;
                }
                if (level == "STUDY") {
                    a->putAndInsertString(DCM_PatientID, i.PatientId.c_str());
                    a->putAndInsertString(DCM_StudyDate, i.StudyDate.c_str());
                    if (mBehaviour.StudyCounts) {
                        a->putAndInsertString(DCM_NumberOfStudyRelatedInstances, std::to_string(related).c_str());
                    }
                } else {
                    a->putAndInsertString(DCM_SeriesInstanceUID, i.Series.c_str());
                    a->putAndInsertString(DCM_Modality, "OT");
                }
                if (level == "SERIES" && mBehaviour.SeriesCounts) {
                    a->putAndInsertString(DCM_NumberOfSeriesRelatedInstances, std::to_string(related).c_str());
                }
                if (level == "IMAGE") {
                    if (!mBehaviour.ForeignImageStudy.empty()) {
                        // Replaces the study UID inserted above, since putAndInsertString
                        // overwrites an existing element by default.
                        a->putAndInsertString(DCM_StudyInstanceUID, mBehaviour.ForeignImageStudy.c_str());
                    }
                    a->putAndInsertString(DCM_SOPInstanceUID, i.Sop.c_str());
                    // An empty class leaves the attribute out altogether, which a client sees
                    // differently from an empty value.
                    if (!i.SopClass.empty()) a->putAndInsertString(DCM_SOPClassUID, i.SopClass.c_str());
                    a->putAndInsertString(DCM_InstanceNumber, "1");
                }
                answers.push_back(std::move(a));
            }
            if (level == "STUDY") {
                // ExtraStudies = 3 adds 9.9.0, 9.9.1 and 9.9.2. They come whatever study was asked
                // for, and repeat the requested Patient ID so that they look like matches.
                for (int n = 0; n < mBehaviour.ExtraStudies; ++n) {
                    auto a = std::make_unique<DcmDataset>();
                    a->putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
                    a->putAndInsertString(DCM_StudyInstanceUID, ("9.9." + std::to_string(n)).c_str());
                    a->putAndInsertString(DCM_PatientID, patient.c_str());
                    a->putAndInsertString(DCM_StudyDate, "20240101");
                    answers.push_back(std::move(a));
                }
            }
            bool sent = true;
            bool cancelled = false;
            for (auto& a : answers) {
                if (mBehaviour.AnswerDelayMs > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(mBehaviour.AnswerDelayMs));
                }
                // Looks for a waiting C-CANCEL that names this request's message ID. It is checked
                // after the delay and before the send, so a cancel that arrives during the sleep
                // stops the answer that was due.
                if (DIMSE_checkForCancelRQ(assoc, presId, msg.msg.CFindRQ.MessageID).good()) {
                    ++mCancels;
                    cancelled = true;
                    break;
                }
                T_DIMSE_C_FindRSP rsp{};
                rsp.DimseStatus = STATUS_Pending;
                rsp.DataSetType = DIMSE_DATASET_PRESENT;
                sent = sent && DIMSE_sendFindResponse(assoc, presId, &msg.msg.CFindRQ, &rsp, a.get(), nullptr).good();
                if (level == "STUDY") ++mStudyAnswers;
                if (!sent) break;
            }
            // The final response carries no data set. With no matches it is the only response;
            // after a failed send it is left out and the association aborted.
            T_DIMSE_C_FindRSP done{};
            done.DimseStatus = cancelled ? STATUS_FIND_Cancel_MatchingTerminatedDueToCancelRequest : STATUS_Success;
            done.DataSetType = DIMSE_DATASET_NULL;
            if (!sent || DIMSE_sendFindResponse(assoc, presId, &msg.msg.CFindRQ, &done, nullptr, nullptr).bad()) {
                ASC_abortAssociation(assoc);
                break;
            }
        }
        // Release, abort and stop all leave the inner loop through here, so the association is
        // freed once on each path.
        ASC_dropAssociation(assoc);
        ASC_destroyAssociation(&assoc);
    }
}

} // namespace HubTest
