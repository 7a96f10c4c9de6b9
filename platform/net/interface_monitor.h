/*
 * Keeps the list of usable interfaces (net_interfaces.h) up to date on a
 * loop and says which ones came and which went. A route netlink socket
 * (link and IPv4 address groups) tells of changes; each wake-up reads a
 * bounded number of batches, and a change leads to one rescan a little
 * later, so a storm of link messages costs at most one listing per
 * settling time. Where netlink cannot be had, the list is read again
 * periodically instead.
 *
 * The first listing runs from the loop, just after the start, not inside
 * monitor_start: every `up` and `down` comes from the loop, and either one
 * may stop the monitor.
 */
#ifndef RC_NET_INTERFACE_MONITOR_H
#define RC_NET_INTERFACE_MONITOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "event_loop.h"
#include "net_interfaces.h"

namespace rcnet {

struct MonitorHandlers {
    void *cookie = nullptr;
    // An interface became usable (or got another address: it goes down
    // with the old one first).
    void (*up)(void *cookie, const Interface &iface) = nullptr;
    // An interface is no longer usable; the entry is the one `up` gave.
    void (*down)(void *cookie, const Interface &iface) = nullptr;
};

struct MonitorConfig {
    std::vector<std::string> chosen;  // interface names; empty: every usable one
    bool loopback_alone = false;      // loopback when nothing else is (see choose_interfaces)
    bool loopback_too = false;        // loopback beside the others (the same)
    bool netlink = true;              // false: the periodic rescan alone
    int64_t rescan_ms = 5000;         // the period when there is no netlink
    int64_t settle_ms = 50;           // from a change to the rescan it causes
};

constexpr int kNetlinkReadsPerWake = 8;
constexpr size_t kNetlinkBuffer = 8192;

struct Monitor;

// Null when the loop cannot take a timeout.
Monitor *monitor_start(const rcloop::Loop *loop, const MonitorConfig &config,
                       const MonitorHandlers &handlers);
// From anywhere, the monitor's own handlers included: none is called after.
void monitor_stop(Monitor *monitor);
// The interfaces as the last `up` and `down` left them.
const std::vector<Interface> &monitor_interfaces(const Monitor *monitor);
// Whether changes come from netlink (false: the periodic rescan).
bool monitor_on_netlink(const Monitor *monitor);

}  // namespace rcnet

#endif
