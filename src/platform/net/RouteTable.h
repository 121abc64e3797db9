#pragma once

#include <istream>
#include <string>
#include <vector>

namespace Platform::Net {

// The kernel's routing tables as far as connectivity and the host's addresses need them.
class RouteTable {
public:
    // Interfaces that carry a usable default route: the IPv4 ones first, then the IPv6
    // ones, each in table order, no name twice. The streams hold /proc/net/route and
    // /proc/net/ipv6_route.
    static std::vector<std::string> DefaultRouteInterfaces(std::istream& ipv4Routes, std::istream& ipv6Routes);
    static std::vector<std::string> DefaultRouteInterfaces();
};

} // namespace Platform::Net
