/*
 * Reports the host's name, its interface addresses and the interface that carries the default
 * route, read from the system through gethostname, getifaddrs and RouteTable. Each public getter
 * first asks Override() for an installed snapshot and turns to the system only when there is none.
 * The snapshot is the one piece of shared state and is guarded by gLock; system answers are not
 * cached, so two calls in a row can differ.
 */
#include "platform/net/HostInformation.h"

#include "platform/net/RouteTable.h"

#include <algorithm>
#include <mutex>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace Platform::Net {

namespace {

std::mutex gLock;
std::optional<HostSnapshot> gOverride;

// Returns a copy, so the lock is released before the caller uses the snapshot and SetOverride can
// replace it meanwhile.
std::optional<HostSnapshot> Override() {
    std::lock_guard guard(gLock);
    return gOverride;
}

std::optional<std::string> SystemHostName() {
    // Zero-filled and passed one byte short, so the name stays terminated even when gethostname
    // cuts it off.
    char name[256] = {0};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return std::nullopt;
    }
    return std::string(name);
}

std::vector<HostAddress> SystemAddresses() {
    std::vector<HostAddress> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface can be listed without an address, so ifa_addr has to be tested before its
        // family is read.
        if (!i->ifa_addr || !i->ifa_name || !(i->ifa_flags & IFF_UP)) {
            continue;
        }
        HostAddress a;
        a.InterfaceName = i->ifa_name;
        char text[INET6_ADDRSTRLEN] = {0};
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
                continue;
            }
            const std::uint32_t host = ntohl(in->sin_addr.s_addr);
            a.Family = HostAddressFamily::IPv4;
            a.IsLoopback = (host >> 24) == 127;
            a.IsLinkLocal = (host >> 16) == 0xA9FE; // 169.254/16
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) {
                continue;
            }
            a.Family = HostAddressFamily::IPv6;
            a.IsLoopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
            a.IsLinkLocal = IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr);
            a.ScopeId = in6->sin6_scope_id;
        } else {
            continue;
        }
        // The interface flag also marks addresses outside 127/8 and ::1 that sit on a loopback
        // interface.
        a.IsLoopback = a.IsLoopback || (i->ifa_flags & IFF_LOOPBACK);
        a.Address = text;
        addresses.push_back(std::move(a));
    }
    freeifaddrs(list);
    return addresses;
}

// Takes the first default-route interface that also has a non-loopback address in the given list;
// a route whose interface is down or has no address is passed over.
std::optional<std::string> SystemInternetInterface(const std::vector<HostAddress>& addresses) {
    for (const auto& name : RouteTable::DefaultRouteInterfaces()) {
        const bool up = std::any_of(addresses.begin(), addresses.end(),
                                    [&](const HostAddress& a) { return a.InterfaceName == name && !a.IsLoopback; });
        if (up) {
            return name;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> HostInformation::GetHostName() {
    if (auto fixed = Override()) {
        return fixed->HostName;
    }
    return SystemHostName();
}

std::vector<HostAddress> HostInformation::GetAddresses() {
    if (auto fixed = Override()) {
        return fixed->Addresses;
    }
    return SystemAddresses();
}

std::optional<std::string> HostInformation::GetInternetInterfaceName() { return Current().InternetInterface; }

std::vector<HostAddress> HostInformation::GetInternetAddresses() {
    // One snapshot supplies both the interface name and the addresses, so the two belong to the
    // same reading.
    const HostSnapshot now = Current();
    std::vector<HostAddress> on;
    if (now.InternetInterface) {
        std::copy_if(now.Addresses.begin(), now.Addresses.end(), std::back_inserter(on),
                     [&](const HostAddress& a) { return a.InterfaceName == *now.InternetInterface; });
    }
    return on;
}

HostSnapshot HostInformation::Current() {
    if (auto fixed = Override()) {
        return *fixed;
    }
    HostSnapshot now;
    now.HostName = SystemHostName();
    now.Addresses = SystemAddresses();
    now.InternetInterface = SystemInternetInterface(now.Addresses);
    return now;
}

void HostInformation::SetOverride(std::optional<HostSnapshot> snapshot) {
    std::lock_guard guard(gLock);
    gOverride = std::move(snapshot);
}

} // namespace Platform::Net
