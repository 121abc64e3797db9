/*
 * Runs a small HTTP/1.1 blob service on the loopback interface, backed by an in-memory map, so
 * upload and download code can be tested against real sockets and scripted failures. An acceptor
 * thread gives each connection its own worker, which reads the request head, judges signature and
 * headers, picks up a matching fault, reads the body, records the request and answers. Test
 * threads and workers share blobs, faults, requests and counters under one mutex, and one
 * condition variable announces changes to them. Requests are recorded before the answer goes out,
 * so a client that has its answer will find its request listed.
 */
#include "fakes/FakeBlobStore.h"

#include "platform/security/Sha256.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace TestKit {

namespace {

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Text of blanks and tabs alone gives an empty string. A lone carriage return does too: the second
// search finds nothing, and the length npos - 0 + 1 wraps round to 0.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Splits at "&" and then at the first "=", so a value may itself contain "=". A key without "="
// maps to an empty string, a repeated key keeps its last value, and percent escapes stay as they
// are.
std::map<std::string, std::string> ParseQuery(const std::string& query) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(start, end - start);
        const auto eq = pair.find('=');
        if (!pair.empty()) {
            values[pair.substr(0, eq)] = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        }
        // Steps over the separator, or past the end of the text after the last pair, which ends
        // the loop.
        start = end + 1;
    }
    return values;
}

const char* Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// The sequence is the one Judge demands of an upload. Content-Type has to stay last, because Judge
// forms the list of mandatory headers by leaving off the final element.
const std::vector<std::string> kUploadHeaders = {"Filename", "x-ms-version", "x-ms-blob-type", "sv", "Content-Type"};

} // namespace

// Names compare without regard to case and the first match wins. A header that is absent gives no
// value, which differs from one that is present but empty.
std::optional<std::string> BlobRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : Headers) {
        if (SameName(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Lists the wanted headers in order of arrival, using the spelling of the given list so that the
// result can be compared directly. A header sent twice appears twice, which makes such a
// comparison fail.
std::vector<std::string> BlobRequest::HeaderOrder(const std::vector<std::string>& among) const {
    std::vector<std::string> order;
    for (const auto& [key, value] : Headers) {
        for (const auto& wanted : among) {
            if (SameName(key, wanted)) {
                order.push_back(wanted);
            }
        }
    }
    return order;
}

struct FakeBlobStore::Impl {
    const std::string accountKey = "fake-blob-account-key";
    int listenFd = -1;
    // Stop writes a byte here to wake the acceptor, which otherwise sleeps in poll without a time
    // limit.
    int wakePipe[2] = {-1, -1};
    int port = 0;
    std::thread acceptor;

    // Guards the members declared below it. The port and the key are set before the acceptor
    // starts and stay unchanged, so they are read without it. It is mutable so that const queries
    // can lock.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool checkOrder = true;
    std::vector<BlobFault> faults;
    std::map<std::string, std::string> blobs;
    std::vector<BlobRequest> requests;
    // Number of requests recorded since the last ClearRequests; WaitForRequests waits on it.
    std::size_t ended = 0;
    std::size_t held = 0;
    // Descriptors owned by running workers, kept so that Stop can interrupt their blocking reads.
    std::set<int> connections;
    // Descriptors whose request is being left unanswered. Taking one out of the set is the signal
    // that lets its worker go on.
    std::set<int> heldConnections;
    std::vector<std::thread> workers;

    // Binds permissions, expiry, version and path together with the key, so changing any one of
    // them in a link makes the signature fail in Judge.
    std::string Sign(const std::string& path, const std::string& permissions, const std::string& expiry) const {
        return Platform::Security::Sha256::HashHex(accountKey + "\n" + permissions + "\n" + expiry + "\n" +
                                                   FakeBlobStore::kVersion + "\n" + path);
    }

    // The path is appended directly after the port and must therefore begin with a slash. It is
    // not escaped, and a client has to send it unchanged for the signature to match.
    std::string Presign(const std::string& path, const std::string& permissions) const {
        const std::string expiry = "2099-01-01";
        return "http://127.0.0.1:" + std::to_string(port) + path + "?sv=" + FakeBlobStore::kVersion +
               "&se=" + expiry + "&sp=" + permissions + "&sig=" + Sign(path, permissions, expiry);
    }

    // The first fault that applies, consumed by one use.
    std::optional<BlobFaultKind> TakeFault(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex);
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            // Faults are tried in the order they were added. "*" stands for every method, and an
            // empty path fragment matches every blob.
            if ((it->Method == "*" || SameName(it->Method, method)) &&
                (it->BlobContains.empty() || path.find(it->BlobContains) != std::string::npos)) {
                const BlobFaultKind kind = it->Kind;
                // A count of 2 serves two requests and is then removed; a count that starts at 0
                // stays until the faults are cleared. The kind was copied beforehand because
                // erasing invalidates the iterator.
                if (it->Times > 0 && --it->Times == 0) {
                    faults.erase(it);
                }
                return kind;
            }
        }
        return std::nullopt;
    }

    // Takes the mutex itself, so a caller must not hold it. The request is copied as it stands,
    // which is why the status has to be set before this call.
    void Record(const BlobRequest& request) {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        ++ended;
        changed.notify_all();
    }

    // Repeats because send may accept part of the data. MSG_NOSIGNAL turns a connection closed by
    // the client into an error return instead of a signal that would end the test process.
    static bool SendAll(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The extra text must consist of complete header lines, each with its line end, since the
    // blank line that closes the head follows it at once.
    static bool Answer(int fd, int status, const std::string& body, const std::string& extra = {}) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // One request per connection: a client that reuses a connection retries a request
        // whose connection broke before the answer on a fresh one, which would take the
        // scripted drops away again.
        head += "x-ms-version: " + std::string(FakeBlobStore::kVersion) + "\r\n";
        if (extra.find("Connection:") == std::string::npos) {
            head += "Connection: close\r\n";
        }
        head += extra + "\r\n";
        return SendAll(fd, head + body);
    }

    // Reads more bytes into buffer; false on end or error.
    static bool ReadMore(int fd, std::string& buffer) {
        char chunk[16384];
        // Zero means that the peer has closed its side or the socket was shut down, which is how
        // Stop gets a worker out of this call.
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // The status to answer for a request whose head has been read, before its body.
    int Judge(const BlobRequest& request, std::string& error) const {
        // The checks run from method to signature to upload headers, and the first failure decides
        // the answer. Whether a blob exists is not considered here: a read of a missing blob
        // passes with 200 and becomes a 404 in Serve.
        const auto query = ParseQuery(request.Query);
        const auto value = [&](const char* key) {
            const auto it = query.find(key);
            return it == query.end() ? std::string() : it->second;
        };
        const bool put = request.Method == "PUT";
        const bool get = request.Method == "GET" || request.Method == "HEAD";
        if (!put && !get) {
            error = "UnsupportedHttpVerb";
            return 405;
        }
        const std::string sp = value("sp");
        // The signature is computed again from the path and permissions of the request itself, so
        // a link issued for one blob does not open another. An upload link carries "cw" and passes
        // the test for "w"; a read link carries "r" and is refused for a PUT.
        if (value("sv") != FakeBlobStore::kVersion || value("sig").empty() ||
            value("sig") != Sign(request.Path, sp, value("se")) ||
            (put && sp.find('w') == std::string::npos) || (get && sp.find('r') == std::string::npos)) {
            error = "AuthenticationFailed";
            return 403;
        }
        if (!put) {
            return 200;
        }
        // Comparing with an optional makes a missing header count as unequal, without a separate
        // test.
        if (request.Header("x-ms-blob-type") != std::optional<std::string>("BlockBlob") ||
            !request.Header("x-ms-version")) {
            error = "MissingRequiredHeader";
            return 400;
        }
        std::lock_guard lock(mutex);
        if (checkOrder) {
            auto order = request.HeaderOrder(kUploadHeaders);
            // The first four names. An upload without Content-Type must show exactly these in
            // sequence; one that has it must show all five with Content-Type at the end.
            const std::vector<std::string> required(kUploadHeaders.begin(), kUploadHeaders.end() - 1);
            const bool withType = order.size() == kUploadHeaders.size();
            const bool valid = (order == required || (withType && order == kUploadHeaders)) &&
                               request.Header("Filename").value_or("").size() > 0 &&
                               request.Header("x-ms-version") == std::optional<std::string>(FakeBlobStore::kVersion) &&
                               request.Header("sv") == std::optional<std::string>(FakeBlobStore::kVersion);
            if (!valid) {
                error = "HeaderOrderViolation";
                return 400;
            }
        }
        return 201;
    }

    // Handles one request and returns on every path; the worker that called it then closes the
    // socket. Returning without an answer is how the connection-dropping faults are carried out.
    void Serve(int fd) {
        std::string buffer;
        bool open = true;
        while (open) {
            std::size_t headEnd;
            // The head may arrive in several pieces, and the last piece may already hold part of
            // the body. Those bytes stay in the buffer for the body code below. A connection that
            // ends before the head is complete is not recorded.
            while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (!ReadMore(fd, buffer)) {
                    return;
                }
            }
            BlobRequest request;
            const std::string head = buffer.substr(0, headEnd);
            buffer.erase(0, headEnd + 4);
            std::size_t lineEnd = head.find("\r\n");
            const std::string requestLine = head.substr(0, lineEnd);
            // If there is no first space, the second search starts again at 0 and fails too, so
            // the check below covers both. Such a connection is closed without an answer or a
            // record.
            const auto sp1 = requestLine.find(' ');
            const auto sp2 = requestLine.find(' ', sp1 + 1);
            if (sp1 == std::string::npos || sp2 == std::string::npos) {
                return;
            }
            request.Method = requestLine.substr(0, sp1);
            const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
            const auto q = target.find('?');
            request.Path = target.substr(0, q);
            request.Query = q == std::string::npos ? std::string() : target.substr(q + 1);
            // The position rests on the line break before the next header. The final header has no
            // break after it, because the head was cut before the blank line, so its search fails
            // and ends the loop.
            while (lineEnd != std::string::npos && lineEnd < head.size()) {
                const auto next = head.find("\r\n", lineEnd + 2);
                const std::string line = head.substr(lineEnd + 2, (next == std::string::npos ? head.size() : next) - lineEnd - 2);
                const auto colon = line.find(':');
                if (colon != std::string::npos) {
                    // Arrival order and repeated headers are kept, as the header order check
                    // depends on both.
                    request.Headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
                }
                lineEnd = next;
            }
            if (SameName(request.Header("Connection").value_or(""), "close")) {
                open = false;
            }
            const bool chunked = SameName(request.Header("Transfer-Encoding").value_or(""), "chunked");
            const std::size_t length = std::stoull(request.Header("Content-Length").value_or("0"));

            std::string error;
            const int verdict = Judge(request, error);
            std::optional<BlobFaultKind> fault;
            // A refused request does not use up a fault. A read of a missing blob does, since it
            // is judged acceptable at this point and gets its 404 later.
            if (verdict < 300) {
                fault = TakeFault(request.Method, request.Path);
            }
            // A client that sends this header holds its body back until it hears 100 Continue, so
            // without the interim answer both sides could wait for each other.
            if (SameName(request.Header("Expect").value_or(""), "100-continue")) {
                if (verdict >= 300) {
                    // Refused before the body: answer and close, as a real service may.
                    request.Status = verdict;
                    Record(request);
                    Answer(fd, verdict, error, "Connection: close\r\n");
                    return;
                }
                if (!SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
                    return;
                }
            }

            // The body.
            if (fault == BlobFaultKind::DropMidBody && request.Method == "PUT") {
                const std::size_t half = chunked ? 1 : std::max<std::size_t>(1, length / 2);
                while (buffer.size() < half && ReadMore(fd, buffer)) {
                }
                request.Body = buffer.substr(0, std::min(half, buffer.size()));
                Record(request);
                return;
            }
            if (chunked) {
                std::string body;
                for (;;) {
                    std::size_t crlf;
                    while ((crlf = buffer.find("\r\n")) == std::string::npos) {
                        if (!ReadMore(fd, buffer)) {
                            request.Body = body;
                            Record(request);
                            return;
                        }
                    }
                    const std::size_t size = std::stoull(buffer.substr(0, crlf), nullptr, 16);
                    // A chunk is its size line, the data and a closing line break. For
                    // "5\r\nhello\r\n" the first break is at 1, so 1 + 2 + 5 + 2 = 10 bytes must
                    // be there before the five data bytes are taken.
                    while (buffer.size() < crlf + 2 + size + 2) {
                        if (!ReadMore(fd, buffer)) {
                            // When the connection breaks off, the complete chunks received so far
                            // are recorded; the unfinished one is left out.
                            request.Body = body;
                            Record(request);
                            return;
                        }
                    }
                    body += buffer.substr(crlf + 2, size);
                    buffer.erase(0, crlf + 2 + size + 2);
                    // The chunk of size 0 marks the end. It is tested after the erase, so its own
                    // line breaks are removed from the buffer as well.
                    if (size == 0) {
                        break;
                    }
                }
                request.Body = std::move(body);
            } else {
                while (buffer.size() < length) {
                    if (!ReadMore(fd, buffer)) {
                        request.Body = buffer;
                        Record(request);
                        return;
                    }
                }
                request.Body = buffer.substr(0, length);
                buffer.erase(0, length);
            }
            // Set once the whole body has arrived; the early returns above skip it, so a test can
            // tell a cut-off upload from a full one.
            request.BodyComplete = true;

            // The upload arrived in full but is neither stored nor answered, so the client cannot
            // tell whether it succeeded.
            if (fault == BlobFaultKind::DropAfterBody) {
                Record(request);
                return;
            }
            if (fault == BlobFaultKind::NoAnswer) {
                // The request is added by hand here, because Record would lock the mutex this
                // thread already holds. Descriptor, counter and request change under one lock, so
                // whoever sees the new held count can release the connection.
                std::unique_lock lock(mutex);
                ++held;
                heldConnections.insert(fd);
                requests.push_back(std::move(request));
                ++ended;
                changed.notify_all();
                // Gives up the mutex while waiting. ReleaseHeld ends the wait by removing the
                // descriptor, Stop by setting its flag.
                changed.wait(lock, [&] { return stopping || !heldConnections.count(fd); });
                --held;
                return;
            }
            if (fault == BlobFaultKind::Status500) {
                request.Status = 500;
                Record(request);
                Answer(fd, 500, "InternalError");
                return;
            }
            // Without the Expect header the client sends its body regardless, so the body is read
            // to the end before the refusal. Closing with unread data could reset the connection
            // and lose the answer.
            if (verdict >= 300) {
                request.Status = verdict;
                Record(request);
                Answer(fd, verdict, error);
                return;
            }
            if (request.Method == "PUT") {
                {
                    // The block frees the mutex before Record takes it again. Storing comes first,
                    // so a test woken by the recorded request finds the blob in place.
                    std::lock_guard lock(mutex);
                    blobs[request.Path] = request.Body;
                }
                request.Status = 201;
                Record(request);
                Answer(fd, 201, {});
                return;
            }
            std::optional<std::string> blob;
            {
                // Copies the blob so that a slow client does not hold up the other threads while
                // it is being sent.
                std::lock_guard lock(mutex);
                const auto it = blobs.find(request.Path);
                if (it != blobs.end()) {
                    blob = it->second;
                }
            }
            if (!blob) {
                request.Status = 404;
                Record(request);
                Answer(fd, 404, "BlobNotFound");
                return;
            }
            request.Status = 200;
            // Announces the full length but sends half of it: of a 10-byte blob the client gets 5
            // bytes and then the end of the connection.
            if (fault == BlobFaultKind::DropMidBody) {
                std::string headOnly = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(blob->size()) + "\r\n\r\n";
                Record(request);
                SendAll(fd, headOnly + blob->substr(0, blob->size() / 2));
                return;
            }
            Record(request);
            Answer(fd, 200, request.Method == "HEAD" ? std::string() : *blob,
                   "Content-Type: application/octet-stream\r\nx-ms-blob-type: BlockBlob\r\n");
            return;
        }
    }

    void AcceptLoop() {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                continue;
            }
            // Looked at before the listening socket, so a stop request wins over a connection that
            // arrives at the same moment.
            if (fds[1].revents) {
                return;
            }
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            // The test of the flag, the registration and the start of the worker form one step.
            // Either Stop finds this descriptor in the set and shuts it down, or this thread sees
            // the flag and closes it. Without the lock a connection could slip between the two and
            // leave Stop waiting for its worker.
            std::lock_guard lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            connections.insert(fd);
            workers.emplace_back([this, fd] {
                Serve(fd);
                // The descriptor leaves the set and is closed under one lock. Otherwise Stop could
                // shut down a number that the system had already given to another socket. The
                // thread object remains in the list until Stop joins it.
                std::lock_guard inner(mutex);
                connections.erase(fd);
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
            });
        }
    }
};

FakeBlobStore::FakeBlobStore() : mImpl(std::make_unique<Impl>()) {
    auto& impl = *mImpl;
    impl.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below, so several
    // stores can run at once.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (impl.listenFd < 0 || ::bind(impl.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl.listenFd, SOMAXCONN) != 0 ||
        ::getsockname(impl.listenFd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(impl.wakePipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("FakeBlobStore: cannot listen on 127.0.0.1");
    }
    // Must be set before the acceptor starts, as workers use it without a lock.
    impl.port = ntohs(address.sin_port);
    impl.acceptor = std::thread([&impl] { impl.AcceptLoop(); });
}

FakeBlobStore::~FakeBlobStore() { Stop(); }

// Raises the flag, interrupts blocked reads and waiting workers, and then joins the threads before
// closing the shared descriptors. A later call finds the flag set and returns, so the destructor
// may follow an explicit stop.
void FakeBlobStore::Stop() {
    auto& impl = *mImpl;
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.stopping) {
            return;
        }
        impl.stopping = true;
        for (const int fd : impl.connections) {
            ::shutdown(fd, SHUT_RDWR);
        }
        impl.changed.notify_all();
    }
    (void)!::write(impl.wakePipe[1], "x", 1);
    // After this join no further worker can be added, so the list taken below is complete.
    impl.acceptor.join();
    {
        // The threads are moved out and joined without the mutex, because each worker needs it
        // once more to unregister its connection.
        std::lock_guard lock(impl.mutex);
        workers.swap(impl.workers);
    }
    for (auto& worker : workers) {
        worker.join();
    }
    ::close(impl.listenFd);
    ::close(impl.wakePipe[0]);
    ::close(impl.wakePipe[1]);
}

int FakeBlobStore::Port() const { return mImpl->port; }
std::string FakeBlobStore::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(mImpl->port); }
std::string FakeBlobStore::UploadUrl(const std::string& blobPath) const { return mImpl->Presign(blobPath, "cw"); }
std::string FakeBlobStore::ReadUrl(const std::string& blobPath) const { return mImpl->Presign(blobPath, "r"); }
// Shaped like an upload link, but the signature is a fixed filler instead of the result of Sign,
// so Judge answers 403.
std::string FakeBlobStore::BadlySignedUrl(const std::string& blobPath) const {
    return BaseUrl() + blobPath + "?sv=" + kVersion + "&se=2099-01-01&sp=cw&sig=" + std::string(64, '0');
}

// Switches off just the sequence and value checks on uploads; the blob type and version headers
// are still demanded.
void FakeBlobStore::CheckUploadHeaderOrder(bool on) {
    std::lock_guard lock(mImpl->mutex);
    mImpl->checkOrder = on;
}

void FakeBlobStore::AddFault(BlobFault fault) {
    std::lock_guard lock(mImpl->mutex);
    mImpl->faults.push_back(std::move(fault));
}

void FakeBlobStore::ClearFaults() {
    std::lock_guard lock(mImpl->mutex);
    mImpl->faults.clear();
}

// The clients see their connection end without an answer. Each worker lowers the held count when
// it wakes, so the count can still be above zero right after this call.
void FakeBlobStore::ReleaseHeld() {
    std::lock_guard lock(mImpl->mutex);
    for (const int fd : mImpl->heldConnections) {
        ::shutdown(fd, SHUT_RDWR);
    }
    mImpl->heldConnections.clear();
    mImpl->changed.notify_all();
}

std::size_t FakeBlobStore::HeldCount() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->held;
}

// Stores a blob without any request being recorded. The key has to equal the path in the request,
// leading slash included; an existing blob is replaced.
void FakeBlobStore::PutBlob(const std::string& blobPath, std::string bytes) {
    std::lock_guard lock(mImpl->mutex);
    mImpl->blobs[blobPath] = std::move(bytes);
}

std::optional<std::string> FakeBlobStore::Blob(const std::string& blobPath) const {
    std::lock_guard lock(mImpl->mutex);
    const auto it = mImpl->blobs.find(blobPath);
    return it == mImpl->blobs.end() ? std::nullopt : std::optional(it->second);
}

std::vector<std::string> FakeBlobStore::BlobPaths() const {
    std::lock_guard lock(mImpl->mutex);
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : mImpl->blobs) {
        paths.push_back(path);
    }
    return paths;
}

std::vector<BlobRequest> FakeBlobStore::Requests() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->requests;
}

std::size_t FakeBlobStore::RequestCount() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->requests.size();
}

// Resets the counter together with the list, so later calls to WaitForRequests count from zero.
void FakeBlobStore::ClearRequests() {
    std::lock_guard lock(mImpl->mutex);
    mImpl->requests.clear();
    mImpl->ended = 0;
}

// Returns at once if enough requests have already ended, and false if the time runs out first.
// Requests cut off by a fault count as well.
bool FakeBlobStore::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mImpl->mutex);
    return mImpl->changed.wait_for(lock, timeout, [&] { return mImpl->ended >= count; });
}

// Unlike the request counter this is the number held at the moment, which falls again as
// connections are released.
bool FakeBlobStore::WaitForHeld(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mImpl->mutex);
    return mImpl->changed.wait_for(lock, timeout, [&] { return mImpl->held >= count; });
}

} // namespace TestKit
