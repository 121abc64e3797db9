#pragma once

#include <stdexcept>
#include <string>

namespace TalWinRT {

// A SOAP exchange that went wrong above the transport: a reply that is not the expected
// message, or an HTTP status without a SOAP fault. Transport failures (refused, time-out,
// reply too large) stay Platform::Net::HttpRequestException.
class CommunicationException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace TalWinRT
