/*
 * Checks the connection test the hub offers for a remote DICOM peer: an association that proposes
 * the supported services, followed by an echo. Orthanc shows the accepted case, a dcmqrscp process
 * with a list of admitted callers shows the rejection, and an unused port shows a failed
 * connection. Each request carries its peer in the criteria, so nothing has to be registered
 * first. The remaining tests cover the validation that comes before the network and the text and
 * status helpers.
 */
#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/OrthancPeer.h"

#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "platform/storage/ApplicationData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using TalWinRT::RemoteDicomQueryRetrieveService;
using TalWinRT::RemoteDicomVerificationCriteria;
using TalWinRT::RemoteDicomVerificationResponse;
using TalWinRT::Entities::DicomRemoteApplicationEntity;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using Service = RemoteDicomQueryRetrieveService;

// Takes any port number unchecked, so the validation cases can be built with 0 and 65536.
DicomRemoteApplicationEntity Entity(std::optional<std::string> ae, std::optional<std::string> host, int port) {
    DicomRemoteApplicationEntity e;
    e.AETitle = std::move(ae);
    e.Host = std::move(host);
    e.Port = port;
    return e;
}

// dcmqrscp that admits only the peers named, as AE titles connecting from 127.0.0.1.
class Dcmqrscp {
public:
    // Writes the configuration, starts the server in a child process and waits for its port.
    // Callers have to check `running` before they connect.
    Dcmqrscp(const fs::path& folder, const std::string& aeTitle, const std::vector<std::string>& peers) {
        fs::create_directories(folder / "db");
        port = HubTest::FreeLoopbackPort();
        std::ofstream cfg(folder / "dcmqrscp.cfg");
        cfg << "NetworkTCPPort = " << port << "\nMaxPDUSize = 16384\nMaxAssociations = 16\n";
        cfg << "HostTable BEGIN\n";
        std::string names;
        // For two peers this yields the entries peer0 and peer1 and the list "peer0, peer1", which
        // the AE table refers to. An empty list is written as ANY and admits every caller.
        for (size_t i = 0; i < peers.size(); ++i) {
            cfg << "peer" << i << " = (" << peers[i] << ", 127.0.0.1, 104)\n";
            names += (i ? ", peer" : "peer") + std::to_string(i);
        }
        cfg << "HostTable END\nVendorTable BEGIN\nVendorTable END\nAETable BEGIN\n";
        cfg << aeTitle << " " << (folder / "db").string() << " RW (20, 64mb) " << (peers.empty() ? "ANY" : names) << "\n";
        cfg << "AETable END\n";
        // Closed before the fork, so the child finds the complete file and inherits no unwritten
        // buffer.
        cfg.close();
        pid = fork();
        if (pid == 0) {
            // The arguments pass the configuration file and switch host name lookup off. On
            // success execlp does not return.
            execlp("dcmqrscp", "dcmqrscp", "-c", (folder / "dcmqrscp.cfg").c_str(), "-dhl",
                   static_cast<char*>(nullptr));
            // Reached only if the program could not be started. _exit ends the child without
            // running the exit handlers and destructors it copied from the test process.
            _exit(127);
        }
        running = HubTest::WaitForLoopbackPort(port, 60);
    }
    ~Dcmqrscp() {
        kill(pid, SIGTERM);
        int status = 0;
        // Waits until the server has ended, so that no zombie is left and the folder is not
        // removed under a running process.
        waitpid(pid, &status, 0);
    }
    int port = 0;
    pid_t pid = -1;
    bool running = false;
};

class RemoteDicomVerificationTest : public HubTest::HubFixture {
protected:
    void SetUp() override {
        HubFixture::SetUp();
        TalWinRT::DicomConfigService::ResetForTesting();
    }
    void TearDown() override {
        TalWinRT::DicomConfigService::ResetForTesting();
        HubFixture::TearDown();
    }
    static void SetOwnAETitle(const std::string& ae) {
        Platform::Storage::ApplicationData::LocalSettings().Insert(TalWinRT::DicomConfigService::DICOM_AETITLE_TOKEN,
                                                                  Platform::Storage::ApplicationDataContainer::Value(ae));
        // The reset follows the insert, so that the service starts afresh from the stored title
        // instead of one it may already have read.
        TalWinRT::DicomConfigService::ResetForTesting();
    }
    RemoteDicomVerificationResponse Verify(const DicomRemoteApplicationEntity& e) {
        RemoteDicomVerificationCriteria c;
        c.AuditSource = "test";
        c.Source = e;
        return Service::Instance().VerifyAsync(&c);
    }
    TestKit::TempDir peers{"talvane-peers"};
};

TEST_F(RemoteDicomVerificationTest, IncompleteEntitiesAreRefusedBeforeAnyNetwork) {
    struct Case {
        std::optional<DicomRemoteApplicationEntity> Source;
        std::optional<std::string> Code;
    };
    const Case cases[] = {
        {std::nullopt, "missing-source"},
        {Entity(" ", " ", 104), "missing-source-ae-title"},
        {Entity("PACS", "", 104), "missing-source-host"},
        {Entity("PACS", "127.0.0.1", 0), "invalid-source-port"},
        {Entity("PACS", "127.0.0.1", 65536), "invalid-source-port"},
        {Entity("PACS", "127.0.0.1", 1), std::nullopt},
        {Entity("PACS", "127.0.0.1", 65535), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Service::ValidateVerificationCriteria(c.Source), c.Code);
    }
    RemoteDicomVerificationCriteria criteria;
    const auto r = Service::Instance().VerifyAsync(&criteria);
    EXPECT_FALSE(r.Attempted);
    EXPECT_EQ(r.FailureDetail, "missing-source");
    EXPECT_TRUE(r.PresentationContexts.empty());
    // A refused verification leaves no log line, not even a start line.
    EXPECT_TRUE(LogMessages("RemoteDicomScu").empty());
    EXPECT_THROW(Service::Instance().VerifyAsync(nullptr), std::invalid_argument);
}

TEST_F(RemoteDicomVerificationTest, OrthancShowsEveryServiceAndTheLogLinesFrameTheEcho) {
    // This test checks an accepted association: which contexts came back, what was derived from
    // them, and the two log lines around the echo.
    HubTest::OrthancPeer orthanc(peers.Path() / "orthanc", "ORTHANC");
    ASSERT_TRUE(orthanc.Running()) << orthanc.Log();
    const auto r = Verify(Entity("ORTHANC", "127.0.0.1", orthanc.DicomPort()));
    EXPECT_TRUE(r.Attempted);
    EXPECT_TRUE(r.Succeeded);
    EXPECT_TRUE(r.AssociationAccepted);
    EXPECT_FALSE(r.AssociationRejected);
    EXPECT_EQ(r.FailureDetail, std::nullopt);
    EXPECT_TRUE(r.VerificationSucceeded);
    EXPECT_EQ(r.ResponseStatus, "Success");
    EXPECT_THAT(r.ObservedServices, ElementsAre("verification", "remote-query", "remote-retrieve"));
    EXPECT_THAT(r.ObservedQueryModels, ElementsAre("study-root"));
    EXPECT_TRUE(r.StudyRootQueryModelAccepted);
    // 1 + 1 + 1 + 57. The 57 storage classes are those listed in the last test, so a change to
    // that list changes this number as well.
    ASSERT_EQ(r.PresentationContexts.size(), 60u) << "echo, FIND, GET and the 57 image storage classes";
    EXPECT_GT(r.AcceptedStoragePresentationContextCount, 0);
    // Neighbours are compared as text, so the contexts must be sorted by abstract syntax UID
    // whatever order they were proposed in.
    for (size_t i = 1; i < r.PresentationContexts.size(); ++i) {
        EXPECT_LE(r.PresentationContexts[i - 1].AbstractSyntaxUid.value_or(""),
                  r.PresentationContexts[i].AbstractSyntaxUid.value_or(""));
    }
    // Searched by UID, so the check does not depend on where sorting puts the echo context.
    const auto echo = std::find_if(r.PresentationContexts.begin(), r.PresentationContexts.end(),
                                   [](const auto& c) { return c.AbstractSyntaxUid == "1.2.840.10008.1.1"; });
    ASSERT_NE(echo, r.PresentationContexts.end());
    EXPECT_EQ(echo->Result, "Accept");
    EXPECT_EQ(echo->AcceptedTransferSyntaxUid, "1.2.840.10008.1.2");
    EXPECT_TRUE(echo->AbstractSyntaxName.has_value());

    const std::string where = "ORTHANC@127.0.0.1:" + std::to_string(orthanc.DicomPort());
    EXPECT_THAT(LogMessages("RemoteDicomScu"),
                ElementsAre("stage=verify-start sourceAeTitle=ORTHANC resolvedSource=" + where +
                                " responseStatus=(none) detail=(none)",
                            "stage=verify-complete sourceAeTitle=ORTHANC resolvedSource=" + where +
                                " responseStatus=Success detail=success"));
}

TEST_F(RemoteDicomVerificationTest, RejectionsAndClosedPortsAreReportedNotThrown) {
    // Admits STORESCP and no other caller, so the hub's own title alone decides between acceptance
    // and rejection below.
    Dcmqrscp qr(peers.Path() / "qr", "QRSCP", {"STORESCP"});
    ASSERT_TRUE(qr.running);

    // Blank own AE title: the association calls as STORESCP, which the peer admits.
    SetOwnAETitle("   ");
    EXPECT_TRUE(Verify(Entity("QRSCP", "127.0.0.1", qr.port)).Succeeded);

    SetOwnAETitle("HUB");
    const auto rejected = Verify(Entity("QRSCP", "127.0.0.1", qr.port));
    EXPECT_TRUE(rejected.Attempted);
    EXPECT_FALSE(rejected.Succeeded);
    EXPECT_TRUE(rejected.AssociationRejected);
    EXPECT_EQ(rejected.FailureDetail, "association-rejected");
    // The reason given by the peer speaks of the called title, yet QRSCP was accepted a moment
    // ago; what has changed is the calling title, which is now HUB.
    EXPECT_EQ(rejected.AssociationRejectionDetail, "Permanent | ServiceUser | CalledAENotRecognized")
        << HubTest::ReadFile(SupportLog());
    EXPECT_TRUE(rejected.PresentationContexts.empty());

    // Nothing listens on this port, so the connection itself fails. That is reported as a send
    // failure and not as a rejection, because no peer has answered.
    const int closed = HubTest::FreeLoopbackPort();
    const auto refused = Verify(Entity("NOBODY", "127.0.0.1", closed));
    EXPECT_FALSE(refused.Succeeded);
    EXPECT_FALSE(refused.AssociationRejected);
    EXPECT_EQ(refused.FailureDetail, "verify-send-exception");
    EXPECT_EQ(refused.ResponseStatus, std::nullopt);

    std::vector<std::string> stages;
    for (const auto& m : LogMessages("RemoteDicomScu")) {
        // Keeps the first word of each line, such as "stage=verify-start", so the check covers the
        // order of the stages and leaves the details out.
        stages.push_back(m.substr(0, m.find(' ')));
    }
    // A success writes two lines; both kinds of failure put an error line between start and
    // complete, so a reader finds a closing line in every case.
    EXPECT_THAT(stages, ElementsAre("stage=verify-start", "stage=verify-complete",                         // admitted
                                    "stage=verify-start", "stage=verify-error", "stage=verify-complete",   // rejected
                                    "stage=verify-start", "stage=verify-error", "stage=verify-complete")); // closed
    EXPECT_THAT(LogMessages("RemoteDicomScu").back(), HasSubstr("detail=verify-send-exception"));
}

TEST(RemoteDicomServiceText, HelpersAsTheDashboardsReadThem) {
    // Without a separator the parts are joined by a single space. Blank parts are dropped and the
    // others trimmed, so three parts give "a b".
    EXPECT_EQ(Service::JoinDisplayParts(std::nullopt, {"a", " ", " b "}), "a b");
    EXPECT_EQ(Service::JoinDisplayParts(" | ", {}), "");
    EXPECT_EQ(Service::DescribeRemoteApplicationEntity(std::nullopt), "n/a");
    // The title is trimmed, and an empty host and port 0 are each shown as unknown.
    EXPECT_EQ(Service::DescribeRemoteApplicationEntity(Entity(" PACS ", "", 0)), "PACS@(unknown):(unknown)");

    struct Status {
        uint16_t Code;
        std::optional<std::string> Comment;
        const char* Text;
        bool SuccessfulFinal;
    };
    // Success, Pending and Cancel appear as bare words, while warnings and failures add the code
    // in lower-case hex with its meaning. A comment from the peer follows after an arrow.
    const Status statuses[] = {
        {0x0000, std::nullopt, "Success", true},
        {0xFF00, std::nullopt, "Pending", true},
        {0xFE00, std::nullopt, "Cancel", false},
        {0xB000, std::nullopt, "Warning [b000: Sub-operations Complete - One or more Failures]", true},
        {0xA702, std::string("disk full"), "Failure [a702: Out of Resources - Unable to perform sub-operations] -> disk full",
         false},
        {0x0122, std::nullopt, "Failure [0122: SOP Class not supported]", false},
    };
    for (const auto& s : statuses) {
        EXPECT_EQ(Service::DescribeStatus(s.Code, s.Comment), s.Text);
        EXPECT_EQ(Service::IsSuccessfulFinalStatus(s.Code), s.SuccessfulFinal) << s.Text;
    }
    EXPECT_FALSE(Service::IsSuccessfulFinalStatus(std::nullopt));
    // Both pending codes count, 0xFF00 and 0xFF01; success and warning do not, which leaves 2 of
    // the 4.
    EXPECT_EQ(Service::CountPendingResponses({0xFF00, 0xFF01, 0x0000, 0xB000}), 2);

    const std::string root = "1.2.840.10008.5.1.4.1.1";
    std::vector<std::string> expected;
    for (const char* suffix :
         {".1", ".1.1", ".1.1.1", ".1.2", ".1.2.1", ".1.3", ".1.3.1", ".12.1", ".12.1.1", ".12.2", ".12.2.1", ".128",
          ".128.1", ".13.1.1", ".13.1.2", ".13.1.3", ".13.1.4", ".13.1.5", ".130", ".14.1", ".14.2", ".2", ".2.1", ".2.2",
          ".20", ".3.1", ".4", ".4.1", ".4.3", ".4.4", ".481.1", ".501.1", ".501.2.1", ".501.2.2", ".6.1", ".601.1",
          ".601.2", ".7", ".7.1", ".7.2", ".7.3", ".7.4", ".77.1.1", ".77.1.1.1", ".77.1.2", ".77.1.2.1", ".77.1.3",
          ".77.1.4", ".77.1.4.1", ".77.1.5.1", ".77.1.5.2", ".77.1.5.4", ".77.1.5.5", ".77.1.5.6", ".77.1.5.7",
          ".77.1.6", ".77.1.7"}) {
        expected.push_back(root + suffix);
    }
    auto actual = Service::ImageStorageSopClassUids();
    // Both lists are sorted because the order is not part of the contract. They are still compared
    // as vectors, so a missing, extra or duplicate class fails the test.
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(actual, expected);
}

} // namespace
