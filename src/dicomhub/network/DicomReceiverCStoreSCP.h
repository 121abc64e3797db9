#pragma once

#include "dicomhub/network/DicomAssociationServer.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/repository/LocalDicomRepositoryReceivePreflightResult.h"
#include "dicomhub/repository/LocalDicomRepositoryRegistrationResult.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct T_ASC_Association;
struct T_DIMSE_Message;

namespace TalWinRT {

// One association of the listener: the A-ASSOCIATE-RQ checks and context negotiation,
// then the DIMSE requests until release, abort, time-out or stop. Keeps no state of its
// own between requests.
class DicomReceiver::CStoreSCP {
public:
    CStoreSCP(T_ASC_Association* association, const DicomAssociationServer::Options& options);
    ~CStoreSCP();
    CStoreSCP(const CStoreSCP&) = delete;
    CStoreSCP& operator=(const CStoreSCP&) = delete;

    // Answers the association request and, when accepted, serves the association.
    void Run();

    // ---- C-STORE intake (the DIMSE handler calls it once the data set is in tempFile)
    struct StoreRequest {
        std::filesystem::path TempFile;
        std::optional<std::string> AffectedSopInstanceUid;
        std::optional<std::string> RequestorAETitle;
        // Compared with the data set's when given.
        std::optional<std::string> AffectedSopClassUid;
        // Hash of TempFile when the listener wrote it as its retained form would be, and
        // the reserved staging file that holds the same bytes (removed unless the
        // repository takes it).
        std::optional<std::string> ReceivedSha256;
        std::filesystem::path ReservedStagingFile;
        // A descriptor of TempFile's writer, open while the request is taken (or -1): the
        // flushes of the received bytes go through it, so that none misses a write-back
        // error reported to the writer's open file.
        int ReceivedDescriptor = -1;
        // The data set, received as its retained form would be, is only in memory (no
        // TempFile), as ReceivedBytes: only an exact duplicate can be judged.
        bool ReceivedInMemory = false;
        std::string_view ReceivedBytes;
        // This association's receive folder, where a second name of the retained copy is
        // made for the hand-in of an exact duplicate the cloud lacks (TempFile's folder
        // when not given).
        std::filesystem::path ReceiveFolder;
        // The seal of ReservedStagingFile started as the data set came in, when the index held
        // no row for the instance then (IndexHeldNoRow): the intake takes it or undoes it.
        LocalDicomRepositoryService::SealAhead* SealAhead = nullptr;
        bool IndexHeldNoRow = false;
        // The index's row for the instance (or none) as looked up when the command arrived,
        // when IndexAsked, and LocalDicomAnsweredIntakes::Begun() just before: while no
        // registration has begun since, an exact duplicate is judged on it.
        bool IndexAsked = false;
        std::optional<LocalDicomIndexRecord> IndexRow;
        uint64_t IndexAskedAtBegun = 0;
        // Where the staged record of a sealed intake goes for the association to settle
        // later; without it the intake is settled before the answer.
        std::vector<LocalDicomRepositoryService::StagedIntake>* Unsettled = nullptr;
        // Held while Unsettled is changed, when given (the work after an answer runs on a
        // thread of its own).
        std::mutex* UnsettledLock = nullptr;
        // Where a reserved staging file the repository did not take goes back for the next
        // instance (its name is durable already); without it the file is removed.
        std::vector<std::filesystem::path>* ReturnReserved = nullptr;
        // Where the intake puts the work that follows a sealed instance's Success (its row,
        // filing and hand-in) for the caller to run once the answer is sent; without it
        // that work is done before the answer.
        std::function<void()>* AfterAnswer = nullptr;
    };
    // Refusals beside 0110 (processing failure) and 0213 (resource limitation).
    static constexpr uint16_t StatusOutOfResources = 0xA700;         // larger than the bound
    static constexpr uint16_t StatusDataSetDoesNotMatchSopClass = 0xA900;
    static constexpr uint16_t StatusSopInstanceMismatch = 0xC000;    // cannot understand
    // Returns the C-STORE-RSP status.
    static uint16_t OnCStoreRequestAsync(const StoreRequest& request);
    // The status for a data set received exactly as the hub retains the instance already: with
    // nothing more to do for it (the cloud holds it too), skipped on the index row alone; when
    // the cloud lacks it, its bytes compared with the retained copy's and, the same, the
    // retained copy handed in again by a second name, with nothing of the data set written.
    // Nothing when the full intake must decide.
    static std::optional<uint16_t> TrySkipExactDuplicate(const StoreRequest& request);
    static uint16_t OnCEchoRequestAsync() { return 0x0000; }

    static void TryDeleteWorkingFileAsync(const std::filesystem::path& workingFile, const std::string& reason,
                                          const std::optional<std::string>& outcome,
                                          const std::optional<std::string>& sopInstanceUid);

    static std::string BuildCStoreReceiveDiagnosticMessage(
        const std::string& stage, const std::optional<std::string>& requestorAETitle,
        const std::optional<std::string>& sopInstanceUid, const std::optional<std::string>& studyInstanceUid,
        const std::optional<std::string>& workingFileName, const std::string& cStoreStatus,
        const std::optional<std::string>& detail);
    static std::string BuildCStoreRetainedPreflightDiagnosticMessage(
        const std::optional<std::string>& requestorAETitle, const std::optional<std::string>& sopInstanceUid,
        const std::optional<std::string>& studyInstanceUid, const std::optional<std::string>& workingFileName,
        const LocalDicomRepositoryReceivePreflightResult& preflightResult);
    static std::string BuildCStoreRetainedRegistrationDiagnosticMessage(
        const std::optional<std::string>& requestorAETitle, const std::optional<std::string>& sopInstanceUid,
        const std::optional<std::string>& studyInstanceUid, const std::optional<std::string>& workingFileName,
        const std::optional<LocalDicomRepositoryRegistrationResult>& registrationResult);

    // Where the toolkit side receives data sets before the intake copies them.
    static std::filesystem::path ReceiveTempFolder();

private:
    bool OnReceiveAssociationRequestAsync();
    void ServeDimse();
    void OnCStoreDimse(unsigned char presId, T_DIMSE_Message& msg);
    void AnswerUnsupported(unsigned char presId, T_DIMSE_Message& msg);
    void AnswerNotYetSupported(unsigned char presId, T_DIMSE_Message& msg);
    // Hands the request to the hub service registered for it; false when the
    // association must be aborted.
    bool DispatchToService(unsigned char presId, T_DIMSE_Message& msg);
    bool DiscardDataSet(unsigned char presId);

    // This association's own folder for data sets being received (created on first use,
    // removed when the association ends), so that a copy can carry its instance's name.
    const std::filesystem::path& ReceiveFolder();
    // A staging file whose name is already durable, from a small reserve of this
    // association; empty when none could be made.
    std::filesystem::path ReservedStagingFile();
    // Makes the next reservation on mReserver while this thread uses up the current one.
    void ReserveAhead();
    // The reservation made ahead, once made, is added to the reserve.
    void TakeReservationAhead();

    T_ASC_Association* mAssociation;
    DicomAssociationServer::Options mOptions;
    std::string mCallingAETitle;
    std::string mCalledAETitle;
    std::string mPeerHost;
    std::filesystem::path mReceiveFolder;
    std::vector<std::filesystem::path> mReserved;
    // How many staging files the next reservation makes: growing while the association
    // goes on, so that a long one flushes the staging folder rarely and a short one does
    // not make many it never uses.
    size_t mReserveBatch = 8;
    // The reservation under way on mReserver, if any.
    std::future<std::vector<std::filesystem::path>> mReservationAhead;
    // Sealed intakes of this association not yet settled (settled in batches and at its end).
    std::vector<LocalDicomRepositoryService::StagedIntake> mUnsettled;
    std::mutex mUnsettledLock;
    // Runs the registrations that follow this association's answers, one at a time in
    // the order answered, while the association reads its next request; drained before
    // a release is answered and before the association ends.
    class SerialWorker;
    std::unique_ptr<SerialWorker> mAfterAnswer;
    // Seals and flushes a new instance's staging file beside the checks of its data set
    // (started with the first such instance).
    std::unique_ptr<SerialWorker> mSealer;
    // Makes staging files ahead of the instances that take them (started with the first
    // reservation made ahead), so that a reservation's creations and folder flush are not
    // paid between one answer and the next request.
    std::unique_ptr<SerialWorker> mReserver;
    // Every registration queued so far has run; the settling of what it registered is then
    // this thread's.
    void DrainAfterAnswer();
    // The receive folder and the reserved staging files no instance took.
    void RemoveReceiveFiles();
};

} // namespace TalWinRT
