/*
 * These tests drive a store that keeps each unsaved image as an XML record file in a folder. They
 * check the exact bytes written, what is tolerated on reading, and how two passes over that
 * folder, hydrate and load-thirty, turn records into lists. Most tests write numbered records, run
 * a pass, then compare the resulting lists by Id and the error log entry by entry. The file count
 * is checked apart from the lists, because records that a pass caps, filters or cannot read still
 * count as files.
 */
#include "support/SourceTree.h"
#include "ImgStoreTestSupport.h"

#include "platform/runtime/DateTime.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/storage/AtomicFile.h"

#include <chrono>

using Platform::Runtime::Guid;
using Platform::Storage::StorageFile;
using TalWinRT::App;
using TalWinRT::ErrorLogEntry;
using TalWinRT::Img;

namespace {

// Only the opening tag: each case appends its members and the closing tag itself, so leaving the
// closing tag off gives a torn record.
const std::string kRoot = "<Img xmlns=\"http://schemas.datacontract.org/2004/07/TalWinRT.Entities\" "
                          "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">";

std::filesystem::path FixtureFile() {
    return TestKit::SourceDir() / "tests/storage/fixtures/unsaved-img.SER";
}

// A captured image as the import leaves it: patient known, no gender, no device type, no
// data URL, local file paths as URLs, created at a local time five hours behind UTC.
std::shared_ptr<Img> CapturedImg() {
    auto img = std::make_shared<Img>();
    img->Id = *Guid::TryParse("3f2c9a4e-1b7d-4c1e-9a55-0d6e2f4b7a10");
    img->PatientId = *Guid::TryParse("a1b2c3d4-0000-4000-8000-00000000beef");
    // The angle brackets and ampersand make the byte comparison with the fixture cover XML
    // escaping too.
    img->PatientLastName = "Doe <Jr> & Co";
    img->PatientFirstName = "Ana";
    img->PatientDob = 315532800000;
    img->PatientGender = std::nullopt;
    img->DeviceTypeId = std::nullopt;
    img->DataUrl = std::nullopt;
    img->DeviceName = "Topcon";
    img->ModalityName = "Fundus";
    img->FileType = "JPG";
    img->Eye = "OD";
    // Empty but present, unlike the nullopt fields above; the round trip must keep the two apart.
    img->Name = "";
    img->HdImgUrl = "/data/imginbox/hd_3f2c9a4e-1b7d-4c1e-9a55-0d6e2f4b7a10.jpg";
    img->CaptureDate = 1718000000000;
    img->CreatedAt = Platform::Runtime::DateTimeOffset(Platform::Runtime::DateTime(2024, 6, 10, 1, 13, 20, 500),
                                                       std::chrono::minutes(-300));
    img->TenantId = 7;
    img->TotalPages(1);
    img->Progress(0.1);
    img->FATime("0:35");
    return img;
}

// Adds record helpers to the shared store fixture. Images are known by small numbers, and lists
// are compared through Ids() and Numbered(), which rely on NumberedImg(n) giving the same Id on
// every call.
class UnsavedImgStore : public StorageTest::ImgStoreFixture {
protected:
    // Reads through the store's own deserializer. A file that is absent or malformed throws out of
    // here, so callers may dereference the result.
    std::shared_ptr<Img> Read(const std::filesystem::path& file) {
        const StorageFile f(file);
        return store->DeserializeImgAsync(&f);
    }
    // Writes n records named by their numbers, the image of number k marked by mark(k).
    void WriteRecords(int n, const std::function<void(Img&, int)>& mark = {}) {
        for (int k = 1; k <= n; ++k) {
            const auto img = NumberedImg(k);
            if (mark) mark(*img, k);
            // A failed ASSERT leaves only this helper, not the test that called it; the test runs
            // on with fewer records.
            ASSERT_TRUE(store->SerializeUnsavedImgAsync(*img));
        }
    }
    static std::vector<Guid> Ids(const std::shared_ptr<TalWinRT::StorageMgr::ImgCollection>& list) {
        std::vector<Guid> ids;
        for (const auto& i : list->Snapshot()) ids.push_back(i->Id);
        return ids;
    }
    static std::vector<Guid> Numbered(std::initializer_list<int> numbers) {
        std::vector<Guid> ids;
        for (int n : numbers) ids.push_back(NumberedImg(n)->Id);
        return ids;
    }
};

TEST_F(UnsavedImgStore, RecordFileHasTheCommittedBytesAndReadsBackWithItsNulls) {
    const auto img = CapturedImg();
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*img));
    const auto file = folders.Unsaved / "3f2c9a4e-1b7d-4c1e-9a55-0d6e2f4b7a10.SER";
    // The whole file is compared as bytes, so a change in member order, whitespace or nil notation
    // fails here even if the record would still read back.
    EXPECT_EQ(TestKit::ReadFile(file), TestKit::ReadFile(FixtureFile()));

    const auto back = Read(FixtureFile());
    // Reads the committed fixture, not the file just written, so reading is checked independently
    // of the writer.
    EXPECT_EQ(back->ToDataContractXml(), TestKit::ReadFile(FixtureFile()));
    EXPECT_TRUE(back->CreatedAt.EqualsExact(img->CreatedAt));
    EXPECT_EQ(back->DataUrl, std::nullopt);        // nil, not the empty text of a new image
    EXPECT_EQ(back->PatientEmrId, std::nullopt);
    EXPECT_EQ(back->PatientGender, std::nullopt);
    EXPECT_EQ(back->Name, "");
    EXPECT_TRUE(Reports().empty());
}

TEST_F(UnsavedImgStore, ReadingRules) {
    const std::string patient = "<PatientId>a1b2c3d4-0000-4000-8000-00000000beef</PatientId>";
    struct Case {
        const char* name;
        std::string xml;
        std::function<void(const Img&)> check; // none: reading fails
    };
    const std::vector<Case> cases = {
        {"later member first: the earlier one is skipped",
         kRoot + "<Name>n</Name><DeviceName>late</DeviceName>" + patient + "</Img>",
         [](const Img& i) {
             // Members are expected in name order. Once Name has been read, DeviceName comes too
             // late and keeps its default, while PatientId sorts after Name and is still taken.
             EXPECT_EQ(i.Name, "n");
             EXPECT_EQ(i.DeviceName, Img().DeviceName);
             EXPECT_EQ(i.PatientId.ToString(), "a1b2c3d4-0000-4000-8000-00000000beef");
         }},
        {"missing members keep a new image's values",
         kRoot + "<Eye>OS</Eye><IsDirty>false</IsDirty></Img>",
         [](const Img& i) {
             EXPECT_FALSE(i.IsFAMarker);
             EXPECT_EQ(i.FATime(), "");
             EXPECT_EQ(i.FAInterval(), "");
             EXPECT_EQ(i.Eye, "OS");
             EXPECT_FALSE(i.IsDirty);
             // The record has no Id element, so this is the Id a new image gives itself.
             EXPECT_FALSE(i.Id.IsEmpty());
         }},
        {"empty GUID element", kRoot + "<DeviceId></DeviceId></Img>", nullptr},
        {"wrong root", "<Image xmlns=\"http://schemas.datacontract.org/2004/07/TalWinRT.Entities\"/>", nullptr},
        {"wrong namespace", "<Img xmlns=\"http://schemas.datacontract.org/2004/07/TalWinRT\"/>", nullptr},
        {"torn file", kRoot + "<CaptureDate>17", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folders.Working / "case.SER";
        WriteText(file, c.xml);
        // A null check marks a case whose reading must throw; "empty GUID element" and those after
        // it take the other branch.
        if (c.check) {
            c.check(*Read(file));
        } else {
            EXPECT_ANY_THROW(Read(file));
        }
    }
    // No file at all yields a null image, whereas a path to a file that does not exist throws.
    EXPECT_EQ(store->DeserializeImgAsync(nullptr), nullptr);
    EXPECT_ANY_THROW(Read(folders.Working / "absent.SER"));
}

TEST_F(UnsavedImgStore, ListsTheFirstThirtyAndCountsEveryEntry) {
    WriteRecords(45);
    // Must be set before the pass runs. Image 2 stands at index 1 of the list, which is where the
    // "Refresh" status is expected below.
    failingLoads.insert(NumberedImg(2)->Id);

    OffUi([&] { store->Load30UnsavedImgsAsync(); });
    const auto listed = store->UnsavedImgs()->Snapshot();
    ASSERT_EQ(listed.size(), 30u);
    EXPECT_EQ(listed.front()->Id, NumberedImg(1)->Id);
    EXPECT_EQ(listed.back()->Id, NumberedImg(30)->Id);
    EXPECT_EQ(listed[1]->Status(), "Refresh");
    for (const auto& img : listed) {
        if (img != listed[1]) {
            EXPECT_EQ(img->Status(), "");
        }
        EXPECT_FALSE(img->IsInProgress());
    }
    const auto loads = Loads();
    // The failed load of image 2 is among the 30: a failure neither drops the image from the list
    // nor stops the loads after it.
    ASSERT_EQ(loads.size(), 30u);
    EXPECT_FALSE(loads[0].Thumbnail);
    // The cap of 30 applies to the list only; all 45 files are counted.
    EXPECT_EQ(OffUi([&] { return store->CountUnsavedFiles(); }), 45);

    // A second pass starts from an empty list.
    OffUi([&] { store->Load30UnsavedImgsAsync(); });
    // Still 30, not 60, since the pass replaces what the first one listed.
    EXPECT_EQ(store->UnsavedImgs()->Size(), 30u);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(UnsavedImgStore, UnreadableEntriesAreSkippedLeftInPlaceAndReportedOnce) {
    WriteRecords(3);
    // A directory among the records is an entry that cannot be read as one.
    std::filesystem::create_directory(folders.Unsaved / "00000000-0000-0000-0000-000000000001-dir");
    WriteText(UnsavedFile(*NumberedImg(2)), kRoot + "<CaptureDate>17"); // torn

    OffUi([&] { store->HydrateUnsavedImgsAsync(); });
    OffUi([&] { store->Load30UnsavedImgsAsync(); });

    EXPECT_EQ(Ids(store->Imgs()), Numbered({1, 3}));
    EXPECT_EQ(Ids(store->UnsavedImgs()), Numbered({1, 3}));
    const auto logged = Reports();
    // Two bad entries met by two passes give two reports, not four: each pass gathers its failures
    // into a single entry that names both.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].Category, "Image");
    EXPECT_EQ(logged[0].Desc, "HydrateUnsavedImgs: deserializing and loading unsaved images");
    EXPECT_EQ(logged[1].Desc, "LoadUnsavedImgs: deserializing and loading unsaved images");
    for (const auto& r : logged) {
        EXPECT_NE(r.Exception.find("00000000-0000-0000-0000-000000000001-dir"), std::string::npos) << r.Exception;
        EXPECT_NE(r.Exception.find("00000000-0000-0000-0000-000000000002.SER"), std::string::npos) << r.Exception;
    }
    EXPECT_TRUE(std::filesystem::exists(UnsavedFile(*NumberedImg(2))));
    // Three record files, the torn one included, plus the directory.
    EXPECT_EQ(OffUi([&] { return store->CountUnsavedFiles(); }), 4);
}

// A hydrate overtaken by the gallery of another patient leaves that patient's list alone:
// its own hydrate then adds each unsaved image once.
TEST_F(UnsavedImgStore, AHydrateOvertakenByAnotherPatientsLoadIsDropped) {
    WriteRecords(3);
    auto first = std::make_shared<TalWinRT::Patient>();
    first->Id(Guid::NewGuid());
    auto second = std::make_shared<TalWinRT::Patient>();
    second->Id(Guid::NewGuid());
    store->CurrentPatient(first);
    TalWinRT::StorageMgrTestAccess::LoadImgs(*store, std::make_shared<TalWinRT::StorageMgr::ImgCollection>());
    // Held here because store->Imgs() refers to a different list once the second patient's load
    // lands.
    const auto firstList = store->Imgs();

    // Runs in the background so that this thread can turn the UI queue and stop partway through
    // the adds.
    auto hydrate = StorageTest::InBackgroundVoid([this] { store->HydrateUnsavedImgsAsync(); });
    // The UI may take more than one of its adds in one turn: at least one has landed.
    rt.Ui().RunUntil([&] { return firstList->Size() >= 1; });
    // The user opens the second patient and that load lands before the first hydrate ends.
    store->CurrentPatient(second);
    const auto secondList = std::make_shared<TalWinRT::StorageMgr::ImgCollection>(
        std::vector<std::shared_ptr<Img>>{NumberedImg(9)});
    TalWinRT::StorageMgrTestAccess::LoadImgs(*store, secondList);
    // The hydrate must finish before the check, or an add still on its way could reach the second
    // list unseen.
    rt.RunToCompletion(hydrate);
    EXPECT_EQ(Ids(secondList), Numbered({9})) << "the rest of the first hydrate went nowhere";

    OffUi([&] { store->HydrateUnsavedImgsAsync(); });
    // Image 9 was there already; 1, 2 and 3 follow once each, even though the first hydrate had
    // added at least one of them to the other list.
    EXPECT_EQ(Ids(store->Imgs()), Numbered({9, 1, 2, 3}));
}

TEST_F(UnsavedImgStore, IgnoredAndAngiographyMarkerRules) {
    // 1 ignored, 2 an angiography marker, 3 plain; 3 also selected and dirty in the gallery.
    WriteRecords(3, [](Img& img, int k) {
        img.ignored = (k == 1);
        img.IsFAMarker = (k == 2);
        img.IsInProgress(true);
        img.ModalityName = k == 3 ? "Fundus" : "OCT";
    });
    // Images 9 and 8 have no record files. They differ in IsDirty, and the hydrate drops the dirty
    // one from the selection.
    const auto selectedDirty = NumberedImg(9);
    const auto selectedClean = NumberedImg(8);
    selectedClean->IsDirty = false;
    store->SelectedImgs()->Append(selectedDirty);
    store->SelectedImgs()->Append(selectedClean);
    // "OCT" is known beforehand and image 2 brings it again, so the hydrate must add only
    // "Fundus".
    store->ImgTypes()->Append("OCT");

    OffUi([&] { store->HydrateUnsavedImgsAsync(); });
    // Hydrating leaves out the ignored image and keeps the marker; the listing below does the
    // reverse, with 1 and 3.
    EXPECT_EQ(Ids(store->Imgs()), Numbered({2, 3}));
    EXPECT_EQ(Ids(store->SelectedImgs()), Numbered({8}));
    EXPECT_EQ(store->ImgTypes()->Snapshot(), (std::vector<std::string>{"OCT", "Fundus"}));

    OffUi([&] { store->Load30UnsavedImgsAsync(); });
    const auto listed = store->UnsavedImgs()->Snapshot();
    EXPECT_EQ(Ids(store->UnsavedImgs()), Numbered({1, 3}));
    const auto loads = Loads();
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].Id, NumberedImg(1)->Id);
    EXPECT_EQ(loads[1].Id, NumberedImg(3)->Id);
    for (const auto& img : listed) EXPECT_FALSE(img->IsInProgress());
    EXPECT_EQ(OffUi([&] { return store->CountUnsavedFiles(); }), 3);
}

TEST_F(UnsavedImgStore, FailedWriteKeepsTheEarlierRecordAndSaysSo) {
    const auto img = NumberedImg(1);
    img->Name = "first";
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*img));
    const std::string earlier = TestKit::ReadFile(UnsavedFile(*img));

    img->Name = "second";
    // Throws after the new content is prepared but before it takes the record's name, the moment
    // at which the earlier record must survive.
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = [](const std::filesystem::path&) {
        throw std::runtime_error("disk pulled");
    };
    const bool written = store->SerializeUnsavedImgAsync(*img);
    // The hook is static and would break later writes in other tests, so it is cleared before
    // anything is checked.
    Platform::Storage::AtomicFile::BeforeRenameHookForTesting = nullptr;

    EXPECT_FALSE(written);
    EXPECT_EQ(TestKit::ReadFile(UnsavedFile(*img)), earlier);
    // The failed write leaves nothing behind that counts as a second entry.
    EXPECT_EQ(OffUi([&] { return store->CountUnsavedFiles(); }), 1);
    EXPECT_EQ(Reports(), (std::vector<ErrorLogEntry>{
                             {"FileSystem", "disk pulled", "SerializeUnsavedImgAsync: " + img->Id.ToString()}}));
}

TEST_F(UnsavedImgStore, DeletesNeverFailAndLogOnlyFailuresUnlessDebugging) {
    const auto kept = NumberedImg(1);
    const auto gone = NumberedImg(2);
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*kept));
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*gone));
    // Image 3 is never written, so each delete aimed at this name fails.
    const std::string missing = "00000000-0000-0000-0000-000000000003.SER";

    store->DeleteSerializedImgFileAsync(*gone);
    store->DeleteSerializedImgFileAsync(*NumberedImg(3));
    const StorageFile absent(folders.Uploading / missing);
    const auto cleared = NumberedImg(3);
    store->ClearSerializedImage(*cleared, absent);
    TalWinRT::StorageMgr::TryDeleteFileAsync(absent);

    EXPECT_FALSE(std::filesystem::exists(UnsavedFile(*gone)));
    // The image is marked clean even though its file could not be deleted.
    EXPECT_FALSE(cleared->IsDirty);
    const auto logged = Reports();
    // Three deletes met a missing file but only two are logged: TryDeleteFileAsync keeps its
    // failure to itself.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].Desc, "DeleteSerializedImgFileAsync: " + missing);
    EXPECT_EQ(logged[1].Desc, "UpsertImgAsync: upsert complete, deleting serialized image file " + missing);
    for (const auto& entry : logged) {
        EXPECT_EQ(entry.Category, "FileSystem");
        EXPECT_FALSE(entry.Exception.empty());
    }

    // With debug logging every write, delete and pass leaves one entry, empty on success.
    reports->Clear();
    App::aDebug = true;
    // The record of this image was deleted above, so it is written anew to give the next call a
    // file to delete.
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*gone));
    store->ClearSerializedImage(*gone, StorageFile(UnsavedFile(*gone)));
    TalWinRT::StorageMgr::TryDeleteFileAsync(StorageFile(UnsavedFile(*kept)));
    OffUi([&] { store->HydrateUnsavedImgsAsync(); });
    // The entries stand in order of description, not of call: the hydrate ran last yet comes
    // first. TryDeleteFileAsync adds none here either.
    EXPECT_EQ(Reports(), (std::vector<ErrorLogEntry>{
                             {"Image", "", "HydrateUnsavedImgs: deserializing and loading unsaved images"},
                             {"FileSystem", "", "SerializeUnsavedImgAsync: " + gone->Id.ToString()},
                             {"FileSystem", "",
                              "UpsertImgAsync: upsert complete, deleting serialized image file " +
                                  TalWinRT::StorageMgr::UnsavedImgFileName(*gone)}}));
    EXPECT_TRUE(std::filesystem::is_empty(folders.Unsaved));
}

} // namespace
