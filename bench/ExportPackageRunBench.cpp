// A DICOM export package run beside the least the same work can cost.
//
// 2,000 cloud images of 20 patients (JPEG photographs that become Secondary Capture
// wrappers and DICOM originals passed through), listed by FakeCloud on loopback and served
// by a fake blob store, are materialised once so the cache holds them. Then a new package of
// all of them runs beside the floor: the same listing, materialisation and a copy of each
// file synced to disk, without manifest, ledger, checkpoint or DICOMDIR. A resume of that
// package, which reuses every entry, runs beside hashing its 2,000 files. Goals (time to the
// floor's): 1.2 for the new package and 1.0 for the resume. COUNT changes the number of
// images.
#include "FloorRatio.h"

#include "appcore/App.h"
#include "cloud/api/ApiService.h"
#include "dicomhub/export/DicomExportBridge.h"
#include "dicomhub/export/ExportService.h"
#include "dicomhub/services/DicomExportBridgeRegistration.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "fakes/FakeBlobStore.h"
#include "fakes/FakeCloud.h"
#include "model/Img.h"
#include "model/Patient.h"
#include "platform/net/NetworkInformation.h"
#include "platform/security/Sha256.h"
#include "platform/storage/ApplicationData.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QBuffer>
#include <QImage>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Dicomhub::Export;
using Json = nlohmann::ordered_json;
using TalWinRT::App;

namespace {

int ImageCount() {
    const char* count = std::getenv("COUNT");
    return count ? std::max(1, std::atoi(count)) : 2000;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Workspace {
    TestKit::ScopedDataRoot dataRoot;
    TestKit::FakeCloud cloud;
    TestKit::FakeBlobStore store;
    TestKit::TempDir scratch;
    ExportService::PatientList patients;
    fs::path lastPackage;
    int runs = 0;

    Workspace() {
        const fs::path inbox = Platform::Storage::ApplicationData::LocalFolderPath() / "corlane-imaging" / "imginbox";
        fs::create_directories(inbox);
        App::aImgInboxFolder = inbox;
        App::aApiUrl = cloud.BaseUrl();
        cloud.SetAccessToken(std::string("bench-token"));
        App::aApiToken = std::string("bench-token");
        App::aAuth0User = TalWinRT::Auth0User{"id-token", Json{{"tenantid", "7"}}};
        App::aLocationId = cloud.DefaultLocationId();
        App::aTenantId = cloud.TenantId();
        Platform::Net::NetworkInformation::SetConnectivityOverride(Platform::Net::NetworkConnectivityLevel::InternetAccess);
        TalWinRT::DicomConfigService::SetCloudQueryRetrieveMaterializationEnabled(true);
        TalWinRT::DicomExportBridgeRegistration::Register();

        QImage picture(320, 240, QImage::Format_RGB32);
        picture.fill(0xFF336699u);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "jpeg", 90);
        const std::string jpeg(bytes.constData(), bytes.size());

        const int count = ImageCount();
        for (int p = 0; p < 20; ++p) {
            auto patient = std::make_shared<TalWinRT::Patient>();
            patient->id = cloud.AddPatient(Json{{"lastname", "Bench" + std::to_string(p)}, {"firstname", "Pat"},
                                                {"emrid", "EMR" + std::to_string(p)}, {"dob", 946684800000}, {"gender", true}})["id"];
            patient->Lastname = "Bench" + std::to_string(p);
            patient->Firstname = "Pat";
            patient->EMRId = "EMR" + std::to_string(p);
            patient->DOB = 946684800000;
            patient->Gender = true;
            patients.push_back(patient);
        }
        for (int i = 0; i < count; ++i) {
            const auto& patient = patients[i % patients.size()];
            Json image{{"PatientId", patient->id}, {"CaptureDate", 1700000000000}, {"modalityname", "OCT"}};
            if (i % 5 == 4) {
                const std::string sop = "1.2.826.0.1.3680043.10.9." + std::to_string(i);
                const std::string name = "o" + std::to_string(i) + ".dcm";
                store.PutBlob("/images/" + name, Original(sop));
                image["FileType"] = "DCM";
                image["HdImgUrl"] = store.ReadUrl("/images/" + name);
                const std::string id = cloud.AddImage(image)["Id"];
                cloud.SetDicomTags(id, Json::array({Tag("(0020,000D)", "1.2.826.0.1.3680043.10.9"),
                                                    Tag("(0020,000E)", "1.2.826.0.1.3680043.10.9.1"),
                                                    Tag("(0008,0018)", sop)}));
            } else {
                const std::string name = "j" + std::to_string(i) + ".jpg";
                store.PutBlob("/images/" + name, jpeg);
                image["FileType"] = "JPG";
                image["HdImgUrl"] = store.ReadUrl("/images/" + name);
                cloud.AddImage(image);
            }
        }
        // Everything cached: the image files and their wrappers.
        Floor();
    }

    static Json Tag(const std::string& id, const std::string& value) { return Json{{"tagid", id}, {"value", value}}; }

    std::string Original(const std::string& sop) {
        DcmFileFormat file;
        DcmDataset* ds = file.getDataset();
        ds->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.77.1.5.1");
        ds->putAndInsertString(DCM_SOPInstanceUID, sop.c_str());
        ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.9");
        ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.10.9.1");
        std::vector<Uint8> pixels(64 * 1024, 7);
        ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size());
        const fs::path path = scratch.Path() / "original.dcm";
        file.saveFile(OFFilename(path.c_str()), EXS_LittleEndianExplicit);
        return ReadText(path);
    }

    // Listing, materialisation and a durable copy of each file; nothing else.
    void Floor() {
        const fs::path out = scratch.Path() / ("floor-" + std::to_string(++runs));
        fs::create_directories(out);
        const auto bridge = IDicomExportBridge::Current();
        int n = 0;
        for (const auto& patient : patients) {
            for (const auto& img : ExportService::GetImgsForDicomExportByPatientId(patient->Id())) {
                const auto made = bridge->MaterializeImageForDirectoryExportAsync(patient, img);
                if (!made.Succeeded()) continue;
                const fs::path copy = out / std::to_string(++n);
                fs::copy_file(*made.Instance->FilePath, copy);
                const int fd = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0) {
                    ::fsync(fd);
                    ::close(fd);
                }
            }
        }
        // Left for the end, with every other output of the run: on a file system without a
        // journal, ext4 passes over inodes freed in the last dirty-expire interval on every
        // creation, so removing each output in its own loop would charge whichever
        // benchmark runs later for the files the earlier one removed.
    }

    ExportResultPtr Package() {
        // Earlier packages stay until the end, as the floor's copies do.
        const fs::path destination = scratch.Path() / ("run-" + std::to_string(++runs));
        fs::create_directories(destination);
        auto result = ExportService::ExportPatientsAsDicomPackageCore({}, patients, std::nullopt, false, false, false, false,
                                                                      StorageFolder(destination), std::nullopt,
                                                                      std::nullopt, std::nullopt, 0);
        lastPackage = result->BatchFolderPath.value_or("");
        return result;
    }

    ExportResultPtr Resume() {
        return ExportService::ExportPatientsAsDicomPackageCore({}, patients, std::nullopt, false, false, false, true,
                                                               StorageFolder(lastPackage), std::nullopt, std::nullopt,
                                                               std::nullopt, 0);
    }

    void HashPackageFiles() {
        for (const auto& f : fs::recursive_directory_iterator(lastPackage / "DICOM"))
            if (f.is_regular_file()) benchmark::DoNotOptimize(Platform::Security::Sha256::HashFileHex(f.path()));
    }
};

Workspace& Space() {
    static Workspace w;
    return w;
}

void BM_Floor_NewPackage(benchmark::State& state) {
    auto& w = Space();
    for (auto _ : state) w.Floor();
}

void BM_NewPackage(benchmark::State& state) {
    auto& w = Space();
    for (auto _ : state) {
        const auto result = w.Package();
        if (result->ExportedDicomCount != ImageCount()) state.SkipWithError("not every image was exported");
    }
}

void BM_Floor_ResumeReusingAll(benchmark::State& state) {
    auto& w = Space();
    if (w.lastPackage.empty()) w.Package();
    for (auto _ : state) w.HashPackageFiles();
}

void BM_ResumeReusingAll(benchmark::State& state) {
    auto& w = Space();
    if (w.lastPackage.empty()) w.Package();
    for (auto _ : state) {
        const auto result = w.Resume();
        if (result->ReusedDicomCount != ImageCount()) state.SkipWithError("not every entry was reused");
    }
}

BENCHMARK(BM_Floor_NewPackage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NewPackage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Floor_ResumeReusingAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ResumeReusingAll)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return BenchFloorRatio::Main(argc, argv, {{"NewPackage", 1.2}, {"ResumeReusingAll", 1.0}});
}
