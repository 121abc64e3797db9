#pragma once

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace StorageTests {

// A shell command run as a real second process. It gets a pipe on its stdin (closing it
// ends commands that wait with "read") and writes on stdout a line we wait for.
class ChildProcess {
public:
    explicit ChildProcess(const std::string& script, const std::vector<std::string>& args = {}) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            return;
        }
        mPid = ::fork();
        if (mPid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char*> argv{const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                                    const_cast<char*>("sh")};
            for (const std::string& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv("/bin/sh", argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        mStdin = in[1];
        mStdout = out[0];
    }
    ~ChildProcess() {
        Kill();
        Wait();
    }

    // Blocks until the child writes a line; the text of the line.
    std::string ReadLine() {
        std::string line;
        char c;
        while (::read(mStdout, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    void CloseStdin() {
        if (mStdin >= 0) {
            ::close(mStdin);
            mStdin = -1;
        }
    }
    void Kill() {
        if (mPid > 0 && !mReaped) {
            ::kill(mPid, SIGKILL);
        }
    }
    int Wait() {
        CloseStdin();
        if (mPid > 0 && !mReaped) {
            ::waitpid(mPid, &mStatus, 0);
            mReaped = true;
            ::close(mStdout);
        }
        return mStatus;
    }

private:
    pid_t mPid = -1;
    int mStdin = -1;
    int mStdout = -1;
    int mStatus = 0;
    bool mReaped = false;
};

} // namespace StorageTests
