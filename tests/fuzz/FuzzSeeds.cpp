// Writes the seed corpus of the fuzz entry points into a folder per entry point:
//   talvane-fuzz-seeds OUTPUT_FOLDER SOURCE_FOLDER
// Generated rather than kept in the tree: the hostile objects are large and a few lines
// make them. Among them: DICOM files of 8,000 nested sequences, of Pixel Data nesting 20,000
// levels and of 20,005 levels behind a meta group length that ends the group early, a
// 40,000-deep XML and a JPEG 2000 object of many fragments.
#include "support/HostileDicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using TestKit::HostileDicom;

namespace {

void Write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}
void Write(const fs::path& file, const std::vector<uint8_t>& bytes) { Write(file, std::string(bytes.begin(), bytes.end())); }

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A small sound object with a sequence and pixels, in the given encoding.
void WriteSoundDicom(const fs::path& file, E_TransferSyntax xfer) {
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.10.98.1");
    ds->putAndInsertString(DCM_PatientName, "SEED^SOUND");
    ds->putAndInsertString(DCM_PatientID, "SEED-1");
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.98.2");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.10.98.3");
    ds->putAndInsertString(DCM_Modality, "OP");
    DcmItem* item = nullptr;
    ds->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
    if (item) item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.826.0.1.3680043.10.98.4");
    ds->putAndInsertUint16(DCM_Rows, 4);
    ds->putAndInsertUint16(DCM_Columns, 4);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    const Uint8 pixels[16] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240};
    ds->putAndInsertUint8Array(DCM_PixelData, pixels, sizeof pixels);
    fs::create_directories(file.parent_path());
    ff.saveFile(file.c_str(), xfer);
}

// The sound explicit file with its meta group length changed by `delta` bytes (short or
// long), or without the group length element at all.
std::string WithMetaGroupLength(const std::string& file, int delta, bool drop) {
    const std::string tag("\x02\x00\x00\x00UL\x04\x00", 8);
    const size_t at = file.find(tag, 128);
    if (at == std::string::npos) return file;
    if (drop) return file.substr(0, at) + file.substr(at + 12);
    std::string out = file;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t(uint8_t(out[at + 8 + size_t(i)])) << (8 * i);
    length = static_cast<uint32_t>(int64_t(length) + delta);
    for (int i = 0; i < 4; ++i) out[at + 8 + size_t(i)] = char(length >> (8 * i));
    return out;
}

// A small file whose meta group is in explicit VR big endian (DCMTK reads one, when its
// first tag reads as group 0002 in that byte order) and whose data set is explicit little.
std::vector<uint8_t> BigEndianMeta() {
    std::vector<uint8_t> out(128, 0);
    out.insert(out.end(), {'D', 'I', 'C', 'M'});
    auto element = [&](uint16_t group, uint16_t element, const char* vr, std::string value, bool big) {
        if (value.size() % 2) value.push_back('\0');
        auto u16 = [&](uint16_t v) {
            if (big) out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
            else out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
        };
        u16(group);
        u16(element);
        out.insert(out.end(), {uint8_t(vr[0]), uint8_t(vr[1])});
        u16(static_cast<uint16_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    };
    element(0x0002, 0x0000, "UL", std::string("\0\0\0\x1C", 4), true);
    element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1", true);
    element(0x0008, 0x0060, "CS", "OT", false);
    element(0x0010, 0x0010, "PN", "SEED^BIG^META", false);
    return out;
}

// An implicit VR data set of `count` eight-byte elements (tag and zero length) in descending
// tag order, which DCMTK sorts back one walk at a time.
std::vector<uint8_t> DescendingElements(uint32_t count) {
    std::vector<uint8_t> out;
    for (uint32_t i = count; i-- > 0;) {
        const uint16_t element = static_cast<uint16_t>(0x1000 + i);
        out.insert(out.end(), {0x29, 0x00, uint8_t(element), uint8_t(element >> 8), 0, 0, 0, 0});
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: talvane-fuzz-seeds OUTPUT_FOLDER SOURCE_FOLDER\n";
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path source = argv[2];
    fs::remove_all(out);

    // DICOM: the structure check and the reader.
    for (const char* target : {"dicom_structure", "dicom_reader"}) {
        const fs::path d = out / target;
        Write(d / "nested-8000.dcm", HostileDicom::NestedSequences(8000));
        Write(d / "nested-20.dcm", HostileDicom::NestedSequences(20));
        Write(d / "many-fragment-j2k.dcm", HostileDicom::ManyFragmentJpeg2000(200, 10));
        WriteSoundDicom(d / "sound-explicit.dcm", EXS_LittleEndianExplicit);
        WriteSoundDicom(d / "sound-implicit.dcm", EXS_LittleEndianImplicit);
        WriteSoundDicom(d / "sound-big.dcm", EXS_BigEndianExplicit);
        WriteSoundDicom(d / "sound-deflated.dcm", EXS_DeflatedLittleEndianExplicit);
        // Pixel Data read as a sequence (SQ), as implicit VR items (UN and an unknown VR) and
        // as fragments (the many-fragment file above): the hostile depth and a shallow one
        // that mutations push on.
        Write(d / "pixel-sq-20000.dcm", HostileDicom::PixelDataNest(20000, "SQ"));
        Write(d / "pixel-un-20000.dcm", HostileDicom::PixelDataNest(20000, "UN"));
        Write(d / "pixel-sq-4.dcm", HostileDicom::PixelDataNest(4, "SQ"));
        Write(d / "pixel-un-4.dcm", HostileDicom::PixelDataNest(4, "UN"));
        Write(d / "pixel-zz-4.dcm", HostileDicom::PixelDataNest(4, "ZZ"));
        // Meta groups that end where their group length says, before or after the group's
        // last element, or where group 0002 ends when they have none; one in big endian.
        Write(d / "meta-hiding-20005.dcm", HostileDicom::MetaGroupLengthHiding(20005));
        Write(d / "meta-hiding-4.dcm", HostileDicom::MetaGroupLengthHiding(4));
        const std::string sound = Read(d / "sound-explicit.dcm");
        Write(d / "meta-short.dcm", WithMetaGroupLength(sound, -26, false));
        Write(d / "meta-long.dcm", WithMetaGroupLength(sound, 40, false));
        Write(d / "meta-missing.dcm", WithMetaGroupLength(sound, 0, true));
        Write(d / "meta-big-endian.dcm", BigEndianMeta());
        // Transfer syntax elements that DCMTK reads otherwise than a plain trimming of their
        // value does, each over a data set whose 40 nested sequences show in only one of the
        // two syntaxes; the mutator changes the element further.
        const std::string deflated = UID_DeflatedExplicitVRLittleEndianTransferSyntax;
        const struct {
            const char* Name;
            std::vector<HostileDicom::SyntaxElement> Syntax;
            bool Deflated;
        } syntaxes[] = {
            {"syntax-tab", {{"UI", deflated + "\t"}}, true},
            {"syntax-inner-space", {{"UI", "1.2.840.10008.1.2.1 .99"}}, true},
            {"syntax-cr-lf-nul", {{"UI", "\t" + deflated + "\r\n" + std::string(2, '\0')}}, true},
            {"syntax-over-256", {{"UI", deflated + std::string(300, ' ')}}, true},
            {"syntax-name", {{"UI", "Little Endian Implicit"}}, false},
            {"syntax-lo-leading-space", {{"LO", " 1.2.840.10008.1.2"}}, false},
            {"syntax-lo-trailing-space", {{"LO", "1.2.840.10008.1.2 "}}, false},
            {"syntax-unknown-uid", {{"UI", deflated + ".9"}}, true},
            {"syntax-second-copy", {{"UI", UID_LittleEndianImplicitTransferSyntax}, {"UI", deflated}}, true},
        };
        for (const auto& s : syntaxes)
            Write(d / (std::string(s.Name) + ".dcm"), HostileDicom::SyntaxHiding(s.Syntax, s.Deflated, 40));
        // The same for a nest that shows only in implicit VR, under a syntax UI naming implicit
        // VR that only DCMTK's reading of the value finds.
        const std::string implicitUid = UID_LittleEndianImplicitTransferSyntax;
        const struct {
            const char* Name;
            std::string Value;
        } implicitSyntaxes[] = {
            {"implicit-syntax-tab", implicitUid + "\t"},
            {"implicit-syntax-inner-space", "1.2.840.10008 .1.2"},
            {"implicit-syntax-cr-lf", "\t" + implicitUid + "\r\n"},
            {"implicit-syntax-over-256", implicitUid + std::string(300, ' ')},
        };
        for (const auto& s : implicitSyntaxes)
            Write(d / (std::string(s.Name) + ".dcm"), HostileDicom::ImplicitSyntaxHiding({{"UI", s.Value}}, 40));
        // Deflated data sets that reach the fuzz entry point's inflation bound at an element's
        // end: nothing after it, 40 levels after it, and one element after it.
        Write(d / "deflated-at-bound.dcm", HostileDicom::DeflatedPastTheBound(64 << 10, 0));
        Write(d / "deflated-at-bound-then-40.dcm", HostileDicom::DeflatedPastTheBound(64 << 10, 40));
        Write(d / "deflated-below-bound-then-3.dcm", HostileDicom::DeflatedPastTheBound((64 << 10) - 200, 3));
        Write(d / "jpip-deflated-at-bound-then-40.dcm",
              HostileDicom::DeflatedPastTheBound(64 << 10, 40, UID_JPIPReferencedDeflateTransferSyntax));
    }
    Write(out / "dicom_structure" / "nested-8000-dataset.bin", HostileDicom::NestedSequencesDataSet(8000));
    Write(out / "dicom_structure" / "descending-2000-dataset.bin", DescendingElements(2000));
    Write(out / "dicom_structure" / "deflated-at-bound-then-40-dataset.bin",
          HostileDicom::DeflatedPastTheBoundDataSet(64 << 10, 40));

    // DIMSE command sets, each after the byte that picks its fragments.
    const auto command = [](uint8_t cut, std::vector<uint8_t> bytes) {
        bytes.insert(bytes.begin(), cut);
        return bytes;
    };
    Write(out / "command_set" / "echo.bin", command(0, HostileDicom::EchoCommand()));
    Write(out / "command_set" / "find-pending.bin", command(3, HostileDicom::FindResponseCommand(7, 0xFF00)));
    Write(out / "command_set" / "nested-10.bin", command(1, HostileDicom::EchoCommand(10)));
    Write(out / "command_set" / "nested-100.bin", command(60, HostileDicom::EchoCommand(100)));

    // XML: the pull reader and the sidecars.
    std::string deep;
    deep.reserve(40000 * 7 + 64);
    deep += "<?xml version=\"1.0\"?>";
    for (int i = 0; i < 40000; ++i) deep += "<a>";
    deep += "<b>x</b>";
    for (int i = 0; i < 40000; ++i) deep += "</a>";
    const std::string iseries =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Export><Patient><PatientName>DOE^JANE</PatientName>"
        "<PatientID>4711</PatientID><BirthDate>19500101</BirthDate><Sex>F</Sex></Patient>"
        "<Study><Date>20240101</Date><Eye>OD</Eye></Study></Export>";
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a><b>M\xfcller</b><a><b>x</b></a></a>";
    for (const char* target : {"xml_pull_reader", "sidecars"}) {
        Write(out / target / "deep-40000.xml", deep);
        Write(out / target / "export.xml", iseries);
        Write(out / target / "latin1.xml", latin1);
    }
    Write(out / "sidecars" / "canon.imageinfo",
          std::string("[Info]\r\nfatime=2024/01/01 12:00:00\r\ncapturedate=2024/01/01\r\nmode=color\r\n"));

    // Print files: the analysers' report layout.
    Write(out / "print_file" / "report.prn",
          std::string("Name: DOE, JANE\r\nID: 4711\r\nDOB: 01/01/1950\r\nGender: Female\r\nEye: OD\r\n"
                      "Date: 01/01/2024 12:00\r\n\x1b%-12345X@PJL\r\n"));

    // File names of the conventions.
    for (const char* name : {"DOE_JANE_19500101_M_OD_20240101_1200_1_-optopol-_.pdf", "X_-ISERIES-_.PDF",
                             "DOE_JANE_Q_4711_19800517_F_MAC_20210517103215_OD_-cirrus-_.jpg",
                             "Z_-CANON-_.JPG", "HFA_DOE_JANE_19500101_OD_20240101.pdf", "IMG0001.dcm"})
        Write(out / "file_names" / (std::string(name) + ".name"), std::string(name));

    // JPEG 2000: a code stream made by OpenJPEG's own encoder, after the four layout bytes.
    {
        const fs::path tmp = out / "tmp";
        fs::create_directories(tmp);
        std::string pgm = "P5\n8 8\n255\n";
        for (int i = 0; i < 64; ++i) pgm.push_back(char(i * 4));
        Write(tmp / "gray.pgm", pgm);
        const std::string cmd = "opj_compress -i '" + (tmp / "gray.pgm").string() + "' -o '" +
                                (tmp / "gray.j2k").string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) {
            Write(out / "jpeg2000" / "gray-8x8.bin", std::string("\x07\x07\x00\x00", 4) + Read(tmp / "gray.j2k"));
        }
        Write(out / "jpeg2000" / "soc-siz.bin", std::string("\x07\x07\x00\x00\xff\x4f\xff\x51\x00\x29", 10));
        fs::remove_all(tmp);
    }

    // The deployment file: the example of every key.
    Write(out / "deployment_file" / "example.json", Read(source / "config" / "deployment.example.json"));
    Write(out / "deployment_file" / "deep.json", std::string(20000, '[') + std::string(20000, ']'));
    return 0;
}
