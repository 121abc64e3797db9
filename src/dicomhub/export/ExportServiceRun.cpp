/*
 * Runs the export of a DICOM package, new or resumed. The core method opens the package, replays
 * and tidies it on a resume, then takes the patients and their images in order, reusing an
 * existing entry where its files still hold and exporting otherwise. PreparedAhead readies a few
 * images on the thread pool, while the calling thread takes the results in turn and keeps the
 * ledger and manifest. State goes to disk in a fixed order: the folders of new files, the ledger
 * rows that name them, then the manifest that counts those rows. The DICOMDIR, the readme and a
 * last manifest close the run.
 */
#include "dicomhub/export/ExportService.h"
#include "dicomhub/export/VirtualDicomDirectoryManifestEntryIndex.h"
#include "dicomhub/export/VirtualDicomPackageMediaAllocator.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/FlushedCopy.h"
#include "platform/storage/GroupedSync.h"
#include "platform/storage/StorageName.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace Dicomhub::Export {

namespace PT = Platform::Runtime;
using Platform::Runtime::DateTimeOffset;
using Platform::Storage::CreationCollisionOption;

namespace {

bool Blank(const Text& t) { return PT::Text::IsBlank(t); }
bool Is(const Text& t, std::string_view v) { return t && PT::Text::EqualsIgnoreCaseAscii(*t, v); }
const char* Flag(bool value) { return value ? "True" : "False"; }

void WriteSupportLine(const std::string& message) {
    TalWinRT::App::AppendSupportDiagnosticAsync(std::string("DicomDirectoryExport"), message);
}

StorageFolder OpenOrCreate(const StorageFolder& parent, std::string_view name) {
    // A resume gets the folder that is already there; a new package gets a fresh one.
    return parent.CreateFolderAsync(name, CreationCollisionOption::OpenIfExists);
}

// How many images of a patient are prepared on the pool beyond the one being written; each
// may hold a copy of its file in the package, so this also bounds the copies waiting there.
constexpr size_t PreparedAheadCount = 4;

// The images of one patient prepared on the pool ahead of the run, which takes each result
// at the image's turn. An image the pool has not started yet (a busy pool, or one that
// refused the work) is prepared by the taker itself, so the run never waits on a queue. On
// destruction (the patient done, or a failure leaving the run) nothing stays running: what
// has not started is dropped, what has is waited for and its result (a copy waiting in the
// package with it) let go on the destroying thread, before the run goes on.
class PreparedAhead {
public:
    using Prepared = ExportService::PreparedPackageImage;

    // One slot for each image of the patient. A null slot means the image was not scheduled or has
    // been taken. The slot list and mPending are used by the owning thread alone and need no lock;
    // only a Slot is shared with the pool.
    PreparedAhead(Platform::Runtime::ThreadPool& pool, size_t count) : mPool(pool), mSlots(count) {}
    ~PreparedAhead() {
        for (const auto& slot : mSlots) {
            if (slot) slot->Abandon();
        }
    }
    PreparedAhead(const PreparedAhead&) = delete;
    PreparedAhead& operator=(const PreparedAhead&) = delete;

    bool Scheduled(size_t index) const { return mSlots[index] != nullptr; }
    size_t Pending() const { return mPending; }

    void Schedule(size_t index, std::function<Prepared()> work) {
        auto slot = std::make_shared<Slot>();
        slot->Work = std::move(work);
        // Stored before it is posted, so Take can run the work even when the pool never does. The
        // posted job holds its own shared pointer: started late, it still finds a live slot and
        // sees from its state that there is nothing left to do.
        mSlots[index] = slot;
        mPending += 1;
        mPool.Post([slot] { slot->RunIfQueued(); });
    }

    // The prepared image, or nothing when it was not scheduled.
    std::optional<Prepared> Take(size_t index) {
        // Moving the pointer out makes a second Take of the index return nothing and keeps the
        // destructor away from the slot.
        const auto slot = std::move(mSlots[index]);
        if (!slot) return std::nullopt;
        mPending -= 1;
        // Does the work here if it is still queued; if a worker has it, this returns at once and
        // the wait below lasts until it is done.
        slot->RunIfQueued();
        std::unique_lock lock(slot->Lock);
        slot->Changed.wait(lock, [&] { return slot->State == Slot::Done; });
        return std::move(slot->Result);
    }

private:
    struct Slot {
        // A slot goes from Queued to Running to Done, or from Queued to Dropped. Leaving Queued is
        // tested and set under the lock, so the taker and a worker cannot both run the work.
        enum StateKind { Queued, Running, Done, Dropped };
        std::mutex Lock;
        std::condition_variable Changed;
        StateKind State = Queued;
        std::function<Prepared()> Work;
        Prepared Result;

        void RunIfQueued() {
            std::function<Prepared()> work;
            {
                std::lock_guard lock(Lock);
                if (State != Queued) return;
                State = Running;
                // The work is moved out and runs without the lock, so another thread can look at
                // the state meanwhile. What it captured is let go when this call ends.
                work = std::move(Work);
            }
            Prepared result;
            try {
                result = work();
            } catch (...) {
                // The exception travels in the result. Without this the slot would never reach
                // Done, and whoever waits for it would wait for ever.
                result.ContextError = std::current_exception();
            }
            {
                std::lock_guard lock(Lock);
                Result = std::move(result);
                State = Done;
            }
            Changed.notify_all();
        }
        void Abandon() {
            // Declared before the lock and therefore destroyed after it, so cleaning up the result
            // does not happen while the lock is held.
            Prepared dropped;
            std::unique_lock lock(Lock);
            if (State == Queued) {
                State = Dropped;
                // Frees what the work captured now; the pool may keep its pointer to the slot
                // until it gets to the job.
                Work = nullptr;
                return;
            }
            Changed.wait(lock, [&] { return State == Done; });
            // Not left to the worker's last reference, which may go after the run returned.
            dropped = std::move(Result);
            lock.unlock();
        }
    };
    Platform::Runtime::ThreadPool& mPool;
    std::vector<std::shared_ptr<Slot>> mSlots;
    size_t mPending = 0;
};

// A run stopped after placing a copy and before its ledger row left a file that neither
// the manifest nor the ledger names. Kept, its folder and ordinal could be given to another
// patient (a resume with another order or selection) with the copy inside it: it goes, and
// the image it was made for is copied again. Its temporary twin, if any, then goes too.
void RemoveUnrecordedPlacedFiles(const std::filesystem::path& packageRoot,
                                 const std::vector<std::filesystem::path>& patientFolders,
                                 const VirtualDicomDirectoryManifest& manifest) {
    // The manifest must already hold the replayed ledger rows. A file named only by a row not yet
    // applied would otherwise look unrecorded and be deleted. Paths are compared as the entries
    // store them: relative to the package, with forward slashes.
    std::set<std::string> recorded;
    if (manifest.Entries) {
        for (const auto& entry : *manifest.Entries) {
            if (entry && entry->Dicom && !PT::Text::IsBlank(entry->Dicom->RelativePath)) {
                recorded.insert(*entry->Dicom->RelativePath);
            }
        }
    }
    for (const auto& folder : patientFolders) {
        // Collected first and removed only after the whole folder was listed, so a listing that
        // fails halfway deletes nothing.
        std::vector<std::filesystem::path> unrecorded;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (!it->is_regular_file(typeError)) continue;
            // Files under temporary names are left for RemoveTemporaries, which the resume calls
            // next.
            if (Platform::Storage::StorageName::IsTempName(it->path().filename().string())) continue;
            const std::string relative = std::filesystem::relative(it->path(), packageRoot, typeError).generic_string();
            // A file whose relative path cannot be worked out is kept.
            if (!typeError && !recorded.count(relative)) unrecorded.push_back(it->path());
        }
        // A folder that cannot be listed whole keeps everything: a file missed in it could be recorded.
        if (ec || unrecorded.empty()) continue;
        for (const auto& file : unrecorded) {
            std::error_code removeError;
            std::filesystem::remove(file, removeError);
            WriteSupportLine("stage=resume-unrecorded-file-removed path=" +
                             std::filesystem::relative(file, packageRoot, removeError).generic_string());
        }
        Platform::Storage::GroupedSync::FlushFolder(folder);
    }
}

} // namespace

ExportResultPtr ExportService::ExportPatientsAsDicomPackage(const PackageRunHost& host, const PatientList& patients,
                                                            const std::optional<std::vector<std::string>>& modalities,
                                                            bool includeOriginals, bool resumeExistingPackage,
                                                            bool includePatientInfoInOriginalFilenames,
                                                            bool includeDicomCompatibilityCopies) {
    // The core method takes these flags in another order, with resumeExistingPackage last. They
    // are all plain bools, so a swapped pair would compile without a word. No folder is passed, so
    // the host picks one; no bounds are passed, so no date filter applies; and the 0 turns off the
    // check for a run that processed nothing.
    return ExportPatientsAsDicomPackageCore(host, patients, modalities, includeOriginals,
                                            includePatientInfoInOriginalFilenames, includeDicomCompatibilityCopies,
                                            resumeExistingPackage, std::nullopt, std::nullopt, std::nullopt,
                                            std::string("selected-patients"), 0);
}

bool ExportService::ShouldExportCaptureDate(const TalWinRT::Img* img, std::optional<int64_t> utcStart,
                                            std::optional<int64_t> utcEnd) {
    // The filter works only with both bounds; with one missing, everything passes. Both ends are
    // included: for 100 to 200, the values 100 and 200 pass, 99 and 201 do not. A capture date of
    // 0 or less counts as unknown and is left out while the filter is on.
    if (!utcStart || !utcEnd) return true;
    if (!img || img->CaptureDate <= 0) return false;
    if (img->CaptureDate < *utcStart) return false;
    return img->CaptureDate <= *utcEnd;
}

ExportService::ImgList ExportService::GetImgsForDicomExportByPatientId(const PT::Guid& patientId) {
    return TalWinRT::ApiService::Instance()->LoadImgsAsync(patientId);
}

bool ExportService::ShouldExportModality(const TalWinRT::Img* img, const std::optional<std::vector<std::string>>& modalities) {
    if (!img) return false;
    // No list, or an empty one, lets each image through, the opposite of the plain export. With a
    // list, an image without a modality name is left out, and case does not matter.
    if (!modalities || modalities->empty()) return true;
    if (!img->ModalityName) return false;
    for (const auto& name : *modalities) {
        if (PT::Text::EqualsIgnoreCase(name, *img->ModalityName)) return true;
    }
    return false;
}

// Returns how many newly exported images may pass between two manifest writes: a quarter of the
// entries, but at least the interval. With an interval of 25, a package of 80 entries stays at 25
// and one of 400 waits for 100. Each flush writes the whole manifest, so the spacing grows with
// it; the ledger rows cover the images in between.
int32_t ExportService::ManifestFlushDue(const VirtualDicomDirectoryManifest& manifest) {
    const int32_t interval =
        manifest.ManifestFlushInterval >= 1 ? manifest.ManifestFlushInterval : DefaultPackageManifestFlushInterval;
    const auto entries = static_cast<int64_t>(manifest.Entries ? manifest.Entries->size() : 0);
    // Clamped while still 64 bits wide, so the cast cannot overflow.
    return static_cast<int32_t>(std::clamp<int64_t>(entries / 4, interval, INT32_MAX));
}

// Writes manifest and checkpoint from one summary, so the two agree. Callers must have synced the
// ledger first: the length taken below declares the rows up to that point as contained in this
// manifest, and a resume will not apply them again.
void ExportService::FlushPackageStateAsync(const std::optional<StorageFolder>& folder, VirtualDicomDirectoryManifest* manifest) {
    if (!folder || !manifest) return;
    if (manifest->ManifestFlushInterval < 1) manifest->ManifestFlushInterval = DefaultPackageManifestFlushInterval;
    if (Blank(manifest->SelectionMode)) manifest->SelectionMode = "selected-patients";
    if (!manifest->Ledger) manifest->Ledger = BuildLedgerSummaryAsync(folder);
    // Every row written so far is in the entries written now (rows go out before the
    // manifest that holds them), so a resume may take this manifest for all of them.
    struct stat ledger {};
    // A ledger that is missing or not a regular file gives 0, which makes the next resume read the
    // ledger whole.
    manifest->Ledger->ManifestLedgerLength =
        ::stat((folder->Path() / PackageLedgerFileName).c_str(), &ledger) == 0 && S_ISREG(ledger.st_mode)
            ? static_cast<uint64_t>(ledger.st_size)
            : 0;
    manifest->UpdatedAtLocal = DateTimeOffset::Now();
    static const std::vector<ManifestEntryPtr> none;
    const auto summary = BuildSummary(manifest->Entries ? &*manifest->Entries : &none);
    manifest->Summary = summary;
    ApplyCostEstimate(manifest);
    WriteJsonFileAsync(*folder, PackageManifestFileName, *manifest);
    auto checkpoint = BuildCheckpoint(*manifest, summary);
    WriteJsonFileAsync(*folder, PackageCheckpointFileName, checkpoint);
}

// The one path for both new and resumed packages. A missing destination or an unreadable manifest
// comes back as a status in the result, while errors thrown further on leave the method. The
// expected input count steers no export work: it goes into the support lines and into the test for
// an empty run at the end.
ExportResultPtr ExportService::ExportPatientsAsDicomPackageCore(
    const PackageRunHost& host, const PatientList& patients, const std::optional<std::vector<std::string>>& modalities,
    bool includeOriginals, bool includePatientInfoInOriginalFilenames, bool includeDicomCompatibilityCopies,
    bool resumeExistingPackage, const std::optional<StorageFolder>& selectedFolder, std::optional<int64_t> utcStart,
    std::optional<int64_t> utcEnd, const Text& selectionMode, int32_t expectedMaterializerInputCount) {
    const auto progress = [&](const std::string& text) {
        if (host.UpdateStatus) host.UpdateStatus(text);
    };
    auto result = std::make_shared<VirtualDicomDirectoryExportResult>();
    const std::string mode = resumeExistingPackage ? "resume" : "create";
    result->Mode = mode;
    result->SelectionMode = selectionMode;
    // The same rule as in ShouldExportCaptureDate: one bound alone filters nothing, and the result
    // then says so.
    result->DateFilterApplied = utcStart.has_value() && utcEnd.has_value();
    result->UtcStart = utcStart.value_or(0);
    result->UtcEnd = utcEnd.value_or(0);

    // A folder given by the caller wins; the picker is asked only without one.
    std::optional<StorageFolder> destination = selectedFolder;
    if (!destination && host.PickFolder) destination = host.PickFolder();
    if (!destination) {
        result->Status = "cancelled";
        return result;
    }

    const auto runStart = DateTimeOffset::Now();
    // One stamp serves both the run id and a new batch id, so the names of a fresh package and its
    // first run match.
    const std::string stamp = PT::Formats::Format(runStart, "yyyyMMdd'-'HHmmss");
    const std::string runId = "run-" + stamp;
    int32_t ledgerReplayCount = 0;

    ManifestPtr manifest;
    std::optional<StorageFolder> packageFolderHolder;
    bool mergedOriginals = includeOriginals;
    // Patient details in the names of originals have no meaning when no originals are written.
    bool mergedPatientInfo = includeOriginals && includePatientInfoInOriginalFilenames;
    bool mergedCopies = includeDicomCompatibilityCopies;
    if (resumeExistingPackage) {
        packageFolderHolder = destination;
        manifest = TryReadManifestAsync(destination);
        if (!manifest) {
            // Returned before the folder is changed in any way, so a wrongly chosen folder stays
            // as it was.
            result->Status = "failed";
            result->BatchFolderPath = destination->Path().string();
            result->ManifestPath = (destination->Path() / PackageManifestFileName).string();
            result->CheckpointPath = (destination->Path() / PackageCheckpointFileName).string();
            result->Error = "Selected folder does not contain a readable virtual DICOM package manifest.json.";
            return result;
        }
        // Comes before the replay and the merging below, which rely on the lists and the ledger
        // being present.
        NormalizeManifestForResume(manifest.get());
        if (Blank(manifest->BatchId)) manifest->BatchId = "vde-" + stamp;
        manifest->Status = "running";
        manifest->UpdatedAtLocal = runStart;
        // A resume can add to what the package holds but not take away. If the package was made
        // with originals and the new request leaves them out, they are still exported, so old and
        // new entries follow the same settings.
        mergedOriginals = includeOriginals || manifest->IncludeOriginals;
        mergedPatientInfo = mergedOriginals && (includePatientInfoInOriginalFilenames ||
                                                manifest->IncludePatientInfoInOriginalFilenames);
        mergedCopies = includeDicomCompatibilityCopies || manifest->IncludeDicomCompatibilityCopies;
        manifest->IncludeOriginals = mergedOriginals;
        manifest->IncludePatientInfoInOriginalFilenames = mergedPatientInfo;
        manifest->IncludeDicomCompatibilityCopies = mergedCopies;
        manifest->SelectedModalities = MergeSelectedModalities(manifest->SelectedModalities, modalities);
        // The removal of unrecorded files, the media allocator and the resume index all start from
        // the manifest's entries, so the replay has to be finished before them.
        ledgerReplayCount = ReplayLedgerEntriesAsync(packageFolderHolder, manifest.get());
        manifest->LedgerReplayAppliedCount = ledgerReplayCount;
    } else {
        const std::string batchId = "vde-" + stamp;
        // A unique name keeps a second export with the same stamp out of the first one's folder.
        packageFolderHolder =
            destination->CreateFolderAsync("dicom-export-" + batchId, CreationCollisionOption::GenerateUniqueName);
        manifest = CreateNewManifest(batchId, runStart, mergedOriginals, mergedPatientInfo, mergedCopies, modalities);
    }
    const StorageFolder packageFolder = *packageFolderHolder;
    const std::string batchId = manifest->BatchId.value_or("");
    if (!Blank(selectionMode)) manifest->SelectionMode = selectionMode;

    const StorageFolder dicomFolder = OpenOrCreate(packageFolder, DicomDirPackageRootFolderName);
    // A run stopped while copies waited for their names left them in the DICOM folder under
    // temporary names that nothing in the package refers to; one that is also a file of the
    // patient folders (a crash mid-placement) stays.
    if (resumeExistingPackage) {
        std::vector<std::filesystem::path> patientFolders;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dicomFolder.Path(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code typeError;
            // Patient folders are told by a leading P, in either case. Other entries of the DICOM
            // folder are not searched for placed files.
            if (!name.empty() && (name[0] == 'P' || name[0] == 'p') && it->is_directory(typeError))
                patientFolders.push_back(it->path());
        }
        // Unlisted, any folder may hold the placed name: nothing is removed then. A folder
        // that stays unreadable keeps the temporaries at every resume, so it is named (the
        // package's own P and S names, nothing of the patient).
        std::optional<std::filesystem::path> unreadable;
        if (ec) {
            unreadable = dicomFolder.Path();
        } else {
            // Order matters: a temporary that is also a placed file is kept by the next call, so
            // an unrecorded placed file has to go first for its temporary twin to go as well.
            RemoveUnrecordedPlacedFiles(packageFolder.Path(), patientFolders, *manifest);
            unreadable = Platform::Storage::FlushedCopy::RemoveTemporaries(dicomFolder.Path(), patientFolders);
        }
        if (unreadable) {
            const auto relative = unreadable->lexically_relative(packageFolder.Path());
            WriteSupportLine("stage=resume-temporaries-kept batchId=" + batchId + " detail=folder-cannot-be-read folder=" +
                             (relative.empty() ? unreadable->filename() : relative).generic_string());
        }
    }
    std::optional<StorageFolder> originalsFolder;
    std::optional<StorageFolder> compatibilityFolder;
    if (mergedOriginals || manifest->IncludeOriginals) originalsFolder = OpenOrCreate(packageFolder, "originals");
    if (mergedCopies || manifest->IncludeDicomCompatibilityCopies)
        compatibilityFolder = OpenOrCreate(packageFolder, DicomCompatibilityFolderName);

    const StorageFile ledgerFile = CreateLedgerFileAsync(packageFolder);
    // A resume has just counted the ledger while replaying it.
    if (!resumeExistingPackage) manifest->Ledger = BuildLedgerSummaryAsync(packageFolderHolder);
    // Created only now, so that it is built from a manifest that includes the replayed entries.
    auto allocator = VirtualDicomPackageMediaAllocator::Create(manifest.get());

    auto run = std::make_shared<VirtualDicomDirectoryRunSummary>();
    run->RunId = runId;
    run->Mode = mode;
    run->Status = "running";
    run->StartedAtLocal = runStart;
    run->IncludeOriginals = mergedOriginals;
    run->IncludePatientInfoInOriginalFilenames = mergedPatientInfo;
    run->IncludeDicomCompatibilityCopies = mergedCopies;
    run->LedgerReplayAppliedCount = ledgerReplayCount;
    std::vector<std::string> requested;
    if (modalities) {
        for (const auto& name : *modalities) {
            if (!PT::Text::IsBlank(name)) requested.push_back(name);
        }
    }
    run->SelectedModalities = std::move(requested);
    run->LastLedgerSequence = manifest->Ledger ? manifest->Ledger->LastSequence : 0;
    manifest->ActiveRunId = runId;
    if (!manifest->RunHistory) manifest->RunHistory = std::vector<RunSummaryPtr>();
    // The history shares this object with the code below, so counts and status set later appear in
    // each manifest written from here on.
    manifest->RunHistory->push_back(run);

    const std::string destinationPath = packageFolder.Path().string();
    WriteSupportLine("stage=started batchId=" + batchId + " runId=" + runId + " mode=" + mode +
                     " includeOriginals=" + Flag(mergedOriginals) + " originalPatientInfoFilenames=" +
                     Flag(mergedPatientInfo) + " dicomCompatibilityCopies=" + Flag(mergedCopies) +
                     " materializerInputs=" + std::to_string(expectedMaterializerInputCount) +
                     " manifestFlushInterval=" + std::to_string(manifest->ManifestFlushInterval) +
                     " ledgerReplayApplied=" + std::to_string(ledgerReplayCount) + " destination=" + destinationPath);

    result->BatchId = batchId;
    result->RunId = runId;
    result->BatchFolderPath = destinationPath;
    result->ManifestPath = (packageFolder.Path() / PackageManifestFileName).string();
    result->CheckpointPath = (packageFolder.Path() / PackageCheckpointFileName).string();
    result->LedgerPath = ledgerFile.Path().string();
    result->ManifestFlushInterval = manifest->ManifestFlushInterval;
    result->LedgerReplayAppliedCount = ledgerReplayCount;
    result->IncludePatientInfoInOriginalFilenames = mergedPatientInfo;
    result->IncludeDicomCompatibilityCopies = mergedCopies;

    // Stays empty for a new package, and its presence is what the loop tests to know whether
    // lookups make sense. It has to follow the replay and be kept in step with the manifest's
    // entries afterwards.
    std::optional<VirtualDicomDirectoryManifestEntryIndex> resumeIndex;
    if (resumeExistingPackage) resumeIndex = BuildManifestEntryIndex(manifest.get());

    const auto bridge = IDicomExportBridge::Current();
    int32_t patientNumber = 0;
    const auto patientCount = static_cast<int32_t>(patients.size());
    // An entry reused as it stands gets no ledger row: the package already holds it, and
    // what this run notes on it (run id, reuse time) reaches the manifest at the next flush;
    // lost with a crash, it only means the next resume checks that file again. A reuse that
    // learnt something (a file stamped anew, a compatibility copy) is written like new work,
    // but synced and flushed with the next new work or at the end, not on its own.
    int32_t sinceFlush = 0;
    int32_t unsyncedRows = 0;
    int32_t unsyncedWork = 0;
    auto lastSync = std::chrono::steady_clock::now();
    // The names of new package files reach the disk with their folders, once a batch, just
    // before the ledger rows that name them: a row on disk never names a file that a lost
    // power could take away.
    std::set<std::filesystem::path> unflushedFolders;
    const auto syncLedger = [&] {
        for (const auto& folder : unflushedFolders) Platform::Storage::GroupedSync::FlushFolder(folder);
        unflushedFolders.clear();
        // Without new rows there is nothing to sync, and the time of the last sync is left as it
        // was.
        if (unsyncedRows == 0) return;
        SyncLedgerFileAsync(ledgerFile);
        unsyncedRows = 0;
        unsyncedWork = 0;
        lastSync = std::chrono::steady_clock::now();
    };
    // A new package is written out at once. A resume writes its state before it first
    // changes the package, or at the end: until then the files are those its manifest
    // describes, so a resume that reuses every entry writes the manifest once.
    bool stateFlushed = false;
    const auto flushState = [&] {
        // The manifest states how much of the ledger it contains, so those rows must be on disk
        // before it is.
        syncLedger();
        FlushPackageStateAsync(packageFolder, manifest.get());
        stateFlushed = true;
    };
    if (!resumeExistingPackage) flushState();
    const auto pool = Platform::Runtime::ThreadPool::Default();
    for (const auto& given : patients) {
        patientNumber += 1;
        auto patient = bridge->TryHydratePatientAsync(given, std::string("DicomDirectoryExport"),
                                                      std::string("patient-metadata-error"));
        // The patient number has been raised already, so the progress text still counts up to the
        // full number when a patient is passed over.
        if (!patient || patient->Id().IsEmpty()) continue;
        progress(fmt::format("Exporting DICOM package patient {}/{}", patientNumber, patientCount));
        const ImgList images = GetImgsForDicomExportByPatientId(patient->Id());
        // The images that will be exported are prepared on the pool a few ahead of the one
        // being written; the filters and, in a resume, the lookup among the package's entries
        // decide first (an image with an entry is prepared at its turn, when its reuse fails).
        // Each preparation gets its own copy of the patient, which hydrating may complete.
        // An image's own record is touched again only once its preparation has ended.
        PreparedAhead ahead(*pool, images.size());
        // The entries used for lookup are built when first needed and then kept, because an image
        // may be looked up once while preparing ahead and again at its turn. In a new package the
        // list is empty, so baseEntry may be called only when there is a resume index.
        std::vector<ManifestEntryPtr> baseEntries(resumeIndex ? images.size() : 0);
        const auto baseEntry = [&](size_t index) -> const ManifestEntryPtr& {
            if (!baseEntries[index]) baseEntries[index] = BuildBaseManifestEntry(patient.get(), images[index].get());
            return baseEntries[index];
        };
        size_t aheadCursor = 0;
        const auto prepareAhead = [&](size_t from) {
            // The cursor does not move back, so an image is considered once and not after its turn
            // has come. With ten images to export, 0 to 3 are scheduled at the start; taking 0
            // frees a place, and image 4 is scheduled before 0 is written.
            aheadCursor = std::max(aheadCursor, from);
            while (ahead.Pending() < PreparedAheadCount && aheadCursor < images.size()) {
                const size_t index = aheadCursor++;
                const auto& candidate = images[index];
                if (!ShouldExportModality(candidate.get(), modalities) ||
                    !ShouldExportCaptureDate(candidate.get(), utcStart, utcEnd))
                    continue;
                if (resumeIndex && FindExistingEntry(&*resumeIndex, baseEntry(index).get())) continue;
                auto own = std::make_shared<TalWinRT::Patient>(*patient);
                // The job captures by value and so owns all it uses, including the folder path
                // whose address it passes on. It may run on another thread while the loop moves
                // on.
                ahead.Schedule(index, [own, candidate, copyFolder = dicomFolder.Path()] {
                    return PrepareImageForPackageEntryAsync(own, candidate, &copyFolder);
                });
            }
        };
        prepareAhead(0);
        int32_t imageNumber = 0;
        for (size_t index = 0; index < images.size(); ++index) {
            const auto& img = images[index];
            imageNumber += 1;
            // Taken before the filters and before more work is scheduled, since taking lowers the
            // number pending and makes room for the next image. An image that was not scheduled
            // gives nothing here.
            std::optional<PreparedPackageImage> prepared = ahead.Take(index);
            prepareAhead(index + 1);
            if (!ShouldExportModality(img.get(), modalities)) continue;
            if (!ShouldExportCaptureDate(img.get(), utcStart, utcEnd)) {
                // Images left out by date are counted and reported; those left out by modality are
                // not.
                run->DateFilteredImageSkippedCount += 1;
                continue;
            }
            progress(fmt::format("Exporting DICOM package patient {}/{}: image {}/{}", patientNumber, patientCount,
                                 imageNumber, images.size()));
            // Only a resume has entries to look the image up among; the entry itself is built
            // with the export.
            ManifestEntryPtr existing = resumeIndex ? FindExistingEntry(&*resumeIndex, baseEntry(index).get()) : nullptr;
            ManifestEntryPtr entry;
            bool reused = false;
            bool needsRow = true;
            // Copied now, because a successful reuse may write new stamps into this same entry.
            // The comparison below needs the old ones.
            const Text dicomStamp = existing && existing->Dicom ? existing->Dicom->FileStamp : std::nullopt;
            const Text originalStamp = existing && existing->Original ? existing->Original->FileStamp : std::nullopt;
            // A reuse with compatibility copies may write one, so the state goes out first.
            if (existing && mergedCopies && !stateFlushed) flushState();
            if (existing && TryMarkExistingEntryReusedAsync(packageFolder, existing, mergedOriginals, mergedPatientInfo,
                                                            mergedCopies, compatibilityFolder, runId)) {
                entry = existing;
                reused = true;
                run->ReusedDicomCount += 1;
                // A row is due when the reuse changed something worth keeping after a crash: a new
                // stamp on either file, or a compatibility copy, which is assumed whenever copies
                // are requested.
                needsRow = mergedCopies || entry->Dicom->FileStamp != dicomStamp ||
                           (entry->Original ? entry->Original->FileStamp : std::nullopt) != originalStamp;
            } else {
                // First change to a resumed package: the replayed state goes to disk before any
                // new file does.
                if (!stateFlushed) flushState();
                // Attempts are carried over from the entry being replaced. One with 2 attempts
                // behind it yields an entry with 3, and its retry count goes up by one; a first
                // export has 1 attempt and 0 retries.
                const int32_t priorAttempts = existing ? existing->RunAttempts : 0;
                entry = ExportImageAsDicomPackageEntryAsync(patient, img, packageFolder, dicomFolder, originalsFolder,
                                                            compatibilityFolder, &allocator, mergedOriginals,
                                                            mergedPatientInfo, mergedCopies, existing,
                                                            &unflushedFolders, prepared ? &*prepared : nullptr,
                                                            pool.get());
                entry->RunAttempts = priorAttempts + 1;
                entry->AttemptCount = priorAttempts + 1;
                entry->LastRunId = runId;
                entry->LastRunAction = existing ? "retried" : "exported";
                if (existing) {
                    // Anything short of exported counts as a failed retry, including an entry that
                    // ends up skipped.
                    const char* disposition = Is(entry->Status, "exported") ? "retry-exported" : "retry-failed";
                    entry->LastRunDisposition = disposition;
                    entry->Disposition = disposition;
                } else {
                    entry->LastRunDisposition = entry->Disposition;
                }
                entry->RetryCount = existing ? existing->RetryCount + 1 : 0;
                entry->LastUpdatedAtLocal = DateTimeOffset::Now();
                // Manifest, index and allocator each keep their own hold on the entries, so all
                // are told of the change. The allocator forgets the old entry before it learns the
                // new one, and it remembers only entries that were exported.
                ReplaceOrAddManifestEntry(manifest.get(), existing, entry);
                if (resumeIndex) resumeIndex->Replace(existing, entry);
                if (existing) allocator.ForgetExportedEntry(existing);
                if (Is(entry->Status, "exported")) {
                    run->ExportedDicomCount += 1;
                    allocator.RememberExportedEntry(entry);
                }
                if (existing) {
                    run->RetriedCount += 1;
                    if (Is(entry->Status, "exported")) run->RetrySucceededCount += 1;
                    else run->RetryFailedCount += 1;
                }
            }
            // From here on reused and exported entries are treated alike. A reused entry with an
            // original therefore raises the count of originals, although it did not raise the
            // count of exported DICOM files.
            run->ProcessedCount += 1;
            run->LastImageId = entry->ImageId;
            if (entry->Original && Is(entry->Original->Status, "exported")) run->ExportedOriginalCount += 1;
            if (entry->CompatibilityCopy && Is(entry->CompatibilityCopy->Status, "exported"))
                run->ExportedCompatibilityDicomCopyCount += 1;
            if (Is(entry->Status, "failed")) run->FailedCount += 1;
            if (Is(entry->Status, "skipped")) run->SkippedCount += 1;
            if (IsDuplicateSopConflictEntry(entry.get())) run->DuplicateSopConflictCount += 1;
            if (needsRow) {
                // Written after the counters, so the run passed along already includes this entry.
                // The row is made durable later, by syncLedger, together with others.
                AppendLedgerRecordAsync(ledgerFile, manifest.get(), mode, entry.get(), run.get(), false);
                unsyncedRows += 1;
            }
            if (!reused) {
                unsyncedWork += 1;
                sinceFlush += 1;
            }
            if (sinceFlush >= ManifestFlushDue(*manifest)) {
                flushState();
                // Reset here and not in flushState, whose earlier calls happen before the first
                // export of the run.
                sinceFlush = 0;
            } else if (unsyncedWork > 0) {
                const auto unsyncedFor = std::chrono::steady_clock::now() - lastSync;
                // Many rows in a short time wait for the minimum interval, so a fast run does not
                // sync at each image; a slow run syncs on time alone, even for a single row. The
                // test runs when an image is finished, not on a timer.
                if ((unsyncedWork >= LedgerSyncRowInterval && unsyncedFor >= LedgerSyncMinimumInterval) ||
                    unsyncedFor >= LedgerSyncTimeInterval)
                    syncLedger();
            }
        }
    }

    // Picks up what the loop left behind, including rows for reuses, which do not cause a sync
    // themselves. It must come before the last manifest write.
    syncLedger();

    const size_t entryCount = manifest->Entries ? manifest->Entries->size() : 0;
    Text emptyMessage;
    // Applies only when the caller announced inputs, and only if the package has no entries at
    // all. A resume that finds nothing new in a filled package is not treated as empty.
    if (expectedMaterializerInputCount >= 1 && run->ProcessedCount == 0 && entryCount == 0) {
        emptyMessage = "DICOM export had " + std::to_string(expectedMaterializerInputCount) +
                       " patient materializer inputs, but no image entries were processed. The package was marked "
                       "failed to preserve the empty-materialization evidence.";
        run->Error = emptyMessage;
        WriteSupportLine("stage=materializer-empty-after-inputs batchId=" + batchId + " runId=" + runId +
                         " selectionMode=" + selectionMode.value_or("") +
                         " materializerInputs=" + std::to_string(expectedMaterializerInputCount) +
                         " processed=" + std::to_string(run->ProcessedCount) + " entries=" + std::to_string(entryCount) +
                         " destination=" + destinationPath);
    }

    const auto anyEntry = [&](auto&& predicate) {
        if (!manifest->Entries) return false;
        for (const auto& e : *manifest->Entries) {
            if (e && predicate(*e)) return true;
        }
        return false;
    };
    // The worst finding decides: an empty run, then failed entries, then missing compatibility
    // copies. The entries of the whole package are looked at, not just this run's, so an old
    // failure that was not retried keeps the package at completed-with-errors.
    std::string status = "completed";
    if (emptyMessage) {
        status = "failed";
    } else if (anyEntry([](const auto& e) { return Is(e.Status, "failed"); })) {
        status = "completed-with-errors";
    } else if (manifest->IncludeDicomCompatibilityCopies && anyEntry([](const auto& e) {
                   return Is(e.Status, "exported") && !(e.CompatibilityCopy && Is(e.CompatibilityCopy->Status, "exported"));
               })) {
        status = "completed-with-limitations";
    }
    manifest->Status = status;
    manifest->CompletedAtLocal = DateTimeOffset::Now();
    manifest->UpdatedAtLocal = manifest->CompletedAtLocal;
    manifest->Summary = BuildSummary(manifest->Entries ? &*manifest->Entries : nullptr);
    ApplyCostEstimate(manifest.get());

    TryWriteDicomDirAsync(packageFolder, manifest.get());
    // Lowers only a full success; a status that already reports a problem is kept.
    if (Is(manifest->Status, "completed") && Is(manifest->DicomDirStatus, "failed"))
        manifest->Status = "completed-with-limitations";
    // Taken over after the DICOMDIR has had its say, so the run and the package end with the same
    // status.
    run->CompletedAtLocal = manifest->CompletedAtLocal;
    run->Status = manifest->Status;
    TryWritePackageReadmeAsync(packageFolder, manifest.get());
    // The last write, as it has to hold the final status, the DICOMDIR fields and the finished run
    // from the history.
    FlushPackageStateAsync(packageFolder, manifest.get());

    const auto summary = manifest->Summary.value_or(VirtualDicomDirectoryManifestSummary{});
    auto& r = *result;
    r.Status = manifest->Status;
    // Two kinds of figures meet here. Counts of work come from this run: a resume that reuses 90
    // images and exports 10 reports 10 exported and 90 reused. Totals, bytes and unique files come
    // from the summary of the whole package.
    r.TotalEntries = summary.TotalEntries;
    r.ExportedDicomCount = run->ExportedDicomCount;
    r.ReusedDicomCount = run->ReusedDicomCount;
    r.ExportedOriginalCount = run->ExportedOriginalCount;
    r.ExportedCompatibilityDicomCopyCount = run->ExportedCompatibilityDicomCopyCount;
    r.FailedCount = run->FailedCount;
    r.SkippedCount = run->SkippedCount;
    r.DuplicateSopConflictCount = run->DuplicateSopConflictCount;
    r.DateFilteredImageSkippedCount = run->DateFilteredImageSkippedCount;
    r.PackageBytesWritten = summary.PackageBytesWritten;
    r.PackageDicomBytesWritten = summary.PackageDicomBytesWritten;
    r.PackageOriginalBytesWritten = summary.PackageOriginalBytesWritten;
    r.PackageCompatibilityDicomBytesWritten = summary.PackageCompatibilityDicomBytesWritten;
    r.UniquePackageFileCount = summary.UniquePackageFileCount;
    r.UniqueDicomFileCount = summary.UniqueDicomFileCount;
    r.UniqueOriginalFileCount = summary.UniqueOriginalFileCount;
    r.UniqueCompatibilityDicomCopyFileCount = summary.UniqueCompatibilityDicomCopyFileCount;
    r.SourceBytesRead = summary.SourceBytesRead;
    r.MaterializationFailureDetailCount = summary.MaterializationFailureDetailCount;
    r.NativeDicomPassThroughCount = summary.NativeDicomPassThroughCount;
    r.ConvertedToDicomCount = summary.ConvertedToDicomCount;
    // Uses the manifest's estimate, which was last applied in the final flush.
    ApplyCostEstimateToResult(result.get(), manifest.get());
    r.DicomDirStatus = manifest->DicomDirStatus;
    r.DicomDirDetail = manifest->DicomDirDetail;
    r.DicomDirReferencedFileCount = manifest->DicomDirReferencedFileCount;
    r.DicomDirFileLength = manifest->DicomDirFileLength;
    r.IncludePatientInfoInOriginalFilenames = manifest->IncludePatientInfoInOriginalFilenames;
    r.IncludeDicomCompatibilityCopies = manifest->IncludeDicomCompatibilityCopies;
    // Stays absent unless the run was empty; failures of single images show in the status and the
    // counts instead.
    r.Error = emptyMessage;

    std::string line = "stage=completed batchId=" + batchId + " runId=" + runId + " mode=" + mode +
                       " selectionMode=" + r.SelectionMode.value_or("") + " status=" + r.Status.value_or("") +
                       " originalPatientInfoFilenames=" + Flag(r.IncludePatientInfoInOriginalFilenames) +
                       " dicomCompatibilityCopies=" + Flag(r.IncludeDicomCompatibilityCopies) +
                       " materializerInputs=" + std::to_string(expectedMaterializerInputCount);
    // The order of this table is the order in the support line, and each name brings its own
    // leading space and equals sign.
    const std::pair<const char*, uint64_t> counts[] = {
        {" exportedDicom=", r.ExportedDicomCount},
        {" reusedDicom=", r.ReusedDicomCount},
        {" exportedOriginals=", r.ExportedOriginalCount},
        {" exportedCompatibilityDicomCopies=", r.ExportedCompatibilityDicomCopyCount},
        {" failed=", r.FailedCount},
        {" skipped=", r.SkippedCount},
        {" dateFilteredSkipped=", r.DateFilteredImageSkippedCount},
        {" duplicateSopConflicts=", r.DuplicateSopConflictCount},
        {" packageBytesWritten=", r.PackageBytesWritten},
        {" packageDicomBytesWritten=", r.PackageDicomBytesWritten},
        {" packageOriginalBytesWritten=", r.PackageOriginalBytesWritten},
        {" packageCompatibilityDicomBytesWritten=", r.PackageCompatibilityDicomBytesWritten},
        {" uniquePackageFiles=", r.UniquePackageFileCount},
        {" sourceBytesRead=", r.SourceBytesRead},
        {" nativeDicomPassThrough=", r.NativeDicomPassThroughCount},
        {" convertedToDicom=", r.ConvertedToDicomCount},
        {" materializationFailureDetails=", r.MaterializationFailureDetailCount},
    };
    for (const auto& [key, value] : counts) line += key + std::to_string(value);
    line += " dicomDirStatus=" + r.DicomDirStatus.value_or("");
    line += " dicomDirReferencedFiles=" + std::to_string(r.DicomDirReferencedFileCount);
    line += " internalAzureCostUsd=" + FormatMoneyInvariant(r.EstimatedInternalAzureCostUsd);
    line += " customerChargeUsd=" + FormatMoneyInvariant(r.EstimatedCustomerChargeUsd);
    line += " costPolicyVersion=" + r.CostPolicyVersion.value_or("");
    line += " costEstimateMode=" + r.CostEstimateMode.value_or("");
    line += " manifestFlushInterval=" + std::to_string(r.ManifestFlushInterval);
    line += " ledgerReplayApplied=" + std::to_string(r.LedgerReplayAppliedCount);
    line += " destination=" + destinationPath;
    WriteSupportLine(line);

    SendDicomExportCostSlackAlert(result.get());
    // Empty text clears the progress shown for the last image.
    progress("");
    return result;
}

} // namespace Dicomhub::Export
