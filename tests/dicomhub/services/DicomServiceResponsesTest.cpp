/*
 * Pins the text the service helpers produce from DICOM data sets and status codes, and the way
 * buffered response lists are walked. The data sets are built in memory, so these cases need no
 * association, file or listener.
 */
#include "dicomhub/services/DicomServiceResponses.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <gtest/gtest.h>

namespace {

using TalWinRT::DicomServiceResponses;
using TalWinRT::DicomServiceStatus;

TEST(DicomServiceResponsesTest, OptionalValuesAreTrimmedEveryValueOrNothing) {
    DcmDataset ds;
    ds.putAndInsertString(DCM_PatientID, "  PAT-1 ");
    ds.putAndInsertString(DCM_PatientName, "   ");
    ds.putAndInsertString(DCM_ModalitiesInStudy, "OP\\OPT");
    // A backslash separates values, so this holds four: 1.2.3, an empty one, 1.2.4 with a trailing
    // space, and 1.2.5.
    ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.3\\\\1.2.4 \\1.2.5");
    // A lone separator makes two empty values, which must count as no value at all.
    ds.putAndInsertString(DCM_SeriesInstanceUID, "\\");
    ds.insertEmptyElement(DCM_StudyDate);
    EXPECT_EQ(DicomServiceResponses::GetOptionalDatasetValue(&ds, DCM_PatientID), "PAT-1");
    EXPECT_EQ(DicomServiceResponses::GetOptionalDatasetValue(&ds, DCM_ModalitiesInStudy), "OP\\OPT");
    // A list of UIDs keeps every UID; blank values drop out.
    EXPECT_EQ(DicomServiceResponses::GetOptionalDatasetValue(&ds, DCM_SOPInstanceUID), "1.2.3\\1.2.4\\1.2.5");
    EXPECT_EQ(DicomServiceResponses::SplitValues(" 1.2.3\\\\1.2.4 "), (std::vector<std::string>{"1.2.3", "1.2.4"}));
    // Covers spaces only, a zero-length element, a tag never inserted and a list of blanks. Each
    // gives nullopt, not an empty string.
    for (const auto& tag : {DCM_PatientName, DCM_StudyDate, DCM_StudyInstanceUID, DCM_SeriesInstanceUID}) {
        EXPECT_EQ(DicomServiceResponses::GetOptionalDatasetValue(&ds, tag), std::nullopt) << DcmTag(tag).getTagName();
    }
    EXPECT_EQ(DicomServiceResponses::GetOptionalDatasetValue(nullptr, DCM_PatientID), std::nullopt);
}

TEST(DicomServiceResponsesTest, RequestedKeysFollowDataSetOrderAndNameUnknownTags) {
    DcmDataset ds;
    ds.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    ds.putAndInsertString(DCM_PatientID, "");
    ds.putAndInsertString(DCM_StudyInstanceUID, "");
    // Inserted last but expected third, because the data set sorts its elements by tag:
    // (0011,1010) falls between (0010,0020) and (0020,000D).
    ds.putAndInsertString(DcmTag(0x0011, 0x1010, EVR_LO), "");
    EXPECT_EQ(DicomServiceResponses::BuildRequestedKeyList(&ds),
              "QueryRetrieveLevel,PatientID,(0011,1010),StudyInstanceUID");
    DcmDataset empty;
    EXPECT_EQ(DicomServiceResponses::BuildRequestedKeyList(&empty), "(none)");
    EXPECT_EQ(DicomServiceResponses::BuildRequestedKeyList(nullptr), "(none)");
}

TEST(DicomServiceResponsesTest, StatusTexts) {
    const std::vector<std::pair<uint16_t, std::string>> cases = {
        {0x0000, "Success"},
        {0xFF00, "Pending"},
        {0xB000, "Warning [b000: Sub-operations Complete - One or more Failures]"},
        {0xA702, "Failure [a702: Out of Resources - Unable to perform sub-operations]"},
        {0xA801, "Failure [a801: Move Destination unknown]"},
        {0xC000, "Failure [c000: Unable to process]"},
        {0x0110, "Failure [0110: Processing failure]"},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(DicomServiceStatus::Text(status), text);
    }
}

TEST(DicomServiceResponsesTest, BufferedResponsesWalkTheListAfreshEachTime) {
    TalWinRT::BufferedCGetResponses responses({{0xFF00, 1}, {0x0000, 0}});
    // The second pass fails if an enumerator leaves its position behind in the shared response
    // list.
    for (int pass = 0; pass < 2; ++pass) {
        auto walk = responses.GetAsyncEnumerator();
        // Current is null before the first move and again after the last, so callers must move
        // before they dereference it.
        EXPECT_EQ(walk.Current(), nullptr);
        ASSERT_TRUE(walk.MoveNextAsync());
        EXPECT_EQ(walk.Current()->Status, 0xFF00);
        ASSERT_TRUE(walk.MoveNextAsync());
        EXPECT_EQ(walk.Current()->Remaining, 0);
        EXPECT_FALSE(walk.MoveNextAsync());
        EXPECT_EQ(walk.Current(), nullptr);
    }
    TalWinRT::BufferedCFindResponses none;
    auto walk = none.GetAsyncEnumerator();
    EXPECT_FALSE(walk.MoveNextAsync());
}

TEST(DicomServiceResponsesTest, Utf8TextDeclaresItsCharacterSet) {
    DcmDataset ascii;
    ascii.putAndInsertString(DCM_PatientName, "DOE^JANE");
    // Plain ASCII needs no declaration, so the data set must stay without the attribute.
    DicomServiceResponses::DeclareUtf8WhenNeeded(ascii);
    EXPECT_FALSE(ascii.tagExists(DCM_SpecificCharacterSet));

    DcmDataset utf8;
    // C3 BC is the UTF-8 form of u with umlaut. Each escape ends only because the next letter, l
    // or r, is not a hex digit.
    utf8.putAndInsertString(DCM_PatientName, "M\xC3\xBCller^J\xC3\xBCrgen");
    DicomServiceResponses::DeclareUtf8WhenNeeded(utf8);
    OFString cs;
    utf8.findAndGetOFString(DCM_SpecificCharacterSet, cs);
    EXPECT_EQ(std::string(cs.c_str()), "ISO_IR 192");
}

} // namespace
