// Runs the DICOM listener on its own for bench/dicom-listener-throughput.sh, on the real
// hub settings of the data folder named by TALVANE_DATA_DIR: the port and AE title from
// the command line are stored there first, as the configuration page would, and an inbox
// is stored beside them. Prints "ready <port>" once listening and stops when standard
// input closes.
//
// With "pipeline" as the third argument the capture pipeline is registered as start-up
// registers it, so every instance is handed in and starts a working-folder pass; the
// processors only take the working copy away. At the end it reports on standard error how
// many working copies reached the dispatch. A third argument "AE@host:port" instead
// registers that requester for storage commitment (bench/storage-commitment.sh), with its
// reports sent there.
#include "appcore/App.h"
#include "appcore/AppFolders.h"
#include "capture/CaptureMgr.h"
#include "cloud/settings/ConfigService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/services/DicomQueryRetrieveServices.h"
#include "dicomhub/services/DicomStorageCommitmentHandler.h"
#include "platform/runtime/Guid.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

// The capture pipeline is not part of the measurement: every hand-in is taken at once, and
// only its instance is remembered.
class AcceptingCapture final : public TalWinRT::IDicomReceiveCapturePipeline {
public:
    bool IsWorkerWorking() override { return false; }
    bool TryQueueWorkingFolderProcessFromDicomReceive(const std::string&, const std::string& sop, const std::string&,
                                                      const std::optional<std::string>&, std::string&) override {
        std::lock_guard hold(mLock);
        mHandedIn.insert(sop);
        return true;
    }
    // The instances handed in so far, once there are at least count of them (a minute at most).
    std::set<std::string> HandedIn(size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            {
                std::lock_guard hold(mLock);
                if (mHandedIn.size() >= count || std::chrono::steady_clock::now() > until) return mHandedIn;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    std::mutex mLock;
    std::set<std::string> mHandedIn;
};

// What the capture road records once an instance's image is uploaded: its image id, then the
// cloud's confirmation that it holds the instance's file.
int ConfirmHeldByCloud(const std::set<std::string>& sops) {
    int confirmed = 0;
    for (const auto& sop : sops) {
        const auto image = Platform::Runtime::Guid::NewGuid();
        if (TalWinRT::LocalDicomIndexStore::Instance()->TryUpdateAppImageIdAsync(sop, image.ToString()) &&
            TalWinRT::LocalDicomRepositoryService::Instance()->TryReconcileCloudOriginalAsync(
                image, "https://blob.example.test/originals/" + sop + ".dcm"))
            ++confirmed;
    }
    return confirmed;
}

std::atomic<int> gDispatched{0};

void RegisterRecordingPipeline(const std::filesystem::path& inbox) {
    using TalWinRT::App;
    using TalWinRT::CaptureMgr;
    const auto tree = TalWinRT::AppFolders::CreateFolderTree(Platform::Storage::ApplicationData::LocalFolderPath());
    App::aWorkingFolder = tree.Working;
    App::aImgInboxFolder = tree.ImgInbox;
    App::aUnsavedFolder = tree.Unsaved;
    App::aUploadingFolder = tree.Uploading;
    App::aDiagnosticsFolder = tree.Diagnostics;
    // A busy pipeline refuses new associations under "limitdicom": that is not what is
    // measured here, and the parallel senders would fail on it.
    App::aLimitDicomTraffic = false;
    auto services = CaptureMgr::DefaultPipelineServices();
    services.LogoutIfUnauthenticated = [] { return false; };
    services.GetWatchFolder = [inbox]() -> std::optional<CaptureMgr::StorageFolder> {
        return CaptureMgr::StorageFolder(inbox);
    };
    services.UpdateLiveTower = [](bool, const std::string&, bool) {};
    CaptureMgr::SetPipelineServices(services);
    CaptureMgr::ProcessorRoutes routes;
    routes.Dicom = [](const CaptureMgr::StorageFile& f) {
        ::unlink(f.Path().c_str());
        gDispatched.fetch_add(1);
    };
    CaptureMgr::SetProcessorRoutes(routes);
    CaptureMgr::RegisterDicomReceivePipeline();
}

// The passes still running end, and one more takes what arrived while each was busy.
void ReportDispatched() {
    using TalWinRT::CaptureMgr;
    while (CaptureMgr::BackgroundRunsInFlight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int beforeLastPass = gDispatched.load();
    CaptureMgr::ProcessWorkingFolder();
    std::cerr << "pipeline: " << beforeLastPass << " working copies dispatched by the hand-ins' passes, "
              << gDispatched.load() - beforeLastPass << " by a last pass\n";
}

} // namespace

int main(int argc, char** argv) {
    using TalWinRT::DicomConfigService;
    const int32_t port = argc > 1 ? std::stoi(argv[1]) : 11112;
    const std::string aeTitle = argc > 2 ? std::string(argv[2]) : std::string("STORESCP");

    auto& settings = Platform::Storage::ApplicationData::LocalSettings();
    settings.Insert(DicomConfigService::DICOM_PORT_TOKEN, Platform::Storage::ApplicationDataContainer::Value(port));
    settings.Insert(DicomConfigService::DICOM_AETITLE_TOKEN, aeTitle.c_str());
    const auto inbox = Platform::Storage::ApplicationData::LocalFolderPath() / "inbox";
    std::filesystem::create_directories(inbox);
    Platform::Storage::FutureAccessList::Instance().AddOrReplace(TalWinRT::ConfigService::kInboxRootToken,
                                                                 Platform::Storage::StorageFolder(inbox));

    const std::string third = argc > 3 ? std::string(argv[3]) : std::string();
    const bool pipeline = third == "pipeline";
    if (const auto at = third.find('@'); at != std::string::npos) {
        const auto colon = third.rfind(':');
        TalWinRT::Entities::DicomRemoteApplicationEntity requester;
        requester.AETitle = third.substr(0, at);
        requester.Host = third.substr(at + 1, colon - at - 1);
        requester.Port = std::stoi(third.substr(colon + 1));
        DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(requester);
    }
    TalWinRT::DicomStorageCommitmentHandler::Register();
    std::shared_ptr<AcceptingCapture> accepting;
    if (pipeline) {
        RegisterRecordingPipeline(inbox);
    } else {
        accepting = std::make_shared<AcceptingCapture>();
        TalWinRT::DicomReceiver::SetCapturePipeline(accepting);
    }
    // C-FIND, C-GET and C-MOVE as the application serves them.
    TalWinRT::DicomQueryRetrieveServices::Register();
    const auto status = TalWinRT::DicomReceiver::Instance().Start();
    if (!status.IsListening()) {
        std::cerr << status.Message << " " << status.Details.value_or("") << "\n";
        return 1;
    }
    std::cout << "ready " << port << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line.rfind("cloud-confirm ", 0) == 0 && accepting) {
            const size_t count = std::stoul(line.substr(14));
            std::cout << "confirmed " << ConfirmHeldByCloud(accepting->HandedIn(count)) << std::endl;
        }
    }
    TalWinRT::DicomReceiver::Instance().StopAsync();
    if (pipeline) ReportDispatched();
    return 0;
}
