/*
 * Puts reference lines on image records, from which the viewers take the ends they draw.
 * UpdateOctReferenceLineOverlayAsync takes the redraw requests and lets one caller at a time run
 * passes of UpdateOctReferenceLineOverlayCoreAsync. A pass clears the old lines, gathers the OCT
 * sources, looks for the open image whose SOP instance UID a source's current frame references,
 * and projects the frame's coordinates into that image's rendered area. A source that cannot be
 * drawn is skipped with a traced outcome, and the pass goes on to the next. The open images can
 * change during a wait, so they are read again afterwards.
 */
#include "pages/gallery/GalleryGridPage.h"

#include "appcore/App.h"
#include "model/Utils.h"
#include "pages/gallery/OctReferenceLines.h"
#include "platform/runtime/Text.h"

#include <set>

// The reference-line overlay: the scan line of each OCT source's current frame drawn over
// the open fundus image it was located on, redrawn through one coalescing entry point.

namespace TalWinRT {

using namespace Platform::Xaml;
namespace Lines = OctReferenceLines;

namespace {

// Null entries in the list match nothing, so callers can pass a raw snapshot.
bool ContainsId(const std::vector<GalleryGridPage::ImgPtr>& imgs, const Platform::Runtime::Guid& id) {
    return std::any_of(imgs.begin(), imgs.end(), [&](const GalleryGridPage::ImgPtr& i) { return i && i->Id == id; });
}

// An exception_ptr cannot be read directly; rethrowing it here lets the catch clauses tell a
// std::exception, which has a message, from anything else.
std::string ExceptionText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace

GalleryGridPage::UiTask<> GalleryGridPage::UpdateOctReferenceLineOverlayAsync(std::string reason) {
    auto self = shared_from_this();
    // The newest request overwrites the reason of one still waiting, so a pass that answers
    // several requests is traced under the last reason given.
    mPendingOctReferenceOverlayReason =
        Platform::Runtime::Text::IsBlank(reason) ? std::string("unspecified") : std::move(reason);
    // Raised before the lock is tried, so that a caller turned away below still leaves its request
    // behind for the pass that holds the lock.
    mOctReferenceOverlayUpdatePending = true;
    auto guard = mOctReferenceOverlayUpdateLock.TryLock();
    // A running pass sees the pending flag and runs once more.
    if (!guard) co_return;
    std::exception_ptr failure;
    try {
        while (mOctReferenceOverlayUpdatePending) {
            std::string taken = mPendingOctReferenceOverlayReason;
            // Lowered before the pass starts, not after it: a request that arrives during the
            // pass's waits raises it again and earns another round. Three requests during one pass
            // lead to a single further pass. Lowering it afterwards would lose them.
            mOctReferenceOverlayUpdatePending = false;
            mPendingOctReferenceOverlayReason = "coalesced";
            auto pass = UpdateOctReferenceLineOverlayCoreAsync(std::move(taken));
            co_await pass;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The lock is given back before the failure is passed on, since otherwise later requests would
    // find it taken and return without drawing.
    guard->Unlock();
    if (failure) std::rethrow_exception(failure);
}

// Images named in the list keep their lines; with an empty list each open image loses its own.
// Only open images are visited, so a line on a closed image's record stays there.
void GalleryGridPage::ClearReferenceLines(const std::vector<ImgPtr>& imgsToKeep) {
    if (!mSelectedImgs) return;
    for (const auto& img : mSelectedImgs->Snapshot()) {
        if (!img || !img->HasReferenceLine() || ContainsId(imgsToKeep, img->Id)) continue;
        img->ClearReferenceLine();
    }
}

GalleryGridPage::ImgPtr GalleryGridPage::GetActiveOctOverlaySource() const {
    if (!mSelectedImgs) return nullptr;
    const auto open = mSelectedImgs->Snapshot();
    // The selected image is preferred, but only while it is still open and is itself an OCT
    // source. With a fundus image selected, the first open OCT source in display order is taken
    // instead.
    if (mSelectedImg && ContainsId(open, mSelectedImg->Id) && Lines::IsOctSource(mSelectedImg.get())) return mSelectedImg;
    for (const auto& img : open) {
        if (Lines::IsOctSource(img.get())) return img;
    }
    return nullptr;
}

std::vector<GalleryGridPage::ImgPtr> GalleryGridPage::EnumerateOctOverlaySources() const {
    std::vector<ImgPtr> sources;
    if (auto active = GetActiveOctOverlaySource()) sources.push_back(active);
    // Without viewer sync or a pair session only the active source is drawn. With either on, the
    // other open OCT sources follow it: with OCT images A and B open and B selected, the list is
    // B, A.
    if ((mIsSyncEnabled || mIsThumbnailPairSessionActive) && mSelectedImgs) {
        for (const auto& img : mSelectedImgs->Snapshot()) {
            if (Lines::IsOctSource(img.get()) && !ContainsId(sources, img->Id)) sources.push_back(img);
        }
    }
    return sources;
}

std::vector<GalleryGridPage::ImgPtr> GalleryGridPage::EnumerateOctReferenceCandidates(const ImgPtr& octImg) const {
    std::vector<ImgPtr> candidates;
    if (!octImg) return candidates;
    // Open images are considered first and without the capture test, as being open already makes
    // them possible targets. Images from the patient's list must share the OCT image's capture
    // date and eye. An image found in both lists is entered once, by its first appearance.
    auto consider = [&](const ImgPtr& img, bool sameCapture) {
        if (!img || img->Id == octImg->Id || !Lines::IsQualifiedDicomImg(img.get()) || ContainsId(candidates, img->Id)) {
            return;
        }
        if (sameCapture &&
            (img->CaptureDate != octImg->CaptureDate || !Lines::EqualsIgnoreCase(img->Eye, octImg->Eye))) {
            return;
        }
        candidates.push_back(img);
    };
    if (mSelectedImgs) {
        for (const auto& img : mSelectedImgs->Snapshot()) consider(img, false);
    }
    if (mImgs) {
        for (const auto& img : mImgs->Snapshot()) consider(img, true);
    }
    return candidates;
}

bool GalleryGridPage::TryProjectReferenceLine(const ImgPtr& referenceImg, ImageElement* referenceImage,
                                              const ImgPtr& octImg,
                                              const std::optional<std::string>& referencedSopInstanceUid,
                                              const std::vector<float>* referenceCoordinates,
                                              ReferenceLineProjection& projection) {
    if (!referenceCoordinates || referenceCoordinates->size() < 4) return false;
    Lines::RenderedBounds bounds;
    // The projection needs the area the image really fills inside its host, so an image whose
    // bounds cannot be had yet gets no line. The output argument is written only on success.
    if (!TryGetRenderedImageBounds(referenceImg, referenceImage, bounds.OffsetX, bounds.OffsetY, bounds.RenderedWidth,
                                   bounds.RenderedHeight, bounds.HostWidth, bounds.HostHeight)) {
        return false;
    }
    const auto space = Lines::GetReferenceCoordinateSpace(referenceImg.get(), octImg.get(), referencedSopInstanceUid);
    const auto projected = Lines::ProjectReferenceLine(bounds, space, referenceCoordinates);
    if (!projected) return false;
    projection = *projected;
    return true;
}

void GalleryGridPage::TraceOctReferenceOverlayDiagnosticAsync(const std::string& reason, const std::string& outcome,
                                                              const ImgPtr& octImg, const OctFrameMetadata* frame,
                                                              const ImgPtr& targetImg, ImageElement* targetImage,
                                                              const ReferenceLineProjection* projection) {
    std::optional<std::pair<double, double>> actual;
    // The element's size is part of the message, so the same outcome at a different size counts as
    // a new situation and is written again.
    if (targetImage) actual = std::make_pair(targetImage->ActualWidth(), targetImage->ActualHeight());
    const std::string message = Lines::BuildOverlayDiagnosticMessage(reason, outcome, octImg.get(), frame,
                                                                     targetImg.get(), actual, projection);
    // The same situation seen again by a later pass is not written again.
    if (message == mLastOctReferenceOverlayDiagnosticSignature) return;
    mLastOctReferenceOverlayDiagnosticSignature = message;
    App::AppendSupportDiagnosticAsync(std::string("OctReferenceOverlay"), message);
}

GalleryGridPage::UiTask<> GalleryGridPage::UpdateOctReferenceLineOverlayCoreAsync(std::string reason) {
    auto self = shared_from_this();
    // Failures of a pass are caught and logged here and do not reach the caller's loop, so a
    // request made meanwhile still gets its pass. Lines set before the failure stay.
    std::exception_ptr failure;
    try {
        const auto found = EnumerateOctOverlaySources();
        const auto sources = CreateDistinctImgList(&found);
        if (sources.empty()) {
            ClearReferenceLines();
            co_return;
        }
        ClearReferenceLines();
        std::set<Guid> targets;
        bool projectedAny = false;
        for (const auto& octImg : sources) {
            // The frame list may have changed during an earlier source's waits; the record is
            // copied so that it outlives a replaced list.
            const auto frames = octImg->OctFrames();
            const OctFrameMetadata* frame = Lines::FindCurrentFrame(*octImg);
            if (!frame || Lines::IsNullOrWhiteSpace(frame->ReferencedSopInstanceUid) ||
                frame->ReferenceCoordinates.size() < 4) {
                TraceOctReferenceOverlayDiagnosticAsync(reason, "skip:no-current-frame", octImg, frame, nullptr, nullptr,
                                                        nullptr);
                continue;
            }
            // From here on the copy is used, because the identity loads below suspend this method.
            const OctFrameMetadata current = *frame;
            ImgPtr target;
            const auto candidates = EnumerateOctReferenceCandidates(octImg);
            for (const auto& candidate : candidates) {
                // Identities are loaded one by one and the search stops at the first match, so the
                // candidates after it cost no load. The UID can be compared only once this load
                // has been awaited.
                co_await EnsureDicomIdentityAsync(candidate);
                if (Lines::EqualsIgnoreCase(candidate->DicomSopInstanceUid(), current.ReferencedSopInstanceUid)) {
                    target = candidate;
                    break;
                }
            }
            // Taken after the waits, since the user may have closed the target meanwhile. A match
            // found only in the patient's list also ends here, as there is no viewer to draw over.
            const auto open = mSelectedImgs ? mSelectedImgs->Snapshot() : std::vector<ImgPtr>{};
            if (!target || !ContainsId(open, target->Id)) {
                TraceOctReferenceOverlayDiagnosticAsync(reason, "skip:no-target-image", octImg, &current, nullptr,
                                                        nullptr, nullptr);
                continue;
            }
            // An image record holds one line, so the first source to reach a target claims it and
            // a later source is skipped instead of overwriting the line. The claim is made before
            // the readiness checks below.
            if (!targets.insert(target->Id).second) {
                TraceOctReferenceOverlayDiagnosticAsync(reason, "skip:duplicate-target", octImg, &current, target,
                                                        nullptr, nullptr);
                continue;
            }
            auto* element = GetGalleryImageElement(target);
            // Written as a negated comparison so that a NaN size is turned away along with zero
            // and negative ones; a plain test for <= 0 would let NaN through.
            if (!element || !target->HdBitmap() || !(element->ActualWidth() > 0) || !(element->ActualHeight() > 0)) {
                TraceOctReferenceOverlayDiagnosticAsync(reason, "skip:target-not-ready", octImg, &current, target,
                                                        element, nullptr);
                continue;
            }
            ReferenceLineProjection projection;
            if (!TryProjectReferenceLine(target, element, octImg, current.ReferencedSopInstanceUid,
                                         &current.ReferenceCoordinates, projection)) {
                TraceOctReferenceOverlayDiagnosticAsync(reason, "skip:projection-failed", octImg, &current, target,
                                                        element, nullptr);
                continue;
            }
            // Only the record is changed here. The line element set up in AttachOctViewerControls
            // reads its ends and visibility from it.
            target->SetReferenceLine(projection.X1, projection.Y1, projection.X2, projection.Y2);
            projectedAny = true;
            TraceOctReferenceOverlayDiagnosticAsync(reason, "projected", octImg, &current, target, element, &projection);
        }
        if (!projectedAny) ClearReferenceLines();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Utils::StartWriteErrorLog(ErrorCategory::Image, ExceptionText(failure),
                                  "UpdateOctReferenceLineOverlayAsync: failed updating OCT reference line overlay");
    }
}

} // namespace TalWinRT
