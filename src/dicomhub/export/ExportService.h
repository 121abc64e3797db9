#pragma once

#include "appcore/OutboundEvent.h"
#include "dicomhub/export/DicomExportBridge.h"
#include "dicomhub/export/ExportScanRecords.h"
#include "dicomhub/export/PackageRecords.h"
#include "platform/runtime/Guid.h"
#include "platform/storage/FlushedCopy.h"
#include "platform/storage/StorageFile.h"
#include "platform/storage/StorageFolder.h"

#include <chrono>
#include <exception>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unordered_set>

namespace Platform::Runtime {
class ThreadPool;
} // namespace Platform::Runtime

namespace TalWinRT {
class Img;
class MobileServiceClient;
class Patient;
class PatientActivityDTO;
} // namespace TalWinRT

namespace Dicomhub::Export {

using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;

// Ordinal, case-insensitive hashing and comparison for the package's path and key sets.
struct IgnoreCaseHash {
    size_t operator()(std::string_view s) const;
};
struct IgnoreCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const;
};
using IgnoreCaseSet = std::unordered_set<std::string, IgnoreCaseHash, IgnoreCaseEqual>;

class VirtualDicomDirectoryManifestEntryIndex;
class VirtualDicomPackageMediaAllocator;

// The package records of a DICOM export: manifest, ledger, checkpoint, file layout.
class ExportService {
public:
    static constexpr const char* ManifestSchemaVersion = "taluwp-virtual-dicom-directory-export-v1";
    static constexpr const char* LedgerSummarySchemaVersion = "taluwp-vde-ledger-v1";
    static constexpr const char* LedgerRecordSchemaVersion = "taluwp-vde-ledger-record-v1";
    static constexpr const char* CheckpointSchemaVersion = "taluwp-virtual-dicom-directory-checkpoint-v1";

    static constexpr const char* PackageManifestFileName = "manifest.json";
    static constexpr const char* PackageCheckpointFileName = "checkpoint.json";
    static constexpr const char* PackageLedgerFileName = "ledger.ndjson";
    static constexpr const char* PackageReadmeFileName = "README-DICOM-EXPORT.txt";
    static constexpr const char* DicomCompatibilityFolderName = "dicom-compatibility";
    static constexpr const char* DicomDirPackageRootFolderName = "DICOM";
    static constexpr const char* DicomDirFileName = "DICOMDIR";
    static constexpr const char* DicomDirDeferredFileName = "DICOMDIR-deferred.json";
    static constexpr int DefaultPackageManifestFlushInterval = 25;
    static constexpr size_t MaxPackageFileNameLength = 180;
    static constexpr char DicomExportCostPolicyVersion[] = "taluwp-dicom-export-cost-policy-20260609-v1";
    static constexpr char DicomExportPriceSnapshotId[] = "azure-retail-eastus-lrs-20260609";
    static const Decimal DefaultExportCostMarkupMultiplier;
    static const Decimal DefaultExportMinimumCustomerChargeUsd;
    static const Decimal DefaultExportEgressUsdPerGb;
    static const Decimal DecimalBytesPerGb;

    // Manifest
    static ManifestPtr CreateNewManifest(const Text& batchId, const DateTimeOffset& createdAt, bool includeOriginals,
                                         bool includePatientInfoInOriginalFilenames,
                                         bool includeDicomCompatibilityCopies,
                                         const std::optional<std::vector<std::string>>& modalities);
    // The identity is given by its SOP Instance UID, the only member the key uses.
    static Text BuildEntryKey(const Text& identitySopInstanceUid, const TalWinRT::Img* img);
    static void NormalizeManifestEntry(VirtualDicomDirectoryManifestEntry* entry);
    static std::vector<std::string> MergeSelectedModalities(const std::optional<std::vector<std::string>>& existing,
                                                            const std::optional<std::vector<std::string>>& requested);
    static ManifestPtr TryReadManifestAsync(const std::optional<StorageFolder>& folder);
    static ManifestPtr ParseManifest(std::string_view text);
    // Replaces the file whole through a temporary name, so a crash leaves the old or the new text.
    static StorageFile WriteJsonFileAsync(const StorageFolder& folder, std::string_view fileName, const Json& value);
    template <typename R>
        requires(!std::is_same_v<R, Json>)
    static StorageFile WriteJsonFileAsync(const StorageFolder& folder, std::string_view fileName, R& value) {
        return WriteJsonTextAsync(folder, fileName, RecordJson::Write(value, true));
    }
    static StorageFile WriteJsonTextAsync(const StorageFolder& folder, std::string_view fileName, const std::string& text);
    static Text BuildManifestPatientName(const TalWinRT::Patient* patient, const TalWinRT::Img* img);
    static Text BuildCaptureDateLocal(const TalWinRT::Img* img);

    // Ledger, checkpoint, summaries
    static StorageFile CreateLedgerFileAsync(const StorageFolder& folder);
    // syncNow false leaves the row to the next SyncLedgerFileAsync: a run syncs its rows in
    // groups, as a disk flush per image would cost more than writing the image.
    static void AppendLedgerRecordAsync(const std::optional<StorageFile>& ledgerFile, VirtualDicomDirectoryManifest* manifest,
                                        const Text& mode, const VirtualDicomDirectoryManifestEntry* entry,
                                        VirtualDicomDirectoryRunSummary* runSummary, bool syncNow = true);
    static void SyncLedgerFileAsync(const std::optional<StorageFile>& ledgerFile);
    // A run syncs its ledger (and the folders that hold its new names) once it has this many
    // rows and this much work unsynced, whichever comes later; at the latest after the
    // longest interval; before every manifest flush and at its end. A sync costs a wait for
    // the disk, so on a fast disk a count alone would wait more often than it writes images.
    // A lost power then costs at most the rows since the last sync: their files are in the
    // package under their names (each flushed before it took the name), and a resume that
    // finds a name held by the same bytes adopts the file instead of copying it again.
    static constexpr int LedgerSyncRowInterval = 25;
    static constexpr std::chrono::milliseconds LedgerSyncMinimumInterval{100};
    static constexpr std::chrono::milliseconds LedgerSyncTimeInterval{2000};
    // New entries a run takes before it writes its manifest again: the manifest's interval,
    // or a quarter of the entries it holds when that is more. Each write is the whole
    // manifest, so a fixed interval would make a package's writes grow with the square of
    // its size; the ledger holds every entry durably meanwhile, and a resume replays at
    // most that many rows.
    static int32_t ManifestFlushDue(const VirtualDicomDirectoryManifest& manifest);
    static VirtualDicomDirectoryLedgerSummary BuildLedgerSummaryAsync(const std::optional<StorageFolder>& folder);
    static VirtualDicomDirectoryLedgerSummary CreateEmptyLedgerSummary();
    static bool IsTerminalLedgerStatus(const Text& status);
    static VirtualDicomDirectoryManifestSummary BuildSummary(const std::vector<ManifestEntryPtr>* entries);
    static VirtualDicomDirectoryCheckpoint BuildCheckpoint(const VirtualDicomDirectoryManifest& manifest);
    // With the summary of the manifest's entries as it was just built, not built again.
    static VirtualDicomDirectoryCheckpoint BuildCheckpoint(const VirtualDicomDirectoryManifest& manifest,
                                                           const VirtualDicomDirectoryManifestSummary& entriesSummary);
    static bool TryAddUniquePackageFile(IgnoreCaseSet& relativePaths, const Text& relativePath);
    static bool IsNativeDicomPassThrough(const Text& materializationType);
    static bool IsConvertedOrWrappedDicom(const Text& materializationType);
    static bool IsDuplicateSopConflictEntry(const VirtualDicomDirectoryManifestEntry* entry);
    static std::optional<StorageFile> TryGetFileAsync(const std::optional<StorageFolder>& folder, const Text& fileName);

    // Package run, one image's entry, resume reuse
    static constexpr size_t MaxOriginalSidecarExtensionLength = 32;
    // Where the run reports progress and asks the operator for a destination.
    struct PackageRunHost {
        std::function<void(const std::string&)> UpdateStatus;
        std::function<std::optional<StorageFolder>()> PickFolder;
    };
    using PatientList = std::vector<std::shared_ptr<TalWinRT::Patient>>;
    using ImgList = std::vector<std::shared_ptr<TalWinRT::Img>>;
    static ExportResultPtr ExportPatientsAsDicomPackage(const PackageRunHost& host, const PatientList& patients,
                                                        const std::optional<std::vector<std::string>>& modalities,
                                                        bool includeOriginals, bool resumeExistingPackage = false,
                                                        bool includePatientInfoInOriginalFilenames = false,
                                                        bool includeDicomCompatibilityCopies = false);
    static ExportResultPtr ExportPatientsAsDicomPackageCore(
        const PackageRunHost& host, const PatientList& patients, const std::optional<std::vector<std::string>>& modalities,
        bool includeOriginals, bool includePatientInfoInOriginalFilenames, bool includeDicomCompatibilityCopies,
        bool resumeExistingPackage, const std::optional<StorageFolder>& selectedFolder, std::optional<int64_t> utcStart,
        std::optional<int64_t> utcEnd, const Text& selectionMode, int32_t expectedMaterializerInputCount);
    static void FlushPackageStateAsync(const std::optional<StorageFolder>& folder, VirtualDicomDirectoryManifest* manifest);
    static bool ShouldExportCaptureDate(const TalWinRT::Img* img, std::optional<int64_t> utcStart,
                                        std::optional<int64_t> utcEnd);
    static ImgList GetImgsForDicomExportByPatientId(const Platform::Runtime::Guid& patientId);
    static bool ShouldExportModality(const TalWinRT::Img* img, const std::optional<std::vector<std::string>>& modalities);

    // What an image's entry needs before the package is touched: the patient it is exported
    // under and the image as a local DICOM file. It depends on nothing in the package, so a
    // run prepares the next images on the pool while it writes the current one. A failure
    // is kept, to be raised where the entry would have met it. Given copyFolder (the
    // package's DICOM folder), the local file is also copied there under a temporary name and
    // flushed, with the digest of the bytes copied, so that a new package file then only takes
    // its name; a copy that fails is not kept, and the entry makes its own at its turn.
    struct PreparedPackageImage {
        std::shared_ptr<TalWinRT::Patient> Context;
        std::exception_ptr ContextError;
        DicomExportMaterialization Materialized;
        std::exception_ptr MaterializeError;
        Platform::Storage::FlushedCopy Copy;
        std::string CopyDigest;
    };
    static PreparedPackageImage PrepareImageForPackageEntryAsync(std::shared_ptr<TalWinRT::Patient> patient,
                                                                 std::shared_ptr<TalWinRT::Img> img,
                                                                 const std::filesystem::path* copyFolder = nullptr);
    // replacedEntry is the earlier entry of this image that failed its reuse check: when its
    // file is gone or damaged, its SOP instance does not count as already in the package.
    // A new package file is whole once it has its name; given unflushedFolders, the folder
    // that holds the name is added there for the caller to flush (before any ledger row
    // naming the file is synced) instead of being flushed at once. Given prepared (made by
    // PrepareImageForPackageEntryAsync for this patient and image), it is used instead of
    // preparing the image here, and its copy, if any, becomes the new file. A new file's copy
    // is otherwise made at its turn, in dicomFolder under a temporary name; given digestPool,
    // the digest of its bytes is taken there while the copy goes on. A copy that takes no
    // name (a conflict, a failure, an earlier file shared) is removed before the call returns.
    static ManifestEntryPtr ExportImageAsDicomPackageEntryAsync(
        std::shared_ptr<TalWinRT::Patient> patient, std::shared_ptr<TalWinRT::Img> img, const StorageFolder& packageFolder,
        const StorageFolder& dicomFolder, const std::optional<StorageFolder>& originalsFolder,
        const std::optional<StorageFolder>& compatibilityFolder, VirtualDicomPackageMediaAllocator* mediaAllocator,
        bool includeOriginals, bool includePatientInfoInOriginalFilenames, bool includeDicomCompatibilityCopies,
        const ManifestEntryPtr& replacedEntry = nullptr, std::set<std::filesystem::path>* unflushedFolders = nullptr,
        PreparedPackageImage* prepared = nullptr, Platform::Runtime::ThreadPool* digestPool = nullptr);
    static ManifestEntryPtr BuildBaseManifestEntry(const TalWinRT::Patient* patient, const TalWinRT::Img* img);
    static void BackfillExpectedIdentity(VirtualDicomDirectoryManifestEntry* entry, const DicomExportInstance* instance);
    static VirtualDicomDirectoryOriginalEntry TryExportOriginalSidecarAsync(const std::optional<StorageFolder>& originalsFolder,
                                                                            const TalWinRT::Patient* patient,
                                                                            const TalWinRT::Img* img,
                                                                            bool includePatientInfoInFilename);
    static VirtualDicomDirectoryCompatibilityCopyEntry TryExportDicomCompatibilityCopyAsync(
        const std::optional<StorageFolder>& compatibilityFolder, const VirtualDicomDirectoryManifestEntry* entry,
        const std::optional<StorageFile>& sourceDicom);
    static std::string BuildOriginalSidecarFileNameMode(bool includePatientInfoInFilename);
    static std::string BuildOriginalSidecarFileName(const TalWinRT::Patient* patient, const TalWinRT::Img* img,
                                                    const Text& sourceName, const std::optional<StorageFile>& cachedFile,
                                                    bool includePatientInfo);
    static std::string BuildOriginalSidecarPatientPrefix(const TalWinRT::Patient* patient, const TalWinRT::Img* img);
    static Text ChooseOriginalSidecarPatientValue(const Text& patientValue, const Text& imageValue);
    static std::string NormalizeFileNameToken(const Text& value, std::string_view fallback);
    static std::string BuildOriginalSidecarFileExtension(const Text& sourceName, const std::optional<StorageFile>& cachedFile);
    static std::string BuildDicomCompatibilityFileName(const VirtualDicomDirectoryManifestEntry& entry);

    static void NormalizeManifestForResume(VirtualDicomDirectoryManifest* manifest);
    static int32_t ReplayLedgerEntriesAsync(const std::optional<StorageFolder>& folder, VirtualDicomDirectoryManifest* manifest);
    static void ReplaceOrAddManifestEntry(VirtualDicomDirectoryManifest* manifest, const ManifestEntryPtr& existingEntry,
                                          const ManifestEntryPtr& entry);
    static VirtualDicomDirectoryManifestEntryIndex BuildManifestEntryIndex(const VirtualDicomDirectoryManifest* manifest);
    static ManifestEntryPtr FindExistingEntry(const VirtualDicomDirectoryManifestEntryIndex* index,
                                              const VirtualDicomDirectoryManifestEntry* entry);
    static bool TryMarkExistingEntryReusedAsync(const std::optional<StorageFolder>& packageFolder,
                                                const ManifestEntryPtr& existingEntry, bool includeOriginals,
                                                bool includePatientInfoInOriginalFilenames,
                                                bool includeDicomCompatibilityCopies,
                                                const std::optional<StorageFolder>& compatibilityFolder, const Text& runId);

    // Layout
    static std::string BuildPackageRelativePath(const std::optional<std::vector<Text>>& parts);
    static std::string SafeFileName(const Text& value);
    static Text ComputeSha256Async(const std::optional<StorageFile>& file);
    static uint64_t GetFileLengthAsync(const std::optional<StorageFile>& file);
    // What the file system says of a package file, bound to the hash of its bytes: device,
    // inode, size, modification and change times to the nanosecond. A later resume that finds
    // the same stamp with the same recorded hash takes the file as the one hashed without
    // reading it again: a write or truncation since moves both times, a replacement changes
    // the inode, and the change time cannot be set back. Empty without a hash or a file.
    static Text BuildFileStamp(const std::optional<StorageFile>& file, const Text& sha256);
    // BuildFileStamp for a file whose bytes were just written or hashed. The clock that dates
    // writes ticks coarsely, so a write in the same tick as ours would leave the times as
    // they are; a file dated in the current tick is dated one nanosecond back first, so that
    // every later write gives it a time the stamp does not hold.
    static Text RecordFileStamp(const std::optional<StorageFile>& file, const Text& sha256);
    static bool FileMatchesStamp(const std::optional<StorageFile>& file, const Text& stamp, const Text& sha256);
    // The same for what a stat of a regular file found, so a caller that holds it stats once.
    static bool StatMatchesStamp(const struct stat& st, const Text& stamp, const Text& sha256);
    // found, when given, receives the stat of the file returned.
    static std::optional<StorageFile> TryGetPackageRelativeFileAsync(const std::optional<StorageFolder>& packageFolder,
                                                                    const Text& relativePath, struct stat* found = nullptr);

    // DICOMDIR and read-me
    static void TryWriteDicomDirAsync(const std::optional<StorageFolder>& packageFolder, VirtualDicomDirectoryManifest* manifest);
    static std::vector<ManifestEntryPtr> GetUniqueExportedDicomEntries(const VirtualDicomDirectoryManifest* manifest);
    static std::string BuildDicomDirSourceAeTitle();
    static std::string BuildDicomDirSourceAeTitle(const Text& hubAeTitle);
    static Text BuildDicomDirInputDigest(const std::string& sourceAeTitle, const std::vector<ManifestEntryPtr>& entries);
    static void WriteDicomDirDeferredMarkerAsync(const StorageFolder& folder, const VirtualDicomDirectoryManifest& manifest);
    static void TryDeletePackageRootFileAsync(const std::optional<StorageFolder>& folder, const Text& fileName);
    static std::string BuildPackageReadmeText(const VirtualDicomDirectoryManifest& manifest);
    static void TryWritePackageReadmeAsync(const std::optional<StorageFolder>& packageFolder,
                                           const VirtualDicomDirectoryManifest* manifest);
    // The media file ID the DICOMDIR names for an entry's file, with "\" separators. A stored
    // ID is used only when it is media-safe and names the entry's own RelativePath.
    static Text GetDicomDirReferencedFileId(const VirtualDicomDirectoryManifestEntry& entry);
    static bool IsDicomDirMediaSafeRelativePath(const Text& path);
    static bool IsDicomDirMediaSafePathSegment(std::string_view segment);

    // Price policy and cost estimate
    static VirtualDicomDirectoryCostPolicy CreateDefaultCostPolicy();
    static TierMap<uint64_t> CreateTierUlongDictionary();
    static TierMap<int32_t> CreateTierIntDictionary();
    static std::string NormalizeCostAccessTier(const Text& accessTier, const VirtualDicomDirectoryCostPolicy* policy);
    static Decimal GetRetrievalUsdPerGb(std::string_view tier, const VirtualDicomDirectoryCostPolicy& policy);
    static Decimal GetReadOperationUsdPer10k(std::string_view tier, const VirtualDicomDirectoryCostPolicy& policy);
    static Decimal BytesToDecimalGb(uint64_t bytes);
    static Decimal RoundMoney(const Decimal& value);
    static VirtualDicomDirectoryCostEstimate BuildCostEstimate(const VirtualDicomDirectoryManifestSummary* summary,
                                                               const std::vector<ManifestEntryPtr>* entries,
                                                               const VirtualDicomDirectoryCostPolicy* policy);
    static void ApplyCostEstimate(VirtualDicomDirectoryManifest* manifest);
    static void ApplyCostEstimateToResult(VirtualDicomDirectoryExportResult* result,
                                          VirtualDicomDirectoryManifest* manifest);
    // The one-line alert, or nothing when no alert is due (no batch id, cancelled run). The
    // batch and run are named by keyed references, states and policies by the program's own
    // words ("other" for one it does not know).
    static std::optional<TalWinRT::OutboundEvent> BuildDicomExportCostSlackMessage(
        const VirtualDicomDirectoryExportResult* result);
    static void SendDicomExportCostSlackAlert(const VirtualDicomDirectoryExportResult* result);
    static std::string FormatMoneyInvariant(const Decimal& value);
    static std::string NormalizeDisplayToken(const Text& value);

    // ---- The Export page's service object: folder picker, scope export, export-history
    // scan, reports and the plain folder export ----
    using StatusAction = std::function<void(const std::string&)>;
    // Takes the legacy image table from the process's data-service client. The callback
    // receives every progress text and must be given.
    explicit ExportService(StatusAction updateStatusAction);

    // Desktop start, every file type, no access token kept; nothing when cancelled.
    std::optional<StorageFolder> PickExportFolder();
    static Text ChooseOriginalSourceUrl(const TalWinRT::Img* img);

    // What a plain export did: the images of the chosen modalities found, and how many of
    // them were written.
    struct PlainExportCounts {
        size_t Exported = 0;
        size_t Tried = 0;
        // The run told the user that the connection was lost.
        bool ToldOffline = false;
    };
    // Plain export; nothing when the folder picker was cancelled and nothing was exported. An
    // image that could not be downloaded is logged and counted, and the next one follows;
    // being offline is told once per run.
    std::optional<PlainExportCounts> ExportPatients(const std::optional<PatientList>& patients,
                                                    const std::optional<std::vector<std::string>>& modalities);
    std::vector<std::shared_ptr<TalWinRT::Img>> GetImgsByPatientId(const Platform::Runtime::Guid& patientId);
    // Downloads under a temporary name and renames, so a failure leaves no file; a failure is
    // logged and reported as false.
    bool DownloadImgToFolder(const StorageFolder& folder, const Text& imgUrl, const std::string& imgFileName);
    static std::string MakeFolderNameForPatient(const TalWinRT::Patient& patient);
    static std::string MakeFilenameForImg(const TalWinRT::Img& img);

    // Scope export and patient discovery
    ExportResultPtr ExportDicomScopeAsPackageAsync(ScopeRequestPtr request);
    static ScopeRequestPtr NormalizeDicomExportScopeRequest(ScopeRequestPtr request);
    static std::string BuildDicomExportScopeSelectionMode(const DicomExportScopeRequest* request);
    DicomExportScopeDiscoveryResult DiscoverPatientsForDicomExportScopeAsync(const DicomExportScopeRequest& request,
                                                                             const StorageFolder& outputRootFolder);
    static DicomExportScopeLedgerPatientReadResult ReadCandidatePatientIdsFromScanLedgerAsync(
        const VirtualDicomCandidateLedgerDryRunResult* scanResult);
    static PatientPtr TryHydrateDicomExportScopePatientAsync(const Platform::Runtime::Guid& patientId,
                                                             const Text& currentLocationId);
    // What the scope adds to a run's result: its choice and discovery fields, and a
    // "completed" run downgraded when discovery was incomplete.
    static void ApplyDicomExportScopeToRunResult(VirtualDicomDirectoryExportResult& runResult,
                                                 const VirtualDicomDirectoryExportResult& scope,
                                                 const DicomExportScopeDiscoveryResult* discovery);

    // Export-history scan
    static constexpr const char* ScanLedgerRecordSchemaVersion = "taluwp-export-history-scan-ledger-record-v1";
    static constexpr const char* ScanResultSchemaVersion = "taluwp-export-history-scan-result-v1";
    static constexpr const char* ScanLedgerFileName = "export-scan-ledger.ndjson";
    static constexpr const char* ScanCheckpointFileName = "export-scan-checkpoint.json";
    static constexpr const char* ScanSummaryFileName = "export-scan-summary.json";
    DryRunResultPtr CreateVirtualDicomCandidateLedgerDryRunAsync(DryRunRequestPtr request);
    static DryRunRequestPtr NormalizeCandidateLedgerDryRunRequest(DryRunRequestPtr request);
    static std::vector<TalWinRT::PatientActivityDTO> LoadRecentActivityWindowForCandidateLedgerAsync(
        const VirtualDicomCandidateWindow& window, const VirtualDicomCandidateLedgerDryRunRequest& request);
    static std::vector<std::shared_ptr<TalWinRT::Img>> LoadPatientImageActivityForCandidateLedgerAsync(const Platform::Runtime::Guid& patientId);
    static bool IsSessionRefreshRetrySignal(const std::exception* ex);
    static int32_t SumActivityImageSignalCount(const std::vector<TalWinRT::PatientActivityDTO>* activities);
    static std::vector<Platform::Runtime::Guid> ExtractActivityPatientIds(
        const std::vector<TalWinRT::PatientActivityDTO>* activities);
    static bool IsCandidateImageInsideRequestedWindow(const TalWinRT::Img* image,
                                                      const VirtualDicomCandidateLedgerDryRunRequest* request);
    static VirtualDicomCandidateLedgerRecord BuildCandidateWindowRecord(
        int64_t sequence, const Text& runId, const VirtualDicomCandidateWindow& window, const Text& status,
        const VirtualDicomCandidateLedgerDryRunRequest& request, int32_t responseItemCount, int32_t imageSignalCount,
        int32_t patientCount, bool capSuspect, bool split, const Text& error);
    static VirtualDicomCandidateLedgerRecord BuildCandidatePatientRecord(int64_t sequence, const Text& runId,
                                                                         const VirtualDicomCandidateWindow& window,
                                                                         const Platform::Runtime::Guid& patientId,
                                                                         const Text& status, const Text& detail);
    static VirtualDicomCandidateLedgerRecord BuildCandidateImageRecord(int64_t sequence, const Text& runId,
                                                                       const VirtualDicomCandidateWindow& window,
                                                                       const Platform::Runtime::Guid& patientId,
                                                                       const TalWinRT::Img& image);
    static void AppendCandidateLedgerRecordAsync(const std::optional<StorageFile>& ledgerFile,
                                                 VirtualDicomCandidateLedgerRecord* record);
    static Text FormatCandidateMillis(int64_t millis);

    // Reports of an earlier package or scan; they only read.
    static ExportResultPtr TryReadVirtualDicomPackageReportAsync(const std::optional<StorageFolder>& folder);
    static DryRunResultPtr TryReadVirtualDicomExportScanReportAsync(const std::optional<StorageFolder>& folder);
    ExportResultPtr PickVirtualDicomPackageReportAsync();
    DryRunResultPtr PickVirtualDicomExportScanReportAsync();

private:
    void ReportStatus(const std::string& text) const;
    StatusAction updateStatusAction;
    std::shared_ptr<TalWinRT::MobileServiceClient> imageTable;
    // ---- end of the Export page's service object ----
};

} // namespace Dicomhub::Export
