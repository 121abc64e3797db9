/*
 * Checks when a file counts as in use, with real shell processes holding it open. Each child
 * prints a line that the test waits for before it looks at the file, and the test then ends the
 * child and looks again. Writers count, in another process or in this one, and readers do not.
 */
#include "ChildProcess.h"

#include "platform/storage/StorageException.h"
#include "platform/storage/StorageFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace Platform::Storage;
using StorageTests::ChildProcess;

namespace {
// The probe choice is static and shared by all StorageFile objects, so it is put back to Auto even
// when a test leaves early.
class ProbeReset {
public:
    explicit ProbeReset(StorageFile::InUseProbe probe) { StorageFile::SetInUseProbeForTesting(probe); }
    ~ProbeReset() { StorageFile::SetInUseProbeForTesting(StorageFile::InUseProbe::Auto); }
};
} // namespace

TEST(FileInUse, TrueWhileAnotherProcessHoldsTheFileOpenForWriting) {
    TestKit::TempDir dir;
    StorageFile file(dir.WriteFile("inbox/scan.jpg", "partial"));
    EXPECT_FALSE(file.IsInUse());

    // The device: opens the file for writing and keeps it open until its stdin closes.
    ChildProcess device("exec 3>>\"$1\"; echo open; read line", {file.Path().string()});
    // The shell prints this after opening the file, so the check below cannot run too soon.
    ASSERT_EQ(device.ReadLine(), "open");
    EXPECT_TRUE(file.IsInUse());
    try {
        file.OpenAsync(FileAccessMode::ReadWrite);
        ADD_FAILURE() << "a read-write open succeeded while a writer held the file";
    } catch (const StorageException& e) {
        EXPECT_TRUE(e.IsSharingViolation());
        EXPECT_EQ(e.HResultText(), "0x80070020");
    }
    // Reading is still allowed: only a second writer is refused.
    EXPECT_NO_THROW(file.OpenReadAsync());

    // Closes the child's stdin, which ends its read, and waits for it to exit; by then its
    // descriptor is closed.
    device.Wait();
    EXPECT_FALSE(file.IsInUse());
    EXPECT_NO_THROW(file.OpenAsync(FileAccessMode::ReadWrite));
}

TEST(FileInUse, ReaderDoesNotCountAndOwnWriterDoes) {
    TestKit::TempDir dir;
    StorageFile file(dir.WriteFile("a.pdf", "x"));
    ChildProcess reader("exec 3<\"$1\"; echo open; read line", {file.Path().string()});
    ASSERT_EQ(reader.ReadLine(), "open");
    EXPECT_FALSE(file.IsInUse());
    reader.Wait();

    RandomAccessStream mine = file.OpenAsync(FileAccessMode::ReadWrite);
    EXPECT_TRUE(file.IsInUse());
    mine.Close();
    EXPECT_FALSE(file.IsInUse());
}

TEST(FileInUse, SamplingFallbackSeesAWriterStillWriting) {
    TestKit::TempDir dir;
    StorageFile file(dir.WriteFile("network/scan.tif", ""));
    ProbeReset sampling(StorageFile::InUseProbe::SampleOnly);
    EXPECT_FALSE(file.IsInUse());
    // The endless loop keeps the file growing, giving the sampling probe a change to see. A writer
    // that merely held the file open would not do.
    ChildProcess writer("echo go; while :; do echo chunk; done >>\"$1\"", {file.Path().string()});
    ASSERT_EQ(writer.ReadLine(), "go");
    EXPECT_TRUE(file.IsInUse());
    // The loop does not read stdin, so Wait alone would block forever.
    writer.Kill();
    writer.Wait();
    EXPECT_FALSE(file.IsInUse());
}
