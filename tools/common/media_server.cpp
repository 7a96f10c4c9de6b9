/*
 * The media file server: an HTTP/1.1 server on a GSocketService, driven by
 * the GLib main context that was the thread default when it started.
 *
 * Each connection reads one request head (bounded in size and time),
 * answers it and closes. A request path is only ever a key into the table
 * of added files: it is never joined to a directory or opened itself, so
 * "..", encoded slashes and the like simply find no entry and get a 404.
 * Bodies are streamed in chunks from a file opened per request, so large
 * files cost no memory and a paused renderer only holds back its own
 * connection.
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

struct served_file {
    std::string url_path;
    std::string fs_path;
    std::string mime_type;
};

struct connection;

}  // namespace

struct media_server {
    GSocketService *service = nullptr;
    unsigned short port = 0;
    unsigned long requests = 0;
    std::deque<served_file> files;  // stable addresses: callers keep url_path
    std::vector<connection *> connections;
};

namespace {

struct connection {
    media_server *server;  // null once the server is gone
    GSocketConnection *conn;
    GCancellable *cancel;
    guint head_timer = 0;
    char buf[kMaxHead];
    size_t head_len = 0;
    int fd = -1;
    uint64_t remaining = 0;
    std::vector<char> chunk;
    std::string reply_head;
};

void connection_finish(connection *c);

void connection_closed(GObject *source, GAsyncResult *res, gpointer data)
{
    g_io_stream_close_finish(G_IO_STREAM(source), res, nullptr);
    auto *c = static_cast<connection *>(data);
    g_object_unref(c->conn);
    g_object_unref(c->cancel);
    delete c;
}

// Ends the exchange: detaches from the server and closes the socket.
void connection_finish(connection *c)
{
    if (c->head_timer) {
        g_source_remove(c->head_timer);
        c->head_timer = 0;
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
    g_io_stream_close_async(G_IO_STREAM(c->conn), G_PRIORITY_DEFAULT, nullptr,
                            connection_closed, c);
}

GOutputStream *out_of(connection *c)
{
    return g_io_stream_get_output_stream(G_IO_STREAM(c->conn));
}

void body_written(GObject *source, GAsyncResult *res, gpointer data);

// Reads the next chunk of the file and writes it out; ends the exchange
// when the range is done or the file ends early.
void send_next_chunk(connection *c)
{
    if (c->remaining == 0) {
        connection_finish(c);
        return;
    }
    size_t want = c->remaining < kChunk ? size_t(c->remaining) : kChunk;
    c->chunk.resize(kChunk);
    ssize_t got;
    do {
        got = read(c->fd, c->chunk.data(), want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        connection_finish(c);
        return;
    }
    c->remaining -= uint64_t(got);
    g_output_stream_write_all_async(out_of(c), c->chunk.data(), size_t(got),
                                    G_PRIORITY_DEFAULT, c->cancel, body_written, c);
}

void body_written(GObject *source, GAsyncResult *res, gpointer data)
{
    auto *c = static_cast<connection *>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), res, nullptr,
                                          nullptr)) {
        connection_finish(c);
        return;
    }
    send_next_chunk(c);
}

void head_written(GObject *source, GAsyncResult *res, gpointer data)
{
    auto *c = static_cast<connection *>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), res, nullptr,
                                          nullptr)) {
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
    {505, "HTTP Version Not Supported"},
};

const char *reason_of(int code)
{
    for (const auto &s : kStatus)
        if (s.code == code) return s.reason;
    return "Error";
}

// Queues the response head (and, for errors, a one-line body) and streams
// whatever body c->fd / c->remaining describe after it.
void send_response(connection *c, int code, const std::string &extra_headers,
                   const char *content_type, uint64_t content_length, bool head_only)
{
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
    g_output_stream_write_all_async(out_of(c), h.data(), h.size(), G_PRIORITY_DEFAULT,
                                    c->cancel, head_written, c);
}

void send_error(connection *c, int code, bool head_only = false,
                const std::string &extra = std::string())
{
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
    h += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n";
    h += extra;
    h += "\r\n";
    if (!head_only) h += body;
    g_output_stream_write_all_async(out_of(c), h.data(), h.size(), G_PRIORITY_DEFAULT,
                                    c->cancel, head_written, c);
}

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

const served_file *lookup(const media_server *server, std::string_view path)
{
    for (const auto &f : server->files)
        if (f.url_path == path) return &f;
    return nullptr;
}

void handle_request(connection *c)
{
    std::string_view head(c->buf, c->head_len);
    size_t eol = head.find("\r\n");
    std::string_view request_line = head.substr(0, eol);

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
    const served_file *file = c->server ? lookup(c->server, path) : nullptr;
    if (!file) {
        send_error(c, 404, head_only);
        return;
    }

    std::string_view range_value;
    std::string_view rest = head.substr(eol + 2);
    while (!rest.empty()) {
        size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (iequals(trim(line.substr(0, colon)), "Range"))
            range_value = trim(line.substr(colon + 1));
    }

    c->fd = open(file->fs_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (c->fd < 0 || fstat(c->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        send_error(c, c->fd < 0 ? 404 : 500, head_only);
        return;
    }
    uint64_t size = uint64_t(st.st_size);

    http_byte_range range;
    http_range_result rr = http_range_parse(range_value, size, &range);
    if (rr == http_range_result::unsatisfiable) {
        send_error(c, 416, head_only,
                   "Content-Range: bytes */" + std::to_string(size) + "\r\n");
        return;
    }
    if (rr == http_range_result::range) {
        if (lseek(c->fd, off_t(range.first), SEEK_SET) < 0) {
            send_error(c, 500, head_only);
            return;
        }
        uint64_t length = range.last - range.first + 1;
        c->remaining = length;
        std::string extra = "Content-Range: bytes " + std::to_string(range.first) + "-" +
                            std::to_string(range.last) + "/" + std::to_string(size) +
                            "\r\n";
        send_response(c, 206, extra, file->mime_type.c_str(), length, head_only);
        return;
    }
    c->remaining = size;
    send_response(c, 200, std::string(), file->mime_type.c_str(), size, head_only);
}

void head_read(GObject *source, GAsyncResult *res, gpointer data);

void read_more(connection *c)
{
    GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(c->conn));
    g_input_stream_read_async(in, c->buf + c->head_len, kMaxHead - c->head_len,
                              G_PRIORITY_DEFAULT, c->cancel, head_read, c);
}

void head_read(GObject *source, GAsyncResult *res, gpointer data)
{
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
    size_t end = seen.find("\r\n\r\n", from);
    if (end != std::string_view::npos) {
        if (c->head_timer) {
            g_source_remove(c->head_timer);
            c->head_timer = 0;
        }
        c->head_len = end + 2;  // keep the last header line's CRLF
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

gboolean head_timed_out(gpointer data)
{
    auto *c = static_cast<connection *>(data);
    c->head_timer = 0;
    g_cancellable_cancel(c->cancel);  // the pending read ends the exchange
    return G_SOURCE_REMOVE;
}

gboolean on_incoming(GSocketService *, GSocketConnection *conn, GObject *, gpointer data)
{
    auto *server = static_cast<media_server *>(data);
    auto *c = new connection{};
    c->server = server;
    c->conn = G_SOCKET_CONNECTION(g_object_ref(conn));
    c->cancel = g_cancellable_new();
    c->head_timer = g_timeout_add_seconds(kHeadTimeoutSeconds, head_timed_out, c);
    server->connections.push_back(c);
    read_more(c);
    return TRUE;
}

// URL-safe form of a file name: unreserved characters stay, the rest is
// percent-encoded, so the URL path is exactly what a client sends back.
std::string url_encode_name(std::string_view name)
{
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

}  // namespace

extern "C" {

media_server *media_server_start(const char *bind_address, unsigned short port)
{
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
    GSocketAddress *effective = nullptr;
    gboolean ok = g_socket_listener_add_address(
        G_SOCKET_LISTENER(server->service), sa, G_SOCKET_TYPE_STREAM,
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

unsigned short media_server_port(const media_server *server)
{
    return server ? server->port : 0;
}

const char *media_server_add_file(media_server *server, const char *path,
                                  const char *mime_type)
{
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
    served_file f;
    f.url_path = "/media/" + std::to_string(server->files.size() + 1) + "/" +
                 url_encode_name(base);
    f.fs_path = path;
    f.mime_type = mime_type && *mime_type ? mime_type : "application/octet-stream";
    server->files.push_back(std::move(f));
    return server->files.back().url_path.c_str();
}

unsigned long media_server_requests(const media_server *server)
{
    return server ? server->requests : 0;
}

void media_server_free(media_server *server)
{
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
