/*
 * Finds the interfaces with a default route by parsing the text of the kernel's IPv4 and IPv6
 * routing tables. The overload without arguments opens the real tables and hands them to the
 * stream version, which does all the parsing and can be fed any text.
 */
#include "platform/net/RouteTable.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace Platform::Net {

namespace {
constexpr unsigned long kRouteUp = 0x0001;     // RTF_UP
constexpr unsigned long kRouteReject = 0x0200; // RTF_REJECT: the "unreachable" default of IPv6

// Flags are hexadecimal text: "0003" has the up bit and lacks the reject bit, so it passes. Text
// that is no number, or too large for one, makes stoul throw and counts as unusable.
bool Usable(const std::string& hexFlags) {
    try {
        const unsigned long flags = std::stoul(hexFlags, nullptr, 16);
        return (flags & kRouteUp) && !(flags & kRouteReject);
    } catch (...) {
        return false;
    }
}

// A linear search keeps the order of first appearance, which a set would lose.
void Add(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
    }
}
} // namespace

std::vector<std::string> RouteTable::DefaultRouteInterfaces(std::istream& ipv4Routes, std::istream& ipv6Routes) {
    std::vector<std::string> names;
    std::string line;
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the first line is a header.
    std::getline(ipv4Routes, line);
    while (std::getline(ipv4Routes, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refCnt, use, metric, mask;
        if (fields >> iface >> destination >> gateway >> flags >> refCnt >> use >> metric >> mask &&
            destination == "00000000" && mask == "00000000" && Usable(flags)) {
            Add(names, iface);
        }
    }
    // dest destlen src srclen nexthop metric refcnt use flags iface; no header.
    while (std::getline(ipv6Routes, line)) {
        // Here the prefix length, in hexadecimal, takes the place of the mask, and the interface
        // name comes last.
        std::istringstream fields(line);
        std::string dest, destLen, src, srcLen, nextHop, metric, refCnt, use, flags, iface;
        if (fields >> dest >> destLen >> src >> srcLen >> nextHop >> metric >> refCnt >> use >> flags >> iface &&
            dest == std::string(32, '0') && destLen == "00" && Usable(flags) && iface != "lo") {
            Add(names, iface);
        }
    }
    return names;
}

// A table that cannot be opened yields no lines and so adds no interfaces; the other one still
// counts.
std::vector<std::string> RouteTable::DefaultRouteInterfaces() {
    std::ifstream v4("/proc/net/route");
    std::ifstream v6("/proc/net/ipv6_route");
    return DefaultRouteInterfaces(v4, v6);
}

} // namespace Platform::Net
