/*
 * Builds one-line "key=value" records on the state of the capture pipeline, writes them to the
 * support log and, for a fixed set of stages, sends a reduced alert to Slack. A record goes
 * through AppendCapturePipelineDiagnosticAsync, which adds a snapshot of flags and folders, writes
 * the log line and then hands stage and detail to the alert step. That step finds the file name by
 * searching the detail for known keys, so the spelling of those keys binds writers and parser
 * together. Alert times are shared under a mutex, and failures met while inspecting files become
 * tokens in the record.
 */
#include "capture/CaptureMgr.h"

#include "appcore/App.h"
#include "appcore/OutboundText.h"
#include "extraction/DataExtraction.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/security/Sha256.h"
#include "platform/storage/FileIO.h"
#include "platform/storage/StorageException.h"
#include "model/Device.h"
#include "storage/StorageMgr.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>

namespace TalWinRT {

using Platform::Runtime::Clock;
using Platform::Runtime::Formats;
using Platform::Runtime::Text;
using Platform::Storage::FileAccessMode;
using Platform::Storage::StorageException;

namespace {

const char* Bool(bool v) { return v ? "True" : "False"; }

// Guards gLastSlackAlertAt. It is held over both the lookup and the store, so two threads that
// report the same stage at once cannot both pass the throttle.
std::mutex gSlackLock;
// Stage (lower-cased, so letter case shares one entry) -> time of its last alert.
std::map<std::string, Clock::WallTime> gLastSlackAlertAt;

// The prefix is repeated before each key: "watchFolder" gives watchFolderErrorType=,
// watchFolderHResult= and watchFolderError=. The message is free text and stands last, so blanks
// in it cannot split the two tokens before it.
std::string ErrorPieces(const std::string& prefix, std::exception_ptr e) {
    return prefix + "ErrorType=" + CaptureMgr::ExceptionTypeName(e) + " " + prefix + "HResult=" +
           CaptureMgr::FormatHResult(CaptureMgr::ExceptionHResult(e)) + " " + prefix +
           "Error=" + CaptureMgr::ExceptionMessage(e);
}

std::string FileTime(std::chrono::system_clock::time_point t) { return Formats::RoundTrip(t); }

// Token keys are recognised by these ASCII letters alone, whatever the locale. A new key with a
// digit or underscore in it would not end the value in front of it.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of the value that starts at from: the blank before the next "key=" token, so that
// a file name with blanks in it is read whole.
size_t ValueEnd(const std::string& detail, size_t from) {
    // In "workingFile=a b.jpg reason=x" the value starts at 12. The blank at 13 is followed by "b"
    // and then a dot, so it belongs to the name; the blank at 19 is followed by "reason=", so 19
    // is returned and the value is "a b.jpg".
    for (size_t at = detail.find(' ', from); at != std::string::npos; at = detail.find(' ', at + 1)) {
        size_t k = at + 1;
        while (k < detail.size() && IsLetter(detail[k])) ++k;
        // At least one letter must stand before the "=", so a blank directly followed by "=" stays
        // part of the value.
        if (k > at + 1 && k < detail.size() && detail[k] == '=') return at;
    }
    // No further token follows, so the value runs to the end of the text.
    return detail.size();
}

// The name of the file a diagnostic is about: the first of the tokens that carry one.
std::optional<std::string> FileNameInDetail(const std::string& detail) {
    // The leftmost position in the detail decides, not the order of the keys in the list below.
    size_t best = std::string::npos, valueAt = 0;
    for (const std::string key : {"workingFile=", "incomingFileName=", "sourceFileName=", "originalFileName="}) {
        for (size_t at = detail.find(key); at != std::string::npos; at = detail.find(key, at + 1)) {
            // A key counts only at the start of the text or after a blank. A hit inside a longer
            // word, as in "oldworkingFile=", is passed over and the search goes on one character
            // further.
            if (at != 0 && detail[at - 1] != ' ') continue;
            if (at < best) {
                best = at;
                valueAt = at + key.size();
            }
            // Later hits of the same key lie further right and could not beat this one.
            break;
        }
    }
    if (best == std::string::npos) return std::nullopt;
    const std::string name = Text::Trim(detail.substr(valueAt, ValueEnd(detail, valueAt) - valueAt));
    // The placeholders that the record builders write count as no name. So does an empty value: in
    // "originalFileName= sourceDisplayName=x" the value ends at the blank where it starts.
    if (name.empty() || name == "(none)" || name == "(null)") return std::nullopt;
    return name;
}

// The stages that alert, as the program writes them: the alert carries this text, not the
// caller's.
constexpr Outbound::FixedText kAlertStages[] = {
    "watch-folder-start-process-exception", "process-working-folder-event-exception", "incoming-file-open-timeout",
    "watch-to-working-copy-failed",         "watch-delete-failed",                    "working-folder-missing",
    "source-image-unavailable",             "dicom-invalid-deleted",                  "dicom-extraction-failed",
    "fallback-autosave-failed"};

// Returns the table's own entry, so "Watch-Delete-Failed" yields "watch-delete-failed". A stage
// that is not in the table yields nothing, and the caller then sends no alert.
std::optional<Outbound::FixedText> AlertStage(const std::string& stage) {
    for (const Outbound::FixedText& s : kAlertStages)
        if (Text::EqualsIgnoreCase(std::string(s.View()), stage)) return s;
    return std::nullopt;
}

// The device of the practice's device list whose configured name or inbox sub-folder is folder.
std::optional<Outbound::DeviceRef> DeviceOfFolder(const std::string& folder) {
    // Without this test an empty folder would equal the trimmed name of a device whose configured
    // name is blank.
    if (folder.empty()) return std::nullopt;
    try {
        const auto store = StorageMgr::Instance();
        const auto devices = store ? store->Devices() : nullptr;
        if (!devices) return std::nullopt;
        for (const auto& device : devices->Snapshot()) {
            if (!device) continue;
            // Only the configured value is trimmed here, so callers must pass folder already
            // trimmed. The first device in list order that matches by either value wins.
            const bool byName = device->Name && Text::EqualsIgnoreCase(Text::Trim(*device->Name), folder);
            const bool byFolder =
                device->SubfolderName() && Text::EqualsIgnoreCase(Text::Trim(*device->SubfolderName()), folder);
            if (byName || byFolder) return Outbound::DeviceRef::Of(*device);
        }
    } catch (...) {
    }
    // Reached when no device matches and also when the lookup throws. DeviceOf then goes on to its
    // next source or to the unknown device, and the alert is still sent.
    return std::nullopt;
}

// The folder of the inbox that the intake took a working file from: the first one below the
// inbox on the way to the file, which is the device's own also where the device makes a
// folder for each patient.
std::string InboxFolderOf(const std::string& workingFileName) {
    try {
        const auto origin = CaptureMgr::GetWorkingFolderOriginPath(
            CaptureMgr::StorageFile(std::filesystem::path(workingFileName)).DisplayName());
        const auto inbox = CaptureMgr::mWatchFolder.Get();
        // An empty result stands for "not known"; DeviceOfFolder turns it into no match.
        if (!origin || !inbox) return std::string();
        // The comparison works on the path text alone and does not touch the disk, so it still
        // works when the source file is gone. With inbox C:\in and origin C:\in\Cam1\Smith the
        // relative path is Cam1\Smith, and its first part, Cam1, is returned.
        const std::filesystem::path below =
            std::filesystem::path(*origin).lexically_normal().lexically_relative(inbox->lexically_normal());
        // "." means the origin is the inbox itself, ".." that it lies outside, and empty that the
        // two paths have no common root. None of these names a device folder.
        if (below.empty() || *below.begin() == "." || *below.begin() == "..") return std::string();
        return Text::Trim(below.begin()->string());
    } catch (...) {
        return std::string();
    }
}

// The device a working file came from, as the practice's device list names it: by the inbox
// folder the intake took it from, else by the tag the intake put between "_-" and "-_". The
// tag is the file's parent folder, which for devices that make one folder per patient is the
// patient's name. Either only selects a device whose configured name or inbox sub-folder it
// equals, and never leaves itself.
Outbound::DeviceRef DeviceOf(const std::string& name) {
    if (const auto byInbox = DeviceOfFolder(InboxFolderOf(name))) return *byInbox;
    // For "IMG_-Cam1-_01.jpg" open is 3 and close is 9, so the tag is the 4 characters from 5:
    // "Cam1". The search for the end starts at open + 2, so that in "_-_" the dash of the opening
    // mark is not taken for the start of the closing one.
    const size_t open = name.find("_-");
    const size_t close = open == std::string::npos ? std::string::npos : name.find("-_", open + 2);
    // close equal to open + 2 means an empty tag, as in "_--_".
    if (close == std::string::npos || close <= open + 2) return Outbound::DeviceRef::Unknown();
    return DeviceOfFolder(Text::Trim(name.substr(open + 2, close - open - 2))).value_or(Outbound::DeviceRef::Unknown());
}

} // namespace

// ---- Failure tokens

std::string CaptureMgr::ExceptionTypeName(std::exception_ptr e) {
    // Rethrowing is how the catch clauses get to see the type behind the exception_ptr. A null
    // pointer skips the rethrow and ends at the general name, as does an unlisted type. Keep these
    // cases in step with ExceptionHResult, since a record shows both values side by side.
    try {
        if (e) std::rethrow_exception(e);
    } catch (const StorageException& s) {
        return s.TypeName();
    } catch (const std::invalid_argument&) {
        return "ArgumentException";
    } catch (const std::bad_alloc&) {
        return "OutOfMemoryException";
    } catch (...) {
    }
    return "Exception";
}

// Sorts the exception by the same cases as ExceptionTypeName; null and unlisted types give the
// general failure code.
uint32_t CaptureMgr::ExceptionHResult(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const StorageException& s) {
        return s.HResult();
    } catch (const std::invalid_argument&) {
        return StorageException::kInvalidArg;
    } catch (const std::bad_alloc&) {
        return StorageException::kOutOfMemory;
    } catch (...) {
    }
    return StorageException::kFail;
}

// Empty for a null pointer and for a thrown object that does not derive from std::exception.
std::string CaptureMgr::ExceptionMessage(std::exception_ptr e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
    }
    return std::string();
}

// Eight digits with leading zeros, so 5 becomes "0x00000005". That takes 10 characters and the
// terminator, which fits the buffer.
std::string CaptureMgr::FormatHResult(uint32_t hresult) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", hresult);
    return buf;
}

// ---- Diagnostics and alerts

const std::vector<std::string>& CaptureMgr::CapturePipelineSlackAlertStages() {
    // Built once, on the first call, from the table that AlertStage searches, so a stage added
    // there is known to both. The initialisation of a local static is thread-safe, and the
    // returned reference stays valid while the program runs.
    static const std::vector<std::string> stages = [] {
        std::vector<std::string> v;
        for (const Outbound::FixedText& s : kAlertStages) v.emplace_back(s.View());
        return v;
    }();
    return stages;
}

// Every stage is logged, whether it alerts or not. The log comes first because the alert reports
// whether a line was written, which it learns from the returned path. The file name is looked for
// in the caller's detail only, not in the snapshot.
void CaptureMgr::AppendCapturePipelineDiagnosticAsync(const std::string& stage, const std::string& detail) {
    const std::string snapshot = BuildCapturePipelineSnapshotAsync();
    const auto file = FileNameInDetail(detail);
    const std::string reference = file ? " fileRef=" + OutboundText::FileReference(*file) : std::string();
    const auto path = App::AppendSupportDiagnosticAsync("AutosavePipeline", "stage=" + stage + " detail=" + detail +
                                                                                " " + snapshot + reference);
    SendCapturePipelineSlackAlert(stage, detail, path);
}

void CaptureMgr::SendCapturePipelineSlackAlert(const std::string& stage, const std::string& detail,
                                               const std::optional<std::filesystem::path>& supportLogPath) {
    if (!App::aAutosavePipelineSlackAlertsEnabled.load()) return;
    const auto fixedStage = AlertStage(stage);
    if (!fixedStage || !ShouldSendCapturePipelineStageToSlack(stage)) return;
    // This test must stay last: a positive answer also records the time. Asked earlier, it would
    // use up the stage's interval for an alert that the tests above then stop.
    if (!ShouldSendCapturePipelineSlackAlert(stage)) return;
    // The detail stays in the support log: file names and failure texts carry patient data,
    // which a third-party chat must not receive. Where the log lies is of no use away from
    // the workstation; that the line is there is.
    const bool logged = supportLogPath && !Text::IsBlank(supportLogPath->string());
    OutboundEvent message(
        "AutosavePipeline stage recorded on this workstation:", Outbound::Fact{"stage", *fixedStage},
        Outbound::Fact{"supportLog", logged ? Outbound::FixedText("written") : Outbound::FixedText("unavailable")});
    if (const auto file = FileNameInDetail(detail)) {
        message.Add(DeviceOf(*file)).Add(Outbound::FileType::Of(*file)).Add(Outbound::FileRef::Of(*file));
    } else {
        // States openly that the detail named no file, in place of the device, type and reference.
        message.Add(Outbound::Fact{"file", "(none)"});
    }
    App::LogSlack(message, "Autosave pipeline diagnostic", nullptr, App::SlackSeverityIcon::High);
}

bool CaptureMgr::ShouldSendCapturePipelineStageToSlack(const std::string& stage) {
    if (Text::IsBlank(stage)) return false;
    for (const auto& s : CapturePipelineSlackAlertStages())
        if (Text::EqualsIgnoreCase(s, stage)) return true;
    return false;
}

// A true answer counts as an alert sent, so ask once per alert. Refused calls leave the stored
// time alone and do not lengthen the wait: with throttle T, calls at 0, T/2 and T are sent,
// refused and sent, since a gap of exactly T is enough.
bool CaptureMgr::ShouldSendCapturePipelineSlackAlert(const std::string& stage) {
    const auto now = Clock::Current()->UtcNow();
    const std::string key = Text::ToLower(stage);
    std::lock_guard lock(gSlackLock);
    const auto it = gLastSlackAlertAt.find(key);
    if (it != gLastSlackAlertAt.end() && now - it->second < CapturePipelineSlackThrottle) return false;
    gLastSlackAlertAt[key] = now;
    return true;
}

// Makes the next alert of every stage pass at once. WallTime::min() is the mark that
// ShouldWriteThrottledDiagnostic reads as "nothing written yet".
void CaptureMgr::ResetCapturePipelineSlackAlerts() {
    std::lock_guard lock(gSlackLock);
    gLastSlackAlertAt.clear();
    sLastBackgroundUploadGateDiagnosticAt.store(WallTime::min());
    sLastWorkerBusyDiagnosticAt.store(WallTime::min());
}

// Puts the text on one line and cuts it. The dots come on top of maxLength, so "abcdefgh" with 5
// gives "abcde...", 8 characters long.
std::string CaptureMgr::TrimSlackDetail(const std::string& detail, size_t maxLength) {
    if (Text::IsBlank(detail)) return "(none)";
    std::string s = detail;
    std::replace(s.begin(), s.end(), '\r', ' ');
    std::replace(s.begin(), s.end(), '\n', ' ');
    s = Text::Trim(s);
    if (s.size() <= maxLength) return s;
    return s.substr(0, maxLength) + "...";
}

// The caller supplies the stored time, so each kind of record can have an interval of its own. As
// with the alerts, a true answer stores the present time.
bool CaptureMgr::ShouldWriteThrottledDiagnostic(std::atomic<WallTime>& lastDiagnosticAt) {
    const auto now = Clock::Current()->UtcNow();
    const auto last = lastDiagnosticAt.load();
    // The test for min() must come before the subtraction, because now minus the smallest time
    // would overflow the signed tick count.
    if (last != WallTime::min() && now - last < CapturePipelineDiagnosticThrottle) return false;
    lastDiagnosticAt.store(now);
    return true;
}

// Lists the keys and leaves the values out. Null and empty both give "(none)".
std::string CaptureMgr::FormatDictionaryKeys(const std::optional<MetadataRecord>& values) {
    if (!values || values->empty()) return "(none)";
    std::vector<std::string> keys;
    for (const auto& e : *values) keys.push_back(e.first);
    // Culture-aware order: letter case does not decide before the letters do.
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        const auto la = Text::ToLower(a), lb = Text::ToLower(b);
        // The keys b, C, a come out as "a,b,C", where plain byte order would put C first. Keys
        // that differ in case alone fall back to byte order, so the result does not vary.
        return la != lb ? la < lb : a < b;
    });
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
    return out;
}

std::string CaptureMgr::FormatExtractedDataKeys(const Metadata& extractedData) {
    if (!extractedData || extractedData->empty()) return "(none)";
    std::string out;
    int n = 0;
    for (const auto& [page, values] : *extractedData) { // a map: ascending page numbers
        // The limit counts pages, not page numbers: with pages 2, 4, 6, 8, 10 and 12, page 12 is
        // left out. The result looks like "page2:a,b;page4:(none)".
        if (n++ == 5) break;
        out += (out.empty() ? "" : ";") + ("page" + std::to_string(page) + ":" + FormatDictionaryKeys(values));
    }
    return out;
}

// Of the tokens written here, originalFileName= is the one that FileNameInDetail knows;
// sourceDisplayName= is not among its keys. Renaming the former would take the device and file
// facts out of the alert.
void CaptureMgr::AppendAutoSaveDiagnosticAsync(const std::string& stage, const std::string& reason,
                                               const std::optional<AutoSaveImage>& img,
                                               const std::optional<StorageFile>& sourceImgFile,
                                               const std::string& originalFileName,
                                               const std::string& sourceImgFileName,
                                               const std::optional<MetadataRecord>& dictFileNameData,
                                               const Metadata& extractedData, const std::string& fileOriginFolderPath,
                                               const std::string& resultDetail) {
    // Keeps a readable placeholder where a value is blank, so that the key is not left with
    // nothing behind it.
    const auto orNone = [](const std::string& v) { return Text::IsBlank(v) ? std::string("(none)") : v; };
    const std::string sourceFileType = sourceImgFile ? sourceImgFile->FileType() : "(none)";
    const std::string sourceFileAvailable = sourceImgFile ? Bool(sourceImgFile->IsAvailable()) : "(none)";
    const std::string sidecar = BuildExpectedSidecarDiagnosticAsync(sourceImgFile, sourceImgFileName);
    const bool origin = !Text::IsBlank(fileOriginFolderPath);
    std::string record = "autosaveStage=" + stage + " reason=" + reason +
                         " imageId=" + (img ? img->Id : "(none)") + " originalFileName=" + originalFileName +
                         " sourceDisplayName=" + sourceImgFileName + " sourceFileType=" + sourceFileType +
                         " sourceFileAvailable=" + sourceFileAvailable +
                         " filenameDataKeys=" + FormatDictionaryKeys(dictFileNameData) +
                         " extractedDataKeys=" + FormatExtractedDataKeys(extractedData) +
                         " originLookup=" + (origin ? "matched" : "missing") +
                         " originPath=" + (origin ? fileOriginFolderPath : "(none)") +
                         " deviceId=" + (img ? img->DeviceId : "(none)") +
                         " deviceName=" + (img ? orNone(img->DeviceName) : "(none)") +
                         " modalityId=" + (img ? img->ModalityId : "(none)") +
                         " patientId=" + (img ? img->PatientId : "(none)") +
                         " imgFileType=" + (img ? orNone(img->FileType) : "(none)") +
                         " resultDetail=" + orNone(resultDetail) + " " + sidecar;
    // The stage goes on unchanged and decides about the alert: "fallback-autosave-failed" is in
    // the table and can alert, while a stage outside it is only logged.
    AppendCapturePipelineDiagnosticAsync(stage, record);
}

// ---- Snapshot and file diagnostics

std::string CaptureMgr::BuildCapturePipelineSnapshotAsync() {
    // The values are read one after another under no common lock, so a change that happens
    // meanwhile may show in one token and not yet in another.
    std::string s = std::string("autoSave=") + Bool(App::aAutoSave.load()) +
                    " tenantStatus=" + std::to_string(App::aTenantStatus.load()) +
                    " limitConcurrentUploads=" + Bool(App::aLimitConcurrentUploads.load()) +
                    " retryUploads=" + Bool(App::aRetryUploads.load()) +
                    " autosavePipelineSlackAlerts=" + Bool(App::aAutosavePipelineSlackAlertsEnabled.load()) +
                    " watcherWorking=" + Bool(isWatcherWorking.load()) + " workerWorking=" + Bool(IsWorkerWorking()) +
                    " watchQueryActive=" + Bool(IsWatchingFolder()) +
                    " workingQueryActive=" + Bool(IsWorkingQueryActive()) +
                    " originMapCount=" + std::to_string(WorkingFolderOriginCount());
    // An unset path stays empty, so the folder shows up as "(null)" in the snapshot.
    const auto folderOf = [](const std::optional<std::filesystem::path>& p) -> std::optional<StorageFolder> {
        if (!p) return std::nullopt;
        return StorageFolder(*p);
    };
    s += " " + BuildFolderDiagnosticAsync("watch", folderOf(mWatchFolder.Get()));
    s += " " + BuildFolderDiagnosticAsync("working", WorkingFolder());
    s += " " + BuildFolderDiagnosticAsync("imginbox", ImgInboxFolder());
    s += " " + BuildFolderDiagnosticAsync("unsaved", UnsavedFolder());
    s += " " + BuildFolderDiagnosticAsync("uploading", folderOf(App::aUploadingFolder.Get()));
    s += " " + Services().BackgroundUploadDiagnosticSummary();
    return s;
}

// The label starts each key, as in watchFolderPath= and watchFileCount=. The first files, at most
// 10 of them, are looked at for their age, so the "oldest" one is the oldest of that sample and
// not necessarily of the folder.
std::string CaptureMgr::BuildFolderDiagnosticAsync(const std::string& label, const std::optional<StorageFolder>& folder) {
    if (!folder) return label + "Folder=(null)";
    try {
        const auto listing = folder->CreateFileQuery()->GetItemCountAndFirstFilesAsync(10);
        const uint32_t count = listing.Count;
        const auto& sample = listing.First;
        std::string out = label + "FolderPath=" + folder->Path().string() + " " + label +
                          "FileCount=" + std::to_string(count);
        std::optional<StorageFile> oldest;
        std::chrono::system_clock::time_point oldestAt;
        for (const auto& f : sample) {
            const auto created = f.GetBasicPropertiesAsync().DateCreated;
            // oldestAt starts at the clock's epoch, so without the test for !oldest no file
            // created after it would be chosen. On equal times the earlier one in the sample
            // stays.
            if (!oldest || created < oldestAt) {
                oldest = f;
                oldestAt = created;
            }
        }
        if (oldest) out += " " + BuildStorageFileDiagnosticAsync(label + "OldestSample", oldest);
        return out;
    } catch (...) {
        // A failure at any point drops the count and sample gathered so far and reports path and
        // error instead. The snapshot then goes on with its other folders.
        return label + "FolderPath=" + folder->Path().string() + " " + ErrorPieces(label + "Folder", std::current_exception());
    }
}

std::string CaptureMgr::BuildStorageFileDiagnosticAsync(const std::string& label, const std::optional<StorageFile>& file) {
    if (!file) return label + "File=(null)";
    try {
        // The properties are fetched once and before any text is built, so size and dates come
        // from the same read. If that fails, the record has the name and the error tokens alone.
        const auto props = file->GetBasicPropertiesAsync();
        return label + "FileName=" + file->Name() + " " + label + "FilePath=" + file->Path().string() + " " + label +
               "FileType=" + file->FileType() + " " + label + "IsAvailable=" + Bool(file->IsAvailable()) + " " +
               label + "Size=" + std::to_string(props.Size) + " " + label +
               "DateCreated=" + FileTime(props.DateCreated) + " " + label +
               "DateModified=" + FileTime(props.DateModified);
    } catch (...) {
        return label + "FileName=" + file->Name() + " " + ErrorPieces(label + "File", std::current_exception());
    }
}

std::string CaptureMgr::BuildFileAvailabilityDiagnosticAsync(const StorageFile& file) {
    try {
        // Opening the file is the whole test, and nothing is written to it. ReadWrite asks whether
        // the file can be opened for both, not merely read. The answer holds for this moment only.
        auto stream = file.OpenAsync(FileAccessMode::ReadWrite);
        (void)stream;
        return "fileOpenCheck=available";
    } catch (...) {
        const auto e = std::current_exception();
        return "fileOpenCheck=failed fileOpenErrorType=" + ExceptionTypeName(e) +
               " fileOpenHResult=" + FormatHResult(ExceptionHResult(e)) + " fileOpenError=" + ExceptionMessage(e);
    }
}

// Picks the kind of companion file by the tag in sourceImgFileName, compared in upper case, but
// builds the expected name from sourceImgFile. Without a source file, a name or a working folder
// there is nothing to look for, and the result is "(none)".
std::string CaptureMgr::BuildExpectedSidecarDiagnosticAsync(const std::optional<StorageFile>& sourceImgFile,
                                                            const std::string& sourceImgFileName) {
    const auto working = WorkingFolder();
    if (!sourceImgFile || Text::IsBlank(sourceImgFileName) || !working) return "expectedSidecar=(none)";
    const std::string upper = Text::ToUpper(sourceImgFileName);
    if (upper.find("_-CANON-_") != std::string::npos)
        return BuildExpectedSidecarFileDiagnosticAsync("canonImageInfo", sourceImgFile->Name() + ".imageinfo");
    // This name is built on DisplayName(), the one above on Name(); the two are not
    // interchangeable, since the lookup is for the exact name.
    if (upper.find("_-ISERIES-_") != std::string::npos)
        return BuildExpectedSidecarFileDiagnosticAsync("iseriesXml", sourceImgFile->DisplayName() + ".XML");
    // For this kind only the start of the name is known, so the working folder is listed and
    // searched.
    if (upper.find("_-OPTOPOL-_") != std::string::npos) {
        try {
            const std::string prefix = DataExtraction::BuildOptopolXmlFilenamePrefix(sourceImgFile->DisplayName());
            const std::string lowerPrefix = Text::ToLower(prefix);
            std::vector<std::string> matches;
            bool any = false;
            for (const auto& f : working->GetFilesAsync()) {
                // Both sides are in lower case, so letter case does not matter; the record shows
                // the prefix as it was built.
                if (!DataExtraction::HasOptopolXmlFilenamePrefix(Text::ToLower(f.Name()), lowerPrefix)) continue;
                any = true;
                // Limits the names, not the search: with five matching files the record says
                // present and lists the first three.
                if (matches.size() < 3) matches.push_back(f.Name());
            }
            std::string names;
            for (const auto& m : matches) names += (names.empty() ? "" : ",") + m;
            return "expectedSidecar=optopolXml expectedSidecarPrefix=" + prefix +
                   " expectedSidecarPresent=" + Bool(any) + " expectedSidecarMatches=" + (any ? names : "(none)");
        } catch (...) {
            return "expectedSidecar=optopolXml " + ErrorPieces("expectedSidecar", std::current_exception());
        }
    }
    return "expectedSidecar=(none)";
}

std::string CaptureMgr::BuildExpectedSidecarFileDiagnosticAsync(const std::string& sidecarType,
                                                                const std::string& sidecarName) {
    // Built before the try block, so that type and expected name stand in the record whether the
    // lookup succeeds or fails.
    const std::string head = "expectedSidecar=" + sidecarType + " expectedSidecarName=" + sidecarName + " ";
    try {
        const auto working = WorkingFolder();
        // A missing working folder or an item that is not found gives "False"; error tokens appear
        // only when the lookup throws.
        const bool present = working && working->TryGetItemAsync(sidecarName).has_value();
        return head + "expectedSidecarPresent=" + Bool(present);
    } catch (...) {
        return head + ErrorPieces("expectedSidecar", std::current_exception());
    }
}

} // namespace TalWinRT
