#include "dicomhub/OrthancPeer.h"

#include "dicomhub/DicomHubFixture.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace HubTest {

namespace {

// What Orthanc's REST API says of the server on the port, or nothing while none answers.
std::optional<nlohmann::json> SystemAnswer(int httpPort) {
    httplib::Client client("127.0.0.1", httpPort);
    client.set_connection_timeout(1);
    client.set_read_timeout(5);
    const auto response = client.Get("/system");
    if (!response || response->status != 200) {
        return std::nullopt;
    }
    auto answer = nlohmann::json::parse(response->body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) {
        return std::nullopt;
    }
    return answer;
}

std::atomic<int> gPeersStarted{0};

} // namespace

OrthancPeer::OrthancPeer(const fs::path& folder, const std::string& aeTitle,
                         const std::map<std::string, Modality>& modalities, const nlohmann::json& settings)
    : mFolder(folder), mAETitle(aeTitle),
      mName("talvane-test-peer-" + std::to_string(getpid()) + "-" + std::to_string(++gPeersStarted)) {
    fs::create_directories(folder / "storage");
    if (access("/usr/sbin/Orthanc", X_OK) != 0) {
        std::ofstream(folder / "orthanc.log") << "Orthanc is not installed\n";
        return;
    }
    // The ports were free when chosen, but another process may bind one before Orthanc
    // does; Orthanc then stops (after its DICOM port was open for a moment, when the REST
    // port was the one taken). Started again on other ports, a few times.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const Start started = StartOnce(modalities, settings);
        if (started == Start::Up) {
            mRunning = true;
            return;
        }
        if (started == Start::TimedOut) {
            return;
        }
    }
}

OrthancPeer::Start OrthancPeer::StartOnce(const std::map<std::string, Modality>& modalities,
                                          const nlohmann::json& settings) {
    mDicomPort = FreeLoopbackPort();
    do {
        mHttpPort = FreeLoopbackPort();
    } while (mHttpPort == mDicomPort);
    nlohmann::json config = {
        {"Name", mName},
        {"StorageDirectory", (mFolder / "storage").string()},
        {"IndexDirectory", (mFolder / "storage").string()},
        {"DicomAet", mAETitle},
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
    for (const auto& [key, value] : settings.items()) {
        config[key] = value;
    }
    std::ofstream(mFolder / "orthanc.json") << config.dump(2);

    // Built before the fork: the child of a threaded process only opens and executes.
    const std::string logFile = (mFolder / "orthanc.log").string();
    const std::string configFile = (mFolder / "orthanc.json").string();
    mPid = fork();
    if (mPid == 0) {
        // Appended, so that the log shows every start.
        const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(log, 1);
        dup2(log, 2);
        execl("/usr/sbin/Orthanc", "Orthanc", configFile.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (mPid < 0) {
        return Start::TimedOut;
    }
    // Up once its REST API answers as this peer on both its ports: Orthanc opens that API
    // only after its DICOM server listens. Something that merely accepts on the DICOM port
    // may be another process's, or an Orthanc about to stop. Generous: a loaded machine
    // under a sanitizer; a healthy start takes about a second.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(mPid, &status, WNOHANG) == mPid) {
            mPid = -1;
            return Start::Exited;
        }
        if (const auto answer = SystemAnswer(mHttpPort);
            answer && answer->value("Name", "") == mName && answer->value("DicomPort", 0) == mDicomPort &&
            answer->value("HttpPort", 0) == mHttpPort) {
            return Start::Up;
        }
        // Polls a process starting up; nothing of ours to wait on instead.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Start::TimedOut;
}

OrthancPeer::~OrthancPeer() {
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        int status = 0;
        waitpid(mPid, &status, 0);
    }
}

std::string OrthancPeer::Log() const { return ReadFile(mFolder / "orthanc.log"); }

::testing::AssertionResult OrthancPeer::Store(const std::string& files) const {
    const auto r = Run("timeout -k 1 180 storescu -to 60 -ta 60 -td 60 -aec " + mAETitle + " 127.0.0.1 " +
                       std::to_string(mDicomPort) + " " + files);
    if (r.ExitCode == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "storescu exited with " << r.ExitCode << ":\n"
                                         << r.Output << "\nOrthanc's log:\n"
                                         << Log();
}

} // namespace HubTest
