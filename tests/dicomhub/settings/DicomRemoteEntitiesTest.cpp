/*
 * Exercises the registry of remote DICOM peers from entry clean-up through lookup to the inbound
 * allow-list. Entries are normalised when saved and stored as one JSON array under a single key
 * file, which the resolve, allow-list, upsert and remove calls then consult. Answers come as a
 * bool plus a detail code, and the tests pin the code because it tells which check stopped the
 * call. The later tests damage the stored file and require that the allow-list stays closed and
 * that no save overwrites it.
 */
#include "dicomhub/DicomSettingsFixture.h"

namespace DicomHubTests {
namespace {

class DicomRemoteEntitiesTest : public DicomSettingsTest {};

TEST_F(DicomRemoteEntitiesTest, NormalisationDropsUnusableEntriesAndCleansTheRest) {
    Entity first = Ae("PACS", "pacs.local", 104);
    // Titles are compared without case, so this is a duplicate of the first entry. The earlier one
    // wins, which is why the host checked below is pacs.local and not "other".
    Entity sameTitleOtherCase = Ae("pacs", "other", 11112);
    Entity portZero = Ae("P0", "h", 0);
    Entity portTooHigh = Ae("P70000", "h", 70000);
    Entity blankHost = Ae("NOHOST", "   ", 104);
    Entity blankTitle = Ae("  ", "h", 104);
    // Port 65535 is the highest accepted value, the counterpart of the 0 and 70000 entries that
    // are dropped. The blank inside the title is kept; the outer ones are trimmed.
    Entity full = Ae("  DEV 1 ", " 10.0.0.9 ", 65535);
    full.FriendlyName = "  ";
    full.AllowedServices = {"C-ECHO", "echo", "Query", " Custom-Word "};
    full.PreferredQueryModels = {"StudyRoot", "study", ""};
    full.RetrieveAcceptPolicy = " Automatic ";
    full.StorageCommitmentDurabilityPolicy = "Tal-Vane";
    full.TrustLevel = "office-device";
    full.SourceRole = "HFA3";
    full.SetupStatus = "pass";
    full.ProfileId = "Main / PACS";
    full.LastVerificationStatus = " OK ";
    full.Notes = "  ";

    auto result = DicomConfigService::NormalizeDicomRemoteApplicationEntities(
        {first, sameTitleOtherCase, portZero, portTooHigh, blankHost, blankTitle, full});
    // Seven entries go in. One duplicate, two bad ports, one blank host and one blank title are
    // dropped, so two remain, in their original order.
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].Host, "pacs.local");
    EXPECT_EQ(result[0].Port, 104);
    EXPECT_EQ(result[0].FriendlyName, "PACS");
    EXPECT_EQ(result[0].RetrieveAcceptPolicy, "manual");
    EXPECT_EQ(result[0].StorageCommitmentDurabilityPolicy, "local-retained");
    const Entity& dev = result[1];
    EXPECT_EQ(dev.AETitle, "DEV 1");
    EXPECT_EQ(dev.FriendlyName, "DEV 1");
    EXPECT_EQ(dev.Host, "10.0.0.9");
    // Aliases are folded before duplicates are removed: "C-ECHO" and "echo" both become
    // "verification", so four words give three. An unknown word is not dropped but kept, trimmed
    // and in lower case.
    EXPECT_EQ(dev.AllowedServices, (std::vector<std::string>{"verification", "remote-query", "custom-word"}));
    // "StudyRoot" and "study" fold into one model and the empty string is dropped.
    EXPECT_EQ(dev.PreferredQueryModels, (std::vector<std::string>{"study-root"}));
    EXPECT_EQ(dev.RetrieveAcceptPolicy, "auto");
    EXPECT_EQ(dev.StorageCommitmentDurabilityPolicy, "corlane-cloud");
    // The next checks cover aliases that become one canonical word, such as "HFA3" to
    // "modality-device" and "pass" to "validated". Other code can then compare against a single
    // spelling.
    EXPECT_EQ(dev.TrustLevel, "trusted-office-device");
    EXPECT_EQ(dev.SourceRole, "modality-device");
    EXPECT_EQ(dev.SetupStatus, "validated");
    // The blank, slash and blank in "Main / PACS" collapse into a single dash.
    EXPECT_EQ(dev.ProfileId, "main-pacs");
    EXPECT_EQ(dev.LastVerificationStatus, "ok");
    // Blank optional text becomes nullopt, so absent and blank notes look the same to a reader.
    EXPECT_EQ(dev.Notes, std::nullopt);
}

TEST_F(DicomRemoteEntitiesTest, PolicyWordsMapToTheirTwoValues) {
    for (const char* word : {"auto", "AUTOMATIC", " auto-accept ", "autoaccept"}) {
        EXPECT_EQ(DicomConfigService::NormalizeDicomRemoteRetrieveAcceptPolicy(std::string(word)), "auto") << word;
    }
    // A missing or unknown word gives "manual", so a typing error cannot switch on automatic
    // acceptance.
    for (std::optional<std::string> word : {std::optional<std::string>(), std::optional<std::string>("yes"),
                                            std::optional<std::string>("manual")}) {
        EXPECT_EQ(DicomConfigService::NormalizeDicomRemoteRetrieveAcceptPolicy(word), "manual");
    }
    for (const char* word : {"cloud", "Corlane", "talvane", "corlane-cloud"}) {
        EXPECT_EQ(DicomConfigService::NormalizeDicomStorageCommitmentDurabilityPolicy(std::string(word)),
                  "corlane-cloud");
    }
    EXPECT_EQ(DicomConfigService::NormalizeDicomStorageCommitmentDurabilityPolicy(std::string("local")), "local-retained");
    EXPECT_EQ(DicomConfigService::NormalizeDicomStorageCommitmentDurabilityPolicy(std::nullopt), "local-retained");
}

TEST_F(DicomRemoteEntitiesTest, ResolutionDetailCodes) {
    // The entries are built so that each fails at a different check. This one has no service
    // scope, no model scope and no observation, which the service accepts for some uses and
    // refuses for others.
    Entity unscoped = Ae("UNSCOPED");
    Entity disabled = Ae("DISABLED");
    disabled.IsEnabled = false;
    Entity offline = Ae("OFFLINE");
    offline.IsMarkedOffline = true;
    Entity observed = Ae("OBSERVED");
    // With an observation time set, the query and retrieve lookups judge by the observed services,
    // not the allowed ones. So Query resolves although just "remote-retrieve" is allowed, and
    // Retrieve fails although it is allowed. Move still goes by the allowed list.
    observed.ObservedCapabilitiesAt = "2026-01-01T00:00:00.0000000Z";
    observed.ObservedServices = {"verification", "remote-query"};
    observed.ObservedQueryModels = {"study-root"};
    observed.AllowedServices = {"remote-retrieve"};
    // Copied after the observed fields are set, so it differs just in title and models. The query
    // then passes the service check and stops at the model check.
    Entity observedNoModels = observed;
    observedNoModels.AETitle = "NOMODELS";
    observedNoModels.ObservedQueryModels = {};
    Entity scoped = Ae("SCOPED");
    // Both the service and the model are out of scope for a query here. The expected code is
    // "service-not-allowed", which pins that the service check runs before the model check.
    scoped.AllowedServices = {"verification"};
    scoped.PreferredQueryModels = {"patient-root"};
    Entity queryScoped = Ae("QUERYSCOPED");
    // Allows the query service but just the patient-root model, so a query gets past the service
    // check and fails on the model. Move has no model check and resolves.
    queryScoped.AllowedServices = {"query", "move"};
    queryScoped.PreferredQueryModels = {"patient-root"};
    DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities(
        {unscoped, disabled, offline, observed, observedNoModels, scoped, queryScoped});

    enum Wrapper { Query, Retrieve, Move, Commitment, Any };
    // Title checks come first, then disabled and offline, then the service, then the query model.
    // A missing scope does not stop Move, Commitment or Any, but Query and Retrieve need a
    // configured or observed service, hence "service-not-configured" for the unscoped entry.
    struct Case {
        std::optional<std::string> title;
        Wrapper wrapper;
        bool resolved;
        const char* detail;
    } cases[] = {
        {std::nullopt, Any, false, "missing-ae-title"},
        {"  ", Query, false, "missing-ae-title"},
        {"NOBODY", Any, false, "unknown-destination"},
        {"DISABLED", Any, false, "destination-disabled"},
        {"OFFLINE", Move, false, "destination-offline"},
        {" unscoped ", Move, true, "resolved"},
        {"UNSCOPED", Commitment, true, "resolved"},
        {"UNSCOPED", Any, true, "resolved"},
        {"UNSCOPED", Query, false, "service-not-configured"},
        {"UNSCOPED", Retrieve, false, "service-not-configured"},
        {"OBSERVED", Retrieve, false, "service-not-observed"},
        {"OBSERVED", Query, true, "resolved"},
        {"OBSERVED", Move, false, "service-not-allowed"},
        {"NOMODELS", Query, false, "query-model-not-observed"},
        {"SCOPED", Query, false, "service-not-allowed"},
        {"SCOPED", Move, false, "service-not-allowed"},
        {"QUERYSCOPED", Query, false, "query-model-not-allowed"},
        {"QUERYSCOPED", Move, true, "resolved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.value_or("(null)") + " / " + std::to_string(c.wrapper));
        // Starts with a leftover entry on purpose: a failed lookup must reset the output, or a
        // caller that ignores the result would use the wrong peer.
        std::optional<Entity> entity = Ae("STALE");
        std::string detail;
        bool resolved = false;
        switch (c.wrapper) {
        case Query: resolved = DicomConfigService::TryResolveEnabledDicomRemoteQuerySource(c.title, entity, detail); break;
        case Retrieve: resolved = DicomConfigService::TryResolveEnabledDicomRemoteRetrieveSource(c.title, entity, detail); break;
        case Move: resolved = DicomConfigService::TryResolveEnabledDicomMoveDestination(c.title, entity, detail); break;
        case Commitment:
            resolved = DicomConfigService::TryResolveEnabledDicomStorageCommitmentCallbackDestination(c.title, entity, detail);
            break;
        case Any: resolved = DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntity(c.title, entity, detail); break;
        }
        EXPECT_EQ(resolved, c.resolved);
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(entity.has_value(), c.resolved);
    }

    // The query-model check alone, for the unscoped legacy branch.
    std::string detail;
    // In the table the unscoped entry stops at the service check, so a direct call is needed to
    // reach this answer.
    EXPECT_FALSE(DicomConfigService::IsAllowedForRequiredDicomRemoteQueryModel(unscoped, "study-root", false, detail));
    EXPECT_EQ(detail, "query-model-not-configured");

    // An empty registry has its own code, distinct from the "unknown-destination" given when other
    // entries exist.
    DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities({});
    std::optional<Entity> entity;
    EXPECT_FALSE(DicomConfigService::TryResolveEnabledDicomRemoteApplicationEntity("UNSCOPED", entity, detail));
    EXPECT_EQ(detail, "registry-empty");
}

TEST_F(DicomRemoteEntitiesTest, InboundAllowList) {
    // Builds an entry from the three switches that decide whether the list is in force and whether
    // a caller passes it.
    auto entry = [](const std::string& title, bool enabled, bool offline, bool requiresList) {
        Entity e = Ae(title);
        e.IsEnabled = enabled;
        e.IsMarkedOffline = offline;
        e.RequireAeAllowlist = requiresList;
        return e;
    };
    // The list is in force once an enabled entry requires it, even one marked offline. From then
    // on a caller must itself be registered, enabled, online and flagged. The codes follow that
    // split: unknown, disabled, offline and unflagged callers each get a different one.
    struct Case {
        const char* name;
        std::vector<Entity> registry;
        std::optional<std::string> calling;
        bool allowed;
        const char* detail;
    } cases[] = {
        {"empty registry", {}, "ANY", true, "allowlist-not-required"},
        {"nobody requires it", {entry("A", true, false, false)}, "STRANGER", true, "allowlist-not-required"},
        {"only a disabled entry requires it", {entry("A", false, false, true)}, "STRANGER", true,
         "allowlist-not-required"},
        {"listed caller, case and blanks ignored", {entry("MODALITY", true, false, true)}, " modality ", true,
         "calling-ae-allowed"},
        {"unlisted caller", {entry("MODALITY", true, false, true)}, "STRANGER", false, "calling-ae-not-registered"},
        {"blank caller", {entry("MODALITY", true, false, true)}, "  ", false, "calling-ae-missing"},
        {"registered without the flag",
         {entry("MODALITY", true, false, true), entry("OTHER", true, false, false)}, "OTHER", false,
         "calling-ae-not-allowlisted"},
        {"disabled caller", {entry("MODALITY", true, false, true), entry("OFF", false, false, true)}, "OFF", false,
         "calling-ae-disabled"},
        // An offline mark on the requiring entry keeps the list in force for everybody else.
        {"requiring entry offline, other caller",
         {entry("MODALITY", true, true, true), entry("OTHER", true, false, false)}, "OTHER", false,
         "calling-ae-not-allowlisted"},
        {"requiring entry offline, itself calling", {entry("MODALITY", true, true, true)}, "MODALITY", false,
         "calling-ae-offline"},
        {"requiring entry offline, stranger", {entry("MODALITY", true, true, true)}, "STRANGER", false,
         "calling-ae-not-registered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each save replaces the whole registry, so no case sees the entries of the one before.
        DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities(c.registry);
        std::string detail;
        EXPECT_EQ(DicomConfigService::IsInboundDicomAssociationAllowed(c.calling, detail), c.allowed);
        EXPECT_EQ(detail, c.detail);
    }
}

TEST_F(DicomRemoteEntitiesTest, AllowListFailsClosedOnAnUnreadableRegistry) {
    std::string detail;
    // Three ways to be unreadable: text cut short, valid JSON that is not an array, and a port of
    // the wrong type. Reading them as an empty registry would give "allowlist-not-required" and
    // admit any caller.
    for (const std::string& stored : {std::string("[{\"AETitle\":\"A\","), std::string("{\"not\":\"an array\"}"),
                                      std::string("[{\"AETitle\":\"A\",\"Host\":\"h\",\"Port\":[1]}]")}) {
        SCOPED_TRACE(stored);
        WriteKeyFile("DicomRemoteAeRegistry", stored);
        EXPECT_FALSE(DicomConfigService::IsInboundDicomAssociationAllowed("ANY", detail));
        EXPECT_EQ(detail, "allowlist-registry-unreadable");
    }
    // A registry path that exists but cannot be read as a file.
    std::filesystem::remove(KeyFile("DicomRemoteAeRegistry"));
    // The file has to be removed first, since a directory cannot be created where a file of that
    // name stands.
    std::filesystem::create_directories(KeyFile("DicomRemoteAeRegistry"));
    EXPECT_FALSE(DicomConfigService::IsInboundDicomAssociationAllowed("ANY", detail));
    EXPECT_EQ(detail, "allowlist-registry-unreadable");
}

// A save from the empty list a failed read gives would drop every entry and the allow-list
// they keep in force.
TEST_F(DicomRemoteEntitiesTest, ARegistryThatCannotBeReadIsNeverSavedOverAndIsNamed) {
    const std::string file = KeyFile("DicomRemoteAeRegistry").string();
    // The array is cut after an entry that requires the allow-list, so treating it as empty would
    // also lift that requirement.
    const std::string cutShort = R"([{"AETitle":"PACS","Host":"h","Port":104,"RequireAeAllowlist":true},)";
    // Four entry points that write the registry. The settings save belongs here because it writes
    // the peer list along with the rest.
    const std::vector<std::pair<std::string, std::function<void()>>> saves = {
        {"upsert", [] { DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(Ae("NEW")); }},
        {"replace all", [] { DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities({Ae("NEW")}); }},
        {"remove", [] { DicomConfigService::RemoveRegisteredDicomRemoteApplicationEntity("PACS"); }},
        {"settings save", [] { DicomConfigService::SaveDicomSettings(); }},
    };
    for (const auto& [name, save] : saves) {
        SCOPED_TRACE(name);
        // Written again for each round, so a save that wrongly went through cannot hide a failure
        // in the next one.
        WriteKeyFile("DicomRemoteAeRegistry", cutShort);
        EXPECT_EQ(DicomConfigService::DescribeUnreadableRegistry(),
                  "The registry of DICOM sources cannot be read: " + file + ".");
        try {
            save();
            ADD_FAILURE() << "the save went through";
        } catch (const std::runtime_error& e) {
            // The message is the description from above plus a closing sentence, so the user
            // learns both which file is bad and that nothing changed.
            EXPECT_EQ(std::string(e.what()),
                      "The registry of DICOM sources cannot be read: " + file + ". Nothing was saved.");
        }
        EXPECT_EQ(ReadKeyFile("DicomRemoteAeRegistry"), cutShort);
        std::string detail;
        EXPECT_FALSE(DicomConfigService::IsInboundDicomAssociationAllowed("NEW", detail));
    }
    // A read that fails for another reason than the text (here: not a file) is refused alike.
    std::filesystem::remove(KeyFile("DicomRemoteAeRegistry"));
    std::filesystem::create_directories(KeyFile("DicomRemoteAeRegistry"));
    EXPECT_TRUE(DicomConfigService::DescribeUnreadableRegistry().has_value());
    EXPECT_THROW(DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(Ae("NEW")), std::runtime_error);
    // The directory must still be there: a refused upsert may not clear it away to make room for a
    // file.
    EXPECT_TRUE(std::filesystem::is_directory(KeyFile("DicomRemoteAeRegistry")));

    // Once it reads again, saves go through and nothing is reported.
    std::filesystem::remove(KeyFile("DicomRemoteAeRegistry"));
    // With nothing at the path the registry counts as empty, not as unreadable, so the upsert
    // below starts from no entries.
    EXPECT_EQ(DicomConfigService::DescribeUnreadableRegistry(), std::nullopt);
    EXPECT_EQ(DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(Ae("NEW")).size(), 1u);
}

TEST_F(DicomRemoteEntitiesTest, UpsertAndRemove) {
    DicomConfigService::SaveRegisteredDicomRemoteApplicationEntities({Ae("A"), Ae("OLD"), Ae("C")});
    Entity renamed = Ae("NEW", "10.1.1.1", 4006);
    // The second argument is the title the entry had before the edit, matched trimmed and without
    // case. "OLD" is removed and "NEW" appended, so A, OLD, C becomes A, C, NEW.
    auto saved = DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(renamed, " old ");
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].AETitle, "A");
    EXPECT_EQ(saved[1].AETitle, "C");
    EXPECT_EQ(saved[2].AETitle, "NEW");
    // An edited entry under its own title moves to the end.
    saved = DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(Ae("a", "changed", 104));
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[2].Host, "changed");
    EXPECT_EQ(DicomConfigService::GetRegisteredDicomRemoteApplicationEntity(" new ")->Port, 4006);
    EXPECT_FALSE(DicomConfigService::GetRegisteredDicomRemoteApplicationEntity("  ").has_value());

    // Kept to show that a removal which finds nothing returns false and leaves the stored text as
    // it was.
    auto before = ReadKeyFile("DicomRemoteAeRegistry");
    EXPECT_FALSE(DicomConfigService::RemoveRegisteredDicomRemoteApplicationEntity("NOT-THERE"));
    EXPECT_FALSE(DicomConfigService::RemoveRegisteredDicomRemoteApplicationEntity(std::nullopt));
    EXPECT_EQ(ReadKeyFile("DicomRemoteAeRegistry"), before);
    EXPECT_TRUE(DicomConfigService::RemoveRegisteredDicomRemoteApplicationEntity("c"));
    EXPECT_EQ(DicomConfigService::GetRegisteredDicomRemoteApplicationEntities().size(), 2u);
    // Removing the last entry really clears the stored registry.
    DicomConfigService::RemoveRegisteredDicomRemoteApplicationEntity("NEW");
    // Matches the entry now titled "a". With the list empty the key file is deleted; it does not
    // stay behind holding an empty array.
    DicomConfigService::RemoveRegisteredDicomRemoteApplicationEntity("A");
    EXPECT_FALSE(ReadKeyFile("DicomRemoteAeRegistry").has_value());
}

} // namespace
} // namespace DicomHubTests
