#include "pages/gallery/GalleryOctFixture.h"

#include "pages/gallery/OctReferenceLines.h"

#include <cmath>

// The reference line of the shown OCT frame over its open fundus image, and a click on the
// fundus that picks the frame whose line passes closest.

namespace GalleryOctTest {
namespace {

namespace Lines = OctReferenceLines;

class GalleryOctOverlayTest : public GalleryOctFixture {
protected:
    void SetUp() override {
        GalleryOctFixture::SetUp();
        BindGrid();
    }

    // Where the frame's line lands on the fundus viewer, from the viewer's own geometry.
    Lines::ReferenceLineProjection Expected(const ImgPtr& fundus, const ImgPtr& oct, int frame) {
        const auto& f = (*oct->OctFrames())[static_cast<size_t>(frame)];
        GalleryGridPage::ReferenceLineProjection p;
        EXPECT_TRUE(page->TryProjectReferenceLine(fundus, page->GetGalleryImageElement(fundus), oct,
                                                  f.ReferencedSopInstanceUid, &f.ReferenceCoordinates, p));
        return p;
    }
};

TEST_F(GalleryOctOverlayTest, TheShownFramesLineIsDrawnOnItsOpenFundus) {
    auto fundus = Dicom("fundus-od", "OD");
    auto oct = Oct("oct-od", "OD", 7);
    OpenViewers({fundus, oct});
    page->mSelectedImg = oct;
    Run(page->UpdateOctReferenceLineOverlayAsync("test"));

    ASSERT_TRUE(fundus->HasReferenceLine());
    EXPECT_FALSE(oct->HasReferenceLine());
    const auto p = Expected(fundus, oct, 3);
    EXPECT_DOUBLE_EQ(fundus->ReferenceLineX1(), p.X1);
    EXPECT_DOUBLE_EQ(fundus->ReferenceLineY1(), p.Y1);
    EXPECT_DOUBLE_EQ(fundus->ReferenceLineX2(), p.X2);
    // Frame 3 lies on row 50 of 96, columns 10 to 118 of 128: a level line a little below
    // the middle of the rendered photograph.
    EXPECT_DOUBLE_EQ(p.Y1, p.Y2);
    EXPECT_NEAR(p.Y1, p.OffsetY + p.RenderedHeight * 46.0 / 96.0, 1e-9);
    EXPECT_NEAR(p.X1, p.OffsetX + p.RenderedWidth * 10.0 / 128.0, 1e-9);
    EXPECT_GT(p.RenderedWidth, 100);
    auto lines = SupportMessages("OctReferenceOverlay");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("outcome=projected reason=test octImg=" + oct->Id.ToString() + " frameIndex=3 inStack=4 ", 0), 0u)
        << lines.back();

    // The same situation again writes nothing new; another frame moves the line.
    const size_t written = lines.size();
    Run(page->UpdateOctReferenceLineOverlayAsync("test"));
    EXPECT_EQ(SupportMessages("OctReferenceOverlay").size(), written);
    page->mLoadOctBitmapAsync = [](ImgPtr target, bool) -> UiTask<> {
        target->HdBitmap(FrameBitmap());
        co_return;
    };
    ASSERT_TRUE(Run(page->TryStepFrameAsync(oct, 2, nullptr)));
    EXPECT_DOUBLE_EQ(fundus->ReferenceLineY1(), Expected(fundus, oct, 5).Y1);
    EXPECT_LT(fundus->ReferenceLineY1(), p.Y1) << "a later frame lies on a lower row, higher up the picture";
    EXPECT_EQ(SupportMessages("OctReferenceOverlay").back().rfind("outcome=projected reason=TryDisplayFrameAsync", 0), 0u);
    Grab("gallery-oct-reference-line.png");
}

TEST_F(GalleryOctOverlayTest, SkipsAreLoggedAndLeaveNoLine) {
    auto fundus = Dicom("fundus-od", "OD");
    auto octA = Oct("oct-od", "OD", 7);
    auto octB = Oct("oct-od-b", "OD", 3);
    // The fundus of the same capture and eye exists but is not open.
    OpenViewers({octA});
    Run(page->UpdateOctReferenceLineOverlayAsync("closed"));
    EXPECT_FALSE(fundus->HasReferenceLine());
    EXPECT_EQ(SupportMessages("OctReferenceOverlay").back().rfind("outcome=skip:no-target-image reason=closed", 0), 0u);
    EXPECT_TRUE(fundus->IsDicomIdentityLoaded()) << "found among the patient's images of that capture";

    // Both series open beside the fundus, sync off: only the active one draws.
    OpenViewers({fundus, octB});
    page->mSelectedImg = octB;
    Run(page->UpdateOctReferenceLineOverlayAsync("active-only"));
    EXPECT_DOUBLE_EQ(fundus->ReferenceLineY1(), Expected(fundus, octB, 1).Y1);
    for (const auto& m : SupportMessages("OctReferenceOverlay")) {
        if (m.find("reason=active-only") != std::string::npos) { EXPECT_NE(m.find(octB->Id.ToString()), std::string::npos) << m; }
    }

    // With sync on the other series is a source too, and finds its target taken.
    page->mIsSyncEnabled = true;
    Run(page->UpdateOctReferenceLineOverlayAsync("synced"));
    const auto lines = SupportMessages("OctReferenceOverlay");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("outcome=projected reason=synced octImg=" + octB->Id.ToString(), 0), 0u);
    EXPECT_EQ(lines.back().rfind("outcome=skip:duplicate-target reason=synced octImg=" + octA->Id.ToString(), 0), 0u);

    // A frame without its reference: no line at all.
    page->mIsSyncEnabled = false;
    auto frames = *octB->OctFrames();
    for (auto& f : frames) f.ReferencedSopInstanceUid = std::nullopt;
    octB->OctFrames(std::make_shared<const std::vector<OctFrameMetadata>>(frames));
    Run(page->UpdateOctReferenceLineOverlayAsync("no-frame"));
    EXPECT_FALSE(fundus->HasReferenceLine());
    EXPECT_EQ(SupportMessages("OctReferenceOverlay").back().rfind("outcome=skip:no-current-frame reason=no-frame", 0), 0u);
}

TEST_F(GalleryOctOverlayTest, RequestsDuringAPassFoldIntoOneMorePassWithTheLastReason) {
    auto fundus = Dicom("fundus-od", "OD");
    auto oct = Oct("oct-od", "OD", 7);
    OpenViewers({oct});
    page->mSelectedImg = oct;
    page->mLastOctReferenceOverlayDiagnosticSignature.clear();
    // The first pass waits for the fundus identity on the pool.
    fundus->IsDicomIdentityLoaded(false);
    const size_t before = SupportMessages("OctReferenceOverlay").size();
    auto first = page->UpdateOctReferenceLineOverlayAsync("first");
    ASSERT_FALSE(first.IsDone());
    auto second = page->UpdateOctReferenceLineOverlayAsync("second");
    auto third = page->UpdateOctReferenceLineOverlayAsync("");
    auto fourth = page->UpdateOctReferenceLineOverlayAsync("fourth");
    EXPECT_TRUE(second.IsDone() && third.IsDone() && fourth.IsDone()) << "a pass is running: they only queue";
    rt.RunToCompletion(first);
    Settle();
    std::vector<std::string> reasons;
    const auto lines = SupportMessages("OctReferenceOverlay");
    for (const auto& m : std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end())) {
        const auto at = m.find(" reason=");
        reasons.push_back(m.substr(at + 8, m.find(' ', at + 8) - at - 8));
    }
    EXPECT_EQ(reasons, (std::vector<std::string>{"first", "fourth"}));
    EXPECT_FALSE(page->mOctReferenceOverlayUpdatePending);
    EXPECT_FALSE(page->mOctReferenceOverlayUpdateLock.IsLocked());
}

TEST_F(GalleryOctOverlayTest, AClickOnTheFundusShowsTheNearestFrame) {
    auto fundus = Dicom("fundus-od", "OD");
    auto oct = Oct("oct-od", "OD", 7);
    auto photo = Jpeg("OD");
    OpenViewers({fundus, oct});
    page->mSelectedImg = oct;
    page->mLoadOctBitmapAsync = [](ImgPtr target, bool) -> UiTask<> {
        target->HdBitmap(FrameBitmap());
        co_return;
    };
    auto* image = page->GetGalleryImageElement(fundus);
    ASSERT_TRUE(image);
    // A click in the image's own coordinates just below frame 5's line.
    const auto line5 = Expected(fundus, oct, 5);
    const auto host = GalleryGridPage::TransformPointToOverlayHost(image, {0, 0});
    const GalleryGridPage::Point click{(line5.X1 + line5.X2) / 2 - host.X, line5.Y1 + 1 - host.Y};
    Run(page->TryNavigateOctFromReferenceImageAsync(image, click));
    EXPECT_EQ(oct->CurrentFrameIndex(), 5);
    auto lines = SupportMessages("OctReferenceNavigation");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "outcome=navigate referenceImg=" + fundus->Id.ToString() + " referenceIndex=0 referenceEye=OD referenceSop=" +
                            *fundus->DicomSopInstanceUid() + " activeOct=" + oct->Id.ToString() +
                            " activeIndex=1 activeEye=OD chosenOct=" + oct->Id.ToString() +
                            " chosenIndex=1 chosenEye=OD frameIndex=5 distance=1 matchingOctCount=1 "
                            "matchingFrameCount=7 selectedCount=2");

    // The same click again: that frame is already shown.
    Run(page->TryNavigateOctFromReferenceImageAsync(image, click));
    EXPECT_EQ(SupportMessages("OctReferenceNavigation").back().rfind("outcome=skip:already-active-frame", 0), 0u);

    // Frames that reference the fundus but cannot be projected.
    auto frames = *oct->OctFrames();
    for (auto& f : frames) f.ReferenceCoordinates.resize(3);
    oct->OctFrames(std::make_shared<const std::vector<OctFrameMetadata>>(frames));
    Run(page->TryNavigateOctFromReferenceImageAsync(image, click));
    EXPECT_EQ(SupportMessages("OctReferenceNavigation").back().rfind("outcome=skip:no-projected-match", 0), 0u);
    EXPECT_NE(SupportMessages("OctReferenceNavigation").back().find("distance=NaN matchingOctCount=1 matchingFrameCount=7"),
              std::string::npos);

    // No series references the clicked image; the clicked image has no identity.
    for (auto& f : frames) f.ReferencedSopInstanceUid = std::string("1.2.3");
    oct->OctFrames(std::make_shared<const std::vector<OctFrameMetadata>>(frames));
    Run(page->TryNavigateOctFromReferenceImageAsync(image, click));
    EXPECT_NE(SupportMessages("OctReferenceNavigation").back().find("outcome=skip:no-matching-oct"), std::string::npos);
    EXPECT_NE(SupportMessages("OctReferenceNavigation").back().find("matchingFrameCount=0"), std::string::npos);
    fundus->DicomSopInstanceUid(std::string(" "));
    Run(page->TryNavigateOctFromReferenceImageAsync(image, click));
    EXPECT_EQ(SupportMessages("OctReferenceNavigation").back().rfind("outcome=skip:no-reference-sop", 0), 0u);
    EXPECT_EQ(oct->CurrentFrameIndex(), 5);

    // The candidates: open saved DICOM images other than the reference, each once.
    page->mSelectedImgs->Append(photo);
    EXPECT_EQ(page->EnumerateDisplayedOctNavigationCandidates(fundus), std::vector<ImgPtr>{oct});
    EXPECT_TRUE(page->EnumerateDisplayedOctNavigationCandidates(nullptr).empty());
}

} // namespace
} // namespace GalleryOctTest
