/*
 * The demo's private network: renderctl re-executes itself under unshare
 * in new network, PID and mount namespaces (with a user namespace when not
 * root), and inside sets up lo and a veth pair that exist only there. The
 * PID namespace makes sure nothing the demo starts outlives it.
 */
#ifndef RENDERCTL_DEMO_NAMESPACE_H
#define RENDERCTL_DEMO_NAMESPACE_H

#include <string>
#include <vector>

namespace renderctl {

// Addresses of the pair: the renderer's end and ours.
inline constexpr const char *kDemoRendererLink = "vA";
inline constexpr const char *kDemoRendererAddress = "192.0.2.1";
inline constexpr const char *kDemoControlLink = "vB";
inline constexpr const char *kDemoControlAddress = "192.0.2.2";

// The unshare command line that runs `self demo --netns-inner` in fresh
// namespaces; `as_root` leaves the user namespace out.
std::vector<std::string> demo_unshare_argv(const std::string &self, bool as_root);

// Runs the demo in its namespaces and returns its exit status.
int run_demo_in_namespace();

// Inside: refuses (false, with `error`) unless the only link is lo, then
// brings up lo and the pair with multicast, IPv6 address checks off, and
// the multicast route on the renderer's link.
bool setup_demo_network(std::string &error);

}  // namespace renderctl

#endif
