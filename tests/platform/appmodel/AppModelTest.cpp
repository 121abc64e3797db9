#include "platform/appmodel/HandOverMessage.h"
#include "platform/appmodel/Package.h"
#include "platform/appmodel/SingleInstance.h"
#include "platform/appmodel/SystemResumeWatcher.h"

#include "support/TempDir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Platform::AppModel::HandOverMessage;
using Platform::AppModel::SingleInstance;
using Platform::AppModel::SystemResumeWatcher;
namespace fs = std::filesystem;

// The launcher's ids of a later start reach the running process beside its arguments; ids
// that could not have come from a launcher, and a start of an older build that sends bare
// arguments, leave the arguments as they were.
TEST(SingleInstance, HandOverCarriesTheLaunchersActivationIds) {
    TestKit::TempDir dir("talvane-instance-ids");
    auto holder = SingleInstance::TryAcquire(dir.Path());
    ASSERT_TRUE(holder);
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<HandOverMessage> received;
    holder->Listen([&](const std::string& message) {
        std::lock_guard guard(lock);
        received.push_back(HandOverMessage::Decode(message));
        arrived.notify_all();
    });

    struct Case {
        const char* what;
        std::string sent;
        HandOverMessage expected;
    };
    ::setenv("DESKTOP_STARTUP_ID", "launcher-1_TIME1234", 1);
    ::setenv("XDG_ACTIVATION_TOKEN", "token-abc", 1);
    const std::string fromEnvironment = HandOverMessage::FromEnvironment("--page gallery").Encode();
    ::setenv("XDG_ACTIVATION_TOKEN", "line\nstartup-id=forged", 1);
    ::unsetenv("DESKTOP_STARTUP_ID");
    const std::string controlCharacters = HandOverMessage::FromEnvironment("a\nb").Encode();
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    const std::vector<Case> cases = {
        {"both ids", fromEnvironment, {"--page gallery", "launcher-1_TIME1234", "token-abc"}},
        {"an id with a line break is dropped", controlCharacters, {"a\nb", "", ""}},
        {"none", HandOverMessage::FromEnvironment("").Encode(), {"", "", ""}},
        {"bare arguments", "talvane-hand-over is not a header", {"talvane-hand-over is not a header", "", ""}},
    };
    for (const auto& c : cases) ASSERT_TRUE(SingleInstance::HandOver(dir.Path(), c.sent)) << c.what;
    std::unique_lock guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(30), [&] { return received.size() == cases.size(); }));
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(received[i].Arguments, cases[i].expected.Arguments) << cases[i].what;
        EXPECT_EQ(received[i].StartupId, cases[i].expected.StartupId) << cases[i].what;
        EXPECT_EQ(received[i].ActivationToken, cases[i].expected.ActivationToken) << cases[i].what;
    }
}

TEST(SingleInstance, OneHolderPerFolderTakesTheLaterStartsActivations) {
    TestKit::TempDir dir("talvane-instance");
    const fs::path folder = dir.Path() / "data";
    // A socket file a crashed holder left behind does not stop the next one.
    fs::create_directories(folder);
    std::ofstream(folder / SingleInstance::SocketFileName) << "stale";

    auto first = SingleInstance::TryAcquire(folder);
    ASSERT_TRUE(first);
    EXPECT_FALSE(SingleInstance::TryAcquire(folder)) << "a second holder on the same folder";
    TestKit::TempDir other("talvane-instance-other");
    EXPECT_TRUE(SingleInstance::TryAcquire(other.Path())) << "another folder is free";

    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> activations;
    first->Listen([&](const std::string& arguments) {
        std::lock_guard guard(lock);
        activations.push_back(arguments);
        arrived.notify_all();
    });
    EXPECT_TRUE(SingleInstance::HandOver(folder, "--from second"));
    EXPECT_TRUE(SingleInstance::HandOver(folder, ""));
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(30), [&] { return activations.size() == 2; }));
        EXPECT_EQ(activations, (std::vector<std::string>{"--from second", ""}));
    }
    EXPECT_EQ(fs::status(folder / SingleInstance::SocketFileName).permissions() & fs::perms::others_all, fs::perms::none);

    // Once the holder ends, the folder is free and nobody takes activations.
    first.reset();
    EXPECT_FALSE(SingleInstance::HandOver(folder, "x", std::chrono::milliseconds(0)));
    EXPECT_TRUE(SingleInstance::TryAcquire(folder));
}

// A private message bus stands for the system bus; dbus-send plays logind.
class ResumeWatcher : public ::testing::Test {
protected:
    void SetUp() override {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        mDaemon = ::fork();
        ASSERT_GE(mDaemon, 0);
        if (mDaemon == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        ASSERT_FALSE(line.empty()) << "dbus-daemon gave no address";
        mAddress = line;
    }
    void TearDown() override {
        if (mDaemon > 0) {
            ::kill(mDaemon, SIGTERM);
            ::waitpid(mDaemon, nullptr, 0);
        }
    }
    void Send(bool goingToSleep) {
        const std::string command = "dbus-send --bus='" + mAddress +
                                    "' --type=signal /org/freedesktop/login1 org.freedesktop.login1.Manager.PrepareForSleep "
                                    "boolean:" + (goingToSleep ? "true" : "false");
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Runs GLib's default context (Qt's loop does this in the application) until pred holds.
    template <class P>
    bool Pump(P pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!pred() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
        return pred();
    }
    pid_t mDaemon = -1;
    std::string mAddress;
};

TEST_F(ResumeWatcher, TheWakeUpSignalResumesAndTheGoingToSleepOneSuspends) {
    int resumed = 0;
    int suspended = 0;
    auto watcher = SystemResumeWatcher::WatchBusAddress(mAddress, [&] { ++resumed; }, [&] { ++suspended; });
    ASSERT_TRUE(watcher);
    // The watcher's match rule reaches the bus in its own time, and a signal sent before it
    // is not delivered: a wake-up it sees shows that it is in place.
    for (int i = 0; i < 50 && resumed == 0; ++i) {
        Send(false);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        Pump([&] { return resumed > 0 || std::chrono::steady_clock::now() >= until; });
    }
    ASSERT_GT(resumed, 0);
    const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    Pump([&] { return std::chrono::steady_clock::now() >= quiet; });
    const int before = resumed;
    ASSERT_EQ(suspended, 0);
    Send(true);
    Send(false);
    ASSERT_TRUE(Pump([&] { return resumed == before + 1; }));
    // The going-to-sleep signal was delivered before the wake-up one; one more wake-up
    // counts again, and neither signal stands for the other.
    EXPECT_EQ(suspended, 1);
    Send(false);
    ASSERT_TRUE(Pump([&] { return resumed == before + 2; }));
    EXPECT_EQ(suspended, 1);
    watcher.reset();
    EXPECT_FALSE(SystemResumeWatcher::WatchBusAddress("unix:path=/nonexistent/bus", [] {}));
}

// An installed program finds its resources in "share/talvane" beside its "bin/"; a
// program elsewhere (its build tree) finds none there.
TEST(Package, TheInstalledResourcesAreBesideTheProgramsFolder) {
    TestKit::TempDir prefix;
    std::filesystem::create_directories(prefix.Path() / "bin");
    EXPECT_FALSE(Platform::AppModel::Package::ResourcesBeside(prefix.Path() / "bin" / "talvane"));
    std::filesystem::create_directories(prefix.Path() / "share" / "talvane" / "layouts");
    EXPECT_EQ(Platform::AppModel::Package::ResourcesBeside(prefix.Path() / "bin" / "talvane"),
              prefix.Path() / "share" / "talvane");
    EXPECT_FALSE(Platform::AppModel::Package::ResourcesBeside(""));
}

} // namespace
