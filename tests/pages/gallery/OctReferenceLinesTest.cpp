/*
 * Checks how the row and column pairs stored with a frame become a line over a reference image.
 * GetReferenceCoordinateSpace works out the width and height the pairs are measured in,
 * ProjectReferenceLine scales the line from that space into the picture's bounds and flips it
 * upright, and BuildOverlayDiagnosticMessage puts the outcome into words. The distance to a
 * segment and the choice of the current frame are tested on their own. The tests share no state;
 * they build their images here or pass plain numbers.
 */
#include "pages/gallery/OctReferenceLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TalWinRT;
using namespace TalWinRT::OctReferenceLines;

// Coordinates come as row, column pairs: {100, 50, 100, 450} runs along row 100 from column 50 to
// column 450. Some tests pass an empty or an odd list on purpose.
OctFrameMetadata Frame(int32_t index, std::string uid, std::vector<float> coords,
                       std::optional<int32_t> inStack = std::nullopt) {
    OctFrameMetadata f;
    f.FrameZeroBasedIndex = index;
    f.ReferencedSopInstanceUid = std::move(uid);
    f.ReferenceCoordinates = std::move(coords);
    f.InStackPositionNumber = inStack;
    return f;
}

std::shared_ptr<Img> OctWith(std::vector<OctFrameMetadata> frames) {
    auto img = std::make_shared<Img>();
    img->OctFrames(std::make_shared<const std::vector<OctFrameMetadata>>(std::move(frames)));
    return img;
}

TEST(OctReferenceLinesTest, ProjectionTable) {
    // The bounds are the picture's left, top, width and height, then the host's width and height:
    // 384 x 248 at (10, 20) leaves equal margins in a 404 x 288 host.
    struct Case {
        const char* name;
        std::vector<float> coords;
        RenderedBounds bounds;
        int rows, columns;
        double x1, y1, x2, y2;
    };
    // The offset case by numbers: the space is 768 x 496 and the picture half that size, so column
    // 50 gives 10 + 50 * 384 / 768 = 35 and row 100 gives 20 + (496 - 100) * 248 / 496 = 218.
    const std::vector<Case> cases = {
        // A row counts up from the lower edge: row 100 of 496 sits 396 px down.
        {"two pairs", {100, 50, 100, 450}, {0, 0, 768, 496, 768, 496}, 496, 768, 50, 396, 450, 396},
        {"offset and scale", {100, 50, 100, 450}, {10, 20, 384, 248, 404, 288}, 496, 768, 35, 218, 235, 218},
        // Only the first and the last pair make the line.
        {"six values", {0, 0, 248, 384, 496, 768}, {0, 0, 768, 496, 768, 496}, 496, 768, 0, 496, 768, 0},
        // Negative values count as 0; row 0 is the lower edge.
        {"negatives", {-5, -10, 0, 768}, {0, 0, 768, 496, 768, 496}, 496, 768, 0, 496, 768, 496},
        // A point beyond the DICOM size grows the space instead of being cut off.
        {"enlarged space", {100, 50, 200, 1536}, {0, 0, 768, 496, 768, 496}, 200, 768, 25, 248, 768, 0},
        // No DICOM size: the coordinates alone give the space.
        {"no dicom size", {0, 0, 50, 100}, {0, 0, 200, 100, 200, 100}, 0, 0, 0, 100, 200, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reference = std::make_shared<Img>();
        // In the enlarged case column 1536 beats the 768 set here, so the space is 1536 x 200 and
        // column 50 lands at 50 * 768 / 1536 = 25.
        reference->DicomRows(c.rows);
        reference->DicomColumns(c.columns);
        auto oct = OctWith({Frame(0, "1.2.3", c.coords)});
        const auto space = GetReferenceCoordinateSpace(reference.get(), oct.get(), std::string("1.2.3"));
        const auto p = ProjectReferenceLine(c.bounds, space, &c.coords);
        ASSERT_TRUE(p);
        EXPECT_DOUBLE_EQ(p->X1, c.x1);
        EXPECT_DOUBLE_EQ(p->Y1, c.y1);
        EXPECT_DOUBLE_EQ(p->X2, c.x2);
        EXPECT_DOUBLE_EQ(p->Y2, c.y2);
    }
}

TEST(OctReferenceLinesTest, ProjectionFailsWithoutALineOrASpace) {
    const std::vector<float> three{1, 2, 3};
    const std::vector<float> four{1, 2, 3, 4};
    const RenderedBounds bounds{0, 0, 100, 100, 100, 100};
    EXPECT_FALSE(ProjectReferenceLine(bounds, {100, 100}, nullptr));
    EXPECT_FALSE(ProjectReferenceLine(bounds, {100, 100}, &three));
    // A side of 0 gives no scale, as the projection would have to divide by it.
    EXPECT_FALSE(ProjectReferenceLine(bounds, {0, 100}, &four));
    EXPECT_FALSE(ProjectReferenceLine(bounds, {100, 0}, &four));

    // The space falls back on the reference's source pixel size, and only related frames
    // with a whole line widen it.
    auto reference = std::make_shared<Img>();
    reference->HdSourcePixelWidth(640);
    reference->HdSourcePixelHeight(480);
    // The 900s would widen 640 x 480 if they counted, but that frame's uid is not the one asked
    // for. The other frame has the right uid but three values, one short of a line.
    auto oct = OctWith({Frame(0, "other", {900, 900, 900, 900}), Frame(1, "1.2.3", {1, 2, 3})});
    const auto space = GetReferenceCoordinateSpace(reference.get(), oct.get(), std::string("1.2.3"));
    EXPECT_EQ(space.Width, 640);
    EXPECT_EQ(space.Height, 480);
}

TEST(OctReferenceLinesTest, DistanceToASegment) {
    struct Case {
        double px, py, x1, y1, x2, y2, expected;
    };
    // The nearest point is held between the ends: (15, 0) measures to (10, 0), not to the endless
    // line, where the distance would be 0. In the last row (0, 10) is nearest to (5, 5), so the
    // result is the root of 25 + 25.
    const std::vector<Case> cases = {
        {5, 3, 0, 0, 10, 0, 3},     // above the middle
        {15, 0, 0, 0, 10, 0, 5},    // 5 px past an end point
        {-3, -4, 0, 0, 10, 0, 5},   // before the first end point
        {3, 4, 0, 0, 0, 0, 5},      // a point segment
        {0, 10, 0, 0, 10, 10, std::sqrt(50.0)},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(GetDistanceFromPointToLineSegment(c.px, c.py, c.x1, c.y1, c.x2, c.y2), c.expected, 1e-12);
    }
}

TEST(OctReferenceLinesTest, CurrentFrameByIndexThenByPosition) {
    // The frame numbers 5, 0 and 9 differ from the positions 0, 1 and 2, so the result shows which
    // rule matched: index 0 gives "b" by number, although "a" stands at position 0.
    auto oct = OctWith({Frame(5, "a", {}), Frame(0, "b", {}), Frame(9, "c", {})});
    oct->FrameUrls(std::make_shared<const std::vector<std::string>>(std::vector<std::string>(10, "u")));
    oct->CurrentFrameIndex(0);
    EXPECT_EQ(FindCurrentFrame(*oct)->ReferencedSopInstanceUid, "b");
    // No frame is numbered 2, so the one at position 2 is taken. Index 7 matches no number and
    // lies past the three positions, which gives null.
    oct->CurrentFrameIndex(2);
    EXPECT_EQ(FindCurrentFrame(*oct)->ReferencedSopInstanceUid, "c");
    oct->CurrentFrameIndex(7);
    EXPECT_EQ(FindCurrentFrame(*oct), nullptr);
}

TEST(OctReferenceLinesTest, DiagnosticMessageNamesEveryPart) {
    // The sweep follows the in-stack numbers, not the list: the second frame has number 1 and
    // comes first, its middle at ((120.5 + 110) / 2, (60 + 400) / 2) = (115.25, 230). The third
    // frame has another uid; if it counted, both ranges would start at 1.
    auto oct = OctWith({Frame(0, "1.2.3", {100, 50, 100, 450}, 2), Frame(1, "1.2.3", {120.5f, 60, 110, 400}, 1),
                        Frame(2, "9.9", {1, 1, 1, 1})});
    oct->Id = Platform::Runtime::Guid::ParseOrEmpty("11111111-2222-3333-4444-555555555555");
    auto target = std::make_shared<Img>();
    target->Id = Platform::Runtime::Guid::ParseOrEmpty("aaaaaaaa-2222-3333-4444-555555555555");
    target->DicomSopInstanceUid(std::string("1.2.3"));
    target->DicomRows(496);
    target->DicomColumns(768);
    target->HdSourcePixelWidth(768);
    target->HdSourcePixelHeight(496);
    const auto& frame = (*oct->OctFrames())[0];
    const auto space = GetReferenceCoordinateSpace(target.get(), oct.get(), frame.ReferencedSopInstanceUid);
    const auto p = ProjectReferenceLine({0, 0, 768, 496, 768, 496}, space, &frame.ReferenceCoordinates);
    ASSERT_TRUE(p);

    // The reason is passed first but written second. The sizes differ in order too: targetDicom is
    // rows x columns, targetSource is width x height.
    EXPECT_EQ(BuildOverlayDiagnosticMessage("TryDisplayFrameAsync", "projected", oct.get(), &frame, target.get(),
                                            std::make_pair(768.0, 496.0), &*p),
              "outcome=projected reason=TryDisplayFrameAsync octImg=11111111-2222-3333-4444-555555555555 "
              "frameIndex=0 inStack=2 refSop=1.2.3 raw=[100,50,100,450] currentMid=(100,250) "
              "targetImg=aaaaaaaa-2222-3333-4444-555555555555 targetSop=1.2.3 targetDicom=496x768 "
              "targetSource=768x496 targetActual=768x496 host=768x496 coord=768x496 render=768x496 offset=(0,0) "
              "projected=(50,396)-(450,396) sweep=order=1->2 firstMid=(115.25,230) lastMid=(100,250) "
              "rowRange=100-120.5 colRange=50-450");
    // Nothing known yet: every part says so.
    EXPECT_EQ(BuildOverlayDiagnosticMessage(" ", "skip:no-current-frame", nullptr, nullptr, nullptr, std::nullopt,
                                            nullptr),
              "outcome=skip:no-current-frame reason=unspecified octImg= frameIndex=null inStack=null refSop=null "
              "raw=[] currentMid=(0,0) targetImg= targetSop=null targetDicom=0x0 targetSource=0x0 "
              "targetActual=null none sweep=none");
}

} // namespace
