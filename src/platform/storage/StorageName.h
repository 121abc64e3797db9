#pragma once

#include <string>
#include <string_view>

namespace Platform::Storage {

// Rules for item names shared by the files, folders and queries: letter case is ignored
// when names are compared (the devices and the users name files in any case), the file
// type is the part
// from the last dot, and collisions get "name (2).ext" style names.
class StorageName {
public:
    // Case-folded form used to compare names. Valid UTF-8 is folded with the Unicode
    // rules; a name that is not valid UTF-8 only has its ASCII letters folded, so two
    // different undecodable names never fold to the same text.
    static std::string Fold(std::string_view name);
    static bool EqualIgnoringCase(std::string_view a, std::string_view b);
    // Orders names case-insensitively, ties (names differing only in case) by their bytes.
    static bool Less(std::string_view a, std::string_view b);

    // ".1" for "IMG0001.1", ".JPG" for "a.b.JPG", "" for "README". Kept in its own case.
    static std::string FileTypeOf(std::string_view name);
    // The name without its file type.
    static std::string DisplayNameOf(std::string_view name);
    // "a.jpg", 2 -> "a (2).jpg"; "folder", 3 -> "folder (3)".
    static std::string NumberedName(std::string_view name, int number);

    // A name the layer accepts for a new item: not empty, not "." or "..", no "/" or NUL,
    // at most 255 bytes. Throws StorageException (ArgumentException) otherwise. Names from
    // outside go through SafeFileName first; this check stops programming errors.
    static void Validate(std::string_view name);

    // Names of the layer's own temporary files; listings and events skip them.
    static constexpr std::string_view kTempPrefix = ".talvane-tmp-";
    static bool IsTempName(std::string_view name) { return name.substr(0, kTempPrefix.size()) == kTempPrefix; }
};

} // namespace Platform::Storage
