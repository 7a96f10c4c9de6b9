/*
 * The SSDP client of a control point, on a loop (event_loop.h): searches
 * with M-SEARCH on every chosen IPv4 interface, listens to the devices'
 * NOTIFYs on the multicast group, and hands each search response and
 * alive, byebye or update for one of its targets on as a `Sighting`.
 * Interfaces come and go as the interface monitor sees them
 * (interface_monitor.h); each new one gets a search burst of its own.
 *
 * Sockets. Each interface has a search socket bound to its address (an
 * ephemeral port): M-SEARCH leaves through that interface and the unicast
 * responses come back to it, so a response's interface is its socket's.
 * One receiving socket on port 1900, shared by every interface, joins
 * 239.255.255.250 on each of them and reads the arriving interface from
 * IP_PKTINFO; with IP_MULTICAST_ALL off it gets the group only on the
 * interfaces that joined it. One socket rather than one per interface:
 * every socket bound to port 1900 gets a copy of every multicast datagram
 * of the groups it joined, so per-interface sockets would only multiply
 * the reading.
 *
 * What is taken: a datagram counts only on the interface whose subnet its
 * source lies in (a source in another interface's subnet, or in none, is
 * dropped); a NOTIFY or response must read with `ssdp::parse`, name a UDN
 * in its USN, be for one of the targets (by type, any version, or every
 * type for "ssdp:all") and, unless it is a byebye, carry a LOCATION.
 * Everything else is dropped before a handler sees it.
 *
 * Bounds: at most kReadsPerWake datagrams per socket per wake-up, at most
 * kMaxDatagram bytes each (a longer one is dropped whole), and a budget
 * of sightings per source address (source_budget.h), so a flooding host
 * is read and dropped cheaply while the others' datagrams still get
 * through. Nothing
 * is kept of a datagram beyond the handler's call. No thread, no blocking
 * call: every socket is non-blocking and every call comes from the loop.
 */
#ifndef RC_SSDP_CLIENT_H
#define RC_SSDP_CLIENT_H

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "event_loop.h"
#include "net_interfaces.h"
#include "ssdp_message.h"
#include "ssdp_sighting.h"

namespace ssdp {

struct ClientHandlers {
    void *cookie = nullptr;
    void (*heard)(void *cookie, const Sighting &s) = nullptr;
    void (*interface_up)(void *cookie, const Interface &i) = nullptr;
    void (*interface_down)(void *cookie, const Interface &i) = nullptr;
};

struct ClientConfig {
    std::vector<std::string> interfaces;  // names; empty: every usable IPv4 one
    // With no names and no other interface usable, loopback after all
    // (rcnet::choose_interfaces); off, loopback is used only by name.
    bool loopback_alone = false;
    // With no names, loopback beside the other interfaces in any case.
    bool loopback_too = false;
    std::vector<std::string> targets;  // search targets (types, or "ssdp:all")
    std::string user_agent;
    unsigned mx = 1;  // seconds a responder may wait (1..5)
    // A burst: `burst_count` searches per target, `burst_spacing_ms`
    // apart, on an interface as it comes up and on every client_search.
    unsigned burst_count = 11;
    int64_t burst_spacing_ms = 100;
    // This often (0: never), a shorter burst on every interface:
    // `periodic_burst_count` searches per target, 500 ms apart.
    int64_t periodic_search_ms = 60000;
    unsigned periodic_burst_count = 3;
    // Per source address: sightings handed on at once, and per second
    // after (datagrams dropped anyway are not counted).
    unsigned source_burst = 1000;
    unsigned source_per_second = 500;
    // Watch interfaces through netlink (false: a periodic rescan alone).
    bool netlink = true;
    int64_t rescan_ms = 5000;
};

constexpr int kReadsPerWake = 32;
constexpr uint16_t kSsdpPort = 1900;

struct Client;

// Null when the loop cannot take a timeout. Sockets that cannot be had
// now are tried again as interfaces come (see client_listening). The
// interfaces are listed just after the start, from the loop: no handler
// runs inside this call.
Client *client_start(const rcloop::Loop *loop, const ClientConfig &config,
                     const ClientHandlers &handlers);
// A burst on every interface, for every target (one running starts over).
void client_search(Client *c);
// From anywhere, handlers included: no handler is called afterwards.
void client_stop(Client *c);
// The interfaces in use now; *out stays valid until the next change of
// interfaces or the stop.
size_t client_interfaces(const Client *c, const Interface **out);
// What the client read and what became of it, since the start.
struct ClientStats {
    uint64_t datagrams = 0;      // read from any socket
    uint64_t oversized = 0;      // longer than kMaxDatagram
    uint64_t off_subnet = 0;     // from outside the arriving interface's subnet, or no interface
    uint64_t not_sighting = 0;   // no SSDP message, or none for a target
    uint64_t over_budget = 0;    // their source's budget spent
    uint64_t heard = 0;          // handed to `heard`
    uint64_t searches_sent = 0;  // M-SEARCH datagrams sent
};
const ClientStats &client_stats(const Client *c);

// Whether the receiving socket has port 1900 (false: another program holds
// it without sharing, and only search responses are heard until an
// interface that comes later finds it free).
bool client_listening(const Client *c);

}  // namespace ssdp

#endif
