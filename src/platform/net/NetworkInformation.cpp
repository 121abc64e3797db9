#include "platform/net/NetworkInformation.h"

#include "platform/net/RouteTable.h"

#include <atomic>
#include <set>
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
    for (const auto& name : RouteTable::DefaultRouteInterfaces()) {
        if (up.count(name)) {
            return NetworkConnectivityLevel::InternetAccess;
        }
    }
    return NetworkConnectivityLevel::LocalAccess;
}

void NetworkInformation::SetConnectivityOverride(std::optional<NetworkConnectivityLevel> level) {
    gOverride.store(level ? static_cast<int>(*level) : -1);
}

} // namespace Platform::Net
