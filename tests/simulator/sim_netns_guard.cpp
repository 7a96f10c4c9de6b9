/*
 * The namespace check. PID 1's namespace is not readable everywhere, so
 * the check looks at what this namespace holds instead: every interface
 * must be the loopback or a veth (by its driver), and neither routing
 * table may have a default route.
 */
#include "sim_netns_guard.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
#include <sstream>

namespace rcsim {

namespace {

bool has_default_route(std::string *why) {
    std::ifstream v4("/proc/self/net/route");
    std::string line;
    std::getline(v4, line);  // header
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask;
        if (destination == "00000000" && mask == "00000000") {
            *why = "an IPv4 default route via " + iface;
            return true;
        }
    }
    std::ifstream v6("/proc/self/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, source_prefix, next_hop, metric, refcnt, use,
            flags, iface;
        fields >> destination >> prefix >> source >> source_prefix >> next_hop >> metric >>
            refcnt >> use >> flags >> iface;
        if (destination == std::string(32, '0') && prefix == "00" && iface != "lo") {
            *why = "an IPv6 default route via " + iface;
            return true;
        }
    }
    return false;
}

// Interfaces of this namespace (/proc/net is per namespace, unlike a
// sysfs mounted by the parent): each must be the loopback or a veth.
bool has_foreign_interface(std::string *why) {
    std::ifstream dev("/proc/self/net/dev");
    if (!dev) {
        *why = "an unreadable interface list";
        return true;
    }
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        *why = "no socket to inspect its interfaces";
        return true;
    }
    bool found = false;
    std::string line;
    for (int skip = 0; skip < 2; ++skip) std::getline(dev, line);
    while (!found && std::getline(dev, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        ifreq request{};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name.c_str());
        if (ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK))
            continue;
        ethtool_drvinfo info{};
        info.cmd = ETHTOOL_GDRVINFO;
        request.ifr_data = reinterpret_cast<char *>(&info);
        if (ioctl(probe, SIOCETHTOOL, &request) != 0 || std::string(info.driver) != "veth") {
            *why = "an interface " + name + " that is neither the loopback nor a veth";
            found = true;
        }
    }
    close(probe);
    return found;
}

}  // namespace

bool in_private_netns(std::string *why) {
    std::string found;
    if (has_foreign_interface(&found) || has_default_route(&found)) {
        if (why)
            *why =
                "this network namespace has " + found + "; run inside tests/netns/run-in-netns.sh";
        return false;
    }
    return true;
}

}  // namespace rcsim
