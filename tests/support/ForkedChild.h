#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

namespace TestKit {

// A child process forked from the test to run product code up to a point and be stopped
// there, as a power cut or a kill stops the program: the test then looks at what the child
// left on disk, as the next start would.
//
// A forked child has only the thread that forked. A lock another thread held at that moment
// stays held in the child for ever, so Run first lets the other threads come to rest: the
// settings written behind are flushed, the thread pool's workers are all started and idle,
// and, for a bounded time, the fork waits until no other thread is running (the servers of
// the fakes, a transfer's workers). Work the test starts on a thread of its own is the test's
// to finish before the fork.
//
// The child either tells the parent that it is at its point (Point::Reached, after which it
// waits to be killed) or ends by itself (its exit status tells the test how far it got). A
// child that does neither within the bound is hung: the stacks of its threads are taken with
// gdb before it is killed, so that a failure shows where it stood.
class ForkedChild {
public:
    // Given to the child's code.
    class Point {
    public:
        // Tells the parent the child is at its point and waits there to be killed.
        [[noreturn]] void Reached() const;

    private:
        friend class ForkedChild;
        explicit Point(int fd) : mFd(fd) {}
        int mFd;
    };
    using Body = std::function<void(const Point&)>;

    enum class End {
        Reached, // the child said it was at its point and was killed there
        Exited,  // it ended by itself (or by a signal of its own) first
        Hung,    // neither within the bound: its stacks were taken and it was killed
        NotRun,  // no pipe or no fork
    };
    struct Outcome {
        End end = End::NotRun;
        pid_t pid = -1;
        int status = 0;     // what waitpid gave for the child
        std::string stacks; // of every thread of a hung child, as gdb printed them
        std::string error;  // why it was not run

        bool ExitedWith(int code) const;
        // The hung child waits on a lock of the sanitizer's allocator. This compiler's
        // AddressSanitizer runtime does not hold its allocator's locks over a fork, so a
        // child forked while another thread allocated can wait on a lock nobody will free:
        // a fault of the runtime, not of the code under test.
        bool HungInSanitizerAllocator() const;
        // How the child ended, for a failure message; with the stacks of a hung child.
        std::string Describe() const;
    };

    // A body that returns makes the child exit with 0; one that throws, with this code.
    static constexpr int kThrewExitCode = 125;
    static constexpr std::chrono::seconds kDefaultBound{120};

    // Flushes the settings written behind, waits until every worker of the thread pool has
    // started and the pool is idle, then, for at most two seconds, until no other thread runs.
    static void Quiesce();

    // Quiesces, forks, runs body in the child and waits for it (see the class comment).
    static Outcome Run(const Body& body, std::chrono::milliseconds bound = kDefaultBound);

    // Run, and when the child hung in the sanitizer's allocator (its stacks are printed),
    // restore() puts back what the child started from and the child is run once more. The
    // outcome of the last run.
    static Outcome RunOnceMoreAfterAllocatorHang(const Body& body, const std::function<void()>& restore,
                                                 std::chrono::milliseconds bound = kDefaultBound);
};

} // namespace TestKit
