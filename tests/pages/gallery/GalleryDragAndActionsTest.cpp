#include "GalleryActFixture.h"

#include "platform/imaging/BitmapImage.h"
#include "support/TempDir.h"

#include <filesystem>
#include <thread>
#include <gtest/gtest.h>

namespace GalleryActTest {
namespace {

using namespace Platform::Xaml;

class GalleryDragAndActionsTest : public GalleryActFixture {
protected:
    std::vector<std::shared_ptr<Img>> OpenWith(int saved) {
        std::vector<std::string> ids;
        for (int i = 0; i < saved; ++i) ids.push_back(AddSavedImg());
        Open();
        std::vector<std::shared_ptr<Img>> imgs;
        for (const auto& id : ids) imgs.push_back(ImgById(id));
        return imgs;
    }
    static std::any Drop(std::map<std::string, std::string> formats, std::optional<std::string> text = std::nullopt) {
        DragEventArgs e;
        e.Data = std::make_shared<DataPackage>();
        for (const auto& [format, value] : formats) e.Data->SetData(format, value);
        if (text) e.Data->SetText(*text);
        return std::any(e);
    }
    std::vector<std::shared_ptr<Img>> Open_() const { return page->mSelectedImgs->Snapshot(); }
    // The element of a viewer that drops land on.
    FrameworkElement& ViewerOf(const std::shared_ptr<Img>& img) { return *page->GetGalleryImageElement(img); }
};

TEST_F(GalleryDragAndActionsTest, DropsOnTheGridAndOnViewersMoveAndReplace) {
    const auto imgs = OpenWith(5);
    for (int i = 0; i < 4; ++i) page->ThumbnailSelectedItems().Append(std::any(imgs[i]));
    Settle();
    ASSERT_EQ(Open_(), (std::vector<std::shared_ptr<Img>>{imgs[0], imgs[1], imgs[2], imgs[3]}));
    ASSERT_NE(page->GetGalleryImageElement(imgs[2]), nullptr);

    // Viewer 1 onto viewer 3 of four: it goes to index 2.
    Run(page->GalleryImg_Drop(ViewerOf(imgs[2]), Drop({{"imgId", imgs[0]->Id.ToString()}})));
    EXPECT_EQ(Open_(), (std::vector<std::shared_ptr<Img>>{imgs[1], imgs[2], imgs[0], imgs[3]}));
    // An open viewer onto the grid goes last; the last one stays.
    Run(page->GalleryGridView_Drop(*page->GalleryGridView, Drop({{"imgIndex", "1"}})));
    EXPECT_EQ(Open_(), (std::vector<std::shared_ptr<Img>>{imgs[2], imgs[0], imgs[3], imgs[1]}));
    Run(page->GalleryGridView_Drop(*page->GalleryGridView, Drop({{"imgIndex", "1"}})));
    EXPECT_EQ(Open_().back(), imgs[1]);
    // A thumbnail that is not open onto viewer 2 takes its place.
    Run(page->GalleryImg_Drop(ViewerOf(imgs[0]), Drop({}, std::to_string(page->mImgs->IndexOf(imgs[4])))));
    EXPECT_EQ(Open_(), (std::vector<std::shared_ptr<Img>>{imgs[2], imgs[4], imgs[3], imgs[1]}));
    // A payload naming nothing does nothing.
    for (const auto& bad : {Drop({{"imgIndex", "7"}}), Drop({{"imgIndex", "-1"}}), Drop({}, std::string("hello"))}) {
        Run(page->GalleryGridView_Drop(*page->GalleryGridView, bad));
        EXPECT_EQ(Open_().size(), 4u);
    }
}

TEST_F(GalleryDragAndActionsTest, EveryStatusBarTargetClosesTheDraggedViewer) {
    const auto imgs = OpenWith(5);
    page->mSelectedImgs->Clear();
    for (const auto& img : imgs) page->mSelectedImgs->Append(img);
    Settle();
    auto& p = *page;
    using Target = std::function<Platform::Runtime::UiTask<>(std::any)>;
    const std::vector<std::pair<Target, std::shared_ptr<Img>>> drops = {
        {[&](std::any e) { return p.StatusBarGrid_Drop(*p.StatusBarGrid, std::move(e)); }, imgs[0]},
        {[&](std::any e) { return p.canvasStatusBarDropZone_Drop(*p.canvasStatusBarDropZone, std::move(e)); }, imgs[1]},
        {[&](std::any e) { return p.canvasLiveTower_Drop(*p.canvasLiveTower, std::move(e)); }, imgs[2]},
        {[&](std::any e) { return p.stackStatusBarButtons_Drop(*p.stackStatusBarButtons, std::move(e)); }, imgs[3]},
        {[&](std::any e) { return p.stackStatusBarButtons_Drop(*p.stackStatusBarFATimer, std::move(e)); }, imgs[4]},
    };
    for (const auto& [drop, img] : drops) {
        Run(drop(Drop({{"imgId", img->Id.ToString()}, {"imgIndex", "0"}})));
        EXPECT_FALSE(page->mSelectedImgs->Contains(img));
        EXPECT_TRUE(page->mImgs->Contains(img));
    }
    EXPECT_TRUE(page->mSelectedImgs->Empty());
    // Dropping an image that is not open changes nothing.
    Run(page->StatusBarGrid_Drop(*page->StatusBarGrid, Drop({{"imgIndex", "0"}})));
    EXPECT_EQ(page->mImgs->Size(), 5u);
}

TEST_F(GalleryDragAndActionsTest, DragSourcesWriteThePayloadAndAnEmptyPaneCancels) {
    const auto imgs = OpenWith(2);
    DragItemsStartingEventArgs items;
    items.Items = {std::any(imgs[1])};
    std::any itemsArgs(items);
    page->GalleryThumbnailGridView_DragItemsStarting(*page->GalleryThumbnailGridView, itemsArgs);
    EXPECT_EQ(std::any_cast<DragItemsStartingEventArgs&>(itemsArgs).Data->GetData("imgIndex"), "1");
    EXPECT_EQ(std::any_cast<DragItemsStartingEventArgs&>(itemsArgs).Data->GetData("imgId"), imgs[1]->Id.ToString());

    Grid handle;
    handle.DataContext(std::any(imgs[0]));
    std::any handleArgs{DragStartingEventArgs{}};
    page->GalleryPaneDragHandle_DragStarting(handle, handleArgs);
    const auto& started = std::any_cast<DragStartingEventArgs&>(handleArgs);
    EXPECT_FALSE(started.Cancel);
    EXPECT_EQ(started.AllowedOperations, DataPackageOperation::Move);
    EXPECT_EQ(started.Data->GetData("imgId"), imgs[0]->Id.ToString());
    EXPECT_EQ(started.Data->GetText(), imgs[0]->Id.ToString());
    EXPECT_EQ(started.Data->GetData("imgIndex"), "0");

    Grid empty;
    std::any emptyArgs{DragStartingEventArgs{}};
    page->GalleryPaneDragHandle_DragStarting(empty, emptyArgs);
    EXPECT_TRUE(std::any_cast<DragStartingEventArgs&>(emptyArgs).Cancel);
}

TEST_F(GalleryDragAndActionsTest, AnImageArrivingDuringADragDoesNotChangeWhatIsDropped) {
    const auto imgs = OpenWith(3);
    page->mSelectedImgs->Clear();
    Settle();
    DragItemsStartingEventArgs items;
    items.Items = {std::any(imgs[1])};
    std::any itemsArgs(items);
    page->GalleryThumbnailGridView_DragItemsStarting(*page->GalleryThumbnailGridView, itemsArgs);
    const auto payload = std::any_cast<DragItemsStartingEventArgs&>(itemsArgs).Data;
    // A new capture lands at the front of the list while the thumbnail is being dragged.
    auto arrived = std::make_shared<Img>();
    arrived->Id = Guid::NewGuid();
    arrived->ModalityName = std::string("OCT");
    page->mImgs->Insert(0, arrived);
    Settle();
    DragEventArgs drop;
    drop.Data = payload;
    Run(page->GalleryGridView_Drop(*page->GalleryGridView, std::any(drop)));
    // The dragged image opens; the one now at its old place in the list does not.
    EXPECT_TRUE(page->mSelectedImgs->Contains(imgs[1]));
    EXPECT_FALSE(page->mSelectedImgs->Contains(imgs[0]));
}

// The roads that load the full-size bitmap of an image the page shows run on the pool, while
// a viewer sets what it loaded (a frame step, say) on the same image on the UI thread: each
// road loads a copy, and what a viewer loaded meanwhile stays; without a viewer's load the
// road's own is set.
TEST_F(GalleryDragAndActionsTest, ALoadOfAShownImageKeepsWhatAViewerLoadedMeanwhile) {
    struct Road {
        const char* name;
        // Starts the road for the image; the task to finish, or none when the road reports
        // on the image itself.
        std::function<std::optional<Platform::Runtime::UiTask<>>(const std::shared_ptr<Img>&)> start;
        // The road takes a record the page does not list yet.
        bool newRecord = false;
        // The road ends on the transfer page.
        bool leaves = false;
    };
    std::vector<std::string> ids;
    for (int i = 0; i < 16; ++i) ids.push_back(AddSavedImgWithCachedHd(1781136000000LL + i * 60000LL).first);
    const auto openGallery = [&] {
        Open();
        // The viewers' own loads are what the test does for them.
        page->mLoadOctBitmapAsync = [](std::shared_ptr<Img>, bool) -> Platform::Runtime::UiTask<> { co_return; };
    };
    openGallery();
    const auto indexOf = [&](const std::shared_ptr<Img>& img) { return std::to_string(page->mImgs->IndexOf(img)); };
    const Road roads[] = {
        {"a thumbnail dropped on the grid",
         [&](const std::shared_ptr<Img>& img) {
             return std::optional(page->GalleryGridView_Drop(*page->GalleryGridView, Drop({{"imgIndex", indexOf(img)}})));
         }},
        {"a thumbnail dropped on a viewer",
         [&](const std::shared_ptr<Img>& img) {
             const auto target = page->mSelectedImgs->Snapshot().front();
             return std::optional(page->GalleryImg_Drop(ViewerOf(target), Drop({{"imgIndex", indexOf(img)}})));
         }},
        {"the transfer before the patient's delete",
         [&](const std::shared_ptr<Img>& img) {
             return std::optional(page->TransferAllForPatientDelete({img}));
         },
         false, true},
        {"a new image of the open patient",
         [&](const std::shared_ptr<Img>& img) {
             store->AddNewImgAsync(img);
             return std::optional<Platform::Runtime::UiTask<>>();
         },
         true},
    };
    size_t next = 0;
    for (const bool viewerLoads : {true, false}) {
        for (const auto& road : roads) {
            SCOPED_TRACE(std::string(road.name) + (viewerLoads ? ", a viewer loading meanwhile" : ""));
            page->ThumbnailSelectedItems().Clear();
            page->mSelectedImgs->Clear();
            const auto open = ImgById(ids[next++]);
            page->ThumbnailSelectedItems().Append(std::any(open));
            Settle();
            auto img = ImgById(ids[next++]);
            ASSERT_TRUE(open && img);
            if (road.newRecord) {
                // A capture of its own with the same file.
                img = std::make_shared<Img>(*img);
                img->Id = Guid::NewGuid();
                img->IsDirty = true;
            }
            ASSERT_FALSE(img->HdBitmap());
            auto task = road.start(img);
            // What a viewer's frame step sets once its frame has loaded, while the road's load
            // is under way.
            const auto shown = std::make_shared<Platform::Imaging::BitmapImage>();
            if (viewerLoads) {
                img->HdBitmap(shown);
                img->HdSourcePixelWidth(640);
                img->HdSourcePixelHeight(480);
                img->LastLoadedHdSourceUrl(std::string("https://blob.invalid/frames/frame-2.png"));
            } else {
                // Otherwise the viewer reads the image's size, as its layout does, until the
                // load has brought one: on the UI thread that is only ever the road's result.
                while (img->HdSourcePixelWidth() == 0) {
                    if (!rt.Ui().RunOne()) std::this_thread::yield();
                }
            }
            if (task) {
                rt.RunToCompletion(*task);
            } else {
                rt.Ui().RunUntil([&] { return !img->IsInProgress(); });
            }
            Settle();
            // The page that is left lets its bitmaps go; what was loaded is still named.
            if (viewerLoads) {
                EXPECT_EQ(img->LastLoadedHdSourceUrl(), std::optional<std::string>("https://blob.invalid/frames/frame-2.png"));
                EXPECT_EQ(img->HdSourcePixelWidth(), 640);
                if (!road.leaves) EXPECT_EQ(img->HdBitmap(), shown);
            } else {
                EXPECT_EQ(img->LastLoadedHdSourceUrl(), img->HdImgUrl);
                EXPECT_EQ(img->HdSourcePixelWidth(), 64);
                if (!road.leaves) EXPECT_TRUE(img->HdBitmap() && img->HdBitmap()->PixelHeight() > 1);
            }
            if (road.leaves) {
                ASSERT_FALSE(arrivals.empty());
                EXPECT_EQ(arrivals.back().page, PageTypes::ManageImgsPage);
                openGallery();
            }
        }
    }
}

TEST_F(GalleryDragAndActionsTest, RightTapJoinsTheSelectionUnlessSuppressed) {
    const auto imgs = OpenWith(2);
    OpenAndSelect({imgs[0]});
    page->mSelectedImgs->Append(imgs[1]);
    Settle();
    auto* image = page->GetGalleryImageElement(imgs[1]);
    ASSERT_NE(image, nullptr);
    page->mSuppressRightTapUntil = Platform::Runtime::DateTimeOffset::UtcNow().AddMilliseconds(1000);
    RightTappedRoutedEventArgs suppressed;
    page->GalleryImg_RightTapped(*image, suppressed);
    EXPECT_TRUE(suppressed.Handled);
    EXPECT_FALSE(page->ImageActionsFlyout->IsOpen());
    EXPECT_EQ(page->GallerySelectedItems().Size(), 1u);

    page->mSuppressRightTapUntil = Platform::Runtime::DateTimeOffset::MinValue();
    RightTappedRoutedEventArgs tap;
    page->GalleryImg_RightTapped(*image, tap);
    EXPECT_TRUE(tap.Handled);
    EXPECT_TRUE(page->ImageActionsFlyout->IsOpen());
    EXPECT_EQ(page->mSelectedImg, imgs[1]);
    EXPECT_EQ(page->GallerySelectedItems().SnapshotOf<std::shared_ptr<Img>>(), (std::vector<std::shared_ptr<Img>>{imgs[0], imgs[1]}));
}

TEST_F(GalleryDragAndActionsTest, SaveAndTransferHandTheSelectionOnOrSayThereIsNothing) {
    auto imgs = OpenWith(2);
    OpenAndSelect({imgs[0]});
    Run(page->ImageActionsSave_Click());
    EXPECT_TRUE(arrivals.empty());
    EXPECT_TRUE(page->NoUnsavedImagesFlyout->IsOpen());

    page->GallerySelectedItems().Clear();
    page->ImageActionsTransfer_Click();
    EXPECT_TRUE(arrivals.empty());
    OpenAndSelect({imgs[1], imgs[0]});
    page->ImageActionsTransfer_Click();
    Settle();
    EXPECT_EQ(store->TransferImgs()->Snapshot(), (std::vector<std::shared_ptr<Img>>{imgs[1], imgs[0]}));
    EXPECT_EQ(ArrivedPages(), std::vector<std::string>{PageTypes::ManageImgsPage});

    arrivals.clear();
    Open();
    auto fresh = AddDirtyImg();
    auto saving = AddDirtyImg();
    saving->IsSaving(true);
    OpenAndSelect({fresh, saving});
    Run(page->ImageActionsSave_Click());
    EXPECT_EQ(store->DirtyImgs()->Snapshot(), std::vector<std::shared_ptr<Img>>{fresh});
    EXPECT_EQ(ArrivedPages(), std::vector<std::string>{PageTypes::SaveImgsPage});
}

// The action bar's Save menu: each entry hands on what its name says, as the image and
// status-bar menus do, and with nothing new it says so.
TEST_F(GalleryDragAndActionsTest, TheActionBarSaveEntriesHandOnTheSelectedOrEveryNewImage) {
    const struct {
        const char* entry;
        std::shared_ptr<MenuFlyoutItem> GalleryGridPage::*item;
        bool all;
    } cases[] = {
        {"Save", &GalleryGridPage::menuActionBarImgSave, false},
        {"Save selected", &GalleryGridPage::menuActionBarImgSaveSelected, false},
        {"Save all", &GalleryGridPage::menuActionBarImgSaveAll, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto saved = OpenWith(1);
        const std::vector<std::shared_ptr<Img>> fresh = {AddDirtyImg(), AddDirtyImg(), AddDirtyImg()};
        OpenAndSelect({fresh[1], saved[0]});
        arrivals.clear();
        ASSERT_EQ((*page.*c.item)->Text(), c.entry);
        (*page.*c.item)->PerformClick();
        Settle();
        EXPECT_EQ(store->DirtyImgs()->Snapshot(), c.all ? fresh : std::vector<std::shared_ptr<Img>>{fresh[1]});
        EXPECT_EQ(ArrivedPages(), std::vector<std::string>{PageTypes::SaveImgsPage});
    }
    // Nothing new among the selected: no page, the flyout says so.
    const auto saved = OpenWith(1);
    OpenAndSelect({saved[0]});
    arrivals.clear();
    page->menuActionBarImgSaveSelected->PerformClick();
    Settle();
    EXPECT_TRUE(arrivals.empty());
    EXPECT_TRUE(page->NoUnsavedImagesFlyout->IsOpen());
}

TEST_F(GalleryDragAndActionsTest, CompareWithKeepsTheChosenImageAndPreparesTwoUp) {
    const auto imgs = OpenWith(3);
    for (const auto& img : imgs) page->ThumbnailSelectedItems().Append(std::any(img));
    Settle();
    ASSERT_EQ(page->mSelectedImgs->Size(), 3u);
    page->mSelectedImg = imgs[1];
    page->mSelectedImageElement = page->GetGalleryImageElement(imgs[1]);
    page->ImageActionsCompareWithMenuChoice_Click();
    Settle();
    EXPECT_EQ(page->mSelectedImgs->Snapshot(), std::vector<std::shared_ptr<Img>>{imgs[1]});
    EXPECT_TRUE(page->mIsSyncEnabled);
    EXPECT_EQ(page->StatusBarItemsPerPageSlider->Value(), 1);
    EXPECT_TRUE(page->AreGridThumbnailsOpen());
}

} // namespace
} // namespace GalleryActTest
