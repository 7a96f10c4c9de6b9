/*
 * bench_ssdp: what a flood of SSDP datagrams from one address costs the
 * SSDP client, and whether another device still gets through. On a veth
 * link made here (10.1.0.1/24 for the client), a sender process of its
 * own sends, for a phase each:
 *
 *   calm    one ssdp:alive every 20 ms from 10.1.0.3, nothing else;
 *   flood   the same, and between them ssdp:alive datagrams from 10.1.0.2
 *           as fast as the socket takes them (made-up UDNs of the
 *           renderer type, so each one is parsed and reaches the budget).
 *
 * Measured in each phase: the client's CPU time (user + system of this
 * process; the sender has its own), what it read and dropped
 * (client_stats), the calm device's announcements heard against sent,
 * and the longest the loop was held (the largest gap between the ticks of
 * a 5 ms timeout, less the 5 ms). One JSON line on stdout.
 *
 *   bench_ssdp [--phase-ms MS]
 *
 * Refuses to run outside a private network namespace (scripts/bench.sh
 * runs it through tests/netns/run-in-netns.sh). Nothing here asserts.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "epoll_loop.h"
#include "sim_netns_guard.h"
#include "ssdp_client.h"
#include "ssdp_message.h"

namespace {

constexpr const char *kRenderer = "urn:schemas-upnp-org:device:MediaRenderer:1";

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

int sender_socket(const char *address) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address, &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) return -1;
    ip_mreqn out{};
    out.imr_ifindex = static_cast<int>(if_nametoindex("t1"));
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    return fd;
}

std::string alive(const std::string &udn, const char *location) {
    ssdp::Notify n;
    n.nts = ssdp::Nts::kAlive;
    n.nt = kRenderer;
    n.usn = udn + "::" + kRenderer;
    n.location = location;
    n.server = "Linux/6 UPnP/1.0 bench/1";
    return ssdp::compose_notify(n);
}

struct Sent {
    long calm = 0, flood = 0;
};

// The sender process: a phase of `ms`, flooding or not; its counts go back
// through `report`.
[[noreturn]] void send_phase(int report, int ms, bool flood) {
    int calm_fd = sender_socket("10.1.0.3");
    int flood_fd = sender_socket("10.1.0.2");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &to.sin_addr);
    const auto *dest = reinterpret_cast<const sockaddr *>(&to);
    Sent sent;
    const auto start = Clock::now();
    auto next_calm = start;
    const std::string calm_text = alive("uuid:calm", "http://10.1.0.3/d.xml");
    while (ms_since(start) < ms) {
        if (Clock::now() >= next_calm) {
            if (sendto(calm_fd, calm_text.data(), calm_text.size(), 0, dest, sizeof to) > 0)
                sent.calm++;
            next_calm += std::chrono::milliseconds(20);
        }
        if (!flood) {
            usleep(1000);
            continue;
        }
        for (int i = 0; i < 64; ++i) {
            const std::string text =
                alive("uuid:flood-" + std::to_string(sent.flood), "http://10.1.0.2/d.xml");
            if (sendto(flood_fd, text.data(), text.size(), 0, dest, sizeof to) > 0)
                sent.flood++;
            else
                break;  // the queue is full: the client is behind
        }
    }
    (void)!write(report, &sent, sizeof sent);
    _exit(0);
}

struct Phase {
    Sent sent;
    ssdp::ClientStats stats;
    long calm_heard = 0, flood_heard = 0;
    double cpu = 0, wall = 0, stall = 0;
};

struct Run {
    rcloop::EpollLoop *loop = nullptr;
    const rcloop::Loop *api = nullptr;
    long calm_heard = 0, flood_heard = 0;
    int64_t last_tick = 0;
    double stall = 0;
    rcloop::Timeout *ticker = nullptr;
};

void on_heard(void *cookie, const ssdp::Sighting &s) {
    auto *r = static_cast<Run *>(cookie);
    if (s.udn == "uuid:calm")
        r->calm_heard++;
    else
        r->flood_heard++;
}

void on_tick(rcloop::Timeout *t, void *data) {
    auto *r = static_cast<Run *>(data);
    const int64_t now = r->api->now_ms(r->api->impl);
    if (r->last_tick) {
        const double held = static_cast<double>(now - r->last_tick - 5);
        if (held > r->stall) r->stall = held;
    }
    r->last_tick = now;
    r->api->timeout_update(t, now + 5);
}

Phase run_phase(Run &run, ssdp::Client *client, int ms, bool flood) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) std::exit(1);
    const ssdp::ClientStats before = ssdp::client_stats(client);
    run.calm_heard = run.flood_heard = 0;
    run.stall = 0;
    run.last_tick = 0;
    const double cpu0 = cpu_ms();
    const auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) send_phase(pipe_fds[1], ms, flood);
    close(pipe_fds[1]);
    // The phase, and a little longer for what is still queued.
    while (ms_since(start) < ms + 300) rcloop::epoll_loop_iterate(run.loop, 10);
    Phase p;
    p.cpu = cpu_ms() - cpu0;
    p.wall = ms_since(start);
    p.stall = run.stall;
    if (read(pipe_fds[0], &p.sent, sizeof p.sent) != sizeof p.sent) p.sent = Sent{};
    close(pipe_fds[0]);
    waitpid(child, nullptr, 0);
    const ssdp::ClientStats &after = ssdp::client_stats(client);
    p.stats.datagrams = after.datagrams - before.datagrams;
    p.stats.not_sighting = after.not_sighting - before.not_sighting;
    p.stats.over_budget = after.over_budget - before.over_budget;
    p.stats.heard = after.heard - before.heard;
    p.calm_heard = run.calm_heard;
    p.flood_heard = run.flood_heard;
    return p;
}

void print_phase(const char *name, const Phase &p, bool comma) {
    const double per = p.stats.datagrams ? p.cpu * 1000.0 / p.stats.datagrams : 0;
    std::printf(
        "\"%s\":{\"calm_sent\":%ld,\"calm_heard\":%ld,\"flood_sent\":%ld,"
        "\"flood_heard\":%ld,\"datagrams\":%llu,\"over_budget\":%llu,"
        "\"cpu_ms\":%.1f,\"wall_ms\":%.1f,\"cpu_us_per_datagram\":%.2f,\"stall_ms\":%.1f}%s",
        name, p.sent.calm, p.calm_heard, p.sent.flood, p.flood_heard,
        static_cast<unsigned long long>(p.stats.datagrams),
        static_cast<unsigned long long>(p.stats.over_budget), p.cpu, p.wall, per, p.stall,
        comma ? "," : "");
}

}  // namespace

int main(int argc, char **argv) {
    int phase_ms = 3000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--phase-ms") == 0 && i + 1 < argc) {
            phase_ms = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_ssdp [--phase-ms MS]\n");
            return 2;
        }
    }
    std::string why;
    if (!rcsim::in_private_netns(&why)) {
        std::fprintf(stderr, "bench_ssdp: not in a private network namespace: %s\n", why.c_str());
        return 2;
    }
    if (std::system("ip link add t1 type veth peer name t1p && ip link set t1 multicast on && "
                    "ip addr add 10.1.0.1/24 dev t1 && ip addr add 10.1.0.2/24 dev t1 && "
                    "ip addr add 10.1.0.3/24 dev t1 && ip link set t1p up && ip link set t1 up") !=
        0) {
        std::fprintf(stderr, "bench_ssdp: cannot make the link\n");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    Run run;
    run.loop = rcloop::epoll_loop_new();
    run.api = rcloop::epoll_loop_api(run.loop);
    run.ticker =
        run.api->timeout_new(run.api->impl, run.api->now_ms(run.api->impl) + 5, on_tick, &run);
    ssdp::ClientConfig config;
    config.interfaces = {"t1"};
    config.targets = {kRenderer};
    config.periodic_search_ms = 0;
    ssdp::ClientHandlers handlers;
    handlers.cookie = &run;
    handlers.heard = on_heard;
    ssdp::Client *client = ssdp::client_start(run.api, config, handlers);
    if (!client) return 1;
    // Until the link is in use and its first burst is over.
    const auto start = Clock::now();
    while (ms_since(start) < 1500) rcloop::epoll_loop_iterate(run.loop, 10);

    const Phase calm = run_phase(run, client, phase_ms, false);
    const Phase flood = run_phase(run, client, phase_ms, true);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("{\"bench\":\"ssdp_flood\",\"phase_ms\":%d,\"source_burst\":%u,"
                "\"source_per_second\":%u,\"maxrss_kib\":%ld,",
                phase_ms, config.source_burst, config.source_per_second, u.ru_maxrss);
    print_phase("calm", calm, true);
    print_phase("flood", flood, false);
    std::printf("}\n");
    ssdp::client_stop(client);
    rcloop::epoll_loop_free(run.loop);
    return 0;
}
