/*
 * Fetches the frame list and DICOM tags of OCT images, puts single frames into their viewers and
 * turns a click on a reference image into a jump to a matching frame. Buttons, slider, keys,
 * clicks and followers all end in TryDisplayFrameAsync, which makes sure of the frame list, loads
 * the picture on a separate record, copies it to the image, then redraws the reference line and
 * moves the synchronized viewers. Overlapping steps are settled through mFrameStepGenerations and
 * mFrameStepTargets, both keyed by image id, while mOctFrameLookahead holds one frame loaded in
 * advance. Loading flags on the image keep requests from doubling, so a coroutine that sets one
 * has to reach the line that clears it. For that reason failures are stored as exception pointers
 * and dealt with after the catch block.
 */
#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "model/Utils.h"
#include "pages/gallery/OctReferenceLines.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"
#include "storage/ImgLoadMgr.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

// OCT frames and stepping, the DICOM identity of gallery images and the navigation from a
// reference image to the OCT frame whose scan line passes closest to a click.

namespace TalWinRT {

using namespace Platform::Xaml;
using namespace std::chrono_literals;
using Platform::Runtime::Background;
using Platform::Runtime::Delay;
namespace Lines = OctReferenceLines;

namespace {

// The page keys the UI layer's key list does not name.
constexpr auto kPageUp = static_cast<VirtualKey>(33);
constexpr auto kPageDown = static_cast<VirtualKey>(34);

// The pointer form of any_cast yields null for an empty context or another type instead of
// throwing, so callers need only a null test. The context must hold exactly an ImgPtr; a raw Img
// pointer would not match.
GalleryGridPage::ImgPtr ImgOf(const std::any& context) {
    if (const auto* img = std::any_cast<GalleryGridPage::ImgPtr>(&context)) return *img;
    return nullptr;
}

// Rethrowing is the way to get at the message behind an exception_ptr. The pointer must not be
// null, which callers check first.
std::string ExceptionText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void LogImageError(const std::string& message, const std::string& description) {
    Utils::StartWriteErrorLog(ErrorCategory::Image, message, description);
}

// A list that was not fetched and an empty one both count as 0; code that must tell them apart
// looks at IsOctDataLoaded.
int32_t FrameCountOf(const Img& img) { return img.FrameUrls() ? static_cast<int32_t>(img.FrameUrls()->size()) : 0; }

} // namespace

// ---- Frame data

GalleryGridPage::UiTask<bool> GalleryGridPage::EnsureOctFrameDataAsync(ImgPtr img) {
    // The coroutine frame holds this pointer, so the page outlives each wait below even if its
    // owner lets go meanwhile.
    auto self = shared_from_this();
    if (!Lines::IsQualifiedDicomImg(img.get())) co_return false;
    // The result means "can be stepped", not "has data": a list of one URL gives false, a list of
    // two gives true.
    if (FrameCountOf(*img) >= 1) co_return FrameCountOf(*img) > 1;
    if (img->IsOctDataLoading()) {
        // Another call is already fetching, so this one polls up to 50 times at 50 ms, about 2.5
        // seconds. If no list has come by then, the code below decides whether to send a request
        // of its own.
        for (int i = 0; i < 50 && img->IsOctDataLoading(); ++i) co_await Delay(50ms);
        if (FrameCountOf(*img) >= 1) co_return FrameCountOf(*img) > 1;
    }
    // The flag is also set when the server returned no URLs, so such an image is not asked about
    // again. After a failed URL request it stays unset, and the next call tries once more.
    if (img->IsOctDataLoaded()) co_return FrameCountOf(*img) > 1;

    img->IsOctDataLoading(true);
    const Guid id = img->Id;
    auto api = ApiService::Instance();
    // Both requests go out together; the metadata is awaited only after the URL list.
    auto loadUrls = [api, id] { return api->GetAllFrameUrlsAsync(id); };
    auto loadMetadata = [api, id] { return api->GetOctImageMetadataAsync(id); };
    // The work is passed as a parameter because parameters are moved into the coroutine frame. A
    // capture would live in the temporary lambda, which is gone at the end of this statement while
    // the coroutine is still running.
    auto urlsTask = [](auto work) -> UiTask<std::vector<std::string>> {
        auto urls = co_await Background(std::move(work));
        co_return urls;
    }(std::move(loadUrls));
    auto metadataTask = [](auto work) -> UiTask<OctImageMetadata> {
        auto metadata = co_await Background(std::move(work));
        co_return metadata;
    }(std::move(loadMetadata));

    bool result = false;
    std::exception_ptr urlFailure;
    try {
        auto urls = co_await urlsTask;
        if (urls.empty()) {
            // The metadata has no frames to describe here, but its task is still awaited so that
            // it has ended before the image is marked as loaded.
            auto dropped = co_await metadataTask;
            (void)dropped;
            img->IsOctDataLoaded(true);
        } else {
            const auto count = static_cast<int32_t>(urls.size());
            img->FrameUrls(std::make_shared<const std::vector<std::string>>(std::move(urls)));
            // Starts on the middle frame: 5 URLs give index 2, 4 give index 2, and a single one
            // gives index 0.
            img->CurrentFrameIndex(std::min(count / 2, count - 1));
            // The page count only grows here, so a larger number already known for the image is
            // kept.
            img->TotalPages(std::max(img->TotalPages(), count));
            // A metadata failure is kept apart from a URL failure: the frames can be shown and
            // stepped without their tags. What is lost is navigation from a reference image, which
            // passes over an image without OctFrames.
            std::exception_ptr metadataFailure;
            try {
                auto metadata = co_await metadataTask;
                img->OctStudyInstanceUid(metadata.StudyInstanceUid);
                img->OctFrames(std::make_shared<const std::vector<OctFrameMetadata>>(std::move(metadata.Frames)));
            } catch (...) {
                metadataFailure = std::current_exception();
            }
            if (metadataFailure) {
                LogImageError(ExceptionText(metadataFailure),
                              "EnsureOctFrameDataAsync: failed loading OCT DICOM tags for " + id.ToString());
            }
            img->IsOctDataLoaded(true);
            result = count > 1;
        }
    } catch (...) {
        urlFailure = std::current_exception();
    }
    if (urlFailure) {
        LogImageError(ExceptionText(urlFailure), "EnsureOctFrameDataAsync: failed loading OCT frame URLs for " + id.ToString());
        result = false;
    }
    // A metadata request still running after a failed URL request is left to finish alone.
    if (!metadataTask.IsDone()) {
        // The pending task is moved into the parameter of a detached coroutine, which then owns it
        // until it ends. Its exception is swallowed there, as nobody is left to take the result.
        Start([](UiTask<OctImageMetadata> pending) -> UiTask<> {
            try {
                auto ignored = co_await pending;
                (void)ignored;
            } catch (...) {
            }
        }(std::move(metadataTask)));
    }
    // Reached on success and on failure alike, because the exceptions above are caught. Calls
    // polling in the loop near the top wait for this flag to drop.
    img->IsOctDataLoading(false);
    co_return result;
}

GalleryGridPage::UiTask<> GalleryGridPage::LoadOctBitmapAsync(ImgPtr img, bool thumbnail) {
    // When this hook is set it replaces the loader completely and works on img itself, without the
    // private record.
    if (mLoadOctBitmapAsync) {
        auto scripted = mLoadOctBitmapAsync(img, thumbnail);
        co_await scripted;
        co_return;
    }
    // The loader works on a private record so that no change notification of img fires off
    // the UI thread; what it produced is copied back here.
    auto scratch = std::make_shared<Img>();
    // The frame list and the current index travel together, as the index has meaning only for that
    // list. Each bitmap is likewise copied with the URL it was loaded from, so the record starts
    // as a consistent picture of img.
    scratch->Id = img->Id;
    scratch->FileType = img->FileType;
    scratch->IsDirty = img->IsDirty;
    scratch->ImgUrl = img->ImgUrl;
    scratch->ThumbnailUrl = img->ThumbnailUrl;
    scratch->HdImgUrl = img->HdImgUrl;
    scratch->FrameUrls(img->FrameUrls());
    scratch->CurrentFrameIndex(img->CurrentFrameIndex());
    scratch->HdBitmap(img->HdBitmap());
    scratch->LastLoadedHdSourceUrl(img->LastLoadedHdSourceUrl());
    scratch->ThumbnailBitmap(img->ThumbnailBitmap());
    scratch->LastLoadedThumbnailSourceUrl(img->LastLoadedThumbnailSourceUrl());
    scratch->HdSourcePixelWidth(img->HdSourcePixelWidth());
    scratch->HdSourcePixelHeight(img->HdSourcePixelHeight());
    auto load = [scratch, thumbnail] { ImgLoadMgr().LoadBitmapWithDecryptionAndCacheingAsync(*scratch, thumbnail); };
    co_await Background(std::move(load));
    // Only the requested kind is copied back, so loading a thumbnail leaves the HD picture alone
    // and the other way round. If the loader throws, the await above rethrows and img keeps what
    // it had.
    if (thumbnail) {
        img->ThumbnailBitmap(scratch->ThumbnailBitmap());
        img->LastLoadedThumbnailSourceUrl(scratch->LastLoadedThumbnailSourceUrl());
    } else {
        img->HdSourcePixelWidth(scratch->HdSourcePixelWidth());
        img->HdSourcePixelHeight(scratch->HdSourcePixelHeight());
        img->HdBitmap(scratch->HdBitmap());
        img->LastLoadedHdSourceUrl(scratch->LastLoadedHdSourceUrl());
    }
}

// ---- Showing and stepping frames

GalleryGridPage::ImgPtr GalleryGridPage::MakeOctFrameRecord(const Img& img, int32_t frameIndex) {
    // Bitmaps and their source URLs are left out on purpose: a picture found on this record later
    // can only come from a load for frameIndex, never from the frame on screen. The frame list is
    // shared with the image.
    auto frame = std::make_shared<Img>();
    frame->Id = img.Id;
    frame->FileType = img.FileType;
    frame->IsDirty = img.IsDirty;
    frame->ImgUrl = img.ImgUrl;
    frame->ThumbnailUrl = img.ThumbnailUrl;
    frame->HdImgUrl = img.HdImgUrl;
    frame->FrameUrls(img.FrameUrls());
    frame->CurrentFrameIndex(frameIndex);
    return frame;
}

// Never fails: a frame it could not load is loaded again by the step that wants it.
GalleryGridPage::UiTask<bool> GalleryGridPage::LoadOctFrameAheadAsync(ImgPtr frame) {
    auto self = shared_from_this();
    bool loaded = false;
    try {
        co_await LoadOctBitmapAsync(frame, false);
        const auto& bitmap = frame->HdBitmap();
        // A bitmap one pixel high or less counts as not loaded. TryDisplayFrameAsync applies the
        // same test, so a frame accepted here is accepted there too.
        loaded = bitmap && bitmap->PixelHeight() > 1;
    } catch (...) {
        loaded = false;
    }
    co_return loaded;
}

// Returns true when this call put the target frame on the image. False covers no frames, a frame
// already shown or already on its way, a step overtaken by a newer one and a failed load, which is
// logged rather than thrown. An exception from the redraw or from the followers does reach the
// caller, after the progress state is settled.
GalleryGridPage::UiTask<bool> GalleryGridPage::TryDisplayFrameAsync(ImgPtr img, int32_t targetIndex, ImageElement* image,
                                                                    bool activateImage, bool synchronizeSelection) {
    auto self = shared_from_this();
    if (!img) co_return false;
    const bool hasFrames = co_await EnsureOctFrameDataAsync(img);
    if (!hasFrames || FrameCountOf(*img) == 0) co_return false;
    if (!image) image = GetGalleryImageElement(img);
    // Activation comes before the checks on the target, so the viewer becomes the active one even
    // when its frame does not change.
    if (activateImage && image) SetActiveImage(image, true);
    const int32_t count = FrameCountOf(*img);
    // Steps past either end are pulled back: with 10 frames, a step from 9 to 10 becomes 9, equals
    // the current index and ends below without a load.
    targetIndex = std::clamp(targetIndex, 0, count - 1);
    // An entry means a step of this image is still loading. Asking for the same target again adds
    // nothing, so the first request is left to finish.
    if (const auto pending = mFrameStepTargets.find(img->Id); pending != mFrameStepTargets.end()) {
        if (pending->second == targetIndex) co_return false;
        if (targetIndex == img->CurrentFrameIndex()) {
            // Back to the frame on screen: the step under way is no longer wanted.
            ++mFrameStepGenerations[img->Id];
            mFrameStepTargets.erase(pending);
            img->IsInProgress(false);
            co_return false;
        }
    } else if (targetIndex == img->CurrentFrameIndex()) {
        co_return false;
    }

    // Steps may overlap (a key held down, a slow frame): each takes a generation, and only
    // the newest one may change what the viewer shows, so the picture, "Frame n/m" and the
    // reference line always name the same frame.
    const uint64_t generation = ++mFrameStepGenerations[img->Id];
    // Recorded before the first wait of the load, so that a further step can count from this
    // target instead of from the frame still on screen.
    mFrameStepTargets[img->Id] = targetIndex;
    const Guid imgId = img->Id;
    // Compares the generation taken by this call with the latest one for the image. It is looked
    // up afresh at each use because other steps can run during the waits.
    const auto isNewest = [this, imgId, generation] {
        const auto it = mFrameStepGenerations.find(imgId);
        return it != mFrameStepGenerations.end() && it->second == generation;
    };
    img->IsInProgress(true);
    // The frame is loaded on a record of its own: the image keeps the frame it shows until
    // the target frame is there.
    auto frame = MakeOctFrameRecord(*img, targetIndex);
    // The frame loaded in advance is used only for the same image, the same index and the very
    // same list object. A list fetched anew has another pointer, so a picture from the old list is
    // not taken.
    std::optional<OctFrameLookahead> ahead;
    if (mOctFrameLookahead && mOctFrameLookahead->ImgId == imgId && mOctFrameLookahead->FrameIndex == targetIndex &&
        mOctFrameLookahead->Urls == img->FrameUrls()) {
        ahead = std::move(mOctFrameLookahead);
    }
    // Moving out of an optional leaves it engaged with a moved-from value, hence the reset. The
    // page has a single slot, so a lookahead that did not fit this step is dropped here as well.
    mOctFrameLookahead.reset();
    // Guesses that movement goes on in the same direction: from 5 to 6 it prepares 7, from 5 to 4
    // it prepares 3. This relies on CurrentFrameIndex still being the old frame. At the ends the
    // guess is -1 or count, and the range test skips it.
    const int32_t next = targetIndex + (targetIndex > img->CurrentFrameIndex() ? 1 : -1);
    if (next >= 0 && next < count) {
        auto nextFrame = MakeOctFrameRecord(*img, next);
        auto load = LoadOctFrameAheadAsync(nextFrame);
        mOctFrameLookahead = OctFrameLookahead{imgId, next, img->FrameUrls(), std::move(nextFrame), std::move(load)};
    }
    bool shown = false;
    std::exception_ptr failure;
    try {
        bool loaded = false;
        if (ahead) {
            // The lookahead may still be loading; awaiting it avoids fetching the same frame a
            // second time.
            loaded = co_await ahead->Load;
            if (loaded) frame = ahead->Frame;
        }
        // A frame the lookahead could not bring is loaded here, failing as it would.
        if (!loaded) co_await LoadOctBitmapAsync(frame, false);
        const auto& bitmap = frame->HdBitmap();
        shown = bitmap && bitmap->PixelHeight() > 1;
    } catch (...) {
        failure = std::current_exception();
    }
    // The generation is checked before anything on the image is touched. An overtaken step also
    // drops its failure unlogged, since the newer step decides what the viewer shows.
    if (!isNewest()) {
        // A later step has taken over: its picture, its index and its end of the progress.
        co_return false;
    }
    // Removed after a failure too; otherwise the same frame could not be asked for again, as it
    // would look like a step under way.
    mFrameStepTargets.erase(imgId);
    if (shown) {
        // No wait lies between the generation check and the new index, so picture, size and index
        // change as one step. The size is set before the bitmap, so code that reacts to the new
        // bitmap finds the matching size.
        img->HdSourcePixelWidth(frame->HdSourcePixelWidth());
        img->HdSourcePixelHeight(frame->HdSourcePixelHeight());
        img->HdBitmap(frame->HdBitmap());
        img->LastLoadedHdSourceUrl(frame->LastLoadedHdSourceUrl());
        img->CurrentFrameIndex(targetIndex);
    }
    if (failure) {
        // The old bitmap is still on screen, and so is its index: the label, the slider, the
        // followers and the reference line keep naming the frame shown.
        LogImageError(ExceptionText(failure), "TryStepFrameAsync: failed loading OCT frame " + std::to_string(targetIndex) +
                                                  " for " + img->Id.ToString());
    }
    // An exception from the redraw or the followers is held back until the progress state is
    // cleared, then rethrown.
    std::exception_ptr afterwards;
    if (shown) {
        try {
            img->Status(std::string());
            Start(WarmOctFramesAsync(img));
            auto redraw = UpdateOctReferenceLineOverlayAsync("TryDisplayFrameAsync");
            co_await redraw;
            // Followers are moved with this flag off, so a follower does not start another round
            // of synchronization.
            if (synchronizeSelection) {
                auto follow = SyncSelectedFrameIndexAsync(img, targetIndex);
                co_await follow;
            }
        } catch (...) {
            afterwards = std::current_exception();
        }
    }
    // Checked a second time because the redraw and the followers involve waits. If another step
    // began during them, the progress state now belongs to it.
    if (isNewest()) img->IsInProgress(false);
    if (afterwards) std::rethrow_exception(afterwards);
    co_return shown;
}

GalleryGridPage::UiTask<bool> GalleryGridPage::TryStepFrameAsync(ImgPtr img, int frameDelta, ImageElement* image) {
    if (!img || frameDelta == 0) co_return false;
    // A step while another is under way goes on from the frame that one is bringing.
    const auto pending = mFrameStepTargets.find(img->Id);
    // With frame 5 on screen and 6 loading, another step forward aims at 7. A step back aims at 5,
    // which TryDisplayFrameAsync takes as cancelling the step under way.
    const int32_t from = pending != mFrameStepTargets.end() ? pending->second : img->CurrentFrameIndex();
    const bool stepped = co_await TryDisplayFrameAsync(img, from + frameDelta, image, true, true);
    co_return stepped;
}

// Gives the other selected images that should move along with the source. Images busy with a load
// are left out so that their own step is not disturbed, and a selection of one has no followers.
std::vector<GalleryGridPage::ImgPtr> GalleryGridPage::EnumerateSynchronizedFrameImgs(const ImgPtr& sourceImg) const {
    std::vector<ImgPtr> followers;
    if (!mIsSyncEnabled || !sourceImg || !mSelectedImgs || mSelectedImgs->Size() <= 1) return followers;
    for (const auto& img : mSelectedImgs->Snapshot()) {
        if (img && img->Id != sourceImg->Id && !img->IsInProgress()) followers.push_back(img);
    }
    return followers;
}

GalleryGridPage::UiTask<> GalleryGridPage::SyncSelectedFrameIndexAsync(ImgPtr sourceImg, int32_t targetIndex) {
    auto self = shared_from_this();
    // A synchronization asked for while one is running is dropped, not queued. The flag is cleared
    // after the catch below, so a failing follower cannot leave it set.
    if (mIsSynchronizingFrameSelection) co_return;
    mIsSynchronizingFrameSelection = true;
    std::exception_ptr failure;
    try {
        const auto followers = EnumerateSynchronizedFrameImgs(sourceImg);
        for (const auto& follower : followers) {
            // Checked again here: an earlier follower's load may have let this one start its own.
            if (follower->IsInProgress()) continue;
            const bool hasFrames = co_await EnsureOctFrameDataAsync(follower);
            // The index is not clamped for followers: when the source goes to frame 30, a follower
            // with 20 frames stays where it is instead of jumping to its last frame.
            if (!hasFrames || targetIndex < 0 || targetIndex >= FrameCountOf(*follower)) continue;
            auto* element = GetGalleryImageElement(follower);
            co_await TryDisplayFrameAsync(follower, targetIndex, element, false, false);
        }
    } catch (...) {
        // The first failure ends the round, so followers later in the list are not moved this
        // time.
        failure = std::current_exception();
    }
    mIsSynchronizingFrameSelection = false;
    if (failure) std::rethrow_exception(failure);
}

GalleryGridPage::UiTask<> GalleryGridPage::WarmOctFramesAsync(ImgPtr img) {
    auto self = shared_from_this();
    // Runs one prefetch at a time per image and none once the set is marked complete, so it can be
    // started after each frame shown.
    if (!img || !img->FrameUrls() || img->FrameUrls()->empty() || img->HasPrefetchedOctFrameSet() ||
        img->IsOctFramePrefetchInProgress()) {
        co_return;
    }
    img->IsOctFramePrefetchInProgress(true);
    const auto urls = img->FrameUrls();
    std::exception_ptr failure;
    try {
        if (mPrefetchOctFrameSetAsync) {
            auto scripted = mPrefetchOctFrameSetAsync(img);
            co_await scripted;
        } else {
            const int32_t center = img->CurrentFrameIndex();
            // The list is captured as a shared pointer, so it stays alive for the background work
            // even if the image is given another one meanwhile.
            auto prefetch = [urls, center] { ImgLoadMgr().PrefetchOctFrameSetAsync(urls, center, 4); };
            co_await Background(std::move(prefetch));
        }
        // A new frame list during the prefetch made the set eligible again.
        if (img->FrameUrls() == urls) img->HasPrefetchedOctFrameSet(true);
    } catch (...) {
        failure = std::current_exception();
    }
    // With the mark left off, the next frame shown starts the prefetch again. The failure is
    // logged and goes no further, as the caller has started this without waiting.
    if (failure) {
        img->HasPrefetchedOctFrameSet(false);
        LogImageError(ExceptionText(failure), "WarmOctFramesAsync: failed prefetching OCT frames for " + img->Id.ToString());
    }
    img->IsOctFramePrefetchInProgress(false);
}

// Reloads the thumbnail for the image's current frame index. An image without a frame list is
// passed over, and a failure is logged while the old thumbnail stays.
GalleryGridPage::UiTask<> GalleryGridPage::RefreshOctThumbnailAsync(ImgPtr img) {
    auto self = shared_from_this();
    if (!img || !img->FrameUrls() || img->FrameUrls()->empty()) co_return;
    std::exception_ptr failure;
    try {
        co_await LoadOctBitmapAsync(img, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        LogImageError(ExceptionText(failure), "RefreshOctThumbnailAsync: failed loading OCT thumbnail for " + img->Id.ToString());
    }
}

// ---- Viewer handlers

void GalleryGridPage::OctFrameSlider_ValueChanged(Slider& sender, double newValue) {
    auto img = ImgOf(sender.DataContext());
    if (!img || img->IsInProgress()) return;
    const auto index = static_cast<int32_t>(std::nearbyint(newValue)); // halves to even
    // Rounding turns 2.5 into 2 and 3.5 into 4. A value that lands on the frame already shown ends
    // here, which also covers a slider that merely follows the current index.
    if (index == img->CurrentFrameIndex()) return;
    // The selected element is preferred if it shows this very image; otherwise the element is
    // looked up from the image.
    ImageElement* image = mSelectedImageElement && ImgOf(mSelectedImageElement->DataContext()) == img
                              ? mSelectedImageElement
                              : GetGalleryImageElement(img);
    Start([](GalleryGridPage* page, ImgPtr target, int32_t frame, ImageElement* element) -> UiTask<> {
        co_await page->TryDisplayFrameAsync(target, frame, element, true, true);
    }(this, img, index, image));
}

namespace {
// Shared by both frame buttons. The context arrives by value, so the step does not depend on the
// button once it is under way, and the image becomes the page's selection even if no frame change
// follows.
GalleryGridPage::UiTask<> StepFromButton(GalleryGridPage* page, std::any context, int delta) {
    auto img = ImgOf(context);
    if (!img) co_return;
    page->mSelectedImg = img;
    GalleryGridPage::ImageElement* image =
        page->mSelectedImageElement && ImgOf(page->mSelectedImageElement->DataContext()) == img
            ? page->mSelectedImageElement
            : page->GetGalleryImageElement(img);
    co_await page->TryStepFrameAsync(img, delta, image);
}
} // namespace

GalleryGridPage::UiTask<> GalleryGridPage::btnNextFrame_Click(Button& sender) {
    auto self = shared_from_this();
    auto context = sender.DataContext();
    auto step = StepFromButton(this, std::move(context), +1);
    co_await step;
}

GalleryGridPage::UiTask<> GalleryGridPage::btnPreviousFrame_Click(Button& sender) {
    auto self = shared_from_this();
    auto context = sender.DataContext();
    auto step = StepFromButton(this, std::move(context), -1);
    co_await step;
}

GalleryGridPage::UiTask<> GalleryGridPage::GalleryImgScv_KeyDown(ScrollViewer& sender, KeyRoutedEventArgs& e) {
    auto self = shared_from_this();
    // Keys step frames only in the zoomed view; in other modes the event is left untouched.
    if (mViewMode != ViewModes::ImageZoom) co_return;
    auto img = ImgOf(sender.DataContext());
    if (!img) co_return;
    auto* image = GetScrollViewerImage(&sender);
    const VirtualKey key = e.Key;
    const bool back = key == kPageUp || key == VirtualKey::Left || key == VirtualKey::Up;
    const bool forward = key == kPageDown || key == VirtualKey::Right || key == VirtualKey::Down;
    if (!back && !forward) co_return;
    // The event is read by its sender when this handler first waits, so it is marked now,
    // when the key will move to another frame.
    const int32_t target = std::clamp(img->CurrentFrameIndex() + (back ? -1 : 1), 0, img->MaxFrameIndex());
    // At the ends the key stays unhandled: with a highest index of 9 and frame 9 shown, Page Down
    // is clamped to 9, so nothing would move.
    if (img->HasFrameNavigation() && target != img->CurrentFrameIndex()) e.Handled = true;
    auto step = HandleFrameKeyDownAsync(img, image, key);
    co_await step;
}

// Maps the keys to a step of one frame. False means either another key or a step that did not
// bring a new frame, so the result alone does not tell whether the key was recognised.
GalleryGridPage::UiTask<bool> GalleryGridPage::HandleFrameKeyDownAsync(ImgPtr img, ImageElement* image, VirtualKey key) {
    int delta = 0;
    if (key == kPageUp || key == VirtualKey::Left || key == VirtualKey::Up) {
        delta = -1;
    } else if (key == kPageDown || key == VirtualKey::Right || key == VirtualKey::Down) {
        delta = 1;
    } else {
        co_return false;
    }
    const bool stepped = co_await TryStepFrameAsync(img, delta, image);
    co_return stepped;
}

// More than a query: the first call for an image fetches its frame list and may wait for the
// server.
GalleryGridPage::UiTask<bool> GalleryGridPage::CanUseOctFrameWheelNavigationAsync(ImgPtr img) {
    if (!img) co_return false;
    const bool hasFrames = co_await EnsureOctFrameDataAsync(img);
    co_return hasFrames && FrameCountOf(*img) > 1;
}

// ---- DICOM identity

GalleryGridPage::UiTask<> GalleryGridPage::EnsureDicomIdentityAsync(ImgPtr img) {
    auto self = shared_from_this();
    if (!Lines::IsQualifiedDicomImg(img.get()) || img->IsDicomIdentityLoaded()) co_return;
    if (img->IsDicomIdentityLoading()) {
        // Waits at most 40 times 50 ms, about 2 seconds, and then returns whether or not the
        // identity has arrived. Callers therefore have to check the fields they need.
        for (int i = 0; i < 40 && img->IsDicomIdentityLoading(); ++i) co_await Delay(50ms);
        co_return;
    }
    img->IsDicomIdentityLoading(true);
    const Guid id = img->Id;
    auto api = ApiService::Instance();
    auto load = [api, id] { return api->GetDicomIdentityAsync(id); };
    std::exception_ptr failure;
    try {
        auto identity = co_await Background(std::move(load));
        const auto& [study, sop, rows, columns] = identity;
        // Values the server lacks become an empty string or 0, and the identity still counts as
        // loaded, so it is not requested again. A failed request leaves the flag unset and the
        // next call repeats it.
        img->DicomStudyInstanceUid(study.value_or(std::string()));
        img->DicomSopInstanceUid(sop.value_or(std::string()));
        img->DicomRows(rows.value_or(0));
        img->DicomColumns(columns.value_or(0));
        img->IsDicomIdentityLoaded(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        LogImageError(ExceptionText(failure), "EnsureDicomIdentityAsync: failed loading DICOM identity for " + id.ToString());
    }
    img->IsDicomIdentityLoading(false);
}

// ---- Navigation from a reference image

std::vector<GalleryGridPage::ImgPtr> GalleryGridPage::EnumerateDisplayedOctNavigationCandidates(
    const ImgPtr& referenceImg) const {
    std::vector<ImgPtr> candidates;
    if (!referenceImg || !mSelectedImgs) return candidates;
    std::set<Guid> seen;
    for (const auto& img : mSelectedImgs->Snapshot()) {
        if (!img || img->Id == referenceImg->Id || !Lines::IsQualifiedDicomImg(img.get())) continue;
        // An image selected more than once is a candidate once, at its first position; otherwise
        // its frames would be counted twice in the diagnostic.
        if (seen.insert(img->Id).second) candidates.push_back(img);
    }
    return candidates;
}

// Without a parent, or when the transform throws, the point comes back unchanged in the image's
// own coordinates.
GalleryGridPage::Point GalleryGridPage::TransformPointToOverlayHost(ImageElement* referenceImage, Point p) {
    if (!referenceImage || !referenceImage->Parent()) return p;
    try {
        return TransformPointBetweenElements(referenceImage, referenceImage->Parent(), p);
    } catch (const std::exception&) {
        return p;
    }
}

// Decides whether a candidate frame replaces the best so far. Distances within 0.01 count as
// equal: against a best of 5.000, 4.980 wins outright and 5.020 loses, while 4.995 goes to the tie
// rules. These prefer the active OCT image, then the one whose eye matches the reference image,
// then the lower frame index within one image, and last the smaller id text.
bool GalleryGridPage::IsPreferredOctNavigationMatch(double candidateDistance, const Img* candidateOctImg,
                                                    const OctFrameMetadata* candidateFrame, double bestDistance,
                                                    const Img* bestOctImg, int32_t bestFrameIndex,
                                                    const Img* activeOctImg, const Img* referenceImg) {
    constexpr double tolerance = 0.01;
    if (!candidateOctImg || !candidateFrame) return false;
    if (!bestOctImg || candidateDistance < bestDistance - tolerance) return true;
    if (candidateDistance > bestDistance + tolerance) return false;
    if (activeOctImg) {
        // The rule decides only if exactly one of the two is the active image. When both frames
        // belong to it, or neither does, the next rule is asked.
        const bool candidateActive = candidateOctImg->Id == activeOctImg->Id;
        const bool bestActive = bestOctImg->Id == activeOctImg->Id;
        if (candidateActive != bestActive) return candidateActive;
    }
    if (referenceImg && !Lines::IsNullOrWhiteSpace(referenceImg->Eye)) {
        const bool candidateEye = Lines::EqualsIgnoreCase(candidateOctImg->Eye, referenceImg->Eye);
        const bool bestEye = Lines::EqualsIgnoreCase(bestOctImg->Eye, referenceImg->Eye);
        if (candidateEye != bestEye) return candidateEye;
    }
    if (candidateOctImg->Id == bestOctImg->Id) return candidateFrame->FrameZeroBasedIndex < bestFrameIndex;
    return candidateOctImg->Id.ToString() < bestOctImg->Id.ToString();
}

// Builds one line of key=value pairs for the support diagnostics. Images may be null: the id is
// then empty and the eye reads "null", so each outcome writes the same set of keys.
void GalleryGridPage::TraceOctReferenceNavigationDiagnosticAsync(const std::string& outcome, const ImgPtr& referenceImg,
                                                                 const ImgPtr& activeOctImg, const ImgPtr& chosenOctImg,
                                                                 int32_t chosenFrameIndex, double chosenDistance,
                                                                 int32_t matchingOctCount, int32_t matchingFrameCount) {
    const auto id = [](const ImgPtr& img) { return img ? img->Id.ToString() : std::string(); };
    const auto eye = [](const ImgPtr& img) { return img && img->Eye ? *img->Eye : std::string("null"); };
    std::string m = "outcome=" + outcome + " referenceImg=" + id(referenceImg) +
                    " referenceIndex=" + std::to_string(GetSelectedImgIndex(referenceImg)) + " ";
    m += "referenceEye=" + eye(referenceImg);
    m += " referenceSop=" + (referenceImg && referenceImg->DicomSopInstanceUid() ? *referenceImg->DicomSopInstanceUid()
                                                                                 : std::string("null"));
    m += " ";
    m += "activeOct=" + id(activeOctImg) + " activeIndex=" + std::to_string(GetSelectedImgIndex(activeOctImg)) +
         " activeEye=" + eye(activeOctImg) + " ";
    m += "chosenOct=" + id(chosenOctImg) + " chosenIndex=" + std::to_string(GetSelectedImgIndex(chosenOctImg)) +
         " chosenEye=" + eye(chosenOctImg) + " ";
    m += "frameIndex=" + std::to_string(chosenFrameIndex) + " distance=" + Lines::FormatNumber(chosenDistance) + " ";
    m += "matchingOctCount=" + std::to_string(matchingOctCount) + " matchingFrameCount=" +
         std::to_string(matchingFrameCount) + " selectedCount=" + std::to_string(mSelectedImgs ? mSelectedImgs->Size() : 0);
    App::AppendSupportDiagnosticAsync(std::string("OctReferenceNavigation"), m);
}

GalleryGridPage::UiTask<> GalleryGridPage::TryNavigateOctFromReferenceImageAsync(ImageElement* referenceImage,
                                                                                 Point clickPosition) {
    auto self = shared_from_this();
    if (!referenceImage) co_return;
    auto referenceImg = ImgOf(referenceImage->DataContext());
    if (!referenceImg) co_return;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    co_await EnsureDicomIdentityAsync(referenceImg);
    // Frames are matched by the SOP instance UID they refer to, so without one on the clicked
    // image no frame could be found.
    if (Lines::IsNullOrWhiteSpace(referenceImg->DicomSopInstanceUid())) {
        TraceOctReferenceNavigationDiagnosticAsync("skip:no-reference-sop", referenceImg, GetActiveOctOverlaySource(),
                                                   nullptr, -1, nan, 0, 0);
        co_return;
    }
    const auto referenceSop = referenceImg->DicomSopInstanceUid();
    auto activeOctImg = GetActiveOctOverlaySource();
    // Converted once up front, because the projected lines below are compared with the click in
    // the overlay host's coordinates.
    const Point hostPoint = TransformPointToOverlayHost(referenceImage, clickPosition);

    ImgPtr bestOct;
    int32_t bestIndex = -1;
    double bestDistance = std::numeric_limits<double>::max();
    int32_t matchingOctCount = 0;
    int32_t matchingFrameCount = 0;
    const auto candidates = EnumerateDisplayedOctNavigationCandidates(referenceImg);
    for (const auto& octImg : candidates) {
        const bool hasFrames = co_await EnsureOctFrameDataAsync(octImg);
        // The local copy of the pointer keeps this list alive while its elements are handed on by
        // address. An image without tags is skipped, even if its frames can be shown.
        const auto frames = octImg->OctFrames();
        if (!hasFrames || !frames || frames->empty()) continue;
        bool hasMatch = false;
        for (const auto& frame : *frames) {
            if (!Lines::EqualsIgnoreCase(frame.ReferencedSopInstanceUid, referenceSop)) continue;
            hasMatch = true;
            // Counted before the projection is tried, so the diagnostic can tell frames that refer
            // to this image but cannot be projected from no matching frames at all.
            ++matchingFrameCount;
            ReferenceLineProjection projection;
            if (!TryProjectReferenceLine(referenceImg, referenceImage, octImg, frame.ReferencedSopInstanceUid,
                                         &frame.ReferenceCoordinates, projection)) {
                continue;
            }
            const double d = Lines::GetDistanceFromPointToLineSegment(hostPoint.X, hostPoint.Y, projection.X1,
                                                                      projection.Y1, projection.X2, projection.Y2);
            if (IsPreferredOctNavigationMatch(d, octImg.get(), &frame, bestDistance, bestOct.get(), bestIndex,
                                              activeOctImg.get(), referenceImg.get())) {
                bestDistance = d;
                bestIndex = frame.FrameZeroBasedIndex;
                bestOct = octImg;
            }
        }
        if (hasMatch) ++matchingOctCount;
    }

    if (bestOct && bestIndex >= 0) {
        // Skipped only when the best frame is on screen in the active viewer. If another viewer
        // shows it, the call below still makes that viewer active and then returns without
        // loading.
        if (activeOctImg && activeOctImg->Id == bestOct->Id && bestIndex == bestOct->CurrentFrameIndex()) {
            TraceOctReferenceNavigationDiagnosticAsync("skip:already-active-frame", referenceImg, activeOctImg, bestOct,
                                                       bestIndex, bestDistance, matchingOctCount, matchingFrameCount);
            co_return;
        }
        TraceOctReferenceNavigationDiagnosticAsync("navigate", referenceImg, activeOctImg, bestOct, bestIndex,
                                                   bestDistance, matchingOctCount, matchingFrameCount);
        auto* element = GetGalleryImageElement(bestOct);
        co_await TryDisplayFrameAsync(bestOct, bestIndex, element, true, true);
        co_return;
    }
    TraceOctReferenceNavigationDiagnosticAsync(matchingFrameCount >= 1 ? "skip:no-projected-match" : "skip:no-matching-oct",
                                               referenceImg, activeOctImg, nullptr, -1, nan, matchingOctCount,
                                               matchingFrameCount);
}

} // namespace TalWinRT
