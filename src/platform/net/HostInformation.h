#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Net {

enum class HostAddressFamily { IPv4, IPv6 };

// One address of a network interface, in the canonical text form ("192.168.1.20",
// "2001:db8::5", "fe80::1" with its zone in ScopeId rather than in the text).
struct HostAddress {
    std::string InterfaceName;
    HostAddressFamily Family = HostAddressFamily::IPv4;
    std::string Address;
    bool IsLoopback = false;
    bool IsLinkLocal = false;
    std::uint32_t ScopeId = 0;
};

// Everything HostInformation reports, as one value that tests can install.
struct HostSnapshot {
    std::optional<std::string> HostName;
    std::vector<HostAddress> Addresses;
    // The interface that carries the internet connection (the default route), if any.
    std::optional<std::string> InternetInterface;
};

// The workstation's name and addresses, read fresh on every call.
class HostInformation {
public:
    // The host name; none when the system has none.
    static std::optional<std::string> GetHostName();
    // The addresses of every interface that is up, loopback ones included and marked, in
    // the order the system lists them.
    static std::vector<HostAddress> GetAddresses();
    // The interface of the first usable default route, IPv4 before IPv6.
    static std::optional<std::string> GetInternetInterfaceName();
    // The addresses on that interface; empty without an internet connection.
    static std::vector<HostAddress> GetInternetAddresses();

    static HostSnapshot Current();
    // Installs fixed answers for tests; none returns to the system's.
    static void SetOverride(std::optional<HostSnapshot> snapshot);
};

} // namespace Platform::Net
