#include "dicomhub/services/DicomRetrieveFrontEnd.h"

#include "appcore/App.h"
#include "dicomhub/services/LocalDicomRetrieveService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "dicomhub/settings/DicomHubText.h"
#include "dicomhub/settings/DicomSettings.h"
#include "platform/runtime/Text.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

namespace TalWinRT {

using Platform::Runtime::Text;
using Entity = Entities::DicomRemoteApplicationEntity;

namespace {

std::string Key(const std::optional<std::string>& s) {
    return Text::IsBlank(s) ? std::string("unknown") : Text::Trim(*s);
}

std::optional<uint16_t> Count(int n) { return static_cast<uint16_t>(std::clamp(n, 0, 0xFFFF)); }

std::vector<DicomRetrieveResponse> OnlyStatus(uint16_t status) {
    return {DicomRetrieveResponse{status, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
}

DicomRetrieveResponse Final(uint16_t status, int completed, int failed, int warning) {
    return {status, Count(0), Count(completed), Count(failed), Count(warning)};
}

const std::string kNoInstancesCloud = "no-retained-local-or-cloud-materialized-instances";
const std::string kNoInstancesLocal = "no-local-retained-instances";

std::string NoInstancesDetail() {
    return DicomConfigService::IsCloudQueryRetrieveMaterializationEnabled() ? kNoInstancesCloud : kNoInstancesLocal;
}

bool FileExists(const std::optional<std::string>& path) {
    if (Text::IsBlank(path)) {
        return false;
    }
    std::error_code ec;
    return std::filesystem::is_regular_file(*path, ec);
}

// A file opened for sending with the identity its C-STORE request carries.
struct LoadedInstance {
    DcmFileFormat File;
    std::string SopClassUid, SopInstanceUid;
    E_TransferSyntax Xfer = EXS_Unknown;
};

void Load(const std::string& path, LoadedInstance& loaded) {
    const OFCondition cond = loaded.File.loadFile(OFFilename(path.c_str()));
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
    loaded.Xfer = ds->getOriginalXfer();
}

// The accepted context the instance can go out on: its own transfer syntax, else any
// uncompressed one when the file is uncompressed too. 0 when there is none.
T_ASC_PresentationContextID ContextFor(T_ASC_Association* assoc, const LoadedInstance& loaded) {
    const DcmXfer own(loaded.Xfer);
    T_ASC_PresentationContextID id =
        ASC_findAcceptedPresentationContextID(assoc, loaded.SopClassUid.c_str(), own.getXferID());
    if (id != 0 || own.isEncapsulated()) {
        return id;
    }
    for (const char* ts : {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax,
                           UID_BigEndianExplicitTransferSyntax}) {
        id = ASC_findAcceptedPresentationContextID(assoc, loaded.SopClassUid.c_str(), ts);
        if (id != 0) {
            return id;
        }
    }
    return 0;
}

// Sends one C-STORE and waits for its response within the time-out. The condition tells
// a missing response (DIMSE_NODATAAVAILABLE) from a broken association.
OFCondition StoreOne(T_ASC_Association* assoc, LoadedInstance& loaded, int timeoutSeconds, uint16_t& status) {
    const T_ASC_PresentationContextID presId = ContextFor(assoc, loaded);
    if (presId == 0) {
        return makeOFCondition(OFM_dcmnet, 900, OF_error,
                               ("No accepted presentation context for SOP class " + loaded.SopClassUid).c_str());
    }
    T_ASC_PresentationContext pc;
    ASC_findAcceptedPresentationContext(assoc->params, presId, &pc);
    const E_TransferSyntax target = DcmXfer(pc.acceptedTransferSyntax).getXfer();
    DcmDataset* ds = loaded.File.getDataset();
    if (target != loaded.Xfer && ds->chooseRepresentation(target, nullptr).bad()) {
        return makeOFCondition(OFM_dcmnet, 901, OF_error,
                               "The instance cannot be sent in the accepted transfer syntax");
    }
    T_DIMSE_C_StoreRQ req;
    std::memset(&req, 0, sizeof req);
    req.MessageID = assoc->nextMsgID++;
    OFStandard::strlcpy(req.AffectedSOPClassUID, loaded.SopClassUid.c_str(), sizeof req.AffectedSOPClassUID);
    OFStandard::strlcpy(req.AffectedSOPInstanceUID, loaded.SopInstanceUid.c_str(), sizeof req.AffectedSOPInstanceUID);
    req.DataSetType = DIMSE_DATASET_PRESENT;
    req.Priority = DIMSE_PRIORITY_MEDIUM;
    T_DIMSE_C_StoreRSP rsp;
    std::memset(&rsp, 0, sizeof rsp);
    DcmDataset* statusDetail = nullptr;
    const OFCondition cond = DIMSE_storeUser(assoc, presId, &req, nullptr, ds, nullptr, nullptr, DIMSE_NONBLOCKING,
                                             timeoutSeconds, &rsp, &statusDetail, nullptr, 0);
    delete statusDetail;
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
    switch (level) {
    case LocalDicomRetrieveLevel::Study: return "STUDY";
    case LocalDicomRetrieveLevel::Series: return "SERIES";
    case LocalDicomRetrieveLevel::Image: return "IMAGE";
    }
    return "UNKNOWN";
}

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

bool DicomRetrieveFrontEnd::IsSuccessfulStoreResponse(const std::optional<uint16_t>& status) {
    return status && *status == DicomServiceStatus::Success;
}

bool DicomRetrieveFrontEnd::IsWarningStoreResponse(const std::optional<uint16_t>& status) {
    return status && DicomServiceStatus::StateOf(*status) == DicomServiceStatus::State::Warning;
}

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
    criteria.reset();
    if (!request) {
        failureDetail = "missing-request";
        return false;
    }
    OFString level;
    if (!request->Identifier || request->Identifier->findAndGetOFString(DCM_QueryRetrieveLevel, level).bad()) {
        throw std::invalid_argument("The retrieve identifier has no Query/Retrieve Level.");
    }
    return TryBuildLocalRetrieveCriteria(Text::Trim(level.c_str()), request->Identifier, criteria, failureDetail);
}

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
    if (level == "STUDY") {
        c.Level = LocalDicomRetrieveLevel::Study;
        c.StudyInstanceUid = value(DCM_StudyInstanceUID);
        c.SopClassUid = value(DCM_SOPClassUID);
        c.MaxInstances = 200;
    } else if (level == "SERIES") {
        c.Level = LocalDicomRetrieveLevel::Series;
        c.StudyInstanceUid = value(DCM_StudyInstanceUID);
        c.SeriesInstanceUid = value(DCM_SeriesInstanceUID);
        c.SopClassUid = value(DCM_SOPClassUID);
        c.MaxInstances = 200;
    } else if (level == "IMAGE") {
        c.Level = LocalDicomRetrieveLevel::Image;
        c.StudyInstanceUid = value(DCM_StudyInstanceUID);
        c.SeriesInstanceUid = value(DCM_SeriesInstanceUID);
        c.SopInstanceUid = value(DCM_SOPInstanceUID);
        c.SopClassUid = value(DCM_SOPClassUID);
        c.MaxInstances = 50;
    } else {
        failureDetail = "unsupported-retrieve-level";
        return false;
    }
    if (!c.StudyInstanceUid) {
        failureDetail = "missing-study-instance-uid";
        return false;
    }
    if (c.Level != LocalDicomRetrieveLevel::Study && !c.SeriesInstanceUid) {
        failureDetail = "missing-series-instance-uid";
        return false;
    }
    if (c.Level == LocalDicomRetrieveLevel::Image && !c.SopInstanceUid) {
        failureDetail = "missing-sop-instance-uid";
        return false;
    }
    criteria = std::move(c);
    return true;
}

// ================================================================ C-GET

std::optional<uint16_t> DicomRetrieveFrontEnd::SendRetrieveSubOperation(const DicomServiceAssociation& association,
                                                                        const LocalDicomRetrieveInstance* instance,
                                                                        std::optional<std::string>& failureDetail,
                                                                        bool& associationUsable) {
    failureDetail.reset();
    if (!instance) {
        failureDetail = "missing-instance";
        return std::nullopt;
    }
    if (!FileExists(instance->FilePath)) {
        failureDetail = "missing-retrieve-file";
        return std::nullopt;
    }
    try {
        if (!associationUsable) {
            throw std::runtime_error("The association broke during an earlier sub-operation.");
        }
        LoadedInstance loaded;
        Load(*instance->FilePath, loaded);
        uint16_t status = 0;
        const OFCondition cond = StoreOne(association.Association, loaded, association.DimseTimeoutSeconds, status);
        if (cond == DIMSE_NODATAAVAILABLE) {
            failureDetail = "store-response-timeout";
            return std::nullopt;
        }
        if (cond.bad()) {
            if (cond.code() != 900 && cond.code() != 901) {
                associationUsable = false;
            }
            throw std::runtime_error(cond.text());
        }
        return status;
    } catch (const std::exception& ex) {
        LogGet("stage=suboperation-error detail=exception", &ex);
        failureDetail = "suboperation-exception";
        return std::nullopt;
    }
}

BufferedCGetResponses DicomRetrieveFrontEnd::OnCGetRequestAsync(const DicomServiceAssociation& association,
                                                                const RetrieveRequest* request,
                                                                bool& associationUsable) {
    associationUsable = true;
    const std::string requestedKeys =
        DicomServiceResponses::BuildRequestedKeyList(request ? request->Identifier : nullptr);
    std::optional<LocalDicomRetrieveCriteria> criteria;
    std::string failure;
    if (!TryBuildLocalRetrieveCriteria(request, criteria, failure)) {
        LogGet(BuildRetrieveDiagnosticMessage("invalid-request", nullptr, requestedKeys, {}, failure));
        return BufferedCGetResponses(OnlyStatus(DicomServiceStatus::UnableToProcess));
    }
    const LocalDicomRetrieveCriteria* c = &*criteria;
    LogGet(BuildRetrieveDiagnosticMessage("request", c, requestedKeys, {}, std::nullopt));
    std::vector<LocalDicomRetrieveInstance> instances;
    try {
        instances = LocalDicomRetrieveService::Instance().ResolveAsync(c);
    } catch (const std::exception& ex) {
        LogGet(BuildRetrieveDiagnosticMessage("error", c, requestedKeys, {}, "resolve-exception"), &ex);
        return BufferedCGetResponses(OnlyStatus(DicomServiceStatus::UnableToPerformSubOperations));
    }
    const int resolved = static_cast<int>(instances.size());
    LogGet(BuildRetrieveDiagnosticMessage("resolved", c, requestedKeys, {resolved, {}, {}, {}},
                                          BuildRetrieveInstanceSourceSummary(instances)));
    if (instances.empty()) {
        LogGet(BuildRetrieveDiagnosticMessage("completed", c, requestedKeys, {0, 0, 0, 0}, NoInstancesDetail()));
        return BufferedCGetResponses(
            std::vector<DicomRetrieveResponse>{Final(DicomServiceStatus::UnableToPerformSubOperations, 0, 0, 0)});
    }
    std::vector<DicomRetrieveResponse> responses;
    int completed = 0, failed = 0, warned = 0;
    for (const auto& instance : instances) {
        std::optional<std::string> failureDetail;
        const auto status = SendRetrieveSubOperation(association, &instance, failureDetail, associationUsable);
        // The requester's own answer counts: a refused store is a failure, a store with a
        // warning a warning.
        if (IsSuccessfulStoreResponse(status)) {
            ++completed;
        } else if (IsWarningStoreResponse(status)) {
            ++warned;
        } else {
            ++failed;
        }
        const int remaining = std::max(0, resolved - failed - warned - completed);
        LogGet(BuildRetrieveDiagnosticMessage("suboperation", c, requestedKeys, {resolved, completed, failed, warned},
                                              BuildRetrieveSubOperationDetail(&instance, status, failureDetail)));
        responses.push_back(
            {DicomServiceStatus::Pending, Count(remaining), Count(completed), Count(failed), Count(warned)});
    }
    const uint16_t finalStatus = failed == 0 && warned == 0 ? DicomServiceStatus::Success
                                                            : DicomServiceStatus::SubOperationsCompleteWithFailures;
    LogGet(BuildRetrieveDiagnosticMessage("completed", c, requestedKeys, {resolved, completed, failed, warned},
                                          DicomServiceStatus::Text(finalStatus)));
    responses.push_back(Final(finalStatus, completed, failed, warned));
    return BufferedCGetResponses(std::move(responses));
}

// ================================================================ C-MOVE

namespace {

// One association to the move destination carrying every prepared sub-operation; the
// responses land in the results. Returns the send error, if any.
std::exception_ptr RunMoveAssociation(const Entity& destination,
                                      std::vector<DicomRetrieveFrontEnd::MoveSubOperationResult>& results,
                                      int timeoutSeconds) {
    T_ASC_Network* net = nullptr;
    T_ASC_Parameters* params = nullptr;
    T_ASC_Association* assoc = nullptr;
    std::unique_ptr<DcmTLSTransportLayer> tls;
    const auto fail = [](const std::string& what, const OFCondition& cond) {
        return std::make_exception_ptr(std::runtime_error(what + ": " + cond.text()));
    };
    std::exception_ptr error;
    const auto cleanUp = [&] {
        if (assoc) {
            ASC_destroyAssociation(&assoc);
        } else if (params) {
            ASC_destroyAssociationParameters(&params);
        }
        if (net) {
            ASC_dropNetwork(&net);
        }
    };
    OFCondition cond = ASC_initializeNetwork(NET_REQUESTOR, 0, timeoutSeconds, &net);
    if (cond.bad()) {
        cleanUp();
        return fail("The move association could not be prepared", cond);
    }
    if (destination.UseTls) {
        tls = std::make_unique<DcmTLSTransportLayer>(NET_REQUESTOR, nullptr, OFTrue);
        // The destination proves who it is with a certificate the system trusts.
        tls->addTrustedCertificateDir("/etc/ssl/certs", DCF_Filetype_PEM);
        tls->setCertificateVerification(DCV_requireCertificate);
        cond = ASC_setTransportLayer(net, tls.get(), 0);
        if (cond.bad()) {
            cleanUp();
            return fail("The TLS layer of the move association could not be set up", cond);
        }
    }
    ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU);
    const auto settings = DicomConfigService::dicomSettings();
    std::string ownAe = settings ? Text::Trim(settings->AETitle()) : std::string();
    if (ownAe.empty()) {
        ownAe = Entities::DicomSettings::DefaultAETitle;
    }
    const std::string peerAe = Text::Trim(destination.AETitle.value_or(""));
    const std::string address = Text::Trim(destination.Host.value_or("")) + ":" + std::to_string(destination.Port);
    ASC_setAPTitles(params, ownAe.c_str(), peerAe.c_str(), nullptr);
    ASC_setPresentationAddresses(params, "localhost", address.c_str());
    if (destination.UseTls) {
        ASC_setTransportLayerType(params, OFTrue);
    }
    // One context per SOP class and transfer syntax of the files, plus an uncompressed one
    // per SOP class for a peer that takes only those.
    std::map<std::pair<std::string, std::string>, bool> proposed;
    std::map<std::string, bool> uncompressed;
    int contextId = 1;
    for (const auto& r : results) {
        if (r.FailureDetail || contextId > 255) {
            continue;
        }
        if (!proposed.emplace(std::make_pair(r.SopClassUid, r.TransferSyntaxUid), true).second) {
            continue;
        }
        const char* ts[] = {r.TransferSyntaxUid.c_str()};
        ASC_addPresentationContext(params, static_cast<T_ASC_PresentationContextID>(contextId), r.SopClassUid.c_str(),
                                   ts, 1);
        contextId += 2;
        if (!DcmXfer(r.TransferSyntaxUid.c_str()).isEncapsulated() &&
            uncompressed.emplace(r.SopClassUid, true).second && contextId <= 255) {
            const char* plain[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
            ASC_addPresentationContext(params, static_cast<T_ASC_PresentationContextID>(contextId),
                                       r.SopClassUid.c_str(), plain, 2);
            contextId += 2;
        }
    }
    cond = ASC_requestAssociation(net, params, &assoc);
    if (cond.bad()) {
        error = fail("The move destination refused or could not be reached", cond);
        cleanUp();
        return error;
    }
    for (auto& r : results) {
        if (r.FailureDetail) {
            continue;
        }
        try {
            LoadedInstance loaded;
            Load(r.FilePath, loaded);
            uint16_t status = 0;
            cond = StoreOne(assoc, loaded, timeoutSeconds, status);
            if (cond.good()) {
                r.Response = status;
            } else if (cond.code() == 900 || cond.code() == 901) {
                r.FailureDetail = "move-send-exception";
            } else {
                error = fail("Sending to the move destination failed", cond);
                break;
            }
        } catch (const std::exception&) {
            r.FailureDetail = "move-send-exception";
        }
    }
    if (error) {
        ASC_abortAssociation(assoc);
    } else {
        ASC_releaseAssociation(assoc);
    }
    cleanUp();
    return error;
}

} // namespace

BufferedCMoveResponses DicomRetrieveFrontEnd::OnCMoveRequestAsync(const RetrieveRequest* request) {
    const std::string requestedKeys =
        DicomServiceResponses::BuildRequestedKeyList(request ? request->Identifier : nullptr);
    const std::optional<std::string> destinationAe =
        request ? DicomHubText::TrimmedOrNull(request->MoveDestination) : std::nullopt;
    std::optional<LocalDicomRetrieveCriteria> criteria;
    std::string failure;
    if (!TryBuildLocalRetrieveCriteria(request, criteria, failure)) {
        LogMove(BuildMoveDiagnosticMessage("invalid-request", nullptr, requestedKeys, destinationAe, nullptr,
                                           "not-attempted", {}, failure));
        return BufferedCMoveResponses(OnlyStatus(DicomServiceStatus::UnableToProcess));
    }
    const LocalDicomRetrieveCriteria* c = &*criteria;
    std::optional<Entity> entity;
    std::string decision;
    if (!DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntityCore(destinationAe, "move-destination", true,
                                                                               std::nullopt, true, entity, decision) ||
        !entity) {
        LogMove(BuildMoveDiagnosticMessage("destination-rejected", c, requestedKeys, destinationAe, nullptr, decision,
                                           {}, decision));
        return BufferedCMoveResponses(OnlyStatus(DicomServiceStatus::MoveDestinationUnknown));
    }
    const Entity* e = &*entity;
    LogMove(BuildMoveDiagnosticMessage("request", c, requestedKeys, destinationAe, e, decision, {}, std::nullopt));
    std::vector<LocalDicomRetrieveInstance> instances;
    try {
        instances = LocalDicomRetrieveService::Instance().ResolveAsync(c);
    } catch (const std::exception& ex) {
        LogMove(
            BuildMoveDiagnosticMessage("error", c, requestedKeys, destinationAe, e, decision, {}, "resolve-exception"),
            &ex);
        return BufferedCMoveResponses(OnlyStatus(DicomServiceStatus::UnableToPerformSubOperations));
    }
    const int resolved = static_cast<int>(instances.size());
    LogMove(BuildMoveDiagnosticMessage("resolved", c, requestedKeys, destinationAe, e, decision, {resolved, {}, {}, {}},
                                       BuildRetrieveInstanceSourceSummary(instances)));
    if (instances.empty()) {
        LogMove(BuildMoveDiagnosticMessage("completed", c, requestedKeys, destinationAe, e, decision, {0, 0, 0, 0},
                                           NoInstancesDetail()));
        return BufferedCMoveResponses(
            std::vector<DicomRetrieveResponse>{Final(DicomServiceStatus::UnableToPerformSubOperations, 0, 0, 0)});
    }

    std::vector<MoveSubOperationResult> results;
    bool anyPrepared = false;
    for (const auto& instance : instances) {
        MoveSubOperationResult r;
        r.Instance = &instance;
        if (!FileExists(instance.FilePath)) {
            r.FailureDetail = "missing-retrieve-file";
        } else {
            DcmFileFormat meta;
            OFString sopClass, sopInstance, xfer;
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
                anyPrepared = true;
            }
        }
        results.push_back(std::move(r));
    }
    std::exception_ptr sendError;
    if (anyPrepared) {
        try {
            sendError = RunMoveAssociation(*e, results, request->DimseTimeoutSeconds);
        } catch (...) {
            sendError = std::current_exception();
        }
    }

    std::vector<DicomRetrieveResponse> responses;
    int completed = 0, failed = 0, warned = 0;
    for (auto& r : results) {
        if (!r.Response && !r.FailureDetail) {
            r.FailureDetail = sendError ? "move-send-exception" : "store-response-missing";
        }
        if (IsSuccessfulStoreResponse(r.Response)) {
            ++completed;
        } else if (IsWarningStoreResponse(r.Response)) {
            ++warned;
        } else {
            ++failed;
        }
        const int remaining = std::max(0, resolved - warned - failed - completed);
        LogMove(BuildMoveDiagnosticMessage("suboperation", c, requestedKeys, destinationAe, e, decision,
                                           {resolved, completed, failed, warned},
                                           BuildRetrieveSubOperationDetail(r.Instance, r.Response, r.FailureDetail)));
        responses.push_back(
            {DicomServiceStatus::Pending, Count(remaining), Count(completed), Count(failed), Count(warned)});
    }
    if (sendError) {
        try {
            std::rethrow_exception(sendError);
        } catch (const std::exception& ex) {
            LogMove(BuildMoveDiagnosticMessage("send-error", c, requestedKeys, destinationAe, e, decision,
                                               {resolved, completed, failed, warned}, "move-send-exception"),
                    &ex);
        } catch (...) {
            LogMove(BuildMoveDiagnosticMessage("send-error", c, requestedKeys, destinationAe, e, decision,
                                               {resolved, completed, failed, warned}, "move-send-exception"));
        }
    }
    uint16_t finalStatus;
    if (sendError && completed == 0 && warned == 0 && failed > 0) {
        finalStatus = DicomServiceStatus::UnableToPerformSubOperations;
    } else if (failed == 0 && warned == 0) {
        finalStatus = DicomServiceStatus::Success;
    } else {
        finalStatus = DicomServiceStatus::SubOperationsCompleteWithFailures;
    }
    LogMove(BuildMoveDiagnosticMessage("completed", c, requestedKeys, destinationAe, e, decision,
                                       {resolved, completed, failed, warned}, DicomServiceStatus::Text(finalStatus)));
    responses.push_back(Final(finalStatus, completed, failed, warned));
    return BufferedCMoveResponses(std::move(responses));
}

// ================================================================ handler

bool DicomRetrieveFrontEnd::Serve(const DicomServiceAssociation& association, T_DIMSE_Message& request) {
    std::unique_ptr<DcmDataset> identifier;
    if (!DicomServiceResponses::ReceiveRequestDataSet(association, request, identifier)) {
        return false;
    }
    RetrieveRequest retrieve;
    retrieve.Identifier = identifier.get();
    const bool isGet = request.CommandField == DIMSE_C_GET_RQ;
    if (!isGet) {
        retrieve.MoveDestination = std::string(request.msg.CMoveRQ.MoveDestination);
    }
    retrieve.DimseTimeoutSeconds = association.DimseTimeoutSeconds;
    bool usable = true;
    BufferedDimseResponses<DicomRetrieveResponse> responses;
    try {
        responses = isGet ? OnCGetRequestAsync(association, &retrieve, usable) : OnCMoveRequestAsync(&retrieve);
    } catch (const std::exception& ex) {
        // Whatever went wrong, the requester gets an answer and the association goes on.
        App::AppendSupportDiagnosticAsync("DicomReceiver",
                                          std::string("DIMSE service request failed | detail=") + ex.what());
        responses = BufferedDimseResponses<DicomRetrieveResponse>(OnlyStatus(DicomServiceStatus::UnableToProcess));
    }
    if (!usable) {
        return false;
    }
    return DicomServiceResponses::SendRetrieveResponses(association, request, responses);
}

} // namespace TalWinRT
