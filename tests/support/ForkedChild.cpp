#include "support/ForkedChild.h"

#include "platform/runtime/ThreadPool.h"
#include "platform/storage/ApplicationData.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestKit {

namespace {

// True when no thread of this process but the caller is running or waiting for a processor.
// A thread stopped in the middle of its work by the scheduler, with its locks held, is one of
// those; a thread blocked in a wait or a read is not.
bool OtherThreadsAtRest() {
    const std::string self = std::to_string(::gettid());
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const std::string tid = task.path().filename().string();
        if (tid == self) continue;
        std::ifstream in(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R') return false;
    }
    return true;
}

std::string TakeStacks(pid_t pid) {
    // Bounded as well: a gdb that cannot attach must not hang the test in its place.
    const std::string command = "timeout -s KILL 120 gdb -nx -p " + std::to_string(pid) +
                                " -batch -ex 'thread apply all bt' 2>&1 </dev/null";
    std::string out;
    if (FILE* gdb = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, gdb)) > 0;) out.append(buffer, n);
        ::pclose(gdb);
    }
    if (out.find(" in ") == std::string::npos) {
        out += "\n(no stacks: is gdb installed, and may this process attach to its child?)\n";
    }
    return out;
}

void Reap(ForkedChild::Outcome& outcome) {
    while (::waitpid(outcome.pid, &outcome.status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void ForkedChild::Point::Reached() const {
    char byte = 'x';
    while (::write(mFd, &byte, 1) < 0 && errno == EINTR) {
    }
    for (;;) ::pause();
}

bool ForkedChild::Outcome::ExitedWith(int code) const {
    return end == End::Exited && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool ForkedChild::Outcome::HungInSanitizerAllocator() const {
    return end == End::Hung && (stacks.find("__sanitizer::SizeClassAllocator") != std::string::npos ||
                                stacks.find("__sanitizer::LargeMmapAllocator") != std::string::npos);
}

std::string ForkedChild::Outcome::Describe() const {
    switch (end) {
    case End::Reached:
        return "the child reached its point";
    case End::Exited:
        if (WIFEXITED(status)) {
            const int code = WEXITSTATUS(status);
            return "the child exited with " + std::to_string(code) +
                   (code == kThrewExitCode ? " (its code threw)" : code == 0 ? " (its code returned)" : "");
        }
        if (WIFSIGNALED(status)) return "the child was ended by signal " + std::to_string(WTERMSIG(status));
        return "the child ended with status " + std::to_string(status);
    case End::Hung:
        return "the child hung (neither at its point nor ended); its stacks:\n" + stacks;
    case End::NotRun:
        break;
    }
    return "no child was run: " + error;
}

void ForkedChild::Quiesce() {
    Platform::Storage::ApplicationData::FlushLocalSettings();
    // Every worker of the pool takes one task and holds it until all have one: a worker that
    // has not run yet may still be starting (the pool may have been made just now, by this
    // call), and a starting thread allocates in the thread library and the sanitizer's runtime.
    const auto pool = Platform::Runtime::ThreadPool::Default();
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        size_t arrived = 0;
        size_t expected = std::numeric_limits<size_t>::max();
    };
    const auto gate = std::make_shared<Gate>();
    size_t posted = 0;
    for (size_t i = 0; i < pool->ThreadCount(); ++i) {
        posted += pool->Post([gate] {
            std::unique_lock lock(gate->lock);
            ++gate->arrived;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->arrived >= gate->expected; });
        });
    }
    {
        std::lock_guard lock(gate->lock);
        gate->expected = posted;
    }
    gate->changed.notify_all();
    pool->WaitIdle();
    // The threads the test runs on its own (the servers of the fakes, a transfer's workers)
    // finish what they are doing: a bounded wait, since a thread that never rests must not
    // stop the test; the fork then goes ahead.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!OtherThreadsAtRest() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ForkedChild::Outcome ForkedChild::Run(const Body& body, std::chrono::milliseconds bound) {
    Outcome outcome;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        outcome.error = std::string("pipe: ") + std::strerror(errno);
        return outcome;
    }
    Quiesce();
    outcome.pid = ::fork();
    if (outcome.pid < 0) {
        outcome.error = std::string("fork: ") + std::strerror(errno);
        ::close(ready[0]);
        ::close(ready[1]);
        return outcome;
    }
    if (outcome.pid == 0) {
        ::close(ready[0]);
        // Where the system lets a process trace only its descendants, the parent's gdb may
        // still take this child's stacks.
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        int code = 0;
        try {
            body(Point(ready[1]));
        } catch (...) {
            code = kThrewExitCode;
        }
        // Never back into the test runner: the child would run the remaining tests as well.
        ::_exit(code);
    }
    ::close(ready[1]);

    // The pipe says "reached"; its end of file only says that the child (or something it
    // forked) closed it, so the end itself is seen by waitpid.
    int fd = ready[0];
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        pid_t done = ::waitpid(outcome.pid, &outcome.status, WNOHANG);
        if (done == outcome.pid) {
            outcome.end = End::Exited;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            outcome.end = End::Hung;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(std::min<long long>(left + 1, 20))) == 1 && fd >= 0) {
            char byte = 0;
            const ssize_t n = ::read(fd, &byte, 1);
            if (n == 1) {
                outcome.end = End::Reached;
                break;
            }
            if (n == 0) fd = -1; // closed: only waitpid can tell more now
        }
    }
    ::close(ready[0]);
    if (outcome.end == End::Exited) return outcome;
    if (outcome.end == End::Hung) outcome.stacks = TakeStacks(outcome.pid);
    ::kill(outcome.pid, SIGKILL);
    Reap(outcome);
    return outcome;
}

ForkedChild::Outcome ForkedChild::RunOnceMoreAfterAllocatorHang(const Body& body, const std::function<void()>& restore,
                                                               std::chrono::milliseconds bound) {
    Outcome outcome = Run(body, bound);
    if (!outcome.HungInSanitizerAllocator()) return outcome;
    std::cerr << "The forked child was stuck in the sanitizer's allocator; it is run once more. Its stacks:\n"
              << outcome.stacks << std::endl;
    if (restore) restore();
    return Run(body, bound);
}

} // namespace TestKit
