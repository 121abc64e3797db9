/*
 * Makes small test images on disk and turns decoded pixels back into colour names. Quadrants gives
 * a picture whose four corners differ, so a rotation or mirroring shows in which colour lands
 * where. JpegWithExif saves that picture, splices the block built by ExifApp1 into its bytes and
 * writes a second file. On the reading side At takes a pixel from a SoftwareBitmap and Name sorts
 * it by way of Near. No state is kept between calls except the files written.
 */
#pragma once

#include "platform/imaging/SoftwareBitmap.h"

#include <QColor>
#include <QImage>
#include <QImageWriter>

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace ImagingFixtures {

// A file that cannot be opened gives an empty vector, not a test failure.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs an independent tool; every argument is single-quoted for the shell.
inline void RunTool(const std::vector<std::string>& args) {
    std::string cmd;
    for (const auto& a : args) {
        std::string q = "'";
        // A single quote cannot be escaped inside single quotes, so each one closes the string,
        // adds an escaped quote and reopens it: it's becomes 'it'\''s'.
        for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += q + "' ";
    }
    cmd += ">/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// An image of four solid quadrants: red top-left, green top-right, blue bottom-left,
// white bottom-right. Solid blocks survive JPEG, so orientation can be read off them.
inline QImage Quadrants(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // With an odd size the middle column or row goes to the right or bottom: width 5 puts
            // columns 0-1 left and 2-4 right.
            bool right = x >= w / 2, bottom = y >= h / 2;
            img.setPixelColor(x, y, !bottom ? (right ? QColor(0, 255, 0) : QColor(255, 0, 0)) : (right ? QColor(255, 255, 255) : QColor(0, 0, 255)));
        }
    }
    return img;
}

// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper; the caller
// runs on.
inline void SaveWithQt(const QImage& img, const std::filesystem::path& p, const char* format, int quality = 95) {
    QImageWriter w(QString::fromStdString(p.string()), format);
    w.setQuality(quality);
    ASSERT_TRUE(w.write(img)) << w.errorString().toStdString();
}

// Red, green, blue of a BGRA pixel.
struct Rgb {
    int r, g, b;
};
inline Rgb At(const Platform::Imaging::SoftwareBitmap& bmp, uint32_t x, uint32_t y) {
    auto p = bmp.PixelAt(x, y);
    return {p[2], p[1], p[0]};
}
inline bool Near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
inline const char* Name(Rgb c) {
    // 40 absorbs JPEG loss yet keeps the four colours apart, so the order of the tests below does
    // not matter.
    auto near = [&](int r, int g, int b) { return Near(c, {r, g, b}, 40); };
    if (near(255, 0, 0)) return "red";
    if (near(0, 255, 0)) return "green";
    if (near(0, 0, 255)) return "blue";
    if (near(255, 255, 255)) return "white";
    return "other";
}

// A plain P6 PPM, the input format of the libtiff and OpenJPEG tools.
inline void WritePpm(const QImage& img, const std::filesystem::path& p) {
    std::ofstream out(p, std::ios::binary);
    out << "P6\n" << img.width() << " " << img.height() << "\n255\n";
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            QColor c = img.pixelColor(x, y);
            char px[3] = {static_cast<char>(c.red()), static_cast<char>(c.green()), static_cast<char>(c.blue())};
            out.write(px, 3);
        }
    }
}

// An APP1 block as cameras write it (little-endian TIFF): orientation and description in
// IFD0, DateTimeOriginal in the EXIF sub-IFD.
inline std::vector<uint8_t> ExifApp1(uint16_t orientation, const std::string& description, const std::string& dateTaken) {
    std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint16_t v) { t.push_back(v & 0xFF); t.push_back(v >> 8); };
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) t.push_back((v >> (8 * i)) & 0xFF); };
    const uint32_t ifd0Size = 2 + 3 * 12 + 4;
    // Offsets count from the TIFF header, not from the JPEG. A 42-character description takes 43
    // bytes with its NUL, so descAt is 50, exifAt 94 after one pad byte, and dateAt 112.
    const uint32_t descAt = 8 + ifd0Size;
    const uint32_t descLen = static_cast<uint32_t>(description.size() + 1);
    const uint32_t exifAt = descAt + descLen + (descLen % 2);
    const uint32_t dateAt = exifAt + 2 + 12 + 4;
    u16(3);
    u16(0x010E); u16(2); u32(descLen); u32(descAt);
    // A single SHORT fits the four-byte value field, so it is stored there, padded with zeros, in
    // place of an offset.
    u16(0x0112); u16(3); u32(1); u16(orientation); u16(0);
    u16(0x8769); u16(4); u32(1); u32(exifAt);
    u32(0);
    t.insert(t.end(), description.begin(), description.end());
    t.push_back(0);
    if (descLen % 2) t.push_back(0);
    u16(1);
    u16(0x9003); u16(2); u32(static_cast<uint32_t>(dateTaken.size() + 1)); u32(dateAt);
    u32(0);
    t.insert(t.end(), dateTaken.begin(), dateTaken.end());
    t.push_back(0);
    std::vector<uint8_t> seg = {0xFF, 0xE1};
    // The length counts its own two bytes and the six of the Exif prefix but not the marker, and
    // is big-endian, unlike the TIFF data.
    uint16_t len = static_cast<uint16_t>(2 + 6 + t.size());
    seg.push_back(len >> 8);
    seg.push_back(len & 0xFF);
    for (char c : std::string("Exif\0\0", 6)) seg.push_back(static_cast<uint8_t>(c));
    seg.insert(seg.end(), t.begin(), t.end());
    return seg;
}

inline std::filesystem::path JpegWithExif(const TestKit::TempDir& dir, uint16_t orientation, const std::string& name) {
    auto plain = dir / (name + ".plain.jpg");
    SaveWithQt(Quadrants(64, 32), plain, "jpeg");
    auto bytes = ReadBytes(plain);
    auto app1 = ExifApp1(orientation, "Patient ID: 12345 Patient Name: JOHN SMITH", "2021:05:17 10:32:15");
    // Offset 2 is just after the two-byte start-of-image marker, which must stay first.
    bytes.insert(bytes.begin() + 2, app1.begin(), app1.end());
    auto path = dir / (name + ".jpg");
    WriteBytes(path, bytes);
    return path;
}

} // namespace ImagingFixtures
