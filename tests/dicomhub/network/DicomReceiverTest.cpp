#include "dicomhub/DicomHubFixture.h"
#include "dicomhub/DicomPdu.h"

#include "cloud/settings/ConfigService.h"
#include "dicomhub/network/DicomAssociationServer.h"
#include "dicomhub/settings/DicomConfigService.h"
#include "dicomhub/network/DicomReceiver.h"
#include "dicomhub/network/DicomReceiverCStoreSCP.h"
#include "dicomhub/remote/RemoteDicomQueryRetrieveService.h"
#include "dicomhub/remote/ScriptedQueryRetrievePeer.h"
#include "platform/runtime/ThreadPool.h"
#include "platform/storage/ApplicationData.h"
#include "platform/storage/FutureAccessList.h"
#include "platform/storage/StorageFolder.h"
#include "platform/storage/StorageName.h"
#include "platform/xaml/HeadlessDialogService.h"
#include "appcore/App.h"
#include "dicomhub/repository/LocalDicomIndexStore.h"
#include "dicomhub/repository/LocalDicomIntakeFiles.h"
#include "platform/security/Sha256.h"
#include "platform/imaging/DicomStructureCheck.h"
#include "dicomhub/repository/LocalDicomRepositoryService.h"
#include "dicomhub/repository/LocalDicomRetainedCopy.h"
#include "support/ForkedChild.h"
#include "support/HostileDicom.h"
#include "support/PrivateTree.h"
#include "platform/storage/FileModes.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmnet/dimse.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using TalWinRT::DicomReceiver;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Stands in for the capture pipeline: records every hand-in. With a journal file it keeps
// them the way the capture road does: in memory until the listener asks for them to be
// made durable, then appended to the file (so a killed process loses the unflushed ones).
class RecordingCapture : public TalWinRT::IDicomReceiveCapturePipeline {
public:
    RecordingCapture() = default;
    explicit RecordingCapture(fs::path journal) : mJournal(std::move(journal)) {}
    struct HandIn {
        std::string WorkingFileName, Sop, Study;
        std::optional<std::string> Ae;
    };
    std::atomic<bool> Busy{false};
    std::atomic<bool> Refuse{false};

    // The association workers record; the test reads a copy taken under the same lock.
    std::vector<HandIn> HandIns() const {
        std::lock_guard l(mMutex);
        return mHandIns;
    }

    bool IsWorkerWorking() override { return Busy; }
    bool TryQueueWorkingFolderProcessFromDicomReceive(const std::string& name, const std::string& sop,
                                                      const std::string& study, const std::optional<std::string>& ae,
                                                      std::string& failure) override {
        if (Refuse) {
            failure = "InvalidOperationException: pipeline stopped";
            return false;
        }
        std::lock_guard l(mMutex);
        mHandIns.push_back({name, sop, study, ae});
        return true;
    }
    // Called as the listener asks for the hand-ins to be made durable. An association's
    // thread may still be at its end while the test sets it, hence the lock.
    void OnFlush(std::function<void()> onFlush) {
        std::lock_guard l(mMutex);
        mOnFlush = std::move(onFlush);
    }
    void FlushHandIns() override {
        std::function<void()> onFlush;
        {
            std::lock_guard l(mMutex);
            onFlush = mOnFlush;
        }
        if (onFlush) {
            onFlush();
        }
        std::lock_guard l(mMutex);
        if (mJournal.empty()) {
            return;
        }
        std::ofstream out(mJournal, std::ios::app);
        for (size_t i = mFlushed; i < mHandIns.size(); ++i) {
            out << mHandIns[i].Sop << "\n";
        }
        mFlushed = mHandIns.size();
    }

private:
    mutable std::mutex mMutex;
    std::function<void()> mOnFlush;
    std::vector<HandIn> mHandIns;
    fs::path mJournal;
    size_t mFlushed = 0;
};

// The intake's file operations as they are made: the bytes written, the files created and
// each flush with the file it flushed (device and inode). Installed while it lives: the
// listener must be stopped before it goes.
class CountingIntakeFiles : public TalWinRT::LocalDicomIntakeFiles {
public:
    CountingIntakeFiles() { Install(this); }
    ~CountingIntakeFiles() override { Install(nullptr); }
    struct Event {
        std::string What; // "flush" of a file, or a mark of the test's
        dev_t Device = 0;
        ino_t Inode = 0;
    };
    int64_t Written() const { return mWritten; }
    int Created() const { return mCreated; }
    std::vector<Event> Events() {
        std::lock_guard l(mLock);
        return mEvents;
    }
    void Mark(const std::string& what) {
        std::lock_guard l(mLock);
        mEvents.push_back({what});
    }
    void Reset() {
        std::lock_guard l(mLock);
        mWritten = 0;
        mCreated = 0;
        mEvents.clear();
    }

    int Open(const char* path, int flags, mode_t mode) override {
        const int fd = LocalDicomIntakeFiles::Open(path, flags, mode);
        if (fd >= 0 && (flags & O_CREAT)) {
            ++mCreated;
        }
        return fd;
    }
    ssize_t Write(int fd, const void* data, size_t size) override {
        const ssize_t n = LocalDicomIntakeFiles::Write(fd, data, size);
        if (n > 0) {
            mWritten += n;
        }
        return n;
    }
    int Fsync(int fd) override { return Flushed(fd, LocalDicomIntakeFiles::Fsync(fd)); }
    int Fdatasync(int fd) override { return Flushed(fd, LocalDicomIntakeFiles::Fdatasync(fd)); }

private:
    int Flushed(int fd, int rc) {
        struct stat st {};
        if (rc == 0 && ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            std::lock_guard l(mLock);
            mEvents.push_back({S_ISREG(st.st_mode) ? "flush" : "flush folder", st.st_dev, st.st_ino});
        }
        return rc;
    }
    std::atomic<int64_t> mWritten{0};
    std::atomic<int> mCreated{0};
    std::mutex mLock;
    std::vector<Event> mEvents;
};

// Whether the file or folder st was flushed ("flush", "flush folder") before the first mark.
bool FlushedBefore(const std::vector<CountingIntakeFiles::Event>& events, const std::string& what,
                   const struct stat& st, const std::string& mark) {
    const auto at = std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.What == mark; });
    return at != events.end() && std::any_of(events.begin(), at, [&](const auto& e) {
               return e.What == what && e.Device == st.st_dev && e.Inode == st.st_ino;
           });
}

// The listener with the real hub settings (settings container, remote-entity registry)
// and the real application settings (the stored inbox, the "limitdicom" switch); only the
// capture pipeline is a stand-in. The stored port is a free one.
// A C-STORE-RQ command set in implicit little endian that announces a data set.
std::vector<uint8_t> CStoreCommand(const std::string& sopClass, const std::string& sop) {
    std::vector<uint8_t> command;
    const auto element = [&](uint16_t tag, std::string value) {
        if (value.size() % 2) value.push_back('\0');
        for (uint8_t b : {uint8_t(0), uint8_t(0), uint8_t(tag), uint8_t(tag >> 8), uint8_t(value.size()),
                          uint8_t(value.size() >> 8), uint8_t(0), uint8_t(0)})
            command.push_back(b);
        command.insert(command.end(), value.begin(), value.end());
    };
    element(0x0002, sopClass);
    element(0x0100, std::string("\x01\x00", 2)); // C-STORE-RQ
    element(0x0110, std::string("\x01\x00", 2));
    element(0x0700, std::string("\x00\x00", 2));
    element(0x0800, std::string("\x00\x00", 2)); // a data set follows
    element(0x1000, sop);
    return command;
}

// A data set on presentation context 1 in P-DATA fragments of 16,000 bytes, the last marked so.
bool SendDataSetInFragments(HubTest::RawPeer& peer, const std::vector<uint8_t>& dataSet) {
    constexpr size_t kFragment = 16000;
    for (size_t at = 0; at < dataSet.size(); at += kFragment) {
        const size_t end = std::min(dataSet.size(), at + kFragment);
        const std::vector<uint8_t> piece(dataSet.begin() + static_cast<std::ptrdiff_t>(at),
                                         dataSet.begin() + static_cast<std::ptrdiff_t>(end));
        if (!peer.Send(TestKit::HostileDicom::PData(1, false, end == dataSet.size(), piece))) return false;
    }
    return true;
}

class DicomReceiverTest : public HubTest::HubFixture {
protected:
    void SetUp() override {
        HubFixture::SetUp();
        DicomReceiver::ResetInstance();
        TalWinRT::DicomConfigService::ResetForTesting();
        TalWinRT::ConfigService::ResetState();
        Platform::Xaml::IDialogService::SetInstance(dialogs);
        TalWinRT::App::aLimitDicomTraffic = true;
        port = HubTest::FreeLoopbackPort();
        Container().Insert(TalWinRT::DicomConfigService::DICOM_PORT_TOKEN, Value(port));
        fs::create_directories(scratch.Path() / "inbox");
        Access().AddOrReplace(TalWinRT::ConfigService::kInboxRootToken,
                              Platform::Storage::StorageFolder(scratch.Path() / "inbox"));
        DicomReceiver::SetCapturePipeline(capture);
        DicomReceiver::SetRestartDelayForTesting([this](std::chrono::milliseconds d) {
            std::lock_guard l(tapMutex);
            delays.push_back(d);
        });
        TalWinRT::App::SetTelemetryTap([this](const std::string& m, const std::exception*) {
            std::lock_guard l(tapMutex);
            telemetry.push_back(m);
        });
    }
    void TearDown() override {
        DicomReceiver::ResetInstance();
        // A start leaves a settings save running; it must finish inside this test's data folder.
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        DicomReceiver::SetCapturePipeline(nullptr);
        for (const auto kind : {TalWinRT::DicomServiceKind::QueryRetrieveFind, TalWinRT::DicomServiceKind::WorklistFind,
                                TalWinRT::DicomServiceKind::Get, TalWinRT::DicomServiceKind::Move,
                                TalWinRT::DicomServiceKind::StorageCommitment}) {
            DicomReceiver::SetServiceHandler(kind, nullptr);
        }
        DicomReceiver::SetRestartDelayForTesting(nullptr);
        DicomReceiver::SetListenerLimits({});
        TalWinRT::App::SetTelemetryTap(nullptr);
        TalWinRT::App::aLimitDicomTraffic = true;
        TalWinRT::DicomConfigService::ResetForTesting();
        TalWinRT::ConfigService::ResetState();
        Platform::Xaml::IDialogService::SetInstance(nullptr);
        HubFixture::TearDown();
    }

    using Value = Platform::Storage::ApplicationDataContainer::Value;
    static Platform::Storage::ApplicationDataContainer& Container() {
        return Platform::Storage::ApplicationData::LocalSettings();
    }
    static Platform::Storage::FutureAccessList& Access() { return Platform::Storage::FutureAccessList::Instance(); }

    // Registers a remote entity the way the configuration page does.
    static void Register(const std::string& aeTitle, bool requireAllowList) {
        TalWinRT::Entities::DicomRemoteApplicationEntity entity;
        entity.AETitle = aeTitle;
        entity.Host = "127.0.0.1";
        entity.Port = 104;
        entity.RequireAeAllowlist = requireAllowList;
        TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(entity);
    }
    // Starts the listener and lets its settings save finish, so that a registry written
    // afterwards by the test cannot race with it.
    DicomReceiver::ListenerStatus StartListening() {
        const auto status = DicomReceiver::Instance().Start();
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        return status;
    }

    int Port() const { return port; }
    std::string Peer() const { return "127.0.0.1 " + std::to_string(Port()); }
    // Every peer is bounded, and killed if it hangs. The bounds are far above what a loaded
    // machine under a sanitizer needs: a refusal comes back at once, so only a hang waits.
    HubTest::CommandResult Echo(const std::string& args) {
        return HubTest::Run("timeout -k 1 120 echoscu -to 60 -ta 60 -td 60 " + args + " " + Peer());
    }
    HubTest::CommandResult Store(const std::string& args, const std::vector<fs::path>& files) {
        std::string cmd = "timeout -k 1 180 storescu -to 60 -ta 60 -td 60 -aec STORESCP " + args + " " + Peer();
        for (const auto& f : files) {
            cmd += " '" + f.string() + "'";
        }
        return HubTest::Run(cmd);
    }
    fs::path CStoreTemp() const { return DicomReceiver::CStoreSCP::ReceiveTempFolder(); }
    fs::path Working() const { return DataFolder() / "corlane-imaging" / "working"; }
    fs::path Fixture(const std::string& name, const HubTest::Instance& inst) {
        return HubTest::WriteDicom(scratch.Path() / name, inst);
    }

    int port = 0;
    std::shared_ptr<Platform::Xaml::HeadlessDialogService> dialogs =
        std::make_shared<Platform::Xaml::HeadlessDialogService>();
    std::shared_ptr<RecordingCapture> capture = std::make_shared<RecordingCapture>();
    // Copies of what the listener's threads recorded, taken under their lock.
    std::vector<std::chrono::milliseconds> Delays() {
        std::lock_guard l(tapMutex);
        return delays;
    }
    std::vector<std::string> Telemetry() {
        std::lock_guard l(tapMutex);
        return telemetry;
    }

private:
    std::mutex tapMutex;
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::string> telemetry;
};

// ------------------------------------------------------------------ lifecycle

TEST_F(DicomReceiverTest, InitialStatusAndStopBeforeAnyStart) {
    const auto initial = DicomReceiver::LastStatus();
    EXPECT_EQ(initial->State, DicomReceiver::ListenerState::Stopped);
    EXPECT_EQ(initial->Message, "DICOM server not started.");
    EXPECT_EQ(initial->Details, "The DICOM listener has not been started yet.");
    EXPECT_EQ(initial->Port, 0);

    const auto stopped = DicomReceiver::Instance().StopAsync();
    EXPECT_EQ(stopped.Message, "DICOM server stopped.");
    EXPECT_THAT(LogMessages("DicomServer"),
                ::testing::ElementsAre(
                    "Stopped: DICOM server stopped. | ipAddress=n/a | port=0 | aeTitle=n/a | details=n/a"));
}

TEST_F(DicomReceiverTest, StartListensThenASecondStartOnlyReportsIt) {
    auto& receiver = DicomReceiver::Instance();
    const auto running = receiver.Start();
    ASSERT_EQ(running.State, DicomReceiver::ListenerState::Running) << running.Message << " " << running.Details.value_or("");
    EXPECT_TRUE(running.IsListening());
    EXPECT_TRUE(DicomReceiver::IsRunning());
    const std::string expected = "Running: DICOM server listening on 0.0.0.0:" + std::to_string(Port()) +
                                 " with AE Title STORESCP. | ipAddress=0.0.0.0 | port=" + std::to_string(Port()) +
                                 " | aeTitle=STORESCP | details=n/a";
    EXPECT_THAT(LogMessages("DicomServer"), ::testing::ElementsAre(expected));

    const auto again = receiver.Start();
    EXPECT_EQ(again.State, DicomReceiver::ListenerState::Running);
    EXPECT_EQ(again.Message, "DICOM server already listening.");
    EXPECT_EQ(LogMessages("DicomServer").size(), 1u);
    EXPECT_EQ(Echo("-aec STORESCP").ExitCode, 0);

    const auto stopped = receiver.StopAsync("Stopped by ClientRuntimeCoordinator.");
    EXPECT_EQ(stopped.State, DicomReceiver::ListenerState::Stopped);
    EXPECT_FALSE(DicomReceiver::IsRunning());
    EXPECT_EQ(LogMessages("DicomServer").back(),
              "Stopped: DICOM server stopped. | ipAddress=0.0.0.0 | port=" + std::to_string(Port()) +
                  " | aeTitle=STORESCP | details=Stopped by ClientRuntimeCoordinator.");
    EXPECT_NE(Echo("-aec STORESCP").ExitCode, 0);
}

TEST_F(DicomReceiverTest, PortHeldByAnotherSocketFailsClearly) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port()));
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 1), 0);

    const auto status = DicomReceiver::Instance().Start();
    close(s);
    EXPECT_EQ(status.State, DicomReceiver::ListenerState::Failed);
    EXPECT_EQ(status.Message, "DICOM server failed to start on 0.0.0.0:" + std::to_string(Port()) + ".");
    EXPECT_THAT(status.Details.value_or(""), HasSubstr("in use"));
    EXPECT_FALSE(DicomReceiver::IsRunning());
    EXPECT_THAT(LogMessages("DicomServer").back(), HasSubstr("Failed: DICOM server failed to start"));
}

TEST_F(DicomReceiverTest, PortHeldByAServerOfThisProcessIsReportedInUse) {
    TalWinRT::DicomAssociationServer::Options options;
    options.Port = Port();
    TalWinRT::DicomAssociationServer other(options, [](T_ASC_Association*, const auto&) {});
    const auto status = DicomReceiver::Instance().Start();
    EXPECT_EQ(status.State, DicomReceiver::ListenerState::Failed);
    EXPECT_EQ(status.Message,
              "DICOM server could not start because 0.0.0.0:" + std::to_string(Port()) + " is already in use.");
    EXPECT_EQ(status.Details, "The requested IP and port are unavailable.");
    EXPECT_EQ(LogMessages("DicomServer").size(), 1u);
}

// Received instances are retained by the hub before the capture side sees them: an inbox
// that is down (an unplugged drive, an unmounted share) or not chosen yet must not keep
// modalities from sending, nor ask the user anything.
TEST_F(DicomReceiverTest, TheListenerStartsWithoutTheInbox) {
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"inbox removed", [this] { fs::remove_all(scratch.Path() / "inbox"); }},
        {"no inbox stored", [] { Access().Remove(TalWinRT::ConfigService::kInboxRootToken); }},
    };
    for (const auto& [name, breakInbox] : cases) {
        SCOPED_TRACE(name);
        breakInbox();
        const auto status = StartListening();
        EXPECT_EQ(status.State, DicomReceiver::ListenerState::Running) << status.Details.value_or("");
        EXPECT_EQ(status.Port, Port());
        EXPECT_EQ(status.Details, std::nullopt);
        EXPECT_EQ(Echo("-aec STORESCP").ExitCode, 0);
        EXPECT_TRUE(dialogs->Shown().empty());
        DicomReceiver::Instance().StopAsync();
    }
}

TEST_F(DicomReceiverTest, Ipv6SwitchBindsTheAnyAddressAndStillTakesIpv4Peers) {
    Container().Insert(TalWinRT::DicomConfigService::DICOM_USE_IPV6, Value(true));
    const auto status = DicomReceiver::Instance().Start();
    ASSERT_TRUE(status.IsListening()) << status.Message << " " << status.Details.value_or("");
    EXPECT_EQ(status.IPAddress, "::");
    EXPECT_EQ(Echo("-aec STORESCP").ExitCode, 0);
    int s = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(Port()));
    a.sin6_addr = in6addr_loopback;
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(s);
}

TEST_F(DicomReceiverTest, ALoopbackOnlyListenerTakesNoPeerFromAnotherAddress) {
    // The address is chosen at the start; the switch is gone again before any peer calls.
    ::setenv("TALVANE_DICOM_LOOPBACK_ONLY", "1", 1);
    const auto status = StartListening();
    ::unsetenv("TALVANE_DICOM_LOOPBACK_ONLY");
    ASSERT_TRUE(status.IsListening()) << status.Message << " " << status.Details.value_or("");
    EXPECT_EQ(status.IPAddress, "127.0.0.1");
    EXPECT_EQ(Echo("-aec STORESCP").ExitCode, 0);
    // 127.0.0.2 is this computer as well, but not the address the listener is bound to: one
    // listening on every address would take it, as it takes the network's.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port()));
    ASSERT_EQ(inet_pton(AF_INET, "127.0.0.2", &a.sin_addr), 1);
    EXPECT_NE(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(s);
}

TEST_F(DicomReceiverTest, RestartPausesAndGoesFromStartingToRunningWithoutAStop) {
    auto& receiver = DicomReceiver::Instance();
    ASSERT_TRUE(receiver.Start().IsListening());
    const auto status = receiver.Restart();
    EXPECT_TRUE(status.IsListening());
    EXPECT_THAT(Delays(), ::testing::ElementsAre(std::chrono::milliseconds(1000)));
    const auto lines = LogMessages("DicomServer");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], HasSubstr("Running: DICOM server listening on"));
    EXPECT_EQ(Echo("-aec STORESCP").ExitCode, 0);
}

TEST_F(DicomReceiverTest, RestartBindsTheAeTitleAndPortChangedInTheSettings) {
    auto& receiver = DicomReceiver::Instance();
    ASSERT_TRUE(StartListening().IsListening());
    const int oldPort = Port();
    // What the configuration page does: edit the record, save it, restart the listener.
    auto record = TalWinRT::DicomConfigService::LoadDicomSettings();
    port = HubTest::FreeLoopbackPort();
    record->AETitle("HUBAE");
    record->Port(port);
    TalWinRT::DicomConfigService::SaveDicomSettings();

    const auto status = receiver.Restart();
    ASSERT_TRUE(status.IsListening()) << status.Message << " " << status.Details.value_or("");
    EXPECT_EQ(status.Message, "DICOM server listening on 0.0.0.0:" + std::to_string(port) + " with AE Title HUBAE.");
    EXPECT_EQ(status.AETitle, "HUBAE");
    EXPECT_EQ(receiver.BoundPort(), port);
    EXPECT_EQ(Echo("-aec HUBAE").ExitCode, 0);
    EXPECT_THAT(Echo("-aec STORESCP").Output, HasSubstr("Called AE Title Not Recognized"));
    const auto old = HubTest::Run("timeout -k 1 120 echoscu -to 60 -ta 60 -td 60 -aec HUBAE 127.0.0.1 " +
                                  std::to_string(oldPort));
    EXPECT_NE(old.ExitCode, 0) << "the old port is still served";
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    EXPECT_EQ(Container().Lookup(TalWinRT::DicomConfigService::DICOM_AETITLE_TOKEN), Value(std::string("HUBAE")));
    EXPECT_EQ(Container().Lookup(TalWinRT::DicomConfigService::DICOM_PORT_TOKEN), Value(port));
}

TEST_F(DicomReceiverTest, StopEndsAConnectionThatIsStillOpen) {
    auto& receiver = DicomReceiver::Instance();
    ASSERT_TRUE(receiver.Start().IsListening());
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A silent peer: connected, never sends its request.
    // The acceptor's thread takes the connection in its own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (receiver.PendingConnectionCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(receiver.PendingConnectionCount(), 1);
    EXPECT_EQ(receiver.ActiveAssociationCount(), 0) << "a connection without a request is no association";
    auto stop = std::async(std::launch::async, [&] { return receiver.StopAsync(); });
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "stop waited on the peer";
    EXPECT_EQ(stop.get().State, DicomReceiver::ListenerState::Stopped);
    char byte = 0;
    EXPECT_LE(recv(s, &byte, 1, 0), 0);
    close(s);
}

// ------------------------------------------------------------------ association checks

TEST_F(DicomReceiverTest, AssociationChecksRejectWithTheirReasons) {
    ASSERT_TRUE(StartListening().IsListening());
    EXPECT_EQ(Echo("-aet ANYONE -aec STORESCP").ExitCode, 0) << "no allow-list in force yet";
    // Registered while the listener runs: the next association sees it.
    Register("MODALITY1", true);
    Register("FUNDUSCAM", false);

    const auto lowerCase = Echo("-aet MODALITY1 -aec storescp");
    EXPECT_NE(lowerCase.ExitCode, 0);
    EXPECT_THAT(lowerCase.Output, HasSubstr("Called AE Title Not Recognized"));
    // A wrong called AE wins over a refused caller and logs nothing.
    const auto both = Echo("-aet STRANGER -aec storescp");
    EXPECT_THAT(both.Output, HasSubstr("Called AE Title Not Recognized"));
    EXPECT_TRUE(LogMessages("DicomAssociation").empty());

    struct Caller {
        const char* CallingAe;
        const char* Detail; // nothing: admitted
    };
    const Caller callers[] = {
        {"STRANGER", "calling-ae-not-registered"},
        {"FUNDUSCAM", "calling-ae-not-allowlisted"},
        {"MODALITY1", nullptr},
        {"modality1", nullptr}, // titles of the registry compare ignoring case
    };
    std::vector<std::string> expectedLines;
    for (const Caller& c : callers) {
        const auto r = Echo(std::string("-aet ") + c.CallingAe + " -aec STORESCP");
        if (!c.Detail) {
            EXPECT_EQ(r.ExitCode, 0) << c.CallingAe << "\n" << r.Output;
            continue;
        }
        EXPECT_NE(r.ExitCode, 0) << c.CallingAe;
        EXPECT_THAT(r.Output, HasSubstr("Calling AE Title Not Recognized")) << c.CallingAe;
        expectedLines.push_back(std::string("Association rejected | callingAe=") + c.CallingAe +
                                " | calledAe=STORESCP | detail=" + c.Detail);
    }
    EXPECT_EQ(LogMessages("DicomAssociation"), expectedLines);
}

TEST_F(DicomReceiverTest, DamagedRegistryRefusesEveryCaller) {
    ASSERT_TRUE(StartListening().IsListening());
    Register("MODALITY1", true);
    const auto registry = TalWinRT::DicomConfigService::GetPersistedDicomSettingFilePath(
        std::nullopt, TalWinRT::DicomConfigService::DICOM_REMOTE_AE_REGISTRY_TOKEN);
    std::ofstream(registry, std::ios::trunc) << "[{\"AETitle\": \"MODALITY1\", ";

    const auto r = Echo("-aet MODALITY1 -aec STORESCP");
    EXPECT_NE(r.ExitCode, 0);
    EXPECT_THAT(r.Output, HasSubstr("Calling AE Title Not Recognized"));
    EXPECT_THAT(LogMessages("DicomAssociation"),
                ::testing::ElementsAre("Association rejected | callingAe=MODALITY1 | calledAe=STORESCP | "
                                       "detail=allowlist-registry-unreadable"));
    // The running listener says why it refuses everybody, naming the file.
    const auto restarted = DicomReceiver::Instance().Restart();
    EXPECT_EQ(restarted.State, DicomReceiver::ListenerState::Running);
    EXPECT_EQ(restarted.Details, "The registry of DICOM sources cannot be read: " + registry.string() + ".");
}

TEST_F(DicomReceiverTest, BusyPipelineWithTrafficLimitRejectsTransiently) {
    ASSERT_TRUE(StartListening().IsListening());
    // The switch as a launch loads it: absent from the settings, the limit is on.
    TalWinRT::App::LoadCachedSettings();
    ASSERT_TRUE(TalWinRT::App::aLimitDicomTraffic);
    EXPECT_EQ(Echo("-aec STORESCP").ExitCode, 0) << "idle worker";
    capture->Busy = true;
    const auto busy = Echo("-aec STORESCP");
    EXPECT_NE(busy.ExitCode, 0);
    EXPECT_THAT(busy.Output, HasSubstr("Rejected Transient"));
    EXPECT_THAT(busy.Output, HasSubstr("Temporary Congestion"));

    Container().Insert("limitdicom", "false");
    TalWinRT::App::LoadCachedSettings();
    EXPECT_EQ(Echo("-aec STORESCP").ExitCode, 0) << "limit off";
}

// ------------------------------------------------------------------ C-STORE

TEST_F(DicomReceiverTest, NewInstanceIsRetainedIndexedAndHandedIn) {
    ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
    HubTest::Instance inst;
    const auto r = Store("-aet OCTSCAN", {Fixture("a.dcm", inst)});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;

    const std::string workingName = inst.Sop + ".dcm";
    const auto lines = LogMessages("DicomReceive");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("stage=c-store-retained-registration outcome=retained-registered requestorAe=OCTSCAN "
                                    "sopInstanceUid=" + inst.Sop + " studyInstanceUid=" + inst.Study));
    EXPECT_THAT(lines[0], HasSubstr("detail=retained-original-preserved-before-working-folder-processing"));
    EXPECT_EQ(lines[1], "stage=c-store-accepted requestorAe=OCTSCAN sopInstanceUid=" + inst.Sop +
                            " studyInstanceUid=" + inst.Study + " workingFile=" + workingName +
                            " cStoreStatus=0x0000 detail=working-folder-trigger-queued");
    ASSERT_EQ(capture->HandIns().size(), 1u);
    EXPECT_EQ(capture->HandIns()[0].WorkingFileName, workingName);
    EXPECT_EQ(capture->HandIns()[0].Study, inst.Study);
    EXPECT_EQ(capture->HandIns()[0].Ae, "OCTSCAN");
    EXPECT_TRUE(fs::exists(Working() / workingName));

    EXPECT_EQ(Sql("SELECT sop_instance_uid, source_kind, source_working_name, retention_state FROM dicom_instances;"),
              inst.Sop + "|dicom-c-store|OCTSCAN|retained\n");
    const std::string retained = Sql("SELECT file_path FROM dicom_instances;");
    const auto dump = HubTest::Run("dcmdump '" + retained.substr(0, retained.size() - 1) + "'");
    EXPECT_THAT(dump.Output, HasSubstr(inst.Study));
    EXPECT_THAT(dump.Output, HasSubstr("DOE^JANE"));
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
    // Received as it is retained, so written once: the working copy is the same file. Its
    // staged record is settled on the pool after the association.
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    EXPECT_EQ(fs::hard_link_count(Working() / workingName), 2u);
    EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()).empty());
}

// DCMTK-based senders send every sequence and item with its length, as storescu does here,
// while the data set we write ourselves gives them none: either is the instance whole, and
// what came is kept. An instance with code sequences is written once, like one without: the
// received, working and retained names are one file, and its bytes are all that is written.
TEST_F(DicomReceiverTest, AnInstanceWithCodeSequencesIsWrittenOnce) {
    CountingIntakeFiles files;
    ASSERT_TRUE(StartListening().IsListening());
    struct Case {
        const char* What;
        const char* Args;
    };
    const Case cases[] = {{"explicit VR little endian", ""}, {"deflated", "-xd"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        HubTest::Instance inst;
        inst.Sop = "1.2.826.0.1.3680043.10.1.7" + std::to_string(++n);
        inst.CodeSequences = true;
        const auto file = Fixture("coded" + std::to_string(n) + ".dcm", inst);
        files.Reset();
        const auto r = Store("-v -nh " + std::string(c.Args), {file});
        ASSERT_THAT(r.Output, HasSubstr("Received Store Response (Success)")) << r.Output;
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        const std::string path = Sql("SELECT file_path FROM dicom_instances WHERE sop_instance_uid='" + inst.Sop + "';");
        ASSERT_FALSE(path.empty());
        const fs::path retained = path.substr(0, path.size() - 1);
        const fs::path working = Working() / (inst.Sop + ".dcm");
        EXPECT_TRUE(fs::equivalent(retained, working));
        EXPECT_EQ(fs::hard_link_count(working), 2u) << "the retained and the working name, nothing staged";
        EXPECT_EQ(files.Written(), static_cast<int64_t>(fs::file_size(retained))) << "written once";
        EXPECT_EQ(Platform::Security::Sha256::HashFileHex(retained),
                  Sql("SELECT content_sha256 FROM dicom_instances WHERE sop_instance_uid='" + inst.Sop + "';")
                      .substr(0, 64));
        const auto dump = HubTest::Run("dcmdump '" + retained.string() + "'");
        EXPECT_THAT(dump.Output, HasSubstr("Fundus Camera"));
    }
    DicomReceiver::ResetInstance();
}

// The same instance with its sequences given lengths or not is one content: whichever came
// first stays retained, the other is its duplicate (no conflict, nothing quarantined, one
// retained file), over the network and through a registration of a file alike.
TEST_F(DicomReceiverTest, TheSameInstanceWithAndWithoutSequenceLengthsIsOneContent) {
    ASSERT_TRUE(StartListening().IsListening());
    auto repository = TalWinRT::LocalDicomRepositoryService::Instance();
    for (const bool receivedFirst : {true, false}) {
        SCOPED_TRACE(receivedFirst ? "received over the network first" : "registered from a file first");
        HubTest::Instance inst;
        inst.Sop = receivedFirst ? "1.2.826.0.1.3680043.10.1.81" : "1.2.826.0.1.3680043.10.1.82";
        inst.CodeSequences = true;
        const auto sent = Fixture(inst.Sop + "-sent.dcm", inst);
        // The retained form we write ourselves: every sequence and item of undefined length.
        const fs::path undefined = scratch.Path() / (inst.Sop + "-undefined.dcm");
        ASSERT_EQ(HubTest::Run("dcmconv -e '" + sent.string() + "' '" + undefined.string() + "'").ExitCode, 0);
        ASSERT_NE(HubTest::ReadFile(sent).size(), HubTest::ReadFile(undefined).size());
        const auto registerFile = [&] {
            const auto reg = repository->TryRegisterCachedDicomDetailedAsync(
                undefined, std::string("import.dcm"), Platform::Runtime::Guid::Empty(), std::string("folder-import"));
            EXPECT_TRUE(reg.Succeeded) << reg.FailureDetail.value_or("");
        };
        const auto receive = [&] {
            const auto r = Store("-v -nh", {sent});
            EXPECT_THAT(r.Output, HasSubstr("Received Store Response (Success)")) << r.Output;
        };
        if (receivedFirst) {
            receive();
        } else {
            registerFile();
        }
        const std::string first =
            Sql("SELECT file_path, content_sha256 FROM dicom_instances WHERE sop_instance_uid='" + inst.Sop + "';");
        ASSERT_FALSE(first.empty());
        // What came is what is kept: storescu's lengths, our own undefined ones.
        const auto dump = HubTest::Run("dcmdump '" + first.substr(0, first.find('|')) + "'");
        EXPECT_THAT(dump.Output, HasSubstr(receivedFirst ? "(Sequence with explicit length #=1)"
                                                         : "(Sequence with undefined length #=1)"))
            << dump.Output;
        if (receivedFirst) {
            registerFile();
        } else {
            receive();
        }
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        EXPECT_EQ(Sql("SELECT file_path, content_sha256 FROM dicom_instances WHERE sop_instance_uid='" + inst.Sop + "';"),
                  first);
        EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instance_conflicts;"), "0\n");
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(StoreFolder() / "quarantine", ec) || ec);
        int retainedFiles = 0;
        for (const auto& f : FilesUnder(StoreFolder() / "instances")) {
            retainedFiles += f.filename() == inst.Sop + ".dcm" ? 1 : 0;
        }
        EXPECT_EQ(retainedFiles, 1);
    }
    DicomReceiver::ResetInstance();
}

// A C-GET of one instance from a scripted source that sends every sequence and item with an
// undefined length, as some archives do, where storescu sends lengths: the retrieve keeps
// what came, so its copy is the same data set in the other length encoding.
TalWinRT::RemoteDicomRetrieveResult RetrieveOne(const HubTest::ScriptedQueryRetrievePeer& source,
                                                const HubTest::Instance& inst) {
    TalWinRT::Entities::DicomRemoteApplicationEntity e;
    e.AETitle = "SOURCE";
    e.Host = "127.0.0.1";
    e.Port = source.Port();
    e.AllowedServices = {"remote-query", "remote-retrieve"};
    e.PreferredQueryModels = {"study-root"};
    TalWinRT::DicomConfigService::UpsertRegisteredDicomRemoteApplicationEntity(e);
    TalWinRT::App::aDicomStoreTempFolder = std::nullopt;
    TalWinRT::App::aDicomStoreFolder = std::nullopt;
    TalWinRT::RemoteDicomRetrieveCriteria c;
    c.SourceAETitle = "SOURCE";
    c.StudyInstanceUid = inst.Study;
    c.SeriesInstanceUid = inst.Series;
    c.SopInstanceUid = inst.Sop;
    // DCMTK's encoding of the data sets this process sends; the source's sub-operations are
    // the only ones sent while the retrieve runs.
    g_dimse_send_sequenceType_encoding = EET_UndefinedLength;
    auto r = TalWinRT::RemoteDicomQueryRetrieveService::Instance().RetrieveAsync(&c);
    g_dimse_send_sequenceType_encoding = EET_ExplicitLength;
    TalWinRT::App::aDicomStoreTempFolder = std::nullopt;
    TalWinRT::App::aDicomStoreFolder = std::nullopt;
    return r;
}

HubTest::ScriptedQueryRetrievePeer::Listed ListedFor(const HubTest::Instance& inst, const fs::path& file) {
    HubTest::ScriptedQueryRetrievePeer::Listed l;
    l.Study = inst.Study;
    l.Series = inst.Series;
    l.Sop = inst.Sop;
    l.StudyDate = inst.StudyDate;
    l.SopClass = inst.SopClass;
    l.PatientId = inst.PatientId;
    l.File = file.string();
    return l;
}

// A retained file that is lost comes back with the next arrival of the instance, in either
// length encoding: the same data set is one content, so its row keeps its hash and its file
// is written again with the bytes that hash names, with no conflict and nothing quarantined.
// Kept as storescu sent it (with lengths) and brought back by a retrieve, and retrieved first
// and sent again by storescu.
TEST_F(DicomReceiverTest, ALostRetainedFileComesBackWithTheInstanceInEitherLengthEncoding) {
    ASSERT_TRUE(StartListening().IsListening());
    for (const bool storedFirst : {true, false}) {
        SCOPED_TRACE(storedFirst ? "stored, then retrieved" : "retrieved, then stored");
        HubTest::Instance inst;
        inst.Sop = storedFirst ? "1.2.826.0.1.3680043.10.1.83" : "1.2.826.0.1.3680043.10.1.84";
        inst.CodeSequences = true;
        const auto file = Fixture(inst.Sop + ".dcm", inst);
        HubTest::ScriptedQueryRetrievePeer source("SOURCE", {ListedFor(inst, file)}, {.Deliver = true});
        const auto store = [&] {
            const auto r = Store("-v -nh", {file});
            EXPECT_THAT(r.Output, HasSubstr("Received Store Response (Success)")) << r.Output;
            Platform::Runtime::ThreadPool::Default()->WaitIdle();
        };
        const auto retrieve = [&] {
            const auto r = RetrieveOne(source, inst);
            EXPECT_TRUE(r.Succeeded) << r.FailureDetail.value_or("");
            ASSERT_EQ(r.Instances.size(), 1u);
            EXPECT_TRUE(r.Instances[0].Registered) << r.Instances[0].FailureDetail.value_or("");
        };
        storedFirst ? store() : retrieve();
        const std::string query =
            "SELECT file_path, content_sha256 FROM dicom_instances WHERE sop_instance_uid='" + inst.Sop + "';";
        const std::string first = Sql(query);
        ASSERT_FALSE(first.empty());
        const fs::path retained = first.substr(0, first.find('|'));
        const auto dump = HubTest::Run("dcmdump '" + retained.string() + "'");
        EXPECT_THAT(dump.Output, HasSubstr(storedFirst ? "(Sequence with explicit length #=1)"
                                                       : "(Sequence with undefined length #=1)"));
        ASSERT_TRUE(fs::remove(retained));

        storedFirst ? retrieve() : store();
        EXPECT_EQ(Sql(query), first);
        if (fs::exists(retained)) {
            EXPECT_EQ(Platform::Security::Sha256::HashFileHex(retained), first.substr(first.find('|') + 1, 64));
        } else {
            ADD_FAILURE() << "the row names a missing file";
        }
        EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instance_conflicts;"), "0\n");
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(StoreFolder() / "quarantine", ec) || ec);
    }
    DicomReceiver::ResetInstance();
}

// A retrieved copy of an instance held in the other length encoding stages nothing: its bytes
// are not the held row's, and when the held file is lost while the copy is judged, they must
// not be filed under the row's hash; the row's own bytes are written again instead.
TEST_F(DicomReceiverTest, ARetrievedCopyOfAnInstanceHeldInTheOtherEncodingIsNeverFiledUnderItsHash) {
    ASSERT_TRUE(StartListening().IsListening());
    HubTest::Instance inst;
    inst.Sop = "1.2.826.0.1.3680043.10.1.85";
    inst.CodeSequences = true;
    const auto file = Fixture("held.dcm", inst);
    const auto r = Store("-v -nh", {file});
    ASSERT_THAT(r.Output, HasSubstr("Received Store Response (Success)")) << r.Output;
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    const std::string row = Sql("SELECT file_path, content_sha256 FROM dicom_instances;");
    const fs::path retained = row.substr(0, row.find('|'));
    const std::string hash = row.substr(row.find('|') + 1, 64);
    HubTest::ScriptedQueryRetrievePeer source("SOURCE", {ListedFor(inst, file)}, {.Deliver = true});
    TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting([&](const char* point) {
        if (std::string(point) == "preflight-staged") {
            fs::remove(retained);
        }
    });
    const auto got = RetrieveOne(source, inst);
    TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting(nullptr);
    ASSERT_EQ(got.Instances.size(), 1u);
    EXPECT_TRUE(got.Instances[0].Registered) << got.Instances[0].FailureDetail.value_or("");
    EXPECT_EQ(Sql("SELECT file_path, content_sha256 FROM dicom_instances;"), row);
    ASSERT_TRUE(fs::exists(retained)) << "the row names a missing file";
    EXPECT_EQ(Platform::Security::Sha256::HashFileHex(retained), hash) << "other bytes are filed under the row's hash";
    EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()).empty());
    DicomReceiver::ResetInstance();
}

// A held duplicate the cloud has already is answered from the index with nothing written,
// sequences and all (its bytes are the retained copy's only when the retained copy is what
// came).
TEST_F(DicomReceiverTest, AHeldDuplicateWithSequencesWritesNothing) {
    CountingIntakeFiles files;
    ASSERT_TRUE(StartListening().IsListening());
    HubTest::Instance inst;
    inst.CodeSequences = true;
    const auto file = Fixture("coded.dcm", inst);
    ASSERT_EQ(Store("", {file}).ExitCode, 0);
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    Sql("UPDATE dicom_instances SET cloud_original_state='confirmed', cloud_hd_img_url='https://blob/x.dcm', "
        "cloud_mapping_last_seen_utc='2025-01-01T00:00:00Z';");
    files.Reset();
    const auto r = Store("-v -nh", {file, file});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    EXPECT_EQ(files.Written(), 0);
    EXPECT_EQ(files.Created(), 0);
    EXPECT_EQ(capture->HandIns().size(), 1u);
    const auto lines = LogMessages("DicomReceive");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("outcome=retained-duplicate-skipped") != std::string::npos; }),
              2);
    DicomReceiver::ResetInstance();
}

// A data set the hub holds in its other length encoding, which the cloud does not hold yet,
// is imported again from the file just received, with no sealed record ahead: that file's
// bytes and its working name are on disk before the capture road is asked to make its record
// of the hand-in durable, or a power cut could leave a record of an empty file or of a name
// the crash took.
TEST_F(DicomReceiverTest, AHandInWithoutASealFlushesTheWorkingFileBeforeItsRecord) {
    CountingIntakeFiles files;
    ASSERT_TRUE(StartListening().IsListening());
    HubTest::Instance inst;
    inst.CodeSequences = true;
    const auto file = Fixture("again.dcm", inst);
    const fs::path undefined = scratch.Path() / "again-undefined.dcm";
    ASSERT_EQ(HubTest::Run("dcmconv -e '" + file.string() + "' '" + undefined.string() + "'").ExitCode, 0);
    ASSERT_TRUE(TalWinRT::LocalDicomRepositoryService::Instance()
                    ->TryRegisterCachedDicomDetailedAsync(undefined, std::string("import.dcm"),
                                                          Platform::Runtime::Guid::Empty(), std::string("folder-import"))
                    .Succeeded);
    files.Reset();
    capture->OnFlush([&files] { files.Mark("hand-ins flushed"); });
    ASSERT_EQ(Store("", {file}).ExitCode, 0);
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    DicomReceiver::ResetInstance();
    capture->OnFlush(nullptr);
    ASSERT_EQ(capture->HandIns().size(), 1u);
    struct stat working {}, folder {};
    ASSERT_EQ(::stat((Working() / (inst.Sop + ".dcm")).c_str(), &working), 0);
    ASSERT_EQ(::stat(Working().c_str(), &folder), 0);
    const auto retained = Sql("SELECT file_path FROM dicom_instances;");
    EXPECT_FALSE(fs::equivalent(Working() / (inst.Sop + ".dcm"), retained.substr(0, retained.size() - 1)))
        << "the received copy is the working file";
    const auto events = files.Events();
    for (const auto& [what, st] : {std::pair{"flush", working}, std::pair{"flush folder", folder}}) {
        EXPECT_TRUE(FlushedBefore(events, what, st, "hand-ins flushed"))
            << what << ": the working file's bytes and name are flushed before its hand-in's record";
    }
}

// A re-send of the retained copy's exact bytes that the cloud does not hold yet is imported
// again from a second name of the retained copy, which is durable already: nothing of it is
// written, and only its working name is flushed before the hand-in's record. Its bytes are
// compared with the retained copy's first: a retained copy changed since it was filed is not
// what is handed in, the bytes received are.
TEST_F(DicomReceiverTest, AReSendTheCloudLacksIsHandedInAsTheRetainedCopyWithNothingWritten) {
    CountingIntakeFiles files;
    ASSERT_TRUE(StartListening().IsListening());
    HubTest::Instance inst;
    inst.CodeSequences = true;
    const auto file = Fixture("resent.dcm", inst);
    ASSERT_EQ(Store("-aet OCTSCAN", {file}).ExitCode, 0);
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    const std::string row = Sql("SELECT file_path, content_sha256 FROM dicom_instances;");
    const fs::path retained = row.substr(0, row.find('|'));
    const std::string hash = row.substr(row.find('|') + 1, 64);
    const fs::path working = Working() / (inst.Sop + ".dcm");
    // The capture road takes the first arrival's working file away.
    ASSERT_TRUE(fs::remove(working));
    Sql("UPDATE dicom_instances SET last_seen_utc = '2020-01-01T00:00:00.0000000Z';");
    // A retained copy left writable (as one the hub wrote itself and never sealed may be):
    // its working name is still read-only, as a retrieve's accepted one is.
    fs::permissions(retained, fs::perms::owner_read | fs::perms::owner_write);

    files.Reset();
    capture->OnFlush([&files] { files.Mark("hand-ins flushed"); });
    ASSERT_EQ(Store("-aet REVIEW", {file, file}).ExitCode, 0);
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    capture->OnFlush(nullptr);
    EXPECT_EQ(files.Written(), 0);
    EXPECT_EQ(files.Created(), 0);
    ASSERT_EQ(capture->HandIns().size(), 3u);
    EXPECT_EQ(capture->HandIns()[2].Ae, "REVIEW");
    EXPECT_TRUE(fs::equivalent(working, retained)) << "the working file is a second name of the retained copy";
    EXPECT_EQ(fs::hard_link_count(retained), 2u);
    EXPECT_EQ(fs::status(working).permissions() & fs::perms::all, fs::perms::owner_read);
    EXPECT_EQ(Sql("SELECT source_working_name, last_seen_utc > '2020' FROM dicom_instances;"), "REVIEW|1\n");
    struct stat folder {};
    ASSERT_EQ(::stat(Working().c_str(), &folder), 0);
    const auto events = files.Events();
    EXPECT_TRUE(FlushedBefore(events, "flush folder", folder, "hand-ins flushed"))
        << "the working name is flushed before the hand-in's record";
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const auto& e) { return e.What == "flush"; }))
        << "no file is flushed: the retained copy is durable already";
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());

    // The retained copy changed in place, its size kept: the bytes received are handed in.
    ASSERT_TRUE(fs::remove(working));
    std::string changed = HubTest::ReadFile(retained);
    changed[changed.size() - 1] ^= 0x01;
    fs::permissions(retained, fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(retained, std::ios::binary | std::ios::trunc) << changed;
    ASSERT_EQ(Store("-aet REVIEW", {file}).ExitCode, 0);
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    DicomReceiver::ResetInstance();
    ASSERT_EQ(capture->HandIns().size(), 4u);
    EXPECT_FALSE(fs::equivalent(working, retained));
    EXPECT_EQ(Platform::Security::Sha256::HashFileHex(working), hash);
}

// The intake's file operations with the flush of one folder answered by a failure while
// one is set.
class FailingFolderFlush : public TalWinRT::LocalDicomIntakeFiles {
public:
    explicit FailingFolderFlush(const fs::path& folder) {
        fs::create_directories(folder);
        ::stat(folder.c_str(), &mFolder);
        Install(this);
    }
    ~FailingFolderFlush() override { Install(nullptr); }
    std::atomic<int> Error{0};
    std::atomic<int> Failed{0};
    int Fsync(int fd) override {
        struct stat st {};
        if (Error != 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_ino == mFolder.st_ino &&
            st.st_dev == mFolder.st_dev) {
            ++Failed;
            errno = Error;
            return -1;
        }
        return LocalDicomIntakeFiles::Fsync(fd);
    }

private:
    struct stat mFolder {};
};

// Where no staged record keeps an instance (one held in its other length encoding, a re-send
// the cloud lacks), the working name and the road's record of the hand-in are what keep it:
// a flush of either that fails is answered as a failure, never Success, and nothing says the
// instance was stored, so that the sender sends it again and it is taken then. Each flush is
// tried whatever became of the other. A folder whose file system cannot flush folders
// (EINVAL) counts as flushed, as it does everywhere in the program.
TEST_F(DicomReceiverTest, AFailedFlushOfAHandInWithoutASealIsAnsweredAsAFailure) {
    ASSERT_TRUE(StartListening().IsListening());
    FailingFolderFlush files(Working());
    std::atomic<int> recordFlushes{0};
    std::atomic<bool> recordFails{false};
    capture->OnFlush([&] {
        ++recordFlushes;
        if (recordFails) {
            throw std::runtime_error("the road's record cannot be written");
        }
    });
    enum class Road { OtherEncoding, ReSend };
    struct Case {
        const char* What;
        Road R;
        int FolderError;
        bool RecordFails;
        bool Answered; // Success
    };
    const Case cases[] = {
        {"held in the other encoding, the working folder's flush gives EIO", Road::OtherEncoding, EIO, false, false},
        {"held in the other encoding, the record's flush fails", Road::OtherEncoding, 0, true, false},
        {"held in the other encoding, the folder cannot be flushed (EINVAL)", Road::OtherEncoding, EINVAL, false, true},
        {"a re-send, the working folder's flush gives EIO", Road::ReSend, EIO, false, false},
        {"a re-send, the record's flush fails", Road::ReSend, 0, true, false},
        {"a re-send, the folder cannot be flushed (EINVAL)", Road::ReSend, EINVAL, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        HubTest::Instance inst;
        inst.Sop = "1.2.826.0.1.3680043.10.1.7" + std::to_string(++n);
        inst.CodeSequences = true;
        const auto file = Fixture("unsealed" + std::to_string(n) + ".dcm", inst);
        if (c.R == Road::OtherEncoding) {
            const fs::path undefined = scratch.Path() / ("undefined" + std::to_string(n) + ".dcm");
            ASSERT_EQ(HubTest::Run("dcmconv -e '" + file.string() + "' '" + undefined.string() + "'").ExitCode, 0);
            ASSERT_TRUE(TalWinRT::LocalDicomRepositoryService::Instance()
                            ->TryRegisterCachedDicomDetailedAsync(undefined, std::string("import.dcm"),
                                                                  Platform::Runtime::Guid::Empty(),
                                                                  std::string("folder-import"))
                            .Succeeded);
        } else {
            ASSERT_EQ(Store("-aet OCTSCAN", {file}).ExitCode, 0);
            Platform::Runtime::ThreadPool::Default()->WaitIdle();
            ASSERT_TRUE(fs::remove(Working() / (inst.Sop + ".dcm")));
        }
        const auto accepted = [&] {
            const auto lines = LogMessages("DicomReceive");
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.find("stage=c-store-accepted") != std::string::npos && l.find(inst.Sop) != std::string::npos;
            });
        };
        const auto acceptedBefore = accepted();
        const int flushesBefore = recordFlushes;
        const int failedBefore = files.Failed;
        files.Error = c.FolderError;
        recordFails = c.RecordFails;
        const auto r = Store("-v -aet REVIEW", {file});
        files.Error = 0;
        recordFails = false;
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        EXPECT_EQ(recordFlushes - flushesBefore, 1) << "the record's flush is tried once";
        EXPECT_EQ(files.Failed - failedBefore, c.FolderError != 0 ? 1 : 0);
        if (c.Answered) {
            EXPECT_THAT(r.Output, HasSubstr("Received Store Response (Success)")) << r.Output;
            EXPECT_EQ(accepted() - acceptedBefore, 1);
            continue;
        }
        EXPECT_THAT(r.Output, HasSubstr("Received Store Response (Unknown Status: 0x213)")) << r.Output;
        EXPECT_EQ(accepted(), acceptedBefore) << "a line says the instance was stored";
        // Sent again, it is taken.
        const auto again = Store("-v -aet REVIEW", {file});
        EXPECT_THAT(again.Output, HasSubstr("Received Store Response (Success)")) << again.Output;
        EXPECT_TRUE(fs::exists(Working() / (inst.Sop + ".dcm")));
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
    }
    capture->OnFlush(nullptr);
    DicomReceiver::ResetInstance(); // before the operations it uses go
}

// The intake's file operations with every rename into one folder refused as across file
// systems, as a working folder on another mount refuses it.
class CrossDeviceIntoFolder : public TalWinRT::LocalDicomIntakeFiles {
public:
    explicit CrossDeviceIntoFolder(fs::path folder, bool refuseLinks = false)
        : mFolder(std::move(folder)), mRefuseLinks(refuseLinks) {
        Install(this);
    }
    ~CrossDeviceIntoFolder() override { Install(nullptr); }
    int Refused() const { return mRefused; }
    // Flushes of the folder made after a refusal.
    int FolderFlushesAfterARefusal() const { return mFlushes; }
    int Rename(const char* from, const char* to, unsigned flags) override {
        const bool ourCopy = Platform::Storage::StorageName::IsTempName(fs::path(from).filename().string());
        if (fs::path(to).parent_path() == mFolder && !ourCopy) {
            ++mRefused;
            errno = EXDEV;
            return -1;
        }
        return LocalDicomIntakeFiles::Rename(from, to, flags);
    }
    int Link(const char* existing, const char* name) override {
        if (mRefuseLinks && fs::path(name).parent_path() == mFolder) {
            ++mRefused;
            errno = EXDEV;
            return -1;
        }
        return LocalDicomIntakeFiles::Link(existing, name);
    }
    int Fsync(int fd) override {
        struct stat st {}, folder {};
        if (mRefused > 0 && ::fstat(fd, &st) == 0 && ::stat(mFolder.c_str(), &folder) == 0 &&
            st.st_dev == folder.st_dev && st.st_ino == folder.st_ino) {
            ++mFlushes;
        }
        return LocalDicomIntakeFiles::Fsync(fd);
    }

private:
    fs::path mFolder;
    bool mRefuseLinks;
    std::atomic<int> mRefused{0};
    std::atomic<int> mFlushes{0};
};

// Where the working folder is another file system's (a mount, a symbolic link), the working
// name is a copy's: a sealed instance's copy is on disk under that name before its seal is
// dropped (its folder flushed: the data root's flush does not reach it), and a sealed
// instance the next start recovers is handed in by such a copy too, not left to wait at
// every start.
TEST_F(DicomReceiverTest, AWorkingFolderOnAnotherFileSystemTakesAFlushedCopy) {
    ASSERT_TRUE(StartListening().IsListening());
    HubTest::Instance warm; // the index and the working folder exist before they are broken
    warm.Sop = "1.2.826.0.1.3680043.10.1.61";
    ASSERT_EQ(Store("", {Fixture("warm.dcm", warm)}).ExitCode, 0);
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    {
        CrossDeviceIntoFolder files(Working());
        HubTest::Instance inst;
        inst.Sop = "1.2.826.0.1.3680043.10.1.62";
        const auto r = Store("-v", {Fixture("sealed.dcm", inst)});
        EXPECT_THAT(r.Output, HasSubstr("Received Store Response (Success)")) << r.Output;
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        DicomReceiver::ResetInstance();
        EXPECT_EQ(files.Refused(), 1);
        EXPECT_EQ(files.FolderFlushesAfterARefusal(), 1) << "the copy's working name is never flushed";
        EXPECT_TRUE(fs::exists(Working() / (inst.Sop + ".dcm")));
    }

    // Sealed, answered, and its row refused: the next start registers and hands it in.
    ASSERT_TRUE(StartListening().IsListening());
    Sql("CREATE TRIGGER refuse BEFORE INSERT ON dicom_instances BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    HubTest::Instance inst;
    inst.Sop = "1.2.826.0.1.3680043.10.1.63";
    const auto r = Store("-v", {Fixture("recovered.dcm", inst)});
    EXPECT_THAT(r.Output, HasSubstr("Received Store Response (Success)")) << r.Output;
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    DicomReceiver::ResetInstance();
    Sql("DROP TRIGGER refuse;");
    ASSERT_FALSE(fs::exists(Working() / (inst.Sop + ".dcm")));
    const size_t before = capture->HandIns().size();
    CrossDeviceIntoFolder files(Working(), true);
    TalWinRT::LocalDicomIndexStore::ResetInstance();
    TalWinRT::LocalDicomRepositoryService::ResetInstance();
    ASSERT_TRUE(StartListening().IsListening());
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    DicomReceiver::ResetInstance();
    EXPECT_GE(files.Refused(), 1);
    EXPECT_TRUE(fs::exists(Working() / (inst.Sop + ".dcm")));
    ASSERT_EQ(capture->HandIns().size(), before + 1);
    EXPECT_EQ(capture->HandIns().back().Sop, inst.Sop);
    EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()).empty());
    EXPECT_EQ(FilesUnder(Working()).size(), 3u) << "a temporary copy is left";
}

// A received file that cannot be renamed into the working folder is copied there: under a
// name of its own, then renamed over the working name, which may be a name of the retained
// copy (an instance written once). A copy into that name would overwrite the retained bytes.
TEST_F(DicomReceiverTest, AWorkingCopyMadeByACopyLeavesTheRetainedCopyAsItIs) {
    ASSERT_TRUE(StartListening().IsListening());
    HubTest::Instance inst;
    inst.Sop = "1.2.826.0.1.3680043.10.1.96";
    const auto r = Store("-v -nh", {Fixture("first.dcm", inst)});
    ASSERT_THAT(r.Output, HasSubstr("Received Store Response (Success)")) << r.Output;
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    const std::string row = Sql("SELECT file_path, content_sha256 FROM dicom_instances;");
    const fs::path retained = row.substr(0, row.find('|'));
    const std::string hash = row.substr(row.find('|') + 1, 64);
    const fs::path working = Working() / (inst.Sop + ".dcm");
    ASSERT_TRUE(fs::equivalent(retained, working));

    // The same instance handed in as a file with another sender's meta header, while the
    // cloud does not hold it: imported again, from that file.
    inst.SourceAe = "OTHERSENDER";
    const auto given = Fixture("given.dcm", inst);
    ASSERT_NE(Platform::Security::Sha256::HashFileHex(given), hash);
    const fs::path received = CStoreTemp() / "given" / (inst.Sop + ".dcm");
    fs::create_directories(received.parent_path());
    fs::copy_file(given, received);
    {
        CrossDeviceIntoFolder files(Working());
        DicomReceiver::CStoreSCP::StoreRequest request;
        request.TempFile = received;
        request.AffectedSopInstanceUid = inst.Sop;
        request.RequestorAETitle = "OTHERSENDER";
        EXPECT_EQ(DicomReceiver::CStoreSCP::OnCStoreRequestAsync(request), 0x0000);
        EXPECT_EQ(files.Refused(), 1);
    }
    EXPECT_EQ(Platform::Security::Sha256::HashFileHex(retained), hash) << "the retained copy is overwritten";
    EXPECT_EQ(HubTest::ReadFile(working), HubTest::ReadFile(given));
    EXPECT_FALSE(fs::equivalent(retained, working));
    EXPECT_EQ(FilesUnder(Working()), std::vector<fs::path>{working}) << "a temporary copy is left";
    EXPECT_FALSE(fs::exists(received));
    ASSERT_EQ(capture->HandIns().size(), 2u);
    DicomReceiver::ResetInstance();
}

// Under a wide umask of the desktop session, with the process's own set as the program
// does at start, what a C-STORE leaves in the data folder (the retained copy, its index
// database, the working copy, the settings and the log) is the owner's alone.
TEST_F(DicomReceiverTest, AReceivedInstanceLeavesNothingInTheDataFolderThatOthersCanRead) {
    const mode_t before = ::umask(022);
    Platform::Storage::FileModes::RestrictProcessUmask();
    // The launch closes the data folder it finds.
    Platform::Storage::FileModes::Tighten(DataFolder());
    HubTest::Instance inst;
    const fs::path fixture = Fixture("a.dcm", inst);
    ASSERT_TRUE(StartListening().IsListening());
    const auto r = Store("-aet OCTSCAN", {fixture});
    DicomReceiver::ResetInstance();
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    Platform::Storage::FileModes::RestoreSessionUmaskForTests();
    ::umask(before);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_TRUE(fs::exists(DbPath()));
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "1\n");

    const auto modes = TestKit::WalkForOpenModes(DataFolder());
    for (const auto& open : modes.Open) ADD_FAILURE() << open;
    EXPECT_GE(modes.Files, 3) << "the retained copy, the index and the working copy at least";
}

TEST_F(DicomReceiverTest, SameInstanceRepeatedOnOneAssociationIsKeptOnceAndHandedInEachTime) {
    // The received file is named by the instance from the start: a later copy must not
    // meet what an earlier one left under that name, a duplicate's included.
    ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
    HubTest::Instance inst;
    const auto file = Fixture("a.dcm", inst);
    const auto r = Store("-aet OCTSCAN", {file, file, file});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(capture->HandIns().size(), 3u);
    EXPECT_EQ(Sql("SELECT sop_instance_uid, retention_state FROM dicom_instances;"), inst.Sop + "|retained\n");
    EXPECT_TRUE(fs::exists(Working() / (inst.Sop + ".dcm")));
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
}

// Large data sets go to the disk while they arrive; what is retained is still whole, and a
// repeat of one already held is a duplicate as before, though it outgrows what the listener
// keeps of a likely duplicate in memory.
TEST_F(DicomReceiverTest, LargeInstancesNewAndRepeatedAreRetainedWhole) {
    ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
    HubTest::Instance a, b;
    a.PixelBytes = 17 * 1024 * 1024;
    b.PixelBytes = 3 * 1024 * 1024;
    b.Sop = "1.2.826.0.1.3680043.10.1.2";
    const auto fileA = Fixture("a.dcm", a);
    const auto r = Store("-aet OCTSCAN", {fileA, Fixture("b.dcm", b), fileA});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(capture->HandIns().size(), 3u);
    const std::string rows = Sql("SELECT file_path, content_sha256 FROM dicom_instances ORDER BY sop_instance_uid;");
    std::istringstream lines(rows);
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
        const auto bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << rows;
        EXPECT_GT(fs::file_size(line.substr(0, bar)), b.PixelBytes);
        EXPECT_EQ(Platform::Security::Sha256::HashFileHex(line.substr(0, bar)), line.substr(bar + 1)) << line;
    }
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
}

TEST_F(DicomReceiverTest, AcceptedTransferSyntaxIsTheRequestersFirstAcceptable) {
    ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
    struct Order {
        const char* Option;
        const char* Accepted;
    };
    int n = 0;
    for (const Order& o : {Order{"-xb", "=BigEndianExplicit"}, Order{"-xi", "=LittleEndianImplicit"},
                           Order{"-xe", "=LittleEndianExplicit"}}) {
        HubTest::Instance inst;
        inst.Sop = "1.2.826.0.1.3680043.10.1.9" + std::to_string(++n);
        const auto r = Store(std::string("-R -d ") + o.Option, {Fixture("ts" + std::to_string(n) + ".dcm", inst)});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        const auto ac = r.Output.substr(r.Output.find("BEGIN A-ASSOCIATE-AC"));
        EXPECT_THAT(ac, HasSubstr("Accepted Transfer Syntax: " + std::string(o.Accepted))) << o.Option;
    }
}

TEST_F(DicomReceiverTest, DuplicateOfACloudDurableInstanceIsSkipped) {
    ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
    HubTest::Instance inst;
    inst.SourceAe = "FIRSTSENDER"; // the meta header differs between senders; the content does not
    const auto file = Fixture("a.dcm", inst);
    ASSERT_EQ(Store("-aet OCTSCAN", {file}).ExitCode, 0);
    const std::string handedIn = HubTest::ReadFile(Working() / (inst.Sop + ".dcm"));
    Sql("UPDATE dicom_instances SET cloud_original_state='confirmed', cloud_hd_img_url='https://blob/x.dcm', "
        "cloud_mapping_last_seen_utc='2025-01-01T00:00:00Z';");

    // Twice on one association: the second meets the staging file the first gave back.
    const auto r = Store("-aet OCTSCAN", {file, file});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    const std::string row = Sql("SELECT file_path, content_sha256 FROM dicom_instances;");
    const std::string retained = row.substr(0, row.find('|'));
    const std::string hash = row.substr(row.find('|') + 1, row.size() - row.find('|') - 2);
    auto lines = LogMessages("DicomReceive");
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i : {2u, 3u}) {
        EXPECT_EQ(lines[i], "stage=c-store-retained-preflight outcome=retained-duplicate-skipped requestorAe=OCTSCAN "
                            "sopInstanceUid=" + inst.Sop + " preflightSopInstanceUid=" + inst.Sop +
                                " studyInstanceUid=" + inst.Study + " existingHash=" + hash + " incomingHash=" + hash +
                                " existingFile=" + retained + " quarantineFile=(none) workingFile=" + inst.Sop +
                                ".dcm detail=skip-working-folder-processing");
    }
    // The duplicate never reaches the working folder; the first arrival's copy is the
    // pipeline's until it has imported it.
    EXPECT_EQ(HubTest::ReadFile(Working() / (inst.Sop + ".dcm")), handedIn);
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
    EXPECT_EQ(capture->HandIns().size(), 1u);

    // A row whose retained file is gone is no reason to skip: the copy is filed again and
    // imported again.
    fs::remove(retained);
    ASSERT_EQ(Store("-aet OCTSCAN", {file}).ExitCode, 0);
    lines = LogMessages("DicomReceive");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_THAT(lines[4], HasSubstr("stage=c-store-retained-registration outcome=retained-registered"));
    EXPECT_THAT(LogMessages("LocalDicomRepository"),
                ::testing::Contains(HasSubstr("outcome=retained-index-file-missing sopInstanceUid=" + inst.Sop)));
    EXPECT_EQ(capture->HandIns().size(), 2u);
    const std::string refiled = Sql("SELECT file_path FROM dicom_instances;");
    EXPECT_EQ(Platform::Security::Sha256::HashFileHex(refiled.substr(0, refiled.size() - 1)), hash);
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
}

TEST_F(DicomReceiverTest, ChangedFileUnderAKnownUidIsQuarantinedWithAConflictRow) {
    ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
    HubTest::Instance inst;
    ASSERT_EQ(Store("", {Fixture("a.dcm", inst)}).ExitCode, 0);
    const std::string handedIn = HubTest::ReadFile(Working() / (inst.Sop + ".dcm"));
    inst.Comment = "changed";
    const auto r = Store("", {Fixture("b.dcm", inst)});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    const auto lines = LogMessages("DicomReceive");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[2], HasSubstr("outcome=retained-conflict-quarantined"));
    EXPECT_THAT(lines[2], HasSubstr("requestorAe=STORESCU"));
    EXPECT_EQ(HubTest::ReadFile(Working() / (inst.Sop + ".dcm")), handedIn) << "the conflicting bytes were handed in";
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
    EXPECT_EQ(FilesUnder(StoreFolder() / "quarantine").size(), 1u);
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instance_conflicts WHERE sop_instance_uid='" + inst.Sop + "';"), "1\n");
}

TEST_F(DicomReceiverTest, MissingStudyUidIsAProcessingFailure) {
    ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
    HubTest::Instance inst;
    inst.Study = "";
    const auto r = Store("-v", {Fixture("nostudy.dcm", inst)});
    EXPECT_THAT(r.Output, HasSubstr("Received Store Response (Unknown Status: 0x110)"));
    EXPECT_THAT(Telemetry(),
                ::testing::Contains(std::string("Failed to receive DICOM file from server error=DIMSE code=0x0110")));
    EXPECT_TRUE(LogMessages("DicomReceive").empty());
    EXPECT_TRUE(capture->HandIns().empty());
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
}

TEST_F(DicomReceiverTest, QueueFailureIsLoggedAndTheStoreStillSucceeds) {
    capture->Refuse = true;
    ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
    HubTest::Instance inst;
    ASSERT_EQ(Store("", {Fixture("a.dcm", inst)}).ExitCode, 0);
    const auto lines = LogMessages("DicomReceive");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[1], HasSubstr("stage=c-store-accepted"));
    EXPECT_THAT(lines[1], HasSubstr("detail=working-folder-trigger-failed"));
    EXPECT_THAT(lines[2], HasSubstr("stage=c-store-queue-trigger-failed"));
    EXPECT_THAT(lines[2], HasSubstr("detail=InvalidOperationException: pipeline stopped"));
}

TEST_F(DicomReceiverTest, FourParallelSendersAreAllRetained) {
    ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
    std::vector<std::vector<fs::path>> batches(4);
    for (int b = 0; b < 4; ++b) {
        for (int i = 0; i < 10; ++i) {
            HubTest::Instance inst;
            inst.Sop = "1.2.826.0.1.3680043.10.1." + std::to_string(100 + b * 10 + i);
            batches[b].push_back(Fixture("p" + std::to_string(b) + "_" + std::to_string(i) + ".dcm", inst));
        }
    }
    std::vector<std::future<HubTest::CommandResult>> runs;
    for (int b = 0; b < 4; ++b) {
        runs.push_back(std::async(std::launch::async, [&, b] { return Store("-aet SENDER" + std::to_string(b), batches[b]); }));
    }
    for (auto& r : runs) {
        EXPECT_EQ(r.get().ExitCode, 0);
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE retention_state='retained';"), "40\n");
    EXPECT_EQ(capture->HandIns().size(), 40u);
    // Ten instances take each association past its first reservation into one made ahead
    // of them; what none took is gone with the association, and so is every staged record
    // once settled.
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()).empty());
}

// ------------------------------------------------------------------ intake without a network

// A received file that is not byte for byte the retained form (here DCMTK's own meta
// header) is never staged as it is, nor its hash taken for the content's: the retained
// form is written beside it and the reserved staging file is left to the caller.
TEST_F(DicomReceiverTest, AReceivedFileThatIsNotTheRetainedFormIsWrittenAgain) {
    HubTest::Instance inst;
    const auto temp = Fixture("other-form.dcm", inst);
    const std::string given = Platform::Security::Sha256::HashFileHex(temp);
    const auto reserved = TalWinRT::LocalDicomRepositoryService::ReserveStagingFiles(1).at(0);
    fs::copy_file(temp, reserved, fs::copy_options::overwrite_existing);
    DicomReceiver::CStoreSCP::StoreRequest request;
    request.TempFile = temp;
    request.AffectedSopInstanceUid = inst.Sop;
    request.RequestorAETitle = "AE";
    request.ReceivedSha256 = given;
    request.ReservedStagingFile = reserved;
    std::vector<TalWinRT::LocalDicomRepositoryService::StagedIntake> unsettled;
    request.Unsettled = &unsettled;
    EXPECT_EQ(DicomReceiver::CStoreSCP::OnCStoreRequestAsync(request), 0x0000);

    const std::string row = Sql("SELECT file_path, content_sha256 FROM dicom_instances;");
    const auto bar = row.find('|');
    ASSERT_NE(bar, std::string::npos) << "not retained";
    const std::string path = row.substr(0, bar);
    const std::string hash = row.substr(bar + 1, row.size() - bar - 2);
    EXPECT_NE(hash, given);
    EXPECT_EQ(Platform::Security::Sha256::HashFileHex(path), hash);
    EXPECT_TRUE(unsettled.empty()) << "only a received retained form is sealed";
    EXPECT_FALSE(fs::exists(reserved));
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()).empty());
}

TEST_F(DicomReceiverTest, UnsafeSopInstanceUidNeverNamesAFile) {
    for (const std::string& uid : std::vector<std::string>{"../../escape", "1.2..3", "1.2.3/4", std::string(65, '1'), ""}) {
        const auto temp = Fixture("u.dcm", HubTest::Instance{});
        const auto status = DicomReceiver::CStoreSCP::OnCStoreRequestAsync({temp, uid, std::string("AE")});
        EXPECT_EQ(status, 0x0110) << uid;
        EXPECT_FALSE(fs::exists(temp)) << uid;
    }
    EXPECT_TRUE(FilesUnder(Working()).empty());
    EXPECT_FALSE(fs::exists(DataFolder() / "corlane-imaging" / "escape.dcm"));
}

TEST_F(DicomReceiverTest, EmptyCallingAeIsUnknownAndTheWorkingNameIsTheSource) {
    HubTest::Instance inst;
    const auto temp = Fixture("t.dcm", inst);
    EXPECT_EQ(DicomReceiver::CStoreSCP::OnCStoreRequestAsync({temp, inst.Sop, std::string("  ")}), 0x0000);
    const auto lines = LogMessages("DicomReceive");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], HasSubstr("requestorAe=(unknown)"));
    EXPECT_EQ(Sql("SELECT source_working_name FROM dicom_instances;"), inst.Sop + ".dcm\n");
}

// ------------------------------------------------------------------ bounds and lock-out

const HubTest::ProposedContext kVerification{1, "1.2.840.10008.1.1", {"1.2.840.10008.1.2"}};

TEST_F(DicomReceiverTest, ContextResultsAsThePeerReadsThem) {
    ASSERT_TRUE(StartListening().IsListening());
    HubTest::RawPeer peer(Port());
    // Verification only in JPEG Baseline (4), a print management class (2): nothing is
    // accepted and the association still is.
    ASSERT_TRUE(peer.Send(HubTest::AssociateRequest(
        "STORESCP", "RAWPEER",
        {{1, "1.2.840.10008.1.1", {"1.2.840.10008.1.2.4.50"}}, {3, "1.2.840.10008.5.1.1.9", {"1.2.840.10008.1.2"}}})));
    const auto ac = peer.Read();
    ASSERT_EQ(ac.Type, 0x02);
    EXPECT_THAT(ac.ContextResults, ::testing::ElementsAre(std::pair(1, 4), std::pair(3, 2)));
}

TEST_F(DicomReceiverTest, IdleConnectionsNeitherCountNorLockOut) {
    auto limits = DicomReceiver::ListenerLimits();
    limits.MaxAssociations = 1;
    limits.MaxPendingConnections = 3;
    DicomReceiver::SetListenerLimits(limits);
    ASSERT_TRUE(StartListening().IsListening());
    auto& receiver = DicomReceiver::Instance();
    // More silent connections than their own bound: the one that waited longest gives way.
    std::vector<std::unique_ptr<HubTest::RawPeer>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<HubTest::RawPeer>(Port()));
        ASSERT_TRUE(idle.back()->Connected());
    }
    EXPECT_TRUE(idle[0]->ClosedByListener()) << "the oldest silent connection was kept";
    EXPECT_EQ(receiver.ActiveAssociationCount(), 0);
    // With the association bound at one and every pending slot taken, a modality still gets in.
    const auto echo = Echo("-aec STORESCP");
    EXPECT_EQ(echo.ExitCode, 0) << echo.Output;
    EXPECT_TRUE(idle[1]->ClosedByListener()) << "gave way to the modality";
}

TEST_F(DicomReceiverTest, SilentOrTricklingPeersAreReleasedAtTheirBound) {
    auto limits = DicomReceiver::ListenerLimits();
    limits.RequestTimeoutSeconds = 1;
    limits.MaxRequestBytes = 4096;
    DicomReceiver::SetListenerLimits(limits);
    ASSERT_TRUE(StartListening().IsListening());

    HubTest::RawPeer silent(Port());
    HubTest::RawPeer trickling(Port());
    auto request = HubTest::AssociateRequest("STORESCP", "TRICKLE", {kVerification});
    request.resize(request.size() / 2); // the header and half the request, then nothing
    ASSERT_TRUE(trickling.Send(request));
    // Neither holds the hand-over to DCMTK meanwhile.
    EXPECT_EQ(Echo("-aec STORESCP").ExitCode, 0);
    EXPECT_TRUE(silent.ClosedByListener());
    EXPECT_TRUE(trickling.ClosedByListener());

    // A request larger than the bound is aborted unread.
    HubTest::RawPeer large(Port());
    std::vector<uint8_t> header = {0x01, 0x00, 0x00, 0x10, 0x00, 0x00}; // claims 1 MiB
    ASSERT_TRUE(large.Send(header));
    const auto abort = large.Read();
    EXPECT_EQ(abort.Type, 0x07);
    EXPECT_EQ(abort.Source, 2);
}

TEST_F(DicomReceiverTest, AtTheAssociationBoundPeersAreRejectedTransientlyAtOnce) {
    auto limits = DicomReceiver::ListenerLimits();
    limits.MaxAssociations = 1;
    DicomReceiver::SetListenerLimits(limits);
    ASSERT_TRUE(StartListening().IsListening());

    HubTest::RawPeer holder(Port());
    ASSERT_TRUE(holder.Send(HubTest::AssociateRequest("STORESCP", "HOLDER", {kVerification})));
    ASSERT_EQ(holder.Read().Type, 0x02);

    HubTest::RawPeer second(Port());
    ASSERT_TRUE(second.Send(HubTest::AssociateRequest("STORESCP", "SECOND", {kVerification})));
    const auto rj = second.Read();
    EXPECT_EQ(rj.Type, 0x03);
    EXPECT_EQ(rj.Result, 2) << "rejected-transient";
    EXPECT_EQ(rj.Source, 3) << "service provider, presentation related";
    EXPECT_EQ(rj.Reason, 2) << "local-limit-exceeded";
    const auto echo = Echo("-aec STORESCP");
    EXPECT_NE(echo.ExitCode, 0);
    EXPECT_THAT(echo.Output, HasSubstr("Rejected Transient"));

    holder.Close();
    // The slot frees once the listener has seen the holder go; a modality retries.
    bool admitted = false;
    for (int i = 0; i < 50 && !admitted; ++i) {
        admitted = Echo("-aec STORESCP").ExitCode == 0;
    }
    EXPECT_TRUE(admitted);
}

TEST_F(DicomReceiverTest, StoredAeTitleWithTrailingBlanksStillAnswers) {
    Container().Insert(TalWinRT::DicomConfigService::DICOM_AETITLE_TOKEN, Value(std::string("HUB ")));
    const auto status = StartListening();
    ASSERT_TRUE(status.IsListening());
    EXPECT_EQ(status.AETitle, "HUB");
    EXPECT_EQ(Echo("-aec HUB").ExitCode, 0);
}

// ------------------------------------------------------------------ refusals

TEST_F(DicomReceiverTest, CommandAndDataSetOfDifferentInstancesAreRefusedAndNothingIsKept) {
    struct Case {
        const char* What;
        std::string CommandSop;
        std::string CommandClass;
        uint16_t Status;
    };
    const HubTest::Instance inst;
    const Case cases[] = {
        {"another instance", "1.2.826.0.1.3680043.10.1.999", inst.SopClass, 0xC000},
        {"another class", inst.Sop, "1.2.840.10008.5.1.4.1.1.7", 0xA900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const auto temp = Fixture("m.dcm", inst);
        DicomReceiver::CStoreSCP::StoreRequest request{temp, c.CommandSop, std::string("AE"), c.CommandClass};
        EXPECT_EQ(DicomReceiver::CStoreSCP::OnCStoreRequestAsync(request), c.Status);
        EXPECT_FALSE(fs::exists(temp));
    }
    EXPECT_TRUE(FilesUnder(Working()).empty());
    EXPECT_TRUE(FilesUnder(StoreFolder() / "instances").empty());
    EXPECT_TRUE(capture->HandIns().empty());
}

// A deflated data set that inflates to exactly the bound at an element's end, and then nests
// 40,000 levels deep (about 1.5 MB on the wire), sent by a peer of raw PDUs as one C-STORE on
// a deflated context: the check stops at the bound and refuses it (Out of Resources) before
// DCMTK inflates it, nothing of it is kept, and the listener serves an echo on a second
// association and stores the next instance. (storescu cannot send it: it parses the file first.)
TEST_F(DicomReceiverTest, DeflatedDataSetInflatingPastTheBoundIsRefusedAndTheListenerServesOn) {
    ASSERT_TRUE(StartListening().IsListening());
    const std::string sop = "1.2.826.0.1.3680043.10.99.12";
    const std::vector<uint8_t> dataSet =
        TestKit::HostileDicom::DeflatedPastTheBoundDataSet(Platform::Imaging::DicomStructureCheck::MaxInflatedBytes, 40000, sop);
    const std::string sopClass = "1.2.840.10008.5.1.4.1.1.7";
    const std::vector<uint8_t> command = CStoreCommand(sopClass, sop);
    HubTest::RawPeer peer(Port());
    ASSERT_TRUE(peer.Send(HubTest::AssociateRequest("STORESCP", "HOSTILE", {{1, sopClass, {"1.2.840.10008.1.2.1.99"}}})));
    const auto accepted = peer.Read();
    ASSERT_EQ(accepted.Type, 0x02);
    ASSERT_EQ(accepted.ContextResults, (std::vector<std::pair<int, int>>{{1, 0}}));
    ASSERT_TRUE(peer.Send(TestKit::HostileDicom::PData(1, true, true, command)));
    ASSERT_TRUE(SendDataSetInFragments(peer, dataSet));
    const auto answer = peer.Read(120);
    ASSERT_EQ(answer.Type, 0x04);
    EXPECT_EQ(HubTest::ResponseStatus(answer.Body), DicomReceiver::CStoreSCP::StatusOutOfResources);
    EXPECT_EQ(Echo("-aec STORESCP").ExitCode, 0);
    peer.Close();
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances;"), "0\n");
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
    HubTest::Instance next;
    next.Sop = "1.2.826.0.1.3680043.10.1.2";
    EXPECT_EQ(Store("", {Fixture("next.dcm", next)}).ExitCode, 0);
    EXPECT_EQ(Sql("SELECT sop_instance_uid FROM dicom_instances;"), next.Sop + "\n");
}

TEST_F(DicomReceiverTest, StopDuringACStoreKeepsTheInstanceWholeOrNotAtAll) {
    ASSERT_TRUE(StartListening().IsListening());
    std::promise<void> reached;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::once_flag once;
    TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting([&](const char* at) {
        if (std::string(at) == "staged") {
            std::call_once(once, [&] { reached.set_value(); });
            released.wait_for(std::chrono::seconds(30));
        }
    });
    HubTest::Instance inst;
    inst.PixelBytes = 256 * 1024;
    auto store = std::async(std::launch::async, [&] { return Store("", {Fixture("s.dcm", inst)}); });
    ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto stop = std::async(std::launch::async, [] { return DicomReceiver::Instance().StopAsync(); });
    release.set_value();
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    store.get();
    TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting(nullptr);

    const std::string row = Sql("SELECT file_path, content_sha256 FROM dicom_instances;");
    if (!row.empty()) {
        const auto bar = row.find('|');
        const std::string path = row.substr(0, bar);
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(Platform::Security::Sha256::HashFileHex(path) + "\n", row.substr(bar + 1));
    } else {
        EXPECT_TRUE(FilesUnder(StoreFolder() / "instances").empty());
    }
    Platform::Runtime::ThreadPool::Default()->WaitIdle(); // staged records are settled there
    EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()).empty());
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
}

// ------------------------------------------------------------------ a full disk


TEST_F(DicomReceiverTest, FullDiskAnswersResourceLimitationAndLeavesNothingHalfWritten) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a small file system for the store needs a tmpfs mount, which needs root";
    }
    HubTest::SmallStoreFileSystem small(StoreFolder(), "8m");
    if (!small.Error().empty()) {
        GTEST_SKIP() << "cannot mount a small tmpfs for the store: " << small.Error();
    }
    ASSERT_TRUE(StartListening().IsListening());
    HubTest::Instance first;
    ASSERT_EQ(Store("", {Fixture("first.dcm", first)}).ExitCode, 0) << "the index is made while there is room";

    struct Case {
        const char* What;
        uintmax_t Free; // bytes left before a 1 MiB instance arrives
        bool Received;  // whether the data set itself was written
    };
    const Case cases[] = {
        {"the received data set cannot be written", 512 * 1024, false},
        // Received with a meta header of its sender's (handed to the intake as a file), so
        // that the retained form is a second file: no DCMTK-based sender's data set is.
        {"the retained copy cannot be written", 512 * 1024, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        HubTest::Instance big;
        big.Sop = "1.2.826.0.1.3680043.10.1.5" + std::to_string(++n);
        big.PixelBytes = 1024 * 1024;
        const auto bigFile = Fixture("big" + std::to_string(n) + ".dcm", big);
        HubTest::Instance small2;
        small2.Sop = "1.2.826.0.1.3680043.10.1.6" + std::to_string(n);
        const auto smallFile = Fixture("small" + std::to_string(n) + ".dcm", small2);
        fs::path received;
        if (c.Received) {
            received = CStoreTemp() / "given" / (big.Sop + ".dcm");
            small.LeaveFree(4 * 1024 * 1024);
            fs::create_directories(received.parent_path());
            fs::copy_file(bigFile, received);
        }
        small.LeaveFree(c.Free);

        // The full disk answers the large instance; the small one that still fits follows it
        // (on one association when both come over the network).
        auto r = Store("-v -nh", c.Received ? std::vector<fs::path>{smallFile} : std::vector<fs::path>{bigFile, smallFile});
        if (c.Received) {
            DicomReceiver::CStoreSCP::StoreRequest request;
            request.TempFile = received;
            request.AffectedSopInstanceUid = big.Sop;
            request.RequestorAETitle = "AE";
            EXPECT_EQ(DicomReceiver::CStoreSCP::OnCStoreRequestAsync(request), 0x0213);
            fs::remove_all(received.parent_path());
        } else {
            EXPECT_THAT(r.Output, HasSubstr("Received Store Response (Unknown Status: 0x213)")) << r.Output;
        }
        EXPECT_THAT(r.Output, HasSubstr("Received Store Response (Success)")) << r.Output;
        EXPECT_FALSE(fs::exists(Working() / (big.Sop + ".dcm")));
        EXPECT_TRUE(fs::exists(Working() / (small2.Sop + ".dcm")));
        EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid='" + big.Sop + "';"), "0\n");
        EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid='" + small2.Sop + "';"), "1\n");
        Platform::Runtime::ThreadPool::Default()->WaitIdle(); // staged records are settled there
        EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()).empty());
        EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
        const auto lines = LogMessages("DicomReceive");
        const bool registrationFailed =
            std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.find("outcome=registration-exception") != std::string::npos &&
                       l.find("sopInstanceUid=" + big.Sop + " ") != std::string::npos;
            });
        EXPECT_EQ(registrationFailed, c.Received);
    }

    // A repeat of an instance the hub holds is taken in memory and needs no room at all:
    // while the cloud does not hold the instance yet, it is imported again from a second name
    // of the retained copy; once the cloud holds it, it is skipped.
    HubTest::Instance held;
    held.Sop = "1.2.826.0.1.3680043.10.1.59";
    held.PixelBytes = 1024 * 1024;
    const auto heldFile = Fixture("held.dcm", held);
    small.LeaveFree(4 * 1024 * 1024);
    ASSERT_EQ(Store("", {heldFile}).ExitCode, 0);
    small.LeaveFree(512 * 1024);
    const auto heldHandIns = [&] {
        const auto handIns = capture->HandIns();
        return std::count_if(handIns.begin(), handIns.end(), [&](const auto& h) { return h.Sop == held.Sop; });
    };
    auto again = Store("-v -nh", {heldFile});
    EXPECT_THAT(again.Output, HasSubstr("Received Store Response (Success)")) << again.Output;
    EXPECT_EQ(heldHandIns(), 2);
    Sql("UPDATE dicom_instances SET cloud_original_state='confirmed', cloud_hd_img_url='https://blob/x.dcm', "
        "cloud_mapping_last_seen_utc='2025-01-01T00:00:00Z' WHERE sop_instance_uid='" + held.Sop + "';");
    again = Store("-v -nh", {heldFile});
    EXPECT_THAT(again.Output, HasSubstr("Received Store Response (Success)")) << again.Output;
    EXPECT_EQ(heldHandIns(), 2);
    Platform::Runtime::ThreadPool::Default()->WaitIdle();
    EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()).empty());
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
    DicomReceiver::ResetInstance();
}

// The intake's file operations, with one kind answered by a failure (once, while armed)
// instead of being made: a flush of a regular file that gives EIO, or a write cut short
// and then refused. Installed while it lives: the listener must be stopped before it goes.
class FailingIntakeFiles : public TalWinRT::LocalDicomIntakeFiles {
public:
    enum class Fault { None, EarlyFlush, InFlightWait, SealFlush, ShortWrite };
    FailingIntakeFiles() { Install(this); }
    ~FailingIntakeFiles() override { Install(nullptr); }
    void Arm(Fault f) {
        mHit = false;
        mRefused = false;
        mFault = f;
    }
    void Disarm() { mFault = Fault::None; }
    bool Hit() const { return mHit; }

    int Fdatasync(int fd) override { return Take(Fault::EarlyFlush, fd) ? Fail(EIO) : LocalDicomIntakeFiles::Fdatasync(fd); }
    int SyncFileRange(int fd, off_t from, off_t size, unsigned flags) override {
        const bool waits = (flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0;
        return Take(Fault::EarlyFlush, fd) || (waits && Take(Fault::InFlightWait, fd))
                   ? Fail(EIO)
                   : LocalDicomIntakeFiles::SyncFileRange(fd, from, size, flags);
    }
    int Fsync(int fd) override { return Take(Fault::SealFlush, fd) ? Fail(EIO) : LocalDicomIntakeFiles::Fsync(fd); }
    ssize_t Write(int fd, const void* data, size_t size) override {
        if (mFault.load() == Fault::ShortWrite && mHit && !mRefused.exchange(true)) {
            return Fail(ENOSPC);
        }
        if (size > 1 && Take(Fault::ShortWrite, fd)) {
            return LocalDicomIntakeFiles::Write(fd, data, size / 2);
        }
        return LocalDicomIntakeFiles::Write(fd, data, size);
    }

private:
    bool Take(Fault f, int fd) {
        struct stat st {};
        return f == mFault.load() && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !mHit.exchange(true);
    }
    static int Fail(int err) {
        errno = err;
        return -1;
    }
    std::atomic<Fault> mFault{Fault::None};
    std::atomic<bool> mHit{false};
    std::atomic<bool> mRefused{false};
};

// A flush or a write of a new instance that fails is answered as a failure, whichever
// descriptor met it: nothing of the instance is kept, registered or handed in, and the
// sender's next attempt is retained as usual. (A failed early flush of a large data set
// used to be dropped, and the seal's flush on a descriptor opened later found nothing
// wrong.)
TEST_F(DicomReceiverTest, AFailedFlushOrWriteOfANewInstanceIsAnsweredAsAFailure) {
    using Fault = FailingIntakeFiles::Fault;
    struct Case {
        const char* What;
        Fault F;
    };
    const Case cases[] = {
        {"the early flush of a large data set gives EIO", Fault::EarlyFlush},
        {"the wait for a large data set's pages in flight gives EIO", Fault::InFlightWait},
        {"the seal's flush gives EIO", Fault::SealFlush},
        {"a write is cut short and the next refused", Fault::ShortWrite},
    };
    ASSERT_TRUE(StartListening().IsListening());
    FailingIntakeFiles failing;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        HubTest::Instance inst;
        inst.Sop = "1.2.826.0.1.3680043.10.1.9" + std::to_string(++n);
        inst.PixelBytes = 3 * 1024 * 1024; // flushed while it arrives
        const auto file = Fixture("faulty" + std::to_string(n) + ".dcm", inst);
        failing.Arm(c.F);
        const auto r = Store("-v", {file});
        EXPECT_TRUE(failing.Hit());
        EXPECT_THAT(r.Output, HasSubstr("Received Store Response (Unknown Status: 0x213)")) << r.Output;
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        failing.Disarm();
        EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid='" + inst.Sop + "';"), "0\n");
        EXPECT_FALSE(fs::exists(Working() / (inst.Sop + ".dcm")));
        EXPECT_TRUE(capture->HandIns().empty());
        EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()).empty());
        EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());

        const auto again = Store("-v", {file});
        EXPECT_THAT(again.Output, HasSubstr("Received Store Response (Success)")) << again.Output;
        EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid='" + inst.Sop + "';"), "1\n");
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        capture = std::make_shared<RecordingCapture>();
        DicomReceiver::SetCapturePipeline(capture);
    }
    DicomReceiver::ResetInstance(); // before the operations it uses go
}

// Once an instance is sealed it is answered Success; what fails after the answer (the
// bucket folder cannot be made: every first-level name is taken by a file; the index
// refuses the row) loses nothing: the sealed staged file stays, nothing half-registered
// is left, and the next start registers, files and hands in the instance.
TEST_F(DicomReceiverTest, FailureAfterTheAnswerKeepsTheSealedInstanceForTheNextStart) {
    const fs::path instances = TalWinRT::LocalDicomRepositoryService::StagingFolderPath().parent_path();
    struct Case {
        const char* What;
        std::function<void()> Break;
        std::function<void()> Mend;
        bool EarlierSealForm = false; // as written before seals held the hash's own bytes
    };
    std::vector<fs::path> blockers;
    const Case cases[] = {
        {"the bucket folder cannot be made",
         [&] {
             fs::create_directories(instances);
             for (int i = 0; i < 256; ++i) {
                 char name[3];
                 std::snprintf(name, sizeof name, "%02X", i);
                 if (!fs::exists(instances / name)) { // the warm-up's bucket stays
                     blockers.push_back(instances / name);
                     std::ofstream(blockers.back()) << "not a folder";
                 }
             }
         },
         [&] {
             for (const auto& b : blockers) {
                 fs::remove(b);
             }
             blockers.clear();
         }},
        {"the index refuses the row",
         [&] {
             Sql("CREATE TRIGGER refuse BEFORE INSERT ON dicom_instances BEGIN SELECT RAISE(ABORT, 'refused'); END;");
         },
         [&] { Sql("DROP TRIGGER refuse;"); }},
        {"the index refuses the row, the seal in its earlier form",
         [&] {
             Sql("CREATE TRIGGER refuse BEFORE INSERT ON dicom_instances BEGIN SELECT RAISE(ABORT, 'refused'); END;");
         },
         [&] { Sql("DROP TRIGGER refuse;"); }, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        capture = std::make_shared<RecordingCapture>();
        DicomReceiver::SetCapturePipeline(capture);
        ASSERT_TRUE(StartListening().IsListening());
        HubTest::Instance warm; // the index exists before it is broken
        warm.Sop = "1.2.826.0.1.3680043.10.1.7" + std::to_string(++n);
        ASSERT_EQ(Store("", {Fixture("warm" + std::to_string(n) + ".dcm", warm)}).ExitCode, 0);
        Platform::Runtime::ThreadPool::Default()->WaitIdle();
        c.Break();

        HubTest::Instance inst;
        inst.Sop = "1.2.826.0.1.3680043.10.1.8" + std::to_string(n);
        inst.CodeSequences = true; // its two length encodings differ in size
        const auto answered = Store("-v", {Fixture("a" + std::to_string(n) + ".dcm", inst)});
        EXPECT_THAT(answered.Output, HasSubstr("Received Store Response (Success)")) << answered.Output;
        EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid='" + inst.Sop + "';"), "0\n");
        EXPECT_FALSE(fs::exists(Working() / (inst.Sop + ".dcm")));
        EXPECT_EQ(capture->HandIns().size(), 1u) << "only the warm-up instance is handed in";
        // The association gives back its unused reserved staging files as it ends; the
        // sealed one stays.
        std::vector<fs::path> staged;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            Platform::Runtime::ThreadPool::Default()->WaitIdle();
            staged = FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath());
        } while (staged.size() > 1 && std::chrono::steady_clock::now() < deadline &&
                 (std::this_thread::sleep_for(std::chrono::milliseconds(20)), true));
        ASSERT_EQ(staged.size(), 1u);
        EXPECT_EQ(TalWinRT::LocalDicomRetainedCopy(staged[0]).GetString(0x0008, 0x0018), inst.Sop);
        EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());

        if (c.EarlierSealForm) {
            const std::string seal = Platform::Security::Sha256::HashFileHex(staged[0]) + "\nSTORESCU";
            fs::permissions(staged[0], fs::perms::owner_write, fs::perm_options::add);
            ASSERT_EQ(::setxattr(staged[0].c_str(), "user.talvane.intake", seal.data(), seal.size(), 0), 0)
                << std::strerror(errno);
            fs::permissions(staged[0], fs::perms::owner_write, fs::perm_options::remove);
        }

        // The next start.
        c.Mend();
        DicomReceiver::ResetInstance();
        TalWinRT::LocalDicomIndexStore::ResetInstance();
        TalWinRT::LocalDicomRepositoryService::ResetInstance();
        ASSERT_TRUE(StartListening().IsListening());
        const std::string row =
            Sql("SELECT file_path, content_sha256 FROM dicom_instances WHERE sop_instance_uid='" + inst.Sop + "';");
        const auto bar = row.find('|');
        ASSERT_NE(bar, std::string::npos) << "no row";
        EXPECT_EQ(Platform::Security::Sha256::HashFileHex(row.substr(0, bar)), row.substr(bar + 1, row.size() - bar - 2));
        // The sealed file's own size, as received (with lengths), not that of another encoding:
        // a later copy in the other encoding is judged against hash and size together.
        EXPECT_EQ(Sql("SELECT file_size_bytes FROM dicom_instances WHERE sop_instance_uid='" + inst.Sop + "';"),
                  std::to_string(fs::file_size(row.substr(0, bar))) + "\n");
        EXPECT_EQ(Sql("SELECT source_kind, source_working_name FROM dicom_instances WHERE sop_instance_uid='" +
                      inst.Sop + "';"),
                  "dicom-c-store|STORESCU\n");
        EXPECT_TRUE(fs::exists(Working() / (inst.Sop + ".dcm")));
        ASSERT_EQ(capture->HandIns().size(), 2u);
        EXPECT_EQ(capture->HandIns()[1].Sop, inst.Sop);
        EXPECT_EQ(capture->HandIns()[1].Ae, "STORESCU");
        EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()).empty());
        const fs::path undefined = scratch.Path() / ("undefined" + std::to_string(n) + ".dcm");
        ASSERT_EQ(HubTest::Run("dcmconv -e '" + Fixture("b" + std::to_string(n) + ".dcm", inst).string() + "' '" +
                               undefined.string() + "'")
                      .ExitCode,
                  0);
        const auto other = TalWinRT::LocalDicomRepositoryService::Instance()->TryRegisterCachedDicomDetailedAsync(
            undefined, std::string("import.dcm"), Platform::Runtime::Guid::Empty(), std::string("folder-import"));
        EXPECT_TRUE(other.Succeeded) << other.FailureDetail.value_or("") << ": the other encoding is taken for a conflict";
        DicomReceiver::ResetInstance();
    }
}

// A new instance's file is sealed while its data set is still checked, and the seal undone
// when the data set is refused; a crash in between leaves a seal on what was refused. The
// next start drops such files and registers the others.
TEST_F(DicomReceiverTest, ASealLeftOnARefusedDataSetIsDroppedAtTheNextStart) {
    fs::create_directories(TalWinRT::LocalDicomRepositoryService::StagingFolderPath());
    struct Case {
        const char* What;
        // The meta header's, as the receiver writes them from the command (of the data set's
        // lengths, so that the header's group length stays right).
        const char* CommandSop;
        const char* CommandClass;
        bool Kept;
        // The data set's own, as a sender wrote them, when not the usual ones.
        const char* Study = nullptr;
        const char* Series = nullptr;
    };
    const Case cases[] = {
        {"the command named this instance", "1.2.826.0.1.3680043.10.1.61", nullptr, true},
        {"the command named another instance", "1.2.826.0.1.3680043.10.1.99", nullptr, false},
        {"the command named another class", "1.2.826.0.1.3680043.10.1.63", "1.2.840.10008.5.1.4.1.1.77.1.5.2", false},
        {"the study UID has two values", "1.2.826.0.1.3680043.10.1.64", nullptr, false,
         "1.2.826.0.1.3680043.10.2.1\\1.2.826.0.1.3680043.10.2.2"},
        {"the series UID is missing", "1.2.826.0.1.3680043.10.1.65", nullptr, false, nullptr, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        HubTest::Instance inst;
        inst.Sop = "1.2.826.0.1.3680043.10.1.6" + std::to_string(++n);
        if (c.Study) inst.Study = c.Study;
        if (c.Series) inst.Series = c.Series;
        const fs::path staged = TalWinRT::LocalDicomRepositoryService::StagingFolderPath() /
                                ("refused-" + std::to_string(n) + ".partial");
        HubTest::WriteDicom(staged, inst);
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(OFFilename(staged.c_str())).good());
        file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID, c.CommandSop);
        if (c.CommandClass) file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPClassUID, c.CommandClass);
        ASSERT_TRUE(file.saveFile(OFFilename(staged.c_str()), EXS_LittleEndianExplicit, EET_ExplicitLength,
                                  EGL_recalcGL, EPD_noChange, 0, 0, EWM_dontUpdateMeta)
                        .good());
        const std::string seal = Platform::Security::Sha256::HashFileHex(staged) + "\nSTORESCU";
        ASSERT_EQ(::setxattr(staged.c_str(), "user.talvane.intake", seal.data(), seal.size(), 0), 0)
            << std::strerror(errno);
    }
    ASSERT_TRUE(StartListening().IsListening());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string sop = "1.2.826.0.1.3680043.10.1.6" + std::to_string(&c - cases + 1);
        EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid='" + sop + "';"),
                  c.Kept ? "1\n" : "0\n");
        EXPECT_EQ(fs::exists(Working() / (sop + ".dcm")), c.Kept);
    }
    ASSERT_EQ(capture->HandIns().size(), 1u);
    EXPECT_EQ(capture->HandIns()[0].Sop, "1.2.826.0.1.3680043.10.1.61");
    EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()).empty());
}

// Two associations send one instance with other bytes at once: both seal, the first
// registers, the other is quarantined. A power cut that takes the row leaves both sealed
// files in staging: the next start indexes the one sealed first, whichever the folder lists
// first, and quarantines the other instead of removing it.
TEST_F(DicomReceiverTest, OfTwoSealedCopiesOfOneInstanceTheFirstSealedIsIndexedAndTheOtherQuarantined) {
    const fs::path staging = TalWinRT::LocalDicomRepositoryService::StagingFolderPath();
    fs::create_directories(staging);
    const auto seal = [](const fs::path& file) {
        const std::string s = Platform::Security::Sha256::HashFileHex(file) + "\nSTORESCU";
        ASSERT_EQ(::setxattr(file.c_str(), "user.talvane.intake", s.data(), s.size(), 0), 0) << std::strerror(errno);
    };
    for (const bool firstNamedFirst : {true, false}) {
        SCOPED_TRACE(firstNamedFirst ? "the one sealed first is named first" : "the one sealed first is named last");
        HubTest::Instance first;
        first.Sop = std::string("1.2.826.0.1.3680043.10.1.7") + (firstNamedFirst ? "1" : "2");
        first.Comment = "first";
        HubTest::Instance second = first;
        second.Comment = "second, other bytes";
        const fs::path firstFile = staging / (firstNamedFirst ? "a.partial" : "z.partial");
        const fs::path secondFile = staging / (firstNamedFirst ? "z.partial" : "a.partial");
        HubTest::WriteDicom(firstFile, first);
        HubTest::WriteDicom(secondFile, second);
        const std::string firstBytes = HubTest::ReadFile(firstFile);
        const std::string secondBytes = HubTest::ReadFile(secondFile);
        fs::last_write_time(firstFile, fs::file_time_type::clock::now() - std::chrono::minutes(1));
        seal(firstFile);
        seal(secondFile);

        DicomReceiver::ResetInstance();
        TalWinRT::LocalDicomIndexStore::ResetInstance();
        TalWinRT::LocalDicomRepositoryService::ResetInstance();
        ASSERT_TRUE(StartListening().IsListening());
        const std::string row =
            Sql("SELECT file_path FROM dicom_instances WHERE sop_instance_uid='" + first.Sop + "';");
        ASSERT_FALSE(row.empty());
        EXPECT_EQ(HubTest::ReadFile(row.substr(0, row.size() - 1)), firstBytes);
        EXPECT_EQ(HubTest::ReadFile(Working() / (first.Sop + ".dcm")), firstBytes);
        const std::string quarantined =
            Sql("SELECT incoming_temp_path FROM dicom_instance_conflicts WHERE sop_instance_uid='" + first.Sop + "';");
        ASSERT_FALSE(quarantined.empty());
        EXPECT_EQ(HubTest::ReadFile(quarantined.substr(0, quarantined.size() - 1)), secondBytes);
        EXPECT_TRUE(FilesUnder(staging).empty());
    }
}

// A start whose repair is killed (kill -9) inside the staged file it handles.
TestKit::ForkedChild::Outcome KillTheRepairInAStagedFile() {
    return TestKit::ForkedChild::Run([](const TestKit::ForkedChild::Point&) {
        TalWinRT::LocalDicomIndexStore::ResetInstance();
        TalWinRT::LocalDicomRepositoryService::ResetInstance();
        TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting([](const char* at) {
            if (std::string(at) == "repairing") ::kill(::getpid(), SIGKILL);
        });
        TalWinRT::LocalDicomRepositoryService::Instance()->RepairInterruptedRegistrationsAsync();
        ::_exit(3); // never reached: the repair is killed in the staged file
    });
}

// A process that ends while the listener reads what it received (a crash in the parser, a
// kill -9) counts as an end of that staged file, as one inside the start-up repair does: the
// repair's handling after it is the file's second end, and the start after that moves the
// file into the quarantine unread. One end alone never sets it aside.
TEST_F(DicomReceiverTest, AnEndWhileAReceivedFileIsReadCountsTowardsItsQuarantine) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own";
#endif
    const fs::path staging = TalWinRT::LocalDicomRepositoryService::StagingFolderPath();
    const fs::path quarantine = StoreFolder() / "quarantine";
    for (const bool repairEndsToo : {false, true}) {
        SCOPED_TRACE(repairEndsToo ? "then an end in the repair" : "the read's end alone");
        HubTest::Instance inst;
        inst.Sop = std::string("1.2.826.0.1.3680043.10.1.9") + (repairEndsToo ? "2" : "1");
        const fs::path file = Fixture("live-" + inst.Sop + ".dcm", inst);
        const auto live = TestKit::ForkedChild::Run([&](const TestKit::ForkedChild::Point&) {
            TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting([](const char* at) {
                if (std::string(at) == "reading") ::kill(::getpid(), SIGKILL);
            });
            if (!StartListening().IsListening()) ::_exit(4);
            Store("", {file});
            ::_exit(3); // never reached: the listener is killed in the read
        });
        ASSERT_EQ(live.end, TestKit::ForkedChild::End::Exited) << live.Describe();
        ASSERT_TRUE(WIFSIGNALED(live.status) && WTERMSIG(live.status) == SIGKILL)
            << "the received file was not read: " << live.Describe();
        // The received one among the files the listener reserved ahead; the others, empty,
        // go, so that the repair meets this one first.
        std::vector<fs::path> staged;
        for (const auto& f : FilesUnder(staging)) {
            if (fs::file_size(f) > 0) {
                staged.push_back(f);
            } else {
                fs::remove(f);
            }
        }
        ASSERT_EQ(staged.size(), 1u);
        const std::string bytes = HubTest::ReadFile(staged[0]);
        if (repairEndsToo) {
            const auto repair = KillTheRepairInAStagedFile();
            ASSERT_EQ(repair.end, TestKit::ForkedChild::End::Exited) << repair.Describe();
            ASSERT_TRUE(WIFSIGNALED(repair.status) && WTERMSIG(repair.status) == SIGKILL)
                << "the staged file was not repaired: " << repair.Describe();
        }

        // The next start.
        DicomReceiver::ResetInstance();
        TalWinRT::LocalDicomIndexStore::ResetInstance();
        TalWinRT::LocalDicomRepositoryService::ResetInstance();
        ASSERT_TRUE(StartListening().IsListening());
        size_t quarantinedLines = 0;
        for (const auto& m : LogMessages("LocalDicomRepository")) {
            quarantinedLines += m.find("outcome=staged-file-quarantined") != std::string::npos;
        }
        EXPECT_TRUE(FilesUnder(staging).empty());
        EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingLiveReadFolderPath()).empty());
        const auto kept = FilesUnder(quarantine);
        if (repairEndsToo) {
            EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid='" + inst.Sop + "';"), "0\n");
            ASSERT_EQ(kept.size(), 1u) << "two ends, and the file is set aside";
            EXPECT_EQ(HubTest::ReadFile(kept[0]), bytes);
            EXPECT_EQ(quarantinedLines, 1u);
            // The next object is taken.
            HubTest::Instance next = inst;
            next.Sop += ".1";
            EXPECT_EQ(Store("", {Fixture("next.dcm", next)}).ExitCode, 0);
            EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid='" + next.Sop + "';"), "1\n");
        } else {
            // Handled again (registered when its seal was made before the end, else gone, as
            // its sender was never answered), never set aside.
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(quarantinedLines, 0u);
        }
        DicomReceiver::ResetInstance();
    }
}

// A process that ends while the start-up repair handles a staged instance (a power cut, a
// kill -9) is not the instance's fault: once, the next start registers the instance its sender
// was answered Success for and hands it in; twice in a row, the start after moves the staged
// file into the quarantine unread, with one support-log line that names nothing it holds, and
// takes the next object.
TEST_F(DicomReceiverTest, AKillInsideTheRepairOnceRepairsTheInstanceAndTwiceInARowQuarantinesIt) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child that starts threads of its own";
#endif
    const fs::path staging = TalWinRT::LocalDicomRepositoryService::StagingFolderPath();
    const fs::path quarantine = StoreFolder() / "quarantine";
    for (const int kills : {1, 2}) {
        SCOPED_TRACE(std::to_string(kills) + " kills");
        HubTest::Instance inst;
        inst.Sop = "1.2.826.0.1.3680043.10.1.8" + std::to_string(kills);
        fs::create_directories(staging);
        const fs::path staged = staging / ("answered-" + std::to_string(kills) + ".partial");
        HubTest::WriteDicom(staged, inst);
        const std::string bytes = HubTest::ReadFile(staged);
        const std::string seal = Platform::Security::Sha256::HashFileHex(staged) + "\nSTORESCU";
        ASSERT_EQ(::setxattr(staged.c_str(), "user.talvane.intake", seal.data(), seal.size(), 0), 0)
            << std::strerror(errno);
        for (int start = 0; start < kills; ++start) {
            const auto child = KillTheRepairInAStagedFile();
            ASSERT_EQ(child.end, TestKit::ForkedChild::End::Exited) << child.Describe();
            ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL)
                << "the staged file was not repaired again: " << child.Describe();
            ASSERT_TRUE(fs::exists(staged));
        }

        // The next start.
        DicomReceiver::ResetInstance();
        TalWinRT::LocalDicomIndexStore::ResetInstance();
        TalWinRT::LocalDicomRepositoryService::ResetInstance();
        ASSERT_TRUE(StartListening().IsListening());
        std::vector<std::string> lines;
        for (const auto& m : LogMessages("LocalDicomRepository")) {
            if (m.find("outcome=staged-file-quarantined") != std::string::npos) lines.push_back(m);
        }
        EXPECT_TRUE(FilesUnder(staging).empty());
        EXPECT_FALSE(fs::exists(TalWinRT::LocalDicomRepositoryService::StagingRepairMarkPath()));
        const std::string rows = Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid='" + inst.Sop + "';");
        if (kills == 1) {
            EXPECT_EQ(rows, "1\n");
            EXPECT_EQ(HubTest::ReadFile(Working() / (inst.Sop + ".dcm")), bytes);
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(rows, "0\n");
            EXPECT_FALSE(fs::exists(Working() / (inst.Sop + ".dcm")));
            const auto kept = FilesUnder(quarantine);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(HubTest::ReadFile(kept[0]), bytes);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("bytes=" + std::to_string(bytes.size())), std::string::npos) << lines[0];
            for (const std::string& held : {inst.Sop, inst.PatientName, inst.PatientId, inst.Study}) {
                EXPECT_EQ(lines[0].find(held), std::string::npos) << lines[0];
            }
            // The next object is taken.
            HubTest::Instance next = inst;
            next.Sop += ".1";
            EXPECT_EQ(Store("", {Fixture("next.dcm", next)}).ExitCode, 0);
            EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid='" + next.Sop + "';"), "1\n");
        }
        DicomReceiver::ResetInstance();
    }
}

// ------------------------------------------------------------------ kill -9 during an ingest

// The listener of the kill test, in a process of its own: started by that test with the
// port and a pipe to say it listens, killed by its own registration hook mid-ingest.
TEST(DicomListenerChild, ServesUntilKilled) {
    const char* port = std::getenv("TALVANE_TEST_LISTENER_PORT");
    const char* ready = std::getenv("TALVANE_TEST_LISTENER_READY_FD");
    const char* killAfter = std::getenv("TALVANE_TEST_LISTENER_KILL_AFTER");
    if (!port || !ready || !killAfter) {
        GTEST_SKIP() << "runs only as the listener process of the kill -9 test";
    }
    auto& settings = Platform::Storage::ApplicationData::LocalSettings();
    settings.Insert(TalWinRT::DicomConfigService::DICOM_PORT_TOKEN,
                    Platform::Storage::ApplicationDataContainer::Value(int32_t{std::atoi(port)}));
    const auto inbox = Platform::Storage::ApplicationData::LocalFolderPath() / "inbox";
    fs::create_directories(inbox);
    Platform::Storage::FutureAccessList::Instance().AddOrReplace(TalWinRT::ConfigService::kInboxRootToken,
                                                                 Platform::Storage::StorageFolder(inbox));
    DicomReceiver::SetCapturePipeline(std::make_shared<RecordingCapture>(
        Platform::Storage::ApplicationData::LocalFolderPath() / "durable-hand-ins.txt"));
    static std::atomic<int> indexed{0};
    static int limit = std::atoi(killAfter);
    TalWinRT::LocalDicomRepositoryService::SetFaultPointForTesting([](const char* at) {
        // Between a row's commit and its filing, with the other associations mid-flight.
        if (std::string(at) == "indexed" && ++indexed == limit) {
            ::kill(::getpid(), SIGKILL);
        }
    });
    ASSERT_TRUE(DicomReceiver::Instance().Start().IsListening());
    const int fd = std::atoi(ready);
    ASSERT_EQ(::write(fd, "r", 1), 1);
    for (;;) {
        ::pause();
    }
}

TEST_F(DicomReceiverTest, KillDuringAFourAssociationIngestLosesNoAcknowledgedInstance) {
    constexpr int kAssociations = 4;
    constexpr int kEach = 30;
    std::map<std::string, std::string> sopOfFile;
    std::vector<std::vector<fs::path>> batches(kAssociations);
    for (int b = 0; b < kAssociations; ++b) {
        for (int i = 0; i < kEach; ++i) {
            HubTest::Instance inst;
            inst.Sop = "1.2.826.0.1.3680043.10.1." + std::to_string(1000 + b * kEach + i);
            inst.PixelBytes = 64 * 1024;
            const auto file = Fixture("k" + std::to_string(b) + "_" + std::to_string(i) + ".dcm", inst);
            sopOfFile[file.string()] = inst.Sop;
            batches[b].push_back(file);
        }
    }
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const std::string portText = std::to_string(Port());
    const std::string readyText = std::to_string(pipeFds[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        ::setenv("TALVANE_TEST_LISTENER_PORT", portText.c_str(), 1);
        ::setenv("TALVANE_TEST_LISTENER_READY_FD", readyText.c_str(), 1);
        ::setenv("TALVANE_TEST_LISTENER_KILL_AFTER", "50", 1);
        ::execl("/proc/self/exe", "dicomhub_tests", "--gtest_filter=DicomListenerChild.ServesUntilKilled", nullptr);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char byte = 0;
    ASSERT_EQ(::read(pipeFds[0], &byte, 1), 1) << "the listener process did not start";
    ::close(pipeFds[0]);

    std::vector<std::future<HubTest::CommandResult>> runs;
    for (int b = 0; b < kAssociations; ++b) {
        runs.push_back(std::async(std::launch::async, [&, b] { return Store("-v -nh", batches[b]); }));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the listener was not killed mid-ingest";

    // What the senders were told was kept: a Success after the file was sent.
    std::set<std::string> acknowledged;
    for (auto& run : runs) {
        std::istringstream out(run.get().Output);
        std::string current;
        for (std::string line; std::getline(out, line);) {
            if (line.rfind("I: Sending file: ", 0) == 0) {
                current = line.substr(17);
            } else if (line.find("Received Store Response (Success)") != std::string::npos && !current.empty()) {
                acknowledged.insert(sopOfFile.at(current));
            }
        }
    }
    ASSERT_FALSE(acknowledged.empty());
    ASSERT_LT(acknowledged.size(), size_t{kAssociations * kEach}) << "the kill came after the ingest";

    // What a power cut could have taken besides: the row, the filing and the hand-in of
    // an instance still staged are written, not flushed. One of each is dropped.
    std::vector<std::string> staged;
    for (const auto& file : FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath())) {
        try {
            const auto sop = TalWinRT::LocalDicomRetainedCopy(file).GetString(0x0008, 0x0018);
            if (sop && acknowledged.count(*sop)) {
                staged.push_back(*sop);
            }
        } catch (const std::exception&) {
            // a partial reception: never answered
        }
    }
    ASSERT_GE(staged.size(), size_t{3}) << "acknowledged instances are staged until settled";
    const auto fileOf = [&](const std::string& sop) {
        const std::string path = Sql("SELECT file_path FROM dicom_instances WHERE sop_instance_uid='" + sop + "';");
        return fs::path(path.substr(0, path.size() - 1));
    };
    // An instance answered just before the kill may have no row yet (its row follows the
    // answer); the row and the filing that are dropped are of instances that had them.
    std::stable_partition(staged.begin(), staged.end(), [&](const std::string& sop) { return !fileOf(sop).empty(); });
    ASSERT_FALSE(fileOf(staged[1]).empty()) << "two acknowledged instances were indexed before the kill";
    const std::string rowLost = staged[0], filingLost = staged[1], handInLost = staged[2];
    const fs::path rowLostFile = fileOf(rowLost);
    Sql("DELETE FROM dicom_instances WHERE sop_instance_uid='" + rowLost + "';");
    fs::remove(rowLostFile);
    fs::remove(fileOf(filingLost));
    fs::remove(Working() / (handInLost + ".dcm"));

    // The next start.
    TalWinRT::LocalDicomIndexStore::ResetInstance();
    TalWinRT::LocalDicomRepositoryService::ResetInstance();
    ASSERT_TRUE(StartListening().IsListening());

    EXPECT_TRUE(FilesUnder(TalWinRT::LocalDicomRepositoryService::StagingFolderPath()).empty());
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
    std::set<std::string> rows;
    std::istringstream table(Sql("SELECT sop_instance_uid, file_path, content_sha256 FROM dicom_instances;"));
    for (std::string line; std::getline(table, line);) {
        const auto a = line.find('|');
        const auto b = line.find('|', a + 1);
        const std::string sop = line.substr(0, a);
        const std::string path = line.substr(a + 1, b - a - 1);
        rows.insert(sop);
        ASSERT_TRUE(fs::exists(path)) << sop << " names a missing file";
        EXPECT_EQ(Platform::Security::Sha256::HashFileHex(path), line.substr(b + 1)) << sop;
    }
    EXPECT_EQ(fileOf(rowLost), rowLostFile) << "the lost row is written again from the staged file";
    EXPECT_EQ(Sql("SELECT source_kind FROM dicom_instances WHERE sop_instance_uid='" + rowLost + "';"),
              "dicom-c-store\n");
    // Handed in: before the kill and made durable there, or again by this start.
    std::set<std::string> handedIn;
    {
        std::ifstream journal(DataFolder() / "durable-hand-ins.txt");
        for (std::string sop; std::getline(journal, sop);) {
            handedIn.insert(sop);
        }
    }
    for (const auto& h : capture->HandIns()) {
        handedIn.insert(h.Sop);
        EXPECT_EQ(h.WorkingFileName, h.Sop + ".dcm");
    }
    for (const auto& sop : acknowledged) {
        EXPECT_TRUE(rows.count(sop)) << sop << " was acknowledged and is not retained";
        EXPECT_TRUE(fs::exists(Working() / (sop + ".dcm"))) << sop << " was acknowledged and not handed in";
        EXPECT_TRUE(handedIn.count(sop)) << sop << " was acknowledged and never reached the capture road";
    }
    // Nothing that was not retained waits in the working folder.
    for (const auto& file : FilesUnder(Working())) {
        EXPECT_TRUE(rows.count(file.stem().string())) << file;
    }
}

// ------------------------------------------------------------------ hub services

// A hub service that takes the C-FIND identifier and answers one final Success, or
// reports the association unusable.
class RecordingFindService : public TalWinRT::IDicomServiceHandler {
public:
    explicit RecordingFindService(bool keepAssociation) : mKeep(keepAssociation) {}
    bool Serve(const TalWinRT::DicomServiceAssociation& association, T_DIMSE_Message& request) override {
        T_ASC_PresentationContextID dataPresId = 0;
        DcmDataset* identifier = nullptr;
        if (DIMSE_receiveDataSetInMemory(association.Association, DIMSE_BLOCKING, association.DimseTimeoutSeconds,
                                         &dataPresId, &identifier, nullptr, nullptr)
                .bad()) {
            return false;
        }
        OFString level;
        identifier->findAndGetOFString(DCM_QueryRetrieveLevel, level);
        delete identifier;
        {
            std::lock_guard l(mMutex);
            mCalls.push_back(association.CallingAETitle + "|" + association.CalledAETitle + "|" +
                             request.msg.CFindRQ.AffectedSOPClassUID + "|" + level.c_str());
        }
        if (!mKeep) {
            return false;
        }
        T_DIMSE_C_FindRSP rsp{};
        rsp.MessageIDBeingRespondedTo = request.msg.CFindRQ.MessageID;
        OFStandard::strlcpy(rsp.AffectedSOPClassUID, request.msg.CFindRQ.AffectedSOPClassUID,
                            sizeof rsp.AffectedSOPClassUID);
        rsp.opts = O_FIND_AFFECTEDSOPCLASSUID;
        rsp.DimseStatus = STATUS_Success;
        rsp.DataSetType = DIMSE_DATASET_NULL;
        return DIMSE_sendFindResponse(association.Association, association.PresentationContextId,
                                      &request.msg.CFindRQ, &rsp, nullptr, nullptr)
            .good();
    }
    std::vector<std::string> Calls() {
        std::lock_guard l(mMutex);
        return mCalls;
    }

private:
    bool mKeep;
    std::mutex mMutex;
    std::vector<std::string> mCalls;
};

TEST_F(DicomReceiverTest, QueriesGoToTheRegisteredServiceByKind) {
    using TalWinRT::DicomServiceKind;
    ASSERT_TRUE(StartListening().IsListening());
    const auto find = [&](const std::string& model, const std::string& keys) {
        return HubTest::Run("timeout -k 1 120 findscu -v -to 60 -ta 60 -td 60 -aet QUERIER -aec STORESCP " + model +
                            " " + keys + " " + Peer());
    };
    const std::string studyKeys = "-k QueryRetrieveLevel=STUDY -k StudyInstanceUID";

    // Nothing registered: the requester still gets an answer, and the association stays up.
    const auto unanswered = find("-S", studyKeys);
    EXPECT_THAT(unanswered.Output, HasSubstr("Received Final Find Response (Unknown Status: 0x211)"));
    EXPECT_THAT(unanswered.Output, HasSubstr("Releasing Association"));

    auto query = std::make_shared<RecordingFindService>(true);
    auto worklist = std::make_shared<RecordingFindService>(true);
    DicomReceiver::SetServiceHandler(DicomServiceKind::QueryRetrieveFind, query);
    DicomReceiver::SetServiceHandler(DicomServiceKind::WorklistFind, worklist);
    const auto studies = find("-S", studyKeys);
    EXPECT_EQ(studies.ExitCode, 0) << studies.Output;
    const auto items = find("-W", "-k PatientName");
    EXPECT_EQ(items.ExitCode, 0) << items.Output;
    EXPECT_THAT(query->Calls(), ::testing::ElementsAre("QUERIER|STORESCP|1.2.840.10008.5.1.4.1.2.2.1|STUDY"));
    EXPECT_THAT(worklist->Calls(), ::testing::ElementsAre("QUERIER|STORESCP|1.2.840.10008.5.1.4.31|"));

    // A service that finds the association unusable has it aborted, not left hanging.
    DicomReceiver::SetServiceHandler(DicomServiceKind::QueryRetrieveFind, std::make_shared<RecordingFindService>(false));
    const auto aborted = find("-S", studyKeys);
    EXPECT_THAT(aborted.Output, HasSubstr("Peer aborted Association")) << aborted.Output;
    DicomReceiver::SetServiceHandler(DicomServiceKind::QueryRetrieveFind, nullptr);
    EXPECT_EQ(DicomReceiver::ServiceHandler(DicomServiceKind::QueryRetrieveFind), nullptr);
}

} // namespace

// Data sets that overflow the stack of DCMTK's recursive parser: 8,000 nested sequences, Pixel
// Data that is a sequence nesting as deep, and as many levels behind a meta group length that
// ends the group before the bytes a plain reading takes for one long group 0002 value. (The
// 20,000-level forms are in the structure check's table; storescu takes minutes to write
// them, resuming its recursive writer level by level for each PDV.) A peer that sends one gets
// "cannot understand", nothing of it is kept, the listener goes on serving, and a start on the
// same data folder starts and takes the next instance. Each form is a test of its own:
// storescu reads each with its own recursive parser for most of a minute.
namespace {

// The reasons the telemetry is told of while it lives.
class TelemetryReasons {
public:
    TelemetryReasons() {
        TalWinRT::App::SetTelemetryTap([this](const std::string& m, const std::exception* ex) {
            std::lock_guard l(mLock);
            mReasons.push_back(m + ": " + (ex ? ex->what() : ""));
        });
    }
    ~TelemetryReasons() { TalWinRT::App::SetTelemetryTap(nullptr); }
    std::vector<std::string> Get() {
        std::lock_guard l(mLock);
        return mReasons;
    }

private:
    std::mutex mLock;
    std::vector<std::string> mReasons;
};

struct NestedForm {
    const char* Name;
    std::vector<uint8_t> (*Bytes)();
};
const NestedForm kNestedForms[] = {
    {"NestedSequences", [] { return TestKit::HostileDicom::NestedSequences(8000); }},
    {"PixelDataAsASequence", [] { return TestKit::HostileDicom::PixelDataNest(8000, "SQ"); }},
    {"BehindAMetaGroupLengthEndingTheGroupEarly", [] { return TestKit::HostileDicom::MetaGroupLengthHiding(8000); }},
};

class DeeplyNestedDataSet : public DicomReceiverTest, public ::testing::WithParamInterface<int> {};

} // namespace

TEST_P(DeeplyNestedDataSet, IsRefusedAndTheListenerStaysUpAndStartsAgain) {
    TelemetryReasons reasons;
    const NestedForm& form = kNestedForms[GetParam()];
    const int n = GetParam() + 1;
    const std::vector<uint8_t> bytes = form.Bytes();
    ASSERT_TRUE(StartListening().IsListening());
    const auto hostile = TestKit::HostileDicom::Write(scratch.Path() / ("hostile" + std::to_string(n) + ".dcm"), bytes);
    // storescu reads the file with the same recursive parser before it sends it: it is given
    // the stack that takes.
    const auto r = HubTest::Run("ulimit -s 262144 && timeout -k 1 180 storescu -v -to 60 -ta 60 -td 60 -aec STORESCP " +
                                Peer() + " '" + hostile.string() + "' 2>&1 | grep -aE 'Association|Response|rror'");
    EXPECT_THAT(r.Output, HasSubstr("Received Store Response (Error: CannotUnderstand)")) << r.Output;
    {
        const auto told = reasons.Get();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_THAT(told[0], HasSubstr("The received data set was refused"));
        EXPECT_THAT(told[0], HasSubstr("sequences nested deeper than 32 levels"));
    }
    HubTest::Instance next;
    next.Sop = "1.2.826.0.1.3680043.10.1.5" + std::to_string(n);
    EXPECT_EQ(Store("", {Fixture("next" + std::to_string(n) + ".dcm", next)}).ExitCode, 0);
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid='" + next.Sop + "';"), "1\n");
    EXPECT_TRUE(FilesUnder(CStoreTemp()).empty());
    // A staged file of the next instance may go between the listing and the look at it.
    for (const auto& f : FilesUnder(DataFolder())) {
        std::error_code gone;
        const auto size = fs::file_size(f, gone);
        if (!gone) EXPECT_NE(size, bytes.size()) << f;
    }

    // The next start on the same data folder reads back what the last one kept, and serves.
    DicomReceiver::ResetInstance();
    TalWinRT::LocalDicomIndexStore::ResetInstance();
    TalWinRT::LocalDicomRepositoryService::ResetInstance();
    ASSERT_TRUE(StartListening().IsListening());
    HubTest::Instance after;
    after.Sop = "1.2.826.0.1.3680043.10.1.6" + std::to_string(n);
    EXPECT_EQ(Store("", {Fixture("after" + std::to_string(n) + ".dcm", after)}).ExitCode, 0);
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid='" + after.Sop + "';"), "1\n");
    DicomReceiver::ResetInstance();
}

INSTANTIATE_TEST_SUITE_P(Forms, DeeplyNestedDataSet, ::testing::Range(0, static_cast<int>(std::size(kNestedForms))),
                         [](const ::testing::TestParamInfo<int>& form) { return kNestedForms[form.param].Name; });

// storescu sends its own encoding of what it read (items of undefined length), so the
// Pixel Data nest in the form that passed a plain reading (one item of defined length a
// level, 20,000 levels, about 560 KB) comes as it is from a peer of raw PDUs: the same
// refusal, and the listener serves on and starts again.
TEST_F(DicomReceiverTest, ADeeplyNestedDataSetFromRawPdusIsRefusedAndTheListenerStaysUpAndStartsAgain) {
    TelemetryReasons reasons;
    ASSERT_TRUE(StartListening().IsListening());
    const std::vector<uint8_t> file = TestKit::HostileDicom::PixelDataNest(20000, "SQ");
    const size_t metaEnd = 144 + (size_t(file[140]) | size_t(file[141]) << 8 | size_t(file[142]) << 16 | size_t(file[143]) << 24);
    const std::vector<uint8_t> dataSet(file.begin() + static_cast<std::ptrdiff_t>(metaEnd), file.end());
    EXPECT_GT(dataSet.size(), 550'000u);
    const std::string sopClass = "1.2.840.10008.5.1.4.1.1.7";
    const std::vector<uint8_t> command = CStoreCommand(sopClass, "1.2.826.0.1.3680043.10.99.6");
    HubTest::RawPeer peer(Port());
    ASSERT_TRUE(peer.Send(HubTest::AssociateRequest("STORESCP", "HOSTILE", {{1, sopClass, {"1.2.840.10008.1.2.1"}}})));
    ASSERT_EQ(peer.Read().Type, 0x02);
    ASSERT_TRUE(peer.Send(TestKit::HostileDicom::PData(1, true, true, command)));
    ASSERT_TRUE(SendDataSetInFragments(peer, dataSet));
    // The answer: a C-STORE-RSP in a P-DATA-TF, not an abort.
    EXPECT_EQ(peer.Read(60).Type, 0x04);
    peer.Close();
    {
        const auto told = reasons.Get();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_THAT(told[0], HasSubstr("The received data set was refused"));
        EXPECT_THAT(told[0], HasSubstr("sequences nested deeper than 32 levels"));
    }
    HubTest::Instance next;
    next.Sop = "1.2.826.0.1.3680043.10.1.59";
    EXPECT_EQ(Store("", {Fixture("next-raw.dcm", next)}).ExitCode, 0);
    DicomReceiver::ResetInstance();
    TalWinRT::LocalDicomIndexStore::ResetInstance();
    TalWinRT::LocalDicomRepositoryService::ResetInstance();
    ASSERT_TRUE(StartListening().IsListening());
    HubTest::Instance after;
    after.Sop = "1.2.826.0.1.3680043.10.1.69";
    EXPECT_EQ(Store("", {Fixture("after-raw.dcm", after)}).ExitCode, 0);
    EXPECT_EQ(Sql("SELECT count(*) FROM dicom_instances WHERE sop_instance_uid IN ('" + next.Sop + "', '" + after.Sop +
                  "');"),
              "2\n");
}

// A command set is parsed by DCMTK as its fragments arrive, with the same recursive reader:
// one of 20,000 nested sequences (640 KB, in fragments as a peer would send it) overflows
// a thread's 8 MB stack there. It ends only the association that sent it, with one
// support-log line naming the peer, and the listener goes on serving.
TEST_F(DicomReceiverTest, DeeplyNestedCommandSetEndsItsAssociationAndTheListenerStaysUp) {
    ASSERT_TRUE(StartListening().IsListening());
    HubTest::RawPeer peer(Port());
    ASSERT_TRUE(peer.Send(HubTest::AssociateRequest("STORESCP", "HOSTILE", {{1, "1.2.840.10008.1.1", {"1.2.840.10008.1.2"}}})));
    ASSERT_EQ(peer.Read().Type, 0x02);
    const auto command = TestKit::HostileDicom::EchoCommand(20000);
    constexpr size_t kFragment = 16000;
    for (size_t at = 0; at < command.size(); at += kFragment) {
        const size_t end = std::min(command.size(), at + kFragment);
        const std::vector<uint8_t> piece(command.begin() + static_cast<std::ptrdiff_t>(at),
                                         command.begin() + static_cast<std::ptrdiff_t>(end));
        if (!peer.Send(TestKit::HostileDicom::PData(1, true, end == command.size(), piece))) break;
    }
    // An A-ABORT, or the connection closed while the rest was on its way.
    const int end = peer.Read(60).Type;
    EXPECT_TRUE(end == 0x07 || end == 0) << end;
    const auto lines = LogMessages("DicomAssociation");
    const auto refused = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("stage=command-set-refused peer=127.0.0.1:") != std::string::npos &&
               l.find("sequences nested deeper than 32 levels at (0040,A730) in a command set") != std::string::npos;
    });
    EXPECT_EQ(refused, 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(Echo("-aec STORESCP").ExitCode, 0);
}
