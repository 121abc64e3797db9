// Registers N generated instances in a fresh retained repository, then queries the index
// by patient and by study. Registration should cost little more than hashing and
// writing the file (BM_HashAndWriteOnly is that floor for the same files).
#include "dicomhub/LocalDicomIndexStore.h"
#include "dicomhub/LocalDicomRepositoryService.h"
#include "platform/security/Sha256.h"

#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dctk.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using namespace TalWinRT;

namespace {

struct Workspace {
    fs::path root;
    std::vector<fs::path> files;

    explicit Workspace(int n) {
        char templ[] = "/tmp/talvane-bench-XXXXXX";
        root = mkdtemp(templ);
        setenv("TALVANE_DATA_DIR", (root / "data").c_str(), 1);
        LocalDicomIndexStore::ResetInstance();
        LocalDicomRepositoryService::ResetInstance();
        std::vector<Uint8> pixels(256 * 256);
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<Uint8>(i);
        }
        for (int i = 0; i < n; ++i) {
            DcmFileFormat ff;
            DcmDataset* ds = ff.getDataset();
            ds->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.77.1.5.1");
            ds->putAndInsertString(DCM_SOPInstanceUID, fmt::format("1.2.826.0.1.3680043.10.9.{}", i).c_str());
            ds->putAndInsertString(DCM_StudyInstanceUID, fmt::format("1.2.826.0.1.3680043.10.8.{}", i / 10).c_str());
            ds->putAndInsertString(DCM_SeriesInstanceUID, fmt::format("1.2.826.0.1.3680043.10.7.{}", i / 5).c_str());
            ds->putAndInsertString(DCM_PatientID, fmt::format("PAT{}", i / 50).c_str());
            ds->putAndInsertString(DCM_PatientName, fmt::format("DOE^P{}", i / 50).c_str());
            ds->putAndInsertString(DCM_Modality, "OP");
            ds->putAndInsertUint16(DCM_Rows, 256);
            ds->putAndInsertUint16(DCM_Columns, 256);
            ds->putAndInsertUint16(DCM_BitsAllocated, 8);
            ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size());
            const auto file = root / "src" / fmt::format("{}.dcm", i);
            fs::create_directories(file.parent_path());
            ff.saveFile(OFFilename(file.c_str()), EXS_LittleEndianExplicit);
            files.push_back(file);
        }
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_Register(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Workspace ws(n);
        state.ResumeTiming();
        for (const auto& f : ws.files) {
            if (!LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomAsync(
                    f, std::string("bench"), Platform::Runtime::Guid::Empty(), std::string("dicom-c-store"))) {
                state.SkipWithError("registration failed");
                break;
            }
        }
        state.PauseTiming();
        LocalDicomQueryCriteria byPatient;
        byPatient.PatientId = "PAT7";
        LocalDicomQueryCriteria byStudy;
        byStudy.StudyInstanceUid = "1.2.826.0.1.3680043.10.8.42";
        const int queries = 200;
        const auto t0 = std::chrono::steady_clock::now();
        for (int q = 0; q < queries; ++q) {
            benchmark::DoNotOptimize(LocalDicomIndexStore::Instance()->QueryInstancesAsync(byPatient));
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int q = 0; q < queries; ++q) {
            benchmark::DoNotOptimize(LocalDicomIndexStore::Instance()->QueryInstancesAsync(byStudy));
        }
        const auto t2 = std::chrono::steady_clock::now();
        state.counters["patient_query_us"] =
            std::chrono::duration<double, std::micro>(t1 - t0).count() / queries;
        state.counters["study_query_us"] = std::chrono::duration<double, std::micro>(t2 - t1).count() / queries;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Register)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The floor: read each file, hash it and write it durably to a second place.
void BM_HashAndWriteOnly(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Workspace ws(n);
        fs::create_directories(ws.root / "copy");
        state.ResumeTiming();
        for (const auto& f : ws.files) {
            std::ifstream in(f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            const std::string bytes = ss.str();
            benchmark::DoNotOptimize(Platform::Security::Sha256::HashHex(bytes));
            const auto out = ws.root / "copy" / f.filename();
            FILE* fp = fopen(out.c_str(), "wb");
            fwrite(bytes.data(), 1, bytes.size(), fp);
            fflush(fp);
            fdatasync(fileno(fp));
            fclose(fp);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HashAndWriteOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
