#pragma once

#include <optional>

namespace Platform::Net {

// The platform's connectivity scale.
enum class NetworkConnectivityLevel { None = 0, LocalAccess = 1, ConstrainedInternetAccess = 2, InternetAccess = 3 };

// What the connection costs. Linux knows no metered connections: every flag is false
// unless a test sets them.
struct ConnectionCost {
    bool ApproachingDataLimit = false;
    bool BackgroundDataUsageRestricted = false;
    bool OverDataLimit = false;
};

class NetworkInformation {
public:
    // InternetAccess when a default route (IPv4 or IPv6) leaves through an interface that
    // is up; LocalAccess when only non-loopback interfaces are up without a default route;
    // None otherwise. Read at most once a second (the support log asks for every line).
    // Tests may fix the answer with SetConnectivityOverride.
    static NetworkConnectivityLevel GetInternetConnectivityLevel();
    static void SetConnectivityOverride(std::optional<NetworkConnectivityLevel> level);
    static ConnectionCost GetConnectionCost();
    static void SetConnectionCostOverride(std::optional<ConnectionCost> cost);
};

} // namespace Platform::Net
