/*
 * Checks how the hub answers the presentation contexts a peer proposes: whether each is accepted,
 * with which transfer syntax and in which role. The tests build a proposed context, pass it to
 * Answer and compare the reply; the last two look at the lists and the storage class check
 * directly. No network or shared state is involved.
 */
#include "dicomhub/network/DicomAssociationNegotiation.h"

#include <gtest/gtest.h>

using TalWinRT::DicomAssociationNegotiation;
using TalWinRT::DicomProposedContext;

namespace {

constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
constexpr const char* kJpegBaseline = "1.2.840.10008.1.2.4.50";
constexpr const char* kJ2kLossless = "1.2.840.10008.1.2.4.90";

// Result uses the codes of the DICOM upper layer protocol: 0 is acceptance, 2 an unsupported
// abstract syntax, 4 no supported transfer syntax. TransferSyntax is set only for 0.
struct Case {
    const char* Name;
    std::string AbstractSyntax;
    std::vector<std::string> Proposed;
    int Result;
    std::optional<std::string> TransferSyntax;
};

// The abstract syntax is judged first: an empty one gives 2 even beside an acceptable transfer
// syntax. Then the first acceptable syntax in the requester's order wins, so an unknown
// "1.2.3.4.5" is passed over and JPEG 2000 is taken before explicit little endian. Compressed
// syntaxes are accepted for storage, but verification and storage commitment answer them with 4.
TEST(DicomAssociationNegotiation, AnswersEachContextByAbstractSyntaxAndTheRequestersOrder) {
    const std::vector<Case> cases = {
        {"ophthalmic photo only in JPEG baseline", "1.2.840.10008.5.1.4.1.1.77.1.5.1", {kJpegBaseline}, 0,
         kJpegBaseline},
        {"requester's first acceptable wins over our order", "1.2.840.10008.5.1.4.1.1.7",
         {"1.2.3.4.5", kJ2kLossless, kExplicitLE}, 0, kJ2kLossless},
        {"implicit before explicit when proposed so", "1.2.840.10008.1.1", {kImplicitLE, kExplicitLE}, 0,
         kImplicitLE},
        {"verification only in JPEG baseline", "1.2.840.10008.1.1", {kJpegBaseline}, 4, std::nullopt},
        {"worklist", "1.2.840.10008.5.1.4.31", {kExplicitLE}, 0, kExplicitLE},
        {"storage commitment in a compressed syntax", "1.2.840.10008.1.20.1", {kJ2kLossless}, 4, std::nullopt},
        {"print management is not ours", "1.2.840.10008.5.1.1.1", {kExplicitLE}, 2, std::nullopt},
        {"catalog-only class: autorefraction measurements", "1.2.840.10008.5.1.4.1.1.78.2", {kExplicitLE}, 0,
         kExplicitLE},
        {"no transfer syntax proposed", "1.2.840.10008.5.1.4.1.1.7", {}, 4, std::nullopt},
        {"empty abstract syntax", "", {kExplicitLE}, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        // The id must come back unchanged, as the requester matches answers to its contexts by it.
        DicomProposedContext p{7, c.AbstractSyntax, c.Proposed};
        const auto answer = DicomAssociationNegotiation::Answer(p);
        EXPECT_EQ(answer.Id, 7) << c.Name;
        EXPECT_EQ(answer.Result, c.Result) << c.Name;
        EXPECT_EQ(answer.TransferSyntax, c.TransferSyntax) << c.Name;
    }
}

// In a C-GET the instances return over the requester's own association, so it has to act as
// storage SCP there. A role is granted only on storage contexts and only if it includes SCP; a
// plain SCU proposal gets the default, as does SCP on a query model.
TEST(DicomAssociationNegotiation, StorageContextsGrantTheRequesterTheScpRoleItOffers) {
    using Role = TalWinRT::DicomContextRole;
    const struct {
        const char* Name;
        std::string AbstractSyntax;
        Role Proposed;
        Role Accepted;
    } cases[] = {
        {"C-GET requester as storage SCP", "1.2.840.10008.5.1.4.1.1.77.1.5.1", Role::Scp, Role::Scp},
        {"both roles on a storage context", "1.2.840.10008.5.1.4.1.1.7", Role::ScuScp, Role::ScuScp},
        {"plain storage SCU", "1.2.840.10008.5.1.4.1.1.7", Role::Scu, Role::Default},
        {"no role selection", "1.2.840.10008.5.1.4.1.1.7", Role::Default, Role::Default},
        {"SCP role on a query model stays default", "1.2.840.10008.5.1.4.1.2.2.3", Role::Scp, Role::Default},
    };
    for (const auto& c : cases) {
        DicomProposedContext p{3, c.AbstractSyntax, {kExplicitLE}, c.Proposed};
        const auto answer = DicomAssociationNegotiation::Answer(p);
        EXPECT_EQ(answer.Result, 0) << c.Name;
        EXPECT_EQ(answer.AcceptedRole, c.Accepted) << c.Name;
    }
}

TEST(DicomAssociationNegotiation, ListsKeepTheirSizeAndOrder) {
    const auto& plain = DicomAssociationNegotiation::AcceptedTransferSyntaxes();
    const auto& image = DicomAssociationNegotiation::AcceptedImageTransferSyntaxes();
    // The sizes are asserted first because the indexes below, up to 39, would otherwise run past
    // the end of a shorter list.
    ASSERT_EQ(plain.size(), 3u);
    ASSERT_EQ(image.size(), 40u);
    EXPECT_EQ(plain[0], kExplicitLE);
    EXPECT_EQ(plain[2], kImplicitLE);
    EXPECT_EQ(image[11], kJpegBaseline);
    EXPECT_EQ(image[39], "1.2.840.10008.1.2.4.108");
}

TEST(DicomAssociationNegotiation, StorageClassesFromTheDictionaryAndTheCatalog) {
    EXPECT_TRUE(DicomAssociationNegotiation::IsSupportedStorageSopClass("1.2.840.10008.5.1.4.1.1.2"));
    EXPECT_TRUE(DicomAssociationNegotiation::IsSupportedStorageSopClass("1.2.840.10008.5.1.4.1.1.81.1"));
    // Storage commitment is a service the hub negotiates, as the 4 rather than 2 in the first test
    // shows, but it is not a storage class.
    EXPECT_FALSE(DicomAssociationNegotiation::IsSupportedStorageSopClass("1.2.840.10008.1.20.1"));
    EXPECT_FALSE(DicomAssociationNegotiation::IsSupportedStorageSopClass(std::nullopt));
}

} // namespace
