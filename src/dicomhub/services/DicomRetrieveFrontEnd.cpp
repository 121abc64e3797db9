/*
 * Answers DICOM C-GET and C-MOVE requests. Serve reads the identifier that follows the command,
 * passes it to the handler of that request kind and sends back what the handler returns. Both
 * handlers turn the identifier into criteria, the criteria into instances and each instance tried
 * into one C-STORE sub-operation, counted in a Tally that yields the pending answers and the final
 * status. C-GET stores on the requester's own association, where store responses and cancels
 * arrive mixed; C-MOVE opens a second association to a configured destination. Requester holds the
 * cancelled and broken states, and a broken requester association travels up through
 * associationUsable, in which case no final answer is produced.
 */
#include "dicomhub/services/DicomRetrieveFrontEnd.h"
#include "dicomhub/network/DicomHubTransport.h"
#include "dicomhub/network/DicomPeerTls.h"

#include "appcore/App.h"
#include "dicomhub/repository/LocalDicomAnsweredIntakes.h"
#include "dicomhub/services/DicomCloudAsks.h"
#include "dicomhub/services/LocalDicomRetrieveService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "dicomhub/settings/DicomHubText.h"
#include "dicomhub/settings/DicomSettings.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/imaging/DicomCodecs.h"
#include "platform/runtime/Text.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

namespace TalWinRT {

using Platform::Runtime::Text;
using Entity = Entities::DicomRemoteApplicationEntity;

namespace {

// Blank and missing values share the word "unknown", so they fall into one bucket when sources are
// counted.
std::string Key(const std::optional<std::string>& s) {
    return Text::IsBlank(s) ? std::string("unknown") : Text::Trim(*s);
}

// The sub-operation counters of a DIMSE response are 16-bit, so a larger number is pinned rather
// than wrapped: 70000 becomes 65535, where a bare cast would give 4464. A negative number becomes
// 0.
std::optional<uint16_t> Count(int n) { return static_cast<uint16_t>(std::clamp(n, 0, 0xFFFF)); }

// A counter passed as nullopt stays unset in the response, which is not the same as a counter of
// zero.
DicomRetrieveResponse Counted(uint16_t status, std::optional<uint16_t> remaining, std::optional<uint16_t> completed,
                              std::optional<uint16_t> failed, std::optional<uint16_t> warning) {
    DicomRetrieveResponse r;
    r.Status = status;
    r.Remaining = remaining;
    r.Completed = completed;
    r.Failed = failed;
    r.Warning = warning;
    return r;
}

// For answers given before any sub-operation was attempted: there is nothing to count, so all four
// counters stay unset.
std::vector<DicomRetrieveResponse> OnlyStatus(uint16_t status) {
    return {Counted(status, std::nullopt, std::nullopt, std::nullopt, std::nullopt)};
}

// Remaining is fixed at 0 here. The handlers use this for requests that end before the first
// store, both when nothing matched and when the requester cancelled during resolution.
DicomRetrieveResponse Final(uint16_t status, int completed, int failed, int warning) {
    return Counted(status, Count(0), Count(completed), Count(failed), Count(warning));
}

const std::string kNoInstancesCloud = "no-retained-local-or-cloud-materialized-instances";
const std::string kNoInstancesLocal = "no-local-retained-instances";

// Tells the log whether the cloud was part of the search when nothing was found, read from the
// setting at the moment of the call.
std::string NoInstancesDetail() {
    return DicomConfigService::IsCloudQueryRetrieveMaterializationEnabled() ? kNoInstancesCloud : kNoInstancesLocal;
}

// The error_code overload makes an unreachable or denied path come back as false instead of as a
// filesystem exception. A directory is false too.
bool FileExists(const std::optional<std::string>& path) {
    if (Text::IsBlank(path)) {
        return false;
    }
    std::error_code ec;
    return std::filesystem::is_regular_file(*path, ec);
}

// A file opened for sending with the identity its C-STORE request carries.
struct LoadedInstance {
    // Owns the data set being sent, so the object has to outlive the DIMSE call that is given
    // getDataset().
    DcmFileFormat File;
    std::string SopClassUid, SopInstanceUid;
    // The transfer syntax the file was read in. ContextFor may change the representation of the
    // data set, but this value stays as it was and remains the measure for ranking contexts.
    E_TransferSyntax Xfer = EXS_Unknown;
};

// Reports failure by throwing, so a caller that gets past it has both UIDs filled. The UIDs come
// from the data set, not from the file's meta header, and an empty UID is refused like a missing
// one because the C-STORE request cannot name its instance without it.
void Load(const std::string& path, LoadedInstance& loaded) {
    // Every value in the one pass: the whole data set is sent at once anyway, and a large
    // value left in the file would be read through a second opening of it, with seeks.
    const OFCondition cond = Platform::Imaging::LoadCheckedDicomFile(loaded.File, path, EXS_Unknown, EGL_noChange,
                                                  OFnumeric_limits<Uint32>::max());
    if (cond.bad()) {
        throw std::runtime_error(std::string("The retrieve file could not be read: ") + cond.text());
    }
    DcmDataset* ds = loaded.File.getDataset();
    OFString sopClass, sopInstance;
    if (ds->findAndGetOFString(DCM_SOPClassUID, sopClass).bad() ||
        ds->findAndGetOFString(DCM_SOPInstanceUID, sopInstance).bad() || sopClass.empty() || sopInstance.empty()) {
        throw std::runtime_error("The retrieve file has no SOP Class or SOP Instance UID.");
    }
    loaded.SopClassUid = sopClass.c_str();
    loaded.SopInstanceUid = sopInstance.c_str();
    // Taken before any conversion, while the data set is still in the syntax of the file.
    loaded.Xfer = ds->getOriginalXfer();
}

// The accepted context the instance goes out on, its data set put into that context's
// transfer syntax: its own syntax first, else an uncompressed one (a compressed instance
// decompressed), else any other the codecs can write. On the requester's association of a
// C-GET only a context on which the requester took the storage SCP role will do. 0 when
// there is none.
// The accepted contexts that can carry one SOP class from files of one transfer syntax,
// best first.
struct UsableContext {
    T_ASC_PresentationContextID Id;
    E_TransferSyntax Target;
};
std::vector<UsableContext> UsableContexts(T_ASC_Association* assoc, const std::string& sopClass,
                                          E_TransferSyntax fileXfer, bool requesterIsScp) {
    // Empty when nothing fits, which ContextFor turns into context ID 0. Presentation context IDs
    // are odd numbers from 1, so 0 cannot be mistaken for a real one.
    std::vector<UsableContext> usable;
    const int count = ASC_countPresentationContexts(assoc->params);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext pc;
        // Contexts the peer rejected are still listed in the parameters, so the result has to be
        // checked as well as the SOP class.
        if (ASC_getPresentationContext(assoc->params, i, &pc).bad() || pc.resultReason != ASC_P_ACCEPTANCE ||
            sopClass != pc.abstractSyntax) {
            continue;
        }
        // By default the requester of an association is the SCU of a context and may not receive
        // stores on it. A C-GET reverses the direction, so the requester must have negotiated the
        // SCP role, alone or together with SCU. For C-MOVE the hub is itself the requester of the
        // association and this check is skipped.
        if (requesterIsScp && pc.acceptedRole != ASC_SC_ROLE_SCP && pc.acceptedRole != ASC_SC_ROLE_SCUSCP) {
            continue;
        }
        usable.push_back({pc.presentationContextID, DcmXfer(pc.acceptedTransferSyntax).getXfer()});
    }
    // Lower is better. For a JPEG file and accepted contexts in the order implicit little endian,
    // JPEG, explicit little endian, the ranks are 2, 0 and 1, so they are tried as JPEG, explicit,
    // implicit. Sending in the file's own syntax avoids any conversion.
    const auto rank = [&](const UsableContext& pc) {
        if (pc.Target == fileXfer) {
            return 0;
        }
        switch (pc.Target) {
        case EXS_LittleEndianExplicit: return 1;
        case EXS_LittleEndianImplicit: return 2;
        case EXS_BigEndianExplicit: return 3;
        default: return 4;
        }
    };
    // The sort is stable, so contexts of equal rank keep the order in which the association lists
    // them.
    std::stable_sort(usable.begin(), usable.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    return usable;
}

// The contexts of the requester's association found for each SOP class and transfer syntax
// while one C-GET runs: a requester proposes a context for every storage class it knows,
// and reading them all again for each of hundreds of instances costs more than the send.
class ContextsOfRetrieve {
public:
    // Registers itself as the active cache of this thread and remembers the one before it, so
    // nested scopes restore correctly. Objects must be destroyed in reverse order of creation on
    // the thread that made them, which a local variable gives by itself.
    explicit ContextsOfRetrieve(T_ASC_Association* assoc) : mAssoc(assoc), mOuter(tActive) { tActive = this; }
    ~ContextsOfRetrieve() { tActive = mOuter; }
    ContextsOfRetrieve(const ContextsOfRetrieve&) = delete;
    ContextsOfRetrieve& operator=(const ContextsOfRetrieve&) = delete;

    // Those of assoc while its C-GET runs on this thread, else nothing.
    static const std::vector<UsableContext>* Find(T_ASC_Association* assoc, const std::string& sopClass,
                                                  E_TransferSyntax fileXfer) {
        ContextsOfRetrieve* active = tActive;
        // Another association, or a thread with no C-GET running, gets nullptr and the caller
        // works the list out itself. Without the association check, context IDs of one association
        // could be used on another.
        if (!active || active->mAssoc != assoc) {
            return nullptr;
        }
        // The transfer syntax belongs in the key because the ranking depends on it: a JPEG file
        // and an uncompressed file of the same SOP class need their contexts in a different order.
        auto key = std::make_pair(sopClass, fileXfer);
        auto it = active->mFound.find(key);
        if (it == active->mFound.end()) {
            // An empty list is stored as well, so a SOP class the requester cannot take is looked
            // up once and not again for each of its instances. The true stands for the C-GET role
            // check, so this cache does not suit a C-MOVE association.
            it = active->mFound.emplace(std::move(key), UsableContexts(assoc, sopClass, fileXfer, true)).first;
        }
        // The pointer stays valid while further entries are added, because std::map does not move
        // its elements. It ends with the ContextsOfRetrieve object.
        return &it->second;
    }

private:
    // Per thread, so C-GETs running on different threads do not see each other's contexts and no
    // lock is needed.
    static thread_local ContextsOfRetrieve* tActive;
    T_ASC_Association* mAssoc;
    ContextsOfRetrieve* mOuter;
    std::map<std::pair<std::string, E_TransferSyntax>, std::vector<UsableContext>> mFound;
};
thread_local ContextsOfRetrieve* ContextsOfRetrieve::tActive = nullptr;

// Picks the first context in rank order that the data set can really be written in, and leaves the
// data set in that representation as a side effect. It must therefore run before the data set is
// sent, and the same LoadedInstance must then be used for sending.
T_ASC_PresentationContextID ContextFor(T_ASC_Association* assoc, LoadedInstance& loaded, bool requesterIsScp) {
    // Holds the list when there is no cached one; usable then points at it, so it has to live as
    // long as the loop below.
    std::vector<UsableContext> own;
    const std::vector<UsableContext>* usable =
        requesterIsScp ? ContextsOfRetrieve::Find(assoc, loaded.SopClassUid, loaded.Xfer) : nullptr;
    if (!usable) {
        own = UsableContexts(assoc, loaded.SopClassUid, loaded.Xfer, requesterIsScp);
        usable = &own;
    }
    DcmDataset* ds = loaded.File.getDataset();
    for (const auto& pc : *usable) {
        // The file's own syntax needs no codec and no conversion, so the data set goes out as it
        // was read.
        if (pc.Target == loaded.Xfer) {
            return pc.Id;
        }
        Platform::Imaging::DicomCodecs::RegisterOnce();
        // Both checks are needed: the first creates the representation, the second confirms that
        // the whole data set can be written in it. When either fails, the next context is tried. A
        // JPEG 2000 file with just an explicit little endian context is decompressed here.
        if (ds->chooseRepresentation(pc.Target, nullptr).good() && ds->canWriteXfer(pc.Target)) {
            return pc.Id;
        }
    }
    return 0;
}

// Lets MoveAssociation::Send tell an instance that no context can carry, which costs that instance
// alone, from an error of the association, which ends the sending.
constexpr unsigned short kNoContext = 900;

OFCondition NoContext(const LoadedInstance& loaded) {
    return makeOFCondition(OFM_dcmnet, kNoContext, OF_error,
                           ("No accepted presentation context can carry SOP class " + loaded.SopClassUid).c_str());
}

// Takes the next message ID of the association, so each call uses one up. AwaitStoreResponse
// relies on this number to match a response to its store, also when an earlier response comes
// late.
T_DIMSE_C_StoreRQ StoreRequest(T_ASC_Association* assoc, const LoadedInstance& loaded) {
    T_DIMSE_C_StoreRQ req;
    std::memset(&req, 0, sizeof req);
    req.MessageID = assoc->nextMsgID++;
    // The UID fields are fixed arrays inside a C struct; strlcpy cuts an overlong value to fit and
    // still terminates it.
    OFStandard::strlcpy(req.AffectedSOPClassUID, loaded.SopClassUid.c_str(), sizeof req.AffectedSOPClassUID);
    OFStandard::strlcpy(req.AffectedSOPInstanceUID, loaded.SopInstanceUid.c_str(), sizeof req.AffectedSOPInstanceUID);
    req.DataSetType = DIMSE_DATASET_PRESENT;
    req.Priority = DIMSE_PRIORITY_MEDIUM;
    return req;
}

// Sends one C-STORE to a move destination and waits for its response within the time-out.
OFCondition StoreOne(T_ASC_Association* assoc, LoadedInstance& loaded, int timeoutSeconds, uint16_t& status) {
    // The false means the hub requested this association itself and is the SCU on it, so no role
    // check applies.
    const T_ASC_PresentationContextID presId = ContextFor(assoc, loaded, false);
    if (presId == 0) {
        return NoContext(loaded);
    }
    T_DIMSE_C_StoreRQ req = StoreRequest(assoc, loaded);
    T_DIMSE_C_StoreRSP rsp;
    std::memset(&rsp, 0, sizeof rsp);
    DcmDataset* statusDetail = nullptr;
    // Sends and waits in one call, which suits a move destination: no cancel of the retrieve can
    // arrive on this association. A C-GET has to split the two steps, see SendSubOperation.
    const OFCondition cond = DIMSE_storeUser(assoc, presId, &req, nullptr, loaded.File.getDataset(), nullptr, nullptr,
                                             DIMSE_NONBLOCKING, timeoutSeconds, &rsp, &statusDetail, nullptr, 0);
    delete statusDetail;
    // The status is written just for a response that arrived. Otherwise the caller's value is
    // untouched and the returned condition tells what happened.
    if (cond.good()) {
        status = rsp.DimseStatus;
    }
    return cond;
}

void LogGet(const std::string& message, const std::exception* ex = nullptr) {
    App::AppendSupportDiagnosticAsync(DicomRetrieveFrontEnd::RetrieveCategory, message, ex);
}
void LogMove(const std::string& message, const std::exception* ex = nullptr) {
    App::AppendSupportDiagnosticAsync(DicomRetrieveFrontEnd::MoveCategory, message, ex);
}

} // namespace

// ================================================================ texts

std::string DicomRetrieveFrontEnd::GetQueryRetrieveLevelValue(LocalDicomRetrieveLevel level) {
    // There is no default branch, so a compiler can warn when a new level is added to the enum and
    // not handled here. The return after the switch covers values outside the enum.
    switch (level) {
    case LocalDicomRetrieveLevel::Study: return "STUDY";
    case LocalDicomRetrieveLevel::Series: return "SERIES";
    case LocalDicomRetrieveLevel::Image: return "IMAGE";
    }
    return "UNKNOWN";
}

// Lists which keys carry a value, not the values themselves. Criteria with a study and a series
// UID give "StudyInstanceUID,SeriesInstanceUID".
std::string DicomRetrieveFrontEnd::BuildRetrieveFilterSummary(const LocalDicomRetrieveCriteria* criteria) {
    if (!criteria) {
        return "(none)";
    }
    std::string summary;
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {
        {"StudyInstanceUID", &criteria->StudyInstanceUid},
        {"SeriesInstanceUID", &criteria->SeriesInstanceUid},
        {"SOPInstanceUID", &criteria->SopInstanceUid},
        {"SOPClassUID", &criteria->SopClassUid},
    };
    for (const auto& [name, value] : fields) {
        if (!Text::IsBlank(*value)) {
            summary += (summary.empty() ? "" : ",") + std::string(name);
        }
    }
    return summary.empty() ? "(none)" : summary;
}

std::string DicomRetrieveFrontEnd::BuildRetrieveInstanceSourceKey(const LocalDicomRetrieveInstance* instance) {
    if (!instance) {
        return "unknown/unknown";
    }
    return Key(instance->ResultSource) + "/" + Key(instance->RetrieveAvailability);
}

// Counts the instances by source and availability. Two instances from source "local" with
// availability "ONLINE" and one with neither give "sources=local/ONLINE=2,unknown/unknown=1". The
// map keeps the keys sorted, so the same mix gives the same text whatever the order of the
// instances.
std::string
DicomRetrieveFrontEnd::BuildRetrieveInstanceSourceSummary(const std::vector<LocalDicomRetrieveInstance>& instances) {
    if (instances.empty()) {
        return "sources=(none)";
    }
    std::map<std::string, int> counts;
    for (const auto& i : instances) {
        ++counts[BuildRetrieveInstanceSourceKey(&i)];
    }
    std::string summary;
    for (const auto& [key, count] : counts) {
        summary += (summary.empty() ? "" : ",") + key + "=" + std::to_string(count);
    }
    return "sources=" + summary;
}

// A missing status is neither a success nor a warning, so Tally::Add counts a store without a
// response as failed.
bool DicomRetrieveFrontEnd::IsSuccessfulStoreResponse(const std::optional<uint16_t>& status) {
    return status && *status == DicomServiceStatus::Success;
}

bool DicomRetrieveFrontEnd::IsWarningStoreResponse(const std::optional<uint16_t>& status) {
    return status && DicomServiceStatus::StateOf(*status) == DicomServiceStatus::State::Warning;
}

// A failure detail takes precedence over a response status, and "unknown" is left for the case
// that neither is there. The instance may be null; the line is then written with placeholders so
// that it keeps its form.
std::string DicomRetrieveFrontEnd::BuildRetrieveSubOperationDetail(const LocalDicomRetrieveInstance* instance,
                                                                   const std::optional<uint16_t>& responseStatus,
                                                                   const std::optional<std::string>& failureDetail) {
    const std::optional<std::string> none;
    std::string status = "unknown";
    if (!Text::IsBlank(failureDetail)) {
        status = *failureDetail;
    } else if (responseStatus) {
        status = DicomServiceStatus::Text(*responseStatus);
    }
    return "sopInstanceUid=" +
           (instance && !Text::IsBlank(instance->SopInstanceUid) ? Text::Trim(*instance->SopInstanceUid)
                                                                 : std::string("(unknown)")) +
           " source=" + Key(instance ? instance->ResultSource : none) +
           " availability=" + Key(instance ? instance->RetrieveAvailability : none) + " status=" + status;
}

// Gives "AETITLE@host:port" for the log, for example "PACS1@(unknown):104" when the host is blank.
// A port of 0 or less counts as unknown.
std::string DicomRetrieveFrontEnd::DescribeRemoteApplicationEntity(const Entity* entity) {
    if (!entity) {
        return "n/a";
    }
    const auto orUnknown = [](const std::optional<std::string>& s) {
        return Text::IsBlank(s) ? std::string("(unknown)") : *s;
    };
    return orUnknown(entity->AETitle) + "@" + orUnknown(entity->Host) + ":" +
           (entity->Port > 0 ? std::to_string(entity->Port) : std::string("(unknown)"));
}

namespace {

// A counter that is not set is left out, while a counter of zero is written. The handlers use the
// difference: the "resolved" stage logs resolvedCount alone, and an empty result logs all four as
// zero.
std::string CountsAndDetail(const DicomRetrieveFrontEnd::Counts& counts, const std::optional<std::string>& detail) {
    std::string text;
    if (counts.Resolved) {
        text += " resolvedCount=" + std::to_string(*counts.Resolved);
    }
    if (counts.Completed) {
        text += " completed=" + std::to_string(*counts.Completed);
    }
    if (counts.Failures) {
        text += " failures=" + std::to_string(*counts.Failures);
    }
    if (counts.Warnings) {
        text += " warnings=" + std::to_string(*counts.Warnings);
    }
    return text + " detail=" + (Text::IsBlank(detail) ? std::string("n/a") : *detail);
}

} // namespace

// The criteria are null when the request was refused before any could be built; the level is then
// "unknown" and the filters "(none)", but the requested keys still show what was asked.
std::string DicomRetrieveFrontEnd::BuildRetrieveDiagnosticMessage(const std::string& stage,
                                                                  const LocalDicomRetrieveCriteria* criteria,
                                                                  const std::string& requestedKeys,
                                                                  const Counts& counts,
                                                                  const std::optional<std::string>& detail) {
    return "stage=" + stage +
           " level=" + (criteria ? GetQueryRetrieveLevelValue(criteria->Level) : std::string("unknown")) +
           " filters=" + BuildRetrieveFilterSummary(criteria) +
           " requestedKeys=" + (Text::IsBlank(requestedKeys) ? std::string("(none)") : requestedKeys) +
           CountsAndDetail(counts, detail);
}

// The retrieve message with the destination added: the title as requested, the endpoint it
// resolved to and the decision of the lookup. The entity is null until the lookup has succeeded.
std::string DicomRetrieveFrontEnd::BuildMoveDiagnosticMessage(
    const std::string& stage, const LocalDicomRetrieveCriteria* criteria, const std::string& requestedKeys,
    const std::optional<std::string>& moveDestination, const Entity* entity,
    const std::optional<std::string>& registryDecision, const Counts& counts,
    const std::optional<std::string>& detail) {
    return "stage=" + stage +
           " level=" + (criteria ? GetQueryRetrieveLevelValue(criteria->Level) : std::string("unknown")) +
           " filters=" + BuildRetrieveFilterSummary(criteria) +
           " requestedKeys=" + (Text::IsBlank(requestedKeys) ? std::string("(none)") : requestedKeys) +
           " moveDestination=" +
           (Text::IsBlank(moveDestination) ? std::string("(none)") : Text::Trim(*moveDestination)) +
           " destinationEndpoint=" + DescribeRemoteApplicationEntity(entity) +
           " registryDecision=" + (Text::IsBlank(registryDecision) ? std::string("n/a") : *registryDecision) +
           CountsAndDetail(counts, detail);
}

// ================================================================ criteria

bool DicomRetrieveFrontEnd::TryBuildLocalRetrieveCriteria(const RetrieveRequest* request,
                                                          std::optional<LocalDicomRetrieveCriteria>& criteria,
                                                          std::string& failureDetail) {
    // Cleared first, so that a refusal cannot leave the criteria of an earlier call behind.
    criteria.reset();
    if (!request) {
        failureDetail = "missing-request";
        return false;
    }
    OFString level;
    // A missing level throws instead of returning false. The handlers do not catch it, so it
    // reaches the catch in Serve, which logs it and answers UnableToProcess without an Error
    // Comment.
    if (!request->Identifier || request->Identifier->findAndGetOFString(DCM_QueryRetrieveLevel, level).bad()) {
        throw std::invalid_argument("The retrieve identifier has no Query/Retrieve Level.");
    }
    return TryBuildLocalRetrieveCriteria(Text::Trim(level.c_str()), request->Identifier, criteria, failureDetail);
}

// Reads just the keys that belong to the level, then checks them against the rules for unique
// keys. On false the criteria are empty and failureDetail holds a code that DescribeRefusal turns
// into text for the requester.
bool DicomRetrieveFrontEnd::TryBuildLocalRetrieveCriteria(const std::string& queryRetrieveLevel, DcmDataset* dataset,
                                                          std::optional<LocalDicomRetrieveCriteria>& criteria,
                                                          std::string& failureDetail) {
    criteria.reset();
    failureDetail.clear();
    const auto value = [&](const DcmTagKey& tag) {
        return DicomServiceResponses::GetOptionalDatasetValue(dataset, tag);
    };
    LocalDicomRetrieveCriteria c;
    const std::string level = Text::Trim(queryRetrieveLevel);
    // The comparison is exact after trimming: "STUDY " is accepted, "study" is refused as
    // unsupported, and so is any other level, such as PATIENT.
    if (level == "STUDY") {
        c.Level = LocalDicomRetrieveLevel::Study;
        c.StudyInstanceUid = value(DCM_StudyInstanceUID);
        // The SOP class narrows the result but is not a unique key, so it is not in the table of
        // checks below and may be missing at any level.
        c.SopClassUid = value(DCM_SOPClassUID);
    } else if (level == "SERIES") {
        c.Level = LocalDicomRetrieveLevel::Series;
        c.StudyInstanceUid = value(DCM_StudyInstanceUID);
        c.SeriesInstanceUid = value(DCM_SeriesInstanceUID);
        c.SopClassUid = value(DCM_SOPClassUID);
    } else if (level == "IMAGE") {
        c.Level = LocalDicomRetrieveLevel::Image;
        c.StudyInstanceUid = value(DCM_StudyInstanceUID);
        c.SeriesInstanceUid = value(DCM_SeriesInstanceUID);
        c.SopInstanceUid = value(DCM_SOPInstanceUID);
        c.SopClassUid = value(DCM_SOPClassUID);
    } else {
        failureDetail = "unsupported-retrieve-level";
        return false;
    }
    // Every match is sent: no limit.
    c.MaxInstances = 0;
    // A retrieve names what it sends by its unique keys: single UIDs, and a list of UIDs
    // only in the key of the level retrieved. A wildcard or universal value would pull
    // instances the requester never named (other patients' among them).
    const struct {
        const std::optional<std::string>* Value;
        bool Needed;
        bool ListAllowed;
        const char* Name;
    } keys[] = {
        {&c.StudyInstanceUid, true, c.Level == LocalDicomRetrieveLevel::Study, "study-instance-uid"},
        {&c.SeriesInstanceUid, c.Level != LocalDicomRetrieveLevel::Study, c.Level == LocalDicomRetrieveLevel::Series,
         "series-instance-uid"},
        {&c.SopInstanceUid, c.Level == LocalDicomRetrieveLevel::Image, c.Level == LocalDicomRetrieveLevel::Image,
         "sop-instance-uid"},
    };
    // At SERIES level a series value of "1.2\1.3" passes as a list of two UIDs, while the same
    // text as study UID fails with "list-above-level-study-instance-uid". A key below the level is
    // not needed and is skipped, so the SOP Instance UID is not looked at in a series retrieve.
    for (const auto& key : keys) {
        if (!key.Needed) {
            continue;
        }
        if (!*key.Value) {
            failureDetail = std::string("missing-") + key.Name;
            return false;
        }
        // Tested before the list rule, so a value with both a wildcard and a backslash is reported
        // as a wildcard. This applies at the retrieve level too, where lists are allowed.
        if ((*key.Value)->find_first_of("*?") != std::string::npos) {
            failureDetail = std::string("wildcard-") + key.Name;
            return false;
        }
        if (!key.ListAllowed && (*key.Value)->find('\\') != std::string::npos) {
            failureDetail = std::string("list-above-level-") + key.Name;
            return false;
        }
    }
    // The table above points into c, so c may be moved from only after the checks are done.
    criteria = std::move(c);
    return true;
}

// The longest text built here is the list refusal for a series UID: 45 characters of wording and
// 19 of "series-instance-uid" make exactly 64. A longer wording or key name would exceed the
// limit.
std::string DicomRetrieveFrontEnd::DescribeRefusal(const std::string& failureDetail) {
    // Error Comment is at most 64 characters.
    if (failureDetail.rfind("missing-", 0) == 0) {
        // The number is the length of the prefix just tested, here 8 for "missing-". Prefix and
        // number have to change together, in this branch and the two below.
        return "Unique key missing: " + failureDetail.substr(8);
    }
    if (failureDetail.rfind("wildcard-", 0) == 0) {
        return "Wildcards not allowed in unique key " + failureDetail.substr(9);
    }
    if (failureDetail.rfind("list-above-level-", 0) == 0) {
        return "UID list allowed only at the retrieve level: " + failureDetail.substr(17);
    }
    if (failureDetail == "unsupported-retrieve-level") {
        return "Query/Retrieve Level not supported";
    }
    return failureDetail;
}

// ================================================================ sub-operations

namespace {

// The requester's association while its C-GET or C-MOVE runs. Pending answers go out as
// each sub-operation ends, so the requester sees the progress and can cancel; a
// C-CANCEL-RQ is read between sub-operations (and, for C-GET, while a C-STORE-RSP is
// awaited). Without an association (a direct call) the pending answers are kept instead.
class Requester {
public:
    // The association is kept only together with the command, because answers need the command's
    // message ID and context. Without a command the object works in the direct-call mode and keeps
    // the pending answers.
    Requester(const DicomServiceAssociation* association, const T_DIMSE_Message* command)
        : mAssociation(command ? association : nullptr), mCommand(command) {}

    uint16_t MessageId() const {
        if (!mCommand) {
            return 0;
        }
        // The command is a union, so the member to read depends on the command field. A cancel
        // names the retrieve by this ID.
        return mCommand->CommandField == DIMSE_C_GET_RQ ? mCommand->msg.CGetRQ.MessageID
                                                        : mCommand->msg.CMoveRQ.MessageID;
    }
    bool Cancelled() const { return mCancelled; }
    bool Broken() const { return mBroken; }
    void NoteCancel() { mCancelled = true; }
    void NoteBroken() { mBroken = true; }

    // True once the requester has cancelled or its association failed.
    bool StopRequested() {
        // Once either state is set the association is not polled again, so the first finding
        // stands and nothing more is read from it.
        if (mAssociation && !mCancelled && !mBroken) {
            switch (DicomServiceResponses::PollRequester(*mAssociation, MessageId())) {
            case DicomRequesterInterjection::Cancel: mCancelled = true; break;
            case DicomRequesterInterjection::Broken: mBroken = true; break;
            case DicomRequesterInterjection::None: break;
            }
        }
        return mCancelled || mBroken;
    }

    // A failed send marks the association broken, which the next StopRequested reports, and later
    // pending answers are then skipped. The caller does not have to check the result itself.
    void Pending(const DicomRetrieveResponse& response) {
        if (!mAssociation) {
            mKept.push_back(response);
        } else if (!mBroken && !DicomServiceResponses::SendRetrieveResponse(*mAssociation, *mCommand, response)) {
            mBroken = true;
        }
    }

    // The kept pending answers followed by the final one.
    std::vector<DicomRetrieveResponse> Finish(DicomRetrieveResponse final) {
        std::vector<DicomRetrieveResponse> out = std::move(mKept);
        out.push_back(std::move(final));
        return out;
    }

private:
    const DicomServiceAssociation* mAssociation;
    const T_DIMSE_Message* mCommand;
    bool mCancelled = false;
    bool mBroken = false;
    std::vector<DicomRetrieveResponse> mKept;
};

// The instances of a request whose cloud part may have run out of time.
struct Resolved {
    std::vector<LocalDicomRetrieveInstance> Instances;
    // What the cloud was asked and did not answer within the bound.
    std::optional<LocalDicomRetrieveService::CloudAsk> TimedOut;
};

// The instances of the request. The retained ones are found here; the cloud, when it is to
// be asked, is asked beside the requester's association, which is read meanwhile: a cancel
// or a dropped association ends the wait at once, and so does the bound, after which only
// the retained instances are sent. The ask left behind stops at its next cloud call.
// Otherwise the peer's DIMSE time-out would end the retrieve as a failure while the hub went
// on reading the practice's lists. Nothing when the requester cancelled or its association
// broke.
std::optional<Resolved> ResolveHeard(const LocalDicomRetrieveCriteria& criteria, Requester& requester) {
    auto& service = LocalDicomRetrieveService::Instance();
    // The lookup of the retained instances also decides whether the cloud has anything to add; no
    // Ask means the result is complete as it is.
    LocalDicomRetrieveService::Resolution resolution = service.ResolveRetained(&criteria);
    if (!resolution.Ask) {
        return Resolved{LocalDicomRetrieveService::Complete(std::move(resolution), {}), std::nullopt};
    }
    DicomCloudAsks::Outcome outcome{};
    // The work gets a copy of the ask and reaches the service through its singleton, so it holds
    // no reference to this stack frame. That is necessary because an ask that is given up on may
    // still be running after this function has returned.
    auto cloud = DicomCloudAsks::Instance().RunBeside<std::vector<LocalDicomRetrieveInstance>>(
        DicomRetrieveFrontEnd::RetrieveCategory,
        [what = *resolution.Ask](const std::function<bool()>& stopped) {
            return LocalDicomRetrieveService::Instance().AskCloud(what, stopped);
        },
        [&] { return requester.StopRequested(); }, outcome);
    // Tested before the missing result, since a stopped ask has no result either. The other way
    // round a cancel would be taken for a time-out and the retained instances would be sent to a
    // requester that wants no more.
    if (outcome == DicomCloudAsks::Outcome::RequesterStopped) {
        return std::nullopt;
    }
    if (!cloud) {
        // The ask travels on as TimedOut so that the tally can count, and where possible name,
        // what is missing from the answer.
        Resolved timedOut{std::move(resolution.Instances), std::move(resolution.Ask)};
        return timedOut;
    }
    return Resolved{LocalDicomRetrieveService::Complete(std::move(resolution), std::move(*cloud)), std::nullopt};
}

std::string TimedOutDetail(const LocalDicomRetrieveService::CloudAsk& ask) {
    return "cloud-resolution-timed-out boundMs=" + std::to_string(DicomCloudAsks::Bound().count()) +
           " unanswered=" + std::to_string(ask.Unanswered.size());
}

// What the sub-operations added up to.
struct Tally {
    // Resolved is the total and the other three divide up what is done so far. Instances not yet
    // tried are in none of the three, which is how Remaining finds them.
    int Resolved = 0, Completed = 0, Failed = 0, Warned = 0;
    std::vector<std::string> FailedUids;
    bool TimedOut = false;

    // With 5 resolved, 2 completed, 1 failed and 1 warned, 1 remains. The lower bound keeps a
    // wrong sum from giving a negative count.
    int Remaining() const { return std::max(0, Resolved - Completed - Failed - Warned); }
    // Each attempted instance is added exactly once, whatever became of it, so that Remaining goes
    // down by one per sub-operation. A failed instance without a UID is counted but cannot be
    // named.
    void Add(const std::optional<uint16_t>& status, const LocalDicomRetrieveInstance* instance) {
        if (DicomRetrieveFrontEnd::IsSuccessfulStoreResponse(status)) {
            ++Completed;
        } else if (DicomRetrieveFrontEnd::IsWarningStoreResponse(status)) {
            ++Warned;
        } else {
            ++Failed;
            if (instance && !Text::IsBlank(instance->SopInstanceUid)) {
                FailedUids.push_back(Text::Trim(*instance->SopInstanceUid));
            }
        }
    }
    // What the cloud did not answer in time is not sent: one failed sub-operation for each
    // UID it was asked for, named in the final answer when they are SOP Instance UIDs. The
    // retrieve then never reads as complete.
    void AddTimedOut(const LocalDicomRetrieveService::CloudAsk& ask) {
        const int unanswered = static_cast<int>(ask.Unanswered.size());
        // Both totals grow by the same number, so Remaining still covers just the instances at
        // hand. With 4 instances and 2 unanswered UIDs, 6 are resolved, 2 have failed and 4 remain
        // before the first store.
        Resolved += unanswered;
        Failed += unanswered;
        TimedOut = true;
        // Study or series UIDs must not go into a list of failed SOP Instance UIDs, so for such an
        // ask the count has to do.
        if (ask.BySopInstance) {
            FailedUids.insert(FailedUids.end(), ask.Unanswered.begin(), ask.Unanswered.end());
        }
    }
    DicomRetrieveFrontEnd::Counts Logged() const { return {Resolved, Completed, Failed, Warned}; }
    DicomRetrieveResponse PendingResponse() const {
        return Counted(DicomServiceStatus::Pending, Count(Remaining()), Count(Completed), Count(Failed), Count(Warned));
    }
    // All completed: Success; some failed or warned: B000; nothing delivered: A702.
    uint16_t FinalStatus() const {
        // Examples: 3 completed gives Success; 2 completed and 1 failed gives B000, and so does 1
        // warned with 2 failed, since a warning still means the instance was stored; 3 failed
        // gives A702.
        if (Failed == 0 && Warned == 0) {
            return DicomServiceStatus::Success;
        }
        if (Completed == 0 && Warned == 0) {
            return DicomServiceStatus::UnableToPerformSubOperations;
        }
        return DicomServiceStatus::SubOperationsCompleteWithFailures;
    }
    // A cancelled retrieve names, besides the failed instances, those never sent.
    DicomRetrieveResponse FinalResponse(uint16_t status, const std::vector<LocalDicomRetrieveInstance>& instances,
                                        size_t attempted) const {
        // With 10 resolved, 4 completed and 1 failed at the time of a cancel, Remaining is 5 and
        // the UID list holds the failed one and the 5 from index attempted on. For any other
        // status Remaining is 0, as no more sub-operations follow. The parameter attempted must be
        // the number of instances added to the tally from the front of the list.
        DicomRetrieveResponse r = Counted(status, Count(status == DicomServiceStatus::Cancel ? Remaining() : 0),
                                          Count(Completed), Count(Failed), Count(Warned));
        r.FailedSopInstanceUids = FailedUids;
        if (TimedOut && status != DicomServiceStatus::Success) {
            r.ErrorComment = "The cloud did not answer in time";
        }
        if (status == DicomServiceStatus::Cancel) {
            for (size_t i = attempted; i < instances.size(); ++i) {
                if (!Text::IsBlank(instances[i].SopInstanceUid)) {
                    r.FailedSopInstanceUids.push_back(Text::Trim(*instances[i].SopInstanceUid));
                }
            }
        }
        return r;
    }
};

// Adds the readable reason to the status, so the requester can see which key was at fault. No
// counters are set, as no sub-operation was started.
DicomRetrieveResponse Refusal(uint16_t status, const std::string& failureDetail) {
    DicomRetrieveResponse r = OnlyStatus(status).front();
    r.ErrorComment = DicomRetrieveFrontEnd::DescribeRefusal(failureDetail);
    return r;
}

// Waits for the C-STORE-RSP of storeMessageId within the time-out. A cancel of the
// retrieve is noted and the wait goes on (the store under way still ends); an answer to
// an earlier store, given up on, is dropped.
OFCondition AwaitStoreResponse(T_ASC_Association* assoc, uint16_t storeMessageId, uint16_t retrieveMessageId,
                               int timeoutSeconds, uint16_t& status, bool& cancelRequested) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole wait, so cancels and late answers read on the way do not
    // extend it. A time-out of zero or less is taken as one second.
    const auto deadline = Clock::now() + std::chrono::seconds(std::max(1, timeoutSeconds));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return DIMSE_NODATAAVAILABLE;
        }
        T_DIMSE_Message msg;
        std::memset(&msg, 0, sizeof msg);
        T_ASC_PresentationContextID presId = 0;
        DcmDataset* statusDetail = nullptr;
        // The remaining milliseconds are rounded up to whole seconds, so 2500 ms waits up to 3 s
        // and 1 ms up to 1 s. Rounding down would turn the last part of a second into a wait of
        // zero. The wait may therefore end a little after the deadline.
        const OFCondition cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, static_cast<int>((left + 999) / 1000),
                                                      &presId, &msg, &statusDetail);
        // The status detail belongs to the caller once received and is not used, so it is freed
        // before any of the returns below.
        delete statusDetail;
        // Silence of the peer also leaves here, as DIMSE_NODATAAVAILABLE, which SendSubOperation
        // treats apart from the other errors.
        if (cond.bad()) {
            return cond;
        }
        if (msg.CommandField == DIMSE_C_STORE_RSP) {
            // A response with another ID belongs to a store that had already timed out. It is read
            // and dropped, which lets the association be used further after a slow answer.
            if (msg.msg.CStoreRSP.MessageIDBeingRespondedTo == storeMessageId) {
                status = msg.msg.CStoreRSP.DimseStatus;
                return EC_Normal;
            }
        } else if (msg.CommandField == DIMSE_C_CANCEL_RQ) {
            // A cancel for another message ID is ignored. A matching one sets the flag and the
            // loop goes on, because the store's response is still to come and would otherwise be
            // read as the answer to something else.
            if (msg.msg.CCancelRQ.MessageIDBeingRespondedTo == retrieveMessageId) {
                cancelRequested = true;
            }
        } else {
            // Any other command breaks the expected exchange. The condition returned is not a
            // time-out, so the caller gives the association up.
            return makeOFCondition(OFM_dcmnet, 902, OF_error,
                                   "The requester sent another request while a C-STORE sub-operation was awaited");
        }
    }
}

} // namespace

// ================================================================ C-GET

namespace {

// The next instance's file, read while the requester stores the one just sent; nothing
// when it cannot be read now (its own sub-operation then reads it again and reports why).
std::unique_ptr<LoadedInstance> Preload(const LocalDicomRetrieveInstance& instance) {
    // Returns nullptr on any failure, without a log entry, because the read is tried again when
    // this instance's turn comes and is reported there.
    if (!FileExists(instance.FilePath)) {
        return nullptr;
    }
    try {
        auto loaded = std::make_unique<LoadedInstance>();
        Load(*instance.FilePath, *loaded);
        return loaded;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// One C-GET sub-operation, from the file as preloaded when it was; whileAwaiting runs once
// the request is sent, before its response is read.
std::optional<uint16_t> SendSubOperation(const DicomServiceAssociation& association,
                                         const LocalDicomRetrieveInstance* instance,
                                         std::optional<std::string>& failureDetail, bool& associationUsable,
                                         uint16_t retrieveMessageId, bool& cancelRequested,
                                         std::unique_ptr<LoadedInstance> preloaded,
                                         const std::function<void()>& whileAwaiting) {
    // Returns the status the requester answered with, or nullopt with the reason in failureDetail.
    // The two exclude each other: the detail is cleared here and set on each path that returns
    // nullopt.
    failureDetail.reset();
    if (!instance) {
        failureDetail = "missing-instance";
        return std::nullopt;
    }
    // Checked even when the file was preloaded, so a file that has gone in the meantime is
    // reported as missing and its preloaded copy is not sent.
    if (!FileExists(instance->FilePath)) {
        failureDetail = "missing-retrieve-file";
        return std::nullopt;
    }
    try {
        // Thrown inside the try block, so it ends as an ordinary failed sub-operation with
        // "suboperation-exception". A caller that passes false gets a failure and the association
        // is not touched.
        if (!associationUsable) {
            throw std::runtime_error("The association broke during an earlier sub-operation.");
        }
        if (!preloaded) {
            preloaded = std::make_unique<LoadedInstance>();
            Load(*instance->FilePath, *preloaded);
        }
        LoadedInstance& loaded = *preloaded;
        T_ASC_Association* assoc = association.Association;
        // Chosen before the message is built, because this step may convert the data set and
        // because a failure here should not use up a message ID. An instance without a context
        // fails alone and the association stays usable.
        const T_ASC_PresentationContextID presId = ContextFor(assoc, loaded, true);
        if (presId == 0) {
            LogGet("stage=suboperation-error detail=" + std::string(NoContext(loaded).text()));
            failureDetail = "no-accepted-presentation-context";
            return std::nullopt;
        }
        T_DIMSE_Message msg;
        std::memset(&msg, 0, sizeof msg);
        msg.CommandField = DIMSE_C_STORE_RQ;
        msg.msg.CStoreRQ = StoreRequest(assoc, loaded);
        // Sends without waiting for the response. That leaves room to read the next file
        // meanwhile, and the wait can then handle a C-CANCEL-RQ arriving in place of the store
        // response.
        OFCondition cond =
            DIMSE_sendMessageUsingMemoryData(assoc, presId, &msg, nullptr, loaded.File.getDataset(), nullptr, nullptr);
        uint16_t status = 0;
        if (cond.good()) {
            // Runs before the deadline of the wait is set, so the time spent reading the next file
            // is not taken from the requester's time to answer.
            if (whileAwaiting) {
                whileAwaiting();
            }
            cond = AwaitStoreResponse(assoc, msg.msg.CStoreRQ.MessageID, retrieveMessageId,
                                      association.DimseTimeoutSeconds, status, cancelRequested);
        }
        // This is also a bad condition, so it must be tested first. A store without an answer in
        // time costs this instance alone; the branch below would give up the whole association.
        if (cond == DIMSE_NODATAAVAILABLE) {
            failureDetail = "store-response-timeout";
            return std::nullopt;
        }
        if (cond.bad()) {
            // After a failed send or receive the state of the exchange is unknown, so nothing
            // further may be sent on this association, a final answer included. The exception
            // thrown next is caught below, which logs it and sets the detail.
            associationUsable = false;
            throw std::runtime_error(cond.text());
        }
        return status;
    } catch (const std::exception& ex) {
        LogGet("stage=suboperation-error detail=exception", &ex);
        failureDetail = "suboperation-exception";
        return std::nullopt;
    }
}

} // namespace

// One sub-operation on its own: the file is read here and nothing runs during the wait.
std::optional<uint16_t> DicomRetrieveFrontEnd::SendRetrieveSubOperation(const DicomServiceAssociation& association,
                                                                        const LocalDicomRetrieveInstance* instance,
                                                                        std::optional<std::string>& failureDetail,
                                                                        bool& associationUsable,
                                                                        uint16_t retrieveMessageId,
                                                                        bool& cancelRequested) {
    return SendSubOperation(association, instance, failureDetail, associationUsable, retrieveMessageId,
                            cancelRequested, nullptr, {});
}

BufferedCGetResponses DicomRetrieveFrontEnd::OnCGetRequestAsync(const DicomServiceAssociation& association,
                                                                const RetrieveRequest* request,
                                                                bool& associationUsable) {
    // Set to false when the requester's association fails; the returned list is then empty and the
    // caller must not answer. On every other return the list ends with the final answer.
    associationUsable = true;
    Requester requester(&association, request ? request->Command : nullptr);
    const std::string requestedKeys =
        DicomServiceResponses::BuildRequestedKeyList(request ? request->Identifier : nullptr);
    std::optional<LocalDicomRetrieveCriteria> criteria;
    std::string failure;
    // After a true result the criteria are set, which the dereference below relies on. A refusal
    // carries its reason in the Error Comment.
    if (!TryBuildLocalRetrieveCriteria(request, criteria, failure)) {
        LogGet(BuildRetrieveDiagnosticMessage("invalid-request", nullptr, requestedKeys, {}, failure));
        return BufferedCGetResponses({Refusal(DicomServiceStatus::UnableToProcess, failure)});
    }
    const LocalDicomRetrieveCriteria* c = &*criteria;
    LogGet(BuildRetrieveDiagnosticMessage("request", c, requestedKeys, {}, std::nullopt));
    std::optional<Resolved> resolved;
    // Caught here so that a failed lookup is answered with the status for sub-operations that
    // could not be performed; left to Serve it would become the more general UnableToProcess.
    try {
        resolved = ResolveHeard(*c, requester);
    } catch (const std::exception& ex) {
        LogGet(BuildRetrieveDiagnosticMessage("error", c, requestedKeys, {}, "resolve-exception"), &ex);
        return BufferedCGetResponses(OnlyStatus(DicomServiceStatus::UnableToPerformSubOperations));
    }
    // No result means cancelled or broken. Broken is the state to test, as it decides whether an
    // answer can still be sent.
    if (!resolved) {
        LogGet(BuildRetrieveDiagnosticMessage(requester.Broken() ? "association-lost" : "cancelled", c, requestedKeys,
                                              {0, 0, 0, 0}, std::string("during-resolution")));
        if (requester.Broken()) {
            associationUsable = false;
            return BufferedCGetResponses();
        }
        return BufferedCGetResponses({Final(DicomServiceStatus::Cancel, 0, 0, 0)});
    }
    std::vector<LocalDicomRetrieveInstance> instances = std::move(resolved->Instances);
    Tally tally;
    tally.Resolved = static_cast<int>(instances.size());
    LogGet(BuildRetrieveDiagnosticMessage("resolved", c, requestedKeys, {tally.Resolved, {}, {}, {}},
                                          BuildRetrieveInstanceSourceSummary(instances)));
    // Counted before the first store, so that the pending answers show the unanswered UIDs as
    // failed from the start.
    if (resolved->TimedOut) {
        tally.AddTimedOut(*resolved->TimedOut);
        LogGet(BuildRetrieveDiagnosticMessage("cloud-timeout", c, requestedKeys, tally.Logged(),
                                              TimedOutDetail(*resolved->TimedOut)));
    }
    // An empty list after a time-out goes on instead: the loop below does nothing, and with 3
    // unanswered UIDs the tally ends at 3 failed and status A702, not at Success.
    if (instances.empty() && !resolved->TimedOut) {
        // Nothing matched is a complete answer, not a failure.
        LogGet(BuildRetrieveDiagnosticMessage("completed", c, requestedKeys, {0, 0, 0, 0}, NoInstancesDetail()));
        return BufferedCGetResponses({Final(DicomServiceStatus::Success, 0, 0, 0)});
    }
    size_t attempted = 0;
    bool cancelRequested = false;
    // Not referred to again, but ContextFor finds it through the thread-local pointer. It has to
    // stay in scope for the whole loop, or the contexts would be worked out anew for each
    // instance.
    const ContextsOfRetrieve contexts(association.Association);
    // The requester stores each instance while the next one's file is read.
    std::unique_ptr<LoadedInstance> next;
    for (size_t i = 0; i < instances.size(); ++i) {
        const auto& instance = instances[i];
        // A cancel can be noticed in two places: during the wait for a store response, which sets
        // cancelRequested, or by polling between two stores. An instance not yet begun is then
        // left out and stays in Remaining.
        if (cancelRequested || requester.StopRequested()) {
            break;
        }
        std::optional<std::string> failureDetail;
        // Captures i by reference and is called within the same iteration, during
        // SendSubOperation. After the last instance it does nothing.
        const auto preloadNext = [&] {
            if (i + 1 < instances.size()) {
                next = Preload(instances[i + 1]);
            }
        };
        // Moving empties next, so if this store ends before its request is sent, the following
        // instance finds no preload and reads its own file. At most two loaded files are held at a
        // time: the one being sent and the next one.
        std::unique_ptr<LoadedInstance> mine = std::move(next);
        const auto status = SendSubOperation(association, &instance, failureDetail, associationUsable,
                                             requester.MessageId(), cancelRequested, std::move(mine), preloadNext);
        ++attempted;
        // The requester's own answer counts: a refused store is a failure, a store with a
        // warning a warning.
        tally.Add(status, &instance);
        LogGet(BuildRetrieveDiagnosticMessage("suboperation", c, requestedKeys, tally.Logged(),
                                              BuildRetrieveSubOperationDetail(&instance, status, failureDetail)));
        // Returns with no pending and no final answer, as there is no association left to send
        // them on. Serve then reports the failure upwards.
        if (!associationUsable) {
            return BufferedCGetResponses();
        }
        requester.Pending(tally.PendingResponse());
    }
    // A cancel that came with the last store's answer changes nothing: all was done.
    if (cancelRequested && attempted < instances.size()) {
        requester.NoteCancel();
    }
    // A pending answer that could not be sent shows up here, also when it was the one after the
    // last instance and no further poll took place.
    if (requester.Broken()) {
        associationUsable = false;
        return BufferedCGetResponses();
    }
    const uint16_t finalStatus = requester.Cancelled() ? DicomServiceStatus::Cancel : tally.FinalStatus();
    LogGet(BuildRetrieveDiagnosticMessage(requester.Cancelled() ? "cancelled" : "completed", c, requestedKeys,
                                          tally.Logged(), DicomServiceStatus::Text(finalStatus)));
    return BufferedCGetResponses(requester.Finish(tally.FinalResponse(finalStatus, instances, attempted)));
}

// ================================================================ C-MOVE

namespace {

// The association to the move destination that carries every prepared sub-operation.
class MoveAssociation {
public:
    MoveAssociation() = default;
    MoveAssociation(const MoveAssociation&) = delete;
    MoveAssociation& operator=(const MoveAssociation&) = delete;
    // Aborts if the association is still open, which happens when an exception leaves the handler.
    // After an explicit Close there is nothing left to do here.
    ~MoveAssociation() { Close(true); }

    // The send error when the association cannot be opened.
    std::exception_ptr Open(const Entity& destination,
                            const std::vector<DicomRetrieveFrontEnd::MoveSubOperationResult>& results,
                            int timeoutSeconds) {
        mTimeoutSeconds = timeoutSeconds;
        // The port is 0 because this network object only opens connections and does not listen.
        OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, timeoutSeconds, &mNet);
        if (cond.bad()) {
            return Fail("The move association could not be prepared", cond);
        }
        if (destination.UseTls) {
            // Owned by this object, while the network gets a plain pointer. The destructor runs
            // Close, which drops the network, before the members are destroyed, so the TLS layer
            // outlives its user.
            mTls = std::make_unique<DcmTLSTransportLayer>(NET_REQUESTOR, nullptr, OFTrue);
            // The destination proves who it is: a certificate of its trust, for its host.
            try {
                ConfigurePeerTls(*mTls, Text::Trim(destination.Host.value_or("")), DicomPeerTlsTrust::Of(&destination));
            } catch (const std::exception& e) {
                return std::make_exception_ptr(std::runtime_error(e.what()));
            }
        }
        // Called for plain connections as well, then with a null TLS layer. It must come before
        // the association is requested, as it sets up the network that the request uses.
        cond = GuardHubNetwork(mNet, mTls.get());
        if (cond.bad()) {
            return Fail("The transport of the move association could not be set up", cond);
        }
        ASC_createAssociationParameters(&mParams, ASC_DEFAULTMAXPDU);
        const auto settings = DicomConfigService::dicomSettings();
        // Without settings or with a blank title the default title is used, so that the hub does
        // not call with an empty AE title.
        std::string ownAe = settings ? Text::Trim(settings->AETitle()) : std::string();
        if (ownAe.empty()) {
            ownAe = Entities::DicomSettings::DefaultAETitle;
        }
        const std::string peerAe = Text::Trim(destination.AETitle.value_or(""));
        const std::string address = Text::Trim(destination.Host.value_or("")) + ":" + std::to_string(destination.Port);
        ASC_setAPTitles(mParams, ownAe.c_str(), peerAe.c_str(), nullptr);
        ASC_setPresentationAddresses(mParams, "localhost", address.c_str());
        if (destination.UseTls) {
            // Has to match the TLS layer set on the network above; the parameters decide whether
            // this association uses it.
            ASC_setTransportLayerType(mParams, OFTrue);
        }
        // One context per SOP class and transfer syntax of the files, plus an uncompressed
        // one per SOP class for a peer that takes only those (a compressed file is then
        // decompressed).
        std::map<std::pair<std::string, std::string>, bool> proposed;
        std::map<std::string, bool> uncompressed;
        // Context IDs are odd and at most 255, which allows 128 contexts. For two CT files in JPEG
        // and one MR file in explicit little endian, the IDs are 1 for CT in JPEG, 3 for CT
        // uncompressed, 5 for MR explicit and 7 for MR uncompressed; the second CT file adds none.
        int contextId = 1;
        for (const auto& r : results) {
            // Results that already failed have no UIDs to propose. Once the IDs are used up the
            // remaining files add no contexts, and such a file can still go out on a context
            // proposed for an earlier one of its SOP class.
            if (r.FailureDetail || contextId > 255) {
                continue;
            }
            if (proposed.emplace(std::make_pair(r.SopClassUid, r.TransferSyntaxUid), true).second) {
                const char* ts[] = {r.TransferSyntaxUid.c_str()};
                ASC_addPresentationContext(mParams, static_cast<T_ASC_PresentationContextID>(contextId),
                                           r.SopClassUid.c_str(), ts, 1);
                contextId += 2;
            }
            // The limit is tested again because the context added just above may have used the
            // last ID.
            if (uncompressed.emplace(r.SopClassUid, true).second && contextId <= 255) {
                const char* plain[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
                ASC_addPresentationContext(mParams, static_cast<T_ASC_PresentationContextID>(contextId),
                                           r.SopClassUid.c_str(), plain, 2);
                contextId += 2;
            }
        }
        // The contexts are settled in this exchange and cannot be extended later, which is why the
        // handler looks at all files before it opens the association.
        cond = ASC_requestAssociation(mNet, mParams, &mAssoc);
        if (cond.bad()) {
            return Fail("The move destination refused or could not be reached", cond);
        }
        return nullptr;
    }

    // Sends one prepared sub-operation; the send error when the association broke.
    std::exception_ptr Send(DicomRetrieveFrontEnd::MoveSubOperationResult& r) {
        try {
            // One file in memory at a time, freed when the function returns. The whole file is
            // read here; up to now just its meta header was.
            LoadedInstance loaded;
            Load(r.FilePath, loaded);
            uint16_t status = 0;
            const OFCondition cond = StoreOne(mAssoc, loaded, mTimeoutSeconds, status);
            if (cond.good()) {
                r.Response = status;
            } else if (cond.code() == kNoContext) {
                r.FailureDetail = "move-send-exception";
            } else {
                // Any other error ends the use of this association, a time-out of the response
                // included; this is stricter than a C-GET. FailureDetail stays empty here and the
                // handler fills it in from the returned error.
                mBroken = true;
                return Fail("Sending to the move destination failed", cond);
            }
        } catch (const std::exception&) {
            r.FailureDetail = "move-send-exception";
        }
        return nullptr;
    }

    // Releases in order or aborts, then frees everything. It may be called repeatedly: the DCMTK
    // calls reset the pointers they are given, so a second call finds nothing to do.
    void Close(bool abort) {
        if (mAssoc) {
            if (abort || mBroken) {
                ASC_abortAssociation(mAssoc);
            } else {
                ASC_releaseAssociation(mAssoc);
            }
            // Frees the parameters too, since the association owns them once it exists. Freeing
            // them separately is right only when no association was made, hence the else branch,
            // and mParams is cleared below for both cases.
            ASC_destroyAssociation(&mAssoc);
        } else if (mParams) {
            ASC_destroyAssociationParameters(&mParams);
        }
        mParams = nullptr;
        if (mNet) {
            ASC_dropNetwork(&mNet);
        }
    }

private:
    static std::exception_ptr Fail(const std::string& what, const OFCondition& cond) {
        return std::make_exception_ptr(std::runtime_error(what + ": " + cond.text()));
    }

    T_ASC_Network* mNet = nullptr;
    T_ASC_Parameters* mParams = nullptr;
    T_ASC_Association* mAssoc = nullptr;
    std::unique_ptr<DcmTLSTransportLayer> mTls;
    int mTimeoutSeconds = 60;
    bool mBroken = false;
};

} // namespace

BufferedCMoveResponses DicomRetrieveFrontEnd::OnCMoveRequestAsync(const DicomServiceAssociation* requesterAssociation,
                                                                  const RetrieveRequest* request,
                                                                  bool& associationUsable) {
    // Same contract as the C-GET handler. Here associationUsable speaks of the requester's
    // association alone; trouble with the move destination does not touch it and shows up in the
    // counts.
    associationUsable = true;
    Requester requester(requesterAssociation, request ? request->Command : nullptr);
    const std::string requestedKeys =
        DicomServiceResponses::BuildRequestedKeyList(request ? request->Identifier : nullptr);
    const std::optional<std::string> destinationAe =
        request ? DicomHubText::TrimmedOrNull(request->MoveDestination) : std::nullopt;
    std::optional<LocalDicomRetrieveCriteria> criteria;
    std::string failure;
    if (!TryBuildLocalRetrieveCriteria(request, criteria, failure)) {
        LogMove(BuildMoveDiagnosticMessage("invalid-request", nullptr, requestedKeys, destinationAe, nullptr,
                                           "not-attempted", {}, failure));
        return BufferedCMoveResponses({Refusal(DicomServiceStatus::UnableToProcess, failure)});
    }
    const LocalDicomRetrieveCriteria* c = &*criteria;
    std::optional<Entity> entity;
    std::string decision;
    // Settled before the instances are looked up, so an unknown or disabled destination costs no
    // search and no cloud call. The decision text goes into the log lines from here on.
    if (!DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntityCore(destinationAe, "move-destination", true,
                                                                               std::nullopt, true, entity, decision) ||
        !entity) {
        LogMove(BuildMoveDiagnosticMessage("destination-rejected", c, requestedKeys, destinationAe, nullptr, decision,
                                           {}, decision));
        return BufferedCMoveResponses(OnlyStatus(DicomServiceStatus::MoveDestinationUnknown));
    }
    const Entity* e = &*entity;
    LogMove(BuildMoveDiagnosticMessage("request", c, requestedKeys, destinationAe, e, decision, {}, std::nullopt));
    std::optional<Resolved> resolved;
    try {
        resolved = ResolveHeard(*c, requester);
    } catch (const std::exception& ex) {
        LogMove(
            BuildMoveDiagnosticMessage("error", c, requestedKeys, destinationAe, e, decision, {}, "resolve-exception"),
            &ex);
        return BufferedCMoveResponses(OnlyStatus(DicomServiceStatus::UnableToPerformSubOperations));
    }
    if (!resolved) {
        LogMove(BuildMoveDiagnosticMessage(requester.Broken() ? "association-lost" : "cancelled", c, requestedKeys,
                                           destinationAe, e, decision, {0, 0, 0, 0}, std::string("during-resolution")));
        // A cancel is still answered; a lost association is not, and the caller learns of it from
        // the flag.
        if (requester.Broken()) {
            associationUsable = false;
            return BufferedCMoveResponses();
        }
        return BufferedCMoveResponses({Final(DicomServiceStatus::Cancel, 0, 0, 0)});
    }
    std::vector<LocalDicomRetrieveInstance> instances = std::move(resolved->Instances);
    Tally tally;
    tally.Resolved = static_cast<int>(instances.size());
    LogMove(BuildMoveDiagnosticMessage("resolved", c, requestedKeys, destinationAe, e, decision,
                                       {tally.Resolved, {}, {}, {}}, BuildRetrieveInstanceSourceSummary(instances)));
    if (resolved->TimedOut) {
        tally.AddTimedOut(*resolved->TimedOut);
        LogMove(BuildMoveDiagnosticMessage("cloud-timeout", c, requestedKeys, destinationAe, e, decision,
                                           tally.Logged(), TimedOutDetail(*resolved->TimedOut)));
    }
    if (instances.empty() && !resolved->TimedOut) {
        // Nothing matched is a complete answer, not a failure.
        LogMove(BuildMoveDiagnosticMessage("completed", c, requestedKeys, destinationAe, e, decision, {0, 0, 0, 0},
                                           NoInstancesDetail()));
        return BufferedCMoveResponses({Final(DicomServiceStatus::Success, 0, 0, 0)});
    }

    std::vector<MoveSubOperationResult> results;
    bool anyPrepared = false;
    for (const auto& instance : instances) {
        MoveSubOperationResult r;
        // Points into instances, so that vector must not be changed or moved until the last result
        // has been counted and logged.
        r.Instance = &instance;
        if (!FileExists(instance.FilePath)) {
            r.FailureDetail = "missing-retrieve-file";
        } else {
            DcmFileFormat meta;
            OFString sopClass, sopInstance, xfer;
            // Reads the meta header alone, which is enough to propose the contexts and keeps large
            // files out of memory until their turn. The contexts are proposed from this header,
            // while ContextFor later matches on the SOP class in the data set, so the two need to
            // agree for the file to be sent.
            if (meta.loadFile(OFFilename(instance.FilePath->c_str()), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                              ERM_metaOnly)
                    .bad() ||
                meta.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass).bad() ||
                meta.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPInstanceUID, sopInstance).bad() ||
                meta.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, xfer).bad()) {
                r.FailureDetail = "move-send-exception";
            } else {
                r.FilePath = *instance.FilePath;
                r.SopClassUid = sopClass.c_str();
                r.SopInstanceUid = sopInstance.c_str();
                r.TransferSyntaxUid = xfer.c_str();
                // With no readable file at all, no association is opened and the loop below just
                // counts the failures.
                anyPrepared = true;
            }
        }
        results.push_back(std::move(r));
    }
    MoveAssociation destination;
    // Holds the first error of opening or sending. From then on nothing more is sent, but the loop
    // still goes through the remaining results so that each is counted as failed.
    std::exception_ptr sendError;
    if (anyPrepared) {
        try {
            // The request is not null here, as building the criteria refuses a null request.
            sendError = destination.Open(*e, results, request->DimseTimeoutSeconds);
        } catch (...) {
            sendError = std::current_exception();
        }
    }
    size_t attempted = 0;
    for (auto& r : results) {
        // The requester is polled once per instance, also while results are merely counted as
        // failed. A store already under way is not interrupted.
        if (requester.StopRequested()) {
            break;
        }
        if (!r.FailureDetail && !sendError) {
            try {
                sendError = destination.Send(r);
            } catch (...) {
                sendError = std::current_exception();
            }
        }
        ++attempted;
        // Gives a reason to each result that has neither a status nor one of its own. If the
        // association breaks at the fourth of 10 readable files, the first 3 keep their responses
        // and the other 7 get this detail; with 3 successes the final status is B000.
        if (!r.Response && !r.FailureDetail) {
            r.FailureDetail = sendError ? "move-send-exception" : "store-response-missing";
        }
        tally.Add(r.Response, r.Instance);
        LogMove(BuildMoveDiagnosticMessage("suboperation", c, requestedKeys, destinationAe, e, decision, tally.Logged(),
                                           BuildRetrieveSubOperationDetail(r.Instance, r.Response, r.FailureDetail)));
        requester.Pending(tally.PendingResponse());
    }
    // Ends the destination's association before the final answer is returned, so it is not held
    // open while the requester reads the outcome. An association marked broken is aborted in spite
    // of the false.
    destination.Close(false);
    // Logged once with the final counts. The sub-operation lines carry just the short code, so
    // this is where the text of the error itself is kept.
    if (sendError) {
        try {
            std::rethrow_exception(sendError);
        } catch (const std::exception& ex) {
            LogMove(BuildMoveDiagnosticMessage("send-error", c, requestedKeys, destinationAe, e, decision,
                                               tally.Logged(), "move-send-exception"),
                    &ex);
        } catch (...) {
            LogMove(BuildMoveDiagnosticMessage("send-error", c, requestedKeys, destinationAe, e, decision,
                                               tally.Logged(), "move-send-exception"));
        }
    }
    // Checked after the destination has been closed, as that association needs an orderly end
    // whatever became of the requester.
    if (requester.Broken()) {
        associationUsable = false;
        return BufferedCMoveResponses();
    }
    // A cancel outranks the result of the tally, even if some instances have failed. StopRequested
    // is called just before an instance is begun, so a cancel found there means that at least one
    // was not sent.
    const uint16_t finalStatus = requester.Cancelled() ? DicomServiceStatus::Cancel : tally.FinalStatus();
    LogMove(BuildMoveDiagnosticMessage(requester.Cancelled() ? "cancelled" : "completed", c, requestedKeys,
                                       destinationAe, e, decision, tally.Logged(),
                                       DicomServiceStatus::Text(finalStatus)));
    return BufferedCMoveResponses(requester.Finish(tally.FinalResponse(finalStatus, instances, attempted)));
}

// ================================================================ handler

void DicomRetrieveFrontEnd::StopBackgroundWork() { DicomCloudAsks::Instance().StopAll(); }

bool DicomRetrieveFrontEnd::Serve(const DicomServiceAssociation& association, T_DIMSE_Message& request) {
    // Every instance answered Success before this request is in its answer, although its
    // row may still be on its way; waited for within the association's own bound.
    LocalDicomAnsweredIntakes::WaitForEarlier(std::chrono::seconds(std::max(1, association.DimseTimeoutSeconds)));
    // Owns the identifier until the answers have been sent; the RetrieveRequest below just borrows
    // it.
    std::unique_ptr<DcmDataset> identifier;
    switch (DicomServiceResponses::ReceiveRequestDataSet(association, request, identifier)) {
    // False tells the caller that this association can no longer be used. It is returned without
    // an attempt to answer.
    case DicomServiceResponses::RequestDataSet::AssociationFailed: return false;
    case DicomServiceResponses::RequestDataSet::Refused:
        // The identifier arrived whole, so the association can go on with an answer; no
        // sub-operation is attempted.
        return DicomServiceResponses::SendRetrieveResponses(
            association, request,
            BufferedDimseResponses<DicomRetrieveResponse>(OnlyStatus(DicomServiceStatus::UnableToProcess)));
    case DicomServiceResponses::RequestDataSet::Received: break;
    }
    RetrieveRequest retrieve;
    retrieve.Identifier = identifier.get();
    retrieve.Command = &request;
    const bool isGet = request.CommandField == DIMSE_C_GET_RQ;
    if (!isGet) {
        // Read for a C-MOVE only: the message is a union, and a C-GET has no such field.
        retrieve.MoveDestination = std::string(request.msg.CMoveRQ.MoveDestination);
    }
    retrieve.DimseTimeoutSeconds = association.DimseTimeoutSeconds;
    bool usable = true;
    BufferedDimseResponses<DicomRetrieveResponse> responses;
    try {
        // Both handlers report a lost association through usable. It is passed by reference, so
        // its value also survives an exception and is looked at below in either case.
        responses = isGet ? OnCGetRequestAsync(association, &retrieve, usable)
                          : OnCMoveRequestAsync(&association, &retrieve, usable);
    } catch (const std::exception& ex) {
        // Whatever went wrong, the requester gets an answer and the association goes on.
        App::AppendSupportDiagnosticAsync("DicomReceiver",
                                          std::string("DIMSE service request failed | detail=") + ex.what());
        // Replaces whatever the handler was about to return. Pending answers may already have gone
        // out, and this one then ends the exchange.
        responses = BufferedDimseResponses<DicomRetrieveResponse>(OnlyStatus(DicomServiceStatus::UnableToProcess));
    }
    // Tested after the catch, so no answer is attempted on an association that failed, however the
    // handler ended.
    if (!usable) {
        return false;
    }
    return DicomServiceResponses::SendRetrieveResponses(association, request, responses);
}

} // namespace TalWinRT
