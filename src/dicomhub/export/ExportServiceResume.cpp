/*
 * Lets a package be taken up again after an earlier run. The manifest is first brought into a
 * known shape, then the ledger rows it does not hold yet are applied, and after that an index
 * finds the entry of each image so its files can be checked for reuse. Manifest and index share
 * entries through the same pointers, so an entry swapped in one has to be swapped in the other.
 * Identity is that of the pointer, not of the contents.
 */
#include "dicomhub/export/ExportService.h"
#include "dicomhub/export/VirtualDicomDirectoryManifestEntryIndex.h"

#include "appcore/App.h"
#include "platform/runtime/Text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Dicomhub::Export {

namespace PT = Platform::Runtime;
using Platform::Runtime::DateTimeOffset;

namespace {

bool Blank(const Text& t) { return PT::Text::IsBlank(t); }
// Absent text matches nothing, not even an empty value.
bool Is(const Text& t, std::string_view v) { return t && PT::Text::EqualsIgnoreCaseAscii(*t, v); }

} // namespace

// ---- Index ----

bool VirtualDicomDirectoryManifestEntryIndex::AddIfAbsent(Map& map, const Text& key, const ManifestEntryPtr& entry) {
    // The first entry to claim a key keeps it; a later one is turned away without an error. The
    // answer tells AddKey whether the entry really owns the key.
    if (Blank(key)) return false;
    return map.try_emplace(*key, entry).second;
}

VirtualDicomDirectoryManifestEntryIndex::Map& VirtualDicomDirectoryManifestEntryIndex::MapOf(Which which) {
    switch (which) {
    case BySop: return entriesBySop;
    case ByEntryKey: return entriesByEntryKey;
    case ByImageId: break;
    }
    return entriesByImageId;
}

void VirtualDicomDirectoryManifestEntryIndex::AddKey(Which which, const Text& key, const ManifestEntryPtr& entry) {
    // Only keys the entry won are noted, so Remove has exactly those to undo. keysOf is keyed by
    // the bare address, which stays valid because the map slot just filled holds a shared pointer
    // to the entry.
    if (AddIfAbsent(MapOf(which), key, entry)) keysOf[entry.get()].emplace_back(which, *key);
}

ManifestEntryPtr VirtualDicomDirectoryManifestEntryIndex::TryGet(const Map& map, const Text& key) {
    if (Blank(key)) return nullptr;
    auto found = map.find(*key);
    return found == map.end() ? nullptr : found->second;
}

void VirtualDicomDirectoryManifestEntryIndex::Add(const ManifestEntryPtr& entry) {
    if (!entry) return;
    // The expected and the actual SOP instance go into the same map, so an entry can be found by
    // either. When both are "1.2.3", the second call finds the key taken and changes nothing.
    AddKey(BySop, entry->ExpectedSopInstanceUid, entry);
    if (entry->Dicom) AddKey(BySop, entry->Dicom->SopInstanceUid, entry);
    AddKey(ByEntryKey, entry->EntryKey, entry);
    AddKey(ByImageId, entry->ImageId, entry);
}

// Every key the entry was stored under, as it was then: the entry may have changed since.
void VirtualDicomDirectoryManifestEntryIndex::Remove(const ManifestEntryPtr& entry) {
    if (!entry) return;
    const auto held = keysOf.find(entry.get());
    if (held == keysOf.end()) return;
    for (const auto& [which, key] : held->second) {
        Map& map = MapOf(which);
        // The slot is cleared only while it still points to this entry. A freed key does not pass
        // to an entry that lost it earlier; that one gets it only by being added again.
        if (const auto found = map.find(key); found != map.end() && found->second == entry) map.erase(found);
    }
    keysOf.erase(held);
}

// The old entry must go first: the new one usually has the same keys, and AddIfAbsent would turn
// it away from each key still held. With no old entry this is a plain add.
void VirtualDicomDirectoryManifestEntryIndex::Replace(const ManifestEntryPtr& oldEntry, const ManifestEntryPtr& newEntry) {
    Remove(oldEntry);
    Add(newEntry);
}

// An entry stands for one image. Two images can be one DICOM object (duplicates that share
// one file, a conflict-skipped copy), so the image id decides first, and a key or SOP
// instance shared with another image never makes one image the other's entry.
ManifestEntryPtr VirtualDicomDirectoryManifestEntryIndex::Find(const VirtualDicomDirectoryManifestEntry* entry) const {
    if (!entry) return nullptr;
    if (auto found = TryGet(entriesByImageId, entry->ImageId)) return found;
    // A blank image id on either side counts as agreement, since nothing then contradicts the
    // match. If image "8" shares an entry key with the entry of image "7", that entry is refused
    // and the SOP lookup gets its turn.
    const auto sameImage = [&](const ManifestEntryPtr& found) {
        return found && (Blank(found->ImageId) || Blank(entry->ImageId) ||
                         PT::Text::EqualsIgnoreCaseAscii(PT::Text::Trim(*found->ImageId), PT::Text::Trim(*entry->ImageId)));
    };
    if (auto found = TryGet(entriesByEntryKey, entry->EntryKey); sameImage(found)) return found;
    if (auto found = TryGet(entriesBySop, entry->ExpectedSopInstanceUid); sameImage(found)) return found;
    return nullptr;
}

VirtualDicomDirectoryManifestEntryIndex ExportService::BuildManifestEntryIndex(const VirtualDicomDirectoryManifest* manifest) {
    VirtualDicomDirectoryManifestEntryIndex index;
    if (manifest && manifest->Entries) {
        for (const auto& entry : *manifest->Entries) index.Add(entry);
    }
    return index;
}

ManifestEntryPtr ExportService::FindExistingEntry(const VirtualDicomDirectoryManifestEntryIndex* index,
                                                  const VirtualDicomDirectoryManifestEntry* entry) {
    if (!index || !entry) return nullptr;
    return index->Find(entry);
}

// ---- Manifest upkeep ----

void ExportService::ReplaceOrAddManifestEntry(VirtualDicomDirectoryManifest* manifest, const ManifestEntryPtr& existingEntry,
                                              const ManifestEntryPtr& entry) {
    // Swaps the entry in place, so the order of the manifest is kept. An old entry that is not in
    // the list is not an error: the new one is then appended. The index is not touched here, so a
    // caller that holds one must update it too.
    if (!manifest || !entry) return;
    if (!manifest->Entries) manifest->Entries = std::vector<ManifestEntryPtr>();
    NormalizeManifestEntry(entry.get());
    auto& entries = *manifest->Entries;
    if (existingEntry) {
        for (auto& slot : entries) {
            if (slot == existingEntry) {
                slot = entry;
                return;
            }
        }
    }
    entries.push_back(entry);
}

// Gives missing parts their defaults and keeps values already set, so later steps can read the
// lists, the ledger and the cost policy without testing for them. Null entries must be erased
// before the loop that normalizes each entry, and the summary is built after it, from the
// normalized entries.
void ExportService::NormalizeManifestForResume(VirtualDicomDirectoryManifest* manifest) {
    if (!manifest) return;
    if (!manifest->Entries) manifest->Entries = std::vector<ManifestEntryPtr>();
    if (!manifest->RunHistory) manifest->RunHistory = std::vector<RunSummaryPtr>();
    if (!manifest->SelectedModalities) manifest->SelectedModalities = std::vector<std::string>();
    if (Blank(manifest->SelectionMode)) manifest->SelectionMode = "selected-patients";
    if (manifest->ManifestFlushInterval < 1) manifest->ManifestFlushInterval = DefaultPackageManifestFlushInterval;
    if (!manifest->Ledger) manifest->Ledger = CreateEmptyLedgerSummary();
    if (Blank(manifest->DicomDirStatus)) manifest->DicomDirStatus = "pending";
    if (Blank(manifest->DicomDirDetail))
        manifest->DicomDirDetail = "DICOMDIR will be generated after exported DICOM files are finalized.";
    if (!manifest->CostPolicy) manifest->CostPolicy = CreateDefaultCostPolicy();
    // A damaged manifest may hold null entries; they carry nothing to resume.
    std::erase(*manifest->Entries, nullptr);
    for (const auto& entry : *manifest->Entries) NormalizeManifestEntry(entry.get());
    manifest->Summary = BuildSummary(&*manifest->Entries);
    ApplyCostEstimate(manifest);
}

namespace {

// Returns the bytes at the offset, or fewer when the file ends early; callers tell a shrunken file
// by the shorter text. An interrupted read is repeated, other errors are thrown. pread takes its
// own offset, so the calls do not depend on a shared file position.
std::string ReadRange(int fd, uint64_t offset, uint64_t length, const std::filesystem::path& path) {
    std::string text(length, '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
        if (n == 0) break; // shorter than it was a moment ago
        done += static_cast<size_t>(n);
    }
    text.resize(done);
    return text;
}

// Gives nothing for a blank line, for text that does not parse and for JSON that is not an object,
// so one bad row does not stop a replay. A trailing carriage return is dropped first.
std::optional<VirtualDicomDirectoryLedgerRecord> ParseLedgerRow(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (PT::Text::IsBlank(line)) return std::nullopt;
    try {
        const Json json = PackageJson::Parse(line);
        if (!json.is_object()) return std::nullopt;
        VirtualDicomDirectoryLedgerRecord row;
        RecordJson::FromJson(json, row);
        return row;
    } catch (const std::exception&) {
        return std::nullopt; // a row cut off by a crash
    }
}

// Whether the ledger still begins with the rows the manifest holds: the row that ends at the
// length it recorded is whole and is the last one it counted, of this package. A ledger cut
// short, replaced or appended to by another writer fails this and is read whole.
bool LedgerHoldsManifestRows(int fd, uint64_t fileLength, const VirtualDicomDirectoryManifest& manifest,
                             const std::filesystem::path& path) {
    const auto& ledger = *manifest.Ledger;
    const uint64_t length = ledger.ManifestLedgerLength;
    // A recorded length of 0 means no usable mark, and one beyond the end of the file means the
    // ledger has become shorter.
    if (length == 0 || length > fileLength || ledger.RowCount <= 0) return false;
    // Rows are a few kilobytes; read back from the recorded length until the row's start.
    std::string tail;
    uint64_t from = length;
    size_t rowStart = std::string::npos;
    while (from > 0) {
        // Each step is at least 16384 bytes and doubles what has been read once that is more. With
        // a recorded length of 50000 and no line break found, the steps are 16384, 16384 and 17232
        // bytes.
        const uint64_t step = std::min<uint64_t>(from, std::max<uint64_t>(16384, tail.size()));
        from -= step;
        tail = ReadRange(fd, from, step, path) + tail;
        if (tail.size() != length - from) return false;
        // The recorded length must fall just after a line break; otherwise it points into the
        // middle of a row.
        if (tail.back() != '\n') return false;
        // The search begins before the row's own closing break. For the tail "a\nb\n" it starts at
        // index 2 and finds index 1, so the row starts at index 2 and is "b".
        const size_t lastBreak = tail.rfind('\n', tail.size() - 2);
        if (lastBreak != std::string::npos) {
            rowStart = lastBreak + 1;
            break;
        }
    }
    // Without an earlier break the row is the first of the ledger, which may follow a three-byte
    // byte order mark.
    if (rowStart == std::string::npos) {
        if (from != 0) return false;
        rowStart = std::string_view(tail).starts_with("\xEF\xBB\xBF") ? 3 : 0;
    }
    const auto row = ParseLedgerRow(std::string_view(tail).substr(rowStart, tail.size() - 1 - rowStart));
    if (!row || row->Sequence != ledger.LastSequence) return false;
    // The batch ids have to agree only when both are present.
    return Blank(row->BatchId) || Blank(manifest.BatchId) ||
           PT::Text::EqualsIgnoreCaseAscii(PT::Text::Trim(*row->BatchId), PT::Text::Trim(*manifest.BatchId));
}

} // namespace

// Brings the manifest up to the state of the ledger and returns how many rows changed an entry.
// Afterwards the ledger counts cover the whole ledger, not just the rows read here, and the
// summary fits the entries. A missing ledger resets the counts and leaves the entries alone. The
// manifest should be normalized first, as the recorded ledger counts are taken from it.
int32_t ExportService::ReplayLedgerEntriesAsync(const std::optional<StorageFolder>& folder,
                                                VirtualDicomDirectoryManifest* manifest) {
    if (!folder || !manifest) return 0;
    auto file = TryGetFileAsync(folder, std::string(PackageLedgerFileName));
    if (!file) {
        manifest->Ledger = CreateEmptyLedgerSummary();
        return 0;
    }
    const int fd = ::open(file->Path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + file->Path().string());
    // Closes the descriptor on each way out, including the exceptions thrown below.
    struct Closer { int fd; ~Closer() { ::close(fd); } } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category(), "Cannot read " + file->Path().string());
    const auto fileLength = static_cast<uint64_t>(st.st_size);

    // Rows the manifest already holds are counted as it counted them and not applied again;
    // applying them would only set each entry back to what an earlier run wrote about it.
    auto counted = CreateEmptyLedgerSummary();
    uint64_t from = 0;
    if (manifest->Ledger && LedgerHoldsManifestRows(fd, fileLength, *manifest, file->Path())) {
        // Reading starts after the rows already held. With a recorded length of 5000, 12 rows and
        // a file of 6200 bytes, 1200 bytes are read, and 3 good rows in them bring the count to
        // 15.
        from = manifest->Ledger->ManifestLedgerLength;
        counted.RowCount = manifest->Ledger->RowCount;
        counted.TerminalRowCount = manifest->Ledger->TerminalRowCount;
        counted.LastSequence = manifest->Ledger->LastSequence;
    }
    std::string text = ReadRange(fd, from, fileLength - from, file->Path());
    if (from == 0 && std::string_view(text).starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    auto index = BuildManifestEntryIndex(manifest);
    int32_t applied = 0;
    size_t start = 0;
    // Equality lets the piece after the last line break through once; it is empty for a ledger
    // that ends in a break and parses to nothing. A last row without its break is still used if it
    // parses whole.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        auto row = ParseLedgerRow(line);
        if (!row) continue;
        counted.RowCount += 1;
        // The highest sequence is kept, so a row out of order does not lower it.
        counted.LastSequence = std::max(counted.LastSequence, row->Sequence);
        if (IsTerminalLedgerStatus(row->Status)) counted.TerminalRowCount += 1;
        if (!row->Entry) continue;
        NormalizeManifestEntry(row->Entry.get());
        // Looked up before the swap, and the index is updated straight after it, so a later row
        // for the same image replaces the entry this row put in. The last row for an image
        // therefore wins.
        auto existing = index.Find(row->Entry.get());
        ReplaceOrAddManifestEntry(manifest, existing, row->Entry);
        if (existing) index.Replace(existing, row->Entry);
        else index.Add(row->Entry);
        applied += 1;
    }
    manifest->Ledger = counted;
    manifest->Summary = BuildSummary(manifest->Entries ? &*manifest->Entries : nullptr);
    return applied;
}

// ---- Reuse ----

bool ExportService::TryMarkExistingEntryReusedAsync(const std::optional<StorageFolder>& packageFolder,
                                                    const ManifestEntryPtr& existingEntry, bool includeOriginals,
                                                    bool includePatientInfoInOriginalFilenames,
                                                    bool includeDicomCompatibilityCopies,
                                                    const std::optional<StorageFolder>& compatibilityFolder,
                                                    const Text& runId) {
    // Decides whether an exported entry can stand as it is. False means the image has to be
    // exported again; from the checks below, refuse also leaves the reason in the entry. Cheap
    // tests come first, and a file is hashed only when its stamp no longer vouches for it. On
    // success the entry is changed in place, stamps included, and the caller compares the stamps
    // before and after to see whether a ledger row is due.
    if (!packageFolder || !existingEntry || !existingEntry->Dicom || !Is(existingEntry->Status, "exported")) return false;
    auto& entry = *existingEntry;
    const auto& dicom = *entry.Dicom;
    const auto refuse = [&](const char* reason) {
        entry.SkipReason = reason;
        return false;
    };
    // One stat of each file serves its lookup, its stamp and its length.
    struct stat dicomStat {};
    const auto packageFile = TryGetPackageRelativeFileAsync(packageFolder, dicom.RelativePath, &dicomStat);
    if (!packageFile) return refuse("existing-dicom-missing");
    // A file whose stamp still holds is the one whose hash was recorded; any other is read.
    const bool dicomStamped = StatMatchesStamp(dicomStat, dicom.FileStamp, dicom.FileSha256);
    // An entry without a recorded hash is not refused here; the length is then the remaining test.
    if (!dicomStamped && !Blank(dicom.FileSha256) &&
        !PT::Text::EqualsIgnoreCaseAscii(PT::Text::Trim(*dicom.FileSha256), ComputeSha256Async(packageFile).value_or("")))
        return refuse("existing-dicom-hash-mismatch");
    // A hash just read is of the bytes there now, so their length is asked anew.
    const uint64_t dicomLength = dicomStamped ? static_cast<uint64_t>(dicomStat.st_size) : GetFileLengthAsync(packageFile);
    // A recorded length of 0 means none is known, so it is not compared.
    if (dicom.FileLength != 0 && dicom.FileLength != dicomLength) return refuse("existing-dicom-length-mismatch");
    std::optional<StorageFile> originalFile;
    bool originalStamped = false;
    if (includeOriginals) {
        if (!entry.Original || !Is(entry.Original->Status, "exported")) return refuse("existing-original-unavailable");
        // Entries without a recorded mode count as named by image id. The mode must match the one
        // now asked for, or the reused original would keep a name of the other kind.
        const Text recordedMode = Blank(entry.Original->FileNameMode) ? Text("image-id") : entry.Original->FileNameMode;
        if (!Is(PT::Text::Trim(*recordedMode), BuildOriginalSidecarFileNameMode(includePatientInfoInOriginalFilenames)))
            return refuse("existing-original-filename-mode-mismatch");
        struct stat originalStat {};
        const auto original = TryGetPackageRelativeFileAsync(packageFolder, entry.Original->RelativePath, &originalStat);
        if (!original) return refuse("existing-original-missing");
        originalStamped = StatMatchesStamp(originalStat, entry.Original->FileStamp, entry.Original->FileSha256);
        if (!originalStamped && !Blank(entry.Original->FileSha256) &&
            !PT::Text::EqualsIgnoreCaseAscii(PT::Text::Trim(*entry.Original->FileSha256),
                                             ComputeSha256Async(original).value_or("")))
            return refuse("existing-original-hash-mismatch");
        originalFile = original;
    }
    if (includeDicomCompatibilityCopies) {
        if (!compatibilityFolder) return refuse("existing-compatibility-folder-unavailable");
        // The outcome is stored in the entry even when the reuse is refused on the next line.
        entry.CompatibilityCopy = TryExportDicomCompatibilityCopyAsync(compatibilityFolder, &entry, packageFile);
        if (!Is(entry.CompatibilityCopy->Status, "exported")) return refuse("existing-compatibility-copy-unavailable");
    }
    // A file read and found whole (a package moved to another disk, one written before
    // stamps) is stamped anew, so the next resume need not read it again.
    if (!dicomStamped && !Blank(dicom.FileSha256)) entry.Dicom->FileStamp = RecordFileStamp(packageFile, dicom.FileSha256);
    if (originalFile && !originalStamped && !Blank(entry.Original->FileSha256))
        entry.Original->FileStamp = RecordFileStamp(originalFile, entry.Original->FileSha256);
    const auto now = DateTimeOffset::Now();
    entry.Disposition = "skipped-existing";
    entry.LastRunId = runId;
    entry.LastRunAction = "reused";
    entry.LastRunDisposition = "reused-existing-dicom";
    entry.ReusedAtLocal = now;
    entry.LastUpdatedAtLocal = now;
    // Replaces a reason left by an earlier refusal; here it says why the export was skipped.
    entry.SkipReason = "existing-matching-hash";
    NormalizeManifestEntry(&entry);
    TalWinRT::App::AppendSupportDiagnosticAsync(std::string("DicomDirectoryExport"),
                                                "stage=reused-existing-dicom runId=" + runId.value_or("") +
                                                    " imageId=" + entry.ImageId.value_or("") +
                                                    " sopInstanceUid=" + dicom.SopInstanceUid.value_or(""));
    return true;
}

} // namespace Dicomhub::Export
