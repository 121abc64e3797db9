/*
 * Drives the gallery page's frame methods against a fake cloud, a fake blob store and a runtime
 * whose clock the tests move by hand. A test makes an image, loads its frame list with
 * EnsureOctFrameDataAsync and then steps or shows frames, checking the image's index, label,
 * bitmap and flags as well as the requests and log entries left behind. The loading flags on the
 * image are shared state between callers, so several tests set them by hand to play a second
 * caller. Where the picture itself does not matter, the mLoadOctBitmapAsync hook replaces the real
 * loader. That hook also lets a test hold a load back or make it fail at a chosen moment.
 */
#include "pages/gallery/GalleryOctFixture.h"

#include "platform/imaging/BitmapImage.h"

#include <chrono>
#include <future>
#include <thread>

// OCT frame data, showing and stepping frames, frame sync, and the DICOM identity of images.

namespace GalleryOctTest {
namespace {

using namespace std::chrono_literals;
using Platform::Xaml::VirtualKey;

class GalleryOctFramesTest : public GalleryOctFixture {};

// The start index is the frame count halved and rounded down: 7 gives 3, 3 gives 1, 2 gives 1. A
// dirty image or a photo is turned away before a request goes out. A single frame is found out
// only by asking, so it costs one request and still answers false.
TEST_F(GalleryOctFramesTest, FrameDataLoadsOnceAndStartsAtTheMiddleFrame) {
    struct Case {
        const char* name;
        int frames;
        const char* fileType;
        bool dirty;
        bool expected;
        int32_t index;
        size_t requests; // of the frame list
    };
    const std::vector<Case> cases = {
        {"seven frames", 7, "DCM", false, true, 3, 1},
        {"two frames: the second", 2, "DCM", false, true, 1, 1},
        {"lower-case file type", 3, "dcm", false, true, 1, 1},
        {"one frame", 1, "DCM", false, false, 0, 1},
        {"dirty", 7, "DCM", true, false, 0, 0},
        {"a photo", 7, "JPG", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = Oct("oct-od", "OD", c.frames);
        img->FileType = std::string(c.fileType);
        img->IsDirty = c.dirty;
        EXPECT_EQ(Run(page->EnsureOctFrameDataAsync(img)), c.expected);
        EXPECT_EQ(img->CurrentFrameIndex(), c.index);
        // Counted per image, so requests made by earlier cases do not add up here.
        EXPECT_EQ(RequestsFor("/image/allframes", *img), c.requests);
        EXPECT_EQ(RequestsFor("/image/dicomtags", *img), c.requests);
        if (c.requests) {
            EXPECT_TRUE(img->IsOctDataLoaded());
            EXPECT_GE(img->TotalPages(), c.frames);
            ASSERT_TRUE(img->OctFrames());
            // The record count is 7 in the loaded cases whatever c.frames says, so it must not be
            // taken for the number of frames that can be shown.
            EXPECT_EQ(img->OctFrames()->size(), 7u) << "the frame records come with the list";
            // The label counts from 1 while the index counts from 0: index 3 of 7 reads "Frame
            // 4/7". A single frame has an empty label.
            EXPECT_EQ(img->CurrentFrameLabel(), c.frames > 1 ? "Frame " + std::to_string(c.index + 1) + "/" +
                                                                   std::to_string(c.frames)
                                                             : "");
        }
        // Asked again: answered from the record.
        EXPECT_EQ(Run(page->EnsureOctFrameDataAsync(img)), c.expected);
        // This holds for the one-frame case too: its false answer is remembered and does not lead
        // to a second request.
        EXPECT_EQ(RequestsFor("/image/allframes", *img), c.requests);
    }
}

TEST_F(GalleryOctFramesTest, AFailedFrameListIsLoggedAndAskedForAgain) {
    auto img = Oct("oct-od", "OD", 7);
    // The fault hits the first request only, which lets the second call below succeed without
    // clearing it.
    cloud.InjectFault("GET", "/image/allframes", TestKit::CloudFault::WithStatus(500, {}, 1));
    EXPECT_FALSE(Run(page->EnsureOctFrameDataAsync(img)));
    EXPECT_FALSE(img->IsOctDataLoaded());
    // The flag must drop on failure as well. Left up, it would make the next call wait as if
    // another caller were still loading.
    EXPECT_FALSE(img->IsOctDataLoading());
    // Comparing the whole list also proves that the failure is logged once and that nothing else
    // is logged.
    EXPECT_EQ(ErrorDescriptions(),
              std::vector<std::string>{"EnsureOctFrameDataAsync: failed loading OCT frame URLs for " + img->Id.ToString()});

    EXPECT_TRUE(Run(page->EnsureOctFrameDataAsync(img)));
    // One failed request and one retry. The total is checked before the second image adds its own.
    EXPECT_EQ(Requests("/image/allframes"), 2u);

    // Frame records that fail to load leave the frames usable.
    auto other = Oct("oct-od-b", "OD", 3);
    cloud.InjectFault("GET", "/image/dicomtags", TestKit::CloudFault::WithStatus(500, {}, 1));
    EXPECT_TRUE(Run(page->EnsureOctFrameDataAsync(other)));
    EXPECT_TRUE(other->IsOctDataLoaded());
    // Loaded does not imply that records exist: code that reads OctFrames() has to check for null
    // even when IsOctDataLoaded() is true.
    EXPECT_FALSE(other->OctFrames());
    // Only the newest entry is compared, since the failure from the first half of the test is
    // still in the log.
    EXPECT_EQ(ErrorDescriptions().back(), "EnsureOctFrameDataAsync: failed loading OCT DICOM tags for " + other->Id.ToString());
}

TEST_F(GalleryOctFramesTest, ALoadUnderWayIsWaitedForUpToTwoAndAHalfSeconds) {
    auto img = Oct("oct-od", "OD", 7);
    // Another caller's load that ends after a second: its answer is taken, nothing is asked.
    img->IsOctDataLoading(true);
    // The call finds the loading flag up and waits instead of sending a request. Time passes only
    // through rt, so the test does not really sleep.
    auto waiting = page->EnsureOctFrameDataAsync(img);
    rt.AdvanceBy(1s);
    EXPECT_FALSE(waiting.IsDone());
    // Two urls are enough for a true answer; a list of one frame would give false.
    img->FrameUrls(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b"}));
    img->IsOctDataLoading(false);
    EXPECT_TRUE(rt.RunToCompletion(waiting));
    EXPECT_EQ(Requests("/image/allframes"), 0u);

    // One that never ends: after 2.5 s the caller loads for itself.
    auto stuck = Oct("oct-od-b", "OD", 3);
    stuck->IsOctDataLoading(true);
    auto own = page->EnsureOctFrameDataAsync(stuck);
    // Stops 100 ms short of the limit, so the zero below shows that the caller is still waiting;
    // running to completion then passes the limit.
    rt.AdvanceBy(2400ms);
    EXPECT_EQ(Requests("/image/allframes"), 0u);
    EXPECT_TRUE(rt.RunToCompletion(own));
    EXPECT_EQ(Requests("/image/allframes"), 1u);
    // The flag was raised by a load that never ended, so the caller that takes over has to lower
    // it.
    EXPECT_FALSE(stuck->IsOctDataLoading());
}

TEST_F(GalleryOctFramesTest, SteppingShowsClampedFramesFromTheCache) {
    auto img = Oct("oct-od", "OD", 7);
    page->mSelectedImgs->Append(img);
    ASSERT_TRUE(Run(page->EnsureOctFrameDataAsync(img)));
    ASSERT_EQ(img->CurrentFrameIndex(), 3);

    // A step takes a difference, here 3 + 1 = 4, whereas TryDisplayFrameAsync further down takes
    // an absolute index. True means that another frame is now shown.
    EXPECT_TRUE(Run(page->TryStepFrameAsync(img, 1, nullptr)));
    EXPECT_EQ(img->CurrentFrameIndex(), 4);
    ASSERT_TRUE(img->HdBitmap());
    EXPECT_GT(img->HdBitmap()->PixelHeight(), 1u);
    EXPECT_EQ(img->HdSourcePixelWidth(), 64);
    // Ties the bitmap to the index: the picture must come from the url at position 4, not just
    // from some frame.
    EXPECT_EQ(img->LastLoadedHdSourceUrl(), (*img->FrameUrls())[4]);
    EXPECT_EQ(img->CurrentFrameLabel(), "Frame 5/7");
    EXPECT_FALSE(img->IsInProgress());

    // Beyond the last frame: the last one; at an end, nothing is loaded again.
    EXPECT_TRUE(Run(page->TryDisplayFrameAsync(img, 100, nullptr, true, true)));
    EXPECT_EQ(img->CurrentFrameIndex(), 6);
    const size_t fetched = blobs.RequestCount();
    // 6 + 1 is clamped back to 6, which is already shown, so the answer is false. An absolute -5
    // from frame 6 is clamped to 0, a real move, and gives true.
    EXPECT_FALSE(Run(page->TryStepFrameAsync(img, 1, nullptr)));
    EXPECT_TRUE(Run(page->TryDisplayFrameAsync(img, -5, nullptr, true, true)));
    EXPECT_EQ(img->CurrentFrameIndex(), 0);
    EXPECT_FALSE(Run(page->TryStepFrameAsync(img, -1, nullptr)));
    EXPECT_FALSE(Run(page->TryStepFrameAsync(img, 0, nullptr)));
    EXPECT_EQ(img->CurrentFrameIndex(), 0);
    // The prefetch had fetched every frame, so showing frame 0 fetched nothing new.
    EXPECT_EQ(blobs.RequestCount(), fetched);
    EXPECT_TRUE(img->HasPrefetchedOctFrameSet());

    // A single-frame image never steps, and the wheel zooms it.
    auto single = Oct("oct-od-b", "OD", 1);
    EXPECT_FALSE(Run(page->TryStepFrameAsync(single, 1, nullptr)));
    EXPECT_FALSE(Run(page->CanUseOctFrameWheelNavigationAsync(single)));
    EXPECT_TRUE(Run(page->CanUseOctFrameWheelNavigationAsync(img)));
    // A null image is a valid argument and gives false.
    EXPECT_FALSE(Run(page->CanUseOctFrameWheelNavigationAsync(nullptr)));
}

TEST_F(GalleryOctFramesTest, AFrameThatDoesNotLoadKeepsTheShownFramesIndex) {
    auto img = Oct("oct-od", "OD", 7);
    ASSERT_TRUE(Run(page->EnsureOctFrameDataAsync(img)));
    ASSERT_TRUE(Run(page->TryStepFrameAsync(img, 1, nullptr)));
    // The bitmap of frame 4, kept so that the second half can check that this same object is still
    // there after a failure.
    const auto shown = img->HdBitmap();

    // A picture that does not decode: the loader logs it, the frame is not shown.
    const std::string broken = "/frames/broken.png";
    blobs.PutBlob(broken, "not a picture");
    // The list is shared and const, so a changed copy is put in its place rather than editing it.
    auto urls = *img->FrameUrls();
    urls[5] = blobs.ReadUrl(broken);
    img->FrameUrls(std::make_shared<const std::vector<std::string>>(urls));
    // Fixes the starting point after the list was swapped: the step goes from 4 to 5, the broken
    // url.
    img->CurrentFrameIndex(4);
    EXPECT_FALSE(Run(page->TryStepFrameAsync(img, 1, nullptr)));
    EXPECT_EQ(img->CurrentFrameIndex(), 4);
    EXPECT_FALSE(img->IsInProgress());

    // A load that throws: the old bitmap stays, and so does its index (not the target's).
    img->HdBitmap(shown);
    // The co_return is not reached, but it makes the lambda a coroutine. The exception is then
    // kept in the task and comes out where the page awaits it; without it the call itself would
    // throw.
    page->mLoadOctBitmapAsync = [](ImgPtr, bool) -> UiTask<> { throw std::runtime_error("disk gone"); co_return; };
    EXPECT_FALSE(Run(page->TryStepFrameAsync(img, -1, nullptr)));
    EXPECT_EQ(img->CurrentFrameIndex(), 4);
    EXPECT_EQ(img->CurrentFrameLabel(), "Frame 5/7");
    EXPECT_EQ(img->HdBitmap(), shown);
    EXPECT_FALSE(img->IsInProgress());
    const auto descriptions = ErrorDescriptions();
    ASSERT_FALSE(descriptions.empty());
    // The log names the frame that was wanted, 4 - 1 = 3, while the image stays on index 4.
    EXPECT_EQ(descriptions.back(), "TryStepFrameAsync: failed loading OCT frame 3 for " + img->Id.ToString());
    EXPECT_EQ(errors->Entries().back().Exception, "disk gone");
    EXPECT_EQ(errors->Entries().back().Category, "Image");
}

// Starting at 3, the first step aims at 4 and is held, and the second aims at 5. Whichever way the
// first one ends, frame 5 must stay.
TEST_F(GalleryOctFramesTest, OverlappingStepsShowTheNewestFrameWhateverEndsLast) {
    // The first step's frame is held back; a second step is taken meanwhile; the first
    // ends last, with a picture or with a failure.
    struct Case {
        const char* name;
        bool heldByTheStore; // the real loader against a blob store that holds frame 4
        bool lateFailure;
    };
    const Case cases[] = {
        {"held frame fails late", true, true},
        {"held frame arrives late", false, false},
        {"held frame throws late", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = Oct("oct-od", "OD", 7);
        ASSERT_TRUE(Run(page->EnsureOctFrameDataAsync(img)));
        ASSERT_EQ(img->CurrentFrameIndex(), 3);
        const auto urls = *img->FrameUrls();
        std::promise<void> release;
        // A shared future can be copied into the background job, and setting the promise once lets
        // that job go on.
        std::shared_future<void> released = release.get_future().share();
        bool heldStarted = false;
        if (c.heldByTheStore) {
            page->mLoadOctBitmapAsync = nullptr;
            // Holds the request for frame 4, the target of the first step; frame 5 is answered as
            // usual.
            blobs.AddFault({TestKit::BlobFaultKind::NoAnswer, "GET", "-4.png", 1});
        } else {
            // The coroutine reads its captures through the closure stored in the hook, and most of
            // them refer to locals of this loop pass. The hook must not be replaced while a load
            // is suspended, nor called after the pass; the held step is therefore finished below
            // before the next case begins.
            page->mLoadOctBitmapAsync = [&, late = c.lateFailure](ImgPtr target, bool) -> UiTask<> {
                // Read before the wait. The loader sees the index it has to load, 4, although the
                // image itself reads 3 while the load is held.
                const int32_t index = target->CurrentFrameIndex();
                if (index == 4) {
                    heldStarted = true;
                    // A named awaiter: GCC 12 destroys a temporary's copy of released twice.
                    auto wait = Platform::Runtime::Background([released] { released.wait(); });
                    co_await wait;
                    if (late) throw std::runtime_error("frame store gone");
                }
                // The late load still delivers its picture here, so the page has to keep it from
                // replacing frame 5.
                target->HdBitmap(FrameBitmap());
                target->LastLoadedHdSourceUrl(urls[static_cast<size_t>(index)]);
            };
        }
        auto first = page->TryStepFrameAsync(img, 1, nullptr);
        // Real time, not the runtime's clock, because the held load waits outside the runtime's
        // control. The limit only keeps a broken test from hanging.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!(c.heldByTheStore ? blobs.WaitForHeld(1, 20ms) : heldStarted) &&
               std::chrono::steady_clock::now() < deadline) {
            rt.RunUntilIdle();
            if (!c.heldByTheStore) std::this_thread::yield();
        }
        // Without a load that is really held, the two steps would not overlap and the checks below
        // would prove nothing.
        ASSERT_TRUE(c.heldByTheStore ? blobs.HeldCount() == 1 : heldStarted);
        EXPECT_TRUE(img->IsInProgress());
        EXPECT_EQ(img->CurrentFrameIndex(), 3) << "the frame on screen until another is there";

        // The second step goes on from the frame under way.
        auto second = page->TryStepFrameAsync(img, 1, nullptr);
        EXPECT_TRUE(rt.RunToCompletion(second));
        // Counted from the frame being loaded, 4 + 1 = 5. Counting from the frame on screen would
        // give 3 + 1 = 4.
        EXPECT_EQ(img->CurrentFrameIndex(), 5);
        EXPECT_EQ(img->LastLoadedHdSourceUrl(), urls[5]);
        // The newest step ends the progress state even though the older load is still held.
        EXPECT_FALSE(img->IsInProgress());

        if (c.heldByTheStore) {
            blobs.ReleaseHeld();
        } else {
            release.set_value();
        }
        // The overtaken step reports false even when its picture arrived, because its frame is not
        // the one shown.
        EXPECT_FALSE(rt.RunToCompletion(first));
        Settle();
        EXPECT_EQ(img->CurrentFrameIndex(), 5);
        EXPECT_EQ(img->CurrentFrameLabel(), "Frame 6/7");
        EXPECT_EQ(img->LastLoadedHdSourceUrl(), urls[5]);
        EXPECT_FALSE(img->IsInProgress());
        blobs.ClearFaults();
    }
}

TEST_F(GalleryOctFramesTest, SliderKeysAndButtonsStepTheViewersImage) {
    auto img = Oct("oct-od", "OD", 7);
    ASSERT_TRUE(Run(page->EnsureOctFrameDataAsync(img)));
    // Records the index of each load in the order the loads start, for the comparison at the end.
    std::vector<int32_t> loads;
    page->mLoadOctBitmapAsync = [&loads](ImgPtr target, bool) -> UiTask<> {
        loads.push_back(target->CurrentFrameIndex());
        target->HdBitmap(FrameBitmap());
        co_return;
    };

    Platform::Xaml::Slider slider;
    slider.DataContext(std::any(img));
    // Halves round to the even neighbour: 3.5 gives 4 but 2.5 gives 2. Other values go to the
    // nearest frame, so 5.4 gives 5 and 5.6 gives 6.
    const std::vector<std::pair<double, int32_t>> slides = {{3.5, 4}, {2.5, 2}, {5.4, 5}, {5.6, 6}};
    for (const auto& [value, index] : slides) {
        page->OctFrameSlider_ValueChanged(slider, value);
        // The handler returns nothing to wait for, so the test lets the runtime finish the load it
        // started.
        Settle();
        EXPECT_EQ(img->CurrentFrameIndex(), index) << value;
    }
    // A frame load under way: the slider moves freely.
    img->IsInProgress(true);
    page->OctFrameSlider_ValueChanged(slider, 1);
    Settle();
    EXPECT_EQ(img->CurrentFrameIndex(), 6);
    img->IsInProgress(false);

    Platform::Xaml::ScrollViewer viewer;
    viewer.DataContext(std::any(img));
    struct Key {
        VirtualKey key;
        GalleryGridPage::ViewModes mode;
        int32_t index;
        bool handled;
    };
    // Continues from frame 6, where the slider ended: Left gives 5, Up 4, PageDown 5. Home is not
    // a frame key, and Right does nothing in GridZoom; both stay unhandled.
    const std::vector<Key> keys = {
        {VirtualKey::Left, GalleryGridPage::ViewModes::ImageZoom, 5, true},
        {VirtualKey::Up, GalleryGridPage::ViewModes::ImageZoom, 4, true},
        {static_cast<VirtualKey>(34), GalleryGridPage::ViewModes::ImageZoom, 5, true}, // PageDown
        {static_cast<VirtualKey>(36), GalleryGridPage::ViewModes::ImageZoom, 5, false}, // Home
        {VirtualKey::Right, GalleryGridPage::ViewModes::GridZoom, 5, false},
    };
    for (const auto& k : keys) {
        page->mViewMode = k.mode;
        Platform::Xaml::KeyRoutedEventArgs e;
        e.Key = k.key;
        Run(page->GalleryImgScv_KeyDown(viewer, e));
        EXPECT_EQ(img->CurrentFrameIndex(), k.index) << static_cast<int>(k.key);
        EXPECT_EQ(e.Handled, k.handled) << static_cast<int>(k.key);
    }

    Platform::Xaml::Button next;
    next.DataContext(std::any(img));
    Run(page->btnNextFrame_Click(next));
    EXPECT_EQ(img->CurrentFrameIndex(), 6);
    // The click also makes the button's image the selected one.
    EXPECT_EQ(page->mSelectedImg, img);
    Run(page->btnNextFrame_Click(next));
    EXPECT_EQ(img->CurrentFrameIndex(), 6);
    Run(page->btnPreviousFrame_Click(next));
    EXPECT_EQ(img->CurrentFrameIndex(), 5);
    // Each step that moves loads its frame, after starting the load of the next frame in its
    // direction; a step onto that frame takes it without loading it again (6 by the slider,
    // 4 by Up, 6 by the button), and a step that goes nowhere loads nothing.
    const std::vector<int32_t> expected = {5, 4, 1, 2, 6, 5, /* 6 ready */ 4, 5, /* 4 ready */ 3, 6, 5,
                                           /* 6 ready */ 4, 5};
    // Traced from frame 3: the slider to 4 loads 5, 4; to 2 loads 1, 2; to 5 loads 6, 5; to 6
    // loads nothing. Left loads 4, 5; Up loads only 3; PageDown loads 6, 5. Next loads nothing,
    // twice, and Previous loads 4, 5. Frame 5 is loaded again each time it is not the neighbour
    // made ready by the step before.
    EXPECT_EQ(loads, expected);
}

TEST_F(GalleryOctFramesTest, WithSyncOnEveryOtherOpenSeriesWithEnoughFramesFollows) {
    auto source = Oct("oct-od", "OD", 7);
    auto follower = Oct("oct-od", "OD", 7);
    auto shortSeries = Oct("oct-od-b", "OD", 3);
    auto busy = Oct("oct-od", "OD", 7);
    auto photo = Jpeg("OD");
    // The order of appending is the order in which the followers are listed below.
    for (const auto& img : {source, follower, shortSeries, busy, photo}) page->mSelectedImgs->Append(img);
    for (const auto& img : {source, follower, shortSeries, busy}) ASSERT_TRUE(Run(page->EnsureOctFrameDataAsync(img)));
    page->mLoadOctBitmapAsync = [](ImgPtr target, bool) -> UiTask<> {
        target->HdBitmap(FrameBitmap());
        co_return;
    };
    // Raised by hand and left up, so this series counts as loading for the rest of the test.
    busy->IsInProgress(true);

    // Sync off: only the stepped series moves.
    EXPECT_TRUE(Run(page->TryStepFrameAsync(source, 1, nullptr)));
    EXPECT_EQ(follower->CurrentFrameIndex(), 3);

    page->mIsSyncEnabled = true;
    EXPECT_TRUE(Run(page->TryStepFrameAsync(source, 1, nullptr)));
    EXPECT_EQ(source->CurrentFrameIndex(), 5);
    // Followers take the source's index, not its step: this one jumps from 3 to 5.
    EXPECT_EQ(follower->CurrentFrameIndex(), 5);
    EXPECT_EQ(shortSeries->CurrentFrameIndex(), 1) << "too few frames: not clamped, left alone";
    EXPECT_EQ(busy->CurrentFrameIndex(), 3) << "loading a frame: not a follower";
    // The flag that marks a running synchronization must be down again once the step has ended.
    EXPECT_FALSE(page->mIsSynchronizingFrameSelection);

    // The followers list itself.
    const auto followers = page->EnumerateSynchronizedFrameImgs(source);
    // The list leaves out the source and the busy series only. The short series and the photo are
    // in it, so whether a member has the wanted frame is decided later, when the index is applied.
    EXPECT_EQ(followers, (std::vector<ImgPtr>{follower, shortSeries, photo}));
    page->mIsSyncEnabled = false;
    EXPECT_TRUE(page->EnumerateSynchronizedFrameImgs(source).empty());
}

TEST_F(GalleryOctFramesTest, DicomIdentityIsFetchedOnceForSavedDicomImages) {
    auto fundus = Dicom("fundus-od", "OD");
    Run(page->EnsureDicomIdentityAsync(fundus));
    EXPECT_TRUE(fundus->IsDicomIdentityLoaded());
    EXPECT_FALSE(fundus->IsDicomIdentityLoading());
    EXPECT_EQ(fundus->DicomRows(), 96);
    EXPECT_EQ(fundus->DicomColumns(), 128);
    EXPECT_FALSE(fundus->DicomSopInstanceUid()->empty());
    EXPECT_FALSE(fundus->DicomStudyInstanceUid()->empty());
    Run(page->EnsureDicomIdentityAsync(fundus));
    // The count covers all images in this test, so the checks below compare against running
    // totals.
    EXPECT_EQ(Requests("/image/dicomtags"), 1u);

    // A photo, an unsaved image: nothing is asked.
    auto photo = Jpeg("OD");
    auto unsaved = Dicom("fundus-od", "OD");
    unsaved->IsDirty = true;
    Run(page->EnsureDicomIdentityAsync(photo));
    Run(page->EnsureDicomIdentityAsync(unsaved));
    Run(page->EnsureDicomIdentityAsync(nullptr));
    EXPECT_EQ(Requests("/image/dicomtags"), 1u);
    EXPECT_FALSE(unsaved->IsDicomIdentityLoaded());

    // No tags in the cloud: empty identity, loaded, not asked again.
    auto untagged = Dicom("no-such-fixture", "OD");
    Run(page->EnsureDicomIdentityAsync(untagged));
    Run(page->EnsureDicomIdentityAsync(untagged));
    EXPECT_EQ(Requests("/image/dicomtags"), 2u);
    // Loaded means that the question was answered, not that there is a UID: callers must expect an
    // empty one and 0 rows.
    EXPECT_TRUE(untagged->IsDicomIdentityLoaded());
    EXPECT_EQ(untagged->DicomSopInstanceUid(), "");
    EXPECT_EQ(untagged->DicomRows(), 0);

    // A failure is logged and tried again next time.
    auto failing = Dicom("fundus-od-2", "OD");
    cloud.InjectFault("GET", "/image/dicomtags", TestKit::CloudFault::WithStatus(500, {}, 1));
    Run(page->EnsureDicomIdentityAsync(failing));
    // Unlike missing tags, a failed request leaves the image not loaded, and that is what lets the
    // next call ask again.
    EXPECT_FALSE(failing->IsDicomIdentityLoaded());
    EXPECT_EQ(ErrorDescriptions(),
              std::vector<std::string>{"EnsureDicomIdentityAsync: failed loading DICOM identity for " + failing->Id.ToString()});
    Run(page->EnsureDicomIdentityAsync(failing));
    EXPECT_TRUE(failing->IsDicomIdentityLoaded());

    // A fetch under way that does not end within 2 s: the second caller returns without data.
    auto slow = Dicom("fundus-od", "OD");
    // Nobody lowers this flag, so the call below can end only through its time limit.
    slow->IsDicomIdentityLoading(true);
    const size_t before = Requests("/image/dicomtags");
    auto waiting = page->EnsureDicomIdentityAsync(slow);
    rt.AdvanceBy(1900ms);
    EXPECT_FALSE(waiting.IsDone());
    // 1900 + 200 = 2100 ms, just past the limit.
    rt.AdvanceBy(200ms);
    rt.RunToCompletion(waiting);
    EXPECT_FALSE(slow->IsDicomIdentityLoaded());
    // In contrast to the frame list, where a caller loads for itself after waiting, this one gives
    // up without a request of its own.
    EXPECT_EQ(Requests("/image/dicomtags"), before);
}

} // namespace
} // namespace GalleryOctTest
