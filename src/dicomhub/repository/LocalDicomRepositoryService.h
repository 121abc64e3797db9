#pragma once

#include "dicomhub/repository/LocalDicomIndexRecord.h"
#include "dicomhub/repository/LocalDicomPendingCommitmentReports.h"
#include "dicomhub/repository/LocalDicomRepositoryKinds.h"
#include "dicomhub/repository/LocalDicomRepositoryReceivePreflightResult.h"
#include "dicomhub/repository/LocalDicomRepositoryRegistrationResult.h"
#include "platform/runtime/Guid.h"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace TalWinRT {

class LocalDicomIncomingInstance;
class LocalDicomPendingFlush;
class LocalDicomRegistrationGroup;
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

    // What follows the seal of a received instance when its caller answers the sender
    // first: the bucket, the row (committed without a flush) and the filing by a link. The
    // sealed staged file alone is enough to register the instance again after a crash.
    struct SealedRegistration {
        LocalDicomIndexRecord Record;
        std::filesystem::path StagedFile;
        std::filesystem::path Destination;
        std::filesystem::path CachedFile; // the received copy, quarantined on a conflict
        bool Empty() const { return StagedFile.empty(); }
    };
    // The detailed registration of a received instance that stops once it is sealed when
    // afterSeal is given: its result then Succeeded and afterSeal holds the rest, for
    // CompleteSealedRegistrationAsync. Anything that is not sealed is decided here whole
    // (afterSeal stays empty).
    LocalDicomRepositoryRegistrationResult TryRegisterCachedDicomDetailedAsync(
        const std::filesystem::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
        const Platform::Runtime::Guid& appImageId, const std::optional<std::string>& sourceKind,
        LocalDicomIncomingInstance& incoming, SealedRegistration& afterSeal);
    // Commits the row of a sealed instance and files it. A failure leaves the sealed staged
    // file in place, unregistered, for the start-up repair (which indexes, files and hands
    // it in); never throws. A conflict found now (other bytes registered meanwhile) is
    // quarantined as at any other point.
    LocalDicomRepositoryRegistrationResult CompleteSealedRegistrationAsync(SealedRegistration& sealed);

    // A registration that waits in a group to be made durable with it (see
    // LocalDicomRegistrationGroup), for callers that report what they registered only at
    // the end of many (a retrieve). A new retained form is then staged without a flush and
    // its result says Pending; CommitRegistrationGroupAsync decides it. Anything else (a
    // duplicate row's refresh, a conflict, a refusal) is decided here as by the detailed
    // registration.
    LocalDicomRepositoryRegistrationResult TryRegisterCachedDicomGroupedAsync(
        const std::filesystem::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
        const Platform::Runtime::Guid& appImageId, const std::optional<std::string>& sourceKind,
        LocalDicomIncomingInstance& incoming, LocalDicomRegistrationGroup& group);
    // Flushes the group's staged forms with one flush of the file system, then commits
    // their rows in one transaction (written, not flushed) and files them; returns one
    // result per registration in the order they joined, and empties the group. A failed
    // flush or transaction fails every one of them and leaves neither a row nor a staged
    // form. A row commits after its file is on disk, so a crash never leaves a row whose
    // bytes were lost; what the rows and filings need to be durable too is one more flush,
    // MakeGroupedRegistrationsDurableAsync, which a caller makes before it reports them.
    struct GroupedRegistration {
        std::string SopInstanceUid;
        LocalDicomRepositoryRegistrationResult Result;
    };
    std::vector<GroupedRegistration> CommitRegistrationGroupAsync(LocalDicomRegistrationGroup& group);
    // Makes every committed group's rows and filings durable. Throws when the flush fails.
    static void MakeGroupedRegistrationsDurableAsync();

    // The start-up recovery: files the staged copies of rows a crash left unfiled,
    // discards staged copies that no row names, and sweeps the listener's interrupted
    // receptions (partial and unacknowledged copies under ReceiveFolderPath). Runs once
    // per process: the launch sequence and the listener's start call it before anything
    // is received, and the first registration or preflight of a process otherwise.
    //
    // A sealed intake left in staging (see SettleStagedIntakes) was answered Success, or
    // may have been: it is indexed from the file itself when its row was lost, filed when
    // its filing was lost, and kept for TakeRecoveredIntakes unless the capture road has
    // imported it already.
    void RepairInterruptedRegistrationsAsync();

    // The intakes the repair found whose hand-in to the capture road a crash may have
    // lost: the caller puts each staged file into the working folder under its working
    // name (when it is not there) and hands it in, then settles the staged files.
    struct RecoveredIntake {
        std::filesystem::path StagedFile;
        std::filesystem::path RetainedFile;
        std::string SopInstanceUid;
        std::string StudyInstanceUid;
        std::string WorkingFileName;
        std::optional<std::string> RequestorAETitle;
    };
    using RecoveredIntakes = std::vector<RecoveredIntake>;
    RecoveredIntakes TakeRecoveredIntakes();
    // Puts back what could not be handed in yet (no capture road registered).
    void ReturnRecoveredIntakes(RecoveredIntakes recovered);

    // An instance received by the listener is sealed in its staging file: the bytes, the
    // hash and the source are flushed there with one file flush, under a name made durable
    // ahead, and that is all its Success waits for. Its row is committed without a flush
    // and the file is filed by a link, so the staged name stays as the record until the
    // row, the filing and the hand-in are on disk too. Settling makes them so for many
    // intakes at once (one flush of the file system that holds them: one journal commit
    // for the index's log and every folder they were named in, where flushing each folder
    // would cost a device flush per folder) and then drops the staged names. Throws when
    // the flush fails; the names then stay for the start-up repair.
    struct StagedIntake {
        std::filesystem::path StagedFile;
        std::filesystem::path RetainedFile;
    };
    static void SettleStagedIntakes(const std::vector<StagedIntake>& intakes);

    // The seal of a reserved staging file that holds a received instance, written and
    // flushed by post (on a thread of the receiver's, kept for its life: a thread started for
    // each instance would cost about what the overlap saves) from the moment its last byte is
    // in, while the receiver still reads and checks the data set: the sender then waits for
    // the later of the two, not for both in turn. The registration takes it when it seals that
    // file with the same hash and source; otherwise it is undone (the seal removed, the file
    // writable again) once the instance is judged, before the file is used again or removed.
    class SealAhead {
    public:
        SealAhead(const std::function<void(std::function<void()>)>& post, std::filesystem::path file,
                  std::string sha256, std::string source);
        ~SealAhead() { Undo(); }
        SealAhead(const SealAhead&) = delete;
        SealAhead& operator=(const SealAhead&) = delete;

        // Waits for the seal and undoes it, unless the registration took it.
        void Undo();

    private:
        friend class LocalDicomRepositoryService;
        struct State {
            std::mutex Lock;
            std::condition_variable Done;
            bool Finished = false;
            bool Sealed = false;
            std::exception_ptr Error;
        };
        void Wait();
        // The outcome of sealing file with sha256 and source: whether the file system kept the
        // seal, or the seal's failure raised, as a seal made now would give; nothing (after
        // undoing it) when this seal is of something else.
        std::optional<bool> Take(const std::filesystem::path& file, const std::string& sha256,
                                 const std::string& source);

        std::filesystem::path mFile;
        std::string mSha256;
        std::string mSource;
        std::shared_ptr<State> mState;
        bool mTaken = false;
        bool mSettled = false;
    };

    // ---- receive preflight
    LocalDicomRepositoryReceivePreflightResult TryEvaluateIncomingCachedDicomAsync(
        const std::filesystem::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
        const std::optional<std::string>& sourceKind);
    // The same for an instance already read: stages its retained form while hashing it and
    // leaves it in `incoming` for the registration that follows.
    LocalDicomRepositoryReceivePreflightResult TryEvaluateIncomingCachedDicomAsync(
        const std::filesystem::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
        const std::optional<std::string>& sourceKind, LocalDicomIncomingInstance& incoming);
    // The verdict on an arrival whose bytes, as received, hash to the content hash of the
    // retained copy the index holds for sopInstanceUid (of sopClassUid when one is given),
    // when that verdict is an exact duplicate to skip: the same outcome and diagnostics as the
    // full preflight, found from the row alone with nothing read, staged or written. Nothing
    // in every other case (no row, other bytes, a copy to restore or import again, any
    // failure), which the full preflight then decides. `row` receives the row it judged.
    // `known` is the index's row for the instance (or its absence) as the caller just looked
    // it up, which is then judged instead of looking it up again. With orToImportAgain, the
    // same bytes of an instance the cloud lacks are judged too: the verdict then continues
    // processing (its import again), with the row of the retained copy whose bytes came.
    std::optional<LocalDicomRepositoryReceivePreflightResult> TryEvaluateExactRetainedDuplicateAsync(
        const std::string& sopInstanceUid, const std::optional<std::string>& sopClassUid,
        const std::string& receivedSha256, const std::optional<std::string>& sourceKind,
        std::optional<LocalDicomIndexRecord>& row, const std::optional<LocalDicomIndexRecord>* known = nullptr,
        bool orToImportAgain = false);
    // Records that the retained copy of row came again from sourceWorkingName, as a
    // registration of the same bytes records it (the times and the source; what the row knows
    // of the cloud and the image stays), without a flush. Throws as the index fails.
    void RecordRetainedCopyReceivedAgainAsync(const LocalDicomIndexRecord& row,
                                              const std::optional<std::string>& sourceWorkingName,
                                              const std::optional<std::string>& sourceKind);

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

    // Gives a file that has a second name (a retained copy and its working name, a received
    // file and its staged name) the retained copy's read-only mode, through either name, so
    // that nothing writes into both in place. Throws on failure.
    static void MakeReadOnly(const std::filesystem::path& file);

    // ---- layout
    // "B1/B2" for a content hash ("00" for a missing pair, "0000" for a blank hash).
    static std::filesystem::path InstanceBucketRelativePath(const std::optional<std::string>& contentSha256);
    // Where registrations stage the retained form before it is filed.
    static std::filesystem::path StagingFolderPath();
    // The mark of the staged file the start-up repair handles (LocalDicomStagedRepairMark).
    static std::filesystem::path StagingRepairMarkPath();
    // The marks of staged files read while the program runs (LiveStagedRead).
    static std::filesystem::path StagingLiveReadFolderPath();
    // A staged file checked and parsed while the program runs (what the listener or a
    // retrieve received into the staging folder), named in a mark of its own for as long as
    // this lives: a read that ends the process is that file's first end at the next start,
    // and the start-up repair's handling of it its second, so that no staged file ends the
    // program more than twice. The repair of the last process's leftovers runs first, so
    // that it never takes this process's mark for one of them.
    class LiveStagedRead {
    public:
        explicit LiveStagedRead(const std::filesystem::path& stagedFile);
        ~LiveStagedRead();
        LiveStagedRead(const LiveStagedRead&) = delete;
        LiveStagedRead& operator=(const LiveStagedRead&) = delete;

    private:
        std::filesystem::path mMark;
    };
    // Where the listener receives data sets until they are retained and answered.
    static std::filesystem::path ReceiveFolderPath();
    // The index's row for the instance (a cheap look-up on the registrations' connection, for
    // a receiver deciding how to take an instance whose bytes are about to arrive).
    static std::optional<LocalDicomIndexRecord> FindInstance(const std::string& sopInstanceUid);
    // Creates n empty files in the staging folder and makes their names durable with one
    // folder flush, so that an instance received into one needs no flush of a name of its
    // own. Unused ones are the caller's to remove (the start-up repair removes leftovers).
    // Given firstNamedIn, each file is created there first, under the same name, and then
    // named in the staging folder: see the receiver, which renames that first name.
    static std::vector<std::filesystem::path> ReserveStagingFiles(size_t n,
                                                                  const std::filesystem::path& firstNamedIn = {});

    // Called at the named points of a registration ("answered": a sealed intake's
    // completion after its answer, before its row; "staged": the retained form is on
    // disk, no row yet; "indexed": the row is written, the file not yet filed; "reading":
    // a live read of a staged file is marked and begins). Tests use it to stop a process
    // there.
    using FaultPoint = std::function<void(const char* point)>;
    static void SetFaultPointForTesting(FaultPoint hook);

private:
    struct BuiltRecord {
        std::optional<LocalDicomIndexRecord> Record;
        std::string FailureDetail;
        // What completes the flush of the staged retained form, when its writer's descriptor
        // is at hand.
        std::shared_ptr<LocalDicomPendingFlush> Pending;
    };
    BuiltRecord BuildRecordAsync(const std::filesystem::path& cachedDicomFile,
                                 const std::optional<std::string>& sourceWorkingName,
                                 const Platform::Runtime::Guid& appImageId,
                                 const std::optional<std::string>& sourceKind, const std::filesystem::path* stageTo);
    // With known (the size and hash of the retained form, found otherwise) nothing is
    // serialised, unless the row of the instance names a missing file whose bytes are this
    // data set in the other length encoding: that form is then written at stageTo, when
    // given, and the record carries the row's hash.
    BuiltRecord BuildRecordAsync(LocalDicomRetainedCopy& copy, const std::optional<std::string>& sourceWorkingName,
                                 const Platform::Runtime::Guid& appImageId,
                                 const std::optional<std::string>& sourceKind, const std::filesystem::path* stageTo,
                                 const std::pair<std::string, int64_t>* known = nullptr);
    // The record of a file registered by its path, its retained form staged at stageTo;
    // nothing is staged when the file is another name of the retained copy its row names
    // (the capture road's file of a received instance): that copy's bytes are the same.
    BuiltRecord BuildRecordOfFile(const std::filesystem::path& cachedDicomFile,
                                  const std::optional<std::string>& sourceWorkingName,
                                  const Platform::Runtime::Guid& appImageId,
                                  const std::optional<std::string>& sourceKind, const std::filesystem::path& stageTo);
    // The record of an incoming instance with its retained form staged at stageTo.
    // stagedAt tells where it is staged (stageTo, or the reserved staging file the
    // incoming instance brought, whose name is already durable: durablyNamed).
    BuiltRecord StageIncoming(LocalDicomIncomingInstance& incoming, const std::optional<std::string>& sourceWorkingName,
                              const Platform::Runtime::Guid& appImageId, const std::optional<std::string>& sourceKind,
                              const std::filesystem::path& stageTo, std::filesystem::path& stagedAt,
                              bool& durablyNamed);
    // The verdict on an arrival identical to the retained copy of existing, a row of the index
    // that is retained with that content: skipped, or to be imported again while the cloud
    // does not yet durably hold its original. Nothing when the retained file is gone.
    std::optional<LocalDicomRepositoryReceivePreflightResult> JudgeRetainedDuplicate(
        const LocalDicomIndexRecord& existing, const std::string& incomingHash,
        const std::optional<std::string>& sourceKind);
    LocalDicomRepositoryReceivePreflightResult EvaluateIncoming(const std::filesystem::path& cachedDicomFile,
                                                                const std::optional<std::string>& sourceWorkingName,
                                                                const std::optional<std::string>& sourceKind,
                                                                LocalDicomIncomingInstance* incoming);
    LocalDicomRepositoryRegistrationResult Register(const std::filesystem::path& cachedDicomFile,
                                                    const std::optional<std::string>& sourceWorkingName,
                                                    const Platform::Runtime::Guid& appImageId,
                                                    const std::optional<std::string>& sourceKind,
                                                    LocalDicomIncomingInstance* incoming,
                                                    LocalDicomRegistrationGroup* group = nullptr,
                                                    SealedRegistration* afterSeal = nullptr);
    std::string QuarantineConflictAsync(const std::filesystem::path& cachedDicomFile,
                                        const LocalDicomIndexRecord& record);
    std::string QuarantineInvalidFileAsync(const std::filesystem::path& cachedDicomFile, const std::string& reason);
    LocalDicomRepositoryReceivePreflightResult TryRestoreStaleRetainedDuplicateAsync(
        const std::filesystem::path& cachedDicomFile, const std::optional<std::string>& sourceWorkingName,
        const std::optional<std::string>& sourceKind, const LocalDicomIndexRecord& incomingRecord,
        const LocalDicomIndexRecord& staleRecord, LocalDicomIncomingInstance* incoming);
    void TryTriggerPendingCorlaneCloudCommitmentReportsAsync(const Platform::Runtime::Guid& appImageId);

    void RecoverSealedIntake(const std::filesystem::path& file, const std::string& hash, const std::string& source,
                             std::vector<StagedIntake>& settle);
    bool QuarantineStagedFileThatEndedTheProcess(const std::filesystem::path& file, int ends);

    std::once_flag mRepairOnce;
    std::mutex mRecoveredLock;
    RecoveredIntakes mRecovered;
};

} // namespace TalWinRT
