/*
 * Checks that the decoder finds formats, sizes, resolution, orientation, metadata and pages from
 * an image's content, and that it refuses damaged or oversized input with ImagingException. Most
 * inputs are made on the spot: Qt or the TIFF command line tools write real images, and some of
 * these are then patched byte by byte. The four-coloured quadrants make a flip, a turn or a
 * channel swap visible from a few sampled pixels. The size tests use small files with rewritten
 * headers, so that a refusal can only come from the claimed dimensions.
 */
#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/BitmapImage.h"
#include "platform/imaging/ImagingException.h"
#include "platform/imaging/PixelBound.h"

#include "ImagingFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace Platform::Imaging;
using namespace ImagingFixtures;


TEST(BitmapDecoder, FindsTheFormatFromTheContentAndReadsSizeResolutionAndPixels) {
    TestKit::TempDir dir;
    QImage img = Quadrants(40, 20);
    img.setDotsPerMeterX(5906); // 150 DPI
    img.setDotsPerMeterY(11811); // 300 DPI
    struct Case {
        const char* qtFormat;
        BitmapFormat format;
        int tolerance;
        double dpiX, dpiY;
    };
    // PNG and BMP store whole pixels per metre, so 5906 * 0.0254 gives 150.01 and 11811 * 0.0254
    // gives 299.999. JPEG is lossy, hence its colour tolerance of 40 where the other two must
    // match exactly.
    const Case cases[] = {
        {"png", BitmapFormat::Png, 0, 150.01, 299.999},
        {"bmp", BitmapFormat::Bmp, 0, 150.01, 299.999},
        {"jpeg", BitmapFormat::Jpeg, 40, 150.0, 300.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qtFormat);
        // The extension lies on purpose: devices and the pipeline rename files freely.
        auto path = dir / (std::string("image-") + c.qtFormat + ".dat");
        SaveWithQt(img, path, c.qtFormat);
        BitmapDecoder d = BitmapDecoder::CreateFromFile(path);
        EXPECT_EQ(d.DecoderFormat(), c.format);
        EXPECT_EQ(d.FrameCount(), 1u);
        EXPECT_EQ(d.PixelWidth(), 40u);
        EXPECT_EQ(d.PixelHeight(), 20u);
        EXPECT_NEAR(d.DpiX(), c.dpiX, 0.6);
        EXPECT_NEAR(d.DpiY(), c.dpiY, 0.6);
        SoftwareBitmap bmp = d.GetPixelData(BitmapAlphaMode::Ignore, ExifOrientationMode::IgnoreExifOrientation);
        ASSERT_EQ(bmp.PixelWidth(), 40u);
        ASSERT_EQ(bmp.Pixels().size(), 40u * 20u * 4u);
        // The samples lie well inside their quadrants, which are 20 x 10 pixels each, away from
        // edges that JPEG blurs.
        EXPECT_TRUE(Near(At(bmp, 5, 5), {255, 0, 0}, c.tolerance));
        EXPECT_TRUE(Near(At(bmp, 35, 5), {0, 255, 0}, c.tolerance));
        EXPECT_TRUE(Near(At(bmp, 5, 15), {0, 0, 255}, c.tolerance));
        // With alpha ignored, the fourth byte must still read as opaque.
        EXPECT_EQ(bmp.PixelAt(35, 15)[3], 0xFF);
    }

    // A 1x1 GIF89a with a black pixel; GIF carries no resolution.
    const std::vector<uint8_t> gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C,
                                      0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    BitmapDecoder g = BitmapDecoder::CreateFromBytes(gif);
    EXPECT_EQ(g.DecoderFormat(), BitmapFormat::Gif);
    // Without a stored resolution the decoder reports 96 DPI.
    EXPECT_EQ(g.DpiX(), 96.0);
    SoftwareBitmap px = g.GetPixelData();
    EXPECT_EQ(px.PixelWidth(), 1u);
}

TEST(BitmapDecoder, AppliesOrIgnoresTheExifOrientationAsAsked) {
    TestKit::TempDir dir;
    // Where the red top-left quadrant of the stored 64x32 image ends up once shown upright.
    struct Case {
        uint16_t orientation;
        uint32_t w, h;
        const char* topLeft;
        const char* topRight;
    };
    // The two top corners together differ for all eight orientations, so two samples identify each
    // one. Orientation 6 turns the image a quarter clockwise: the stored bottom-left blue moves to
    // the top left and the stored top-left red to the top right. Orientations 5 to 8 also swap
    // width and height.
    const Case cases[] = {
        {1, 64, 32, "red", "green"},  {2, 64, 32, "green", "red"}, {3, 64, 32, "white", "blue"},
        {4, 64, 32, "blue", "white"}, {5, 32, 64, "red", "blue"},  {6, 32, 64, "blue", "red"},
        {7, 32, 64, "white", "green"}, {8, 32, 64, "green", "white"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        BitmapDecoder d = BitmapDecoder::CreateFromFile(JpegWithExif(dir, c.orientation, std::to_string(c.orientation)));
        // PixelWidth keeps the stored size whatever the orientation; only the Oriented values
        // follow the tag.
        EXPECT_EQ(d.PixelWidth(), 64u);
        EXPECT_EQ(d.OrientedPixelWidth(), c.w);
        EXPECT_EQ(d.OrientedPixelHeight(), c.h);

        SoftwareBitmap upright = d.GetPixelData(BitmapAlphaMode::Ignore, ExifOrientationMode::RespectExifOrientation);
        ASSERT_EQ(upright.PixelWidth(), c.w);
        ASSERT_EQ(upright.PixelHeight(), c.h);
        EXPECT_STREQ(Name(At(upright, 4, 4)), c.topLeft);
        // c.w - 5 mirrors column 4, the same distance from the right edge.
        EXPECT_STREQ(Name(At(upright, c.w - 5, 4)), c.topRight);

        SoftwareBitmap stored = d.GetPixelData(BitmapAlphaMode::Ignore, ExifOrientationMode::IgnoreExifOrientation);
        ASSERT_EQ(stored.PixelWidth(), 64u);
        EXPECT_STREQ(Name(At(stored, 4, 4)), "red");
    }
}

TEST(BitmapDecoder, ReadsTitleAndDateTakenFromExif) {
    TestKit::TempDir dir;
    BitmapDecoder d = BitmapDecoder::CreateFromFile(JpegWithExif(dir, 1, "props"));
    EXPECT_EQ(d.Properties().Title, "Patient ID: 12345 Patient Name: JOHN SMITH");
    using namespace std::chrono;
    ASSERT_TRUE(d.Properties().DateTaken);
    // The EXIF date has no time zone, so it is compared as local time and the result does not
    // depend on the machine's zone.
    EXPECT_EQ(*d.Properties().DateTaken, local_days{2021y / May / 17} + 10h + 32min + 15s);

    auto plain = dir / "plain.png";
    SaveWithQt(Quadrants(8, 8), plain, "png");
    ImageProperties none = ImageProperties::FromFile(plain);
    EXPECT_EQ(none.Title, "");
    EXPECT_FALSE(none.DateTaken);

    // Offsets pointing past the block must not be followed.
    auto bytes = ReadBytes(JpegWithExif(dir, 1, "broken"));
    const size_t descriptionOffset = 2 + 4 + 6 + 8 + 2 + 8; // SOI, APP1 head, "Exif", TIFF head, count, tag/type/count
    // The sum above is 30, where the title entry's offset starts. Its fourth byte is the highest
    // in little-endian order, so 0x7F there moves the offset to about two thousand million. The
    // title must then come back empty, without an exception.
    bytes[descriptionOffset + 3] = 0x7F;
    WriteBytes(dir / "broken2.jpg", bytes);
    ImageProperties damaged = ImageProperties::FromFile(dir / "broken2.jpg");
    EXPECT_EQ(damaged.Title, "");
}

TEST(BitmapDecoder, ReadsEveryPageOfAMultiPageTiff) {
    TestKit::TempDir dir;
    std::vector<std::string> pages;
    const QColor colors[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
    for (int i = 0; i < 3; ++i) {
        // The pages are 30, 40 and 50 pixels wide in different colours, so a wrong page index
        // shows in both size and colour. The single odd pixel at (0, 0) reveals a flipped page,
        // which a plain fill would hide.
        QImage img(30 + i * 10, 20, QImage::Format_RGB32);
        img.fill(colors[i]);
        img.setPixelColor(0, 0, QColor(10, 20, 30));
        auto ppm = dir / ("p" + std::to_string(i) + ".ppm");
        auto tif = dir / ("p" + std::to_string(i) + ".tif");
        WritePpm(img, ppm);
        // Only the middle page is LZW compressed, so the compression has to be read for each page.
        RunTool({"ppm2tiff", "-R", "200", "-c", i == 1 ? "lzw" : "none", ppm.string(), tif.string()});
        pages.push_back(tif.string());
    }
    auto multi = dir / "report.tif";
    RunTool({"tiffcp", pages[0], pages[1], pages[2], multi.string()});

    BitmapDecoder d = BitmapDecoder::CreateFromFile(multi, BitmapFormat::Tiff);
    EXPECT_EQ(d.FrameCount(), 3u);
    // Without a frame index the decoder's size is that of the first page.
    EXPECT_EQ(d.PixelWidth(), 30u);
    EXPECT_NEAR(d.DpiX(), 200.0, 0.01);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        SoftwareBitmap page = d.GetPixelData(BitmapAlphaMode::Ignore, ExifOrientationMode::RespectExifOrientation, i);
        EXPECT_EQ(page.PixelWidth(), 30u + i * 10);
        EXPECT_TRUE(Near(At(page, 0, 0), {10, 20, 30}, 0));
        EXPECT_TRUE(Near(At(page, 5, 5), {colors[i].red(), colors[i].green(), colors[i].blue()}, 0));
    }
    // Valid frame indexes are 0 to 2; the first one past the end throws instead of falling back to
    // another page.
    EXPECT_THROW(d.GetPixelData(BitmapAlphaMode::Ignore, ExifOrientationMode::RespectExifOrientation, 3), ImagingException);

    // Asking for the TIFF decoder on another format fails as the platform's would.
    auto png = dir / "not-a.tif";
    SaveWithQt(Quadrants(8, 8), png, "png");
    EXPECT_THROW(BitmapDecoder::CreateFromFile(png, BitmapFormat::Tiff), ImagingException);
}

TEST(BitmapDecoder, TellsDamagedDataFromMemoryExhaustion) {
    TestKit::TempDir dir;
    auto png = dir / "whole.png";
    SaveWithQt(Quadrants(64, 64), png, "png");
    auto bytes = ReadBytes(png);

    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
    // Half a PNG still has its header, so the failure may come from creating the decoder or only
    // from reading pixels; the single expression accepts either.
    EXPECT_THROW(BitmapDecoder::CreateFromBytes(truncated).GetPixelData(), ImagingException);
    EXPECT_THROW(BitmapDecoder::CreateFromBytes({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}), ImagingException);
    EXPECT_THROW(BitmapDecoder::CreateFromFile(dir / "missing.png"), ImagingException);
}

namespace {

// Overwrites four existing bytes, highest first; the buffer must already reach at + 4. 20000 is
// 0x4E20 and becomes 00 00 4E 20.
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + size_t(k)] = static_cast<uint8_t>(v >> (24 - 8 * k));
}
// The same with the lowest byte first: 20000 becomes 20 4E 00 00.
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + size_t(k)] = static_cast<uint8_t>(v >> (8 * k));
}

// A PNG whose header (with its CRC) claims the size given; its pixels are those of 64 x 64.
std::vector<uint8_t> PngClaiming(const std::filesystem::path& dir, uint32_t w, uint32_t h) {
    SaveWithQt(Quadrants(64, 64), dir / "claim.png", "png");
    std::vector<uint8_t> b = ReadBytes(dir / "claim.png");
    // In a PNG the 8-byte signature, the chunk length and the chunk type come before the width at
    // 16 and the height at 20.
    PutBe32(b, 16, w);
    PutBe32(b, 20, h);
    uint32_t crc = 0xFFFFFFFFu;
    // The checksum covers the chunk type and its 13 data bytes, 12 to 28, and is stored at 29.
    // Left stale, it could get the file refused as damaged rather than as too large.
    for (size_t i = 12; i < 29; ++i) {
        crc ^= b[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    PutBe32(b, 29, crc ^ 0xFFFFFFFFu);
    return b;
}

std::vector<uint8_t> BmpClaiming(const std::filesystem::path& dir, uint32_t w, uint32_t h) {
    SaveWithQt(Quadrants(64, 64), dir / "claim.bmp", "bmp");
    std::vector<uint8_t> b = ReadBytes(dir / "claim.bmp");
    // Width and height follow the 14-byte file header and the 4-byte size of the info header. BMP
    // has no checksum to renew.
    PutLe32(b, 18, w);
    PutLe32(b, 22, h);
    return b;
}

std::vector<uint8_t> JpegClaiming(const std::filesystem::path& dir, uint16_t w, uint16_t h) {
    SaveWithQt(Quadrants(64, 64), dir / "claim.jpg", "jpg");
    std::vector<uint8_t> b = ReadBytes(dir / "claim.jpg");
    // The search starts after the two-byte start marker, and its bound keeps the last byte
    // written, i + 8, inside the buffer. JPEG stores each dimension in 16 bits, so neither can
    // exceed 65535.
    for (size_t i = 2; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) { // SOF0: length, precision, height, width
            b[i + 5] = uint8_t(h >> 8);
            b[i + 6] = uint8_t(h);
            b[i + 7] = uint8_t(w >> 8);
            b[i + 8] = uint8_t(w);
            // Only the first frame header is changed; later bytes that happen to match stay as
            // they are.
            break;
        }
    }
    return b;
}

// A grey TIFF of one strip whose tags claim the size given, over 16 bytes of pixels.
std::vector<uint8_t> TiffClaiming(uint32_t w, uint32_t h) {
    // Little-endian header, the directory at offset 8, and its count of nine entries, which must
    // match the entry calls below.
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
    // Each entry takes 12 bytes and has a count of one, so its value sits in the entry itself. A
    // short value works as well, because its low bytes come first.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        for (uint8_t v : {uint8_t(tag), uint8_t(tag >> 8), uint8_t(type), uint8_t(type >> 8), uint8_t(1), uint8_t(0),
                          uint8_t(0), uint8_t(0), uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)})
            b.push_back(v);
    };
    constexpr uint16_t kShort = 3, kLong = 4;
    // Pixels start after the 10 bytes above, nine entries and the 4-byte link to a next directory:
    // 10 + 108 + 4 = 122. The whole file is 138 bytes.
    constexpr uint32_t kData = 10 + 9 * 12 + 4;
    // TIFF wants the entries in ascending tag order.
    entry(256, kLong, w);
    entry(257, kLong, h);
    entry(258, kShort, 8);
    entry(259, kShort, 1);
    entry(262, kShort, 1);
    entry(273, kLong, kData);
    entry(277, kShort, 1);
    // Rows per strip equals the height, which makes the image a single strip however tall it
    // claims to be.
    entry(278, kLong, h);
    entry(279, kLong, 16);
    // A zero link ends the list of directories.
    b.insert(b.end(), {0, 0, 0, 0});
    b.resize(kData + 16, 0x80);
    return b;
}

} // namespace

// Small files whose headers claim far more pixels than any device image has: each is refused
// from its header, with the reason, before any decode, on the decoder's road and on the
// thumbnail's (a scaled decode), and the process goes on. An image of the bound's size is
// taken.
TEST(BitmapDecoder, RefusesImagesClaimingMorePixelsThanTheBoundFromTheirHeaders) {
    TestKit::TempDir dir;
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    const Case cases[] = {
        {"PNG of 20,000 x 20,000", PngClaiming(dir.Path(), 20000, 20000)},
        {"PNG of 40,000 x 40,000", PngClaiming(dir.Path(), 40000, 40000)},
        {"BMP of 12,000 x 10,000", BmpClaiming(dir.Path(), 12000, 10000)},
        {"JPEG of 20,000 x 20,000", JpegClaiming(dir.Path(), 20000, 20000)},
        {"JPEG of 65,000 x 2,000", JpegClaiming(dir.Path(), 65000, 2000)},
        {"TIFF of 20,000 x 20,000", TiffClaiming(20000, 20000)},
        {"TIFF of 1 x 200,000,000", TiffClaiming(1, 200'000'000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Shows that the file itself is small, so its size on disk cannot be what gets it refused.
        EXPECT_LT(c.Bytes.size(), 64u << 10);
        try {
            (void)BitmapDecoder::CreateFromBytes(c.Bytes);
            ADD_FAILURE() << "not refused";
        } catch (const ImagingException& ex) {
            // Damaged data throws the same exception type, so the message is checked to prove that
            // the pixel count was the reason.
            EXPECT_NE(std::string(ex.what()).find("more than the 100 million we decode"), std::string::npos) << ex.what();
        }
        BitmapImage thumbnail;
        // The width is set before the source, so that SetSource takes the scaled decoding path.
        thumbnail.DecodePixelWidth(160);
        EXPECT_THROW(thumbnail.SetSource(c.Bytes), ImagingException);
    }
    // The bound is inclusive: 10000 * 10000 is exactly 100 million and passes, while 10000 * 10001
    // is 100,010,000 and does not.
    EXPECT_NO_THROW(CheckPixelCount(10000, 10000));
    EXPECT_THROW(CheckPixelCount(10000, 10001), ImagingException);
    // A zero side makes the count zero, which passes however large the other side is; a check that
    // divides by a side has to allow for this.
    EXPECT_NO_THROW(CheckPixelCount(uint64_t{1} << 33, 0));
    // A large real image is decoded as before.
    SaveWithQt(Quadrants(6000, 4000), dir.Path() / "large.jpg", "jpg");
    // 6000 * 4000 is 24 million pixels, well under the bound.
    const BitmapDecoder large = BitmapDecoder::CreateFromFile(dir.Path() / "large.jpg");
    EXPECT_EQ(large.GetPixelData().PixelWidth(), 6000u);
}
