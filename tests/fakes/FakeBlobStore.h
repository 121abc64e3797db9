#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TestKit {

// One request as the blob store read it off the wire.
struct BlobRequest {
    std::string Method;
    std::string Path;  // as sent, without the query
    std::string Query; // as sent, without "?"
    // In the order of the wire, names as sent.
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;          // what arrived of the body
    bool BodyComplete = false; // the whole declared body arrived
    int Status = 0;            // what was answered; 0 when nothing was

    std::optional<std::string> Header(const std::string& name) const;
    // The names of the headers, in wire order, that are among the given ones.
    std::vector<std::string> HeaderOrder(const std::vector<std::string>& among) const;
};

// What the store does with a request instead of its normal answer.
enum class BlobFaultKind {
    Status500,     // the whole body is read, then 500 is answered
    DropMidBody,   // PUT: the connection is closed after half of the body; GET: after half of the blob
    DropAfterBody, // the whole body is read, then the connection is closed without a reply
    NoAnswer,      // the whole body is read, then nothing is answered until ReleaseHeld or Stop
};

struct BlobFault {
    BlobFaultKind Kind = BlobFaultKind::Status500;
    std::string Method = "PUT";   // "*" for any
    std::string BlobContains;     // empty: any blob
    int Times = 1;                // -1: every matching request until cleared
};

// A fake of a blob storage account on raw loopback sockets (so that it sees the headers in
// the order of the wire, which an HTTP library does not keep, and can cut a body short).
// Blobs live in memory under their path ("/<container>/<name>"). Requests carry a
// pre-signed query: "sv", "se", "sp" (permissions, "cw" to write, "r" to read) and "sig",
// a digest of the account key with those values and the path. A missing or wrong
// signature, or one without the permission, is answered 403 and stores nothing.
//
// A PUT must carry "x-ms-blob-type: BlockBlob" and "x-ms-version", else 400. Every PUT
// is also checked against the expected upload headers: "Filename" (the last segment of
// the blob name is not required to match), "x-ms-version" = "2020-10-02", "x-ms-blob-type"
// = "BlockBlob", "sv" = "2020-10-02", in this order, and a "Content-Type", when sent,
// after them; a request that breaks this is answered 400 with "HeaderOrderViolation" (turn
// it off with CheckUploadHeaderOrder(false) for clients that send other headers).
// A stored PUT answers 201 Created. A GET answers the blob with 200, or 404. Every answer
// closes its connection.
class FakeBlobStore {
public:
    FakeBlobStore();
    ~FakeBlobStore();
    FakeBlobStore(const FakeBlobStore&) = delete;
    FakeBlobStore& operator=(const FakeBlobStore&) = delete;

    void Stop();

    int Port() const;
    // "http://127.0.0.1:<port>"
    std::string BaseUrl() const;

    // Pre-signed URLs for a blob path such as "/images/<id>.jpg".
    std::string UploadUrl(const std::string& blobPath) const;
    std::string ReadUrl(const std::string& blobPath) const;
    // The same URL with a signature that the store refuses.
    std::string BadlySignedUrl(const std::string& blobPath) const;

    void CheckUploadHeaderOrder(bool on);
    void AddFault(BlobFault fault);
    void ClearFaults();
    // Closes, without a reply, every connection held by a NoAnswer fault.
    void ReleaseHeld();
    // Number of requests held by a NoAnswer fault right now.
    std::size_t HeldCount() const;

    void PutBlob(const std::string& blobPath, std::string bytes);
    std::optional<std::string> Blob(const std::string& blobPath) const;
    std::vector<std::string> BlobPaths() const;

    std::vector<BlobRequest> Requests() const;
    std::size_t RequestCount() const;
    void ClearRequests();
    // True once at least count requests have ended (answered, dropped or held).
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // True once at least count requests are held by a NoAnswer fault.
    bool WaitForHeld(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    static constexpr const char* kVersion = "2020-10-02";

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace TestKit
