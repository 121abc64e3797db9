/*
 * Checks the vault through a file-backed store: credentials are keyed by resource and user name,
 * survive into a new vault on the same file, and end up in a file that only its owner can read or
 * write.
 */
#include "platform/security/FileCredentialStore.h"
#include "platform/security/PasswordVault.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace Platform::Security;

namespace {
// Keeps just the nine permission bits, dropping the file type, so the result compares directly
// with 0600.
mode_t ModeOf(const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 0777;
}
} // namespace

TEST(PasswordVaultTest, FileLockerKeepsOneCredentialPerUserAcrossInstances) {
    TestKit::TempDir dir;
    const auto file = dir / "credential-locker.json";
    {
        PasswordVault vault(std::make_shared<FileCredentialStore>(file));
        EXPECT_TRUE(vault.FindAllByResource("R").empty());
        EXPECT_THROW(vault.Retrieve("R", "ann"), CredentialNotFoundException);
        vault.Add({"R", "ann", "one"});
        vault.Add({"R", "bob", "two"});
        vault.Add({"Other", "ann", "three"});
        // The replaced entry moves to the end of the list, which is why bob comes first and ann
        // second after reopening.
        vault.Add({"R", "ann", "four"});  // replaces
        // Removing a user that was never stored is accepted without an error.
        vault.Remove({"R", "nobody", ""});
    }
    PasswordVault reopened(std::make_shared<FileCredentialStore>(file));
    const auto all = reopened.FindAllByResource("R");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].UserName, "bob");
    EXPECT_EQ(all[1].Password, "four");
    EXPECT_EQ(reopened.Retrieve("Other", "ann").Password, "three");
    reopened.Remove(all[0]);
    EXPECT_THROW(reopened.Retrieve("R", "bob"), CredentialNotFoundException);
    EXPECT_EQ(ModeOf(file), 0600u);
}

TEST(PasswordVaultTest, FileLockerTightensAFileOthersCouldRead) {
    TestKit::TempDir dir;
    const auto file = dir.WriteFile("credential-locker.json", R"({"credentials":[]})");
    ::chmod(file.c_str(), 0644);
    PasswordVault vault(std::make_shared<FileCredentialStore>(file));
    // The mode is checked after a write, starting from 0644, so an existing loose mode must not be
    // carried over.
    vault.Add({"R", "ann", "secret"});
    EXPECT_EQ(ModeOf(file), 0600u);
}
