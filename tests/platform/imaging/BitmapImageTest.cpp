/*
 * Feeds encoded bytes to BitmapImage and checks the size and colours it then shows. The decode
 * width is set first and the source second, and the picture is read through Image() by way of
 * ColourAt. One test walks a table of formats, orientations and widths; the other checks that a
 * failed SetSource keeps the earlier picture.
 */
#include "platform/imaging/BitmapImage.h"
#include "platform/imaging/ImagingException.h"
#include "platform/imaging/TiffDocument.h"

#include "ImagingFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace Platform::Imaging;
using namespace ImagingFixtures;

namespace {

const char* ColourAt(const BitmapImage& bmp, int x, int y) {
    const QColor c = bmp.Image().pixelColor(x, y);
    return Name(Rgb{c.red(), c.green(), c.blue()});
}

TEST(BitmapImage, DecodesAtTheDecodeWidthAsShown) {
    TestKit::TempDir dir;
    TiffDocument::Page page;
    page.Width = 200;
    page.Height = 100;
    page.Rgba.assign(200 * 100 * 4, 255);
    WriteBytes(dir / "scan.tif", TiffDocument::EncodePage(page));
    SaveWithQt(Quadrants(64, 32), dir / "plain.png", "png");
    TiffDocument::Page four;
    four.Width = 200;
    four.Height = 100;
    const QImage quadrants = Quadrants(200, 100).convertToFormat(QImage::Format_RGBA8888);
    // At four bytes a pixel a row takes 800 bytes, already a multiple of four, so Qt adds no
    // padding and the buffer can be copied whole.
    four.Rgba.assign(quadrants.constBits(), quadrants.constBits() + quadrants.sizeInBytes());
    WriteBytes(dir / "quadrants.tif", TiffDocument::EncodePage(four));

    struct Case {
        std::filesystem::path file;
        // 0 asks for the picture's own size.
        int32_t decodeWidth;
        QSize size;
        const char* topLeft;
    };
    const Case cases[] = {
        {JpegWithExif(dir, 1, "upright"), 160, {160, 80}, "red"},
        // A quarter turn clockwise: the decode width applies to the picture as shown.
        {JpegWithExif(dir, 6, "turned"), 160, {160, 320}, "blue"},
        {dir / "scan.tif", 160, {160, 80}, "white"},
        {dir / "plain.png", 0, {64, 32}, "red"},
        // At half the width or less, decoded row by row (strip by strip) to it.
        {dir / "plain.png", 32, {32, 16}, "red"},
        {dir / "quadrants.tif", 40, {40, 20}, "red"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        BitmapImage bmp;
        bmp.DecodePixelWidth(c.decodeWidth);
        bmp.SetSource(ReadBytes(c.file));
        EXPECT_EQ(QSize(int(bmp.PixelWidth()), int(bmp.PixelHeight())), c.size);
        // Even the smallest result, 32 x 16, has quadrants of 16 x 8, so (4, 4) stays inside the
        // top-left one.
        EXPECT_STREQ(ColourAt(bmp, 4, 4), c.topLeft);
    }
}

TEST(BitmapImage, DataThatIsNoImageLeavesTheBitmapAsItWas) {
    TestKit::TempDir dir;
    SaveWithQt(Quadrants(64, 32), dir / "plain.png", "png");
    BitmapImage bmp;
    EXPECT_EQ(bmp.PixelHeight(), 0u);
    bmp.SetSource(ReadBytes(dir / "plain.png"));
    auto truncated = ReadBytes(dir / "plain.png");
    // Forty bytes hold the PNG signature (8) and the header chunk (25), but no pixel data. The
    // type is recognisable, so the failure comes later than with the four plain letters.
    truncated.resize(40);
    for (const auto& bad : {std::vector<uint8_t>{'n', 'o', 'p', 'e'}, truncated}) {
        EXPECT_THROW(bmp.SetSource(bad), ImagingException);
        // Still the width of the good picture, also after a second failure in a row.
        EXPECT_EQ(bmp.PixelWidth(), 64u);
    }
}

} // namespace
