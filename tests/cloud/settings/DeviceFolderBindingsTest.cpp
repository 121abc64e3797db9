/*
 * Binds inbox sub-folders and devices to their import and export folders over real directories,
 * with scripted answers for the dialogs and the folder picker. Each test starts from an inbox
 * stored under "InboxRootToken"; a rebuild turns its sub-folders into the record list that
 * ImportFolders returns, joining in the "ExportFrom_" entries, while folders chosen for a device
 * are stored under its id. Scripted answers are used in the order they were queued, so they are
 * queued before the call that asks for them. The two tests about overlapping work hold a rebuild
 * inside the network folder rule to force a fixed order between threads.
 */
#include "cloud/ConfigServiceFixture.h"

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <thread>

using namespace ConfigTestKit;
using TalWinRT::ConfigService;
using TalWinRT::Device;
using TalWinRT::ImportFolder;
using Platform::Storage::StorageFolder;

namespace {
// Ids become the tail of stored entry names such as "DeviceImportFolderId_" plus the id. Devices
// in one test therefore need different ids to stay apart, and two Device objects with the same id
// read the same stored folder.
constexpr const char* kOptosId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kCirrusId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kOtherId = "16fd2706-8baf-433b-82eb-8c7fada847da";

class DeviceFolderBindings : public ConfigServiceTest {
protected:
    // The inbox is stored with its path as metadata as well, which is the same state that picking
    // an inbox through ConfigService leaves behind.
    void SetUp() override {
        ConfigServiceTest::SetUp();
        inbox = Folder("corlane_imaging/inbox");
        Store("InboxRootToken", inbox, inbox.string());
    }

    // Gives "(none)" for a missing folder, so that a single string comparison covers both the
    // wrong folder and no folder and prints readably when it fails.
    std::string ExportPathOf(const Device& device) const {
        return device.ExportFolder() ? device.ExportFolder()->Path().string() : "(none)";
    }

    fs::path inbox;
};

std::string PathOf(const std::optional<StorageFolder>& folder) { return folder ? folder->Path().string() : "(none)"; }
} // namespace

// Needs a file system that tells "optos" from "Optos"; on one that ignores case the two calls of
// Folder would give one directory and the count of 3 would fail.
TEST_F(DeviceFolderBindings, ImportFoldersListEverySubFolderWithTheExportFolderStoredForItsName) {
    Folder("corlane_imaging/inbox/cirrus");
    Folder("corlane_imaging/inbox/optos");
    // Another program's folder that differs only in case shares the "ExportFrom_" entry.
    Folder("corlane_imaging/inbox/Optos");
    const fs::path exportFolder = Folder("exports/optos");
    // The entry name is built from the sub-folder name in capitals: "optos" and "Optos" both lead
    // to "ExportFrom_OPTOS", while "cirrus" would need "ExportFrom_CIRRUS", which is not stored.
    Store("ExportFrom_OPTOS", exportFolder);

    ConfigService::LoadInboxSubFoldersWithExportFolders(std::nullopt);

    // Every record is in once the call has returned.
    const auto records = ConfigService::ImportFolders();
    ASSERT_EQ(records.size(), 3u);
    std::map<std::string, std::string> exportOf;
    for (const auto& record : records) {
        // Records made by scanning the inbox carry a name and a path, but neither an id nor an
        // opened folder, so callers have to work from Path.
        EXPECT_TRUE(record->Id.IsEmpty());
        EXPECT_FALSE(record->Folder);
        EXPECT_EQ(record->Path, (inbox / record->Name.value()).string());
        exportOf[*record->Name] = record->ExportFolderPath().value_or("(none)");
        // The path text and the folder object are two ways to read the same binding, and they have
        // to agree on every record, including one without an export folder.
        EXPECT_EQ(record->ExportFolder() ? record->ExportFolder()->Path().string() : "(none)", exportOf[*record->Name]);
    }
    EXPECT_EQ(exportOf, (std::map<std::string, std::string>{
                            {"cirrus", "(none)"}, {"optos", exportFolder.string()}, {"Optos", exportFolder.string()}}));
    // The look-up by folder has to give the same answer as the record list, and nothing for a
    // sub-folder that has no entry.
    EXPECT_EQ(ConfigService::GetAssociatedExportFolder(StorageFolder(inbox / "optos"))->Path(), exportFolder);
    EXPECT_FALSE(ConfigService::GetAssociatedExportFolder(StorageFolder(inbox / "cirrus")));
}

TEST_F(DeviceFolderBindings, ARebuildReplacesTheListAndAnExportFolderThatIsGoneIsReported) {
    Folder("corlane_imaging/inbox/optos");
    const fs::path exportFolder = Folder("exports/optos");
    Store("ExportFrom_OPTOS", exportFolder);
    ConfigService::LoadInboxSubFoldersWithExportFolders(std::nullopt);
    // A second rebuild over the same single sub-folder must still give one record; a rebuild that
    // appended to the list would give two.
    ConfigService::LoadInboxSubFoldersWithExportFolders(std::nullopt);
    ASSERT_EQ(ConfigService::ImportFolders().size(), 1u);

    fs::remove_all(exportFolder);
    ConfigService::LoadInboxSubFoldersWithExportFolders(std::nullopt);
    ASSERT_EQ(ConfigService::ImportFolders().size(), 1u);
    // The import record survives the loss of its export folder; only the binding becomes empty,
    // because the sub-folder itself is still in the inbox.
    EXPECT_FALSE(ConfigService::ImportFolders()[0]->ExportFolder());
    const auto reported = errorLog->WaitForEntries(1);
    // Three rebuilds have run, but the first two found the export folder, so just the last one has
    // something to report.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].Category, "Config");
    EXPECT_EQ(reported[0].Desc, "Failed to retrieve associated export folder for import folder optos");

    // With no inbox to scan, the rebuild publishes an empty list instead of leaving the records of
    // the former inbox in place.
    Access().Remove("InboxRootToken");
    ConfigService::LoadInboxSubFoldersWithExportFolders(std::nullopt);
    EXPECT_TRUE(ConfigService::ImportFolders().empty());
}

// Rebuilds that overlap leave exactly one rebuild's list, and the one begun last wins even
// when it finishes first.
TEST_F(DeviceFolderBindings, OverlappingRebuildsNeverMixOrBringBackAnOlderList) {
    for (const char* name : {"optos", "cirrus", "triton", "maestro"}) Folder(fs::path("corlane_imaging/inbox") / name);
    const fs::path otherInbox = Folder("other-inbox");
    Folder("other-inbox/eidon");

    std::promise<void> laterRebuildDone;
    std::promise<void> olderRebuildWaiting;
    auto released = laterRebuildDone.get_future().share();
    // The older rebuild is started without a folder, so it looks up the stored inbox and is held
    // here while that path is checked. The later one is handed its folder and is expected not to
    // come here: a promise takes a value once, and a second set_value would throw.
    ConfigService::SetNetworkFolderRule([&, released](const fs::path&) {
        olderRebuildWaiting.set_value();
        released.wait();
        return false;
    });
    std::thread older([] { ConfigService::LoadInboxSubFoldersWithExportFolders(std::nullopt); });
    // Waiting for the signal makes sure that the older rebuild has begun before the later one
    // starts; without it the thread might be scheduled second, and the test would no longer be
    // about an older list.
    olderRebuildWaiting.get_future().wait();
    ConfigService::LoadInboxSubFoldersWithExportFolders(StorageFolder(otherInbox));
    // Released only after the later rebuild has returned, so the older one finishes last and has
    // every chance to overwrite the newer list with its four sub-folders.
    laterRebuildDone.set_value();
    older.join();

    auto records = ConfigService::ImportFolders();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->Name, "eidon");

    // The first rule has to go before more rebuilds run, since its promise is already used up and
    // each of the coming rebuilds looks up the stored inbox again.
    ConfigService::SetNetworkFolderRule([](const fs::path&) { return false; });
    std::vector<std::thread> rebuilds;
    for (int i = 0; i < 4; ++i) rebuilds.emplace_back([] { ConfigService::LoadInboxSubFoldersWithExportFolders(std::nullopt); });
    for (auto& t : rebuilds) t.join();
    std::set<std::string> names;
    for (const auto& record : ConfigService::ImportFolders()) names.insert(record->Name.value());
    // Size and names are both checked because the set hides duplicates: two mixed lists would hold
    // 8 records and still give the same four names.
    EXPECT_EQ(ConfigService::ImportFolders().size(), 4u);
    EXPECT_EQ(names, (std::set<std::string>{"cirrus", "maestro", "optos", "triton"}));
}

TEST_F(DeviceFolderBindings, AFolderAddedWhileARebuildRunsOutlivesItsPublish) {
    Folder("corlane_imaging/inbox/optos");
    std::promise<void> rebuildWaiting;
    std::promise<void> release;
    auto released = release.get_future().share();
    // Only the first caller of the rule is held, since exchange returns true once. The
    // LoadImportFolder calls below run on the thread that later gives the release, so if the rule
    // held them too, the test would wait for itself forever.
    std::atomic<bool> first{true};
    ConfigService::SetNetworkFolderRule([&, released](const fs::path&) {
        if (first.exchange(false)) {
            rebuildWaiting.set_value();
            released.wait();
        }
        return false;
    });
    std::thread rebuild([] { ConfigService::LoadInboxSubFoldersWithExportFolders(std::nullopt); });
    rebuildWaiting.get_future().wait();
    // The rebuild has listed the inbox; a device folder made now is loaded on its own, and
    // one the rebuild already listed is not doubled by it.
    ConfigService::LoadImportFolder(StorageFolder(Folder("corlane_imaging/inbox/triton")));
    // This sub-folder was there before the rebuild started, so it reaches the list by two routes
    // and must still end up as one record.
    ConfigService::LoadImportFolder(StorageFolder(inbox / "optos"));
    release.set_value();
    rebuild.join();

    // A vector is compared here, not a set, so a doubled "optos", a lost "triton" or a changed
    // order would each fail.
    std::vector<std::string> names;
    for (const auto& record : ConfigService::ImportFolders()) names.push_back(record->Name.value());
    EXPECT_EQ(names, (std::vector<std::string>{"optos", "triton"}));
}

TEST_F(DeviceFolderBindings, ADeviceOfAKnownKindGetsItsStandardSubFolderInTheInbox) {
    Folder("corlane_imaging/inbox/Optos");
    struct Case {
        std::string deviceName;
        std::string folder;
        std::string shared;
    };
    const Case cases[] = {
        {"Optos Daytona", "Optos", "\\\\ws-01\\optos"}, // reused as it exists, in its own spelling
        {"Zeiss Cirrus Photo 800", "cirrus photo", "\\\\ws-01\\cirrus-photo"},
        {"HFA 3 field analyser", "hfa3", "\\\\ws-01\\hfa3"},
    };
    // All three devices share one id on purpose. A standard sub-folder is not stored as the
    // device's choice; if it were, the second device would find the folder of the first and not
    // its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceName);
        auto device = MakeDevice(c.deviceName, kOptosId);
        EXPECT_EQ(PathOf(ConfigService::LoadDeviceImportFolder(*device)), (inbox / c.folder).string());
        // Just "Optos" exists before the loop, so for the other two cases this shows that the call
        // creates the directory.
        EXPECT_TRUE(fs::is_directory(inbox / c.folder));
        EXPECT_EQ(device->ImportFolderPath(), (inbox / c.folder).string());
        EXPECT_EQ(device->SubfolderName(), c.folder);
        EXPECT_EQ(device->SharedLocalPath(), c.shared);
    }

    auto unknown = MakeDevice("Slit lamp camera", kOtherId);
    // The preset value shows that a device of no known kind is left untouched, not cleared.
    unknown->SubfolderName("kept");
    EXPECT_FALSE(ConfigService::LoadDeviceImportFolder(*unknown));
    EXPECT_FALSE(unknown->ImportFolderPath());
    EXPECT_EQ(unknown->SubfolderName(), "kept");
    EXPECT_FALSE(Access().ContainsItem(std::string("DeviceImportFolderId_") + kOptosId));
}

TEST_F(DeviceFolderBindings, AHandChosenImportFolderRefusesTheInboxAndIsKeptForTheDevice) {
    // This folder lies inside the inbox and is accepted all the same: the refusal is for the inbox
    // itself, not for what is below it.
    const fs::path inside = Folder("corlane_imaging/inbox/room-2");
    auto device = MakeDevice("Optos Daytona", kOptosId);
    dialogs->Script(Answer::Click("OK"));
    // The first pick is refused and uses up the one scripted "OK", then the picker opens again and
    // takes the second pick.
    picker->ScriptFolder(inbox);
    picker->ScriptFolder(inside);

    EXPECT_EQ(PathOf(ConfigService::SetNewDeviceImportFolder(*device)), inside.string());
    ASSERT_EQ(dialogs->Shown().size(), 1u);
    EXPECT_EQ(dialogs->Shown()[0].Title, "Invalid Import Folder");
    EXPECT_EQ(dialogs->Shown()[0].Content,
              "'" + inbox.string() + "' is already set as the Watch Folder. Please select a different folder.");
    EXPECT_EQ(Access().GetFolderAsync(std::string("DeviceImportFolderId_") + kOptosId).Path(), inside);

    // Loaded again (a later run's record), only the import path is set.
    auto reloaded = MakeDevice("Optos Daytona", kOptosId);
    // These values are set beforehand to show what the load writes. A standard sub-folder would
    // replace both, as in the test above, but a stored hand-chosen folder leaves them alone.
    reloaded->SubfolderName("optos");
    reloaded->SharedLocalPath("\\\\old\\optos");
    EXPECT_EQ(PathOf(ConfigService::LoadDeviceImportFolder(*reloaded)), inside.string());
    EXPECT_EQ(reloaded->ImportFolderPath(), inside.string());
    EXPECT_EQ(reloaded->SubfolderName(), "optos");
    EXPECT_EQ(reloaded->SharedLocalPath(), "\\\\old\\optos");

    // Once it is gone the device falls back to its standard sub-folder, and says why.
    fs::remove_all(inside);
    EXPECT_EQ(PathOf(ConfigService::LoadDeviceImportFolder(*reloaded)), (inbox / "optos").string());
    const auto reported = errorLog->WaitForEntries(2);
    // The entry is searched for by its content, so its place among the reported entries does not
    // matter.
    EXPECT_NE(std::find_if(reported.begin(), reported.end(),
                           [](const TalWinRT::ErrorLogEntry& e) {
                               return e.Category == "Config" && e.Desc == "Failed to retrieve device Optos Daytona folder";
                           }),
              reported.end());
}

TEST_F(DeviceFolderBindings, ADeviceExportFolderRefusesTheInboxAndIsReadBackFromItsEntry) {
    const fs::path exportFolder = Folder("exports/cirrus");
    auto device = MakeDevice("Cirrus 5000", kCirrusId);
    dialogs->Script(Answer::Click("OK"));
    picker->ScriptFolder(inbox);
    picker->ScriptFolder(exportFolder);

    EXPECT_EQ(PathOf(ConfigService::SetNewDeviceExportFolder(*device)), exportFolder.string());
    EXPECT_EQ(DialogTitles(), std::vector<std::string>{"Invalid Export Folder"});
    EXPECT_EQ(ExportPathOf(*device), exportFolder.string());

    // A new object with the same id has no export folder of its own yet, so what it gets can only
    // come from the stored entry.
    auto reloaded = MakeDevice("Cirrus 5000", kCirrusId);
    EXPECT_EQ(PathOf(ConfigService::GeDeviceExportFolderFromSetting(*reloaded)), exportFolder.string());
    EXPECT_EQ(ExportPathOf(*reloaded), exportFolder.string());

    fs::remove_all(exportFolder);
    auto afterDelete = MakeDevice("Cirrus 5000", kCirrusId);
    // Unlike an import folder, a lost export folder has no standard one to fall back to: the call
    // gives nothing and the device stays without.
    EXPECT_FALSE(ConfigService::GeDeviceExportFolderFromSetting(*afterDelete));
    EXPECT_FALSE(afterDelete->ExportFolder());
    const auto reported = errorLog->WaitForEntries(2);
    EXPECT_NE(std::find_if(reported.begin(), reported.end(),
                           [](const TalWinRT::ErrorLogEntry& e) {
                               return e.Category == "Config" &&
                                      e.Desc == "Failed to retrieve device Cirrus 5000 export folder";
                           }),
              reported.end());
}

// A sub-folder's new export folder reaches, through the store's reload, exactly the devices
// whose import folder is that sub-folder.
TEST_F(DeviceFolderBindings, ASubFolderExportFolderPropagatesToTheDevicesBoundToIt) {
    Folder("corlane_imaging/inbox/optos");
    Folder("corlane_imaging/inbox/cirrus");
    const fs::path elsewhere = Folder("elsewhere/optos-too");
    const fs::path exportFolder = Folder("exports/optos");
    TalWinRT::App::aLocationId = std::string("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    auto optos = MakeDevice("Optos California", kOptosId);
    auto cirrus = MakeDevice("Cirrus HD-OCT", kCirrusId);
    // By its name this device would get the "optos" sub-folder, but its stored import folder lies
    // elsewhere. It would wrongly receive the export folder if devices were matched by kind and
    // not by their actual import folder.
    auto handChosen = MakeDevice("Optos Daytona", kOtherId);
    Store(std::string("DeviceImportFolderId_") + kOtherId, elsewhere);
    store->devices = TalWinRT::IDeviceStore::DeviceList{optos, cirrus, handChosen};
    ConfigService::LoadInboxSubFoldersWithExportFolders(std::nullopt);
    std::shared_ptr<ImportFolder> optosRecord;
    for (const auto& record : ConfigService::ImportFolders()) {
        if (record->Name == "optos") optosRecord = record;
    }
    ASSERT_TRUE(optosRecord);

    dialogs->Script(Answer::Click("OK"));
    picker->ScriptFolder(inbox);
    picker->ScriptFolder(exportFolder);
    EXPECT_EQ(PathOf(ConfigService::SetImportFolderExportFolder(optosRecord)), exportFolder.string());

    EXPECT_EQ(DialogTitles(), std::vector<std::string>{"Invalid Export Folder"});
    EXPECT_EQ(optosRecord->ExportFolderPath(), exportFolder.string());
    EXPECT_EQ(Access().GetFolderAsync("ExportFrom_OPTOS").Path(), exportFolder);
    // One accepted pick causes one reload for the current location; the refused pick before it
    // adds none.
    ASSERT_EQ(store->reloads.size(), 1u);
    EXPECT_EQ(store->reloads[0], std::make_pair(TalWinRT::App::aLocationId.Get(), true));
    EXPECT_TRUE(store->guardedLoads.empty());
    EXPECT_EQ(ExportPathOf(*optos), exportFolder.string());
    EXPECT_EQ(ExportPathOf(*cirrus), "(none)");
    EXPECT_EQ(ExportPathOf(*handChosen), "(none)");
    // The reload also gives a device outside the changed sub-folder its import folder, even though
    // no export folder reaches it.
    EXPECT_EQ(cirrus->ImportFolderPath(), (inbox / "cirrus").string());

    // The next rebuild reads the stored entry back.
    ConfigService::LoadInboxSubFoldersWithExportFolders(std::nullopt);
    EXPECT_EQ(ConfigService::GetAssociatedExportFolder(StorageFolder(inbox / "optos"))->Path(), exportFolder);
}

TEST_F(DeviceFolderBindings, DevicesAreLoadedFromTheStoreOnlyWhenItHasNone) {
    TalWinRT::App::aLocationId = std::string("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    auto optos = MakeDevice("Optos Daytona", kOptosId);
    auto triton = MakeDevice("Topcon Triton", kCirrusId);
    store->devices = TalWinRT::IDeviceStore::DeviceList{};
    // The store starts out empty and offers these devices only after a load, so the import paths
    // checked below depend on that load having happened.
    store->devicesAfterLoad = TalWinRT::IDeviceStore::DeviceList{optos, triton};

    // One after the other, every device gets its standard sub-folder.
    ConfigService::SetInboxSubFolders();
    EXPECT_EQ(store->guardedLoads, (std::vector<std::optional<std::string>>{TalWinRT::App::aLocationId.Get()}));
    EXPECT_EQ(optos->ImportFolderPath(), (inbox / "optos").string());
    EXPECT_EQ(triton->ImportFolderPath(), (inbox / "triton").string());

    ConfigService::GetDevices();
    // The store holds devices by now, so asking again must not add a second load to the first.
    EXPECT_EQ(store->guardedLoads.size(), 1u);
}
