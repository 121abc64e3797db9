#pragma once

#include "dicomhub/DicomHubFixture.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace HubTest {

// An Orthanc of the test's own on free loopback ports, with its storage, index and log
// in the given folder. Stopped (and waited for) by the destructor.
class OrthancPeer {
public:
    struct Modality {
        std::string AETitle;
        int Port = 0;
    };
    // modalities: name -> the AE and port Orthanc knows it by (on 127.0.0.1); settings: more
    // members of Orthanc's configuration, replacing the peer's own of the same name.
    OrthancPeer(const std::filesystem::path& folder, const std::string& aeTitle,
                const std::map<std::string, Modality>& modalities = {},
                const nlohmann::json& settings = nlohmann::json::object());
    ~OrthancPeer();
    OrthancPeer(const OrthancPeer&) = delete;
    OrthancPeer& operator=(const OrthancPeer&) = delete;

    // False when Orthanc is not installed or did not come up; Log() says why. Up means
    // answering as this peer, on the ports that DicomPort() and HttpPort() name.
    bool Running() const { return mRunning; }
    int DicomPort() const { return mDicomPort; }
    int HttpPort() const { return mHttpPort; }
    const std::string& AETitle() const { return mAETitle; }
    std::string Log() const;
    // Sends files with storescu; a success when every one was stored, else what storescu
    // and Orthanc said.
    ::testing::AssertionResult Store(const std::string& files) const;

private:
    enum class Start { Up, Exited, TimedOut };
    Start StartOnce(const std::map<std::string, Modality>& modalities, const nlohmann::json& settings);

    std::filesystem::path mFolder;
    std::string mAETitle;
    std::string mName; // unique: the REST API's answer tells this peer from another
    int mDicomPort = 0;
    int mHttpPort = 0;
    pid_t mPid = -1;
    bool mRunning = false;
};

} // namespace HubTest
