/*
 * Choosing the usable IPv4 interfaces (platform/net/net_interfaces.cpp)
 * from what getifaddrs lists, the subnet rule, and the reading of route
 * netlink batches (platform/net/netlink_events.cpp).
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>
#include <string>
#include <vector>

#include "net_interfaces.h"
#include "netlink_events.h"

namespace {

constexpr unsigned kUsable = IFF_UP | IFF_RUNNING | IFF_MULTICAST;

uint32_t addr(const char *dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

rcnet::AddressEntry entry(const char *name, unsigned flags, const char *address, bool ipv4 = true) {
    return rcnet::AddressEntry{name, flags, ipv4, addr(address), addr("255.255.255.0")};
}

// Every name has an index but "gone", which vanished since the listing.
unsigned index_of(const char *name) {
    if (std::string(name) == "gone") return 0;
    return static_cast<unsigned>(std::strlen(name)) + 1;
}

std::vector<std::string> names(const std::vector<rcnet::Interface> &list) {
    std::vector<std::string> out;
    for (const auto &i : list) out.push_back(i.name);
    return out;
}

TEST(NetInterfaces, UsableOnesAndChosenNames) {
    const std::vector<rcnet::AddressEntry> entries = {
        entry("lo", kUsable | IFF_LOOPBACK, "127.0.0.1"),
        entry("eth0", kUsable, "192.168.1.5"),
        entry("eth0", kUsable, "192.168.7.5"),  // a second address: the first one stands
        entry("down0", IFF_MULTICAST | IFF_RUNNING, "10.0.0.1"),
        entry("nocarrier", IFF_UP | IFF_MULTICAST, "10.0.1.1"),
        entry("nomcast", IFF_UP | IFF_RUNNING, "10.0.2.1"),
        entry("v6only", kUsable, "0.0.0.0", false),
        entry("gone", kUsable, "10.0.3.1"),
        entry("wlan0", kUsable, "10.0.4.1"),
    };
    struct {
        std::vector<std::string> chosen;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {"eth0", "wlan0"}},
        {{"wlan0"}, {"wlan0"}},
        {{"lo"}, {"lo"}},  // loopback only by name
        {{"lo", "eth0", "missing", "down0"}, {"lo", "eth0"}},
        {{"missing"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.chosen));
        EXPECT_EQ(names(rcnet::choose_interfaces(entries, c.chosen, index_of)), c.expected);
    }
    // Loopback when nothing else is usable, if asked for; never beside another.
    const std::vector<rcnet::AddressEntry> lo_alone = {entries[0], entries[3]};
    EXPECT_EQ(names(rcnet::choose_interfaces(lo_alone, {}, index_of, true)),
              std::vector<std::string>{"lo"});
    EXPECT_TRUE(rcnet::choose_interfaces(lo_alone, {}, index_of, false).empty());
    EXPECT_EQ(names(rcnet::choose_interfaces(entries, {}, index_of, true)),
              (std::vector<std::string>{"eth0", "wlan0"}));
    EXPECT_TRUE(rcnet::choose_interfaces(lo_alone, {"wlan0"}, index_of, true).empty());
    // Loopback beside the others when asked for, after them; by name only
    // when names are chosen.
    EXPECT_EQ(names(rcnet::choose_interfaces(entries, {}, index_of, false, true)),
              (std::vector<std::string>{"eth0", "wlan0", "lo"}));
    EXPECT_EQ(names(rcnet::choose_interfaces(entries, {"wlan0"}, index_of, false, true)),
              std::vector<std::string>{"wlan0"});

    const auto list = rcnet::choose_interfaces(entries, {}, index_of);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].address_be, addr("192.168.1.5"));
    EXPECT_EQ(list[0].index, 5);
}

TEST(NetInterfaces, AtMostSoManyAndTheSubnetRule) {
    std::vector<rcnet::AddressEntry> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(entry(("vlan" + std::to_string(i)).c_str(), kUsable, "10.9.0.1"));
    EXPECT_EQ(rcnet::choose_interfaces(many, {}, index_of).size(), rcnet::kMaxInterfaces);

    rcnet::Interface i{"eth0", 2, addr("192.168.1.5"), addr("255.255.255.0")};
    EXPECT_TRUE(rcnet::on_subnet(i, addr("192.168.1.200")));
    EXPECT_FALSE(rcnet::on_subnet(i, addr("192.168.2.200")));
    i.netmask_be = addr("255.255.255.255");
    EXPECT_TRUE(rcnet::on_subnet(i, addr("192.168.1.5")));
    EXPECT_FALSE(rcnet::on_subnet(i, addr("192.168.1.6")));
}

// A batch of route netlink messages of the given types; address messages
// carry `family`.
std::string batch(const std::vector<uint16_t> &types, unsigned char family = AF_INET) {
    std::string out;
    for (uint16_t type : types) {
        const bool address = type == RTM_NEWADDR || type == RTM_DELADDR;
        const size_t payload = address ? sizeof(ifaddrmsg) : sizeof(ifinfomsg);
        nlmsghdr h{};
        h.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(payload));
        h.nlmsg_type = type;
        std::string message(NLMSG_SPACE(payload), '\0');
        std::memcpy(&message[0], &h, sizeof h);
        if (address) message[NLMSG_HDRLEN] = static_cast<char>(family);
        out += message;
    }
    return out;
}

TEST(NetlinkEvents, LinkAndIpv4AddressChangesAskForARescan) {
    struct {
        const char *what;
        std::string bytes;
        bool rescan;
    } cases[] = {
        {"new link", batch({RTM_NEWLINK}), true},
        {"deleted link after a no-op", batch({NLMSG_NOOP, RTM_DELLINK}), true},
        {"new IPv4 address", batch({RTM_NEWADDR}), true},
        {"deleted IPv6 address", batch({RTM_DELADDR}, AF_INET6), false},
        {"done and route", batch({NLMSG_DONE, RTM_NEWROUTE}), false},
        {"empty", "", false},
        {"header cut short", batch({RTM_NEWLINK}).substr(0, 10), false},
        // The first header claims more than the batch: nothing after it is read.
        {"length past the end",
         [] {
             std::string b = batch({RTM_NEWROUTE, RTM_NEWLINK});
             uint32_t len = 1 << 20;
             std::memcpy(&b[0], &len, sizeof len);
             return b;
         }(),
         false},
        {"length below a header",
         [] {
             std::string b = batch({RTM_NEWLINK});
             uint32_t len = 4;
             std::memcpy(&b[0], &len, sizeof len);
             return b;
         }(),
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rcnet::netlink_wants_rescan(c.bytes.data(), c.bytes.size()), c.rescan);
    }
}

}  // namespace
