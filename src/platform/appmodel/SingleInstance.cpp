#include "platform/appmodel/SingleInstance.h"

#include "platform/storage/FileModes.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Platform::AppModel {

namespace {

constexpr size_t kMaxArguments = 64 * 1024;

bool SocketAddress(const fs::path& folder, sockaddr_un& address) {
    const std::string path = (folder / SingleInstance::SocketFileName).string();
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::unique_ptr<SingleInstance> SingleInstance::TryAcquire(const fs::path& dataFolder) {
    fs::create_directories(dataFolder);
    // The data folder is the owner's alone at every start, also one made open before.
    Platform::Storage::FileModes::Tighten(dataFolder);
    const fs::path lockPath = dataFolder / LockFileName;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + lockPath.string());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return nullptr;
        throw std::system_error(error, std::generic_category(), "Cannot lock " + lockPath.string());
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(dataFolder, fd));
}

bool SingleInstance::HandOver(const fs::path& dataFolder, const std::string& arguments,
                              std::chrono::milliseconds patience) {
    sockaddr_un address{};
    if (!SocketAddress(dataFolder, address)) return false;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            bool taken = WriteAll(fd, arguments.data(), std::min(arguments.size(), kMaxArguments));
            ::shutdown(fd, SHUT_WR);
            char ack = 0;
            taken = taken && ::recv(fd, &ack, 1, 0) == 1 && ack == '1';
            ::close(fd);
            return taken;
        }
        ::close(fd);
        // The holder may still be starting: its socket comes a moment after its lock.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

SingleInstance::~SingleInstance() {
    if (mThread.joinable()) {
        const char wake = 'q';
        [[maybe_unused]] const auto written = ::write(mWakeFds[1], &wake, 1);
        mThread.join();
    }
    for (const int fd : {mListenFd, mWakeFds[0], mWakeFds[1]}) {
        if (fd >= 0) ::close(fd);
    }
    if (mListenFd >= 0) {
        std::error_code ignored;
        fs::remove(mFolder / SocketFileName, ignored);
    }
    if (mLockFd >= 0) ::close(mLockFd);
}

void SingleInstance::Listen(std::function<void(const std::string& arguments)> handler) {
    if (mThread.joinable()) throw std::logic_error("SingleInstance already listens");
    sockaddr_un address{};
    if (!SocketAddress(mFolder, address)) {
        throw std::runtime_error("The data folder's path is too long for its activation socket");
    }
    // Only the lock holder gets here, so a socket file left behind is stale.
    ::unlink(address.sun_path);
    mListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mListenFd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    const mode_t previous = ::umask(0077);
    const int bound = ::bind(mListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::listen(mListenFd, 8) != 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot listen on " + std::string(address.sun_path));
    }
    if (::pipe2(mWakeFds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    mHandler = std::move(handler);
    mThread = std::thread([this] { Serve(); });
}

void SingleInstance::Serve() {
    for (;;) {
        pollfd fds[2] = {{mListenFd, POLLIN, 0}, {mWakeFds[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int client = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // A peer that connects and says nothing must not hold the next start back.
        timeval timeout{2, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string arguments;
        char buffer[4096];
        bool complete = false;
        for (;;) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n == 0) {
                complete = true;
                break;
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (arguments.size() + static_cast<size_t>(n) > kMaxArguments) break;
            arguments.append(buffer, static_cast<size_t>(n));
        }
        if (complete) {
            WriteAll(client, "1", 1);
            try {
                mHandler(arguments);
            } catch (...) {
                // The handler reports its own failures; the next start must still get through.
            }
        }
        ::close(client);
    }
}

} // namespace Platform::AppModel
