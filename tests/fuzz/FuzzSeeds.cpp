// Writes the seed corpus of the fuzz entry points into a folder per entry point:
//   talvane-fuzz-seeds OUTPUT_FOLDER SOURCE_FOLDER
// Generated rather than kept in the tree: the hostile objects are large and a few lines
// make them. Among them: a DICOM file of 8,000 nested sequences, a 40,000-deep XML and a
// JPEG 2000 object of many fragments.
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
    }
    Write(out / "dicom_structure" / "nested-8000-dataset.bin", HostileDicom::NestedSequencesDataSet(8000));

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
