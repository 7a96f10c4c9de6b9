/*
 * The SSDP client (see ssdp_client.h): the receiving socket on port 1900,
 * a link per interface in use (its search socket, watch and burst), the
 * periodic search, and the path of a datagram from the socket to the
 * `heard` handler: arriving interface, subnet, source budget, parse,
 * sighting.
 *
 * A handler may stop the client: the structure lives on until the
 * outermost call from the loop returns (`depth`), and the reading stops at
 * once. The interface monitor keeps the same rule for itself.
 */
#include "ssdp_client.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "interface_monitor.h"
#include "source_budget.h"

namespace ssdp {

namespace {

constexpr int kMulticastTtl = 2;
constexpr int kReceiveBuffer = 256 * 1024;
constexpr int64_t kPeriodicSpacingMs = 500;

uint32_t group_be() { return htonl(0xeffffffau); }

}  // namespace

// One interface in use.
struct Link {
    Client *client = nullptr;
    Interface iface;
    int fd = -1;  // the search socket
    rcloop::Watch *watch = nullptr;
    rcloop::Timeout *burst = nullptr;
    unsigned burst_left = 0;
    int64_t burst_spacing_ms = 0;
    bool joined = false;
};

struct Client {
    const rcloop::Loop *loop = nullptr;
    ClientConfig config;
    ClientHandlers handlers;
    std::vector<std::string> searches;  // one composed M-SEARCH per target
    rcnet::Monitor *monitor = nullptr;
    int listen_fd = -1;
    rcloop::Watch *listen_watch = nullptr;
    rcloop::Timeout *periodic = nullptr;
    std::vector<std::unique_ptr<Link>> links;
    std::vector<Interface> ifaces;  // the links' interfaces, for client_interfaces
    SourceBudget budget;
    ClientStats stats;
    char buffer[kMaxDatagram + 1];
    int depth = 0;
    bool stopped = false;

    Client(unsigned burst, unsigned per_second) : budget(burst, per_second) {}
};

namespace {

int64_t now(const Client *c) { return c->loop->now_ms(c->loop->impl); }

void enter(Client *c) { c->depth++; }

void leave(Client *c) {
    if (--c->depth == 0 && c->stopped) delete c;
}

void set_int(int fd, int level, int name, int value) {
    setsockopt(fd, level, name, &value, sizeof value);
}

// ---- searching --------------------------------------------------------

void send_searches(Link *l) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSsdpPort);
    to.sin_addr.s_addr = group_be();
    for (const std::string &s : l->client->searches) {
        // A full send queue loses one search of a burst: the next one goes.
        if (sendto(l->fd, s.data(), s.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr *>(&to), sizeof to) >= 0)
            l->client->stats.searches_sent++;
    }
}

void on_burst(rcloop::Timeout *, void *data) {
    auto *l = static_cast<Link *>(data);
    Client *c = l->client;
    enter(c);
    if (!c->stopped && l->burst_left > 0) {
        send_searches(l);
        if (--l->burst_left > 0) c->loop->timeout_update(l->burst, now(c) + l->burst_spacing_ms);
    }
    leave(c);
}

// `count` searches per target, `spacing_ms` apart, the first one now. One
// burst at a time per link: a new one takes the place of the last.
void start_burst(Link *l, unsigned count, int64_t spacing_ms) {
    Client *c = l->client;
    if (count == 0) return;
    send_searches(l);
    l->burst_left = count - 1;
    l->burst_spacing_ms = spacing_ms;
    c->loop->timeout_update(l->burst, l->burst_left ? now(c) + spacing_ms : rcloop::kNever);
}

void start_burst(Link *l) {
    start_burst(l, l->client->config.burst_count, l->client->config.burst_spacing_ms);
}

void on_periodic(rcloop::Timeout *, void *data) {
    auto *c = static_cast<Client *>(data);
    enter(c);
    for (auto &l : c->links) {
        // A burst running already covers this period.
        if (l->burst_left == 0)
            start_burst(l.get(), c->config.periodic_burst_count, kPeriodicSpacingMs);
    }
    if (!c->stopped) c->loop->timeout_update(c->periodic, now(c) + c->config.periodic_search_ms);
    leave(c);
}

// ---- reading ----------------------------------------------------------

Link *link_by_index(Client *c, int index) {
    for (auto &l : c->links)
        if (l->iface.index == index) return l.get();
    return nullptr;
}

// One datagram that arrived on `l` from `from`: everything it must pass
// before a handler sees it.
void take_datagram(Client *c, Link *l, const sockaddr_in &from, size_t size) {
    if (!rcnet::on_subnet(l->iface, from.sin_addr.s_addr)) {
        c->stats.off_subnet++;
        return;
    }
    // A source whose budget is spent has nothing taken now, sighting or
    // not: a flood costs its reading and no parse.
    if (c->budget.spent(from.sin_addr.s_addr, now(c))) {
        c->stats.over_budget++;
        return;
    }
    Message m;
    Sighting s;
    if (!parse(c->buffer, size, &m) || !read_sighting(m, c->config.targets, &s)) {
        c->stats.not_sighting++;
        return;
    }
    // Charged for what would reach the handler: a host with many devices
    // of other types (or many of ours, as a farm of simulated renderers)
    // spends nothing on what is dropped anyway, and the parse is bounded.
    if (!c->budget.take(from.sin_addr.s_addr, now(c))) {
        c->stats.over_budget++;
        return;
    }
    s.from = from;
    // The entry client_interfaces gives for this link (the two lists run
    // in the same order).
    s.iface = &l->iface;
    for (size_t i = 0; i < c->links.size(); ++i)
        if (c->links[i].get() == l) s.iface = &c->ifaces[i];
    c->stats.heard++;
    if (c->handlers.heard) c->handlers.heard(c->handlers.cookie, s);
}

// Reads up to kReadsPerWake datagrams from `fd`: a link's search socket
// (`fixed`), or the receiving socket, whose datagrams say their interface.
void read_socket(Client *c, int fd, Link *fixed) {
    for (int n = 0; n < kReadsPerWake && !c->stopped; ++n) {
        sockaddr_in from{};
        iovec iov{c->buffer, sizeof c->buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t got = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0) {
            if (errno == EINTR) continue;
            return;  // drained (or an error the next wake-up sees again)
        }
        c->stats.datagrams++;
        // Longer than any datagram a device needs to send: dropped whole.
        if (static_cast<size_t>(got) > kMaxDatagram || (msg.msg_flags & MSG_TRUNC)) {
            c->stats.oversized++;
            continue;
        }
        if (msg.msg_namelen < sizeof from || from.sin_family != AF_INET) {
            c->stats.off_subnet++;
            continue;
        }
        Link *l = fixed;
        if (!l) {
            for (cmsghdr *h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h)) {
                if (h->cmsg_level == IPPROTO_IP && h->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(h), sizeof info);
                    l = link_by_index(c, info.ipi_ifindex);
                }
            }
        }
        if (l)
            take_datagram(c, l, from, static_cast<size_t>(got));
        else
            c->stats.off_subnet++;  // an interface not in use
    }
}

void on_link_readable(rcloop::Watch *, int fd, unsigned, void *data) {
    auto *l = static_cast<Link *>(data);
    Client *c = l->client;
    enter(c);
    read_socket(c, fd, l);
    leave(c);
}

void on_listen_readable(rcloop::Watch *, int fd, unsigned, void *data) {
    auto *c = static_cast<Client *>(data);
    enter(c);
    read_socket(c, fd, nullptr);
    leave(c);
}

// ---- interfaces -------------------------------------------------------

void membership(Client *c, const Interface &i, int option) {
    if (c->listen_fd < 0) return;
    ip_mreqn req{};
    req.imr_multiaddr.s_addr = group_be();
    req.imr_address.s_addr = i.address_be;
    req.imr_ifindex = i.index;
    setsockopt(c->listen_fd, IPPROTO_IP, option, &req, sizeof req);
}

int open_search_socket(const Interface &i) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = i.address_be;
    ip_mreqn out{};
    out.imr_address.s_addr = i.address_be;
    out.imr_ifindex = i.index;
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) != 0) {
        close(fd);
        return -1;
    }
    set_int(fd, IPPROTO_IP, IP_MULTICAST_TTL, kMulticastTtl);
    set_int(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1);  // devices on this machine hear it too
    return fd;
}

void free_link(Client *c, Link *l) {
    if (l->watch) c->loop->watch_free(l->watch);
    if (l->burst) c->loop->timeout_free(l->burst);
    if (l->fd >= 0) close(l->fd);
    if (l->joined) membership(c, l->iface, IP_DROP_MEMBERSHIP);
    l->watch = nullptr;
    l->burst = nullptr;
    l->fd = -1;
    l->joined = false;
}

void refresh_ifaces(Client *c) {
    c->ifaces.clear();
    for (auto &l : c->links) c->ifaces.push_back(l->iface);
}

int open_listen_socket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Other SSDP programs on this machine share the port (each gets every
    // multicast datagram).
    set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    set_int(fd, SOL_SOCKET, SO_RCVBUF, kReceiveBuffer);
    set_int(fd, IPPROTO_IP, IP_PKTINFO, 1);
    // Only the group, and only on the interfaces that joined it.
    set_int(fd, IPPROTO_IP, IP_MULTICAST_ALL, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kSsdpPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The receiving socket, opened at the start and tried again as each
// interface comes while port 1900 could not be had; the interfaces in use
// join the group on it.
void ensure_listening(Client *c) {
    if (c->listen_fd >= 0) return;
    c->listen_fd = open_listen_socket();
    if (c->listen_fd < 0) return;
    c->listen_watch =
        c->loop->watch_new(c->loop->impl, c->listen_fd, rcloop::kReadable, on_listen_readable, c);
    if (!c->listen_watch) {
        close(c->listen_fd);
        c->listen_fd = -1;
        return;
    }
    for (auto &l : c->links) {
        membership(c, l->iface, IP_ADD_MEMBERSHIP);
        l->joined = true;
    }
}

void on_interface_up(void *cookie, const Interface &i) {
    auto *c = static_cast<Client *>(cookie);
    auto l = std::make_unique<Link>();
    l->client = c;
    l->iface = i;
    l->fd = open_search_socket(i);
    if (l->fd < 0) return;  // gone again already, or no address to bind
    l->watch =
        c->loop->watch_new(c->loop->impl, l->fd, rcloop::kReadable, on_link_readable, l.get());
    l->burst = c->loop->timeout_new(c->loop->impl, rcloop::kNever, on_burst, l.get());
    if (!l->watch || !l->burst) {
        free_link(c, l.get());
        return;
    }
    ensure_listening(c);
    membership(c, i, IP_ADD_MEMBERSHIP);
    l->joined = c->listen_fd >= 0;
    Link *link = l.get();
    c->links.push_back(std::move(l));
    refresh_ifaces(c);
    enter(c);
    if (c->handlers.interface_up) c->handlers.interface_up(c->handlers.cookie, i);
    if (!c->stopped) start_burst(link);
    leave(c);
}

void on_interface_down(void *cookie, const Interface &i) {
    auto *c = static_cast<Client *>(cookie);
    auto it = std::find_if(c->links.begin(), c->links.end(),
                           [&i](const std::unique_ptr<Link> &l) { return l->iface == i; });
    if (it == c->links.end()) return;  // never in use (no socket could be had)
    free_link(c, it->get());
    c->links.erase(it);
    refresh_ifaces(c);
    enter(c);
    if (c->handlers.interface_down) c->handlers.interface_down(c->handlers.cookie, i);
    leave(c);
}

void release(Client *c) {
    if (c->monitor) rcnet::monitor_stop(c->monitor);
    c->monitor = nullptr;
    for (auto &l : c->links) free_link(c, l.get());
    if (c->listen_watch) c->loop->watch_free(c->listen_watch);
    c->listen_watch = nullptr;
    if (c->listen_fd >= 0) close(c->listen_fd);
    c->listen_fd = -1;
    if (c->periodic) c->loop->timeout_free(c->periodic);
    c->periodic = nullptr;
}

}  // namespace

Client *client_start(const rcloop::Loop *loop, const ClientConfig &config,
                     const ClientHandlers &handlers) {
    auto *c = new Client(config.source_burst, config.source_per_second);
    c->loop = loop;
    c->config = config;
    c->config.mx = std::min(5u, std::max(1u, config.mx));
    if (c->config.burst_spacing_ms < 1) c->config.burst_spacing_ms = 1;
    c->handlers = handlers;
    for (const std::string &t : c->config.targets)
        c->searches.push_back(compose_search(t, c->config.mx, c->config.user_agent));

    ensure_listening(c);
    if (c->config.periodic_search_ms > 0) {
        c->periodic =
            loop->timeout_new(loop->impl, now(c) + c->config.periodic_search_ms, on_periodic, c);
    }
    rcnet::MonitorConfig mc;
    mc.chosen = c->config.interfaces;
    mc.loopback_alone = c->config.loopback_alone;
    mc.loopback_too = c->config.loopback_too;
    mc.netlink = c->config.netlink;
    mc.rescan_ms = c->config.rescan_ms;
    rcnet::MonitorHandlers mh;
    mh.cookie = c;
    mh.up = on_interface_up;
    mh.down = on_interface_down;
    c->monitor = rcnet::monitor_start(loop, mc, mh);
    if (!c->monitor) {
        release(c);
        delete c;
        return nullptr;
    }
    return c;
}

void client_search(Client *c) {
    if (!c || c->stopped) return;
    for (auto &l : c->links) start_burst(l.get());
}

void client_stop(Client *c) {
    if (!c || c->stopped) return;
    c->stopped = true;
    release(c);
    if (c->depth == 0) delete c;
}

size_t client_interfaces(const Client *c, const Interface **out) {
    *out = c->ifaces.empty() ? nullptr : c->ifaces.data();
    return c->ifaces.size();
}

bool client_listening(const Client *c) { return c->listen_fd >= 0; }

const ClientStats &client_stats(const Client *c) { return c->stats; }

}  // namespace ssdp
