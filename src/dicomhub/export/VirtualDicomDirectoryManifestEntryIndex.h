#pragma once

#include "dicomhub/export/ExportService.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace Dicomhub::Export {

// Finds the earlier manifest entry of an image by SOP instance, entry key or image id. It
// holds the manifest's own entries, so a change to a found entry changes the manifest. The
// first entry stored under a key keeps it.
class VirtualDicomDirectoryManifestEntryIndex {
public:
    using Map = std::unordered_map<std::string, ManifestEntryPtr, IgnoreCaseHash, IgnoreCaseEqual>;

    void Add(const ManifestEntryPtr& entry);
    void Remove(const ManifestEntryPtr& entry);
    void Replace(const ManifestEntryPtr& oldEntry, const ManifestEntryPtr& newEntry);
    ManifestEntryPtr Find(const VirtualDicomDirectoryManifestEntry* entry) const;

    static bool AddIfAbsent(Map& map, const Text& key, const ManifestEntryPtr& entry);
    static ManifestEntryPtr TryGet(const Map& map, const Text& key);

private:
    enum Which { BySop, ByEntryKey, ByImageId };
    Map& MapOf(Which which);
    void AddKey(Which which, const Text& key, const ManifestEntryPtr& entry);

    Map entriesBySop;
    Map entriesByEntryKey;
    Map entriesByImageId;
    // The keys each entry holds, so that removing one costs its keys, not a walk over every
    // key of the manifest (a ledger replay removes an entry per row).
    std::unordered_map<const VirtualDicomDirectoryManifestEntry*, std::vector<std::pair<Which, std::string>>> keysOf;
};

} // namespace Dicomhub::Export
