#pragma once

#include "platform/imaging/SoftwareBitmap.h"

#include <QColor>
#include <QImage>
#include <QImageWriter>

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
            bool right = x >= w / 2, bottom = y >= h / 2;
            img.setPixelColor(x, y, !bottom ? (right ? QColor(0, 255, 0) : QColor(255, 0, 0)) : (right ? QColor(255, 255, 255) : QColor(0, 0, 255)));
        }
    }
    return img;
}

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

} // namespace ImagingFixtures
