// The export package's own files beside the least the same work can cost.
//
// A flush of a 10,000-entry manifest and its checkpoint runs beside writing the same bytes
// through the same atomic replace (the floor); the DICOMDIR of 2,000 package files beside
// DCMTK's dcmmkdir over the same files in the same run. The table after Google Benchmark's
// output gives each ratio; the goals are 2 for the flush and 1.5 for the DICOMDIR.
#include "FloorRatio.h"

#include "dicomhub/export/ExportService.h"
#include "platform/storage/AtomicFile.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Dicomhub::Export;

namespace {

// Holds the inputs of all four benchmarks. The flush manifest has 10,000 entries that exist only
// in memory, while the 2,000 entries of the directory manifest have real files under the package
// folder. The flush and its floor write to separate folders, so neither replaces the other's
// files.
struct Workspace {
    fs::path root, flushFolder, floorFolder, package;
    ManifestPtr flushManifest, dirManifest;
    std::string manifestText, checkpointText;

    Workspace() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/talvane-bench-export-XXXXXX";
        root = mkdtemp(templ);
        flushFolder = root / "flush";
        floorFolder = root / "floor";
        package = root / "package";
        for (const auto& f : {flushFolder, floorFolder, package / "DICOM"}) fs::create_directories(f);

        flushManifest = ExportService::CreateNewManifest("vde-bench", Platform::Runtime::DateTimeOffset::Now(), true, false,
                                                         false, std::vector<std::string>{"OCT"});
        for (int i = 0; i < 10000; ++i) flushManifest->Entries->push_back(Entry(i));
        auto run = std::make_shared<VirtualDicomDirectoryRunSummary>();
        run->RunId = "run-bench";
        flushManifest->RunHistory->push_back(run);
        // One flush runs before the texts are made. The measured flushes then replace existing
        // files, and anything the flush changes in the manifest is already in the bytes the floor
        // writes.
        ExportService::FlushPackageStateAsync(StorageFolder(flushFolder), flushManifest.get());
        manifestText = PackageJson::Write(RecordJson::ToJson(*flushManifest), true);
        auto checkpoint = ExportService::BuildCheckpoint(*flushManifest);
        checkpointText = PackageJson::Write(RecordJson::ToJson(checkpoint), true);

        dirManifest = ExportService::CreateNewManifest("vde-bench", Platform::Runtime::DateTimeOffset::Now(), false, false,
                                                       false, std::nullopt);
        for (int i = 0; i < 2000; ++i) {
            auto e = Entry(i);
            // The path comes from the entry and the UID from the same i, so manifest and disk
            // agree on both.
            WriteDicomFile(package / *e->Dicom->RelativePath, i);
            dirManifest->Entries->push_back(e);
        }
    }
    // The workspace is a function static, so this runs at normal process exit, after the ratio
    // table is printed.
    ~Workspace() { fs::remove_all(root); }

    // Builds an entry from i alone, with 20 consecutive images to a patient. For i = 25 the
    // patient number is 1, the UID is 2.25.100000025 and the path is DICOM/P0000002/I0000026.
    static ManifestEntryPtr Entry(int i) {
        auto e = std::make_shared<VirtualDicomDirectoryManifestEntry>();
        const std::string sop = fmt::format("2.25.{}", 100000000 + i);
        e->Status = "exported";
        e->Disposition = "exported";
        e->LedgerStatus = "recorded-in-manifest";
        e->EntryKey = "sop:" + sop;
        e->ImageId = fmt::format("00000000-0000-4000-8000-{:012}", i);
        e->PatientId = fmt::format("10000000-0000-4000-8000-{:012}", i / 20);
        e->PatientName = fmt::format("PATIENT{}^BENCH", i / 20);
        e->ExpectedSopInstanceUid = sop;
        e->SourceModalityName = "OCT";
        e->VirtualIdentityStatus = "GeneratedBitmapCandidate";
        VirtualDicomDirectoryDicomEntry d;
        d.RelativePath = fmt::format("DICOM/P{:07}/I{:07}", i / 20 + 1, i + 1);
        // The same path as above, but with the backslash that DICOM puts between file ID
        // components. A letter and seven digits make eight characters, the most a component may
        // have.
        d.DicomDirReferencedFileId = fmt::format("DICOM\\P{:07}\\I{:07}", i / 20 + 1, i + 1);
        d.FileLength = 4096;
        d.FileSha256 = std::string(64, 'A');
        d.MaterializationType = "virtual-generated-dicom";
        d.SopInstanceUid = sop;
        d.SopClassUid = UID_SecondaryCaptureImageStorage;
        d.TransferSyntaxUid = UID_LittleEndianExplicitTransferSyntax;
        d.SourceAccessTier = "unknown";
        d.SourceBytesRead = 2048;
        e->Dicom = std::move(d);
        return e;
    }

    // Writes a small image whose SOP Instance UID and folder match Entry(i). The patient folder is
    // created on demand, and creating it again for the next image does no harm.
    static void WriteDicomFile(const fs::path& path, int i) {
        fs::create_directories(path.parent_path());
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
        ds->putAndInsertString(DCM_SOPInstanceUID, fmt::format("2.25.{}", 100000000 + i).c_str());
        // Dividing by 20 gives each patient one study with one series, so 2,000 files make 100 of
        // each; i = 25 falls in 2.25.200000001 and 2.25.300000001.
        ds->putAndInsertString(DCM_StudyInstanceUID, fmt::format("2.25.{}", 200000000 + i / 20).c_str());
        ds->putAndInsertString(DCM_SeriesInstanceUID, fmt::format("2.25.{}", 300000000 + i / 20).c_str());
        ds->putAndInsertString(DCM_PatientID, fmt::format("P{}", i / 20).c_str());
        ds->putAndInsertString(DCM_PatientName, fmt::format("PATIENT{}^BENCH", i / 20).c_str());
        // The date, time and ID of the study, the modality and the series and instance numbers are
        // keys of the DICOMDIR records, so each file supplies them.
        ds->putAndInsertString(DCM_StudyDate, "20260101");
        ds->putAndInsertString(DCM_StudyTime, "120000");
        ds->putAndInsertString(DCM_StudyID, "1");
        ds->putAndInsertString(DCM_Modality, "OT");
        ds->putAndInsertString(DCM_SeriesNumber, "1");
        ds->putAndInsertString(DCM_InstanceNumber, std::to_string(i + 1).c_str());
        ds->putAndInsertString(DCM_ConversionType, "WSD");
        ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        // Rows times columns at one byte per pixel must equal the 64 bytes of the pixel buffer
        // below; change them together. The high bit is one less than the bits stored.
        ds->putAndInsertUint16(DCM_Rows, 8);
        ds->putAndInsertUint16(DCM_Columns, 8);
        ds->putAndInsertUint16(DCM_BitsAllocated, 8);
        ds->putAndInsertUint16(DCM_BitsStored, 8);
        ds->putAndInsertUint16(DCM_HighBit, 7);
        ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
        // The cast keeps the low byte, so i = 300 fills the image with 44.
        std::vector<Uint8> pixels(64, static_cast<Uint8>(i));
        ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size());
        file.saveFile(OFFilename(path.c_str()), EXS_LittleEndianExplicit);
    }
};

// Built on the first call, which each benchmark makes before its timed loop, so the set-up is not
// measured.
Workspace& Space() {
    static Workspace w;
    return w;
}

void BM_Floor_Flush10000(benchmark::State& state) {
    auto& w = Space();
    const StorageFolder folder(w.floorFolder);
    for (auto _ : state) {
        Platform::Storage::AtomicFile::WriteAllInFolder(folder, "manifest.json", w.manifestText);
        Platform::Storage::AtomicFile::WriteAllInFolder(folder, "checkpoint.json", w.checkpointText);
    }
}

void BM_Flush10000(benchmark::State& state) {
    auto& w = Space();
    const StorageFolder folder(w.flushFolder);
    for (auto _ : state) ExportService::FlushPackageStateAsync(folder, w.flushManifest.get());
}

void BM_Floor_DicomDir2000(benchmark::State& state) {
    auto& w = Space();
    // The command changes into the package so that file IDs are relative to it, and the output has
    // its own name so that the service's DICOMDIR is not overwritten.
    const std::string command = "cd '" + w.package.string() + "' && dcmmkdir -q +I -Pgp +r +D DICOMDIR-dcmtk +id . DICOM";
    for (auto _ : state) {
        // Each pass starts without an earlier result; removing a file that is not there is no
        // error.
        fs::remove(w.package / "DICOMDIR-dcmtk");
        // A dcmmkdir that is not installed also ends here, since the shell then returns a non-zero
        // status.
        if (std::system(command.c_str()) != 0) state.SkipWithError("dcmmkdir failed");
    }
}

void BM_DicomDir2000(benchmark::State& state) {
    auto& w = Space();
    const StorageFolder folder(w.package);
    for (auto _ : state) {
        // Built every time: a DICOMDIR of unchanged inputs would be kept instead.
        w.dirManifest->DicomDirInputDigest.reset();
        ExportService::TryWriteDicomDirAsync(folder, w.dirManifest.get());
        // The outcome is read from the manifest, so a run that did not generate the DICOMDIR is
        // not reported as a time.
        if (w.dirManifest->DicomDirStatus != "generated") state.SkipWithError("DICOMDIR not generated");
    }
}

// The fixed iteration count adds a suffix after a slash to the reported name; RatioReporter cuts
// the name there before it looks for the pair.
BENCHMARK(BM_Floor_Flush10000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Flush10000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Floor_DicomDir2000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DicomDir2000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // Each name must match a BM_ and a BM_Floor_ function above, or its row is left out of the
    // table. A missed goal shows only in the table and does not change the exit code.
    return BenchFloorRatio::Main(argc, argv, {{"Flush10000", 2.0}, {"DicomDir2000", 1.5}});
}
