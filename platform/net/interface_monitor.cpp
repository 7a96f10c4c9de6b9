/*
 * The interface monitor (see interface_monitor.h): a netlink watch, one
 * rescan timeout, and the listing's difference turned into `up` and
 * `down` calls.
 *
 * A handler may stop the monitor: the structure lives on until the
 * outermost call from the loop returns (`depth`), and nothing more is
 * called once it is stopped.
 */
#include "interface_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "netlink_events.h"

namespace rcnet {

struct Monitor {
    const rcloop::Loop *loop = nullptr;
    MonitorConfig config;
    MonitorHandlers handlers;
    std::vector<Interface> current;
    int netlink_fd = -1;
    rcloop::Watch *watch = nullptr;
    rcloop::Timeout *rescan = nullptr;
    bool rescan_armed = false;
    int depth = 0;
    bool stopped = false;
};

namespace {

void release(Monitor *m) {
    if (m->watch) m->loop->watch_free(m->watch);
    m->watch = nullptr;
    if (m->rescan) m->loop->timeout_free(m->rescan);
    m->rescan = nullptr;
    if (m->netlink_fd >= 0) close(m->netlink_fd);
    m->netlink_fd = -1;
}

void leave(Monitor *m) {
    if (--m->depth == 0 && m->stopped) delete m;
}

bool contains(const std::vector<Interface> &list, const Interface &i) {
    return std::find(list.begin(), list.end(), i) != list.end();
}

void arm_rescan(Monitor *m, int64_t delay_ms) {
    m->loop->timeout_update(m->rescan, m->loop->now_ms(m->loop->impl) + delay_ms);
    m->rescan_armed = true;
}

void rescan_now(Monitor *m) {
    std::vector<Interface> fresh =
        list_interfaces(m->config.chosen, m->config.loopback_alone, m->config.loopback_too);
    std::vector<Interface> gone, came;
    for (const Interface &i : m->current)
        if (!contains(fresh, i)) gone.push_back(i);
    for (const Interface &i : fresh)
        if (!contains(m->current, i)) came.push_back(i);
    m->current = std::move(fresh);
    for (const Interface &i : gone) {
        if (m->stopped) return;
        if (m->handlers.down) m->handlers.down(m->handlers.cookie, i);
    }
    for (const Interface &i : came) {
        if (m->stopped) return;
        if (m->handlers.up) m->handlers.up(m->handlers.cookie, i);
    }
}

void on_rescan(rcloop::Timeout *, void *data) {
    auto *m = static_cast<Monitor *>(data);
    m->depth++;
    m->rescan_armed = false;
    rescan_now(m);
    // Without netlink the listing is all there is: read it again later.
    if (!m->stopped && m->netlink_fd < 0) arm_rescan(m, m->config.rescan_ms);
    leave(m);
}

void on_netlink(rcloop::Watch *, int fd, unsigned, void *data) {
    auto *m = static_cast<Monitor *>(data);
    static unsigned char buffer[kNetlinkBuffer];
    bool changed = false;
    for (int n = 0; n < kNetlinkReadsPerWake; ++n) {
        sockaddr_nl from{};
        socklen_t from_len = sizeof from;
        ssize_t got = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr *>(&from), &from_len);
        if (got < 0) {
            // The kernel dropped messages for want of room: whatever they
            // said, the listing will tell.
            if (errno == ENOBUFS) changed = true;
            if (errno == EINTR) continue;
            break;
        }
        if (from.nl_pid != 0) continue;  // only the kernel speaks of links
        if (netlink_wants_rescan(buffer, static_cast<size_t>(got))) changed = true;
    }
    // Armed once and left alone: a storm of messages cannot put the
    // rescan off for ever.
    if (changed && !m->rescan_armed) arm_rescan(m, m->config.settle_ms);
}

int open_netlink() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

Monitor *monitor_start(const rcloop::Loop *loop, const MonitorConfig &config,
                       const MonitorHandlers &handlers) {
    auto *m = new Monitor;
    m->loop = loop;
    m->config = config;
    if (m->config.rescan_ms < 100) m->config.rescan_ms = 100;
    if (m->config.settle_ms < 0) m->config.settle_ms = 0;
    m->handlers = handlers;
    m->rescan = loop->timeout_new(loop->impl, loop->now_ms(loop->impl), on_rescan, m);
    m->rescan_armed = true;
    if (!m->rescan) {
        delete m;
        return nullptr;
    }
    if (config.netlink) m->netlink_fd = open_netlink();
    if (m->netlink_fd >= 0) {
        m->watch = loop->watch_new(loop->impl, m->netlink_fd, rcloop::kReadable, on_netlink, m);
        if (!m->watch) {
            close(m->netlink_fd);
            m->netlink_fd = -1;
        }
    }
    return m;
}

void monitor_stop(Monitor *m) {
    if (!m || m->stopped) return;
    m->stopped = true;
    release(m);
    if (m->depth == 0) delete m;
}

const std::vector<Interface> &monitor_interfaces(const Monitor *m) { return m->current; }

bool monitor_on_netlink(const Monitor *m) { return m->netlink_fd >= 0; }

}  // namespace rcnet
