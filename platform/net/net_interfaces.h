/*
 * The machine's usable IPv4 interfaces: up, running, able to multicast and
 * carrying an IPv4 address. Loopback counts only when it is chosen by
 * name; a list of chosen names (from --interface or RENDERCLI_INTERFACE)
 * keeps every other interface out. One entry per interface name, with the
 * first IPv4 address the kernel lists for it.
 *
 * Also the subnet rule every SSDP reader applies: a datagram counts only
 * on the interface whose subnet its source lies in.
 */
#ifndef RC_NET_INTERFACES_H
#define RC_NET_INTERFACES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rcnet {

struct Interface {
    std::string name;
    int index = 0;
    uint32_t address_be = 0;  // network byte order
    uint32_t netmask_be = 0;
};

bool operator==(const Interface &a, const Interface &b);
inline bool operator!=(const Interface &a, const Interface &b) { return !(a == b); }

// More interfaces than this are not looked at (the first ones listed are
// kept): a box with hundreds of VLANs gets no SSDP socket on each.
constexpr size_t kMaxInterfaces = 16;

// What getifaddrs gives for one address, reduced to what the choice needs:
// the lister's input, and a test's.
struct AddressEntry {
    std::string name;
    unsigned flags = 0;  // IFF_*
    bool ipv4 = false;
    uint32_t address_be = 0, netmask_be = 0;
};

// The usable interfaces among `entries` for the chosen names (empty: every
// one that is not loopback), at most kMaxInterfaces. With no names chosen
// and nothing else usable, `loopback_alone` takes loopback after all (a
// box whose only renderer runs on itself, with no network up);
// `loopback_too` takes it after the others in any case (renderers on this
// machine beside those of the LAN). `index_of` gives an interface's index
// from its name (0: gone already, left out).
std::vector<Interface> choose_interfaces(const std::vector<AddressEntry> &entries,
                                         const std::vector<std::string> &chosen,
                                         unsigned (*index_of)(const char *name),
                                         bool loopback_alone = false, bool loopback_too = false);

// The same over the machine's interfaces now; empty when they cannot be
// listed.
std::vector<Interface> list_interfaces(const std::vector<std::string> &chosen,
                                       bool loopback_alone = false, bool loopback_too = false);

// Whether `source_be` lies in the subnet of `iface`.
bool on_subnet(const Interface &iface, uint32_t source_be);

}  // namespace rcnet

#endif
