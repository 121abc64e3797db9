/*
 * Holds the records of an export package (entries, ledger rows, run summaries, cost figures,
 * manifest and checkpoint) and converts them to and from JSON. A stored record hands its members
 * to a visitor through Fields(), and RecordJson supplies the visitors: one builds a Json tree, one
 * appends text directly, one fills members from parsed JSON. Data leaves through ToJson or Write
 * and comes back through FromJson, and nested records, pointers and lists recurse into the same
 * visitors. Nothing here computes totals or keeps repeated fields in step, so the code that fills
 * the records must do both.
 */
#pragma once

#include "dicomhub/export/PackageJson.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

namespace Dicomhub::Export {

using Platform::Runtime::DateTimeOffset;

// Each record lists its members once, in file order, through Fields(); the writer and the
// reader below walk that list, so the key order cannot drift between the two.

struct VirtualDicomDirectoryDicomEntry {
    Text RelativePath, DicomDirReferencedFileId;
    uint64_t FileLength = 0;
    Text FileSha256, SourceMaterializationPath, MaterializationType, MaterializationDetail;
    uint64_t SourceFileLength = 0, SourceBytesRead = 0;
    Text SourceUrlKind, SourceAccessTier, SourceArchiveStatus;
    Text StudyInstanceUid, SeriesInstanceUid, SopInstanceUid, SopClassUid, TransferSyntaxUid;
    // Optional so that an absent number is stored as null and stays distinct from a real 0.
    std::optional<int32_t> InstanceNumber;
    Text FileStamp;

    // V is one of the visitors in RecordJson, and each call passes the stored key with a reference
    // to the member. Fields() is not const because the reader assigns through those references. A
    // member added to the struct but not listed here is dropped on write and keeps its initial
    // value on read, without any error. The key text is the stored format: if it changes, values
    // under the old key are no longer found.
    template <typename V> void Fields(V& v) {
        v("RelativePath", RelativePath); v("DicomDirReferencedFileId", DicomDirReferencedFileId);
        v("FileLength", FileLength); v("FileSha256", FileSha256);
        v("SourceMaterializationPath", SourceMaterializationPath); v("MaterializationType", MaterializationType);
        v("MaterializationDetail", MaterializationDetail); v("SourceFileLength", SourceFileLength);
        v("SourceBytesRead", SourceBytesRead); v("SourceUrlKind", SourceUrlKind);
        v("SourceAccessTier", SourceAccessTier); v("SourceArchiveStatus", SourceArchiveStatus);
        v("StudyInstanceUid", StudyInstanceUid); v("SeriesInstanceUid", SeriesInstanceUid);
        v("SopInstanceUid", SopInstanceUid); v("SopClassUid", SopClassUid);
        v("TransferSyntaxUid", TransferSyntaxUid); v("InstanceNumber", InstanceNumber);
        v("FileStamp", FileStamp);
    }
};

// FileLength is a plain integer, so an entry with no file still writes a number, 0, where its Text
// members can be null.
struct VirtualDicomDirectoryOriginalEntry {
    Text Status, Detail, FileNameMode, RelativePath;
    uint64_t FileLength = 0;
    Text FileSha256, SourceUrlKind, FileStamp;

    template <typename V> void Fields(V& v) {
        v("Status", Status); v("Detail", Detail); v("FileNameMode", FileNameMode);
        v("RelativePath", RelativePath); v("FileLength", FileLength); v("FileSha256", FileSha256);
        v("SourceUrlKind", SourceUrlKind); v("FileStamp", FileStamp);
    }
};

struct VirtualDicomDirectoryCompatibilityCopyEntry {
    Text Status, Detail, FolderName, FileNameMode, SourceRelativePath, RelativePath;
    uint64_t FileLength = 0;
    Text FileSha256;

    template <typename V> void Fields(V& v) {
        v("Status", Status); v("Detail", Detail); v("FolderName", FolderName);
        v("FileNameMode", FileNameMode); v("SourceRelativePath", SourceRelativePath);
        v("RelativePath", RelativePath); v("FileLength", FileLength); v("FileSha256", FileSha256);
    }
};

// Handled mostly through ManifestEntryPtr, so copying the pointer shares one entry, and a change
// made through one holder is seen by the others.
struct VirtualDicomDirectoryManifestEntry {
    Text Status, LedgerStatus, EntryKey, Disposition, Error, SkipReason;
    Text MaterializationFailureCode, MaterializationFailureDetail;
    // The dates are not optional: one that was never set is still written as a date text, never as
    // null.
    DateTimeOffset ExportedAtLocal, LastUpdatedAtLocal, ReusedAtLocal;
    int32_t RunAttempts = 0, AttemptCount = 0, RetryCount = 0;
    Text LastRunId, LastRunAction, LastRunDisposition;
    Text PatientId, PatientEmrId, PatientName, PatientBirthDate, PatientSex, PatientAge;
    Text ImageId, SourceFileType, SourceModalityName, SourceDeviceName, SourceEye, SourceCaptureDateLocal;
    Text VirtualIdentityStatus, UnsupportedReason;
    Text ExpectedStudyInstanceUid, ExpectedSeriesInstanceUid, ExpectedSopInstanceUid, ExpectedSopClassUid;
    // These three parts are independent of each other. A part that is not set is written as null
    // rather than left out, so the entry has the same keys whichever parts it has.
    std::optional<VirtualDicomDirectoryDicomEntry> Dicom;
    std::optional<VirtualDicomDirectoryOriginalEntry> Original;
    std::optional<VirtualDicomDirectoryCompatibilityCopyEntry> CompatibilityCopy;

    template <typename V> void Fields(V& v) {
        v("Status", Status); v("LedgerStatus", LedgerStatus); v("EntryKey", EntryKey);
        v("Disposition", Disposition); v("Error", Error); v("SkipReason", SkipReason);
        v("MaterializationFailureCode", MaterializationFailureCode);
        v("MaterializationFailureDetail", MaterializationFailureDetail);
        v("ExportedAtLocal", ExportedAtLocal); v("LastUpdatedAtLocal", LastUpdatedAtLocal);
        v("ReusedAtLocal", ReusedAtLocal); v("RunAttempts", RunAttempts); v("AttemptCount", AttemptCount);
        v("RetryCount", RetryCount); v("LastRunId", LastRunId); v("LastRunAction", LastRunAction);
        v("LastRunDisposition", LastRunDisposition); v("PatientId", PatientId); v("PatientEmrId", PatientEmrId);
        v("PatientName", PatientName); v("PatientBirthDate", PatientBirthDate); v("PatientSex", PatientSex);
        v("PatientAge", PatientAge); v("ImageId", ImageId); v("SourceFileType", SourceFileType);
        v("SourceModalityName", SourceModalityName); v("SourceDeviceName", SourceDeviceName);
        v("SourceEye", SourceEye); v("SourceCaptureDateLocal", SourceCaptureDateLocal);
        v("VirtualIdentityStatus", VirtualIdentityStatus); v("UnsupportedReason", UnsupportedReason);
        v("ExpectedStudyInstanceUid", ExpectedStudyInstanceUid);
        v("ExpectedSeriesInstanceUid", ExpectedSeriesInstanceUid);
        v("ExpectedSopInstanceUid", ExpectedSopInstanceUid); v("ExpectedSopClassUid", ExpectedSopClassUid);
        v("Dicom", Dicom); v("Original", Original); v("CompatibilityCopy", CompatibilityCopy);
    }
};
using ManifestEntryPtr = std::shared_ptr<VirtualDicomDirectoryManifestEntry>;

struct VirtualDicomDirectoryLedgerSummary {
    Text SchemaVersion, Kind, RelativePath;
    int32_t RowCount = 0, TerminalRowCount = 0;
    int64_t LastSequence = 0;
    // The ledger's length in bytes when the manifest holding this summary was written: every
    // row before it is already in that manifest's entries, so a resume reads only the rows
    // after it. Zero (as in manifests written before it was kept) means read the whole ledger.
    uint64_t ManifestLedgerLength = 0;

    template <typename V> void Fields(V& v) {
        v("SchemaVersion", SchemaVersion); v("Kind", Kind); v("RelativePath", RelativePath);
        v("RowCount", RowCount); v("TerminalRowCount", TerminalRowCount); v("LastSequence", LastSequence);
        // When the key is absent from the JSON, the reader leaves the member alone, so a fresh
        // record keeps the initial zero that the field's comment gives a meaning to. A different
        // initializer would break the reading of such manifests.
        v("ManifestLedgerLength", ManifestLedgerLength);
    }
};

// Several members here have namesakes inside Entry, such as EntryKey, ImageId and Status. Both
// sets are stored, and nothing in the struct keeps them equal.
struct VirtualDicomDirectoryLedgerRecord {
    Text SchemaVersion;
    int64_t Sequence = 0;
    Text BatchId, RunId, Mode;
    DateTimeOffset RecordedAtLocal;
    Text EntryKey, ImageId, ExpectedSopInstanceUid, Status, Disposition, SkipReason, Error;
    // The writer follows the pointer and puts the whole entry into the row as it stands at that
    // moment, so later changes to a shared entry do not alter text already written. Reading a row
    // makes a new entry of its own, not a link to one in a manifest.
    ManifestEntryPtr Entry;

    template <typename V> void Fields(V& v) {
        v("SchemaVersion", SchemaVersion); v("Sequence", Sequence); v("BatchId", BatchId); v("RunId", RunId);
        v("Mode", Mode); v("RecordedAtLocal", RecordedAtLocal); v("EntryKey", EntryKey); v("ImageId", ImageId);
        v("ExpectedSopInstanceUid", ExpectedSopInstanceUid); v("Status", Status); v("Disposition", Disposition);
        v("SkipReason", SkipReason); v("Error", Error); v("Entry", Entry);
    }
};

struct VirtualDicomDirectoryRunSummary {
    Text RunId, Mode, Status;
    DateTimeOffset StartedAtLocal, CompletedAtLocal;
    bool IncludeOriginals = false, IncludePatientInfoInOriginalFilenames = false,
         IncludeDicomCompatibilityCopies = false;
    int32_t LedgerReplayAppliedCount = 0;
    // Unset and empty are kept apart: an unset list is stored as null and an empty one as [], and
    // each is read back as what it was.
    std::optional<std::vector<std::string>> SelectedModalities;
    int32_t ProcessedCount = 0, ExportedDicomCount = 0, ReusedDicomCount = 0, RetriedCount = 0,
            RetrySucceededCount = 0, RetryFailedCount = 0, ExportedOriginalCount = 0,
            ExportedCompatibilityDicomCopyCount = 0, FailedCount = 0, SkippedCount = 0,
            DuplicateSopConflictCount = 0, DateFilteredImageSkippedCount = 0, LedgerRowCount = 0,
            LedgerTerminalRowCount = 0;
    int64_t LastLedgerSequence = 0;
    Text LastImageId, Error;

    template <typename V> void Fields(V& v) {
        v("RunId", RunId); v("Mode", Mode); v("Status", Status); v("StartedAtLocal", StartedAtLocal);
        v("CompletedAtLocal", CompletedAtLocal); v("IncludeOriginals", IncludeOriginals);
        v("IncludePatientInfoInOriginalFilenames", IncludePatientInfoInOriginalFilenames);
        v("IncludeDicomCompatibilityCopies", IncludeDicomCompatibilityCopies);
        v("LedgerReplayAppliedCount", LedgerReplayAppliedCount); v("SelectedModalities", SelectedModalities);
        v("ProcessedCount", ProcessedCount); v("ExportedDicomCount", ExportedDicomCount);
        v("ReusedDicomCount", ReusedDicomCount); v("RetriedCount", RetriedCount);
        v("RetrySucceededCount", RetrySucceededCount); v("RetryFailedCount", RetryFailedCount);
        v("ExportedOriginalCount", ExportedOriginalCount);
        v("ExportedCompatibilityDicomCopyCount", ExportedCompatibilityDicomCopyCount);
        v("FailedCount", FailedCount); v("SkippedCount", SkippedCount);
        v("DuplicateSopConflictCount", DuplicateSopConflictCount);
        v("DateFilteredImageSkippedCount", DateFilteredImageSkippedCount); v("LedgerRowCount", LedgerRowCount);
        v("LedgerTerminalRowCount", LedgerTerminalRowCount); v("LastLedgerSequence", LastLedgerSequence);
        v("LastImageId", LastImageId); v("Error", Error);
    }
};
using RunSummaryPtr = std::shared_ptr<VirtualDicomDirectoryRunSummary>;

// Used by both the manifest and the checkpoint, so a key added or renamed here changes both stored
// forms.
struct VirtualDicomDirectoryManifestSummary {
    int32_t TotalEntries = 0, ExportedDicomCount = 0, ExportedOriginalCount = 0,
            ExportedCompatibilityDicomCopyCount = 0, FailedCount = 0, SkippedCount = 0,
            DuplicateSopConflictCount = 0;
    // Byte totals are 64-bit because a package can easily pass the 2,147,483,647 that an int32_t
    // holds. They are unsigned, so subtracting a larger value wraps round instead of going
    // negative.
    uint64_t PackageBytesWritten = 0, PackageDicomBytesWritten = 0, PackageOriginalBytesWritten = 0,
             PackageCompatibilityDicomBytesWritten = 0;
    int32_t UniquePackageFileCount = 0, UniqueDicomFileCount = 0, UniqueOriginalFileCount = 0,
            UniqueCompatibilityDicomCopyFileCount = 0;
    uint64_t SourceBytesRead = 0;
    int32_t MaterializationFailureDetailCount = 0, NativeDicomPassThroughCount = 0, ConvertedToDicomCount = 0;

    template <typename V> void Fields(V& v) {
        v("TotalEntries", TotalEntries); v("ExportedDicomCount", ExportedDicomCount);
        v("ExportedOriginalCount", ExportedOriginalCount);
        v("ExportedCompatibilityDicomCopyCount", ExportedCompatibilityDicomCopyCount);
        v("FailedCount", FailedCount); v("SkippedCount", SkippedCount);
        v("DuplicateSopConflictCount", DuplicateSopConflictCount); v("PackageBytesWritten", PackageBytesWritten);
        v("PackageDicomBytesWritten", PackageDicomBytesWritten);
        v("PackageOriginalBytesWritten", PackageOriginalBytesWritten);
        v("PackageCompatibilityDicomBytesWritten", PackageCompatibilityDicomBytesWritten);
        v("UniquePackageFileCount", UniquePackageFileCount); v("UniqueDicomFileCount", UniqueDicomFileCount);
        v("UniqueOriginalFileCount", UniqueOriginalFileCount);
        v("UniqueCompatibilityDicomCopyFileCount", UniqueCompatibilityDicomCopyFileCount);
        v("SourceBytesRead", SourceBytesRead);
        v("MaterializationFailureDetailCount", MaterializationFailureDetailCount);
        v("NativeDicomPassThroughCount", NativeDicomPassThroughCount);
        v("ConvertedToDicomCount", ConvertedToDicomCount);
    }
};

// A tier-keyed map of the cost estimate: always the six keys in their fixed order, looked up
// ignoring case.
template <typename T> struct TierMap {
    // A vector of pairs rather than a map, so items are written in the order they were added. It
    // starts empty: the keys are there only once operator[] has been called for them.
    std::vector<std::pair<std::string, T>> Items;

    // Scans from the front and gives null when no key matches. The pointer goes into Items and is
    // invalid once an added key makes the vector grow.
    T* Find(std::string_view key) {
        for (auto& [k, v] : Items) {
            // The length test must come first: std::equal gets no end for the second range and
            // would read past a key shorter than k.
            if (k.size() == key.size() &&
                std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
                    // Folds ASCII letters only, so the match does not depend on the locale: 'H' -
                    // 'A' + 'a' is 'h', and other characters are compared as they are.
                    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                    return lower(a) == lower(b);
                }))
                return &v;
        }
        return nullptr;
    }
    // Adds a key not yet present at the end.
    T& operator[](std::string_view key) {
        // A key that differs only in case gives the existing item, which keeps its first spelling:
        // after "Hot" is added, "HOT" returns the same value and adds nothing.
        if (T* v = Find(key)) return *v;
        // T{} makes a new number start at zero, so callers can add to the result at once. Adding
        // an item may move the others, so references from earlier calls must not be kept across
        // this one.
        Items.emplace_back(std::string(key), T{});
        return Items.back().second;
    }
};

// The amounts are Decimal and are written by Decimal's own formatting, not converted to double on
// the way. A rate added here needs a member and a line in Fields().
struct VirtualDicomDirectoryCostPolicy {
    Text SchemaVersion, PolicyVersion, PriceSnapshotId, Currency, Region, Redundancy,
        SourceTierAssumptionWhenUnknown, EstimateMode;
    Decimal MarkupMultiplier, MinimumCustomerChargeUsd, EgressUsdPerGb, HotReadOperationUsdPer10k,
        CoolRetrievalUsdPerGb, CoolReadOperationUsdPer10k, ColdRetrievalUsdPerGb, ColdReadOperationUsdPer10k,
        ArchiveStandardRetrievalUsdPerGb, ArchiveStandardReadOperationUsdPer10k, ArchivePriorityRetrievalUsdPerGb,
        ArchivePriorityReadOperationUsdPer10k, FreeEgressPoolAppliedGb;
    Text Notes;

    template <typename V> void Fields(V& v) {
        v("SchemaVersion", SchemaVersion); v("PolicyVersion", PolicyVersion); v("PriceSnapshotId", PriceSnapshotId);
        v("Currency", Currency); v("Region", Region); v("Redundancy", Redundancy);
        v("SourceTierAssumptionWhenUnknown", SourceTierAssumptionWhenUnknown); v("EstimateMode", EstimateMode);
        v("MarkupMultiplier", MarkupMultiplier); v("MinimumCustomerChargeUsd", MinimumCustomerChargeUsd);
        v("EgressUsdPerGb", EgressUsdPerGb); v("HotReadOperationUsdPer10k", HotReadOperationUsdPer10k);
        v("CoolRetrievalUsdPerGb", CoolRetrievalUsdPerGb); v("CoolReadOperationUsdPer10k", CoolReadOperationUsdPer10k);
        v("ColdRetrievalUsdPerGb", ColdRetrievalUsdPerGb); v("ColdReadOperationUsdPer10k", ColdReadOperationUsdPer10k);
        v("ArchiveStandardRetrievalUsdPerGb", ArchiveStandardRetrievalUsdPerGb);
        v("ArchiveStandardReadOperationUsdPer10k", ArchiveStandardReadOperationUsdPer10k);
        v("ArchivePriorityRetrievalUsdPerGb", ArchivePriorityRetrievalUsdPerGb);
        v("ArchivePriorityReadOperationUsdPer10k", ArchivePriorityReadOperationUsdPer10k);
        v("FreeEgressPoolAppliedGb", FreeEgressPoolAppliedGb); v("Notes", Notes);
    }
};

// Repeats some policy members, such as PolicyVersion and MarkupMultiplier, so an estimate can be
// read without its policy. The two are stored separately and nothing here copies one to the other.
struct VirtualDicomDirectoryCostEstimate {
    Text SchemaVersion, PolicyVersion, PriceSnapshotId, Currency, EstimateMode, SourceTierAssumptionWhenUnknown;
    uint64_t PackageBytesWritten = 0, PackageDicomBytesWritten = 0, PackageOriginalBytesWritten = 0,
             PackageCompatibilityDicomBytesWritten = 0, SourceBytesRead = 0;
    int32_t SourceReadOperationCount = 0, NativeDicomPassThroughCount = 0, ConvertedToDicomCount = 0;
    // The two tier maps are filled separately, and neither adds a key to the other. A map nobody
    // has filled is written as {}.
    TierMap<uint64_t> SourceBytesByAccessTier;
    TierMap<int32_t> SourceReadOperationsByAccessTier;
    Decimal SourceRetrievalCostUsd, SourceReadOperationCostUsd, SourceEgressCostUsd, EstimatedInternalAzureCostUsd,
        EstimatedCustomerChargeUsd, MarkupMultiplier, MinimumCustomerChargeUsd, FreeEgressPoolAppliedGb;

    template <typename V> void Fields(V& v) {
        v("SchemaVersion", SchemaVersion); v("PolicyVersion", PolicyVersion); v("PriceSnapshotId", PriceSnapshotId);
        v("Currency", Currency); v("EstimateMode", EstimateMode);
        v("SourceTierAssumptionWhenUnknown", SourceTierAssumptionWhenUnknown);
        v("PackageBytesWritten", PackageBytesWritten); v("PackageDicomBytesWritten", PackageDicomBytesWritten);
        v("PackageOriginalBytesWritten", PackageOriginalBytesWritten);
        v("PackageCompatibilityDicomBytesWritten", PackageCompatibilityDicomBytesWritten);
        v("SourceBytesRead", SourceBytesRead); v("SourceReadOperationCount", SourceReadOperationCount);
        v("NativeDicomPassThroughCount", NativeDicomPassThroughCount); v("ConvertedToDicomCount", ConvertedToDicomCount);
        v("SourceBytesByAccessTier", SourceBytesByAccessTier);
        v("SourceReadOperationsByAccessTier", SourceReadOperationsByAccessTier);
        v("SourceRetrievalCostUsd", SourceRetrievalCostUsd); v("SourceReadOperationCostUsd", SourceReadOperationCostUsd);
        v("SourceEgressCostUsd", SourceEgressCostUsd); v("EstimatedInternalAzureCostUsd", EstimatedInternalAzureCostUsd);
        v("EstimatedCustomerChargeUsd", EstimatedCustomerChargeUsd); v("MarkupMultiplier", MarkupMultiplier);
        v("MinimumCustomerChargeUsd", MinimumCustomerChargeUsd); v("FreeEgressPoolAppliedGb", FreeEgressPoolAppliedGb);
    }
};

// The root record of the manifest, which reaches the others through its optional members and its
// two lists. Write emits all of it on each call, so the cost grows with the number of entries.
struct VirtualDicomDirectoryManifest {
    Text SchemaVersion, BatchId, Status;
    DateTimeOffset CreatedAtLocal, UpdatedAtLocal, CompletedAtLocal;
    Text ActiveRunId, SelectionMode;
    bool IncludeOriginals = false, IncludePatientInfoInOriginalFilenames = false,
         IncludeDicomCompatibilityCopies = false;
    int32_t ManifestFlushInterval = 0, LedgerReplayAppliedCount = 0;
    std::optional<std::vector<std::string>> SelectedModalities;
    std::optional<VirtualDicomDirectoryLedgerSummary> Ledger;
    Text DicomDirStatus, DicomDirDetail;
    int32_t DicomDirReferencedFileCount = 0;
    uint64_t DicomDirFileLength = 0;
    Text DicomDirFileSha256;
    // What the DICOMDIR was built from (the source AE title and each referenced file's id,
    // path, length and hash) and the stamp of the file written, so a run whose files are the
    // same keeps it instead of reading every file again.
    Text DicomDirInputDigest, DicomDirFileStamp;
    std::optional<VirtualDicomDirectoryCostPolicy> CostPolicy;
    std::optional<VirtualDicomDirectoryCostEstimate> CostEstimate;
    std::optional<VirtualDicomDirectoryManifestSummary> Summary;
    // Unset and empty lists are stored differently, as null and []. An item can be null too, since
    // the reader turns a null in the list into a null pointer, so code that walks the list must
    // allow for it.
    std::optional<std::vector<ManifestEntryPtr>> Entries;
    std::optional<std::vector<RunSummaryPtr>> RunHistory;

    template <typename V> void Fields(V& v) {
        v("SchemaVersion", SchemaVersion); v("BatchId", BatchId); v("Status", Status);
        v("CreatedAtLocal", CreatedAtLocal); v("UpdatedAtLocal", UpdatedAtLocal);
        v("CompletedAtLocal", CompletedAtLocal); v("ActiveRunId", ActiveRunId); v("SelectionMode", SelectionMode);
        v("IncludeOriginals", IncludeOriginals);
        v("IncludePatientInfoInOriginalFilenames", IncludePatientInfoInOriginalFilenames);
        v("IncludeDicomCompatibilityCopies", IncludeDicomCompatibilityCopies);
        v("ManifestFlushInterval", ManifestFlushInterval); v("LedgerReplayAppliedCount", LedgerReplayAppliedCount);
        v("SelectedModalities", SelectedModalities); v("Ledger", Ledger); v("DicomDirStatus", DicomDirStatus);
        v("DicomDirDetail", DicomDirDetail); v("DicomDirReferencedFileCount", DicomDirReferencedFileCount);
        v("DicomDirFileLength", DicomDirFileLength); v("DicomDirFileSha256", DicomDirFileSha256);
        v("DicomDirInputDigest", DicomDirInputDigest); v("DicomDirFileStamp", DicomDirFileStamp);
        v("CostPolicy", CostPolicy); v("CostEstimate", CostEstimate); v("Summary", Summary);
        v("Entries", Entries); v("RunHistory", RunHistory);
    }
};
using ManifestPtr = std::shared_ptr<VirtualDicomDirectoryManifest>;

// Carries the run's state and totals but no entry list, so its text does not grow with the number
// of entries as the manifest's does.
struct VirtualDicomDirectoryCheckpoint {
    Text SchemaVersion, BatchId, RunId, Mode, Status;
    DateTimeOffset CreatedAtLocal, UpdatedAtLocal, CompletedAtLocal;
    std::optional<VirtualDicomDirectoryManifestSummary> Summary;
    // A null pointer is stored as null. Otherwise the whole run summary is written out here, even
    // when the same object also stands in a manifest's RunHistory, and the two are separate
    // objects after reading.
    RunSummaryPtr RunSummary;
    std::optional<VirtualDicomDirectoryLedgerSummary> Ledger;
    int32_t ManifestFlushInterval = 0, LedgerReplayAppliedCount = 0;
    bool IncludeOriginals = false, IncludePatientInfoInOriginalFilenames = false,
         IncludeDicomCompatibilityCopies = false;
    Text PackageReadmeFileName, DicomCompatibilityFolderName;
    // Two ledger positions stored under their own keys. Both start at 0, and reading one does not
    // touch the other.
    int64_t LastLedgerSequence = 0, LastManifestLedgerSequence = 0;
    int32_t ProcessedEntryCount = 0;
    Text LastImageId, LastExpectedSopInstanceUid, ManifestFileName, DicomDirStatus, DicomDirDetail;
    int32_t DicomDirReferencedFileCount = 0;
    uint64_t DicomDirFileLength = 0;
    Text DicomDirFileSha256;
    std::optional<VirtualDicomDirectoryCostPolicy> CostPolicy;
    std::optional<VirtualDicomDirectoryCostEstimate> CostEstimate;

    template <typename V> void Fields(V& v) {
        v("SchemaVersion", SchemaVersion); v("BatchId", BatchId); v("RunId", RunId); v("Mode", Mode);
        v("Status", Status); v("CreatedAtLocal", CreatedAtLocal); v("UpdatedAtLocal", UpdatedAtLocal);
        v("CompletedAtLocal", CompletedAtLocal); v("Summary", Summary); v("RunSummary", RunSummary);
        v("Ledger", Ledger); v("ManifestFlushInterval", ManifestFlushInterval);
        v("LedgerReplayAppliedCount", LedgerReplayAppliedCount); v("IncludeOriginals", IncludeOriginals);
        v("IncludePatientInfoInOriginalFilenames", IncludePatientInfoInOriginalFilenames);
        v("IncludeDicomCompatibilityCopies", IncludeDicomCompatibilityCopies);
        v("PackageReadmeFileName", PackageReadmeFileName);
        v("DicomCompatibilityFolderName", DicomCompatibilityFolderName);
        v("LastLedgerSequence", LastLedgerSequence); v("LastManifestLedgerSequence", LastManifestLedgerSequence);
        v("ProcessedEntryCount", ProcessedEntryCount); v("LastImageId", LastImageId);
        v("LastExpectedSopInstanceUid", LastExpectedSopInstanceUid); v("ManifestFileName", ManifestFileName);
        v("DicomDirStatus", DicomDirStatus); v("DicomDirDetail", DicomDirDetail);
        v("DicomDirReferencedFileCount", DicomDirReferencedFileCount);
        v("DicomDirFileLength", DicomDirFileLength); v("DicomDirFileSha256", DicomDirFileSha256);
        v("CostPolicy", CostPolicy); v("CostEstimate", CostEstimate);
    }
};

// What an export or a report hands back to the Export page.
struct VirtualDicomDirectoryExportResult {
    // This struct has no Fields(), so RecordJson cannot write or read it, and passing it there
    // does not compile. Members can be added or renamed without changing a stored package, but
    // they must be filled by hand from the records.
    Text BatchId, RunId, Mode, Status, Error, BatchFolderPath, ManifestPath, CheckpointPath, LedgerPath;
    int32_t ManifestFlushInterval = 0, LedgerReplayAppliedCount = 0;
    bool IncludePatientInfoInOriginalFilenames = false, IncludeDicomCompatibilityCopies = false;
    int32_t TotalEntries = 0, ExportedDicomCount = 0, ReusedDicomCount = 0, ExportedOriginalCount = 0,
            ExportedCompatibilityDicomCopyCount = 0, FailedCount = 0, SkippedCount = 0,
            DuplicateSopConflictCount = 0;
    uint64_t PackageBytesWritten = 0, PackageDicomBytesWritten = 0, PackageOriginalBytesWritten = 0,
             PackageCompatibilityDicomBytesWritten = 0;
    int32_t UniquePackageFileCount = 0, UniqueDicomFileCount = 0, UniqueOriginalFileCount = 0,
            UniqueCompatibilityDicomCopyFileCount = 0;
    uint64_t SourceBytesRead = 0;
    int32_t MaterializationFailureDetailCount = 0, NativeDicomPassThroughCount = 0, ConvertedToDicomCount = 0;
    Text DicomDirStatus, DicomDirDetail;
    int32_t DicomDirReferencedFileCount = 0;
    uint64_t DicomDirFileLength = 0;
    Text CostPolicyVersion, PriceSnapshotId, CostEstimateMode, SourceTierAssumptionWhenUnknown, CostCurrency;
    Decimal EstimatedInternalAzureCostUsd, EstimatedCustomerChargeUsd, SourceRetrievalCostUsd,
        SourceReadOperationCostUsd, SourceEgressCostUsd, CostMarkupMultiplier, MinimumCustomerChargeUsd,
        FreeEgressPoolAppliedGb;
    Text SelectionMode;
    bool DateFilterApplied = false;
    int64_t UtcStart = 0, UtcEnd = 0;
    Text CurrentLocationId;
    bool AllLocations = false, AllHistory = false, HydrateImages = false,
         ExportAllPatientImagesForDiscoveredPatients = false;
    Text DiscoveryRunId, DiscoveryLedgerPath, DiscoverySummaryPath, DiscoveryCheckpointPath;
    int32_t DiscoveredPatientCount = 0, HydratedPatientCount = 0, PatientHydrationFailedCount = 0,
            DiscoveryWindowCount = 0, DiscoveryCompletedWindowCount = 0, DiscoverySplitWindowCount = 0,
            DiscoveryIncompleteWindowCount = 0, DiscoveryFailedWindowCount = 0, DateFilteredImageSkippedCount = 0;
};
using ExportResultPtr = std::shared_ptr<VirtualDicomDirectoryExportResult>;

// Picks the optionals that are nested records. Without the std::string exclusion, an optional
// string would be taken for a record, as the non-const reference of that overload is the better
// match; an optional int32_t fails because it is no class. A vector does pass, so the list
// overloads must win by other means: one is not a template, the other is more specialised.
template <typename R>
concept PackageRecord = std::is_class_v<R> && !std::is_same_v<R, std::string>;

// Record <-> JSON over the Fields() lists.
class RecordJson {
public:
    // Takes a non-const reference only because Fields() is not const; the record is not changed.
    // The same holds for Write.
    template <typename R> static Json ToJson(R& record) {
        Json out = Json::object();
        // The members' keys are const, so a growing object copies every member it holds.
        Counter counter;
        // Fields() runs twice, first to count the members and then to add them, so that the space
        // reserved is exact and the object does not grow while it fills.
        record.Fields(counter);
        out.get_ref<Json::object_t&>().reserve(counter.count);
        Writer w{out};
        record.Fields(w);
        return out;
    }
    // The text PackageJson::Write gives for ToJson(record), emitted straight from the
    // members: a manifest of thousands of entries is flushed every few images, and building
    // its tree first cost several times the writing.
    template <typename R> static std::string Write(R& record, bool indented) {
        // A record is mostly written again a little longer than last time (a manifest gains
        // an entry or a few between flushes): room for that spares the growing string's copies.
        thread_local size_t lastSize = 0;
        std::string out;
        // A text of 800 bytes last time reserves 800 + 100 = 900 now, and the first call reserves
        // nothing. As Write is a template, lastSize is separate for each record type as well as
        // each thread, so a small checkpoint does not shrink the guess for a manifest.
        out.reserve(lastSize + lastSize / 8);
        TextWriter::Object(out, record, indented, 0);
        lastSize = out.size();
        return out;
    }
    // Updates the record in place: a key missing from the JSON leaves its member as it was, so
    // pass a fresh record to get defaults. If a member throws, those read before it keep their new
    // values, and the record is then only partly filled.
    template <typename R> static void FromJson(const Json& json, R& record) {
        Reader r{JsonFields(json)};
        record.Fields(r);
    }

private:
    struct Counter {
        size_t count = 0;
        template <typename T> void operator()(const char*, T&) { ++count; }
    };
    struct Writer {
        Json& out;
        // Fields() names each key once, so members are appended without the ordered map's
        // linear search for an existing key (quadratic over a record's members).
        template <typename T> void operator()(const char* key, T& value) {
            out.get_ref<Json::object_t&>().emplace_back(key, Value(value));
        }
        static Json Value(const Text& v) { return PackageJson::TextValue(v); }
        static Json Value(bool v) { return v; }
        static Json Value(int32_t v) { return v; }
        static Json Value(int64_t v) { return v; }
        static Json Value(uint64_t v) { return v; }
        static Json Value(const std::optional<int32_t>& v) { return v ? Json(*v) : Json(nullptr); }
        static Json Value(const DateTimeOffset& v) { return PackageJson::DateValue(v); }
        static Json Value(const Json& v) { return v; }
        static Json Value(const Decimal& v) { return PackageJson::DecimalValue(v); }
        template <typename T> static Json Value(TierMap<T>& v) {
            Json o = Json::object();
            for (auto& [k, n] : v.Items) o[k] = n;
            return o;
        }
        // Must stay a non-template taking a non-const reference. Against the nested-record
        // overload, which also accepts an optional vector, a tie goes to the non-template; a const
        // reference here would lose.
        static Json Value(std::optional<std::vector<std::string>>& v) {
            return v ? Json(*v) : Json(nullptr);
        }
        template <PackageRecord R> static Json Value(std::optional<R>& v) { return v ? ToJson(*v) : Json(nullptr); }
        template <typename R> static Json Value(std::shared_ptr<R>& v) { return v ? ToJson(*v) : Json(nullptr); }
        // More specialised than the nested-record overload, so it is chosen for lists of pointers.
        // Null items become null elements, which keeps the positions of the others.
        template <typename R> static Json Value(std::optional<std::vector<std::shared_ptr<R>>>& v) {
            if (!v) return nullptr;
            Json a = Json::array();
            a.get_ref<Json::array_t&>().reserve(v->size());
            for (auto& item : *v) a.push_back(Value(item));
            return a;
        }
    };
    // Mirrors Writer::Value kind for kind; a test holds the two texts equal.
    struct TextWriter {
        // Nested writers refer to the same string, so the whole document grows in one buffer.
        // Level and first belong to one object, and Object makes a new writer for each.
        std::string& out;
        bool indented;
        int level;
        // Decides the comma before a member, and after the last member tells Object whether
        // anything was written.
        bool first = true;

        // The level is the indent depth of the line holding the braces; members go one deeper.
        // With level 2 the members are indented by 6 spaces and the closing brace returns to level
        // 2.
        template <typename R> static void Object(std::string& out, R& record, bool indented, int level) {
            TextWriter w{out, indented, level};
            out += '{';
            record.Fields(w);
            // A record that lists no members comes out as {} with no line break between the
            // braces.
            if (!w.first && indented) PackageJson::AppendIndent(out, level);
            out += '}';
        }
        // The key is taken as an array so that its length is known at compile time, which means
        // Fields() must pass string literals. N counts the terminating zero: for "Error" N is 6
        // and 5 characters are copied.
        template <size_t N, typename T> void operator()(const char (&key)[N], T& value) {
            // The separator, line break, indent, name and colon go out in one append: a
            // manifest has some fifty members an entry, so each append a member shows.
            constexpr size_t kMostSpaces = 32;
            // Room for the comma, the line break, the spaces, the opening quote, the name, and
            // then the closing quote, colon and space. For "Error" that is 1 + 2 + 32 + 1 + 5 + 3
            // = 44. Anything more put into the head must be added to this sum, as the writes below
            // do not check it.
            char head[1 + 2 + kMostSpaces + 1 + (N - 1) + 3];
            char* p = head;
            if (!first) *p++ = ',';
            first = false;
            if (indented) {
                // At level 0 this gives 2 spaces. Level 15 gives 32 and still fits, while level 16
                // gives 34 and takes the other branch. Both branches must produce the same line
                // break and indent as AppendIndent, or the text would change with depth.
                const size_t spaces = 2 * static_cast<size_t>(level + 1);
                if (spaces <= kMostSpaces) {
                    *p++ = '\r';
                    *p++ = '\n';
                    std::memset(p, ' ', spaces);
                    p += spaces;
                } else {
                    // A comma may already be waiting in the head, and it has to reach the output
                    // before the line break. The head then starts again from empty for the name.
                    out.append(head, p);
                    p = head;
                    PackageJson::AppendIndent(out, level + 1);
                }
            }
            // The member names are plain ASCII words: nothing in them to escape.
            *p++ = '"';
            std::memcpy(p, key, N - 1);
            p += N - 1;
            *p++ = '"';
            *p++ = ':';
            if (indented) *p++ = ' ';
            out.append(head, p);
            // The value gets the depth of the line its key is on, so that a nested object or list
            // can align its closing bracket with that key.
            Value(value, level + 1);
        }
        template <typename I> void Integer(I v) {
            // The longest results are 20 characters, as in -9223372036854775808 and
            // 18446744073709551615, so 24 are enough. std::to_chars writes no terminating zero,
            // hence the append up to the end it returns.
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
            out.append(digits, end);
        }
        // A text that is not set becomes null without quotes, which keeps it distinct from an
        // empty text.
        void Value(const Text& v, int) {
            if (v) PackageJson::AppendQuoted(out, *v);
            else out += "null";
        }
        void Value(bool v, int) { out += v ? "true" : "false"; }
        void Value(int32_t v, int) { Integer(v); }
        void Value(int64_t v, int) { Integer(v); }
        void Value(uint64_t v, int) { Integer(v); }
        void Value(const std::optional<int32_t>& v, int) {
            if (v) Integer(*v);
            else out += "null";
        }
        // The quotes are added here because the date text does not go through AppendQuoted.
        void Value(const DateTimeOffset& v, int) {
            out += '"';
            PackageJson::AppendDateTime(out, v);
            out += '"';
        }
        void Value(const Json& v, int at) { PackageJson::Append(out, v, indented, at); }
        // Appended without quotes, so the amount stands in the JSON exactly as ToJsonText gives
        // it.
        void Value(const Decimal& v, int) { out += v.ToJsonText(); }
        template <typename T> void Value(TierMap<T>& v, int at) {
            // Without this early return, an indented empty map would get a line break between its
            // braces and no longer match the tree's text.
            if (v.Items.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool firstItem = true;
            for (auto& [k, n] : v.Items) {
                if (!firstItem) out += ',';
                firstItem = false;
                if (indented) PackageJson::AppendIndent(out, at + 1);
                PackageJson::AppendQuoted(out, k);
                out += indented ? ": " : ":";
                // The number goes to one of the integer overloads, which ignore the depth; it is
                // passed only because all overloads take it.
                Value(n, at + 1);
            }
            if (indented) PackageJson::AppendIndent(out, at);
            out += '}';
        }
        void Value(std::optional<std::vector<std::string>>& v, int at) {
            if (!v) {
                out += "null";
                return;
            }
            // An empty list is [] on one line, as for the empty map above, and is not the same as
            // the null of an unset one.
            if (v->empty()) {
                out += "[]";
                return;
            }
            out += '[';
            for (size_t i = 0; i < v->size(); ++i) {
                if (i) out += ',';
                if (indented) PackageJson::AppendIndent(out, at + 1);
                PackageJson::AppendQuoted(out, (*v)[i]);
            }
            if (indented) PackageJson::AppendIndent(out, at);
            out += ']';
        }
        template <PackageRecord R> void Value(std::optional<R>& v, int at) {
            if (v) Object(out, *v, indented, at);
            else out += "null";
        }
        template <typename R> void Value(std::shared_ptr<R>& v, int at) {
            if (v) Object(out, *v, indented, at);
            else out += "null";
        }
        // For a list in the root record, the key is at depth 1, so this is called with 1. Items
        // start at depth 2, the members of an item stand at depth 3, which is 6 spaces, and the
        // closing bracket returns to depth 1.
        template <typename R> void Value(std::optional<std::vector<std::shared_ptr<R>>>& v, int at) {
            if (!v) {
                out += "null";
                return;
            }
            if (v->empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool firstItem = true;
            for (auto& item : *v) {
                if (!firstItem) out += ',';
                firstItem = false;
                if (indented) PackageJson::AppendIndent(out, at + 1);
                // Each item goes through the pointer overload, so a null one is written as null
                // and still gets its comma and its own line.
                Value(item, at + 1);
            }
            if (indented) PackageJson::AppendIndent(out, at);
            out += ']';
        }
    };
    struct Reader {
        JsonFields fields;
        template <typename T> void operator()(const char* key, T& value) {
            // An absent key and a null are different: the first skips the member, the second
            // reaches Read, where each overload decides what null means.
            if (const Json* v = fields.Find(key)) Read(key, *v, value);
        }
        // The fallback for plain members such as texts, numbers, flags and dates. The overloads
        // below are preferred where they fit because they are more specialised or are not
        // templates.
        template <typename T> void Read(const char* key, const Json& v, T& value) { JsonFields::ReadValue(key, v, value); }
        void Read(const char*, const Json& v, Json& value) { value = v; }
        // Members of a stored map update the fixed keys (ignoring case); an unknown key is kept after them.
        template <typename T> void Read(const char* key, const Json& v, TierMap<T>& value) {
            // Null leaves the map as it is, unlike the optionals and pointers below, which are
            // cleared.
            if (v.is_null()) return;
            JsonFields inner(v);
            // Indexing by the stored key finds or adds the item before its number is read. A
            // stored "HOT" fills an item already named "Hot", and that item is written as "Hot"
            // next time. The reference is used at once, before another key can make the vector
            // grow.
            for (auto it = v.begin(); it != v.end(); ++it) inner.Read(it.key(), value[it.key()]);
            (void)key;
        }
        void Read(const char* key, const Json& v, std::optional<std::vector<std::string>>& value) {
            if (v.is_null()) { value.reset(); return; }
            if (!v.is_array()) throw PackageJsonError(std::string("JSON member ") + key + " is not a list.");
            std::vector<std::string> list;
            for (const auto& item : v) {
                // One item that is not a string, null included, rejects the whole list instead of
                // being skipped.
                if (!item.is_string()) throw PackageJsonError(std::string("JSON member ") + key + " holds a non-text.");
                list.push_back(item.get<std::string>());
            }
            // Assigned only once all items have been read, so a bad item leaves the earlier list
            // in place.
            value = std::move(list);
        }
        template <PackageRecord R> void Read(const char*, const Json& v, std::optional<R>& value) {
            if (v.is_null()) { value.reset(); return; }
            // Starts from a new record, so keys missing from a nested object give defaults; they
            // are not merged with what the optional held before. This differs from a direct
            // FromJson call on an existing record.
            R r;
            FromJson(v, r);
            value = std::move(r);
        }
        template <typename R> void Read(const char*, const Json& v, std::shared_ptr<R>& value) {
            if (v.is_null()) { value.reset(); return; }
            // Makes a new object instead of filling the one pointed to, so other holders of the
            // old pointer do not see the read values.
            auto r = std::make_shared<R>();
            FromJson(v, *r);
            value = std::move(r);
        }
        template <typename R> void Read(const char* key, const Json& v, std::optional<std::vector<std::shared_ptr<R>>>& value) {
            if (v.is_null()) { value.reset(); return; }
            if (!v.is_array()) throw PackageJsonError(std::string("JSON member ") + key + " is not a list.");
            std::vector<std::shared_ptr<R>> list;
            for (const auto& item : v) {
                // Declared inside the loop so that each item starts with a null pointer. A null
                // element leaves it null and is still added, which keeps the list's length and
                // positions.
                std::shared_ptr<R> r;
                Read(key, item, r);
                list.push_back(std::move(r));
            }
            value = std::move(list);
        }
    };
};

} // namespace Dicomhub::Export
