/*
 * Checks what a gallery visit sets up while loading and how the page keeps up with images that
 * arrive later. The fixture's inputs, such as imgs, failImgLoad, the stored settings and the
 * scripted dialog answers, must be in place before Open, because loading reads them. The results
 * are then read from the page, the store's collections, the dialogs shown and the recorded
 * navigation. Unsaved images run through most of it: they open by themselves, raise a dialog, and
 * are marked when they belong to another patient.
 */
#include "pages/gallery/GalleryGridPageFixture.h"

#include "platform/storage/ApplicationDataContainer.h"
#include "platform/xaml/Border.h"
#include "platform/xaml/ListViewBase.h"
#include "platform/xaml/Panel.h"
#include "platform/xaml/TextBlock.h"

#include <gtest/gtest.h>

namespace GalleryTest {
namespace {

// Two of the images share a day and one is from the day before, which is enough to show both the
// order of the groups and the order inside a group.
TEST_F(GalleryFixture, LoadShowsThePatientsImagesInTheStripAndOpensTheStrip) {
    imgs = {MakeImg("FUNDUS", CaptureAt(11, 9, 0)), MakeImg("OCT", CaptureAt(10, 9, 0)), MakeImg("FUNDUS", CaptureAt(11, 10, 0))};
    auto page = Open();
    ASSERT_NE(page->mImgs, nullptr);
    EXPECT_EQ(page->mImgs, store->Imgs()); // the store's own collection
    // Both comparisons are of pointers. The page works on the store's collections and not on
    // copies, so a change made through either side is seen by the other.
    EXPECT_EQ(page->mSelectedImgs, store->SelectedImgs());
    EXPECT_EQ(page->mImgs->Size(), 3u);
    EXPECT_TRUE(page->AreGridThumbnailsOpen());
    EXPECT_EQ(page->txtActionBarUsername->Text(), "ana@clinic.test");
    EXPECT_EQ(App::aCurrentView.Get(), std::optional<std::string>(PageTypes::GalleryGridPage));
    // The current view is recorded twice and in two forms: the page type in memory, and the name
    // with its prefix in the stored settings.
    EXPECT_EQ(App::mAppSettings().LookupString("currentview"), std::optional<std::string>("TalWinRT.GalleryGridPage"));
    EXPECT_TRUE(dialogs->Shown().empty());
    EXPECT_EQ(page->mViewMode, GalleryGridPage::ViewModes::ImageZoom);
    EXPECT_EQ(page->progressRingMain->Visibility(), Visibility::Collapsed);
    ASSERT_EQ(page->ThumbnailsSource().size(), 2u);
    // Groups run from the newest day to the oldest, while the images of one day run from 09:00 to
    // 10:00.
    EXPECT_EQ(page->ThumbnailsSource()[0].Items, (std::vector<ImgPtr>{imgs[0], imgs[2]}));
    EXPECT_EQ(page->ThumbnailsSource()[1].Items, (std::vector<ImgPtr>{imgs[1]}));
    Grab("gallery-loaded.png");
}

// Unsaved images of any patient show among the open one's, and every one of them opens in a
// viewer at load: those whose files name another patient say so in the strip and in their
// viewer, and the strip's caption still shows the eye.
TEST_F(GalleryFixture, TheStripAndTheViewersMarkUnsavedImagesOfAnotherPatient) {
    // own changes the image after it is made, and mark is the exact text expected in the viewer,
    // with null for an image that must carry no mark.
    struct Case {
        const char* name;
        const char* modality;
        std::function<void(Img&)> own;
        bool dirty;
        const char* mark; // the viewer's; none: not marked
    };
    // An id decides when the image has one. Without it the name from the file is compared, and the
    // same name with a different EMR id still counts as another patient. An image with no patient
    // details at all is left unmarked.
    const std::vector<Case> cases = {
        {"another patient's id", "FUNDUS", [](Img& i) { i.PatientId = Guid::NewGuid(); }, true, "Other patient: another patient"},
        {"a new image of another name from its file", "NEW IMAGE",
         [](Img& i) {
             i.PatientLastName = std::string("Smith");
             i.PatientFirstName = std::string("John");
         },
         true, "Other patient: John Smith"},
        {"the open patient's name and another EMR id", "NEW IMAGE",
         [](Img& i) {
             i.PatientLastName = std::string("OKAFOR");
             i.PatientFirstName = std::string("Ada");
             i.PatientEmrId = std::string("E-2");
         },
         true, "Other patient: Ada OKAFOR (EMR id E-2)"},
        {"the open patient's id", "FUNDUS", [this](Img& i) { i.PatientId = patient->Id(); }, true, nullptr},
        {"the open patient's name", "FUNDUS", [](Img& i) {
             i.PatientLastName = std::string("OKAFOR");
             i.PatientFirstName = std::string("Ada");
         }, true, nullptr},
        {"no patient of its own", "FUNDUS", [](Img&) {}, true, nullptr},
        {"saved", "FUNDUS", [this](Img& i) { i.PatientId = patient->Id(); }, false, nullptr},
    };
    // The open patient needs an EMR id for the third case, where E-2 has to differ from something.
    patient->EMRId = std::string("E-1");
    for (size_t i = 0; i < cases.size(); ++i) {
        // The index serves as the minute, so the capture times differ and the images keep a fixed
        // order.
        imgs.push_back(MakeImg(cases[i].modality, CaptureAt(11, 9, static_cast<int>(i)), "OD", cases[i].dirty));
        cases[i].own(*imgs.back());
    }
    // Loading with unsaved images raises a dialog, so its answer is queued before the page opens.
    dialogs->Script(Platform::Xaml::HeadlessDialogService::Answer::Click("OK"));
    auto page = Open();
    // Finds the strip's cell for an image. The strip is a list of groups, and each group's panel
    // holds its header first and its inner list second, so the search goes through every group
    // until an inner list knows the image. A missing container or an unexpected type moves on to
    // the next group, and null means no cell was found.
    auto thumbnail = [&](const ImgPtr& img) -> Platform::Xaml::Panel* {
        auto& strip = *page->GalleryThumbnailGridView;
        for (size_t g = 0; g < strip.ItemCount(); ++g) {
            auto* group = strip.ContainerFromIndex(g);
            auto* panel = group ? dynamic_cast<Platform::Xaml::Panel*>(group->Content().get()) : nullptr;
            auto* list = panel && panel->ChildCount() > 1 ? dynamic_cast<Platform::Xaml::ListViewBase*>(panel->ChildAt(1).get()) : nullptr;
            auto* item = list ? list->ContainerFromItem(std::any(img)) : nullptr;
            if (auto* cell = item ? dynamic_cast<Platform::Xaml::Panel*>(item->Content().get()) : nullptr) return cell;
        }
        return nullptr;
    };
    // The unsaved images are open and their thumbnails selected.
    for (const auto& img : imgs) {
        if (img->IsDirty) page->ThumbnailSelectedItems().Append(std::any(img));
    }
    Settle(*page);
    const auto orange = Platform::Xaml::Color{0xFF, 0xF5, 0x9E, 0x0B};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const bool marked = cases[i].mark != nullptr;
        auto* cell = thumbnail(imgs[i]);
        ASSERT_NE(cell, nullptr);
        auto* caption = dynamic_cast<Platform::Xaml::TextBlock*>(cell->ChildAt(1).get());
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->Text(), std::string(cases[i].modality) + " OD");
        // The whole caption fits its row: the eye is not cut off.
        ASSERT_NE(caption->Widget(), nullptr);
        // heightForWidth gives the height the text needs when wrapped at its present width. If
        // that exceeds the height the caption was given, its last line, and with it the eye, would
        // be cut off.
        EXPECT_LE(caption->Widget()->heightForWidth(caption->Widget()->width()), caption->Widget()->height());
        EXPECT_EQ(GalleryGridPage::FindChildControl<Platform::Xaml::Grid>(cell, "OtherPatientMark") != nullptr, marked);
        // Every unsaved image is open, so selected: the frame stays orange, the ring inside shows the selection.
        auto* frame = dynamic_cast<Platform::Xaml::Border*>(cell->ChildAt(0).get());
        ASSERT_NE(frame, nullptr);
        // A frame without a brush counts as not orange, so the check also holds for cells that
        // draw no border.
        EXPECT_EQ(frame->BorderBrush() && frame->BorderBrush()->Color() == orange, marked);
        // Selection normally shows in the frame, but here the frame's colour already says whose
        // image it is, so the selection moves to a ring of its own.
        if (marked) {
            auto* ring = GalleryGridPage::FindChildControl<Platform::Xaml::Border>(cell, "OtherPatientSelectionRing");
            ASSERT_NE(ring, nullptr);
            EXPECT_EQ(ring->BorderBrush()->Color(), (Platform::Xaml::Color{0xFF, 0x3B, 0x82, 0xF6}));
        }
        // The viewer says whose the image is.
        if (!cases[i].dirty) continue;
        // The viewer is brought into view before it is looked up, since there are more open images
        // than the grid may be showing.
        page->GalleryGridView->ScrollIntoView(std::any(imgs[i]));
        Settle(*page);
        auto* viewer = page->GetViewerScrollViewer(imgs[i]);
        ASSERT_NE(viewer, nullptr);
        // The search starts at the viewer's parent because the text sits beside the scroll viewer
        // and not in it, where it would scroll and zoom with the image.
        auto* text = GalleryGridPage::FindChildControl<Platform::Xaml::TextBlock>(viewer->Parent(), "txtOtherPatient");
        // A missing element is turned into a fixed text, so one comparison covers both the marked
        // and the unmarked cases.
        EXPECT_EQ(text ? text->Text() : std::string("(no mark)"), marked ? cases[i].mark : "(no mark)");
    }
    Grab("gallery-other-patient-marked.png");
}

// The strip makes its cells anew at every regrouping: each cell's handlers go with it, so
// however often the strip is rebuilt, the selection and the images carry one handler per
// thumbnail shown.
TEST_F(GalleryFixture, RebuildingTheStripLeavesNoHandlerOfItsOldCells) {
    // Alternating modalities over three days make the two groupings differ, so each switch really
    // has to rebuild the cells.
    for (int i = 0; i < 6; ++i) imgs.push_back(MakeImg(i % 2 ? "OCT" : "FUNDUS", CaptureAt(11 - i % 3, 9, i)));
    auto page = Open();
    Layout();
    // Counts the handlers on the thumbnail selection and, summed over the images, those on their
    // property changes. The cells attach to both, so a cell that is dropped without detaching
    // shows in one of the two numbers.
    const auto count = [&] {
        size_t images = 0;
        for (const auto& img : imgs) images += img->PropertyChanged.HandlerCount();
        return std::make_pair(page->ThumbnailSelectedItems().SelectionChanged.SubscriberCount(), images);
    };
    const auto first = count();
    // Each round switches to types and back to dates, ending in the grouping the first count was
    // taken in. A single leaked handler per rebuild would have added up by the end of four rounds.
    for (int round = 0; round < 4; ++round) {
        page->btnGroupThumbnailsByType_Click();
        Settle(*page);
        Layout();
        page->btnGroupThumbnailsByDate_Click();
        Settle(*page);
        Layout();
    }
    EXPECT_EQ(count(), first);
    // Keeps the equality above from passing on nothing: with six images there must be at least
    // seven subscribers.
    EXPECT_GT(first.first, imgs.size()); // the page's own handler and one a thumbnail
}

TEST_F(GalleryFixture, AHundredUnsavedImagesGiveOneDialogAndSeventyNineViewers) {
    // The remainder keeps the minute between 0 and 59, so image 60 has the same capture time as
    // image 0. Equal times must not make images disappear from the counts.
    for (int i = 0; i < 100; ++i) imgs.push_back(MakeImg("FUNDUS", CaptureAt(11, 8, i % 60), "OD", true));
    // An image left with "continue" stays out of the display.
    auto ignored = MakeImg("FUNDUS", CaptureAt(11, 8, 0), "OS", true);
    ignored->ignored = true;
    imgs.push_back(ignored);
    auto page = Open();
    ASSERT_EQ(dialogs->Shown().size(), 1u);
    EXPECT_EQ(dialogs->Shown()[0].Title, "Unsaved Images Detected");
    // The number of viewers opened at load stops at 79, although all 100 images stay listed as
    // unsaved. The ignored one is in neither count but still has its thumbnail, which gives 101 in
    // the strip.
    EXPECT_EQ(page->mSelectedImgs->Size(), 79u);
    EXPECT_EQ(page->dirtyImgs.size(), 100u);
    EXPECT_FALSE(page->mSelectedImgs->Contains(ignored));
    size_t thumbnails = 0;
    for (const auto& g : page->ThumbnailsSource()) thumbnails += g.Items.size();
    EXPECT_EQ(thumbnails, 101u);
}

TEST_F(GalleryFixture, AFailedImageLoadSaysSoAndGoesToThePatientSearch) {
    // Makes the fixture's image loading fail, so it has to be set before Open.
    failImgLoad = true;
    auto page = Open();
    ASSERT_EQ(dialogs->Shown().size(), 1u);
    EXPECT_EQ(dialogs->Shown()[0].Title, "Error accessing data");
    // The patient is given up together with the page; otherwise the search would open with a
    // patient still current whose images could not be read.
    EXPECT_EQ(store->CurrentPatient(), nullptr);
    ASSERT_FALSE(arrivals.empty());
    EXPECT_EQ(arrivals.back().first, PageTypes::SelectPatientPage);
}

TEST_F(GalleryFixture, FromTheSavePageGoingBackSkipsIt) {
    // Builds the history a user would have after saving: the search, then the save page.
    frame->Navigate(PageTypes::SelectPatientPage);
    frame->Navigate(PageTypes::SaveImgsPage);
    // The parameters carry an empty image id and the name of the page the visit comes from. That
    // name is what makes the gallery drop the save page from the history, so going back leads to
    // the search.
    auto page = Open(std::any(Params(Guid::Empty(), std::string(PageTypes::SaveImgsPage))));
    EXPECT_EQ(frame->BackStackPageTypes(), (std::vector<std::string>{PageTypes::SelectPatientPage}));
}

TEST_F(GalleryFixture, TheRequestedImageOpensAndAnUnknownOneOpensNothing) {
    imgs = {MakeImg("FUNDUS", CaptureAt(11, 9, 0)), MakeImg("OCT", CaptureAt(11, 9, 5))};
    auto page = Open(std::any(Params(imgs[1]->Id)));
    EXPECT_EQ(page->mSelectedImgs->Snapshot(), (std::vector<ImgPtr>{imgs[1]}));
    // The thumbnail has to be selected along with the viewer, so that unselecting it later can
    // close the image.
    EXPECT_TRUE(page->ThumbnailSelectedItems().Contains(std::any(imgs[1])));
    frame->Navigate(PageTypes::SelectPatientPage);
    rt.RunUntilIdle();
    store->CurrentPatient(patient); // opening the patient again starts with empty lists
    // A new id matches none of the images. The visit must go on normally with nothing open.
    auto again = Open(std::any(Params(Guid::NewGuid())));
    EXPECT_TRUE(again->mSelectedImgs->Empty());
}

TEST_F(GalleryFixture, PresetEyeFollowsTheStoredSetting) {
    // The two spellings of true turn the preset on; other text and a missing value both leave it
    // off.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::string("True"), true}, {std::string("true"), true}, {std::string("yes"), false}, {std::nullopt, false}};
    for (const auto& [stored, on] : cases) {
        if (stored) {
            App::mAppSettings().Insert("presetEye", stored->c_str());
        } else {
            // Removes the value left by the round before, since the settings outlast the page.
            App::mAppSettings().Remove("presetEye");
        }
        auto page = Open();
        EXPECT_EQ(page->presetEye, on) << stored.value_or("(none)");
        EXPECT_EQ(page->PresetEye->Visibility(), on ? Visibility::Visible : Visibility::Collapsed);
        // The page is left before the next round so that the following Open reads the setting
        // afresh.
        frame->Navigate(PageTypes::SelectPatientPage);
        rt.RunUntilIdle();
    }
}

TEST_F(GalleryFixture, AnArrivingCaptureRegroupsAndRestoresTheViewers) {
    imgs = {MakeImg("FUNDUS", CaptureAt(11, 9, 0)), MakeImg("OCT", CaptureAt(11, 9, 5)), MakeImg("FUNDUS", CaptureAt(10, 9, 0))};
    auto page = Open();
    // The two opened images are of different days, so restoring them after the regrouping has to
    // work across groups.
    page->ThumbnailSelectedItems().Append(std::any(imgs[0]));
    page->ThumbnailSelectedItems().Append(std::any(imgs[2]));
    Settle(*page);
    ASSERT_EQ(page->mSelectedImgs->Size(), 2u);
    auto capture = MakeImg("FUNDUS", CaptureAt(12, 9, 0), "OS", true);
    // Appending to the collection is all a capture does here; the page notices the change and
    // rebuilds the strip by itself.
    page->mImgs->Append(capture);
    Settle(*page);
    // The strip regrouped (a new newest day), the same viewers open again, the capture selected.
    ASSERT_EQ(page->ThumbnailsSource().size(), 3u);
    EXPECT_EQ(page->ThumbnailsSource()[0].Items, (std::vector<ImgPtr>{capture}));
    EXPECT_TRUE(page->mSelectedImgs->Contains(imgs[0]));
    EXPECT_TRUE(page->mSelectedImgs->Contains(imgs[2]));
    EXPECT_TRUE(page->mSelectedImgs->Contains(capture));
    EXPECT_TRUE(page->ThumbnailSelectedItems().Contains(std::any(capture)));
    // A marker joins the strip, unselected.
    auto marker = MakeImg("FA", CaptureAt(12, 9, 1), "OS", true);
    // Set before the append, because the page decides on arrival whether to select the new image.
    // As a plain capture it would have been selected and opened like the one above.
    marker->IsFAMarker = true;
    page->mImgs->Append(marker);
    Settle(*page);
    EXPECT_FALSE(page->ThumbnailSelectedItems().Contains(std::any(marker)));
    EXPECT_FALSE(page->mSelectedImgs->Contains(marker));
}

} // namespace
} // namespace GalleryTest
