/*
 * Checks how default-route interfaces are picked out of the kernel's routing tables and how the
 * host's name and addresses are reported. The route test feeds table text through string streams,
 * so it does not depend on the machine. The host tests first query the real machine, where only
 * loopback is taken for granted, and then install a fixed snapshot. That snapshot is state shared
 * through static functions, so it has to be cleared at the end.
 */
#include "platform/net/HostInformation.h"
#include "platform/net/RouteTable.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Platform::Net;

namespace {

TEST(RouteTableTest, FindsInterfacesWithAUsableDefaultRoute) {
    // Trimmed copies of real tables: a docker bridge, a Wi-Fi default route that is down
    // (flags 0002), a VPN default with a non-zero mask, and IPv6's unreachable default on lo.
    std::istringstream v4(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "wlan0\t00000000\t0101A8C0\t0002\t0\t0\t600\t00000000\t0\t0\t0\n"
        "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n"
        "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n");
    // Each row spans two adjacent literals. The prefix length 40 in the first row is hexadecimal,
    // 64 bits, so that row is no default route. The lo row has an all-zero destination and prefix,
    // but its flags 00200200 lack the lowest bit, which marks a route as up.
    std::istringstream v6(
        "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     wlan1\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n");
    // eth0 has a usable default in both tables yet is listed once; wlan1 comes from the IPv6 table
    // alone.
    EXPECT_EQ(RouteTable::DefaultRouteInterfaces(v4, v6), (std::vector<std::string>{"eth0", "wlan1"}));

    std::istringstream empty4("Iface\tDestination\n"), empty6("");
    EXPECT_TRUE(RouteTable::DefaultRouteInterfaces(empty4, empty6).empty());
}

TEST(HostInformationTest, ListsLoopbackMarkedAndInCanonicalText) {
    const auto addresses = HostInformation::GetAddresses();
    const auto loop4 = std::find_if(addresses.begin(), addresses.end(), [](const HostAddress& a) {
        return a.Family == HostAddressFamily::IPv4 && a.Address == "127.0.0.1";
    });
    ASSERT_NE(loop4, addresses.end()) << "the test machine's lo is up";
    EXPECT_TRUE(loop4->IsLoopback);
    for (const auto& a : addresses) {
        if (a.Address == "::1" || a.Address.rfind("127.", 0) == 0) {
            EXPECT_TRUE(a.IsLoopback) << a.Address;
        }
        EXPECT_EQ(a.Address.find('%'), std::string::npos) << "zone kept apart: " << a.Address;
        EXPECT_FALSE(a.InterfaceName.empty());
    }
    const auto name = HostInformation::GetHostName();
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
    // The internet interface is optional, so a machine without one skips this check instead of
    // failing it.
    if (const auto internet = HostInformation::GetInternetInterfaceName()) {
        for (const auto& a : HostInformation::GetInternetAddresses()) {
            EXPECT_EQ(a.InterfaceName, *internet);
        }
    }
}

TEST(HostInformationTest, OverrideGivesFixedAnswersUntilCleared) {
    HostSnapshot fixed;
    fixed.HostName = "FRONT-DESK";
    fixed.Addresses = {{"lo", HostAddressFamily::IPv4, "127.0.0.1", true, false, 0},
                       {"eth0", HostAddressFamily::IPv6, "2001:db8::5", false, false, 0},
                       {"wlan0", HostAddressFamily::IPv4, "10.0.0.7", false, false, 0}};
    fixed.InternetInterface = "eth0";
    HostInformation::SetOverride(fixed);
    EXPECT_EQ(HostInformation::GetHostName(), "FRONT-DESK");
    EXPECT_EQ(HostInformation::GetAddresses().size(), 3u);
    const auto internet = HostInformation::GetInternetAddresses();
    ASSERT_EQ(internet.size(), 1u) << "only the internet interface's addresses";
    EXPECT_EQ(internet[0].Address, "2001:db8::5");

    // With no internet interface named, the result is empty even though the snapshot still holds
    // three addresses.
    fixed.InternetInterface.reset();
    HostInformation::SetOverride(fixed);
    EXPECT_TRUE(HostInformation::GetInternetAddresses().empty());

    // Passing nullopt removes the snapshot; left in place, it would go on answering for later
    // callers in this process.
    HostInformation::SetOverride(std::nullopt);
    EXPECT_NE(HostInformation::GetHostName(), "FRONT-DESK");
}

} // namespace
