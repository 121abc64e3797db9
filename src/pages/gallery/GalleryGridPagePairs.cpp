/*
 * Resolves a thumbnail's partner through DICOM references, from either side: an OCT image looks
 * for the image its frames name most often, any other image for the OCT image with the most frames
 * naming it. The button's visibility runs through a cache and a shared resolution per image, while
 * a click resolves afresh. The click then closes the linked family if both images are open, or
 * opens the pair beside the others in a running session. Both paths change the list of open images
 * and the session flag, and end with a redraw of the reference lines.
 */
#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "model/Utils.h"
#include "pages/gallery/OctReferenceLines.h"
#include "platform/runtime/Text.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

// The thumbnail pair button: which image of the patient pairs with a thumbnail's image, the
// button's visibility, opening a pair beside what is open, and the metadata-linked family
// that closes together when an open pair's button is pressed again.

namespace TalWinRT {

using namespace Platform::Xaml;
using Platform::Runtime::Background;
using Platform::Runtime::Text;
namespace Lines = OctReferenceLines;

namespace {

// The pointer form of any_cast yields null for an empty or differently typed context instead of
// throwing, so a button without an image is treated as having none.
GalleryGridPage::ImgPtr ImgOf(const std::any& context) {
    if (const auto* img = std::any_cast<GalleryGridPage::ImgPtr>(&context)) return *img;
    return nullptr;
}

bool ContainsId(const std::vector<GalleryGridPage::ImgPtr>& imgs, const Platform::Runtime::Guid& id) {
    return std::any_of(imgs.begin(), imgs.end(), [&](const GalleryGridPage::ImgPtr& i) { return i && i->Id == id; });
}

// Gives the position in the list, or -1 when the image is not there; null entries keep their place
// in the count but never match.
int IndexOfId(const std::vector<GalleryGridPage::ImgPtr>& imgs, const Platform::Runtime::Guid& id) {
    for (size_t i = 0; i < imgs.size(); ++i) {
        if (imgs[i] && imgs[i]->Id == id) return static_cast<int>(i);
    }
    return -1;
}

std::string Lower(const std::string& s) { return Text::ToLower(s); }

// Whether the image's identity load finished (or never applies to it): an answer built on a
// load that failed or timed out must not be kept.
bool IdentitySettled(const Img& img) { return !Lines::IsQualifiedDicomImg(&img) || img.IsDicomIdentityLoaded(); }
// The frame addresses are set before the frames' metadata (which names the referenced images)
// has arrived: while that load runs, an answer built on them is not kept.
bool FrameDataSettled(const Img& img) {
    // Settled means one of three things: the image is not a qualified DICOM image and has nothing
    // to load, its OCT data is loaded, or it has frame addresses and no load is running.
    return !Lines::IsQualifiedDicomImg(&img) || img.IsOctDataLoaded() ||
           (img.FrameUrls() && !img.FrameUrls()->empty() && !img.IsOctDataLoading());
}

std::string BoolText(bool value) { return value ? "True" : "False"; }

GalleryGridPage::UiTask<> ShowDialog(std::string content, std::string title) {
    auto show = [content, title] { Utils::ShowInfoDialogAsync(content, title); };
    co_await Background(std::move(show));
}

} // namespace

// ---- Resolution

std::vector<GalleryGridPage::ImgPtr> GalleryGridPage::EnumerateThumbnailPairCandidates(const ImgPtr& sourceImg) const {
    std::vector<ImgPtr> candidates;
    if (!mImgs || !sourceImg) return candidates;
    for (const auto& img : mImgs->Snapshot()) {
        // The candidates come from the whole patient list, open or not. The source itself and
        // images marked dirty are left out, and so are images whose eye does not go with the
        // source's.
        if (!img || img->Id == sourceImg->Id || img->IsDirty) continue;
        if (!AreViewerEyesPairCompatible(sourceImg.get(), img.get())) continue;
        if (!Lines::IsQualifiedDicomImg(img.get()) || ContainsId(candidates, img->Id)) continue;
        candidates.push_back(img);
    }
    return candidates;
}

bool GalleryGridPage::IsPreferredThumbnailPairCandidate(int32_t linkCount, const ImgPtr& candidate, int32_t bestLinkCount,
                                                        const ImgPtr& bestImg, const ImgPtr& sourceImg) const {
    // The tests run from strongest to weakest, and a later one counts only when the earlier ones
    // tie. With 12 links against 5 the 12 wins even if only the other image is open; at 12 against
    // 12 the open one wins, then the one matching the source's eye. The Id text settles what is
    // left, so the choice does not hang on the order of the patient list.
    if (!candidate) return false;
    if (!bestImg) return true;
    if (linkCount != bestLinkCount) return linkCount > bestLinkCount;
    const auto open = mSelectedImgs ? mSelectedImgs->Snapshot() : std::vector<ImgPtr>{};
    const bool candidateOpen = ContainsId(open, candidate->Id);
    const bool bestOpen = ContainsId(open, bestImg->Id);
    if (candidateOpen != bestOpen) return candidateOpen;
    const bool candidateEye = HasMatchingViewerEye(sourceImg.get(), candidate.get());
    const bool bestEye = HasMatchingViewerEye(sourceImg.get(), bestImg.get());
    if (candidateEye != bestEye) return candidateEye;
    return candidate->Id.ToString() < bestImg->Id.ToString();
}

GalleryGridPage::UiTask<GalleryGridPage::ThumbnailPairMatch> GalleryGridPage::FindBestReferencedThumbnailPairAsync(
    ImgPtr octImg) {
    auto self = shared_from_this();
    ThumbnailPairMatch match;
    if (!octImg || !octImg->OctFrames() || octImg->OctFrames()->empty()) co_return match;
    // Counts how many frames name each UID. With 25 frames of which 20 name A and 5 name B,
    // candidate A is offered with 20 links and B with 5. The keys are lower-cased here and at the
    // lookup below, so that letter case cannot split or miss a match.
    std::map<std::string, int32_t> counts; // by lower-case UID
    const auto frames = octImg->OctFrames();
    for (const auto& frame : *frames) {
        if (Lines::IsNullOrWhiteSpace(frame.ReferencedSopInstanceUid)) continue;
        ++counts[Lower(*frame.ReferencedSopInstanceUid)];
    }
    const auto candidates = EnumerateThumbnailPairCandidates(octImg);
    for (const auto& candidate : candidates) {
        co_await EnsureDicomIdentityAsync(candidate);
        // One unsettled candidate marks the whole search incomplete, even when another has
        // matched, since its UID might have given a better partner or the only one.
        if (!IdentitySettled(*candidate)) match.Complete = false;
        const auto& sop = candidate->DicomSopInstanceUid();
        if (Lines::IsNullOrWhiteSpace(sop)) continue;
        const auto it = counts.find(Lower(*sop));
        if (it == counts.end() || it->second <= 0) continue;
        if (IsPreferredThumbnailPairCandidate(it->second, candidate, match.LinkCount, match.BestImg, octImg)) {
            match.BestImg = candidate;
            match.LinkCount = it->second;
        }
    }
    co_return match;
}

// The search in the other direction: the reference image has a single UID, so the frames of each
// candidate must be loaded and counted against it.
GalleryGridPage::UiTask<GalleryGridPage::ThumbnailPairMatch> GalleryGridPage::FindBestReferencingOctThumbnailPairAsync(
    ImgPtr referenceImg) {
    auto self = shared_from_this();
    ThumbnailPairMatch match;
    if (!referenceImg || Lines::IsNullOrWhiteSpace(referenceImg->DicomSopInstanceUid())) co_return match;
    // Held as a copy, so the same UID is compared throughout, whatever happens to the record
    // during the waits below.
    const auto sop = referenceImg->DicomSopInstanceUid();
    const auto candidates = EnumerateThumbnailPairCandidates(referenceImg);
    for (const auto& candidate : candidates) {
        co_await EnsureOctFrameDataAsync(candidate);
        if (!FrameDataSettled(*candidate)) match.Complete = false;
        const auto frames = candidate->OctFrames();
        if (!frames || frames->empty()) continue;
        const auto linkCount = static_cast<int32_t>(std::count_if(frames->begin(), frames->end(), [&](const OctFrameMetadata& f) {
            return Lines::EqualsIgnoreCase(f.ReferencedSopInstanceUid, sop);
        }));
        // Most candidates may simply not refer to this image. Without this test the first of them
        // would become the best match with zero links, because any candidate beats an empty best.
        if (linkCount == 0) continue;
        if (IsPreferredThumbnailPairCandidate(linkCount, candidate, match.LinkCount, match.BestImg, referenceImg)) {
            match.BestImg = candidate;
            match.LinkCount = linkCount;
        }
    }
    co_return match;
}

GalleryGridPage::UiTask<GalleryGridPage::ThumbnailPairResult> GalleryGridPage::ResolveThumbnailPairAsync(ImgPtr sourceImg) {
    auto self = shared_from_this();
    ThumbnailPairResult result;
    if (!Lines::IsQualifiedDicomImg(sourceImg.get())) co_return result;
    co_await EnsureDicomIdentityAsync(sourceImg);
    co_await EnsureOctFrameDataAsync(sourceImg);
    // Judged right after the source's own loads. If the source's frames did not arrive, it would
    // be searched from the wrong side below, so the answer must not count as complete.
    const bool complete = IdentitySettled(*sourceImg) && FrameDataSettled(*sourceImg);
    result.SourceHasOctFrames = sourceImg->OctFrames() && !sourceImg->OctFrames()->empty();
    // Having frames decides the direction: a source with frames looks for what they reference, one
    // without looks for frames that reference it.
    auto search = result.SourceHasOctFrames ? FindBestReferencedThumbnailPairAsync(sourceImg)
                                            : FindBestReferencingOctThumbnailPairAsync(sourceImg);
    auto match = co_await search;
    result.PairedImg = match.BestImg;
    result.LinkCount = match.LinkCount;
    result.Complete = complete && match.Complete;
    co_return result;
}

// Turns the resolution into a yes or no and records it by image Id. A std::exception counts as no
// for this ask and leaves the cache untouched, so the pair may still be found later.
GalleryGridPage::UiTask<bool> GalleryGridPage::ResolveThumbnailPairAvailabilityAsync(ImgPtr img) {
    auto self = shared_from_this();
    bool available = false;
    try {
        auto resolving = ResolveThumbnailPairAsync(img);
        auto result = co_await resolving;
        available = result.PairedImg != nullptr;
        // An answer that rests on a failed or timed-out load is given but not kept, so the
        // next ask tries again.
        if (img && result.Complete) mThumbnailPairAvailabilityCache[img->Id] = available;
    } catch (const std::exception&) {
        available = false;
    }
    // The share is dropped whether or not an answer was cached. Askers already waiting hold their
    // own pointer to it, while a later one uses the cache or starts a new resolution.
    if (img) mThumbnailPairAvailabilityShares.erase(img->Id);
    co_return available;
}

bool GalleryGridPage::IsThumbnailPairButtonEligible(const Img* img) { return Lines::IsQualifiedDicomImg(img); }

// Looks only at the cache and starts no load. An image not yet resolved counts as having no pair,
// which is why the update method asks further when this says no.
bool GalleryGridPage::IsThumbnailPairButtonVisible(const Img* img) const {
    if (!IsThumbnailPairButtonEligible(img)) return false;
    const auto it = mThumbnailPairAvailabilityCache.find(img->Id);
    return it != mThumbnailPairAvailabilityCache.end() && it->second;
}

// Answers from the cache if it can, else joins a resolution already running for the same image,
// else runs one itself. Several buttons asking for one image thus cause a single set of loads.
GalleryGridPage::UiTask<bool> GalleryGridPage::HasResolvableThumbnailPairAsync(ImgPtr img) {
    auto self = shared_from_this();
    if (!IsThumbnailPairButtonEligible(img.get())) co_return false;
    if (const auto it = mThumbnailPairAvailabilityCache.find(img->Id); it != mThumbnailPairAvailabilityCache.end()) {
        co_return it->second;
    }
    const Guid id = img->Id;
    if (const auto it = mThumbnailPairAvailabilityShares.find(id); it != mThumbnailPairAvailabilityShares.end()) {
        // Another asker runs the resolution: its end opens the gate with the answer.
        auto share = it->second;
        auto entering = share->Gate.LockAsync();
        auto entered = co_await entering;
        co_return share->Answer;
    }
    auto share = std::make_shared<ThumbnailPairAvailabilityShare>();
    auto guard = share->Gate.TryLock();
    // Entered with the gate already locked and before the first wait. An asker arriving during the
    // resolution then finds the share and waits at its gate; registered later, it would start a
    // second resolution.
    mThumbnailPairAvailabilityShares[id] = share;
    auto resolving = ResolveThumbnailPairAvailabilityAsync(img);
    const bool answer = co_await resolving;
    // The answer must be stored before the gate opens, because waiting askers read it as soon as
    // they get through.
    share->Answer = answer;
    guard->Unlock();
    co_return answer;
}

// Works in two steps: the cached answer is shown at once, which also hides a button left visible
// for an earlier image, and only an eligible image without a cached yes is asked about further.
GalleryGridPage::UiTask<> GalleryGridPage::UpdateThumbnailPairButtonVisibilityAsync(Button* button) {
    auto self = shared_from_this();
    if (!button) co_return;
    auto img = ImgOf(button->DataContext());
    button->Visibility(IsThumbnailPairButtonVisible(img.get()) ? Visibility::Visible : Visibility::Collapsed);
    if (button->Visibility() == Visibility::Visible || !IsThumbnailPairButtonEligible(img.get())) co_return;
    // The button may go with its thumbnail while the answer is awaited.
    QPointer<QWidget> alive(button->Widget());
    auto asking = HasResolvableThumbnailPairAsync(img);
    const bool has = co_await asking;
    // The raw button pointer may be used after the wait only if its widget still exists, so this
    // test must come before the DataContext is read.
    if (!alive) co_return;
    // The button may have been given another image during the wait. The answer belongs to the
    // image asked about, so it is applied only if the Id is still the same.
    auto now = ImgOf(button->DataContext());
    if (now && now->Id == img->Id) button->Visibility(has ? Visibility::Visible : Visibility::Collapsed);
}

void GalleryGridPage::btnThumbnailOpenPair_Loaded(Button& sender) { Start(UpdateThumbnailPairButtonVisibilityAsync(&sender)); }

// Visibility depends on the image in the DataContext, so a button that is given a new image has to
// go through the same update as a newly loaded one.
void GalleryGridPage::btnThumbnailOpenPair_DataContextChanged(Button& sender) {
    Start(UpdateThumbnailPairButtonVisibilityAsync(&sender));
}

void GalleryGridPage::btnThumbnailOpenPair_PointerPressed(Button&, PointerEventArgs& e) { e.Handled = true; }

// ---- Opening a pair

void GalleryGridPage::TraceThumbnailPairOpenStateAsync(const std::string& outcome, const ImgPtr& sourceImg,
                                                       const ImgPtr& pairedImg, int32_t addedImgCount,
                                                       int32_t visibleImgCount) {
    // A missing image is written as an empty Id, so the message can be built for outcomes without
    // a partner.
    const auto id = [](const ImgPtr& img) { return img ? img->Id.ToString() : std::string(); };
    const std::string m = "outcome=" + outcome + " sourceImg=" + id(sourceImg) + " pairedImg=" + id(pairedImg) + " " +
                          "addedImgCount=" + std::to_string(addedImgCount) +
                          " visibleImgCount=" + std::to_string(visibleImgCount) + " " +
                          "pairSession=" + BoolText(mIsThumbnailPairSessionActive) + " syncScope=" + ThumbnailPairSyncScope;
    App::AppendSupportDiagnosticAsync(std::string("ThumbnailPairOpen"), m);
}

void GalleryGridPage::TraceThumbnailPairOpenDiagnosticAsync(const std::string& outcome, const ImgPtr& sourceImg,
                                                            const ImgPtr& pairedImg, int32_t matchingLinkCount,
                                                            bool sourceHasOctFrames) {
    const auto id = [](const ImgPtr& img) { return img ? img->Id.ToString() : std::string(); };
    const auto eye = [](const ImgPtr& img) { return img && img->Eye ? *img->Eye : std::string("null"); };
    // The open list is read when the trace is written, so the message tells whether the partner
    // was already open at that moment.
    const auto open = mSelectedImgs ? mSelectedImgs->Snapshot() : std::vector<ImgPtr>{};
    const bool pairedSelected = pairedImg && ContainsId(open, pairedImg->Id);
    const std::string sop = sourceImg && sourceImg->DicomSopInstanceUid() ? *sourceImg->DicomSopInstanceUid() : "null";
    const std::string m = "outcome=" + outcome + " sourceImg=" + id(sourceImg) + " sourceEye=" + eye(sourceImg) + " " +
                          "sourceSop=" + sop + " sourceHasOctFrames=" + BoolText(sourceHasOctFrames) + " " +
                          "pairedImg=" + id(pairedImg) + " pairedEye=" + eye(pairedImg) + " " +
                          "pairedSelected=" + BoolText(pairedSelected) + " " +
                          "matchingLinkCount=" + std::to_string(matchingLinkCount) +
                          " selectedCount=" + std::to_string(open.size()) + " " +
                          "pairSession=" + BoolText(mIsThumbnailPairSessionActive) + " syncScope=" + ThumbnailPairSyncScope;
    App::AppendSupportDiagnosticAsync(std::string("ThumbnailPairOpen"), m);
}

std::vector<GalleryGridPage::ImgPtr> GalleryGridPage::OrderThumbnailPairForDisplay(const ImgPtr& sourceImg,
                                                                                   const ImgPtr& pairedImg) {
    // The source comes first unless the partner has the better claim to the left place. Without a
    // partner, or with the source as its own partner, the result is the source alone; without a
    // source it is empty.
    if (!sourceImg) return {};
    if (!pairedImg || pairedImg->Id == sourceImg->Id) return {sourceImg};
    if (ShouldPreferLeftViewerPlacement(pairedImg.get(), sourceImg.get())) return {pairedImg, sourceImg};
    return {sourceImg, pairedImg};
}

int32_t GalleryGridPage::DetermineThumbnailPairInsertIndex(const std::vector<ImgPtr>* targetImgs,
                                                           const std::vector<ImgPtr>* orderedPair, const ImgPtr& imgToAdd) {
    if (!targetImgs || !orderedPair || !imgToAdd) return 0;
    const auto& target = *targetImgs;
    const auto& pair = *orderedPair;
    const int p = IndexOfId(pair, imgToAdd->Id);
    // An image goes next to the nearest member of its pair that is already shown: after one that
    // precedes it in the pair, otherwise in front of one that follows it. For open images A, B and
    // the pair B, N, the new N gets index 2; for the pair N, B it gets index 1 and pushes B to the
    // right.
    if (p >= 0) {
        for (int i = p - 1; i >= 0; --i) {
            if (!pair[i]) continue;
            if (const int k = IndexOfId(target, pair[i]->Id); k >= 0) return k + 1;
        }
        for (size_t i = static_cast<size_t>(p) + 1; i < pair.size(); ++i) {
            if (!pair[i]) continue;
            if (const int k = IndexOfId(target, pair[i]->Id); k >= 0) return k;
        }
    }
    // No member of the pair is shown yet, so the eye decides: the image goes before the first one
    // with a higher priority number than the pair's, or at the end. If the open images have
    // priorities 0, 0, 1 and the pair has 0, the index is 2.
    const int32_t priority = GetViewerEyePriority(GetRepresentativeViewerEye(orderedPair));
    for (size_t i = 0; i < target.size(); ++i) {
        if (!target[i]) continue;
        if (GetViewerEyePriority(NormalizeViewerEye(target[i]->Eye)) > priority) return static_cast<int32_t>(i);
    }
    return static_cast<int32_t>(target.size());
}

std::vector<GalleryGridPage::ImgPtr> GalleryGridPage::BuildThumbnailPairDisplayOrder(const std::vector<ImgPtr>& orderedPair,
                                                                                     int32_t& addedImgCount) const {
    const auto pair = CreateDistinctImgList(&orderedPair);
    addedImgCount = 0;
    if (pair.empty()) return pair;
    const auto open = mSelectedImgs ? mSelectedImgs->Snapshot() : std::vector<ImgPtr>{};
    // Outside a running session the pair replaces what is open, so the result is the pair alone
    // and both its images count as added.
    if (!mIsThumbnailPairSessionActive || open.empty()) {
        addedImgCount = static_cast<int32_t>(pair.size());
        return pair;
    }
    auto existing = CreateDistinctImgList(&open);
    std::vector<ImgPtr> fresh;
    for (const auto& img : pair) {
        if (!ContainsId(existing, img->Id)) fresh.push_back(img);
    }
    addedImgCount = static_cast<int32_t>(fresh.size());
    // Each image is placed into the list as it has grown so far. With A, B open and the pair C, D,
    // C is placed by its eye and D then finds C and lands right behind it, which keeps the pair
    // together.
    for (const auto& img : fresh) {
        const int32_t index = std::clamp(DetermineThumbnailPairInsertIndex(&existing, &pair, img), 0,
                                         static_cast<int32_t>(existing.size()));
        existing.insert(existing.begin() + index, img);
    }
    return existing;
}

void GalleryGridPage::ApplyThumbnailPairLayoutForCount(int32_t displayedImgCount) {
    if (!StatusBarItemsPerPageSlider || !StatusBarLayoutButton) return;
    // Picks the layout index by image count: up to 1 image gives 0, 2 give 1, 3 or 4 give 2, and 5
    // or more give 3.
    ApplyLayout(displayedImgCount <= 1 ? 0 : displayedImgCount == 2 ? 1 : displayedImgCount <= 4 ? 2 : 3);
}

GalleryGridPage::UiTask<> GalleryGridPage::OpenThumbnailPairAsync(ImgPtr sourceImg, ImgPtr pairedImg) {
    auto self = shared_from_this();
    if (!sourceImg || !pairedImg) co_return;
    const auto pair = OrderThumbnailPairForDisplay(sourceImg, pairedImg);
    if (pair.empty()) co_return;
    int32_t added = 0;
    const auto display = BuildThumbnailPairDisplayOrder(pair, added);
    if (display.empty()) co_return;
    // Checked before the view mode, layout or open images are touched, so a refused pair leaves
    // the viewer as it was.
    if (static_cast<int32_t>(display.size()) > ThumbnailPairOpenImageCapacity) {
        TraceThumbnailPairOpenStateAsync("skip:capacity", sourceImg, pairedImg, 0,
                                         mSelectedImgs ? static_cast<int32_t>(mSelectedImgs->Size()) : 0);
        auto dialog = ShowDialog("Up to 4 pairs / 8 images can stay open at once. Close one pair before adding another.",
                                 "Viewer Full");
        co_await dialog;
        co_return;
    }
    if (mViewMode != ViewModes::ImageZoom) ToggleViewMode(ViewModes::ImageZoom);
    ApplyThumbnailPairLayoutForCount(static_cast<int32_t>(display.size()));
    // The same condition under which BuildThumbnailPairDisplayOrder returned the pair alone. The
    // two must agree: if this cleared the viewer while the list still held the earlier images,
    // those would be opened again.
    const bool fresh = !mIsThumbnailPairSessionActive || !mSelectedImgs || mSelectedImgs->Empty();
    if (fresh) {
        // Stays raised just while the old images and selection are cleared by code. The catch
        // lowers it before passing the error on, as a flag left up would go on marking later
        // changes as programmatic.
        mIsProgrammaticThumbnailSelectionChange = true;
        try {
            ClearReferenceLines();
            CloseAll();
            GallerySelectedItems().Clear();
        } catch (...) {
            mIsProgrammaticThumbnailSelectionChange = false;
            throw;
        }
        mIsProgrammaticThumbnailSelectionChange = false;
    } else {
        ClearReferenceLines();
    }
    for (const auto& img : display) {
        // Compared with the current list on each round, because opening an image suspends this
        // method and the list may have changed meanwhile.
        if (!fresh && mSelectedImgs && ContainsId(mSelectedImgs->Snapshot(), img->Id)) continue;
        auto opening = AddAndScrollToImgAsync(img);
        co_await opening;
    }
    // Images added to a running session belong at their computed places among the others, so the
    // order is applied once all of them are in. A fresh session opens them in display order
    // already.
    if (!fresh) ReorderDisplayedImgs(display);
    // Raised only after the opens have succeeded and before the redraw below, where it makes
    // EnumerateOctOverlaySources take in all open OCT sources instead of only the active one.
    mIsThumbnailPairSessionActive = true;
    ApplyProgrammaticThumbnailSelection(sourceImg, display);
    ApplyProgrammaticGallerySelection(sourceImg, &display);
    // Layout is forced now so that the image elements looked up next, and the sizes the overlay
    // redraw depends on, reflect the images just opened.
    if (GalleryGridView) GalleryGridView->UpdateLayout();
    if (auto* element = GetGalleryImageElement(sourceImg)) {
        SetActiveImage(element, true);
        FitWidth(element, true);
    }
    TraceThumbnailPairOpenStateAsync("open-complete", sourceImg, pairedImg, added, static_cast<int32_t>(display.size()));
    auto redraw = UpdateOctReferenceLineOverlayAsync("btnThumbnailOpenPair_Click");
    co_await redraw;
}

GalleryGridPage::UiTask<> GalleryGridPage::btnThumbnailOpenPair_Click(Button& sender) {
    auto self = shared_from_this();
    auto source = ImgOf(sender.DataContext());
    if (!source) co_return;
    auto resolving = ResolveThumbnailPairAsync(source);
    // Resolved anew rather than read from the availability cache, which knows only whether a
    // partner exists and not which one it is.
    const auto result = co_await resolving;
    if (!result.PairedImg) {
        TraceThumbnailPairOpenDiagnosticAsync("skip:no-pair", source, nullptr, result.LinkCount, result.SourceHasOctFrames);
        auto dialog = ShowDialog("No paired DICOM image could be resolved for this thumbnail yet.", "Pair Unavailable");
        co_await dialog;
        co_return;
    }
    auto paired = result.PairedImg;
    TraceThumbnailPairOpenDiagnosticAsync("open-pair", source, paired, result.LinkCount, result.SourceHasOctFrames);
    auto gathering = GetOpenMetadataLinkedFamilyAsync(source, paired);
    auto family = co_await gathering;
    // The family is seeded with both images but takes in only open ones, so this holds exactly
    // when source and partner are both open. If just one of them is open, the click goes on to
    // open the pair.
    if (family.size() >= 2 && ContainsId(family, source->Id) && ContainsId(family, paired->Id)) {
        auto closing = CloseOpenMetadataLinkedFamilyAsync(source, paired, std::move(family));
        co_await closing;
        co_return;
    }
    auto opening = OpenThumbnailPairAsync(source, paired);
    co_await opening;
}

// ---- Metadata-linked families

GalleryGridPage::UiTask<std::vector<std::string>> GalleryGridPage::GetReferencedSopInstanceUidsAsync(ImgPtr img) {
    auto self = shared_from_this();
    std::vector<std::string> uids; // lower case, each once
    if (!Lines::IsQualifiedDicomImg(img.get())) co_return uids;
    co_await EnsureOctFrameDataAsync(img);
    const auto frames = img->OctFrames();
    if (!frames) co_return uids;
    // The set filters repeats while the vector keeps the order of first appearance: frames naming
    // a, a, b give a, b.
    std::set<std::string> seen;
    for (const auto& frame : *frames) {
        if (Lines::IsNullOrWhiteSpace(frame.ReferencedSopInstanceUid)) continue;
        auto uid = Lower(*frame.ReferencedSopInstanceUid);
        if (seen.insert(uid).second) uids.push_back(std::move(uid));
    }
    co_return uids;
}

// Two images are linked if they are the same, share a SOP instance UID, one references the other,
// or both reference a common image. The tests that need only identities come first, so frame data
// is loaded only when those do not decide.
GalleryGridPage::UiTask<bool> GalleryGridPage::AreImgsMetadataLinkedAsync(ImgPtr leftImg, ImgPtr rightImg) {
    auto self = shared_from_this();
    if (!leftImg || !rightImg) co_return false;
    if (leftImg->Id == rightImg->Id) co_return true;
    if (!Lines::IsQualifiedDicomImg(leftImg.get()) || !Lines::IsQualifiedDicomImg(rightImg.get())) co_return false;
    co_await EnsureDicomIdentityAsync(leftImg);
    co_await EnsureDicomIdentityAsync(rightImg);
    const auto leftSop = leftImg->DicomSopInstanceUid();
    const auto rightSop = rightImg->DicomSopInstanceUid();
    // The blank test is needed because two images without a UID must not count as the same one.
    if (!Lines::IsNullOrWhiteSpace(leftSop) && Lines::EqualsIgnoreCase(leftSop, rightSop)) co_return true;
    auto gatherLeft = GetReferencedSopInstanceUidsAsync(leftImg);
    const auto leftRefs = co_await gatherLeft;
    auto gatherRight = GetReferencedSopInstanceUidsAsync(rightImg);
    const auto rightRefs = co_await gatherRight;
    const auto references = [](const std::vector<std::string>& refs, const std::optional<std::string>& sop) {
        // The gathered references are already lower case and the search compares exactly, so the
        // UID has to be lowered as well.
        return !Lines::IsNullOrWhiteSpace(sop) && std::find(refs.begin(), refs.end(), Lower(*sop)) != refs.end();
    };
    if (references(rightRefs, leftSop)) co_return true;
    if (references(leftRefs, rightSop)) co_return true;
    // Covers two OCT images located on the same fundus image: neither names the other, yet they
    // belong to one family, even if the fundus image is not open.
    for (const auto& uid : leftRefs) {
        if (std::find(rightRefs.begin(), rightRefs.end(), uid) != rightRefs.end()) co_return true;
    }
    co_return false;
}

GalleryGridPage::UiTask<std::vector<GalleryGridPage::ImgPtr>> GalleryGridPage::GetOpenMetadataLinkedFamilyAsync(
    ImgPtr sourceImg, ImgPtr pairedImg) {
    auto self = shared_from_this();
    const auto snapshot = mSelectedImgs ? mSelectedImgs->Snapshot() : std::vector<ImgPtr>{};
    // The search runs on this fixed copy, so images opened or closed during the waits cannot
    // disturb the loops over it.
    const auto open = CreateDistinctImgList(&snapshot);
    std::vector<ImgPtr> family;
    if (open.empty()) co_return family;
    std::set<Guid> members;
    std::deque<ImgPtr> queue;
    // Starts the search only from images that are open, and queues the open list's own entry for
    // the Id. A starting image that is closed adds nothing.
    const auto seed = [&](const ImgPtr& img) {
        if (!img) return;
        const int index = IndexOfId(open, img->Id);
        if (index < 0 || members.count(img->Id)) return;
        members.insert(img->Id);
        queue.push_back(open[static_cast<size_t>(index)]);
    };
    seed(sourceImg);
    seed(pairedImg);
    // Breadth-first search over the links: each member is tested against the open images not yet
    // in the family, and new members are queued in turn. If A links to B and B to C, closing A and
    // B takes C along even without a direct link from A to C.
    while (!queue.empty()) {
        auto taken = queue.front();
        queue.pop_front();
        for (const auto& img : open) {
            if (members.count(img->Id)) continue;
            auto testing = AreImgsMetadataLinkedAsync(taken, img);
            const bool linked = co_await testing;
            if (linked && !members.count(img->Id)) {
                members.insert(img->Id);
                queue.push_back(img);
            }
        }
    }
    // Built from the open list and not from the queue, so the family comes out in display order
    // however its members were found.
    for (const auto& img : open) {
        if (members.count(img->Id)) family.push_back(img);
    }
    co_return family;
}

GalleryGridPage::UiTask<> GalleryGridPage::CloseOpenMetadataLinkedFamilyAsync(ImgPtr sourceImg, ImgPtr pairedImg,
                                                                             std::vector<ImgPtr> openFamilyImgs) {
    auto self = shared_from_this();
    const auto family = CreateDistinctImgList(&openFamilyImgs);
    if (family.empty()) co_return;
    const auto before = mSelectedImgs ? mSelectedImgs->Snapshot() : std::vector<ImgPtr>{};
    std::vector<ImgPtr> remaining;
    for (const auto& img : before) {
        if (img && !ContainsId(family, img->Id)) remaining.push_back(img);
    }
    // The bitmap is dropped from the records themselves, as these live on in the patient list
    // after leaving the viewer.
    for (const auto& img : family) img->HdBitmap(nullptr);
    if (mSelectedImgs) {
        // Runs from the end because a removal shifts the entries behind it. With three images the
        // indices are 2, 1, 0, and taking out 2 leaves 1 and 0 where they were; the decrement
        // inside the condition keeps the unsigned index from wrapping in the body.
        for (size_t i = mSelectedImgs->Size(); i-- > 0;) {
            const auto img = mSelectedImgs->GetAt(i);
            if (img && ContainsId(family, img->Id)) mSelectedImgs->RemoveAt(i);
        }
    }
    mSyncedScrollViewers.clear();
    ClearReferenceLines();
    const auto left = mSelectedImgs ? mSelectedImgs->Snapshot() : std::vector<ImgPtr>{};
    // With nothing left the session ends and both the selected image and its element are let go,
    // so the next pair starts fresh.
    if (left.empty()) {
        mIsThumbnailPairSessionActive = false;
        mSelectedImg = nullptr;
        mSelectedImageElement = nullptr;
        ApplyProgrammaticThumbnailSelection(nullptr, {});
        GallerySelectedItems().Clear();
    } else {
        // The session goes on as long as any image is left, even a single one, so that the next
        // pair is added beside it instead of replacing it.
        mIsThumbnailPairSessionActive = true;
        mSelectedImg = left.front();
        ApplyProgrammaticThumbnailSelection(mSelectedImg, left);
        // With sync on, the viewers are synced anew for the images left, after their list was
        // emptied above. Otherwise the first image left is made the active one directly, with
        // layout brought up to date before its element is looked up.
        if (mIsSyncEnabled) {
            EnableViewerSync(true);
        } else {
            ApplyProgrammaticGallerySelection(mSelectedImg, &left);
            if (GalleryGridView) GalleryGridView->UpdateLayout();
            if (auto* element = GetGalleryImageElement(mSelectedImg)) SetActiveImage(element, true);
        }
    }
    TraceThumbnailPairOpenStateAsync("close-complete", sourceImg, pairedImg, 0, static_cast<int32_t>(left.size()));
    // The lines of the remaining images were cleared along with those of the closed ones, so they
    // have to be drawn again.
    auto redraw = UpdateOctReferenceLineOverlayAsync("btnThumbnailOpenPair_Click");
    co_await redraw;
}

} // namespace TalWinRT
