#pragma once

#include "cloud/api/ApiService.h"
#include "dicomhub/remote/RemoteDicomAssociation.h"
#include "dicomhub/remote/RemoteDicomRetrieve.h"
#include "dicomhub/remote/RemoteDicomStudyQuery.h"
#include "dicomhub/remote/RemoteDicomVerification.h"
#include "dicomhub/remote/RetainedDicomAcceptance.h"
#include "dicomhub/repository/LocalDicomIndexRecord.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DcmDataset;
class DcmTagKey;

namespace TalWinRT {

class LocalDicomIncomingInstance;
class LocalDicomRegistrationGroup;

// The hub's DICOM service user toward registered remote application entities: verifies,
// queries, lists study details and retrieves by C-GET. Each operation opens its own
// association, reports refusals and network failures in its response rather than
// throwing, and writes its one-line diagnostics to the support log under "RemoteDicomScu".
// Operations block until done; callers on the UI thread run them in the background.
class RemoteDicomQueryRetrieveService {
public:
    static constexpr const char* LogCategory = "RemoteDicomScu";
    static const std::vector<std::string> DefaultNegotiationTransferSyntaxes;
    static const std::vector<std::string> AcceptedRetrieveStoreTransferSyntaxes;
    static constexpr int MaxTargetedRetrieveStorePresentationContexts = 120;
    static constexpr int AuditSupportLogTailLineCount = 120;
    static constexpr int AuditSupportLogMaxLineLength = 320;

    static constexpr const char* VerificationSopClassUid = "1.2.840.10008.1.1";
    static constexpr const char* StudyRootFindSopClassUid = "1.2.840.10008.5.1.4.1.2.2.1";
    static constexpr const char* StudyRootGetSopClassUid = "1.2.840.10008.5.1.4.1.2.2.3";

    static RemoteDicomQueryRetrieveService& Instance();

    // ---- verification
    RemoteDicomVerificationResponse VerifyAsync(const RemoteDicomVerificationCriteria* criteria);
    static std::optional<std::string> ValidateVerificationCriteria(
        const std::optional<Entities::DicomRemoteApplicationEntity>& source);
    // The contexts proposed beside the C-ECHO's own: Study Root FIND and GET, then one
    // per image storage class with the SCP role proposed.
    using ProposedContext = RemoteDicomAssociation::ProposedContext;
    static std::vector<ProposedContext> BuildVerificationPresentationContexts();
    // The negotiated contexts ordered by abstract syntax UID (ignoring case, stable).
    static std::vector<RemoteDicomPresentationContextObservation> BuildPresentationContextObservations(
        const RemoteDicomAssociation* association);
    static bool HasAcceptedPresentationContext(const std::vector<RemoteDicomPresentationContextObservation>& contexts,
                                               const std::optional<std::string>& abstractSyntax);
    static int32_t CountAcceptedStoragePresentationContexts(
        const std::vector<RemoteDicomPresentationContextObservation>& contexts);
    static std::string BuildVerificationDiagnosticMessage(
        const std::optional<std::string>& stage, const std::optional<Entities::DicomRemoteApplicationEntity>& source,
        const std::optional<std::string>& responseStatus, const std::optional<std::string>& detail);
    static RemoteDicomVerificationResponse CreateVerificationResponse(
        bool attempted, bool succeeded, const std::optional<std::string>& failureDetail,
        const std::optional<std::string>& responseStatus, bool associationAccepted, bool associationRejected,
        const std::optional<std::string>& associationRejectionDetail, bool verificationPresentationContextAccepted,
        bool verificationSucceeded, bool queryCapabilityAccepted, bool retrieveCapabilityAccepted,
        bool studyRootQueryModelAccepted, int32_t acceptedStoragePresentationContextCount,
        std::vector<std::string> observedServices, std::vector<std::string> observedQueryModels,
        std::vector<RemoteDicomPresentationContextObservation> presentationContexts);
    // The image storage SOP classes of the toolkit's dictionary: under the standard root,
    // not retired, "Image Storage", not storage commitment.
    static const std::vector<std::string>& ImageStorageSopClassUids();

    // ---- study query
    RemoteDicomStudyQueryResponse QueryStudiesAsync(const RemoteDicomStudyQueryCriteria* criteria);
    static std::optional<std::string> ValidateStudyQueryCriteria(const RemoteDicomStudyQueryCriteria& criteria);
    static bool HasAtLeastOneStudyQueryFilter(const RemoteDicomStudyQueryCriteria& criteria);
    // The identifier of the STUDY-level C-FIND.
    static std::unique_ptr<DcmDataset> BuildStudyQueryRequest(const RemoteDicomStudyQueryCriteria& criteria);
    static void AddStringFilter(DcmDataset& dataset, const DcmTagKey& tag, const std::optional<std::string>& value);
    static void AddReturnKey(DcmDataset& dataset, const DcmTagKey& tag);
    static RemoteDicomStudyQueryResult BuildStudyQueryResult(const std::optional<std::string>& sourceAETitle,
                                                             DcmDataset* dataset);
    static std::vector<RemoteDicomStudyQueryResult> ApplyStudyQueryResultLimit(
        const RemoteDicomStudyQueryCriteria* criteria, const std::vector<RemoteDicomStudyQueryResult>& results);
    static std::optional<std::string> NormalizeDicomDate(const std::optional<std::string>& value);
    static std::optional<std::string> NormalizeDicomTime(const std::optional<std::string>& value);
    static std::string BuildStudyQueryDiagnosticMessage(const std::optional<std::string>& stage,
                                                        const RemoteDicomStudyQueryCriteria* criteria,
                                                        const std::optional<Entities::DicomRemoteApplicationEntity>& source,
                                                        const std::optional<std::string>& resolutionDetail,
                                                        const std::optional<std::string>& responseStatus,
                                                        int32_t resultCount, const std::optional<std::string>& detail);
    static std::string BuildStudyQueryFilterSummary(const RemoteDicomStudyQueryCriteria* criteria);
    static RemoteDicomStudyQueryResponse CreateStudyQueryResponse(bool attempted, bool succeeded,
                                                                  const std::optional<std::string>& failureDetail,
                                                                  const std::optional<std::string>& responseStatus,
                                                                  const std::optional<std::string>& sourceResolutionDetail,
                                                                  int32_t pendingResponseCount,
                                                                  std::vector<RemoteDicomStudyQueryResult> results);

    // ---- study detail
    RemoteDicomStudyDetailResponse QueryStudyDetailsAsync(const RemoteDicomStudyDetailCriteria* criteria);
    static std::optional<std::string> ValidateStudyDetailCriteria(const RemoteDicomStudyDetailCriteria& criteria);
    static std::unique_ptr<DcmDataset> BuildSeriesDetailQueryRequest(const RemoteDicomStudyDetailCriteria& criteria);
    static std::unique_ptr<DcmDataset> BuildImageDetailQueryRequest(const RemoteDicomStudyDetailCriteria& criteria,
                                                                    const std::optional<std::string>& seriesInstanceUid);
    // One C-FIND response as received.
    struct FindResponse {
        uint16_t Status = 0;
        std::optional<std::string> ErrorComment;
        bool Final = false;
    };
    // While one lives on a thread, the C-FINDs that thread sends to one remote share one
    // association: opened by the first, kept between them, released by Release or the
    // scope's end. One that fails is dropped; a request that found the kept association
    // gone before any answer is sent once more on a new one. Scopes do not nest.
    class SharedFindAssociationScope {
    public:
        SharedFindAssociationScope();
        ~SharedFindAssociationScope();
        SharedFindAssociationScope(const SharedFindAssociationScope&) = delete;
        SharedFindAssociationScope& operator=(const SharedFindAssociationScope&) = delete;
        // Releases the kept association now (before a long pause, say); the next C-FIND
        // opens another.
        void Release();
        // The associations the scope opened.
        int OpenedCount() const { return mOpened; }

    private:
        friend class RemoteDicomQueryRetrieveService;
        std::unique_ptr<RemoteDicomAssociation> mAssociation;
        RemoteDicomAssociation::Target mTarget;
        int mOpened = 0;
    };
    // While one lives on a thread, the remote operations of that thread end (as failures)
    // once stop answers true, read between the peer's messages and while waiting for them.
    class OperationStopScope {
    public:
        explicit OperationStopScope(std::function<bool()> stop);
        ~OperationStopScope();
        OperationStopScope(const OperationStopScope&) = delete;
        OperationStopScope& operator=(const OperationStopScope&) = delete;
        static bool StopRequested();

    private:
        std::function<bool()> mStop;
        OperationStopScope* mOuter = nullptr;
    };
    // The most answers a C-FIND takes unless its caller needs fewer, and the longest one
    // operation (a C-FIND or a C-GET) may take in all.
    static constexpr size_t DefaultMaxFindAnswers = 10000;
    static std::chrono::milliseconds OperationTimeBound();
    // Waits for the peer's next message in short slices, reading the deadline and the
    // thread's stop meanwhile.
    enum class PeerWait { Ready, TimeBound, Stopped };
    static PeerWait AwaitPeerMessage(T_ASC_Association* association, std::chrono::steady_clock::time_point deadline);
    // The seconds a single receive may wait: what is left of the deadline, within the DIMSE bound.
    static int ReceiveSeconds(std::chrono::steady_clock::time_point deadline);
    // Tests shorten the bound; zero restores the default.
    static void SetOperationTimeBoundForTesting(std::chrono::milliseconds bound);
    // One Study Root C-FIND on an association of its own (or the thread's shared one);
    // appends every response and hands each identifier of a Pending (FF00) response to
    // onPendingDataset, at most maxAnswers of them: at that bound the rest is cancelled
    // (C-CANCEL), its answers are read and dropped, and it returns true (there is more).
    // Throws RemoteDicomAssociationError when the association fails or is rejected, when
    // the operation outlasts OperationTimeBound, or when the thread's stop is asked.
    bool SendFindRequestAsync(const Entities::DicomRemoteApplicationEntity& source, DcmDataset& identifier,
                              std::vector<FindResponse>* responses,
                              const std::function<void(DcmDataset*)>& onPendingDataset,
                              size_t maxAnswers = DefaultMaxFindAnswers);
    static RemoteDicomSeriesDetail BuildSeriesDetail(const std::optional<std::string>& sourceAETitle,
                                                     const std::optional<std::string>& studyInstanceUid,
                                                     DcmDataset* dataset);
    static RemoteDicomInstanceDetail BuildInstanceDetail(const std::optional<std::string>& sourceAETitle,
                                                         const std::optional<std::string>& studyInstanceUid,
                                                         const std::optional<std::string>& seriesInstanceUid,
                                                         DcmDataset* dataset);
    static std::vector<RemoteDicomSeriesDetail> ApplySeriesDetailLimit(const RemoteDicomStudyDetailCriteria* criteria,
                                                                       const std::vector<RemoteDicomSeriesDetail>& series);
    static std::vector<RemoteDicomInstanceDetail> ApplyImageDetailLimit(
        const RemoteDicomStudyDetailCriteria* criteria, const std::vector<RemoteDicomInstanceDetail>& instances);
    static int32_t GetMaxImageDetailResultCount(const RemoteDicomStudyDetailCriteria* criteria);
    void ApplyLocalPresenceAsync(std::vector<RemoteDicomSeriesDetail>& series,
                                 std::vector<RemoteDicomInstanceDetail>& instances);
    static std::string BuildStudyDetailDiagnosticMessage(
        const std::optional<std::string>& stage, const RemoteDicomStudyDetailCriteria* criteria,
        const std::optional<Entities::DicomRemoteApplicationEntity>& source,
        const std::optional<std::string>& resolutionDetail, const std::optional<std::string>& responseStatus,
        int32_t seriesCount, int32_t instanceCount, int32_t localSavedCount, const std::optional<std::string>& detail);
    static RemoteDicomStudyDetailResponse CreateStudyDetailResponse(
        bool attempted, bool succeeded, const std::optional<std::string>& failureDetail,
        const std::optional<std::string>& responseStatus, const std::optional<std::string>& sourceResolutionDetail,
        int32_t pendingResponseCount, std::vector<RemoteDicomSeriesDetail> series,
        std::vector<RemoteDicomInstanceDetail> instances);

    // ---- retrieve by C-GET
    RemoteDicomRetrieveResult RetrieveAsync(const RemoteDicomRetrieveCriteria* criteria);
    static std::optional<std::string> ValidateRetrieveCriteria(const RemoteDicomRetrieveCriteria& criteria);
    // The identifier of the C-GET.
    static std::unique_ptr<DcmDataset> BuildRetrieveRequest(const RemoteDicomRetrieveCriteria& criteria);
    static std::vector<ProposedContext> BuildRetrieveStorePresentationContexts(const RemoteDicomRetrieveCriteria& criteria);
    static std::vector<ProposedContext> BuildImageCategoryRetrieveStorePresentationContexts();
    static std::vector<std::string> GetNormalizedExpectedSopClassUids(const RemoteDicomRetrieveCriteria& criteria);
    static std::string BuildRetrieveStorePresentationContextPlanSummary(const RemoteDicomRetrieveCriteria& criteria,
                                                                        const std::vector<ProposedContext>* contexts);
    static std::optional<std::string> TryParseDicomUid(const std::optional<std::string>& uid);
    static std::filesystem::path EnsureDicomStoreTempFolderAsync();
    static std::filesystem::path CreateRemoteGetStagingFolderAsync(const Entities::DicomRemoteApplicationEntity& source);
    // Stages one object received into a file (read from it as incoming), runs the
    // repository's preflight and registers it in the group; pending says that it waits for
    // the group's commit.
    RemoteDicomRetrievedInstance CaptureAndRegisterRetrievedInstanceAsync(
        const std::optional<std::string>& sourceAETitle, const std::optional<std::string>& affectedSopInstanceUid,
        const std::filesystem::path& received, LocalDicomIncomingInstance& incoming,
        LocalDicomRegistrationGroup& group, bool& pending);
    static void TryDeleteStorageFileAsync(const std::filesystem::path& file);
    static std::filesystem::path GetUniqueStageFilePath(const std::filesystem::path& folderPath,
                                                        const std::string& fileName);
    static std::string BuildStagingFileName(const std::optional<std::string>& sopInstanceUid);
    static std::string SanitizePathToken(const std::optional<std::string>& value);
    static std::string DetermineRetrieveFailureDetail(const std::vector<RemoteDicomRetrievedInstance>& instances);
    static RemoteDicomRetrieveResult CreateRetrieveResult(
        bool attempted, bool succeeded, const std::optional<std::string>& failureDetail,
        const std::optional<std::string>& responseStatus, const std::optional<std::string>& sourceResolutionDetail,
        const std::optional<std::string>& stagingFolderPath, int32_t pendingResponseCount,
        int32_t completedSubOperations, int32_t failedSubOperations, int32_t warningSubOperations,
        std::vector<RemoteDicomRetrievedInstance> instances);
    static int32_t CountRegisteredInstances(const std::vector<RemoteDicomRetrievedInstance>& instances);
    static int32_t CountSkippedAlreadySavedInstances(const std::vector<RemoteDicomRetrievedInstance>& instances);
    static int32_t CountAcceptedInstances(const std::vector<RemoteDicomRetrievedInstance>& instances);
    static std::string BuildRetrieveDiagnosticMessage(const std::optional<std::string>& stage,
                                                      const RemoteDicomRetrieveCriteria* criteria,
                                                      const std::optional<Entities::DicomRemoteApplicationEntity>& source,
                                                      const std::optional<std::string>& resolutionDetail,
                                                      const std::optional<std::string>& responseStatus,
                                                      int32_t receivedCount, int32_t registeredCount,
                                                      const std::optional<std::string>& detail);
    static std::string BuildRetrieveKeySummary(const RemoteDicomRetrieveCriteria* criteria);
    static bool ShouldAutoAcceptRemoteRetrieve(const std::optional<Entities::DicomRemoteApplicationEntity>& source);

    // ---- acceptance into the import path
    struct RetainedDicomPatientIdentity {
        std::optional<std::string> LastName;
        std::optional<std::string> FirstName;
        std::optional<std::string> PatientId;
        int64_t DateOfBirthMillis = 0;
    };
    struct TalvanePresenceMatch {
        std::string AppImageId; // 36-character form
        std::optional<std::string> SopInstanceUid;
        std::optional<std::string> CloudHdImgUrl;
        std::optional<std::string> MatchSource;
    };
    static void SetRetainedDicomAcceptance(std::shared_ptr<IRetainedDicomAcceptance> acceptance);
    // Never throws; the count of instances this call imported.
    int32_t AcceptRetrievedInstancesAsync(RemoteDicomRetrieveResult& retrieveResult,
                                          const std::optional<std::string>& sourceAETitle,
                                          const std::optional<std::string>& acceptanceReason);
    bool AcceptRetrievedInstanceAsync(RemoteDicomRetrievedInstance& instance, const std::optional<std::string>& sourceAETitle,
                                      const std::optional<std::string>& acceptanceReason);
    void RefreshRetrievedInstanceFromRetainedIndexAsync(RemoteDicomRetrievedInstance& instance);
    bool TryMarkAlreadyPresentInTalvaneAsync(RemoteDicomRetrievedInstance& instance,
                                             const std::optional<std::string>& sourceAETitle,
                                             const std::optional<std::string>& acceptanceReason);
    std::optional<TalvanePresenceMatch> TryFindPresentTalvaneInstanceBySopAsync(
        const RemoteDicomRetrievedInstance& instance, const std::optional<std::string>& sourceAETitle,
        const std::optional<std::string>& acceptanceReason);
    std::optional<TalvanePresenceMatch> TryFindPresentTalvaneInstanceBySopAsync(
        const ImgList& candidateImages, const std::optional<std::string>& sopInstanceUid,
        const std::optional<std::string>& matchSource);
    void TryPersistRetainedAppImageIdAsync(const std::optional<std::string>& sopInstanceUid,
                                           const std::optional<std::string>& appImageId);
    static std::optional<RetainedDicomPatientIdentity> TryReadRetainedDicomPatientIdentity(
        const std::optional<std::string>& retainedFilePath);
    static int64_t ParseDicomDateToMillis(const std::optional<std::string>& dicomDate);

    // ---- helpers of every operation
    static std::optional<std::string> NormalizeText(const std::optional<std::string>& value);
    static std::string JoinDisplayParts(const std::optional<std::string>& separator,
                                        const std::vector<std::optional<std::string>>& parts);
    static std::string DescribeRemoteApplicationEntity(const std::optional<Entities::DicomRemoteApplicationEntity>& source);
    // The calling AE title of every association of the service.
    static std::string GetLocalAETitleAsync();
    static std::optional<std::string> GetOptionalDatasetValue(DcmDataset* dataset, const DcmTagKey& tag);
    static std::optional<int32_t> GetOptionalInt32(DcmDataset* dataset, const DcmTagKey& tag);
    static int32_t CountPendingResponses(const std::vector<uint16_t>& statuses);
    static bool IsSuccessfulFinalStatus(const std::optional<uint16_t>& status);
    // "Success", "Pending", "Cancel"; else "Warning [b000: ...]" / "Failure [a702: ...]",
    // with " -> " and the Error Comment when there is one.
    static std::string DescribeStatus(uint16_t status, const std::optional<std::string>& errorComment = std::nullopt);
    std::optional<LocalDicomIndexRecord> TryGetLocalRetainedRecordAsync(const std::optional<std::string>& sopInstanceUid);

    // ---- audit captures under diagnostics/remote-scu-audits
    // The capture folder's five files; "summary.json" goes last and marks a complete capture.
    static constexpr const char* AuditRequestFileName = "request.json";
    static constexpr const char* AuditResponseFileName = "response.json";
    static constexpr const char* AuditRegistryFileName = "remote-source-registry.json";
    static constexpr const char* AuditSupportLogFileName = "support-log.md";
    static constexpr const char* AuditSummaryFileName = "summary.json";
    static std::string BuildVerificationAuditDiagnosticMessage(const RemoteDicomVerificationCriteria& criteria,
                                                               const RemoteDicomVerificationResponse& response);
    static std::string BuildStudyQueryAuditDiagnosticMessage(
        const RemoteDicomStudyQueryCriteria& criteria, const std::optional<Entities::DicomRemoteApplicationEntity>& source,
        const RemoteDicomStudyQueryResponse& response);
    static std::string BuildRetrieveAuditDiagnosticMessage(
        const RemoteDicomRetrieveCriteria& criteria, const std::optional<Entities::DicomRemoteApplicationEntity>& source,
        const RemoteDicomRetrieveResult& response);
    // Fail with the storage or read error; files written before the failing step stay.
    static RemoteDicomAuditCaptureResult CaptureVerificationAuditAsync(const RemoteDicomVerificationCriteria& criteria,
                                                                       const RemoteDicomVerificationResponse& response);
    static RemoteDicomAuditCaptureResult CaptureStudyQueryAuditAsync(
        const RemoteDicomStudyQueryCriteria& criteria, const std::optional<Entities::DicomRemoteApplicationEntity>& source,
        const RemoteDicomStudyQueryResponse& response);
    static RemoteDicomAuditCaptureResult CaptureRetrieveAuditAsync(
        const RemoteDicomRetrieveCriteria& criteria, const std::optional<Entities::DicomRemoteApplicationEntity>& source,
        const RemoteDicomRetrieveResult& response);
    static std::filesystem::path CreateRemoteScuAuditFolderAsync(const std::optional<std::string>& operationKind);
    static std::filesystem::path EnsureDiagnosticsFolderAsync();
    // Replaces an existing file of that name; "summary.json" is replaced whole (temporary
    // name, then rename) so that a crash never leaves a truncated summary behind.
    static std::filesystem::path WriteAuditJsonFileAsync(const std::filesystem::path& folder, const std::string& fileName,
                                                         const nlohmann::ordered_json& value);
    static std::filesystem::path WriteAuditTextFileAsync(const std::filesystem::path& folder, const std::string& fileName,
                                                         const std::optional<std::string>& value);
    static RemoteDicomAuditCaptureResult CreateAuditCaptureResult(
        const std::optional<std::string>& operationKind, const std::optional<std::filesystem::path>& artifactFolder,
        const std::optional<std::filesystem::path>& requestFile, const std::optional<std::filesystem::path>& responseFile,
        const std::optional<std::filesystem::path>& summaryFile, const std::optional<std::filesystem::path>& registryFile,
        const std::optional<std::filesystem::path>& supportFile);
    static void ApplyAuditCapture(RemoteDicomVerificationResponse& response, const RemoteDicomAuditCaptureResult& capture);
    static void ApplyAuditCapture(RemoteDicomStudyQueryResponse& response, const RemoteDicomAuditCaptureResult& capture);
    static void ApplyAuditCapture(RemoteDicomRetrieveResult& response, const RemoteDicomAuditCaptureResult& capture);
    // The Markdown excerpt of "support.log": its last lines, and among them those of this
    // client and of the retained repository. Lines joined with CR LF.
    static std::string BuildSupportLogArtifactTextAsync();
    static std::string TrimSupportLogLine(const std::optional<std::string>& line);
    // The last count lines of a text file, read backwards from its end (same lines as a
    // reading of the whole file).
    static std::vector<std::string> ReadLastTextLines(const std::filesystem::path& file, size_t count);
    static nlohmann::ordered_json BuildRemoteSourceRegistryArtifact();
    static nlohmann::ordered_json BuildRemoteApplicationEntityArtifact(
        const std::optional<Entities::DicomRemoteApplicationEntity>& source);
    static nlohmann::ordered_json BuildRetrieveStorePresentationContextPlanArtifact(
        const RemoteDicomRetrieveCriteria& criteria);

private:
    RemoteDicomQueryRetrieveService() = default;
    // The audit capture of each operation; it sets the diagnostic message, the capture and
    // the four audit paths, and never fails: a failed capture leaves one support-log line.
    RemoteDicomVerificationResponse AttachVerificationAuditAsync(const RemoteDicomVerificationCriteria& criteria,
                                                                 RemoteDicomVerificationResponse response);
    RemoteDicomRetrieveResult AttachRetrieveAuditAsync(const RemoteDicomRetrieveCriteria& criteria,
                                                       const std::optional<Entities::DicomRemoteApplicationEntity>& source,
                                                       RemoteDicomRetrieveResult result);
    RemoteDicomStudyQueryResponse AttachStudyQueryAuditAsync(
        const RemoteDicomStudyQueryCriteria& criteria,
        const std::optional<Entities::DicomRemoteApplicationEntity>& source, RemoteDicomStudyQueryResponse response);
};

} // namespace TalWinRT
