#include "platform/net/UriLauncher.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

extern char** environ;

namespace Platform::Net {

namespace {

std::mutex gLock;
UriLauncher::Opener gOpener;

// Starts program with exactly these arguments: no shell, so no character of an
// argument can start a command of its own. quiet sends its output to /dev/null.
bool Spawn(const std::string& program, const std::vector<std::string>& arguments, bool quiet, pid_t& pid) {
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : owned) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool XdgOpen(const std::string& uri) {
    pid_t pid = 0;
    // The opener's chatter does not belong on our terminal or in our logs.
    if (!Spawn("xdg-open", {uri}, true, pid)) {
        return false;
    }
    // xdg-open may stay until the browser closes; reap it whenever that is.
    std::thread([pid] { Reap(pid); }).detach();
    return true;
}

} // namespace

bool UriLauncher::IsLaunchable(const std::string& uri) {
    const auto colon = uri.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string scheme = uri.substr(0, colon);
    const bool known = strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0 ||
                       strcasecmp(scheme.c_str(), "mailto") == 0;
    if (!known || uri.size() == colon + 1) {
        return false;
    }
    if (strcasecmp(scheme.c_str(), "mailto") != 0 && uri.compare(colon, 3, "://") != 0) {
        return false;
    }
    return std::none_of(uri.begin(), uri.end(), [](unsigned char c) { return c <= 32 || c == 127; });
}

bool UriLauncher::LaunchUriAsync(const std::string& uri) {
    if (!IsLaunchable(uri)) {
        return false;
    }
    Opener opener;
    {
        std::lock_guard guard(gLock);
        opener = gOpener;
    }
    try {
        return opener ? opener(uri) : XdgOpen(uri);
    } catch (...) {
        return false;
    }
}

void UriLauncher::SetOpener(Opener opener) {
    std::lock_guard guard(gLock);
    gOpener = std::move(opener);
}

int UriLauncher::RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    pid_t pid = 0;
    return Spawn(program, arguments, false, pid) ? Reap(pid) : -1;
}

} // namespace Platform::Net
