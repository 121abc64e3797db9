#include "platform/transfer/BackgroundTransfer.h"

#include "fakes/FakeBlobStore.h"
#include "support/ScriptedHttpServer.h"
#include "platform/net/NetworkInformation.h"
#include "platform/runtime/VirtualClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <map>
#include <fcntl.h>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace std::chrono_literals;
using namespace Platform::Transfer;
using Platform::Net::NetworkConnectivityLevel;
using Platform::Net::NetworkInformation;
using Platform::Storage::StorageFile;
using TestKit::BlobFault;
using TestKit::BlobFaultKind;
using TestKit::FakeBlobStore;

namespace {

void SetUploadHeaders(BackgroundUploader& uploader, const std::string& fileName) {
    uploader.Method = "PUT";
    uploader.SetRequestHeader("Filename", fileName);
    uploader.SetRequestHeader("x-ms-version", "2020-10-02");
    uploader.SetRequestHeader("x-ms-blob-type", "BlockBlob");
    uploader.SetRequestHeader("sv", "2020-10-02");
}

// The journal as the next start reads it: the newest line of each transfer, without the
// removed ones, under "transfers".
nlohmann::json ReadJournal(const std::filesystem::path& file) {
    std::map<std::string, nlohmann::json> newest;
    std::vector<std::string> order;
    for (const auto& text : TestKit::ReadLines(file)) {
        const auto line = nlohmann::json::parse(text);
        const std::string id = line["id"];
        if (!newest.count(id)) order.push_back(id);
        if (!newest.count(id) || line["v"] >= newest[id]["v"]) newest[id] = line;
    }
    nlohmann::json transfers = nlohmann::json::array();
    for (const auto& id : order) {
        if (!newest[id].value("removed", false)) transfers.push_back(newest[id]);
    }
    return nlohmann::json{{"transfers", transfers}};
}

class BackgroundTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        NetworkInformation::SetConnectivityOverride(NetworkConnectivityLevel::InternetAccess);
        Install();
        file = dir.WriteFile("hd_a.jpg", std::string(150000, 'h'));
    }
    void TearDown() override {
        BackgroundTransferService::Shutdown();
        NetworkInformation::SetConnectivityOverride(std::nullopt);
    }
    std::shared_ptr<BackgroundTransferService> Install() {
        BackgroundTransferService::Options options;
        options.JournalFile = journal;
        options.Http.IdleTimeout = 30s;
        return BackgroundTransferService::Install(options);
    }
    std::shared_ptr<UploadOperation> Create(const std::string& url) {
        BackgroundUploader uploader;
        SetUploadHeaders(uploader, "hd_a.jpg");
        return uploader.CreateUpload(url, StorageFile(file));
    }

    TestKit::TempDir dir;
    std::filesystem::path journal = dir / "data" / BackgroundTransferService::kJournalFileName;
    std::filesystem::path file;
    FakeBlobStore store;
};

TEST_F(BackgroundTransferTest, CompletesOnlyOnTheStoresAcceptanceAndStaysListedUntilClosed) {
    auto upload = Create(store.UploadUrl("/images/hd_a.jpg"));
    EXPECT_EQ(upload->Progress().Status, BackgroundTransferStatus::Idle);
    EXPECT_TRUE(BackgroundUploader::GetCurrentUploadsAsync().empty()); // not started: not listed

    std::mutex seenMutex;
    std::vector<BackgroundUploadProgress> seen;
    auto task = upload->StartAsync([&](const UploadOperation& op) {
        std::lock_guard lock(seenMutex);
        seen.push_back(op.Progress());
    });
    task->Get();

    EXPECT_EQ(store.Blob("/images/hd_a.jpg"), TestKit::ReadFile(file));
    const auto progress = upload->Progress();
    EXPECT_EQ(progress.Status, BackgroundTransferStatus::Completed);
    EXPECT_EQ(progress.BytesSent, 150000u);
    EXPECT_EQ(progress.TotalBytesToSend, 150000u);
    {
        std::lock_guard lock(seenMutex);
        ASSERT_FALSE(seen.empty());
        for (const auto& p : seen) {
            if (p.Status != BackgroundTransferStatus::Completed) {
                EXPECT_LT(p.BytesSent, p.TotalBytesToSend) << "the total before the answer";
            }
        }
        EXPECT_EQ(seen.back().Status, BackgroundTransferStatus::Completed);
    }

    const auto listed = BackgroundUploader::GetCurrentUploadsAsync();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->Guid(), upload->Guid());
    EXPECT_EQ(listed[0]->SourceFile()->Name(), "hd_a.jpg");
    const auto entries = ReadJournal(journal)["transfers"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["status"], "Completed");
    EXPECT_EQ(std::filesystem::status(journal).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    listed[0]->AttachAsync()->Close();
    EXPECT_TRUE(BackgroundUploader::GetCurrentUploadsAsync().empty());
    EXPECT_TRUE(ReadJournal(journal)["transfers"].empty());
}

TEST_F(BackgroundTransferTest, RefusedDroppedOrFailedUploadsEndInErrorShortOfTheTotal) {
    struct Case {
        const char* name;
        std::optional<BlobFaultKind> fault;
        bool badSignature;
        int httpStatus;
    } cases[] = {
        {"403 for a bad signature", std::nullopt, true, 403},
        {"500", BlobFaultKind::Status500, false, 500},
        {"drop mid-body", BlobFaultKind::DropMidBody, false, 0},
        {"drop after the whole body", BlobFaultKind::DropAfterBody, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault) {
            store.AddFault({*c.fault, "PUT", "", 1});
        }
        auto upload = Create(c.badSignature ? store.BadlySignedUrl("/images/hd_a.jpg")
                                            : store.UploadUrl("/images/hd_a.jpg"));
        auto task = upload->StartAsync();
        try {
            task->Get();
            ADD_FAILURE() << "completed";
        } catch (const BackgroundTransferException& e) {
            EXPECT_EQ(e.Status(), BackgroundTransferStatus::Error);
            EXPECT_EQ(e.HttpStatus(), c.httpStatus);
        }
        const auto progress = upload->Progress();
        EXPECT_EQ(progress.Status, BackgroundTransferStatus::Error);
        EXPECT_LT(progress.BytesSent, progress.TotalBytesToSend);
        EXPECT_FALSE(upload->ErrorMessage().empty());
        task->Close();
    }
    EXPECT_FALSE(store.Blob("/images/hd_a.jpg"));
    EXPECT_TRUE(BackgroundUploader::GetCurrentUploadsAsync().empty());
}

TEST_F(BackgroundTransferTest, AReplyLongerThanTheBoundEndsTheTransferInError) {
    TestKit::ScriptedHttpServer server;
    server.Start();
    for (const std::uint64_t length : {BackgroundTransferService::kMaxReplyBytes, BackgroundTransferService::kMaxReplyBytes + 1}) {
        SCOPED_TRACE(length);
        server.On("PUT", "/images/hd_a.jpg", TestKit::ScriptedReply::Text(std::string(length, 'x'), 201));
        auto upload = Create(server.BaseUrl() + "/images/hd_a.jpg");
        auto task = upload->StartAsync();
        const bool withinBound = length <= BackgroundTransferService::kMaxReplyBytes;
        try {
            task->Get();
            EXPECT_TRUE(withinBound) << "completed";
        } catch (const BackgroundTransferException& e) {
            EXPECT_FALSE(withinBound) << e.what();
        }
        EXPECT_EQ(upload->Progress().Status,
                  withinBound ? BackgroundTransferStatus::Completed : BackgroundTransferStatus::Error);
        task->Close();
    }
    server.Stop();
}

TEST_F(BackgroundTransferTest, WaitsPausedWithoutNetworkAndSendsWhenItReturns) {
    NetworkInformation::SetConnectivityOverride(NetworkConnectivityLevel::LocalAccess);
    auto upload = Create(store.UploadUrl("/images/hd_a.jpg"));
    std::mutex m;
    std::condition_variable cv;
    bool paused = false;
    auto task = upload->StartAsync([&](const UploadOperation& op) {
        if (op.Progress().Status == BackgroundTransferStatus::PausedNoNetwork) {
            std::lock_guard lock(m);
            paused = true;
            cv.notify_all();
        }
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return paused; }));
    }
    EXPECT_EQ(store.RequestCount(), 0u);
    NetworkInformation::SetConnectivityOverride(NetworkConnectivityLevel::InternetAccess);
    BackgroundTransferService::Current()->NetworkStatusChanged();
    task->Get();
    EXPECT_EQ(upload->Progress().Status, BackgroundTransferStatus::Completed);
    // Waiting before the first byte is no restart.
    EXPECT_FALSE(upload->Progress().HasRestarted);
}

TEST_F(BackgroundTransferTest, CancelThroughAnAttachEndsTheTransferAndItLeavesTheList) {
    store.AddFault({BlobFaultKind::NoAnswer, "PUT", "", 1});
    auto started = Create(store.UploadUrl("/images/hd_a.jpg"))->StartAsync();
    ASSERT_TRUE(store.WaitForHeld(1));

    const auto listed = BackgroundUploader::GetCurrentUploadsAsync();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->Progress().Status, BackgroundTransferStatus::Running);
    auto attached = listed[0]->AttachAsync();
    attached->Cancel();
    attached->Close();

    try {
        started->Get();
        ADD_FAILURE() << "completed";
    } catch (const BackgroundTransferException& e) {
        EXPECT_EQ(e.Status(), BackgroundTransferStatus::Canceled);
    }
    EXPECT_TRUE(BackgroundUploader::GetCurrentUploadsAsync().empty());
    EXPECT_TRUE(ReadJournal(journal)["transfers"].empty());
}

TEST_F(BackgroundTransferTest, EndedTransfersOutliveARestartUntilTheirRetentionRunsOut) {
    auto clock = std::make_shared<Platform::Runtime::VirtualClock>();
    Platform::Runtime::ScopedClock useClock(clock);
    store.AddFault({BlobFaultKind::Status500, "PUT", "", 1});
    auto failed = Create(store.UploadUrl("/images/hd_a.jpg"));
    EXPECT_THROW(failed->StartAsync()->Get(), BackgroundTransferException);

    Install();
    auto listed = BackgroundUploader::GetCurrentUploadsAsync();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->Guid(), failed->Guid());
    EXPECT_EQ(listed[0]->Progress().Status, BackgroundTransferStatus::Error);
    EXPECT_EQ(store.RequestCount(), 1u) << "an ended transfer is not sent again";

    clock->AdvanceBy(std::chrono::hours(24 * 7) + 1s);
    Install();
    EXPECT_TRUE(BackgroundUploader::GetCurrentUploadsAsync().empty());
}

// The child half of the restart test: starts one upload and waits to be killed.
TEST(BackgroundTransferChild, StartsAnUploadAndWaitsToBeKilled) {
    const char* journalPath = std::getenv("TALVANE_TRANSFER_CHILD_JOURNAL");
    if (!journalPath) {
        GTEST_SKIP() << "runs only as the child of the restart test";
    }
    NetworkInformation::SetConnectivityOverride(NetworkConnectivityLevel::InternetAccess);
    BackgroundTransferService::Options options;
    options.JournalFile = journalPath;
    BackgroundTransferService::Install(options);
    BackgroundUploader uploader;
    SetUploadHeaders(uploader, "hd_a.jpg");
    auto task = uploader.CreateUpload(std::getenv("TALVANE_TRANSFER_CHILD_URL"),
                                      StorageFile(std::getenv("TALVANE_TRANSFER_CHILD_FILE")))
                    ->StartAsync();
    for (;;) {
        ::pause();
    }
}

TEST_F(BackgroundTransferTest, AProcessKilledMidTransferHasItSentAgainFromTheStartAtTheNextStart) {
    BackgroundTransferService::Shutdown();
    store.AddFault({BlobFaultKind::NoAnswer, "PUT", "", 1});
    const std::string url = store.UploadUrl("/images/hd_a.jpg");
    std::vector<std::string> env = {"TALVANE_TRANSFER_CHILD_JOURNAL=" + journal.string(),
                                    "TALVANE_TRANSFER_CHILD_URL=" + url,
                                    "TALVANE_TRANSFER_CHILD_FILE=" + file.string()};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
        envp.push_back(*e);
    }
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=BackgroundTransferChild.StartsAnUploadAndWaitsToBeKilled";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t child = 0;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&child, exe.c_str(), &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);

    const bool held = store.WaitForHeld(1, 60s);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(held) << "the child never sent its upload";
    store.ReleaseHeld();
    EXPECT_EQ(ReadJournal(journal)["transfers"][0]["status"], "Running");

    Install();
    const auto listed = BackgroundUploader::GetCurrentUploadsAsync();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0]->Progress().HasRestarted);
    listed[0]->AttachAsync()->Get();
    EXPECT_EQ(listed[0]->Progress().Status, BackgroundTransferStatus::Completed);
    EXPECT_TRUE(listed[0]->Progress().HasRestarted);
    EXPECT_FALSE(listed[0]->Progress().HasResponseChanged);
    EXPECT_EQ(store.Blob("/images/hd_a.jpg"), TestKit::ReadFile(file));
    const auto requests = store.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].BodyComplete);
    EXPECT_EQ(requests[1].Header("Filename"), "hd_a.jpg");
}

} // namespace
