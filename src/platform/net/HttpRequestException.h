#pragma once

#include <stdexcept>
#include <string>

namespace Platform::Net {

// What went wrong below HTTP: the request got no complete reply.
enum class HttpFailure {
    InvalidUri,        // malformed, or a scheme other than http and https
    InvalidHeader,     // a header name or value that would break the request's framing
    NameResolution,    // the host name could not be resolved
    ConnectionFailed,  // refused or unreachable
    ConnectionClosed,  // reset or closed by the peer before the reply was complete
    Timeout,           // connect, idle or total time-out
    Tls,               // handshake failed or the certificate did not check out
    ResponseTooLarge,  // the reply body passed MaxResponseBytes
    LocalFile,         // the body file could not be read or the reply file not written
    Cancelled,         // the client went away while the request ran in the background
    Other,
};

// A transport failure. HTTP error statuses are not reported this way; they arrive as
// replies.
class HttpRequestException : public std::runtime_error {
public:
    HttpRequestException(HttpFailure failure, const std::string& message, int curlCode = 0);

    HttpFailure Failure() const { return mFailure; }
    bool IsTimeout() const { return mFailure == HttpFailure::Timeout; }
    int CurlCode() const { return mCurlCode; }

private:
    HttpFailure mFailure;
    int mCurlCode;
};

} // namespace Platform::Net
