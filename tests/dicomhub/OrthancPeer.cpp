#include "dicomhub/OrthancPeer.h"

#include "dicomhub/DicomHubFixture.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace HubTest {

OrthancPeer::OrthancPeer(const fs::path& folder, const std::string& aeTitle,
                         const std::map<std::string, Modality>& modalities)
    : mFolder(folder), mAETitle(aeTitle) {
    fs::create_directories(folder / "storage");
    mDicomPort = FreeLoopbackPort();
    mHttpPort = FreeLoopbackPort();
    nlohmann::json config = {
        {"Name", "talvane-test-peer"},
        {"StorageDirectory", (folder / "storage").string()},
        {"IndexDirectory", (folder / "storage").string()},
        {"DicomAet", aeTitle},
        {"DicomPort", mDicomPort},
        {"HttpPort", mHttpPort},
        {"HttpServerEnabled", true},
        {"RemoteAccessAllowed", false},
        {"AuthenticationEnabled", false},
        {"DicomCheckCalledAet", true},
        {"DicomCheckModalityHost", false},
        {"DicomAlwaysAllowEcho", true},
        {"DicomAlwaysAllowStore", true},
        {"Plugins", nlohmann::json::array()},
        {"StableAge", 1},
    };
    nlohmann::json mods = nlohmann::json::object();
    for (const auto& [name, m] : modalities) {
        mods[name] = {m.AETitle, "127.0.0.1", m.Port};
    }
    config["DicomModalities"] = mods;
    std::ofstream(folder / "orthanc.json") << config.dump(2);

    if (access("/usr/sbin/Orthanc", X_OK) != 0) {
        std::ofstream(folder / "orthanc.log") << "Orthanc is not installed\n";
        return;
    }
    mPid = fork();
    if (mPid == 0) {
        const int log = open((folder / "orthanc.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        dup2(log, 2);
        execl("/usr/sbin/Orthanc", "Orthanc", (folder / "orthanc.json").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Generous: a loaded machine under a sanitizer; a healthy start takes about a second.
    mRunning = mPid > 0 && WaitForLoopbackPort(mDicomPort, 120);
}

OrthancPeer::~OrthancPeer() {
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        int status = 0;
        waitpid(mPid, &status, 0);
    }
}

std::string OrthancPeer::Log() const { return ReadFile(mFolder / "orthanc.log"); }

bool OrthancPeer::Store(const std::string& files) const {
    const auto r = Run("timeout -k 1 180 storescu -to 60 -ta 60 -td 60 -aec " + mAETitle + " 127.0.0.1 " +
                       std::to_string(mDicomPort) + " " + files);
    return r.ExitCode == 0;
}

} // namespace HubTest
