/*
 * Bounds on what GUPnP reads on a context's session by itself: the
 * description of every renderer the gate let in (its second read) and the
 * SCPD of every service. GUPnP reads either one whole into memory, however
 * much the device sends and for however long, so a device streaming an
 * endless document would grow the process without limit, at discovery,
 * before anyone asked for anything.
 *
 * libsoup 3.2 has no per-chunk signal on a client message and no way to
 * cancel one whose GCancellable belongs to GUPnP. So every GET on such a
 * session goes out on a connection of its own that closes after it, whose
 * socket we learn from the message's "network-event"; a source on the loop
 * looks at each of these sockets after every poll and breaks off the
 * connection that has taken more than kReadMax bytes (status line and headers included,
 * counted by the kernel) or has been open past kReadDeadlineMs. GUPnP's
 * read then fails as a cut connection does: the device is not listed, or
 * the service offers no actions. One poll reads at most one buffer per
 * connection, so a cut read delivers little more than the bound.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

// The announcement gate's own bound on a description, plus room for the
// status line and headers.
constexpr guint64 kReadMax = 256 * 1024 + 32 * 1024;
constexpr gint64 kReadDeadlineMs = 10000;

struct bounded_read {
    SoupMessage *message;       // not owned: watched until it is finished
    GSocket *socket = nullptr;  // owned reference, once connected
    gint64 deadline_us = 0;     // monotonic
    bool cut = false;
};

std::vector<bounded_read *> g_reads;
GSource *g_watch = nullptr;

bool over_bound(const bounded_read *r, gint64 now) {
    if (r->cut || !r->socket) return false;
    return now >= r->deadline_us || tcp_bytes_received(g_socket_get_fd(r->socket)) > kReadMax;
}

bool any_over_bound() {
    gint64 now = g_get_monotonic_time();
    return std::any_of(g_reads.begin(), g_reads.end(),
                       [now](const bounded_read *r) { return over_bound(r, now); });
}

gboolean watch_prepare(GSource *, gint *timeout) {
    // Wakes the loop for the nearest deadline; the size bound is looked at
    // after each poll, in check.
    gint64 now = g_get_monotonic_time();
    gint64 nearest = -1;
    for (const bounded_read *r : g_reads) {
        if (r->cut) continue;
        gint64 left = std::max<gint64>(0, (r->deadline_us - now + 999) / 1000);
        if (nearest < 0 || left < nearest) nearest = left;
    }
    *timeout = nearest < 0 ? -1 : gint(std::min<gint64>(nearest, G_MAXINT));
    return FALSE;
}

gboolean watch_check(GSource *) { return any_over_bound(); }

gboolean watch_dispatch(GSource *, GSourceFunc, gpointer) {
    gint64 now = g_get_monotonic_time();
    for (bounded_read *r : g_reads) {
        if (!over_bound(r, now)) continue;
        r->cut = true;
        g_debug("rendercli: cut a read of %s: past %" G_GUINT64_FORMAT " bytes or %" G_GINT64_FORMAT
                " ms",
                g_uri_get_host(soup_message_get_uri(r->message)), kReadMax, kReadDeadlineMs);
        tcp_abort(g_socket_get_fd(r->socket));
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_watch_funcs = {watch_prepare, watch_check, watch_dispatch,
                              nullptr,       nullptr,     nullptr};

void on_message_gone(gpointer data, GObject *);

void release(bounded_read *r) {
    if (r->message) {
        g_signal_handlers_disconnect_by_data(r->message, r);
        g_object_weak_unref(G_OBJECT(r->message), on_message_gone, r);
    }
    g_clear_object(&r->socket);
    delete r;
}

void drop_watch_if_idle() {
    if (!g_reads.empty() || !g_watch) return;
    g_source_destroy(g_watch);
    g_source_unref(g_watch);
    g_watch = nullptr;
}

void on_network_event(SoupMessage *, GSocketClientEvent event, GIOStream *connection,
                      gpointer data) {
    auto *r = static_cast<bounded_read *>(data);
    if (event != G_SOCKET_CLIENT_CONNECTED || r->socket || !G_IS_SOCKET_CONNECTION(connection))
        return;
    r->socket =
        G_SOCKET(g_object_ref(g_socket_connection_get_socket(G_SOCKET_CONNECTION(connection))));
}

// The message is done with, its body read or not: "finished" comes at
// the end of the body, which is past "request-unqueued" for reads that
// stream it (GUPnP's do).
void forget(bounded_read *r) {
    auto it = std::find(g_reads.begin(), g_reads.end(), r);
    if (it == g_reads.end()) return;
    g_reads.erase(it);
    release(r);
    drop_watch_if_idle();
}

void on_finished(SoupMessage *, gpointer data) { forget(static_cast<bounded_read *>(data)); }

void on_message_gone(gpointer data, GObject *) {
    auto *r = static_cast<bounded_read *>(data);
    r->message = nullptr;
    forget(r);
}

void on_request_queued(SoupSession *, SoupMessage *msg, gpointer) {
    if (strcmp(soup_message_get_method(msg), "GET") != 0) return;
    // A connection of its own, so that its socket is this read's alone,
    // and closed after it, so that reads do not leave idle ones behind.
    soup_message_add_flags(msg, SOUP_MESSAGE_NEW_CONNECTION);
    soup_message_headers_replace(soup_message_get_request_headers(msg), "Connection", "close");
    auto *r = new bounded_read{msg};
    r->deadline_us = g_get_monotonic_time() + kReadDeadlineMs * 1000;
    g_signal_connect(msg, "network-event", G_CALLBACK(on_network_event), r);
    g_signal_connect(msg, "finished", G_CALLBACK(on_finished), r);
    g_object_weak_ref(G_OBJECT(msg), on_message_gone, r);
    g_reads.push_back(r);
    if (!g_watch) {
        g_watch = g_source_new(&g_watch_funcs, sizeof(GSource));
        GMainContext *ctx = stack().context ? stack().context : g_main_context_get_thread_default();
        g_source_attach(g_watch, ctx);
    }
}

}  // namespace

void bound_reads(SoupSession *session) {
    if (!session) return;
    g_signal_connect(session, "request-queued", G_CALLBACK(on_request_queued), nullptr);
}

void clear_read_bounds() {
    for (bounded_read *r : g_reads) release(r);
    g_reads.clear();
    drop_watch_if_idle();
}

}  // namespace gupnp_adapter
