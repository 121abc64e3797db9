/*
 * Sends HTTP requests through libcurl and turns the outcome into a response or an
 * HttpRequestException. Impl::Send does the work for both ways in: SendAsync runs it on the
 * calling thread, while SendAndForget queues the request for one worker thread that runs it later.
 * Send resolves the address, merges the headers, sets up a fresh curl handle, follows redirects
 * itself and then fills in the response; the callbacks report to it through a Transfer. Requests
 * of one client share curl's caches under shareLocks, default headers are guarded by headersLock
 * and the queue by queueLock. An HTTP error status is an ordinary response, not an exception.
 */
#include "platform/net/HttpClient.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace Platform::Net {

namespace {

// Has to run before other curl calls; call_once lets several threads create their first client at
// the same time.
void EnsureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header names compare without regard to case, so "content-type" and "Content-Type" are one
// header.
bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Strips blanks and line ends from both sides, keeping inner ones: for " a b\r\n" first is 1 and
// last is 3, so three characters, "a b", remain. Text of blanks alone gives an empty string.
std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// A CR or LF would let a value start a header (or a request) of its own.
void CheckHeader(const std::string& name, const std::string& value) {
    // Visible ASCII only, from 33 to 126, without the colon that ends a name.
    const bool nameOk = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return c > 32 && c < 127 && c != ':';
    });
    // The explicit length 3 puts the NUL into the search set; a plain literal would end before it.
    // A NUL matters because the header line is later handed to curl as a C string, which would
    // stop there.
    const bool valueOk = value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
    if (!nameOk || !valueOk) {
        // The message names the header but leaves out its value, which may be a credential.
        throw HttpRequestException(HttpFailure::InvalidHeader,
                                   fmt::format("Invalid HTTP header \"{}\"", nameOk ? name : "(unprintable)"));
    }
}

// Stands in when a reply carries no reason phrase, as HTTP/2 replies do not. A code outside the
// table gives an empty string, never null.
const char* StandardReason(long code) {
    switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
    }
}

// Owns a URL handle for one scope, also when an exception leaves it. The handle is null when curl
// could not allocate it, so users test it first.
struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
};

// Owns a header list. Curl does not copy a list given to CURLOPT_HTTPHEADER, so the object has to
// outlive the transfers that use it.
struct CurlSlist {
    curl_slist* list = nullptr;
    ~CurlSlist() { curl_slist_free_all(list); }
    void Add(const std::string& line) {
        // On failure the append returns null and leaves the old list alone; assigning straight to
        // list would lose the old entries without freeing them.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) {
            throw std::bad_alloc();
        }
        list = next;
    }
};

struct CurlEasy {
    CURL* handle = curl_easy_init();
    ~CurlEasy() { curl_easy_cleanup(handle); }
};

// Everything one transfer's callbacks touch.
struct Transfer {
    // Two independent stop flags, either of which may be null: the client's own, passed for queued
    // requests, and one supplied by the caller through HttpTransferControl.
    const std::atomic<bool>* cancelled = nullptr;
    const std::atomic<bool>* callerCancel = nullptr;
    const std::function<void(std::uint64_t, std::uint64_t)>* uploadProgress = nullptr;
    // Starts at -1 so that a first report of 0 bytes sent still differs from it and is passed on.
    curl_off_t lastSent = -1;
    std::optional<std::uint64_t> limit;
    std::string body;
    // Both streams are borrowed from Send's Files object, which closes them. With out set, the
    // reply goes to that stream and body stays empty.
    std::FILE* out = nullptr;
    std::FILE* in = nullptr;
    std::uint64_t received = 0;
    // Curl reports only that a callback failed; these flags keep the reason so that Classify and
    // the error text can tell the cases apart.
    bool tooLarge = false;
    bool writeFailed = false;
    bool readFailed = false;
    long status = 0;
    std::string reason;
    HttpHeaders headers;
};

// Receives the reply body piece by piece. Returning anything but n makes curl stop with
// CURLE_WRITE_ERROR.
size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Checked before storing, so no byte beyond the limit is kept: with a limit of 100 and 90
    // received, a piece of 20 is refused whole. This also covers replies that do not announce
    // their length.
    if (t.limit && t.received + n > *t.limit) {
        t.tooLarge = true;
        return 0;
    }
    t.received += n;
    if (t.out) {
        if (std::fwrite(data, 1, n, t.out) != n) {
            t.writeFailed = true;
            return 0;
        }
    } else {
        t.body.append(data, n);
    }
    return n;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = std::fread(buffer, 1, size * count, t.in);
    // A read of 0 bytes means either end of file or an error, and only ferror tells which. Without
    // the test a failed read would look to curl like the end of the body.
    if (n == 0 && std::ferror(t.in)) {
        t.readFailed = true;
        return CURL_READFUNC_ABORT;
    }
    return n;
}

// Gets one header line per call, line end included. It returns n even for lines it does not use,
// since any other value would make curl fail the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim reply (100) or a redirect came before; only the
        // last reply's headers count.
        t.headers.clear();
        t.reason.clear();
        // For "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, so the reason is "Not Found".
        // For "HTTP/2 200" nothing is left after the code and the reason stays empty.
        const auto codeStart = line.find(' ');
        if (codeStart != std::string_view::npos) {
            const auto reasonStart = line.find(' ', codeStart + 1);
            if (reasonStart != std::string_view::npos) {
                t.reason = Trim(line.substr(reasonStart + 1));
            }
        }
        return n;
    }
    const auto colon = line.find(':');
    // Skips the blank line that ends the headers, as well as lines without a name. Repeated
    // headers are kept as separate entries in the order received.
    if (colon != std::string_view::npos && colon > 0) {
        t.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return n;
}

// Curl calls this during the transfer and about once a second while it is idle, so a cancelled
// request can take that long to stop. A non-zero return ends the transfer with
// CURLE_ABORTED_BY_CALLBACK.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    if ((t.cancelled && t.cancelled->load()) || (t.callerCancel && t.callerCancel->load())) {
        return 1;
    }
    // Curl calls far more often than the count changes, so repeats are dropped. A total of 0 means
    // there is no upload, or none of known size, to report.
    if (t.uploadProgress && *t.uploadProgress && ulnow != t.lastSent && ultotal > 0) {
        t.lastSent = ulnow;
        try {
            (*t.uploadProgress)(static_cast<std::uint64_t>(ulnow), static_cast<std::uint64_t>(ultotal));
        } catch (...) {
            // A progress display cannot fail the transfer it watches.
        }
    }
    return 0;
}

// Maps curl's code to the failure callers see. Two codes are ambiguous and need the flags the
// callbacks left in the Transfer.
HttpFailure Classify(CURLcode code, const Transfer& t) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpFailure::InvalidUri;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpFailure::NameResolution;
    case CURLE_COULDNT_CONNECT:
        return HttpFailure::ConnectionFailed;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpFailure::Timeout;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return HttpFailure::ConnectionClosed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return HttpFailure::Tls;
    case CURLE_FILESIZE_EXCEEDED:
        return HttpFailure::ResponseTooLarge;
    case CURLE_WRITE_ERROR:
        // OnWrite stops curl in the same way for a reply over the limit and for a failed disk
        // write.
        return t.tooLarge ? HttpFailure::ResponseTooLarge : HttpFailure::LocalFile;
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        // OnRead and OnProgress both end in CURLE_ABORTED_BY_CALLBACK; readFailed separates a
        // broken body file from a cancellation.
        if (code == CURLE_READ_ERROR || t.readFailed) {
            return HttpFailure::LocalFile;
        }
        return HttpFailure::Cancelled;
    default:
        return HttpFailure::Other;
    }
}

bool IsHttpScheme(const char* scheme) {
    return scheme && (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0);
}

std::string ResolveAgainst(const std::optional<std::string>& base, const std::string& uri) {
    CurlUrl url;
    if (!url.handle) {
        throw std::bad_alloc();
    }
    // Blanks and other characters that need it are percent-encoded rather than refused. The base
    // is parsed without these flags because the constructor has already put it through this
    // function.
    const unsigned flags = CURLU_ALLOW_SPACE | CURLU_URLENCODE;
    if (base && curl_url_set(url.handle, CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) {
        throw HttpRequestException(HttpFailure::InvalidUri,
                                   fmt::format("Invalid base address {}", HttpClient::RedactUri(*base)));
    }
    // With a base in the handle, a relative reference resolves against it.
    if (curl_url_set(url.handle, CURLUPART_URL, uri.c_str(), flags) != CURLUE_OK) {
        throw HttpRequestException(HttpFailure::InvalidUri,
                                   fmt::format("Invalid request address {}", HttpClient::RedactUri(uri)));
    }
    char* scheme = nullptr;
    curl_url_get(url.handle, CURLUPART_SCHEME, &scheme, 0);
    // The answer is kept before the string is freed, and the string is freed before the throw, so
    // neither path leaks it.
    const bool httpScheme = IsHttpScheme(scheme);
    curl_free(scheme);
    if (!httpScheme) {
        throw HttpRequestException(HttpFailure::InvalidUri,
                                   fmt::format("Only http and https addresses can be requested: {}",
                                               HttpClient::RedactUri(uri)));
    }
    char* full = nullptr;
    if (curl_url_get(url.handle, CURLUPART_URL, &full, 0) != CURLUE_OK || !full) {
        throw HttpRequestException(HttpFailure::InvalidUri,
                                   fmt::format("Invalid request address {}", HttpClient::RedactUri(uri)));
    }
    std::string result(full);
    curl_free(full);
    return result;
}

// Headers that carry who is asking; a redirect to another origin does not get them.
constexpr std::array<const char*, 3> kCredentialHeaders = {"Authorization", "Proxy-Authorization", "Cookie"};

// "scheme://host:port" of an absolute address, the port filled in when it is the default;
// empty when it cannot be read, which then matches no origin.
std::string OriginOf(const std::string& address) {
    CurlUrl url;
    if (!url.handle || curl_url_set(url.handle, CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
    std::string origin;
    for (const auto& [part, flags] : {std::pair{CURLUPART_SCHEME, 0u}, std::pair{CURLUPART_HOST, 0u},
                                      std::pair{CURLUPART_PORT, unsigned{CURLU_DEFAULT_PORT}}}) {
        char* value = nullptr;
        if (curl_url_get(url.handle, part, &value, flags) != CURLUE_OK || !value) return {};
        std::string text(value);
        curl_free(value);
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        origin += (part == CURLUPART_SCHEME ? "" : part == CURLUPART_HOST ? "://" : ":") + text;
    }
    return origin;
}

} // namespace

struct HttpClient::Impl {
    // Set by the HttpClient constructor and only read afterwards, which is why base and options
    // need no lock.
    std::optional<std::string> base;
    HttpClientOptions options;

    // Guards defaults. Send holds it just long enough to copy them, not during the transfer.
    mutable std::mutex headersLock;
    HttpHeaders defaults;

    // One connection cache, DNS cache and TLS session cache for every request of this
    // client, whatever thread runs it.
    CURLSH* share = nullptr;
    // One mutex for each kind of data curl may share, indexed by curl_lock_data, so that a DNS
    // lookup does not wait for the connection cache.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;

    // Atomic because OnProgress reads it during a transfer without holding queueLock.
    std::atomic<bool> cancelled{false};
    // Guards queue and the start of worker.
    std::mutex queueLock;
    std::condition_variable queueSignal;
    std::deque<HttpRequestMessage> queue;
    std::thread worker;

    // Curl calls this pair around its use of shared data. The access kind is ignored, so readers
    // exclude one another too.
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->shareLocks[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->shareLocks[data].unlock();
    }

    Impl() {
        share = curl_share_init();
        if (!share) {
            throw std::bad_alloc();
        }
        // The lock callbacks and their user pointer are in place before a request can use the
        // share. The pointer is this object, so an Impl must not be copied or moved.
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    // Drops what is still queued, stops the send in progress through cancelled and waits for the
    // worker. The share is cleaned up after the join because the worker's curl handle uses it
    // until then.
    ~Impl() {
        {
            std::lock_guard lock(queueLock);
            // Set under queueLock: otherwise the worker could test the flag, miss the change, and
            // go to sleep after the notification had passed.
            cancelled = true;
            queue.clear();
        }
        queueSignal.notify_all();
        if (worker.joinable()) {
            worker.join();
        }
        curl_share_cleanup(share);
    }

    // Body of the worker thread: sends queued requests one at a time in the order they were added,
    // until the client is closed.
    void RunQueue() {
        for (;;) {
            HttpRequestMessage request;
            {
                std::unique_lock lock(queueLock);
                queueSignal.wait(lock, [&] { return cancelled || !queue.empty(); });
                if (cancelled) {
                    return;
                }
                // Taken out under the lock but sent after it is released, so SendAndForget does
                // not wait for a transfer.
                request = std::move(queue.front());
                queue.pop_front();
            }
            try {
                // Passing the client's flag lets the destructor break off this send; an exception
                // leaving the thread function would end the process.
                Send(request, &cancelled);
            } catch (...) {
                // Background sends are fire and forget: a lost one is not reported.
            }
        }
    }

    HttpResponseMessage Send(const HttpRequestMessage& request, const std::atomic<bool>* cancel,
                             const HttpTransferControl* control = nullptr);
};

// Runs one request to its end on the calling thread. The objects below are declared in the order
// they depend on each other: the curl handle comes after the header lists, the Transfer and the
// files, so it is destroyed before them on any way out.
HttpResponseMessage HttpClient::Impl::Send(const HttpRequestMessage& request, const std::atomic<bool>* cancel,
                                           const HttpTransferControl* control) {
    const std::string url = ResolveAgainst(base, request.Uri);
    const char* method = HttpMethodName(request.Method);
    // Builds the exception and leaves the throw to the caller. The address goes through RedactUri,
    // since the message may end up in a log.
    const auto fail = [&](HttpFailure failure, const std::string& detail, int code = 0) {
        return HttpRequestException(failure, fmt::format("{} {} failed: {}", method, RedactUri(url), detail), code);
    };
    if (request.Body && request.BodyFile) {
        throw fail(HttpFailure::Other, "a request has either a body or a body file, not both");
    }

    // Defaults as they are now; a later change does not reach this request.
    HttpHeaders headers;
    {
        std::lock_guard lock(headersLock);
        for (const auto& header : defaults) {
            // A request header replaces the default of the same name: default "Accept: a" with
            // request header "accept: b" sends only the latter. Headers repeated within the
            // request itself are all kept.
            const bool overridden = std::any_of(request.Headers.begin(), request.Headers.end(),
                                                [&](const auto& h) { return SameName(h.first, header.first); });
            if (!overridden) {
                headers.push_back(header);
            }
        }
    }
    headers.insert(headers.end(), request.Headers.begin(), request.Headers.end());
    // Tests whether a body is present, not its length, so an empty string still counts as a body.
    const bool hasBody = request.Body || request.BodyFile;
    const bool namesContentType =
        std::any_of(headers.begin(), headers.end(), [](const auto& h) { return SameName(h.first, "Content-Type"); });

    // The second list goes to another origin after a redirect: without the credentials.
    CurlSlist lines;
    CurlSlist crossOriginLines;
    // The client's options can add names to the built-in ones, for services that carry a key in a
    // header of their own.
    const auto isCredential = [&](const std::string& name) {
        return std::any_of(kCredentialHeaders.begin(), kCredentialHeaders.end(),
                           [&](const char* credential) { return SameName(name, credential); }) ||
               std::any_of(options.CredentialHeaders.begin(), options.CredentialHeaders.end(),
                           [&](const std::string& credential) { return SameName(name, credential); });
    };
    const auto addLine = [&](const std::string& name, const std::string& line) {
        // Both lists are filled in the same pass, so after a redirect the second differs from the
        // first only by the missing credentials.
        lines.Add(line);
        if (!isCredential(name)) crossOriginLines.Add(line);
    };
    for (const auto& [name, value] : headers) {
        CheckHeader(name, value);
        // "Name;" is curl's way to send a header with an empty value.
        addLine(name, value.empty() ? name + ";" : name + ": " + value);
    }
    if (hasBody && !namesContentType) {
        if (request.ContentType) {
            CheckHeader("Content-Type", *request.ContentType);
            addLine("Content-Type", "Content-Type: " + *request.ContentType);
        } else {
            addLine("Content-Type", "Content-Type:"); // curl would otherwise claim a form
        }
    }
    // Servers that ignore "Expect: 100-continue" would cost every large body a second.
    addLine("Expect", "Expect:");

    Transfer t;
    t.cancelled = cancel;
    if (control) {
        t.callerCancel = control->Cancel;
        // Points into the caller's control object, which has to stay alive until Send returns.
        t.uploadProgress = &control->UploadProgress;
    }
    t.limit = request.MaxResponseBytes;

    // Closes the streams and removes the partial reply file on any exit, including an exception,
    // unless keep says that it has become the real one.
    struct Files {
        std::FILE* in = nullptr;
        std::FILE* out = nullptr;
        std::filesystem::path partial;
        bool keep = false;
        ~Files() {
            if (in) {
                std::fclose(in);
            }
            if (out) {
                std::fclose(out);
            }
            if (!partial.empty() && !keep) {
                std::error_code ec;
                std::filesystem::remove(partial, ec);
            }
        }
    } files;

    std::uint64_t uploadSize = 0;
    if (request.BodyFile) {
        std::error_code ec;
        // The size is needed up front because it is announced to the server. A failure here is
        // treated like one to open the file.
        uploadSize = std::filesystem::file_size(*request.BodyFile, ec);
        files.in = ec ? nullptr : std::fopen(request.BodyFile->c_str(), "rb");
        if (!files.in) {
            throw fail(HttpFailure::LocalFile, fmt::format("cannot read the body file {}", request.BodyFile->string()));
        }
        t.in = files.in;
    }
    if (request.ResponseFile) {
        const auto& target = *request.ResponseFile;
        // The reply is written beside its target and renamed at the end, so a failed transfer
        // leaves an existing target as it was. Being in the same directory keeps the rename within
        // one file system.
        files.partial = target;
        // Shared by all clients in the process; together with the process id it separates
        // simultaneous requests for the same target, as in "reply.partial-4321-1" and
        // "reply.partial-4321-2".
        static std::atomic<unsigned> sequence{0};
        files.partial += fmt::format(".partial-{}-{}", ::getpid(), ++sequence);
        // Replies may hold patient data: readable by this user only, and never a file
        // that someone else placed under the name.
        const int fd = ::open(files.partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        files.out = fd < 0 ? nullptr : ::fdopen(fd, "wb");
        if (!files.out && fd >= 0) {
            ::close(fd);
            ::unlink(files.partial.c_str());
        }
        if (!files.out) {
            // Cleared so that the Files destructor does not delete the path: if the open failed
            // because the name was taken, that file belongs to someone else.
            files.partial.clear();
            throw fail(HttpFailure::LocalFile, fmt::format("cannot write the reply file {}", target.string()));
        }
        t.out = files.out;
    }

    CurlEasy easy;
    if (!easy.handle) {
        throw std::bad_alloc();
    }
    CURL* h = easy.handle;
    // Starts empty, so a first byte of 0 later means that curl left no message of its own.
    char errors[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its timeouts, which would not work with requests on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A reply over TLS may only send the request on over TLS: a redirect to plain http
    // would carry the request, and the reply read as trusted, in the clear.
    const bool overTls = ::strncasecmp(url.c_str(), "https://", 8) == 0;
    // Redirects are followed here rather than by curl, which would send every header but
    // Authorization and cookies on to whatever host the reply names.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name; VERIFYPEER alone checks only
    // the chain.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.ConnectTimeout.count()));
    // Less than one byte a second for the idle time ends the transfer as a timeout. A long
    // transfer that keeps moving is not limited by this. Curl takes this time in seconds but the
    // connect timeout in milliseconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.IdleTimeout.count()));
    if (request.Timeout) {
        // Curl reads 0 as "no timeout", so a zero or negative value becomes 1 ms and the request
        // times out at once instead of running without limit.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, request.Timeout->count())));
    }
    if (request.MaxResponseBytes) {
        // Lets curl refuse a reply whose announced length is too large before its body is read;
        // OnWrite counts the bytes for the others.
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.MaxResponseBytes));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    // Curl calls the progress function only with this switched off, and cancellation depends on
    // that function.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    if (request.Method == HttpMethod::Head) {
        // The reply to HEAD can announce a length without sending a body; this keeps curl from
        // waiting for it.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (hasBody || request.Method == HttpMethod::Post || request.Method == HttpMethod::Put ||
               request.Method == HttpMethod::Patch) {
        // Bodies always go the POST way (a known length, no chunking); the verb is set on
        // top for anything but POST.
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        if (request.BodyFile) {
            curl_easy_setopt(h, CURLOPT_READFUNCTION, &OnRead);
            curl_easy_setopt(h, CURLOPT_READDATA, &t);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(uploadSize));
        } else {
            static const char kEmpty[] = "";
            const std::string* body = request.Body ? &*request.Body : nullptr;
            // The size is given explicitly, so a body may contain NUL bytes. Curl does not copy
            // the data, which stays valid because request outlives the handle.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
            // Without a body this is an empty string rather than null, which would make curl turn
            // to a read callback for the data. A POST without a body is thus sent with length 0.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : kEmpty);
        }
        if (request.Method != HttpMethod::Post) {
            // Changes only the verb on the request line; the body is still sent as set up for
            // POST.
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
        }
    } else if (request.Method == HttpMethod::Delete) {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    const std::string origin = OriginOf(url);
    long redirects = 0;
    bool crossOrigin = false;
    CURLcode code = CURLE_OK;
    for (;;) {
        code = curl_easy_perform(h);
        if (code != CURLE_OK) break;
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        // Curl gives the target as an absolute address, already resolved against the current one,
        // or null when the reply names none. The string belongs to the handle, so it is copied
        // before the handle is used again.
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || !location) break;
        const std::string next = location;
        // Compares first and counts afterwards: with a maximum of 3, redirects 1 to 3 see 0, 1 and
        // 2 and are followed, and the fourth sees 3 and fails. A maximum of 0 refuses the first.
        if (redirects++ >= options.MaxRedirects) {
            throw fail(HttpFailure::Other, fmt::format("more than {} redirects", options.MaxRedirects),
                       static_cast<int>(CURLE_TOO_MANY_REDIRECTS));
        }
        // A reply over TLS may only send the request on over TLS: a redirect to plain http
        // would carry the request, and the reply read as trusted, in the clear.
        const bool nextOverTls = ::strncasecmp(next.c_str(), "https://", 8) == 0;
        if (!nextOverTls && (overTls || ::strncasecmp(next.c_str(), "http://", 7) != 0)) {
            throw fail(HttpFailure::InvalidUri, fmt::format("redirected to {}, which is not allowed", RedactUri(next)),
                       static_cast<int>(CURLE_UNSUPPORTED_PROTOCOL));
        }
        // Once another origin has been named, the credentials stay behind for the rest of
        // the chain, also when it comes back.
        if (!crossOrigin && OriginOf(next) != origin) {
            // A change of scheme or port counts as well: going from http to https on the same host
            // also drops the credentials.
            crossOrigin = true;
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, crossOriginLines.list);
        }
        // As browsers and curl do: 303 turns anything but HEAD into GET, 301 and 302 turn
        // POST into GET; 307 and 308 repeat the request as it was.
        const bool toGet = (status == 303 && request.Method != HttpMethod::Head) ||
                           ((status == 301 || status == 302) && request.Method == HttpMethod::Post);
        if (toGet) {
            // A null verb removes an earlier PUT, PATCH or DELETE, which would otherwise still be
            // sent in place of GET.
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            // The body is not sent again, so later redirects have nothing to rewind. The Files
            // object still closes the stream.
            t.in = nullptr;
        } else if (t.in && std::fseek(t.in, 0, SEEK_SET) != 0) {
            throw fail(HttpFailure::LocalFile, fmt::format("cannot read the body file {}", request.BodyFile->string()));
        }
        // The redirect's own body is not the reply.
        t.body.clear();
        // The limit applies to each reply by itself, so bytes of the redirect must not count
        // against the next one.
        t.received = 0;
        // The order matters: buffered bytes are flushed first, or they would reach the file after
        // it was emptied, and the position is reset last, or the next reply would start behind a
        // gap of zeros.
        if (t.out && (std::fflush(t.out) != 0 || ::ftruncate(::fileno(t.out), 0) != 0 ||
                      std::fseek(t.out, 0, SEEK_SET) != 0)) {
            throw fail(HttpFailure::LocalFile, fmt::format("cannot write the reply file {}", request.ResponseFile->string()));
        }
        curl_easy_setopt(h, CURLOPT_URL, next.c_str());
    }
    if (code != CURLE_OK) {
        const HttpFailure failure = Classify(code, t);
        std::string detail;
        // Tested first because a reply over the limit sets neither writeFailed nor readFailed.
        // Those two are set only when the request has the matching file, so reading its path below
        // is valid.
        if (failure == HttpFailure::ResponseTooLarge) {
            detail = fmt::format("the reply body is larger than the limit of {} bytes", request.MaxResponseBytes.value_or(0));
        } else if (t.writeFailed) {
            detail = fmt::format("cannot write the reply file {}", request.ResponseFile->string());
        } else if (t.readFailed) {
            detail = fmt::format("cannot read the body file {}", request.BodyFile->string());
        } else if (failure == HttpFailure::Cancelled) {
            detail = t.callerCancel && t.callerCancel->load() ? "the request was cancelled" : "the client was closed";
        } else {
            // Curl's own message is preferred, as it names the host or the cause; the general text
            // for the code is the fallback.
            detail = errors[0] ? Trim(errors) : curl_easy_strerror(code);
        }
        throw fail(failure, detail, static_cast<int>(code));
    }

    HttpResponseMessage response;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.StatusCode = static_cast<int>(status);
    response.ReasonPhrase = t.reason.empty() ? StandardReason(status) : t.reason;
    response.Headers = std::move(t.headers);
    // Counts the bytes of the last reply, whether they went to memory or to the file.
    response.BodyLength = t.received;
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    response.RequestUri = effective ? effective : url;
    if (const auto type = response.Header("Content-Type")) {
        response.ContentType = *type;
        // Cuts the parameters off: "Text/HTML; charset=utf-8" becomes "text/html". Without a
        // semicolon find gives npos and the whole value is used.
        std::string media = Trim(std::string_view(*type).substr(0, type->find(';')));
        std::transform(media.begin(), media.end(), media.begin(), [](unsigned char c) { return std::tolower(c); });
        response.MediaType = media;
    }

    if (files.out) {
        // The data is on disk before the rename, so after a crash the target name does not stand
        // for a file that is still incomplete.
        const bool flushed = std::fflush(files.out) == 0 && ::fsync(::fileno(files.out)) == 0;
        const bool closed = std::fclose(files.out) == 0;
        // Cleared right after fclose, even a failed one, so the Files destructor does not close
        // the stream a second time when an error is thrown below.
        files.out = nullptr;
        std::error_code ec;
        if (flushed && closed) {
            std::filesystem::rename(files.partial, *request.ResponseFile, ec);
        }
        if (!flushed || !closed || ec) {
            throw fail(HttpFailure::LocalFile,
                       fmt::format("cannot write the reply file {}", request.ResponseFile->string()));
        }
        // Only now does the destructor leave the file alone; if the rename failed, the partial
        // file is still removed.
        files.keep = true;
        response.BodyFile = *request.ResponseFile;
    } else {
        response.Body = std::move(t.body);
    }
    return response;
}

HttpClient::HttpClient(std::optional<std::string> baseAddress, HttpClientOptions options) {
    // Comes first because ResolveAgainst already uses curl.
    EnsureCurlInitialised();
    if (baseAddress) {
        // Checks and normalises the base address, so a bad one makes the constructor throw instead
        // of each later request.
        baseAddress = ResolveAgainst(std::nullopt, *baseAddress);
    }
    mImpl = std::make_unique<Impl>();
    mImpl->base = std::move(baseAddress);
    mImpl->options = options;
}

// Defined here, where Impl is complete, because destroying the unique_ptr needs its full type.
// Calls of SendAsync must have returned by then; only the queue's worker is waited for.
HttpClient::~HttpClient() = default;

const std::optional<std::string>& HttpClient::BaseAddress() const { return mImpl->base; }

const HttpClientOptions& HttpClient::Options() const { return mImpl->options; }

// Replaces what was set under the name in any case, so a name occurs at most once among the
// defaults. An invalid header throws before anything is changed.
void HttpClient::SetDefaultHeader(const std::string& name, const std::string& value) {
    CheckHeader(name, value);
    std::lock_guard lock(mImpl->headersLock);
    auto& d = mImpl->defaults;
    d.erase(std::remove_if(d.begin(), d.end(), [&](const auto& h) { return SameName(h.first, name); }), d.end());
    d.emplace_back(name, value);
}

void HttpClient::RemoveDefaultHeader(const std::string& name) {
    std::lock_guard lock(mImpl->headersLock);
    auto& d = mImpl->defaults;
    d.erase(std::remove_if(d.begin(), d.end(), [&](const auto& h) { return SameName(h.first, name); }), d.end());
}

// Returns a copy, since another thread may change the defaults as soon as the lock is released.
std::optional<std::string> HttpClient::DefaultHeader(const std::string& name) const {
    std::lock_guard lock(mImpl->headersLock);
    for (const auto& [key, value] : mImpl->defaults) {
        if (SameName(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Despite its name it blocks until the reply is complete or the request has failed. No stop flag
// is passed, so timeouts are what can end it early.
HttpResponseMessage HttpClient::SendAsync(const HttpRequestMessage& request) { return mImpl->Send(request, nullptr); }

HttpResponseMessage HttpClient::SendAsync(const HttpRequestMessage& request, const HttpTransferControl& control) {
    return mImpl->Send(request, nullptr, &control);
}

HttpResponseMessage HttpClient::GetAsync(const std::string& uri) {
    HttpRequestMessage request;
    request.Uri = uri;
    return SendAsync(request);
}

HttpResponseMessage HttpClient::DeleteAsync(const std::string& uri) {
    HttpRequestMessage request;
    request.Method = HttpMethod::Delete;
    request.Uri = uri;
    return SendAsync(request);
}

namespace {
// Takes body and type by value and moves them in, so a large body passed on with std::move is not
// copied on its way to the request.
HttpRequestMessage WithBody(HttpMethod method, const std::string& uri, std::string body, std::string contentType) {
    HttpRequestMessage request;
    request.Method = method;
    request.Uri = uri;
    request.Body = std::move(body);
    request.ContentType = std::move(contentType);
    return request;
}
} // namespace

HttpResponseMessage HttpClient::PostAsync(const std::string& uri, std::string body, std::string contentType) {
    return SendAsync(WithBody(HttpMethod::Post, uri, std::move(body), std::move(contentType)));
}

HttpResponseMessage HttpClient::PutAsync(const std::string& uri, std::string body, std::string contentType) {
    return SendAsync(WithBody(HttpMethod::Put, uri, std::move(body), std::move(contentType)));
}

HttpResponseMessage HttpClient::PatchAsync(const std::string& uri, std::string body, std::string contentType) {
    return SendAsync(WithBody(HttpMethod::Patch, uri, std::move(body), std::move(contentType)));
}

// Returns at once; the outcome is not reported, not even for an invalid address, which is found
// only when the worker sends the request.
void HttpClient::SendAndForget(HttpRequestMessage request) {
    std::lock_guard lock(mImpl->queueLock);
    if (mImpl->cancelled) {
        return;
    }
    mImpl->queue.push_back(std::move(request));
    // The thread is started with the first queued request, so a client that never queues has none.
    // The test runs under queueLock, which keeps two callers from each starting one.
    if (!mImpl->worker.joinable()) {
        // The bare pointer stays valid because the Impl destructor joins this thread before its
        // members go away.
        mImpl->worker = std::thread([impl = mImpl.get()] { impl->RunQueue(); });
    }
    mImpl->queueSignal.notify_one();
}

std::string HttpClient::ResolveUri(const std::string& uri) const { return ResolveAgainst(mImpl->base, uri); }

std::string HttpClient::RedactUri(const std::string& uri) {
    std::string out = uri.substr(0, uri.find_first_of("?#"));
    const auto schemeEnd = out.find("://");
    if (schemeEnd != std::string::npos) {
        const auto authorityStart = schemeEnd + 3;
        const auto authorityEnd = out.find('/', authorityStart);
        const auto at = out.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
        if (at != std::string::npos && at >= authorityStart) {
            out.erase(authorityStart, at + 1 - authorityStart);
        }
    }
    return out;
}

} // namespace Platform::Net
