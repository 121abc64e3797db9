#include "capture/CaptureMgr.h"

#include "appcore/App.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Text.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/StorageException.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sstream>

namespace TalWinRT {

void StartBackgroundRun(std::function<void()> fn);

using Platform::Runtime::Clock;
using Platform::Runtime::Text;
using Platform::Storage::NameCollisionOption;
using Platform::Storage::StorageDeleteOption;

namespace {

// Working DICOM files that must not be preflighted by the image handling: those the
// listener received (it ran its own preflight) and the copies the acceptance made. Both
// survive a restart, so an object received but not yet imported is not taken for a
// duplicate of its own retained copy.
//
// The hand-in runs on the listener's association worker: it only changes the sets in
// memory, and the listener has the file written (FlushHandIns) when it settles its
// intakes, for every hand-in since the last settling at once: a write per hand-in would
// rewrite the whole list and flush it twice for every instance received. Other changes
// have the file rewritten on the pool, several sharing one write, so a C-STORE never
// waits for a flush of this file. The acceptance writes before its import runs.
struct WorkingDicomSets {
    std::mutex lock;
    bool loaded = false;
    bool dirty = false;       // changed since the file was last written
    bool writeQueued = false; // a write is queued on the pool
    std::set<std::string> cstore;   // keys lower-cased: compared ignoring case
    std::set<std::string> accepted; // names lower-cased
};
WorkingDicomSets& Sets() {
    static WorkingDicomSets sets;
    return sets;
}
// Taken around the snapshot and its write, so a later state is never overwritten by an
// earlier one.
std::mutex gSetsWriteLock;

std::filesystem::path SetsFile() {
    return Platform::Storage::ApplicationData::LocalFolderPath() / "capture-working-dicom.txt";
}

void LoadLocked(WorkingDicomSets& s) {
    if (s.loaded) return;
    s.loaded = true;
    std::ifstream in(SetsFile(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 3) continue;
        if (line.rfind("c ", 0) == 0) s.cstore.insert(line.substr(2));
        else if (line.rfind("a ", 0) == 0) s.accepted.insert(line.substr(2));
    }
}

// Writes the sets when they changed; only state read from the file (or built on it) is
// written, never the empty sets of a state that was dropped. False when the write failed
// (the sets stay marked changed for the next write).
bool WriteSets() {
    auto& s = Sets();
    std::lock_guard write(gSetsWriteLock);
    std::string text;
    {
        std::lock_guard lock(s.lock);
        if (!s.loaded || !s.dirty) return true;
        s.dirty = false;
        for (const auto& k : s.cstore) text += "c " + k + "\n";
        for (const auto& k : s.accepted) text += "a " + k + "\n";
    }
    try {
        std::filesystem::create_directories(SetsFile().parent_path());
        Platform::Storage::AtomicFile::WriteAll(SetsFile(), text, 0600);
        return true;
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(s.lock);
            s.dirty = true;
        }
        App::AppendSupportDiagnosticAsync("DicomReceive", std::string("Failed to save the received working DICOM list."),
                                          &e);
    }
    return false;
}

void ScheduleWriteLocked(WorkingDicomSets& s) {
    s.dirty = true;
    if (s.writeQueued) return;
    s.writeQueued = true;
    StartBackgroundRun([] {
        {
            auto& sets = Sets();
            std::lock_guard lock(sets.lock);
            sets.writeQueued = false;
        }
        WriteSets();
    });
}

bool Storable(const std::string& key) { return key.find_first_of("\r\n") == std::string::npos; }

std::string OrUnknown(const std::string& v) { return Text::IsBlank(v) ? "(unknown)" : Text::Trim(v); }
std::string OrNone(const std::optional<std::string>& v) { return Text::IsBlank(v) ? "(none)" : Text::Trim(*v); }

std::string Utf8Prefix(const std::string& s, size_t codePoints) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == codePoints) return s.substr(0, i);
            ++n;
        }
    }
    return s;
}

} // namespace

// ---- Keys

std::vector<std::string> CaptureMgr::BuildWorkingDicomKeysForValue(const std::string& value) {
    std::vector<std::string> keys;
    if (Text::IsBlank(value)) return keys;
    const std::string trimmed = Text::Trim(value);
    const size_t sep = trimmed.find_last_of("/\\");
    std::string normalizedName = Text::Trim(sep == std::string::npos ? trimmed : trimmed.substr(sep + 1));
    if (Text::IsBlank(normalizedName)) normalizedName = trimmed;
    if (Text::IsBlank(normalizedName)) return keys;
    keys.push_back(normalizedName);
    const size_t dot = normalizedName.find_last_of('.');
    if (dot != std::string::npos && Text::EqualsIgnoreCase(normalizedName.substr(dot), ".dcm")) {
        const std::string stem = normalizedName.substr(0, dot);
        if (!Text::IsBlank(stem)) keys.push_back(Text::Trim(stem));
    }
    return keys;
}

std::vector<std::string> CaptureMgr::BuildWorkingDicomKeys(const std::string& workingFileName,
                                                           const std::string& alternateKey) {
    auto keys = BuildWorkingDicomKeysForValue(workingFileName);
    for (auto& k : BuildWorkingDicomKeysForValue(alternateKey)) keys.push_back(std::move(k));
    return keys;
}

void CaptureMgr::TrackCStoreReceivedWorkingDicom(const std::string& workingFileName, const std::string& sopInstanceUid) {
    auto& s = Sets();
    std::lock_guard lock(s.lock);
    LoadLocked(s);
    bool changed = false;
    for (const auto& k : BuildWorkingDicomKeys(workingFileName, sopInstanceUid))
        if (Storable(k)) changed |= s.cstore.insert(Text::ToLower(k)).second;
    // Written by the listener's FlushHandIns, or with the next change that is written.
    if (changed) s.dirty = true;
}

bool CaptureMgr::IsCStoreReceivedWorkingDicom(const std::optional<StorageFile>& workingFile,
                                              const std::string& originalFileName) {
    auto& s = Sets();
    std::lock_guard lock(s.lock);
    LoadLocked(s);
    for (const auto& k : BuildWorkingDicomKeys(workingFile ? workingFile->Name() : std::string(), originalFileName))
        if (s.cstore.count(Text::ToLower(k))) return true;
    return false;
}

void CaptureMgr::RemoveCStoreReceivedWorkingDicom(const std::string& workingFileDisplayName,
                                                  const std::string& originalFileName) {
    auto& s = Sets();
    std::lock_guard lock(s.lock);
    LoadLocked(s);
    bool changed = false;
    for (const auto& k : BuildWorkingDicomKeys(workingFileDisplayName, originalFileName))
        changed |= s.cstore.erase(Text::ToLower(k)) > 0;
    if (changed) ScheduleWriteLocked(s);
}

void CaptureMgr::ReloadWorkingDicomSets() {
    WriteSets(); // what the old state still owed the file
    auto& s = Sets();
    std::lock_guard lock(s.lock);
    s.cstore.clear();
    s.accepted.clear();
    s.loaded = false;
    s.dirty = false;
}

bool CaptureMgr::IsAcceptedRetainedDicomCopy(const std::optional<StorageFile>& workingFile) {
    if (!workingFile) return false;
    auto& s = Sets();
    std::lock_guard lock(s.lock);
    LoadLocked(s);
    return s.accepted.count(Text::ToLower(workingFile->Name())) > 0;
}

// ---- Hand-in

std::string CaptureMgr::BuildDicomWorkingFolderTriggerDiagnosticMessage(
    const std::string& stage, const std::string& workingFileName, const std::string& sopInstanceUid,
    const std::string& studyInstanceUid, const std::string& requestorAETitle, const std::string& detail) {
    return "stage=" + OrUnknown(stage) + " requestorAe=" + OrUnknown(requestorAETitle) +
           " sopInstanceUid=" + OrUnknown(sopInstanceUid) + " studyInstanceUid=" + OrUnknown(studyInstanceUid) +
           " workingFile=" + OrUnknown(workingFileName) + " detail=" + OrNone(detail);
}

bool CaptureMgr::TryQueueWorkingFolderProcessFromDicomReceive(const std::string& workingFileName,
                                                              const std::string& sopInstanceUid,
                                                              const std::string& studyInstanceUid,
                                                              const std::string& requestorAETitle,
                                                              std::string& failureDetail) {
    failureDetail.clear();
    try {
        TrackCStoreReceivedWorkingDicom(workingFileName, sopInstanceUid);
        StartBackgroundRun([workingFileName, sopInstanceUid, studyInstanceUid, requestorAETitle] {
            RunWorkingFolderProcessFromDicomReceiveAsync(workingFileName, sopInstanceUid, studyInstanceUid,
                                                         requestorAETitle);
        });
        return true;
    } catch (...) {
        const auto e = std::current_exception();
        failureDetail = ExceptionTypeName(e) + ": " + ExceptionMessage(e);
        return false;
    }
}

void CaptureMgr::RunWorkingFolderProcessFromDicomReceiveAsync(const std::string& workingFileName,
                                                              const std::string& sopInstanceUid,
                                                              const std::string& studyInstanceUid,
                                                              const std::string& requestorAETitle) {
    const auto line = [&](const std::string& stage, const std::string& detail) {
        return BuildDicomWorkingFolderTriggerDiagnosticMessage(stage, workingFileName, sopInstanceUid,
                                                               studyInstanceUid, requestorAETitle, detail);
    };
    try {
        App::AppendSupportDiagnosticAsync("DicomReceive",
                                          line("working-folder-trigger-started", "running-existing-working-folder-processor"));
        ProcessWorkingFolder();
        App::AppendSupportDiagnosticAsync(
            "DicomReceive", line("working-folder-trigger-completed", "existing-working-folder-processor-returned"));
    } catch (...) {
        // The pass's own mark was released on its way out.
        const auto e = std::current_exception();
        App::AppendSupportDiagnosticAsync(
            "DicomReceive", line("working-folder-trigger-failed", ExceptionTypeName(e) + ": " + ExceptionMessage(e)),
            e);
    }
}

namespace {
class DicomReceivePipeline final : public IDicomReceiveCapturePipeline {
public:
    bool IsWorkerWorking() override { return CaptureMgr::IsWorkerWorking(); }
    bool TryQueueWorkingFolderProcessFromDicomReceive(const std::string& workingFileName,
                                                      const std::string& sopInstanceUid,
                                                      const std::string& studyInstanceUid,
                                                      const std::optional<std::string>& requestorAETitle,
                                                      std::string& failureDetail) override {
        return CaptureMgr::TryQueueWorkingFolderProcessFromDicomReceive(
            workingFileName, sopInstanceUid, studyInstanceUid, requestorAETitle.value_or(std::string()), failureDetail);
    }
    // The hand-in's record is written behind; the listener asks for it before it drops the
    // staged records of what it handed in.
    // A failure is thrown: the listener then keeps the staged records for the next start.
    void FlushHandIns() override {
        if (!WriteSets()) throw std::runtime_error("The received working DICOM list could not be saved.");
    }
};
} // namespace

void CaptureMgr::RegisterDicomReceivePipeline() { DicomReceiver::SetCapturePipeline(std::make_shared<DicomReceivePipeline>()); }

// ---- Preflight

std::string CaptureMgr::DescribeReceivePreflightAction(const std::optional<std::string>& outcome) {
    const std::string o = Text::ToLower(Text::Trim(outcome.value_or(std::string())));
    if (o == "retained-duplicate-skipped") return "skip-talvane-import-and-delete-working-copy";
    if (o == "retained-conflict-quarantined")
        return "preserve-existing-retained-copy-quarantine-incoming-and-delete-working-copy";
    if (o == "retained-invalid-quarantined") return "quarantine-incoming-and-delete-working-copy";
    return "delete-working-copy";
}

std::string CaptureMgr::BuildReceivePreflightDiagnosticMessage(const std::optional<StorageFile>& sourceDicomFile,
                                                               const std::string& originalFileName,
                                                               const LocalDicomRepositoryReceivePreflightResult& r) {
    const std::string workingFile =
        sourceDicomFile && !Text::IsBlank(sourceDicomFile->Path().string()) ? sourceDicomFile->Path().string()
                                                                            : "(unknown)";
    return "stage=post-store-preflight outcome=" + OrUnknown(r.Outcome) +
           " sopInstanceUid=" + OrUnknown(r.SopInstanceUid.value_or(std::string())) +
           " existingHash=" + OrNone(r.ExistingContentHash) + " incomingHash=" + OrNone(r.IncomingContentHash) +
           " existingFile=" + OrNone(r.ExistingFilePath) + " quarantineFile=" + OrNone(r.QuarantinePath) +
           " workingFile=" + workingFile + " originalFile=" + OrUnknown(originalFileName) +
           " action=" + DescribeReceivePreflightAction(r.Outcome);
}

bool CaptureMgr::TryStopAlreadyRetainedDicomAsync(const std::optional<StorageFile>& sourceDicomFile,
                                                  const std::string& originalFileName) {
    if (!sourceDicomFile) return false;
    // Only the acceptance's own copies skip the check: an inbox file may carry any name.
    if (IsAcceptedRetainedDicomCopy(sourceDicomFile)) return false;
    const auto result = LocalDicomRepositoryService::Instance()->TryEvaluateIncomingCachedDicomAsync(
        sourceDicomFile->Path(), originalFileName, std::string("working-dicom-receive"));
    if (result.ContinueProcessing) return false;
    if (Text::EqualsIgnoreCase(Text::Trim(result.Outcome), "retained-duplicate-skipped") && !Text::IsBlank(result.SopInstanceUid)) {
        // A retained copy that no image links to yet was received and never imported: the
        // hand-in of a listener whose process ended before its list of received files was
        // written. This file is the instance's road into the gallery, not a second copy.
        std::optional<LocalDicomIndexRecord> row;
        try {
            row = LocalDicomIndexStore::Instance()->TryGetInstanceSharedAsync(result.SopInstanceUid);
        } catch (const std::exception&) {
        }
        if (row && Text::IsBlank(row->AppImageId)) {
            App::AppendSupportDiagnosticAsync(
                "DicomReceive", "stage=receive-preflight-passed sopInstanceUid=" + Text::Trim(*result.SopInstanceUid) +
                                    " workingFile=" + OrUnknown(sourceDicomFile->Name()) +
                                    " detail=exact-duplicate-retained-copy-not-yet-imported");
            return false;
        }
    }
    App::AppendSupportDiagnosticAsync("DicomReceive",
                                      BuildReceivePreflightDiagnosticMessage(sourceDicomFile, originalFileName, result));
    try {
        StorageFile(sourceDicomFile->Path()).DeleteAsync(StorageDeleteOption::PermanentDelete);
    } catch (const std::exception& e) {
        App::AppendSupportDiagnosticAsync(
            "LocalDicomRepository",
            "Failed to delete working DICOM after duplicate/conflict preflight. outcome=" +
                (Text::IsBlank(result.Outcome) ? std::string("(unknown)") : result.Outcome) +
                " sopInstanceUid=" + (Text::IsBlank(result.SopInstanceUid) ? std::string("(unknown)") : *result.SopInstanceUid),
            &e);
    }
    const std::string o = Text::ToLower(Text::Trim(result.Outcome));
    const char* status = o == "retained-duplicate-skipped"      ? "Duplicate DICOM skipped"
                         : o == "retained-conflict-quarantined" ? "DICOM conflict quarantined"
                         : o == "retained-invalid-quarantined"  ? "Invalid DICOM quarantined"
                                                                : "DICOM skipped";
    Services().UpdateLiveTower(false, status, true);
    return true;
}

// ---- Acceptance

std::string CaptureMgr::SanitizeAcceptedDicomFileNameToken(const std::string& value) {
    std::string s = Text::IsBlank(value) ? std::string("item") : Text::Trim(value);
    for (char& c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '-';
    }
    const size_t first = s.find_first_not_of("-. ");
    s = first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of("-. ") - first + 1);
    if (Text::IsBlank(s)) s = "item";
    return Utf8Prefix(s, 80);
}

std::string CaptureMgr::BuildAcceptedDicomWorkingFileName(const std::optional<StorageFile>& retainedDicomFile,
                                                          const std::string& sourceLabel) {
    const auto now = std::chrono::floor<std::chrono::milliseconds>(Clock::Current()->UtcNow());
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{now - day};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02u%02d%02d%02d%03d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
    return "REMOTEGET_" + SanitizeAcceptedDicomFileNameToken(sourceLabel) + "_" + stamp + "_" +
           SanitizeAcceptedDicomFileNameToken(retainedDicomFile ? retainedDicomFile->DisplayName() : "dicom") + ".dcm";
}

void CaptureMgr::AcceptRetainedDicomIntoTalvaneAsync(const std::optional<StorageFile>& retainedDicomFile,
                                                     const std::string& sourceLabel) {
    if (!retainedDicomFile) throw std::invalid_argument("Value cannot be null. (Parameter 'retainedDicomFile')");
    const std::string label = Text::IsBlank(sourceLabel) ? std::string("remote-get") : Text::Trim(sourceLabel);
    const auto working = WorkingFolder();
    if (!working) throw std::runtime_error("The working folder is not available.");
    const auto dicom = CurrentProcessors().Dicom;
    if (!dicom) throw std::runtime_error("This build of Talvane cannot import DICOM files yet.");
    // Held from before the copy lands until its import returns, so no pass takes the
    // copy as well.
    WorkerMark mark;
    // A pass that claimed the worker just before the mark was taken may list the copy: it
    // passes it over while this import holds it.
    AcceptedCopyHold hold;
    // The retained copy is never written once filed: the working file is a second name of it,
    // as the listener's is, and read-only like it, so that nothing writes into both in place.
    // Only where no link can be made is it a copy of its own.
    const auto workingCopy = retainedDicomFile->LinkOrCopyAsync(
        *working, BuildAcceptedDicomWorkingFileName(retainedDicomFile, label), NameCollisionOption::GenerateUniqueName);
    hold.Hold(workingCopy.Path());
    std::error_code modeError;
    if (std::filesystem::equivalent(workingCopy.Path(), retainedDicomFile->Path(), modeError)) {
        try {
            LocalDicomRepositoryService::MakeReadOnly(workingCopy.Path());
        } catch (const std::exception&) {
            // Imported all the same: the mode only keeps writers out.
        }
    } else {
        std::filesystem::permissions(workingCopy.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     modeError);
    }
    {
        auto& s = Sets();
        std::lock_guard lock(s.lock);
        LoadLocked(s);
        s.accepted.insert(Text::ToLower(workingCopy.Name()));
        s.dirty = true;
    }
    WriteSets();
    App::AppendSupportDiagnosticAsync("RemoteDicomScu", "stage=accept-start source=" + label +
                                                            " retainedFile=" + retainedDicomFile->Path().string() +
                                                            " workingCopy=" + workingCopy.Path().string());
    dicom(workingCopy);
    // Imported: the name is free again. After a failure the copy keeps its exemption
    // for the pass that takes it later.
    auto& s = Sets();
    std::lock_guard lock(s.lock);
    if (s.accepted.erase(Text::ToLower(workingCopy.Name()))) ScheduleWriteLocked(s);
}

} // namespace TalWinRT
