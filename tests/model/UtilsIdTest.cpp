/*
 * Checks where a sequential id keeps its creation time. A fixed moment is turned into the expected
 * twelve hex digits, which are then looked for at the end, in the first bytes or at the start of
 * the text, depending on the layout.
 */
#include "model/Utils.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

using namespace TalWinRT;
using Platform::Runtime::DateTime;
using Platform::Runtime::DateTimeKind;
using Platform::Runtime::Guid;
using Type = Utils::SequentialGuidType;

namespace {
const DateTime kAt(2024, 2, 9, 13, 5, 7, 12, DateTimeKind::Utc);

std::string StampHex(const DateTime& t) {
    // Milliseconds counted from the tick origin; the mask keeps the low 48 bits, which is exactly
    // twelve hex digits.
    return fmt::format("{:012x}", static_cast<uint64_t>(t.Ticks() / DateTime::TicksPerMillisecond) & 0xFFFFFFFFFFFFull);
}

// The last group starts at 24, after 8 + 4 + 4 + 4 digits and four hyphens.
std::string Tail(const Guid& g) { return g.ToString().substr(24); }
} // namespace

TEST(SequentialUuid, AtEndCarriesTheCreationTimeInTheLastTwelveDigits) {
    const Guid a = Utils::GenerateSequentialUuid(Type::SequentialAtEnd, kAt);
    const Guid b = Utils::GenerateSequentialUuid(Type::SequentialAtEnd, kAt);
    const Guid later = Utils::GenerateSequentialUuid(Type::SequentialAtEnd, kAt.AddMilliseconds(1));
    EXPECT_EQ(Tail(a), StampHex(kAt));
    EXPECT_EQ(Tail(a), Tail(b));
    EXPECT_NE(a, b);
    EXPECT_LT(Tail(a), Tail(later));
    EXPECT_EQ(Tail(later), StampHex(kAt.AddMilliseconds(1)));
}

TEST(SequentialUuid, OtherLayoutsPutTheTimeFirst) {
    const Guid binary = Utils::GenerateSequentialUuid(Type::SequentialAsBinary, kAt);
    const auto bytes = binary.ToByteArray();
    EXPECT_EQ(fmt::format("{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]),
              StampHex(kAt));

    const std::string text = Utils::GenerateSequentialUuid(Type::SequentialAsString, kAt).ToString();
    // Skips the hyphen at position 8 to join 8 + 4 digits.
    EXPECT_EQ(text.substr(0, 8) + text.substr(9, 4), StampHex(kAt));

    // A value outside the known layouts gives the empty id.
    EXPECT_TRUE(Utils::GenerateSequentialUuid(static_cast<Type>(3), kAt).IsEmpty());
}

TEST(SequentialUuid, IdsMadeOneAfterAnotherSortByCreationTime) {
    std::set<Guid> seen;
    std::string previous;
    for (int i = 0; i < 2000; ++i) {
        const Guid g = Utils::GenerateSequentialUuid(Type::SequentialAtEnd);
        // Ids made within one millisecond share a tail, so equal is allowed; the set proves the
        // ids themselves differ.
        EXPECT_GE(Tail(g), previous);
        previous = Tail(g);
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 2000u);
}
