/*
 * Checks how ParamsDTO is written to and read from data-contract XML, comparing the whole document
 * in the first test so that a changed byte shows. Writing puts members in name order; reading
 * walks forward in that order, skips what it cannot place and keeps defaults for the rest. Wrong
 * roots, bad values and stray text raise DataContractError. Number format and control characters
 * are checked in both directions.
 */
#include "model/DataContractSerializer.h"
#include "model/ParamsDTO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace TalWinRT {
namespace {

TEST(DataContractSerializer, ParamsDtoIsWrittenInFieldNameOrder) {
    ParamsDTO p;
    p.PatientId(*Platform::Runtime::Guid::TryParse("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"));
    p.Lastname("O'Neil & <Sons>");
    p.Firstname("");
    p.DOBMillis(318124800000);
    p.SendingPage("TalWinRT.SaveImgsPage");
    p.ModeSwitch(true);
    // An unset optional member such as emrId becomes a nil element, while a string set to empty
    // such as firstName becomes an empty element. Readers must keep the two apart.
    EXPECT_EQ(p.ToDataContractXml(),
              "<ParamsDTO xmlns=\"http://schemas.datacontract.org/2004/07/TalWinRT.Classes\" "
              "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
              "<dobMillis>318124800000</dobMillis><emrId i:nil=\"true\"/><firstName/>"
              "<imgId>00000000-0000-0000-0000-000000000000</imgId><lastName>O'Neil &amp; &lt;Sons&gt;</lastName>"
              "<middleInitial i:nil=\"true\"/><modeSwitch>true</modeSwitch>"
              "<patientId>0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9</patientId>"
              "<sendingPage>TalWinRT.SaveImgsPage</sendingPage></ParamsDTO>");
    EXPECT_EQ(ParamsDTO::FromDataContractXml(p.ToDataContractXml()), p);
}

TEST(DataContractSerializer, NewParamsDtoHoldsEmptyIdsAndDefaults) {
    const ParamsDTO p;
    EXPECT_TRUE(p.PatientId().IsEmpty());
    EXPECT_TRUE(p.ImgId().IsEmpty());
    EXPECT_EQ(p.DOBMillis(), 0);
    EXPECT_FALSE(p.ModeSwitch());
    EXPECT_EQ(ParamsDTO::FromDataContractXml(p.ToDataContractXml()), p);
}

TEST(DataContractSerializer, ReadingIsForwardOnlyAndToleratesWhatItDoesNotKnow) {
    // A prefixed root, a declaration, comments, white space, an unknown element with
    // content, a member out of order (skipped) and members missing (defaults kept).
    const char* xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<p:ParamsDTO xmlns:p=\"http://schemas.datacontract.org/2004/07/TalWinRT.Classes\" "
        "xmlns:x=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        "  <!-- saved by an older build -->\n"
        "  <p:emrId>E1</p:emrId>\n"
        "  <p:unknown><p:lastName>ignored</p:lastName></p:unknown>\n"
        "  <p:lastName x:nil=\"true\"/>\n"
        "  <p:dobMillis>99</p:dobMillis>\n"
        "  <p:modeSwitch> 1 </p:modeSwitch>\n"
        "  <other:lastName xmlns:other=\"urn:other\">foreign</other:lastName>\n"
        "</p:ParamsDTO>";
    // The lastName inside the unknown element is skipped together with it, and the one from
    // another namespace does not count, so the nil one decides. A modeSwitch of 1 with spaces
    // around it reads as true.
    const ParamsDTO p = ParamsDTO::FromDataContractXml(xml);
    EXPECT_EQ(p.EMRId(), "E1");
    EXPECT_EQ(p.Lastname(), std::nullopt);
    EXPECT_EQ(p.DOBMillis(), 0); // came before emrId's position: skipped
    EXPECT_TRUE(p.ModeSwitch());
}

TEST(DataContractSerializer, RejectsWrongRootsBadValuesAndStrayText) {
    const char* ns = "xmlns=\"http://schemas.datacontract.org/2004/07/TalWinRT.Classes\"";
    // Covers the namespace, the root name, an empty id, letters after digits, a word that is no
    // boolean, text between members, and input that ends inside an element.
    const std::string cases[] = {
        "<ParamsDTO xmlns=\"http://schemas.datacontract.org/2004/07/TalWinRT.Entities\"/>",
        std::string("<Params ") + ns + "/>",
        std::string("<ParamsDTO ") + ns + "><imgId/></ParamsDTO>",
        std::string("<ParamsDTO ") + ns + "><dobMillis>12x</dobMillis></ParamsDTO>",
        std::string("<ParamsDTO ") + ns + "><modeSwitch>yes</modeSwitch></ParamsDTO>",
        std::string("<ParamsDTO ") + ns + ">stray<emrId/></ParamsDTO>",
        std::string("<ParamsDTO ") + ns + "><emrId>",
    };
    for (const auto& xml : cases) {
        EXPECT_THROW(ParamsDTO::FromDataContractXml(xml), DataContractError) << xml;
    }
}

TEST(DataContractSerializer, DoublesUseTheShortestSchemaForm) {
    // Among these values plain digits reach down to 0.0001 and stay below 1E+15; beyond that the
    // exponent has a sign and two digits, as in 1E-05.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},           {0.5, "0.5"},     {100, "100"},       {33.333333333333336, "33.333333333333336"},
        {1e15, "1E+15"},    {123456789012345, "123456789012345"}, {0.0001, "0.0001"},
        {0.00001, "1E-05"}, {-2.5e-7, "-2.5E-07"},                {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},       {std::nan(""), "NaN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DataContractXml::FormatDouble(c.value), c.text);
        const double back = DataContractXml::ParseDouble(c.text);
        // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(back));
        } else {
            EXPECT_EQ(back, c.value) << c.text;
        }
    }
}

TEST(DataContractSerializer, ControlCharactersAreWrittenAsReferencesAndReadBack) {
    ParamsDTO p;
    p.Lastname("a\r\nb\tc\x01");
    const std::string xml = p.ToDataContractXml();
    // An XML parser turns carriage return plus line feed into a line feed alone, so the carriage
    // return has to go out as a reference to survive. Line feed and tab stay as they are.
    EXPECT_NE(xml.find("<lastName>a&#xD;\nb\tc&#x1;</lastName>"), std::string::npos);
    EXPECT_EQ(ParamsDTO::FromDataContractXml(xml).Lastname(), p.Lastname());
}

} // namespace
} // namespace TalWinRT
