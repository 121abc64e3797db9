/*
 * Checks the image lists kept by StorageMgr, the lookup of cached files and the pass that loads
 * thumbnails. List contents are compared as shared pointers, so two objects with the same id still
 * count as different and the test can tell which one was kept. Loads are recorded, and can be made
 * to fail by image id, until the last test switches to the real loader and follows files from the
 * cache to decoded bitmaps. Passes that load bitmaps are run through OffUi, as the tests expect
 * them away from the UI thread.
 */
#include "ImgStoreTestSupport.h"

#include "platform/imaging/BitmapImage.h"

using TalWinRT::App;
using TalWinRT::ErrorLogEntry;
using TalWinRT::Img;
using TalWinRT::StorageMgr;

namespace {

class ImgLists : public StorageTest::ImgStoreFixture {
protected:
    // Sets the shown images directly through the test access class. The collection holds the same
    // objects the test holds, so status changes made by a pass are visible through the test's own
    // pointers.
    void ShowImgs(std::vector<std::shared_ptr<Img>> imgs) {
        TalWinRT::StorageMgrTestAccess::LoadImgs(*store, std::make_shared<StorageMgr::ImgCollection>(std::move(imgs)));
    }
};

TEST_F(ImgLists, AddsTellImagesApartByIdAndClearsEmpty) {
    using Add = void (StorageMgr::*)(const std::shared_ptr<Img>&);
    using List = std::shared_ptr<StorageMgr::ImgCollection> (StorageMgr::*)() const;
    // Pointers to members let one body check both lists, which have to follow the same rules.
    const std::vector<std::tuple<Add, List, void (StorageMgr::*)()>> lists = {
        {&StorageMgr::AddDirtyImg, &StorageMgr::DirtyImgs, &StorageMgr::ClearDirtyImgs},
        {&StorageMgr::AddPrintImg, &StorageMgr::PrintImgs, &StorageMgr::ClearPrintImgs},
    };
    for (const auto& [add, list, clear] : lists) {
        const auto first = NumberedImg(1);
        const auto sameId = NumberedImg(1);
        const auto second = NumberedImg(2);
        // Four adds leave two entries. The object sameId is dropped although it is a different
        // object, because its id is already listed; the second add of first is dropped as well,
        // and the order of first arrival stays.
        for (const auto& img : {first, sameId, first, second}) ((*store).*add)(img);
        EXPECT_EQ(((*store).*list)()->Snapshot(), (std::vector<std::shared_ptr<Img>>{first, second}));
        ((*store).*clear)();
        EXPECT_TRUE(((*store).*list)()->Empty());
    }
    store->SelectedImgs()->Append(NumberedImg(3));
    store->ClearSelectedImgs();
    EXPECT_TRUE(store->SelectedImgs()->Empty());
}

TEST_F(ImgLists, ImgTypeIsAddedOnceUnlessBlank) {
    for (const auto& name : std::vector<std::optional<std::string>>{"OCT", "OCT", "oct", "", "", " ", std::nullopt}) {
        store->AddImgType(name);
    }
    // Seven adds give six entries. The second OCT is dropped, while oct stays because names are
    // compared with case. The empty string is added both times, and a missing name is stored as
    // another empty string.
    EXPECT_EQ(store->ImgTypes()->Snapshot(), (std::vector<std::string>{"OCT", "oct", "", "", " ", ""}));
}

TEST_F(ImgLists, FundusImgsIsRebuiltFromImgsOnEveryRead) {
    EXPECT_EQ(store->FundusImgs(), nullptr); // no images loaded yet

    const auto fundus = NumberedImg(1, "fUnDuS");
    const auto oct = NumberedImg(2, "OCT");
    const auto posterior = NumberedImg(3, "posterior photography");
    const auto photo = NumberedImg(4, "Photography");
    const auto unnamed = NumberedImg(5);
    unnamed->ModalityName = std::nullopt;
    // Fundus and photography are matched without regard to case, and photography also as part of a
    // longer name. OCT and the image without a modality name are left out, so three of the five
    // remain.
    ShowImgs({fundus, oct, posterior, photo, unnamed});

    const auto read = store->FundusImgs();
    EXPECT_EQ(read->Snapshot(), (std::vector<std::shared_ptr<Img>>{fundus, posterior, photo}));
    store->Imgs()->RemoveAt(0);
    const auto again = store->FundusImgs();
    // The second read returns a new collection, so code that keeps the first one has to read again
    // to see changes.
    EXPECT_NE(again, read);
    EXPECT_EQ(again->Snapshot(), (std::vector<std::shared_ptr<Img>>{posterior, photo}));
    EXPECT_EQ(read->Size(), 3u); // an earlier read does not follow Imgs
}

TEST_F(ImgLists, LocalPathOfTheCachedFile) {
    // The file a.PNG differs in case from the a.png in the URLs below. The expected path carries
    // the name as it is on disk.
    for (const char* name : {"hd_a.pdf", "a.PNG", "hd_t.tif", "t.png", "hd_d.dcm", "d.png"}) {
        WriteText(folders.ImgInbox / name, "x");
    }
    struct Case {
        std::string fileType;
        std::string hdUrl;
        std::string pngUrl;
        bool usePng;
        std::string expected; // "" or the name in the cache
    };
    const std::string blob = "https://blob.test/c/";
    // PDF and DCM follow the usePng flag: true looks for the name from ImgUrl, false for the one
    // from HdImgUrl. TIF stays with the HD file even when the flag is set. The query is cut off
    // before the lookup, so hd_d.dcm?sv=2020&sig=x finds hd_d.dcm. A file not in the cache, an
    // empty URL and a URL ending in .. all give an empty path.
    const std::vector<Case> cases = {
        {"PDF", blob + "hd_a.pdf", blob + "a.png", true, "a.PNG"},
        {"PDF", blob + "hd_a.pdf", blob + "a.png", false, "hd_a.pdf"},
        {"DCM", blob + "hd_d.dcm?sv=2020&sig=x", blob + "d.png?sv=2020", true, "d.png"},
        {"DCM", blob + "hd_d.dcm?sv=2020&sig=x", blob + "d.png", false, "hd_d.dcm"},
        {"TIF", blob + "hd_t.tif", blob + "t.png", true, "hd_t.tif"},
        {"pdf", blob + "hd_a.pdf", blob + "a.png", true, "hd_a.pdf"}, // the type is compared exactly
        {"JPG", blob + "hd_missing.jpg", "", false, ""},
        {"JPG", "", "", false, ""},
        {"JPG", blob + "..", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileType + " " + c.hdUrl + (c.usePng ? " png" : ""));
        Img img;
        img.FileType = c.fileType;
        img.HdImgUrl = c.hdUrl;
        img.ImgUrl = c.pngUrl;
        const std::string path = store->GetLocalHDImgPathAsync(img, c.usePng);
        EXPECT_EQ(path, c.expected.empty() ? "" : (folders.ImgInbox / c.expected).string());
    }
    EXPECT_EQ(TestKit::ReadFile(folders.ImgInbox / "hd_missing.jpg"), ""); // nothing fetched
}

TEST_F(ImgLists, ThumbnailPassMarksOnlyTheImageWhoseLoadFailed) {
    const auto a = NumberedImg(1);
    const auto b = NumberedImg(2);
    const auto c = NumberedImg(3);
    // The failure is tied to the id of b, so the images before and after it show that one failed
    // load does not stop the pass.
    failingLoads.insert(b->Id);
    ShowImgs({a, b, c});
    std::vector<std::string> statuses;
    // Records each status as it is set, since the final value alone would not show that Loading...
    // came first. The handler captures b by reference, so the image does not hold a shared pointer
    // to itself.
    b->PropertyChanged.Add([&](const TalWinRT::INotifyPropertyChanged*, const std::string& n) {
        if (n == "Status") statuses.push_back(b->Status().value_or("(null)"));
    });

    OffUi([&] { store->GetThumbnailBitmapsAsync(); });

    // A successful load leaves the status empty; only the failed one keeps Refresh.
    EXPECT_EQ(a->Status(), "");
    EXPECT_EQ(b->Status(), "Refresh");
    EXPECT_EQ(c->Status(), "");
    EXPECT_EQ(statuses, (std::vector<std::string>{"Loading...", "Refresh"}));
    for (const auto& img : {a, b, c}) EXPECT_FALSE(img->IsInProgress());
    const auto loads = Loads();
    ASSERT_EQ(loads.size(), 3u);
    for (size_t i = 0; i < loads.size(); ++i) {
        // NumberedImg gives the same id for the same number, so a new object can serve as the
        // expected value. The loads have to come in list order.
        EXPECT_EQ(loads[i].Id, NumberedImg(static_cast<int>(i) + 1)->Id);
        EXPECT_TRUE(loads[i].Thumbnail);
        EXPECT_FALSE(loads[i].OnUiThread);
    }
    // A failed load shows in the image's status and is not sent to the error log.
    EXPECT_TRUE(Reports().empty());
}

TEST_F(ImgLists, EmptyThumbnailPassLogsOnlyWhileDebugging) {
    ShowImgs({});
    OffUi([&] { store->GetThumbnailBitmapsAsync(); });
    EXPECT_TRUE(Reports().empty());

    App::aDebug = true;
    OffUi([&] { store->GetThumbnailBitmapsAsync(); });
    // The entry is written even with no images to load, and its exception text is empty because it
    // is a trace and not an error.
    EXPECT_EQ(Reports(), (std::vector<ErrorLogEntry>{
                             {"Image", "", "GetThumbnailBitmapsAsync: downloading thumbnail bytes for images"}}));
}

} // namespace

namespace {

TEST_F(ImgLists, CachedFilesBecomeTheBitmapsOfListedAndShownImages) {
    TalWinRT::ImgPipelineSeams::SetBitmapLoader(nullptr); // the real image loader
    const auto png = std::filesystem::path(TALVANE_SOURCE_DIR) / "resources/Assets/PlaceholderImage.png";
    const auto img = NumberedImg(1);
    img->FileType = "PNG";
    img->HdImgUrl = (folders.ImgInbox / "hd_1.png").string(); // unsaved: a local path
    img->ThumbnailUrl = "https://blob.test/c/thumbnail_1.png?sig=x";
    // Both files are already in the inbox under the names the two addresses lead to:
    // thumbnail_1.png?sig=x is looked up as thumbnail_1.png. No download is therefore needed.
    std::filesystem::copy_file(png, folders.ImgInbox / "hd_1.png");
    std::filesystem::copy_file(png, folders.ImgInbox / "thumbnail_1.png");
    // The unsaved list is filled from stored records, so the record has to be written before the
    // list is loaded.
    ASSERT_TRUE(store->SerializeUnsavedImgAsync(*img));

    OffUi([&] { store->Load30UnsavedImgsAsync(); });
    ASSERT_EQ(store->UnsavedImgs()->Size(), 1u);
    const auto listed = store->UnsavedImgs()->GetAt(0);
    ASSERT_NE(listed->HdBitmap(), nullptr);
    // An undecodable file can still give a bitmap object, so a pointer check alone would not prove
    // that the image was decoded.
    EXPECT_GT(listed->HdBitmap()->PixelHeight(), 1u);
    EXPECT_EQ(listed->Status(), "");

    ShowImgs({listed});
    OffUi([&] { store->GetThumbnailBitmapsAsync(); });
    ASSERT_NE(listed->ThumbnailBitmap(), nullptr);
    EXPECT_GT(listed->ThumbnailBitmap()->PixelHeight(), 1u);
    EXPECT_EQ(listed->Status(), "");
    EXPECT_TRUE(Reports().empty());
}

} // namespace
