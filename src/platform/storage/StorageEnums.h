#pragma once

namespace Platform::Storage {

// What CreateFileAsync and CreateFolderAsync do when the name (in any letter case) is taken.
enum class CreationCollisionOption {
    GenerateUniqueName, // "name (2).ext", "name (3).ext", ...
    ReplaceExisting,    // the existing item goes; the new one has the name as given
    FailIfExists,       // StorageException with kAlreadyExists
    OpenIfExists,       // the existing item is returned untouched
};

// What CopyAsync, MoveAsync and RenameAsync do when the target name is taken.
enum class NameCollisionOption {
    GenerateUniqueName,
    ReplaceExisting,
    FailIfExists,
};

enum class StorageDeleteOption {
    Default,         // into the user's trash (freedesktop trash rules)
    PermanentDelete, // gone at once
};

enum class FileAccessMode {
    Read,
    ReadWrite,
};

enum class FolderDepth {
    Shallow, // the folder's own files
    Deep,    // the files of the folder and of every folder below it
};

enum class StorageItemTypes {
    None,
    File,
    Folder,
};

} // namespace Platform::Storage
