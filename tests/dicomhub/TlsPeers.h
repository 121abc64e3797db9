#pragma once

// Peers that speak DICOM over TLS with certificates of a private authority made for the test.

#include "dicomhub/DicomHubFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace HubTest {

// A private certificate authority made with openssl, and certificates it issued.
class PrivatePki {
public:
    PrivatePki() {
        Sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Test-Hospital-CA -keyout " + P("ca.key") +
           " -out " + P("ca.pem"));
    }
    // A server certificate for the subject alternative names given ("DNS:x,IP:y").
    std::string Issue(const std::string& name, const std::string& altNames) {
        Sh("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -addext subjectAltName=" + altNames +
           " -keyout " + P(name + ".key") + " -out " + P(name + ".csr"));
        Sh("openssl x509 -req -days 2 -copy_extensions copy -in " + P(name + ".csr") + " -CA " + P("ca.pem") +
           " -CAkey " + P("ca.key") + " -CAcreateserial -out " + P(name + ".pem"));
        return name;
    }
    std::string P(const std::string& file) const { return (mDir.Path() / file).string(); }

private:
    static void Sh(const std::string& command) {
        const auto r = Run(command + " 2>&1");
        ASSERT_EQ(r.ExitCode, 0) << command << "\n" << r.Output;
    }
    TestKit::TempDir mDir{"talvane-pki"};
};

// DCMTK's storescp over TLS with the certificate given, not asking for ours, writing what it
// receives into folder.
class TlsStorescp {
public:
    TlsStorescp(const PrivatePki& pki, const std::string& cert, const std::filesystem::path& folder = "/tmp") {
        port = FreeLoopbackPort();
        std::filesystem::create_directories(folder);
        pid = fork();
        if (pid == 0) {
            const std::string key = pki.P(cert + ".key"), pem = pki.P(cert + ".pem"), p = std::to_string(port);
            execlp("storescp", "storescp", "+tls", key.c_str(), pem.c_str(), "-pw", "-ic", "-od", folder.c_str(),
                   p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        running = WaitForLoopbackPort(port, 60);
    }
    ~TlsStorescp() {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    int port = 0;
    pid_t pid = -1;
    bool running = false;
};

} // namespace HubTest
