#include "dicomhub/DicomHubFixture.h"

#include "dicomhub/remote/RemoteDicomAssociation.h"
#include "dicomhub/settings/DicomRemoteApplicationEntity.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using TalWinRT::DicomPeerTlsTrust;
using TalWinRT::RemoteDicomAssociation;
using TalWinRT::Entities::DicomRemoteApplicationEntity;

namespace {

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
        const auto r = HubTest::Run(command + " 2>&1");
        ASSERT_EQ(r.ExitCode, 0) << command << "\n" << r.Output;
    }
    TestKit::TempDir mDir{"talvane-pki"};
};

// DCMTK's storescp over TLS with the certificate given, not asking for ours.
class TlsStorescp {
public:
    TlsStorescp(const PrivatePki& pki, const std::string& cert) {
        port = HubTest::FreeLoopbackPort();
        pid = fork();
        if (pid == 0) {
            const std::string key = pki.P(cert + ".key"), pem = pki.P(cert + ".pem"), p = std::to_string(port);
            execlp("storescp", "storescp", "+tls", key.c_str(), pem.c_str(), "-pw", "-ic", "-od", "/tmp", p.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        running = HubTest::WaitForLoopbackPort(port, 60);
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

} // namespace

// The peer's certificate must chain to its trust and be issued for the host we called:
// a certificate of the same authority for another name does not pass for the PACS.
TEST(RemoteDicomTls, APeerIsCheckedByItsNameOrAddressAndItsOwnTrust) {
    PrivatePki pki;
    const std::string right = pki.Issue("pacs", "DNS:localhost,IP:127.0.0.1");
    const std::string other = pki.Issue("other", "DNS:pacs.elsewhere.example");
    struct Case {
        const char* what;
        std::string served, host;
        std::optional<std::string> ca, pinned;
        bool accepted;
    };
    const Case cases[] = {
        {"its address, its authority", right, "127.0.0.1", pki.P("ca.pem"), {}, true},
        {"its name, its authority", right, "localhost", pki.P("ca.pem"), {}, true},
        {"another name, the same authority", other, "127.0.0.1", pki.P("ca.pem"), {}, false},
        {"another name by name", other, "localhost", pki.P("ca.pem"), {}, false},
        {"the system's authorities only", right, "127.0.0.1", {}, {}, false},
        {"its pinned certificate", right, "127.0.0.1", {}, pki.P(right + ".pem"), true},
        {"another pinned certificate", right, "127.0.0.1", {}, pki.P(other + ".pem"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TlsStorescp peer(pki, c.served);
        ASSERT_TRUE(peer.running);
        DicomRemoteApplicationEntity entity;
        entity.Host = c.host;
        entity.UseTls = true;
        entity.TlsCaFile = c.ca;
        entity.TlsPinnedCertificateFile = c.pinned;
        RemoteDicomAssociation::Target target;
        target.Host = c.host;
        target.Port = peer.port;
        target.UseTls = true;
        target.Trust = DicomPeerTlsTrust::Of(&entity);
        target.CallingAETitle = "TALVANE";
        target.CalledAETitle = "STORESCP";
        std::optional<std::string> rejection;
        std::unique_ptr<RemoteDicomAssociation> association;
        std::string failure;
        try {
            association = RemoteDicomAssociation::Open(
                target, {{"1.2.840.10008.1.1", {"1.2.840.10008.1.2"}, false}}, rejection);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(association != nullptr, c.accepted) << failure << rejection.value_or("");
    }
}

TEST(RemoteDicomTls, AnEntryWithoutTrustFilesReadsAndWritesAsBefore) {
    const auto old = nlohmann::json::parse(R"({"AETitle":"PACS","Host":"pacs.example","Port":2762,"UseTls":true})");
    const auto entity = DicomRemoteApplicationEntity::FromJson(old);
    EXPECT_FALSE(entity.TlsCaFile);
    EXPECT_FALSE(entity.TlsPinnedCertificateFile);
    EXPECT_FALSE(entity.ToJson().contains("TlsCaFile"));
    auto withCa = entity;
    withCa.TlsCaFile = "/etc/hospital/ca.pem";
    EXPECT_EQ(DicomRemoteApplicationEntity::FromJson(withCa.ToJson()), withCa);
}
