/*
 * Learns from a manifest which paths, patient folders and ordinals a package already uses, then
 * gives out new names by counting on from the highest ordinal seen. Create replays the entries
 * before the first Allocate, because the counters start at 1 and know only what has been
 * remembered. The sets of used names back the counters up: a name already in them is passed over
 * and the next ordinal tried. The lookup by SOP instance has its own map, which can lose entries
 * without freeing a name.
 */
#include "dicomhub/export/VirtualDicomPackageMediaAllocator.h"

#include "model/Img.h"
#include "model/Patient.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <fmt/format.h>

#include <stdexcept>

namespace Dicomhub::Export {

namespace PT = Platform::Runtime;

namespace {

// Both separators count and empty parts are dropped, so "DICOM\P0000001//I0000002" gives three
// parts; a null path gives none.
std::vector<std::string> SplitPath(const Text& path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path.value_or("")) {
        if (c == '/' || c == '\\') {
            if (!current.empty()) parts.push_back(std::move(current));
            // A moved-from string has unspecified content, so it must be cleared before it is
            // filled again.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

// Reads "P0000012" with prefix P as 12. Another length, another prefix or a lower-case one gives
// nullopt, and the name then does not move a counter.
std::optional<int32_t> MediaOrdinal(const std::string& part, char prefix) {
    if (part.size() != 8 || part[0] != prefix) return std::nullopt;
    return PT::Formats::TryParseInt32(PT::Text::Trim(std::string_view(part).substr(1)));
}

// Images with neither id share the key "unknown", and so one patient folder.
std::string PatientKey(const TalWinRT::Patient* patient, const TalWinRT::Img* img) {
    if (patient && !patient->Id().IsEmpty()) return patient->Id().ToString();
    if (img && !img->PatientId.IsEmpty()) return img->PatientId.ToString();
    return "unknown";
}

} // namespace

VirtualDicomPackageMediaAllocator VirtualDicomPackageMediaAllocator::Create(const VirtualDicomDirectoryManifest* manifest) {
    VirtualDicomPackageMediaAllocator allocator;
    if (manifest && manifest->Entries) {
        for (const auto& entry : *manifest->Entries) allocator.RememberExportedEntry(entry);
    }
    return allocator;
}

// Ordinal 0 lies below the 1 at which the counters start, which keeps this name apart from the
// counted ones. Every call gives the same path and records nothing.
VirtualDicomPackageFileAllocation VirtualDicomPackageMediaAllocator::AllocateFallback() {
    return {"P0000000", "I0000000", "DICOM/P0000000/I0000000", "DICOM\\P0000000\\I0000000"};
}

void VirtualDicomPackageMediaAllocator::RememberExportedEntry(const ManifestEntryPtr& entry) {
    if (!entry || !entry->Dicom) return;
    const auto& dicom = *entry->Dicom;
    if (!PT::Text::IsBlank(dicom.RelativePath)) {
        usedRelativePaths.insert(*dicom.RelativePath);
        RememberMediaPathOrdinals(entry->PatientId, dicom.RelativePath);
    }
    Text key;
    // The UID recorded with the exported file goes before the expected one. The first entry stored
    // under a UID keeps it.
    if (!PT::Text::IsBlank(dicom.SopInstanceUid)) key = PT::Text::Trim(*dicom.SopInstanceUid);
    else if (!PT::Text::IsBlank(entry->ExpectedSopInstanceUid)) key = PT::Text::Trim(*entry->ExpectedSopInstanceUid);
    if (PT::Text::IsBlank(key)) return;
    entriesBySop.try_emplace(*key, entry);
}

void VirtualDicomPackageMediaAllocator::RememberMediaPathOrdinals(const Text& patientId, const Text& relativePath) {
    const auto parts = SplitPath(relativePath);
    // Paths of another shape teach nothing about folders or ordinals, though the caller has
    // already marked them as used.
    if (parts.size() != 3 || !PT::Text::EqualsIgnoreCaseAscii(parts[0], "DICOM")) return;
    usedPatientFolders.insert(parts[1]);
    // A recorded P0000012 moves the counter to 13. The highest ordinal, 9999999, moves it to
    // 10000000, which makes the next allocation throw instead of writing an eight-digit number.
    if (auto n = MediaOrdinal(parts[1], 'P'); n && *n < MaxOrdinal + 1)
        nextPatientOrdinal = std::max(nextPatientOrdinal, *n + 1);
    if (auto n = MediaOrdinal(parts[2], 'I'); n && *n < MaxOrdinal + 1)
        nextInstanceOrdinal = std::max(nextInstanceOrdinal, *n + 1);
    // The first folder seen for a patient stays, so later images of that patient join it.
    if (!PT::Text::IsBlank(patientId)) patientFoldersByPatientId.try_emplace(*patientId, parts[1]);
}

std::string VirtualDicomPackageMediaAllocator::AllocatePatientFolderName() {
    for (;;) {
        if (nextPatientOrdinal > MaxOrdinal)
            throw std::runtime_error("DICOMDIR media-safe patient folder sequence is exhausted.");
        std::string name = fmt::format("P{:07}", nextPatientOrdinal);
        nextPatientOrdinal += 1;
        if (usedPatientFolders.insert(name).second) return name;
    }
}

// Reuses the patient's folder if one is known, from the manifest or an earlier call, and otherwise
// makes and remembers one. Instance ordinals run across the whole package and do not restart for
// each patient. Throws runtime_error when a sequence is used up.
VirtualDicomPackageFileAllocation VirtualDicomPackageMediaAllocator::Allocate(const TalWinRT::Patient* patient,
                                                                            const TalWinRT::Img* img) {
    const std::string key = PatientKey(patient, img);
    std::string folder;
    if (auto found = patientFoldersByPatientId.find(key); found != patientFoldersByPatientId.end()) {
        folder = found->second;
    } else {
        folder = AllocatePatientFolderName();
        patientFoldersByPatientId.emplace(key, folder);
    }
    for (;;) {
        if (nextInstanceOrdinal > MaxOrdinal)
            throw std::runtime_error("DICOMDIR media-safe instance sequence is exhausted.");
        std::string fileName = fmt::format("I{:07}", nextInstanceOrdinal);
        nextInstanceOrdinal += 1;
        std::string path = ExportService::BuildPackageRelativePath(
            std::vector<Text>{std::string(ExportService::DicomDirPackageRootFolderName), folder, fileName});
        // The ordinal has already been advanced here, so a taken path leads on to the next number
        // and the loop comes to an end.
        if (!usedRelativePaths.insert(path).second) continue;
        std::string referenced = path;
        // DICOM separates the components of a Referenced File ID with backslashes, while the
        // package path uses slashes.
        for (char& c : referenced) {
            if (c == '/') c = '\\';
        }
        return {folder, std::move(fileName), std::move(path), std::move(referenced)};
    }
}

ManifestEntryPtr VirtualDicomPackageMediaAllocator::FindExportedBySop(const Text& sopInstanceUid) const {
    if (PT::Text::IsBlank(sopInstanceUid)) return nullptr;
    auto found = entriesBySop.find(*sopInstanceUid);
    return found == entriesBySop.end() ? nullptr : found->second;
}

void VirtualDicomPackageMediaAllocator::ForgetExportedEntry(const ManifestEntryPtr& entry) {
    if (!entry) return;
    // Entries are matched by pointer, so another entry object with the same UID is left in place.
    std::erase_if(entriesBySop, [&](const auto& item) { return item.second == entry; });
}

} // namespace Dicomhub::Export
