#pragma once

#include "dicomhub/repository/LocalDicomIndexRecord.h"
#include "dicomhub/repository/LocalDicomPendingCommitmentReports.h"
#include "dicomhub/repository/LocalDicomRepositoryKinds.h"
#include "dicomhub/repository/LocalDicomRepositoryReceivePreflightResult.h"
#include "dicomhub/repository/LocalDicomRepositoryRegistrationResult.h"
#include "platform/runtime/Guid.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TalWinRT {

class LocalDicomIncomingInstance;
class LocalDicomRetainedCopy;

// The content-addressed store of retained DICOM instances: registration (files under
// instances/B1/B2/<SOP Instance UID>.dcm and their index rows), quarantine of refused
// files, the receive preflight and the cloud-original reconciliation. Operations whose
// names begin with Try never throw.
class LocalDicomRepositoryService {
public:
    static constexpr const char* LogCategory = "LocalDicomRepository";
    static constexpr const char* DefaultSourceKind = LocalDicomSourceKinds::ImgInboxCache;

    static std::shared_ptr<LocalDicomRepositoryService> Instance();
    // Installs a fresh service (tests; a new process after a crash is simulated this way).
    static void ResetInstance();

    // The storage-commitment service registers itself here at start-up.
    static void SetPendingCommitmentReports(std::shared_ptr<LocalDicomPendingCommitmentReports> reports);

    // ---- registration
    bool TryRegisterCachedDicomAsync(const std::filesystem::path& cachedDicomFile,
                                     const std::optional<std::string>& sourceWorkingName,
                                     const Platform::Runtime::Guid& appImageId);
    bool TryRegisterCachedDicomAsync(const std::filesystem::path& cachedDicomFile,
                                     const std::optional<std::string>& sourceWorkingName,
                                     const Platform::Runtime::Guid& appImageId,
                                     const std::optional<std::string>& sourceKind);
    // An empty path means "no file".
    LocalDicomRepositoryRegistrationResult TryRegisterCachedDicomDetailedAsync(
        const std::filesystem::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
        const Platform::Runtime::Guid& appImageId, const std::optional<std::string>& sourceKind);
    // The same for an instance already read; files the retained form a preflight of the
    // same instance staged instead of producing it again.
    LocalDicomRepositoryRegistrationResult TryRegisterCachedDicomDetailedAsync(
        const std::filesystem::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
        const Platform::Runtime::Guid& appImageId, const std::optional<std::string>& sourceKind,
        LocalDicomIncomingInstance& incoming);

    // The start-up recovery: files the staged copies of rows a crash left unfiled,
    // discards staged copies that no row names, and sweeps the listener's interrupted
    // receptions (partial and unacknowledged copies under ReceiveFolderPath). Runs once
    // per process: the launch sequence and the listener's start call it before anything
    // is received, and the first registration or preflight of a process otherwise.
    void RepairInterruptedRegistrationsAsync();

    // ---- receive preflight
    LocalDicomRepositoryReceivePreflightResult TryEvaluateIncomingCachedDicomAsync(
        const std::filesystem::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
        const std::optional<std::string>& sourceKind);
    // The same for an instance already read: stages its retained form while hashing it and
    // leaves it in `incoming` for the registration that follows.
    LocalDicomRepositoryReceivePreflightResult TryEvaluateIncomingCachedDicomAsync(
        const std::filesystem::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
        const std::optional<std::string>& sourceKind, LocalDicomIncomingInstance& incoming);

    // ---- cloud-original reconciliation
    bool TryReconcileCloudOriginalAsync(const std::optional<std::string>& source,
                                        const Platform::Runtime::Guid& appImageId,
                                        const std::optional<std::string>& cloudHdImgUrl);
    bool TryReconcileCloudOriginalAsync(const Platform::Runtime::Guid& appImageId,
                                        const std::optional<std::string>& cloudHdImgUrl);

    static bool IsCloudOriginalDurable(const LocalDicomIndexRecord* record);
    static std::string DescribeCloudOriginalDurability(const LocalDicomIndexRecord* record);
    static std::string DescribeCloudHdUrlDiagnosticState(const std::optional<std::string>& cloudHdImgUrl);
    static bool TryGetCloudHdImgIdentity(const std::optional<std::string>& cloudHdImgUrl,
                                         std::string& cloudHdImgIdentity, std::string& hdUrlState);
    static std::string DescribeCloudHdUrlDiagnosticOrigin(const std::optional<std::string>& cloudHdImgUrl);
    static std::string GetCloudHdUrlSkipReason(const std::string& hdUrlState);
    static std::string GetCloudMappingSuccessDetail(const std::string& hdUrlState);
    static std::string BuildCloudMappingDiagnosticMessage(const std::string& source, const std::string& stage,
                                                          const Platform::Runtime::Guid& appImageId,
                                                          const std::string& hdUrlState,
                                                          const std::string& hdUrlOrigin, const std::string& detail);

    // ---- layout
    // "B1/B2" for a content hash ("00" for a missing pair, "0000" for a blank hash).
    static std::filesystem::path InstanceBucketRelativePath(const std::optional<std::string>& contentSha256);
    // Where registrations stage the retained form before it is filed.
    static std::filesystem::path StagingFolderPath();
    // Where the listener receives data sets until they are retained and answered.
    static std::filesystem::path ReceiveFolderPath();
    // Creates n empty files in the staging folder and makes their names durable with one
    // folder flush, so that an instance received into one needs no flush of a name of its
    // own. Unused ones are the caller's to remove (the start-up repair removes leftovers).
    static std::vector<std::filesystem::path> ReserveStagingFiles(size_t n);

    // Called at the named points of a registration ("staged": the retained form is on
    // disk, no row yet; "indexed": the row is written, the file not yet filed). Tests
    // use it to stop a process there.
    using FaultPoint = std::function<void(const char* point)>;
    static void SetFaultPointForTesting(FaultPoint hook);

private:
    struct BuiltRecord {
        std::optional<LocalDicomIndexRecord> Record;
        std::string FailureDetail;
    };
    BuiltRecord BuildRecordAsync(const std::filesystem::path& cachedDicomFile,
                                 const std::optional<std::string>& sourceWorkingName,
                                 const Platform::Runtime::Guid& appImageId,
                                 const std::optional<std::string>& sourceKind, const std::filesystem::path* stageTo);
    BuiltRecord BuildRecordAsync(LocalDicomRetainedCopy& copy, const std::optional<std::string>& sourceWorkingName,
                                 const Platform::Runtime::Guid& appImageId,
                                 const std::optional<std::string>& sourceKind, const std::filesystem::path* stageTo);
    // The record of an incoming instance with its retained form staged at stageTo.
    // stagedAt tells where it is staged (stageTo, or the reserved staging file the
    // incoming instance brought, whose name is already durable: durablyNamed).
    BuiltRecord StageIncoming(LocalDicomIncomingInstance& incoming, const std::optional<std::string>& sourceWorkingName,
                              const Platform::Runtime::Guid& appImageId, const std::optional<std::string>& sourceKind,
                              const std::filesystem::path& stageTo, std::filesystem::path& stagedAt,
                              bool& durablyNamed);
    LocalDicomRepositoryReceivePreflightResult EvaluateIncoming(const std::filesystem::path& cachedDicomFile,
                                                                const std::optional<std::string>& sourceWorkingName,
                                                                const std::optional<std::string>& sourceKind,
                                                                LocalDicomIncomingInstance* incoming);
    LocalDicomRepositoryRegistrationResult Register(const std::filesystem::path& cachedDicomFile,
                                                    const std::optional<std::string>& sourceWorkingName,
                                                    const Platform::Runtime::Guid& appImageId,
                                                    const std::optional<std::string>& sourceKind,
                                                    LocalDicomIncomingInstance* incoming);
    std::string QuarantineConflictAsync(const std::filesystem::path& cachedDicomFile,
                                        const LocalDicomIndexRecord& record);
    std::string QuarantineInvalidFileAsync(const std::filesystem::path& cachedDicomFile, const std::string& reason);
    LocalDicomRepositoryReceivePreflightResult TryRestoreStaleRetainedDuplicateAsync(
        const std::filesystem::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
        const std::optional<std::string>& sourceKind, const LocalDicomIndexRecord& incomingRecord,
        const LocalDicomIndexRecord& staleRecord, LocalDicomIncomingInstance* incoming);
    void TryTriggerPendingCorlaneCloudCommitmentReportsAsync(const Platform::Runtime::Guid& appImageId);

    std::once_flag mRepairOnce;
};

} // namespace TalWinRT
