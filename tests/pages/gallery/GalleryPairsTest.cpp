#include "pages/gallery/GalleryOctFixture.h"

#include "platform/xaml/DragTestKit.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/Panel.h"

#include <chrono>

// Which image pairs with a thumbnail's image, the pair button, opening pairs and closing
// metadata-linked families.

namespace GalleryOctTest {
namespace {

using namespace std::chrono_literals;
using Platform::Xaml::Visibility;

class GalleryPairsTest : public GalleryOctFixture {
protected:
    // The OCT series of 128 frames: 100 placed on fundus-od, 28 on fundus-od-2.
    ImgPtr Oct128(std::optional<std::string> eye) {
        auto img = Dicom("oct-od-128", std::move(eye));
        Json urls = Json::array();
        for (int k = 0; k < 128; ++k) urls.push_back(blobs.ReadUrl("/frames/oct128-" + std::to_string(k) + ".png"));
        cloud.SetFrameUrls(img->Id.ToString(), urls);
        return img;
    }
    static std::string Ids(const std::vector<ImgPtr>& imgs) {
        std::string out;
        for (const auto& i : imgs) out += (out.empty() ? "" : ",") + i->Name.value_or("?");
        return out;
    }
};

TEST_F(GalleryPairsTest, AnOctPairsWithTheFundusMostOfItsFramesReference) {
    auto a = Dicom("fundus-od", "OD");
    auto b = Dicom("fundus-od-2", "OD");
    auto oct = Oct128("OD");
    auto result = Run(page->ResolveThumbnailPairAsync(oct));
    EXPECT_EQ(result.PairedImg, a);
    EXPECT_EQ(result.LinkCount, 100);
    EXPECT_TRUE(result.SourceHasOctFrames);
    EXPECT_TRUE(result.Complete);

    // From a fundus image back to the series that references it.
    result = Run(page->ResolveThumbnailPairAsync(b));
    EXPECT_EQ(result.PairedImg, oct);
    EXPECT_EQ(result.LinkCount, 28);
    EXPECT_FALSE(result.SourceHasOctFrames);

    // A fundus image the cloud has no identity for has no pair; an unsaved one is no source.
    auto untagged = Dicom("untagged", "OD");
    EXPECT_FALSE(Run(page->ResolveThumbnailPairAsync(untagged)).PairedImg);
    a->IsDirty = true;
    EXPECT_FALSE(Run(page->ResolveThumbnailPairAsync(a)).PairedImg);
    EXPECT_EQ(Run(page->ResolveThumbnailPairAsync(oct)).PairedImg, b) << "an unsaved image is never a candidate";
}

TEST_F(GalleryPairsTest, CandidatesAndTheirPreferenceOrder) {
    auto source = Dicom("oct-od", "OD");
    auto od = Dicom("x-od", "OD");
    auto od2 = Dicom("x-od2", "OD");
    auto ou = Dicom("x-ou", "OU");
    auto none = Dicom("x-none", std::nullopt);
    auto os = Dicom("x-os", "OS");
    auto photo = Jpeg("OD");
    auto dirty = Dicom("x-dirty", "OD");
    dirty->IsDirty = true;
    EXPECT_EQ(Ids(page->EnumerateThumbnailPairCandidates(source)), "x-od,x-od2,x-ou,x-none");

    page->mSelectedImgs->Append(od2);
    od->Id = Guid::ParseOrEmpty("10000000-0000-4000-8000-000000000000");
    od2->Id = Guid::ParseOrEmpty("20000000-0000-4000-8000-000000000000");
    struct Case {
        const char* name;
        int32_t count;
        ImgPtr candidate;
        int32_t bestCount;
        ImgPtr best;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"no best yet", 1, ou, 0, nullptr, true},
        {"more links", 3, ou, 2, od2, true},
        {"fewer links", 2, od2, 3, ou, false},
        {"tie: the open one", 2, od2, 2, od, true},
        {"tie: not against the open one", 2, od, 2, od2, false},
        {"tie, neither open: the source's eye", 2, od, 2, ou, true},
        {"tie: both eyes never match the eye", 2, ou, 2, od, false},
        {"tie: no eye never matches either", 2, none, 2, ou, none->Id.ToString() < ou->Id.ToString()},
        {"no candidate", 5, nullptr, 0, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(page->IsPreferredThumbnailPairCandidate(c.count, c.candidate, c.bestCount, c.best, source), c.expected);
    }
    page->mSelectedImgs->Append(od);
    EXPECT_TRUE(page->IsPreferredThumbnailPairCandidate(2, od, 2, od2, source)) << "both open: the smaller id";
}

TEST_F(GalleryPairsTest, AvailabilityIsSharedAndCached) {
    auto fundus = Dicom("fundus-od", "OD");
    auto oct = Oct("oct-od", "OD", 7);
    auto lonely = Dicom("fundus-od-2", "OD");

    // Two thumbnails of one image asking at once: one resolution.
    auto first = page->HasResolvableThumbnailPairAsync(oct);
    auto second = page->HasResolvableThumbnailPairAsync(oct);
    EXPECT_TRUE(rt.RunToCompletion(first));
    EXPECT_TRUE(rt.RunToCompletion(second));
    EXPECT_EQ(RequestsFor("/image/allframes", *oct), 1u);
    EXPECT_EQ(RequestsFor("/image/dicomtags", *oct), 2u) << "its identity and its frame records";
    EXPECT_TRUE(page->mThumbnailPairAvailabilityShares.empty());
    EXPECT_TRUE(page->IsThumbnailPairButtonVisible(oct.get()));

    // A known "no pair" is not resolved again.
    EXPECT_FALSE(Run(page->HasResolvableThumbnailPairAsync(lonely)));
    const size_t asked = Requests("/image/dicomtags") + Requests("/image/allframes");
    EXPECT_FALSE(Run(page->HasResolvableThumbnailPairAsync(lonely)));
    EXPECT_EQ(Requests("/image/dicomtags") + Requests("/image/allframes"), asked);
    EXPECT_FALSE(page->IsThumbnailPairButtonVisible(lonely.get()));

    // Unsaved images and photos are never resolved.
    auto photo = Jpeg("OD");
    auto unsaved = Dicom("oct-od", "OD");
    unsaved->IsDirty = true;
    EXPECT_FALSE(Run(page->HasResolvableThumbnailPairAsync(photo)));
    EXPECT_FALSE(Run(page->HasResolvableThumbnailPairAsync(unsaved)));
    EXPECT_EQ(Requests("/image/dicomtags") + Requests("/image/allframes"), asked);
}

TEST_F(GalleryPairsTest, AnAnswerRestingOnATimedOutIdentityIsNotKept) {
    auto oct = Oct("oct-od-b", "OD", 3);
    auto fundus = Dicom("fundus-od", "OD");
    // Another caller's fetch of the fundus identity that does not end within 2 s.
    fundus->IsDicomIdentityLoading(true);
    auto asking = page->HasResolvableThumbnailPairAsync(oct);
    EXPECT_FALSE(rt.RunToCompletion(asking));
    EXPECT_EQ(page->mThumbnailPairAvailabilityCache.count(oct->Id), 0u);
    EXPECT_EQ(RequestsFor("/image/dicomtags", *fundus), 0u);
    EXPECT_FALSE(page->IsThumbnailPairButtonVisible(oct.get()));

    // The next ask resolves again and finds the pair.
    fundus->IsDicomIdentityLoading(false);
    EXPECT_TRUE(Run(page->HasResolvableThumbnailPairAsync(oct)));
    EXPECT_EQ(page->mThumbnailPairAvailabilityCache.at(oct->Id), true);
}

TEST_F(GalleryPairsTest, TheButtonShowsOnlyForResolvablePairsAndARecycledButtonIsLeftAlone) {
    Dicom("fundus-od", "OD");
    auto oct = Oct("oct-od", "OD", 7);
    auto lonely = Dicom("fundus-od-2", "OD");
    auto photo = Jpeg("OD");

    Platform::Xaml::Button button;
    button.DataContext(std::any(photo));
    Run(page->UpdateThumbnailPairButtonVisibilityAsync(&button));
    EXPECT_EQ(button.Visibility(), Visibility::Collapsed);

    // Recycled for the lonely fundus while the OCT's answer is awaited.
    button.DataContext(std::any(oct));
    auto forOct = page->UpdateThumbnailPairButtonVisibilityAsync(&button);
    EXPECT_FALSE(forOct.IsDone());
    button.DataContext(std::any(lonely));
    auto forLonely = page->UpdateThumbnailPairButtonVisibilityAsync(&button);
    rt.RunToCompletion(forOct);
    rt.RunToCompletion(forLonely);
    Settle();
    EXPECT_EQ(button.Visibility(), Visibility::Collapsed);

    // The two asks wait on each other's identity fetches; on a slow run that wait can run
    // out, and such an answer is rightly not kept. Asked again until it is.
    for (int i = 0; i < 10 && page->mThumbnailPairAvailabilityCache.count(oct->Id) == 0; ++i) {
        Run(page->HasResolvableThumbnailPairAsync(oct));
    }
    ASSERT_EQ(page->mThumbnailPairAvailabilityCache.count(oct->Id), 1u);

    // Back to the OCT: shown at once from what is known.
    button.DataContext(std::any(oct));
    auto again = page->UpdateThumbnailPairButtonVisibilityAsync(&button);
    EXPECT_TRUE(again.IsDone());
    EXPECT_EQ(button.Visibility(), Visibility::Visible);
}

TEST_F(GalleryPairsTest, MetadataLinks) {
    auto fundus = Dicom("fundus-od", "OD");
    auto other = Dicom("fundus-od-2", "OD");
    auto octA = Oct("oct-od", "OD", 7);
    auto octB = Oct("oct-od-b", "OD", 3);
    auto photo = Jpeg("OD");
    auto sameFundus = Dicom("fundus-od", "OD");
    struct Case {
        const char* name;
        ImgPtr left, right;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"the same image", photo, photo, true},
        {"an OCT and the fundus it references", octA, fundus, true},
        {"the fundus and an OCT that references it", fundus, octB, true},
        {"two OCT series on one fundus", octA, octB, true},
        {"one SOP instance twice", fundus, sameFundus, true},
        {"an unrelated fundus", octA, other, false},
        {"two fundus images", fundus, other, false},
        {"a photo", photo, fundus, false},
        {"nothing", nullptr, fundus, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(page->AreImgsMetadataLinkedAsync(c.left, c.right)), c.expected);
    }
    octB->IsDirty = true;
    EXPECT_FALSE(Run(page->AreImgsMetadataLinkedAsync(octA, octB)));
}

TEST_F(GalleryPairsTest, AFamilyGrowsThroughOpenMembersOnly) {
    auto fundus = Dicom("fundus-od", "OD");
    auto octA = Oct("oct-od", "OD", 7);
    auto photo = Jpeg("OD");
    auto octB = Oct("oct-od-b", "OD", 3);
    auto other = Dicom("fundus-od-2", "OD");
    for (const auto& img : {octA, photo, fundus, octB, other}) page->mSelectedImgs->Append(img);
    EXPECT_EQ(Ids(Run(page->GetOpenMetadataLinkedFamilyAsync(octA, fundus))), "oct-od,fundus-od,oct-od-b");

    // With the fundus closed, the two series are still linked to each other.
    page->mSelectedImgs->RemoveAt(2);
    EXPECT_EQ(Ids(Run(page->GetOpenMetadataLinkedFamilyAsync(octA, fundus))), "oct-od,oct-od-b");
    page->mSelectedImgs->Clear();
    EXPECT_TRUE(Run(page->GetOpenMetadataLinkedFamilyAsync(octA, fundus)).empty());
}

TEST_F(GalleryPairsTest, DisplayOrderMergesANewPairIntoAnOpenSession) {
    auto fundusOd = Dicom("fundus-od", "OD");
    auto octOd = Oct("oct-od", "OD", 7);
    auto octOs = Dicom("oct-os", "OS");
    auto fundusOs = Dicom("fundus-os", "OS");
    auto octOd2 = Dicom("oct-od-b", "OD");
    int32_t added = -1;
    // No session: the pair alone.
    page->mSelectedImgs->Append(fundusOs);
    EXPECT_EQ(Ids(page->BuildThumbnailPairDisplayOrder({fundusOd, octOd, fundusOd}, added)), "fundus-od,oct-od");
    EXPECT_EQ(added, 2);

    page->mIsThumbnailPairSessionActive = true;
    page->mSelectedImgs->Clear();
    for (const auto& img : {octOs, fundusOs}) page->mSelectedImgs->Append(img);
    // A right-eye pair goes before the left-eye images.
    EXPECT_EQ(Ids(page->BuildThumbnailPairDisplayOrder({fundusOd, octOd}, added)), "fundus-od,oct-od,oct-os,fundus-os");
    EXPECT_EQ(added, 2);
    // One of the pair open: the other goes next to it.
    page->mSelectedImgs->Clear();
    for (const auto& img : {fundusOd, octOs, fundusOs}) page->mSelectedImgs->Append(img);
    EXPECT_EQ(Ids(page->BuildThumbnailPairDisplayOrder({fundusOd, octOd2}, added)), "fundus-od,oct-od-b,oct-os,fundus-os");
    EXPECT_EQ(added, 1);
    // Both open already: the open images as they are.
    EXPECT_EQ(Ids(page->BuildThumbnailPairDisplayOrder({octOs, fundusOs}, added)), "fundus-od,oct-os,fundus-os");
    EXPECT_EQ(added, 0);
    EXPECT_TRUE(page->BuildThumbnailPairDisplayOrder({}, added).empty());
}

TEST_F(GalleryPairsTest, ThePairButtonWithoutAPartnerSaysSo) {
    auto lonely = Dicom("fundus-od-2", "OD");
    Platform::Xaml::Button button;
    button.DataContext(std::any(lonely));
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    Run(page->btnThumbnailOpenPair_Click(button));
    ASSERT_EQ(dialogs->Shown().size(), 1u);
    EXPECT_EQ(dialogs->Shown()[0].Title, "Pair Unavailable");
    EXPECT_EQ(dialogs->Shown()[0].Content, "No paired DICOM image could be resolved for this thumbnail yet.");
    EXPECT_EQ(SupportMessages("ThumbnailPairOpen"),
              std::vector<std::string>{"outcome=skip:no-pair sourceImg=" + lonely->Id.ToString() +
                                       " sourceEye=OD sourceSop=" + *lonely->DicomSopInstanceUid() +
                                       " sourceHasOctFrames=False pairedImg= pairedEye=null pairedSelected=False "
                                       "matchingLinkCount=0 selectedCount=0 pairSession=False syncScope=manual-all-open"});
    EXPECT_TRUE(page->mSelectedImgs->Empty());
}

TEST_F(GalleryPairsTest, AFullPairDisplayChangesNothing) {
    std::vector<ImgPtr> open;
    for (int i = 0; i < 8; ++i) open.push_back(Dicom("open-" + std::to_string(i), "OS"));
    for (const auto& img : open) page->mSelectedImgs->Append(img);
    page->mIsThumbnailPairSessionActive = true;
    auto fundus = Dicom("fundus-od", "OD");
    auto oct = Oct("oct-od", "OD", 7);
    const auto mode = page->mViewMode;
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::PressEnter());
    Run(page->OpenThumbnailPairAsync(oct, fundus));
    EXPECT_EQ(page->mSelectedImgs->Snapshot(), open);
    EXPECT_EQ(page->mViewMode, mode);
    ASSERT_EQ(dialogs->Shown().size(), 1u);
    EXPECT_EQ(dialogs->Shown()[0].Title, "Viewer Full");
    EXPECT_EQ(dialogs->Shown()[0].Content,
              "Up to 4 pairs / 8 images can stay open at once. Close one pair before adding another.");
    EXPECT_EQ(SupportMessages("ThumbnailPairOpen"),
              std::vector<std::string>{"outcome=skip:capacity sourceImg=" + oct->Id.ToString() +
                                       " pairedImg=" + fundus->Id.ToString() +
                                       " addedImgCount=0 visibleImgCount=8 pairSession=True syncScope=manual-all-open"});
}

} // namespace
} // namespace GalleryOctTest

namespace GalleryOctTest {
namespace {

class GalleryPairOpeningTest : public GalleryPairsTest {
protected:
    void SetUp() override {
        GalleryPairsTest::SetUp();
        BindGrid();
    }
    std::string OpenNames() {
        std::string out;
        for (const auto& i : page->mSelectedImgs->Snapshot()) out += (out.empty() ? "" : ",") + i->Name.value_or("?");
        return out;
    }
};

// A person's click on the pair button of a thumbnail in the strip: the press and release
// go to whatever the window finds under the pointer.
TEST_F(GalleryPairOpeningTest, AClickOnAThumbnailsPairButtonOpensThePair) {
    auto fundus = Dicom("fundus-od", "OD");
    auto oct = Oct("oct-od", "OD", 7);
    page->RefreshThumbnailsCVS(page->GroupImgsByDate());
    page->OpenGridThumbnails();
    // The window's size, as it tells a page it shows.
    page->Window_SizeChanged(Platform::Xaml::Size{1280, 800});
    // The OCT's thumbnail and its pair button, shown once the pair is known.
    const auto findPair = [&]() -> Platform::Xaml::Button* {
        Platform::Xaml::Button* found = nullptr;
        auto& strip = *page->GalleryThumbnailGridView;
        for (size_t g = 0; g < strip.ItemCount() && !found; ++g) {
            auto* group = strip.ContainerFromIndex(g);
            auto* panel = group ? dynamic_cast<Platform::Xaml::Panel*>(group->Content().get()) : nullptr;
            auto* list = panel && panel->ChildCount() > 1 ? dynamic_cast<Platform::Xaml::ListViewBase*>(panel->ChildAt(1).get()) : nullptr;
            auto* item = list ? list->ContainerFromItem(std::any(oct)) : nullptr;
            auto* cell = item ? dynamic_cast<Platform::Xaml::Panel*>(item->Content().get()) : nullptr;
            for (size_t i = 0; cell && i < cell->ChildCount() && !found; ++i) found = dynamic_cast<Platform::Xaml::Button*>(cell->ChildAt(i).get());
        }
        return found;
    };
    // A cell is made and loaded by a layout pass, and its button asks for the pair then. On a
    // loaded machine that can take more than one pass, and an identity load that outlasts a
    // second asker's wait gives an answer that is not kept: the button asks again, as it does
    // when its cell is loaded again.
    Platform::Xaml::Button* pair = nullptr;
    for (int round = 0; round < 10 && !(pair && pair->Visibility() == Visibility::Visible); ++round) {
        if (pair) page->btnThumbnailOpenPair_Loaded(*pair);
        Layout();
        Settle();
        Layout();
        pair = findPair();
    }
    ASSERT_NE(pair, nullptr);
    ASSERT_EQ(pair->Visibility(), Visibility::Visible);
    QWidget* button = pair->Widget();
    ASSERT_TRUE(button->isVisible());
    XamlTest::Mouse mouse(window->Widget());
    const QPoint at = mouse.CentreOf(button);
    QWidget* hit = window->Widget()->childAt(at);
    ASSERT_TRUE(hit && (hit == button || button->isAncestorOf(hit))) << "the pair button is covered";
    // The button keeps to its corner: the thumbnail's picture is the thumbnail's to click.
    QWidget* thumbnail = button->parentWidget();
    QWidget* middle = window->Widget()->childAt(mouse.CentreOf(thumbnail));
    EXPECT_TRUE(middle && middle != button && !button->isAncestorOf(middle));
    EXPECT_LT(button->width() * button->height() * 4, thumbnail->width() * thumbnail->height());
    Grab("gallery-pair-button.png");
    mouse.Press(at);
    mouse.Release(at);
    Settle();
    EXPECT_EQ(OpenNames(), "oct-od,fundus-od");
    EXPECT_TRUE(page->mIsThumbnailPairSessionActive);
    // The press was the button's: the thumbnail under it did not take the click as well.
    EXPECT_FALSE(page->ThumbnailSelectedItems().Contains(std::any(fundus)) && !page->mSelectedImgs->Contains(fundus));
    Grab("gallery-pair-clicked.png");
}

TEST_F(GalleryPairOpeningTest, ThePairButtonOpensMergesAndClosesPairs) {
    auto fundus = Dicom("fundus-od", "OD");
    auto oct = Oct("oct-od", "OD", 7);
    auto leftA = Dicom("left-a", "OS");
    auto leftB = Dicom("left-b", "OS");
    auto photo = Jpeg("OD");
    OpenViewers({photo});

    Platform::Xaml::Button button;
    button.DataContext(std::any(oct));
    Run(page->btnThumbnailOpenPair_Click(button));
    EXPECT_EQ(OpenNames(), "oct-od,fundus-od") << "what was open before the first pair is closed";
    EXPECT_TRUE(page->mIsThumbnailPairSessionActive);
    EXPECT_EQ(page->mSelectedImg, oct);
    EXPECT_EQ(page->StatusBarLayoutButton->Label(), "Layout: 2x");
    EXPECT_EQ(page->StatusBarItemsPerPageSlider->Value(), 1);
    EXPECT_FALSE(page->mIsSyncEnabled);
    Layout();
    Settle();
    EXPECT_TRUE(fundus->HasReferenceLine()) << "drawn once the viewers have their size";
    auto lines = SupportMessages("ThumbnailPairOpen");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("outcome=open-pair sourceImg=" + oct->Id.ToString() + " sourceEye=OD sourceSop=", 0), 0u);
    EXPECT_NE(lines[0].find(" sourceHasOctFrames=True pairedImg=" + fundus->Id.ToString() +
                            " pairedEye=OD pairedSelected=False matchingLinkCount=7 selectedCount=1 pairSession=False"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1], "outcome=open-complete sourceImg=" + oct->Id.ToString() + " pairedImg=" + fundus->Id.ToString() +
                            " addedImgCount=2 visibleImgCount=2 pairSession=True syncScope=manual-all-open");

    // The line as a person sees it over the fundus.
    auto* fundusImage = page->GetGalleryImageElement(fundus);
    ASSERT_TRUE(fundusImage);
    Grab("gallery-oct-pair.png");
    const QImage shot = window->Widget()->grab().toImage();
    const QPoint onLine = fundusImage->Widget()->mapTo(window->Widget(),
                                                       QPoint(static_cast<int>((fundus->ReferenceLineX1() + fundus->ReferenceLineX2()) / 2),
                                                              static_cast<int>(fundus->ReferenceLineY1())));
    const QColor drawn = shot.pixelColor(onLine);
    EXPECT_GT(drawn.red(), 200) << "the line's yellow at " << onLine.x() << "," << onLine.y();
    EXPECT_LT(drawn.blue(), 100);

    // A second pair joins the session, after the right eye's images.
    Run(page->OpenThumbnailPairAsync(leftA, leftB));
    EXPECT_EQ(OpenNames(), "oct-od,fundus-od,left-a,left-b");
    EXPECT_EQ(page->StatusBarLayoutButton->Label(), "Layout: 4x");
    EXPECT_NE(SupportMessages("ThumbnailPairOpen").back().find("outcome=open-complete sourceImg=" + leftA->Id.ToString() +
                                                                " pairedImg=" + leftB->Id.ToString() +
                                                                " addedImgCount=2 visibleImgCount=4"),
              std::string::npos)
        << SupportMessages("ThumbnailPairOpen").back();

    // The first pair's button again closes its family; the other pair stays.
    Run(page->btnThumbnailOpenPair_Click(button));
    EXPECT_EQ(OpenNames(), "left-a,left-b");
    EXPECT_TRUE(page->mIsThumbnailPairSessionActive);
    EXPECT_EQ(page->mSelectedImg, leftA);
    EXPECT_FALSE(fundus->HdBitmap());
    EXPECT_EQ(SupportMessages("ThumbnailPairOpen").back(),
              "outcome=close-complete sourceImg=" + oct->Id.ToString() + " pairedImg=" + fundus->Id.ToString() +
                  " addedImgCount=0 visibleImgCount=2 pairSession=True syncScope=manual-all-open");

    // Closing what is left ends the session with nothing selected.
    Run(page->CloseOpenMetadataLinkedFamilyAsync(leftA, leftB, {leftA, leftB, leftA}));
    EXPECT_EQ(OpenNames(), "");
    EXPECT_FALSE(page->mIsThumbnailPairSessionActive);
    EXPECT_FALSE(page->mSelectedImg);
    EXPECT_FALSE(page->mSelectedImageElement);
    EXPECT_EQ(page->GallerySelectedItems().Size(), 0u);
    EXPECT_EQ(page->ThumbnailSelectedItems().Size(), 0u);
}

} // namespace
} // namespace GalleryOctTest
