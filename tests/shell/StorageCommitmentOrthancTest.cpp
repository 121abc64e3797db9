/*
 * Runs the hub's storage commitment against a real Orthanc process over loopback. A test uploads
 * DICOM files to Orthanc over HTTP, has Orthanc store them to the hub with commitment requested,
 * and then compares three views of the outcome: Orthanc's own status, the hub's log lines and the
 * journal database. Both sides must know each other's port before they talk, so the fixture starts
 * the hub first, hands its port to Orthanc's configuration, and each test registers Orthanc's
 * DICOM port as the report destination. Hub state is static and is reset before and after a test.
 * Where Orthanc is not installed, the tests are skipped.
 */
#include "dicomhub/services/StorageCommitmentFixture.h"

#include "cloud/settings/ConfigService.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/services/DicomStorageCommitmentHandler.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"
#include "shell/StorageCommitmentStartupReplay.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace TalWinRT;
using ::testing::HasSubstr;
using json = nlohmann::json;

// Waits for something another process or thread does; the bound is far above what a
// loaded machine needs.
bool WaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return done();
}

// Orthanc as the modality: it stores to the hub with storage commitment and takes our
// report on its own DICOM port. The hub is registered there as "hub" (AE STORESCP).
class Orthanc {
public:
    // Writes the configuration, starts Orthanc as a child process and blocks until its HTTP side
    // answers. A failed start does not throw: Ready stays false after the full wait, and the
    // fixture then prints Orthanc's log.
    Orthanc(const std::filesystem::path& folder, int hubPort) : mFolder(folder) {
        mHttpPort = HubTest::FreeLoopbackPort();
        DicomPort = HubTest::FreeLoopbackPort();
        json config = {{"Name", "talvane-test"},
                       {"StorageDirectory", (folder / "storage").string()},
                       {"IndexDirectory", (folder / "storage").string()},
                       {"HttpPort", mHttpPort},
                       {"DicomPort", DicomPort},
                       {"DicomAet", "ORTHANC"},
                       {"RemoteAccessAllowed", false},
                       {"AuthenticationEnabled", false},
                       {"HttpsVerifyPeers", false},
                       {"DicomModalitiesInDatabase", false},
                       {"DicomModalities",
                        {{"hub", {{"AET", "STORESCP"}, {"Host", "127.0.0.1"}, {"Port", hubPort},
                                  {"AllowStorageCommitment", true}}}}}};
        std::filesystem::create_directories(folder);
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before the child process reads it.
        std::ofstream(folder / "orthanc.json") << config.dump(2);
        mPid = fork();
        if (mPid == 0) {
            const std::string log = (folder / "orthanc.log").string();
            freopen(log.c_str(), "w", stdout);
            // Both streams go to one log. Standard output has just truncated it, so standard error
            // opens it for appending and does not wipe it again.
            freopen(log.c_str(), "a", stderr);
            execlp("Orthanc", "Orthanc", (folder / "orthanc.json").c_str(), static_cast<char*>(nullptr));
            // Reached only if execlp failed. _exit ends the child without running the exit
            // handlers and stream flushes it inherited from the test process.
            _exit(127);
        }
        // With -f, curl exits non-zero on an HTTP error as well as on a refused connection, so
        // exit code 0 means Orthanc really answers requests.
        Ready = WaitUntil([&] { return Http("GET", "/system").ExitCode == 0; });
    }
    ~Orthanc() {
        // If fork failed, mPid is -1, and kill(-1) would signal every process this user may
        // signal. The waitpid call reaps the child, so its ports and files are released before
        // teardown goes on.
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }
    // Sends a request through curl in a shell. The body travels through a file because JSON is
    // full of quotes the shell would interpret; the path is put in unquoted, so it must hold no
    // shell characters. The body file is overwritten by the next request, which is fine as calls
    // run one after another.
    HubTest::CommandResult Http(const std::string& method, const std::string& path, const std::string& body = {}) {
        std::string cmd = "curl -sf -X " + method + " http://127.0.0.1:" + std::to_string(mHttpPort) + path;
        if (!body.empty()) {
            std::ofstream(mFolder / "body") << body;
            cmd += " --data-binary @'" + (mFolder / "body").string() + "'";
        }
        return HubTest::Run(cmd);
    }
    json Json(const std::string& method, const std::string& path, const std::string& body = {}) {
        const auto r = Http(method, path, body);
        EXPECT_EQ(r.ExitCode, 0) << method << " " << path << ": " << r.Output;
        // Parsing without exceptions gives a discarded value for malformed text. That is not an
        // object, so the callers' is_object checks turn it into an empty string.
        return r.ExitCode == 0 ? json::parse(r.Output, nullptr, false) : json();
    }
    // Uploads a file and returns its Orthanc id.
    std::string Upload(const std::filesystem::path& file) {
        const auto r = HubTest::Run("curl -sf -X POST http://127.0.0.1:" + std::to_string(mHttpPort) +
                                    "/instances --data-binary @'" + file.string() + "'");
        const auto j = json::parse(r.Output, nullptr, false);
        return j.is_object() ? j.value("ID", "") : "";
    }
    // Stores to the hub with storage commitment and returns the transaction UID.
    std::string StoreWithCommitment(const std::vector<std::string>& ids) {
        const auto j = Json("POST", "/modalities/hub/store",
                            json{{"Resources", ids}, {"StorageCommitment", true}, {"Synchronous", true}}.dump());
        return j.is_object() ? j.value("StorageCommitmentTransactionUID", "") : "";
    }
    // Returns an empty string when the answer holds no status. That also differs from "Pending",
    // so a wait for the end of "Pending" stops on it, and the comparison that follows fails.
    std::string CommitmentStatus(const std::string& uid, json* report = nullptr) {
        const auto j = Json("GET", "/storage-commitment/" + uid);
        if (report) {
            *report = j;
        }
        return j.is_object() ? j.value("Status", "") : "";
    }

    int DicomPort = 0;
    bool Ready = false;

private:
    std::filesystem::path mFolder;
    int mHttpPort = 0;
    pid_t mPid = -1;
};

class StorageCommitmentWithOrthanc : public HubTest::StorageCommitmentFixture {
protected:
    void SetUp() override {
        StorageCommitmentFixture::SetUp();
        // GTEST_SKIP returns from SetUp here, but TearDown still runs. It therefore has to cope
        // with a null orthanc and a receiver that was not started.
        if (system("command -v Orthanc >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "Orthanc is not installed";
        }
        DicomReceiver::ResetInstance();
        ConfigService::ResetState();
        App::aLimitDicomTraffic = false;
        // Lets the startup replay run again; it is a one-time action per process, and an earlier
        // test may have used it up.
        App::aStorageCommitmentStartupReplayStarted = 0;
        hubPort = HubTest::FreeLoopbackPort();
        // The same port goes into Orthanc's "hub" entry below. If the two differed, Orthanc's
        // store would reach nobody.
        Platform::Storage::ApplicationData::LocalSettings().Insert(
            DicomConfigService::DICOM_PORT_TOKEN, Platform::Storage::ApplicationDataContainer::Value(hubPort));
        std::filesystem::create_directories(scratch.Path() / "inbox");
        Platform::Storage::FutureAccessList::Instance().AddOrReplace(
            ConfigService::kInboxRootToken, Platform::Storage::StorageFolder(scratch.Path() / "inbox"));
        // The capture pipeline and the commitment handler are in place before the receiver starts
        // to listen, so the first association already finds them.
        DicomReceiver::SetCapturePipeline(std::make_shared<HubTest::AcceptingCapture>());
        DicomStorageCommitmentHandler::Register();
        ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        orthanc = std::make_unique<Orthanc>(scratch.Path() / "orthanc", hubPort);
        ASSERT_TRUE(orthanc->Ready) << HubTest::ReadFile(scratch.Path() / "orthanc" / "orthanc.log");
    }
    void TearDown() override {
        // Orthanc stops first, so nothing new arrives while the receiver and then its handlers are
        // taken away. The pool is drained before the handlers are cleared, because work still
        // running may use them.
        orthanc.reset();
        DicomReceiver::ResetInstance();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        DicomReceiver::SetServiceHandler(DicomServiceKind::StorageCommitment, nullptr);
        DicomReceiver::SetCapturePipeline(nullptr);
        App::aLimitDicomTraffic = true;
        App::aStorageCommitmentStartupReplayStarted = 0;
        ConfigService::ResetState();
        StorageCommitmentFixture::TearDown();
    }
    void RegisterOrthanc(int port) { RegisterRequestor(port, "local-retained", "ORTHANC"); }
    // Uploads n instances whose SOP UIDs end in 1 to n, so a test can name one without asking:
    // UploadStudy(2) gives ...10.1.1 and ...10.1.2. The returned values are Orthanc's ids, not
    // these UIDs.
    std::vector<std::string> UploadStudy(int n) {
        std::vector<std::string> ids;
        for (int i = 1; i <= n; ++i) {
            HubTest::Instance inst;
            inst.Sop = "1.2.826.0.1.3680043.10.1." + std::to_string(i);
            ids.push_back(orthanc->Upload(HubTest::WriteDicom(scratch.Path() / ("o" + std::to_string(i) + ".dcm"), inst)));
            EXPECT_FALSE(ids.back().empty());
        }
        return ids;
    }
    bool LogHas(const std::string& text) {
        for (const auto& l : LogMessages("DicomStorageCommitment")) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    int hubPort = 0;
    std::unique_ptr<Orthanc> orthanc;
};

TEST_F(StorageCommitmentWithOrthanc, ACommittedStudyReportsSuccess) {
    RegisterOrthanc(orthanc->DicomPort);
    const auto uid = orthanc->StoreWithCommitment(UploadStudy(3));
    ASSERT_FALSE(uid.empty());
    ASSERT_TRUE(WaitUntil([&] { return orthanc->CommitmentStatus(uid) != "Pending"; }));
    json report;
    EXPECT_EQ(orthanc->CommitmentStatus(uid, &report), "Success") << report.dump();
    // Waited for separately, since Orthanc can show the result before the hub has logged the
    // response to its report.
    EXPECT_TRUE(WaitUntil([&] { return LogHas("stage=event-report-succeeded requestorAe=ORTHANC transactionUid=" + uid); }));
    EXPECT_EQ(JournalSql("SELECT report_delivery_state, success_count FROM storage_commitment_transactions;"),
              "event-report-succeeded|3\n");
}

TEST_F(StorageCommitmentWithOrthanc, AReportRefusedAtTheRequestIsReplayedWithTheLostFile) {
    // Orthanc refuses reports from the hub until it is allowed them again.
    ASSERT_EQ(orthanc->Http("PUT", "/modalities/hub",
                            json{{"AET", "STORESCP"}, {"Host", "127.0.0.1"}, {"Port", hubPort},
                                 {"AllowStorageCommitment", false}}
                                .dump())
                  .ExitCode,
              0);
    RegisterOrthanc(orthanc->DicomPort);
    const auto uid = orthanc->StoreWithCommitment(UploadStudy(2));
    ASSERT_FALSE(uid.empty());
    ASSERT_TRUE(WaitUntil([&] { return LogHas("stage=event-report-failed requestorAe=ORTHANC transactionUid=" + uid); }))
        << HubTest::ReadFile(SupportLog());
    EXPECT_EQ(JournalSql("SELECT report_delivery_state FROM storage_commitment_transactions;"),
              "event-report-failed\n");
    // The refused report left no trace at Orthanc, so the transaction is still open there and can
    // take the replayed one.
    EXPECT_EQ(orthanc->CommitmentStatus(uid), "Pending");

    ASSERT_EQ(orthanc->Http("PUT", "/modalities/hub",
                            json{{"AET", "STORESCP"}, {"Host", "127.0.0.1"}, {"Port", hubPort},
                                 {"AllowStorageCommitment", true}}
                                .dump())
                  .ExitCode,
              0);
    const auto row = LocalDicomIndexStore::Instance()->TryGetInstanceAsync(std::string("1.2.826.0.1.3680043.10.1.2"));
    ASSERT_TRUE(row.has_value());
    // Removes the retained file but leaves its index row. The first delivery attempt ran while
    // both files existed; the replay must notice that one is gone and report it as failed instead
    // of repeating the earlier success.
    std::filesystem::remove(row->FilePath);
    ASSERT_TRUE(StorageCommitmentStartupReplay::ReplayOutstandingStorageCommitmentTransactionsAsync());
    // The replay runs on the thread pool; its report and log lines are complete only once the pool
    // is idle.
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    json report;
    EXPECT_EQ(orthanc->CommitmentStatus(uid, &report), "Failure") << report.dump();
    // The reason code and the UID are looked for in the dumped text, so the test does not depend
    // on where Orthanc places them in its JSON.
    EXPECT_THAT(report.dump(), HasSubstr("274"));
    EXPECT_THAT(report.dump(), HasSubstr("1.2.826.0.1.3680043.10.1.2"));
    EXPECT_TRUE(LogHas("failureDetail=retained-copy-unavailable-before-event-report"));
    EXPECT_TRUE(LogHas("stage=startup-replay-succeeded transactionUid=" + uid));
}

} // namespace
