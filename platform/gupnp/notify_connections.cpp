/*
 * The event server's connections, read here on plain descriptors.
 *
 * Renderers send each event as a NOTIFY on a connection of its own, a few
 * hundred a second with many renderers. Taken through libsoup's server and
 * GUPnP's handler, one costs dozens of GObjects, a dozen turns of the main
 * loop and a libxml2 document; here it is one accept, one or two reads,
 * one answer and one pass over the body. Any other request (a GET, a
 * POST) is handed untouched to the context's SoupServer, which answers it
 * as before: the connection's first bytes are only peeked at.
 *
 * A NOTIFY is judged as its parts arrive, each answer followed by the
 * close ("Connection: close"):
 *
 *  - a head of more than kNotifyHeadMax bytes: 431; one that is no HTTP
 *    request: 400;
 *  - a body declared longer than kEventBodyMax: 413, unread; a chunked one
 *    that grows past it: 413, read no further;
 *  - a SID that none of our subscriptions holds, or a path that is not its
 *    callback's: 412, unread (but while a SUBSCRIBE of ours is unanswered
 *    an unknown SID may be in its answer: such a NOTIFY is read and waits
 *    up to two seconds for it);
 *  - NT or NTS missing: 400; not "upnp:event" and "upnp:propchange", no
 *    SEQ, or a SID not of the "uuid:" form: 412;
 *  - a body that holds no document: 400;
 *  - else 200, and the event goes to event_subscriptions.cpp's sequence
 *    rule and on to the core, after the answer is written.
 *
 * A refused connection is shut for writing and closed a moment later, so
 * that the answer drains first. Time and room are bounded: a connection
 * has ten seconds to send its request (then a NOTIFY is answered 408 and
 * anything else closed), at most kEventConnectionsMax are open at once (more
 * are closed at once), and all of them together hold at most
 * kBufferedMax bytes (past that, 503).
 */
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

constexpr size_t kBufferedMax = 32 * 1024 * 1024;
constexpr size_t kReadChunk = 16 * 1024;
constexpr int kAcceptsPerWake = 64;
constexpr guint kPeekRetryMs = 20;  // the method arrived in pieces
constexpr int kDeferAcceptSeconds = 5;
// A renderer sends a subscription's first event as soon as it has
// answered the SUBSCRIBE, so that event may come in before the answer is
// read: a NOTIFY with a SID we do not know yet waits this long while a
// SUBSCRIBE is unanswered.
constexpr gint64 kSidWaitUs = 2 * G_USEC_PER_SEC;
constexpr std::string_view kNotify = "NOTIFY ";

guint g_request_ms = 10000;
size_t g_buffered = 0;
struct listener;
std::vector<listener *> g_listeners;

struct connection {
    listener *owner = nullptr;
    int fd = -1;
    bool polled = false;  // in the listener's epoll set
    gint64 started = 0;   // monotonic, at accept
    guint retry = 0;
    bool notify = false;  // the method is known to be NOTIFY
    bool head_done = false;
    bool awaiting_sid = false;  // its SID may be in an answer still unread
    bool parked = false;        // whole, waiting for that answer
    std::string in;             // received, not yet taken as head or body
    std::string body;
    size_t counted = 0;  // bytes of in + body, in g_buffered
    notify_head head;
    chunk_decoder chunks;
};

struct listener {
    SoupServer *server = nullptr;  // owned reference
    int fd = -1;                   // listening
    int epoll = -1;                // the listening socket and every connection waited on
    GSource *io = nullptr;         // the epoll descriptor in the main loop
    guint sweep = 0;
    bool dispatching = false;  // inside on_ready
    bool freed = false;        // stopped inside on_ready: deleted at its end
    std::vector<connection *> open;
};

GMainContext *loop_context() {
    return stack().context ? stack().context : g_main_context_get_thread_default();
}

GSource *watch_fd(int fd, GIOCondition condition, GUnixFDSourceFunc fn, gpointer data) {
    GSource *src = g_unix_fd_source_new(fd, condition);
    g_source_set_callback(src, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(fn)),
                          data, nullptr);
    g_source_attach(src, loop_context());
    return src;
}

void drop_source(GSource **src) {
    if (!*src) return;
    g_source_destroy(*src);
    g_source_unref(*src);
    *src = nullptr;
}

void poll_connection(connection *c, bool on) {
    if (c->polled == on) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = c;
    epoll_ctl(c->owner->epoll, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, c->fd, &ev);
    c->polled = on;
}

void recount(connection *c) {
    const size_t now = c->in.size() + c->body.size();
    g_buffered = g_buffered - c->counted + now;
    c->counted = now;
}

// Takes the connection out of the listener's list and frees it; its
// descriptor is closed unless `keep_fd`.
void release(connection *c, bool keep_fd = false) {
    listener *l = c->owner;
    for (auto it = l->open.begin(); it != l->open.end(); ++it)
        if (*it == c) {
            l->open.erase(it);
            break;
        }
    poll_connection(c, false);
    if (c->retry) remove_source(c->retry);
    g_buffered -= c->counted;
    if (c->fd >= 0 && !keep_fd) close(c->fd);
    delete c;
}

gboolean close_fd_later(gpointer fd) {
    close(GPOINTER_TO_INT(fd));
    return G_SOURCE_REMOVE;
}

void send_all(int fd, const std::string &text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a fresh socket takes a short answer whole
        sent += size_t(n);
    }
}

// Answers and lets the connection go. What the sender still has in
// flight is not read: the close waits a moment so that the answer is not
// lost to a reset.
void answer(connection *c, unsigned status, bool unread_left) {
    send_all(c->fd, bare_answer(status));
    const int fd = c->fd;
    release(c, true);
    if (unread_left) {
        shutdown(fd, SHUT_WR);
        add_timeout_ms(kRefusedLingerMs, close_fd_later, GINT_TO_POINTER(fd));
    } else {
        close(fd);
    }
}

// The status a NOTIFY's head earns before its body is read; 0 to read on.
unsigned judge_head(const notify_head &h, bool *awaiting_sid) {
    if (h.method != "NOTIFY") return 400;
    if (h.has_length && h.length > kEventBodyMax) return 413;
    service_slot *slot = h.has_sid ? subscription_for(h.sid.c_str()) : nullptr;
    if (!slot && h.has_sid && awaiting_sid && subscription_answers_pending()) {
        *awaiting_sid = true;  // judged once the SID is known
        return 0;
    }
    if (!slot || slot->event_path != h.path) return 412;
    if (!h.has_nt || !h.has_nts) return 400;
    if (h.nt != "upnp:event" || h.nts != "upnp:propchange") return 412;
    if (!h.has_seq || !parse_event_seq(h.seq, nullptr)) return 412;
    if (h.sid.size() <= 5 || h.sid.compare(0, 5, "uuid:") != 0) return 412;
    return 0;
}

// The whole request is in: answered, then delivered.
void complete(connection *c) {
    if (c->awaiting_sid) {
        if (!subscription_for(c->head.sid.c_str())) {
            if (subscription_answers_pending() &&
                g_get_monotonic_time() - c->started < kSidWaitUs) {
                poll_connection(c, false);
                c->parked = true;
                return;
            }
            return answer(c, 412, false);
        }
        c->awaiting_sid = false;
        if (const unsigned status = judge_head(c->head, nullptr)) return answer(c, status, false);
    }
    std::vector<named_value> variables;
    const propertyset_status parsed = read_propertyset(c->body, &variables);
    if (parsed == propertyset_status::no_document) return answer(c, 400, false);
    const std::string sid = c->head.sid;
    guint32 seq = 0;
    parse_event_seq(c->head.seq, &seq);
    answer(c, 200, false);
    // Another root than a propertyset is answered and ignored, uncounted.
    if (parsed != propertyset_status::done) return;
    service_slot *slot = subscription_for(sid.c_str());
    if (slot && event_in_sequence(slot, seq)) deliver_event(slot, std::move(variables));
}

// What the bytes so far make of the request; false once it is answered.
bool consider(connection *c) {
    if (!c->head_done) {
        size_t body_at = 0;
        const head_status h = parse_notify_head(c->in, &c->head, &body_at);
        if (h == head_status::incomplete) return true;
        if (h == head_status::too_large) return answer(c, 431, true), false;
        if (h == head_status::bad) return answer(c, 400, true), false;
        c->head_done = true;
        c->in.erase(0, body_at);
        if (const unsigned status = judge_head(c->head, &c->awaiting_sid))
            return answer(c, status, true), false;
        if (c->head.expect_continue) send_all(c->fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (c->head.chunked) {
        const body_status b = c->chunks.feed(c->in, &c->body);
        recount(c);
        if (b == body_status::done) return complete(c), false;
        if (b == body_status::too_large) return answer(c, 413, true), false;
        if (b == body_status::bad) return answer(c, 400, true), false;
        return true;
    }
    const size_t length = c->head.has_length ? c->head.length : 0;
    if (c->body.size() + c->in.size() < length) {
        c->body += c->in;
        c->in.clear();
        recount(c);
        return true;
    }
    c->body.append(c->in, 0, length - c->body.size());
    c->in.clear();
    recount(c);
    complete(c);
    return false;
}

// Hands a connection that is no NOTIFY to the server, unread.
void pass_on(connection *c) {
    SoupServer *server = c->owner->server;
    GSocket *socket = g_socket_new_from_fd(c->fd, nullptr);
    release(c, socket != nullptr);
    if (!socket) return;
    GSocketConnection *stream = g_socket_connection_factory_create_connection(socket);
    hand_to_server(server, stream);
    g_object_unref(stream);
    g_object_unref(socket);
}

enum class progress { waiting, paused, gone };

// Whether the connection is a NOTIFY, from its first bytes, which stay
// unread for the server if it is not.
progress peek_method(connection *c) {
    char first[kNotify.size()];
    ssize_t n;
    do n = recv(c->fd, first, sizeof first, MSG_PEEK);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return progress::waiting;
    if (n <= 0) {
        release(c);
        return progress::gone;
    }
    const std::string_view seen(first, size_t(n));
    if (kNotify.compare(0, seen.size(), seen) != 0) {
        pass_on(c);
        return progress::gone;
    }
    // Poll would report the same bytes again at once: look again later.
    if (seen.size() < kNotify.size()) return progress::paused;
    c->notify = true;
    return progress::waiting;
}

// Reads what has arrived and acts on it.
progress read_some(connection *c) {
    if (!c->notify) {
        const progress p = peek_method(c);
        if (p != progress::waiting || !c->notify) return p;
    }
    char buffer[kReadChunk];
    for (;;) {
        // A NOTIFY's body is read no further than its length says.
        size_t want = sizeof buffer;
        if (c->head_done && !c->head.chunked) {
            const size_t length = c->head.has_length ? c->head.length : 0;
            want = std::min(want, length - c->body.size());
        }
        if (want == 0) return progress::waiting;
        const ssize_t n = recv(c->fd, buffer, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return progress::waiting;
        if (n <= 0) {
            // Gone, or closed before the request was whole: nothing to answer.
            release(c);
            return progress::gone;
        }
        if (g_buffered + size_t(n) > kBufferedMax) {
            answer(c, 503, true);
            return progress::gone;
        }
        c->in.append(buffer, size_t(n));
        recount(c);
        if (!consider(c)) return progress::gone;
        if (size_t(n) < want) return progress::waiting;
    }
}

gboolean peek_again(gpointer data);

// Reads on, and waits for more in the way `read_some` asks.
void serve(connection *c) {
    switch (read_some(c)) {
    case progress::gone: return;  // this connection's sources went with it
    case progress::paused:
        poll_connection(c, false);
        c->retry = add_timeout_ms(kPeekRetryMs, peek_again, c);
        return;
    case progress::waiting: poll_connection(c, true); return;
    }
}

gboolean peek_again(gpointer data) {
    auto *c = static_cast<connection *>(data);
    c->retry = 0;
    serve(c);
    return G_SOURCE_REMOVE;
}

// Connections past their time are let go; one timer for all, while any
// is open.
gboolean sweep(gpointer data) {
    auto *l = static_cast<listener *>(data);
    const gint64 oldest = g_get_monotonic_time() - gint64(g_request_ms) * 1000;
    const std::vector<connection *> open = l->open;
    for (connection *c : open) {
        if (c->parked && c->started <= g_get_monotonic_time() - kSidWaitUs) {
            c->parked = false;
            complete(c);  // its SID never came: 412
            continue;
        }
        if (c->started > oldest) continue;
        if (c->notify)
            answer(c, 408, true);
        else
            release(c);
    }
    if (!l->open.empty()) return G_SOURCE_CONTINUE;
    l->sweep = 0;
    return G_SOURCE_REMOVE;
}

void accept_some(listener *l) {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        const int fd = accept4(l->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (l->open.size() >= kEventConnectionsMax) {
            close(fd);
            continue;
        }
        auto *c = new connection;
        c->owner = l;
        c->fd = fd;
        c->started = g_get_monotonic_time();
        l->open.push_back(c);
        if (!l->sweep)
            l->sweep = add_timeout_ms(std::clamp(g_request_ms / 4, 10u, 1000u), sweep, l);
        // The request has mostly arrived by the time its connection is
        // accepted: read it now, without another turn of the loop.
        serve(c);
        if (l->freed) return;
    }
}

// Connections come and go in the epoll set, not in the main loop's own:
// a change there would wake the loop for one more turn each time.
gboolean on_ready(int, GIOCondition, gpointer data) {
    auto *l = static_cast<listener *>(data);
    epoll_event events[kAcceptsPerWake];
    const int n = epoll_wait(l->epoll, events, kAcceptsPerWake, 0);
    // A handler of the core may stop the stack, and this listener with it.
    l->dispatching = true;
    for (int i = 0; i < n && !l->freed; ++i) {
        if (events[i].data.ptr)
            serve(static_cast<connection *>(events[i].data.ptr));
        else
            accept_some(l);
    }
    l->dispatching = false;
    if (!l->freed) return G_SOURCE_CONTINUE;
    delete l;
    return G_SOURCE_REMOVE;
}

void free_listener(gpointer data) {
    auto *l = static_cast<listener *>(data);
    for (auto it = g_listeners.begin(); it != g_listeners.end(); ++it)
        if (*it == l) {
            g_listeners.erase(it);
            break;
        }
    while (!l->open.empty()) release(l->open.back());
    if (l->sweep) remove_source(l->sweep);
    drop_source(&l->io);
    if (l->epoll >= 0) close(l->epoll);
    if (l->fd >= 0) close(l->fd);
    g_object_unref(l->server);
    l->server = nullptr;
    if (l->dispatching)
        l->freed = true;
    else
        delete l;
}

}  // namespace

std::string bare_answer(unsigned status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

bool parse_event_seq(const std::string &text, guint32 *out) {
    // As GUPnP reads it: the decimal number at the start (none is 0), up
    // to 2^32 - 1.
    errno = 0;
    const unsigned long long v = g_ascii_strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v > G_MAXUINT32) return false;
    if (out) *out = guint32(v);
    return true;
}

void set_event_request_ms(guint ms) { g_request_ms = ms; }

size_t event_connections_open() {
    size_t n = 0;
    for (const listener *l : g_listeners) n += l->open.size();
    return n;
}

void retry_parked_notifies() {
    // Each one may reach the core, whose handlers may stop the stack: every
    // connection is looked for afresh.
    std::vector<std::pair<listener *, connection *>> parked;
    for (listener *l : g_listeners)
        for (connection *c : l->open)
            if (c->parked) parked.emplace_back(l, c);
    for (const auto &[l, c] : parked) {
        bool open = false;
        for (listener *live : g_listeners)
            if (live == l)
                for (connection *o : l->open) open = open || o == c;
        if (!open || !c->parked) continue;
        c->parked = false;
        complete(c);
    }
}

gpointer read_notifies_for_server(SoupServer *server) {
    const int fd = duplicate_listening_fd(server);
    if (fd < 0) return nullptr;
    // A connection is accepted once its first bytes are in, so that the
    // accept and the read of a request take one turn of the loop, and one
    // that never sends anything is never taken at all.
    const int defer_seconds = kDeferAcceptSeconds;
    setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;  // the listening socket
    if (epoll < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        if (epoll >= 0) close(epoll);
        close(fd);
        return nullptr;
    }
    // From here the duplicate is the only descriptor of the listening socket.
    soup_server_disconnect(server);
    auto *l = new listener;
    l->server = SOUP_SERVER(g_object_ref(server));
    l->fd = fd;
    l->epoll = epoll;
    l->io = watch_fd(epoll, G_IO_IN, on_ready, l);
    g_listeners.push_back(l);
    // GLib takes a source that is not allowed to recurse out of the poll
    // set while it runs, and puts it back after; each change wakes the
    // loop for one more, idle, turn. on_ready never runs the loop.
    g_source_set_can_recurse(l->io, TRUE);
    return l;
}

void stop_reading_notifies(gpointer reader) { free_listener(reader); }

}  // namespace gupnp_adapter
