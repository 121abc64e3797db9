/*
 * Checks how open viewers are kept at matching scroll positions. Tables cover the static rules
 * first: how eye names are normalised and paired, and how an offset is carried from one scroll
 * range to another. The page tests then open four viewers, set a sync menu choice and call its
 * click handler, which fills the set of synced viewers. After that they move a source viewer and
 * either call the view-changing handler by hand or queue a settled request, and read the
 * followers' offsets. The set also follows the grid selection, so tests that change the selection
 * change who is synced.
 */
#include "pages/gallery/GalleryGridPageFixture.h"

#include "platform/xaml/ScrollViewerSettings.h"

#include <gtest/gtest.h>

#include <chrono>

namespace GalleryTest {
namespace {

using namespace std::chrono_literals;
using Platform::Xaml::ScrollViewer;

// Case and outer blanks are ignored, and the words and short forms for right, left and both become
// OD, OS and OU. Unknown text is kept in upper case ("b" gives "B"), while blank or missing input
// gives an empty string. In the priorities a lower number comes first, and an unknown eye ranks
// with OU, between OD and OS.
TEST(GalleryEyes, NormaliseAndPriority) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::string("right"), "OD"}, {std::string(" Right "), "OD"}, {std::string(" od "), "OD"}, {std::string("R"), "OD"},
        {std::string("l"), "OS"},     {std::string("LEFT"), "OS"},    {std::string("os"), "OS"},   {std::string("both"), "OU"},
        {std::string("ou"), "OU"},    {std::string("b"), "B"},        {std::string(""), ""},       {std::string("  "), ""},
        {std::nullopt, ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(GalleryGridPage::NormalizeViewerEye(in), out) << in.value_or("(none)");
    EXPECT_EQ(GalleryGridPage::GetViewerEyePriority("OD"), 0);
    EXPECT_EQ(GalleryGridPage::GetViewerEyePriority("OU"), 1);
    EXPECT_EQ(GalleryGridPage::GetViewerEyePriority(""), 1);
    EXPECT_EQ(GalleryGridPage::GetViewerEyePriority("OS"), 2);
}

// Only OD against OS, in either order, mirrors, and in these rows a pair is compatible exactly
// when it doesn't mirror. Matching needs the same eye on both sides after normalising, so "right"
// matches "od", but two blanks don't match. Left placement is preferred when the first eye has the
// lower priority number and neither is blank: OD with OU is 0 against 1 and true, while OD with a
// blank is false although the numbers are the same.
TEST(GalleryEyes, PairRulesMirrorAndPlacement) {
    struct Case {
        const char *a, *b;
        bool mirror, compatible, matching, preferLeft;
    };
    const Case cases[] = {
        {"OD", "OS", true, false, false, true},  {"OS", "OD", true, false, false, false},
        {"OD", "OD", false, true, true, false},  {"right", "od", false, true, true, false},
        {"OD", "OU", false, true, false, true},  {"OU", "OS", false, true, false, true},
        {"OS", "OU", false, true, false, false}, {"", "OS", false, true, false, false},
        {"OD", "", false, true, false, false},   {"", "", false, true, false, false},
    };
    for (const auto& c : cases) {
        auto a = MakeImg("FUNDUS", 0, c.a);
        auto b = MakeImg("FUNDUS", 0, c.b);
        EXPECT_EQ(GalleryGridPage::ShouldMirrorViewerSyncHorizontally(a.get(), b.get()), c.mirror) << c.a << "/" << c.b;
        EXPECT_EQ(GalleryGridPage::AreViewerEyesPairCompatible(a.get(), b.get()), c.compatible) << c.a << "/" << c.b;
        EXPECT_EQ(GalleryGridPage::HasMatchingViewerEye(a.get(), b.get()), c.matching) << c.a << "/" << c.b;
        EXPECT_EQ(GalleryGridPage::ShouldPreferLeftViewerPlacement(a.get(), b.get()), c.preferLeft) << c.a << "/" << c.b;
    }
    std::vector<ImgPtr> family = {MakeImg("OCT", 0, " "), MakeImg("OCT", 0, "left"), MakeImg("OCT", 0, "OD")};
    // The first eye that isn't blank decides: " " is skipped and "left" gives OS, though an OD
    // follows. A null family gives an empty string.
    EXPECT_EQ(GalleryGridPage::GetRepresentativeViewerEye(&family), "OS");
    EXPECT_EQ(GalleryGridPage::GetRepresentativeViewerEye(static_cast<const std::vector<ImgPtr>*>(nullptr)), "");
}

// The offset becomes a fraction of the source range, is held between 0 and 1, is turned into 1
// minus itself when mirrored, and is then scaled to the target range. So 0 of 300 mirrored onto
// 500 gives 500, and 900 of 300 is held at 1 and gives 500 too. A source or target range of zero,
// or a negative target, gives 0, so nothing is divided by zero.
TEST(GallerySyncOffsets, TranslateByFractionOfTheScrollableRange) {
    struct Case {
        double offset, sourceLength, targetLength;
        bool mirror;
        double result;
    };
    const Case cases[] = {
        {150, 300, 500, false, 250}, {150, 300, 500, true, 250}, {0, 300, 500, true, 500}, {0, 300, 500, false, 0},
        {300, 300, 500, true, 0},    {150, 0, 500, false, 0},    {150, 300, 0, false, 0},  {-20, 300, 500, false, 0},
        {900, 300, 500, false, 500}, {75, 300, -1, true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(GalleryGridPage::TranslateViewerSyncOffset(c.offset, c.sourceLength, c.targetLength, c.mirror), c.result)
            << c.offset << "/" << c.sourceLength << " -> " << c.targetLength << (c.mirror ? " mirrored" : "");
    }
}

// Four open viewers zoomed so that they can scroll; the tests move one and read the others.
class GallerySync : public GalleryFixture {
protected:
    std::shared_ptr<GalleryGridPage> OpenFour(const std::vector<std::string>& eyes) {
        // The order of eyes fixes the order of imgs, so the index given to Viewer is also the
        // index into eyes.
        for (const auto& eye : eyes) imgs.push_back(MakeImg("FUNDUS", CaptureAt(11, 9, 0), eye));
        App::aImgsPerPage = 2;
        auto page = Open();
        for (const auto& img : imgs) page->ThumbnailSelectedItems().Append(std::any(img));
        Settle(*page);
        page->InitImgGrid();
        for (const auto& img : imgs) {
            auto* scv = page->GetViewerScrollViewer(img);
            // Content wider and taller than the viewer, so that both directions scroll.
            scv->Content()->Width(scv->Width() * 3);
            scv->Content()->Height(scv->Height() * 3);
        }
        // The new content sizes have to reach the layout before a test reads a scrollable range,
        // hence the repaint, the event round and the idle run.
        window->Widget()->repaint();
        QApplication::processEvents();
        rt.RunUntilIdle();
        return page;
    }
    ScrollViewer* Viewer(GalleryGridPage& page, size_t i) { return page.GetViewerScrollViewer(imgs[i]); }
};

TEST_F(GallerySync, TheViewerMenuSyncsTheSelectionOrEveryViewer) {
    auto page = OpenFour({"OD", "OS", "OU", "OD"});
    // One viewer selected out of four: all four follow.
    page->GallerySelectedItems().Clear();
    page->GallerySelectedItems().Append(std::any(imgs[0]));
    page->mSelectedImg = imgs[0];
    // The click handler is called by hand and doesn't flip the choice itself, so IsChecked has to
    // be set to the wanted state first.
    page->ImageActionsSyncMenuChoice->IsChecked(true);
    page->ImageActionsSyncMenuChoice_Click();
    EXPECT_EQ(page->mSyncedScrollViewers.size(), 4u);
    // Synced viewers lose their scroll inertia; it comes back when they leave the set.
    for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(GalleryGridPage::IsScrollInertiaEnabled(Viewer(*page, i))) << i;
    // Two of four selected, the active image elsewhere: those two and the active one.
    page->ImageActionsSyncMenuChoice->IsChecked(false);
    page->ImageActionsSyncMenuChoice_Click();
    page->GallerySelectedItems().Clear();
    page->GallerySelectedItems().Append(std::any(imgs[1]));
    page->GallerySelectedItems().Append(std::any(imgs[2]));
    page->mSelectedImg = imgs[3];
    page->ImageActionsSyncMenuChoice->IsChecked(true);
    page->ImageActionsSyncMenuChoice_Click();
    EXPECT_EQ(page->mSyncedScrollViewers.size(), 3u);
    // The active image is also added to the grid selection, after the two that were there, so the
    // selection and the synced set agree.
    EXPECT_EQ(page->GallerySelectedItems().SnapshotOf<ImgPtr>(), (std::vector<ImgPtr>{imgs[1], imgs[2], imgs[3]}));
}

TEST_F(GallerySync, FollowersMirrorBetweenEyesAndResetWhenSyncEnds) {
    auto page = OpenFour({"OD", "OS", "OU", "OD"});
    page->mSelectedImg = imgs[0];
    page->StatusBarSyncAllMenuChoice->IsChecked(true);
    page->StatusBarSyncAllMenuChoice_Click();
    ASSERT_EQ(page->mSyncedScrollViewers.size(), 4u);
    auto* source = Viewer(*page, 0);
    // Fitted at zoom 1, a picture has nothing to scroll: the source is zoomed in first.
    source->ChangeView(0.0, 0.0, 2.0f, true);
    // Passing false marks the change as not inertial, which is the kind the followers take over.
    page->ScrollViewer_ViewChanging(*source, false);
    // With no range to scroll, left and right would be the same offset 0 and the mirror checks
    // below would pass without proving anything.
    ASSERT_GT(source->ScrollableWidth(), 0);
    // The source fully left and at the top: the left-eye viewer fully right, the others left.
    source->ChangeView(0.0, source->ScrollableHeight() / 2, std::nullopt, true);
    page->ScrollViewer_ViewChanging(*source, false);
    EXPECT_DOUBLE_EQ(Viewer(*page, 1)->HorizontalOffset(), Viewer(*page, 1)->ScrollableWidth());
    EXPECT_DOUBLE_EQ(Viewer(*page, 2)->HorizontalOffset(), 0);
    EXPECT_DOUBLE_EQ(Viewer(*page, 3)->HorizontalOffset(), 0);
    // Only the horizontal direction is mirrored: half way down stays half way down for every
    // follower, whatever its eye.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_NEAR(Viewer(*page, i)->VerticalOffset(), Viewer(*page, i)->ScrollableHeight() / 2, 1) << i;
    }
    // An inertial change is not followed.
    const double before = Viewer(*page, 1)->HorizontalOffset();
    // Viewer 1 stands fully right here. Had the change been followed, the source at its right end
    // would have sent the mirrored viewer 1 to 0, so an unchanged offset shows it was ignored.
    source->ChangeView(source->ScrollableWidth(), 0.0, std::nullopt, true);
    page->ScrollViewer_ViewChanging(*source, true);
    EXPECT_DOUBLE_EQ(Viewer(*page, 1)->HorizontalOffset(), before);

    // Off from the status bar: every member back at 0, 0, zoom 1, the grid selection cleared.
    page->StatusBarSyncAllMenuChoice->IsChecked(false);
    page->StatusBarSyncAllMenuChoice_Click();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Viewer(*page, i)->HorizontalOffset(), 0) << i;
        EXPECT_EQ(Viewer(*page, i)->VerticalOffset(), 0) << i;
        EXPECT_TRUE(GalleryGridPage::IsScrollInertiaEnabled(Viewer(*page, i))) << i;
    }
    EXPECT_TRUE(page->GallerySelectedItems().Empty());
}

TEST_F(GallerySync, ABurstOfSettledRequestsAlignsOnceAfterTheLast) {
    auto page = OpenFour({"OD", "OD", "OD", "OD"});
    page->mSelectedImg = imgs[0];
    page->StatusBarSyncAllMenuChoice->IsChecked(true);
    page->StatusBarSyncAllMenuChoice_Click();
    auto* source = Viewer(*page, 0);
    auto* follower = Viewer(*page, 1);
    // No viewer selected in the grid, the set kept: view changes are not followed at
    // once, so only the settled requests move the followers.
    const auto set = page->mSyncedScrollViewers;
    page->GallerySelectedItems().Clear();
    page->mSyncedScrollViewers = set;
    std::vector<GalleryGridPage::UiTask<>> requests;
    // On the test clock the requests are queued at 0, 5 and 10 ms, and the loop ends at 15 ms.
    for (int i = 0; i < 3; ++i) {
        requests.push_back(page->QueueSettledViewerSyncAsync(source));
        rt.AdvanceBy(5ms);
    }
    // Moved meanwhile without a view-change event: only the settled request aligns it.
    source->ChangeView(source->ScrollableWidth(), std::nullopt, std::nullopt, true);
    EXPECT_EQ(follower->HorizontalOffset(), 0);
    rt.AdvanceBy(5ms); // 15 ms after the first, 5 ms after the last: nothing yet
    EXPECT_EQ(follower->HorizontalOffset(), 0);
    // This brings the clock to 32 ms, 22 ms after the last request, and the wait is over.
    rt.AdvanceBy(12ms);
    rt.RunUntilIdle();
    EXPECT_DOUBLE_EQ(follower->HorizontalOffset(), follower->ScrollableWidth());
    // The overtaken requests finish as well, so a caller awaiting one of them isn't left hanging.
    // Each request raises the counter by one, and nothing else in this test does.
    for (auto& r : requests) EXPECT_TRUE(r.IsDone());
    EXPECT_EQ(page->mSettledViewerSyncRequestId.load(), 3);
}

TEST_F(GallerySync, DeselectedViewersLeaveTheSetAndGetInertiaBack) {
    auto page = OpenFour({"OD", "OS", "OD", "OS"});
    page->mSelectedImg = imgs[0];
    page->StatusBarSyncAllMenuChoice->IsChecked(true);
    page->StatusBarSyncAllMenuChoice_Click();
    // The removal alone brings the set down to three: the page reacts to the change in its
    // selection, with no click and no settling in between.
    page->GallerySelectedItems().Remove(std::any(imgs[2]));
    EXPECT_EQ(page->mSyncedScrollViewers.size(), 3u);
    EXPECT_TRUE(GalleryGridPage::IsScrollInertiaEnabled(Viewer(*page, 2)));
    // A view-mode change switches sync off but leaves the viewers where they are.
    page->ToggleViewMode(GalleryGridPage::ViewModes::ImageZoom);
    EXPECT_FALSE(page->mIsSyncEnabled);
}

} // namespace
} // namespace GalleryTest
