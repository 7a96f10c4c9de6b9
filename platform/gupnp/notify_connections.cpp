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
 *    callback's: 412, unread;
 *  - NT or NTS missing: 400; not "upnp:event" and "upnp:propchange", no
 *    SEQ, or a SID not of the "uuid:" form: 412;
 *  - a body that holds no document: 400;
 *  - else 200, and the event goes to event_subscriptions.cpp's sequence
 *    rule and on to the core, after the answer is written.
 *
 * A refused connection is shut for writing and closed a moment later, so
 * that the answer drains first. Time and room are bounded: a connection
 * has kRequestMs to send its request (then it is closed), at most
 * kConnectionsMax are read at once (more are closed at once), and all of
 * them together hold at most kBufferedMax bytes (past that, 503).
 */
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

constexpr size_t kConnectionsMax = 256;
constexpr size_t kBufferedMax = 32 * 1024 * 1024;
constexpr size_t kReadChunk = 16 * 1024;
constexpr int kAcceptsPerWake = 64;
constexpr guint kPeekRetryMs = 20;  // the method arrived in pieces
constexpr std::string_view kNotify = "NOTIFY ";

guint g_request_ms = 10000;
size_t g_buffered = 0;

struct listener;

struct connection {
    listener *owner = nullptr;
    int fd = -1;
    GSource *io = nullptr;
    guint deadline = 0;
    guint retry = 0;
    bool notify = false;       // the method is known to be NOTIFY
    bool head_done = false;
    std::string in;            // received, not yet taken as head or body
    std::string body;
    size_t counted = 0;        // bytes of in + body, in g_buffered
    notify_head head;
    chunk_decoder chunks;
};

struct listener {
    SoupServer *server = nullptr;  // owned reference
    int fd = -1;
    GSource *io = nullptr;
    std::vector<connection *> open;
};

GMainContext *loop_context()
{
    return stack().context ? stack().context : g_main_context_get_thread_default();
}

GSource *watch_fd(int fd, GIOCondition condition, GUnixFDSourceFunc fn, gpointer data)
{
    GSource *src = g_unix_fd_source_new(fd, condition);
    g_source_set_callback(src, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(fn)), data,
                          nullptr);
    g_source_attach(src, loop_context());
    return src;
}

void drop_source(GSource **src)
{
    if (!*src) return;
    g_source_destroy(*src);
    g_source_unref(*src);
    *src = nullptr;
}

void recount(connection *c)
{
    const size_t now = c->in.size() + c->body.size();
    g_buffered = g_buffered - c->counted + now;
    c->counted = now;
}

// Takes the connection out of the listener's list and frees it; its
// descriptor is closed unless `keep_fd`.
void release(connection *c, bool keep_fd = false)
{
    listener *l = c->owner;
    for (auto it = l->open.begin(); it != l->open.end(); ++it)
        if (*it == c) {
            l->open.erase(it);
            break;
        }
    drop_source(&c->io);
    if (c->deadline) remove_source(c->deadline);
    if (c->retry) remove_source(c->retry);
    g_buffered -= c->counted;
    if (c->fd >= 0 && !keep_fd) close(c->fd);
    delete c;
}

gboolean close_fd_later(gpointer fd)
{
    close(GPOINTER_TO_INT(fd));
    return G_SOURCE_REMOVE;
}

void send_all(int fd, const std::string &text)
{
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
void answer(connection *c, unsigned status, bool unread_left)
{
    send_all(c->fd, bare_answer(status));
    shutdown(c->fd, SHUT_WR);
    const int fd = c->fd;
    release(c, true);
    if (unread_left)
        add_timeout_ms(kRefusedLingerMs, close_fd_later, GINT_TO_POINTER(fd));
    else
        close(fd);
}

// The status a NOTIFY's head earns before its body is read; 0 to read on.
unsigned judge_head(const notify_head &h)
{
    if (h.method != "NOTIFY") return 400;
    if (h.has_length && h.length > kEventBodyMax) return 413;
    service_slot *slot = h.has_sid ? subscription_for(h.sid.c_str()) : nullptr;
    if (!slot || slot->event_path != h.path) return 412;
    if (!h.has_nt || !h.has_nts) return 400;
    if (h.nt != "upnp:event" || h.nts != "upnp:propchange") return 412;
    if (!h.has_seq || !parse_event_seq(h.seq, nullptr)) return 412;
    if (h.sid.size() <= 5 || h.sid.compare(0, 5, "uuid:") != 0) return 412;
    return 0;
}

// The whole request is in: answered, then delivered.
void complete(connection *c)
{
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
bool consider(connection *c)
{
    if (!c->head_done) {
        size_t body_at = 0;
        const head_status h = parse_notify_head(c->in, &c->head, &body_at);
        if (h == head_status::incomplete) return true;
        if (h == head_status::too_large) return answer(c, 431, true), false;
        if (h == head_status::bad) return answer(c, 400, true), false;
        c->head_done = true;
        c->in.erase(0, body_at);
        if (const unsigned status = judge_head(c->head)) return answer(c, status, true), false;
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

gboolean on_readable(int, GIOCondition, gpointer data)
{
    auto *c = static_cast<connection *>(data);
    char buffer[kReadChunk];
    for (;;) {
        // A NOTIFY's body is read no further than its length says.
        size_t want = sizeof buffer;
        if (c->head_done && !c->head.chunked) {
            const size_t length = c->head.has_length ? c->head.length : 0;
            want = std::min(want, length - c->body.size());
        }
        if (want == 0) return G_SOURCE_CONTINUE;
        const ssize_t n = recv(c->fd, buffer, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        // Each of these lets the connection go, this source with it.
        if (n <= 0) {
            // Gone, or closed before the request was whole: nothing to answer.
            release(c);
            return G_SOURCE_REMOVE;
        }
        if (g_buffered + size_t(n) > kBufferedMax) {
            answer(c, 503, true);
            return G_SOURCE_REMOVE;
        }
        c->in.append(buffer, size_t(n));
        recount(c);
        if (!consider(c)) return G_SOURCE_REMOVE;
        if (size_t(n) < want) return G_SOURCE_CONTINUE;
    }
}

// Hands a connection that is no NOTIFY to the server, unread.
void pass_on(connection *c)
{
    SoupServer *server = c->owner->server;
    GSocket *socket = g_socket_new_from_fd(c->fd, nullptr);
    release(c, socket != nullptr);
    if (!socket) return;
    GSocketConnection *stream = g_socket_connection_factory_create_connection(socket);
    hand_to_server(server, stream);
    g_object_unref(stream);
    g_object_unref(socket);
}

gboolean on_first_bytes(int, GIOCondition, gpointer data);

gboolean peek_again(gpointer data)
{
    auto *c = static_cast<connection *>(data);
    c->retry = 0;
    c->io = watch_fd(c->fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_first_bytes, c);
    return G_SOURCE_REMOVE;
}

// The method decides who reads the connection.
gboolean on_first_bytes(int, GIOCondition, gpointer data)
{
    auto *c = static_cast<connection *>(data);
    char first[kNotify.size()];
    ssize_t n;
    do n = recv(c->fd, first, sizeof first, MSG_PEEK);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n <= 0) {
        release(c);
        return G_SOURCE_REMOVE;
    }
    drop_source(&c->io);  // this one; the next reader brings its own
    const std::string_view seen(first, size_t(n));
    if (kNotify.compare(0, seen.size(), seen) != 0) {
        pass_on(c);
    } else if (seen.size() < kNotify.size()) {
        // Poll would report the same bytes again at once: look later.
        c->retry = add_timeout_ms(kPeekRetryMs, peek_again, c);
    } else {
        c->notify = true;
        c->io = watch_fd(c->fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, c);
    }
    return G_SOURCE_REMOVE;
}

gboolean on_deadline(gpointer data)
{
    auto *c = static_cast<connection *>(data);
    c->deadline = 0;
    if (c->notify) {
        answer(c, 408, true);
    } else {
        release(c);
    }
    return G_SOURCE_REMOVE;
}

gboolean on_acceptable(int, GIOCondition, gpointer data)
{
    auto *l = static_cast<listener *>(data);
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        const int fd = accept4(l->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (l->open.size() >= kConnectionsMax) {
            close(fd);
            continue;
        }
        auto *c = new connection;
        c->owner = l;
        c->fd = fd;
        c->io = watch_fd(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_first_bytes, c);
        c->deadline = add_timeout_ms(g_request_ms, on_deadline, c);
        l->open.push_back(c);
    }
    return G_SOURCE_CONTINUE;
}

void free_listener(gpointer data)
{
    auto *l = static_cast<listener *>(data);
    while (!l->open.empty()) release(l->open.back());
    drop_source(&l->io);
    if (l->fd >= 0) close(l->fd);
    g_object_unref(l->server);
    delete l;
}

}  // namespace

std::string bare_answer(unsigned status)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

bool parse_event_seq(const std::string &text, guint32 *out)
{
    // As GUPnP reads it: a decimal number from the start, up to 2^32 - 1.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = g_ascii_strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || v > G_MAXUINT32) return false;
    if (out) *out = guint32(v);
    return true;
}

void set_event_request_ms(guint ms) { g_request_ms = ms; }

gpointer read_notifies_for_server(SoupServer *server)
{
    const int fd = duplicate_listening_fd(server);
    if (fd < 0) return nullptr;
    // From here the duplicate is the only descriptor of the listening socket.
    soup_server_disconnect(server);
    auto *l = new listener;
    l->server = SOUP_SERVER(g_object_ref(server));
    l->fd = fd;
    l->io = watch_fd(fd, G_IO_IN, on_acceptable, l);
    return l;
}

void stop_reading_notifies(gpointer reader) { free_listener(reader); }

}  // namespace gupnp_adapter
