/*
 * Feeds names from outside to FromOutsideName and checks that one usable base name comes back,
 * within kMaxBytes and with its type kept where that fits.
 */
#include "platform/storage/SafeFileName.h"

#include <gtest/gtest.h>

using Platform::Storage::SafeFileName;

TEST(SafeFileName, OutsideNamesBecomeBaseNames) {
    // Separators are replaced one for one, so "../../etc/passwd" gives ".._.._etc_passwd". The row
    // with the NUL passes its length, 7, because a plain literal would end at "a".
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"SMITH_JOHN_19500101.jpg", "SMITH_JOHN_19500101.jpg"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..\\..\\Windows\\x.dcm", ".._.._Windows_x.dcm"},
        {"/abs/path.png", "_abs_path.png"},
        {"..", "file"},
        {".", "file"},
        {"", "file"},
        {std::string("a\0b.jpg", 7), "a_b.jpg"},
        {"line\nbreak\x7F.pdf", "line_break_.pdf"},
        {"bad\xFFutf8.jpg", "bad_utf8.jpg"},
        {"caf\xC3\xA9.jpg", "caf\xC3\xA9.jpg"},
        {"My Scan (2).JPG", "My Scan (2).JPG"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SafeFileName::FromOutsideName(c.in), c.out) << c.in;
    }
    EXPECT_EQ(SafeFileName::FromOutsideName("", "upload.png"), "upload.png");
    // The fallback is cleaned like a name: "../x" comes back as ".._x".
    EXPECT_EQ(SafeFileName::FromOutsideName("..", "../x"), ".._x");
}

TEST(SafeFileName, LongNamesAreCutAtACharacterAndKeepTheirType) {
    std::string stem;
    for (int i = 0; i < 200; ++i) {
        stem += "\xC3\xA9"; // two bytes each
    }
    std::string out = SafeFileName::FromOutsideName(stem + ".jpg");
    EXPECT_LE(out.size(), SafeFileName::kMaxBytes);
    EXPECT_EQ(out.substr(out.size() - 4), ".jpg");
    EXPECT_EQ((out.size() - 4) % 2, 0u); // no half character left
    // A type of 300 bytes cannot be kept whole, so the result is cut to exactly kMaxBytes.
    std::string longType = "x." + std::string(300, 't');
    EXPECT_EQ(SafeFileName::FromOutsideName(longType).size(), SafeFileName::kMaxBytes);
}
