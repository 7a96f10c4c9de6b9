/*
 * Start, stop and search of the GUPnP stack: a context manager for IPv4
 * with one control point per usable network context, searching for the
 * device type given at start. GSSDP sends three searches in the first
 * second and a half of each control point; a periodic timer searches
 * again later so renderers that missed both the search and their own
 * announcements are still found.
 *
 * A responder waits a random time of up to MX seconds (at least 1) before
 * it answers a search, so three searches alone leave a renderer unseen
 * after a second now and then. A short train of extra searches in the
 * first second of each context (and of each renew) makes an answer within
 * the first few hundred milliseconds all but certain. They go out through a
 * second resource browser on the same client: answers reach the client's
 * socket, where the control point takes every one that matches its target,
 * whoever asked.
 */
#include <algorithm>
#include <cstring>

#include <libsoup/soup.h>

#include "gupnp_adapter.h"
#include "server_records.h"

namespace gupnp_adapter {

namespace {

constexpr guint kSearchMx = 1;  // seconds a responder may wait
constexpr guint kPeriodicSearchSeconds = 60;
constexpr guint kExtraSearchIntervalMs = 100;
constexpr int kExtraSearches = 9;

stack_state g_stack;

// A train of extra searches on one context.
struct search_train {
    GUPnPContext *context;          // not owned: the entry holds it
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

void on_proxy_available(GUPnPControlPoint *cp, GUPnPDeviceProxy *proxy, gpointer) {
    if (g_stack.running) device_proxy_seen(cp, proxy);
}

void on_proxy_unavailable(GUPnPControlPoint *cp, GUPnPDeviceProxy *proxy, gpointer) {
    if (g_stack.running) device_proxy_gone(cp, proxy);
}

void on_context_available(GUPnPContextManager *manager, GUPnPContext *context, gpointer) {
    if (!g_stack.running) return;
    const char *iface = gssdp_client_get_interface(GSSDP_CLIENT(context));
    if (!interface_allowed(iface)) {
        // GUPnP made the context's HTTP server listen on that interface's
        // address already: nothing may be reached there.
        if (SoupServer *server = gupnp_context_get_server(context)) soup_server_disconnect(server);
        return;
    }
    direct_session(gupnp_context_get_session(context));
    guard_session(gupnp_context_get_session(context));
    bound_reads(gupnp_context_get_session(context));
    take_over_event_listener(context);
    gate_announcements(context);  // ahead of the control point's own handler
    GUPnPControlPoint *cp = gupnp_control_point_new(context, g_stack.device_type.c_str());
    gssdp_resource_browser_set_mx(GSSDP_RESOURCE_BROWSER(cp), kSearchMx);
    stack_state::control_point_entry e;
    e.gupnp_context = GUPNP_CONTEXT(g_object_ref(context));
    e.control_point = cp;
    e.available =
        g_signal_connect(cp, "device-proxy-available", G_CALLBACK(on_proxy_available), nullptr);
    e.unavailable =
        g_signal_connect(cp, "device-proxy-unavailable", G_CALLBACK(on_proxy_unavailable), nullptr);
    g_stack.control_points.push_back(e);
    gupnp_context_manager_manage_control_point(manager, cp);
    gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(cp), TRUE);
    start_train(context);
    servers_context_available(context);  // media servers, while watched
    // Description URLs waiting for a first context can be fetched now.
    if (g_stack.control_points.size() == 1 && !g_stack.search_urls.empty()) fetch_search_urls();
}

void drop_control_point(stack_state::control_point_entry &e) {
    end_trains(e.gupnp_context);
    servers_context_gone(e.gupnp_context);
    g_signal_handler_disconnect(e.control_point, e.available);
    g_signal_handler_disconnect(e.control_point, e.unavailable);
    gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(e.control_point), FALSE);
    control_point_gone(e.control_point);
    ungate_announcements(e.gupnp_context);
    unref_later(e.control_point);
    unref_later(e.gupnp_context);
}

void on_context_unavailable(GUPnPContextManager *, GUPnPContext *context, gpointer) {
    auto &cps = g_stack.control_points;
    for (auto it = cps.begin(); it != cps.end(); ++it) {
        if (it->gupnp_context == context) {
            stack_state::control_point_entry e = *it;
            cps.erase(it);
            drop_control_point(e);
            return;
        }
    }
}

gboolean periodic_search(gpointer) {
    for (auto &e : g_stack.control_points)
        gssdp_resource_browser_rescan(GSSDP_RESOURCE_BROWSER(e.control_point));
    search_servers();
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

void direct_session(SoupSession *session) {
    // Renderers sit on the local network: an HTTP proxy from the
    // environment or the desktop settings must never stand in between.
    // No resolver at all (rather than one that always answers "direct")
    // also keeps the session's connections from asking GIO for its default
    // resolver, which loads the proxy modules, GSettings and dconf into the
    // application only to be told to connect directly.
    if (!session) return;
    soup_session_set_proxy_resolver(session, nullptr);
}

stack_state &stack() { return g_stack; }

void search_now() {
    for (auto &e : g_stack.control_points) {
        gssdp_resource_browser_rescan(GSSDP_RESOURCE_BROWSER(e.control_point));
        start_train(e.gupnp_context);
    }
    search_servers();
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
    release_all_servers();  // lost, reported from the loop
    for (auto &e : g_stack.control_points) drop_control_point(e);
    g_stack.control_points.clear();
    clear_announcement_gate();
    clear_reachability();
    clear_read_bounds();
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
