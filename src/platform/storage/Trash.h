#pragma once

#include <filesystem>

namespace Platform::Storage {

// The user's trash, following the freedesktop.org trash rules: items on the file system
// of the home trash ($XDG_DATA_HOME/Trash) go there with an absolute path in their
// .trashinfo; items on other file systems go to $topdir/.Trash/$uid (when that is a
// sticky, non-link folder) or $topdir/.Trash-$uid, with a path relative to $topdir.
// An item that cannot be trashed stays where it is and the call fails: a default delete
// never turns into a permanent one.
class Trash {
public:
    // Returns the path the item now has inside the trash's "files" folder.
    static std::filesystem::path MoveToTrash(const std::filesystem::path& item);
    static std::filesystem::path HomeTrashPath();
};

} // namespace Platform::Storage
