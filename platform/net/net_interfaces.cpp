/*
 * Listing and choosing the usable IPv4 interfaces (see net_interfaces.h).
 */
#include "net_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace rcnet {

bool operator==(const Interface &a, const Interface &b) {
    return a.name == b.name && a.index == b.index && a.address_be == b.address_be &&
           a.netmask_be == b.netmask_be;
}

namespace {

bool usable(const AddressEntry &e, const std::vector<std::string> &chosen, bool loopback) {
    constexpr unsigned kNeeded = IFF_UP | IFF_RUNNING | IFF_MULTICAST;
    if (!e.ipv4 || e.address_be == 0 || (e.flags & kNeeded) != kNeeded) return false;
    const bool named = std::find(chosen.begin(), chosen.end(), e.name) != chosen.end();
    if (!chosen.empty()) return named;
    // Loopback only when asked for: no renderer of the LAN lives there.
    return static_cast<bool>(e.flags & IFF_LOOPBACK) == loopback;
}

void choose(const std::vector<AddressEntry> &entries, const std::vector<std::string> &chosen,
            unsigned (*index_of)(const char *name), bool loopback, std::vector<Interface> *out) {
    for (const AddressEntry &e : entries) {
        if (out->size() >= kMaxInterfaces) break;
        if (!usable(e, chosen, loopback)) continue;
        auto same_name = [&e](const Interface &i) { return i.name == e.name; };
        if (std::any_of(out->begin(), out->end(), same_name)) continue;  // a second address
        const unsigned index = index_of(e.name.c_str());
        if (index == 0) continue;
        out->push_back(Interface{e.name, static_cast<int>(index), e.address_be, e.netmask_be});
    }
}

}  // namespace

std::vector<Interface> choose_interfaces(const std::vector<AddressEntry> &entries,
                                         const std::vector<std::string> &chosen,
                                         unsigned (*index_of)(const char *name),
                                         bool loopback_alone, bool loopback_too) {
    std::vector<Interface> out;
    choose(entries, chosen, index_of, false, &out);
    if (chosen.empty() && (loopback_too || (out.empty() && loopback_alone)))
        choose(entries, chosen, index_of, true, &out);
    return out;
}

std::vector<Interface> list_interfaces(const std::vector<std::string> &chosen, bool loopback_alone,
                                       bool loopback_too) {
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0) return {};
    std::vector<AddressEntry> entries;
    for (ifaddrs *a = all; a; a = a->ifa_next) {
        if (!a->ifa_name || !a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        AddressEntry e;
        e.name = a->ifa_name;
        e.flags = a->ifa_flags;
        e.ipv4 = true;
        e.address_be = reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr;
        if (a->ifa_netmask && a->ifa_netmask->sa_family == AF_INET)
            e.netmask_be = reinterpret_cast<const sockaddr_in *>(a->ifa_netmask)->sin_addr.s_addr;
        else
            e.netmask_be = 0xffffffffu;  // no mask given: the address alone
        entries.push_back(std::move(e));
    }
    freeifaddrs(all);
    return choose_interfaces(entries, chosen, if_nametoindex, loopback_alone, loopback_too);
}

bool on_subnet(const Interface &iface, uint32_t source_be) {
    return (source_be & iface.netmask_be) == (iface.address_be & iface.netmask_be);
}

}  // namespace rcnet
