// Runs the DICOM listener with the modality worklist for bench/dicom-worklist.sh: fills the
// worklist cache of the data folder named by TALVANE_DATA_DIR with generated items (as a
// fresh successful sync of the default preset would leave it), writes the same items as
// ".wl" files into the folder given for the peers, prints "ready <port>" once listening
// and stops when standard input closes.
#include "appcore/App.h"
#include "cloud/settings/ConfigService.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/services/LocalDicomModalityWorklistService.h"
#include "dicomhub/services/LocalDicomModalityWorklistStore.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/runtime/DateTimeOffset.h"
#include "platform/runtime/Formats.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Reports an idle worker and accepts every request without acting on it, so the host needs no real
// capture pipeline. The string passed by reference is left as the caller set it.
class AcceptingCapture final : public TalWinRT::IDicomReceiveCapturePipeline {
public:
    bool IsWorkerWorking() override { return false; }
    bool TryQueueWorkingFolderProcessFromDicomReceive(const std::string&, const std::string&, const std::string&,
                                                      const std::optional<std::string>&, std::string&) override {
        return true;
    }
};

} // namespace

// Settings, cache and ".wl" files are all in place before the listener starts, so a client that
// waits for the ready line meets the full worklist. A port or count that is not a number makes
// std::stoi throw, which ends the process before anything is written.
int main(int argc, char** argv) {
    using namespace TalWinRT;
    const int32_t port = argc > 1 ? std::stoi(argv[1]) : 11112;
    const std::filesystem::path wlFolder = argc > 2 ? argv[2] : "worklist-files";
    const int count = argc > 3 ? std::stoi(argv[3]) : 100;

    auto& settings = Platform::Storage::ApplicationData::LocalSettings();
    // Start() takes no arguments, so the port and AE title are stored in the settings before it is
    // called.
    settings.Insert(DicomConfigService::DICOM_PORT_TOKEN, Platform::Storage::ApplicationDataContainer::Value(port));
    settings.Insert(DicomConfigService::DICOM_AETITLE_TOKEN, "STORESCP");
    const auto inbox = Platform::Storage::ApplicationData::LocalFolderPath() / "inbox";
    std::filesystem::create_directories(inbox);
    Platform::Storage::FutureAccessList::Instance().AddOrReplace(ConfigService::kInboxRootToken,
                                                                 Platform::Storage::StorageFolder(inbox));

    // The same location is repeated in each entry and in the ReplaceEntriesAsync call; change all
    // three together.
    App::aLocationId = std::string("bench-location");
    std::vector<LocalDicomModalityWorklistEntry> entries;
    // Every field depends on i alone, so runs with the same count generate the same items. A count
    // of zero or less gives an empty worklist.
    for (int i = 0; i < count; ++i) {
        LocalDicomModalityWorklistEntry e;
        // Counting from i + 1 keeps the id from being all zeros; i = 15 ends in "10", as the
        // number is hexadecimal.
        const std::string id = fmt::format("{:032x}", i + 1);
        e.WorklistItemId = "corlane-patient-today:" + id;
        e.LocationId = "bench-location";
        e.SourceItemId = id;
        // Four digits is a minimum width, so ids stay distinct beyond 9999.
        e.PatientId = fmt::format("EMR-{:04}", i);
        e.PatientName = fmt::format("{}^PATIENT{:03}", i % 2 ? "ROE" : "DOE", i);
        e.PatientBirthDate = "19800131";
        e.PatientSex = i % 2 ? "F" : "M";
        e.AccessionNumber = *e.PatientId;
        e.RequestedProcedureId = LocalDicomModalityWorklistService::BuildWorklistIdentifier("RP", id);
        e.RequestedProcedureDescription = "OCT recent patient";
        e.ScheduledProcedureStepId = LocalDicomModalityWorklistService::BuildWorklistIdentifier("SPS", id);
        e.ScheduledProcedureStepDescription = "OCT acquisition";
        e.ScheduledStationName = "BENCH";
        e.Modality = "OPT";
        e.ScheduledStartUtc = "2025-03-10T08:00:00.0000000+00:00";
        // Dates rotate through the 10th to the 13th: i = 5 gives 20250311.
        e.ScheduledStartDate = fmt::format("202503{:02}", 10 + i % 4);
        // Four consecutive items share an hour between 08 and 17, and the minutes move by seven: i
        // = 5 gives 093500 and i = 40 gives 084000.
        e.ScheduledStartTime = fmt::format("{:02}{:02}00", 8 + (i / 4) % 10, (i * 7) % 60);
        e.SourceKind = "corlane-patient-today";
        entries.push_back(e);
    }
    const std::string now =
        Platform::Runtime::Formats::RoundTrip(Platform::Runtime::DateTimeOffset::UtcNow().ToUniversalTime());
    const auto preset = DicomConfigService::GetActiveDicomMwlPreset();
    LocalDicomModalityWorklistStore::Instance()->ReplaceEntriesAsync(
        "bench-location", LocalDicomModalityWorklistService::ResolvePresetSourceMode(preset),
        LocalDicomModalityWorklistService::BuildSourceDetail(preset), entries, now, now, std::nullopt, "success",
        std::nullopt);

    // The peers serve the same data sets, with the station AE title a modality would get.
    std::filesystem::create_directories(wlFolder);
    LocalDicomModalityWorklistCriteria none;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto ds = LocalDicomModalityWorklistService::BuildWorklistDataset(entries[i], none, std::string("FINDSCU"));
        // DcmFileFormat copies the data set by default, so ds still owns and frees its own.
        DcmFileFormat file(ds.get());
        file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPClassUID, UID_FINDModalityWorklistInformationModel);
        // Each file gets its own instance UID in the meta header, starting at 2.25.1000.
        const std::string instance = fmt::format("2.25.{}", 1000 + i);
        file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID, instance.c_str());
        const auto path = wlFolder / fmt::format("item{:03}.wl", i);
        if (file.saveFile(OFFilename(path.c_str()), EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_recalcGL,
                          EPD_noChange, 0, 0, EWM_updateMeta)
                .bad()) {
            std::cerr << "cannot write " << path << "\n";
            return 1;
        }
    }
    // DCMTK's wlmscpfs expects a file of this name beside the ".wl" files. Opening the stream is
    // enough to create it.
    std::ofstream(wlFolder / "lockfile").flush();

    // The pipeline and the worklist service are registered before Start(), so they are there for
    // the first association.
    DicomReceiver::SetCapturePipeline(std::make_shared<AcceptingCapture>());
    LocalDicomModalityWorklistService::RegisterWithListener();
    const auto status = DicomReceiver::Instance().Start();
    if (!status.IsListening()) {
        std::cerr << status.Message << " " << status.Details.value_or("") << "\n";
        return 1;
    }
    // std::endl flushes, so a script reading through a pipe sees the line at once.
    std::cout << "ready " << port << std::endl;
    // Input lines are read and dropped; only the end of the input leaves the loop.
    for (std::string line; std::getline(std::cin, line);) {
    }
    DicomReceiver::Instance().StopAsync();
    return 0;
}
