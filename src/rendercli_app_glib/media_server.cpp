/*
 * The media file server: an HTTP/1.1 server on a GSocketService, driven by
 * the GLib main context that was the thread default when it started.
 *
 * Each connection reads one request head (bounded in size and time),
 * answers it and closes. A request path is only ever a key into the table
 * of added files, compared once percent-decoded: it is never joined to a
 * directory or opened itself, so "..", encoded slashes and the like simply
 * find no entry and get a 404. Bodies are streamed in chunks from a file
 * opened per request (or from a buffer held in the table), so large files
 * cost no memory and a paused renderer only holds back its own connection.
 *
 * Any client on the LAN may connect, so every connection is bounded: at
 * most kMaxConnections at once and kMaxPerPeer from one address (others get
 * 503 at once, so one host cannot take the slots of the renderer), and a
 * body write that makes no progress for kStallSeconds ends the exchange.
 */
#include "media_server.h"

#include <gio/gio.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "http_range.h"

namespace {

constexpr size_t kMaxHead = 8192;
constexpr guint kHeadTimeoutSeconds = 15;
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMaxConnections = 64;
constexpr size_t kMaxPerPeer = 8;
constexpr guint kStallSeconds = 20;  // the default; tests set less

struct served_file {
    std::string url_path;      // as handed out, percent-encoded
    std::string decoded_path;  // what requests are compared with
    std::string fs_path;       // empty for a buffer
    std::string mime_type;
    std::string data;  // the bytes of a buffer
};

struct connection;

}  // namespace

struct media_server {
    GSocketService *service = nullptr;
    unsigned short port = 0;
    unsigned long requests = 0;
    guint stall_seconds = kStallSeconds;
    std::deque<served_file> files;  // stable addresses: callers keep url_path
    std::vector<connection *> connections;
};

namespace {

struct connection {
    media_server *server;  // null once the server is gone
    GSocketConnection *conn;
    GCancellable *cancel;
    std::string peer;
    guint head_timer = 0;
    guint stall_timer = 0;
    const std::string *buffer = nullptr;  // body from memory, else from fd
    uint64_t offset = 0;
    char buf[kMaxHead];
    size_t head_len = 0;
    int fd = -1;
    uint64_t remaining = 0;
    std::vector<char> chunk;
    std::string reply_head;
};

void connection_finish(connection *c);

void connection_closed(GObject *source, GAsyncResult *res, gpointer data) {
    g_io_stream_close_finish(G_IO_STREAM(source), res, nullptr);
    auto *c = static_cast<connection *>(data);
    g_object_unref(c->conn);
    g_object_unref(c->cancel);
    delete c;
}

// Ends the exchange: detaches from the server and closes the socket.
void connection_finish(connection *c) {
    if (c->head_timer) {
        g_source_remove(c->head_timer);
        c->head_timer = 0;
    }
    if (c->stall_timer) {
        g_source_remove(c->stall_timer);
        c->stall_timer = 0;
    }
    if (c->fd >= 0) {
        close(c->fd);
        c->fd = -1;
    }
    if (c->server) {
        auto &list = c->server->connections;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == c) {
                list.erase(it);
                break;
            }
        }
        c->server = nullptr;
    }
    // Close without the cancellable: a cancelled close would leave the
    // socket to the finalizer, and the callback is what frees c.
    g_io_stream_close_async(G_IO_STREAM(c->conn), G_PRIORITY_DEFAULT, nullptr, connection_closed,
                            c);
}

GOutputStream *out_of(connection *c) { return g_io_stream_get_output_stream(G_IO_STREAM(c->conn)); }

void body_written(GObject *source, GAsyncResult *res, gpointer data);

gboolean write_stalled(gpointer data) {
    auto *c = static_cast<connection *>(data);
    c->stall_timer = 0;
    g_cancellable_cancel(c->cancel);  // the pending write fails and ends it
    return G_SOURCE_REMOVE;
}

// Every write gets kStallSeconds to complete, counted afresh for each.
void arm_stall_timer(connection *c) {
    if (c->stall_timer) g_source_remove(c->stall_timer);
    guint seconds = c->server ? c->server->stall_seconds : kStallSeconds;
    c->stall_timer = g_timeout_add_seconds(seconds, write_stalled, c);
}

// Reads the next chunk of the body and writes it out; ends the exchange
// when the range is done or the file ends early.
void send_next_chunk(connection *c) {
    if (c->remaining == 0) {
        connection_finish(c);
        return;
    }
    size_t want = c->remaining < kChunk ? size_t(c->remaining) : kChunk;
    c->chunk.resize(kChunk);
    ssize_t got;
    if (c->buffer) {
        std::memcpy(c->chunk.data(), c->buffer->data() + c->offset, want);
        c->offset += want;
        got = ssize_t(want);
    } else {
        do {
            got = read(c->fd, c->chunk.data(), want);
        } while (got < 0 && errno == EINTR);
    }
    if (got <= 0) {
        connection_finish(c);
        return;
    }
    c->remaining -= uint64_t(got);
    arm_stall_timer(c);
    g_output_stream_write_all_async(out_of(c), c->chunk.data(), size_t(got), G_PRIORITY_DEFAULT,
                                    c->cancel, body_written, c);
}

// A head or a chunk of the body is out: the next chunk follows.
void body_written(GObject *source, GAsyncResult *res, gpointer data) {
    auto *c = static_cast<connection *>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), res, nullptr, nullptr)) {
        connection_finish(c);
        return;
    }
    send_next_chunk(c);
}

struct status_text {
    int code;
    const char *reason;
};
constexpr status_text kStatus[] = {
    {200, "OK"},
    {206, "Partial Content"},
    {400, "Bad Request"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {416, "Range Not Satisfiable"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {503, "Service Unavailable"},
    {505, "HTTP Version Not Supported"},
};

const char *reason_of(int code) {
    for (const auto &s : kStatus)
        if (s.code == code) return s.reason;
    return "Error";
}

// Queues the response head (and, for errors, a one-line body) and streams
// whatever body c->fd / c->remaining describe after it.
void send_response(connection *c, int code, const std::string &extra_headers,
                   const char *content_type, uint64_t content_length, bool head_only) {
    if (c->server) c->server->requests++;
    std::string &h = c->reply_head;
    char line[128];
    snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\n", code, reason_of(code));
    h = line;
    h += "Server: mediaserve/1.0\r\nConnection: close\r\nAccept-Ranges: bytes\r\n";
    h += "Content-Type: ";
    h += content_type;
    h += "\r\n";
    snprintf(line, sizeof line, "Content-Length: %" PRIu64 "\r\n", content_length);
    h += line;
    h += extra_headers;
    h += "\r\n";
    if (head_only) {
        if (c->fd >= 0) {
            close(c->fd);
            c->fd = -1;
        }
        c->remaining = 0;
    }
    arm_stall_timer(c);
    g_output_stream_write_all_async(out_of(c), h.data(), h.size(), G_PRIORITY_DEFAULT, c->cancel,
                                    body_written, c);
}

void send_error(connection *c, int code, bool head_only = false,
                const std::string &extra = std::string()) {
    // The error body is appended to the head itself; no file is involved.
    std::string body = std::to_string(code) + " " + reason_of(code) + "\n";
    c->remaining = 0;
    if (c->fd >= 0) {
        close(c->fd);
        c->fd = -1;
    }
    if (c->server) c->server->requests++;
    std::string &h = c->reply_head;
    h = "HTTP/1.1 " + std::to_string(code) + " " + reason_of(code) + "\r\n";
    h += "Server: mediaserve/1.0\r\nConnection: close\r\n";
    h += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    h += extra;
    h += "\r\n";
    if (!head_only) h += body;
    arm_stall_timer(c);
    g_output_stream_write_all_async(out_of(c), h.data(), h.size(), G_PRIORITY_DEFAULT, c->cancel,
                                    body_written, c);
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// The path with its %XX escapes decoded (either case); false for a
// malformed escape. An encoded NUL stays in and so matches no name.
bool percent_decode(std::string_view path, std::string &out) {
    out.clear();
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        int hi = i + 2 < path.size() ? hex_value(path[i + 1]) : -1;
        int lo = hi >= 0 ? hex_value(path[i + 2]) : -1;
        if (lo < 0) return false;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

const served_file *lookup(const media_server *server, std::string_view decoded) {
    for (const auto &f : server->files)
        if (f.decoded_path == decoded) return &f;
    return nullptr;
}

// The next line of a request head, accepting a bare LF as its end.
std::string_view next_line(std::string_view &rest) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Where the head ends (the index just past its blank line), or npos.
size_t head_end(std::string_view seen, size_t from) {
    for (size_t i = seen.find('\n', from); i != std::string_view::npos;
         i = seen.find('\n', i + 1)) {
        if (i + 1 < seen.size() && seen[i + 1] == '\n') return i + 2;
        if (i + 2 < seen.size() && seen[i + 1] == '\r' && seen[i + 2] == '\n') return i + 3;
    }
    return std::string_view::npos;
}

void handle_request(connection *c) {
    std::string_view rest(c->buf, c->head_len);
    std::string_view request_line = next_line(rest);

    size_t sp1 = request_line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) {
        send_error(c, 400);
        return;
    }
    std::string_view method = request_line.substr(0, sp1);
    std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = request_line.substr(sp2 + 1);
    if (version.substr(0, 5) != "HTTP/" || target.empty()) {
        send_error(c, 400);
        return;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        send_error(c, 505);
        return;
    }
    bool head_only = method == "HEAD";
    if (!head_only && method != "GET") {
        send_error(c, 405, false, "Allow: GET, HEAD\r\n");
        return;
    }

    // Only the path names a file; any query string is the client's business.
    std::string_view path = target.substr(0, target.find('?'));
    std::string decoded;
    if (!percent_decode(path, decoded)) {
        send_error(c, 400, head_only);
        return;
    }
    const served_file *file = c->server ? lookup(c->server, decoded) : nullptr;
    if (!file) {
        send_error(c, 404, head_only);
        return;
    }

    std::string_view range_value;
    while (!rest.empty()) {
        std::string_view line = next_line(rest);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (iequals(trim(line.substr(0, colon)), "Range"))
            range_value = trim(line.substr(colon + 1));
    }

    uint64_t size = 0;
    if (file->fs_path.empty()) {
        c->buffer = &file->data;
        size = file->data.size();
    } else {
        c->fd = open(file->fs_path.c_str(), O_RDONLY | O_CLOEXEC);
        int open_error = errno;
        struct stat st;
        if (c->fd < 0 || fstat(c->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            // Gone is 404; out of descriptors is the server's state (503);
            // anything else keeps a named file from being read (500).
            int code = 500;
            if (c->fd < 0 && (open_error == ENOENT || open_error == ENOTDIR)) code = 404;
            if (c->fd < 0 && (open_error == EMFILE || open_error == ENFILE)) code = 503;
            send_error(c, code, head_only);
            return;
        }
        size = uint64_t(st.st_size);
    }

    http_byte_range range;
    http_range_result rr = http_range_parse(range_value, size, &range);
    if (rr == http_range_result::unsatisfiable) {
        send_error(c, 416, head_only, "Content-Range: bytes */" + std::to_string(size) + "\r\n");
        return;
    }
    if (rr == http_range_result::range) {
        c->offset = range.first;
        if (!c->buffer && lseek(c->fd, off_t(range.first), SEEK_SET) < 0) {
            send_error(c, 500, head_only);
            return;
        }
        uint64_t length = range.last - range.first + 1;
        c->remaining = length;
        std::string extra = "Content-Range: bytes " + std::to_string(range.first) + "-" +
                            std::to_string(range.last) + "/" + std::to_string(size) + "\r\n";
        send_response(c, 206, extra, file->mime_type.c_str(), length, head_only);
        return;
    }
    c->remaining = size;
    send_response(c, 200, std::string(), file->mime_type.c_str(), size, head_only);
}

void head_read(GObject *source, GAsyncResult *res, gpointer data);

void read_more(connection *c) {
    GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(c->conn));
    g_input_stream_read_async(in, c->buf + c->head_len, kMaxHead - c->head_len, G_PRIORITY_DEFAULT,
                              c->cancel, head_read, c);
}

void head_read(GObject *source, GAsyncResult *res, gpointer data) {
    auto *c = static_cast<connection *>(data);
    gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), res, nullptr);
    if (got <= 0) {
        connection_finish(c);
        return;
    }
    size_t before = c->head_len;
    c->head_len += size_t(got);
    // Look for the end of the head, starting a little before the new bytes.
    size_t from = before > 3 ? before - 3 : 0;
    std::string_view seen(c->buf, c->head_len);
    size_t end = head_end(seen, from);
    if (end != std::string_view::npos) {
        if (c->head_timer) {
            g_source_remove(c->head_timer);
            c->head_timer = 0;
        }
        c->head_len = end;
        handle_request(c);
        return;
    }
    if (c->head_len == kMaxHead) {
        if (c->head_timer) {
            g_source_remove(c->head_timer);
            c->head_timer = 0;
        }
        send_error(c, 431);
        return;
    }
    read_more(c);
}

gboolean head_timed_out(gpointer data) {
    auto *c = static_cast<connection *>(data);
    c->head_timer = 0;
    g_cancellable_cancel(c->cancel);  // the pending read ends the exchange
    return G_SOURCE_REMOVE;
}

std::string peer_of(GSocketConnection *conn) {
    std::string out;
    GSocketAddress *remote = g_socket_connection_get_remote_address(conn, nullptr);
    if (remote && G_IS_INET_SOCKET_ADDRESS(remote)) {
        gchar *text = g_inet_address_to_string(
            g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
        out = text;
        g_free(text);
    }
    if (remote) g_object_unref(remote);
    return out;
}

// Answers 503 in one non-blocking send and closes: nothing is kept for a
// connection beyond the limits.
void refuse_busy(GSocketConnection *conn) {
    static constexpr char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nServer: mediaserve/1.0\r\nConnection: close\r\n"
        "Retry-After: 5\r\nContent-Type: text/plain\r\nContent-Length: 24\r\n\r\n"
        "503 Service Unavailable\n";
    GSocket *socket = g_socket_connection_get_socket(conn);
    g_socket_set_blocking(socket, FALSE);
    g_socket_send(socket, kBusy, sizeof kBusy - 1, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(conn), nullptr, nullptr);
}

gboolean on_incoming(GSocketService *, GSocketConnection *conn, GObject *, gpointer data) {
    auto *server = static_cast<media_server *>(data);
    std::string peer = peer_of(conn);
    size_t from_peer = 0;
    for (const connection *other : server->connections)
        if (other->peer == peer) ++from_peer;
    if (server->connections.size() >= kMaxConnections || from_peer >= kMaxPerPeer) {
        server->requests++;
        refuse_busy(conn);
        return TRUE;
    }
    auto *c = new connection{};
    c->server = server;
    c->peer = std::move(peer);
    c->conn = G_SOCKET_CONNECTION(g_object_ref(conn));
    c->cancel = g_cancellable_new();
    c->head_timer = g_timeout_add_seconds(kHeadTimeoutSeconds, head_timed_out, c);
    server->connections.push_back(c);
    read_more(c);
    return TRUE;
}

// URL-safe form of a file name: unreserved characters stay, the rest is
// percent-encoded, so the URL path is exactly what a client sends back.
std::string url_encode_name(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : name) {
        if (g_ascii_isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += char(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

const char *add_item(media_server *server, std::string_view name, const char *fs_path,
                     const char *mime_type, const void *data, size_t size) {
    served_file f;
    f.url_path = "/media/" + std::to_string(server->files.size() + 1) + "/" + url_encode_name(name);
    percent_decode(f.url_path, f.decoded_path);
    f.fs_path = fs_path;
    f.mime_type = mime_type && *mime_type ? mime_type : "application/octet-stream";
    if (data) f.data.assign(static_cast<const char *>(data), size);
    server->files.push_back(std::move(f));
    return server->files.back().url_path.c_str();
}

}  // namespace

extern "C" {

media_server *media_server_start(const char *bind_address, unsigned short port) {
    GInetAddress *ia = bind_address ? g_inet_address_new_from_string(bind_address)
                                    : g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
    if (!ia) return nullptr;
    if (g_inet_address_get_family(ia) != G_SOCKET_FAMILY_IPV4) {
        g_object_unref(ia);
        return nullptr;
    }
    GSocketAddress *sa = g_inet_socket_address_new(ia, port);
    g_object_unref(ia);

    auto *server = new media_server;
    server->service = g_socket_service_new();
    // A burst of connections waits in the kernel's queue rather than in SYN
    // retries, so the renderer's own connection is accepted promptly.
    g_socket_listener_set_backlog(G_SOCKET_LISTENER(server->service), 128);
    GSocketAddress *effective = nullptr;
    gboolean ok =
        g_socket_listener_add_address(G_SOCKET_LISTENER(server->service), sa, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &effective, nullptr);
    g_object_unref(sa);
    if (!ok) {
        g_object_unref(server->service);
        delete server;
        return nullptr;
    }
    server->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    g_signal_connect(server->service, "incoming", G_CALLBACK(on_incoming), server);
    g_socket_service_start(server->service);
    return server;
}

unsigned short media_server_port(const media_server *server) { return server ? server->port : 0; }

const char *media_server_add_file(media_server *server, const char *path, const char *mime_type) {
    if (!server || !path || !*path) return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) return nullptr;

    std::string_view p(path);
    size_t slash = p.rfind('/');
    std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);
    return add_item(server, base, path, mime_type, nullptr, 0);
}

const char *media_server_add_buffer(media_server *server, const void *data, size_t size,
                                    const char *name, const char *mime_type) {
    if (!server || !name || !*name || (!data && size)) return nullptr;
    return add_item(server, name, "", mime_type, data, size);
}

unsigned long media_server_requests(const media_server *server) {
    return server ? server->requests : 0;
}

size_t media_server_connections(const media_server *server) {
    return server ? server->connections.size() : 0;
}

void media_server_set_stall_seconds(media_server *server, unsigned seconds) {
    if (server && seconds > 0) server->stall_seconds = seconds;
}

void media_server_free(media_server *server) {
    if (!server) return;
    g_socket_service_stop(server->service);
    g_socket_listener_close(G_SOCKET_LISTENER(server->service));
    g_signal_handlers_disconnect_by_data(server->service, server);
    g_object_unref(server->service);
    // Open exchanges end on their own once cancelled; they no longer
    // reach the server.
    for (connection *c : server->connections) {
        c->server = nullptr;
        g_cancellable_cancel(c->cancel);
    }
    delete server;
}

}  // extern "C"
