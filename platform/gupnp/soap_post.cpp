/*
 * One SOAP POST over HTTP/1.1, on the stack's main context: resolve (an
 * address literal needs no lookup), connect, send, read the reply to its
 * end, on a non-blocking socket. The connection is closed after the reply
 * ("Connection: close"); renderers close it anyway, most of them after
 * every reply.
 *
 * The sockets of all posts wait in one epoll set, and the main loop polls
 * only its descriptor, through one source that lives as long as the
 * stack's context. GLib wakes its loop for one more, idle, turn whenever
 * the descriptors it polls change (a source attached or destroyed, or
 * taken out of the poll set while it is dispatched); so a post of its own
 * source cost a turn for every step. In the epoll set, a post takes a
 * turn for the connection (the request goes out at once) and one for each
 * piece of the reply as it comes in, most often a single one.
 *
 * Why not libsoup through the service proxy: a request there takes some
 * thirty turns of the main loop (tasks, streams, idle returns), and every
 * turn walks all sources of the context, of which each subscribed renderer
 * adds about five (subscription renewals, SSDP expiry, idle connections).
 * So a command's cost grew with the number of renderers, and was twice a
 * plain POST's even with one. Here a request takes two or three turns, and
 * the socket is a plain descriptor: GSocket would add objects and an error
 * object for every "would block".
 *
 * What is read is bounded: the header block to kMaxHeaderBytes, the body to
 * kMaxBodyBytes, chunk sizes to the same; anything beyond is a transport
 * failure. Time is bounded by the caller's action timer, which abandons the
 * post. Bodies come whole, with a Content-Length, chunked or up to the
 * close; a reply cut short of its length is a transport failure.
 */
#include <errno.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <glib-unix.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Replies carry metadata documents; megabytes of it are seen from broken
// renderers and still answered, more is not.
constexpr size_t kMaxBodyBytes = 8 * 1024 * 1024;
constexpr size_t kReadChunk = 16 * 1024;
// Ready sockets taken per wake; more stay ready for the next turn.
constexpr int kEventsPerWake = 32;

}  // namespace

struct soap_post {
    unsigned refs = 1;       // the caller's, and one while a lookup runs
    bool abandoned = false;  // no callback any more
    bool starting = true;    // inside soap_post_start: no callback yet
    soap_post_done done = nullptr;
    void *cookie = nullptr;
    std::string request;
    size_t sent = 0;
    std::string host;  // for the lookup
    guint16 port = 80;
    GCancellable *lookup_cancel = nullptr;
    int fd = -1;
    bool polled = false;                      // fd is in the poller's epoll set
    void (*on_ready)(soap_post *) = nullptr;  // what the socket is waited on for
    GSource *wait = nullptr;                  // the idle source of a failure at start
    std::string in;                           // everything received
    // Parsed from the header block once it is complete.
    size_t body_at = 0;
    int status = 0;
    bool chunked = false;
    bool has_length = false;
    size_t length = 0;
};

namespace {

GMainContext *stack_context() {
    return stack().context ? stack().context : g_main_context_get_thread_default();
}

// The epoll set of every post's socket, and its one source on the loop.
struct post_poller {
    int epoll = -1;
    GSource *source = nullptr;
    GMainContext *context = nullptr;  // where the source is attached
    unsigned posts = 0;               // sockets in the set
};
post_poller g_poller;

void release_poller() {
    if (g_poller.source) {
        g_source_destroy(g_poller.source);
        g_source_unref(g_poller.source);
    }
    if (g_poller.epoll >= 0) close(g_poller.epoll);
    g_poller = post_poller{};
}

gboolean on_sockets_ready(int, GIOCondition, gpointer);

// The poller of the stack's current context; made again when the stack
// runs on another context than the last time and nothing waits in it.
bool poller_ready() {
    GMainContext *context = stack_context();
    if (g_poller.source && g_poller.context == context) return true;
    if (g_poller.posts) return false;
    release_poller();
    g_poller.epoll = epoll_create1(EPOLL_CLOEXEC);
    if (g_poller.epoll < 0) return false;
    g_poller.context = context;
    g_poller.source = g_unix_fd_source_new(g_poller.epoll, G_IO_IN);
    g_source_set_callback(
        g_poller.source,
        reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_sockets_ready)), nullptr,
        nullptr);
    // Not taken out of the poll set while it runs (see the top of the file);
    // on_sockets_ready never runs the loop.
    g_source_set_can_recurse(g_poller.source, TRUE);
    g_source_attach(g_poller.source, context);
    return true;
}

void stop_polling(soap_post *p) {
    p->on_ready = nullptr;
    if (!p->polled) return;
    epoll_ctl(g_poller.epoll, EPOLL_CTL_DEL, p->fd, nullptr);
    p->polled = false;
    g_poller.posts--;
}

void close_socket(soap_post *p) {
    if (p->fd < 0) return;
    stop_polling(p);
    close(p->fd);
    p->fd = -1;
}

void post_unref(soap_post *p) {
    if (--p->refs) return;
    if (p->wait) {
        g_source_destroy(p->wait);
        g_source_unref(p->wait);
    }
    close_socket(p);
    if (p->lookup_cancel) g_object_unref(p->lookup_cancel);
    delete p;
}

void clear_wait(soap_post *p) {
    if (!p->wait) return;
    g_source_destroy(p->wait);
    g_source_unref(p->wait);
    p->wait = nullptr;
}

gboolean fail_later(gpointer data);

// Hands the outcome over, once; the caller may abandon the post inside.
// A failure found while the post is being started is handed over from the
// loop: the caller is never called back from inside its own call.
void finish(soap_post *p, int failed, std::string body = std::string()) {
    clear_wait(p);
    stop_polling(p);
    if (p->starting) {
        p->wait = g_idle_source_new();
        g_source_set_callback(p->wait, fail_later, p, nullptr);
        g_source_attach(p->wait, stack_context());
        return;
    }
    close_socket(p);
    if (p->abandoned) return;
    p->abandoned = true;
    p->done(p->cookie, failed, p->status, body);
}

// Keeps the post alive through a callback that may hand over its outcome
// (and so be abandoned and released by the caller).
struct hold {
    soap_post *p;
    explicit hold(soap_post *post) : p(post) { p->refs++; }
    ~hold() { post_unref(p); }
};

// Waits for the socket to be ready for `events`, then calls `fn`.
void wait_for(soap_post *p, uint32_t events, void (*fn)(soap_post *)) {
    if (!poller_ready()) return finish(p, 1);
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = p;
    if (epoll_ctl(g_poller.epoll, p->polled ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, p->fd, &ev) != 0)
        return finish(p, 1);
    if (!p->polled) g_poller.posts++;
    p->polled = true;
    p->on_ready = fn;
}

// Every post in the batch is held through it: a callback may abandon
// another post of the same batch.
gboolean on_sockets_ready(int, GIOCondition, gpointer) {
    epoll_event events[kEventsPerWake];
    const int n = epoll_wait(g_poller.epoll, events, kEventsPerWake, 0);
    for (int i = 0; i < n; ++i) static_cast<soap_post *>(events[i].data.ptr)->refs++;
    for (int i = 0; i < n; ++i) {
        auto *p = static_cast<soap_post *>(events[i].data.ptr);
        if (p->on_ready && !p->abandoned) p->on_ready(p);
    }
    for (int i = 0; i < n; ++i) post_unref(static_cast<soap_post *>(events[i].data.ptr));
    return G_SOURCE_CONTINUE;
}

// ---- reading the reply ----------------------------------------------------

bool iequals_prefix(const std::string &line, size_t at, const char *name) {
    const size_t n = std::strlen(name);
    return line.size() >= at + n && g_ascii_strncasecmp(line.c_str() + at, name, n) == 0;
}

std::string trimmed(const std::string &s, size_t from, size_t to) {
    while (from < to && (s[from] == ' ' || s[from] == '\t')) ++from;
    while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t' || s[to - 1] == '\r')) --to;
    return s.substr(from, to - from);
}

// A decimal or hexadecimal size, nothing but digits; false past kMaxBodyBytes.
bool parse_size(const std::string &text, int base, size_t *out) {
    if (text.empty()) return false;
    size_t v = 0;
    for (char c : text) {
        const int d = g_ascii_xdigit_value(c);
        if (d < 0 || d >= base) return false;
        v = v * size_t(base) + size_t(d);
        if (v > kMaxBodyBytes) return false;
    }
    *out = v;
    return true;
}

enum class parsed { incomplete, done, bad };

// The header block: status line, then the fields that say where the body
// ends. An interim 100 Continue block is dropped.
parsed parse_head(soap_post *p) {
    for (;;) {
        size_t end = p->in.find("\r\n\r\n");
        size_t sep = 4;
        const size_t lf = p->in.find("\n\n");
        if (lf != std::string::npos && (end == std::string::npos || lf < end)) {
            end = lf;
            sep = 2;
        }
        if (end == std::string::npos)
            return p->in.size() > kMaxHeaderBytes ? parsed::bad : parsed::incomplete;
        if (end > kMaxHeaderBytes) return parsed::bad;
        if (p->in.compare(0, 5, "HTTP/") != 0) return parsed::bad;
        const size_t space = p->in.find(' ');
        if (space == std::string::npos || space > end) return parsed::bad;
        const int status = std::atoi(p->in.c_str() + space + 1);
        if (status < 100 || status > 999) return parsed::bad;
        if (status == 100) {
            p->in.erase(0, end + sep);
            continue;
        }
        p->status = status;
        size_t at = p->in.find('\n');
        while (at < end) {
            const size_t next = std::min(p->in.find('\n', at + 1), end);
            const size_t colon = p->in.find(':', at + 1);
            if (colon != std::string::npos && colon < next) {
                const std::string value = trimmed(p->in, colon + 1, next);
                if (iequals_prefix(p->in, at + 1, "content-length:")) {
                    if (!parse_size(value, 10, &p->length)) return parsed::bad;
                    p->has_length = true;
                } else if (iequals_prefix(p->in, at + 1, "transfer-encoding:")) {
                    p->chunked = g_ascii_strcasecmp(value.c_str(), "identity") != 0;
                }
            }
            at = next;
        }
        p->body_at = end + sep;
        return parsed::done;
    }
}

// The chunked body from `at`, decoded into `out` once its last chunk is in.
parsed decode_chunks(const std::string &in, size_t at, std::string *out) {
    std::string body;
    for (;;) {
        const size_t eol = in.find('\n', at);
        if (eol == std::string::npos)
            return in.size() - at > 1024 ? parsed::bad : parsed::incomplete;
        std::string line = trimmed(in, at, eol);
        const size_t ext = line.find(';');
        if (ext != std::string::npos) line = trimmed(line, 0, ext);
        size_t size = 0;
        if (!parse_size(line, 16, &size)) return parsed::bad;
        at = eol + 1;
        if (size == 0) {
            // Trailer fields up to the empty line.
            for (;;) {
                const size_t t = in.find('\n', at);
                if (t == std::string::npos) return parsed::incomplete;
                const bool empty = trimmed(in, at, t).empty();
                at = t + 1;
                if (empty) {
                    *out = std::move(body);
                    return parsed::done;
                }
            }
        }
        if (in.size() < at + size) return parsed::incomplete;
        if (body.size() + size > kMaxBodyBytes) return parsed::bad;
        body.append(in, at, size);
        at += size;
        // The CRLF after the data.
        if (in.size() < at + 1) return parsed::incomplete;
        if (in[at] == '\r') {
            if (in.size() < at + 2) return parsed::incomplete;
            ++at;
        }
        if (in[at] != '\n') return parsed::bad;
        ++at;
    }
}

// What the bytes so far make of the reply; `closed` when no more come.
void consider(soap_post *p, bool closed) {
    if (!p->body_at) {
        const parsed h = parse_head(p);
        if (h == parsed::bad) return finish(p, 1);
        if (h == parsed::incomplete) {
            if (closed) finish(p, 1);
            return;
        }
    }
    if (p->chunked) {
        std::string body;
        const parsed c = decode_chunks(p->in, p->body_at, &body);
        if (c == parsed::done) return finish(p, 0, std::move(body));
        if (c == parsed::bad || closed) finish(p, 1);
        return;
    }
    const size_t have = p->in.size() - p->body_at;
    if (p->has_length) {
        if (have >= p->length) return finish(p, 0, p->in.substr(p->body_at, p->length));
        if (closed) finish(p, 1);  // cut short
        return;
    }
    if (have > kMaxBodyBytes) return finish(p, 1);
    if (closed) finish(p, 0, p->in.substr(p->body_at));
}

void on_readable(soap_post *p) {
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = recv(p->fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            return finish(p, 1);
        }
        if (p->in.size() + size_t(n) > kMaxHeaderBytes + kMaxBodyBytes + 1024) return finish(p, 1);
        p->in.append(buffer, size_t(n));
        consider(p, n == 0);
        if (p->abandoned || n == 0) return;  // a close always finishes
        // A short read most likely emptied the socket; the poller comes
        // back for the rest.
        if (size_t(n) < sizeof buffer) return;
    }
}

// ---- sending --------------------------------------------------------------

void send_some(soap_post *p) {
    while (p->sent < p->request.size()) {
        const ssize_t n =
            send(p->fd, p->request.data() + p->sent, p->request.size() - p->sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return wait_for(p, EPOLLOUT, send_some);
            return finish(p, 1);
        }
        p->sent += size_t(n);
    }
    wait_for(p, EPOLLIN, on_readable);
}

void on_connected(soap_post *p) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(p->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return finish(p, 1);
    send_some(p);
}

void connect_native(soap_post *p, const sockaddr_storage &native, socklen_t size) {
    p->fd = socket(native.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (p->fd < 0) return finish(p, 1);
    if (connect(p->fd, reinterpret_cast<const sockaddr *>(&native), size) == 0) return send_some(p);
    if (errno != EINPROGRESS) return finish(p, 1);
    wait_for(p, EPOLLOUT, on_connected);
}

void connect_to(soap_post *p, GInetAddress *address) {
    GSocketAddress *remote = g_inet_socket_address_new(address, p->port);
    sockaddr_storage native{};
    const gssize size = g_socket_address_get_native_size(remote);
    const bool ok = size > 0 && size_t(size) <= sizeof native &&
                    g_socket_address_to_native(remote, &native, sizeof native, nullptr);
    g_object_unref(remote);
    if (!ok) return finish(p, 1);
    connect_native(p, native, socklen_t(size));
}

// An IPv4 or plain IPv6 address literal, as renderers' URLs nearly always
// hold; false for anything that needs the resolver.
bool literal_address(const std::string &host, guint16 port, sockaddr_storage *out,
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
    auto *p = static_cast<soap_post *>(data);
    p->starting = false;
    GList *addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(resolver), res, nullptr);
    if (!p->abandoned) {
        if (addresses)
            connect_to(p, G_INET_ADDRESS(addresses->data));
        else
            finish(p, 1);
    }
    g_resolver_free_addresses(addresses);
    post_unref(p);
}

gboolean fail_later(gpointer data) {
    auto *p = static_cast<soap_post *>(data);
    hold keep(p);
    g_source_unref(p->wait);  // the loop's reference ends with this call
    p->wait = nullptr;
    p->starting = false;
    finish(p, 1);
    return G_SOURCE_REMOVE;
}

}  // namespace

soap_post *http_exchange_start(const char *url, const char *method, const std::string &fields,
                               const std::string &body, soap_post_done done, void *cookie) {
    auto *p = new soap_post;
    p->done = done;
    p->cookie = cookie;
    GUri *uri = url ? g_uri_parse(url, G_URI_FLAGS_NONE, nullptr) : nullptr;
    const char *scheme = uri ? g_uri_get_scheme(uri) : nullptr;
    const char *host = uri ? g_uri_get_host(uri) : nullptr;
    if (!uri || !scheme || g_ascii_strcasecmp(scheme, "http") != 0 || !host || !*host) {
        if (uri) g_uri_unref(uri);
        finish(p, 1);
        return p;
    }
    p->host = host;
    p->port = g_uri_get_port(uri) > 0 ? guint16(g_uri_get_port(uri)) : 80;
    std::string target = *g_uri_get_path(uri) ? g_uri_get_path(uri) : "/";
    if (g_uri_get_query(uri)) target += std::string("?") + g_uri_get_query(uri);
    const bool v6 = std::strchr(host, ':') != nullptr;
    std::string host_field = v6 ? "[" + p->host + "]" : p->host;
    host_field += ":" + std::to_string(p->port);
    g_uri_unref(uri);

    p->request.reserve(body.size() + fields.size() + 160);
    p->request += std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + host_field + "\r\n";
    p->request += fields;
    p->request += "Connection: close\r\n";
    if (!body.empty() || std::strcmp(method, "POST") == 0)
        p->request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    p->request += "\r\n";
    p->request += body;

    sockaddr_storage native;
    socklen_t size = 0;
    if (literal_address(p->host, p->port, &native, &size)) {
        connect_native(p, native, size);
        p->starting = false;
        return p;
    }
    g_main_context_push_thread_default(stack_context());
    p->lookup_cancel = g_cancellable_new();
    p->refs++;
    GResolver *resolver = g_resolver_get_default();
    g_resolver_lookup_by_name_async(resolver, p->host.c_str(), p->lookup_cancel, on_resolved, p);
    g_object_unref(resolver);
    g_main_context_pop_thread_default(stack_context());
    return p;
}

soap_post *soap_post_start(const char *control_url, const std::string &soap_action,
                           const std::string &envelope, const char *user_agent, soap_post_done done,
                           void *cookie) {
    std::string fields =
        "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + soap_action + "\"\r\n";
    if (user_agent && *user_agent) fields += std::string("User-Agent: ") + user_agent + "\r\n";
    return http_exchange_start(control_url, "POST", fields, envelope, done, cookie);
}

std::string reply_field(const soap_post *p, const char *name) {
    if (!p->body_at) return std::string();
    const size_t n = std::strlen(name);
    for (size_t at = p->in.find('\n'); at != std::string::npos && at + 1 < p->body_at;
         at = p->in.find('\n', at + 1)) {
        const size_t next = std::min(p->in.find('\n', at + 1), p->body_at);
        if (iequals_prefix(p->in, at + 1, name) && p->in.size() > at + 1 + n &&
            p->in[at + 1 + n] == ':')
            return trimmed(p->in, at + 2 + n, next);
    }
    return std::string();
}

void release_soap_poller() {
    if (!g_poller.posts) release_poller();
}

void soap_post_abandon(soap_post *p) {
    if (!p) return;
    p->abandoned = true;
    if (p->lookup_cancel) g_cancellable_cancel(p->lookup_cancel);
    post_unref(p);
}

}  // namespace gupnp_adapter
