// Runs the DICOM listener on its own for bench/dicom-listener-throughput.sh: the port and
// AE title come from the command line, the data folder from TALVANE_DATA_DIR. Prints
// "ready <port>" once listening and stops when standard input closes.
#include "dicomhub/DicomReceiver.h"

#include <iostream>
#include <mutex>
#include <string>

namespace {

class FixedSettings final : public TalWinRT::IDicomListenerSettingsSource {
public:
    explicit FixedSettings(TalWinRT::DicomListenerSettings s) : mSettings(std::move(s)) {}
    std::optional<TalWinRT::DicomListenerSettings> CurrentSettings() override {
        std::lock_guard l(mMutex);
        return mLoaded ? std::optional(mSettings) : std::nullopt;
    }
    TalWinRT::DicomListenerSettings LoadDicomSettings() override {
        std::lock_guard l(mMutex);
        mLoaded = true;
        return mSettings;
    }
    void SaveDicomSettings(bool) override {}
    TalWinRT::DicomInboundAssociationDecision IsInboundDicomAssociationAllowed(
        const std::optional<std::string>&) override {
        return {true, "bench"};
    }

private:
    std::mutex mMutex;
    bool mLoaded = false;
    TalWinRT::DicomListenerSettings mSettings;
};

class CountingCapture final : public TalWinRT::IDicomReceiveCapturePipeline {
public:
    bool IsWorkerWorking() override { return false; }
    bool TryQueueWorkingFolderProcessFromDicomReceive(const std::string&, const std::string&, const std::string&,
                                                      const std::optional<std::string>&, std::string&) override {
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    TalWinRT::DicomListenerSettings settings;
    settings.Port = argc > 1 ? std::stoi(argv[1]) : 11112;
    settings.AETitle = argc > 2 ? std::string(argv[2]) : std::string("STORESCP");
    TalWinRT::DicomReceiver::SetSettingsSource(std::make_shared<FixedSettings>(settings));
    TalWinRT::DicomReceiver::SetCapturePipeline(std::make_shared<CountingCapture>());
    const auto status = TalWinRT::DicomReceiver::Instance().Start();
    if (!status.IsListening()) {
        std::cerr << status.Message << " " << status.Details.value_or("") << "\n";
        return 1;
    }
    std::cout << "ready " << settings.Port << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    TalWinRT::DicomReceiver::Instance().StopAsync();
    return 0;
}
