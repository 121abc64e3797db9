/*
 * Carries the settings, windows, ledger rows and totals of an export-history scan, and the request
 * and outcome of the export scope that draws on it. The structs only hold data and check nothing
 * themselves. The ledger row and the scan result each have a Fields template that hands their
 * members to a visitor under fixed names. Requests and scan results have shared pointer aliases,
 * so a change made through one holder is seen by the others.
 */
#pragma once

#include "dicomhub/export/PackageRecords.h"
#include "platform/runtime/Guid.h"
#include "platform/storage/StorageFolder.h"

#include <memory>
#include <optional>
#include <vector>

namespace TalWinRT {
// A forward declaration is enough for the shared pointers below; code that looks inside a patient
// needs the full class.
class Patient;
} // namespace TalWinRT

namespace Dicomhub::Export {

using PatientPtr = std::shared_ptr<TalWinRT::Patient>;
using PatientList = std::vector<PatientPtr>;

// ---- Export-history scan (the candidate-ledger dry run) ----

struct VirtualDicomCandidateLedgerDryRunRequest {
    // Not part of any file; absent means the operator picks the folder.
    std::optional<Platform::Storage::StorageFolder> OutputRootFolder;
    Text LocationId;
    bool AllLocations = false;
    int64_t UtcStart = 0, UtcEnd = 0;
    // The limits have namesakes in DicomExportScopeRequest, but the defaults differ in part: the
    // patient limit is 100 here and 0 there, and HydrateImages is true here and false there. Copy
    // these values across explicitly instead of relying on defaults.
    int32_t ActivityCapThreshold = 1000;
    // One hour: 60 * 60 * 1000 = 3600000 milliseconds.
    int64_t MinimumWindowMillis = 3600000;
    int32_t MaxWindowDepth = 16;
    int32_t MaxPatientsToHydrate = 100;
    bool HydrateImages = true;
};
using DryRunRequestPtr = std::shared_ptr<VirtualDicomCandidateLedgerDryRunRequest>;

// Holds its own bounds and depth with no link to a parent window, so it can be copied and queued
// by value.
struct VirtualDicomCandidateWindow {
    int64_t UtcStart = 0, UtcEnd = 0;
    int32_t Depth = 0;
};

// Window, patient and image rows share this one type, and RecordKind is the member to tell them
// apart by. A member that was not set keeps its default, so a 0 or false can mean "does not apply"
// as well as a real value.
struct VirtualDicomCandidateLedgerRecord {
    Text SchemaVersion;
    int64_t Sequence = 0;
    Text RunId, RecordKind;
    DateTimeOffset RecordedAtLocal;
    Text Status, LocationId;
    bool AllLocations = false;
    int64_t UtcStart = 0, UtcEnd = 0;
    // Text forms of the two bounds above. Nothing here ties them to the numbers, so code that
    // changes a bound must set its text again.
    Text UtcStartLocal, UtcEndLocal;
    int32_t WindowDepth = 0, ResponseItemCount = 0, ImageSignalCount = 0, PatientCandidateCount = 0,
            ActivityCapThreshold = 0;
    bool CapSuspect = false, Split = false;
    Text PatientId, ImageId, ImageName, FileType, ModalityName;
    int64_t CaptureDate = 0;
    Text CaptureDateLocal, CreatedAtLocal, Detail, Error;

    // The visitor gets each member by reference, so one list can serve both reading and writing. A
    // new member stays unknown to visitors until it has a call here. The quoted name is what the
    // visitor sees: renaming only the member leaves that name as it was.
    template <typename V> void Fields(V& v) {
        v("SchemaVersion", SchemaVersion); v("Sequence", Sequence); v("RunId", RunId); v("RecordKind", RecordKind);
        v("RecordedAtLocal", RecordedAtLocal); v("Status", Status); v("LocationId", LocationId);
        v("AllLocations", AllLocations); v("UtcStart", UtcStart); v("UtcEnd", UtcEnd);
        v("UtcStartLocal", UtcStartLocal); v("UtcEndLocal", UtcEndLocal); v("WindowDepth", WindowDepth);
        v("ResponseItemCount", ResponseItemCount); v("ImageSignalCount", ImageSignalCount);
        v("PatientCandidateCount", PatientCandidateCount); v("ActivityCapThreshold", ActivityCapThreshold);
        v("CapSuspect", CapSuspect); v("Split", Split); v("PatientId", PatientId); v("ImageId", ImageId);
        v("ImageName", ImageName); v("FileType", FileType); v("ModalityName", ModalityName);
        v("CaptureDate", CaptureDate); v("CaptureDateLocal", CaptureDateLocal); v("CreatedAtLocal", CreatedAtLocal);
        v("Detail", Detail); v("Error", Error);
    }
};

// Repeats the request's settings beside the totals, so a result read on its own still tells which
// scan it describes. The settings start at zero here, not at the request's defaults, and have to
// be copied in.
struct VirtualDicomCandidateLedgerDryRunResult {
    Text SchemaVersion, RunId, Status;
    DateTimeOffset StartedAtLocal, CompletedAtLocal;
    Text LocationId;
    bool AllLocations = false;
    int64_t UtcStart = 0, UtcEnd = 0;
    int32_t ActivityCapThreshold = 0;
    int64_t MinimumWindowMillis = 0;
    int32_t MaxWindowDepth = 0, MaxPatientsToHydrate = 0;
    bool HydrateImages = false, ImageWindowFilterApplied = false;
    Text OutputFolderPath, LedgerPath, SummaryPath, CheckpointPath;
    int32_t WindowCount = 0, CompletedWindowCount = 0, SplitWindowCount = 0, IncompleteWindowCount = 0,
            FailedWindowCount = 0, PatientCandidateCount = 0, ImageHydrationAttemptCount = 0,
            ImageHydrationFailedCount = 0, ImageCandidateCount = 0, ImageOutsideWindowSkippedCount = 0,
            ImageUnknownDateSkippedCount = 0;
    bool HydrationLimitReached = false;
    // 64 bits wide like the row's Sequence, while the other counts are 32.
    int64_t LedgerRowCount = 0;
    // Held in memory for the caller only; the files never carry it.
    std::vector<Platform::Runtime::Guid> CandidatePatientIds;

    // CandidatePatientIds is left out, so a result rebuilt through this list has no ids even when
    // PatientCandidateCount is above zero.
    template <typename V> void Fields(V& v) {
        v("SchemaVersion", SchemaVersion); v("RunId", RunId); v("Status", Status);
        v("StartedAtLocal", StartedAtLocal); v("CompletedAtLocal", CompletedAtLocal); v("LocationId", LocationId);
        v("AllLocations", AllLocations); v("UtcStart", UtcStart); v("UtcEnd", UtcEnd);
        v("ActivityCapThreshold", ActivityCapThreshold); v("MinimumWindowMillis", MinimumWindowMillis);
        v("MaxWindowDepth", MaxWindowDepth); v("MaxPatientsToHydrate", MaxPatientsToHydrate);
        v("HydrateImages", HydrateImages); v("ImageWindowFilterApplied", ImageWindowFilterApplied);
        v("OutputFolderPath", OutputFolderPath); v("LedgerPath", LedgerPath); v("SummaryPath", SummaryPath);
        v("CheckpointPath", CheckpointPath); v("WindowCount", WindowCount);
        v("CompletedWindowCount", CompletedWindowCount); v("SplitWindowCount", SplitWindowCount);
        v("IncompleteWindowCount", IncompleteWindowCount); v("FailedWindowCount", FailedWindowCount);
        v("PatientCandidateCount", PatientCandidateCount); v("ImageHydrationAttemptCount", ImageHydrationAttemptCount);
        v("ImageHydrationFailedCount", ImageHydrationFailedCount); v("ImageCandidateCount", ImageCandidateCount);
        v("ImageOutsideWindowSkippedCount", ImageOutsideWindowSkippedCount);
        v("ImageUnknownDateSkippedCount", ImageUnknownDateSkippedCount);
        v("HydrationLimitReached", HydrationLimitReached); v("LedgerRowCount", LedgerRowCount);
    }
};
using DryRunResultPtr = std::shared_ptr<VirtualDicomCandidateLedgerDryRunResult>;

// ---- Export scope ----

struct DicomExportScopeRequest {
    Text CurrentLocationId;
    bool AllLocations = false, AllHistory = false;
    int64_t UtcStart = 0, UtcEnd = 0;
    // Absent and empty are distinct states, and the default is a present but empty list. Test for
    // presence before looking at the contents.
    std::optional<std::vector<std::string>> Modalities = std::vector<std::string>();
    // ExportAllPatients is the one flag in this struct that starts as true.
    bool IncludeOriginals = false, IncludePatientInfoInOriginalFilenames = false,
         IncludeDicomCompatibilityCopies = false, ResumeExistingPackage = false, HydrateImages = false,
         ExportAllPatientImagesForDiscoveredPatients = false, ExportAllPatients = true;
    // Copying the request copies the pointers, so both copies refer to the same patient objects.
    std::optional<PatientList> SelectedPatients = PatientList();
    int32_t ActivityCapThreshold = 1000;
    int64_t MinimumWindowMillis = 3600000;
    int32_t MaxWindowDepth = 16;
    int32_t MaxPatientsToHydrate = 0;
};
using ScopeRequestPtr = std::shared_ptr<DicomExportScopeRequest>;

// ScanResult is null until a scan result is assigned, so test it before use. The window counts are
// kept here as well and can be read without it.
struct DicomExportScopeDiscoveryResult {
    DryRunResultPtr ScanResult;
    PatientList Patients;
    int32_t CandidatePatientCount = 0, PatientHydrationFailedCount = 0;
    bool LedgerReadFailed = false;
    Text Error;
    int32_t WindowCount = 0, CompletedWindowCount = 0, SplitWindowCount = 0, IncompleteWindowCount = 0,
            FailedWindowCount = 0;
};

// ReadFailed separates a ledger that gave no patients from one that could not be read; an empty
// PatientIds alone does not tell them apart.
struct DicomExportScopeLedgerPatientReadResult {
    std::vector<Platform::Runtime::Guid> PatientIds;
    bool ReadFailed = false;
    Text Error;
};

} // namespace Dicomhub::Export
