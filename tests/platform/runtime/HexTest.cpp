/*
 * Checks reading a single hex digit, writing bytes as hex in either case and appending percent
 * escapes.
 */
#include "platform/runtime/Hex.h"

#include <gtest/gtest.h>

using namespace Platform::Runtime;

TEST(HexTest, DigitsBothWaysAndThePercentEscape) {
    // The characters '/' and ':' are the ASCII neighbours of '0' and '9', and 'g' and 'G' follow
    // the last digit letters, so a range that is off by one fails here. The result for other
    // characters is -1, since 0 is a real value.
    for (const auto& [c, value] : std::vector<std::pair<char, int>>{{'0', 0},
                                                                    {'9', 9},
                                                                    {'a', 10},
                                                                    {'F', 15},
                                                                    {'f', 15},
                                                                    {'g', -1},
                                                                    {'G', -1},
                                                                    {'/', -1},
                                                                    {':', -1},
                                                                    {'\0', -1}}) {
        EXPECT_EQ(HexValue(c), value) << c;
    }
    const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(HexString(bytes, sizeof bytes, false), "000fa5ff");
    EXPECT_EQ(HexString(bytes, sizeof bytes, true), "000FA5FF");
    EXPECT_EQ(HexString(bytes, 0, true), "");
    // The text already there must stay, and 0x00 still takes two digits.
    std::string out = "a";
    for (const unsigned char c : {0x00, 0x20, 0x7f, 0xe9}) {
        AppendPercentEscape(out, c);
    }
    EXPECT_EQ(out, "a%00%20%7F%E9");
}
