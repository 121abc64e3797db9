/*
 * Keeps the scroll position and zoom of several open image viewers in step, and holds the eye
 * rules that decide when a horizontal move is mirrored. The two menu click handlers set
 * mIsSyncEnabled first and then enable or disable sync. Enabling rebuilds mSyncedScrollViewers,
 * which SyncSelectedScrollViewers walks to copy one viewer's view to the others. Later moves come
 * in through ScrollViewer_ViewChanging, which uses mSyncEchoes to drop events caused by the
 * copying itself. The queued coroutines wait a moment, then go on only if the page is alive and no
 * newer request was made.
 */
#include "pages/gallery/GalleryGridPage.h"

#include "platform/runtime/Text.h"
#include "platform/xaml/ScrollViewerSettings.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>

namespace TalWinRT {

using namespace Platform::Xaml;
using namespace std::chrono_literals;
using Platform::Runtime::Delay;

namespace {

// Text made only of whitespace gives an empty string, so a blank eye counts as a missing one. " od
// " becomes "OD". The lambda takes unsigned char because toupper is undefined for negative char
// values.
std::string TrimUpper(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    std::string out = text.substr(first, last - first + 1);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) { return TrimUpper(a) == TrimUpper(b); }

// A null image and an image with no eye both give an empty string, so callers need a single
// empty() test for either case.
std::string EyeOf(const Img* img) { return img ? GalleryGridPage::NormalizeViewerEye(img->Eye) : std::string(); }

} // namespace

// ---- Eye rules

std::string GalleryGridPage::NormalizeViewerEye(const std::optional<std::string>& eye) {
    if (!eye) return {};
    // Trimming and upper-casing come first, so " left " matches "LEFT" and gives "OS". A value
    // that none of the lines below lists is returned trimmed and upper-cased, not rejected: "OD"
    // stays "OD" and "x" becomes "X".
    const std::string e = TrimUpper(*eye);
    if (e == "R" || e == "RIGHT") return "OD";
    if (e == "L" || e == "LEFT") return "OS";
    if (e == "BOTH" || e == "OU") return "OU";
    return e;
}

int32_t GalleryGridPage::GetViewerEyePriority(const std::string& normalizedEye) {
    if (normalizedEye == "OD") return 0;
    if (normalizedEye == "OS") return 2;
    // "OU", an empty eye and unlisted values share the middle rank, so an ascending sort puts them
    // between "OD" at 0 and "OS" at 2. The argument must already be normalized, since "R" would
    // land here too.
    return 1;
}

std::string GalleryGridPage::GetRepresentativeViewerEye(const std::vector<ImgPtr>* imgs) {
    if (!imgs) return {};
    // The first image with an eye decides, in list order. Images with eyes (none, "OS", "OD") give
    // "OS"; a null or empty list gives an empty string.
    for (const auto& img : *imgs) {
        const auto eye = EyeOf(img.get());
        if (!eye.empty()) return eye;
    }
    return {};
}

std::string GalleryGridPage::GetRepresentativeViewerEye(const Img* img) { return EyeOf(img); }

bool GalleryGridPage::ShouldMirrorViewerSyncHorizontally(const Img* sourceImg, const Img* candidateImg) {
    const auto a = EyeOf(sourceImg);
    const auto b = EyeOf(candidateImg);
    // Mirroring needs two known, single-sided eyes. This gives the exact opposite of
    // AreViewerEyesPairCompatible for the same pair, so change the two together.
    if (a.empty() || b.empty() || a == "OU" || b == "OU") return false;
    return !EqualsIgnoringCase(a, b);
}

bool GalleryGridPage::AreViewerEyesPairCompatible(const Img* sourceImg, const Img* candidateImg) {
    const auto a = EyeOf(sourceImg);
    const auto b = EyeOf(candidateImg);
    if (a.empty() || b.empty() || a == "OU" || b == "OU") return true;
    return EqualsIgnoringCase(a, b);
}

bool GalleryGridPage::HasMatchingViewerEye(const Img* leftImg, const Img* rightImg) {
    const auto a = EyeOf(leftImg);
    // Unlike the pair test above, a missing eye is no match here, not even with another missing
    // eye. Two "OU" images do match.
    if (a.empty()) return false;
    return EqualsIgnoringCase(a, EyeOf(rightImg));
}

bool GalleryGridPage::ShouldPreferLeftViewerPlacement(const Img* leftCandidate, const Img* rightCandidate) {
    const auto l = EyeOf(leftCandidate);
    const auto r = EyeOf(rightCandidate);
    // Equal or missing eyes state no preference, so swapping the arguments gives false as well.
    // The order kept below is "OD", then "OU", then "OS".
    if (l.empty() || r.empty() || EqualsIgnoringCase(l, r)) return false;
    if (l == "OD" && (r == "OS" || r == "OU")) return true;
    if (l == "OU" && r == "OS") return true;
    return false;
}

bool GalleryGridPage::AreViewerSyncCompatible(const Img*, const Img*) { return true; }

// ---- The synchronised set

double GalleryGridPage::TranslateViewerSyncOffset(double sourceOffset, double sourceScrollableLength,
                                                  double targetScrollableLength, bool mirrorOffset) {
    // A length of zero means that side has nothing to scroll. Returning here also keeps the
    // division below away from zero.
    if (targetScrollableLength <= 0 || sourceScrollableLength <= 0) return 0;
    // The position travels as a share of the scrollable length, so viewers of different sizes line
    // up. Offset 100 of 400 is 0.25, which is 200 on a target of 800; mirrored it is 0.75, which
    // is 600.
    double ratio = std::clamp(sourceOffset / sourceScrollableLength, 0.0, 1.0);
    if (mirrorOffset) ratio = 1 - ratio;
    return std::clamp(ratio * targetScrollableLength, 0.0, targetScrollableLength);
}

std::vector<GalleryGridPage::ImgPtr> GalleryGridPage::GetViewerSyncSelection(bool preferAllVisibleImgs) {
    std::vector<ImgPtr> list;
    if (GalleryGridView) {
        const auto selected = mGallerySelectedItems->SnapshotOf<ImgPtr>();
        list = CreateDistinctImgList(&selected);
    }
    const auto open = mSelectedImgs ? mSelectedImgs->Snapshot() : std::vector<ImgPtr>{};
    // With at most one image selected and more of them open, the open images take over: one
    // selected and three open gives the three. Two selected and four open keeps the two, unless
    // preferAllVisibleImgs is set. An empty open list never replaces the selection.
    if (preferAllVisibleImgs || (list.size() <= 1 && open.size() > list.size())) {
        if (!open.empty()) list = CreateDistinctImgList(&open);
    }
    // The active image must be in the set even if neither list held it, compared by Id and not by
    // pointer.
    if (mSelectedImg &&
        std::none_of(list.begin(), list.end(), [this](const ImgPtr& i) { return i->Id == mSelectedImg->Id; })) {
        list.push_back(mSelectedImg);
    }
    return list;
}

void GalleryGridPage::PrepareViewerSyncTargets(bool preferAllVisibleImgs) {
    const auto selection = GetViewerSyncSelection(preferAllVisibleImgs);
    const ImgPtr anchor = mSelectedImg ? mSelectedImg : (selection.empty() ? nullptr : selection.front());
    ApplyProgrammaticGallerySelection(anchor, &selection);
    // Layout is brought up to date before the anchor's element and the scroll viewers are looked
    // up, because the selection has just been changed.
    if (GalleryGridView) GalleryGridView->UpdateLayout();
    if (anchor) {
        if (auto* element = GetGalleryImageElement(anchor)) mSelectedImageElement = element;
    }
    // The list is rebuilt from scratch, so viewers of an earlier set drop out before the new ones
    // are added one by one.
    mSyncedScrollViewers.clear();
    for (const auto& img : selection) SyncImgWithExisting(img);
}

void GalleryGridPage::SyncImgWithExisting(const ImgPtr& img) {
    ScrollViewer* scv = GetViewerScrollViewer(img);
    if (!scv) return;
    // Registration happens even while sync is off, and a viewer already listed is not added twice.
    // The steps after the flag test need sync to be on.
    if (std::find(mSyncedScrollViewers.begin(), mSyncedScrollViewers.end(), scv) == mSyncedScrollViewers.end()) {
        mSyncedScrollViewers.push_back(scv);
    }
    if (!mIsSyncEnabled) return;
    SetTabStop(scv, false);
    // Walking backwards finds the most recently added other viewer, which serves as the model for
    // the new one. The first viewer of a set finds none and keeps its view.
    for (auto it = mSyncedScrollViewers.rbegin(); it != mSyncedScrollViewers.rend(); ++it) {
        if (*it == scv) continue;
        FitWidth(GetScrollViewerImage(scv), IsFitWidth(GetScrollViewerImage(*it)));
        SyncSelectedScrollViewers(*it);
        break;
    }
}

void GalleryGridPage::EnableViewerSync(bool preferAllVisibleImgs) {
    PrepareViewerSyncTargets(preferAllVisibleImgs);
    for (auto* scv : mSyncedScrollViewers) {
        SetTabStop(scv, false);
        // Sync follows only non-inertial changes, so the members glide no further than told.
        SetScrollInertia(scv, false);
    }
    if (!mSelectedImageElement) return;
    ScrollViewer* active = GetImageScrollViewer(mSelectedImageElement);
    if (!active) return;
    const bool fit = IsFitWidth(mSelectedImageElement);
    // Fit mode is copied before the offsets, so that SyncSelectedScrollViewers reads the
    // scrollable lengths after that change.
    for (auto* scv : mSyncedScrollViewers) {
        if (scv != active) FitWidth(GetScrollViewerImage(scv), fit);
    }
    SyncSelectedScrollViewers(active);
}

void GalleryGridPage::SyncSelectedScrollViewers(ScrollViewer* sourceScv) {
    if (!sourceScv) return;
    const double h = sourceScv->HorizontalOffset();
    const double v = sourceScv->VerticalOffset();
    const float zoom = sourceScv->ZoomFactor();
    const double sourceWidth = sourceScv->ScrollableWidth();
    const double sourceHeight = sourceScv->ScrollableHeight();
    // Each view change of a synced viewer comes here: the cell's own record (its data
    // context) spares a walk of its tree, and the source's eye is read once.
    auto imgOf = [](ScrollViewer* scv) -> ImgPtr {
        const std::any context = scv->DataContext();
        if (const auto* img = std::any_cast<ImgPtr>(&context); img && *img) return *img;
        return GetScrollViewerImg(scv);
    };
    const ImgPtr sourceImg = imgOf(sourceScv);
    const std::string sourceEye = EyeOf(sourceImg.get());
    const bool sourceSided = !sourceEye.empty() && sourceEye != "OU";
    // The loop runs over a copy, so a change to mSyncedScrollViewers during ChangeView cannot
    // invalidate the iteration.
    for (auto* target : std::vector<ScrollViewer*>(mSyncedScrollViewers)) {
        if (!target || target == sourceScv) continue;
        bool mirror = false;
        if (sourceSided) {
            const ImgPtr targetImg = imgOf(target);
            const std::string targetEye = EyeOf(targetImg.get());
            // Same rule as ShouldMirrorViewerSyncHorizontally, with the source side tested once
            // outside the loop. Both eyes are normalized, so a plain comparison is enough.
            // Vertical offsets are not mirrored.
            mirror = !targetEye.empty() && targetEye != "OU" && targetEye != sourceEye;
        }
        const double th = TranslateViewerSyncOffset(h, sourceWidth, target->ScrollableWidth(), mirror);
        const double tv = TranslateViewerSyncOffset(v, sourceHeight, target->ScrollableHeight(), false);
        target->ChangeView(th, tv, zoom, false);
        // The values are read back from the target instead of reusing th and tv, so the echo holds
        // what the viewer reports after the call.
        mSyncEchoes[target] = SyncEcho{target->HorizontalOffset(), target->VerticalOffset(), target->ZoomFactor()};
    }
}

void GalleryGridPage::DisableViewerSync(bool restoreActiveSelection) {
    // Both click handlers clear mIsSyncEnabled before coming here, so these resets to the origin
    // at zoom 1 are not passed on by ScrollViewer_ViewChanging.
    for (auto* scv : mSyncedScrollViewers) {
        if (!scv) continue;
        SetScrollInertia(scv, true);
        SetTabStop(scv, true);
        scv->ChangeView(0.0, 0.0, 1.0f, false);
    }
    if (restoreActiveSelection) {
        ApplyProgrammaticGallerySelection(mSelectedImg, nullptr);
    } else {
        mGallerySelectedItems->Clear();
    }
}

GalleryGridPage::UiTask<> GalleryGridPage::QueueSettledViewerSyncAsync(ScrollViewer* sourceScv) {
    if (!mIsSyncEnabled || !sourceScv) co_return;
    // Each request takes a new number, and after the delay only the latest one still matches.
    // Three calls within 16 ms therefore lead to one sync.
    const int32_t id = ++mSettledViewerSyncRequestId;
    std::weak_ptr<bool> alive = mAlive;
    co_await Delay(16ms);
    // This test must come before any member is read, since the page may be gone after the wait.
    if (alive.expired() || !*alive.lock()) co_return;
    if (mSettledViewerSyncRequestId.load() != id || !mIsSyncEnabled) co_return;
    // The viewer may have closed meanwhile.
    if (std::find(mSyncedScrollViewers.begin(), mSyncedScrollViewers.end(), sourceScv) == mSyncedScrollViewers.end()) co_return;
    SyncSelectedScrollViewers(sourceScv);
}

// The reason is taken by value because the coroutine still needs it after the delay, when a
// caller's string may no longer exist.
GalleryGridPage::UiTask<> GalleryGridPage::QueueSettledOctReferenceLineOverlayAsync(std::string reason) {
    const int32_t id = ++mSettledOctReferenceOverlayRequestId;
    std::weak_ptr<bool> alive = mAlive;
    co_await Delay(150ms);
    if (alive.expired() || !*alive.lock()) co_return;
    if (mSettledOctReferenceOverlayRequestId.load() != id) co_return;
    // all_of is true for an empty range, so both "" and "  " end up as "unspecified:settled".
    const bool blank = std::all_of(reason.begin(), reason.end(), [](unsigned char c) { return std::isspace(c); });
    co_await UpdateOctReferenceLineOverlayAsync((blank ? std::string("unspecified") : reason) + ":settled");
}

void GalleryGridPage::ScrollViewer_ViewChanging(ScrollViewer& sender, bool isInertial) {
    if (const auto echo = mSyncEchoes.find(&sender); echo != mSyncEchoes.end()) {
        const SyncEcho told = echo->second;
        // An echo is used up by the next event of its viewer, whether it matches or not. If 200
        // was told, 200.6 is ignored as the echo, while 203 goes on as a move of its own.
        mSyncEchoes.erase(echo);
        // Offsets are whole pixels on screen.
        if (std::abs(sender.HorizontalOffset() - told.h) <= 1 && std::abs(sender.VerticalOffset() - told.v) <= 1 &&
            std::abs(sender.ZoomFactor() - told.zoom) <= 1e-3) {
            return;
        }
    }
    if (isInertial || !mIsSyncEnabled) return;
    const ImgPtr img = GetScrollViewerImg(&sender);
    // Only viewers whose image is selected may lead the others. The image is wrapped in std::any
    // because the selection list holds untyped items.
    if (!img || !mGallerySelectedItems->Contains(std::any(img))) return;
    SyncSelectedScrollViewers(&sender);
}

void GalleryGridPage::StatusBarSyncAllMenuChoice_Click() {
    mIsSyncEnabled = StatusBarSyncAllMenuChoice && StatusBarSyncAllMenuChoice->IsChecked();
    if (mIsSyncEnabled) {
        // This menu asks for all open images, while the image actions menu passes false and starts
        // from the selection.
        EnableViewerSync(true);
    } else {
        DisableViewerSync(false);
    }
    Start(UpdateOctReferenceLineOverlayAsync("StatusBarSyncAllMenuChoice_Click"));
    // The overlay is updated at once, and with two or more images again after the settling delay.
    if (mIsSyncEnabled && mSelectedImgs->Size() >= 2) {
        Start(QueueSettledOctReferenceLineOverlayAsync("StatusBarSyncAllMenuChoice_Click"));
    }
}

void GalleryGridPage::StatusBarSyncAllMenuChoice_Loaded() {
    // Two menu items show the one mIsSyncEnabled flag, so each takes its check mark from it on
    // loading and picks up a change made through the other.
    if (StatusBarSyncAllMenuChoice) StatusBarSyncAllMenuChoice->IsChecked(mIsSyncEnabled);
}

void GalleryGridPage::ImageActionsSyncMenuChoice_Click() {
    mIsSyncEnabled = ImageActionsSyncMenuChoice && ImageActionsSyncMenuChoice->IsChecked();
    if (mIsSyncEnabled) {
        EnableViewerSync(false);
    } else {
        // During a thumbnail pair session the active image is selected again; otherwise the
        // gallery selection is cleared.
        DisableViewerSync(mIsThumbnailPairSessionActive);
    }
    Start(UpdateOctReferenceLineOverlayAsync("ImageActionsSyncMenuChoice_Click"));
    if (mIsSyncEnabled && mSelectedImgs->Size() >= 2) {
        Start(QueueSettledOctReferenceLineOverlayAsync("ImageActionsSyncMenuChoice_Click"));
    }
}

void GalleryGridPage::ImageActionsSyncMenuChoice_Loaded() {
    if (ImageActionsSyncMenuChoice) ImageActionsSyncMenuChoice->IsChecked(mIsSyncEnabled);
}

void GalleryGridPage::SetScrollInertia(ScrollViewer* scv, bool enabled) {
    if (scv) ScrollViewerSettings::SetIsScrollInertiaEnabled(*scv, enabled);
}
bool GalleryGridPage::IsScrollInertiaEnabled(const ScrollViewer* scv) {
    return scv && ScrollViewerSettings::GetIsScrollInertiaEnabled(*scv);
}
void GalleryGridPage::SetTabStop(ScrollViewer* scv, bool isTabStop) {
    if (scv) ScrollViewerSettings::SetIsTabStop(*scv, isTabStop);
}
bool GalleryGridPage::IsTabStop(const ScrollViewer* scv) { return scv && ScrollViewerSettings::GetIsTabStop(*scv); }

} // namespace TalWinRT
