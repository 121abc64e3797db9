/*
 * Checks three static rules of GalleryGridPage on bare image objects, with no page, cloud or
 * fixture behind them. Two small helpers build images from short id prefixes and turn a result
 * back into those prefixes, so an expected order reads as plain text. The tests run tables of
 * cases, each traced by name or expected order, and end with the null inputs the rules must
 * tolerate.
 */
#include "pages/gallery/GalleryGridPage.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

// The page's ordering rules that need no page: where a pair's images go, which frame a click
// on a reference image prefers.

namespace {

using namespace TalWinRT;
using Platform::Runtime::Guid;
using ImgPtr = GalleryGridPage::ImgPtr;

ImgPtr MakeImg(const std::string& id, std::optional<std::string> eye) {
    auto img = std::make_shared<Img>();
    img->Id = Guid::ParseOrEmpty(id);
    img->Eye = std::move(eye);
    img->FileType = std::string("DCM");
    img->IsDirty = false;
    return img;
}

// Keeps the first two characters of each id, so images compared within one test need different
// prefixes. An empty list gives an empty string.
std::string Ids(const std::vector<ImgPtr>& imgs) {
    std::string out;
    for (const auto& i : imgs) out += (out.empty() ? "" : ",") + i->Id.ToString().substr(0, 2);
    return out;
}

// Lacks the first two digits of a GUID: "a0" + kTail is a0000000-0000-4000-8000-000000000000.
const std::string kTail = "000000-0000-4000-8000-000000000000";

TEST(GalleryOctRulesTest, PairOrderPutsTheRightEyeLeft) {
    struct Case {
        std::optional<std::string> sourceEye, pairedEye;
        const char* expected;
    };
    // Right eye comes before both eyes, and both eyes before left: a left-eye source gives way to
    // an OU partner. Equal or unknown eyes leave the source first.
    const std::vector<Case> cases = {
        {"OS", "OD", "b0,a0"}, {"OD", "OS", "a0,b0"}, {"OS", "OU", "b0,a0"},
        {"OU", "OS", "a0,b0"}, {"OD", "OD", "a0,b0"}, {std::nullopt, std::nullopt, "a0,b0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto source = MakeImg("a0" + kTail, c.sourceEye);
        auto paired = MakeImg("b0" + kTail, c.pairedEye);
        EXPECT_EQ(Ids(GalleryGridPage::OrderThumbnailPairForDisplay(source, paired)), c.expected);
    }
    auto source = MakeImg("a0" + kTail, "OD");
    EXPECT_EQ(Ids(GalleryGridPage::OrderThumbnailPairForDisplay(source, nullptr)), "a0");
    // The partner has another eye but the same id, and the id decides: one image is not shown
    // twice.
    EXPECT_EQ(Ids(GalleryGridPage::OrderThumbnailPairForDisplay(source, MakeImg("a0" + kTail, "OS"))), "a0");
    EXPECT_TRUE(GalleryGridPage::OrderThumbnailPairForDisplay(nullptr, source).empty());
}

TEST(GalleryOctRulesTest, InsertIndexNextToAnOpenPartnerElseByEye) {
    auto od1 = MakeImg("01" + kTail, "OD");
    auto ou1 = MakeImg("02" + kTail, "OU");
    auto os1 = MakeImg("03" + kTail, "OS");
    auto os2 = MakeImg("04" + kTail, "OS");
    auto newOd = MakeImg("05" + kTail, "OD");
    auto newOs = MakeImg("06" + kTail, "OS");
    auto newOu = MakeImg("07" + kTail, "OU");
    // Indices 0 to 3 hold OD, OU, OS, OS, so an expected 4 means appending at the end.
    const std::vector<ImgPtr> open = {od1, ou1, os1, os2};
    struct Case {
        const char* name;
        std::vector<ImgPtr> pair;
        ImgPtr add;
        int32_t expected;
    };
    // In the third case od1 (index 0) and os1 (index 2) are both open partners; the new image
    // follows the nearer one, at 3. In the last case newOd by its own eye would go to 1, but the
    // pair's left eye sends it to 4.
    const std::vector<Case> cases = {
        {"right after the partner before it", {os1, newOs}, newOs, 3},
        {"right before the partner after it", {newOd, ou1}, newOd, 1},
        {"the nearest earlier partner wins", {od1, os1, newOs}, newOs, 3},
        {"no partner open, right eye: before the first other eye", {newOd, newOs}, newOd, 1},
        {"no partner open, left eye pair: at the end", {newOs}, newOs, 4},
        {"no partner open, both eyes: before the first left eye", {newOu}, newOu, 2},
        {"not in the pair: by the pair's first known eye", {os2}, newOd, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GalleryGridPage::DetermineThumbnailPairInsertIndex(&open, &c.pair, c.add), c.expected);
    }
    EXPECT_EQ(GalleryGridPage::DetermineThumbnailPairInsertIndex(nullptr, &open, newOd), 0);
    EXPECT_EQ(GalleryGridPage::DetermineThumbnailPairInsertIndex(&open, &open, nullptr), 0);
}

TEST(GalleryOctRulesTest, NavigationTiesWithinAHundredthGoToActiveThenEyeThenFrameThenId) {
    auto reference = MakeImg("f0" + kTail, "OD");
    auto active = MakeImg("b0" + kTail, "OS");
    auto sameEye = MakeImg("c0" + kTail, "OD");
    auto other = MakeImg("a0" + kTail, "OS");
    OctFrameMetadata f2, f7;
    f2.FrameZeroBasedIndex = 2;
    f7.FrameZeroBasedIndex = 7;
    struct Case {
        const char* name;
        double candidateDistance;
        ImgPtr candidate;
        const OctFrameMetadata* frame;
        double bestDistance;
        ImgPtr best;
        int32_t bestIndex;
        bool expected;
    };
    // The largest double, a null image and index -1 together stand for "no best yet".
    const double none = std::numeric_limits<double>::max();
    // 2.98 against 3.0 differs by 0.02, so distance alone decides, even against the active image.
    // 3.005 against 3.0 differs by 0.005 and is a tie, so the farther one can still win. Frame
    // numbers count only when both sides are the same image: in the last case frame 7 beats frame
    // 2 because a0 sorts before a1.
    const std::vector<Case> cases = {
        {"first candidate", 50, other, &f2, none, nullptr, -1, true},
        {"clearly nearer", 2.98, other, &f2, 3.0, active, 7, true},
        {"clearly farther", 3.02, active, &f2, 3.0, other, 7, false},
        {"tie: the active OCT wins", 3.005, active, &f7, 3.0, sameEye, 2, true},
        {"tie: against the active OCT", 3.0, sameEye, &f2, 3.005, active, 7, false},
        {"tie: the reference's eye wins", 3.005, sameEye, &f7, 3.0, other, 2, true},
        {"tie in one series: the lower frame", 3.0, other, &f2, 3.005, other, 7, true},
        {"tie in one series: not the higher frame", 3.0, other, &f7, 3.005, other, 2, false},
        {"tie otherwise: the smaller id text", 3.0, other, &f7, 3.0, MakeImg("a1" + kTail, "OS"), 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GalleryGridPage::IsPreferredOctNavigationMatch(c.candidateDistance, c.candidate.get(), c.frame,
                                                                 c.bestDistance, c.best.get(), c.bestIndex,
                                                                 active.get(), reference.get()),
                  c.expected);
    }
    // A missing candidate loses even when there is no best yet.
    EXPECT_FALSE(GalleryGridPage::IsPreferredOctNavigationMatch(1, nullptr, &f2, none, nullptr, -1, nullptr, nullptr));
}

} // namespace
