/*
 * Refusal to touch the network outside a namespace of the test's own. The
 * simulator and the fault tests open SSDP and HTTP sockets; they may only
 * do so where no packet can reach a real network: a namespace whose only
 * interfaces are the loopback and veth pairs, without a default route
 * (what `unshare -n` gives, with perhaps a veth pair of its own).
 */
#ifndef RCSIM_SIM_NETNS_GUARD_H
#define RCSIM_SIM_NETNS_GUARD_H

#include <string>

namespace rcsim {

// True when this namespace holds only the loopback and veth interfaces
// and no default route. On false, *why says what was found.
bool in_private_netns(std::string *why);

}  // namespace rcsim

#endif
