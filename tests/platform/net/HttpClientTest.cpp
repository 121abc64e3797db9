/*
 * Drives HttpClient against real servers on loopback and checks both what the caller gets back and
 * what went over the wire. Most tests script replies on the fixture's server, send requests and
 * then read the server's request log. The chunked and TLS tests run an httplib server on a thread
 * of their own, which must be stopped before it is joined. Replies with an error status come back
 * as responses, while transport, limit, header, URI and local file problems arrive as
 * HttpRequestException with an HttpFailure kind.
 */
#include "platform/net/HttpClient.h"

#include "support/ScriptedHttpServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using namespace Platform::Net;
using TestKit::RecordedRequest;
using TestKit::ScriptedHttpServer;
using TestKit::ScriptedReply;

namespace {

// Returns bare file names, so results compare equal whatever the temporary directory is called.
// The iteration order is unspecified, which does not matter to the callers here: they expect one
// file or none.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files.push_back(entry.path().filename());
    }
    return files;
}

// Runs f and hands back a copy of the HttpRequestException it threw, so a test can compare the
// failure kind in one expression. If f returns normally, the test is marked as failed but goes on
// with a placeholder of kind Other. Exceptions of other types are not caught here.
template <class F>
HttpRequestException Failure(F&& f) {
    try {
        f();
    } catch (const HttpRequestException& e) {
        return e;
    }
    ADD_FAILURE() << "no HttpRequestException";
    return HttpRequestException(HttpFailure::Other, "none");
}

// GoogleTest builds a new fixture for each test, so routes, recorded requests and files do not
// carry over from one test to the next. The server is started in SetUp because the tests need its
// BaseUrl straight away.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { server.Start(); }
    ScriptedHttpServer server;
    TestKit::TempDir dir;
};

TEST_F(HttpClientTest, SendsEachMethodWithItsBodyAndReadsTheWholeReply) {
    // One handler answers each method and echoes the method and body it received, so the reply
    // shows what reached the server. Only POST gets 201, which lets the table tell the two reason
    // phrases apart.
    server.On("*", "/Patient", [](const RecordedRequest& r) {
        auto reply = ScriptedReply::Json({{"method", r.Method}, {"body", r.Body}}, r.Method == "POST" ? 201 : 200);
        // The same header name is sent twice: Header returns the first value, while the Headers
        // list must still hold the second.
        reply.Headers = {{"X-Trace", "1"}, {"X-Trace", "2"}};
        return reply;
    });
    HttpClient client(server.BaseUrl());

    struct Case {
        HttpMethod method;
        std::optional<std::string> body;
        int status;
        std::string reason;
    } cases[] = {
        {HttpMethod::Get, std::nullopt, 200, "OK"},
        {HttpMethod::Post, R"({"lastname":"Doe"})", 201, "Created"},
        {HttpMethod::Put, R"({"id":"1"})", 200, "OK"},
        {HttpMethod::Patch, R"({"hidden":true})", 200, "OK"},
        {HttpMethod::Delete, std::nullopt, 200, "OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(HttpMethodName(c.method));
        // Emptying the log before each case is what makes the count of exactly one request below
        // meaningful.
        server.ClearRequests();
        // Without a body the message is built bare rather than through Json, so that no
        // Content-Type may appear on the wire.
        auto request = c.body ? HttpRequestMessage::Json(c.method, "Patient", *c.body) : HttpRequestMessage{c.method, "Patient"};
        const auto response = client.SendAsync(request);

        EXPECT_EQ(response.StatusCode, c.status);
        EXPECT_EQ(response.ReasonPhrase, c.reason);
        EXPECT_TRUE(response.IsSuccessStatusCode());
        EXPECT_EQ(response.ContentType, "application/json; charset=utf-8");
        EXPECT_EQ(response.MediaType, "application/json");
        EXPECT_EQ(response.RequestUri, server.BaseUrl() + "/Patient");
        EXPECT_EQ(response.Header("x-trace"), "1");
        EXPECT_EQ(std::count(response.Headers.begin(), response.Headers.end(), std::pair<std::string, std::string>("X-Trace", "2")), 1);
        const auto json = nlohmann::json::parse(response.Body);
        EXPECT_EQ(json["method"], HttpMethodName(c.method));
        EXPECT_EQ(json["body"], c.body.value_or(""));

        const auto sent = server.Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Header("Content-Type"),
                  c.body ? std::optional<std::string>("application/json; charset=utf-8") : std::nullopt);
        // With an Expect header a sender may hold back the body until the server sends an interim
        // reply; none of these requests may carry one.
        EXPECT_FALSE(sent[0].Header("Expect"));
    }

    // HEAD reads the status and headers only.
    const auto head = client.SendAsync({HttpMethod::Head, "Patient"});
    EXPECT_EQ(head.StatusCode, 200);
    EXPECT_EQ(head.Body, "");
}

// A 404, 409 or 500 is returned as an ordinary response with its body intact. Callers therefore
// have to look at the status themselves and cannot rely on a catch block.
TEST_F(HttpClientTest, ErrorStatusesAreRepliesNotExceptions) {
    server.On("GET", "/missing", ScriptedReply::Text("no such patient", 404));
    server.On("POST", "/Patient", ScriptedReply::Json({{"id", "dup"}}, 409));
    server.On("GET", "/boom", ScriptedReply::Text("stack", 500));
    HttpClient client(server.BaseUrl());

    const auto missing = client.GetAsync("missing");
    EXPECT_EQ(missing.StatusCode, 404);
    EXPECT_EQ(missing.ReasonPhrase, "Not Found");
    EXPECT_FALSE(missing.IsSuccessStatusCode());
    EXPECT_EQ(missing.Body, "no such patient");
    EXPECT_EQ(missing.MediaType, "text/plain");

    const auto conflict = client.PostAsync("Patient", "{}", "application/json");
    EXPECT_EQ(conflict.StatusCode, 409);
    EXPECT_EQ(conflict.ReasonPhrase, "Conflict");
    EXPECT_EQ(nlohmann::json::parse(conflict.Body)["id"], "dup");

    EXPECT_EQ(client.GetAsync("boom").ReasonPhrase, "Internal Server Error");
}

TEST_F(HttpClientTest, RelativeUrisResolveAgainstTheBaseAddress) {
    HttpClient root("https://api.example.test");
    // The path of the base address matters: "Patient" lands below /v2/, while "/Patient" starts
    // again at the root of the host. An absolute URI ignores the base altogether. ResolveUri only
    // computes the text, so these host names need not exist.
    HttpClient withPath("https://api.example.test/v2/");
    struct Case {
        const HttpClient& client;
        std::string uri, expected;
    } cases[] = {
        {root, "Patient", "https://api.example.test/Patient"},
        {root, "Patient/match?x=1", "https://api.example.test/Patient/match?x=1"},
        {root, "/AuthTest/legacy", "https://api.example.test/AuthTest/legacy"},
        {withPath, "Patient", "https://api.example.test/v2/Patient"},
        {withPath, "/Patient", "https://api.example.test/Patient"},
        {root, "http://other.test:8080/x", "http://other.test:8080/x"},
        {root, "Image/a b.png", "https://api.example.test/Image/a%20b.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.client.ResolveUri(c.uri), c.expected) << c.uri;
    }
    // Schemes other than http and https are refused during resolution, before a connection could
    // be tried.
    for (const std::string bad : {"ftp://files.test/x", "file:///etc/passwd", "gopher://x.test/"}) {
        EXPECT_EQ(Failure([&] { root.ResolveUri(bad); }).Failure(), HttpFailure::InvalidUri) << bad;
    }
    // A client without a base address can be constructed, but a relative URI then has nothing to
    // resolve against. An unusable base address is refused by the constructor itself.
    EXPECT_EQ(Failure([&] { HttpClient noBase; noBase.GetAsync("Patient"); }).Failure(), HttpFailure::InvalidUri);
    EXPECT_EQ(Failure([] { HttpClient bad("file:///tmp"); }).Failure(), HttpFailure::InvalidUri);
}

TEST_F(HttpClientTest, DefaultHeadersAreSetReplacedOverriddenAndRemoved) {
    server.On("GET", "/h", ScriptedReply::Text("ok"));
    HttpClient client(server.BaseUrl());
    // Sends one request and returns it as the server recorded it. The log is cleared first, so
    // index 0 is this request and not an earlier one; at() throws if nothing arrived.
    const auto sent = [&](HttpRequestMessage request = {HttpMethod::Get, "h"}) {
        server.ClearRequests();
        client.SendAsync(request);
        return server.Requests().at(0);
    };

    EXPECT_FALSE(sent().Header("Authorization"));
    client.SetDefaultHeader("Authorization", "Bearer first");
    // The name differs only in case, so this has to replace the first value rather than add a
    // second header.
    client.SetDefaultHeader("authorization", "Bearer second");
    EXPECT_EQ(client.DefaultHeader("AUTHORIZATION"), "Bearer second");
    auto r = sent();
    EXPECT_EQ(r.Header("Authorization"), "Bearer second");
    // Looks through the raw header list because a lookup by name yields a single value and would
    // hide a duplicate.
    EXPECT_EQ(std::count_if(r.Headers.begin(), r.Headers.end(), [](auto& h) { return h.first == "Authorization" || h.first == "authorization"; }), 1);

    HttpRequestMessage own{HttpMethod::Get, "h"};
    // A header on the message wins over the client's default of the same name, for that request
    // only; the default is untouched.
    own.Headers = {{"Authorization", "Bearer own"}};
    r = sent(own);
    EXPECT_EQ(r.Header("Authorization"), "Bearer own");

    client.RemoveDefaultHeader("Authorization");
    EXPECT_FALSE(client.DefaultHeader("Authorization"));
    EXPECT_FALSE(sent().Header("Authorization"));
}

TEST_F(HttpClientTest, HeadersThatWouldSplitTheRequestAreRefused) {
    HttpClient client(server.BaseUrl());
    // Written out as is, the CRLF would end the Authorization line and make X-Admin a header of
    // its own. Default headers are checked when they are set, those of a message when it is sent.
    EXPECT_EQ(Failure([&] { client.SetDefaultHeader("Authorization", "Bearer x\r\nX-Admin: 1"); }).Failure(),
              HttpFailure::InvalidHeader);
    HttpRequestMessage request{HttpMethod::Get, "h"};
    request.Headers = {{"Bad Name", "v"}};
    EXPECT_EQ(Failure([&] { client.SendAsync(request); }).Failure(), HttpFailure::InvalidHeader);
    request.Headers = {{"Filename", "a\nb"}};
    EXPECT_EQ(Failure([&] { client.SendAsync(request); }).Failure(), HttpFailure::InvalidHeader);
    // The checks run before anything is written, so the server has seen none of the refused
    // requests.
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(HttpClientTest, ConcurrentRequestsEachKeepTheHeadersTheyWereSentWith) {
    // Echoing the id from the path ties each reply to its request: a worker that gets another
    // worker's reply sees the wrong number.
    server.On("GET", "/Patient/{id}", [](const RecordedRequest& r) { return ScriptedReply::Text(r.RouteParams.at("id")); });
    HttpClient client(server.BaseUrl());
    std::atomic<bool> done{false};
    // Changes the default header without pause while the workers send: odd rounds set a token,
    // even rounds remove it. With i = 1 the header becomes "Bearer token-1", and with i = 2 it is
    // gone again.
    std::thread toggler([&] {
        for (int i = 0; !done; ++i) {
            if (i % 2) {
                client.SetDefaultHeader("Authorization", "Bearer token-" + std::to_string(i));
            } else {
                client.RemoveDefaultHeader("Authorization");
            }
        }
    });
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::thread> workers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Ids are unique because i stays below 1000: thread 3 at i = 7 asks for 3007.
                const std::string id = std::to_string(t * 1000 + i);
                if (client.GetAsync("Patient/" + id).Body != id) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    // Set only after the workers have been joined, so the header keeps changing for as long as
    // requests are being sent.
    done = true;
    toggler.join();

    EXPECT_EQ(wrong, 0);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(kThreads * kEach));
    for (const auto& r : requests) {
        const auto auth = r.Header("Authorization");
        // Each of the 200 requests must carry either no token or one complete token. The message
        // dereferences auth only when the check fails, and it can fail only when auth has a value.
        EXPECT_TRUE(!auth || auth->rfind("Bearer token-", 0) == 0) << *auth;
        EXPECT_EQ(std::count_if(r.Headers.begin(), r.Headers.end(), [](auto& h) { return h.first == "Authorization"; }),
                  auth ? 1 : 0);
    }
}

TEST_F(HttpClientTest, TransportFailuresRaiseHttpRequestException) {
    server.On("GET", "/slow", ScriptedReply::Text("late").After(1h));  // cut short by Stop
    server.On("GET", "/drop", ScriptedReply::Dropped());
    // Starting and then stopping a second server yields an address on loopback where nothing
    // listens any more, so connecting to it is refused.
    ScriptedHttpServer stopped;
    stopped.Start();
    const std::string refusedUrl = stopped.BaseUrl() + "/Image/upload?sig=SECRET";
    stopped.Stop();

    HttpClient client(server.BaseUrl());
    HttpRequestMessage slow{HttpMethod::Get, "slow?sv=SECRET"};
    // The limit belongs to this message alone and is far below the scripted delay of an hour, so
    // the timeout is certain to come first.
    slow.Timeout = 200ms;

    const auto timeout = Failure([&] { client.SendAsync(slow); });
    EXPECT_EQ(timeout.Failure(), HttpFailure::Timeout);
    EXPECT_TRUE(timeout.IsTimeout());

    // The URL is absolute, so it goes to the stopped server although the client's base address is
    // the running one.
    const auto refused = Failure([&] { client.GetAsync(refusedUrl); });
    EXPECT_EQ(refused.Failure(), HttpFailure::ConnectionFailed);
    EXPECT_FALSE(refused.IsTimeout());

    HttpClient fresh(server.BaseUrl()); // no kept-alive connection to retry on
    EXPECT_EQ(Failure([&] { fresh.GetAsync("drop"); }).Failure(), HttpFailure::ConnectionClosed);

    // The message names the request without the query, where pre-signed credentials live.
    const std::string message = refused.what();
    EXPECT_NE(message.find("GET " + stopped.BaseUrl() + "/Image/upload failed: "), std::string::npos) << message;
    EXPECT_EQ(message.find("SECRET"), std::string::npos);
    EXPECT_EQ(std::string(timeout.what()).find("SECRET"), std::string::npos);
}

TEST_F(HttpClientTest, ReplyStreamsToAFileWithinItsLimit) {
    const std::string big(300000, 'x');
    server.On("POST", "/RenderingSvc.svc", ScriptedReply::Text(big));
    HttpClient client(server.BaseUrl());
    const auto target = dir / "reply.xml";

    HttpRequestMessage request = HttpRequestMessage::Json(HttpMethod::Post, "RenderingSvc.svc", "<Envelope/>");
    request.ResponseFile = target;
    // The limit is inclusive: a reply of exactly 300000 bytes passes here, and a limit of 299999
    // further down refuses the same reply.
    request.MaxResponseBytes = big.size();
    const auto response = client.SendAsync(request);
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.BodyFile, target);
    EXPECT_EQ(response.BodyLength, big.size());
    // With ResponseFile set the content goes to disk and Body stays empty; BodyLength still gives
    // the size.
    EXPECT_TRUE(response.Body.empty());
    EXPECT_EQ(TestKit::ReadFile(target), big);
    // The target being the only entry shows that no temporary file is left beside it.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::filesystem::path>{"reply.xml"});
    // A reply may hold patient data: only its owner reads it, whatever the umask.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Removes the good copy first; otherwise the empty directory expected after the failure could
    // not be told from a leftover.
    std::filesystem::remove(target);
    request.MaxResponseBytes = big.size() - 1;
    EXPECT_EQ(Failure([&] { client.SendAsync(request); }).Failure(), HttpFailure::ResponseTooLarge);
    EXPECT_TRUE(FilesIn(dir.Path()).empty()) << "a failed transfer leaves no file";

    // The same limit holds when the reply is collected in memory.
    request.ResponseFile.reset();
    EXPECT_EQ(Failure([&] { client.SendAsync(request); }).Failure(), HttpFailure::ResponseTooLarge);

    request.ResponseFile = dir / "no-such-folder" / "reply.xml";
    // Lifts the size limit so that the missing folder is the only thing left to fail. The client
    // does not create the folder but reports LocalFile.
    request.MaxResponseBytes.reset();
    EXPECT_EQ(Failure([&] { client.SendAsync(request); }).Failure(), HttpFailure::LocalFile);
}

TEST_F(HttpClientTest, ChunkedReplyOverTheLimitFailsWhileStreaming) {
    // Without a Content-Length the limit can only be checked as the bytes arrive.
    const std::string big(200000, 'y');
    httplib::Server raw;
    raw.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        // httplib calls the provider again and again with the number of bytes written so far,
        // until done is called. The 200000 bytes go out as twelve chunks of 16384 and a last one
        // of 3392.
        res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            if (offset < big.size()) {
                sink.write(big.data() + offset, std::min<size_t>(16384, big.size() - offset));
            } else {
                sink.done();
            }
            return true;
        });
    });
    // Binding before the thread starts makes the port known here. The loop below waits until the
    // server is running, so neither the requests nor stop can come too early.
    const int port = raw.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { raw.listen_after_bind(); });
    while (!raw.is_running()) {
        std::this_thread::yield();
    }
    HttpClient client("http://127.0.0.1:" + std::to_string(port));
    HttpRequestMessage request{HttpMethod::Get, "chunked"};
    request.ResponseFile = dir / "blob.bin";
    EXPECT_EQ(client.SendAsync(request).BodyLength, big.size());
    std::filesystem::remove(dir / "blob.bin");
    // Six chunks make 98304 bytes and the seventh brings 114688, so the limit is crossed in the
    // middle of the transfer. The partial file must be gone afterwards.
    request.MaxResponseBytes = 100000;
    EXPECT_EQ(Failure([&] { client.SendAsync(request); }).Failure(), HttpFailure::ResponseTooLarge);
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
    raw.stop();
    listener.join();
}

TEST_F(HttpClientTest, BodyFromAFileIsSentWithTheBlobHeaders) {
    server.On("PUT", "/container/{name}", ScriptedReply::WithStatus(201));
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // Runs through the byte values 0 to 250, zero bytes and line breaks included, so a body
    // treated as text would not arrive unchanged.
    for (int i = 0; i < 70000; ++i) {
        png += static_cast<char>(i % 251);
    }
    const auto file = dir.WriteFile("image.png", png);
    HttpClient client;
    HttpRequestMessage request{HttpMethod::Put, server.BaseUrl() + "/container/image.png?sv=2020-10-02&sig=abc"};
    request.BodyFile = file;
    request.Headers = {{"Filename", "image.png"}, {"x-ms-version", "2020-10-02"}, {"sv", "2020-10-02"},
                       {"x-ms-blob-type", "BlockBlob"}, {"Content-Type", "image/png"}};
    EXPECT_EQ(client.SendAsync(request).StatusCode, 201);

    const auto sent = server.Requests().at(0);
    EXPECT_EQ(sent.Method, "PUT");
    EXPECT_EQ(sent.Body, png);
    // The length is that of the file, 8 + 70000 = 70008 bytes.
    EXPECT_EQ(sent.Header("Content-Length"), std::to_string(png.size()));
    EXPECT_EQ(sent.Header("x-ms-blob-type"), "BlockBlob");
    EXPECT_EQ(sent.Header("Content-Type"), "image/png");
    EXPECT_EQ(sent.QueryValue("sig"), "abc");

    request.BodyFile = dir / "gone.png";
    EXPECT_EQ(Failure([&] { client.SendAsync(request); }).Failure(), HttpFailure::LocalFile);
    EXPECT_EQ(server.RequestCount(), 1u) << "nothing is sent without the file";
}

TEST_F(HttpClientTest, RedirectsAreFollowedToTheFinalReply) {
    server.On("GET", "/old", [](const RecordedRequest&) {
        auto reply = ScriptedReply::WithStatus(302);
        // The Location is only a path and has to be resolved against the address that sent the
        // redirect.
        reply.Headers = {{"Location", "/new"}};
        return reply;
    });
    server.On("GET", "/new", ScriptedReply::Text("here"));
    HttpClient client(server.BaseUrl());
    const auto response = client.GetAsync("old");
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Body, "here");
    EXPECT_EQ(response.RequestUri, server.BaseUrl() + "/new");
    EXPECT_FALSE(response.Header("Location")) << "only the final reply's headers";
}

// A redirect to another origin (here another port on loopback) gets the request without
// its credentials, the client's own included; one that stays on the origin keeps them, and
// a chain that went elsewhere once does not bring them back. Bodies follow as browsers do.
TEST_F(HttpClientTest, CredentialsStayWithTheirOriginAcrossRedirects) {
    ScriptedHttpServer elsewhere;
    elsewhere.Start();
    // Makes a handler that redirects to a fixed place. Location and status are captured by value
    // because the handler outlives this call.
    const auto to = [](std::string location, int status) {
        return [location, status](const RecordedRequest&) {
            auto reply = ScriptedReply::WithStatus(status);
            reply.Headers = {{"Location", location}};
            return reply;
        };
    };
    server.On("*", "/away", to(elsewhere.BaseUrl() + "/landed", 302));
    server.On("*", "/away-keeping-the-body", to(elsewhere.BaseUrl() + "/landed", 307));
    server.On("*", "/see-other", to(elsewhere.BaseUrl() + "/landed", 303));
    server.On("*", "/near", to("/home", 307));
    server.On("*", "/home", ScriptedReply::Text("home"));
    elsewhere.On("*", "/landed", ScriptedReply::Text("elsewhere"));
    elsewhere.On("*", "/back", to(server.BaseUrl() + "/home", 302));
    // Two hops: first to the other server, then back to /home on this one. The request ends on its
    // original origin but must arrive without credentials.
    server.On("*", "/round-trip", to(elsewhere.BaseUrl() + "/back", 302));

    HttpClientOptions options;
    // Names a custom header to be treated as a credential. Authorization and Cookie are not listed
    // here, yet the cases below expect them to be withheld as well.
    options.CredentialHeaders = {"X-ZUMO-AUTH"};
    HttpClient client(std::nullopt, options);
    client.SetDefaultHeader("Authorization", "Bearer default-secret");
    struct Case {
        const char* what;
        HttpMethod method;
        std::string path;
        ScriptedHttpServer* landsOn;
        std::string landingPath;
        bool credentials;
        std::string method_seen;
        std::string body_seen;
    };
    const std::vector<Case> cases = {
        {"GET to another port", HttpMethod::Get, "/away", &elsewhere, "/landed", false, "GET", ""},
        {"307 POST to another port", HttpMethod::Post, "/away-keeping-the-body", &elsewhere, "/landed", false, "POST",
         "{\"a\":1}"},
        {"302 POST becomes GET", HttpMethod::Post, "/away", &elsewhere, "/landed", false, "GET", ""},
        {"303 PUT becomes GET", HttpMethod::Put, "/see-other", &elsewhere, "/landed", false, "GET", ""},
        {"307 on the same origin", HttpMethod::Patch, "/near", &server, "/home", true, "PATCH", "{\"a\":1}"},
        {"there and back", HttpMethod::Get, "/round-trip", &server, "/home", false, "GET", ""},
    };
    for (const auto& c : cases) {
        server.ClearRequests();
        elsewhere.ClearRequests();
        auto request = c.method == HttpMethod::Get ? HttpRequestMessage{c.method, server.BaseUrl() + c.path}
                                                   : HttpRequestMessage::Json(c.method, server.BaseUrl() + c.path, "{\"a\":1}");
        request.Headers = {{"X-ZUMO-AUTH", "session-secret"}, {"Cookie", "s=cookie-secret"}, {"X-Trace", "kept"}};
        const auto response = client.SendAsync(request);
        EXPECT_EQ(response.StatusCode, 200) << c.what;
        // The lookup uses the method expected on arrival, so it also proves whether the redirect
        // changed it: a POST answered with 302 is found as GET, one answered with 307 still as
        // POST.
        const auto landed = c.landsOn->RequestsTo(c.method_seen, c.landingPath);
        ASSERT_EQ(landed.size(), 1u) << c.what;
        const auto& sent = landed[0];
        // An ordinary header follows across origins; only credentials are held back.
        EXPECT_EQ(sent.Header("X-Trace"), "kept") << c.what;
        EXPECT_EQ(sent.Body, c.body_seen) << c.what;
        for (const auto& [name, secret] : std::vector<std::pair<std::string, std::string>>{
                 {"X-ZUMO-AUTH", "session-secret"}, {"Cookie", "s=cookie-secret"}, {"Authorization", "Bearer default-secret"}}) {
            if (c.credentials) {
                EXPECT_EQ(sent.Header(name), secret) << c.what << ": " << name;
            } else {
                EXPECT_FALSE(sent.Header(name)) << c.what << ": " << name;
            }
        }
        // The first request, on its own origin, always had them.
        const auto first = server.RequestsTo(HttpMethodName(c.method), c.path);
        ASSERT_EQ(first.size(), 1u) << c.what;
        EXPECT_EQ(first[0].Header("X-ZUMO-AUTH"), "session-secret") << c.what;
    }
}

TEST_F(HttpClientTest, SendAndForgetDeliversInTheBackgroundAndClosingCancelsWhatIsLeft) {
    server.On("POST", "/hook", ScriptedReply::Text("ok"));
    server.On("POST", "/stuck", ScriptedReply::Text("late").After(10min));
    {
        HttpClient client;
        for (int i = 0; i < 3; ++i) {
            client.SendAndForget(HttpRequestMessage::Json(HttpMethod::Post, server.BaseUrl() + "/hook",
                                                          R"({"text":")" + std::to_string(i) + R"("})"));
        }
        // SendAndForget returns without a result, so the test waits for the posts to arrive before
        // it reads the log.
        ASSERT_TRUE(server.WaitForRequests(3));
        const auto posts = server.RequestsTo("POST", "/hook");
        ASSERT_EQ(posts.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(posts[i].JsonBody()["text"], std::to_string(i)) << "sent in order";
        }

        client.SendAndForget({HttpMethod::Post, server.BaseUrl() + "/stuck"});
        client.SendAndForget({HttpMethod::Post, server.BaseUrl() + "/hook"});
        // The fourth request is the stuck one. Waiting for it ensures that closing finds one post
        // in progress and another still queued behind it.
        ASSERT_TRUE(server.WaitForRequests(4));
    } // would wait ten minutes if closing did not cancel the stuck post
    EXPECT_EQ(server.RequestsTo("POST", "/hook").size(), 3u) << "the queued post was dropped";
}

// A self-signed certificate: the client must refuse it, there being no switch to trust it.
void WriteSelfSignedCertificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    X509* x509 = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    // Valid from now for 3600 seconds, so an expired date is not the reason for refusal.
    X509_gmtime_adj(X509_getm_notBefore(x509), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Using the subject as issuer makes the certificate self-signed. The name belongs to the
    // certificate and is not freed separately.
    X509_set_issuer_name(x509, name);
    // The signature covers the fields set above, so signing has to come last.
    X509_sign(x509, pkey, EVP_sha256());
    FILE* c = fopen(cert.c_str(), "wb");
    PEM_write_X509(c, x509);
    fclose(c);
    FILE* k = fopen(key.c_str(), "wb");
    // No cipher and no passphrase are given: the key is written unencrypted, so the server can
    // load it without a prompt.
    PEM_write_PrivateKey(k, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(k);
    X509_free(x509);
    EVP_PKEY_free(pkey);
}

TEST_F(HttpClientTest, UntrustedCertificateFailsTheRequest) {
    WriteSelfSignedCertificate(dir / "cert.pem", dir / "key.pem");
    httplib::SSLServer tls((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
    // Checked before the listener thread exists, because a fatal assertion returns at once and
    // would leave a running thread unjoined.
    ASSERT_TRUE(tls.is_valid());
    std::atomic<int> served{0};
    tls.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        ++served;
        res.set_content("secret", "text/plain");
    });
    const int port = tls.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { tls.listen_after_bind(); });
    while (!tls.is_running()) {
        std::this_thread::yield();
    }
    HttpClient client("https://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(Failure([&] { client.GetAsync("/"); }).Failure(), HttpFailure::Tls);
    // The handshake fails before a request is sent, so the handler never runs. The counter is
    // atomic because the handler would run on a server thread.
    EXPECT_EQ(served, 0);
    tls.stop();
    listener.join();
}

TEST(HttpClientRedact, CutsCredentialsQueryAndFragment) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"https://acct.blob.test/c/img.png?sv=2020-10-02&sig=abc", "https://acct.blob.test/c/img.png"},
        {"https://user:pw@host.test/path#frag", "https://host.test/path"},
        {"http://host.test", "http://host.test"},
        {"Patient/search?q=doe", "Patient/search"},
    };
    // User info, query and fragment are dropped, while scheme, host and path stay as written. A
    // host without a path gains no slash, and relative URIs are accepted too.
    for (const auto& c : cases) {
        EXPECT_EQ(HttpClient::RedactUri(c.in), c.out);
    }
}

} // namespace
