#include "platform/storage/ApplicationData.h"
#include "platform/storage/ApplicationDataContainer.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageException.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <csignal>
#include <sys/resource.h>

using namespace Platform::Storage;
namespace fs = std::filesystem;

TEST(ApplicationDataContainer, KeepsTypesAndPersistsEachChange) {
    TestKit::ScopedDataRoot root;
    ApplicationDataContainer& settings = ApplicationData::LocalSettings();
    EXPECT_FALSE(settings.ContainsKey("autosave"));
    settings.Insert("autosave", "true");
    settings.Insert("DicomPort", int32_t{11112});
    settings.Insert("UseIpv6", false);
    EXPECT_EQ(&settings, &ApplicationData::LocalSettings());
    ASSERT_TRUE(settings.Flush());

    // Another container over the same file (a restart) sees every value with its type.
    ApplicationDataContainer reread(ApplicationData::LocalFolderPath() / ApplicationData::kLocalSettingsFileName);
    EXPECT_EQ(reread.LookupString("autosave"), "true");
    EXPECT_EQ(reread.LookupInt32("DicomPort"), 11112);
    EXPECT_EQ(reread.LookupBool("UseIpv6"), false);
    EXPECT_FALSE(reread.LookupString("DicomPort")); // not text
    EXPECT_TRUE(std::holds_alternative<int32_t>(*reread.Lookup("DicomPort")));

    EXPECT_TRUE(settings.Remove("autosave"));
    EXPECT_FALSE(settings.Remove("autosave"));
    ASSERT_TRUE(settings.Flush());
    EXPECT_FALSE(reread.ContainsKey("autosave"));
    EXPECT_EQ(reread.Keys().size(), 2u);
}

TEST(ApplicationDataContainer, TwoWritersLoseNothingAndFreshViewSeesTheOther) {
    TestKit::ScopedDataRoot root;
    fs::path file = ApplicationData::LocalFolderPath() / ApplicationData::kLocalSettingsFileName;
    ApplicationDataContainer hub(file);
    ApplicationDataContainer app(file);
    hub.Insert("DicomAeTitle", "HUB");
    app.Insert("lastusername", "dr.who");
    hub.Insert("DicomPort", int32_t{104});
    auto fresh = ApplicationData::FreshLocalSettings();
    EXPECT_EQ(fresh->LookupString("DicomAeTitle"), "HUB");
    EXPECT_EQ(fresh->LookupString("lastusername"), "dr.who");
    EXPECT_EQ(app.LookupInt32("DicomPort"), 104);
}

TEST(ApplicationDataContainer, CorruptFileIsSetAsideAndTheStartGoesOn) {
    TestKit::ScopedDataRoot root;
    fs::path file = ApplicationData::LocalFolderPath() / ApplicationData::kLocalSettingsFileName;
    { std::ofstream(file) << "{\"autosave\": \"tr"; }
    std::vector<std::string> lines;
    ApplicationDataContainer::SetDiagnosticReporter([&](const std::string& line) { lines.push_back(line); });

    ApplicationDataContainer settings(file);
    EXPECT_FALSE(settings.ContainsKey("autosave"));
    settings.Insert("autosave", "false");
    ApplicationDataContainer::SetDiagnosticReporter(nullptr);

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("local-settings.json.corrupt-"), std::string::npos) << lines[0];
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(ApplicationData::LocalFolderPath())) {
        if (e.path().filename().string().rfind("local-settings.json.corrupt-", 0) == 0) {
            aside.push_back(e.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(TestKit::ReadFile(aside[0]), "{\"autosave\": \"tr"); // kept for a look, byte for byte
    EXPECT_EQ(ApplicationDataContainer(file).LookupString("autosave"), "false");
}

TEST(ApplicationDataContainer, AFolderWhereTheFileBelongsIsRefusedAndLeftAlone) {
    TestKit::ScopedDataRoot root;
    fs::path file = ApplicationData::LocalFolderPath() / ApplicationData::kLocalSettingsFileName;
    fs::create_directories(file / "inside");
    std::vector<std::string> lines;
    ApplicationDataContainer::SetDiagnosticReporter([&](const std::string& line) { lines.push_back(line); });

    ApplicationDataContainer settings(file);
    EXPECT_THROW(settings.ContainsKey("autosave"), StorageException);
    EXPECT_THROW(settings.Insert("autosave", "true"), StorageException);
    ApplicationDataContainer::SetDiagnosticReporter(nullptr);

    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(fs::is_directory(file / "inside"));
}

TEST(FutureAccessList, TokensToFoldersAcrossRuns) {
    TestKit::ScopedDataRoot root;
    TestKit::TempDir picked;
    fs::create_directories(picked / "inbox");
    FutureAccessList& list = FutureAccessList::Instance();
    EXPECT_FALSE(list.ContainsItem("InboxRootToken"));
    list.AddOrReplace("InboxRootToken", StorageFolder(picked.Path()), picked.Path().string());
    list.AddOrReplace("InboxRootToken", StorageFolder(picked / "inbox"), (picked / "inbox").string());
    list.AddOrReplace("ExportRootToken", StorageFolder(picked.Path()));

    FutureAccessList again(ApplicationData::LocalFolderPath() / ApplicationData::kFutureAccessListFileName);
    EXPECT_TRUE(again.ContainsItem("InboxRootToken"));
    EXPECT_EQ(again.GetFolderAsync("InboxRootToken").Path(), picked / "inbox");
    EXPECT_EQ(again.GetMetadata("InboxRootToken"), (picked / "inbox").string());
    EXPECT_EQ(again.GetMetadata("ExportRootToken"), "");

    fs::remove_all(picked / "inbox");
    try {
        again.GetFolderAsync("InboxRootToken");
        ADD_FAILURE() << "a vanished folder was returned";
    } catch (const StorageException& e) {
        EXPECT_TRUE(e.IsNotFound());
    }
    EXPECT_TRUE(again.ContainsItem("InboxRootToken")); // the entry stays; only its folder is gone
    try {
        again.GetFolderAsync("CorlaneRootToken");
        ADD_FAILURE();
    } catch (const StorageException& e) {
        EXPECT_EQ(e.TypeName(), "ArgumentException");
    }
}

// The process-wide container keeps the UI thread off the disk: a change is there for
// reads at once, reaches the file on the pool, and nothing is lost to a slow or failing
// write or to another writer of the same file.
TEST(ApplicationDataContainer, TheSharedContainerWritesBehindAndLosesNothing) {
    TestKit::ScopedDataRoot root;
    const fs::path file = ApplicationData::LocalFolderPath() / ApplicationData::kLocalSettingsFileName;
    ApplicationDataContainer& settings = ApplicationData::LocalSettings();
    ApplicationDataContainer otherProcess(file);
    // A burst as the options flyout makes when it opens.
    for (int i = 0; i < 40; ++i) settings.Insert("key" + std::to_string(i), int32_t{i});
    otherProcess.Insert("hub", "HUB");
    settings.Insert("autosave", true);
    EXPECT_TRUE(settings.Remove("key0"));
    EXPECT_FALSE(settings.Remove("key0"));
    EXPECT_EQ(settings.LookupInt32("key39"), 39);
    EXPECT_FALSE(settings.ContainsKey("key0"));

    ASSERT_TRUE(ApplicationData::FlushLocalSettings());
    ApplicationDataContainer reread(file);
    EXPECT_EQ(reread.LookupString("hub"), "HUB");
    EXPECT_EQ(reread.LookupBool("autosave"), true);
    EXPECT_EQ(reread.LookupInt32("key1"), 1);
    EXPECT_EQ(reread.LookupInt32("key39"), 39);
    EXPECT_FALSE(reread.ContainsKey("key0"));
    EXPECT_EQ(settings.LookupString("hub"), "HUB");
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

// Writes that the kernel refuses (a file-size limit of 0 holds for root too, where a
// folder's mode would not).
class NoFileWrites {
public:
    NoFileWrites() {
        ::getrlimit(RLIMIT_FSIZE, &mOld);
        mOldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = mOld;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileWrites() {
        ::setrlimit(RLIMIT_FSIZE, &mOld);
        std::signal(SIGXFSZ, mOldSignal);
    }

private:
    rlimit mOld{};
    void (*mOldSignal)(int) = nullptr;
};

TEST(ApplicationDataContainer, AWriteBehindThatFailsIsReportedAndKeptForTheNextWrite) {
    TestKit::ScopedDataRoot root;
    const fs::path file = ApplicationData::LocalFolderPath() / ApplicationData::kLocalSettingsFileName;
    ApplicationDataContainer& settings = ApplicationData::LocalSettings();
    settings.Insert("lastusername", "dr.who");
    ASSERT_TRUE(settings.Flush());
    std::mutex linesLock;
    std::vector<std::string> lines;
    ApplicationDataContainer::SetDiagnosticReporter([&](const std::string& line) {
        std::lock_guard guard(linesLock);
        lines.push_back(line);
    });

    {
        const NoFileWrites full;
        settings.Insert("autosave", "false"); // returns: the write waits on the pool
        EXPECT_EQ(settings.LookupString("autosave"), "false");
        EXPECT_FALSE(settings.Flush());
    }
    {
        std::lock_guard guard(linesLock);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.front().find("stage=settings-write"), std::string::npos) << lines.front();
    }
    EXPECT_EQ(ApplicationDataContainer(file).LookupString("autosave"), std::nullopt);

    EXPECT_TRUE(settings.Flush());
    ApplicationDataContainer::SetDiagnosticReporter(nullptr);
    ApplicationDataContainer reread(file);
    EXPECT_EQ(reread.LookupString("autosave"), "false");
    EXPECT_EQ(reread.LookupString("lastusername"), "dr.who");
}

// A read that finds the file unparsable while a write behind holds the folder lock waits for
// the write and sets the file aside after it; the two never wait on each other. The read
// starts from inside the write, at the point where the write holds the folder lock and has
// yet to take the state lock.
TEST(ApplicationDataContainer, AnUnparsableFileReadDuringAWriteBehindNeitherFreezesNorLosesTheWrite) {
    TestKit::ScopedDataRoot root;
    const fs::path file = ApplicationData::LocalFolderPath() / "behind.json";
    ApplicationDataContainer settings(file, JsonStoreFile::Writes::Behind);
    settings.Insert("lastusername", "dr.who");
    ASSERT_TRUE(settings.Flush());
    std::vector<std::string> lines;
    std::mutex linesLock;
    ApplicationDataContainer::SetDiagnosticReporter([&](const std::string& line) {
        std::lock_guard guard(linesLock);
        lines.push_back(line);
    });

    std::future<std::optional<std::string>> reader;
    bool once = false;
    AtomicFile::BeforeRenameHookForTesting = [&](const fs::path&) {
        if (once) return;
        once = true;
        // Another program leaves the file torn; the page reads a setting at that moment.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "{ torn";
        reader = std::async(std::launch::async, [&settings] { return settings.LookupString("lastusername"); });
        // Gives the read the time to reach the folder lock that this write holds.
        reader.wait_for(std::chrono::milliseconds(200));
    };
    settings.Insert("autosave", "false");
    auto flushed = std::async(std::launch::async, [&settings] { return settings.Flush(); });
    if (flushed.wait_for(std::chrono::seconds(60)) != std::future_status::ready ||
        reader.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // The two threads wait on each other for good: nothing here can end them.
        std::cerr << "the read and the write behind are deadlocked" << std::endl;
        std::_Exit(1);
    }
    AtomicFile::BeforeRenameHookForTesting = nullptr;
    ASSERT_TRUE(once);
    EXPECT_TRUE(flushed.get());
    // The write replaced the torn file before the read looked under the lock: nothing was lost.
    EXPECT_EQ(reader.get(), "dr.who");
    EXPECT_EQ(settings.LookupString("autosave"), "false");
    {
        std::lock_guard guard(linesLock);
        EXPECT_TRUE(lines.empty()) << "the written file, not the torn one, was read under the lock";
    }
    ApplicationDataContainer::SetDiagnosticReporter(nullptr);
    ApplicationDataContainer reread(file);
    EXPECT_EQ(reread.LookupString("lastusername"), "dr.who");
    EXPECT_EQ(reread.LookupString("autosave"), "false");
}
