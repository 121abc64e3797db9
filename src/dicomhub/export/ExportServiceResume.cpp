#include "dicomhub/export/ExportService.h"
#include "dicomhub/export/VirtualDicomDirectoryManifestEntryIndex.h"

#include "appcore/App.h"
#include "platform/runtime/Text.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace Dicomhub::Export {

namespace PT = Platform::Runtime;
using Platform::Runtime::DateTimeOffset;

namespace {

bool Blank(const Text& t) { return PT::Text::IsBlank(t); }
bool Is(const Text& t, std::string_view v) { return t && PT::Text::EqualsIgnoreCaseAscii(*t, v); }

} // namespace

// ---- Index ----

bool VirtualDicomDirectoryManifestEntryIndex::AddIfAbsent(Map& map, const Text& key, const ManifestEntryPtr& entry) {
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
    if (AddIfAbsent(MapOf(which), key, entry)) keysOf[entry.get()].emplace_back(which, *key);
}

ManifestEntryPtr VirtualDicomDirectoryManifestEntryIndex::TryGet(const Map& map, const Text& key) {
    if (Blank(key)) return nullptr;
    auto found = map.find(*key);
    return found == map.end() ? nullptr : found->second;
}

void VirtualDicomDirectoryManifestEntryIndex::Add(const ManifestEntryPtr& entry) {
    if (!entry) return;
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
        if (const auto found = map.find(key); found != map.end() && found->second == entry) map.erase(found);
    }
    keysOf.erase(held);
}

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

int32_t ExportService::ReplayLedgerEntriesAsync(const std::optional<StorageFolder>& folder,
                                                VirtualDicomDirectoryManifest* manifest) {
    if (!folder || !manifest) return 0;
    auto file = TryGetFileAsync(folder, std::string(PackageLedgerFileName));
    if (!file) {
        manifest->Ledger = CreateEmptyLedgerSummary();
        return 0;
    }
    std::string text;
    {
        std::ifstream in(file->Path(), std::ios::binary);
        if (!in) throw std::system_error(errno, std::generic_category(), "Cannot open " + file->Path().string());
        std::ostringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    if (std::string_view(text).starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    auto index = BuildManifestEntryIndex(manifest);
    auto counted = CreateEmptyLedgerSummary();
    int32_t applied = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        if (PT::Text::IsBlank(line)) continue;
        VirtualDicomDirectoryLedgerRecord row;
        try {
            const Json json = PackageJson::Parse(line);
            if (!json.is_object()) continue;
            RecordJson::FromJson(json, row);
        } catch (const std::exception&) {
            continue; // a row cut off by a crash
        }
        counted.RowCount += 1;
        counted.LastSequence = std::max(counted.LastSequence, row.Sequence);
        if (IsTerminalLedgerStatus(row.Status)) counted.TerminalRowCount += 1;
        if (!row.Entry) continue;
        NormalizeManifestEntry(row.Entry.get());
        auto existing = index.Find(row.Entry.get());
        ReplaceOrAddManifestEntry(manifest, existing, row.Entry);
        if (existing) index.Replace(existing, row.Entry);
        else index.Add(row.Entry);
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
    if (!packageFolder || !existingEntry || !existingEntry->Dicom || !Is(existingEntry->Status, "exported")) return false;
    auto& entry = *existingEntry;
    const auto& dicom = *entry.Dicom;
    const auto refuse = [&](const char* reason) {
        entry.SkipReason = reason;
        return false;
    };
    const auto packageFile = TryGetPackageRelativeFileAsync(packageFolder, dicom.RelativePath);
    if (!packageFile) return refuse("existing-dicom-missing");
    // A file whose stamp still holds is the one whose hash was recorded; any other is read.
    const bool dicomStamped = FileMatchesStamp(packageFile, dicom.FileStamp, dicom.FileSha256);
    if (!dicomStamped && !Blank(dicom.FileSha256) &&
        !PT::Text::EqualsIgnoreCaseAscii(PT::Text::Trim(*dicom.FileSha256), ComputeSha256Async(packageFile).value_or("")))
        return refuse("existing-dicom-hash-mismatch");
    if (dicom.FileLength != 0 && dicom.FileLength != GetFileLengthAsync(packageFile))
        return refuse("existing-dicom-length-mismatch");
    std::optional<StorageFile> originalFile;
    if (includeOriginals) {
        if (!entry.Original || !Is(entry.Original->Status, "exported")) return refuse("existing-original-unavailable");
        const Text recordedMode = Blank(entry.Original->FileNameMode) ? Text("image-id") : entry.Original->FileNameMode;
        if (!Is(PT::Text::Trim(*recordedMode), BuildOriginalSidecarFileNameMode(includePatientInfoInOriginalFilenames)))
            return refuse("existing-original-filename-mode-mismatch");
        const auto original = TryGetPackageRelativeFileAsync(packageFolder, entry.Original->RelativePath);
        if (!original) return refuse("existing-original-missing");
        if (!FileMatchesStamp(original, entry.Original->FileStamp, entry.Original->FileSha256) &&
            !Blank(entry.Original->FileSha256) &&
            !PT::Text::EqualsIgnoreCaseAscii(PT::Text::Trim(*entry.Original->FileSha256),
                                             ComputeSha256Async(original).value_or("")))
            return refuse("existing-original-hash-mismatch");
        originalFile = original;
    }
    if (includeDicomCompatibilityCopies) {
        if (!compatibilityFolder) return refuse("existing-compatibility-folder-unavailable");
        entry.CompatibilityCopy = TryExportDicomCompatibilityCopyAsync(compatibilityFolder, &entry, packageFile);
        if (!Is(entry.CompatibilityCopy->Status, "exported")) return refuse("existing-compatibility-copy-unavailable");
    }
    // A file read and found whole (a package moved to another disk, one written before
    // stamps) is stamped anew, so the next resume need not read it again.
    if (!dicomStamped && !Blank(dicom.FileSha256)) entry.Dicom->FileStamp = RecordFileStamp(packageFile, dicom.FileSha256);
    if (originalFile && !Blank(entry.Original->FileSha256) &&
        !FileMatchesStamp(originalFile, entry.Original->FileStamp, entry.Original->FileSha256))
        entry.Original->FileStamp = RecordFileStamp(originalFile, entry.Original->FileSha256);
    const auto now = DateTimeOffset::Now();
    entry.Disposition = "skipped-existing";
    entry.LastRunId = runId;
    entry.LastRunAction = "reused";
    entry.LastRunDisposition = "reused-existing-dicom";
    entry.ReusedAtLocal = now;
    entry.LastUpdatedAtLocal = now;
    entry.SkipReason = "existing-matching-hash";
    NormalizeManifestEntry(&entry);
    TalWinRT::App::AppendSupportDiagnosticAsync(std::string("DicomDirectoryExport"),
                                                "stage=reused-existing-dicom runId=" + runId.value_or("") +
                                                    " imageId=" + entry.ImageId.value_or("") +
                                                    " sopInstanceUid=" + dicom.SopInstanceUid.value_or(""));
    return true;
}

} // namespace Dicomhub::Export
