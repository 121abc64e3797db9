#include "support/ForkedChild.h"

#include "platform/runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using TestKit::ForkedChild;

namespace {

// Where a hung child stands; its name must show in the stacks taken of it.
[[gnu::noinline]] void WaitsHereForEver() {
    for (;;) ::pause();
}

std::atomic<bool> gPoolWorkDone{false};

// Every way a child can end, and what the parent is told of it.
TEST(ForkedChild, TellsHowTheChildEnded) {
    struct Case {
        const char* label;
        std::function<void()> before; // in the parent, just before the run
        ForkedChild::Body body;
        ForkedChild::End end;
        int exitCode; // for an exited child
    };
    const std::vector<Case> cases = {
        {"reached its point", {}, [](const ForkedChild::Point& p) { p.Reached(); }, ForkedChild::End::Reached, 0},
        {"ended at its point", {}, [](const ForkedChild::Point&) { ::_exit(42); }, ForkedChild::End::Exited, 42},
        {"returned", {}, [](const ForkedChild::Point&) {}, ForkedChild::End::Exited, 0},
        {"threw", {}, [](const ForkedChild::Point&) { throw std::runtime_error("no"); }, ForkedChild::End::Exited,
         ForkedChild::kThrewExitCode},
        // The pool's work is done before the fork: the child never starts with it half done.
        {"pool work before the fork",
         [] {
             gPoolWorkDone = false;
             Platform::Runtime::ThreadPool::Default()->Post([] {
                 std::this_thread::sleep_for(50ms);
                 gPoolWorkDone = true;
             });
         },
         [](const ForkedChild::Point&) { ::_exit(gPoolWorkDone ? 42 : 1); }, ForkedChild::End::Exited, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.before) c.before();
        const auto outcome = ForkedChild::Run(c.body, 60s);
        ASSERT_EQ(outcome.end, c.end) << outcome.Describe();
        if (c.end == ForkedChild::End::Exited) {
            EXPECT_TRUE(outcome.ExitedWith(c.exitCode)) << outcome.Describe();
        } else {
            EXPECT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == SIGKILL) << "killed at its point";
        }
        EXPECT_TRUE(outcome.stacks.empty());
        EXPECT_FALSE(outcome.HungInSanitizerAllocator());
        EXPECT_NE(::kill(outcome.pid, 0), 0) << "reaped";
    }
}

// A thread of the test's own that is busy when the child is to be forked is waited for.
TEST(ForkedChild, WaitsForAnotherThreadToStopRunning) {
    std::atomic<bool> done{false};
    std::thread busy([&] {
        const auto until = std::chrono::steady_clock::now() + 150ms;
        while (std::chrono::steady_clock::now() < until) {
        }
        done = true;
        std::this_thread::sleep_for(500ms);
    });
    const auto outcome = ForkedChild::Run([&](const ForkedChild::Point&) { ::_exit(done ? 42 : 1); });
    busy.join();
    EXPECT_TRUE(outcome.ExitedWith(42)) << outcome.Describe();
}

// A child that neither reaches its point nor ends is shown where it stands, killed, and run
// once more only when it stood in the sanitizer's allocator.
TEST(ForkedChild, AHungChildIsShownWithItsStacksAndKilled) {
    int restores = 0;
    const auto outcome = ForkedChild::RunOnceMoreAfterAllocatorHang(
        [](const ForkedChild::Point&) { WaitsHereForEver(); }, [&] { ++restores; }, 1s);
    ASSERT_EQ(outcome.end, ForkedChild::End::Hung) << outcome.Describe();
    EXPECT_NE(outcome.stacks.find("WaitsHereForEver"), std::string::npos) << outcome.stacks;
    EXPECT_NE(outcome.Describe().find("WaitsHereForEver"), std::string::npos);
    EXPECT_FALSE(outcome.HungInSanitizerAllocator());
    EXPECT_EQ(restores, 0) << "a hang elsewhere is not run again";
    EXPECT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == SIGKILL);
    EXPECT_NE(::kill(outcome.pid, 0), 0) << "reaped";
}

} // namespace
