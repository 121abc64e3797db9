/*
 * Checks how GalleryPrintComposer turns print options into a page layout, and images into finished
 * pages. The first tests call its static functions with plain numbers and strings: paper and
 * layout go into ComputeLayout, and the page description that comes out sizes the grid. The later
 * tests go through a fixture that writes image files to a temporary folder, composes a page on a
 * virtual runtime and then walks the resulting element tree. Those walks depend on the child order
 * of page, area, grid and cell, so a change to that order has to be matched in the fixture's
 * helpers. Two tests also render the page and sample a pixel.
 */
#include "pages/gallery/GalleryPrintComposer.h"

#include "model/RecordingErrorLogSink.h"
#include "model/Utils.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/xaml/Image.h"
#include "platform/xaml/StackPanel.h"
#include "platform/xaml/TextBlock.h"
#include "platform/xaml/XamlTestKit.h"
#include "support/TempDir.h"
#include "support/VirtualRuntime.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace TalWinRT;
using namespace Platform::Xaml;

// The rectangle is left, top, width, height, so the right and bottom strips are not given
// directly; they are what remains of the page size.
PrintPageDescription Paper(double width, double height, Rect imageable) {
    PrintPageDescription paper;
    paper.PageSize = {width, height};
    paper.ImageableRect = imageable;
    return paper;
}

// Letter at 96 dpi with a quarter-inch unprintable border.
const PrintPageDescription kLetterPortrait = Paper(816, 1056, {24, 24, 768, 1008});
// The same sheet turned on its side: 24 + 1008 + 24 = 1056 across and 24 + 768 + 24 = 816 down.
const PrintPageDescription kLetterLandscape = Paper(1056, 816, {24, 24, 1008, 768});

// The cell is the viewable area divided by a grid that depends on the orientation. Two images
// stand side by side in landscape (1008 / 2 = 504 wide) but one above the other in portrait (1008
// / 2 = 504 high). Eight make 4 x 2 in landscape and 2 x 4 in portrait. The page count rounds up,
// so 9 photos at eight per page need 2 pages, and no photos give 0 pages while the cell size is
// still computed.
TEST(GalleryPrintLayout, CellsAndPagesFollowImagesPerPageAndOrientation) {
    struct Case {
        ImgsPerPage layout;
        bool landscape;
        int photos;
        Size cell;
        int pages;
    };
    // Viewable area: 768 x 1008 portrait, 1008 x 768 landscape.
    const Case cases[] = {
        {ImgsPerPage::x1, false, 3, {768, 1008}, 3},      {ImgsPerPage::x2, true, 3, {504, 768}, 2},
        {ImgsPerPage::x2, false, 3, {768, 504}, 2},       {ImgsPerPage::x4, false, 5, {384, 504}, 2},
        {ImgsPerPage::x8, true, 9, {252, 384}, 2},        {ImgsPerPage::x8, false, 8, {384, 252}, 1},
        {ImgsPerPage::x16, false, 16, {192, 252}, 1},     {ImgsPerPage::x16, true, 0, {252, 192}, 0},
        {ImgsPerPage::x4, false, 0, {384, 504}, 0},       {ImgsPerPage::x1, true, 0, {1008, 768}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.layout) << (c.landscape ? " landscape " : " portrait ") << c.photos);
        const auto layout = GalleryPrintComposer::ComputeLayout(c.landscape ? kLetterLandscape : kLetterPortrait, c.layout,
                                                                PhotoSize::psFullPage, Scaling::sShrinkToFit, c.photos);
        EXPECT_EQ(layout.Description.CellSize, c.cell);
        EXPECT_EQ(layout.NumberOfPages, c.pages);
        EXPECT_EQ(layout.IsLandscape, c.landscape);
        // With a full-page photo size the picture view is the whole viewable area, whatever the
        // number of cells, so it can't fail to fit.
        EXPECT_EQ(layout.Description.PictureViewSize, layout.Description.ViewablePageSize);
        EXPECT_FALSE(layout.PhotoDoesNotFit);
    }
}

// The margin is the same on both sides of an axis, so it has to cover the wider strip. Across, the
// right strip is 816 - 10 - 766 = 40, which leaves 816 - 2 * 40 = 736. Down, the bottom strip is
// 1056 - 10 - 1016 = 30, which leaves 1056 - 2 * 30 = 996.
TEST(GalleryPrintLayout, TheWiderUnprintableStripOfEachAxisSetsTheMargin) {
    // 10 px unprintable left and top, 40 px right and 30 px bottom.
    const auto layout = GalleryPrintComposer::ComputeLayout(Paper(816, 1056, {10, 10, 766, 1016}), ImgsPerPage::x1,
                                                            PhotoSize::psFullPage, Scaling::sShrinkToFit, 1);
    const auto& d = layout.Description;
    EXPECT_EQ(d.Margin, (Size{40, 30}));
    EXPECT_EQ(d.ViewablePageSize, (Size{736, 996}));
    // The printable area stays inside the imageable rectangle on every side.
    EXPECT_LE(d.Margin.Width + d.ViewablePageSize.Width, 10 + 766);
    // Both limits are met exactly: 40 + 736 = 776 across and 30 + 996 = 1026 down. One more pixel
    // of margin or area would run into the unprintable strip.
    EXPECT_LE(d.Margin.Height + d.ViewablePageSize.Height, 10 + 1016);
}

// A fixed photo size is converted at 96 units to the inch, so 5 x 7 in becomes 480 x 672, which
// fits in 768 x 1008.
TEST(GalleryPrintLayout, FixedPhotoSizesAndCropping) {
    const auto fits = GalleryPrintComposer::ComputeLayout(kLetterPortrait, ImgsPerPage::x1, PhotoSize::ps5x7, Scaling::sCrop, 1);
    EXPECT_EQ(fits.Description.PictureViewSize, (Size{480, 672}));
    EXPECT_TRUE(fits.Description.IsContentCropped);
    EXPECT_FALSE(fits.PhotoDoesNotFit);
    // 8 x 10 in is taller than landscape letter's printable height; not swapped for landscape.
    const auto tooBig =
        GalleryPrintComposer::ComputeLayout(kLetterLandscape, ImgsPerPage::x1, PhotoSize::ps8x10, Scaling::sShrinkToFit, 1);
    // The size is still reported when it doesn't fit: 960 high against 768 available. The caller
    // has to look at PhotoDoesNotFit, as the picture size is not reduced.
    EXPECT_EQ(tooBig.Description.PictureViewSize, (Size{768, 960}));
    EXPECT_TRUE(tooBig.PhotoDoesNotFit);
}

// The count comes from dividing the viewable size by the cell size, and the result is seldom a
// whole number. 599.9 / 300 is just under 2 and must not be cut down to 1, or a column would be
// lost. Halves go to the even neighbour: 750 / 300 = 2.5 gives 2, while 1050 / 300 = 3.5 gives 4.
TEST(GalleryPrintLayout, GridCountsRoundToTheNearestWithHalvesToEven) {
    XamlTest::QtApp app;
    struct Case {
        double viewable, cell;
        int count;
    };
    const Case cases[] = {{599.9, 300, 2}, {750, 300, 2}, {800, 300, 3}, {450, 300, 2}, {1050, 300, 4}, {600, 300, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.viewable);
        PageDescription pd;
        // Square areas and cells make the expected number of columns and rows the same, so one
        // count checks both axes.
        pd.ViewablePageSize = {c.viewable, c.viewable};
        pd.CellSize = {c.cell, c.cell};
        pd.PictureViewSize = {c.viewable, c.viewable};
        EXPECT_EQ(GalleryPrintComposer::ColumnCount(pd), c.count);
        auto grid = GalleryPrintComposer::BuildImgGrid(pd);
        EXPECT_EQ(grid->ColumnDefinitions().size(), size_t(c.count));
        EXPECT_EQ(grid->RowDefinitions().size(), size_t(c.count));
        EXPECT_EQ(grid->Width(), c.viewable);
    }
}

// The separator appears only when both names have text. A name made of spaces counts as missing,
// so the header never starts or ends with a lone comma in these cases.
TEST(GalleryPrintText, HeaderAndFACaptions) {
    struct Header {
        const char *provider, *practice, *text;
    };
    for (const Header& h : {Header{"Dr. Vale", "North Eye Care", "Dr. Vale, North Eye Care"}, Header{"Dr. Vale", "", "Dr. Vale"},
                            Header{"  ", "North Eye Care", "North Eye Care"}, Header{"", " ", ""}}) {
        EXPECT_EQ(GalleryPrintComposer::HeaderRightText(h.provider, h.practice), h.text) << h.provider << "|" << h.practice;
    }
    EXPECT_EQ(GalleryPrintComposer::FACaption(std::nullopt), "");
    // A zero time is treated like no time at all, in both spellings, so the caption doesn't show a
    // meaningless "FA 0:00".
    for (const char* none : {"", " ", "0:0", "0:00"}) EXPECT_EQ(GalleryPrintComposer::FACaption(std::string(none)), "") << none;
    EXPECT_EQ(GalleryPrintComposer::FACaption(std::string("1:05")), "FA 1:05");
}

// For photographs the colour alternates from one layout to the next, and portrait is the opposite
// of landscape: one image per page gives white in landscape and black in portrait, two per page
// the reverse. Other images, and those without a modality name, get black in each landscape layout
// tried here.
TEST(GalleryPrintText, CaptionColourOfPhotographsFollowsLayoutAndPaper) {
    Img fundus;
    fundus.ModalityName = "Fundus";
    Img posterior;
    // Matched as a photograph although it is written in lower case and doesn't contain "Fundus".
    posterior.ModalityName = "posterior photography";
    Img oct;
    oct.ModalityName = "OCT";
    Img unnamed;
    const Color white = Colors::White, black = Colors::Black;
    struct Case {
        ImgsPerPage layout;
        Color landscape, portrait;
    };
    for (const Case& c : {Case{ImgsPerPage::x1, white, black}, Case{ImgsPerPage::x2, black, white},
                          Case{ImgsPerPage::x4, white, black}, Case{ImgsPerPage::x8, black, white},
                          Case{ImgsPerPage::x16, white, black}}) {
        SCOPED_TRACE(int(c.layout));
        EXPECT_EQ(GalleryPrintComposer::CaptionColor(fundus, c.layout, true), c.landscape);
        EXPECT_EQ(GalleryPrintComposer::CaptionColor(posterior, c.layout, false), c.portrait);
        EXPECT_EQ(GalleryPrintComposer::CaptionColor(oct, c.layout, true), black);
        EXPECT_EQ(GalleryPrintComposer::CaptionColor(unnamed, c.layout, true), black);
    }
    // A number that is cast to the layout type instead of a named layout still has to give a
    // colour: white for a photograph in portrait.
    EXPECT_EQ(GalleryPrintComposer::CaptionColor(fundus, static_cast<ImgsPerPage>(9), false), white);
}

// Pages of a 2 x 2 printout from real PNG files in a temporary image cache.
class GalleryPrintPageTest : public ::testing::Test {
protected:
    // The sink is installed through a static setter and would outlive the test, so TearDown takes
    // it out again.
    void SetUp() override {
        sink = std::make_shared<RecordingErrorLogSink>();
        Utils::SetErrorLogSink(sink);
    }
    void TearDown() override { Utils::SetErrorLogSink(nullptr); }

    // Adds the next image to the content and puts its file on disk. The number decides what the
    // tests later recognise it by: odd numbers are "OD", even ones "OS", and only number 0 has an
    // FA time. Use each number once per test, because it also names the file.
    std::shared_ptr<Img> AddImg(int number, bool writeFile = true, QColor colour = QColor(40, 90, 160)) {
        auto img = std::make_shared<Img>();
        img->Eye = number % 2 ? "OD" : "OS";
        img->FATime(number == 0 ? std::optional<std::string>("1:05") : std::nullopt);
        img->CaptureDate = 1767000000000;
        const auto path = folder / ("img" + std::to_string(number) + ".png");
        if (writeFile) {
            QImage pixels(320, 240, QImage::Format_RGB32);
            pixels.fill(colour);
            pixels.save(QString::fromStdString(path.string()));
        } else {
            // The file exists and has the expected name, but its bytes are no picture, so loading
            // fails at decoding and not at finding the file.
            folder.WriteFile("img" + std::to_string(number) + ".png", "not a picture");
        }
        // The key is a raw pointer. It stays valid because content.Imgs, filled on the next line,
        // shares ownership of the image for the rest of the test.
        paths[img.get()] = path.string();
        content.Imgs.push_back(img);
        return img;
    }

    // Composes one page, counted from 1, four images to a page in portrait. The layout is computed
    // from the images added so far, so call AddImg first. It can be called again for another page,
    // since it sets the same header values each time.
    std::shared_ptr<Canvas> Generate(int pageNumber) {
        content.PatientText = "Doe, Jane";
        content.Provider = "Dr. Vale";
        content.Practice = "North Eye Care";
        content.Layout = ImgsPerPage::x4;
        // Looks the path up with at(), which throws for an image that AddImg did not register.
        content.LocalPath = [this](const Img& img) { return paths.at(&img); };
        const auto layout =
            GalleryPrintComposer::ComputeLayout(kLetterPortrait, ImgsPerPage::x4, PhotoSize::psFullPage, Scaling::sShrinkToFit,
                                                static_cast<int>(content.Imgs.size()));
        return rt.RunToCompletion(GalleryPrintComposer::GeneratePage(pageNumber, layout.Description, content));
    }

    // The area with the image grid is the page's first child and the header its second. The casts
    // are to references, so a tree of another shape throws std::bad_cast and fails the test
    // instead of reading the wrong element.
    static Grid& CellGrid(Canvas& page) {
        auto& area = dynamic_cast<Canvas&>(*page.ChildAt(0));
        return dynamic_cast<Grid&>(*area.ChildAt(0));
    }
    // The (row, column) of every filled cell, with the image it shows.
    static std::vector<std::tuple<int, int, const Platform::Imaging::BitmapImage*>> Cells(Canvas& page) {
        std::vector<std::tuple<int, int, const Platform::Imaging::BitmapImage*>> cells;
        Grid& grid = CellGrid(page);
        // Children are only the filled cells, so an index here is not a grid position; the
        // position has to be read from the attached row and column. The bitmap pointers are
        // borrowed and are good only while the page lives.
        for (size_t i = 0; i < grid.ChildCount(); ++i) {
            auto& cell = dynamic_cast<Grid&>(*grid.ChildAt(i));
            auto& image = dynamic_cast<Platform::Xaml::Image&>(*cell.ChildAt(0));
            cells.emplace_back(Grid::GetRow(cell), Grid::GetColumn(cell), image.Source().get());
        }
        return cells;
    }
    // A cell holds the image first and the caption row second. The texts come back in display
    // order: capture date, eye, FA caption.
    static std::vector<std::string> CaptionTexts(Grid& cell) {
        auto& row = dynamic_cast<Grid&>(*cell.ChildAt(1));
        auto& caption = dynamic_cast<StackPanel&>(*row.ChildAt(0));
        std::vector<std::string> texts;
        for (size_t i = 0; i < caption.ChildCount(); ++i) texts.push_back(dynamic_cast<TextBlock&>(*caption.ChildAt(i)).Text());
        return texts;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    XamlTest::QtApp app;
    TestKit::VirtualRuntime rt;
    TestKit::TempDir folder{"talvane-print"};
    std::shared_ptr<RecordingErrorLogSink> sink;
    GalleryPrintContent content;
    std::map<const Img*, std::string> paths;
};

TEST_F(GalleryPrintPageTest, FirstPageHasHeaderCentredGridAndCaptions) {
    // Five images are one more than a page holds, so the page must stop after four.
    for (int i = 0; i < 5; ++i) AddImg(i);
    auto page = Generate(1);
    ASSERT_EQ(page->ChildCount(), 2u);
    EXPECT_EQ(page->Width(), 816);
    EXPECT_EQ(page->Height(), 1056);
    auto& header = dynamic_cast<Grid&>(*page->ChildAt(1));
    EXPECT_EQ(Canvas::GetLeft(header), 24);
    EXPECT_EQ(Canvas::GetTop(header), 24);
    EXPECT_EQ(header.Height(), 30);
    EXPECT_EQ(header.Width(), 768);
    EXPECT_EQ(dynamic_cast<TextBlock&>(*header.ChildAt(0)).Text(), "Doe, Jane");
    EXPECT_EQ(dynamic_cast<TextBlock&>(*header.ChildAt(1)).Text(), "Dr. Vale, North Eye Care");
    EXPECT_EQ(dynamic_cast<TextBlock&>(*header.ChildAt(1)).FontSize(), 11);

    auto& area = dynamic_cast<Canvas&>(*page->ChildAt(0));
    EXPECT_EQ(Canvas::GetTop(area), 24 + 30);
    // The header takes its 30 from the top of the printable area. The area starts at 24 + 30 = 54
    // and is 1008 - 30 = 978 high, so its bottom stays at 1032, the edge of the printable area.
    EXPECT_EQ(area.Height(), 1008 - 30);
    Grid& grid = CellGrid(*page);
    EXPECT_EQ(Canvas::GetLeft(grid), 0);
    EXPECT_EQ(Canvas::GetTop(grid), 0);
    EXPECT_EQ(grid.Height(), 1008 - 30); // kept below the header, inside the printable area
    const auto cells = Cells(*page);
    ASSERT_EQ(cells.size(), 4u);
    // Cells fill row by row: image 2 goes to row 2 / 2 = 1, column 2 % 2 = 0.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::get<0>(cells[i]), i / 2);
        EXPECT_EQ(std::get<1>(cells[i]), i % 2);
        EXPECT_EQ(std::get<2>(cells[i])->PixelWidth(), 320u);
    }
    const auto first = CaptionTexts(dynamic_cast<Grid&>(*grid.ChildAt(0)));
    EXPECT_EQ(first, (std::vector<std::string>{content.Imgs[0]->GetCaptureDateStringLocalized(), "OS", "FA 1:05"}));
    // Without an FA time the third text block is still there, only empty.
    EXPECT_EQ(CaptionTexts(dynamic_cast<Grid&>(*grid.ChildAt(1)))[2], "");

    // The widget gets the page's own size before it is grabbed, so that page coordinates can be
    // used as pixel positions. The point (200, 300) lies in the upper left quarter, where the
    // first image is.
    page->Widget()->resize(816, 1056);
    const QImage shot = page->Widget()->grab().toImage();
    shot.save(QString::fromStdString(XamlTest::OutputFile("GalleryPrintPage-4up.png").string()));
    EXPECT_EQ(shot.pixelColor(200, 300), QColor(40, 90, 160));
}

TEST_F(GalleryPrintPageTest, LaterPagesStartAfterTheEarlierPagesCells) {
    // Nine images at four per page: page 2 skips (2 - 1) * 4 = 4 and takes images 4 to 7, page 3
    // skips 8 and has one left.
    for (int i = 0; i < 9; ++i) AddImg(i);
    auto second = Generate(2);
    EXPECT_EQ(Cells(*second).size(), 4u);
    // Page 3 of a 2 x 2 grid starts at image 8: one filled cell, the rest empty.
    auto third = Generate(3);
    const auto cells = Cells(*third);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(std::get<0>(cells[0]), 0);
    EXPECT_EQ(std::get<1>(cells[0]), 0);
    EXPECT_EQ(CaptionTexts(dynamic_cast<Grid&>(*CellGrid(*third).ChildAt(0)))[1], content.Imgs[8]->Eye.value());
    // A page that runs out of images is a normal case and must not be logged as an error.
    EXPECT_TRUE(sink->Entries().empty());
}

TEST_F(GalleryPrintPageTest, AnImageThatCannotBeLoadedLeavesOnlyItsOwnCellEmpty) {
    AddImg(0);
    auto broken = AddImg(1, false);
    AddImg(2);
    AddImg(3, true, QColor(200, 30, 30));
    auto page = Generate(1);
    const auto cells = Cells(*page);
    ASSERT_EQ(cells.size(), 3u);
    // The images after the broken one keep their places. Image 2 is now the second child of the
    // grid but still stands at row 1, column 0; closing the gap would have moved it to row 0,
    // column 1.
    EXPECT_EQ(std::make_pair(std::get<0>(cells[1]), std::get<1>(cells[1])), std::make_pair(1, 0));
    EXPECT_EQ(std::make_pair(std::get<0>(cells[2]), std::get<1>(cells[2])), std::make_pair(1, 1));
    // The third child is image 3, and its odd number makes it "OD". The caption thus stays with
    // its own image.
    EXPECT_EQ(CaptionTexts(dynamic_cast<Grid&>(*CellGrid(*page).ChildAt(2)))[1], "OD");
    // Waits for the entry instead of reading the list at once. The description must contain the
    // image's id, so that the log tells which image is missing from the printout.
    const auto entries = sink->WaitForEntries(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Category, "Print");
    EXPECT_NE(entries[0].Desc.find(broken->Id.ToString()), std::string::npos);

    page->Widget()->resize(816, 1056);
    const QImage shot = page->Widget()->grab().toImage();
    shot.save(QString::fromStdString(XamlTest::OutputFile("GalleryPrintPage-bad-image.png").string()));
    // This point is in the lower right quarter. Image 3 has a colour of its own, so the sample
    // also shows that no other image slipped into that cell.
    EXPECT_EQ(shot.pixelColor(600, 800), QColor(200, 30, 30));
}

} // namespace
