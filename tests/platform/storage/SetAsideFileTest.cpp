/*
 * Moves a broken settings file aside twice from the same path and checks that both copies survive
 * with their own bytes.
 */
#include "platform/storage/SetAsideFile.h"
#include "platform/storage/StorageException.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Platform::Storage::SetAsideFile;

TEST(SetAsideFile, KeepsEveryBrokenCopyUnderItsOwnName) {
    TestKit::TempDir dir;
    const auto file = dir / "settings.json";
    dir.WriteFile("settings.json", "{broken");
    const auto first = SetAsideFile::Move(file);
    dir.WriteFile("settings.json", "{broken again");
    // The same path is moved again straight away, so the new name must differ even within a short
    // time.
    const auto second = SetAsideFile::Move(file);

    EXPECT_NE(first, second);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(first.filename().string().rfind("settings.json.corrupt-", 0), 0u);
    EXPECT_EQ(TestKit::ReadFile(first), "{broken");
    EXPECT_EQ(TestKit::ReadFile(second), "{broken again");
    // Nothing is left at the path, which is an error, not an empty result.
    EXPECT_THROW(SetAsideFile::Move(file), Platform::Storage::StorageException);
}
