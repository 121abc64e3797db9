/*
 * Checks the fake blob store over real HTTP. A test makes a store, asks it for signed URLs, sends
 * requests to them with HttpClient and then compares the stored blobs and the recorded requests
 * with what was sent. Uploads start from one shared header list, because the store judges the
 * order of the headers as well as their presence. Faults are queued on the store before the
 * request that is to meet them.
 */
#include "fakes/FakeBlobStore.h"

#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using Platform::Net::HttpClient;
using Platform::Net::HttpHeaders;
using Platform::Net::HttpMethod;
using Platform::Net::HttpRequestException;
using Platform::Net::HttpRequestMessage;
using TestKit::BlobFault;
using TestKit::BlobFaultKind;
using TestKit::FakeBlobStore;

namespace {

// The store accepts this order. The tests below swap, prepend and leave out entries by index, so a
// change here must be carried over to them.
const HttpHeaders kUploadHeaders = {{"Filename", "a.jpg"},
                                    {"x-ms-version", "2020-10-02"},
                                    {"x-ms-blob-type", "BlockBlob"},
                                    {"sv", "2020-10-02"}};

HttpRequestMessage Put(const std::string& url, HttpHeaders headers, std::string body) {
    HttpRequestMessage request(HttpMethod::Put, url);
    request.Headers = std::move(headers);
    request.Body = std::move(body);
    return request;
}

TEST(FakeBlobStoreTest, StoresUnderASignedUrlAndServesItBackToAReadUrl) {
    FakeBlobStore store;
    HttpClient client;
    const std::string body(300000, 'x'); // large enough for curl's "Expect: 100-continue"
    auto put = client.SendAsync(Put(store.UploadUrl("/images/a.jpg"), kUploadHeaders, body));
    EXPECT_EQ(put.StatusCode, 201);
    EXPECT_EQ(store.Blob("/images/a.jpg"), body);

    auto png = kUploadHeaders;
    // A Content-Type after the four headers is accepted; the next test shows that one ahead of
    // them gets 400.
    png.emplace_back("Content-Type", "image/png");
    EXPECT_EQ(client.SendAsync(Put(store.UploadUrl("/images/a.png"), png, "png")).StatusCode, 201);

    auto get = client.GetAsync(store.ReadUrl("/images/a.jpg"));
    EXPECT_EQ(get.StatusCode, 200);
    EXPECT_EQ(get.Body, body);
    EXPECT_EQ(client.GetAsync(store.ReadUrl("/images/none.jpg")).StatusCode, 404);

    // Two uploads and two reads, the one answered with 404 included.
    const auto requests = store.Requests();
    ASSERT_EQ(requests.size(), 4u);
    // The names are passed in another order than the expected one, so the result has to come from
    // the request and not from the argument.
    EXPECT_EQ(requests[0].HeaderOrder({"sv", "Filename", "x-ms-blob-type", "x-ms-version"}),
              (std::vector<std::string>{"Filename", "x-ms-version", "x-ms-blob-type", "sv"}));
    EXPECT_TRUE(requests[0].BodyComplete);
}

TEST(FakeBlobStoreTest, RefusesBadSignaturesMissingPermissionsAndHeadersOutOfOrder) {
    FakeBlobStore store;
    HttpClient client;
    HttpHeaders swapped = {kUploadHeaders[1], kUploadHeaders[0], kUploadHeaders[2], kUploadHeaders[3]};
    HttpHeaders typeFirst = kUploadHeaders;
    typeFirst.insert(typeFirst.begin(), {"Content-Type", "image/png"});
    HttpHeaders noBlobType = {kUploadHeaders[0], kUploadHeaders[1], kUploadHeaders[3]};
    // 403 stands for a URL that does not permit the request, 400 for an upload with a good URL but
    // wrong headers. "signature of another blob" takes the URL signed for b.jpg and writes a.jpg
    // over the name, leaving the rest as it was.
    struct Case {
        const char* name;
        HttpRequestMessage request;
        int status;
    } cases[] = {
        {"bad signature", Put(store.BadlySignedUrl("/images/a.jpg"), kUploadHeaders, "x"), 403},
        {"no query", Put(store.BaseUrl() + "/images/a.jpg", kUploadHeaders, "x"), 403},
        {"read url for a write", Put(store.ReadUrl("/images/a.jpg"), kUploadHeaders, "x"), 403},
        {"signature of another blob", Put(store.UploadUrl("/images/b.jpg").replace(
                                              store.UploadUrl("/images/b.jpg").find("b.jpg"), 5, "a.jpg"),
                                          kUploadHeaders, "x"),
         403},
        {"write url for a read", HttpRequestMessage(HttpMethod::Get, store.UploadUrl("/images/a.jpg")), 403},
        {"headers swapped", Put(store.UploadUrl("/images/a.jpg"), swapped, "x"), 400},
        {"content type first", Put(store.UploadUrl("/images/a.jpg"), typeFirst, "x"), 400},
        {"no blob type", Put(store.UploadUrl("/images/a.jpg"), noBlobType, "x"), 400},
    };
    for (auto& c : cases) {
        EXPECT_EQ(client.SendAsync(c.request).StatusCode, c.status) << c.name;
    }
    EXPECT_TRUE(store.BlobPaths().empty());
}

TEST(FakeBlobStoreTest, ScriptedFaultsFailThatManyRequestsAndThenTheStoreAnswersAgain) {
    FakeBlobStore store;
    HttpClient client({}, {.ConnectTimeout = 10s, .IdleTimeout = 30s});
    // Long enough that a connection dropped in mid-body leaves a shorter body on record, which is
    // checked below.
    const std::string body(200000, 'y');
    const auto send = [&] { return client.SendAsync(Put(store.UploadUrl("/images/f.jpg"), kUploadHeaders, body)); };

    store.AddFault({BlobFaultKind::Status500, "PUT", "f.jpg", 1});
    EXPECT_EQ(send().StatusCode, 500);
    for (const auto kind : {BlobFaultKind::DropMidBody, BlobFaultKind::DropAfterBody}) {
        // The count of 1 lets one send use the fault up, so the next round meets its own fault.
        store.AddFault({kind, "PUT", "", 1});
        EXPECT_THROW(send(), HttpRequestException);
    }
    // Even the upload that arrived whole before its connection was dropped must not be stored.
    EXPECT_FALSE(store.Blob("/images/f.jpg"));
    const auto requests = store.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // Index 0 is the request answered with 500, 1 the drop in mid-body, 2 the drop after the body.
    EXPECT_FALSE(requests[1].BodyComplete);
    EXPECT_LT(requests[1].Body.size(), body.size());
    EXPECT_TRUE(requests[2].BodyComplete);

    // No answer: the request hangs until the store lets go of it.
    store.AddFault({BlobFaultKind::NoAnswer, "PUT", "", 1});
    // The send blocks while it is held, hence the thread. Waiting for the held request comes
    // first, since a release before its arrival would have nothing to let go of.
    std::thread held([&] { EXPECT_THROW(send(), HttpRequestException); });
    ASSERT_TRUE(store.WaitForHeld(1));
    store.ReleaseHeld();
    held.join();

    EXPECT_EQ(send().StatusCode, 201);
    EXPECT_EQ(store.Blob("/images/f.jpg"), body);

    store.PutBlob("/images/g.jpg", body);
    store.AddFault({BlobFaultKind::DropMidBody, "GET", "", 1});
    // A download cut off part way must throw, not come back as a short body.
    EXPECT_THROW(client.GetAsync(store.ReadUrl("/images/g.jpg")), HttpRequestException);
}

} // namespace
