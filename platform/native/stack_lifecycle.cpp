/*
 * Start, stop and search of the stack: the SSDP client (platform/ssdp/)
 * on the library's loop, searching for the device type given at start on
 * every chosen interface, with one network per interface it reports up.
 * The client sends a burst of searches on each interface as it comes, and
 * on every renew: a responder waits a random time of up to MX seconds
 * before it answers, so a single search leaves a renderer unseen after a
 * second now and then, and a burst in the first second makes an answer
 * within a few hundred milliseconds all but certain. A shorter burst goes
 * out every minute, so renderers that missed both the searches and their
 * own announcements are still found. What the client hears goes to the
 * announcement gate.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include <arpa/inet.h>

#include "gupnp_adapter.h"
#include "server_records.h"
#include "stack_loop.h"

namespace gupnp_adapter {

namespace {

constexpr unsigned kSearchMx = 1;  // seconds a responder may wait

stack_state g_stack;

network *network_on(const ssdp::Interface &i) {
    for (network *net : g_stack.networks)
        if (net->iface == i) return net;
    return nullptr;
}

void on_heard(void *, const ssdp::Sighting &s) {
    if (!g_stack.running || !s.iface) return;
    network *net = network_on(*s.iface);
    if (!net) return;
    // Media servers take a way of their own (server_search.cpp).
    if (!server_sighting(net, s)) gate_sighting(net, s);
}

void on_interface_up(void *, const ssdp::Interface &i) {
    if (!g_stack.running || network_on(i)) return;
    auto *net = new network;
    net->iface = i;
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = i.address_be;
    inet_ntop(AF_INET, &a, text, sizeof text);
    net->address = text;
    net->interface_name = i.name;
    net->address_be = i.address_be;
    net->netmask_be = i.netmask_be;
    // Without an event port the renderers there are found all the same;
    // they are not subscribed to.
    net->event_port = open_event_port(net->address.c_str(), &net->port);
    gate_announcements(net);
    g_stack.networks.push_back(net);
    // Description URLs waiting for a first network can be fetched now.
    if (g_stack.networks.size() == 1 && !g_stack.search_urls.empty()) fetch_search_urls();
}

void drop_network(network *net) {
    network_gone(net);
    servers_interface_gone(net);
    ungate_announcements(net);
    if (net->event_port) stop_reading_notifies(net->event_port);
    delete net;
}

void on_interface_down(void *, const ssdp::Interface &i) {
    auto &nets = g_stack.networks;
    for (auto it = nets.begin(); it != nets.end(); ++it) {
        if ((*it)->iface == i) {
            network *net = *it;
            nets.erase(it);
            drop_network(net);
            return;
        }
    }
}

struct stop_report {
    UpnpapiCliStopDone done;
    void *cookie;
};

unsigned g_reports_queued = 0;

// The stopped stack keeps its main context until the last stop report has
// run there: reports, late completions and deferred releases all belong to
// that context, whatever is thread default by then.
void release_context_when_idle() {
    if (g_stack.running || g_reports_queued || !g_stack.stops_pending.empty() ||
        !g_stack.holds_loop)
        return;
    g_stack.holds_loop = false;
    release_soap_poller();
    // Kept while anything of ours is still on it (a late UNSUBSCRIBE).
    rcloop::stack_loop_release();
}

int report_stop(void *data) {
    auto *r = static_cast<stop_report *>(data);
    g_reports_queued--;
    if (r->done) r->done(r->cookie, 0);
    delete r;
    release_context_when_idle();
    return kSourceRemove;
}

void queue_stop_report(UpnpapiCliStopDone done, void *cookie) {
    g_reports_queued++;
    add_idle(report_stop, new stop_report{done, cookie});
}

}  // namespace

stack_state &stack() { return g_stack; }

void search_now() {
    // One burst for every target: the renderers' type and, whether or not
    // a watch is on, the media servers'.
    if (g_stack.ssdp) ssdp::client_search(g_stack.ssdp);
}

int64_t monotonic_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * kUsPerSecond + t.tv_nsec / 1000;
}

void debug_message(const char *format, ...) {
    static const bool wanted = getenv("RENDERCLI_DEBUG") != nullptr;
    if (!wanted) return;
    va_list args;
    va_start(args, format);
    fputs("rendercli: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

const char *user_agent() { return "Linux/1 UPnP/1.0 librendercli/1"; }

namespace {

// A source: a timeout of the library's loop that calls `fn` until it
// returns 0, again every `interval_ms`.
struct source {
    unsigned id;
    const rcloop::Loop *loop;
    rcloop::Timeout *timeout;
    source_fn fn;
    void *data;
    unsigned interval_ms;
};
std::map<unsigned, source *> g_sources;
unsigned g_last_id = 0;

void drop(std::map<unsigned, source *>::iterator it) {
    source *s = it->second;
    g_sources.erase(it);
    s->loop->timeout_free(s->timeout);
    delete s;
}

void fire(rcloop::Timeout *, void *data) {
    auto *s = static_cast<source *>(data);
    const unsigned id = s->id;
    const bool again = s->fn(s->data) != 0;
    // The callback may have removed its own source (then `s` is gone).
    auto it = g_sources.find(id);
    if (it == g_sources.end()) return;
    if (!again) return drop(it);
    s->loop->timeout_update(s->timeout, s->loop->now_ms(s->loop->impl) + s->interval_ms);
}

unsigned add_source(unsigned ms, source_fn fn, void *data) {
    const rcloop::Loop *loop = rcloop::stack_loop();
    if (!loop) return 0;
    auto *s = new source{0, loop, nullptr, fn, data, ms};
    do s->id = ++g_last_id;
    while (s->id == 0 || g_sources.count(s->id));
    s->timeout = loop->timeout_new(loop->impl, loop->now_ms(loop->impl) + ms, fire, s);
    if (!s->timeout) {
        delete s;
        return 0;
    }
    g_sources[s->id] = s;
    return s->id;
}

}  // namespace

unsigned add_idle(source_fn fn, void *data) { return add_source(0, fn, data); }

unsigned add_timeout_ms(unsigned ms, source_fn fn, void *data) { return add_source(ms, fn, data); }

void remove_source(unsigned id) {
    auto it = id ? g_sources.find(id) : g_sources.end();
    if (it != g_sources.end()) drop(it);
}

// Called when the last action in flight has completed: every stop asked
// for meanwhile is reported, each once, in the order asked.
void stop_may_complete() {
    if (g_stack.stops_pending.empty() || actions_in_flight() != 0) return;
    for (const auto &s : g_stack.stops_pending) queue_stop_report(s.done, s.cookie);
    g_stack.stops_pending.clear();
}

}  // namespace gupnp_adapter

using namespace gupnp_adapter;

extern "C" {

void *UpnpapiCliInitializeEx2(const char *device_type, const char *family, int flags,
                              UpnpapiCliDeviceFound found, UpnpapiCliDeviceLost lost,
                              UpnpapiCliEvent event, void *reserved, int *status) {
    (void)flags;
    (void)reserved;
    int dummy;
    if (!status) status = &dummy;
    if (g_stack.running || !device_type || !*device_type ||
        (family && strcmp(family, "IPv4") != 0)) {
        *status = -1;
        return nullptr;
    }
    g_stack.running = true;
    g_stack.holds_loop = true;
    rcloop::stack_loop();  // the library's loop is chosen at the start
    g_stack.device_type = device_type;
    g_stack.found = found;
    g_stack.lost = lost;
    g_stack.event = event;
    g_stack.interfaces = configured_interfaces();

    ssdp::ClientConfig config;
    config.interfaces = g_stack.interfaces;
    // Renderers on this machine are renderers too, with a network up or
    // not (a renderer heard on loopback and on a LAN interface is taken on
    // the LAN one; see device_records.cpp).
    config.loopback_too = true;
    config.targets = {g_stack.device_type, kServerSearchTarget};
    config.user_agent = user_agent();
    config.mx = kSearchMx;
    ssdp::ClientHandlers handlers;
    handlers.heard = on_heard;
    handlers.interface_up = on_interface_up;
    handlers.interface_down = on_interface_down;
    // Interfaces are reported from the loop, so no handler runs in here.
    rcloop::Loop *loop = rcloop::stack_loop();
    g_stack.ssdp = loop ? ssdp::client_start(loop, config, handlers) : nullptr;
    if (!g_stack.ssdp) {
        g_stack.running = false;
        *status = -1;
        return nullptr;
    }
    *status = 0;
    return &g_stack;
}

int UpnpapiCliDeinitializeAsync(void *handle, UpnpapiCliStopDone done, void *cookie) {
    if (!handle || handle != &g_stack || !g_stack.running) {
        // Nothing runs: complete from the loop all the same.
        queue_stop_report(done, cookie);
        return 0;
    }
    g_stack.running = false;
    clear_search_urls();
    ssdp::client_stop(g_stack.ssdp);  // no handler of it comes after this
    g_stack.ssdp = nullptr;
    // Unsubscribes, cancels the SCPD fetches and every action in flight; the
    // cancelled actions still complete, from the loop.
    release_all_devices();
    release_all_servers();  // lost, reported from the loop
    for (network *net : g_stack.networks) drop_network(net);
    g_stack.networks.clear();
    clear_announcement_gate();
    clear_reachability();

    g_stack.found = nullptr;
    g_stack.lost = nullptr;
    g_stack.event = nullptr;
    g_stack.stops_pending.push_back({done, cookie});
    stop_may_complete();
    return 0;
}

int UpnpapiCliRenewDevices(const char *search_target) {
    (void)search_target;
    if (!g_stack.running) return -1;
    search_now();
    fetch_search_urls();
    return 0;
}

}  // extern "C"
