#include "platform/net/NetworkInformation.h"

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <ifaddrs.h>
#include <net/if.h>

namespace Platform::Net {

namespace {
std::atomic<int> gOverride{-1};

std::set<std::string> InterfacesUp() {
    std::set<std::string> up;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return up;
    }
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (i->ifa_name && (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING) &&
            !(i->ifa_flags & IFF_LOOPBACK)) {
            up.insert(i->ifa_name);
        }
    }
    freeifaddrs(list);
    return up;
}

// /proc/net/route: Iface Destination Gateway Flags ...; a default route has destination 0.
bool HasIpv4DefaultRouteVia(const std::set<std::string>& up) {
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags;
        if (fields >> iface >> dest >> gateway >> flags && dest == "00000000" && up.count(iface)) {
            return true;
        }
    }
    return false;
}

// /proc/net/ipv6_route: dest destlen src srclen nexthop metric refcnt use flags iface
bool HasIpv6DefaultRouteVia(const std::set<std::string>& up) {
    std::ifstream in("/proc/net/ipv6_route");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string dest, destLen, src, srcLen, nextHop, metric, refCnt, use, flags, iface;
        if (fields >> dest >> destLen >> src >> srcLen >> nextHop >> metric >> refCnt >> use >> flags >>
                iface &&
            dest == std::string(32, '0') && destLen == "00" && up.count(iface)) {
            return true;
        }
    }
    return false;
}
} // namespace

NetworkConnectivityLevel NetworkInformation::GetInternetConnectivityLevel() {
    const int forced = gOverride.load();
    if (forced >= 0) {
        return static_cast<NetworkConnectivityLevel>(forced);
    }
    const auto up = InterfacesUp();
    if (up.empty()) {
        return NetworkConnectivityLevel::None;
    }
    if (HasIpv4DefaultRouteVia(up) || HasIpv6DefaultRouteVia(up)) {
        return NetworkConnectivityLevel::InternetAccess;
    }
    return NetworkConnectivityLevel::LocalAccess;
}

void NetworkInformation::SetConnectivityOverride(std::optional<NetworkConnectivityLevel> level) {
    gOverride.store(level ? static_cast<int>(*level) : -1);
}

} // namespace Platform::Net
