#pragma once

#include <string>
#include <utility>

namespace TalWinRT {

// Where a SOAP client sends its messages: an absolute http or https address.
struct EndpointAddress {
    EndpointAddress() = default;
    explicit EndpointAddress(std::string uri) : Uri(std::move(uri)) {}
    std::string Uri;
};

} // namespace TalWinRT
