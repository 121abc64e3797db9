/*
 * Checks the hash against known digests, then checks that streaming, one-shot and file hashing
 * agree on the same data.
 */
#include "platform/security/Sha256.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

using Platform::Security::Sha256;

TEST(Sha256, KnownDigestsInUpperCaseHex) {
    EXPECT_EQ(Sha256::HashHex(""), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(Sha256::HashHex("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(Sha256, StreamedPiecesAndFileMatchOneShot) {
    std::string data;
    for (int i = 0; i < 200000; ++i) {
        // The cast keeps the low byte: i = 0 gives 7, i = 8 gives 255, i = 9 gives 286 - 256 = 30.
        data.push_back(static_cast<char>(i * 31 + 7));
    }
    Sha256 h;
    // 777 is no multiple of the 64-byte block, so pieces straddle blocks; the last piece has 311
    // bytes.
    for (size_t off = 0; off < data.size(); off += 777) {
        h.Update(std::string_view(data).substr(off, 777));
    }
    const auto streamed = h.FinalHex();
    EXPECT_EQ(streamed, Sha256::HashHex(data));
    // A finished hasher refuses more input.
    EXPECT_THROW(h.Update("x"), std::logic_error);

    TestKit::TempDir dir;
    EXPECT_EQ(Sha256::HashFileHex(dir.WriteFile("blob.bin", data)), streamed);
    EXPECT_THROW(Sha256::HashFileHex(dir / "missing.bin"), std::runtime_error);
}
