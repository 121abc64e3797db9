#include "platform/imaging/DicomStructureCheck.h"

#include "support/DcmtkLoad.h"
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

namespace {

struct Bytes {
    std::vector<uint8_t> B;
    void U16(uint16_t v) { B.push_back(uint8_t(v)); B.push_back(uint8_t(v >> 8)); }
    void U32(uint32_t v) { U16(uint16_t(v)); U16(uint16_t(v >> 16)); }
    void Tag(uint16_t g, uint16_t e) { U16(g); U16(e); }
    // Explicit VR little endian, a VR with a 4-byte length.
    void Long(uint16_t g, uint16_t e, const char* vr, uint32_t length) {
        Tag(g, e);
        B.push_back(uint8_t(vr[0]));
        B.push_back(uint8_t(vr[1]));
        U16(0);
        U32(length);
    }
    // Implicit VR little endian.
    void Implicit(uint16_t g, uint16_t e, uint32_t length) { Tag(g, e); U32(length); }
    void Item(uint32_t length = 0xFFFFFFFF) { Tag(0xFFFE, 0xE000); U32(length); }
    void ItemEnd() { Tag(0xFFFE, 0xE00D); U32(0); }
    void SequenceEnd() { Tag(0xFFFE, 0xE0DD); U32(0); }
    // `depth` undefined-length sequences of (0040,A730) nested, each in an item, closed.
    void Nest(uint32_t depth, bool isExplicit) {
        for (uint32_t i = 0; i < depth; ++i) {
            if (isExplicit) Long(0x0040, 0xA730, "SQ", 0xFFFFFFFF);
            else Implicit(0x0040, 0xA730, 0xFFFFFFFF);
            Item();
        }
        for (uint32_t i = 0; i < depth; ++i) {
            ItemEnd();
            SequenceEnd();
        }
    }
};

std::vector<uint8_t> WithGroupLengthChanged(std::vector<uint8_t> file, int delta, bool drop) {
    const std::vector<uint8_t> tag = {0x02, 0x00, 0x00, 0x00, 'U', 'L', 0x04, 0x00};
    const auto at = static_cast<size_t>(std::search(file.begin(), file.end(), tag.begin(), tag.end()) - file.begin());
    if (at >= file.size()) return file;
    if (drop) {
        file.erase(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 12));
        return file;
    }
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t(file[at + 8 + size_t(i)]) << (8 * i);
    length = static_cast<uint32_t>(int64_t(length) + delta);
    for (int i = 0; i < 4; ++i) file[at + 8 + size_t(i)] = uint8_t(length >> (8 * i));
    return file;
}

// A file whose meta group is explicit VR big endian (its first tag reads as group 0002 in that
// byte order) naming explicit VR little endian, followed by the data set.
std::vector<uint8_t> BigEndianMeta(const std::vector<uint8_t>& dataSet) {
    std::vector<uint8_t> out(128, 0);
    out.insert(out.end(), {'D', 'I', 'C', 'M'});
    const std::string uid = std::string("1.2.840.10008.1.2.1") + '\0';
    out.insert(out.end(), {0x00, 0x02, 0x00, 0x00, 'U', 'L', 0x00, 0x04, 0x00, 0x00, 0x00, uint8_t(8 + uid.size())});
    out.insert(out.end(), {0x00, 0x02, 0x00, 0x10, 'U', 'I', 0x00, uint8_t(uid.size())});
    out.insert(out.end(), uid.begin(), uid.end());
    out.insert(out.end(), dataSet.begin(), dataSet.end());
    return out;
}

} // namespace

// Each shape in which DCMTK 3.6.7 reads bytes differently from a plain reading: the check
// reads them as DCMTK does, so that it refuses what DCMTK would nest past the bound in, and
// passes what DCMTK reads within it. Every case is also parsed by DCMTK itself (on a stack
// large enough for any of them) and its depth measured, so the table shows the two agree.
TEST(DicomStructureCheckTest, ReadsAsDcmtkReadsPixelDataMetaGroupsVrsAndDelimiters) {
    const char* kExplicit = UID_LittleEndianExplicitTransferSyntax;
    const char* kImplicit = UID_LittleEndianImplicitTransferSyntax;
    auto unNest = [](uint32_t depth) {
        // UN of undefined length whose items DCMTK reads in implicit VR (CP-246), in an
        // explicit VR data set.
        Bytes b;
        HostileDicom::Element(b.B, 0x0008, 0x0060, "CS", "OT");
        b.Long(0x0011, 0x1010, "UN", 0xFFFFFFFF);
        b.Item();
        b.Nest(depth, false);
        b.ItemEnd();
        b.SequenceEnd();
        return b.B;
    };
    auto privateImplicit = [](uint32_t depth) {
        Bytes b;
        for (uint32_t i = 0; i < depth; ++i) {
            b.Implicit(0x0011, 0x1010, 0xFFFFFFFF);
            b.Item();
        }
        return b.B;
    };
    auto undefinedValue = [](const char* vr, uint16_t g, uint16_t e) {
        Bytes b;
        b.Long(g, e, vr, 0xFFFFFFFF);
        b.Item();
        b.ItemEnd();
        b.SequenceEnd();
        return b.B;
    };
    auto implicitUndefined = [](uint16_t g, uint16_t e) {
        Bytes b;
        b.Implicit(g, e, 0xFFFFFFFF);
        b.Item();
        b.ItemEnd();
        b.SequenceEnd();
        return b.B;
    };
    auto delimiterEndsItem = [](uint32_t depth) {
        // An item of defined length that an item delimiter ends early: DCMTK reads what the
        // length still covers as the sequence's next items.
        Bytes inner;
        inner.ItemEnd();
        inner.Item();
        inner.Nest(depth, true);
        inner.ItemEnd();
        Bytes b;
        b.Long(0x0040, 0xA730, "SQ", 0xFFFFFFFF);
        b.Item(static_cast<uint32_t>(inner.B.size()));
        b.B.insert(b.B.end(), inner.B.begin(), inner.B.end());
        b.SequenceEnd();
        return b.B;
    };
    auto delimiterInDefinedSequence = [] {
        Bytes b;
        b.Long(0x0040, 0xA730, "SQ", 16);
        b.SequenceEnd();
        b.Item(0);
        return b.B;
    };
    auto nestData = [](uint32_t depth) {
        Bytes b;
        HostileDicom::Element(b.B, 0x0008, 0x0060, "CS", "OT");
        b.Nest(depth, true);
        return b.B;
    };
    // The meta group's transfer syntax as DCMTK reads it: only from a UI, whose value it takes
    // without any whitespace and without trailing NULs, by UID or by name, and from the first
    // element of the tag. Each shape hides its nest in the reading a plain trimming of the
    // value would take instead.
    auto syntax = [](const char* vr, std::string value, bool deflated, uint32_t depth = 40) {
        return HostileDicom::SyntaxHiding({{vr, std::move(value)}}, deflated, depth);
    };
    const std::string deflatedUid = UID_DeflatedExplicitVRLittleEndianTransferSyntax;
    const std::string implicitUid = UID_LittleEndianImplicitTransferSyntax;
    auto implicitSyntax = [](std::string value, uint32_t depth) {
        return HostileDicom::ImplicitSyntaxHiding({{"UI", std::move(value)}}, depth);
    };
    struct Case {
        const char* Name;
        std::vector<uint8_t> Data;
        const char* Syntax; // nullptr: a whole file
        const char* Reason; // nullptr: sound
    };
    const Case cases[] = {
        {"deflated syntax UI ending in a tab", syntax("UI", deflatedUid + "\t", true), nullptr, "nested deeper than 32"},
        {"deflated syntax UI with a space inside", syntax("UI", "1.2.840.10008.1.2.1 .99", true), nullptr,
         "nested deeper than 32"},
        {"deflated syntax UI after a tab, ending in CR LF", syntax("UI", "\t" + deflatedUid + "\r\n", true), nullptr,
         "nested deeper than 32"},
        {"deflated syntax UI padded with spaces past 256 bytes", syntax("UI", deflatedUid + std::string(300, ' '), true),
         nullptr, "nested deeper than 32"},
        {"deflated syntax UI padded past DCMTK's read length, read when asked for",
         syntax("UI", deflatedUid + std::string(5000, ' '), true), nullptr, "nested deeper than 32"},
        {"deflated syntax UI with NULs and a space after it", syntax("UI", deflatedUid + std::string("\0 \0\0", 4), true),
         nullptr, "nested deeper than 32"},
        {"deflated syntax UI, 5 levels", syntax("UI", deflatedUid + "\t", true, 5), nullptr, nullptr},
        {"implicit syntax UI ending in a tab", implicitSyntax(implicitUid + "\t", 40), nullptr, "nested deeper than 32"},
        {"implicit syntax UI with a space inside", implicitSyntax("1.2.840.10008 .1.2", 40), nullptr, "nested deeper than 32"},
        {"implicit syntax UI after a tab, ending in CR LF", implicitSyntax("\t" + implicitUid + "\r\n", 40), nullptr,
         "nested deeper than 32"},
        {"implicit syntax UI padded with spaces past 256 bytes", implicitSyntax(implicitUid + std::string(300, ' '), 40),
         nullptr, "nested deeper than 32"},
        {"implicit syntax UI ending in a tab, 5 levels", implicitSyntax(implicitUid + "\t", 5), nullptr, nullptr},
        {"implicit-only nest under an unknown syntax UID", implicitSyntax(implicitUid + ".9", 40), nullptr, nullptr},
        {"syntax UI named \"Little Endian Implicit\"", syntax("UI", "Little Endian Implicit", false), nullptr,
         "nested deeper than 32"},
        {"syntax LO \" 1.2.840.10008.1.2\"", syntax("LO", " 1.2.840.10008.1.2", false), nullptr, "nested deeper than 32"},
        {"syntax LO \"1.2.840.10008.1.2 \"", syntax("LO", "1.2.840.10008.1.2 ", false), nullptr, "nested deeper than 32"},
        {"syntax UI cut by a NUL after implicit little", syntax("UI", std::string("1.2.840.10008.1.2\0.1", 21), false),
         nullptr, nullptr},
        {"deflated syntax in UN, read as no syntax", syntax("UN", deflatedUid, true), nullptr, nullptr},
        {"an unknown syntax UID", syntax("UI", deflatedUid + ".9", true), nullptr, nullptr},
        {"implicit little, then a second, deflated syntax",
         HostileDicom::SyntaxHiding({{"UI", "1.2.840.10008.1.2"}, {"UI", deflatedUid}}, true, 40), nullptr, nullptr},
        {"deflated, then a second, implicit little syntax",
         HostileDicom::SyntaxHiding({{"UI", deflatedUid}, {"UI", "1.2.840.10008.1.2"}}, true, 40), nullptr,
         "nested deeper than 32"},
        {"Pixel Data as SQ, 20,000 levels", HostileDicom::PixelDataNest(20000, "SQ"), nullptr, "nested deeper than 32"},
        {"Pixel Data as SQ, 5 levels", HostileDicom::PixelDataNest(5, "SQ"), nullptr, nullptr},
        {"Pixel Data as UN, 20,000 levels", HostileDicom::PixelDataNest(20000, "UN"), nullptr, "nested deeper than 32"},
        {"Pixel Data as UN, 5 levels", HostileDicom::PixelDataNest(5, "UN"), nullptr, nullptr},
        {"Pixel Data in an unknown VR, 40 levels", HostileDicom::PixelDataNest(40, "ZZ"), nullptr, "nested deeper than 32"},
        {"Pixel Data as OB fragments", HostileDicom::ManyFragmentJpeg2000(3, 4), nullptr, nullptr},
        {"meta group length ending the group early, 20,005 levels behind it", HostileDicom::MetaGroupLengthHiding(20005),
         nullptr, "nested deeper than 32"},
        {"meta group length ending the group early, 5 levels behind it", HostileDicom::MetaGroupLengthHiding(5), nullptr,
         nullptr},
        {"meta group length taking in the data set's first elements", WithGroupLengthChanged(HostileDicom::NestedSequences(5), 60, false),
         nullptr, nullptr},
        {"meta group length taking in a sequence", WithGroupLengthChanged(HostileDicom::NestedSequences(5), 200, false),
         nullptr, "in the file meta group"},
        {"no meta group length, 40 levels", WithGroupLengthChanged(HostileDicom::NestedSequences(40), 0, true), nullptr,
         "nested deeper than 32"},
        {"no meta group length, 5 levels", WithGroupLengthChanged(HostileDicom::NestedSequences(5), 0, true), nullptr, nullptr},
        {"big endian meta group, 40 levels", BigEndianMeta(nestData(40)), nullptr, "nested deeper than 32"},
        {"big endian meta group, 5 levels", BigEndianMeta(nestData(5)), nullptr, nullptr},
        {"implicit items in an explicit set (UN), 40 levels", unNest(40), kExplicit, "nested deeper than 32"},
        {"implicit items in an explicit set (UN), 5 levels", unNest(5), kExplicit, nullptr},
        {"private element of undefined length in implicit VR, 40 levels", privateImplicit(40), kImplicit,
         "nested deeper than 32"},
        {"an item delimiter ending an item of defined length, 40 levels after it", delimiterEndsItem(40), kExplicit,
         "nested deeper than 32"},
        {"an item delimiter ending an item of defined length, 3 levels after it", delimiterEndsItem(3), kExplicit, nullptr},
        {"a sequence delimiter in a sequence of defined length", delimiterInDefinedSequence(), kExplicit,
         "sequence delimiter inside a sequence of defined length"},
        {"UT of undefined length", undefinedValue("UT", 0x0018, 0x1030), kExplicit, "neither a sequence nor pixel data"},
        {"OB of undefined length that is not Pixel Data", undefinedValue("OB", 0x0009, 0x1010), kExplicit,
         "neither a sequence nor pixel data"},
        {"a person's name of undefined length in implicit VR", implicitUndefined(0x0010, 0x0010), kImplicit,
         "neither a sequence nor pixel data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto v = c.Syntax ? DicomStructureCheck::DataSet(c.Data, c.Syntax) : DicomStructureCheck::Bytes(c.Data);
        const auto dcmtk = TestKit::LoadOnLargeStack(c.Data, c.Syntax ? DcmXfer(c.Syntax).getXfer() : EXS_Unknown);
        if (!c.Reason) {
            EXPECT_TRUE(v) << v.Reason;
            EXPECT_LE(dcmtk.Depth, DicomStructureCheck::MaxNesting);
            continue;
        }
        EXPECT_FALSE(v);
        EXPECT_NE(v.Reason.find(c.Reason), std::string::npos) << v.Reason;
        if (std::string(c.Reason).find("nested") != std::string::npos) {
            EXPECT_GT(dcmtk.Depth, DicomStructureCheck::MaxNesting);
        }
    }
}

// DCMTK sorts every element into its item by walking back from the last: elements in
// descending tag order cost it quadratic time. The check refuses an input once those walks
// would pass over more than MaxOrderSteps elements in all (n descending elements pass over
// n(n-1)/2), so that any input it passes parses in time linear in its size; ascending
// elements, however many, cost nothing.
TEST(DicomStructureCheckTest, RefusesElementsSoFarOutOfOrderThatSortingThemIsQuadratic) {
    static_assert(DicomStructureCheck::MaxOrderSteps == 4'000'000);
    auto elements = [](uint32_t count, bool descending) {
        Bytes b; // eight-byte elements in implicit VR: tag and a zero length
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t i = descending ? count - 1 - k : k;
            b.Implicit(uint16_t(0x0029 + 2 * (i >> 15)), uint16_t(0x1000 + (i & 0x7FFF)), 0);
        }
        return b.B;
    };
    auto inItem = [&](uint32_t count) {
        // The same walks inside an item of a sequence.
        Bytes b;
        b.Implicit(0x0040, 0xA730, 0xFFFFFFFF);
        b.Item();
        const auto inner = elements(count, true);
        b.B.insert(b.B.end(), inner.begin(), inner.end());
        b.ItemEnd();
        b.SequenceEnd();
        return b.B;
    };
    struct Case {
        const char* Name;
        std::vector<uint8_t> Data;
        bool Sound;
    };
    const Case cases[] = {
        {"2,000 descending (1,999,000 steps)", elements(2000, true), true},
        {"2,828 descending (3,997,378 steps)", elements(2828, true), true},
        {"2,829 descending (4,000,206 steps)", elements(2829, true), false},
        {"40,000 descending (320 KB)", elements(40000, true), false},
        {"40,000 ascending", elements(40000, false), true},
        {"3,000 descending in an item", inItem(3000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto v = DicomStructureCheck::DataSet(c.Data, UID_LittleEndianImplicitTransferSyntax);
        EXPECT_EQ(bool(v), c.Sound) << v.Reason;
        if (!c.Sound) {
            EXPECT_NE(v.Reason.find("out of tag order"), std::string::npos) << v.Reason;
        }
    }
}

// The check passes a deflated data set only when it has read it to the stream's end: a stop
// at the inflation bound, a corrupt stream or a cut one is a refusal, also where it falls at
// an element's end at the outermost level and so looks like the data set's end. The first rows
// are a gigabyte (about 1.5 MB deflated) reaching the real bound exactly, then a nest
// DCMTK would inflate and overflow its stack in, in both transfer syntaxes DCMTK inflates; the
// others reach a small bound the same way.
TEST(DicomStructureCheckTest, RefusesADeflatedDataSetItStoppedReadingBeforeItsEnd) {
    TestKit::TempDir dir;
    constexpr uint64_t kGiB = DicomStructureCheck::MaxInflatedBytes;
    constexpr uint64_t kSmall = 64 << 10;
    const std::string deflated = UID_DeflatedExplicitVRLittleEndianTransferSyntax;
    const std::string jpip = UID_JPIPReferencedDeflateTransferSyntax;
    auto cut = [](std::vector<uint8_t> b, size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    auto spoiled = [](std::vector<uint8_t> b) {
        // A block type that does not exist, in the nest's last block header region.
        b[b.size() - 20] ^= 0xFF;
        b[b.size() - 19] ^= 0xFF;
        return b;
    };
    struct Case {
        const char* Name;
        std::vector<uint8_t> File;
        uint64_t Bound;
        const char* Reason; // nullptr: sound
        bool PastBound = false;
    };
    const Case cases[] = {
        {"1 GiB, then 40,000 levels", HostileDicom::DeflatedPastTheBound(kGiB, 40000, deflated), kGiB,
         "inflates to more than 1024 MiB", true},
        {"the same in JPIP Referenced Deflate", HostileDicom::DeflatedPastTheBound(kGiB, 40000, jpip), kGiB,
         "inflates to more than 1024 MiB", true},
        {"64 KiB, then 40 levels", HostileDicom::DeflatedPastTheBound(kSmall, 40, deflated), kSmall,
         "inflates to more than 64 KiB", true},
        {"64 KiB, then one element", HostileDicom::DeflatedPastTheBound(kSmall - 12, 0, deflated), kSmall - 13,
         "inflates to more than", true},
        {"64 KiB and nothing after it", HostileDicom::DeflatedPastTheBound(kSmall, 0, deflated), kSmall, nullptr},
        {"64 KiB, then 5 levels, within a bound above it", HostileDicom::DeflatedPastTheBound(kSmall, 5, deflated),
         kSmall + 4096, nullptr},
        {"without its last block", cut(HostileDicom::DeflatedPastTheBound(kSmall, 5, deflated), 40), kSmall + 4096,
         "ends before its last block"},
        {"with a corrupt last block", spoiled(HostileDicom::DeflatedPastTheBound(kSmall, 5, deflated)), kSmall + 4096,
         "deflated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto file = HostileDicom::Write(dir.Path() / "deflated.dcm", c.File);
        // A gigabyte takes a second to inflate: read once, from the file, as the inbox reads it.
        std::vector<DicomStructureCheck::Verdict> verdicts = {DicomStructureCheck::File(file, c.Bound)};
        if (c.Bound < kGiB) verdicts.push_back(DicomStructureCheck::Bytes(c.File, c.Bound));
        for (const auto& v : verdicts) {
            if (!c.Reason) {
                EXPECT_TRUE(v) << v.Reason;
                continue;
            }
            EXPECT_FALSE(v);
            EXPECT_NE(v.Reason.find(c.Reason), std::string::npos) << v.Reason;
            EXPECT_EQ(v.PastInflatedBound, c.PastBound);
        }
        if (!c.Reason && c.Bound < kGiB) {
            DcmFileFormat back;
            EXPECT_TRUE(back.loadFile(file.c_str()).good());
        }
    }
    // The data set alone, as a peer sends it on a deflated presentation context.
    const auto v = DicomStructureCheck::DataSet(HostileDicom::DeflatedPastTheBoundDataSet(kSmall, 40), deflated, kSmall);
    EXPECT_FALSE(v);
    EXPECT_TRUE(v.PastInflatedBound);
    EXPECT_TRUE(DicomStructureCheck::DataSet(HostileDicom::DeflatedPastTheBoundDataSet(kSmall, 5), deflated, kSmall + 4096));
}
