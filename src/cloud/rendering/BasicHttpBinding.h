#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace TalWinRT {

// How a SOAP 1.1 client reaches its service over HTTP: UTF-8 text messages, buffered,
// request and reply each sent whole.
struct BasicHttpBinding {
    enum class SecurityMode {
        None,       // plain HTTP; only for a service on this machine
        Transport,  // HTTPS, with the certificate checks of the HTTP layer
    };

    std::string Name = "BasicHttpBinding";
    SecurityMode Security = SecurityMode::Transport;
    // A reply body larger than this fails the call.
    std::uint64_t MaxReceivedMessageSize = 2147483647;
    std::uint64_t MaxBufferSize = 2147483647;
    // A client object makes one call, so there is never a cookie to send back; kept for
    // callers that read the binding.
    bool AllowCookies = true;
    // Connecting (TCP and TLS).
    std::chrono::milliseconds OpenTimeout = std::chrono::minutes(1);
    std::chrono::milliseconds CloseTimeout = std::chrono::minutes(1);
    // The whole exchange of one call, request and reply; a call fails once it passes.
    std::chrono::milliseconds SendTimeout = std::chrono::minutes(1);
    std::chrono::milliseconds ReceiveTimeout = std::chrono::minutes(10);
};

} // namespace TalWinRT
