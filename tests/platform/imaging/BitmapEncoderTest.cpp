/*
 * Puts real image files through the encoder and checks what lands on disk. Apart from the first
 * test, which saves a hand-built bitmap, a test makes a source with Qt, a command-line tool or raw
 * bytes, opens it with BitmapDecoder, and passes the decoder and a BitmapTransform to
 * BitmapEncoder. The result is then opened again to compare format, size, resolution and a few
 * pixels. Failures are checked by exception and by what remains in the folder. The memory test
 * does its encoding in child processes under an address-space cap, so those report back through
 * exit codes and the files they write.
 */
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/BitmapEncoder.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/imaging/ImagingException.h"

#include "ImagingFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <string>

#include <sys/resource.h>

using namespace Platform::Imaging;
using namespace ImagingFixtures;

TEST(BitmapEncoder, WritesPngWithItsResolution) {
    TestKit::TempDir dir;
    // Three by two pixels of four bytes each, 24 bytes in all.
    std::vector<uint8_t> px(3 * 2 * 4, 0);
    // Bytes go in blue, green, red, alpha order: 10, 20, 30 here must read back below as
    // QColor(30, 20, 10). Three different values make a swapped channel show.
    for (size_t i = 0; i < px.size(); i += 4) { px[i] = 10; px[i + 1] = 20; px[i + 2] = 30; px[i + 3] = 255; }
    // The two resolutions differ so that an exchange of horizontal and vertical would fail the
    // checks.
    SoftwareBitmap bmp(3, 2, px, BitmapAlphaMode::Ignore, 150.0, 72.0);
    auto out = dir / "out.png";
    BitmapEncoder::SavePng(bmp, out);

    // Read back with Qt, not with our decoder.
    QImage back(QString::fromStdString(out.string()));
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), QSize(3, 2));
    EXPECT_EQ(back.pixelColor(2, 1), QColor(30, 20, 10));
    // PNG stores whole dots per metre, and 0.0254 metres make an inch. 150 dpi is 5905.5 dots per
    // metre, so rounding gives about 149.99 or 150.01, hence the tolerance.
    EXPECT_NEAR(back.dotsPerMeterX() * 0.0254, 150.0, 0.1);
    EXPECT_NEAR(back.dotsPerMeterY() * 0.0254, 72.0, 0.1);
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST(BitmapEncoder, CropsInPlaceInTheSourceFormat) {
    TestKit::TempDir dir;
    QImage img(100, 80, QImage::Format_RGB32);
    // Red follows x and green follows y, so a pixel's colour tells where it came from. The largest
    // values, 198 and 237, still fit in a byte.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) img.setPixelColor(x, y, QColor(x * 2, y * 3, 7));
    // 3937 dots per metre times 0.0254 is 100 dpi, the value expected after the crop.
    img.setDotsPerMeterX(3937);
    img.setDotsPerMeterY(3937);
    struct Case {
        const char* qtFormat;
        BitmapFormat format;
        int tolerance;
    };
    // BMP and PNG are lossless and must match exactly; JPEG shifts colours a little, so it gets a
    // margin.
    for (const Case& c : {Case{"bmp", BitmapFormat::Bmp, 0}, Case{"png", BitmapFormat::Png, 0}, Case{"jpeg", BitmapFormat::Jpeg, 12}}) {
        SCOPED_TRACE(c.qtFormat);
        auto file = dir / (std::string("shot.") + c.qtFormat);
        SaveWithQt(img, file, c.qtFormat, 100);
        {
            // The decoder lives in this inner block, so it is gone before the file is opened again
            // and the second decoder sees only what was written.
            BitmapDecoder d = BitmapDecoder::CreateFromFile(file);
            const int32_t cx = 10, cy = 20;
            BitmapTransform t;
            // Bounds are x, y, width and height. A margin of 10 on both sides leaves 100 - 20 = 80
            // columns, and one of 20 leaves 80 - 40 = 40 rows.
            t.Bounds = BitmapBounds{cx, cy, static_cast<int32_t>(d.PixelWidth()) - 2 * cx, static_cast<int32_t>(d.PixelHeight()) - 2 * cy};
            // The destination is the very file the decoder was opened on, so the source has to
            // remain usable until the new content is complete.
            BitmapEncoder::Transcode(d, t, file);
        }
        BitmapDecoder cropped = BitmapDecoder::CreateFromFile(file);
        EXPECT_EQ(cropped.DecoderFormat(), c.format);
        EXPECT_EQ(cropped.PixelWidth(), 80u);
        EXPECT_EQ(cropped.PixelHeight(), 40u);
        EXPECT_NEAR(cropped.DpiX(), 100.0, 0.5);
        SoftwareBitmap px = cropped.GetPixelData();
        EXPECT_TRUE(Near(At(px, 0, 0), {20, 60, 7}, c.tolerance)) << "top-left was source pixel (10, 20)";
        // The last pixel of the crop, (79, 39), was source pixel (89, 59): red 89 * 2 = 178, green
        // 59 * 3 = 177.
        EXPECT_TRUE(Near(At(px, 79, 39), {178, 177, 7}, c.tolerance));
    }
}

TEST(BitmapEncoder, RefusesBoundsThatLeaveNoPixelsAndKeepsTheFile) {
    TestKit::TempDir dir;
    auto file = dir / "small.bmp";
    SaveWithQt(Quadrants(20, 10), file, "bmp");
    auto before = ReadBytes(file);
    BitmapDecoder d = BitmapDecoder::CreateFromFile(file);
    // On a 20 x 10 picture these are a zero width, a zero height, negative sizes, and a box ending
    // at column 5 + 20 = 25, past the right edge. The negative pair is what margins of 12 and 6
    // give: 20 - 24 = -4 and 10 - 12 = -2.
    for (BitmapBounds b : {BitmapBounds{10, 0, 0, 10}, BitmapBounds{0, 5, 20, 0}, BitmapBounds{12, 6, -4, -2}, BitmapBounds{5, 0, 20, 10}}) {
        BitmapTransform t;
        t.Bounds = b;
        EXPECT_THROW(BitmapEncoder::Transcode(d, t, file), ImagingException);
    }
    // Source and destination are the same path, so equal bytes show that a refused transform is
    // rejected before the file is replaced.
    EXPECT_EQ(ReadBytes(file), before);
}

TEST(BitmapEncoder, ScalesLinearlyAndKeepsTheSourceFormatWhateverTheName) {
    TestKit::TempDir dir;
    auto src = dir / "photo.jpg";
    SaveWithQt(Quadrants(400, 300), src, "jpeg");
    // The name ends in PNG while the source is a JPEG; the output format must follow the decoder,
    // not the extension.
    auto thumb = dir / "THUMBNAIL_x.PNG";
    BitmapDecoder d = BitmapDecoder::CreateFromFile(src);
    BitmapTransform t;
    t.ScaledWidth = 200;
    t.ScaledHeight = 150;
    t.InterpolationMode = BitmapInterpolationMode::Linear;
    BitmapEncoder::Transcode(d, t, thumb);
    BitmapDecoder out = BitmapDecoder::CreateFromFile(thumb);
    EXPECT_EQ(out.DecoderFormat(), BitmapFormat::Jpeg);
    EXPECT_EQ(out.PixelWidth(), 200u);
    EXPECT_EQ(out.PixelHeight(), 150u);
    SoftwareBitmap px = out.GetPixelData();
    // The quadrants meet at (100, 75) in the output, so both sample points lie well inside one
    // colour, away from blending and JPEG noise.
    EXPECT_STREQ(Name(At(px, 50, 40)), "red");
    EXPECT_STREQ(Name(At(px, 150, 110)), "white");
    // Linear filtering blends across the quadrant edge instead of picking one side.
    Rgb edge = At(px, 100, 40);
    // Red lies left of column 100 and green right of it. A single picked source pixel would leave
    // one of these two channels near zero.
    EXPECT_GT(edge.r, 40);
    EXPECT_GT(edge.g, 40);

    // A rotated JPEG scaled to half or less is decoded small and still comes out upright.
    BitmapDecoder rotated = BitmapDecoder::CreateFromFile(JpegWithExif(dir, 6, "rotated"));
    // The full upright decode serves as the reference for the small one.
    const SoftwareBitmap upright = rotated.GetPixelData();
    // The target size is given in oriented terms, after the quarter turn. The transform is reused,
    // so linear interpolation still applies.
    t.ScaledWidth = rotated.OrientedPixelWidth() / 2;
    t.ScaledHeight = rotated.OrientedPixelHeight() / 2;
    BitmapEncoder::Transcode(rotated, t, dir / "rotated-thumb.jpg");
    const SoftwareBitmap small = BitmapDecoder::CreateFromFile(dir / "rotated-thumb.jpg").GetPixelData();
    ASSERT_EQ(small.PixelWidth(), 16u);
    ASSERT_EQ(small.PixelHeight(), 32u);
    // One point per quadrant. The scale is one half, so small pixel (12, 28) is compared with
    // upright pixel (24, 56); a wrong turn would swap the colours.
    for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{3, 3}, {12, 3}, {3, 28}, {12, 28}})
        EXPECT_STREQ(Name(At(small, x, y)), Name(At(upright, 2 * x, 2 * y))) << x << "," << y;
}

TEST(BitmapEncoder, TiffTranscodeKeepsTiffAndGifCannotBeWritten) {
    TestKit::TempDir dir;
    auto ppm = dir / "page.ppm";
    auto tif = dir / "page.tif";
    WritePpm(Quadrants(40, 20), ppm);
    // The -R option records 300 dpi in the TIFF, which the crop has to carry over.
    RunTool({"ppm2tiff", "-R", "300", ppm.string(), tif.string()});
    BitmapDecoder d = BitmapDecoder::CreateFromFile(tif);
    BitmapTransform t;
    // The box starts at half the width and covers the upper half, so it holds exactly the
    // top-right quadrant, which is green.
    t.Bounds = BitmapBounds{20, 0, 20, 10};
    auto out = dir / "crop.tif";
    BitmapEncoder::Transcode(d, t, out);
    RunTool({"tiffinfo", out.string()}); // libtiff's own tool accepts what we wrote
    BitmapDecoder back = BitmapDecoder::CreateFromFile(out);
    EXPECT_EQ(back.DecoderFormat(), BitmapFormat::Tiff);
    EXPECT_EQ(back.PixelWidth(), 20u);
    EXPECT_NEAR(back.DpiX(), 300.0, 0.01);
    EXPECT_TRUE(Near(At(back.GetPixelData(), 3, 3), {0, 255, 0}, 0));

    const std::vector<uint8_t> gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C,
                                      0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    EXPECT_THROW(BitmapEncoder::Transcode(BitmapDecoder::CreateFromBytes(gif), BitmapTransform{}, dir / "x.gif"), ImagingException);
}

// The crop and its thumbnail are flushed together; a file that cannot be written leaves what
// was written before it in place, tells whether the crop got there, and leaves no temporary.
TEST(BitmapEncoder, ACropWithThumbnailThatCannotBeWrittenWholeKeepsWhatGotThere) {
    TestKit::TempDir dir;
    // Receives a width and height and returns a quarter of each. The 72 x 36 crop gives 18 x 9,
    // and the 18 is checked below.
    const auto thumbSize = [](uint32_t w, uint32_t h) { return std::pair<uint32_t, uint32_t>(w / 4, h / 4); };
    struct Case {
        const char* label;
        // The first two flags set up the failure, the next two say which files must exist
        // afterwards.
        bool cropFolderMissing, thumbnailFolderMissing;
        bool cropWritten, thumbnailWritten;
    };
    // The crop is written before the thumbnail. In the last row the thumbnail's folder exists, yet
    // no thumbnail may appear, because the failed crop ends the operation.
    for (const Case& c : {Case{"both written", false, false, true, true},
                          Case{"the thumbnail's folder is gone", false, true, true, false},
                          Case{"the crop's folder is gone", true, false, false, false}}) {
        SCOPED_TRACE(c.label);
        // A folder for each case keeps files of one row from being counted in another.
        const auto folder = dir / c.label;
        std::filesystem::create_directories(folder);
        const auto source = folder / "shot.jpg";
        SaveWithQt(Quadrants(80, 40), source, "jpeg");
        const BitmapDecoder d = BitmapDecoder::CreateFromFile(source);
        // When it can be written, the crop replaces the source itself, so the source's width later
        // tells whether that happened.
        const auto crop = c.cropFolderMissing ? folder / "gone" / "crop.jpg" : source;
        const auto thumb = folder / (c.thumbnailFolderMissing ? "gone" : "") / "THUMBNAIL.PNG";
        BitmapTransform t;
        t.Bounds = BitmapBounds{4, 2, 72, 36};
        // Filled through the pointer even when the call throws, so a caller can tell a lost crop
        // from a lost thumbnail.
        bool written = false;
        const auto transcode = [&] {
            BitmapEncoder::TranscodeWithThumbnail(d, t, crop, thumbSize, thumb, std::nullopt, true, &written);
        };
        if (c.cropWritten && c.thumbnailWritten) {
            transcode();
        } else {
            EXPECT_THROW(transcode(), ImagingException);
        }
        EXPECT_EQ(written, c.cropWritten);
        // 72 means the crop took the place of the source; 80 means the original is still there.
        EXPECT_EQ(BitmapDecoder::CreateFromFile(source).PixelWidth(), c.cropWritten ? 72u : 80u);
        EXPECT_EQ(std::filesystem::exists(thumb), c.thumbnailWritten);
        if (c.thumbnailWritten) {
            EXPECT_EQ(BitmapDecoder::CreateFromFile(thumb).PixelWidth(), 18u);
        }
        for (const auto& e : std::filesystem::directory_iterator(folder))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
}

// A thumbnail of a PNG, a BMP or a TIFF is decoded straight to its size, row by row or strip
// by strip, so that its memory does not grow with the image: every kind of PNG, BMP rows with
// their padding and both strip layouts of TIFF come out as the full decode would, in the source's format, with alpha only
// where the source has it. A damaged file fails as the full decode does.
TEST(BitmapEncoder, ThumbnailsOfPngAndTiffAreDecodedRowByRowAsTheFullDecodeWould) {
    TestKit::TempDir dir;
    const QImage quadrants = Quadrants(320, 240);
    // Converted to a format with an alpha channel first, as the half-transparent colour set below
    // needs one to be kept.
    QImage translucent = quadrants.convertToFormat(QImage::Format_ARGB32);
    // Only the top-left quadrant, 160 x 120, becomes translucent, so the samples cover both alpha
    // values.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) translucent.setPixelColor(x, y, QColor(255, 0, 0, 128));
    WritePpm(quadrants, dir / "page.ppm");
    // Sixteen rows a strip split the 240 rows into 15 strips; the next command puts all 240 in
    // one.
    RunTool({"ppm2tiff", "-r", "16", (dir / "page.ppm").string(), (dir / "strips.tif").string()});
    RunTool({"ppm2tiff", "-r", "240", (dir / "page.ppm").string(), (dir / "one-strip.tif").string()});
    struct Case {
        const char* Name;
        std::filesystem::path File;
        bool Alpha;
    };
    auto png = [&](const char* name, const QImage& img) {
        SaveWithQt(img, dir / name, "png");
        return dir / name;
    };
    auto bmp = [&](const char* name, const QImage& img) {
        SaveWithQt(img, dir / name, "bmp");
        return dir / name;
    };
    // BMP rows are padded to a multiple of four bytes. At 320 pixels a row takes 960 bytes and
    // needs no padding; at 322 it takes 966 and is padded to 968.
    const Case cases[] = {
        {"RGB PNG", png("rgb.png", quadrants), false},
        {"translucent PNG", png("rgba.png", translucent), true},
        {"16-bit grey PNG", png("grey16.png", quadrants.convertToFormat(QImage::Format_Grayscale16)), false},
        {"palette PNG", png("palette.png", quadrants.convertToFormat(QImage::Format_Indexed8)), false},
        {"TIFF in strips of 16 rows", dir / "strips.tif", false},
        {"TIFF in one strip", dir / "one-strip.tif", false},
        {"24-bit BMP", bmp("rgb.bmp", quadrants), false},
        {"24-bit BMP of an odd width (padded rows)", bmp("odd.bmp", Quadrants(322, 240)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const BitmapDecoder d = BitmapDecoder::CreateFromFile(c.File);
        // The reference is decoded with straight alpha and without orientation, the same way as
        // the thumbnail below, so that the two can be compared directly.
        const SoftwareBitmap full = d.GetPixelData(BitmapAlphaMode::Straight, ExifOrientationMode::IgnoreExifOrientation);
        BitmapTransform t;
        t.ScaledWidth = 80;
        t.ScaledHeight = 60;
        const auto thumb = dir / ("thumb-" + c.File.filename().string());
        BitmapEncoder::Transcode(d, t, thumb);
        const BitmapDecoder back = BitmapDecoder::CreateFromFile(thumb);
        EXPECT_EQ(back.DecoderFormat(), d.DecoderFormat());
        EXPECT_EQ(back.PixelWidth(), 80u);
        EXPECT_EQ(back.PixelHeight(), 60u);
        EXPECT_EQ(back.HasAlpha(), c.Alpha);
        const SoftwareBitmap small = back.GetPixelData(BitmapAlphaMode::Straight, ExifOrientationMode::IgnoreExifOrientation);
        for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{10, 10}, {70, 10}, {10, 50}, {70, 50}}) {
            // Maps a thumbnail pixel to its place in the full picture. For the 322-pixel BMP, x =
            // 70 gives 70 * 322 / 80 = 281, and y = 50 gives 50 * 240 / 60 = 200.
            const uint32_t fx = x * full.PixelWidth() / 80, fy = y * full.PixelHeight() / 60;
            EXPECT_TRUE(Near(At(small, x, y), At(full, fx, fy), 2)) << x << "," << y;
            // Alpha is the fourth byte of a pixel, and rows follow one another without gaps, so
            // the offset is (y * width + x) * 4 + 3.
            EXPECT_NEAR(small.Pixels()[(size_t(y) * 80 + x) * 4 + 3],
                        full.Pixels()[(size_t(fy) * full.PixelWidth() + fx) * 4 + 3], 1);
        }
    }
    auto bytes = ReadBytes(dir / "rgb.png");
    // Half the file still has the PNG header but has lost the end of its data.
    bytes.resize(bytes.size() / 2);
    WriteBytes(dir / "cut.png", bytes);
    BitmapTransform t;
    t.ScaledWidth = 80;
    t.ScaledHeight = 60;
    EXPECT_THROW(BitmapEncoder::Transcode(BitmapDecoder::CreateFromFile(dir / "cut.png"), t, dir / "thumb-cut.png"),
                 ImagingException);
}

namespace {

// The process's address space now, from /proc (kB), to cap it a little above.
size_t AddressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    size_t kb = 0;
    // Reads word by word until the key, whose next word is the number. Without that key the result
    // stays 0.
    while (status >> key) {
        if (key == "VmSize:") {
            status >> kb;
            break;
        }
    }
    return kb * 1024;
}

} // namespace

// The thumbnail of a 40-megapixel PNG (8,000 x 5,000, whose full decode alone takes 160 MB)
// is made in a child process whose address space may grow by 64 MB only: decoded row by row,
// it fits; and so does the image shown small, and the thumbnail of a large BMP.
TEST(BitmapEncoder, AThumbnailOfAFortyMegapixelPngFitsInFarLessThanTheImage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space cap";
#endif
    TestKit::TempDir dir;
    {
        // One byte a pixel makes 40 MB here. The block ends before the measurements start, so this
        // image is freed by then.
        QImage big(8000, 5000, QImage::Format_Grayscale8);
        ASSERT_FALSE(big.isNull());
        big.fill(90);
        SaveWithQt(big, dir / "big.png", "png");
    }
    // Opened before the cap is set, so what the decoder already holds counts in the base and not
    // in the 64 MB allowed on top.
    const BitmapDecoder d = BitmapDecoder::CreateFromFile(dir / "big.png");
    const auto thumbnail = [&] {
        rlimit cap;
        // Measured inside the child, just before the work. Later allocations beyond the cap fail,
        // which C++ code sees as bad_alloc.
        cap.rlim_cur = cap.rlim_max = AddressSpaceBytes() + (size_t{64} << 20);
        setrlimit(RLIMIT_AS, &cap);
        try {
            BitmapTransform t;
            t.ScaledWidth = 160;
            t.ScaledHeight = 100;
            BitmapEncoder::Transcode(d, t, dir / "thumb.png");
        } catch (const std::bad_alloc&) {
            // Exit codes tell the parent what happened: 0 for success, 3 for memory that ran out,
            // 4 for another exception. _Exit runs no destructors or exit handlers, so the child
            // leaves the shared temporary folder in place.
            std::_Exit(3);
        } catch (...) {
            std::_Exit(4);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(thumbnail(), testing::ExitedWithCode(0), "");
    // The child's memory is gone, but its file is on disk, so the parent can check the size there.
    EXPECT_EQ(BitmapDecoder::CreateFromFile(dir / "thumb.png").PixelWidth(), 160u);
    // The same image shown 160 pixels wide (the gallery's thumbnail), in the same 64 MB more:
    // Qt's decode to a smaller size decodes it whole and converts it before it scales.
    const std::vector<uint8_t> bytes = ReadBytes(dir / "big.png");
    const auto shown = [&] {
        rlimit cap;
        cap.rlim_cur = cap.rlim_max = AddressSpaceBytes() + (size_t{64} << 20);
        setrlimit(RLIMIT_AS, &cap);
        try {
            BitmapImage image;
            image.DecodePixelWidth(160);
            image.SetSource(bytes);
            // No file is written here, so the child checks the width itself and reports a wrong
            // one as 5.
            std::_Exit(image.PixelWidth() == 160 ? 0 : 5);
        } catch (const std::bad_alloc&) {
            std::_Exit(3);
        } catch (...) {
            std::_Exit(4);
        }
    };
    EXPECT_EXIT(shown(), testing::ExitedWithCode(0), "");

    // A 16-megapixel BMP (4,000 x 4,000, 24 bits a pixel; 64 MB decoded whole) in 40 MB more.
    {
        QImage photo(4000, 4000, QImage::Format_RGB888);
        ASSERT_FALSE(photo.isNull());
        photo.fill(QColor(30, 90, 150));
        SaveWithQt(photo, dir / "big.bmp", "bmp");
    }
    const BitmapDecoder bmp = BitmapDecoder::CreateFromFile(dir / "big.bmp");
    const auto bmpThumbnail = [&] {
        rlimit cap;
        // 40 MB is less than the 48 MB that 4,000 x 4,000 pixels take at three bytes each, so even
        // the undecoded rows cannot all be loaded at once.
        cap.rlim_cur = cap.rlim_max = AddressSpaceBytes() + (size_t{40} << 20);
        setrlimit(RLIMIT_AS, &cap);
        try {
            BitmapTransform t;
            t.ScaledWidth = 160;
            t.ScaledHeight = 160;
            BitmapEncoder::Transcode(bmp, t, dir / "thumb.bmp");
        } catch (const std::bad_alloc&) {
            std::_Exit(3);
        } catch (...) {
            std::_Exit(4);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(bmpThumbnail(), testing::ExitedWithCode(0), "");
}
