/*
 * Takes one record through writes, a replacement and a removal: keys are case-sensitive, a key may
 * be present without a value, and removing "emrid" moves "dob" from index 2 to 1.
 */
#include "extraction/MetadataRecord.h"

#include <gtest/gtest.h>

using TalWinRT::MetadataRecord;

TEST(MetadataRecord, KeysAreExactOnceAndKeepTheirOrder) {
    MetadataRecord r;
    r.Set("device", std::string("Custom"));
    r.Set("emrid", std::nullopt);
    r.Set("dob", std::string("-3885360000000"));
    r.Set("device", std::string("Cirrus")); // replaces, keeps position
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(r.Entries()[0], (MetadataRecord::Entry{"device", "Cirrus"}));
    EXPECT_TRUE(r.Contains("emrid"));
    EXPECT_FALSE(r.Get("emrid"));
    EXPECT_FALSE(r.Contains("EMRID"));
    EXPECT_EQ(r.GetOrEmpty("missing"), "");
    EXPECT_TRUE(r.Remove("emrid"));
    EXPECT_EQ(r.Entries()[1].first, "dob");
}
