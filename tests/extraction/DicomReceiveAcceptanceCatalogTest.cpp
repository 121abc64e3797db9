/*
 * Checks the catalog of storage classes accepted on receipt: which UIDs count as supplemental,
 * which of them carry no pixels, and the list of classes offered to peers. The lookups are tried
 * with padded, empty and absent UIDs, and the offered names are compared with DCMTK's own
 * dictionary after Squash has evened out the spelling.
 */
#include "extraction/DicomReceiveAcceptanceCatalog.h"

#include <gtest/gtest.h>

#include <cctype>

#include <dcmtk/dcmdata/dcuid.h>

using TalWinRT::DicomReceiveAcceptanceCatalog;
using TalWinRT::DicomUid;
using TalWinRT::DicomUidType;

namespace {
// DCMTK writes names in camel case and spells out OCT; compare letters and digits only.
std::string Squash(std::string name) {
    std::string out;
    for (char ch : name) {
        // The character functions are undefined for negative values, which a plain char can have,
        // hence the casts.
        if (std::isalnum(static_cast<unsigned char>(ch))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    // 13 is the length of "ophthalmicoct". Only the first match is replaced, so the short and the
    // long spelling end up as the same text.
    if (auto at = out.find("ophthalmicoct"); at != std::string::npos) out.replace(at, 13, "ophthalmicopticalcoherencetomography");
    return out;
}
} // namespace

TEST(DicomReceiveAcceptanceCatalog, TellsSupplementalFromNonPixelClasses) {
    struct Case {
        std::optional<std::string> uid;
        bool supplemental;
        bool nonPixel;
    };
    // Blanks, tabs and line ends around a UID are ignored, but the rest must match in full: 78.1
    // is listed and 78.10 is not. Thickness Map shows that a supplemental class may still have
    // pixels.
    const Case cases[] = {
        {"1.2.840.10008.5.1.4.1.1.66", true, true},                  // Raw Data
        {"1.2.840.10008.5.1.4.1.1.81.1", true, false},               // Thickness Map
        {"1.2.840.10008.5.1.4.1.1.104.1", true, false},              // Encapsulated PDF
        {" 1.2.840.10008.5.1.4.1.1.78.1 ", true, true},              // Lensometry, padded
        {"\t1.2.840.10008.5.1.4.1.1.80.1\n", true, true},
        {"1.2.840.10008.5.1.4.1.1.7", false, false},                 // Secondary Capture
        {"1.2.840.10008.5.1.4.1.1.78.10", false, false},             // no prefix match
        {"", false, false},
        {"   ", false, false},
        {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid.value_or("(none)"));
        EXPECT_EQ(DicomReceiveAcceptanceCatalog::IsSupplementalStorageSopClass(c.uid), c.supplemental);
        EXPECT_EQ(DicomReceiveAcceptanceCatalog::IsNonPixelOriginalStorageSopClass(c.uid), c.nonPixel);
    }
    // The cast selects the overload that takes a DicomUid pointer; null is answered with false.
    EXPECT_FALSE(DicomReceiveAcceptanceCatalog::IsSupplementalStorageSopClass(static_cast<const DicomUid*>(nullptr)));
    DicomUid topo{" 1.2.840.10008.5.1.4.1.1.82.1", "", DicomUidType::SopClass, false};
    EXPECT_TRUE(DicomReceiveAcceptanceCatalog::IsSupplementalStorageSopClass(&topo));
    EXPECT_EQ(DicomReceiveAcceptanceCatalog::NonPixelOriginalStorageSopClassUids().size(), 12u);
}

TEST(DicomReceiveAcceptanceCatalog, OffersEveryClassOnceInTableOrderWithDictionaryUids) {
    auto classes = DicomReceiveAcceptanceCatalog::GetSupplementalStorageSopClasses();
    ASSERT_EQ(classes.size(), 19u);
    EXPECT_EQ(classes.front(), (DicomUid{"1.2.840.10008.5.1.4.1.1.66", "Raw Data Storage", DicomUidType::SopClass, false}));
    EXPECT_EQ(classes.back().Name, "Confocal Microscopy Tiled Pyramidal Image Storage");
    // The hub offers these UIDs to peers, so each must be the one DCMTK knows by that name.
    for (const auto& c : classes) {
        SCOPED_TRACE(c.UID);
        EXPECT_EQ(c.Type, DicomUidType::SopClass);
        EXPECT_FALSE(c.IsRetired);
        // The result is null for a UID this DCMTK does not know, and such a class is left
        // uncompared.
        const char* known = dcmFindNameOfUID(c.UID.c_str(), nullptr);
        if (known) {
            EXPECT_EQ(Squash(known), Squash(c.Name));
        }
    }
    // The array is the caller's own.
    classes.clear();
    EXPECT_EQ(DicomReceiveAcceptanceCatalog::GetSupplementalStorageSopClasses().size(), 19u);
}
