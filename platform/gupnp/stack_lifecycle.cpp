/*
 * Start, stop and search of the stack: a context manager for IPv4 with one
 * network per usable context, searching for the device type given at
 * start. Each network's resource browser sends three searches in its first
 * second and a half (what answers them goes to the announcement gate,
 * never to the browser); a periodic timer searches again later so
 * renderers that missed both the search and their own announcements are
 * still found.
 *
 * A responder waits a random time of up to MX seconds (at least 1) before
 * it answers a search, so three searches alone leave a renderer unseen
 * after a second now and then. A short train of extra searches in the
 * first second of each context (and of each renew) makes an answer within
 * the first few hundred milliseconds all but certain. They go out through a
 * second resource browser on the same client: answers reach the client's
 * socket, where the gate takes every one that matches its target, whoever
 * asked.
 */
#include <algorithm>
#include <cstring>

#include <arpa/inet.h>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

constexpr guint kSearchMx = 1;  // seconds a responder may wait
constexpr guint kPeriodicSearchSeconds = 60;
constexpr guint kExtraSearchIntervalMs = 100;
constexpr int kExtraSearches = 9;

stack_state g_stack;

// A train of extra searches on one network.
struct search_train {
    GUPnPContext *context;          // not owned: the network holds it
    GSSDPResourceBrowser *browser;  // owned
    int left;
    guint timer;
};
std::vector<search_train *> g_trains;

void end_train(search_train *t) {
    if (t->timer) remove_source(t->timer);
    gssdp_resource_browser_set_active(t->browser, FALSE);
    unref_later(t->browser);
    delete t;
}

gboolean next_search(gpointer data) {
    auto *t = static_cast<search_train *>(data);
    // Re-activating sends one search at once.
    gssdp_resource_browser_set_active(t->browser, FALSE);
    gssdp_resource_browser_set_active(t->browser, TRUE);
    if (--t->left > 0) return G_SOURCE_CONTINUE;
    t->timer = 0;
    for (auto it = g_trains.begin(); it != g_trains.end(); ++it) {
        if (*it == t) {
            g_trains.erase(it);
            break;
        }
    }
    end_train(t);
    return G_SOURCE_REMOVE;
}

void start_train(GUPnPContext *context) {
    for (search_train *t : g_trains)
        if (t->context == context) return;  // one is running already
    auto *t = new search_train{context, nullptr, kExtraSearches, 0};
    t->browser = gssdp_resource_browser_new(GSSDP_CLIENT(context), g_stack.device_type.c_str());
    gssdp_resource_browser_set_mx(t->browser, kSearchMx);
    t->timer = add_timeout_ms(kExtraSearchIntervalMs, next_search, t);
    g_trains.push_back(t);
}

void end_trains(GUPnPContext *context) {
    for (auto it = g_trains.begin(); it != g_trains.end();) {
        if (!context || (*it)->context == context) {
            end_train(*it);
            it = g_trains.erase(it);
        } else {
            ++it;
        }
    }
}

bool interface_allowed(const char *name) {
    const auto &list = g_stack.interfaces;
    if (list.empty()) return true;
    return name && std::find(list.begin(), list.end(), name) != list.end();
}

// The network's address and mask, in network byte order.
void read_address(network *net) {
    GSSDPClient *client = GSSDP_CLIENT(net->context);
    const char *ip = gssdp_client_get_host_ip(client);
    const char *iface = gssdp_client_get_interface(client);
    net->address = ip ? ip : "";
    net->interface_name = iface ? iface : "";
    in_addr a{};
    if (ip && inet_pton(AF_INET, ip, &a) == 1) net->address_be = a.s_addr;
    GInetAddressMask *mask = gssdp_client_get_address_mask(client);
    const guint bits = mask ? g_inet_address_mask_get_length(mask) : 0;
    if (mask) g_object_unref(mask);
    net->netmask_be = bits == 0 ? 0 : htonl(bits >= 32 ? 0xffffffffu : ~(0xffffffffu >> bits));
}

void on_context_available(GUPnPContextManager *, GUPnPContext *context, gpointer) {
    if (!g_stack.running) return;
    const char *iface = gssdp_client_get_interface(GSSDP_CLIENT(context));
    // GUPnP made the context's HTTP server listen on the interface's
    // address already: nothing of it is used, and nothing may be reached
    // there.
    if (SoupServer *server = gupnp_context_get_server(context)) soup_server_disconnect(server);
    if (!interface_allowed(iface)) return;
    auto *net = new network;
    net->context = GUPNP_CONTEXT(g_object_ref(context));
    read_address(net);
    // Without an event port the renderers there are found all the same;
    // they are not subscribed to.
    net->event_port = open_event_port(net->address.c_str(), &net->port);
    gate_announcements(net);  // ahead of the browser's own handler
    net->browser = gssdp_resource_browser_new(GSSDP_CLIENT(context), g_stack.device_type.c_str());
    gssdp_resource_browser_set_mx(net->browser, kSearchMx);
    g_stack.networks.push_back(net);
    gssdp_resource_browser_set_active(net->browser, TRUE);
    start_train(context);
    // Description URLs waiting for a first network can be fetched now.
    if (g_stack.networks.size() == 1 && !g_stack.search_urls.empty()) fetch_search_urls();
}

void drop_network(network *net) {
    end_trains(net->context);
    gssdp_resource_browser_set_active(net->browser, FALSE);
    network_gone(net);
    ungate_announcements(net);
    if (net->event_port) stop_reading_notifies(net->event_port);
    unref_later(net->browser);
    unref_later(net->context);
    delete net;
}

void on_context_unavailable(GUPnPContextManager *, GUPnPContext *context, gpointer) {
    auto &nets = g_stack.networks;
    for (auto it = nets.begin(); it != nets.end(); ++it) {
        if ((*it)->context == context) {
            network *net = *it;
            nets.erase(it);
            drop_network(net);
            return;
        }
    }
}

gboolean periodic_search(gpointer) {
    for (network *net : g_stack.networks) gssdp_resource_browser_rescan(net->browser);
    return G_SOURCE_CONTINUE;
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
    if (g_stack.running || g_reports_queued || !g_stack.stops_pending.empty() || !g_stack.context)
        return;
    release_soap_poller();
    g_main_context_unref(g_stack.context);
    g_stack.context = nullptr;
}

gboolean report_stop(gpointer data) {
    auto *r = static_cast<stop_report *>(data);
    g_reports_queued--;
    if (r->done) r->done(r->cookie, 0);
    delete r;
    release_context_when_idle();
    return G_SOURCE_REMOVE;
}

void queue_stop_report(UpnpapiCliStopDone done, void *cookie) {
    g_reports_queued++;
    add_idle(report_stop, new stop_report{done, cookie});
}

gboolean unref_now(gpointer object) {
    g_object_unref(object);
    return G_SOURCE_REMOVE;
}

}  // namespace

stack_state &stack() { return g_stack; }

void search_now() {
    for (network *net : g_stack.networks) {
        gssdp_resource_browser_rescan(net->browser);
        start_train(net->context);
    }
}

const char *user_agent() { return "Linux/1 UPnP/1.0 librendercli/1"; }

network *network_of(GSSDPClient *client) {
    for (network *net : g_stack.networks)
        if (GSSDP_CLIENT(net->context) == client) return net;
    return nullptr;
}

bool clear_cancelled(GError **error) {
    bool cancelled = *error && g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(error);
    return cancelled;
}

guint add_idle(GSourceFunc fn, gpointer data) {
    GSource *src = g_idle_source_new();
    g_source_set_callback(src, fn, data, nullptr);
    GMainContext *ctx = g_stack.context ? g_stack.context : g_main_context_get_thread_default();
    guint id = g_source_attach(src, ctx);
    g_source_unref(src);
    return id;
}

guint add_timeout_ms(guint ms, GSourceFunc fn, gpointer data) {
    GSource *src = g_timeout_source_new(ms);
    g_source_set_callback(src, fn, data, nullptr);
    GMainContext *ctx = g_stack.context ? g_stack.context : g_main_context_get_thread_default();
    guint id = g_source_attach(src, ctx);
    g_source_unref(src);
    return id;
}

void remove_source(guint id) {
    if (!id) return;
    GMainContext *ctx = g_stack.context ? g_stack.context : g_main_context_get_thread_default();
    GSource *src = g_main_context_find_source_by_id(ctx, id);
    if (src) g_source_destroy(src);
}

void unref_later(gpointer object) {
    if (object) add_idle(unref_now, object);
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
    quiet_parse_messages();
    if (g_stack.context) g_main_context_unref(g_stack.context);  // of a stop not yet reported
    g_stack.context = g_main_context_ref_thread_default();
    g_stack.device_type = device_type;
    g_stack.found = found;
    g_stack.lost = lost;
    g_stack.event = event;
    g_stack.interfaces = configured_interfaces();
    g_stack.url_cancel = g_cancellable_new();

    // Contexts are announced from the loop, so no handler runs in here.
    g_stack.manager = gupnp_context_manager_create_full(GSSDP_UDA_VERSION_1_0, G_SOCKET_FAMILY_IPV4,
                                                        unused_tcp_port());
    g_stack.context_available = g_signal_connect(g_stack.manager, "context-available",
                                                 G_CALLBACK(on_context_available), nullptr);
    g_stack.context_unavailable = g_signal_connect(g_stack.manager, "context-unavailable",
                                                   G_CALLBACK(on_context_unavailable), nullptr);
    g_stack.periodic_search =
        add_timeout_ms(kPeriodicSearchSeconds * 1000, periodic_search, nullptr);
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
    remove_source(g_stack.periodic_search);
    g_stack.periodic_search = 0;
    g_cancellable_cancel(g_stack.url_cancel);
    g_clear_object(&g_stack.url_cancel);
    clear_search_urls();

    g_signal_handler_disconnect(g_stack.manager, g_stack.context_available);
    g_signal_handler_disconnect(g_stack.manager, g_stack.context_unavailable);
    // Unsubscribes, cancels the SCPD fetches and every action in flight; the
    // cancelled actions still complete, from the loop.
    release_all_devices();
    for (network *net : g_stack.networks) drop_network(net);
    g_stack.networks.clear();
    clear_announcement_gate();
    clear_reachability();
    unref_later(g_stack.manager);
    g_stack.manager = nullptr;

    g_stack.found = nullptr;
    g_stack.lost = nullptr;
    g_stack.event = nullptr;
    g_stack.stops_pending.push_back({done, cookie});
    restore_parse_messages();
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
