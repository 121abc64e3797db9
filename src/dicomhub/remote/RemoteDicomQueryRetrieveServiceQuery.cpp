/*
 * Asks a remote DICOM source for studies, or for the series and instances of one study, by C-FIND
 * requests. A query checks its criteria, resolves the source, builds an identifier data set and
 * sends it through one shared send routine; a callback on the same thread turns pending answers
 * into rows, which are then sorted, capped and reported. Two thread-local scopes shape the
 * exchange without passing through the parameters: one keeps an association open across several
 * finds, the other lets a caller stop a running one. Every find has a deadline of its own.
 * Failures of the exchange that arrive as a std::exception come back in the response, together
 * with the rows received so far.
 */
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"

#include "appcore/App.h"
#include "dicomhub/remote/RemoteDicomServiceText.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/imaging/DicomCheckedRead.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/dimse.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

namespace TalWinRT {

namespace {

using RemoteDicomText::EqualsIgnoringCase;
using RemoteDicomText::Lower;
using RemoteDicomText::OrNone;
using Service = RemoteDicomQueryRetrieveService;

// The DICOM status of an answer that carries one match, with more to come.
constexpr uint16_t Pending = 0xFF00;

std::string CountText(int32_t n) { return std::to_string(n); }

// Reduces the recorded answers to bare status codes, the form in which the pending answers are
// counted for a response.
std::vector<uint16_t> Statuses(const std::vector<Service::FindResponse>& responses) {
    std::vector<uint16_t> out;
    for (const auto& r : responses) {
        out.push_back(r.Status);
    }
    return out;
}

// Stays empty when no answer was recorded at all; the callers then report "NoResponse".
std::optional<std::string> StatusTextOf(const std::optional<Service::FindResponse>& response) {
    if (!response) {
        return std::nullopt;
    }
    return Service::DescribeStatus(response->Status, response->ErrorComment);
}

std::string LowerOrEmpty(const std::optional<std::string>& s) { return Lower(s.value_or("")); }

// Owns nothing. Both pointers refer to objects on the sender's side of the call and have to
// outlive the exchange. Responses may be null when the caller does not want the status list.
struct FindCallbackData {
    std::vector<Service::FindResponse>* Responses;
    const std::function<void(DcmDataset*)>* OnPending;
};

// Records the status of a pending answer and passes its data set on. The entry is marked as not
// final; the final answer does not come through here but is appended by the sender, which also has
// its error comment.
void OnFindResponse(void* data, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP* response, DcmDataset* identifier) {
    auto* d = static_cast<FindCallbackData*>(data);
    if (d->Responses) {
        d->Responses->push_back({response->DimseStatus, std::nullopt, false});
    }
    // An answer may come without a data set, and the row builder needs one, so the pointer is
    // tested too.
    if (response->DimseStatus == Pending && identifier && d->OnPending && *d->OnPending) {
        (*d->OnPending)(identifier);
    }
}

// Why a find ended before its final answer, beyond what the toolkit reports.
enum class FindEnd { None, TimeBound, Stopped };
using PeerWait = Service::PeerWait;

// DIMSE_findUser, with every answer's identifier received whole and checked before it is
// parsed: the toolkit's own loop parses what the peer sends as it arrives. At most
// maxAnswers pending answers are handed on; then the rest is cancelled and what still
// comes is read and dropped up to the final answer. The whole exchange ends at the
// deadline, and at the thread's stop, also while the peer is silent.
OFCondition FindChecked(T_ASC_Association* assoc, T_ASC_PresentationContextID context, T_DIMSE_C_FindRQ* request,
                        DcmDataset* identifier, int& count, FindCallbackData* data, T_DIMSE_C_FindRSP* response,
                        DcmDataset** statusDetail, size_t maxAnswers,
                        std::chrono::steady_clock::time_point deadline, bool& cancelled, FindEnd& end) {
    T_DIMSE_Message req{};
    req.CommandField = DIMSE_C_FIND_RQ;
    // Tells the peer that an identifier follows the command. It has to be set before the request
    // is copied into the message on the next line.
    request->DataSetType = DIMSE_DATASET_PRESENT;
    req.msg.CFindRQ = *request;
    OFCondition cond = DIMSE_sendMessageUsingMemoryData(assoc, context, &req, nullptr, identifier, nullptr, nullptr);
    if (cond.bad()) return cond;
    cancelled = false;
    end = FindEnd::None;
    // Evaluated anew before each receive, so the time allowed shrinks as the common deadline draws
    // near.
    const auto secondsLeft = [&]() { return Service::ReceiveSeconds(deadline); };
    for (;;) {
        // Waiting happens here and not inside the receive, since this wait looks at the stop
        // request and the deadline about once a second while the peer is silent.
        const PeerWait wait = Service::AwaitPeerMessage(assoc, deadline);
        if (wait != PeerWait::Ready) {
            // The condition returned below does not tell a stop from a timeout. The caller has to
            // look at this value first and at the condition second.
            end = wait == PeerWait::Stopped ? FindEnd::Stopped : FindEnd::TimeBound;
            return DIMSE_NODATAAVAILABLE;
        }
        T_DIMSE_Message rsp{};
        T_ASC_PresentationContextID presId = 0;
        // The toolkit allocates a new status detail for an answer that has one. The previous one
        // is freed first, so at most the last one is left, and that belongs to the caller.
        if (*statusDetail) {
            delete *statusDetail;
            *statusDetail = nullptr;
        }
        cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, secondsLeft(), &presId, &rsp, statusDetail);
        if (cond.bad()) return cond;
        // On this association just find responses are expected at this point; another command
        // means the two sides are out of step.
        if (rsp.CommandField != DIMSE_C_FIND_RSP) return DIMSE_BADMESSAGE;
        *response = rsp.msg.CFindRSP;
        // An association can be kept for several finds, so an answer has to name the request it
        // belongs to.
        if (response->MessageIDBeingRespondedTo != request->MessageID) return DIMSE_BADMESSAGE;
        std::unique_ptr<DcmDataset> found;
        // Read even if the answer will be dropped after a cancel. Left unread, its bytes would
        // stand in the way of the next command.
        if (response->DataSetType != DIMSE_DATASET_NULL) {
            DcmDataset* received = nullptr;
            cond = Platform::Imaging::ReceiveCheckedDataSet(assoc, DIMSE_NONBLOCKING, secondsLeft(), &presId,
                                                            &received);
            // Takes ownership before the condition is tested, so a data set handed back along with
            // an error is freed too.
            found.reset(received);
            if (cond.bad()) return cond;
        }
        // 0xFF00 and 0xFF01 are the two pending statuses of C-FIND. Anything else is the final
        // answer, good or bad; judging it is left to the caller, so the exchange itself counts as
        // normal.
        if (response->DimseStatus != Pending && response->DimseStatus != 0xFF01) return EC_Normal;
        if (cancelled) continue;
        // The limit triggers on the answer after the last permitted one. With maxAnswers 51 and 60
        // matches, answers 1 to 51 are handed on and the 52nd causes the cancel; with exactly 51
        // matches nothing is cancelled.
        if (static_cast<size_t>(count) >= maxAnswers) {
            // The caller has all it can use and knows there is more: the peer is asked to stop.
            cond = DIMSE_sendCancelRequest(assoc, context, request->MessageID);
            if (cond.bad()) return cond;
            // From here on the loop only drains. The peer may have sent further matches before it
            // saw the cancel, and its final answer still has to be read before the association can
            // be used again.
            cancelled = true;
            continue;
        }
        ++count;
        // The data set is freed at the end of this round, so the callback must copy what it wants
        // to keep.
        OnFindResponse(data, request, count, response, found.get());
    }
}

} // namespace

// ================================================================ one C-FIND

namespace {

// The outermost scope on this thread, or null. Being thread-local, it keeps one association from
// being used by two threads through this path.
thread_local Service::SharedFindAssociationScope* tSharedFind = nullptr;
// The innermost stop scope on this thread; the outer ones hang on it as a linked list.
thread_local Service::OperationStopScope* tStop = nullptr;
// Zero stands for "not set" and selects the default below. It is atomic because it is shared by
// the threads that run queries.
std::atomic<int64_t> gOperationTimeBoundMs{0};
constexpr std::chrono::milliseconds kDefaultOperationTimeBound{std::chrono::minutes(10)};

// Decides whether a kept association can serve the next find. The texts are compared exactly, so a
// host written in another case leads to a new association.
bool SameTarget(const RemoteDicomAssociation::Target& a, const RemoteDicomAssociation::Target& b) {
    return a.Host == b.Host && a.Port == b.Port && a.UseTls == b.UseTls && a.CallingAETitle == b.CallingAETitle &&
           a.CalledAETitle == b.CalledAETitle;
}

// Either returns an association with an accepted Study Root FIND context or throws, so the sender
// can use the context id without testing it for 0.
std::unique_ptr<RemoteDicomAssociation> OpenFindAssociation(const RemoteDicomAssociation::Target& target) {
    std::optional<std::string> rejection;
    // Offers a single transfer syntax, Implicit VR Little Endian, which is the default one of
    // DICOM.
    auto association = RemoteDicomAssociation::Open(
        target, {{Service::StudyRootFindSopClassUid, {"1.2.840.10008.1.2"}, false}}, rejection);
    if (!association) {
        throw RemoteDicomAssociationError("Association rejected: " + rejection.value_or("no detail"));
    }
    // A peer may accept the association as a whole and still refuse the one context the find
    // needs.
    if (association->AcceptedContextId(Service::StudyRootFindSopClassUid) == 0) {
        throw RemoteDicomAssociationError("The remote accepted no Study Root FIND context");
    }
    return association;
}

} // namespace

// Pushes itself on the thread's list of stop scopes. It must be destroyed on the same thread and
// in reverse order of creation, as a local variable is, because the destructor just puts the outer
// scope back.
RemoteDicomQueryRetrieveService::OperationStopScope::OperationStopScope(std::function<bool()> stop)
    : mStop(std::move(stop)), mOuter(tStop) {
    tStop = this;
}

RemoteDicomQueryRetrieveService::OperationStopScope::~OperationStopScope() { tStop = mOuter; }

// Asks the scopes from the innermost outwards, and one that says yes is enough. An inner operation
// therefore also ends when the surrounding one is stopped. A scope with an empty function is
// passed over.
bool RemoteDicomQueryRetrieveService::OperationStopScope::StopRequested() {
    for (const OperationStopScope* s = tStop; s; s = s->mOuter) {
        if (s->mStop && s->mStop()) return true;
    }
    return false;
}

// Waits in slices of one second, so a stop request or an expired deadline is noticed about a
// second later at most, plus the time the stop functions take.
RemoteDicomQueryRetrieveService::PeerWait RemoteDicomQueryRetrieveService::AwaitPeerMessage(
    T_ASC_Association* association, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (OperationStopScope::StopRequested()) return PeerWait::Stopped;
        // Tested before the data. Once the deadline has passed the exchange ends even if the peer
        // has an answer ready, so a peer that keeps sending cannot stretch it.
        if (std::chrono::steady_clock::now() >= deadline) return PeerWait::TimeBound;
        if (ASC_dataWaiting(association, 1)) return PeerWait::Ready;
    }
}

int RemoteDicomQueryRetrieveService::ReceiveSeconds(std::chrono::steady_clock::time_point deadline) {
    // The cast drops fractions, which the added second makes up for: 0.4 s left becomes 1, and
    // 12.7 s becomes 13 if the DIMSE timeout allows it. A deadline missed by 5 s gives -4, which
    // the clamp raises to 1, so the result is never zero or negative.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 1, RemoteDicomAssociation::DimseTimeoutSeconds));
}

std::chrono::milliseconds RemoteDicomQueryRetrieveService::OperationTimeBound() {
    const int64_t ms = gOperationTimeBoundMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : kDefaultOperationTimeBound;
}

// Applies to the whole process and to finds started afterwards, since a find reads the bound once
// at its start. Zero or a negative value brings the default back.
void RemoteDicomQueryRetrieveService::SetOperationTimeBoundForTesting(std::chrono::milliseconds bound) {
    gOperationTimeBoundMs = bound.count();
}

RemoteDicomQueryRetrieveService::SharedFindAssociationScope::SharedFindAssociationScope() {
    // A nested scope does not take over. Finds inside it go on using the outer scope's
    // association, and the nested one stays empty.
    if (!tSharedFind) {
        tSharedFind = this;
    }
}

RemoteDicomQueryRetrieveService::SharedFindAssociationScope::~SharedFindAssociationScope() {
    // Does nothing for a nested scope, which holds no association. For the outermost one it ends
    // the association before the thread's pointer is cleared.
    Release();
    if (tSharedFind == this) {
        tSharedFind = nullptr;
    }
}

void RemoteDicomQueryRetrieveService::SharedFindAssociationScope::Release() {
    // The member is emptied by the move before the release runs, so a second call finds nothing to
    // do.
    if (auto association = std::move(mAssociation)) {
        association->Release();
    }
}

// Sends one C-FIND and returns true if the answers were cut off at maxAnswers. It throws if the
// association fails, the time runs out or a stop is requested; a bad final status does not throw
// but is the last entry in responses. Answers reach onPendingDataset synchronously, on the calling
// thread.
bool RemoteDicomQueryRetrieveService::SendFindRequestAsync(const Entities::DicomRemoteApplicationEntity& source,
                                                           DcmDataset& identifier, std::vector<FindResponse>* responses,
                                                           const std::function<void(DcmDataset*)>& onPendingDataset,
                                                           size_t maxAnswers) {
    // Taken before the association is opened, so connecting uses up part of the bound, and a
    // second attempt gets no fresh time. A query made of several finds gets a new bound with each
    // of them.
    const auto deadline = std::chrono::steady_clock::now() + OperationTimeBound();
    RemoteDicomAssociation::Target target;
    target.CallingAETitle = GetLocalAETitleAsync();
    target.CalledAETitle = source.AETitle.value_or("");
    target.Host = NormalizeText(source.Host).value_or("");
    target.Port = source.Port;
    target.UseTls = source.UseTls;
    target.Trust = DicomPeerTlsTrust::Of(&source);
    SharedFindAssociationScope* shared = tSharedFind;
    std::unique_ptr<RemoteDicomAssociation> own;
    bool reused = false;
    if (shared && shared->mAssociation && SameTarget(shared->mTarget, target)) {
        reused = true;
    } else {
        // Opened before the old shared association is released. If this throws, the scope keeps
        // what it had.
        own = OpenFindAssociation(target);
        if (shared) {
            shared->Release();
            shared->mAssociation = std::move(own);
            shared->mTarget = target;
            ++shared->mOpened;
        }
    }
    // Runs twice at most: the one path that repeats requires attempt 0, and the other paths return
    // or throw.
    for (int attempt = 0;; ++attempt) {
        // Looked up inside the loop because the retry puts another association into the scope.
        RemoteDicomAssociation* association = shared ? shared->mAssociation.get() : own.get();
        const unsigned char context = association->AcceptedContextId(StudyRootFindSopClassUid);
        T_DIMSE_C_FindRQ request{};
        // Counting up on the association gives successive finds different ids, by which the
        // receive loop tells their answers apart.
        request.MessageID = association->Raw()->nextMsgID++;
        OFStandard::strlcpy(request.AffectedSOPClassUID, StudyRootFindSopClassUid, sizeof request.AffectedSOPClassUID);
        request.Priority = DIMSE_PRIORITY_MEDIUM;
        request.DataSetType = DIMSE_DATASET_PRESENT;
        T_DIMSE_C_FindRSP response{};
        DcmDataset* statusDetail = nullptr;
        int count = 0;
        // The list may already hold answers of earlier finds by the same caller. Its length at the
        // start shows whether this find added some.
        const size_t before = responses ? responses->size() : 0;
        size_t pendingSeen = 0;
        // Wraps the caller's callback to count the data sets handed over. A retry after one was
        // handed over would give the caller the same rows twice.
        const std::function<void(DcmDataset*)> onPending = [&](DcmDataset* d) {
            ++pendingSeen;
            if (onPendingDataset) onPendingDataset(d);
        };
        FindCallbackData data{responses, &onPending};
        bool cancelled = false;
        FindEnd end = FindEnd::None;
        const OFCondition cond = FindChecked(association->Raw(), context, &request, &identifier, count, &data,
                                             &response, &statusDetail, maxAnswers, deadline, cancelled, end);
        std::optional<std::string> comment;
        // The last status detail belongs to this function. Its comment is copied out before it is
        // deleted, and this happens before the error branches so that they do not leak it.
        if (statusDetail) {
            comment = GetOptionalDatasetValue(statusDetail, DCM_ErrorComment);
            delete statusDetail;
        }
        // Comes before the test of the condition, which is bad in this case too and would
        // otherwise be reported as a plain network error.
        if (end != FindEnd::None) {
            // The peer may still be answering: the association is in no state for a release.
            if (shared) {
                shared->mAssociation.reset();
            } else {
                own.reset();
            }
            throw RemoteDicomAssociationError(end == FindEnd::Stopped ? "The query was stopped."
                                                                      : "The query outlasted its time bound.");
        }
        // Covers a broken exchange, not an unsuccessful answer: a refusal by the peer arrives as a
        // final status with a good condition.
        if (cond.bad()) {
            if (shared) {
                // Not released: the association is in no state for it.
                shared->mAssociation.reset();
            }
            // A kept association the remote closed while it was idle: nothing of this
            // request was answered, so it goes once more on a new one.
            if (reused && attempt == 0 && pendingSeen == 0 && (!responses || responses->size() == before)) {
                // If opening fails here, the scope is left without an association, and the next
                // find starts with a new one.
                shared->mAssociation = OpenFindAssociation(target);
                shared->mTarget = target;
                ++shared->mOpened;
                continue;
            }
            throw RemoteDicomAssociationError(cond.text());
        }
        // Appended after the pending answers, so the last entry of the list is the final answer of
        // the latest find that ended normally. The callers rely on this.
        if (responses) {
            responses->push_back({response.DimseStatus, comment, true});
        }
        // A shared association stays open for the next find and is released by its scope. One
        // opened just for this call ends here.
        if (!shared) {
            own->Release();
        }
        return cancelled;
    }
}

// A blank value still inserts the element, with no content. In C-FIND that matches everything and
// asks the peer to return the attribute, so an unused filter doubles as a return key. An element
// already present is replaced.
void RemoteDicomQueryRetrieveService::AddStringFilter(DcmDataset& dataset, const DcmTagKey& tag,
                                                      const std::optional<std::string>& value) {
    dataset.putAndInsertString(tag, NormalizeText(value).value_or("").c_str(), OFTrue);
}

void RemoteDicomQueryRetrieveService::AddReturnKey(DcmDataset& dataset, const DcmTagKey& tag) {
    dataset.insertEmptyElement(tag, OFTrue);
}

// ================================================================ study query

bool RemoteDicomQueryRetrieveService::HasAtLeastOneStudyQueryFilter(const RemoteDicomStudyQueryCriteria& c) {
    // With no filter at all the request would consist of empty keys, and the peer would match
    // every study it has.
    for (const auto* f : {&c.PatientId, &c.PatientName, &c.PatientBirthDate, &c.AccessionNumber, &c.StudyInstanceUid,
                          &c.StudyDate, &c.Modality}) {
        if (NormalizeText(*f)) {
            return true;
        }
    }
    return false;
}

// Returns a short code for the first problem found, or nothing if the criteria can be sent. The
// code ends up as the response's failure detail.
std::optional<std::string> RemoteDicomQueryRetrieveService::ValidateStudyQueryCriteria(
    const RemoteDicomStudyQueryCriteria& criteria) {
    if (!NormalizeText(criteria.SourceAETitle)) return std::string("missing-source-ae-title");
    if (!HasAtLeastOneStudyQueryFilter(criteria)) return std::string("missing-query-filters");
    return std::nullopt;
}

// Filters and return keys share one data set: what is filled in restricts the matches, what is
// empty only asks for the value. The query level has to fit the keys, here STUDY.
std::unique_ptr<DcmDataset> RemoteDicomQueryRetrieveService::BuildStudyQueryRequest(
    const RemoteDicomStudyQueryCriteria& c) {
    auto d = std::make_unique<DcmDataset>();
    AddStringFilter(*d, DCM_QueryRetrieveLevel, std::string("STUDY"));
    AddStringFilter(*d, DCM_PatientID, c.PatientId);
    AddStringFilter(*d, DCM_PatientName, c.PatientName);
    AddStringFilter(*d, DCM_PatientBirthDate, c.PatientBirthDate);
    AddStringFilter(*d, DCM_AccessionNumber, c.AccessionNumber);
    AddStringFilter(*d, DCM_StudyInstanceUID, c.StudyInstanceUid);
    AddStringFilter(*d, DCM_StudyDate, c.StudyDate);
    // The modality goes out under two tags. Modality belongs to the series level and
    // ModalitiesInStudy to the study level; the answer is read from the latter.
    AddStringFilter(*d, DCM_Modality, c.Modality);
    AddStringFilter(*d, DCM_ModalitiesInStudy, c.Modality);
    AddReturnKey(*d, DCM_StudyTime);
    AddReturnKey(*d, DCM_StudyDescription);
    AddReturnKey(*d, DCM_ReferringPhysicianName);
    AddReturnKey(*d, DCM_NumberOfStudyRelatedSeries);
    AddReturnKey(*d, DCM_NumberOfStudyRelatedInstances);
    return d;
}

RemoteDicomStudyQueryResult RemoteDicomQueryRetrieveService::BuildStudyQueryResult(
    const std::optional<std::string>& sourceAETitle, DcmDataset* d) {
    RemoteDicomStudyQueryResult r;
    // Comes from the criteria rather than from the answer, so that a row still tells its source
    // once it is separated from the query.
    r.SourceAETitle = NormalizeText(sourceAETitle);
    r.PatientId = GetOptionalDatasetValue(d, DCM_PatientID);
    r.PatientName = GetOptionalDatasetValue(d, DCM_PatientName);
    r.AccessionNumber = GetOptionalDatasetValue(d, DCM_AccessionNumber);
    r.StudyInstanceUid = GetOptionalDatasetValue(d, DCM_StudyInstanceUID);
    r.StudyDate = GetOptionalDatasetValue(d, DCM_StudyDate);
    r.StudyTime = GetOptionalDatasetValue(d, DCM_StudyTime);
    r.ModalitiesInStudy = GetOptionalDatasetValue(d, DCM_ModalitiesInStudy);
    r.StudyDescription = GetOptionalDatasetValue(d, DCM_StudyDescription);
    r.ReferringPhysicianName = GetOptionalDatasetValue(d, DCM_ReferringPhysicianName);
    r.MatchingSeriesCount = GetOptionalInt32(d, DCM_NumberOfStudyRelatedSeries);
    r.MatchingInstanceCount = GetOptionalInt32(d, DCM_NumberOfStudyRelatedInstances);
    return r;
}

namespace {

// Stops at the first character that is not a digit. The cast matters because isdigit is undefined
// for negative char values, which bytes above 127 can be.
std::string LeadingDigits(const std::string& s) {
    size_t n = 0;
    while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) {
        ++n;
    }
    return s.substr(0, n);
}

} // namespace

std::optional<std::string> RemoteDicomQueryRetrieveService::NormalizeDicomDate(const std::optional<std::string>& value) {
    const auto v = NormalizeText(value);
    if (!v) {
        return std::nullopt;
    }
    const std::string digits = LeadingDigits(*v);
    // A date with separators fails here: "2024-01-31" has just four leading digits and gives
    // nothing. "20240131" passes, and "20240131-20240201" is reduced to its first day.
    if (digits.size() < 8) {
        return std::nullopt;
    }
    return digits.substr(0, 8);
}

std::optional<std::string> RemoteDicomQueryRetrieveService::NormalizeDicomTime(const std::optional<std::string>& value) {
    const auto v = NormalizeText(value);
    if (!v) {
        return std::nullopt;
    }
    std::string digits = LeadingDigits(*v);
    if (digits.empty()) {
        return std::nullopt;
    }
    // Fills missing minutes or seconds with zeros so that times compare as text: "0930" becomes
    // "093000". Longer values lose the rest, as "093015.123" becomes "093015".
    if (digits.size() < 6) {
        digits.append(6 - digits.size(), '0');
    }
    return digits.substr(0, 6);
}

// Works on a copy and leaves the caller's list alone. Null criteria or a limit of zero or less
// give 50 rows. Without the ordering flag the rows stay in the order in which the peer sent them.
std::vector<RemoteDicomStudyQueryResult> RemoteDicomQueryRetrieveService::ApplyStudyQueryResultLimit(
    const RemoteDicomStudyQueryCriteria* criteria, const std::vector<RemoteDicomStudyQueryResult>& results) {
    const size_t cap = static_cast<size_t>(criteria && criteria->MaxResults > 0 ? criteria->MaxResults : 50);
    std::vector<RemoteDicomStudyQueryResult> rows = results;
    if (criteria && criteria->OrderByStudyDateBeforeLimit) {
        // Oldest first, by date, then time, then study UID. With a limit of 2, the dates 20240301,
        // 20240105 and 20240210 leave 20240105 and 20240210. A row without a usable date has an
        // empty key and sorts before the dated ones.
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            const auto ka = std::make_tuple(LowerOrEmpty(NormalizeDicomDate(a.StudyDate)),
                                            LowerOrEmpty(NormalizeDicomTime(a.StudyTime)),
                                            LowerOrEmpty(NormalizeText(a.StudyInstanceUid)));
            const auto kb = std::make_tuple(LowerOrEmpty(NormalizeDicomDate(b.StudyDate)),
                                            LowerOrEmpty(NormalizeDicomTime(b.StudyTime)),
                                            LowerOrEmpty(NormalizeText(b.StudyInstanceUid)));
            return ka < kb;
        });
    }
    // Cut after sorting, or the limit would keep the first arrivals instead of the oldest studies.
    if (rows.size() > cap) {
        rows.resize(cap);
    }
    return rows;
}

std::string RemoteDicomQueryRetrieveService::BuildStudyQueryFilterSummary(const RemoteDicomStudyQueryCriteria* c) {
    if (!c) {
        return "(none)";
    }
    const std::pair<const char*, const std::optional<std::string>*> parts[] = {
        {"patientId", &c->PatientId},         {"patientName", &c->PatientName},
        {"patientBirthDate", &c->PatientBirthDate}, {"accessionNumber", &c->AccessionNumber},
        {"studyInstanceUid", &c->StudyInstanceUid}, {"studyDate", &c->StudyDate},
        {"modality", &c->Modality}};
    std::string out;
    // Blank filters are left out. A patient id of 123 with modality CT gives "patientId=123
    // modality=CT", and no filter at all gives "(none)".
    for (const auto& [name, value] : parts) {
        if (const auto v = NormalizeText(*value)) {
            out += (out.empty() ? "" : " ") + std::string(name) + "=" + *v;
        }
    }
    return out.empty() ? "(none)" : out;
}

// Builds one line of key=value pairs, the same keys at each stage, so that the lines of one query
// can be compared. Null criteria are allowed.
std::string RemoteDicomQueryRetrieveService::BuildStudyQueryDiagnosticMessage(
    const std::optional<std::string>& stage, const RemoteDicomStudyQueryCriteria* criteria,
    const std::optional<Entities::DicomRemoteApplicationEntity>& source,
    const std::optional<std::string>& resolutionDetail, const std::optional<std::string>& responseStatus,
    int32_t resultCount, const std::optional<std::string>& detail) {
    return "stage=" + OrNone(stage) + " sourceAeTitle=" + OrNone(criteria ? criteria->SourceAETitle : std::nullopt) +
           " resolvedSource=" + DescribeRemoteApplicationEntity(source) + " resolutionDetail=" + OrNone(resolutionDetail) +
           " responseStatus=" + OrNone(responseStatus) + " resultCount=" + CountText(resultCount) +
           " filters=" + BuildStudyQueryFilterSummary(criteria) + " detail=" + OrNone(detail);
}

// The single place where study responses are put together. Blank texts become empty optionals, so
// a reader of the response has one form of "nothing" to test for.
RemoteDicomStudyQueryResponse RemoteDicomQueryRetrieveService::CreateStudyQueryResponse(
    bool attempted, bool succeeded, const std::optional<std::string>& failureDetail,
    const std::optional<std::string>& responseStatus, const std::optional<std::string>& sourceResolutionDetail,
    int32_t pendingResponseCount, std::vector<RemoteDicomStudyQueryResult> results) {
    RemoteDicomStudyQueryResponse r;
    r.Attempted = attempted;
    r.Succeeded = succeeded;
    r.FailureDetail = NormalizeText(failureDetail);
    r.ResponseStatus = NormalizeText(responseStatus);
    r.SourceResolutionDetail = NormalizeText(sourceResolutionDetail);
    r.PendingResponseCount = pendingResponseCount;
    r.Results = std::move(results);
    return r;
}

// Throws for null criteria. Other refusals, and a std::exception from the exchange, come back as a
// response, and each of these ways out passes through the audit step.
RemoteDicomStudyQueryResponse RemoteDicomQueryRetrieveService::QueryStudiesAsync(
    const RemoteDicomStudyQueryCriteria* criteria) {
    if (!criteria) {
        throw std::invalid_argument("criteria");
    }
    const auto& c = *criteria;
    // Attempted is false here and for an unresolved source, which tells the reader that no request
    // went out.
    if (const auto refusal = ValidateStudyQueryCriteria(c)) {
        return AttachStudyQueryAuditAsync(c, std::nullopt,
                                          CreateStudyQueryResponse(false, false, refusal, std::nullopt, std::nullopt, 0, {}));
    }
    std::optional<Entities::DicomRemoteApplicationEntity> source;
    std::string detail;
    // A positive answer without a source counts as unresolved as well, because the source is
    // dereferenced further down.
    if (!DicomConfigService::TryResolveEnabledDicomRemoteQuerySource(c.SourceAETitle, source, detail) || !source) {
        App::AppendSupportDiagnosticAsync(
            LogCategory, BuildStudyQueryDiagnosticMessage("query-rejected", &c, std::nullopt, detail, std::nullopt, 0, detail));
        return AttachStudyQueryAuditAsync(
            c, std::nullopt, CreateStudyQueryResponse(false, false, "source-resolution-failed", std::nullopt, detail, 0, {}));
    }
    detail = "resolved";
    App::AppendSupportDiagnosticAsync(
        LogCategory, BuildStudyQueryDiagnosticMessage("query-start", &c, source, detail, std::nullopt, 0, std::nullopt));

    // The toolkit calls back on this thread, inside the exchange: the lists need no lock.
    std::vector<FindResponse> responses;
    std::vector<RemoteDicomStudyQueryResult> results;
    // The cap and one more, to know there is more; a list ordered before its cap is read
    // to the general bound, since its first rows may come last.
    const size_t cap = static_cast<size_t>(c.MaxResults > 0 ? c.MaxResults : 50);
    // With a limit of 20 the peer may deliver 21 answers. The extra row is dropped later by the
    // limit.
    const size_t maxAnswers = c.OrderByStudyDateBeforeLimit ? DefaultMaxFindAnswers : std::min(cap + 1, DefaultMaxFindAnswers);
    bool cut = false;
    try {
        auto identifier = BuildStudyQueryRequest(c);
        // The lambda refers to local variables, which is sound because the call returns only after
        // the last callback.
        cut = SendFindRequestAsync(*source, *identifier, &responses,
                                   [&](DcmDataset* d) { results.push_back(BuildStudyQueryResult(c.SourceAETitle, d)); },
                                   maxAnswers);
    } catch (const std::exception& ex) {
        App::AppendSupportDiagnosticAsync(
            LogCategory,
            BuildStudyQueryDiagnosticMessage("query-error", &c, source, detail, std::nullopt,
                                             static_cast<int32_t>(results.size()), "query-send-exception"),
            &ex);
        // Rows that arrived before the failure are still returned, sorted and capped, but
        // Succeeded is false: they are a part of the answer and not a complete list.
        return AttachStudyQueryAuditAsync(
            c, source,
            CreateStudyQueryResponse(true, false, "query-send-exception", std::nullopt, detail,
                                     CountPendingResponses(Statuses(responses)), ApplyStudyQueryResultLimit(&c, results)));
    }
    // After a normal return this is the final answer, since the sender appends it last.
    const std::optional<FindResponse> final =
        responses.empty() ? std::nullopt : std::optional<FindResponse>(responses.back());
    const std::string status = StatusTextOf(final).value_or("NoResponse");
    auto capped = ApplyStudyQueryResultLimit(&c, results);
    // A cut list of an ordered query could miss its first rows: it is no answer.
    const bool cancelledByUs = cut && final && final->Status == 0xFE00 && !c.OrderByStudyDateBeforeLimit;
    // Example without ordering: limit 2, ten matches. Three answers are handed on, the fourth
    // causes the cancel, the peer closes with 0xFE00, and the query succeeds with two rows. The
    // same status without a cancel from this side does not pass by that route, and a cut ordered
    // query fails whatever the final status is.
    const bool succeeded = (cancelledByUs || IsSuccessfulFinalStatus(final ? std::optional<uint16_t>(final->Status)
                                                                            : std::nullopt)) &&
                           !(cut && c.OrderByStudyDateBeforeLimit);
    const std::optional<std::string> failure =
        succeeded ? std::nullopt : std::optional<std::string>("query-response-failed");
    App::AppendSupportDiagnosticAsync(LogCategory,
                                      BuildStudyQueryDiagnosticMessage("query-complete", &c, source, detail, status,
                                                                       static_cast<int32_t>(capped.size()), failure));
    // The pending count is taken from the answers received, so it can be larger than the number of
    // rows, which the limit has reduced.
    return AttachStudyQueryAuditAsync(
        c, source,
        CreateStudyQueryResponse(true, succeeded, failure, status, detail, CountPendingResponses(Statuses(responses)),
                                 std::move(capped)));
}

// ================================================================ study detail

std::optional<std::string> RemoteDicomQueryRetrieveService::ValidateStudyDetailCriteria(
    const RemoteDicomStudyDetailCriteria& criteria) {
    // The study UID is mandatory here, as it is the key on which the series and image queries
    // below depend.
    if (!NormalizeText(criteria.SourceAETitle)) return std::string("missing-source-ae-title");
    if (!NormalizeText(criteria.StudyInstanceUid)) return std::string("missing-study-instance-uid");
    return std::nullopt;
}

std::unique_ptr<DcmDataset> RemoteDicomQueryRetrieveService::BuildSeriesDetailQueryRequest(
    const RemoteDicomStudyDetailCriteria& c) {
    auto d = std::make_unique<DcmDataset>();
    AddStringFilter(*d, DCM_QueryRetrieveLevel, std::string("SERIES"));
    // The one key with a value. The others are empty, so the peer returns all series of this study
    // together with those attributes.
    AddStringFilter(*d, DCM_StudyInstanceUID, c.StudyInstanceUid);
    AddReturnKey(*d, DCM_SeriesInstanceUID);
    AddReturnKey(*d, DCM_Modality);
    AddReturnKey(*d, DCM_SeriesNumber);
    AddReturnKey(*d, DCM_SeriesDescription);
    AddReturnKey(*d, DCM_NumberOfSeriesRelatedInstances);
    return d;
}

// Covers one series. At IMAGE level the hierarchical model expects the UIDs of the levels above,
// so the caller sends one such request per series.
std::unique_ptr<DcmDataset> RemoteDicomQueryRetrieveService::BuildImageDetailQueryRequest(
    const RemoteDicomStudyDetailCriteria& c, const std::optional<std::string>& seriesInstanceUid) {
    auto d = std::make_unique<DcmDataset>();
    AddStringFilter(*d, DCM_QueryRetrieveLevel, std::string("IMAGE"));
    AddStringFilter(*d, DCM_StudyInstanceUID, c.StudyInstanceUid);
    AddStringFilter(*d, DCM_SeriesInstanceUID, seriesInstanceUid);
    AddReturnKey(*d, DCM_SOPInstanceUID);
    AddReturnKey(*d, DCM_SOPClassUID);
    AddReturnKey(*d, DCM_InstanceNumber);
    return d;
}

RemoteDicomSeriesDetail RemoteDicomQueryRetrieveService::BuildSeriesDetail(
    const std::optional<std::string>& sourceAETitle, const std::optional<std::string>& studyInstanceUid,
    DcmDataset* d) {
    RemoteDicomSeriesDetail r;
    r.SourceAETitle = NormalizeText(sourceAETitle);
    r.StudyInstanceUid = GetOptionalDatasetValue(d, DCM_StudyInstanceUID);
    // If the peer leaves the study UID out of its answer, the one asked for is used, so the row
    // can still be assigned.
    if (!r.StudyInstanceUid) {
        r.StudyInstanceUid = NormalizeText(studyInstanceUid);
    }
    r.SeriesInstanceUid = GetOptionalDatasetValue(d, DCM_SeriesInstanceUID);
    r.Modality = GetOptionalDatasetValue(d, DCM_Modality);
    r.SeriesNumber = GetOptionalInt32(d, DCM_SeriesNumber);
    r.SeriesDescription = GetOptionalDatasetValue(d, DCM_SeriesDescription);
    r.MatchingInstanceCount = GetOptionalInt32(d, DCM_NumberOfSeriesRelatedInstances);
    return r;
}

RemoteDicomInstanceDetail RemoteDicomQueryRetrieveService::BuildInstanceDetail(
    const std::optional<std::string>& sourceAETitle, const std::optional<std::string>& studyInstanceUid,
    const std::optional<std::string>& seriesInstanceUid, DcmDataset* d) {
    RemoteDicomInstanceDetail r;
    r.SourceAETitle = NormalizeText(sourceAETitle);
    r.StudyInstanceUid = GetOptionalDatasetValue(d, DCM_StudyInstanceUID);
    if (!r.StudyInstanceUid) {
        r.StudyInstanceUid = NormalizeText(studyInstanceUid);
    }
    r.SeriesInstanceUid = GetOptionalDatasetValue(d, DCM_SeriesInstanceUID);
    // The same fallback for the series. It matters for the counts per series later on, which find
    // their instances by this UID.
    if (!r.SeriesInstanceUid) {
        r.SeriesInstanceUid = NormalizeText(seriesInstanceUid);
    }
    r.SopInstanceUid = GetOptionalDatasetValue(d, DCM_SOPInstanceUID);
    r.SopClassUid = GetOptionalDatasetValue(d, DCM_SOPClassUID);
    r.InstanceNumber = GetOptionalInt32(d, DCM_InstanceNumber);
    return r;
}

namespace {

// A row without a number gets the largest key and so sorts after the numbered ones.
int32_t NumberKey(const std::optional<int32_t>& n) { return n.value_or(INT32_MAX); }

} // namespace

// Sorts by series number and then UID before cutting, so the same series are kept however the peer
// orders its answers. Numbers 3, none and 1 come out as 1, 3, none. The default limit is 100.
std::vector<RemoteDicomSeriesDetail> RemoteDicomQueryRetrieveService::ApplySeriesDetailLimit(
    const RemoteDicomStudyDetailCriteria* criteria, const std::vector<RemoteDicomSeriesDetail>& series) {
    const size_t cap = static_cast<size_t>(criteria && criteria->MaxSeriesResults > 0 ? criteria->MaxSeriesResults : 100);
    auto rows = series;
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::make_tuple(NumberKey(a.SeriesNumber), LowerOrEmpty(a.SeriesInstanceUid)) <
               std::make_tuple(NumberKey(b.SeriesNumber), LowerOrEmpty(b.SeriesInstanceUid));
    });
    if (rows.size() > cap) {
        rows.resize(cap);
    }
    return rows;
}

// Used both while images are being fetched and when the list is finally cut, so the two limits
// agree. The default is 500.
int32_t RemoteDicomQueryRetrieveService::GetMaxImageDetailResultCount(const RemoteDicomStudyDetailCriteria* criteria) {
    return criteria && criteria->MaxImageResults > 0 ? criteria->MaxImageResults : 500;
}

std::vector<RemoteDicomInstanceDetail> RemoteDicomQueryRetrieveService::ApplyImageDetailLimit(
    const RemoteDicomStudyDetailCriteria* criteria, const std::vector<RemoteDicomInstanceDetail>& instances) {
    const size_t cap = static_cast<size_t>(GetMaxImageDetailResultCount(criteria));
    auto rows = instances;
    // Groups by series UID first, then orders by instance number within the series. UIDs compare
    // as text, so "1.10" comes before "1.9".
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return std::make_tuple(LowerOrEmpty(a.SeriesInstanceUid), NumberKey(a.InstanceNumber),
                               LowerOrEmpty(a.SopInstanceUid)) <
               std::make_tuple(LowerOrEmpty(b.SeriesInstanceUid), NumberKey(b.InstanceNumber),
                               LowerOrEmpty(b.SopInstanceUid));
    });
    if (rows.size() > cap) {
        rows.resize(cap);
    }
    return rows;
}

// Marks the instances kept locally, then sums up per series. The first pass has to be finished
// before the second, which reads its flags.
void RemoteDicomQueryRetrieveService::ApplyLocalPresenceAsync(std::vector<RemoteDicomSeriesDetail>& series,
                                                              std::vector<RemoteDicomInstanceDetail>& instances) {
    for (auto& row : instances) {
        const auto retained = TryGetLocalRetainedRecordAsync(row.SopInstanceUid);
        // Without a local record the row keeps the values it came with.
        if (!retained) {
            continue;
        }
        row.IsSavedLocally = true;
        row.LocalRetainedFilePath = NormalizeText(retained->FilePath);
        row.LocalContentSha256 = NormalizeText(retained->ContentSha256);
        row.LocalSourceKind = NormalizeText(retained->SourceKind);
        row.LocalAppImageId = NormalizeText(retained->AppImageId);
        row.LocalStudyInstanceUid = NormalizeText(retained->StudyInstanceUid);
    }
    for (auto& s : series) {
        int32_t remote = 0;
        int32_t saved = 0;
        for (const auto& i : instances) {
            // A series without a UID matches nothing and ends with zero for both counts; two
            // missing UIDs are not taken as equal.
            if (s.SeriesInstanceUid && EqualsIgnoringCase(i.SeriesInstanceUid, *s.SeriesInstanceUid)) {
                ++remote;
                saved += i.IsSavedLocally ? 1 : 0;
            }
        }
        // Counts the instance rows passed in, which may have been capped. It can therefore be
        // lower than the number the peer itself reported for the series.
        s.RemoteInstanceCount = remote;
        s.LocalSavedInstanceCount = saved;
    }
}

// The counterpart of the study query's line, with the study UID and the three counts in place of
// the filter summary.
std::string RemoteDicomQueryRetrieveService::BuildStudyDetailDiagnosticMessage(
    const std::optional<std::string>& stage, const RemoteDicomStudyDetailCriteria* criteria,
    const std::optional<Entities::DicomRemoteApplicationEntity>& source,
    const std::optional<std::string>& resolutionDetail, const std::optional<std::string>& responseStatus,
    int32_t seriesCount, int32_t instanceCount, int32_t localSavedCount, const std::optional<std::string>& detail) {
    return "stage=" + OrNone(stage) + " sourceAeTitle=" + OrNone(criteria ? criteria->SourceAETitle : std::nullopt) +
           " resolvedSource=" + DescribeRemoteApplicationEntity(source) + " resolutionDetail=" + OrNone(resolutionDetail) +
           " responseStatus=" + OrNone(responseStatus) +
           " studyInstanceUid=" + OrNone(criteria ? criteria->StudyInstanceUid : std::nullopt) +
           " seriesCount=" + CountText(seriesCount) + " instanceCount=" + CountText(instanceCount) +
           " localSavedCount=" + CountText(localSavedCount) + " detail=" + OrNone(detail);
}

// As with study responses, blank texts become empty optionals. The row lists are taken by value
// and moved, so a caller that moves its own lists in must not read them afterwards.
RemoteDicomStudyDetailResponse RemoteDicomQueryRetrieveService::CreateStudyDetailResponse(
    bool attempted, bool succeeded, const std::optional<std::string>& failureDetail,
    const std::optional<std::string>& responseStatus, const std::optional<std::string>& sourceResolutionDetail,
    int32_t pendingResponseCount, std::vector<RemoteDicomSeriesDetail> series,
    std::vector<RemoteDicomInstanceDetail> instances) {
    RemoteDicomStudyDetailResponse r;
    r.Attempted = attempted;
    r.Succeeded = succeeded;
    r.FailureDetail = NormalizeText(failureDetail);
    r.ResponseStatus = NormalizeText(responseStatus);
    r.SourceResolutionDetail = NormalizeText(sourceResolutionDetail);
    r.PendingResponseCount = pendingResponseCount;
    r.Series = std::move(series);
    r.Instances = std::move(instances);
    return r;
}

// Runs one find for the series and then one for each series taken up. These finds share an
// association only if the caller holds a shared scope; otherwise each opens its own.
RemoteDicomStudyDetailResponse RemoteDicomQueryRetrieveService::QueryStudyDetailsAsync(
    const RemoteDicomStudyDetailCriteria* criteria) {
    if (!criteria) {
        throw std::invalid_argument("criteria");
    }
    const auto& c = *criteria;
    if (const auto refusal = ValidateStudyDetailCriteria(c)) {
        return CreateStudyDetailResponse(false, false, refusal, std::nullopt, std::nullopt, 0, {}, {});
    }
    std::optional<Entities::DicomRemoteApplicationEntity> source;
    std::string detail;
    if (!DicomConfigService::TryResolveEnabledDicomRemoteQuerySource(c.SourceAETitle, source, detail) || !source) {
        App::AppendSupportDiagnosticAsync(LogCategory,
                                          BuildStudyDetailDiagnosticMessage("detail-rejected", &c, std::nullopt, detail,
                                                                            std::nullopt, 0, 0, 0, detail));
        return CreateStudyDetailResponse(false, false, "source-resolution-failed", std::nullopt, detail, 0, {}, {});
    }
    detail = "resolved";
    App::AppendSupportDiagnosticAsync(
        LogCategory, BuildStudyDetailDiagnosticMessage("detail-start", &c, source, detail, std::nullopt, 0, 0, 0, std::nullopt));

    // One list collects the answers of all finds in this call, so the outcome of a single find has
    // to be judged from the position where it began.
    std::vector<FindResponse> responses;
    std::vector<RemoteDicomSeriesDetail> seriesRows;
    std::vector<RemoteDicomInstanceDetail> imageRows;
    // A study whose image query of one series failed is not complete, even when a later
    // query succeeds: the rule runner would checkpoint past instances it never saw.
    bool everyFindSucceeded = true;
    // Called right after each find, with the list's length from before it. A failure sticks: a
    // later successful find does not set the flag back to true.
    const auto tally = [&](size_t before) {
        const bool hadFinal = responses.size() > before && responses.back().Final;
        if (!hadFinal || !IsSuccessfulFinalStatus(responses.back().Status)) {
            everyFindSucceeded = false;
        }
    };
    try {
        auto seriesQuery = BuildSeriesDetailQueryRequest(c);
        size_t before = responses.size();
        SendFindRequestAsync(*source, *seriesQuery, &responses, [&](DcmDataset* d) {
            seriesRows.push_back(BuildSeriesDetail(c.SourceAETitle, c.StudyInstanceUid, d));
        });
        tally(before);
        const size_t imageCap = static_cast<size_t>(GetMaxImageDetailResultCount(&c));
        // Walks the sorted and capped list, so it is the lowest series numbers that get their
        // images when the image limit is tight.
        for (const auto& row : ApplySeriesDetailLimit(&c, seriesRows)) {
            // The limit is for the whole study, not for one series. With 500 allowed and series of
            // 300, 300 and 50 images, the second contributes 200 rows and the third is not
            // queried.
            if (imageRows.size() >= imageCap) {
                break;
            }
            // An empty series key would match every series, and the query would bring the
            // instances of the whole study under this row.
            if (!NormalizeText(row.SeriesInstanceUid)) {
                continue;
            }
            auto imageQuery = BuildImageDetailQueryRequest(c, row.SeriesInstanceUid);
            before = responses.size();
            SendFindRequestAsync(*source, *imageQuery, &responses, [&](DcmDataset* d) {
                // Answers beyond the limit are still received but not stored, since the limit can
                // be reached in the middle of a series.
                if (imageRows.size() < imageCap) {
                    imageRows.push_back(BuildInstanceDetail(c.SourceAETitle, c.StudyInstanceUid, row.SeriesInstanceUid, d));
                }
            });
            tally(before);
        }
    } catch (const std::exception& ex) {
        App::AppendSupportDiagnosticAsync(
            LogCategory,
            BuildStudyDetailDiagnosticMessage("detail-error", &c, source, detail, std::nullopt,
                                              static_cast<int32_t>(seriesRows.size()),
                                              static_cast<int32_t>(imageRows.size()), 0, "detail-send-exception"),
            &ex);
        // Returns what was collected up to the failure. The local lookup has not run at this
        // point, so these rows do not tell what is kept locally, and the log line gives 0 for it.
        return CreateStudyDetailResponse(true, false, "detail-send-exception", std::nullopt, detail,
                                         CountPendingResponses(Statuses(responses)), ApplySeriesDetailLimit(&c, seriesRows),
                                         ApplyImageDetailLimit(&c, imageRows));
    }
    auto images = ApplyImageDetailLimit(&c, imageRows);
    // Runs on the capped images but the uncapped series, and before the series are copied into
    // their final list on the next line. In the other order the copy would lack the counts.
    ApplyLocalPresenceAsync(seriesRows, images);
    auto series = ApplySeriesDetailLimit(&c, seriesRows);
    const std::optional<FindResponse> final =
        responses.empty() ? std::nullopt : std::optional<FindResponse>(responses.back());
    const std::string status = StatusTextOf(final).value_or("NoResponse");
    // Both parts are needed: the flag covers each find that ran, the last status the one that is
    // reported as text.
    const bool succeeded = everyFindSucceeded && IsSuccessfulFinalStatus(final ? std::optional<uint16_t>(final->Status)
                                                                               : std::nullopt);
    const int32_t saved = static_cast<int32_t>(
        std::count_if(images.begin(), images.end(), [](const auto& i) { return i.IsSavedLocally; }));
    const std::optional<std::string> failure =
        succeeded ? std::nullopt : std::optional<std::string>("detail-response-failed");
    const std::string message = BuildStudyDetailDiagnosticMessage(
        "detail-complete", &c, source, detail, status, static_cast<int32_t>(series.size()),
        static_cast<int32_t>(images.size()), saved, failure);
    App::AppendSupportDiagnosticAsync(LogCategory, message);
    auto response = CreateStudyDetailResponse(true, succeeded, failure, status, detail,
                                              CountPendingResponses(Statuses(responses)), std::move(series),
                                              std::move(images));
    // Set only on this path. The responses for a refusal, an unresolved source or a failed
    // exchange leave the field as it was created.
    response.DiagnosticMessage = message;
    return response;
}

} // namespace TalWinRT
