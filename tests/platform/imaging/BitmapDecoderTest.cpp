#include "platform/imaging/BitmapDecoder.h"
#include "platform/imaging/ImagingException.h"

#include "ImagingFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <new>

#include <sys/resource.h>

using namespace Platform::Imaging;
using namespace ImagingFixtures;

namespace {


// Exits 3 for std::bad_alloc, 4 for any other error, 5 when the decode succeeds.
void DecodeUnderAddressSpaceCap(const BitmapDecoder& d) {
    rlimit cap;
    cap.rlim_cur = cap.rlim_max = rlim_t{2} << 30;
    setrlimit(RLIMIT_AS, &cap);
    try {
        d.GetPixelData();
    } catch (const std::bad_alloc&) {
        std::_Exit(3);
    } catch (...) {
        std::_Exit(4);
    }
    std::_Exit(5);
}

} // namespace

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
        EXPECT_TRUE(Near(At(bmp, 5, 5), {255, 0, 0}, c.tolerance));
        EXPECT_TRUE(Near(At(bmp, 35, 5), {0, 255, 0}, c.tolerance));
        EXPECT_TRUE(Near(At(bmp, 5, 15), {0, 0, 255}, c.tolerance));
        EXPECT_EQ(bmp.PixelAt(35, 15)[3], 0xFF);
    }

    // A 1x1 GIF89a with a black pixel; GIF carries no resolution.
    const std::vector<uint8_t> gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C,
                                      0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    BitmapDecoder g = BitmapDecoder::CreateFromBytes(gif);
    EXPECT_EQ(g.DecoderFormat(), BitmapFormat::Gif);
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
    const Case cases[] = {
        {1, 64, 32, "red", "green"},  {2, 64, 32, "green", "red"}, {3, 64, 32, "white", "blue"},
        {4, 64, 32, "blue", "white"}, {5, 32, 64, "red", "blue"},  {6, 32, 64, "blue", "red"},
        {7, 32, 64, "white", "green"}, {8, 32, 64, "green", "white"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        BitmapDecoder d = BitmapDecoder::CreateFromFile(JpegWithExif(dir, c.orientation, std::to_string(c.orientation)));
        EXPECT_EQ(d.PixelWidth(), 64u);
        EXPECT_EQ(d.OrientedPixelWidth(), c.w);
        EXPECT_EQ(d.OrientedPixelHeight(), c.h);

        SoftwareBitmap upright = d.GetPixelData(BitmapAlphaMode::Ignore, ExifOrientationMode::RespectExifOrientation);
        ASSERT_EQ(upright.PixelWidth(), c.w);
        ASSERT_EQ(upright.PixelHeight(), c.h);
        EXPECT_STREQ(Name(At(upright, 4, 4)), c.topLeft);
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
    EXPECT_EQ(*d.Properties().DateTaken, local_days{2021y / May / 17} + 10h + 32min + 15s);

    auto plain = dir / "plain.png";
    SaveWithQt(Quadrants(8, 8), plain, "png");
    ImageProperties none = ImageProperties::FromFile(plain);
    EXPECT_EQ(none.Title, "");
    EXPECT_FALSE(none.DateTaken);

    // Offsets pointing past the block must not be followed.
    auto bytes = ReadBytes(JpegWithExif(dir, 1, "broken"));
    const size_t descriptionOffset = 2 + 4 + 6 + 8 + 2 + 8; // SOI, APP1 head, "Exif", TIFF head, count, tag/type/count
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
        QImage img(30 + i * 10, 20, QImage::Format_RGB32);
        img.fill(colors[i]);
        img.setPixelColor(0, 0, QColor(10, 20, 30));
        auto ppm = dir / ("p" + std::to_string(i) + ".ppm");
        auto tif = dir / ("p" + std::to_string(i) + ".tif");
        WritePpm(img, ppm);
        RunTool({"ppm2tiff", "-R", "200", "-c", i == 1 ? "lzw" : "none", ppm.string(), tif.string()});
        pages.push_back(tif.string());
    }
    auto multi = dir / "report.tif";
    RunTool({"tiffcp", pages[0], pages[1], pages[2], multi.string()});

    BitmapDecoder d = BitmapDecoder::CreateFromFile(multi, BitmapFormat::Tiff);
    EXPECT_EQ(d.FrameCount(), 3u);
    EXPECT_EQ(d.PixelWidth(), 30u);
    EXPECT_NEAR(d.DpiX(), 200.0, 0.01);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        SoftwareBitmap page = d.GetPixelData(BitmapAlphaMode::Ignore, ExifOrientationMode::RespectExifOrientation, i);
        EXPECT_EQ(page.PixelWidth(), 30u + i * 10);
        EXPECT_TRUE(Near(At(page, 0, 0), {10, 20, 30}, 0));
        EXPECT_TRUE(Near(At(page, 5, 5), {colors[i].red(), colors[i].green(), colors[i].blue()}, 0));
    }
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
    EXPECT_THROW(BitmapDecoder::CreateFromBytes(truncated).GetPixelData(), ImagingException);
    EXPECT_THROW(BitmapDecoder::CreateFromBytes({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}), ImagingException);
    EXPECT_THROW(BitmapDecoder::CreateFromFile(dir / "missing.png"), ImagingException);

    // The header claims 40000 x 40000 pixels: 6.4 GB that no frame buffer here can take.
    std::vector<uint8_t> huge = bytes;
    const uint8_t dims[] = {0x00, 0x00, 0x9C, 0x40, 0x00, 0x00, 0x9C, 0x40};
    std::copy(std::begin(dims), std::end(dims), huge.begin() + 16);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < 29; ++i) {
        crc ^= huge[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int k = 0; k < 4; ++k) huge[29 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    BitmapDecoder d = BitmapDecoder::CreateFromBytes(huge);
    EXPECT_EQ(d.PixelWidth(), 40000u);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space cap";
#endif
    // With the address space capped below that, the frame buffer cannot be had; a child
    // process takes the cap so the test run keeps its own memory.
    EXPECT_EXIT(DecodeUnderAddressSpaceCap(d), testing::ExitedWithCode(3), "");
}
