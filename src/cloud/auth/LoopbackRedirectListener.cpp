#include "cloud/auth/LoopbackRedirectListener.h"

#include "cloud/api/FormUrlEncoding.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace TalWinRT {

namespace {

using Clock = std::chrono::steady_clock;

// A request line and headers beyond this are not a browser's redirect.
constexpr size_t kMaxRequestBytes = 16 * 1024;

void WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void Reply(int fd, int status, const char* reason, const std::string& html) {
    WriteAll(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                     "Connection: close\r\nContent-Length: " +
                     std::to_string(html.size()) + "\r\n\r\n" + html);
}

// Reads the request head; false when the connection ended, stalled past the deadline or
// sent too much.
bool ReadHead(int fd, Clock::time_point deadline, int cancelFd, std::string& head) {
    char buffer[2048];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxRequestBytes) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000 * 60)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (fds[1].revents & POLLIN)) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        head.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

} // namespace

LoopbackRedirectListener::LoopbackRedirectListener() {
    mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mListenFd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(mListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(mListenFd, 8) != 0 ||
        ::getsockname(mListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(mListenFd);
        throw std::system_error(error, std::generic_category(), "loopback redirect listener");
    }
    mPort = ntohs(address.sin_port);
    mCancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mCancelFd < 0) {
        const int error = errno;
        ::close(mListenFd);
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
}

LoopbackRedirectListener::~LoopbackRedirectListener() {
    if (mListenFd >= 0) ::close(mListenFd);
    if (mCancelFd >= 0) ::close(mCancelFd);
}

std::string LoopbackRedirectListener::RedirectUri() const {
    return "http://127.0.0.1:" + std::to_string(mPort) + kCallbackPath;
}

void LoopbackRedirectListener::Cancel() {
    mCancelled = true;
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(mCancelFd, &one, sizeof one);
}

std::optional<std::vector<std::pair<std::string, std::string>>> LoopbackRedirectListener::WaitForCallback(
    std::chrono::milliseconds timeout, const std::string& expectedState) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd fds[2] = {{mListenFd, POLLIN, 0}, {mCancelFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000 * 60)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::nullopt;
        if (fds[1].revents & POLLIN) return std::nullopt;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string head;
        // One slow or silent connection must not hold the sign-in past its own deadline.
        const bool complete = ReadHead(fd, std::min(deadline, Clock::now() + std::chrono::seconds(10)), mCancelFd, head);
        std::optional<std::vector<std::pair<std::string, std::string>>> params;
        if (complete) {
            const size_t lineEnd = head.find("\r\n");
            const std::string line = head.substr(0, lineEnd);
            const size_t sp1 = line.find(' ');
            const size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
            const std::string method = sp1 == std::string::npos ? std::string() : line.substr(0, sp1);
            const std::string target =
                sp2 == std::string::npos ? std::string() : line.substr(sp1 + 1, sp2 - sp1 - 1);
            const size_t q = target.find('?');
            const std::string path = target.substr(0, q);
            if (method == "GET" && path == kCallbackPath) {
                auto query = FormUrlEncoding::Parse(q == std::string::npos ? std::string() : target.substr(q + 1));
                const auto state = std::find_if(query.begin(), query.end(),
                                                [](const auto& entry) { return entry.first == "state"; });
                if (state != query.end() && state->second == expectedState) {
                    params = std::move(query);
                    Reply(fd, 200, "OK",
                          "<!DOCTYPE html><html><head><title>Talvane</title></head><body>"
                          "<p>Sign-in finished. You can close this window and return to Talvane.</p></body></html>");
                } else {
                    Reply(fd, 400, "Bad Request",
                          "<!DOCTYPE html><html><body><p>This answer does not belong to the sign-in.</p></body></html>");
                }
            } else {
                Reply(fd, 404, "Not Found", "<!DOCTYPE html><html><body><p>Not found.</p></body></html>");
            }
        }
        ::close(fd);
        if (params) return params;
    }
}

} // namespace TalWinRT
