// One C-GET by the remote client for bench/remote-cget.sh: registers the peer given on
// the command line as a retrieve source in the hub settings of the data folder named by
// TALVANE_DATA_DIR, pulls the study into the retained repository and prints
// "received <n> registered <n> skipped <n> seconds <s> peakRssMiB <m>" (the peak resident
// memory of the whole process, VmHWM).
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/settings/DicomConfigService.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

namespace {

long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: RemoteCgetHost <port> <peer AE title> <study instance UID>\n";
        return 2;
    }
    using namespace TalWinRT;
    Entities::DicomRemoteApplicationEntity peer;
    peer.AETitle = argv[2];
    peer.Host = "127.0.0.1";
    peer.Port = std::stoi(argv[1]);
    peer.AllowedServices = {"remote-query", "remote-retrieve"};
    peer.PreferredQueryModels = {"study-root"};
    DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(peer);

    RemoteDicomRetrieveCriteria criteria;
    criteria.SourceAETitle = argv[2];
    criteria.StudyInstanceUid = argv[3];
    const auto start = std::chrono::steady_clock::now();
    const auto result = RemoteDicomQueryRetrieveService::Instance().RetrieveAsync(&criteria);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::cout << "received " << result.ReceivedInstanceCount << " registered " << result.RegisteredInstanceCount
              << " skipped " << result.SkippedAlreadySavedInstanceCount << " seconds " << took.count()
              << " peakRssMiB " << PeakResidentKiB() / 1024 << std::endl;
    if (!result.Succeeded) {
        std::cerr << "retrieve failed: " << result.FailureDetail.value_or("") << " "
                  << result.ResponseStatus.value_or("") << "\n";
        return 1;
    }
    return 0;
}
