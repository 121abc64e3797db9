/*
 * Works out where an OCT frame's reference line falls on a displayed reference image, and
 * describes lines and sweeps as text for diagnostics. Coordinates are flat lists of row, column
 * pairs, and a list with fewer than four numbers counts as no line. Frames are chosen by UID,
 * GetReferenceCoordinateSpace finds the extent their numbers refer to, and ProjectReferenceLine
 * scales the end points into the rendered rectangle. The functions keep no state, and the frame
 * pointers they return point into the image's own list, so they last only as long as that list is
 * unchanged.
 */
#include "pages/gallery/OctReferenceLines.h"

#include "platform/imaging/BitmapImage.h"
#include "platform/runtime/Formats.h"
#include "platform/runtime/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace TalWinRT::OctReferenceLines {

using Platform::Runtime::Formats;
using Platform::Runtime::Text;

// At most three decimals, with trailing zeros dropped: 12.3456 becomes "12.346" and 12.0 becomes
// "12".
std::string FormatNumber(double value) { return Formats::Number(value, "0.###"); }

bool EqualsIgnoreCase(const std::optional<std::string>& left, const std::optional<std::string>& right) {
    // Two missing values are equal, but a missing value and an empty string are not.
    if (!left || !right) return !left && !right;
    return Text::EqualsIgnoreCase(*left, *right);
}

bool IsNullOrWhiteSpace(const std::optional<std::string>& text) { return Text::IsBlank(text); }

// A null image, an unsaved change flagged by IsDirty or a missing file type each disqualify; the
// type itself is compared without regard to case.
bool IsQualifiedDicomImg(const Img* img) {
    return img && !img->IsDirty && img->FileType && Text::EqualsIgnoreCase(*img->FileType, "DCM");
}

// Both lists must be present and hold something; frame metadata without frame URLs, or the
// reverse, is not enough.
bool IsOctSource(const Img* img) {
    return img && img->FrameUrls() && !img->FrameUrls()->empty() && img->OctFrames() && !img->OctFrames()->empty();
}

ReferenceLineEndpoints GetReferenceLineEndpoints(const std::vector<float>* coordinates) {
    ReferenceLineEndpoints points;
    // A null or short list returns the default points, so callers who must tell "no line" from a
    // real one check the length themselves, as ProjectReferenceLine does.
    if (!coordinates || coordinates->size() < 4) return points;
    const auto& c = *coordinates;
    const size_t n = c.size();
    // Only the first and the last pair count: {10,20,30,40,50,60} runs from row 10, column 20 to
    // row 50, column 60. Negative values become 0, and so does NaN, because max keeps its first
    // argument when the comparison fails.
    points.Row1 = std::max(0.0, static_cast<double>(c[0]));
    points.Column1 = std::max(0.0, static_cast<double>(c[1]));
    points.Row2 = std::max(0.0, static_cast<double>(c[n - 2]));
    points.Column2 = std::max(0.0, static_cast<double>(c[n - 1]));
    return points;
}

// Halfway between the two end points, not the mean of all points: rows 10 and 50 give 30, whatever
// lies between them.
std::pair<double, double> GetReferenceLineMidpoint(const std::vector<float>* coordinates) {
    const auto p = GetReferenceLineEndpoints(coordinates);
    return {(p.Row1 + p.Row2) * 0.5, (p.Column1 + p.Column2) * 0.5};
}

// Prints the numbers as stored, before any clamping, so negative values remain visible. A null
// list and an empty one both give "[]".
std::string FormatReferenceCoordinates(const std::vector<float>* coordinates) {
    std::string text = "[";
    if (coordinates) {
        for (size_t i = 0; i < coordinates->size(); ++i) {
            if (i) text += ",";
            text += FormatNumber((*coordinates)[i]);
        }
    }
    return text + "]";
}

const OctFrameMetadata* FindCurrentFrame(const Img& octImg) {
    const auto& frames = octImg.OctFrames();
    if (!frames) return nullptr;
    const int32_t current = octImg.CurrentFrameIndex();
    // The index stored in the frame wins over its place in the list, so the lookup also holds for
    // a list that is out of order or has gaps.
    for (const auto& frame : *frames) {
        if (frame.FrameZeroBasedIndex == current) return &frame;
    }
    // With no stored match, the index is used as a position in the list. The sign is checked
    // first, since a negative number cast to size_t would turn into a huge one.
    if (current >= 0 && static_cast<size_t>(current) < frames->size()) return &(*frames)[current];
    return nullptr;
}

std::vector<const OctFrameMetadata*> EnumerateRelatedReferenceFrames(const Img* octImg,
                                                                     const std::optional<std::string>& uid) {
    std::vector<const OctFrameMetadata*> related;
    if (!octImg || !octImg->OctFrames()) return related;
    // A blank UID means no restriction: frames of every reference image are taken.
    const bool restrict = !IsNullOrWhiteSpace(uid);
    for (const auto& frame : *octImg->OctFrames()) {
        // Under a restriction, a frame without a UID is left out as well.
        if (restrict && !EqualsIgnoreCase(frame.ReferencedSopInstanceUid, uid)) continue;
        // The same minimum as in GetReferenceLineEndpoints, so whoever uses the result can count
        // on two points in each frame.
        if (frame.ReferenceCoordinates.size() < 4) continue;
        related.push_back(&frame);
    }
    return related;
}

CoordinateSpace GetReferenceCoordinateSpace(const Img* referenceImg, const Img* octImg,
                                            const std::optional<std::string>& uid) {
    CoordinateSpace space;
    if (referenceImg) {
        space.Width = referenceImg->DicomColumns();
        space.Height = referenceImg->DicomRows();
    }
    // A frame that names a point beyond the DICOM size widens the space rather than being
    // cut off at its edge.
    for (const auto* frame : EnumerateRelatedReferenceFrames(octImg, uid)) {
        const auto& c = frame->ReferenceCoordinates;
        for (size_t i = 0; i + 1 < c.size(); i += 2) {
            // Rows widen the height and columns the width. With 768 DICOM columns, a point at
            // column 800 makes the space 800 wide.
            space.Height = std::max(space.Height, static_cast<double>(c[i]));
            space.Width = std::max(space.Width, static_cast<double>(c[i + 1]));
        }
    }
    const auto& bitmap = referenceImg ? referenceImg->HdBitmap() : nullptr;
    // Pixel sizes are a last resort, used only for an axis that neither the DICOM size nor a
    // frame's points made positive. The source size comes before that of the loaded bitmap, and
    // each axis falls back on its own. If nothing is known the axis stays 0, and
    // ProjectReferenceLine then gives no result.
    if (space.Width <= 0) {
        if (referenceImg && referenceImg->HdSourcePixelWidth() > 0) {
            space.Width = referenceImg->HdSourcePixelWidth();
        } else {
            space.Width = bitmap ? static_cast<double>(bitmap->PixelWidth()) : 0;
        }
    }
    if (space.Height <= 0) {
        if (referenceImg && referenceImg->HdSourcePixelHeight() > 0) {
            space.Height = referenceImg->HdSourcePixelHeight();
        } else {
            space.Height = bitmap ? static_cast<double>(bitmap->PixelHeight()) : 0;
        }
    }
    return space;
}

std::optional<ReferenceLineProjection> ProjectReferenceLine(const RenderedBounds& bounds, CoordinateSpace space,
                                                            const std::vector<float>* coordinates) {
    if (!coordinates || coordinates->size() < 4) return std::nullopt;
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes;
    // both values are divisors below.
    if (!(space.Width > 0) || !(space.Height > 0)) return std::nullopt;
    const auto p = GetReferenceLineEndpoints(coordinates);
    const double w = space.Width;
    const double h = space.Height;
    ReferenceLineProjection r;
    r.OffsetX = bounds.OffsetX;
    r.OffsetY = bounds.OffsetY;
    r.HostWidth = bounds.HostWidth;
    r.HostHeight = bounds.HostHeight;
    r.RenderedWidth = bounds.RenderedWidth;
    r.RenderedHeight = bounds.RenderedHeight;
    r.CoordinateWidth = w;
    r.CoordinateHeight = h;
    // These hold the end points after negative values were raised to 0, not the numbers as listed.
    r.RawRow1 = p.Row1;
    r.RawColumn1 = p.Column1;
    r.RawRow2 = p.Row2;
    r.RawColumn2 = p.Column2;
    // With offset 100, rendered width 400 and space width 512, column 256 gives 100 + 400 x 0.5 =
    // 300. The cap at 1 keeps a column beyond the space on the right edge.
    r.X1 = bounds.OffsetX + bounds.RenderedWidth * std::min(1.0, p.Column1 / w);
    // The row is flipped, so row 0 lands on the bottom edge: with height 512, row 128 gives (512 -
    // 128) / 512 = 0.75 of the rendered height. A row beyond the space stops at the top edge.
    r.Y1 = bounds.OffsetY + bounds.RenderedHeight * std::min(1.0, std::max(0.0, h - p.Row1) / h);
    r.X2 = bounds.OffsetX + bounds.RenderedWidth * std::min(1.0, p.Column2 / w);
    r.Y2 = bounds.OffsetY + bounds.RenderedHeight * std::min(1.0, std::max(0.0, h - p.Row2) / h);
    return r;
}

std::optional<SweepSummary> TryGetReferenceLineSweepSummary(const Img* octImg,
                                                            const std::optional<std::string>& uid) {
    auto frames = EnumerateRelatedReferenceFrames(octImg, uid);
    if (frames.empty()) return std::nullopt;
    // The stack position orders the sweep; a frame without one falls back to its zero-based index.
    const auto key = [](const OctFrameMetadata* f) { return f->InStackPositionNumber.value_or(f->FrameZeroBasedIndex); };
    // Stable, so frames with equal keys keep their list order and the first and last frame do not
    // vary between calls.
    std::stable_sort(frames.begin(), frames.end(),
                     [&](const OctFrameMetadata* a, const OctFrameMetadata* b) { return key(a) < key(b); });
    SweepSummary s;
    s.FirstOrder = key(frames.front());
    s.LastOrder = key(frames.back());
    std::tie(s.FirstMidRow, s.FirstMidColumn) = GetReferenceLineMidpoint(&frames.front()->ReferenceCoordinates);
    std::tie(s.LastMidRow, s.LastMidColumn) = GetReferenceLineMidpoint(&frames.back()->ReferenceCoordinates);
    // Starting from the infinities lets the first point set both ends of each range. Each frame
    // here has at least two points, so there is always one to do so.
    s.MinRow = s.MinColumn = std::numeric_limits<double>::infinity();
    s.MaxRow = s.MaxColumn = -std::numeric_limits<double>::infinity();
    for (const auto* frame : frames) {
        const auto& c = frame->ReferenceCoordinates;
        for (size_t i = 0; i + 1 < c.size(); i += 2) {
            // The ranges take in every point as stored, while the midpoints above use only the
            // clamped end points, so a midpoint can differ from what the range suggests.
            s.MinRow = std::min(s.MinRow, static_cast<double>(c[i]));
            s.MaxRow = std::max(s.MaxRow, static_cast<double>(c[i]));
            s.MinColumn = std::min(s.MinColumn, static_cast<double>(c[i + 1]));
            s.MaxColumn = std::max(s.MaxColumn, static_cast<double>(c[i + 1]));
        }
    }
    return s;
}

double GetDistanceFromPointToLineSegment(double px, double py, double x1, double y1, double x2, double y2) {
    const double dx = x2 - x1;
    const double dy = y2 - y1;
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    // Only zero is smaller than the smallest positive double, so this catches end points that
    // coincide, for which the division below would be 0 / 0.
    if (std::abs(dx) < tiny && std::abs(dy) < tiny) return std::hypot(px - x1, py - y1);
    // t is the place of the nearest point along the segment, held between its ends. For (5,3) and
    // the segment (0,0)-(4,0), t = 20 / 16 is cut to 1, and the distance is measured to (4,0):
    // about 3.16.
    const double t = std::clamp(((px - x1) * dx + (py - y1) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (x1 + t * dx), py - (y1 + t * dy));
}

// The projected points are printed as x,y, whereas the raw coordinates and midpoints elsewhere in
// the message are row,column.
std::string FormatProjection(const ReferenceLineProjection* p) {
    if (!p) return "none";
    const auto n = FormatNumber;
    return "host=" + n(p->HostWidth) + "x" + n(p->HostHeight) + " coord=" + n(p->CoordinateWidth) + "x" +
           n(p->CoordinateHeight) + " render=" + n(p->RenderedWidth) + "x" + n(p->RenderedHeight) + " offset=(" +
           n(p->OffsetX) + "," + n(p->OffsetY) + ") projected=(" + n(p->X1) + "," + n(p->Y1) + ")-(" + n(p->X2) +
           "," + n(p->Y2) + ")";
}

std::string FormatSweep(const std::optional<SweepSummary>& s) {
    if (!s) return "none";
    const auto n = FormatNumber;
    return "order=" + std::to_string(s->FirstOrder) + "->" + std::to_string(s->LastOrder) + " firstMid=(" +
           n(s->FirstMidRow) + "," + n(s->FirstMidColumn) + ") lastMid=(" + n(s->LastMidRow) + "," +
           n(s->LastMidColumn) + ") rowRange=" + n(s->MinRow) + "-" + n(s->MaxRow) + " colRange=" + n(s->MinColumn) +
           "-" + n(s->MaxColumn);
}

// Any of the pointers may be null: each part has its own fallback, so a message can still be built
// when the overlay could not be drawn.
std::string BuildOverlayDiagnosticMessage(const std::string& reason, const std::string& outcome, const Img* octImg,
                                          const OctFrameMetadata* frame, const Img* targetImg,
                                          const std::optional<std::pair<double, double>>& targetActualSize,
                                          const ReferenceLineProjection* projection) {
    const auto n = FormatNumber;
    const std::vector<float>* raw = frame ? &frame->ReferenceCoordinates : nullptr;
    const auto mid = GetReferenceLineMidpoint(raw);
    std::string m = "outcome=" + outcome + " reason=" + (Text::IsBlank(reason) ? std::string("unspecified") : reason) +
                    " octImg=" + (octImg ? octImg->Id.ToString() : std::string()) +
                    " frameIndex=" + (frame ? std::to_string(frame->FrameZeroBasedIndex) : std::string("null")) + " ";
    m += "inStack=" +
         (frame && frame->InStackPositionNumber ? std::to_string(*frame->InStackPositionNumber) : std::string("null"));
    m += " refSop=" + (frame && frame->ReferencedSopInstanceUid ? *frame->ReferencedSopInstanceUid : std::string("null"));
    m += " raw=" + FormatReferenceCoordinates(raw);
    m += " currentMid=(" + n(mid.first) + "," + n(mid.second) + ") ";
    m += "targetImg=" + (targetImg ? targetImg->Id.ToString() : std::string()) + " targetSop=" +
         (targetImg && targetImg->DicomSopInstanceUid() ? *targetImg->DicomSopInstanceUid() : std::string("null")) + " ";
    // Rows come first here, but width comes first in targetSource below: an image of 512 rows and
    // 768 columns reads 512x768 here and 768x512 there.
    m += "targetDicom=" + std::to_string(targetImg ? targetImg->DicomRows() : 0) + "x" +
         std::to_string(targetImg ? targetImg->DicomColumns() : 0);
    m += " targetSource=" + std::to_string(targetImg ? targetImg->HdSourcePixelWidth() : 0) + "x" +
         std::to_string(targetImg ? targetImg->HdSourcePixelHeight() : 0);
    m += " targetActual=" +
         (targetActualSize ? n(targetActualSize->first) + "x" + n(targetActualSize->second) : std::string("null"));
    m += " " + FormatProjection(projection);
    // The sweep covers the frames that share the current frame's reference image. With no frame,
    // or one without a UID, it covers every usable frame of octImg.
    const std::optional<std::string> uid = frame ? frame->ReferencedSopInstanceUid : std::nullopt;
    m += " sweep=" + FormatSweep(TryGetReferenceLineSweepSummary(octImg, uid));
    return m;
}

} // namespace TalWinRT::OctReferenceLines
