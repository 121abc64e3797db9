/*
 * Derives a connectivity level by matching the interfaces that are up against those that carry a
 * default route, and keeps the answer briefly in process-wide state. An override, when set, is
 * consulted first and bypasses both the cache and the system. The connection cost comes from its
 * own override alone, guarded by a separate mutex.
 */
#include "platform/net/NetworkInformation.h"

#include "platform/net/RouteTable.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <ifaddrs.h>
#include <net/if.h>

namespace Platform::Net {

namespace {
// -1 means no override; it cannot clash with a level, since those start at 0.
std::atomic<int> gOverride{-1};

// A failed query gives an empty set, which the caller reports as None. The list holds an entry per
// address, so an interface can occur repeatedly; the set folds those into one.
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

namespace {
NetworkConnectivityLevel ReadConnectivityLevel() {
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

// Every support-log line asks for the connectivity, and the DICOM listener writes several
// lines per received instance; reading the interfaces and routes costs two netlink round
// trips, so an answer is reused for a second.
constexpr auto kReuseFor = std::chrono::seconds(1);
// Guards the two variables below, which must change together: gCached means nothing until
// gCachedAt is set.
std::mutex gCacheMutex;
std::optional<std::chrono::steady_clock::time_point> gCachedAt;
NetworkConnectivityLevel gCached = NetworkConnectivityLevel::None;
} // namespace

NetworkConnectivityLevel NetworkInformation::GetInternetConnectivityLevel() {
    const int forced = gOverride.load();
    if (forced >= 0) {
        return static_cast<NetworkConnectivityLevel>(forced);
    }
    // Taken before the system is read, so the age of an answer includes the time spent reading it.
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(gCacheMutex);
        if (gCachedAt && now - *gCachedAt < kReuseFor) {
            return gCached;
        }
    }
    // Read without the lock, so a slow read does not block other callers; several that find the
    // cache stale may each read.
    const auto level = ReadConnectivityLevel();
    std::lock_guard lock(gCacheMutex);
    gCached = level;
    gCachedAt = now;
    return level;
}

void NetworkInformation::SetConnectivityOverride(std::optional<NetworkConnectivityLevel> level) {
    // The cache is left alone, so clearing the override may bring back an answer cached up to a
    // second ago.
    gOverride.store(level ? static_cast<int>(*level) : -1);
}

namespace {
std::mutex gCostMutex;
std::optional<ConnectionCost> gCostOverride;
} // namespace

ConnectionCost NetworkInformation::GetConnectionCost() {
    std::lock_guard lock(gCostMutex);
    return gCostOverride.value_or(ConnectionCost{});
}

void NetworkInformation::SetConnectionCostOverride(std::optional<ConnectionCost> cost) {
    std::lock_guard lock(gCostMutex);
    gCostOverride = cost;
}

} // namespace Platform::Net
