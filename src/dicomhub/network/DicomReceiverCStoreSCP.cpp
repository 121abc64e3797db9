#include "dicomhub/network/DicomReceiverCStoreSCP.h"
#include "platform/storage/FileModes.h"

#include "dicomhub/network/DicomAssociationNegotiation.h"
#include "dicomhub/network/DicomReceiverKinds.h"
#include "dicomhub/repository/LocalDicomRepositoryKinds.h"
#include "dicomhub/settings/DicomHubText.h"
#include "dicomhub/repository/LocalDicomAnsweredIntakes.h"
#include "dicomhub/repository/LocalDicomIncomingInstance.h"
#include "dicomhub/repository/LocalDicomIntakeFiles.h"
#include "dicomhub/repository/LocalDicomReceiveSink.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/repository/LocalDicomRetainedCopy.h"
#include "platform/imaging/DicomCheckedRead.h"
#include "platform/runtime/Guid.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/security/Sha256.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/StorageName.h"
#include "appcore/App.h"
#include "appcore/AppFolders.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <ios>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace TalWinRT {

namespace {

using T = DicomHubText;
using Platform::Runtime::Text;

// The intake's file operations (the system calls, or a test's recording of them).
LocalDicomIntakeFiles& Files() { return LocalDicomIntakeFiles::Current(); }
void Remove(const fs::path& file) { LocalDicomIntakeFiles::Remove(file); }

constexpr const char* kSourceKind = LocalDicomSourceKinds::CStore;
constexpr const char* kReceiveCategory = "DicomReceive";
// Sealed intakes an association hands over for settling at once.
constexpr size_t kSettleEvery = 64;

std::string Value(const std::optional<std::string>& s, const char* placeholder) {
    return T::OrPlaceholder(s ? std::optional<std::string>(Text::Trim(*s)) : std::nullopt, placeholder);
}

std::optional<std::string> TrimmedOrNone(const char* s) {
    if (!s) {
        return std::nullopt;
    }
    std::string t = Text::Trim(s);
    if (t.empty()) {
        return std::nullopt;
    }
    return t;
}

// A C-STORE whose data set cannot be understood; answered 0110 unless a status is given.
class ReceiveError : public std::runtime_error {
public:
    explicit ReceiveError(const std::string& what, uint16_t status = 0x0110)
        : std::runtime_error(what), mStatus(status) {}
    uint16_t Status() const { return mStatus; }

private:
    uint16_t mStatus;
};

// The bucket folder of a received instance, created on the pool while the instance is
// read, checked and sealed: on a first arrival the folder is new, and making it costs
// about as much as the seal's flush. The registration that files the instance creates it
// itself when this has not run yet. Ended with the C-STORE: one not started by then is
// dropped, one under way is waited for, so nothing of an association outlives it.
class BucketAhead {
public:
    explicit BucketAhead(fs::path folder) : mState(std::make_shared<State>()) {
        const bool posted = Platform::Runtime::ThreadPool::Default()->Post([state = mState, folder] {
            {
                std::lock_guard lock(state->Lock);
                if (state->Now == Phase::Dropped) {
                    return;
                }
                state->Now = Phase::Running;
            }
            try {
                LocalDicomIntakeFiles::CreateFolders(folder);
            } catch (const std::exception&) {
                // a failure is the registration's to meet and answer
            }
            std::lock_guard lock(state->Lock);
            state->Now = Phase::Finished;
            state->Changed.notify_all();
        });
        if (!posted) {
            mState->Now = Phase::Finished;
        }
    }
    ~BucketAhead() {
        std::unique_lock lock(mState->Lock);
        if (mState->Now == Phase::Queued) {
            mState->Now = Phase::Dropped;
            return;
        }
        mState->Changed.wait(lock, [this] { return mState->Now == Phase::Finished; });
    }
    BucketAhead(const BucketAhead&) = delete;
    BucketAhead& operator=(const BucketAhead&) = delete;

private:
    enum class Phase { Queued, Running, Finished, Dropped };
    struct State {
        std::mutex Lock;
        std::condition_variable Changed;
        Phase Now = Phase::Queued;
    };
    std::shared_ptr<State> mState;
};

bool IsInputOutputError(const std::exception& ex) {
    if (dynamic_cast<const fs::filesystem_error*>(&ex) || dynamic_cast<const std::ios_base::failure*>(&ex)) {
        return true;
    }
    if (auto* sys = dynamic_cast<const std::system_error*>(&ex)) {
        return sys->code().category() == std::generic_category() || sys->code().category() == std::system_category();
    }
    return false;
}

// Read once, wholly: the preflight and the registration use the same parse after the file
// has moved into the working folder.
std::unique_ptr<LocalDicomIncomingInstance> ReadIncoming(const fs::path& file) {
    try {
        return std::make_unique<LocalDicomIncomingInstance>(file);
    } catch (const Platform::Imaging::DicomStructureRefused& ex) {
        // Never parsed: a data set we cannot understand, not a failure of ours; or one that
        // inflates past what we take, which the peer is told as a matter of resources.
        throw ReceiveError(std::string("The received data set was refused: ") + ex.what(),
                           ex.PastInflatedBound() ? DicomReceiver::CStoreSCP::StatusOutOfResources : 0xC000);
    } catch (const std::runtime_error& ex) {
        throw ReceiveError(std::string("The received data set could not be read: ") + ex.what());
    }
}

std::string ReadStudyInstanceUid(const LocalDicomIncomingInstance& incoming) {
    DcmElement* element = nullptr;
    if (incoming.Copy().Dataset().findAndGetElement(DCM_StudyInstanceUID, element).bad() || !element) {
        throw ReceiveError("The received data set has no Study Instance UID.");
    }
    if (element->getVM() != 1) {
        throw ReceiveError("The Study Instance UID of the received data set is not a single value.");
    }
    OFString value;
    element->getOFString(value, 0);
    std::string uid = Text::Trim(value.c_str());
    if (uid.empty()) {
        throw ReceiveError("The Study Instance UID of the received data set is empty.");
    }
    return uid;
}

// The working copy is named by a UID from the network: only a well-formed UID becomes a
// file name, and the result must stay directly inside the working folder.
fs::path WorkingFileFor(const fs::path& workingFolder, const std::string& workingFileName) {
    fs::path candidate = workingFolder / workingFileName;
    if (candidate.parent_path() != workingFolder || candidate.filename() != fs::path(workingFileName)) {
        throw ReceiveError("The working file name leaves the working folder.");
    }
    return candidate;
}

void Log(const std::string& message) {
    App::AppendSupportDiagnosticAsync(kReceiveCategory, message);
}

// How long a C-STORE of an instance waits for the registration of the same instance that
// another answered C-STORE has under way.
constexpr std::chrono::seconds kSameInstanceWait{30};

bool SameFile(const fs::path& a, const fs::path& b) {
    struct stat x {}, y {};
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 &&
           x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Flushes the received file's bytes, through its writer's descriptor when there is one.
void FlushReceived(const fs::path& file, int writer) {
    auto& files = Files();
    const int fd = writer >= 0 ? writer : files.Open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    }
    const int rc = files.Fdatasync(fd);
    const int err = errno;
    if (fd != writer) {
        files.Close(fd);
    }
    if (rc != 0) {
        throw std::system_error(err, std::generic_category(), "cannot flush " + file.string());
    }
}

// Where a rename cannot move the file (another file system), a copy takes its place.
void MoveIntoPlace(const fs::path& temp, const fs::path& target) {
    if (Files().Rename(temp.c_str(), target.c_str()) == 0) {
        return;
    }
    LocalDicomIntakeFiles::CopyIntoPlace(temp, target);
    Remove(temp);
}

// Puts a registered instance into the working folder under its working name and hands it
// to the capture road; its staged record is settled once that is done. A move that fails
// leaves the record staged, so that the start-up repair hands the instance in again. False
// when, with no staged record to fall back on, the working name or the road's record of the
// hand-in could not be made durable: the sender must not be told the instance is kept.
bool HandInRegistered(const DicomReceiver::CStoreSCP::StoreRequest& request,
                      const LocalDicomRepositoryRegistrationResult& registration, const fs::path& received,
                      const fs::path& workingFile, const std::string& workingName, const std::string& sop,
                      const std::string& study, const std::optional<std::string>& ae) {
    // Settled after the hand-in below.
    struct SettleAfter {
        std::vector<LocalDicomRepositoryService::StagedIntake> Own;
        ~SettleAfter() {
            if (!Own.empty()) {
                DicomReceiver::SettleIntakesLater(std::move(Own), true);
            }
        }
    } settleAfter;

    // Without a sealed record the road's record of the hand-in is what keeps the instance on
    // its way: the working file's bytes are on disk before that record is, or a power cut
    // could leave a record of an empty file. The retained file, flushed before its row,
    // needs nothing more when the received file is that file.
    if (registration.UnsettledStagedFile.empty() && !SameFile(received, registration.RetainedFile)) {
        FlushReceived(received, request.ReceivedDescriptor);
    }
    LocalDicomIntakeFiles::CreateFolders(workingFile.parent_path());
    MoveIntoPlace(received, workingFile);

    bool queued = false;
    std::string queueFailure;
    const auto pipeline = DicomReceiver::CapturePipeline();
    if (pipeline) {
        try {
            queued = pipeline->TryQueueWorkingFolderProcessFromDicomReceive(workingName, sop, study, ae, queueFailure);
        } catch (const std::exception& ex) {
            queued = false;
            queueFailure = std::string("exception: ") + ex.what();
        }
    } else {
        queueFailure = DicomReceiverOutcomes::CapturePipelineNotRegistered;
    }
    bool durable = true;
    if (queued && registration.UnsettledStagedFile.empty()) {
        // No settling follows (a retained form written beside the received file): the
        // road's record of the hand-in is made durable here, as a settling would, once the
        // working name is: not every file system keeps a rename that came before another
        // file's flush, and a record of a name a power cut took leaves the instance where
        // the start-up repair removes it. Each flush is tried whatever became of the other,
        // and either failing fails the C-STORE, so that the sender sends the instance again.
        const auto flush = [&](const char* stage, const auto& step) {
            try {
                step();
            } catch (const std::exception& ex) {
                durable = false;
                App::AppendSupportDiagnosticAsync(kReceiveCategory,
                                                  std::string("stage=") + stage + " sopInstanceUid=" + sop +
                                                      " workingFile=" + workingName,
                                                  &ex);
            }
        };
        flush("c-store-working-name-flush-failed",
              [&] { LocalDicomIntakeFiles::FlushPath(workingFile.parent_path()); });
        flush("c-store-hand-in-record-failed", [&] { pipeline->FlushHandIns(); });
    }
    using SCP = DicomReceiver::CStoreSCP;
    if (durable) {
        Log(SCP::BuildCStoreReceiveDiagnosticMessage(DicomReceiverStages::CStoreAccepted, ae, sop, study, workingName,
                                                     "0x0000",
                                                     queued ? DicomReceiverOutcomes::WorkingFolderTriggerQueued
                                                            : DicomReceiverOutcomes::WorkingFolderTriggerFailed));
    }
    if (!queued) {
        Log(SCP::BuildCStoreReceiveDiagnosticMessage(DicomReceiverStages::CStoreQueueTriggerFailed, ae, sop, study,
                                                     workingName, "0x0000", queueFailure));
    }
    // Queued for settling only once the capture road has recorded the hand-in: a settle
    // that another association runs meanwhile makes the hand-ins recorded so far durable
    // and then drops the staged names, and a staged name dropped before its hand-in was
    // recorded would leave the file in "working" outside the capture road after a crash.
    if (!registration.UnsettledStagedFile.empty()) {
        LocalDicomRepositoryService::StagedIntake staged{registration.UnsettledStagedFile,
                                                         registration.RetainedFile};
        if (request.Unsettled) {
            std::unique_lock<std::mutex> lock;
            if (request.UnsettledLock) {
                lock = std::unique_lock(*request.UnsettledLock);
            }
            request.Unsettled->push_back(std::move(staged));
        } else {
            settleAfter.Own.push_back(std::move(staged));
        }
    }
    return durable;
}

// A C-STORE whose hand-in could not be made durable: answered so that the sender keeps the
// instance and sends it again, which the hub then takes as a re-send of what it retained.
ReceiveError HandInNotDurable(const std::string& sop) {
    return ReceiveError("The hand-in of the instance " + sop + " could not be made durable.", 0x0213);
}

// Reports a C-STORE answered as a failure to keep its instance.
void ReportNotKept(const std::exception& ex, uint16_t status) {
    OutboundEvent message = status == 0x0213 ? OutboundEvent("Failed to process DICOM file from server")
                                             : OutboundEvent("Failed to receive DICOM file from server");
    message.Add(Outbound::ErrorCode::Dimse(status));
    App::LogTelemetry(message, &ex);
    App::LogSlack(message, "Dicom SCP error", &ex);
}

// Reads up to size bytes (fewer only at the end of the file); -1 on a failure.
ssize_t ReadUpTo(int fd, char* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, into + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Whether the retained file holds exactly the bytes received (kept in memory, or else in the
// received file). Read, not taken on the hashes alone: a retained copy damaged since it was
// filed is never what is handed in.
bool RetainedCopyHoldsReceived(const fs::path& retained, const DicomReceiver::CStoreSCP::StoreRequest& request) {
    struct Fd {
        int Value = -1;
        ~Fd() {
            if (Value >= 0) {
                ::close(Value);
            }
        }
    } kept{::open(retained.c_str(), O_RDONLY | O_CLOEXEC)}, received;
    if (!request.ReceivedInMemory) {
        received.Value = ::open(request.TempFile.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (kept.Value < 0 || (!request.ReceivedInMemory && received.Value < 0)) {
        return false;
    }
    constexpr size_t kChunk = 1 << 20;
    std::vector<char> a(kChunk), b(request.ReceivedInMemory ? 0 : kChunk);
    size_t offset = 0;
    for (;;) {
        const ssize_t n = ReadUpTo(kept.Value, a.data(), kChunk);
        if (n < 0) {
            return false;
        }
        const auto length = static_cast<size_t>(n);
        if (request.ReceivedInMemory) {
            const std::string_view& bytes = request.ReceivedBytes;
            if (length > bytes.size() - offset || std::memcmp(a.data(), bytes.data() + offset, length) != 0) {
                return false;
            }
            if (length < kChunk) {
                return offset + length == bytes.size();
            }
        } else {
            if (ReadUpTo(received.Value, b.data(), kChunk) != n || std::memcmp(a.data(), b.data(), length) != 0) {
                return false;
            }
            if (length < kChunk) {
                return true; // both ended here
            }
        }
        offset += length;
    }
}

// An exact duplicate of an instance the cloud lacks is imported again, as the retrieve
// acceptance imports a retained instance: from a second name of the retained copy, which is
// durable already, once its bytes are found to be those received. Nothing of the data set is
// written and only the working name is flushed. Nothing when anything stands in the way
// before the hand-in: the full intake then takes the data set.
std::optional<uint16_t> HandInRetainedCopyAgain(const DicomReceiver::CStoreSCP::StoreRequest& request,
                                                const LocalDicomIndexRecord& row, const std::string& sop,
                                                const std::string& workingName, const std::optional<std::string>& ae) {
    const fs::path retained = row.FilePath;
    if (retained.empty() || !RetainedCopyHoldsReceived(retained, request)) {
        return std::nullopt;
    }
    const fs::path folder = request.ReceiveFolder.empty() ? request.TempFile.parent_path() : request.ReceiveFolder;
    const fs::path link = WorkingFileFor(folder, "retained-" + workingName);
    if (Files().Link(retained.c_str(), link.c_str()) != 0) {
        return std::nullopt;
    }
    // Gone once the hand-in has moved it, or left where the working name already was this file.
    struct DropLink {
        const fs::path& Path;
        ~DropLink() { Remove(Path); }
    } dropLink{link};
    try {
        // A working name of the retained copy, read-only as the retrieve's accepted ones are.
        LocalDicomRepositoryService::MakeReadOnly(link);
        LocalDicomRepositoryService::Instance()->RecordRetainedCopyReceivedAgainAsync(row, ae ? *ae : workingName,
                                                                                     std::string(kSourceKind));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    LocalDicomRepositoryRegistrationResult again;
    again.Succeeded = true;
    again.RetainedFile = retained;
    Log(DicomReceiver::CStoreSCP::BuildCStoreRetainedRegistrationDiagnosticMessage(ae, sop, row.StudyInstanceUid,
                                                                                  workingName, again));
    const fs::path workingFile = WorkingFileFor(AppFolders::PathsOfLocalData().Working, workingName);
    const bool durable = HandInRegistered(request, again, link, workingFile, workingName, sop, row.StudyInstanceUid, ae);
    if (!request.ReceivedInMemory) {
        Remove(request.TempFile);
    }
    if (!durable) {
        const ReceiveError ex = HandInNotDurable(sop);
        ReportNotKept(ex, ex.Status());
        return ex.Status();
    }
    return 0x0000;
}

} // namespace

// ================================================================ messages

std::string DicomReceiver::CStoreSCP::BuildCStoreReceiveDiagnosticMessage(
    const std::string& stage, const std::optional<std::string>& requestorAETitle,
    const std::optional<std::string>& sopInstanceUid, const std::optional<std::string>& studyInstanceUid,
    const std::optional<std::string>& workingFileName, const std::string& cStoreStatus,
    const std::optional<std::string>& detail) {
    return "stage=" + Value(stage, "(unknown)") + " requestorAe=" + Value(requestorAETitle, "(unknown)") +
           " sopInstanceUid=" + Value(sopInstanceUid, "(unknown)") +
           " studyInstanceUid=" + Value(studyInstanceUid, "(unknown)") +
           " workingFile=" + Value(workingFileName, "(unknown)") + " cStoreStatus=" + Value(cStoreStatus, "(unknown)") +
           " detail=" + Value(detail, "(none)");
}

std::string DicomReceiver::CStoreSCP::BuildCStoreRetainedPreflightDiagnosticMessage(
    const std::optional<std::string>& requestorAETitle, const std::optional<std::string>& sopInstanceUid,
    const std::optional<std::string>& studyInstanceUid, const std::optional<std::string>& workingFileName,
    const LocalDicomRepositoryReceivePreflightResult& r) {
    return "stage=c-store-retained-preflight outcome=" + Value(r.Outcome, "(unknown)") +
           " requestorAe=" + Value(requestorAETitle, "(unknown)") +
           " sopInstanceUid=" + Value(sopInstanceUid, "(unknown)") +
           " preflightSopInstanceUid=" + Value(r.SopInstanceUid, "(unknown)") +
           " studyInstanceUid=" + Value(studyInstanceUid, "(unknown)") +
           " existingHash=" + Value(r.ExistingContentHash, "(none)") +
           " incomingHash=" + Value(r.IncomingContentHash, "(none)") +
           " existingFile=" + Value(r.ExistingFilePath, "(none)") +
           " quarantineFile=" + Value(r.QuarantinePath, "(none)") +
           " workingFile=" + Value(workingFileName, "(unknown)") +
           " detail=" + DicomReceiverOutcomes::SkipWorkingFolderProcessing;
}

std::string DicomReceiver::CStoreSCP::BuildCStoreRetainedRegistrationDiagnosticMessage(
    const std::optional<std::string>& requestorAETitle, const std::optional<std::string>& sopInstanceUid,
    const std::optional<std::string>& studyInstanceUid, const std::optional<std::string>& workingFileName,
    const std::optional<LocalDicomRepositoryRegistrationResult>& r) {
    const bool ok = r && r->Succeeded;
    const std::string outcome =
        ok ? std::string(DicomReceiverOutcomes::RetainedRegistered)
           : Value(r ? r->FailureDetail : std::nullopt, DicomReceiverOutcomes::RegistrationFailed);
    return "stage=c-store-retained-registration outcome=" + outcome +
           " requestorAe=" + Value(requestorAETitle, "(unknown)") +
           " sopInstanceUid=" + Value(sopInstanceUid, "(unknown)") +
           " studyInstanceUid=" + Value(studyInstanceUid, "(unknown)") +
           " existingHash=" + Value(r ? r->ExistingContentHash : std::nullopt, "(none)") +
           " incomingHash=" + Value(r ? r->IncomingContentHash : std::nullopt, "(none)") +
           " quarantineFile=" + Value(r ? r->QuarantinePath : std::nullopt, "(none)") +
           " workingFile=" + Value(workingFileName, "(unknown)") + " detail=" +
           (ok ? DicomReceiverOutcomes::RetainedOriginalPreserved
               : DicomReceiverOutcomes::RetainedRegistrationDidNotSucceed);
}

// ================================================================ intake

fs::path DicomReceiver::CStoreSCP::ReceiveTempFolder() {
    return LocalDicomRepositoryService::ReceiveFolderPath();
}

void DicomReceiver::CStoreSCP::TryDeleteWorkingFileAsync(const fs::path& workingFile, const std::string& reason,
                                                        const std::optional<std::string>& outcome,
                                                        const std::optional<std::string>& sopInstanceUid) {
    std::error_code ec;
    if (workingFile.empty() || !fs::exists(workingFile, ec)) {
        return;
    }
    try {
        if (Files().Unlink(workingFile.c_str()) != 0 && errno != ENOENT) {
            throw fs::filesystem_error("cannot remove", workingFile, std::error_code(errno, std::generic_category()));
        }
    } catch (const std::exception& ex) {
        App::AppendSupportDiagnosticAsync(
            kReceiveCategory,
            "stage=c-store-delete-working-failed reason=" + Value(reason, "(unknown)") +
                " outcome=" + Value(outcome, "(unknown)") + " sopInstanceUid=" + Value(sopInstanceUid, "(unknown)") +
                " workingFile=" + Value(workingFile.string(), "(unknown)"),
            &ex);
    }
}

std::optional<uint16_t> DicomReceiver::CStoreSCP::TrySkipExactDuplicate(const StoreRequest& request) {
    // Only for a data set received as its retained form would be (in a file under the
    // instance's own name, or in memory), whose hash, taken as it arrived, can be that of
    // the retained copy: anything else takes the full road.
    if (request.IndexHeldNoRow || !request.ReceivedSha256 || Text::IsBlank(request.AffectedSopInstanceUid)) {
        return std::nullopt;
    }
    const std::string sop = Text::Trim(*request.AffectedSopInstanceUid);
    const std::string workingName = sop + ".dcm";
    if (!T::IsValidUid(sop) ||
        (!request.ReceivedInMemory && WorkingFileFor(request.TempFile.parent_path(), workingName) != request.TempFile)) {
        return std::nullopt;
    }
    LocalDicomAnsweredIntakes::WaitForInstance(sop, kSameInstanceWait);
    // The row looked up when the command arrived still stands while no answered C-STORE has
    // begun registering since (the registration that follows an answer is what changes the
    // rows of the instances the listener receives).
    const bool askedStands =
        request.IndexAsked && LocalDicomAnsweredIntakes::Begun() == request.IndexAskedAtBegun;
    if (askedStands && !request.IndexRow) {
        return std::nullopt;
    }
    // The same bytes as the retained copy are the same instance, of the class and with the
    // study the row was built from when it passed the checks the full road makes.
    std::optional<LocalDicomIndexRecord> row;
    const auto preflight = LocalDicomRepositoryService::Instance()->TryEvaluateExactRetainedDuplicateAsync(
        sop, request.AffectedSopClassUid, *request.ReceivedSha256, std::string(kSourceKind), row,
        askedStands ? &request.IndexRow : nullptr, true);
    if (!preflight) {
        return std::nullopt;
    }
    const std::optional<std::string> ae =
        request.RequestorAETitle ? TrimmedOrNone(request.RequestorAETitle->c_str()) : std::nullopt;
    if (preflight->ContinueProcessing) {
        return HandInRetainedCopyAgain(request, *row, sop, workingName, ae);
    }
    Log(BuildCStoreRetainedPreflightDiagnosticMessage(ae, sop, row->StudyInstanceUid, workingName, *preflight));
    TryDeleteWorkingFileAsync(request.TempFile, DicomReceiverWorkingFileRemovals::PreflightStopped, preflight->Outcome,
                              preflight->SopInstanceUid);
    return 0x0000;
}

uint16_t DicomReceiver::CStoreSCP::OnCStoreRequestAsync(const StoreRequest& request) {
    // The received copy, under the instance's name once that is known; never left behind
    // unless it became the working copy.
    fs::path received = request.TempFile;
    const auto dropReceived = [&] {
        Remove(received);
        if (received != request.TempFile) {
            Remove(request.TempFile);
        }
    };
    // A failure to keep the instance: reported, nothing of it left, and the sender told to
    // send it again (resources) or that it failed.
    const auto fail = [&](const std::exception& ex, uint16_t status) {
        ReportNotKept(ex, status);
        dropReceived();
        return status;
    };
    // The reserved staging file is the repository's once it takes it, else removed here.
    std::unique_ptr<LocalDicomIncomingInstance> incoming;
    struct ReservedGuard {
        const StoreRequest& Request;
        const std::unique_ptr<LocalDicomIncomingInstance>& Incoming;
        ~ReservedGuard() {
            // Whatever became of the instance, a seal begun ahead and not taken is gone before
            // the file is removed or used again.
            if (Request.SealAhead) {
                Request.SealAhead->Undo();
            }
            const fs::path& reserved = Request.ReservedStagingFile;
            if (reserved.empty() || (Incoming && Incoming->ReservedStagingFileTaken())) {
                return;
            }
            // Reused when nothing else names its bytes any more (a duplicate, a refusal):
            // a duplicate then costs no new durable name. Its bytes stay until the next
            // data set overwrites them: never sealed, they are only a leftover to the repair.
            struct stat st {};
            if (Request.ReturnReserved && ::stat(reserved.c_str(), &st) == 0 && st.st_nlink == 1) {
                Request.ReturnReserved->push_back(reserved);
                return;
            }
            Remove(reserved);
        }
    } reservedGuard{request, incoming};
    try {
        const fs::path& temp = request.TempFile;
        if (const auto skipped = TrySkipExactDuplicate(request)) {
            return *skipped;
        }
        {
            // The received file is also the reserved staging file, which the start-up repair
            // reads: a read that ends the program is counted as one of its ends.
            std::optional<LocalDicomRepositoryService::LiveStagedRead> live;
            if (!request.ReservedStagingFile.empty()) {
                live.emplace(request.ReservedStagingFile);
            }
            incoming = ReadIncoming(temp);
        }
        const std::string study = ReadStudyInstanceUid(*incoming);
        if (Text::IsBlank(request.AffectedSopInstanceUid)) {
            throw ReceiveError("The C-STORE request has no Affected SOP Instance UID.");
        }
        const std::string sop = Text::Trim(*request.AffectedSopInstanceUid);
        if (!T::IsValidUid(sop)) {
            throw ReceiveError("The Affected SOP Instance UID of the C-STORE request is not a valid UID.");
        }
        // The command names what is stored and the data set is what is kept: both must be
        // the same instance, or the working copy and the retained copy name different ones.
        const auto dataSetSop = incoming->Copy().GetString(0x0008, 0x0018);
        if (!dataSetSop || Text::Trim(*dataSetSop) != sop) {
            throw ReceiveError("The SOP Instance UID of the data set (" + Text::Trim(dataSetSop.value_or("")) +
                                   ") is not the C-STORE request's (" + sop + ").",
                               StatusSopInstanceMismatch);
        }
        if (request.AffectedSopClassUid && !Text::IsBlank(request.AffectedSopClassUid)) {
            const auto dataSetClass = incoming->Copy().GetString(0x0008, 0x0016);
            if (!dataSetClass || Text::Trim(*dataSetClass) != Text::Trim(*request.AffectedSopClassUid)) {
                throw ReceiveError("The SOP Class UID of the data set (" + Text::Trim(dataSetClass.value_or("")) +
                                       ") is not the C-STORE request's (" + Text::Trim(*request.AffectedSopClassUid) +
                                       ").",
                                   StatusDataSetDoesNotMatchSopClass);
            }
        }
        // An answered C-STORE of the same instance whose registration is still under way
        // (its received copy still under the name this one takes below) is waited for, so
        // that this one is judged against its row, not against its absence.
        LocalDicomAnsweredIntakes::WaitForInstance(sop, kSameInstanceWait);
        const std::optional<std::string> ae =
            request.RequestorAETitle ? TrimmedOrNone(request.RequestorAETitle->c_str()) : std::nullopt;
        const std::string workingName = sop + ".dcm";

        const fs::path workingFolder = AppFolders::PathsOfLocalData().Working;
        const fs::path workingFile = WorkingFileFor(workingFolder, workingName);
        // The copy takes the working file's name where it was received, so that the
        // repository sees (and quarantines) it under that name; it moves into the working
        // folder only once it is retained, so nothing unacknowledged ever waits there.
        const fs::path named = WorkingFileFor(temp.parent_path(), workingName);
        if (named != temp) {
            if (Files().Rename(temp.c_str(), named.c_str()) != 0) {
                throw fs::filesystem_error("cannot name the received file", temp, named,
                                           std::error_code(errno, std::generic_category()));
            }
            received = named;
        }
        if (request.ReceivedSha256) {
            incoming->SetReceivedForm(received, *request.ReceivedSha256, request.ReservedStagingFile,
                                      request.SealAhead, request.ReceivedDescriptor);
        }
        const std::string sourceWorkingName = ae ? *ae : workingName;

        auto repository = LocalDicomRepositoryService::Instance();
        const auto preflight = repository->TryEvaluateIncomingCachedDicomAsync(received, sourceWorkingName,
                                                                               std::string(kSourceKind), *incoming);
        if (!preflight.ContinueProcessing) {
            Log(BuildCStoreRetainedPreflightDiagnosticMessage(ae, sop, study, workingName, preflight));
            TryDeleteWorkingFileAsync(received, DicomReceiverWorkingFileRemovals::PreflightStopped,
                                      preflight.Outcome, preflight.SopInstanceUid);
            return 0x0000;
        }

        LocalDicomRepositoryService::SealedRegistration sealed;
        const auto registration = repository->TryRegisterCachedDicomDetailedAsync(
            received, sourceWorkingName, Platform::Runtime::Guid::Empty(), std::string(kSourceKind), *incoming,
            sealed);
        if (!sealed.Empty()) {
            // Durable as its sealed staged file: answered now. The row, the filing and the
            // hand-in follow the answer; until they are done, queries and retrieves that
            // arrive wait for them (LocalDicomAnsweredIntakes).
            struct Deferred {
                LocalDicomRepositoryService::SealedRegistration Sealed;
                LocalDicomAnsweredIntakes::Ticket Ticket;
            };
            auto deferred = std::make_shared<Deferred>(Deferred{std::move(sealed), LocalDicomAnsweredIntakes::Begin(sop)});
            // Run after the answer, when the writer's descriptor is closed.
            StoreRequest later = request;
            later.ReceivedDescriptor = -1;
            auto complete = [request = std::move(later), deferred, received, workingFile, workingName, sop, study,
                             ae] {
                try {
                    const auto done = LocalDicomRepositoryService::Instance()->CompleteSealedRegistrationAsync(
                        deferred->Sealed);
                    Log(BuildCStoreRetainedRegistrationDiagnosticMessage(ae, sop, study, workingName, done));
                    if (!done.Succeeded) {
                        // A conflict is quarantined; a failure leaves the sealed file for the
                        // start-up repair, which registers and hands it in.
                        const bool conflict =
                            done.FailureDetail &&
                            Text::EqualsIgnoreCase(*done.FailureDetail,
                                                   LocalDicomRegistrationFailures::RetainedConflictQuarantined);
                        TryDeleteWorkingFileAsync(received,
                                                  conflict ? DicomReceiverWorkingFileRemovals::RegistrationConflict
                                                           : DicomReceiverWorkingFileRemovals::RegistrationFailed,
                                                  done.FailureDetail, sop);
                    } else {
                        // Answered already; the staged record keeps the instance for the repair.
                        (void)HandInRegistered(request, done, received, workingFile, workingName, sop, study, ae);
                    }
                } catch (const std::exception& ex) {
                    App::AppendSupportDiagnosticAsync(kReceiveCategory,
                                                      "stage=c-store-after-answer-failed sopInstanceUid=" + sop +
                                                          " workingFile=" + workingName +
                                                          " detail=staged-intake-kept-for-start-up-repair",
                                                      &ex);
                }
                deferred->Ticket.End();
            };
            received.clear();
            if (request.AfterAnswer) {
                *request.AfterAnswer = std::move(complete);
            } else {
                complete();
            }
            return 0x0000;
        }
        Log(BuildCStoreRetainedRegistrationDiagnosticMessage(ae, sop, study, workingName, registration));
        if (!registration.Succeeded && registration.FailureDetail &&
            Text::EqualsIgnoreCase(*registration.FailureDetail,
                                   LocalDicomRegistrationFailures::RetainedConflictQuarantined)) {
            TryDeleteWorkingFileAsync(received, DicomReceiverWorkingFileRemovals::RegistrationConflict,
                                      registration.FailureDetail, sop);
            return 0x0000;
        }
        if (!registration.Succeeded) {
            // Success would tell the sender that the hub keeps the instance: it does not, so
            // the sender keeps it and sends it again.
            TryDeleteWorkingFileAsync(received, DicomReceiverWorkingFileRemovals::RegistrationFailed,
                                      registration.FailureDetail, sop);
            const std::runtime_error ex("The instance " + sop + " was not retained: " +
                                        registration.FailureDetail.value_or("registration-failed"));
            return fail(ex, registration.StorageUnavailable ? 0x0213 : 0x0110);
        }
        const bool durable =
            HandInRegistered(request, registration, received, workingFile, workingName, sop, study, ae);
        received.clear();
        if (!durable) {
            throw HandInNotDurable(sop);
        }
        return 0x0000;
    } catch (const ReceiveError& ex) {
        return fail(ex, ex.Status());
    } catch (const std::exception& ex) {
        return fail(ex, IsInputOutputError(ex) ? 0x0213 : 0x0110);
    } catch (...) {
        return fail(std::runtime_error("Unknown error."), 0x0110);
    }
}

// ================================================================ association

// Runs work on a thread of its own, one at a time in the order posted.
class DicomReceiver::CStoreSCP::SerialWorker {
public:
    SerialWorker() : mThread([this] { Loop(); }) {}
    ~SerialWorker() {
        {
            std::lock_guard lock(mLock);
            mStop = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    void Post(std::function<void()> work) {
        {
            std::lock_guard lock(mLock);
            mQueue.push_back(std::move(work));
        }
        mChanged.notify_all();
    }
    void Drain() {
        std::unique_lock lock(mLock);
        mChanged.wait(lock, [this] { return mQueue.empty() && !mBusy; });
    }

private:
    void Loop() {
        std::unique_lock lock(mLock);
        for (;;) {
            mChanged.wait(lock, [this] { return mStop || !mQueue.empty(); });
            if (mQueue.empty()) {
                return; // stopping, and everything queued has run
            }
            auto work = std::move(mQueue.front());
            mQueue.pop_front();
            mBusy = true;
            lock.unlock();
            work(); // catches what it throws
            lock.lock();
            mBusy = false;
            mChanged.notify_all();
        }
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<std::function<void()>> mQueue;
    bool mBusy = false;
    bool mStop = false;
    std::thread mThread;
};

DicomReceiver::CStoreSCP::CStoreSCP(T_ASC_Association* association, const DicomAssociationServer::Options& options)
    : mAssociation(association), mOptions(options) {}

DicomReceiver::CStoreSCP::~CStoreSCP() = default;

void DicomReceiver::CStoreSCP::DrainAfterAnswer() {
    if (mAfterAnswer) {
        mAfterAnswer->Drain();
    }
}

void DicomReceiver::CStoreSCP::Run() {
    if (OnReceiveAssociationRequestAsync()) {
        ServeDimse();
    }
    // The registrations of what was answered end with the association.
    mAfterAnswer.reset();
    // What an abort, a time-out or a stop left unsettled.
    DicomReceiver::SettleIntakesLater(std::exchange(mUnsettled, {}), true);
    RemoveReceiveFiles();
}

void DicomReceiver::CStoreSCP::RemoveReceiveFiles() {
    // A reservation still being made ahead creates files in the receive folder: it ends first.
    TakeReservationAhead();
    std::error_code ec;
    if (!mReceiveFolder.empty()) {
        fs::remove_all(std::exchange(mReceiveFolder, fs::path()), ec);
    }
    for (const auto& f : std::exchange(mReserved, {})) {
        Remove(f);
    }
}

bool DicomReceiver::CStoreSCP::OnReceiveAssociationRequestAsync() {
    T_ASC_Parameters* params = mAssociation->params;
    char calling[65] = {};
    char called[65] = {};
    ASC_getAPTitles(params, calling, sizeof calling, called, sizeof called, nullptr, 0);
    std::string calledAe = called;
    while (!calledAe.empty() && calledAe.back() == ' ') {
        calledAe.pop_back();
    }
    const std::optional<std::string> callingAe = TrimmedOrNone(calling);
    mCallingAETitle = callingAe.value_or(std::string());
    mCalledAETitle = calledAe;
    char peer[256] = {};
    char own[256] = {};
    if (ASC_getPresentationAddresses(params, peer, sizeof peer, own, sizeof own).good()) {
        mPeerHost = peer;
    }

    auto settingsSource = DicomReceiver::SettingsSource();
    const auto settings = settingsSource->CurrentSettings();
    std::string ownAe = settings && settings->AETitle ? *settings->AETitle : std::string();
    while (!ownAe.empty() && ownAe.back() == ' ') {
        ownAe.pop_back();
    }
    if (calledAe != ownAe) {
        T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                      ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED};
        ASC_rejectAssociation(mAssociation, &rej);
        return false;
    }

    DicomInboundAssociationDecision decision;
    try {
        decision = settingsSource->IsInboundDicomAssociationAllowed(callingAe);
    } catch (const std::exception&) {
        decision = {false, DicomReceiverAssociationDetails::AllowListCheckFailed};
    }
    if (!decision.Allowed) {
        App::AppendDiagnosticLogAsync("support.log", "DicomAssociation",
                                      "Association rejected | callingAe=" + Value(callingAe, "(none)") +
                                          " | calledAe=" + Value(calledAe, "(none)") + " | detail=" +
                                          Value(decision.Detail, DicomReceiverAssociationDetails::CallingAeNotAllowed));
        T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                      ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED};
        ASC_rejectAssociation(mAssociation, &rej);
        return false;
    }

    if (DicomReceiver::IsTemporarilyCongested()) {
        T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
                                      ASC_REASON_SP_PRES_TEMPORARYCONGESTION};
        ASC_rejectAssociation(mAssociation, &rej);
        return false;
    }

    const int count = ASC_countPresentationContexts(params);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext pc;
        if (ASC_getPresentationContext(params, i, &pc).bad()) {
            continue;
        }
        DicomProposedContext proposed;
        proposed.Id = pc.presentationContextID;
        proposed.AbstractSyntax = pc.abstractSyntax;
        for (int t = 0; t < pc.transferSyntaxCount; ++t) {
            proposed.TransferSyntaxes.emplace_back(pc.proposedTransferSyntaxes[t]);
        }
        switch (pc.proposedRole) {
            case ASC_SC_ROLE_SCU: proposed.ProposedRole = DicomContextRole::Scu; break;
            case ASC_SC_ROLE_SCP: proposed.ProposedRole = DicomContextRole::Scp; break;
            case ASC_SC_ROLE_SCUSCP: proposed.ProposedRole = DicomContextRole::ScuScp; break;
            default: break;
        }
        const DicomContextAnswer answer = DicomAssociationNegotiation::Answer(proposed);
        if (answer.Result == DicomAssociationNegotiation::ResultAcceptance) {
            T_ASC_SC_ROLE role = ASC_SC_ROLE_DEFAULT;
            switch (answer.AcceptedRole) {
                case DicomContextRole::Scp: role = ASC_SC_ROLE_SCP; break;
                case DicomContextRole::ScuScp: role = ASC_SC_ROLE_SCUSCP; break;
                default: break;
            }
            ASC_acceptPresentationContext(params, pc.presentationContextID, answer.TransferSyntax->c_str(), role);
        } else {
            ASC_refusePresentationContext(params, pc.presentationContextID,
                                          answer.Result == DicomAssociationNegotiation::ResultNoReason
                                              ? ASC_P_NOREASON
                                              : ASC_P_TRANSFERSYNTAXESNOTSUPPORTED);
        }
    }
    // Acknowledged even when nothing was accepted; the requester sees every refusal.
    return ASC_acknowledgeAssociation(mAssociation).good();
}

void DicomReceiver::CStoreSCP::ServeDimse() {
    for (;;) {
        T_DIMSE_Message msg;
        std::memset(&msg, 0, sizeof msg);
        T_ASC_PresentationContextID presId = 0;
        DcmDataset* statusDetail = nullptr;
        OFCondition cond = DIMSE_receiveCommand(mAssociation, DIMSE_NONBLOCKING, mOptions.DimseTimeoutSeconds,
                                                &presId, &msg, &statusDetail);
        delete statusDetail;
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            // Registered and queued for settling before the release is answered, so that
            // the settling is under way (or done) once the sender has its answer.
            DrainAfterAnswer();
            DicomReceiver::SettleIntakesLater(std::exchange(mUnsettled, {}), true);
            // Nothing comes after the release: the reserved files no instance took (each with
            // its first name in the receive folder) go before the sender has its answer.
            RemoveReceiveFiles();
            ASC_acknowledgeRelease(mAssociation);
            return;
        }
        if (cond == DUL_PEERABORTEDASSOCIATION) {
            return;
        }
        if (cond.bad()) {
            // Silent past the time-out, a broken connection or a stop: end it.
            ASC_abortAssociation(mAssociation);
            return;
        }
        switch (msg.CommandField) {
            case DIMSE_C_ECHO_RQ:
                if (DIMSE_sendEchoResponse(mAssociation, presId, &msg.msg.CEchoRQ, OnCEchoRequestAsync(), nullptr)
                        .bad()) {
                    ASC_abortAssociation(mAssociation);
                    return;
                }
                break;
            case DIMSE_C_STORE_RQ:
                OnCStoreDimse(presId, msg);
                if (msg.CommandField == DIMSE_NOTHING) {
                    ASC_abortAssociation(mAssociation);
                    return;
                }
                break;
            case DIMSE_C_FIND_RQ:
            case DIMSE_C_GET_RQ:
            case DIMSE_C_MOVE_RQ:
            case DIMSE_N_ACTION_RQ:
                if (!DispatchToService(presId, msg)) {
                    ASC_abortAssociation(mAssociation);
                    return;
                }
                break;
            case DIMSE_N_CREATE_RQ:
            case DIMSE_N_SET_RQ:
            case DIMSE_N_GET_RQ:
            case DIMSE_N_DELETE_RQ:
            case DIMSE_N_EVENT_REPORT_RQ:
                AnswerUnsupported(presId, msg);
                break;
            case DIMSE_C_CANCEL_RQ:
                break; // nothing of ours is running that could be cancelled
            case DIMSE_C_STORE_RSP:
                break; // a late answer to a C-GET sub-operation already counted as timed out
            default:
                ASC_abortAssociation(mAssociation);
                return;
        }
    }
}

bool DicomReceiver::CStoreSCP::DispatchToService(unsigned char presId, T_DIMSE_Message& msg) {
    DicomServiceKind kind;
    switch (msg.CommandField) {
        case DIMSE_C_FIND_RQ:
            kind = std::strcmp(msg.msg.CFindRQ.AffectedSOPClassUID, UID_FINDModalityWorklistInformationModel) == 0
                       ? DicomServiceKind::WorklistFind
                       : DicomServiceKind::QueryRetrieveFind;
            break;
        case DIMSE_C_GET_RQ: kind = DicomServiceKind::Get; break;
        case DIMSE_C_MOVE_RQ: kind = DicomServiceKind::Move; break;
        default: kind = DicomServiceKind::StorageCommitment; break;
    }
    const auto handler = DicomReceiver::ServiceHandler(kind);
    if (!handler) {
        AnswerNotYetSupported(presId, msg);
        // A failed answer has already aborted the association.
        return true;
    }
    DicomServiceAssociation association;
    association.Association = mAssociation;
    association.PresentationContextId = presId;
    association.DimseTimeoutSeconds = mOptions.DimseTimeoutSeconds;
    association.CallingAETitle = mCallingAETitle;
    association.CalledAETitle = mCalledAETitle;
    association.PeerHost = mPeerHost;
    try {
        return handler->Serve(association, msg);
    } catch (const std::exception& ex) {
        // A handler that throws has left the requester without its final answer; the
        // association cannot be trusted to be in step any more.
        App::AppendSupportDiagnosticAsync("DicomReceiver",
                                          std::string("DIMSE service handler failed | detail=") + ex.what());
        return false;
    } catch (...) {
        return false;
    }
}

const fs::path& DicomReceiver::CStoreSCP::ReceiveFolder() {
    if (mReceiveFolder.empty()) {
        const fs::path folder = ReceiveTempFolder() / Platform::Runtime::Guid::NewGuid().ToStringN();
        // Through the intake's file operations, as every name the intake makes in it.
        LocalDicomIntakeFiles::CreateFolders(folder);
        mReceiveFolder = folder;
    }
    return mReceiveFolder;
}

void DicomReceiver::CStoreSCP::ReserveAhead() {
    try {
        if (!mReserver) {
            mReserver = std::make_unique<SerialWorker>();
        }
        auto made = std::make_shared<std::promise<std::vector<fs::path>>>();
        auto ahead = made->get_future();
        mReserver->Post([made, n = mReserveBatch, folder = ReceiveFolder()] {
            std::vector<fs::path> files; // none when the reservation failed
            try {
                files = LocalDicomRepositoryService::ReserveStagingFiles(n, folder);
            } catch (const std::exception&) {
                // The association reserves again itself when it needs a file.
            }
            made->set_value(std::move(files));
        });
        mReservationAhead = std::move(ahead);
        mReserveBatch = std::min<size_t>(mReserveBatch * 2, 64);
    } catch (const std::exception&) {
        // No thread to spare: reserved on this thread when the reserve runs out.
    }
}

void DicomReceiver::CStoreSCP::TakeReservationAhead() {
    if (!mReservationAhead.valid()) {
        return;
    }
    for (auto& f : mReservationAhead.get()) {
        mReserved.push_back(std::move(f));
    }
}

fs::path DicomReceiver::CStoreSCP::ReservedStagingFile() {
    if (mReserved.empty()) {
        TakeReservationAhead();
    }
    if (mReserved.empty()) {
        try {
            // One folder flush names a few instances' staging files durably ahead of them.
            // Each is created in this association's receive folder first, where the data set
            // that arrives into it is then named by a rename: a file system without a journal
            // makes a new file's name durable at its first flush by flushing the folder of
            // its newest name, so that folder is the staging folder, flushed here and rarely
            // changed since, not the receive folder, which every instance changes.
            mReserved = LocalDicomRepositoryService::ReserveStagingFiles(mReserveBatch, ReceiveFolder());
            mReserveBatch = std::min<size_t>(mReserveBatch * 2, 64);
        } catch (const std::exception&) {
            return fs::path();
        }
    }
    fs::path file = std::move(mReserved.back());
    mReserved.pop_back();
    // Once a reservation is half used (the batch has doubled since it was made), the next
    // is made ahead.
    if (!mReservationAhead.valid() && mReserved.size() <= mReserveBatch / 4) {
        ReserveAhead();
    }
    return file;
}

void DicomReceiver::CStoreSCP::OnCStoreDimse(unsigned char presId, T_DIMSE_Message& msg) {
    T_DIMSE_C_StoreRQ& req = msg.msg.CStoreRQ;
    const std::string sop = Text::Trim(req.AffectedSOPInstanceUID);
    // What the index holds of the instance decides how its data set is taken: one it has no
    // row for is most likely new, one it has a row for most likely a duplicate. Looked up
    // after a registration of this instance under way, as the intake judges it.
    bool indexAsked = false;
    std::optional<LocalDicomIndexRecord> indexRow;
    uint64_t indexAskedAtBegun = 0;
    if (T::IsValidUid(sop)) {
        try {
            LocalDicomAnsweredIntakes::WaitForInstance(sop, kSameInstanceWait);
            indexAskedAtBegun = LocalDicomAnsweredIntakes::Begun();
            indexRow = LocalDicomRepositoryService::FindInstance(sop);
            indexAsked = true;
        } catch (const std::exception&) {
            // The intake meets the index's failure itself.
        }
    }
    const bool newInstance = indexAsked && !indexRow;
    // A likely duplicate's data set is taken in memory: when it is the retained copy's bytes
    // and the cloud holds the instance, nothing of it is written at all; otherwise it goes
    // into its file once it is in, or once it outgrows what is kept in memory.
    const bool inMemory = indexAsked && indexRow.has_value();
    fs::path temp;
    // The data set is written into a reserved staging file and also named in this
    // association's receive folder, the name the intake works with.
    fs::path reserved;
    int fd = -1;
    int openErrno = 0;
    const auto openReceived = [&] {
        reserved = ReservedStagingFile();
        try {
            // Named at once as the intake names it once the data set has been checked against
            // the command (a UID of the command that is not one keeps a name of ours), so that
            // no rename follows; the folder is this association's, and its C-STOREs come one
            // at a time.
            const std::string affected = Text::Trim(req.AffectedSOPInstanceUID);
            const auto fallback = [] {
                return "rcv-" + Platform::Runtime::Guid::NewGuid().ToStringN() + ".partial";
            };
            temp = ReceiveFolder() / (T::IsValidUid(affected) ? affected + ".dcm" : fallback());
            if (!reserved.empty()) {
                // Not truncated on open: a reused file is cut to what this data set wrote once
                // it is received, as a truncation to nothing would have the file system write
                // it out at its close (its guard for files replaced by truncation), even a
                // duplicate's that is removed at once.
                fd = Files().Open(reserved.c_str(), O_WRONLY | O_CLOEXEC);
                openErrno = fd < 0 ? errno : 0;
                // Its first name, when it still has it (a file used again after a duplicate has
                // not), becomes the received name; otherwise that name is a new link.
                const fs::path first = ReceiveFolder() / reserved.filename();
                const auto renameFirst = [&](const fs::path& to) {
                    return Files().Rename(first.c_str(), to.c_str(), RENAME_NOREPLACE) == 0;
                };
                bool named = fd >= 0 && renameFirst(temp);
                if (fd >= 0 && !named && errno == EEXIST) {
                    // Left by an earlier C-STORE of this instance whose removal failed.
                    temp = ReceiveFolder() / fallback();
                    named = renameFirst(temp);
                }
                if (fd >= 0 && !named) {
                    const auto link = [&] {
                        return Files().Link(reserved.c_str(), temp.c_str()) == 0
                                   ? std::error_code()
                                   : std::error_code(errno, std::generic_category());
                    };
                    std::error_code linkError = link();
                    if (linkError == std::errc::file_exists) {
                        // Left by an earlier C-STORE of this instance whose removal failed.
                        temp = ReceiveFolder() / fallback();
                        linkError = link();
                    }
                    if (linkError) {
                        throw fs::filesystem_error("cannot name the received file", reserved, temp, linkError);
                    }
                }
            } else {
                fd = Files().Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (fd < 0 && errno == EEXIST) {
                    temp = ReceiveFolder() / fallback();
                    fd = Files().Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                }
                openErrno = fd < 0 ? errno : 0;
            }
        } catch (const fs::filesystem_error& ex) {
            openErrno = ex.code().value() ? ex.code().value() : EIO;
            if (fd >= 0) {
                Files().Close(fd);
                fd = -1;
            }
        }
    };
    if (!inMemory) {
        openReceived();
    }
    const auto dropReserved = [&] {
        if (!reserved.empty()) {
            Remove(reserved);
        }
    };

    T_ASC_PresentationContext pc;
    const char* xfer = UID_LittleEndianImplicitTransferSyntax;
    if (ASC_findAcceptedPresentationContext(mAssociation->params, presId, &pc).good()) {
        xfer = pc.acceptedTransferSyntax;
    }
    std::function<int()> openLater;
    if (inMemory) {
        // Called from inside the toolkit's stream: nothing may escape.
        openLater = [&] {
            try {
                openReceived();
            } catch (...) {
                openErrno = openErrno ? openErrno : EIO;
            }
            return fd >= 0 ? fd : -(openErrno ? openErrno : EIO);
        };
    }
    LocalDicomReceiveSink sink(fd, mOptions.MaxDataSetBytes, newInstance, std::move(openLater));
    OFCondition cond = EC_Normal;
    {
        LocalDicomReceiveStream stream(&sink);
        if (fd >= 0 || inMemory) {
            LocalDicomRetainedCopy::WriteFileMetaHeader(stream, req.AffectedSOPClassUID, req.AffectedSOPInstanceUID,
                                                        xfer);
        }
        T_ASC_PresentationContextID dataPresId = 0;
        cond = DIMSE_receiveDataSetInFile(mAssociation, DIMSE_NONBLOCKING, mOptions.DimseTimeoutSeconds, &dataPresId,
                                          &stream, nullptr, nullptr);
        stream.flush();
    }
    const std::string sha256 = sink.Hash();
    char calling[65] = {};
    char called[65] = {};
    ASC_getAPTitles(mAssociation->params, calling, sizeof calling, called, sizeof called, nullptr, 0);
    std::function<void()> afterAnswer;
    StoreRequest request;
    request.AffectedSopInstanceUid = std::string(req.AffectedSOPInstanceUID);
    request.AffectedSopClassUid = std::string(req.AffectedSOPClassUID);
    request.ReceivedSha256 = sha256;
    request.Unsettled = &mUnsettled;
    request.UnsettledLock = &mUnsettledLock;
    request.ReturnReserved = &mReserved;
    request.AfterAnswer = &afterAnswer;
    request.RequestorAETitle = TrimmedOrNone(calling);
    request.IndexAsked = indexAsked;
    request.IndexRow = std::move(indexRow);
    request.IndexAskedAtBegun = indexAskedAtBegun;
    if (cond.good()) {
        try {
            request.ReceiveFolder = ReceiveFolder();
        } catch (const std::exception&) {
            // the received file's folder, when there is one
        }
    }
    // A likely duplicate still only in memory: an exact duplicate is answered with nothing
    // written (skipped when the cloud holds it, the retained copy handed in again when not);
    // anything else is written into its file now and takes the intake's road like any other.
    std::optional<uint16_t> skipped;
    if (cond.good() && sink.InMemory() && !sink.TooLarge() && sink.Errno() == 0) {
        request.ReceivedInMemory = true;
        request.ReceivedBytes = sink.Held();
        try {
            skipped = TrySkipExactDuplicate(request);
        } catch (const std::exception&) {
            // The intake judges it on its file.
        }
        request.ReceivedInMemory = false;
        request.ReceivedBytes = {};
        if (!skipped) {
            openReceived();
            if (fd >= 0) {
                sink.WriteHeldTo(fd);
            }
        }
    }
    int writeErrno = fd < 0 ? openErrno : sink.Errno();
    if (fd >= 0 && writeErrno == 0 && !reserved.empty()) {
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end < 0 || Files().Truncate(fd, end) != 0) {
            writeErrno = errno;
        }
    }
    // A second descriptor of the received file's open file, kept while the intake takes it:
    // its flushes go through it (see StoreRequest::ReceivedDescriptor).
    struct Writer {
        int Fd = -1;
        ~Writer() {
            if (Fd >= 0) {
                ::close(Fd);
            }
        }
    } writer;
    if (fd >= 0) {
        if (writeErrno == 0) {
            writer.Fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        }
        // No write-back is started here: a duplicate is removed again before its bytes
        // leave the page cache, and a new instance is flushed before its row.
        if (Files().Close(fd) != 0 && writeErrno == 0) {
            writeErrno = errno;
        }
    }
    if (cond.bad()) {
        // The connection is gone or unusable (the toolkit-side failure of the data set;
        // OnCStoreRequestExceptionAsync does nothing more).
        if (!temp.empty()) {
            Remove(temp);
        }
        dropReserved();
        msg.CommandField = DIMSE_NOTHING;
        return;
    }

    std::unique_ptr<BucketAhead> bucketAhead;
    std::unique_ptr<LocalDicomRepositoryService::SealAhead> sealAhead;
    T_DIMSE_C_StoreRSP rsp;
    std::memset(&rsp, 0, sizeof rsp);
    rsp.MessageIDBeingRespondedTo = req.MessageID;
    OFStandard::strlcpy(rsp.AffectedSOPClassUID, req.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
    OFStandard::strlcpy(rsp.AffectedSOPInstanceUID, req.AffectedSOPInstanceUID, sizeof rsp.AffectedSOPInstanceUID);
    rsp.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
    rsp.DataSetType = DIMSE_DATASET_NULL;
    if (skipped) {
        rsp.DimseStatus = *skipped;
    } else if (sink.TooLarge() || writeErrno != 0) {
        // Not kept: too large to take, or not written (a full disk, a failing device).
        Remove(temp);
        dropReserved();
        const std::system_error ex(writeErrno ? writeErrno : EFBIG, std::generic_category(),
                                   sink.TooLarge() ? "The received data set exceeds the size bound."
                                                   : "The received data set could not be written.");
        const OutboundEvent message("Failed to process DICOM file from server",
                                    Outbound::ErrorCode::Dimse(sink.TooLarge() ? StatusOutOfResources : 0x0213));
        App::LogTelemetry(message, &ex);
        App::LogSlack(message, "Dicom SCP error", &ex);
        rsp.DimseStatus = sink.TooLarge() ? StatusOutOfResources : 0x0213;
    } else {
        request.TempFile = temp;
        request.ReservedStagingFile = reserved;
        request.ReceivedDescriptor = writer.Fd;
        // An instance the index does not hold is most likely new: its seal and flush start now,
        // beside the checks, and its source is the one the intake gives it. Not for a data set
        // DCMTK inflates (any syntax with a stream compression), whose inflated size is bounded
        // only by the checks: a crash before a refusal undid its seal would leave it for the
        // start-up repair to read.
        if (newInstance && !reserved.empty() && DcmXfer(xfer).getStreamCompression() == ESC_none) {
            try {
                if (!mSealer) {
                    mSealer = std::make_unique<SerialWorker>();
                }
                const auto& ae = request.RequestorAETitle;
                sealAhead = std::make_unique<LocalDicomRepositoryService::SealAhead>(
                    [this](std::function<void()> seal) { mSealer->Post(std::move(seal)); }, reserved, sha256,
                    ae ? *ae : sop + ".dcm");
                request.SealAhead = sealAhead.get();
                request.IndexHeldNoRow = true;
            } catch (const std::system_error&) {
                // No thread to spare: the intake seals the file itself.
            }
        }
        // Its bucket, when the received file is the retained form (the usual case), is
        // named by the hash taken as it arrived; an instance the index holds is most likely a
        // duplicate, whose bucket is there already.
        if (newInstance) {
            bucketAhead = std::make_unique<BucketAhead>(AppFolders::PathsOfLocalData().DicomInstances /
                                                        LocalDicomRepositoryService::InstanceBucketRelativePath(sha256));
        }
        rsp.DimseStatus = OnCStoreRequestAsync(request);
    }
    DicomReceiver::BeforeAnswer(sop, rsp.DimseStatus);
    if (DIMSE_sendStoreResponse(mAssociation, presId, &req, &rsp, nullptr).bad()) {
        msg.CommandField = DIMSE_NOTHING;
    }
    // The registration of what was answered runs beside the reading of the next request.
    if (afterAnswer) {
        if (!mAfterAnswer) {
            mAfterAnswer = std::make_unique<SerialWorker>();
        }
        mAfterAnswer->Post(std::move(afterAnswer));
    }
    // A long association settles as it goes, so that its staged records stay few.
    std::vector<LocalDicomRepositoryService::StagedIntake> settle;
    {
        std::lock_guard lock(mUnsettledLock);
        if (mUnsettled.size() >= kSettleEvery) {
            settle = std::exchange(mUnsettled, {});
        }
    }
    if (!settle.empty()) {
        DicomReceiver::SettleIntakesLater(std::move(settle), false);
    }
}

bool DicomReceiver::CStoreSCP::DiscardDataSet(unsigned char presId) {
    (void)presId;
    // Passed over unparsed: nothing of it is used.
    DIC_UL bytes = 0, pdvs = 0;
    return DIMSE_ignoreDataSet(mAssociation, DIMSE_NONBLOCKING, mOptions.DimseTimeoutSeconds, &bytes, &pdvs).good();
}

namespace {

bool HasDataSet(const T_DIMSE_Message& msg) {
    switch (msg.CommandField) {
        case DIMSE_C_FIND_RQ: return msg.msg.CFindRQ.DataSetType != DIMSE_DATASET_NULL;
        case DIMSE_C_GET_RQ: return msg.msg.CGetRQ.DataSetType != DIMSE_DATASET_NULL;
        case DIMSE_C_MOVE_RQ: return msg.msg.CMoveRQ.DataSetType != DIMSE_DATASET_NULL;
        case DIMSE_N_ACTION_RQ: return msg.msg.NActionRQ.DataSetType != DIMSE_DATASET_NULL;
        case DIMSE_N_CREATE_RQ: return msg.msg.NCreateRQ.DataSetType != DIMSE_DATASET_NULL;
        case DIMSE_N_SET_RQ: return msg.msg.NSetRQ.DataSetType != DIMSE_DATASET_NULL;
        case DIMSE_N_EVENT_REPORT_RQ: return msg.msg.NEventReportRQ.DataSetType != DIMSE_DATASET_NULL;
        default: return false;
    }
}

} // namespace

void DicomReceiver::CStoreSCP::AnswerUnsupported(unsigned char presId, T_DIMSE_Message& msg) {
    if (HasDataSet(msg) && !DiscardDataSet(presId)) {
        ASC_abortAssociation(mAssociation);
        return;
    }
    T_DIMSE_Message rsp;
    std::memset(&rsp, 0, sizeof rsp);
    constexpr uint16_t status = STATUS_N_UnrecognizedOperation;
    // Answers that carry the request's message id, the status and nothing else.
    const auto answerStatusOnly = [&](auto& r, const auto& rq) {
        r.MessageIDBeingRespondedTo = rq.MessageID;
        r.DimseStatus = status;
        r.DataSetType = DIMSE_DATASET_NULL;
    };
    switch (msg.CommandField) {
        case DIMSE_N_CREATE_RQ: {
            rsp.CommandField = DIMSE_N_CREATE_RSP;
            auto& r = rsp.msg.NCreateRSP;
            const auto& q = msg.msg.NCreateRQ;
            r.MessageIDBeingRespondedTo = q.MessageID;
            r.DimseStatus = status;
            r.DataSetType = DIMSE_DATASET_NULL;
            if (q.opts & O_NCREATE_AFFECTEDSOPINSTANCEUID) {
                OFStandard::strlcpy(r.AffectedSOPInstanceUID, q.AffectedSOPInstanceUID,
                                    sizeof r.AffectedSOPInstanceUID);
                r.opts = O_NCREATE_AFFECTEDSOPINSTANCEUID;
            }
            break;
        }
        case DIMSE_N_SET_RQ:
            rsp.CommandField = DIMSE_N_SET_RSP;
            answerStatusOnly(rsp.msg.NSetRSP, msg.msg.NSetRQ);
            break;
        case DIMSE_N_GET_RQ:
            rsp.CommandField = DIMSE_N_GET_RSP;
            answerStatusOnly(rsp.msg.NGetRSP, msg.msg.NGetRQ);
            break;
        case DIMSE_N_DELETE_RQ:
            rsp.CommandField = DIMSE_N_DELETE_RSP;
            answerStatusOnly(rsp.msg.NDeleteRSP, msg.msg.NDeleteRQ);
            break;
        case DIMSE_N_EVENT_REPORT_RQ:
            rsp.CommandField = DIMSE_N_EVENT_REPORT_RSP;
            answerStatusOnly(rsp.msg.NEventReportRSP, msg.msg.NEventReportRQ);
            break;
        default:
            return;
    }
    if (DIMSE_sendMessageUsingMemoryData(mAssociation, presId, &rsp, nullptr, nullptr, nullptr, nullptr).bad()) {
        ASC_abortAssociation(mAssociation);
    }
}

// C-FIND, C-GET, C-MOVE and N-ACTION without a registered hub service are refused as
// unrecognised operations so that a requester gets an answer, not a hang.
void DicomReceiver::CStoreSCP::AnswerNotYetSupported(unsigned char presId, T_DIMSE_Message& msg) {
    if (HasDataSet(msg) && !DiscardDataSet(presId)) {
        ASC_abortAssociation(mAssociation);
        return;
    }
    T_DIMSE_Message rsp;
    std::memset(&rsp, 0, sizeof rsp);
    constexpr uint16_t status = STATUS_N_UnrecognizedOperation;
    // The query and retrieve answers have the same shape: the request's message id and
    // SOP class, the status, no data set.
    const auto answerQueryOrRetrieve = [&](auto& r, const auto& rq, auto affectedSopClassOption) {
        r.MessageIDBeingRespondedTo = rq.MessageID;
        OFStandard::strlcpy(r.AffectedSOPClassUID, rq.AffectedSOPClassUID, sizeof r.AffectedSOPClassUID);
        r.opts = affectedSopClassOption;
        r.DimseStatus = status;
        r.DataSetType = DIMSE_DATASET_NULL;
    };
    switch (msg.CommandField) {
        case DIMSE_C_FIND_RQ:
            rsp.CommandField = DIMSE_C_FIND_RSP;
            answerQueryOrRetrieve(rsp.msg.CFindRSP, msg.msg.CFindRQ, O_FIND_AFFECTEDSOPCLASSUID);
            break;
        case DIMSE_C_GET_RQ:
            rsp.CommandField = DIMSE_C_GET_RSP;
            answerQueryOrRetrieve(rsp.msg.CGetRSP, msg.msg.CGetRQ, O_GET_AFFECTEDSOPCLASSUID);
            break;
        case DIMSE_C_MOVE_RQ:
            rsp.CommandField = DIMSE_C_MOVE_RSP;
            answerQueryOrRetrieve(rsp.msg.CMoveRSP, msg.msg.CMoveRQ, O_MOVE_AFFECTEDSOPCLASSUID);
            break;
        case DIMSE_N_ACTION_RQ: {
            rsp.CommandField = DIMSE_N_ACTION_RSP;
            auto& r = rsp.msg.NActionRSP;
            r.MessageIDBeingRespondedTo = msg.msg.NActionRQ.MessageID;
            r.DimseStatus = status;
            r.DataSetType = DIMSE_DATASET_NULL;
            break;
        }
        default:
            return;
    }
    if (DIMSE_sendMessageUsingMemoryData(mAssociation, presId, &rsp, nullptr, nullptr, nullptr, nullptr).bad()) {
        ASC_abortAssociation(mAssociation);
    }
}

} // namespace TalWinRT
