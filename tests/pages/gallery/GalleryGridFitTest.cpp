#include "GalleryActFixture.h"

#include "platform/imaging/BitmapImage.h"
#include "platform/xaml/ListViewBase.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

namespace GalleryActTest {
namespace {

// The page as a person sees it at the usual screen sizes: every viewer whole inside the
// grid, no scroll bars, no empty band, and the open strip leaves viewers to drop on.
class GalleryGridFitTest : public GalleryActFixture {
protected:
    void TearDown() override {
        GalleryActFixture::TearDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A saved image whose HD file is a picture with a frame at its very edge, so that a cut
    // viewer shows.
    std::string AddPicture(int n) {
        const std::string url = "https://blob.invalid/images/fit-" + std::to_string(n) + ".jpg?sig=1";
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(QColor(120, 30, 20));
        QPainter paint(&picture);
        paint.setBrush(QColor(230, 140, 60));
        paint.setPen(Qt::NoPen);
        paint.drawEllipse(QPoint(200, 150), 110, 110);
        paint.setPen(QPen(QColor(255, 255, 255), 8));
        paint.setBrush(Qt::NoBrush);
        paint.drawRect(picture.rect().adjusted(4, 4, -4, -4));
        paint.drawText(picture.rect(), Qt::AlignCenter, QString::number(n + 1));
        paint.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPG");
        std::ofstream(folders.ImgInbox / ImgLoadMgr::CacheFileNameOf(url), std::ios::binary) << bytes.toStdString();
        const Json image = cloud.AddImage(Json{{"PatientId", patient["id"]}, {"ModalityName", "Fundus"}, {"Eye", n % 2 ? "OS" : "OD"},
                                               {"FileType", "JPG"}, {"IsHidden", false}, {"Name", "fit"},
                                               {"CaptureDate", 1781136000000LL + n * 60000LL}, {"HdImgUrl", url}});
        return image["Id"].get<std::string>();
    }

    void Layout() {
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 3; ++i) QApplication::processEvents();
            frame->UpdateLayout();
            Settle();
        }
    }
    void Resize(int width, int height) {
        window->Widget()->resize(width, height);
        Layout();
    }
    void Shot(const std::string& name) {
        Layout();
        const QString file = std::getenv("TALVANE_SHOTS") ? QString::fromUtf8(std::getenv("TALVANE_SHOTS")) + "/" + QString::fromStdString(name)
                                                          : QString::fromStdString(XamlTest::OutputFile(name).string());
        window->Widget()->grab().save(file);
    }
    QWidget* Window() const { return window->Widget(); }
    QRect InWindow(const QWidget* w) const { return QRect(w->mapTo(Window(), QPoint(0, 0)), w->size()); }
};

TEST_F(GalleryGridFitTest, EveryLayoutFitsTheGridAndTheOpenStripLeavesEveryViewerToDropOn) {
    std::vector<std::string> ids;
    for (int i = 0; i < 16; ++i) ids.push_back(AddPicture(i));
    Open();
    std::vector<std::shared_ptr<Img>> imgs;
    for (const auto& id : ids) imgs.push_back(ImgById(id));
    struct Size {
        int width, height;
    };
    for (const int viewers : {1, 2, 4, 8, 16}) {
        page->FilterBarUnselectAllButton->PerformClick();
        Settle();
        for (int i = 0; i < viewers; ++i) page->ThumbnailSelectedItems().Append(std::any(imgs[static_cast<size_t>(i)]));
        Settle();
        for (const Size size : {Size{1280, 800}, Size{1600, 900}, Size{1920, 1080}}) {
            Resize(size.width, size.height);
            for (const bool strip : {false, true}) {
                if (strip) {
                    page->OpenGridThumbnails();
                } else {
                    page->CloseGridThumbnails();
                }
                Layout();
                const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                                         std::to_string(viewers) + (strip ? "-strip" : "");
                SCOPED_TRACE(name);
                Shot("gallery-fit-" + name + ".png");
                const QImage picture = Window()->grab().toImage();
                ASSERT_EQ(page->mSelectedImgs->Size(), static_cast<size_t>(viewers));
                auto* area = qobject_cast<QScrollArea*>(page->GalleryGridView->Widget());
                ASSERT_NE(area, nullptr);
                EXPECT_FALSE(area->verticalScrollBar()->isVisible());
                EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
                // The grid takes the room between the bars, or above the open strip: no band
                // between them, and no viewer under the strip.
                const QRect grid = InWindow(area);
                if (strip) {
                    const int stripTop = InWindow(page->GalleryThumbnailGrid->Widget()).top() +
                                         static_cast<int>(std::lround(page->GalleryThumbnailGrid->Margin().Top));
                    EXPECT_NEAR(grid.bottom() + 1, stripTop, 1);
                } else {
                    EXPECT_EQ(grid.bottom() + 1, InWindow(page->StatusBarGrid->Widget()).top());
                }
                EXPECT_EQ(grid.width(), size.width);
                const QRect viewport = InWindow(area->viewport());
                QRect used;
                int reachable = 0;
                for (const auto& img : page->mSelectedImgs->Snapshot()) {
                    auto* scv = page->GetViewerScrollViewer(img);
                    ASSERT_NE(scv, nullptr);
                    const QRect viewer = InWindow(scv->Widget());
                    EXPECT_TRUE(viewport.contains(viewer)) << "viewer " << viewer.x() << "," << viewer.y() << " "
                                                            << viewer.width() << "x" << viewer.height() << " in "
                                                            << viewport.width() << "x" << viewport.height();
                    used |= viewer;
                    // The viewer opens with its whole picture fitted: the image inside the
                    // viewer's viewport, no bar of its own, the picture's centre at its centre.
                    auto* image = page->GetScrollViewerImage(scv);
                    ASSERT_NE(image, nullptr);
                    EXPECT_NE(image->Source(), nullptr) << "viewer " << viewer.x() << "," << viewer.y() << " has no picture";
                    auto* viewerArea = qobject_cast<QScrollArea*>(scv->Widget());
                    ASSERT_NE(viewerArea, nullptr);
                    EXPECT_FLOAT_EQ(scv->ZoomFactor(), 1.0f);
                    const QRect viewerViewport = InWindow(viewerArea->viewport());
                    const QRect shown = InWindow(image->Widget());
                    EXPECT_TRUE(viewerViewport.contains(shown)) << "image " << shown.x() << "," << shown.y() << " " << shown.width()
                                                                << "x" << shown.height() << " in viewer " << viewerViewport.x() << ","
                                                                << viewerViewport.y() << " " << viewerViewport.width() << "x"
                                                                << viewerViewport.height();
                    EXPECT_FALSE(viewerArea->horizontalScrollBar()->isVisible());
                    EXPECT_FALSE(viewerArea->verticalScrollBar()->isVisible());
                    // Just below the number written at the picture's centre, still in its disc.
                    const QPoint inDisc = viewerViewport.center() + QPoint(0, std::min(viewerViewport.width(), viewerViewport.height()) / 8);
                    // (Where the open strip lies over the viewer, the strip is what shows.)
                    if (QWidget* over = Window()->childAt(inDisc); over && (over == scv->Widget() || scv->Widget()->isAncestorOf(over))) {
                        const QColor centre = picture.pixelColor(inDisc);
                        EXPECT_NEAR(centre.red(), 230, 40) << "no picture at the centre of viewer " << viewer.x() << "," << viewer.y();
                        EXPECT_NEAR(centre.green(), 140, 40);
                        EXPECT_NEAR(centre.blue(), 60, 40);
                    }
                    // What the pointer finds at the viewer's centre is the viewer, not the strip.
                    QWidget* hit = Window()->childAt(viewer.center());
                    if (hit && (hit == scv->Widget() || scv->Widget()->isAncestorOf(hit))) ++reachable;
                }
                // The cells fill the room: what is left over is the margin of the layout.
                EXPECT_GE(used.width(), viewport.width() - 40);
                EXPECT_GE(used.height(), viewport.height() - 48);
                // Every viewer can take a drop, the strip open or not.
                EXPECT_EQ(reachable, viewers);
            }
        }
    }
}

} // namespace
} // namespace GalleryActTest
