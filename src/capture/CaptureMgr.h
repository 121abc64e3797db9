#pragma once

#include "appcore/AppValue.h"
#include "cloud/rendering/IRenderingSvc.h"
#include "dicomhub/repository/LocalDicomRepositoryReceivePreflightResult.h"
#include "extraction/MetadataRecord.h"
#include "platform/runtime/Guid.h"
#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFileQueryResult.h"
#include "platform/storage/StorageFolder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace TalWinRT {

// The capture pipeline: what reaches the workstation (inbox files, camera results,
// photos and picked files) on its way to the image store. A static class; its operations
// block and may be called from any thread.
class CaptureMgr {
public:
    CaptureMgr() = delete;

    // The inbox root, looked up once and kept for the process.
    static inline AppValue<std::optional<std::filesystem::path>> mWatchFolder;

    // A ".nikon" or ".canon" working file: a camera result goes to the camera manager,
    // any other device's file is deleted; a file with an "error" or "debug" part stays.
    static void ProcessNewCameraCmdAsync(const std::filesystem::path& newCameraCmdFile);

    // A photo from the computer's camera, handed to the new-image handling; nothing on
    // cancel. Failures of the dialog or the import reach the caller.
    static void GetPhotoFromCameraAsync();
    // A file the user picks: a copy of it goes to the print-file processing (".prn") or
    // the new-image handling; the picked file itself is only read.
    static void GetPhotoFromFileAsync();

    // Where photos and picked files are handed: the new-image handling and the print-file
    // processing, each taking over the file it is given.
    struct ImportRoutes {
        std::function<void(const std::filesystem::path&)> NewImage;
        std::function<void(const std::filesystem::path&)> PrintFile;
    };
    static void SetImportRoutes(ImportRoutes routes);
    static ImportRoutes CurrentImportRoutes();

    // ---- Inbox watcher and working-folder pass

    using StorageFile = Platform::Storage::StorageFile;
    using StorageFolder = Platform::Storage::StorageFolder;
    using WallTime = std::chrono::system_clock::time_point;

    // The file types both queries list.
    static const std::vector<std::string>& PipelineFileTypeFilter();

    // Eye preset for new images: 0 left (OS), 1 none, 2 right (OD).
    static inline std::atomic<double> presetEye{1.0};
    static inline AppValue<std::string> mTempFileNameRoot;

    static inline std::atomic<bool> isWatcherWorking{false};

    // The worker mark: a count of holders (a working-folder pass, a processor that works
    // through a multi-page file, an accepted retained DICOM). Taken with a guard, so it is
    // released on every way out.
    class WorkerMark {
    public:
        WorkerMark();
        ~WorkerMark();
        WorkerMark(const WorkerMark&) = delete;
        WorkerMark& operator=(const WorkerMark&) = delete;

    private:
        friend class CaptureMgr;
        struct Adopt {};
        explicit WorkerMark(Adopt) {}
    };
    static bool IsWorkerWorking() { return sWorkerHolders.load() > 0; }
    // Drops every holder and the pass asked for: a fresh process, for tests. The pipeline
    // itself never clears a mark that another holds.
    static void ClearWorkerWorking();
    static bool IsWatchingFolder();
    static bool IsWorkingQueryActive();

    // Starts the watcher on the inbox; runs a whole working-folder pass first, so call it
    // from the pool.
    static void WatchFolder(bool startWatching);
    static void StopWatchingFolderAsync();
    static void RefreshWatchProcess();
    static void WatchFolderContentsChanged();
    // The autosave switch changed: the inbox is watched again as deep as it now asks.
    static void AutoSaveSwitched();
    // The status line's count of the files that wait in device folders while autosave is off.
    static std::string DeviceFolderWaitingText(size_t waiting);
    // Intake passes started in the background and not yet ended.
    static int BackgroundRunsInFlight() { return sBackgroundRuns.load(); }
    // Registers the watcher with the settings.
    static void RegisterInboxWatcher();

    // One intake pass over the inbox (at most 20 files), then one working-folder pass and a
    // restart of the watcher.
    static void PreProcessWatchFolder();
    // The working-copy name of an inbox file (N its name, P its folder's name, G the name of
    // that folder's parent, both as found; empty when absent).
    static std::string BuildWorkingFileName(const std::string& fileName, const std::string& parentName,
                                            const std::optional<std::string>& grandParentName);
    // The word after the last "device" part of the name, upper-cased; "" when none.
    static std::string DeviceWord(const std::string& fileName);

    static void ProcessExtensionlessFiles();
    // True for a file in the inbox's camera command folder: the companion camera program
    // consumes what is written there, so neither the intake nor the extensionless pass
    // touches it.
    static bool IsInCameraCommandFolder(const std::filesystem::path& file);
    static bool IsInAllowedExtensionlessFolderAsync(const std::optional<StorageFolder>& folder);
    // The marker written at the inbox's root to wake a network share: the program's own file,
    // which no intake rule takes (an inbox under a Heidelberg folder would make it a DICOM).
    static constexpr const char* kInboxRefreshMarker = "refresh";
    static bool IsOwnInboxMarker(const std::filesystem::path& file);

    // Working-file origin map: display name of a working copy -> inbox folder it came from.
    static void TrackWorkingFileOrigin(const std::optional<StorageFile>& workingFile,
                                       const std::string& requestedFileName, const std::string& originFolderPath);
    static void TrackWorkingFileRename(const std::string& previousOriginKey,
                                       const std::optional<StorageFile>& workingFile);
    static std::optional<std::string> GetWorkingFolderOriginPath(const std::string& workingFileOriginKey);
    static void RemoveFromWorkingFolderOrigins(const std::string& workingFilePath);
    static size_t WorkingFolderOriginCount();
    static void ClearWorkingFolderOrigins();

    static void ProcessWorkingFolder();
    static void WorkingFolderContentsChanged();
    // Asks for a working-folder pass after span on the application's clock, for files that
    // wait (a paused print file, an image waiting for its sidecar) and raise no event when
    // their wait ends. One wake stands for every later one; a stop of the watcher drops it.
    static void WakeWorkingPassAfter(std::chrono::milliseconds span);
    // With autosave, an image of a kind that comes with a sidecar waits this long after the
    // pass first met it for a sidecar that arrives a pass late (a batch boundary, a device
    // that writes it last), then goes on alone; a sidecar whose image does not come within
    // it is set aside as "ORPHAN_" + name + ".err" with one support-log line.
    static constexpr std::chrono::seconds SidecarWait{20};
    // A working file whose import the disk refused (its copy into "imginbox" or its
    // record could not be written) stays as it is and is not taken again before
    // IntakeRetryPause has passed; the pass is woken then.
    static void DeferWorkingFile(const StorageFile& file);
    // The same for a file the import could not take yet, wherever it is: a camera photo or a
    // picked file's copy waits outside the working folder, where no pass looks, so it is moved
    // into that folder first (under a free name) and deferred there. Raises when the file
    // cannot be moved: nothing will take it again, and the caller must say so.
    static void KeepForALaterPass(const StorageFile& file);
    // At start: camera photos and picked files' copies that an earlier process left in the
    // temporary folder (it ended between the shot and the import's record) are moved into
    // the working folder, where the pass takes them in; none is deleted.
    static void TakeInLeftPhotos(const std::filesystem::path& workingFolder);
    // A working file that became image id but would not go afterwards: while it is as it was
    // imported (asImported: its size and time then, when they could be read) no pass imports
    // it again; each pass tries its delete once more, and the image's journal is done once it
    // is gone. A file changed since is a new one.
    static void KeepImportedWorkingFile(const StorageFile& file, const Platform::Runtime::Guid& id,
                                        const std::optional<Platform::Storage::BasicProperties>& asImported);

    // Where the working-folder pass hands each kind of file. Empty routes leave the file
    // where it is (the import of that kind is not available in this build).
    using Metadata = std::optional<IndexedMetadataRecord>;
    struct ProcessorRoutes {
        std::function<void(const StorageFile&)> Prn;
        std::function<void(const StorageFile&)> CameraCmd; // default: ProcessNewCameraCmdAsync
        std::function<void(const StorageFile&, const Metadata&)> Pdf;
        std::function<void(const StorageFile&, const Metadata&)> Img;
        std::function<void(const StorageFile&, const Metadata&)> Tif;
        std::function<void(const StorageFile&)> Dicom;
        std::function<Metadata(const StorageFile&)> Xml;
        std::function<Metadata(const StorageFile&)> OptopolXml;
        std::function<Metadata(const StorageFile&)> ImageInfo;
    };
    static void SetProcessorRoutes(ProcessorRoutes routes);

    // What the pipeline asks of the image store and the shell. Each has a working default
    // where the tree provides one; tests replace them.
    struct PipelineServices {
        std::function<bool()> LogoutIfUnauthenticated;
        std::function<std::optional<StorageFolder>()> GetWatchFolder;
        std::function<void()> SyncImgUploads;
        // With "retry uploads" off: records what an earlier run sent and sends nothing again.
        std::function<void()> SettleImgUploads;
        std::function<bool()> IsBackgroundTransferUploading;
        std::function<void(const StorageFile&, const std::optional<StorageFolder>&)> ExportPassThrough;
        std::function<void(bool active, const std::string& text, bool timeout)> UpdateLiveTower;
        std::function<std::string()> BackgroundUploadDiagnosticSummary;
        std::function<void(const std::string& content, const std::string& title)> ShowDialog;
        // Runs fn on the pool after span on the application's clock.
        std::function<void(std::chrono::milliseconds span, std::function<void()> fn)> RunLater;
        // Called before each copy and delete of the intake ("copy", "delete"); a throw
        // stands for the platform's failure. Empty in the field.
        std::function<void(const std::string& operation, const StorageFile& file)> BeforeIntakeStep;
    };
    static void SetPipelineServices(PipelineServices services);
    static PipelineServices DefaultPipelineServices();

    // An inbox file whose copy, delete or open failed is not tried again before this.
    static constexpr std::chrono::seconds IntakeRetryPause{60};
    // Forgets the intake's failed and half-taken files and a stop of the watcher (a fresh process).
    static void ResetIntakeMemory();

    // ---- Recovery of a road cut short

    // Finishes or undoes what a process that ended mid-step left, from the small journals
    // the intake and the new-image handling keep in the working folder: an inbox file
    // already copied into "working" is deleted rather than copied twice; a working file
    // whose image already has its unsaved record is deleted rather than imported twice; an
    // image whose source is gone and that has no record gets one rebuilt from its HD file,
    // so that it shows among the unsaved images. First it removes the temporary files of
    // record writes an earlier process left in "unsaved". Runs once per process, before the
    // first start of the watcher; never raises.
    static void RecoverInterruptedRoadAsync();
    // Whether RecoverInterruptedRoadAsync has run in this process; false again makes the
    // next watcher start run it (a fresh process, for tests).
    static void ResetRoadRecovery();
    // While the recovery runs on another thread, waits for its end: a pass that took a file
    // meanwhile could import one whose journal it is still settling, or write its processing
    // mark over the one it has yet to read. Returns true at once when none runs. The wait is
    // bounded (RoadRecoveryWaitBound): a recovery that blocks (an inbox share that hangs)
    // must not hold every thread of the pool. Past the bound it returns false, the pass
    // leaves, and passAgain runs on the pool once the recovery has ended (once, however many
    // passes asked).
    static bool WaitForRoadRecovery(void (*passAgain)());
    static inline std::atomic<std::chrono::milliseconds::rep> RoadRecoveryWaitBoundMs{2000};
    // Threads waiting so for the recovery's end (for tests).
    static int RoadRecoveryWaiters();
    // Called at each step of the road with its name ("intake-copied", "import-flushed",
    // "imginbox-copied", "record-written", "working-deleted"), and as the recovery begins
    // ("recovery-begun"); tests end the process there to stand for a crash. Empty in the field.
    static inline std::function<void(const char* step)> RoadStepHookForTesting;
    // Called by a working pass once it holds the worker, before it lists the folder (tests).
    static inline std::function<void()> WorkingPassListsHookForTesting;

    // ---- Print files and sidecars

    // A working ".PRN" file, consumed by the name it carries: a spooler or send notice is
    // renamed under mTempFileNameRoot (and deleted with autosave off), an error or debug
    // notice only deleted with autosave off, print data rendered and imported. Print data
    // is deleted only once its image has been placed; otherwise it stays for another try,
    // or is set aside under a ".err" name when the service rejected it. Failures before
    // the service is asked (a file that cannot be read) reach the caller.
    static void ProcessNewPrnAsync(StorageFile newPrnFile);
    // Rename the notice (the object follows the new name).
    static void ProcessPrnSpoolFile(StorageFile& sourcePrnFile);
    static void ProcessPrnSendFile(StorageFile& sourcePrnFile);
    static void ReadPrnBytes(const std::vector<uint8_t>& workingBytes);

    // Has the print file rendered by the rendering service and places the image: with
    // autosave on in the working folder, handed with the print file's page map to the TIFF
    // processing; with autosave off in the inbox root for the intake. True once the image
    // is placed (the print file is then gone with autosave on). A service that cannot be
    // reached, a fault or a time-out leave the print file and are logged; an answer with
    // errors, a wrong size or no image at all sets it aside. Throws when the print file cannot be read.
    static bool ProcessPayloadFile(const StorageFile& sourceFile, bool isPRN);
    // Print data whose rendering failed without a verdict on the data (offline, service
    // unreachable, time-out, fault) waits before its next try: PrintRetryPause after the
    // first failure, doubling with each further one up to PrintRetryPauseMax. Its dialog and
    // its "Render" entry come once per run of failures, not once per try.
    static constexpr std::chrono::seconds PrintRetryPause{60};
    static constexpr std::chrono::minutes PrintRetryPauseMax{30};
    // Forgets the print files that wait (a fresh process).
    static void ResetPrintRetryMemory();
    // The file's bytes, or nothing when it cannot be read (logged). Never throws.
    static std::optional<std::vector<uint8_t>> GetBtyesFromFile(const StorageFile& storageFile);
    // The same, refused (none) when the file holds more than maxBytes, before it is read.
    static std::optional<std::vector<uint8_t>> GetBtyesFromFile(const StorageFile& storageFile, uint64_t maxBytes);

    // Makes the rendering client of one print file (default: the production client with
    // its default endpoint configuration).
    using RenderingClientFactory = std::function<std::unique_ptr<RenderingSvc::IRenderingSvc>()>;
    static void SetRenderingClientFactory(RenderingClientFactory factory);

    // Sidecar processors: each completes with its parser's record, or nothing. The XML
    // sidecars are deleted (permanently after a record, to the trash without one); the
    // image-info sidecar stays for the pass to delete.
    static Metadata ProcessNewXmlAsync(const StorageFile& newXmlFile);
    static Metadata ProcessNewOptopolXmlAsync(const StorageFile& newXmlFile);
    static Metadata ProcessNewImageInfoAsync(const StorageFile& newImageInfoFile);

    // Adds the print and sidecar processors to the pass's routes and the print-file
    // processing to the picker's, leaving the other routes as they are.
    static void RegisterPrintAndSidecarProcessors();

    // ---- New-image handling and the processors of image, DICOM, TIFF and PDF files

    // The common end of every import: moves the file into "imginbox" as the HD file of a
    // new image record, makes its PNG and thumbnail files and stores it (assigned,
    // unassigned or unsaved). Bad settings fail it before the file is moved; the incoming
    // file is deleted only once the copy and the unsaved record are on disk, and a record
    // that cannot be written leaves it in place (the copy removed, the status shown).
    // extractedData, when given, must hold entry 1.
    static void HandleNewImgFileAsync(const StorageFile& sourceImgFile, const Metadata& extractedData);
    static void ProcessNewImgAsync(const StorageFile& newImgFile, const Metadata& extractedData);
    static void ProcessNewDicomAsync(const StorageFile& newDicomFile);
    static void ProcessNewTifAsync(const StorageFile& newTifFile, Metadata extractedData);
    static void ProcessNewPdfAsync(const StorageFile& newWorkingPdfFile, Metadata extractedData);
    // The name that carries a sidecar's patient data to the file-name extraction: the six
    // values of entry joined by "_", "_-extracted-_" and fileType. Characters that would
    // leave the folder or break the name become "-", a "_" inside a value is escaped
    // (FileNameRules::EscapeField); the name stays within the safe length.
    static std::string BuildExtractedDataFileName(const MetadataRecord& entry, const std::string& fileType);
    // Cuts pixelsToCropX off the left and right and pixelsToCropY off the top and bottom, in
    // the file's own format; a crop that leaves no pixels fails and keeps the file.
    static void CropImageFileAsync(const StorageFile& fullSizeImageFile, int32_t pixelsToCropX, int32_t pixelsToCropY,
                                   int32_t croppedWidth, int32_t croppedHeight);
    // Writes sourceFile scaled down by halving until it fits toWidth both ways, in the
    // source's format, into resizedImageFile.
    static StorageFile RescaleImage(const StorageFile& sourceFile, const StorageFile& resizedImageFile, int32_t toWidth,
                                    int32_t toHeight);
    static constexpr int32_t ThumbnailBound = 160;
    static StorageFile CreateThumbnail(const StorageFile& fullSizeImageFile, const StorageFile& thumbnailFile);
    // What the import asks of the image store and the retained repository; defined in
    // CaptureMgrImportStore.h. Defaults reach the real store.
    struct ImportStore;
    static void SetImportStore(std::shared_ptr<const ImportStore> store);
    static std::shared_ptr<const ImportStore> DefaultImportStore();
    // Hands working files of those kinds, photos and picked files to the processors above.
    static void RegisterImportProcessors();

    // ---- Pipeline diagnostics and alerts

    static constexpr std::chrono::minutes CapturePipelineDiagnosticThrottle{5};
    static constexpr std::chrono::minutes CapturePipelineSlackThrottle{15};
    static const std::vector<std::string>& CapturePipelineSlackAlertStages();
    static inline std::atomic<WallTime> sLastBackgroundUploadGateDiagnosticAt{WallTime::min()};
    static inline std::atomic<WallTime> sLastWorkerBusyDiagnosticAt{WallTime::min()};

    static void AppendCapturePipelineDiagnosticAsync(const std::string& stage, const std::string& detail);
    // What the autosave record shows of the image (ids in their hyphenated lower-case form).
    struct AutoSaveImage {
        std::string Id, DeviceId, DeviceName, ModalityId, PatientId, FileType;
    };
    static void AppendAutoSaveDiagnosticAsync(const std::string& stage, const std::string& reason,
                                              const std::optional<AutoSaveImage>& img,
                                              const std::optional<StorageFile>& sourceImgFile,
                                              const std::string& originalFileName,
                                              const std::string& sourceImgFileName,
                                              const std::optional<MetadataRecord>& dictFileNameData,
                                              const Metadata& extractedData, const std::string& fileOriginFolderPath,
                                              const std::string& resultDetail);
    static bool ShouldWriteThrottledDiagnostic(std::atomic<WallTime>& lastDiagnosticAt);
    static void SendCapturePipelineSlackAlert(const std::string& stage, const std::string& detail,
                                              const std::optional<std::filesystem::path>& supportLogPath);
    static bool ShouldSendCapturePipelineStageToSlack(const std::string& stage);
    static bool ShouldSendCapturePipelineSlackAlert(const std::string& stage);
    static void ResetCapturePipelineSlackAlerts();
    static std::string TrimSlackDetail(const std::string& detail, size_t maxLength);
    static std::string FormatDictionaryKeys(const std::optional<MetadataRecord>& values);
    static std::string FormatExtractedDataKeys(const Metadata& extractedData);
    // "exceptionType=... hresult=0x... message=..." pieces of any failure.
    static std::string ExceptionTypeName(std::exception_ptr e);
    static uint32_t ExceptionHResult(std::exception_ptr e);
    static std::string ExceptionMessage(std::exception_ptr e);
    static std::string FormatHResult(uint32_t hresult);

    // ---- Snapshot and file diagnostics

    static std::string BuildCapturePipelineSnapshotAsync();
    static std::string BuildFolderDiagnosticAsync(const std::string& label, const std::optional<StorageFolder>& folder);
    static std::string BuildStorageFileDiagnosticAsync(const std::string& label, const std::optional<StorageFile>& file);
    static std::string BuildFileAvailabilityDiagnosticAsync(const StorageFile& file);
    static std::string BuildExpectedSidecarDiagnosticAsync(const std::optional<StorageFile>& sourceImgFile,
                                                           const std::string& sourceImgFileName);
    static std::string BuildExpectedSidecarFileDiagnosticAsync(const std::string& sidecarType,
                                                               const std::string& sidecarName);

    // ---- DICOM hand-in from the listener

    static bool TryQueueWorkingFolderProcessFromDicomReceive(const std::string& workingFileName,
                                                             const std::string& sopInstanceUid,
                                                             const std::string& studyInstanceUid,
                                                             const std::string& requestorAETitle,
                                                             std::string& failureDetail);
    static void RunWorkingFolderProcessFromDicomReceiveAsync(const std::string& workingFileName,
                                                             const std::string& sopInstanceUid,
                                                             const std::string& studyInstanceUid,
                                                             const std::string& requestorAETitle);
    static std::string BuildDicomWorkingFolderTriggerDiagnosticMessage(const std::string& stage,
                                                                       const std::string& workingFileName,
                                                                       const std::string& sopInstanceUid,
                                                                       const std::string& studyInstanceUid,
                                                                       const std::string& requestorAETitle,
                                                                       const std::string& detail);
    static void TrackCStoreReceivedWorkingDicom(const std::string& workingFileName, const std::string& sopInstanceUid);
    static bool IsCStoreReceivedWorkingDicom(const std::optional<StorageFile>& workingFile,
                                             const std::string& originalFileName);
    static void RemoveCStoreReceivedWorkingDicom(const std::string& workingFileDisplayName,
                                                 const std::string& originalFileName);
    static std::vector<std::string> BuildWorkingDicomKeys(const std::string& workingFileName,
                                                          const std::string& alternateKey);
    static std::vector<std::string> BuildWorkingDicomKeysForValue(const std::string& value);
    // Registers the hand-in with the listener.
    static void RegisterDicomReceivePipeline();
    // Writes what the sets still owe their file, forgets them and reads them back from
    // disk, as a new process does.
    static void ReloadWorkingDicomSets();

    // ---- Retained-DICOM preflight and acceptance

    static bool TryStopAlreadyRetainedDicomAsync(const std::optional<StorageFile>& sourceDicomFile,
                                                 const std::string& originalFileName);
    static std::string BuildReceivePreflightDiagnosticMessage(const std::optional<StorageFile>& sourceDicomFile,
                                                              const std::string& originalFileName,
                                                              const LocalDicomRepositoryReceivePreflightResult& result);
    static std::string DescribeReceivePreflightAction(const std::optional<std::string>& outcome);
    static void AcceptRetainedDicomIntoTalvaneAsync(const std::optional<StorageFile>& retainedDicomFile,
                                                    const std::string& sourceLabel);
    static std::string BuildAcceptedDicomWorkingFileName(const std::optional<StorageFile>& retainedDicomFile,
                                                         const std::string& sourceLabel);
    static std::string SanitizeAcceptedDicomFileNameToken(const std::string& value);
    // A working copy the acceptance made (and so already checked against the repository).
    static bool IsAcceptedRetainedDicomCopy(const std::optional<StorageFile>& workingFile);

    static std::optional<StorageFolder> WorkingFolder();
    static std::optional<StorageFolder> ImgInboxFolder();
    static std::optional<StorageFolder> UnsavedFolder();

private:
    static PipelineServices Services();
    static ProcessorRoutes CurrentProcessors();
    // A restart from within the pipeline (after a pass, after a pause): does nothing once the
    // watcher has been stopped, until the next WatchFolder.
    static void ResumeWatchFolder(bool startWatching);
    static void FollowDeviceFolders(const StorageFolder& inbox);
    static void ShowDeviceFolderWaiting();
    static inline std::atomic<int> sWorkerHolders{0};
    static inline std::atomic<int> sBackgroundRuns{0};
    friend void StartBackgroundRun(std::function<void()> fn);
    // Claims the mark for a pass when nobody holds it.
    static bool TryClaimWorker();
    static void ReleaseWorker();
    // The working copies that an accept of a retained DICOM is importing: a pass that claimed
    // the worker before the accept took its mark lists them too, and passes them over (asking
    // for a pass once the mark is let go, in case the import leaves its copy).
    class AcceptedCopyHold {
    public:
        AcceptedCopyHold(); // before the copy lands
        ~AcceptedCopyHold();
        AcceptedCopyHold(const AcceptedCopyHold&) = delete;
        AcceptedCopyHold& operator=(const AcceptedCopyHold&) = delete;
        // Notes the copy, now in place, until the hold goes.
        void Hold(const std::filesystem::path& copy);

    private:
        std::unique_lock<std::mutex> mLock;
        std::string mCopy;
    };
    static bool HeldByAnAccept(const StorageFile& file);
};

} // namespace TalWinRT
