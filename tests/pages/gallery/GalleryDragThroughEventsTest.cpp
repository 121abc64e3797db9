#include "GalleryActFixture.h"

#include "platform/xaml/DragTestKit.h"

#include <QCoreApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace GalleryActTest {
namespace {

using namespace Platform::Xaml;
using XamlTest::Mouse;
using XamlTest::ScriptedDrag;

// Drags as a user makes them: a press and a move past the drag distance on the page's
// widgets, the platform's drag loop played by ScriptedDrag, the page's own wiring between.
class GalleryDragThroughEventsTest : public GalleryActFixture {
protected:
    void TearDown() override {
        GalleryActFixture::TearDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::vector<std::shared_ptr<Img>> OpenWithViewers(int saved, int open) {
        std::vector<std::string> ids;
        for (int i = 0; i < saved; ++i) ids.push_back(AddSavedImg());
        Open();
        std::vector<std::shared_ptr<Img>> imgs;
        for (const auto& id : ids) imgs.push_back(ImgById(id));
        for (int i = 0; i < open; ++i) page->ThumbnailSelectedItems().Append(std::any(imgs[i]));
        Settle();
        Layout();
        return imgs;
    }
    void Layout() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        frame->UpdateLayout();
        rt.RunUntilIdle();
    }
    QWidget* Window() const { return window->Widget(); }
    // What the pointer finds at the point of the window is the widget or lies in it.
    bool Under(const QWidget* widget, QPoint at) const {
        QWidget* hit = Window()->childAt(at);
        return hit && (hit == widget || widget->isAncestorOf(hit));
    }
    std::vector<std::shared_ptr<Img>> Viewers() const { return page->mSelectedImgs->Snapshot(); }

    // The strip's container of the image's thumbnail.
    ListViewItem* ThumbnailItem(const std::shared_ptr<Img>& img) const {
        auto& strip = *page->GalleryThumbnailGridView;
        for (size_t g = 0; g < strip.ItemCount(); ++g) {
            auto* group = strip.ContainerFromIndex(g);
            auto* panel = group ? dynamic_cast<Panel*>(group->Content().get()) : nullptr;
            auto* thumbnails = panel && panel->ChildCount() > 1 ? dynamic_cast<ListViewBase*>(panel->ChildAt(1).get()) : nullptr;
            if (auto* container = thumbnails ? thumbnails->ContainerFromItem(std::any(img)) : nullptr) return container;
        }
        return nullptr;
    }
    QWidget* Thumbnail(const std::shared_ptr<Img>& img) const {
        auto* item = ThumbnailItem(img);
        return item ? item->Widget() : nullptr;
    }
    // The widget of a viewer's image area, and of its pane's drag handle.
    QWidget* ViewerArea(const std::shared_ptr<Img>& img) const {
        auto* image = page->GetGalleryImageElement(img);
        return image ? page->GetImageScrollViewer(image)->Widget() : nullptr;
    }
    QWidget* PaneHandle(const std::shared_ptr<Img>& img) const {
        auto* image = page->GetGalleryImageElement(img);
        auto* handle = image ? dynamic_cast<Panel*>(page->GetImageScrollViewer(image)->Parent()) : nullptr;
        return handle ? handle->ChildAt(0)->Widget() : nullptr;
    }

    // Presses at from, moves past the drag distance and lets go where the drag ended.
    int DragFrom(QPoint from, std::vector<ScriptedDrag::Step> path, QWidget* on = nullptr) {
        ScriptedDrag drag(Window(), path);
        Mouse mouse(Window());
        mouse.Press(from, on);
        mouse.Move(from + QPoint(QApplication::startDragDistance() + 3, 0));
        mouse.Release(path.back().at);
        Settle();
        return drag.Drags();
    }
};

// A thumbnail dropped on a viewer opens in that viewer's place. The open strip covers only
// the lower part of the viewers: the pointer finds the viewer above it, as a person's does.
TEST_F(GalleryDragThroughEventsTest, AThumbnailDroppedOnTheViewerGridOpensWhereItIsDropped) {
    const auto imgs = OpenWithViewers(4, 2);
    ASSERT_EQ(Viewers(), (std::vector<std::shared_ptr<Img>>{imgs[0], imgs[1]}));
    ASSERT_TRUE(page->AreGridThumbnailsOpen());
    Grab("gallery-drag-two-viewers.png");
    Mouse mouse(Window());
    ASSERT_NE(Thumbnail(imgs[2]), nullptr);
    // A point in the upper quarter of each viewer, where no strip lies over it.
    auto above = [&](const std::shared_ptr<Img>& img) {
        QWidget* area = ViewerArea(img);
        const QPoint at = mouse.In(area, QPoint(area->width() / 2, area->height() / 4));
        EXPECT_TRUE(Under(area, at)) << "the viewer is covered where it is dropped on";
        return at;
    };
    ASSERT_NE(ViewerArea(imgs[1]), nullptr);
    const QPoint from = mouse.CentreOf(Thumbnail(imgs[2]));
    ASSERT_TRUE(Under(Thumbnail(imgs[2]), from));
    EXPECT_EQ(DragFrom(from, {ScriptedDrag::Step{above(imgs[0])}, ScriptedDrag::Step{above(imgs[1])}}), 1);
    EXPECT_EQ(Viewers(), (std::vector<std::shared_ptr<Img>>{imgs[0], imgs[2]}));
    EXPECT_TRUE(page->ThumbnailSelectedItems().Contains(std::any(imgs[2])));
    EXPECT_FALSE(page->ThumbnailSelectedItems().Contains(std::any(imgs[1])));
}

// A viewer dragged by its pane's handle or as the grid's item and dropped on any of the
// status bar's targets closes; the image stays in the strip.
TEST_F(GalleryDragThroughEventsTest, AViewerDroppedOnTheStatusBarCloses) {
    const auto imgs = OpenWithViewers(3, 3);
    // The strip, open over the viewers, is hidden first.
    page->FilterBarCloseThumbnailsButton->PerformClick();
    Layout();
    struct Case {
        const char* name;
        std::function<QWidget*()> target;
        bool byHandle;
    };
    const std::vector<Case> cases = {
        {"status bar", [&] { return page->StatusBarGrid->Widget(); }, true},
        {"button stack", [&] { return page->stackStatusBarButtons->Widget(); }, false},
    };
    Mouse mouse(Window());
    for (const auto& c : cases) {
        const auto open = Viewers();
        QWidget* target = c.target();
        ASSERT_TRUE(target && target->isVisible()) << c.name;
        // The grid lies under a surface of its own: the press names the widget pressed.
        const auto dragged = open.front();
        QWidget* source = c.byHandle ? PaneHandle(dragged) : page->GalleryGridView->ContainerFromItem(std::any(dragged))->Widget();
        const QPoint from = c.byHandle ? mouse.CentreOf(source) : mouse.In(source, QPoint(1, 1));
        EXPECT_EQ(DragFrom(from, {ScriptedDrag::Step{mouse.CentreOf(target)}}, source), 1) << c.name;
        EXPECT_FALSE(page->mSelectedImgs->Contains(dragged)) << c.name;
        EXPECT_TRUE(page->mImgs->Contains(dragged)) << c.name;
        EXPECT_EQ(Viewers().size(), open.size() - 1) << c.name;
    }
}

// A press on a thumbnail's pair button is marked handled, so the thumbnail under it takes none.
TEST_F(GalleryDragThroughEventsTest, APressOnThePairButtonIsHandled) {
    const auto imgs = OpenWithViewers(1, 0);
    auto* item = ThumbnailItem(imgs[0]);
    auto* cell = item ? dynamic_cast<Panel*>(item->Content().get()) : nullptr;
    ASSERT_TRUE(cell && cell->ChildCount() == 3);
    auto* pair = dynamic_cast<Button*>(cell->ChildAt(2).get());
    ASSERT_NE(pair, nullptr);
    std::any press = PointerEventArgs{};
    ElementEvents::Raise(*pair, "PointerPressed", press);
    EXPECT_TRUE(std::any_cast<PointerEventArgs&>(press).Handled);
}

// The image menu as a person opens it: clicks and keys go to the window and Qt finds what
// lies under the pointer, the shell's shot overlay over the viewers included.
class GalleryImageMenuTest : public GalleryDragThroughEventsTest {
protected:
    QWindow* Native() const { return Window()->windowHandle(); }
    void Click(Qt::MouseButton button, QPoint at) {
        QTest::mouseClick(Native(), button, Qt::NoModifier, at);
        Settle();
    }
    bool MenuOpen() const { return page->ImageActionsFlyout->IsOpen(); }
    void CloseMenu() {
        if (MenuOpen()) page->ImageActionsFlyout->Hide();
        Settle();
    }
    // A point on the viewer's picture, above the strip that covers the viewers' foot.
    QPoint OnPicture(const std::shared_ptr<Img>& img) const {
        QWidget* image = page->GetGalleryImageElement(img)->Widget();
        QWidget* area = ViewerArea(img);
        return image->mapTo(Window(), QPoint(image->width() / 2, 0)) + QPoint(0, area->height() / 4);
    }
};

TEST_F(GalleryImageMenuTest, ARightClickOpensTheMenuOfTheImageUnderThePointer) {
    const auto imgs = OpenWithViewers(3, 2);
    ASSERT_TRUE(page->AreGridThumbnailsOpen());
    struct Case {
        const char* name;
        std::function<QPoint()> at;
        std::shared_ptr<Img> img;
    };
    const std::vector<Case> cases = {
        {"the first viewer's picture", [&] { return OnPicture(imgs[0]); }, imgs[0]},
        {"the second viewer's picture", [&] { return OnPicture(imgs[1]); }, imgs[1]},
        {"a thumbnail of the strip", [&] { return Mouse(Window()).CentreOf(Thumbnail(imgs[2])); }, imgs[2]},
        // The picture keeps its shape inside the viewer: the viewer's corner is bare.
        {"the first viewer's corner", [&] { return ViewerArea(imgs[0])->mapTo(Window(), QPoint(3, 3)); }, imgs[0]},
    };
    for (const auto& c : cases) {
        CloseMenu();
        Click(Qt::RightButton, c.at());
        EXPECT_TRUE(MenuOpen()) << c.name;
        EXPECT_EQ(page->mSelectedImg, c.img) << c.name;
        EXPECT_TRUE(page->GallerySelectedItems().Contains(std::any(c.img))) << c.name;
    }
    CloseMenu();
    // Hidden, the strip is no longer in the way of the pointer either.
    page->FilterBarCloseThumbnailsButton->PerformClick();
    Layout();
    Click(Qt::RightButton, Mouse(Window()).CentreOf(ViewerArea(imgs[1])));
    EXPECT_TRUE(MenuOpen());
    EXPECT_EQ(page->mSelectedImg, imgs[1]);
    Grab("gallery-image-menu.png");
}

// Delete from the menu of a thumbnail whose image has no viewer open asks about that image,
// and the answer deletes it.
TEST_F(GalleryImageMenuTest, DeleteFromTheMenuOfAThumbnailWithoutAViewerAsksAboutThatImage) {
    const auto imgs = OpenWithViewers(3, 2);
    ASSERT_TRUE(page->AreGridThumbnailsOpen());
    ASSERT_EQ(page->GetGalleryImageElement(imgs[2]), nullptr);
    page->GallerySelectedItems().Clear();
    Click(Qt::RightButton, Mouse(Window()).CentreOf(Thumbnail(imgs[2])));
    ASSERT_TRUE(MenuOpen());
    ASSERT_EQ(page->GallerySelectedItems().Size(), 1u);
    QWidget* choice = page->ImageActionsDeleteMenuChoice->Widget();
    ASSERT_TRUE(choice && choice->isVisible());
    QTest::mouseClick(choice, Qt::LeftButton, {}, choice->rect().center());
    Settle();
    ASSERT_TRUE(page->ImageDeleteConfirmationFlyout->IsOpen());
    QWidget* confirm = page->btnImageDeleteConfirmed->Widget();
    ASSERT_TRUE(confirm->isVisible());
    QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->rect().center());
    Settle();
    EXPECT_FALSE(page->mImgs->Contains(imgs[2]));
    EXPECT_TRUE(page->mImgs->Contains(imgs[0]));
    EXPECT_TRUE(page->mImgs->Contains(imgs[1]));
}

// A shot on the overlay is over the viewers and takes the pointer; tapped, it goes, and the
// viewers have the pointer again.
TEST_F(GalleryImageMenuTest, AShownShotTakesThePointerUntilItIsTapped) {
    const auto imgs = OpenWithViewers(2, 1);
    page->FilterBarCloseThumbnailsButton->PerformClick();
    shell->PrepareForLaunch();
    App::ShowShotOverlayImage(true);
    Layout();
    const QPoint at = Mouse(Window()).CentreOf(ViewerArea(imgs[0]));
    ASSERT_TRUE(Under(shell->aShotOverlayImageGrid->Widget(), at));
    Click(Qt::RightButton, at);
    EXPECT_FALSE(MenuOpen()) << "the shot lies over the viewer";
    Click(Qt::LeftButton, at);
    Layout();
    EXPECT_EQ(shell->aShotOverlayContainerGrid->ChildCount(), 0u) << "a tap on the shot hides it";
    Click(Qt::RightButton, at);
    EXPECT_TRUE(MenuOpen());
    EXPECT_EQ(page->mSelectedImg, imgs[0]);
}

// The keyboard's menu key opens the menu of the image last pressed on; F10 alone is no such key.
TEST_F(GalleryImageMenuTest, TheMenuKeyAndShiftF10OpenTheMenuOfTheSelectedImage) {
    const auto imgs = OpenWithViewers(2, 2);
    page->FilterBarCloseThumbnailsButton->PerformClick();
    Layout();
    Click(Qt::LeftButton, Mouse(Window()).CentreOf(ViewerArea(imgs[1])));
    ASSERT_EQ(page->mSelectedImg, imgs[1]);
    ASSERT_FALSE(MenuOpen());
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    };
    for (const auto& c : {Case{"Menu", Qt::Key_Menu, Qt::NoModifier, true}, Case{"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, true},
                          Case{"F10", Qt::Key_F10, Qt::NoModifier, false}}) {
        CloseMenu();
        QTest::keyClick(Native(), c.key, c.modifiers);
        Settle();
        EXPECT_EQ(MenuOpen(), c.opens) << c.name;
        EXPECT_EQ(page->mSelectedImg, imgs[1]) << c.name;
    }
}

} // namespace
} // namespace GalleryActTest
