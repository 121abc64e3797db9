/*
 * Covers text and byte access to files, the atomic replace beneath it and random access streams.
 * Each test works on real files in its own temporary folder and compares the bytes on disk with
 * what the calls return. Writing and appending expect the file to exist already, while the atomic
 * write goes to a temporary file first and renames it over the target.
 */
#include "platform/storage/AtomicFile.h"
#include "platform/storage/FileIO.h"
#include "platform/storage/StorageException.h"
#include "platform/storage/StorageFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Platform::Storage;
namespace fs = std::filesystem;

TEST(FileIO, ReadTextDetectsTheByteOrderMark) {
    // The UTF-16 inputs give their length because they contain zero bytes, at which a plain
    // literal would be cut off. FF FE marks low byte first, so E9 00 is U+00E9, or C3 A9 in UTF-8.
    // The units D83D and DE00 together form U+1F600, which becomes F0 9F 98 80.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"\xEF\xBB\xBF" "bom \xC3\xA9", "bom \xC3\xA9"},
        {std::string("\xFF\xFE" "A\0\xE9\0", 6), "A\xC3\xA9"},
        {std::string("\xFE\xFF\0A\0\xE9", 6), "A\xC3\xA9"},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"}, // surrogate pair
        {"", ""},
    };
    TestKit::TempDir dir;
    for (const Case& c : cases) {
        StorageFile f(dir.WriteFile("t.txt", c.bytes));
        EXPECT_EQ(FileIO::ReadTextAsync(f), c.text);
    }
}

TEST(FileIO, WritesReplaceAppendsAddAndBytesRoundTrip) {
    TestKit::TempDir dir;
    StorageFolder folder(dir.Path());
    StorageFile f = folder.CreateFileAsync("DicomMwlPresets.json");
    ::chmod(f.Path().c_str(), 0640);
    FileIO::WriteTextAsync(f, "first, longer text");
    FileIO::WriteTextAsync(f, "[1]");
    EXPECT_EQ(TestKit::ReadFile(f.Path()), "[1]"); // no byte-order mark, nothing left of the longer text
    struct stat st {};
    ::stat(f.Path().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // replacing keeps the file's mode
    FileIO::AppendTextAsync(f, "\nline");
    EXPECT_EQ(FileIO::ReadTextAsync(f), "[1]\nline");

    std::vector<uint8_t> bytes{0, 1, 2, 255};
    FileIO::WriteBytesAsync(f, bytes);
    EXPECT_EQ(FileIO::ReadBufferAsync(f), bytes);
    // The replacing writes left no second file in the listing.
    EXPECT_EQ(folder.GetFilesAsync().size(), 1u);

    StorageFile missing(dir / "missing.txt");
    // The unary plus turns each lambda into a plain function pointer, giving the list a single
    // element type. ReadTextAsync, WriteTextAsync and AppendTextAsync must all report not found,
    // and none may create the file.
    for (auto op : {+[](const StorageFile& m) { FileIO::ReadTextAsync(m); },
                    +[](const StorageFile& m) { FileIO::WriteTextAsync(m, "x"); },
                    +[](const StorageFile& m) { FileIO::AppendTextAsync(m, "x"); }}) {
        try {
            op(missing);
            ADD_FAILURE() << "no error for a missing file";
        } catch (const StorageException& e) {
            EXPECT_TRUE(e.IsNotFound());
        }
    }
    EXPECT_FALSE(fs::exists(missing.Path()));
}

TEST(AtomicFile, CrashBetweenWriteAndRenameKeepsTheOldContent) {
    TestKit::TempDir dir;
    fs::path target = dir.WriteFile("local-settings.json", "{\"old\":true}");
    // A child process is needed because the simulated crash ends the whole process. The hook is
    // set in the child's copy of memory, so the parent's later write is unaffected, and _exit
    // skips destructors, so the child does not delete the parent's temporary folder.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child stands for the process that dies after flushing the new content.
        AtomicFile::BeforeRenameHookForTesting = [](const fs::path&) { ::_exit(42); };
        AtomicFile::WriteAll(target, std::string_view("{\"new\":true}"));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 42 proves the child died in the hook, just before the rename; 0 would mean the write had run
    // to its end.
    ASSERT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(TestKit::ReadFile(target), "{\"old\":true}");

    // The leftover temporary file is not listed, and the next write succeeds.
    EXPECT_EQ(StorageFolder(dir.Path()).GetFilesAsync().size(), 1u);
    AtomicFile::WriteAll(target, std::string_view("{\"new\":true}"));
    EXPECT_EQ(TestKit::ReadFile(target), "{\"new\":true}");
}

TEST(RandomAccessStream, ReadWriteSeekAndSize) {
    TestKit::TempDir dir;
    StorageFile f(dir.WriteFile("s.bin", "abcdef"));
    {
        RandomAccessStream s = f.OpenAsync(FileAccessMode::ReadWrite);
        EXPECT_EQ(s.Size(), 6u);
        s.Seek(2);
        std::vector<uint8_t> xy{'X', 'Y'};
        // Overwrites in place and moves the position: "abcdef" becomes "abXYef" with the position
        // at 4, and cutting to 5 bytes leaves "abXYe".
        s.Write(xy);
        EXPECT_EQ(s.Position(), 4u);
        s.SetSize(5);
        s.FlushAsync();
        s.Seek(0);
        std::vector<uint8_t> all = s.ReadToEnd();
        EXPECT_EQ(std::string(all.begin(), all.end()), "abXYe");
    }
    RandomAccessStream r = f.OpenReadAsync();
    EXPECT_FALSE(r.CanWrite());
    std::vector<uint8_t> one{'z'};
    // A stream opened for reading reports the refused write as a StorageException.
    EXPECT_THROW(r.Write(one), StorageException);
}
