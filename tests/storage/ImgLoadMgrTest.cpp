/*
 * Drives ImgLoadMgr against a fake blob store on the local machine and checks the path from a URL
 * to a file in the inbox and on to a bitmap on an Img. The number and order of requests the store
 * saw is the main evidence: it shows when a cached file was used, a load skipped or an address
 * refused. Faults added to the store make downloads fail or hang at a chosen point. The later
 * tests cover the prefetch of frame series, where several downloads run at once and share a static
 * set of file names.
 */
#include "support/SourceTree.h"
#include "storage/ImgLoadMgr.h"

#include "fakes/FakeBlobStore.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/imaging/TiffDocument.h"
#include "storage/ImageCacheTestSupport.h"

#include <QBuffer>
#include <QImage>

#include <future>
#include <thread>

using namespace TalWinRT;
using namespace ImageCacheTest;
using ImagingFixtures::ReadBytes;
using ImagingFixtures::RunTool;
using Platform::Imaging::BitmapImage;
using TestKit::BlobFault;
using TestKit::BlobFaultKind;
using TestKit::FakeBlobStore;

namespace {

// The buffer writes straight into bytes, so the encoded file is complete there once save returns.
// The 90 is the quality setting, which matters for lossy formats such as jpeg.
std::string Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes.toStdString();
}

// Four bytes per pixel, all set to 180: a 200 by 100 page takes 80000 bytes. The width is widened
// to size_t first, so the product is not computed in 32 bits.
std::string Tiff(uint32_t width, uint32_t height) {
    Platform::Imaging::TiffDocument::Page page;
    page.Width = width;
    page.Height = height;
    page.Rgba.assign(size_t{width} * height * 4, 180);
    const auto bytes = Platform::Imaging::TiffDocument::EncodePage(page);
    return std::string(bytes.begin(), bytes.end());
}

class ImgLoadMgrTest : public ImageCacheFixture {
protected:
    // The decode hook is process-wide and would make decoding fail in later tests if it stayed.
    // The base version comes last because it removes the sinks and folders that running work may
    // still use.
    void TearDown() override {
        BitmapImage::SetDecodeHookForTesting({});
        store.Stop();
        ImageCacheFixture::TearDown();
    }

    // A fresh id for each image matters because the PNG made from a DICOM file is named after it
    // in the inbox.
    static Img NewImg(const std::string& fileType) {
        Img img;
        img.Id = Utils::GenerateSequentialUuid(Utils::SequentialGuidType::SequentialAtEnd);
        img.FileType = fileType;
        return img;
    }
    std::vector<std::string> RequestedPaths() {
        std::vector<std::string> paths;
        for (const auto& r : store.Requests()) paths.push_back(r.Path);
        return paths;
    }
    // Storing again under the same path replaces the content, and the returned URL is the one a
    // loader would be given.
    std::string Blob(const std::string& path, const std::string& bytes) {
        store.PutBlob(path, bytes);
        return store.ReadUrl(path);
    }

    FakeBlobStore store;
    // The 4 to 3 shape gives whole numbers at the decode widths: 120 rows at 160 wide and 768 at
    // 1024.
    const std::string jpeg = Encoded(ImagingFixtures::Quadrants(400, 300), "jpeg");
};

TEST_F(ImgLoadMgrTest, CacheFileNameOfAUrl) {
    // The name is what follows the last slash or backslash, cut at the question mark. With nothing
    // before the question mark the text stays whole, so ?sv=1 is its own name. A name of .. gives
    // nothing, since it would lead out of the cache folder. Each control character turns into one
    // underscore, so two of them give a__.png.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"https://blob.test/c/abc.png?sv=1&sig=x", "abc.png"},
        {"https://blob.test/c/abc.png", "abc.png"},
        {"C:\\imgs\\local.JPG", "local.JPG"},
        {"https://blob.test/c/?sv=1", "?sv=1"},
        {"https://blob.test/c/", ""},
        {"https://blob.test/c/..", ""},
        {"https://blob.test/c/..?sv=1", ""},
        {std::string("https://blob.test/c/a\x01\x1f.png"), "a__.png"},
        {"", ""},
        {std::nullopt, ""},
    };
    for (const auto& [url, name] : cases) {
        EXPECT_EQ(ImgLoadMgr::CacheFileNameOf(url), name) << url.value_or("(none)");
    }
    // A URL that names no file is neither fetched nor asked about.
    GoOffline();
    EXPECT_FALSE(ImgLoadMgr().EnsureLocalCacheFileAsync(store.BaseUrl() + "/c/..", true));
    EXPECT_FALSE(ImgLoadMgr().EnsureLocalCacheFileAsync("", true));
    // Being offline makes this check sharp: an attempt to download would have opened the
    // connection dialog.
    EXPECT_TRUE(dialogs->Shown().empty());
    EXPECT_EQ(store.RequestCount(), 0u);
}

TEST_F(ImgLoadMgrTest, ACachedFileIsNeverFetchedAgain) {
    const std::string url = Blob("/images/Abc.jpg", jpeg);
    ImgLoadMgr loader;
    auto first = loader.EnsureLocalCacheFileAsync(url, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Path(), inbox / "Abc.jpg");
    EXPECT_EQ(ReadBytes(first->Path()), std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
    ASSERT_EQ(store.RequestCount(), 1u);
    EXPECT_EQ(store.Requests()[0].Header("user-agent"),
              std::optional<std::string>("Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2; WOW64; Trident/6.0)"));

    // The blob changes while its URL stays the same. The cached file still wins, so new content
    // has to come under a new name to be seen.
    store.PutBlob("/images/Abc.jpg", "changed in the cloud");
    EXPECT_EQ(loader.EnsureLocalCacheFileAsync(url, true)->Path(), first->Path());
    // The lookup ignores case but returns the path with the name as it was stored.
    EXPECT_EQ(loader.TryGetCachedImageFileAsync("ABC.JPG")->Path(), first->Path());
    EXPECT_EQ(store.RequestCount(), 1u);
}

TEST_F(ImgLoadMgrTest, FailedDownloadsAreSilentAndLeaveNoFile) {
    // Large enough that a connection dropped in the middle of the body has already delivered part
    // of the data.
    store.PutBlob("/images/big.jpg", std::string(400000, 'j'));
    struct Case {
        const char* name;
        std::optional<BlobFaultKind> fault;
        std::string path;
    };
    const Case cases[] = {
        {"404", std::nullopt, "/images/none.jpg"},
        {"500", BlobFaultKind::Status500, "/images/big.jpg"},
        {"dropped mid-body", BlobFaultKind::DropMidBody, "/images/big.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault applies to one GET on any path, so it is used up by this case and does not
        // reach the next. The 404 case needs none, because its path was never stored.
        if (c.fault) store.AddFault({*c.fault, "GET", "", 1});
        Img img = NewImg("JPG");
        img.ThumbnailUrl = store.ReadUrl(c.path);
        ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(img, true);
        EXPECT_FALSE(img.ThumbnailBitmap());
        // The listing includes temporary files, so a partly written download would be noticed.
        EXPECT_TRUE(Entries(inbox).empty());
    }
    EXPECT_TRUE(errors->Entries().empty());
    EXPECT_TRUE(dialogs->Shown().empty());
}

TEST_F(ImgLoadMgrTest, AnAddressOutsideTheRuleIsNotFetchedAndABodyPastTheBoundLeavesNoFile) {
    const std::string url = Blob("/images/big.jpg", std::string(400000, 'j'));
    // Replaces the nine characters of the host. The changed address still leads to the same
    // running server, so a count of zero requests means it was refused and not that it could not
    // be reached.
    const auto replaced = [&](const std::string& with) {
        std::string changed = url;
        return changed.replace(changed.find("127.0.0.1"), 9, with);
    };
    // The expected request counts differ because an address is judged before anything is sent,
    // while the length of a body shows only after the request.
    struct Case {
        const char* name;
        std::string url;
        std::uint64_t bound;
        size_t requests;
    } cases[] = {
        {"a user in the address", replaced("user:pw@127.0.0.1"), ImgLoadMgr::MaxDownloadBytes.load(), 0},
        {"a body past the bound", url, 1000, 1},
    };
    // The bound is static and shared by all loaders, so the old value is kept and put back right
    // after each call.
    const auto bound = ImgLoadMgr::MaxDownloadBytes.load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.ClearRequests();
        ImgLoadMgr::MaxDownloadBytes = c.bound;
        EXPECT_FALSE(ImgLoadMgr().DownloadFromCloud(c.url, "big.jpg", true));
        ImgLoadMgr::MaxDownloadBytes = bound;
        EXPECT_EQ(store.RequestCount(), c.requests);
        EXPECT_TRUE(Entries(inbox).empty());
    }
    // The same URL and body succeed with the usual bound, so the two refusals above come from the
    // changed address and the lowered limit.
    EXPECT_TRUE(ImgLoadMgr().DownloadFromCloud(url, "big.jpg", true)) << "within the rule and the bound";
}

TEST_F(ImgLoadMgrTest, OfflineOneDialogThenNothing) {
    const std::string cachedUrl = Blob("/images/cached.jpg", jpeg);
    // Fills the cache while still online; this is the single request counted at the end.
    ASSERT_TRUE(ImgLoadMgr().EnsureLocalCacheFileAsync(cachedUrl, true));
    GoOffline();

    Img img = NewImg("JPG");
    img.ThumbnailUrl = cachedUrl;
    img.HdImgUrl = store.ReadUrl("/images/hd-not-cached.jpg");
    // The thumbnail comes from the cached file, so being offline neither hinders it nor opens a
    // dialog.
    ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(img, true);
    ASSERT_TRUE(img.ThumbnailBitmap());
    EXPECT_EQ(img.ThumbnailBitmap()->PixelWidth(), 160u);
    EXPECT_TRUE(dialogs->Shown().empty());

    // The answer has to be set before the call, because the load runs on this thread and the test
    // gets no turn while the dialog is open.
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::Click("OK"));
    ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(img, false);
    ASSERT_EQ(dialogs->Shown().size(), 1u);
    EXPECT_EQ(dialogs->Shown()[0].Title, "Internet Connection Lost");
    EXPECT_EQ(dialogs->Shown()[0].Content,
              "Internet connectivity appears to have been lost.  Please check your connection and try again");
    EXPECT_FALSE(img.HdBitmap());
    // The URL that could not be loaded is not recorded as the loaded one.
    EXPECT_EQ(img.LastLoadedHdSourceUrl(), std::optional<std::string>(""));

    // The prefetch asks nobody.
    ImgLoadMgr().PrefetchOctFrameSetAsync(
        std::make_shared<std::vector<std::string>>(std::vector<std::string>{store.ReadUrl("/oct/f0.png")}), 0, 4);
    // Still the one dialog from the HD load: the prefetch gives up quietly when offline.
    EXPECT_EQ(dialogs->Shown().size(), 1u);
    EXPECT_EQ(store.RequestCount(), 1u);
}

TEST_F(ImgLoadMgrTest, HdAndThumbnailDecodeAtTheirWidthsFromTheRightFile) {
    // The DICOM files are generated in scratch, so the inbox holds only what the loader puts
    // there.
    RunTool({"/usr/bin/python3", (TestKit::SourceDir() / "tests/fixtures/make_dicom_fixtures.py").string(), (scratch / "dicom").string()});
    const auto dicom = ReadBytes(scratch / "dicom" / "gray-1.dcm");
    struct Case {
        std::string fileType;
        std::string path;
        std::string bytes;
        int32_t sourceWidth, sourceHeight; // of the file behind the HD bitmap
        uint32_t thumbHeight, hdHeight;
    };
    // Heights follow from the fixed widths of 160 and 1024 and the shape of the source. The TIF of
    // 200 by 100 gives 80 and 512, and the DICOM of 64 by 48 gives 1024 * 48 / 64 = 768, so small
    // sources are enlarged. The thumbnail height of the DCM row is 0 because that case leaves the
    // loop before it is used.
    const Case cases[] = {
        {"JPG", "/images/photo.jpg", jpeg, 400, 300, 120, 768},
        {"TIF", "/images/scan.tif", Tiff(200, 100), 200, 100, 80, 512},
        {"DCM", "/images/study.dcm", std::string(dicom.begin(), dicom.end()), 64, 48, 0, 768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileType);
        Img img = NewImg(c.fileType);
        img.HdImgUrl = Blob(c.path, c.bytes);
        ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(img, false);
        ASSERT_TRUE(img.HdBitmap());
        EXPECT_EQ(img.HdBitmap()->PixelWidth(), 1024u);
        EXPECT_EQ(img.HdBitmap()->PixelHeight(), c.hdHeight);
        // The source size is kept apart from the bitmap's size, which is 1024 wide whatever the
        // file holds.
        EXPECT_EQ(img.HdSourcePixelWidth(), c.sourceWidth);
        EXPECT_EQ(img.HdSourcePixelHeight(), c.sourceHeight);
        EXPECT_EQ(img.LastLoadedHdSourceUrl(), img.HdImgUrl);
        if (c.fileType == "DCM") {
            EXPECT_TRUE(fs::exists(inbox / (img.Id.ToString() + ".PNG"))) << "shown from its rendition";
            continue;
        }
        // One file now serves both bitmaps, so the difference in size comes from the thumbnail
        // flag alone.
        img.ThumbnailUrl = img.HdImgUrl;
        ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(img, true);
        EXPECT_EQ(img.ThumbnailBitmap()->PixelWidth(), 160u);
        EXPECT_EQ(img.ThumbnailBitmap()->PixelHeight(), c.thumbHeight);
    }
    EXPECT_TRUE(Reports("Image").empty());
}

TEST_F(ImgLoadMgrTest, ARepeatedLoadOfTheSameUrlInOtherCaseIsSkipped) {
    // With debugging on, a load that really runs leaves a report, so a skipped one can be
    // recognised by its absence.
    App::aDebug = true;
    Img img = NewImg("JPG");
    img.HdImgUrl = Blob("/images/photo.jpg", jpeg);
    ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(img, false);
    const auto shown = img.HdBitmap();
    ASSERT_TRUE(shown);
    ASSERT_EQ(Reports("Image").size(), 1u) << "debug logging reports every load";
    EXPECT_EQ(Reports("Image")[0].Exception, "");
    EXPECT_EQ(Reports("Image")[0].Desc,
              "LoadBitmapWithDecryptionAndCacheingAsync: loading and decrypting bitmap for img " + img.Id.ToString());

    std::string upper = *img.HdImgUrl;
    // The cast to unsigned char is needed because toupper has no defined result for negative char
    // values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    img.HdImgUrl = upper;
    // With the cached file gone, a load that was not skipped would have to ask the store again and
    // the request count would rise.
    fs::remove(inbox / "photo.jpg");
    ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(img, false);
    // Compares the pointers: the image keeps the very bitmap it had, not an equal new one.
    EXPECT_EQ(img.HdBitmap(), shown);
    EXPECT_EQ(store.RequestCount(), 1u);
    EXPECT_EQ(Reports("Image").size(), 1u);
}

TEST_F(ImgLoadMgrTest, FrameModeLoadsTheCurrentFrame) {
    std::vector<std::string> frames;
    for (int i = 0; i < 3; ++i) {
        // The frames are 80, 90 and 100 pixels wide, so the source width reveals which one was
        // loaded.
        frames.push_back(Blob("/oct/frame" + std::to_string(i) + ".jpg", Encoded(ImagingFixtures::Quadrants(80 + i * 10, 60), "jpeg")));
    }
    Img img = NewImg("DCM"); // frame mode never goes through a rendition
    // The ordinary thumbnail URL is set to show that it is ignored once the image has frames; no
    // request for it may appear.
    img.ThumbnailUrl = Blob("/images/thumb.jpg", jpeg);
    img.FrameUrls(std::make_shared<std::vector<std::string>>(frames));
    // Index 7 lies past the three frames, and the last one, index 2, is used in its place.
    img.CurrentFrameIndex(7);
    for (bool thumbnail : {true, false}) {
        ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(img, thumbnail);
    }
    EXPECT_EQ(img.LastLoadedThumbnailSourceUrl(), frames[2]);
    EXPECT_EQ(img.LastLoadedHdSourceUrl(), frames[2]);
    EXPECT_EQ(img.HdSourcePixelWidth(), 100);
    // Two loads but one request: the thumbnail load puts the frame in the cache and the HD load
    // reads it from there.
    EXPECT_EQ(RequestedPaths(), std::vector<std::string>{"/oct/frame2.jpg"});
}

TEST_F(ImgLoadMgrTest, UndecodableFileGivesAnEmptyBitmapAndTheNextCallTriesAgain) {
    Img img = NewImg("JPG");
    img.ThumbnailUrl = Blob("/images/broken.jpg", "not an image at all");
    ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(img, true);
    ASSERT_TRUE(img.ThumbnailBitmap());
    // The image gets a bitmap object without pixels, so code that shows it has to look at its
    // height and not just at the pointer.
    EXPECT_EQ(img.ThumbnailBitmap()->PixelHeight(), 0u);
    EXPECT_EQ(img.LastLoadedThumbnailSourceUrl(), img.ThumbnailUrl);
    const auto reports = Reports("Image");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].Exception.empty());

    // Overwrites the cached file with a good picture. The URL was already recorded as loaded, so
    // the second call succeeds only because an empty bitmap does not count as a finished load.
    ImagingFixtures::WriteBytes(inbox / "broken.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
    ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(img, true);
    EXPECT_EQ(img.ThumbnailBitmap()->PixelWidth(), 160u);
}

TEST_F(ImgLoadMgrTest, RunningOutOfMemoryLeavesTheImageAsItWas) {
    Img img = NewImg("JPG");
    img.HdImgUrl = Blob("/images/photo.jpg", jpeg);
    ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(img, false);
    const auto shown = img.HdBitmap();
    const auto shownUrl = img.LastLoadedHdSourceUrl();

    // A different URL is needed here, or the load would be skipped before it reached the decoder.
    img.HdImgUrl = Blob("/images/other.jpg", jpeg);
    BitmapImage::SetDecodeHookForTesting([] { throw std::bad_alloc(); });
    // Lack of memory is passed on to the caller, unlike a file that cannot be decoded, which is
    // reported and yields an empty bitmap. The old bitmap and its URL must still belong together
    // afterwards.
    EXPECT_THROW(ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(img, false), std::bad_alloc);
    EXPECT_EQ(img.HdBitmap(), shown);
    EXPECT_EQ(img.LastLoadedHdSourceUrl(), shownUrl);
    EXPECT_TRUE(Reports("Image").empty());
}

TEST_F(ImgLoadMgrTest, TheCloudRenditionStandsInWhenNoneCanBeMade) {
    RunTool({"/usr/bin/python3", (TestKit::SourceDir() / "tests/fixtures/make_dicom_fixtures.py").string(), (scratch / "dicom").string()});
    // A DICOM file without pixels, so no PNG can be made from it locally.
    fs::copy_file(scratch / "dicom" / "no-pixels.dcm", inbox / "empty.dcm");
    const auto placeholder = ReadBytes(PlaceholderPath());
    const std::string placeholderBytes(placeholder.begin(), placeholder.end());
    const std::string real = Encoded(QImage(50, 40, QImage::Format_RGB32), "png");
    ImgLoadMgr loader;

    struct Case {
        const char* name;
        std::string cloud; // the cloud's rendition; "" for a local ImgUrl
        bool showsPlaceholder;
    };
    for (const Case& c : {Case{"real", real, false}, Case{"placeholder", placeholderBytes, true}}) {
        SCOPED_TRACE(c.name);
        Img img = NewImg("DCM");
        fs::path cached = inbox / (img.Id.ToString() + ".PNG");
        // The cache starts out with the placeholder under the image's own name. That must not be
        // taken as a final answer, and the cloud is asked for a better one.
        ImagingFixtures::WriteBytes(cached, placeholder);
        img.ImgUrl = Blob("/images/" + img.Id.ToString() + ".png", c.cloud);
        const auto shown = loader.GetPngVersion(Platform::Storage::StorageFile(inbox / "empty.dcm"), img);
        // Tells the two cases apart by what came from the cloud: a placeholder stored there is
        // returned too and still recognised as one.
        EXPECT_EQ(loader.IsPlaceholderPngAsync(shown), c.showsPlaceholder);
        // The two entries are empty.dcm and the one PNG of this image.
        EXPECT_EQ(Entries(inbox).size(), 2u) << "the download replaced the cached rendition";
        // Removed so that the next case again starts with empty.dcm alone.
        fs::remove(shown.Path());
    }

    // A local ImgUrl (not in the cloud yet) is never fetched.
    store.ClearRequests();
    Img local = NewImg("DCM");
    local.ImgUrl = (inbox / "somewhere.png").string();
    // No picture can be made, none is cached and the address is not in the cloud, so there is
    // nothing to return and the call throws.
    EXPECT_THROW(loader.GetPngVersion(Platform::Storage::StorageFile(inbox / "empty.dcm"), local), std::runtime_error);
    EXPECT_EQ(store.RequestCount(), 0u);
}

// ---- Prefetch

TEST_F(ImgLoadMgrTest, PrefetchOrderNearestFirst) {
    using Order = std::vector<size_t>;
    // Starts at the center and moves outward, the lower index first at equal distance, and goes on
    // alone on the side that still has frames: 6 frames around 2 give 2, 1, 3, 0, 4, 5. A center
    // outside the range is moved to the nearest end, so 9 becomes 4 and -3 becomes 0.
    const std::tuple<size_t, int32_t, Order> cases[] = {
        {5, 1, {1, 0, 2, 3, 4}}, {5, 9, {4, 3, 2, 1, 0}}, {5, -3, {0, 1, 2, 3, 4}},
        {6, 2, {2, 1, 3, 0, 4, 5}}, {1, 0, {0}}, {0, 0, {}},
    };
    for (const auto& [n, center, order] : cases) {
        EXPECT_EQ(ImgLoadMgr::PrefetchOrder(n, center), order) << n << " frames, center " << center;
    }
    // A limit of 0 or below fetches one frame at a time, so the requests come in that order.
    for (int32_t limit : {1, 0, -1}) {
        SCOPED_TRACE(limit);
        // The inbox is emptied for each limit, since frames cached in the round before would not
        // be requested again.
        fs::remove_all(inbox);
        fs::create_directory(inbox);
        store.ClearRequests();
        auto urls = std::make_shared<std::vector<std::string>>();
        // The content is not a picture, which does not matter here: a prefetch stores the file and
        // does not decode it.
        for (int i = 0; i < 5; ++i) urls->push_back(Blob("/oct/f" + std::to_string(i) + ".png", "frame"));
        ImgLoadMgr().PrefetchOctFrameSetAsync(urls, 1, limit);
        EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/oct/f1.png", "/oct/f0.png", "/oct/f2.png", "/oct/f3.png",
                                                               "/oct/f4.png"}));
        EXPECT_EQ(Entries(inbox).size(), 5u);
    }
    // A missing or empty list has to return without an exception.
    ImgLoadMgr().PrefetchOctFrameSetAsync(nullptr, 0, 4);
    ImgLoadMgr().PrefetchOctFrameSetAsync(std::make_shared<std::vector<std::string>>(), 0, 4);
}

TEST_F(ImgLoadMgrTest, PrefetchRunsUpToTheLimitAtOnceAndEmptiesItsSetOnFailure) {
    auto urls = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < 6; ++i) urls->push_back(Blob("/oct/f" + std::to_string(i) + ".png", "frame"));
    // The count of -1 keeps the fault in force for all six requests, so each one hangs until the
    // test lets it go.
    store.AddFault({BlobFaultKind::NoAnswer, "GET", "", -1});
    // The prefetch blocks until its last download ends, so it runs on another thread while this
    // one releases the held requests.
    auto run = std::async(std::launch::async, [&] { ImgLoadMgr().PrefetchOctFrameSetAsync(urls, 0, 4); });
    ASSERT_TRUE(store.WaitForHeld(4));
    // Six frames are wanted but only four are under way, which is the limit passed in; the set
    // names just the running ones.
    EXPECT_EQ(ImgLoadMgr::OctFramePrefetchFilesSnapshot().size(), 4u);
    // Every held download fails; the rest follow and fail the same way.
    while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        // Releasing once would not do: as the first four fail, the remaining two start and are
        // held in turn. The loop goes on until the prefetch itself is finished.
        store.ReleaseHeld();
        std::this_thread::yield();
    }
    // get would rethrow an exception from the other thread, so this also checks that failed
    // downloads do not escape the prefetch.
    run.get();
    EXPECT_EQ(store.RequestCount(), 6u);
    // A name left in the set after a failure would make later prefetches skip that frame as if it
    // were still downloading.
    EXPECT_TRUE(ImgLoadMgr::OctFramePrefetchFilesSnapshot().empty());
    EXPECT_TRUE(Entries(inbox).empty());
}

TEST_F(ImgLoadMgrTest, NamesDifferingInCaseOrQueryAreOneFrame) {
    const std::string url = Blob("/oct/Frame1.png", "frame");
    // Differs from the first URL in the case of the name and in its query, the two things that
    // must not make it another frame.
    const std::string sameName = store.ReadUrl("/oct/frame1.PNG") + "&extra=1";
    // Holds only the first request. That download fails when released, so the frame is not cached
    // yet and the next call has to fetch it.
    store.AddFault({BlobFaultKind::NoAnswer, "GET", "", 1});
    auto first = std::async(std::launch::async, [&] { ImgLoadMgr().PrefetchFrameAsync(url); });
    ASSERT_TRUE(store.WaitForHeld(1));
    // The set keeps the name in the spelling of the call that started the download.
    EXPECT_EQ(ImgLoadMgr::OctFramePrefetchFilesSnapshot(), std::vector<std::string>{"Frame1.png"});
    ImgLoadMgr().PrefetchFrameAsync(sameName); // skipped while the other downloads
    EXPECT_EQ(store.RequestCount(), 1u);
    store.ReleaseHeld();
    first.get();
    EXPECT_TRUE(ImgLoadMgr::OctFramePrefetchFilesSnapshot().empty());

    ImgLoadMgr().PrefetchFrameAsync(url);
    ASSERT_EQ(Entries(inbox), std::vector<std::string>{"Frame1.png"});
    ImgLoadMgr().PrefetchFrameAsync(sameName); // skipped once cached
    // The first request failed and the second filled the cache; the two calls with the other
    // spelling sent none.
    EXPECT_EQ(store.RequestCount(), 2u);
    EXPECT_TRUE(ImgLoadMgr::OctFramePrefetchFilesSnapshot().empty());

    // A fully cached series sends nothing.
    ImgLoadMgr().PrefetchOctFrameSetAsync(std::make_shared<std::vector<std::string>>(std::vector<std::string>{url, sameName}), 0, 4);
    EXPECT_EQ(store.RequestCount(), 2u);
}

} // namespace
