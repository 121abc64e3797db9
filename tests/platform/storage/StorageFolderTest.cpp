#include "platform/storage/StorageException.h"
#include "platform/storage/StorageFolder.h"
#include "platform/storage/StorageName.h"
#include "platform/storage/FileIO.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sys/stat.h>

using namespace Platform::Storage;
namespace fs = std::filesystem;

namespace {

std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

template <typename F>
StorageException CatchStorage(F&& f) {
    try {
        f();
    } catch (const StorageException& e) {
        return e;
    }
    ADD_FAILURE() << "no StorageException";
    return StorageException(0, "none");
}

} // namespace

TEST(StorageFolder, LooksUpNamesIgnoringCase) {
    TestKit::TempDir dir;
    dir.WriteFile("abc.png", "x");
    dir.WriteFile("Sub/Inner.TXT", "y");
    StorageFolder folder(dir.Path());

    StorageFile file = folder.GetFileAsync("ABC.PNG");
    EXPECT_EQ(file.Name(), "abc.png"); // the spelling on disk, not the one asked for
    EXPECT_EQ(folder.GetFolderAsync("sub").Name(), "Sub");
    EXPECT_EQ(folder.GetFileAsync("SUB/inner.txt").Path(), dir / "Sub/Inner.TXT");
    EXPECT_EQ(StorageFile::GetFileFromPathAsync(dir / "sub/INNER.txt").Path(), dir / "Sub/Inner.TXT");

    auto item = folder.TryGetItemAsync("Abc.Png");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->IsOfType(StorageItemTypes::File));
    EXPECT_FALSE(folder.TryGetItemAsync("missing.png"));
    EXPECT_FALSE(folder.TryGetItemAsync("sub/missing.png"));

    StorageException missing = CatchStorage([&] { folder.GetFileAsync("missing.png"); });
    EXPECT_TRUE(missing.IsNotFound());
    EXPECT_EQ(missing.HResult(), 0x80070002u);
    EXPECT_EQ(missing.TypeName(), "FileNotFoundException");
    EXPECT_EQ(missing.HResultText(), "0x80070002");
    // A folder asked for as a file is the wrong kind, not missing.
    EXPECT_FALSE(CatchStorage([&] { folder.GetFileAsync("sub"); }).IsNotFound());
    // No lookup climbs out of the folder.
    for (const char* bad : {"..", "../x", "sub/../abc.png", "./abc.png", "", "a//b"}) {
        EXPECT_EQ(CatchStorage([&] { folder.TryGetItemAsync(bad); }).HResult(), StorageException::kInvalidArg) << bad;
    }
}

TEST(StorageFolder, TwoNamesDifferingOnlyInCaseResolveExactFirstThenSmallest) {
    TestKit::TempDir dir;
    dir.WriteFile("b.JPG", "upper");
    dir.WriteFile("b.jpg", "lower");
    StorageFolder folder(dir.Path());
    EXPECT_EQ(folder.GetFileAsync("b.jpg").Name(), "b.jpg");
    EXPECT_EQ(folder.GetFileAsync("b.JPG").Name(), "b.JPG");
    EXPECT_EQ(folder.GetFileAsync("B.Jpg").Name(), "b.JPG"); // "b.JPG" < "b.jpg" byte-wise
    EXPECT_EQ(folder.GetFilesAsync().size(), 2u);
}

TEST(StorageFolder, CollisionOptionsOfCreateFile) {
    TestKit::TempDir dir;
    dir.WriteFile("a.jpg", "old");
    StorageFolder folder(dir.Path());

    EXPECT_EQ(folder.CreateFileAsync("A.JPG", CreationCollisionOption::GenerateUniqueName).Name(), "A (2).JPG");
    EXPECT_EQ(folder.CreateFileAsync("a.jpg", CreationCollisionOption::GenerateUniqueName).Name(), "a (3).jpg");
    EXPECT_TRUE(CatchStorage([&] { folder.CreateFileAsync("A.jpg", CreationCollisionOption::FailIfExists); })
                    .IsAlreadyExists());

    StorageFile opened = folder.CreateFileAsync("A.Jpg", CreationCollisionOption::OpenIfExists);
    EXPECT_EQ(opened.Name(), "a.jpg");
    EXPECT_EQ(TestKit::ReadFile(opened.Path()), "old");

    // Replacing gives an empty file under the name as given; the case variant is gone.
    StorageFile fresh = folder.CreateFileAsync("A.jpg", CreationCollisionOption::ReplaceExisting);
    EXPECT_EQ(fresh.Name(), "A.jpg");
    EXPECT_EQ(TestKit::ReadFile(fresh.Path()), "");
    EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"A.jpg", "A (2).JPG", "a (3).jpg"}));
}

TEST(StorageFolder, CreateFolderOptions) {
    TestKit::TempDir dir;
    StorageFolder root(dir.Path());
    StorageFolder first = root.CreateFolderAsync("Working", CreationCollisionOption::OpenIfExists);
    dir.WriteFile("Working/keep.txt", "k");
    EXPECT_EQ(root.CreateFolderAsync("working", CreationCollisionOption::OpenIfExists).Path(), first.Path());
    EXPECT_TRUE(CatchStorage([&] { root.CreateFolderAsync("WORKING"); }).IsAlreadyExists());
    EXPECT_EQ(root.CreateFolderAsync("working", CreationCollisionOption::GenerateUniqueName).Name(), "working (2)");
    StorageFolder replaced = root.CreateFolderAsync("Working", CreationCollisionOption::ReplaceExisting);
    EXPECT_TRUE(replaced.GetFilesAsync().empty());
    // A file in the way is a collision too, never opened as a folder.
    dir.WriteFile("plain", "p");
    EXPECT_TRUE(CatchStorage([&] { root.CreateFolderAsync("PLAIN", CreationCollisionOption::OpenIfExists); })
                    .IsAlreadyExists());
}

TEST(StorageFile, CopyGeneratesNumberedUniqueNames) {
    TestKit::TempDir dir;
    auto src = dir.WriteFile("in/a.jpg", "pixels");
    fs::create_directories(dir / "working");
    StorageFolder working(dir / "working");
    StorageFile source(src);

    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        names.push_back(source.CopyAsync(working, "A.jpg", NameCollisionOption::GenerateUniqueName).Name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A.jpg", "A (2).jpg", "A (3).jpg"}));
    EXPECT_EQ(TestKit::ReadFile(dir / "working/A (3).jpg"), "pixels");
    EXPECT_EQ(TestKit::ReadFile(src), "pixels");

    EXPECT_TRUE(CatchStorage([&] { source.CopyAsync(working, "a.JPG"); }).IsAlreadyExists());
    dir.WriteFile("in/b.jpg", "second");
    StorageFile(dir / "in/b.jpg").CopyAsync(working, "a.JPG", NameCollisionOption::ReplaceExisting);
    EXPECT_EQ(NamesIn(dir / "working"), (std::set<std::string>{"a.JPG", "A (2).jpg", "A (3).jpg"}));
    EXPECT_EQ(TestKit::ReadFile(dir / "working/a.JPG"), "second");
    // No temporary file is left behind by the copies.
    EXPECT_EQ(NamesIn(dir / "working").size(), 3u);
}

TEST(StorageFile, MoveFailsOnAnExistingNameAndLeavesBothFiles) {
    TestKit::TempDir dir;
    dir.WriteFile("unsaved/x.SER", "new");
    dir.WriteFile("uploading/X.ser", "old");
    StorageFile ser(dir / "unsaved/x.SER");
    StorageFolder uploading(dir / "uploading");

    StorageException e = CatchStorage([&] { ser.MoveAsync(uploading); });
    EXPECT_TRUE(e.IsAlreadyExists());
    EXPECT_EQ(e.HResult(), 0x800700B7u);
    EXPECT_EQ(ser.Path(), dir / "unsaved/x.SER");
    EXPECT_EQ(TestKit::ReadFile(dir / "unsaved/x.SER"), "new");
    EXPECT_EQ(TestKit::ReadFile(dir / "uploading/X.ser"), "old");

    fs::remove(dir / "uploading/X.ser");
    ser.MoveAsync(uploading);
    EXPECT_EQ(ser.Path(), dir / "uploading/x.SER"); // the object follows the file
    EXPECT_FALSE(fs::exists(dir / "unsaved/x.SER"));
    ser.MoveAsync(StorageFolder(dir / "unsaved"), "renamed.SER", NameCollisionOption::GenerateUniqueName);
    EXPECT_EQ(TestKit::ReadFile(dir / "unsaved/renamed.SER"), "new");

    StorageFile gone(dir / "nothing.SER");
    EXPECT_TRUE(CatchStorage([&] { gone.MoveAsync(uploading); }).IsNotFound());
    EXPECT_EQ(CatchStorage([&] { StorageFile(dir / "none/x").MoveAsync(uploading); }).HResult(), 0x80070003u);
}

TEST(StorageFile, RenameWithCollisionOptions) {
    TestKit::TempDir dir;
    dir.WriteFile("scan.xml", "xml");
    dir.WriteFile("UNSUP_scan.xml.err", "older");
    StorageFile f(dir / "scan.xml");

    f.RenameAsync("SCAN.XML"); // only the case changes: the file itself is no clash
    EXPECT_EQ(f.Name(), "SCAN.XML");
    EXPECT_TRUE(CatchStorage([&] { f.RenameAsync("unsup_scan.xml.err"); }).IsAlreadyExists());
    f.RenameAsync("UNSUP_scan.xml.err", NameCollisionOption::ReplaceExisting);
    EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"UNSUP_scan.xml.err"}));
    EXPECT_EQ(TestKit::ReadFile(f.Path()), "xml");
    dir.WriteFile("b.txt", "b");
    StorageFile b(dir / "b.txt");
    b.RenameAsync("unsup_SCAN.xml.err", NameCollisionOption::GenerateUniqueName);
    EXPECT_EQ(b.Name(), "unsup_SCAN.xml (2).err");
    EXPECT_EQ(CatchStorage([&] { b.RenameAsync("a/b"); }).HResult(), StorageException::kInvalidArg);
}

TEST(StorageFile, NamesAndProperties) {
    struct Case {
        const char* name;
        const char* type;
        const char* display;
    } cases[] = {{"IMG0001.1", ".1", "IMG0001"}, {"SCAN_-cirrus-_.JPG", ".JPG", "SCAN_-cirrus-_"},
                 {"a.b.Tiff", ".Tiff", "a.b"},   {"README", "", "README"}};
    for (const Case& c : cases) {
        StorageFile f(fs::path("/x") / c.name);
        EXPECT_EQ(f.FileType(), c.type) << c.name;
        EXPECT_EQ(f.DisplayName(), c.display) << c.name;
    }

    TestKit::TempDir dir;
    StorageFile f(dir.WriteFile("p.bin", "12345"));
    auto before = std::chrono::system_clock::now() - std::chrono::minutes(1);
    BasicProperties p = f.GetBasicPropertiesAsync();
    EXPECT_EQ(p.Size, 5u);
    EXPECT_GT(p.DateModified, before);
    EXPECT_GT(f.DateCreated(), before);
    EXPECT_TRUE(f.IsAvailable());
    EXPECT_EQ(f.GetParentAsync().Path(), dir.Path());
    fs::remove(f.Path());
    EXPECT_FALSE(f.IsAvailable());
    EXPECT_TRUE(CatchStorage([&] { f.GetBasicPropertiesAsync(); }).IsNotFound());
}

TEST(StorageFolder, ListsFilesAndFoldersInNameOrderIgnoringCase) {
    TestKit::TempDir dir;
    for (const char* n : {"b.jpg", "A.jpg", "c.JPG"}) {
        dir.WriteFile(n, n);
    }
    fs::create_directories(dir / "B-folder");
    StorageFolder folder(dir.Path());
    std::vector<std::string> files;
    for (const StorageFile& f : folder.GetFilesAsync()) {
        files.push_back(f.Name());
    }
    EXPECT_EQ(files, (std::vector<std::string>{"A.jpg", "b.jpg", "c.JPG"}));
    std::vector<std::string> items;
    for (const StorageItem& i : folder.GetItemsAsync()) {
        items.push_back(i.Name());
    }
    EXPECT_EQ(items, (std::vector<std::string>{"A.jpg", "B-folder", "b.jpg", "c.JPG"}));
    EXPECT_EQ(folder.GetFoldersAsync().size(), 1u);
    EXPECT_EQ(folder.GetFolderAsync("b-FOLDER").GetParentAsync()->Path(), dir.Path());
}

TEST(StorageDelete, PermanentAndToTheTrash) {
    TestKit::TempDir dir;
    std::string oldXdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);

    StorageFile gone(dir.WriteFile("data/gone.txt", "g"));
    gone.DeleteAsync(StorageDeleteOption::PermanentDelete);
    EXPECT_FALSE(fs::exists(gone.Path()));
    EXPECT_FALSE(fs::exists(dir / "xdg/Trash"));

    // Two files of one name both reach the trash, each with its info file.
    for (int i = 0; i < 2; ++i) {
        StorageFile f(dir.WriteFile("data/my file.jpg", "v" + std::to_string(i)));
        f.DeleteAsync();
        EXPECT_FALSE(fs::exists(f.Path()));
    }
    EXPECT_EQ(TestKit::ReadFile(dir / "xdg/Trash/files/my file.jpg"), "v0");
    EXPECT_EQ(TestKit::ReadFile(dir / "xdg/Trash/files/my file (2).jpg"), "v1");
    std::string info = TestKit::ReadFile(dir / "xdg/Trash/info/my file.jpg.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (dir / "data/my%20file.jpg").string() + "\nDeletionDate=", 0), 0u)
        << info;
    EXPECT_EQ(info.size(), std::string("[Trash Info]\nPath=\nDeletionDate=2026-01-01T00:00:00\n").size() +
                               (dir / "data/my%20file.jpg").string().size());

    dir.WriteFile("data/folder/inner.txt", "i");
    StorageFolder(dir / "data/folder").DeleteAsync();
    EXPECT_EQ(TestKit::ReadFile(dir / "xdg/Trash/files/folder/inner.txt"), "i");
    EXPECT_TRUE(CatchStorage([&] { gone.DeleteAsync(); }).IsNotFound());

    if (oldXdg.empty()) {
        ::unsetenv("XDG_DATA_HOME");
    } else {
        ::setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
    }
}

TEST(StorageException, MapsErrnoToResultCodesAndTypeNames) {
    struct Case {
        int err;
        uint32_t code;
        const char* type;
    } cases[] = {{EACCES, 0x80070005u, "UnauthorizedAccessException"},
                 {EROFS, 0x80070005u, "UnauthorizedAccessException"},
                 {EBUSY, 0x80070020u, "IOException"},
                 {EEXIST, 0x800700B7u, "IOException"},
                 {ENOSPC, 0x80070070u, "IOException"},
                 {ENAMETOOLONG, 0x800700CEu, "PathTooLongException"},
                 {ENOTEMPTY, 0x80070091u, "IOException"},
                 {ESTALE, 0x80070035u, "IOException"},
                 {EPROTO, 0x80004005u, "Exception"}};
    for (const Case& c : cases) {
        StorageException e = StorageException::FromErrno(c.err, "/tmp/x");
        EXPECT_EQ(e.HResult(), c.code) << c.err;
        EXPECT_EQ(e.TypeName(), c.type) << c.err;
        EXPECT_FALSE(e.IsNotFound());
    }
    TestKit::TempDir dir;
    EXPECT_EQ(StorageException::FromErrno(ENOENT, dir / "x").HResult(), 0x80070002u);
    EXPECT_EQ(StorageException::FromErrno(ENOENT, dir / "no/x").HResult(), 0x80070003u);
    EXPECT_EQ(StorageException::FromErrno(ENOENT, dir / "no/x").TypeName(), "DirectoryNotFoundException");
}
