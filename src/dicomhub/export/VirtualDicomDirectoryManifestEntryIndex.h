#pragma once

#include "dicomhub/export/ExportService.h"

#include <unordered_map>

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

    static void AddIfAbsent(Map& map, const Text& key, const ManifestEntryPtr& entry);
    static ManifestEntryPtr TryGet(const Map& map, const Text& key);
    static void RemoveEntry(Map& map, const ManifestEntryPtr& entry);

private:
    Map entriesBySop;
    Map entriesByEntryKey;
    Map entriesByImageId;
};

} // namespace Dicomhub::Export
