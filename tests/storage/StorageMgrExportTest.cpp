/*
 * Checks which file name an exported image gets, which folder it lands in and how a failure is
 * reported. The tests call the store for single images, for the list of dirty images, for files
 * passed through from the inbox and for the marker file, then compare real folders with expected
 * maps of name to content. Folder choice depends on the device list, on entries in the future
 * access list and on global flags, so many tests run the same call before and after changing one
 * of these. Error reports are written asynchronously and have to be waited for before they are
 * counted.
 */
#include "StorageMgrExportFixture.h"

namespace fs = std::filesystem;
using Platform::Runtime::Guid;
using Platform::Storage::StorageFile;
using Platform::Storage::StorageFolder;
using TalWinRT::App;
using TalWinRT::Img;
using TalWinRT::Patient;


namespace {

using StorageTest::UtcMillis;

class DeviceExport : public StorageTest::ExportFixture {
protected:
    // Runs the export away from the UI thread and waits for it; an exception from the export
    // reaches the caller, which the missing-file test relies on.
    void Export(const std::shared_ptr<Img>& img, const std::shared_ptr<Patient>& patient) {
        OffUi([&] { store->AutoExportImg(*img, patient); });
    }
};

// The expected names join last name, first name, EMR id, birth date, eye, capture date, capture
// time and, if not empty, the image name with underscores. Date and time parts are not padded:
// 09:05:15 on 7 March 2024 becomes 3-7-2024_9515.
TEST_F(DeviceExport, NamesCarryPatientEyeUtcStampAndImageNameAndStayOneBaseName) {
    // India is five and a half hours ahead, so a stamp in local time would read 143515 instead of
    // 9515.
    const TestKit::ScopedTimeZone zone(TestKit::ScopedTimeZone::India); // the stamp ignores the zone
    auto noEmr = DoeJohn();
    noEmr->EMRId = std::nullopt;
    auto oddEmr = DoeJohn();
    // The slash and the hash are dropped from an EMR id, giving A100, while the hyphen of A-100
    // stays. In the other parts a slash or backslash turns into an underscore.
    oddEmr->EMRId = "A/1#00";
    auto slashed = DoeJohn();
    // Becomes a_b and a plain .. inside one longer name, so neither part acts as a path.
    slashed->Lastname = "a/b";
    slashed->Firstname = "..";
    struct Case {
        std::string label;
        std::shared_ptr<Patient> patient;
        bool staticExport;
        int64_t capture;
        std::optional<std::string> name;
        // Without a value the extension is the image's file type; sidecars pass xml.
        std::optional<std::string> extension;
        std::string expected;
    };
    const int64_t march7 = UtcMillis(2024, 3, 7, 9, 5, 15);
    // The time cases show that stamps can coincide: 01:10:05 and 11:00:05 both give 1105. A name
    // is therefore not unique by itself, and the copy step has to number duplicates. A missing EMR
    // id leaves its place empty, hence the double underscore, and the static form uses neither
    // patient nor image name.
    const Case cases[] = {
        {"patient", DoeJohn(), false, march7, std::nullopt, std::nullopt, "Doe_John_A-100_1-5-1970_OD_3-7-2024_9515.JPG"},
        {"empty name adds nothing", DoeJohn(), false, march7, "", std::nullopt, "Doe_John_A-100_1-5-1970_OD_3-7-2024_9515.JPG"},
        {"name appended", DoeJohn(), false, march7, "PAGE_2", std::nullopt, "Doe_John_A-100_1-5-1970_OD_3-7-2024_9515_PAGE_2.JPG"},
        {"given extension", DoeJohn(), false, march7, std::nullopt, "xml", "Doe_John_A-100_1-5-1970_OD_3-7-2024_9515.xml"},
        {"no EMR id", noEmr, false, march7, std::nullopt, std::nullopt, "Doe_John__1-5-1970_OD_3-7-2024_9515.JPG"},
        {"EMR id validated", oddEmr, false, march7, std::nullopt, std::nullopt, "Doe_John_A100_1-5-1970_OD_3-7-2024_9515.JPG"},
        {"01:02:03", DoeJohn(), false, UtcMillis(2024, 11, 20, 1, 2, 3), std::nullopt, std::nullopt,
         "Doe_John_A-100_1-5-1970_OD_11-20-2024_123.JPG"},
        {"10:02:03", DoeJohn(), false, UtcMillis(2024, 11, 20, 10, 2, 3), std::nullopt, std::nullopt,
         "Doe_John_A-100_1-5-1970_OD_11-20-2024_1023.JPG"},
        {"01:10:05", DoeJohn(), false, UtcMillis(2024, 11, 20, 1, 10, 5), std::nullopt, std::nullopt,
         "Doe_John_A-100_1-5-1970_OD_11-20-2024_1105.JPG"},
        {"11:00:05", DoeJohn(), false, UtcMillis(2024, 11, 20, 11, 0, 5), std::nullopt, std::nullopt,
         "Doe_John_A-100_1-5-1970_OD_11-20-2024_1105.JPG"},
        {"image name with a path", DoeJohn(), false, march7, "../x", std::nullopt,
         "Doe_John_A-100_1-5-1970_OD_3-7-2024_9515_.._x.JPG"},
        {"patient name with a path", slashed, false, march7, "a\\b", std::nullopt,
         "a_b_.._A-100_1-5-1970_OD_3-7-2024_9515_a_b.JPG"},
        {"static", DoeJohn(), true, march7, "PAGE_2", std::nullopt, "corlaneimaging.JPG"},
        {"static sidecar", nullptr, true, march7, std::nullopt, "xml", "corlaneimaging.xml"},
    };
    auto img = OffUi([] { return std::make_shared<Img>(); });
    img->Eye = "OD";
    img->FileType = "JPG";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        App::aStaticExport = c.staticExport;
        img->CaptureDate = c.capture;
        img->Name = c.name;
        EXPECT_EQ(TalWinRT::StorageMgr::BuildExportFileName(*img, c.patient, c.extension), c.expected);
    }
    // A check for no entries could pass too early while a report is still being written.
    TalWinRT::Utils::WaitForStartedErrorLogs();
    EXPECT_TRUE(errors->Entries().empty()) << "a name without patient comes only from the static form here";
}

TEST_F(DeviceExport, WithoutAPatientTheOpenOneIsUsedElseTheNameHasNoPatientPartAndThatIsLogged) {
    auto img = OffUi([] { return std::make_shared<Img>(); });
    img->Eye = "OS";
    img->FileType = "TIF";
    img->CaptureDate = UtcMillis(2024, 3, 7, 9, 5, 15);

    // The patient set here is picked up although the call below passes null.
    store->CurrentPatient(DoeJohn());
    EXPECT_EQ(TalWinRT::StorageMgr::BuildExportFileName(*img, nullptr, std::nullopt),
              "Doe_John_A-100_1-5-1970_OS_3-7-2024_9515.TIF");
    TalWinRT::Utils::WaitForStartedErrorLogs();
    EXPECT_TRUE(errors->Entries().empty());

    store->CurrentPatient(nullptr);
    // The name starts directly with the eye, without a leading underscore for the absent patient.
    EXPECT_EQ(TalWinRT::StorageMgr::BuildExportFileName(*img, nullptr, std::nullopt), "OS_3-7-2024_9515.TIF");
    EXPECT_EQ(errors->WaitForEntries(1),
              (std::vector<TalWinRT::ErrorLogEntry>{{"Patient", "No Patient provided to build proper exported filename",
                                                     "Failed to include patient into in exported filename"}}));
}

TEST_F(DeviceExport, AutoExportCopiesIntoTheDeviceFolderElseTheRootUnderUniqueNamesAndElseNowhere) {
    const fs::path root = Dir("root");
    const fs::path cirrus = Dir("cirrus");
    const auto withFolder = AddDevice(cirrus);
    const auto withoutFolder = AddDevice(std::nullopt);
    const auto patient = DoeJohn();

    // No root folder: a device without its own folder exports nothing.
    Export(CachedImg(withoutFolder->Id, "x"), patient);
    // This id belongs to no device in the list, which is treated like a device without a folder.
    Export(CachedImg(Guid::NewGuid(), "x"), patient);
    EXPECT_TRUE(Files(root).empty());

    Export(CachedImg(withFolder->Id, "first"), patient);
    Export(CachedImg(withFolder->Id, "second"), patient);
    // Both images share device, patient, eye and capture time and so the same name. The second
    // copy gets (2) before the extension and the first keeps its content.
    EXPECT_EQ(Files(cirrus), (std::map<std::string, std::string>{
                                 {"Doe_John_A-100_1-5-1970_OD_3-7-2024_9515.JPG", "first"},
                                 {"Doe_John_A-100_1-5-1970_OD_3-7-2024_9515 (2).JPG", "second"}}));

    SetExportRoot(root);
    Export(CachedImg(withoutFolder->Id, "device without folder"), patient);
    // The other eye gives this image its own name, so no number is added in the root.
    Export(CachedImg(Guid::NewGuid(), "unknown device", "OS"), patient);
    EXPECT_EQ(Files(root), (std::map<std::string, std::string>{
                               {"Doe_John_A-100_1-5-1970_OD_3-7-2024_9515.JPG", "device without folder"},
                               {"Doe_John_A-100_1-5-1970_OS_3-7-2024_9515.JPG", "unknown device"}}));

    // Names from outside cannot lead the copy out of the folder.
    auto escaping = CachedImg(withFolder->Id, "escape");
    // Two levels up from the device folder would be outside the temporary tree. The separators
    // become underscores, so the path ends up as the text .._.._x within the name.
    escaping->Name = "../../x";
    auto slashed = DoeJohn();
    slashed->Lastname = "../up";
    Export(escaping, slashed);
    EXPECT_EQ(Files(cirrus).at(".._up_John_A-100_1-5-1970_OD_3-7-2024_9515_.._.._x.JPG"), "escape");
    // A copy that climbed one level out of a folder would show up here as a fourth entry.
    EXPECT_EQ(Files(disk.Path()).size(), 3u) << "cache, root and cirrus only";
    EXPECT_TRUE(dialogs->Shown().empty());
}

TEST_F(DeviceExport, AFailedCopyIsShownAsExportErrorAndAMissingFileIsRaised) {
    // Built without Dir, so the folder does not exist and the copy into it must fail.
    const fs::path gone = disk.Path() / "removed-share";
    const auto device = AddDevice(gone);
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::Click("OK"));
    Export(CachedImg(device->Id, "x"), DoeJohn());
    // Asserted rather than expected, because the next line reads the first shown dialog.
    ASSERT_EQ(DialogTitles(), std::vector<std::string>{"Export Error"});
    EXPECT_NE(dialogs->Shown()[0].Content.find("removed-share"), std::string::npos) << dialogs->Shown()[0].Content;
    // The failed export must not create the missing folder either.
    EXPECT_FALSE(fs::exists(gone));

    // An image whose file is not in the cache is not exported, and the caller hears of it.
    auto uncached = CachedImg(AddDevice(Dir("optos"))->Id, "x");
    // Only the URL changes. The cached file is still there under its old name, but the lookup
    // follows the URL and finds nothing.
    uncached->HdImgUrl = "https://blobs.test/images/not-downloaded.JPG";
    EXPECT_ANY_THROW(Export(uncached, DoeJohn()));
    EXPECT_TRUE(Files(disk.Path() / "optos").empty());
}

// A failed copy and a missing source end differently: the first is shown and the loop continues,
// the second raises and stops the loop. Images go to the root even though their device has a
// folder of its own; only the sidecars go there.
TEST_F(DeviceExport, DirtyImagesGoToTheRootWithSidecarsInTheirDeviceFoldersUntilOneFails) {
    const fs::path root = Dir("root");
    const fs::path cirrus = Dir("cirrus");
    const auto device = AddDevice(cirrus);
    store->CurrentPatient(DoeJohn());
    auto first = CachedImg(device->Id, "one");
    first->Name = "PAGE_1";
    auto second = CachedImg(device->Id, "two", "OS");
    auto uncached = CachedImg(device->Id, "three");
    uncached->HdImgUrl = std::string("https://blobs.test/images/missing.JPG");
    auto after = CachedImg(device->Id, "four");
    after->Name = "after";
    // The order matters: two images that work, then the one without a cached file, then one that
    // must not be reached.
    for (const auto& img : {first, second, uncached, after}) store->DirtyImgs()->Append(img);
    SetExportRoot(root);

    // Returns without raising although the list holds an image with no file, so the flag is
    // checked before any image is looked up.
    OffUi([&] { store->ExportDirtyImgsAsync(); });
    EXPECT_TRUE(Files(root).empty()) << "auto export is off";

    App::aAutoExport = true;
    App::aExportXML = true;
    EXPECT_ANY_THROW(OffUi([&] { store->ExportDirtyImgsAsync(); }));
    // Neither the third image nor the one after it appears, while the two copied before the
    // failure stay.
    EXPECT_EQ(Files(root), (std::map<std::string, std::string>{
                               {"Doe_John_A-100_1-5-1970_OD_3-7-2024_9515_PAGE_1.JPG", "one"},
                               {"Doe_John_A-100_1-5-1970_OS_3-7-2024_9515.JPG", "two"}}));
    const auto sidecars = Files(cirrus);
    // Two sidecars for four images: none is left behind for the image that failed.
    ASSERT_EQ(sidecars.size(), 2u);
    EXPECT_TRUE(sidecars.count("Doe_John_A-100_1-5-1970_OD_3-7-2024_9515_PAGE_1.xml"));
    EXPECT_TRUE(sidecars.count("Doe_John_A-100_1-5-1970_OS_3-7-2024_9515.xml"));

    // A root folder that takes no files, whoever runs the test: every copy fails, each is
    // shown and the loop goes on.
    store->DirtyImgs()->Clear();
    // The list was emptied to get rid of the image without a cached file, which would raise again
    // and end the loop before the copy failures could be seen.
    store->DirtyImgs()->Append(first);
    store->DirtyImgs()->Append(second);
    App::aExportXML = false;
    // The kernel provides this folder and refuses new files even to root, whereas removing write
    // permission from an ordinary folder would not stop root.
    SetExportRoot("/proc/self/fdinfo");
    // One answer for each of the two failing copies.
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::Click("OK"));
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::Click("OK"));
    OffUi([&] { store->ExportDirtyImgsAsync(); });
    EXPECT_EQ(DialogTitles(), (std::vector<std::string>{"Export Error", "Export Error"}));
}

// Incoming files keep their own names here, with no patient or capture parts, and duplicates are
// numbered as in the other exports.
TEST_F(DeviceExport, PassThroughCopiesIntoTheSubFoldersExportFolderElseTheRootElseFails) {
    const fs::path inbox = Dir("inbox");
    const fs::path optos = Dir("inbox/optos");
    const fs::path cirrus = Dir("inbox/cirrus");
    const fs::path optosExport = Dir("optos-export");
    auto& access = Platform::Storage::FutureAccessList::Instance();
    access.AddOrReplace("InboxRootToken", StorageFolder(inbox), "");
    // The entry is found by the sub folder's name in upper case, so optos is paired with
    // ExportFrom_OPTOS. The cirrus folder gets no entry and depends on the root.
    access.AddOrReplace("ExportFrom_OPTOS", StorageFolder(optosExport), "");
    // Called once the sub folders and the entry exist, so that loading can pair them.
    TalWinRT::ConfigService::LoadInboxSubFoldersWithExportFolders(StorageFolder(inbox));
    std::ofstream(optos / "scan.dcm") << "optos scan";
    std::ofstream(cirrus / "scan.dcm") << "cirrus scan";

    auto pass = [&](const fs::path& sub) {
        OffUi([&] { store->ExportPassThrough(StorageFolder(sub), StorageFile(sub / "scan.dcm")); });
    };
    // A try block is used because the message is checked as well as the type.
    try {
        pass(cirrus);
        ADD_FAILURE() << "no folder to pass the file to, yet it passed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No Export Root Folder set");
    }
    pass(optos);
    pass(optos);
    EXPECT_EQ(Files(optosExport),
              (std::map<std::string, std::string>{{"scan.dcm", "optos scan"}, {"scan (2).dcm", "optos scan"}}));

    const fs::path root = Dir("root");
    SetExportRoot(root);
    // The same call that failed above now succeeds, the export root being the only thing that
    // changed.
    pass(cirrus);
    EXPECT_EQ(Files(root), (std::map<std::string, std::string>{{"scan.dcm", "cirrus scan"}}));
    EXPECT_TRUE(fs::exists(cirrus / "scan.dcm")) << "the incoming file stays for the import";
}

// Failures never reach the caller here, unlike with the exports above; they show up only as error
// entries.
TEST_F(DeviceExport, TheMarkerIsDroppedIntoTheInboxOnceAndFailuresOnlyLogged) {
    const std::string asset = TestKit::ReadFile(fs::path(TALVANE_SOURCE_DIR) / "resources/Assets/FAMarker.png");
    // A PNG file carries these letters in bytes 1 to 3, so this confirms that a real image was
    // read before it serves as the expected content.
    ASSERT_EQ(asset.substr(1, 3), "PNG");

    // No inbox folder is registered yet, so this drop has to fail and leave one entry.
    OffUi([&] { store->DropFAMarkerAsync(); });
    ASSERT_EQ(errors->WaitForEntries(1).size(), 1u);
    EXPECT_EQ(errors->Entries()[0].Category, "FileSystem");
    EXPECT_EQ(errors->Entries()[0].Desc, "DropFAMarkerAsync: copying FAMarker to inbox");
    EXPECT_FALSE(errors->Entries()[0].Exception.empty());

    const fs::path inbox = Dir("inbox");
    Platform::Storage::FutureAccessList::Instance().AddOrReplace("InboxRootToken", StorageFolder(inbox), "");
    OffUi([&] { store->DropFAMarkerAsync(); });
    // The next drop must replace this content. The marker is overwritten under its one name, where
    // an export would add a numbered copy.
    std::ofstream(inbox / "FAMarker.png") << "scribbled";
    OffUi([&] { store->DropFAMarkerAsync(); });
    EXPECT_EQ(Files(inbox), (std::map<std::string, std::string>{{"FAMarker.png", asset}}));
    TalWinRT::Utils::WaitForStartedErrorLogs();
    EXPECT_EQ(errors->Entries().size(), 1u) << "a drop that worked logs nothing";

    // With this flag a successful drop is logged too, under the same description but with an empty
    // exception, which is what tells it from the failure entry above.
    App::aDebug = true;
    OffUi([&] { store->DropFAMarkerAsync(); });
    // Waits for two because the entry of the first, failed drop is still in the list.
    const auto entries = errors->WaitForEntries(2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], (TalWinRT::ErrorLogEntry{"FileSystem", "", "DropFAMarkerAsync: copying FAMarker to inbox"}));
}

} // namespace
