/*
 * Follows the settings record from first load through edits and saves to reload, and then through
 * stores that are damaged or refuse a write. Scalars live as typed values in the application data
 * container, while the lists and the active preset id live in one file per key under
 * dicom-settings, each with a marker value in the container. The service holds one shared record,
 * so a test calls ResetForTesting before a load that must read the store again, as a new start
 * would. Dialogs, error entries and the support log are checked for what the user and support are
 * told.
 */
#include "dicomhub/DicomSettingsFixture.h"
#include "platform/storage/AtomicFile.h"

#include <stdexcept>

namespace DicomHubTests {
namespace {

using Value = Platform::Storage::ApplicationDataContainer::Value;
using Settings = TalWinRT::Entities::DicomSettings;

// Loading must work on an empty store and must not create one: the folder check below fails if a
// load writes its defaults back.
TEST_F(DicomSettingsTest, FirstRunGivesTheDefaultsAndWritesNothing) {
    auto settings = DicomConfigService::LoadDicomSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->AETitle(), "STORESCP");
    EXPECT_EQ(settings->Port(), 11112);
    EXPECT_FALSE(settings->UseIpv6());
    EXPECT_TRUE(settings->RemoteApplicationEntities().empty());
    EXPECT_TRUE(settings->AutomationRules().empty());
    EXPECT_TRUE(settings->AutomationProfiles().empty());
    ASSERT_EQ(settings->MwlPresets().size(), 2u);
    EXPECT_EQ(settings->ActiveMwlPresetId(), "corlane-patient-today");
    EXPECT_FALSE(settings->EnableCloudQueryRetrieveDiscovery());
    EXPECT_FALSE(settings->EnableCloudQueryRetrieveMaterialization());
    EXPECT_TRUE(dialogs->Shown().empty());
    EXPECT_FALSE(std::filesystem::exists(DataRoot() / "dicom-settings"));
    // The same record on every later call.
    EXPECT_EQ(DicomConfigService::LoadDicomSettings(), settings);
}

// Sets values in alias form on purpose, then checks them three times: in the container, in the
// files and in a record read afresh.
TEST_F(DicomSettingsTest, SaveAndReloadRoundTripsThroughFilesAndContainer) {
    auto settings = DicomConfigService::LoadDicomSettings();
    settings->AETitle("TALVANE1");
    settings->Port(40000);
    settings->UseIpv6(true);
    Entity pacs = Ae("PACS1", "pacs.local", 11112);
    pacs.AllowedServices = {"query", "c-get"};
    settings->RemoteApplicationEntities({pacs});
    Rule rule;
    rule.RuleId = "Nightly Pull";
    rule.SourceKind = "pacs";
    rule.ActionKind = "c-get";
    settings->AutomationRules({rule});
    Profile profile;
    profile.ProfileId = "Main PACS";
    profile.TemplateId = "remote-pacs";
    settings->AutomationProfiles({profile});
    settings->ActiveMwlPresetId("corlane-patient-recent");
    settings->EnableCloudQueryRetrieveDiscovery(true);
    // Assigning to the record does not store the port or title; this call writes the whole record.
    DicomConfigService::SaveDicomSettings();

    // Scalars are typed container values; lists are files with markers.
    EXPECT_EQ(Container().Lookup("DicomAeTitle"), std::optional<Value>(std::string("TALVANE1")));
    EXPECT_EQ(Container().Lookup("DicomPort"), std::optional<Value>(int32_t{40000}));
    EXPECT_EQ(Container().Lookup("UseIpv6"), std::optional<Value>(true));
    EXPECT_EQ(Container().Lookup("DicomCloudQueryRetrieveDiscovery"), std::optional<Value>(true));
    // A switch that is off is written as false, not left out.
    EXPECT_EQ(Container().Lookup("DicomCloudQueryRetrieveMaterialization"), std::optional<Value>(false));
    // The lists and the active preset each get a file, plus a marker value that names it. The
    // plain key must be absent from the container, since a value there is what reading falls back
    // to when the file is missing.
    for (const char* key : {"DicomRemoteAeRegistry", "DicomAutomationRules", "DicomAutomationProfiles",
                            "DicomMwlPresets", "DicomActiveMwlPreset"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(ReadKeyFile(key).has_value());
        EXPECT_EQ(Container().LookupString(std::string(key) + ".Storage"), std::string(key) + ".json");
        EXPECT_FALSE(Container().ContainsKey(key));
    }
    EXPECT_EQ(ReadKeyFile("DicomActiveMwlPreset"), "corlane-patient-recent");
    // Compact array, members by exact name in declaration order, nulls written.
    std::string registry = *ReadKeyFile("DicomRemoteAeRegistry");
    // rfind with position 0 tests for a prefix. The friendly name was not set above and shows the
    // title in its place.
    EXPECT_EQ(registry.rfind(R"([{"FriendlyName":"PACS1","AETitle":"PACS1","Host":"pacs.local","Port":11112,)", 0), 0u)
        << registry;
    // "query" and "c-get" were stored under their canonical names, so normalisation happens before
    // the write and not just on reading.
    EXPECT_NE(registry.find(R"("AllowedServices":["remote-query","remote-retrieve"])"), std::string::npos);
    // The closing brackets in the pattern also pin that this is the last member of the last entry.
    EXPECT_NE(registry.find(R"("LastValidationAt":null}])"), std::string::npos);

    // Without the reset the next load would return the record still in memory and prove nothing
    // about the files.
    DicomConfigService::ResetForTesting();
    auto reloaded = DicomConfigService::LoadDicomSettings();
    EXPECT_EQ(reloaded->AETitle(), "TALVANE1");
    EXPECT_EQ(reloaded->Port(), 40000);
    EXPECT_TRUE(reloaded->UseIpv6());
    ASSERT_EQ(reloaded->RemoteApplicationEntities().size(), 1u);
    // Compared with the normalised entry, because the one assigned above still carries the alias
    // words.
    EXPECT_EQ(reloaded->RemoteApplicationEntities()[0], DicomConfigService::NormalizeDicomRemoteApplicationEntities({pacs})[0]);
    ASSERT_EQ(reloaded->AutomationRules().size(), 1u);
    EXPECT_EQ(reloaded->AutomationRules()[0].RuleId, "nightly-pull");
    // Here "c-get" names an action and becomes "remote-query-retrieve", whereas as a service it
    // becomes "remote-retrieve". The two word lists must not be merged.
    EXPECT_EQ(reloaded->AutomationRules()[0].ActionKind, "remote-query-retrieve");
    ASSERT_EQ(reloaded->AutomationProfiles().size(), 1u);
    EXPECT_EQ(reloaded->AutomationProfiles()[0].TemplateId, "generic-remote-pacs-pull");
    EXPECT_EQ(reloaded->ActiveMwlPresetId(), "corlane-patient-recent");
    EXPECT_TRUE(reloaded->EnableCloudQueryRetrieveDiscovery());
    EXPECT_FALSE(reloaded->EnableCloudQueryRetrieveMaterialization());
    EXPECT_TRUE(dialogs->Shown().empty());
}

TEST_F(DicomSettingsTest, StoredScalarsAreReadFromTheirTextForm) {
    // The port is stored as a string here, while a save writes it as an int32_t. Both forms must
    // be readable.
    Container().Insert("DicomPort", Value(std::string("40000")));
    Container().Insert("UseIpv6", Value(true));  // text "True"
    Container().Insert("DicomCloudQueryRetrieveMaterialization", Value(std::string("TRUE")));
    DicomConfigService::EnsureDicomSettings();
    EXPECT_EQ(DicomConfigService::dicomSettings()->Port(), 40000);
    EXPECT_TRUE(DicomConfigService::dicomSettings()->UseIpv6());
    EXPECT_TRUE(DicomConfigService::IsCloudQueryRetrieveMaterializationEnabled());
    // Ensure and Load each fill the record, so the text form is checked through both. The reset
    // makes Load do its own reading.
    DicomConfigService::ResetForTesting();
    EXPECT_EQ(DicomConfigService::LoadDicomSettings()->Port(), 40000);
}

TEST_F(DicomSettingsTest, UnparsablePortKeepsTheDefaultAndOnlyLoadReportsIt) {
    Container().Insert("DicomPort", Value(std::string("abc")));
    Container().Insert("UseIpv6", Value(true));
    // Ensure passes over the bad port, carries on with the IPv6 switch and shows no dialog. Load,
    // below, stops at the port and reports it.
    DicomConfigService::EnsureDicomSettings();
    EXPECT_EQ(DicomConfigService::dicomSettings()->Port(), 11112);
    EXPECT_TRUE(DicomConfigService::dicomSettings()->UseIpv6());
    EXPECT_TRUE(dialogs->Shown().empty());

    DicomConfigService::ResetForTesting();
    // The answer has to be scripted before the load, because the load itself opens the dialog.
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::Click("OK"));
    auto settings = DicomConfigService::LoadDicomSettings();
    EXPECT_EQ(settings->Port(), 11112);
    // Filling stopped at the port: what follows keeps its default.
    EXPECT_FALSE(settings->UseIpv6());
    auto shown = dialogs->Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Title, "Failed to load saved DICOM settings");
    // Alerts are off here: the error claims none.
    EXPECT_EQ(shown[0].Content, "Failed to load saved DICOM settings");
    // The Config entry is written before the dialog; the dialog's own report follows.
    auto entries = errorLog->WaitForEntries(2);
    EXPECT_EQ(entries[0].Category, "Config");
    // The exception text quotes the stored value, which lets support see what could not be parsed.
    EXPECT_NE(entries[0].Exception.find("abc"), std::string::npos);
    EXPECT_EQ(entries[0].Desc, "Failed to load saved DICOM settings");

    // A dialog that cannot be shown still gives the record as far as it was filled.
    DicomConfigService::ResetForTesting();
    // No answer is scripted for this load, so the dialog fails; the caller must still get a record
    // and not an exception.
    EXPECT_EQ(DicomConfigService::LoadDicomSettings()->Port(), 11112);
}

TEST_F(DicomSettingsTest, ListenerIdentityIsValidatedAndThePreviousValueKept) {
    auto settings = DicomConfigService::LoadDicomSettings();
    settings->AETitle("HUB");
    settings->Port(4242);
    // Each value breaks one rule: empty, blank, 17 characters, a backslash, a control character, a
    // byte outside ASCII, and a leading blank. A leading blank is refused and not trimmed, unlike
    // a trailing one.
    for (const std::string& bad : {std::string(""), std::string("   "), std::string("SEVENTEEN-CHARSXX"),
                                   std::string("BACK\\SLASH"), std::string("TAB\tTITLE"), std::string("CAF\xC3\x89"),
                                   std::string(" HUB2")}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(settings->AETitle(bad), std::invalid_argument);
        // The check comes before the assignment, so a refused title leaves the old one in place.
        EXPECT_EQ(settings->AETitle(), "HUB");
    }
    settings->AETitle("SIXTEEN-CHARS-OK");
    EXPECT_EQ(settings->AETitle(), "SIXTEEN-CHARS-OK");
    // Trailing blanks are padding, not part of the title, and do not count to its length.
    settings->AETitle("SIXTEEN-CHARS-OK  ");
    // The argument has 18 characters, but the two trailing blanks are taken off before the length
    // is measured, which leaves the permitted 16.
    EXPECT_EQ(settings->AETitle(), "SIXTEEN-CHARS-OK");
    settings->AETitle("HUB ");
    EXPECT_EQ(settings->AETitle(), "HUB");
    // The values sit just outside the range at both ends, where 65536 is one above the highest
    // port.
    for (int32_t bad : {0, -1, 65536}) {
        EXPECT_THROW(settings->Port(bad), std::invalid_argument);
        EXPECT_EQ(settings->Port(), 4242);
    }
    settings->Port(65535);
    EXPECT_EQ(settings->Port(), 65535);

    // A stored identity the listener could not bind with leaves the defaults and says why.
    Container().Insert("DicomAeTitle", Value(std::string("A\\B")));
    // Inserted straight into the container, past the setters that would throw. 70000 parses as a
    // number, so this is a range error: it goes to the support log without a dialog, unlike the
    // text "abc".
    Container().Insert("DicomPort", Value(int32_t{70000}));
    DicomConfigService::ResetForTesting();
    settings = DicomConfigService::LoadDicomSettings();
    EXPECT_EQ(settings->AETitle(), "STORESCP");
    EXPECT_EQ(settings->Port(), 11112);
    EXPECT_TRUE(dialogs->Shown().empty());
    std::string log = SupportLog();
    EXPECT_NE(log.find("detail=invalid-ae-title"), std::string::npos);
    // Both codes appear, so a bad title does not keep the port from being checked.
    EXPECT_NE(log.find("detail=invalid-port value=70000"), std::string::npos);
}

TEST_F(DicomSettingsTest, PropertyChangedFiresOnlyOnChange) {
    auto settings = DicomConfigService::LoadDicomSettings();
    std::vector<std::string> changed;
    auto token = settings->add_PropertyChanged([&](const std::string& name) { changed.push_back(name); });
    // Assigns the value the record already has, as does the port line after it, so neither may
    // raise an event.
    settings->AETitle("STORESCP");
    settings->Port(11112);
    settings->UseIpv6(true);
    settings->UseIpv6(true);
    DicomConfigService::SetCloudQueryRetrieveDiscoveryEnabled(true);
    DicomConfigService::SetCloudQueryRetrieveDiscoveryEnabled(true);
    // This is a change, since the record starts with the two built-in presets; an empty list
    // therefore raises the event.
    settings->MwlPresets({});
    settings->remove_PropertyChanged(token);
    // Made after the handler is removed, so it must not show up in the list although the value
    // differs.
    settings->Port(1);
    EXPECT_EQ(changed, (std::vector<std::string>{"UseIpv6", "EnableCloudQueryRetrieveDiscovery", "MwlPresets"}));
    // The cloud setters write through without a save.
    EXPECT_EQ(Container().Lookup("DicomCloudQueryRetrieveDiscovery"), std::optional<Value>(true));
    // The port did change in memory, yet it reaches the container just through a save. The cloud
    // switch above is the exception.
    EXPECT_FALSE(Container().ContainsKey("DicomPort"));
}

// Reading goes by precedence: a file with text, then the container value. Each step below adds or
// changes the file and shows which source then wins.
TEST_F(DicomSettingsTest, PerKeyFileFallsBackToTheContainer) {
    const std::string legacy = R"([{"AETitle":"LEGACY","Host":"10.0.0.5","Port":104}])";
    Container().Insert("DicomRemoteAeRegistry", Value(legacy));
    // No file: the value an earlier version kept in the container.
    EXPECT_EQ(DicomConfigService::GetPersistedDicomSettingValue("DicomRemoteAeRegistry", false), legacy);
    EXPECT_TRUE(DicomConfigService::HasPersistedDicomSettingValue("DicomRemoteAeRegistry"));
    // A file of white space is ignored.
    WriteKeyFile("DicomRemoteAeRegistry", " \n\t ");
    EXPECT_EQ(DicomConfigService::GetPersistedDicomSettingValue("DicomRemoteAeRegistry", true), legacy);
    ASSERT_EQ(DicomConfigService::GetRegisteredDicomRemoteApplicationEntities().size(), 1u);
    // A file with text wins.
    WriteKeyFile("DicomRemoteAeRegistry", R"([{"AETitle":"NEW","Host":"h","Port":11112}])");
    auto entries = DicomConfigService::GetRegisteredDicomRemoteApplicationEntities();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].AETitle, "NEW");
    EXPECT_EQ(DicomConfigService::TryReadPersistedDicomSettingFileValue(std::nullopt, "Missing"), std::nullopt);
}

TEST_F(DicomSettingsTest, WritingAValueMovesItFromTheContainerToTheFile) {
    Container().Insert("DicomMwlPresets", Value(std::string("[]")));
    // Three effects belong together: the text goes to the file, the marker is set and the old
    // container value is removed. If that value stayed, losing the file later would bring back
    // outdated data.
    DicomConfigService::SavePersistedDicomSettingValue("DicomMwlPresets", R"([{"PresetId":"x"}])");
    EXPECT_EQ(ReadKeyFile("DicomMwlPresets"), R"([{"PresetId":"x"}])");
    EXPECT_EQ(Container().LookupString("DicomMwlPresets.Storage"), "DicomMwlPresets.json");
    EXPECT_FALSE(Container().ContainsKey("DicomMwlPresets"));

    // Blank text means delete. The marker has to go with the file, or it would name a file that is
    // not there.
    DicomConfigService::SavePersistedDicomSettingValue("DicomMwlPresets", "  ");
    EXPECT_FALSE(ReadKeyFile("DicomMwlPresets").has_value());
    EXPECT_FALSE(Container().ContainsKey("DicomMwlPresets.Storage"));
}

// The flag tells an intended clear from a record that merely happens to be empty. Without that
// distinction, a save from an unfilled record would wipe the configured peers.
TEST_F(DicomSettingsTest, AnEmptyRegistrySaveRestoresTheStoredRegistryUnlessAskedToClear) {
    WriteKeyFile("DicomRemoteAeRegistry",
                 R"([{"AETitle":" PACS1 ","Host":"a","Port":104},{"AETitle":"PACS2","Host":"b","Port":105}])");
    // No load comes first, so this save has to bring in the stored entries itself before it
    // writes.
    DicomConfigService::SaveDicomSettings(false);
    auto settings = DicomConfigService::dicomSettings();
    ASSERT_EQ(settings->RemoteApplicationEntities().size(), 2u);
    std::string stored = *ReadKeyFile("DicomRemoteAeRegistry");
    EXPECT_NE(stored.find(R"("AETitle":"PACS1")"), std::string::npos) << "written back normalised";

    // Emptied in memory without asking for a clear: the save takes the stored entries back into
    // the record, and the count returns to two.
    settings->RemoteApplicationEntities({});
    DicomConfigService::SaveDicomSettings(false);
    EXPECT_EQ(settings->RemoteApplicationEntities().size(), 2u);
    EXPECT_TRUE(ReadKeyFile("DicomRemoteAeRegistry").has_value());

    settings->RemoteApplicationEntities({});
    // A container value is planted as well, because clearing has to remove the fallback source
    // along with the file and its marker.
    Container().Insert("DicomRemoteAeRegistry", Value(std::string("[]")));
    DicomConfigService::SaveDicomSettings(true);
    EXPECT_FALSE(ReadKeyFile("DicomRemoteAeRegistry").has_value());
    EXPECT_FALSE(Container().ContainsKey("DicomRemoteAeRegistry"));
    EXPECT_FALSE(Container().ContainsKey("DicomRemoteAeRegistry.Storage"));
}

TEST_F(DicomSettingsTest, ActivePresetIdIsStoredInIdentifierForm) {
    auto settings = DicomConfigService::LoadDicomSettings();
    // Outer blanks are trimmed, letters go to lower case, and the inner blank and the slash each
    // become a dash, which yields the id of a built-in preset.
    settings->ActiveMwlPresetId("  Corlane Patient/Today ");
    DicomConfigService::SaveDicomSettings();
    EXPECT_EQ(ReadKeyFile("DicomActiveMwlPreset"), "corlane-patient-today");
    // An id of separators only clears the stored value.
    settings->ActiveMwlPresetId("//");
    // "//" leaves nothing once the separators are gone, so the file is deleted and the next read
    // gets the default id.
    DicomConfigService::SaveDicomSettings();
    EXPECT_FALSE(ReadKeyFile("DicomActiveMwlPreset").has_value());
}

TEST_F(DicomSettingsTest, KeysMapToFileNames) {
    // File names follow other rules than ids: letter case is kept and dashes in a row are not
    // merged, so "a//b" gives "a--b". Two keys that differ just in a separator share a file, as
    // "a/b" and "a b" would. When nothing usable is left the name is "setting".
    struct Case {
        std::optional<std::string> key;
        std::string file;
    } cases[] = {
        {"DicomMwlPresets", "DicomMwlPresets"}, {"  a/b c ", "a-b-c"},   {"///", "setting"},
        {std::nullopt, "setting"},              {"   ", "setting"},      {"a//b", "a--b"},
        {"Caf\xC3\xA9 Key", "Caf\xC3\xA9-Key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.value_or("(null)"));
        EXPECT_EQ(DicomConfigService::NormalizeDicomSettingFileName(c.key), c.file);
    }
    EXPECT_EQ(DicomConfigService::GetPersistedDicomSettingFilePath(std::filesystem::path("/x"), "a/b"),
              std::filesystem::path("/x/dicom-settings/a-b.json"));
}

TEST_F(DicomSettingsTest, UnparsableListsReadAsEmptyAndAreSetAsideBeforeASaveReplacesThem) {
    // Two kinds of damage: this text is not complete JSON, while the profiles are valid JSON with
    // a switch value, "maybe", that cannot be read as true or false.
    const std::string broken = R"([{"RuleId":"r1","SourceKind":"pacs","ActionKind":"c-get")";  // cut short
    WriteKeyFile("DicomAutomationRules", broken);
    WriteKeyFile("DicomAutomationProfiles", R"([{"ProfileId":"p","TemplateId":"hfa3","IsEnabled":"maybe"}])");
    auto settings = DicomConfigService::LoadDicomSettings();
    EXPECT_TRUE(settings->AutomationRules().empty());
    EXPECT_TRUE(settings->AutomationProfiles().empty());
    EXPECT_TRUE(dialogs->Shown().empty());

    // The record holds empty lists at this point, so a plain save would delete both files and the
    // user's text with them. They are renamed first.
    DicomConfigService::SaveDicomSettings();
    EXPECT_FALSE(ReadKeyFile("DicomAutomationRules").has_value());
    std::vector<std::string> aside;
    // The name of a file set aside has a varying end, so the folder is searched for the fixed
    // part.
    for (const auto& item : std::filesystem::directory_iterator(DataRoot() / "dicom-settings")) {
        if (item.path().filename().string().find(".corrupt-") != std::string::npos) {
            aside.push_back(item.path().filename().string());
        }
    }
    ASSERT_EQ(aside.size(), 2u);
    // directory_iterator gives no particular order, so the names are sorted before they are
    // checked by index.
    std::sort(aside.begin(), aside.end());
    EXPECT_EQ(aside[0].rfind("DicomAutomationProfiles.json.corrupt-", 0), 0u);
    EXPECT_EQ(aside[1].rfind("DicomAutomationRules.json.corrupt-", 0), 0u);
    EXPECT_NE(SupportLog().find("detail=unparsable-setting-file key=DicomAutomationRules"), std::string::npos);
}

TEST_F(DicomSettingsTest, StoredMembersAreReadLeniently) {
    // Names ignoring case, numbers and switches as text, unknown members and null items.
    WriteKeyFile("DicomRemoteAeRegistry",
                 R"([null,{"aetitle":"PACS","HOST":"h","Port":"104","IsEnabled":"false","Extra":1,)"
                 R"("AllowedServices":null}])");
    auto entries = DicomConfigService::GetRegisteredDicomRemoteApplicationEntities();
    // The null item is skipped and does not count as damage, so one entry is left of two items.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].AETitle, "PACS");
    EXPECT_EQ(entries[0].Port, 104);
    EXPECT_FALSE(entries[0].IsEnabled);
    // A null list reads as an empty one, and the unknown member "Extra" did not spoil the entry.
    EXPECT_TRUE(entries[0].AllowedServices.empty());
    // A member that cannot stand for its type makes the whole list empty.
    WriteKeyFile("DicomRemoteAeRegistry", R"([{"AETitle":"PACS","Host":"h","Port":{"n":1}}])");
    // Text such as "104" can stand for a port, but an object cannot. The whole list is then given
    // up, not just the entry with the bad member.
    EXPECT_TRUE(DicomConfigService::GetRegisteredDicomRemoteApplicationEntities().empty());
    // The top level has to be an array; a single entry without brackets is not taken as a list of
    // one.
    WriteKeyFile("DicomRemoteAeRegistry", R"({"AETitle":"PACS"})");
    EXPECT_TRUE(DicomConfigService::GetRegisteredDicomRemoteApplicationEntities().empty());
}

} // namespace
} // namespace DicomHubTests

namespace DicomHubTests {
namespace {

TEST_F(DicomSettingsTest, ACloudSwitchWhoseWriteFailsLeavesTheRunningHubAsItWas) {
    // Pairs each switch with its getter, so both are held to the same rule: the running value
    // changes only if the write succeeds.
    struct Case {
        const char* name;
        void (*set)(bool);
        bool (*get)();
    };
    const Case cases[] = {
        {"discovery", &DicomConfigService::SetCloudQueryRetrieveDiscoveryEnabled,
         &DicomConfigService::IsCloudQueryRetrieveDiscoveryEnabled},
        {"materialization", &DicomConfigService::SetCloudQueryRetrieveMaterializationEnabled,
         &DicomConfigService::IsCloudQueryRetrieveMaterializationEnabled},
    };
    const auto settingsFile = Container().FilePath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.get());
        // A folder where the settings file belongs: the write fails (a read-only folder
        // would not stop a test that runs as root).
        std::filesystem::remove(settingsFile);
        // The inner folder keeps the obstacle from being empty, so it can neither be replaced by a
        // rename nor taken away by a plain remove.
        std::filesystem::create_directories(settingsFile / "in-the-way");
        EXPECT_ANY_THROW(c.set(true));
        EXPECT_FALSE(c.get()) << "peers must not be served what was not saved";
        // remove_all is needed because of the inner folder. The same call then has to succeed,
        // which shows that the failed attempt left no lasting state behind.
        std::filesystem::remove_all(settingsFile);
        c.set(true);
        EXPECT_TRUE(c.get());
        // The key is put together from the shared prefix and the case: "discovery" gives
        // DicomCloudQueryRetrieveDiscovery.
        EXPECT_EQ(Container().LookupBool(std::string("DicomCloudQueryRetrieve") +
                                         (std::string(c.name) == "discovery" ? "Discovery" : "Materialization")),
                  std::optional<bool>(true));
    }
}

// The settings file is written behind on the pool, so a disk that refuses it fails after the
// change was accepted in memory: each setter waits for the write and keeps the running hub,
// and the lists on disk, as they were.
TEST_F(DicomSettingsTest, ASetterWhoseSettingsWriteFailsChangesNeitherTheRunningHubNorTheStoredLists) {
    using Record = std::shared_ptr<Settings>;
    // Describes one setter and two views of its effect. The first reads the record in memory, the
    // second asks the service for what is stored. Both return text, so one loop can compare values
    // of different types.
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<std::string(const Record&)> running;
        std::function<std::string()> stored;
    };
    // Joins the titles with a semicolon after each, so two lists compare as plain strings and an
    // empty list gives an empty string.
    auto titles = [](const std::vector<Entity>& entries) {
        std::string text;
        for (const Entity& e : entries) text += e.AETitle.value_or("") + ";";
        return text;
    };
    auto ruleIds = [](const std::vector<Rule>& rules) {
        std::string text;
        for (const Rule& r : rules) text += r.RuleId.value_or("") + ";";
        return text;
    };
    auto profileIds = [](const std::vector<Profile>& profiles) {
        std::string text;
        for (const Profile& p : profiles) text += p.ProfileId.value_or("") + ";";
        return text;
    };
    Rule rule;
    rule.RuleId = "nightly";
    rule.SourceKind = "pacs";
    rule.ActionKind = "c-get";
    Profile profile;
    profile.ProfileId = "main-pacs";
    profile.TemplateId = "remote-pacs";
    // The lambdas capture locals by reference, so the cases must not outlive this function. Each
    // setter has to change something, since the loop expects a different text after the successful
    // call.
    const std::vector<Case> cases = {
        {"remote entities",
         [] { DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities({Ae("PACS2", "pacs2.local", 104)}); },
         [&](const Record& r) { return titles(r->RemoteApplicationEntities()); },
         [&] { return titles(DicomConfigService::GetRegisteredDicomRemoteApplicationEntities()); }},
        {"rules", [&] { DicomConfigService::SaveRegisteredDicomAutomationRules({rule}); },
         [&](const Record& r) { return ruleIds(r->AutomationRules()); },
         [&] { return ruleIds(DicomConfigService::GetRegisteredDicomAutomationRules()); }},
        {"profiles", [&] { DicomConfigService::SaveRegisteredDicomAutomationProfiles({profile}); },
         [&](const Record& r) { return profileIds(r->AutomationProfiles()); },
         [&] { return profileIds(DicomConfigService::GetRegisteredDicomAutomationProfiles()); }},
        {"active worklist preset", [] { ASSERT_TRUE(DicomConfigService::SetActiveDicomMwlPreset("corlane-patient-recent")); },
         [](const Record& r) { return r->ActiveMwlPresetId(); },
         [] { return DicomConfigService::LoadPersistedActiveDicomMwlPresetId(false); }},
        {"cloud discovery", [] { DicomConfigService::SetCloudQueryRetrieveDiscoveryEnabled(true); },
         [](const Record& r) { return std::string(r->EnableCloudQueryRetrieveDiscovery() ? "on" : "off"); },
         [this] { return std::string(Container().LookupBool("DicomCloudQueryRetrieveDiscovery").value_or(false) ? "on" : "off"); }},
    };
    const std::filesystem::path settingsFile = Container().FilePath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomConfigService::ResetForTesting();
        Record record = DicomConfigService::LoadDicomSettings();
        // Gives the first case something to lose: its running text is "PACS1;" before the change
        // and "PACS2;" after it. Saving again in each round also undoes what that case stored.
        DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities({Ae("PACS1", "pacs1.local", 11112)});
        // Waits until earlier container writes are on disk. A write still pending would otherwise
        // run into the hook below and be mistaken for the one under test.
        ASSERT_TRUE(Container().Flush());
        const std::string runningBefore = c.running(record);
        const std::string storedBefore = c.stored();

        // The stored lists have a folder of their own, so only the settings file is refused.
        Platform::Storage::AtomicFile::BeforeRenameHookForTesting = [settingsFile](const std::filesystem::path& temp) {
            // The temporary file is recognised by its folder, because its name need not match that
            // of the settings file.
            if (temp.parent_path() == settingsFile.parent_path()) {
                // Deletes the temporary file before throwing, so the simulated full disk leaves
                // nothing lying next to the settings file.
                std::filesystem::remove(temp);
                throw std::runtime_error("No space left on device");
            }
        };
        EXPECT_ANY_THROW(c.set());
        EXPECT_EQ(c.running(record), runningBefore) << "peers must not be served what was not saved";
        // For a list, the key file may be written before the container write fails, so this also
        // requires that its former content is back.
        EXPECT_EQ(c.stored(), storedBefore);
        // The hook is a static member shared by the whole process. It has to be cleared before the
        // retry, and before later tests write a container.
        Platform::Storage::AtomicFile::BeforeRenameHookForTesting = nullptr;

        // The same call without the hook. It shows that the refusal came from the disk, and that a
        // failed attempt does not block the next one.
        c.set();
        EXPECT_NE(c.running(record), runningBefore);
        // Once the write succeeds, memory and store must agree again, not merely both differ from
        // before.
        EXPECT_EQ(c.stored(), c.running(record));
        DicomConfigService::ResetForTesting();
        // The local pointer still holds the record from before the reset, so the freshly loaded
        // one is compared with the state the hub was running on.
        EXPECT_EQ(c.running(DicomConfigService::LoadDicomSettings()), c.running(record)) << "the next start reads it";
    }
}

} // namespace
} // namespace DicomHubTests
