/*
 * Builds, reads and writes the records that describe an export package: the manifest, a ledger
 * with one JSON row per line, and the summary and checkpoint derived from the manifest. Appending
 * an entry to the ledger also moves the counters in the manifest and the run summary, so the three
 * have to stay in step. BuildLedgerSummaryAsync can recount those rows from disk. A checkpoint is
 * a snapshot of the manifest, with totals computed by BuildSummary or handed in by the caller.
 * Reading a bad manifest gives null, whereas a failed ledger write throws.
 */
#include "dicomhub/export/ExportService.h"

#include "model/DateTimeUtils.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "platform/security/Sha256.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/FileIO.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace Dicomhub::Export {

using Platform::Runtime::DateTimeOffset;
using Platform::Runtime::Formats;
namespace PT = Platform::Runtime;
namespace fs = std::filesystem;

size_t IgnoreCaseHash::operator()(std::string_view s) const {
    // FNV-1a over the ASCII-lowered bytes, without a lowered copy: a summary hashes every
    // path of the manifest at each flush.
    uint64_t hash = 14695981039346656037ull;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        // Only A to Z are folded, as 'A' (65) to 'a' (97); other bytes enter the hash unchanged.
        // The folding must agree with IgnoreCaseEqual, since two keys that compare equal but hash
        // differently would both end up in the set.
        hash ^= b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b;
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}
bool IgnoreCaseEqual::operator()(std::string_view a, std::string_view b) const {
    return PT::Text::EqualsIgnoreCaseAscii(a, b);
}

namespace {

bool Blank(const Text& t) { return PT::Text::IsBlank(t); }
// A missing text matches nothing, so callers can pass optional fields without a check of their
// own.
bool Is(const Text& t, std::string_view v) { return t && PT::Text::EqualsIgnoreCaseAscii(*t, v); }

std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    // An empty file is not an error: copying no characters marks only the output stream as failed,
    // and the result is an empty string. Only a real read error on the input throws.
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "Cannot read " + path.string());
    return s.str();
}

} // namespace

// ---- Manifest ----

ManifestPtr ExportService::CreateNewManifest(const Text& batchId, const DateTimeOffset& createdAt, bool includeOriginals,
                                             bool includePatientInfoInOriginalFilenames,
                                             bool includeDicomCompatibilityCopies,
                                             const std::optional<std::vector<std::string>>& modalities) {
    auto m = std::make_shared<VirtualDicomDirectoryManifest>();
    m->SchemaVersion = ManifestSchemaVersion;
    m->BatchId = batchId;
    m->Status = "running";
    m->CreatedAtLocal = createdAt;
    // Both times start equal, so a checkpoint taken before the first update has a real time to
    // copy and does not fall back to the clock.
    m->UpdatedAtLocal = createdAt;
    m->SelectionMode = "selected-patients";
    m->IncludeOriginals = includeOriginals;
    m->IncludePatientInfoInOriginalFilenames = includePatientInfoInOriginalFilenames;
    m->IncludeDicomCompatibilityCopies = includeDicomCompatibilityCopies;
    m->ManifestFlushInterval = DefaultPackageManifestFlushInterval;
    std::vector<std::string> selected;
    if (modalities) {
        for (const auto& name : *modalities) {
            // Blank names are dropped here but repeats are kept; MergeSelectedModalities is the
            // one that removes them.
            if (!PT::Text::IsBlank(name)) selected.push_back(name);
        }
    }
    m->SelectedModalities = std::move(selected);
    // The ledger summary starts at zero and the two lists below start empty but present, which
    // lets later code tell a new manifest from one that lacks these fields.
    m->Ledger = CreateEmptyLedgerSummary();
    m->DicomDirStatus = "pending";
    m->DicomDirDetail = "DICOMDIR will be generated after exported DICOM files are finalized.";
    m->CostPolicy = CreateDefaultCostPolicy();
    m->Entries = std::vector<ManifestEntryPtr>();
    m->RunHistory = std::vector<RunSummaryPtr>();
    return m;
}

// The SOP instance UID wins over the image id, and the prefix keeps the two kinds of key apart:
// "sop:1.2.3" can never equal "image:1.2.3". With neither there is no key. NormalizeManifestEntry
// builds the same forms from stored fields, so the prefixes must change in both places.
Text ExportService::BuildEntryKey(const Text& identitySopInstanceUid, const TalWinRT::Img* img) {
    if (!Blank(identitySopInstanceUid)) return "sop:" + *identitySopInstanceUid;
    if (img && !img->Id.IsEmpty()) return "image:" + img->Id.ToString();
    return std::nullopt;
}

// Fills gaps in an entry in place and leaves usable values alone, so running it twice changes
// nothing more.
void ExportService::NormalizeManifestEntry(VirtualDicomDirectoryManifestEntry* entry) {
    if (!entry) return;
    if (Blank(entry->EntryKey)) {
        if (!Blank(entry->ExpectedSopInstanceUid)) entry->EntryKey = "sop:" + *entry->ExpectedSopInstanceUid;
        else if (!Blank(entry->ImageId)) entry->EntryKey = "image:" + *entry->ImageId;
        else entry->EntryKey.reset();
    }
    // Each counter stands in for the other when it is not positive. AttemptCount 0 with
    // RunAttempts 3 gives 3 and 3; the second line then sees the value already repaired. If both
    // are 0 they stay 0.
    if (entry->AttemptCount <= 0) entry->AttemptCount = entry->RunAttempts;
    if (entry->RunAttempts <= 0) entry->RunAttempts = entry->AttemptCount;
    if (entry->Original && Blank(entry->Original->FileNameMode)) entry->Original->FileNameMode = "image-id";
}

// Keeps the existing names first and in order, then adds requested ones not yet seen. Case is
// ignored and the first spelling wins: "CR", "dx" merged with "DX", "CT" gives "CR", "dx", "CT".
std::vector<std::string> ExportService::MergeSelectedModalities(const std::optional<std::vector<std::string>>& existing,
                                                                const std::optional<std::vector<std::string>>& requested) {
    std::vector<std::string> merged;
    IgnoreCaseSet seen;
    for (const auto* list : {&existing, &requested}) {
        if (!*list) continue;
        for (const auto& name : **list) {
            if (PT::Text::IsBlank(name)) continue;
            if (seen.insert(name).second) merged.push_back(name);
        }
    }
    return merged;
}

// Null stands for every kind of failure: broken JSON, a top level that is not an object, a field
// that cannot be converted, or another schema version. Callers cannot tell these apart.
ManifestPtr ExportService::ParseManifest(std::string_view text) {
    try {
        const Json json = PackageJson::Parse(text);
        if (!json.is_object()) return nullptr;
        auto m = std::make_shared<VirtualDicomDirectoryManifest>();
        RecordJson::FromJson(json, *m);
        // The version is checked after the fields are read, because it is itself one of them. A
        // manifest without a version is refused too.
        if (!Is(m->SchemaVersion, ManifestSchemaVersion)) return nullptr;
        return m;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A missing folder, a missing file and an unreadable file all give null, the same answer as a
// manifest that does not parse.
ManifestPtr ExportService::TryReadManifestAsync(const std::optional<StorageFolder>& folder) {
    try {
        auto file = TryGetFileAsync(folder, std::string(PackageManifestFileName));
        if (!file) return nullptr;
        return ParseManifest(ReadWholeFile(file->Path()));
    } catch (const std::exception&) {
        return nullptr;
    }
}

StorageFile ExportService::WriteJsonFileAsync(const StorageFolder& folder, std::string_view fileName, const Json& value) {
    return WriteJsonTextAsync(folder, fileName, PackageJson::Write(value, true));
}

StorageFile ExportService::WriteJsonTextAsync(const StorageFolder& folder, std::string_view fileName, const std::string& text) {
    // The manifest and the checkpoint name patients: the owner alone reads them.
    return Platform::Storage::AtomicFile::WriteAllInFolder(folder, fileName, text, 0600);
}

// Each half falls back on its own, so the last name may come from the patient and the first name
// from the image. Patient values are trimmed, image values are taken as they are. "A" and "B" give
// "A^B"; with one half blank the other is returned without the caret.
Text ExportService::BuildManifestPatientName(const TalWinRT::Patient* patient, const TalWinRT::Img* img) {
    Text last = patient && !Blank(patient->Lastname) ? Text(PT::Text::Trim(*patient->Lastname))
                                                     : (img ? img->PatientLastName : std::nullopt);
    Text first = patient && !Blank(patient->Firstname) ? Text(PT::Text::Trim(*patient->Firstname))
                                                       : (img ? img->PatientFirstName : std::nullopt);
    if (!Blank(last) && !Blank(first)) return *last + "^" + *first;
    if (Blank(last)) return first;
    return last;
}

Text ExportService::BuildCaptureDateLocal(const TalWinRT::Img* img) {
    // Zero and negative values count as no capture date. A value that cannot be converted or
    // formatted gives the same empty result, so a bad date does not stop the caller.
    if (!img || img->CaptureDate <= 0) return std::nullopt;
    try {
        const auto when = TalWinRT::DateTimeUtils::ConvertMillisToDateTime(img->CaptureDate);
        return Formats::Format(when, "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffff'Z'");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- Ledger, checkpoint, summaries ----

StorageFile ExportService::CreateLedgerFileAsync(const StorageFolder& folder) {
    const fs::path path = folder.Path() / PackageLedgerFileName;
    // There is no truncation, so calling this on a package that already has a ledger keeps its
    // rows. The mode applies only when the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
    ::close(fd);
    return StorageFile(path);
}

namespace {

// One row goes out in a single write on an append descriptor before the counters move, so a
// killed process loses at most the row being written; a lost power loses at most the rows
// since the last sync, whose images a resume checks by size and hash before it adopts their
// files. A file cut off inside its last row gets a line break first; otherwise the new row
// would fuse with the broken one and both would be lost when the ledger is read back.
void AppendRow(const fs::path& path, std::string row, bool sync) {
    // Without O_CREAT the file has to exist already, which is what CreateLedgerFileAsync provides.
    // Read access is needed for the look at the last byte, and append mode puts each write at the
    // end whatever the current offset is.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
    // Closes the descriptor on every way out, including the throws below.
    struct Closer { int fd; ~Closer() { ::close(fd); } } closer{fd};
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size > 0) {
        char last = 0;
        // The size guard above keeps this from reading before the start of an empty file. The
        // break joins the same buffer as the row, so both go out together.
        if (::pread(fd, &last, 1, size - 1) == 1 && last != '\n') row.insert(0, "\r\n");
    }
    size_t done = 0;
    // A write may accept fewer bytes than asked, so the rest is sent from where it stopped; an
    // interrupted call is simply repeated.
    while (done < row.size()) {
        const ssize_t n = ::write(fd, row.data() + done, row.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Cannot append to " + path.string());
        }
        done += static_cast<size_t>(n);
    }
    if (sync && ::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "Cannot flush " + path.string());
}

} // namespace

// Makes rows that were appended without a sync durable. Syncing covers the file's data whichever
// descriptor wrote it, so a fresh one serves.
void ExportService::SyncLedgerFileAsync(const std::optional<StorageFile>& ledgerFile) {
    if (!ledgerFile) return;
    const fs::path& path = ledgerFile->Path();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
    const int synced = ::fsync(fd);
    // The error is saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (synced != 0) throw std::system_error(error, std::generic_category(), "Cannot flush " + path.string());
}

// Writes the entry's current state as a new row; earlier rows for the same entry stay in place. If
// a needed argument is null, nothing is written and no counter moves.
void ExportService::AppendLedgerRecordAsync(const std::optional<StorageFile>& ledgerFile,
                                            VirtualDicomDirectoryManifest* manifest, const Text& mode,
                                            const VirtualDicomDirectoryManifestEntry* entry,
                                            VirtualDicomDirectoryRunSummary* runSummary, bool syncNow) {
    if (!ledgerFile || !manifest || !entry || !runSummary) return;
    if (!manifest->Ledger) manifest->Ledger = CreateEmptyLedgerSummary();
    // Taking the larger of the two counters keeps numbers rising when one lags behind. A run at 0
    // that continues a ledger at 9 writes row 10, and both counters are then set to 10.
    const int64_t sequence = std::max(runSummary->LastLedgerSequence, manifest->Ledger->LastSequence) + 1;
    VirtualDicomDirectoryLedgerRecord record;
    record.SchemaVersion = LedgerRecordSchemaVersion;
    record.Sequence = sequence;
    record.BatchId = manifest->BatchId;
    record.RunId = runSummary->RunId;
    record.Mode = mode;
    record.RecordedAtLocal = DateTimeOffset::Now();
    record.EntryKey = entry->EntryKey;
    record.ImageId = entry->ImageId;
    record.ExpectedSopInstanceUid = entry->ExpectedSopInstanceUid;
    record.Status = entry->Status;
    record.Disposition = entry->Disposition;
    record.SkipReason = entry->SkipReason;
    record.Error = entry->Error;
    record.Entry = std::make_shared<VirtualDicomDirectoryManifestEntry>(*entry);
    // A row must hold no line break of its own, because the reader splits the file at breaks. The
    // counters below move only after this call returns, so a throw leaves them as they were.
    AppendRow(ledgerFile->Path(), RecordJson::Write(record, false) + "\r\n", syncNow);

    runSummary->LedgerRowCount += 1;
    manifest->Ledger->RowCount += 1;
    // RowCount grows with every append, TerminalRowCount only with a final status, so an entry
    // logged first in progress and then as exported adds 2 and 1.
    if (IsTerminalLedgerStatus(entry->Status)) {
        runSummary->LedgerTerminalRowCount += 1;
        manifest->Ledger->TerminalRowCount += 1;
    }
    runSummary->LastLedgerSequence = sequence;
    manifest->Ledger->LastSequence = sequence;
}

// Recounts the ledger from its rows without relying on stored counters. A missing file gives an
// empty summary, but one that is found and cannot be read throws.
VirtualDicomDirectoryLedgerSummary ExportService::BuildLedgerSummaryAsync(const std::optional<StorageFolder>& folder) {
    auto summary = CreateEmptyLedgerSummary();
    auto file = TryGetFileAsync(folder, std::string(PackageLedgerFileName));
    if (!file) return summary;
    std::string text = ReadWholeFile(file->Path());
    // A byte order mark would make the first row fail to parse and drop it from the count.
    if (std::string_view(text).starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    size_t start = 0;
    // The end of the text also closes a line, so a last row without a break is still read. After
    // it start is size + 1, which ends the loop; an empty file makes one pass over a blank line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        if (PT::Text::IsBlank(line)) continue;
        try {
            const Json json = PackageJson::Parse(line);
            if (!json.is_object()) continue;
            VirtualDicomDirectoryLedgerRecord row;
            RecordJson::FromJson(json, row);
            // Counted only once parsing and conversion have both succeeded, so a torn or foreign
            // row adds to none of the totals. The highest sequence is kept instead of the last
            // one, so row order does not matter.
            summary.RowCount += 1;
            summary.LastSequence = std::max(summary.LastSequence, row.Sequence);
            if (IsTerminalLedgerStatus(row.Status)) summary.TerminalRowCount += 1;
        } catch (const std::exception&) {
            continue;
        }
    }
    return summary;
}

VirtualDicomDirectoryLedgerSummary ExportService::CreateEmptyLedgerSummary() {
    VirtualDicomDirectoryLedgerSummary s;
    s.SchemaVersion = LedgerSummarySchemaVersion;
    s.Kind = "ndjson";
    s.RelativePath = PackageLedgerFileName;
    return s;
}

// These are the final outcomes of an entry. Appending and recounting both use this test, which
// keeps the running counters comparable with a recount. A missing status is not final.
bool ExportService::IsTerminalLedgerStatus(const Text& status) {
    return Is(status, "exported") || Is(status, "failed") || Is(status, "skipped");
}

// True means the path was new and is now recorded, so callers add a file's size only on true. A
// blank path is never recorded. Paths are compared without case or surrounding blanks, so
// "A/x.dcm" and " a/X.DCM" are one file.
bool ExportService::TryAddUniquePackageFile(IgnoreCaseSet& relativePaths, const Text& relativePath) {
    if (Blank(relativePath)) return false;
    // A path that starts and ends in a visible ASCII character has nothing to trim.
    const auto visible = [](char c) { return c > 0x20 && c < 0x7F; };
    const std::string& path = *relativePath;
    if (visible(path.front()) && visible(path.back())) return relativePaths.insert(path).second;
    return relativePaths.insert(PT::Text::Trim(path)).second;
}

bool ExportService::IsNativeDicomPassThrough(const Text& materializationType) {
    return Is(materializationType, "cloud-materialized");
}

bool ExportService::IsConvertedOrWrappedDicom(const Text& materializationType) {
    return Is(materializationType, "virtual-generated-dicom") || Is(materializationType, "virtual-encapsulated-pdf-dicom") ||
           Is(materializationType, "generated-dicom");
}

// The code may sit in either field, so both are checked. Such an entry is also counted under its
// own status in the summary.
bool ExportService::IsDuplicateSopConflictEntry(const VirtualDicomDirectoryManifestEntry* entry) {
    if (!entry) return false;
    constexpr std::string_view code = "duplicate-sop-instance-conflict";
    return Is(entry->SkipReason, code) || Is(entry->Error, code);
}

// Counts entries and files separately, since several entries can refer to one file. Two exported
// entries at "D/a.dcm" with 500 bytes give ExportedDicomCount 2, UniqueDicomFileCount 1 and
// PackageDicomBytesWritten 500. For a repeated path the length of the first entry counts.
VirtualDicomDirectoryManifestSummary ExportService::BuildSummary(const std::vector<ManifestEntryPtr>* entries) {
    VirtualDicomDirectoryManifestSummary s;
    if (!entries) return s;
    IgnoreCaseSet allFiles, dicomFiles, originalFiles, copyFiles;
    allFiles.reserve(entries->size());
    dicomFiles.reserve(entries->size());
    // Includes null entries, which the loop then skips, so the status counts need not add up to
    // this total.
    s.TotalEntries = static_cast<int32_t>(entries->size());
    for (const auto& e : *entries) {
        if (!e) continue;
        if (Is(e->Status, "exported")) s.ExportedDicomCount += 1;
        if (e->Original && Is(e->Original->Status, "exported")) s.ExportedOriginalCount += 1;
        if (e->CompatibilityCopy && Is(e->CompatibilityCopy->Status, "exported"))
            s.ExportedCompatibilityDicomCopyCount += 1;
        if (Is(e->Status, "failed")) s.FailedCount += 1;
        if (Is(e->Status, "skipped")) s.SkippedCount += 1;
        if (IsDuplicateSopConflictEntry(e.get())) s.DuplicateSopConflictCount += 1;
        if (!Blank(e->MaterializationFailureCode) || !Blank(e->MaterializationFailureDetail))
            s.MaterializationFailureDetailCount += 1;
        if (e->Dicom) {
            // A type that fits neither group is counted in neither.
            if (IsNativeDicomPassThrough(e->Dicom->MaterializationType)) s.NativeDicomPassThroughCount += 1;
            else if (IsConvertedOrWrappedDicom(e->Dicom->MaterializationType)) s.ConvertedToDicomCount += 1;
            // The set of all files is shared by the three kinds, so a path used by two of them
            // adds to the package totals once but to the totals of each kind.
            if (TryAddUniquePackageFile(allFiles, e->Dicom->RelativePath)) {
                s.UniquePackageFileCount += 1;
                s.PackageBytesWritten += e->Dicom->FileLength;
            }
            if (TryAddUniquePackageFile(dicomFiles, e->Dicom->RelativePath)) {
                s.UniqueDicomFileCount += 1;
                s.PackageDicomBytesWritten += e->Dicom->FileLength;
            }
            // Added for every entry, even when its file was seen before, because this measures
            // reading and not what the package holds.
            s.SourceBytesRead += e->Dicom->SourceBytesRead;
        }
        // Originals and compatibility copies count only once exported, while the DICOM part above
        // is counted whatever the entry's status.
        if (e->Original && Is(e->Original->Status, "exported")) {
            if (TryAddUniquePackageFile(allFiles, e->Original->RelativePath)) {
                s.UniquePackageFileCount += 1;
                s.PackageBytesWritten += e->Original->FileLength;
            }
            if (TryAddUniquePackageFile(originalFiles, e->Original->RelativePath)) {
                s.UniqueOriginalFileCount += 1;
                s.PackageOriginalBytesWritten += e->Original->FileLength;
            }
        }
        if (e->CompatibilityCopy && Is(e->CompatibilityCopy->Status, "exported")) {
            if (TryAddUniquePackageFile(allFiles, e->CompatibilityCopy->RelativePath)) {
                s.UniquePackageFileCount += 1;
                s.PackageBytesWritten += e->CompatibilityCopy->FileLength;
            }
            if (TryAddUniquePackageFile(copyFiles, e->CompatibilityCopy->RelativePath)) {
                s.UniqueCompatibilityDicomCopyFileCount += 1;
                s.PackageCompatibilityDicomBytesWritten += e->CompatibilityCopy->FileLength;
            }
        }
    }
    return s;
}

VirtualDicomDirectoryCheckpoint ExportService::BuildCheckpoint(const VirtualDicomDirectoryManifest& m) {
    // Passes a pointer so the entry list is not copied; a manifest without a list yields a summary
    // of zeros.
    return BuildCheckpoint(m, BuildSummary(m.Entries ? &*m.Entries : nullptr));
}

// Spares a second pass over the entries when the caller already has their summary. That summary
// has to belong to the same state of the manifest, as nothing here compares the two.
VirtualDicomDirectoryCheckpoint ExportService::BuildCheckpoint(const VirtualDicomDirectoryManifest& m,
                                                               const VirtualDicomDirectoryManifestSummary& entriesSummary) {
    VirtualDicomDirectoryCheckpoint c;
    RunSummaryPtr last;
    // The newest run is the last one in the history, so runs have to be appended in order. Without
    // any run the fields taken from it stay empty or 0.
    if (m.RunHistory && !m.RunHistory->empty()) last = m.RunHistory->back();
    ManifestEntryPtr lastEntry;
    if (m.Entries && !m.Entries->empty()) lastEntry = m.Entries->back();
    c.SchemaVersion = CheckpointSchemaVersion;
    c.BatchId = m.BatchId;
    c.RunId = m.ActiveRunId;
    c.Mode = last ? last->Mode : std::nullopt;
    c.Status = m.Status;
    c.CreatedAtLocal = m.CreatedAtLocal;
    // The minimum time with a zero offset is the mark of a time never set; the current time is
    // used instead.
    c.UpdatedAtLocal = m.UpdatedAtLocal == DateTimeOffset::MinValue() && m.UpdatedAtLocal.Offset().count() == 0
                           ? DateTimeOffset::Now()
                           : m.UpdatedAtLocal;
    c.CompletedAtLocal = m.CompletedAtLocal;
    c.Summary = entriesSummary;
    // The run summary is copied, so later appends that move its counters do not change this
    // checkpoint.
    c.RunSummary = last ? std::make_shared<VirtualDicomDirectoryRunSummary>(*last) : nullptr;
    c.Ledger = m.Ledger;
    c.ManifestFlushInterval = m.ManifestFlushInterval;
    c.LedgerReplayAppliedCount = m.LedgerReplayAppliedCount;
    c.IncludeOriginals = m.IncludeOriginals;
    c.IncludePatientInfoInOriginalFilenames = m.IncludePatientInfoInOriginalFilenames;
    c.IncludeDicomCompatibilityCopies = m.IncludeDicomCompatibilityCopies;
    c.PackageReadmeFileName = PackageReadmeFileName;
    c.DicomCompatibilityFolderName = DicomCompatibilityFolderName;
    // Prefers the run's own last sequence and uses the ledger's only when there is no run. A run
    // at 0 over a ledger at 9 therefore gives 0 here and 9 in the next field.
    c.LastLedgerSequence = last ? last->LastLedgerSequence : (m.Ledger ? m.Ledger->LastSequence : 0);
    c.LastManifestLedgerSequence = m.Ledger ? m.Ledger->LastSequence : 0;
    c.ProcessedEntryCount = last ? last->ProcessedCount : 0;
    // The run knows which image it handled last; the last entry in the list is only a substitute.
    // The UID below comes from that list entry, so the two fields may describe different images.
    c.LastImageId = last && !Blank(last->LastImageId) ? last->LastImageId
                                                      : (lastEntry ? lastEntry->ImageId : std::nullopt);
    c.LastExpectedSopInstanceUid = lastEntry ? lastEntry->ExpectedSopInstanceUid : std::nullopt;
    c.ManifestFileName = PackageManifestFileName;
    c.DicomDirStatus = m.DicomDirStatus;
    c.DicomDirDetail = m.DicomDirDetail;
    c.DicomDirReferencedFileCount = m.DicomDirReferencedFileCount;
    c.DicomDirFileLength = m.DicomDirFileLength;
    c.DicomDirFileSha256 = m.DicomDirFileSha256;
    c.CostPolicy = m.CostPolicy;
    c.CostEstimate = m.CostEstimate;
    return c;
}

// Turns the exception of a failed lookup into an empty result, for callers to whom an absent file
// is a normal case. Other failures of the lookup look the same to them.
std::optional<StorageFile> ExportService::TryGetFileAsync(const std::optional<StorageFolder>& folder, const Text& fileName) {
    if (!folder || Blank(fileName)) return std::nullopt;
    try {
        return folder->GetFileAsync(*fileName);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace Dicomhub::Export
