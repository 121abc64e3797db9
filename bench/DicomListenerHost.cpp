// Runs the DICOM listener on its own for bench/dicom-listener-throughput.sh, on the real
// hub settings of the data folder named by TALVANE_DATA_DIR: the port and AE title from
// the command line are stored there first, as the configuration page would, and an inbox
// is stored beside them. Prints "ready <port>" once listening and stops when standard
// input closes.
#include "cloud/settings/ConfigService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "dicomhub/network/DicomReceiver.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"

#include <filesystem>
#include <iostream>
#include <string>

namespace {

// The capture pipeline is not part of the measurement: every hand-in is taken at once.
class AcceptingCapture final : public TalWinRT::IDicomReceiveCapturePipeline {
public:
    bool IsWorkerWorking() override { return false; }
    bool TryQueueWorkingFolderProcessFromDicomReceive(const std::string&, const std::string&, const std::string&,
                                                      const std::optional<std::string>&, std::string&) override {
        return true;
    }
};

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

    TalWinRT::DicomReceiver::SetCapturePipeline(std::make_shared<AcceptingCapture>());
    const auto status = TalWinRT::DicomReceiver::Instance().Start();
    if (!status.IsListening()) {
        std::cerr << status.Message << " " << status.Details.value_or("") << "\n";
        return 1;
    }
    std::cout << "ready " << port << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    TalWinRT::DicomReceiver::Instance().StopAsync();
    return 0;
}
