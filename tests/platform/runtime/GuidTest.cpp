/*
 * Checks the text forms, the creation and the byte layout of Guid. Several spellings are read, but
 * writing gives lower-case digits, with or without hyphens.
 */
#include "platform/runtime/Guid.h"

#include <gtest/gtest.h>

#include <set>

using Platform::Runtime::Guid;

TEST(Guid, TextFormsRoundTrip) {
    const auto g = Guid::TryParse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->ToString(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(g->ToStringN(), "0f8fad5bd9cb469fa16570867728950e");
    for (const char* form : {"0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                             "(0f8fad5b-d9cb-469f-a165-70867728950e)", " 0f8fad5b-d9cb-469f-a165-70867728950e\n"}) {
        EXPECT_EQ(Guid::TryParse(form), g) << form;
    }
    // Hyphens must stand in their places, and an opening brace needs a closing brace, not a
    // parenthesis.
    for (const char* bad : {"", "not-a-guid", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950g",
                            "0f8fad5bd-9cb-469f-a165-70867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e)"}) {
        EXPECT_FALSE(Guid::TryParse(bad)) << bad;
    }
    EXPECT_TRUE(Guid::ParseOrEmpty("junk").IsEmpty());
    EXPECT_EQ(Guid().ToString(), "00000000-0000-0000-0000-000000000000");
}

TEST(Guid, NewGuidsAreVersion4AndDistinct) {
    std::set<Guid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Guid g = Guid::NewGuid();
        // In the hyphenated text, character 14 is the version digit. Character 19 holds the
        // variant, whose top two bits are 10, which leaves 8, 9, a or b.
        EXPECT_EQ(g.ToString()[14], '4');
        EXPECT_NE(std::string("89ab").find(g.ToString()[19]), std::string::npos);
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Guid, ByteArrayLayoutHasLittleEndianLeadingGroups) {
    const std::array<uint8_t, 16> bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const Guid g = Guid::FromByteArray(bytes);
    // The first groups, of 4, 2 and 2 bytes, print in reverse order, so bytes 0 to 3 give
    // 03020100. Bytes 8 to 15 keep theirs.
    EXPECT_EQ(g.ToString(), "03020100-0504-0706-0809-0a0b0c0d0e0f");
    EXPECT_EQ(g.ToByteArray(), bytes);
}
