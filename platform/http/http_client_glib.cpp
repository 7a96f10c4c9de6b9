/*
 * The GLib binding of client exchanges (http_client_glib.h): one source
 * for every exchange's socket and deadline, the resolver for host names,
 * and callbacks that never come from inside the caller's own call.
 */
#include "http_client_glib.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <set>
#include <utility>

namespace rc_http {

namespace {

// Ready sockets taken per wake; more stay ready for the next turn.
constexpr int kEventsPerWake = 32;

}  // namespace

struct glib_request {
    glib_request(std::string request, exchange_options options)
        : exchange(std::move(request), std::move(options)) {}
    unsigned refs = 1;       // the caller's, one while a lookup runs, one per batch
    bool abandoned = false;  // no callback any more
    bool starting = true;    // inside glib_request_start: no callback yet
    bool reported = false;
    glib_request_done done = nullptr;
    void *cookie = nullptr;
    client_exchange exchange;
    std::string host;  // for the lookup
    uint16_t port = 80;
    uint64_t started_ms = 0;
    uint64_t deadline_ms = 0;  // in the poller's deadlines while not 0
    GMainContext *context = nullptr;
    GCancellable *lookup_cancel = nullptr;
    bool polled = false;      // its socket is in the epoll set
    uint32_t events = 0;      // what it is polled for
    GSource *wait = nullptr;  // the idle source of a failure at start
};

namespace {

struct poller {
    int epoll = -1;
    GSource *source = nullptr;
    GMainContext *context = nullptr;  // where the source is attached
    std::set<std::pair<uint64_t, glib_request *>> deadlines;
};
poller g_poller;

uint64_t now_ms() { return uint64_t(g_get_monotonic_time() / 1000); }

gboolean dispatch(GSource *, GSourceFunc, gpointer);
GSourceFuncs g_funcs = {nullptr, nullptr, dispatch, nullptr, nullptr, nullptr};

void release_poller() {
    if (g_poller.source) {
        g_source_destroy(g_poller.source);
        g_source_unref(g_poller.source);
    }
    if (g_poller.epoll >= 0) close(g_poller.epoll);
    g_poller.epoll = -1;
    g_poller.source = nullptr;
    g_poller.context = nullptr;
}

// The poller of `context`; made again when requests run on another
// context than the last time and none is in flight.
bool poller_ready(GMainContext *context) {
    if (g_poller.source && g_poller.context == context) return true;
    if (!g_poller.deadlines.empty()) return false;
    release_poller();
    g_poller.epoll = epoll_create1(EPOLL_CLOEXEC);
    if (g_poller.epoll < 0) return false;
    g_poller.context = context;
    g_poller.source = g_source_new(&g_funcs, sizeof(GSource));
    g_source_add_unix_fd(g_poller.source, g_poller.epoll, G_IO_IN);
    // Not taken out of the poll set while it runs (see the header);
    // dispatch never runs the loop.
    g_source_set_can_recurse(g_poller.source, TRUE);
    g_source_attach(g_poller.source, context);
    return true;
}

void rearm() {
    if (!g_poller.source) return;
    if (g_poller.deadlines.empty()) return g_source_set_ready_time(g_poller.source, -1);
    g_source_set_ready_time(g_poller.source, gint64(g_poller.deadlines.begin()->first) * 1000);
}

void set_deadline(glib_request *r, uint64_t at) {
    if (r->deadline_ms) g_poller.deadlines.erase({r->deadline_ms, r});
    r->deadline_ms = at;
    if (at) g_poller.deadlines.insert({at, r});
    rearm();
}

void stop_polling(glib_request *r) {
    if (r->polled && r->exchange.fd() >= 0)
        epoll_ctl(g_poller.epoll, EPOLL_CTL_DEL, r->exchange.fd(), nullptr);
    r->polled = false;
}

void unref(glib_request *r) {
    if (--r->refs) return;
    if (r->wait) {
        g_source_destroy(r->wait);
        g_source_unref(r->wait);
    }
    stop_polling(r);
    set_deadline(r, 0);
    if (r->lookup_cancel) g_object_unref(r->lookup_cancel);
    delete r;
}

struct hold {
    glib_request *r;
    explicit hold(glib_request *request) : r(request) { r->refs++; }
    ~hold() { unref(r); }
};

gboolean report_later(gpointer data);

// The exchange is over: its outcome goes to the caller, once. One found
// while the request is being started goes from the loop.
void report(glib_request *r) {
    // The exchange took its socket out of the epoll set (on_close) and
    // closed it.
    r->polled = false;
    set_deadline(r, 0);
    if (r->starting) {
        if (!r->wait) {
            r->wait = g_idle_source_new();
            g_source_set_callback(r->wait, report_later, r, nullptr);
            g_source_attach(r->wait, r->context);
        }
        return;
    }
    if (r->abandoned || r->reported) return;
    r->reported = true;
    r->done(r->cookie, r);
}

gboolean report_later(gpointer data) {
    auto *r = static_cast<glib_request *>(data);
    hold keep(r);
    g_source_unref(r->wait);  // the loop's reference ends with this call
    r->wait = nullptr;
    r->starting = false;
    report(r);
    return G_SOURCE_REMOVE;
}

// After a step: reports a finished exchange, or waits for what it wants.
void settle(glib_request *r) {
    client_exchange &x = r->exchange;
    if (x.finished()) return report(r);
    const uint32_t events = x.wants() == io_want::readable ? EPOLLIN : EPOLLOUT;
    if (r->polled && r->events == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = r;
    if (epoll_ctl(g_poller.epoll, r->polled ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, x.fd(), &ev) != 0) {
        x.fail(exchange_failure::socket);
        return report(r);
    }
    r->polled = true;
    r->events = events;
}

// Every request of the batch is held through it: a callback may abandon
// another request of the same batch.
gboolean dispatch(GSource *source, GSourceFunc, gpointer) {
    g_source_set_ready_time(source, -1);
    epoll_event events[kEventsPerWake];
    const int n = epoll_wait(g_poller.epoll, events, kEventsPerWake, 0);
    for (int i = 0; i < n; ++i) static_cast<glib_request *>(events[i].data.ptr)->refs++;
    for (int i = 0; i < n; ++i) {
        auto *r = static_cast<glib_request *>(events[i].data.ptr);
        if (r->abandoned || r->exchange.finished()) continue;
        r->exchange.step();
        settle(r);
    }
    for (int i = 0; i < n; ++i) unref(static_cast<glib_request *>(events[i].data.ptr));
    // Deadlines: the set is read afresh each time, a callback may change it.
    const uint64_t now = now_ms();
    while (!g_poller.deadlines.empty() && g_poller.deadlines.begin()->first <= now) {
        glib_request *r = g_poller.deadlines.begin()->second;
        hold keep(r);
        set_deadline(r, 0);
        if (r->lookup_cancel) g_cancellable_cancel(r->lookup_cancel);
        stop_polling(r);
        r->exchange.expire(now);
        if (!r->exchange.finished()) r->exchange.fail(exchange_failure::deadline);
        report(r);
    }
    rearm();
    return G_SOURCE_CONTINUE;
}

void connect_to(glib_request *r, const sockaddr *address, socklen_t size) {
    r->exchange.start(address, size, r->started_ms);
    settle(r);
}

void connect_to(glib_request *r, GInetAddress *address) {
    GSocketAddress *remote = g_inet_socket_address_new(address, r->port);
    sockaddr_storage native{};
    const gssize size = g_socket_address_get_native_size(remote);
    const bool ok = size > 0 && size_t(size) <= sizeof native &&
                    g_socket_address_to_native(remote, &native, sizeof native, nullptr);
    g_object_unref(remote);
    if (!ok) {
        r->exchange.fail(exchange_failure::connect);
        return report(r);
    }
    connect_to(r, reinterpret_cast<const sockaddr *>(&native), socklen_t(size));
}

// An IPv4 or plain IPv6 address literal, as renderers' URLs nearly always
// hold; false for anything that needs the resolver.
bool literal_address(const std::string &host, uint16_t port, sockaddr_storage *out,
                     socklen_t *size) {
    *out = sockaddr_storage{};
    auto *v4 = reinterpret_cast<sockaddr_in *>(out);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        *size = sizeof *v4;
        return true;
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(out);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        *size = sizeof *v6;
        return true;
    }
    return false;
}

void on_resolved(GObject *resolver, GAsyncResult *res, gpointer data) {
    auto *r = static_cast<glib_request *>(data);
    GList *addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(resolver), res, nullptr);
    if (!r->abandoned && !r->exchange.finished()) {
        if (addresses) {
            connect_to(r, G_INET_ADDRESS(addresses->data));
        } else {
            r->exchange.fail(exchange_failure::connect);
            report(r);
        }
    }
    g_resolver_free_addresses(addresses);
    unref(r);
}

}  // namespace

glib_request *glib_request_start(GMainContext *context, std::string_view url,
                                 std::string_view method, std::string_view fields,
                                 std::string_view body, exchange_options options,
                                 glib_request_done done, void *cookie) {
    url_parts parts;
    const bool usable = split_http_url(url, &parts) == url_error::none;
    options.method = std::string(method);
    const unsigned deadline = options.deadline_ms;
    auto *r = new glib_request(usable ? build_request(method, parts, fields, body) : std::string(),
                               std::move(options));
    r->done = done;
    r->cookie = cookie;
    r->context = context;
    r->started_ms = now_ms();
    // Out of the epoll set before its socket closes, not by the close.
    r->exchange.on_close(
        [](void *request, int) { stop_polling(static_cast<glib_request *>(request)); }, r);
    if (!usable || !poller_ready(context)) {
        r->exchange.fail(usable ? exchange_failure::socket : exchange_failure::connect);
        report(r);
        return r;
    }
    r->host = parts.host;
    r->port = parts.port;
    set_deadline(r, r->started_ms + deadline);
    sockaddr_storage native;
    socklen_t size = 0;
    if (literal_address(r->host, r->port, &native, &size)) {
        connect_to(r, reinterpret_cast<const sockaddr *>(&native), size);
        r->starting = false;
        return r;
    }
    r->starting = false;
    g_main_context_push_thread_default(context);
    r->lookup_cancel = g_cancellable_new();
    r->refs++;
    GResolver *resolver = g_resolver_get_default();
    g_resolver_lookup_by_name_async(resolver, r->host.c_str(), r->lookup_cancel, on_resolved, r);
    g_object_unref(resolver);
    g_main_context_pop_thread_default(context);
    return r;
}

client_exchange &glib_request_exchange(glib_request *request) { return request->exchange; }

void glib_request_abandon(glib_request *r) {
    if (!r) return;
    r->abandoned = true;
    if (r->lookup_cancel) g_cancellable_cancel(r->lookup_cancel);
    stop_polling(r);
    set_deadline(r, 0);
    unref(r);
}

void glib_release_poller() {
    if (g_poller.deadlines.empty()) release_poller();
}

}  // namespace rc_http
