#include "platform/net/DicomCommandGuard.h"

#include "support/HostileDicom.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using Platform::Net::DicomCommandSetScan;
using TestKit::HostileDicom;
using ::testing::HasSubstr;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// An association's opening PDU, which the scan only steps over.
Bytes AssociateAc() {
    Bytes out = {0x02, 0x00, 0x00, 0x00, 0x00, 0x44};
    out.resize(out.size() + 0x44, 0x20);
    return out;
}

Bytes CommandElement(uint16_t group, uint16_t element, uint32_t length, size_t valueBytes) {
    Bytes out = {uint8_t(group), uint8_t(group >> 8), uint8_t(element), uint8_t(element >> 8),
                 uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    out.resize(out.size() + valueBytes, 0x31);
    return out;
}

// `depth` sequences of defined length in implicit VR, each in an item of the one before;
// with `overrun`, the innermost item claims that many bytes more than its sequence holds.
Bytes DefinedNest(int depth, uint32_t overrun) {
    Bytes content;
    for (int i = 0; i < depth; ++i) {
        const uint32_t itemLength = static_cast<uint32_t>(content.size()) + (i == 0 ? overrun : 0);
        Bytes item = Join({CommandElement(0xFFFE, 0xE000, itemLength, 0), content});
        content = Join({CommandElement(0x0040, 0xA730, static_cast<uint32_t>(item.size()), 0), item});
    }
    return content;
}

struct Case {
    const char* Name;
    Bytes Stream;
    const char* Refusal; // null: the stream is sound
};

std::vector<Case> Cases() {
    const Bytes echo = HostileDicom::EchoCommand();
    // One command in three fragments over two PDUs, the next one whole: the scan carries an
    // element across fragments and starts afresh after the last.
    const Bytes fragmented = Join({AssociateAc(), HostileDicom::PData(1, true, false, Slice(echo, 0, 11)),
                                   HostileDicom::PData(1, true, false, Slice(echo, 11, 30)),
                                   HostileDicom::PData(1, true, true, Slice(echo, 30, echo.size())),
                                   HostileDicom::PData(1, true, true, echo)});
    // A data set is not the scan's to judge, however deep it nests.
    const Bytes withData = Join({HostileDicom::PData(1, true, true, HostileDicom::FindResponseCommand(1, 0xFF00)),
                                 HostileDicom::PData(1, false, true, HostileDicom::NestedSequencesDataSet(500)),
                                 HostileDicom::PData(1, true, true, echo)});
    Bytes huge;
    for (int i = 0; i < 20; ++i) {
        huge = Join({huge, HostileDicom::PData(1, true, false, CommandElement(0x0000, 0x1005, 60000, 60000))});
    }
    Bytes pastItsPdu = HostileDicom::PData(1, true, true, echo);
    pastItsPdu[9] += 2; // the PDV's length now runs past its PDU
    // What a peer built on DCMTK sends with a failed retrieve: its status detail, group
    // lengths included, goes into the command set.
    const Bytes statusDetail = Join({HostileDicom::FindResponseCommand(1, 0xA700), CommandElement(0x0008, 0x0000, 4, 4),
                                     CommandElement(0x0008, 0x0058, 24, 24), CommandElement(0x0000, 0x0902, 10, 10)});
    const Bytes ten = HostileDicom::EchoCommand(10);
    return {
        {"a C-ECHO command in fragments, then another", fragmented, nullptr},
        {"a deep data set between commands", withData, nullptr},
        {"an empty PDU", Join({Bytes{0x05, 0, 0, 0, 0, 0}, HostileDicom::PData(1, true, true, echo)}), nullptr},
        {"a status detail of another group", HostileDicom::PData(1, true, true, statusDetail), nullptr},
        {"ten nested sequences of undefined length, then the next command",
         Join({HostileDicom::PData(1, true, true, ten), HostileDicom::PData(1, true, true, ten)}), nullptr},
        {"30 nested sequences of defined length", HostileDicom::PData(1, true, true, Join({echo, DefinedNest(30, 0)})),
         nullptr},
        {"a command of 8,000 nested sequences", HostileDicom::PData(1, true, true, HostileDicom::EchoCommand(8000)),
         "sequences nested deeper than 32 levels at (0040,A730)"},
        {"40 nested sequences of defined length", HostileDicom::PData(1, true, true, Join({echo, DefinedNest(40, 0)})),
         "sequences nested deeper than 32 levels"},
        {"an item longer than its sequence", HostileDicom::PData(1, true, true, Join({echo, DefinedNest(3, 2)})),
         "an item that runs past its sequence"},
        {"an element inside a sequence", HostileDicom::PData(1, true, true, Join({echo, CommandElement(0x0040, 0xA730, 0xFFFFFFFFu, 0),
                                                                                  CommandElement(0x0008, 0x0018, 0, 0)})),
         "an element that is not an item inside a sequence"},
        {"a value longer than any command", HostileDicom::PData(1, true, false, CommandElement(0x0000, 0x1005, 0x7FFFFFF0u, 0)),
         "a value of 2147483632 bytes"},
        {"a command set of 1.2 MB", huge, "a command set longer than 1048576 bytes"},
        {"a PDV past its PDU", pastItsPdu, "a P-DATA item that runs past its PDU"},
    };
}

// The verdict does not depend on how the reads cut the stream.
TEST(DicomCommandSetScanTest, JudgesAStreamTheSameHoweverItIsCut) {
    for (const auto& c : Cases()) {
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}, c.Stream.size()}) {
            SCOPED_TRACE(std::string(c.Name) + ", in pieces of " + std::to_string(piece));
            DicomCommandSetScan scan;
            bool sound = true;
            for (size_t at = 0; at < c.Stream.size() && sound; at += piece) {
                sound = scan.Feed(c.Stream.data() + at, std::min(piece, c.Stream.size() - at));
            }
            if (!c.Refusal) {
                EXPECT_TRUE(sound) << scan.Reason();
                continue;
            }
            EXPECT_FALSE(sound);
            EXPECT_THAT(scan.Reason(), HasSubstr(c.Refusal));
            // Refused for good: what follows is not looked at.
            const Bytes echo = HostileDicom::PData(1, true, true, HostileDicom::EchoCommand());
            EXPECT_FALSE(scan.Feed(echo.data(), echo.size()));
        }
    }
}

} // namespace
