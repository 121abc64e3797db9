/*
 * Tests how the page lays out and zooms its image tiles. Fill puts images with pictures into the
 * store's transfer list, Open shows them at a chosen window size, and the tests press the page's
 * buttons, tap tiles or report a new size, then read the tile size, the zoom factors and the
 * selection. Images have to be in the store before Open. A tile's own scroll viewer, found through
 * Viewer, carries its zoom, so tiles can be checked one by one.
 */
#include "ManageImgsPageFixture.h"

#include "platform/xaml/Application.h"
#include "platform/xaml/SolidColorBrush.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <functional>

namespace ManageImgsTest {
namespace {

using Platform::Xaml::Application;
using Platform::Xaml::Color;
using Platform::Xaml::ScrollViewer;
using Platform::Xaml::SolidColorBrush;
namespace Colors = Platform::Xaml::Colors;

class ManageImgsPageGridTest : public PageFixture {
protected:
    // Makes a new current patient and adds to the transfer list without clearing it. The images
    // returned are the same objects the store holds, so a test can still change them before it
    // opens the page.
    std::vector<std::shared_ptr<Img>> Fill(size_t count, const std::string& modality = "OCT") {
        auto patient = std::make_shared<Patient>();
        patient->id = Guid::NewGuid().ToString();
        store->CurrentPatient(patient);
        std::vector<std::shared_ptr<Img>> imgs;
        for (size_t i = 0; i < count; ++i) {
            auto img = TransferImg();
            img->ModalityName = modality;
            GivePicture(*img, static_cast<int>(i));
            imgs.push_back(img);
            store->TransferImgs()->Append(img);
        }
        return imgs;
    }

    // Works on tiles that already exist, so the page must be open and settled. The result can be
    // null, and a caller that isn't sure of the tile checks it.
    ScrollViewer* Viewer(ManageImgsPage& page, size_t index) {
        return ManageImgsPage::FindChildControl<ScrollViewer>(page.SliceGridView->ContainerFromIndex(index),
                                                              "IMGSCROLLVIEWER");
    }
};

// The window's bars take 180 of its height and the patient panel 400 of its width.
TEST_F(ManageImgsPageGridTest, TileSizesFollowTheCountTheArrangementAndTheShape) {
    // With slices false the page keeps the arrangement it opens with; with true the test presses
    // the slice button before it measures.
    struct Case {
        size_t count;
        bool slices;
        int width, height;
        double tileWidth, tileHeight;
        float zoom;
    };
    // The widths by numbers: 1300 less 400 leaves 900. Five images stand three across, 900 / 3 =
    // 300 less 20 = 280; three stand two across, 900 / 2 = 450 less 20 = 430. Stacked tiles keep
    // the full 900.
    const Case cases[] = {
        {5, false, 1300, 888, 280, 300, 6.1f},   // 900 x 700: a third of the width, half the height
        {3, false, 1300, 888, 430, 280, 6.1f},   // half and half
        {2, false, 1300, 888, 430, 600, 3.4f},   // side by side, the full height
        {1, false, 1300, 888, 880, 600, 1.7f},
        {2, true, 1300, 888, 900, 300, 4.8f},    // stacked: half the height each
        {3, true, 1300, 888, 900, 230, 8.2f},
        {1, false, 700, 1188, 260, 880, 1.7f},   // upright 300 x 1000 grid: 20 off both
    };
    // The chosen arrangement's button shows the application's blue.
    const SolidColorBrush blue(Color::FromArgb(0xFF1E90FF)), white(Colors::White);
    // Goes in before the first page opens, so that the page finds this colour under the key.
    Application::Current().Resources().Insert("light_cor_blue", blue);
    for (const auto& c : cases) {
        // Fill appends, so without this the second case would show 5 + 3 = 8 images instead of 3.
        store->TransferImgs()->Clear();
        Fill(c.count);
        auto page = Open(true, c.width, c.height);
        if (c.slices) page->SliceZoom_Click();
        EXPECT_DOUBLE_EQ(page->CellSizeRect->Width(), c.tileWidth) << c.count << (c.slices ? " slices" : " grid");
        EXPECT_DOUBLE_EQ(page->CellSizeRect->Height(), c.tileHeight) << c.count << (c.slices ? " slices" : " grid");
        EXPECT_FLOAT_EQ(page->SetZoomFactor, c.zoom) << c.count;
        EXPECT_EQ(page->ZoomButton->Icon(), c.slices ? "ZoomOut" : "ZoomIn");
        EXPECT_EQ(page->btnSliceZoom->Foreground(), c.slices ? blue : white) << c.count;
        EXPECT_EQ(page->btnGridZoom->Foreground(), c.slices ? white : blue) << c.count;
        if (c.count == 5) Grab("manageimgs-grid-5.png");
        if (c.slices && c.count == 2) Grab("manageimgs-slices-2.png");
    }
    // The application's resources outlive this test, so the key is taken out again. The checks
    // above are EXPECTs, which do not leave the test, so a failed one does not skip this.
    Application::Current().Resources().Remove("light_cor_blue");
}

TEST_F(ManageImgsPageGridTest, ZoomShowsFundusPhotosAtTheirCentreAndTheSecondPressResets) {
    auto imgs = Fill(3);
    // This name makes the first tile count as a fundus photo, while the other two stay OCT. It is
    // changed before Open, so the page loads it that way.
    imgs[0]->ModalityName = "Posterior Photography";
    auto page = Open(true, 1300, 880);
    page->Zoom_Click();
    EXPECT_TRUE(page->isZoomed);
    EXPECT_EQ(page->ZoomButton->Icon(), "ZoomOut");
    // A fundus photo gets its own factor of 3.6 instead of the page's. The offset checked next is
    // 231, or the scrollable width if that is smaller: with 150 px to scroll it would be 150.
    EXPECT_FLOAT_EQ(Viewer(*page, 0)->ZoomFactor(), 3.6f);
    // Shifted right, as far as the zoomed photo allows.
    EXPECT_DOUBLE_EQ(Viewer(*page, 0)->HorizontalOffset(), std::min(231.0, Viewer(*page, 0)->ScrollableWidth()));
    EXPECT_FLOAT_EQ(Viewer(*page, 1)->ZoomFactor(), page->SetZoomFactor);
    page->Zoom_Click();
    // The reset covers the fundus tile's shift as well as the factors, so the loop checks both on
    // all three tiles.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(Viewer(*page, i)->ZoomFactor(), 1.0f);
        EXPECT_EQ(Viewer(*page, i)->HorizontalOffset(), 0);
    }
    EXPECT_EQ(page->ZoomButton->Icon(), "ZoomIn");
}

// A double or right tap on a tile's image zooms the tile to the chosen factor and back and
// selects it; one on the viewer beside the image only zooms. The user's double click goes
// through Qt's own events (its first click chooses the tile too).
TEST_F(ManageImgsPageGridTest, DoubleOrRightTappingATileZoomsItAndSelectsIt) {
    const auto imgs = Fill(2);
    auto page = Open(true, 1300, 880);
    // Shared by all the clicks and raised with each event, so time runs forward: the first double
    // click takes 5000 to 5004 and the next one starts at 5005.
    quint64 time = 5000;
    const auto doubleClick = [&time](QWidget* widget) {
        const auto send = [&](QEvent::Type type) {
            // Qt reports the buttons still held after the event, so a release names the left
            // button as its cause but holds none.
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent e(type, QPointF(20, 20), QPointF(widget->mapToGlobal(QPoint(20, 20))), Qt::LeftButton, held,
                          Qt::NoModifier);
            e.setTimestamp(time++);
            // sendEvent delivers at once and does not take ownership, so an event on the stack
            // will do.
            QApplication::sendEvent(widget, &e);
        };
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonPress,
                                QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            send(type);
        }
    };
    struct Case {
        const char* what;
        std::function<void(ScrollViewer&)> tap;
        bool selects;
    };
    const Case cases[] = {
        {"double tap", [](ScrollViewer& s) { s.Content()->PerformDoubleTap(); }, true},
        {"right tap", [](ScrollViewer& s) { s.Content()->PerformRightTap(); }, true},
        {"double tap beside the image", [](ScrollViewer& s) { s.PerformDoubleTap(); }, false},
        {"double click", [&doubleClick](ScrollViewer& s) { doubleClick(s.Content()->Widget()); }, true},
    };
    for (const auto& c : cases) {
        // Without this the tile chosen in the case before would still be selected and could hide a
        // tap that selects nothing.
        page->SliceGridView->ClearSelection();
        auto* scv = Viewer(*page, 1);
        ASSERT_NE(scv, nullptr);
        c.tap(*scv);
        Settle(*page);
        EXPECT_FLOAT_EQ(scv->ZoomFactor(), page->SetZoomFactor) << c.what;
        // An ASSERT, because the next line reads the first selected item and must not run on an
        // empty list.
        ASSERT_EQ(page->SliceGridView->SelectedItems().size(), c.selects ? 1u : 0u) << c.what;
        if (c.selects) { EXPECT_EQ(std::any_cast<std::shared_ptr<Img>>(page->SliceGridView->SelectedItems()[0]), imgs[1]); }
        // The same gesture again takes the zoom back to 1 but does not undo the selection. Tile 0
        // is left alone throughout and shows that the zoom stays with the tapped tile.
        c.tap(*scv);
        Settle(*page);
        EXPECT_FLOAT_EQ(scv->ZoomFactor(), 1.0f) << c.what;
        EXPECT_EQ(page->SliceGridView->SelectedItems().size(), c.selects ? 1u : 0u) << c.what << ": the second keeps it";
        EXPECT_FLOAT_EQ(Viewer(*page, 0)->ZoomFactor(), 1.0f) << c.what << ": the other tile stays";
    }
}

TEST_F(ManageImgsPageGridTest, ATinyWindowGivesNoNegativeSizesAndAnUprightOneCompactsTheBar) {
    Fill(5);
    // Smaller than what the bars and the panel take: 300 - 400 = -100 and 120 - 180 = -60. Both
    // have to end at 0 or more, not as negative sizes.
    auto page = Open(true, 300, 120);
    EXPECT_GE(page->CellSizeRect->Width(), 0);
    EXPECT_GE(page->CellSizeRect->Height(), 0);
    page->InitImgGrids(40);
    // Called directly, so the page gets a size the window does not have. 50 x 100 is both too
    // small for the grid and taller than wide, which covers the clamping and the compact bar in
    // one call.
    page->Current_SizeChanged({50, 100});
    EXPECT_GE(page->SliceGridView->Width(), 0);
    EXPECT_GE(page->SliceGridView->Height(), 0);
    EXPECT_GE(page->CellSizeRect->Height(), 0);
    // Taller than wide.
    EXPECT_TRUE(page->btnActionBarGlobalPatient->IsCompact());
    EXPECT_EQ(page->txtActionBarUsername->Margin().Right, 12);
    // Wider than tall again: the bar must leave its compact form and the name's right margin go
    // from 12 back to 30.
    page->Current_SizeChanged({1280, 800});
    EXPECT_FALSE(page->btnActionBarGlobalMore->IsCompact());
    EXPECT_EQ(page->txtActionBarUsername->Margin().Right, 30);
}

} // namespace
} // namespace ManageImgsTest
