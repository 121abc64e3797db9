/*
 * Checks the white space, case and comparison functions of Text on UTF-8 input. One set follows
 * Unicode and the other, with Ascii in its names, changes or matches ASCII letters alone.
 * Non-ASCII characters are spelled as bytes.
 */
#include "platform/runtime/Text.h"

#include <QString>

#include <gtest/gtest.h>

using Platform::Runtime::Text;

TEST(Text, BlankAndTrimUseThePlatformsWhiteSpace) {
    // A hex escape takes in every hex digit that follows, so a literal is split where the next
    // letter is one, as before caf.
    const struct {
        const char* in;
        bool blank;
        const char* trimmed;
    } cases[] = {
        {"", true, ""},
        {" \t\r\n\v\f", true, ""},
        {"\xC2\xA0\xE2\x80\x83\xE3\x80\x80", true, ""},  // no-break, em and ideographic spaces
        {"  a b  ", false, "a b"},
        {"\xC2\xA0" "caf\xC3\xA9\xE2\x80\xA8", false, "caf\xC3\xA9"},
        {"\x1F", false, "\x1F"},  // a control that is not white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::IsBlank(c.in), c.blank) << c.in;
        EXPECT_EQ(Text::Trim(c.in), c.trimmed) << c.in;
    }
    // An empty optional and a null pointer count as blank, like empty text.
    EXPECT_TRUE(Text::IsBlank(std::optional<std::string>()));
    EXPECT_TRUE(Text::IsBlank(static_cast<const char*>(nullptr)));
}

TEST(Text, CaseFollowsUnicode) {
    EXPECT_EQ(Text::ToUpper("caf\xC3\xA9"), "CAF\xC3\x89");
    EXPECT_EQ(Text::ToLower("\xC3\x89" "COLE"), "\xC3\xA9" "cole");
    EXPECT_TRUE(Text::EqualsIgnoreCase("Z\xC3\xBCrich", "z\xC3\x9CRICH"));
    EXPECT_FALSE(Text::EqualsIgnoreCase("abc", "abd"));
    EXPECT_TRUE(Text::ContainsIgnoreCase("Cirrus HD-OCT 5000", "hd-oct"));
    EXPECT_FALSE(Text::ContainsIgnoreCase("Cirrus", "photo"));
}

// ASCII texts take a short way round; it must give what the Unicode mapping gives, for
// every character, and a text with one non-ASCII byte still takes the Unicode way.
TEST(Text, CaseOfAsciiTextsIsTheUnicodeCase) {
    std::string ascii;
    for (int c = 0; c < 0x80; ++c) {
        ascii += static_cast<char>(c);
    }
    // The text starts with a NUL, so its length is passed along; reading up to the terminator
    // would give an empty string.
    const QString wide = QString::fromUtf8(ascii.data(), static_cast<qsizetype>(ascii.size()));
    EXPECT_EQ(Text::ToUpper(ascii), wide.toUpper().toUtf8().toStdString());
    EXPECT_EQ(Text::ToLower(ascii), wide.toLower().toUtf8().toStdString());
    EXPECT_TRUE(Text::EqualsIgnoreCase(Text::ToUpper(ascii), Text::ToLower(ascii)));
    EXPECT_FALSE(Text::EqualsIgnoreCase("1.2.840.10008", "1.2.840.10009"));
    EXPECT_FALSE(Text::EqualsIgnoreCase("retained", "retaine"));
    // Case is ignored but accents are not: E and its accented form stay different letters.
    EXPECT_FALSE(Text::EqualsIgnoreCase("E", "\xC3\x89"));
    EXPECT_TRUE(Text::EqualsIgnoreCase("caf\xC3\xA9 OP", "CAF\xC3\x89 op"));
    EXPECT_EQ(Text::ToUpper("op caf\xC3\xA9"), "OP CAF\xC3\x89");
}

TEST(Text, AsciiFoldingLeavesOtherLettersAlone) {
    // The two bytes of the accented capital must come through unchanged, as folding them one by
    // one would damage the character.
    EXPECT_EQ(Text::ToLowerAscii("HTTPS://Host/\xC3\x89"), "https://host/\xC3\x89");
    EXPECT_TRUE(Text::EqualsIgnoreCaseAscii("TRUE", "true"));
    // These two differ only in case, yet they are unequal here, since the letter is outside ASCII.
    EXPECT_FALSE(Text::EqualsIgnoreCaseAscii("\xC3\x89", "\xC3\xA9"));
    EXPECT_FALSE(Text::EqualsIgnoreCaseAscii("true", "tru"));
}
