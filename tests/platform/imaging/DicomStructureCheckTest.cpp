#include "platform/imaging/DicomStructureCheck.h"

#include "support/HostileDicom.h"
#include "support/TempDir.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

using Platform::Imaging::DicomStructureCheck;
using TestKit::HostileDicom;

namespace {

std::vector<uint8_t> ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A small object written by DCMTK with `depth` nested sequences, each item also carrying a
// private sequence (which an implicit VR reader sees without its VR) and a few values.
void WriteNested(const std::filesystem::path& file, int depth, E_TransferSyntax xfer, E_EncodingType lengths,
                 E_FileWriteMode mode, bool encapsulated = false) {
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.10.99.9");
    ds->putAndInsertString(DCM_PatientName, "NEST^SOUND");
    DcmItem* at = ds;
    for (int i = 0; i < depth; ++i) {
        DcmItem* next = nullptr;
        ASSERT_TRUE(at->findOrCreateSequenceItem(DCM_ContentSequence, next, -2).good());
        next->putAndInsertString(DCM_CodeValue, ("X" + std::to_string(i)).c_str());
        DcmItem* priv = nullptr;
        next->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "TALVANE TEST");
        ASSERT_TRUE(next->findOrCreateSequenceItem(DcmTag(0x0009, 0x1010, EVR_SQ), priv, -2).good());
        priv->putAndInsertString(DCM_CodeMeaning, "inner");
        at = next;
    }
    if (encapsulated) {
        auto* pixels = new DcmPixelData(DCM_PixelData);
        auto* seq = new DcmPixelSequence(DCM_PixelSequenceTag);
        seq->insert(new DcmPixelItem(DCM_PixelItemTag)); // offset table
        for (int f = 0; f < 3; ++f) {
            auto* item = new DcmPixelItem(DCM_PixelItemTag);
            Uint8 bytes[6] = {0xFF, 0x4F, 0xFF, 0x51, 0, uint8_t(f)};
            item->putUint8Array(bytes, sizeof bytes);
            seq->insert(item);
        }
        pixels->putOriginalRepresentation(EXS_JPEG2000LosslessOnly, nullptr, seq);
        ds->insert(pixels);
    }
    ASSERT_TRUE(ff.saveFile(file.c_str(), xfer, lengths, EGL_recalcGL, EPD_noChange, 0, 0, mode).good());
}

} // namespace

// Sound objects in every encoding DCMTK writes pass, and the same objects nested past the
// bound are refused, from a file and from memory alike.
TEST(DicomStructureCheckTest, ReadsEveryEncodingAndRefusesDepthPastTheBound) {
    TestKit::TempDir dir;
    struct Case {
        const char* Name;
        E_TransferSyntax Xfer;
        E_EncodingType Lengths;
        E_FileWriteMode Mode = EWM_fileformat;
        bool Encapsulated = false;
    };
    const Case cases[] = {
        {"explicit little, undefined lengths", EXS_LittleEndianExplicit, EET_UndefinedLength},
        {"explicit little, defined lengths", EXS_LittleEndianExplicit, EET_ExplicitLength},
        {"implicit little, undefined lengths", EXS_LittleEndianImplicit, EET_UndefinedLength},
        {"implicit little, defined lengths", EXS_LittleEndianImplicit, EET_ExplicitLength},
        {"explicit big, defined lengths", EXS_BigEndianExplicit, EET_ExplicitLength},
        {"deflated", EXS_DeflatedLittleEndianExplicit, EET_UndefinedLength},
        {"bare data set, implicit", EXS_LittleEndianImplicit, EET_ExplicitLength, EWM_dataset},
        {"bare data set, explicit", EXS_LittleEndianExplicit, EET_UndefinedLength, EWM_dataset},
        {"encapsulated pixel data", EXS_JPEG2000LosslessOnly, EET_UndefinedLength, EWM_fileformat, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (int depth : {6, 31, 32}) {
            // The deepest item holds a private sequence too: 31 levels nest 32 deep, 32 one too many.
            const auto file = dir.Path() / ("nested-" + std::to_string(depth) + ".dcm");
            WriteNested(file, depth, c.Xfer, c.Lengths, c.Mode, c.Encapsulated);
            const bool sound = depth <= 31;
            const auto fromFile = DicomStructureCheck::File(file);
            EXPECT_EQ(bool(fromFile), sound) << depth << ": " << fromFile.Reason;
            const auto fromBytes = DicomStructureCheck::Bytes(ReadAll(file));
            EXPECT_EQ(bool(fromBytes), sound) << depth << ": " << fromBytes.Reason;
            if (!sound) {
                EXPECT_NE(fromFile.Reason.find("nested deeper than 32"), std::string::npos) << fromFile.Reason;
            } else {
                DcmFileFormat back;
                EXPECT_TRUE(back.loadFile(file.c_str()).good());
            }
        }
    }
}

// The 8,000-deep file that overflows DCMTK's stack is refused at once, in each form the
// program meets it: a file, its bytes, and the data set a peer sends.
TEST(DicomStructureCheckTest, RefusesTheEightThousandDeepFile) {
    TestKit::TempDir dir;
    const auto file = HostileDicom::WriteNestedSequences(dir.Path() / "nested.dcm", 8000);
    EXPECT_GT(std::filesystem::file_size(file), 280'000u);
    const auto v = DicomStructureCheck::File(file);
    EXPECT_FALSE(v);
    EXPECT_NE(v.Reason.find("nested deeper than 32"), std::string::npos) << v.Reason;
    EXPECT_FALSE(DicomStructureCheck::Bytes(HostileDicom::NestedSequences(8000)));
    EXPECT_FALSE(DicomStructureCheck::DataSet(HostileDicom::NestedSequencesDataSet(8000), UID_LittleEndianExplicitTransferSyntax));
    // Read without its VR, the same data set is still refused.
    EXPECT_FALSE(DicomStructureCheck::DataSet(HostileDicom::NestedSequencesDataSet(8000), UID_LittleEndianImplicitTransferSyntax));
    EXPECT_TRUE(DicomStructureCheck::DataSet(HostileDicom::NestedSequencesDataSet(5), UID_LittleEndianExplicitTransferSyntax));
    EXPECT_TRUE(DicomStructureCheck::Bytes(HostileDicom::NestedSequences(32)));
    EXPECT_FALSE(DicomStructureCheck::Bytes(HostileDicom::NestedSequences(33)));
}

// Lengths past the data or past the item around them, broken sequences and files that are
// not DICOM are refused with a reason; none of them reaches a parser.
TEST(DicomStructureCheckTest, RefusesLengthsPastTheDataAndBrokenStructure) {
    TestKit::TempDir dir;
    const auto file = dir.Path() / "sound.dcm";
    WriteNested(file, 3, EXS_LittleEndianExplicit, EET_ExplicitLength, EWM_fileformat);
    const std::vector<uint8_t> sound = ReadAll(file);
    ASSERT_TRUE(DicomStructureCheck::Bytes(sound));

    auto find = [&](std::vector<uint8_t> hay, std::initializer_list<uint8_t> needle) {
        return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) - hay.begin();
    };
    // The patient name (0010,0010) PN, its 2-byte length after the VR.
    const auto name = find(sound, {0x10, 0x00, 0x10, 0x00, 'P', 'N'});
    // The first content sequence (0040,A730) SQ with its 4-byte defined length.
    const auto seq = find(sound, {0x40, 0x00, 0x30, 0xA7, 'S', 'Q'});
    ASSERT_LT(size_t(name), sound.size());
    ASSERT_LT(size_t(seq), sound.size());

    struct Case {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Spoil;
        const char* Reason;
    };
    const Case cases[] = {
        {"value past the end", [&](auto& b) { b[name + 6] = 0xF0; b[name + 7] = 0xFF; }, "past"},
        {"sequence length past the end", [&](auto& b) { b[seq + 11] = 0x7F; }, "past"},
        {"truncated inside a sequence", [&](auto& b) { b.resize(seq + 40); }, "past"},
        {"sequence shorter than its item", [&](auto& b) { b[seq + 8] = 0x08; b[seq + 9] = 0; b[seq + 10] = 0; b[seq + 11] = 0; }, ""},
        {"not an item in a sequence", [&](auto& b) { b[seq + 12] = 0x00; }, "not an item"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = sound;
        c.Spoil(bytes);
        const auto v = DicomStructureCheck::Bytes(bytes);
        EXPECT_FALSE(v);
        EXPECT_NE(v.Reason.find(c.Reason), std::string::npos) << v.Reason;
    }
    // Plain text has no DICOM structure under any encoding; an empty file holds nothing.
    const std::string text = "This is a letter to the practice, not an image at all.\n";
    EXPECT_FALSE(DicomStructureCheck::Bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    WriteAll(dir.Path() / "empty.dcm", {});
    EXPECT_TRUE(DicomStructureCheck::File(dir.Path() / "empty.dcm"));
    EXPECT_FALSE(DicomStructureCheck::File(dir.Path() / "missing.dcm"));
}

// An undefined-length element of a VR DCMTK does not know is read, as DCMTK reads it, as a
// sequence in implicit VR: a deep nest there is found too.
TEST(DicomStructureCheckTest, FollowsUnknownVrIntoImplicitItems) {
    auto u16 = [](std::vector<uint8_t>& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](std::vector<uint8_t>& b, uint32_t v) { u16(b, uint16_t(v)); u16(b, uint16_t(v >> 16)); };
    for (const char* vr : {"UN", "ZZ"}) {
        SCOPED_TRACE(vr);
        std::vector<uint8_t> ds;
        HostileDicom::Element(ds, 0x0008, 0x0060, "CS", "OT");
        u16(ds, 0x0011); u16(ds, 0x0010); ds.push_back(uint8_t(vr[0])); ds.push_back(uint8_t(vr[1])); u16(ds, 0); u32(ds, 0xFFFFFFFF);
        for (int i = 0; i < 40; ++i) {
            u16(ds, 0xFFFE); u16(ds, 0xE000); u32(ds, 0xFFFFFFFF);
            u16(ds, 0x0011); u16(ds, 0x1010); u32(ds, 0xFFFFFFFF); // implicit: no VR
        }
        const auto v = DicomStructureCheck::DataSet(ds, UID_LittleEndianExplicitTransferSyntax);
        EXPECT_NE(v.Reason.find("nested deeper"), std::string::npos) << v.Reason;
    }
}
