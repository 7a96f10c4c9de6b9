/*
 * The media file server: the library's HTTP server engine
 * (platform/http/http_server.h) on the library's loop (stack_loop.h),
 * answering GET and HEAD for the files and
 * buffers added to it.
 *
 * Each connection carries one request, read and bounded by the engine
 * (head size and time, a read budget per wake-up, answers that stall);
 * its head is judged at once, and the answer streams from the file or
 * buffer. A request path is only ever a key into the table of added files,
 * compared once percent-decoded: it is never joined to a directory or
 * opened itself, so "..", encoded slashes and the like simply find no
 * entry and get a 404.
 *
 * Any client on the LAN may connect. The engine takes at most
 * kOthersMax connections from hosts in general and kPerPeer from one
 * address (503 at once beyond that), and keeps kReservedSlots more for the
 * addresses of the renderers a file was offered to (media_server_prefer_peer):
 * hosts that crowd the server cannot keep the renderer from fetching what
 * it was given. Slots are kept rather than other addresses turned away,
 * because a renderer may fetch from another of its addresses than the one
 * it was found at, and mediaserve and the demo serve hosts they never
 * offered anything to; the reserve only makes sure the renderers that
 * matter always find room.
 *
 * A file is served only while it is the file that was added: its path is
 * resolved once, when it is added (symbolic links the caller named are
 * followed then), and every request opens that resolved path anew without
 * following a symbolic link at its end and checks that device and inode
 * are still the ones seen then. A file replaced after it was offered (by a
 * symbolic link, or another file renamed over it) is 404, never what the
 * path names now; a file rewritten in place is still the same file. The
 * path is opened anew rather than held open so that a device offering many
 * files keeps no descriptor for each.
 */
#include "media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http_fields.h"
#include "http_limits.h"
#include "http_range.h"
#include "http_server.h"
#include "http_server_loop.h"
#include "stack_loop.h"

namespace {

constexpr size_t kOthersMax = rc_http::limits::file_connections;
constexpr size_t kPerPeer = rc_http::limits::file_connections_per_peer;
constexpr size_t kReservedSlots = rc_http::limits::file_reserved_connections;
// Renderers remembered as offered a file; the oldest goes first.
constexpr size_t kPreferredMax = 64;
constexpr unsigned kHeadDeadlineMs = 15 * 1000;
constexpr unsigned kStallSeconds = 20;  // the default; tests set less
constexpr int kBacklog = 128;

struct served_file {
    std::string url_path;      // as handed out, percent-encoded
    std::string decoded_path;  // what requests are compared with
    std::string fs_path;       // resolved when added; empty for a buffer
    dev_t device = 0;          // the file seen when added
    ino_t inode = 0;
    std::string mime_type;
    std::string data;  // the bytes of a buffer
};

// A file's bytes from `fd`, `remaining` of them from where it stands.
class file_source : public rc_http::body_source {
public:
    file_source(int fd, uint64_t remaining) : fd_(fd), remaining_(remaining) {}
    ~file_source() override { close(fd_); }
    long read(char *buffer, size_t cap) override {
        if (remaining_ == 0) return 0;
        const size_t want = size_t(std::min<uint64_t>(remaining_, cap));
        ssize_t got;
        do {
            got = ::read(fd_, buffer, want);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return -1;  // shorter than it said: cut the answer short
        remaining_ -= uint64_t(got);
        return long(got);
    }

private:
    int fd_;
    uint64_t remaining_;
};

// A slice of a buffer in the table (whose entries never move).
class buffer_source : public rc_http::body_source {
public:
    explicit buffer_source(std::string_view bytes) : bytes_(bytes) {}
    long read(char *buffer, size_t cap) override {
        const size_t n = std::min(cap, bytes_.size());
        std::memcpy(buffer, bytes_.data(), n);
        bytes_.remove_prefix(n);
        return long(n);
    }

private:
    std::string_view bytes_;
};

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

struct file_handler;

}  // namespace

struct media_server {
    rc_http::loop_server *http = nullptr;
    std::unique_ptr<file_handler> handler;
    unsigned short port = 0;
    unsigned long requests = 0;
    std::deque<served_file> files;  // stable addresses: callers keep url_path
    std::deque<std::string> preferred;
};

namespace {

const served_file *lookup(const media_server *server, std::string_view decoded) {
    for (const auto &f : server->files)
        if (f.decoded_path == decoded) return &f;
    return nullptr;
}

// The added file as it stands now: a descriptor open on it, or the status
// that answers the request.
int open_same_file(const served_file &file, struct stat *st, unsigned *status) {
    const int fd = open(file.fs_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Gone (or a symbolic link now) is 404; out of descriptors is the
        // server's state (503); anything else keeps the file from being
        // read (500).
        const int e = errno;
        *status = 500;
        if (e == ENOENT || e == ENOTDIR || e == ELOOP) *status = 404;
        if (e == EMFILE || e == ENFILE) *status = 503;
        return -1;
    }
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        *status = 500;
    } else if (st->st_dev != file.device || st->st_ino != file.inode) {
        *status = 404;  // another file stands at the path now
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

struct file_handler : rc_http::server_handler {
    media_server *server = nullptr;

    bool preferred(const std::string &peer) override {
        const auto &list = server->preferred;
        return std::find(list.begin(), list.end(), peer) != list.end();
    }

    void answer_error(rc_http::exchange &ex, unsigned status, std::string fields = {}) {
        server->requests++;
        ex.respond(status, fields);
    }

    void on_head(rc_http::exchange &ex) override {
        const rc_http::message_head &head = ex.head();
        const bool head_only = head.method == "HEAD";
        if (!head_only && head.method != "GET")
            return answer_error(ex, 405, "Allow: GET, HEAD\r\n");
        // Only the path names a file; any query string is the client's
        // business.
        const std::string_view path = head.target.substr(0, head.target.find('?'));
        std::string decoded;
        if (!percent_decode(path, decoded)) return answer_error(ex, 400);
        const served_file *file = lookup(server, decoded);
        if (!file) return answer_error(ex, 404);

        uint64_t size = file->data.size();
        int fd = -1;
        if (!file->fs_path.empty()) {
            struct stat st;
            unsigned status = 0;
            fd = open_same_file(*file, &st, &status);
            if (fd < 0) return answer_error(ex, status);
            size = uint64_t(st.st_size);
        }
        const rc_http::field *range_field = head.find("Range");
        http_byte_range range;
        const http_range_result rr =
            http_range_parse(range_field ? range_field->value : std::string_view(), size, &range);
        if (rr == http_range_result::unsatisfiable) {
            if (fd >= 0) close(fd);
            return answer_error(ex, 416, "Content-Range: bytes */" + std::to_string(size) + "\r\n");
        }
        uint64_t first = 0, length = size;
        std::string fields;
        unsigned status = 200;
        if (rr == http_range_result::range) {
            first = range.first;
            length = range.last - range.first + 1;
            status = 206;
            fields = "Content-Range: bytes " + std::to_string(range.first) + "-" +
                     std::to_string(range.last) + "/" + std::to_string(size) + "\r\n";
        }
        if (fd >= 0 && first > 0 && lseek(fd, off_t(first), SEEK_SET) < 0) {
            close(fd);
            return answer_error(ex, 500);
        }
        std::string text =
            "HTTP/1.1 " + std::to_string(status) + " " + rc_http::status_reason(status) + "\r\n";
        text += "Server: mediaserve/1.0\r\nConnection: close\r\nAccept-Ranges: bytes\r\n";
        text += "Content-Type: " + file->mime_type + "\r\n";
        text += "Content-Length: " + std::to_string(length) + "\r\n" + fields + "\r\n";
        server->requests++;
        std::unique_ptr<rc_http::body_source> source;
        if (head_only) {
            if (fd >= 0) close(fd);
        } else if (fd >= 0) {
            source.reset(new file_source(fd, length));
        } else {
            source.reset(new buffer_source(std::string_view(file->data).substr(first, length)));
        }
        ex.respond_stream(std::move(text), std::move(source));
    }

    // Every request is answered from its head; a body is never read.
    void on_request(rc_http::exchange &ex) override { answer_error(ex, 400); }
};

rc_http::server_bounds file_bounds(unsigned stall_seconds) {
    rc_http::server_bounds b;
    b.connections = kOthersMax + kReservedSlots;
    b.reserved = kReservedSlots;
    b.per_peer = kPerPeer;
    b.head.head_bytes = rc_http::limits::file_request_head_bytes;
    b.body_bytes = 0;  // GET and HEAD carry none
    b.head_deadline_ms = kHeadDeadlineMs;
    b.request_deadline_ms = kHeadDeadlineMs;
    b.write_stall_ms = stall_seconds * 1000;
    return b;
}

// URL-safe form of a file name: unreserved characters stay, the rest is
// percent-encoded, so the URL path is exactly what a client sends back.
std::string url_encode_name(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : name) {
        if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += char(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

const char *add_item(media_server *server, std::string_view name, served_file f) {
    f.url_path = "/media/" + std::to_string(server->files.size() + 1) + "/" + url_encode_name(name);
    percent_decode(f.url_path, f.decoded_path);
    if (f.mime_type.empty()) f.mime_type = "application/octet-stream";
    server->files.push_back(std::move(f));
    return server->files.back().url_path.c_str();
}

int listen_on(const char *bind_address, unsigned short port, unsigned short *bound) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (bind_address && inet_pton(AF_INET, bind_address, &sa.sin_addr) != 1) return -1;
    if (!bind_address) sa.sin_addr.s_addr = htonl(INADDR_ANY);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t len = sizeof sa;
    // A burst of connections waits in the kernel's queue rather than in SYN
    // retries, so the renderer's own connection is accepted promptly.
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, kBacklog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        close(fd);
        return -1;
    }
    *bound = ntohs(sa.sin_port);
    return fd;
}

}  // namespace

extern "C" {

media_server *media_server_start(const char *bind_address, unsigned short port) {
    unsigned short bound = 0;
    const int fd = listen_on(bind_address, port, &bound);
    if (fd < 0) return nullptr;
    auto *server = new media_server;
    server->port = bound;
    server->handler.reset(new file_handler);
    server->handler->server = server;
    server->http = rc_http::loop_server_start(fd, file_bounds(kStallSeconds), server->handler.get(),
                                              rcloop::stack_loop());
    if (!server->http) {
        delete server;
        return nullptr;
    }
    return server;
}

unsigned short media_server_port(const media_server *server) { return server ? server->port : 0; }

const char *media_server_add_file(media_server *server, const char *path, const char *mime_type) {
    if (!server || !path || !*path) return nullptr;
    char *resolved = realpath(path, nullptr);
    if (!resolved) return nullptr;
    served_file f;
    f.fs_path = resolved;
    free(resolved);
    const int fd = open(f.fs_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) return nullptr;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.mime_type = mime_type ? mime_type : "";

    std::string_view p(path);
    size_t slash = p.rfind('/');
    std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);
    return add_item(server, base, std::move(f));
}

const char *media_server_add_buffer(media_server *server, const void *data, size_t size,
                                    const char *name, const char *mime_type) {
    if (!server || !name || !*name || (!data && size)) return nullptr;
    served_file f;
    f.mime_type = mime_type ? mime_type : "";
    if (data) f.data.assign(static_cast<const char *>(data), size);
    return add_item(server, name, std::move(f));
}

void media_server_prefer_peer(media_server *server, const char *address) {
    if (!server || !address || !*address) return;
    auto &list = server->preferred;
    auto it = std::find(list.begin(), list.end(), address);
    if (it != list.end()) list.erase(it);
    if (list.size() >= kPreferredMax) list.pop_front();
    list.emplace_back(address);
}

unsigned long media_server_requests(const media_server *server) {
    return server ? server->requests : 0;
}

size_t media_server_connections(const media_server *server) {
    return server ? rc_http::loop_server_engine(server->http).open() : 0;
}

void media_server_set_stall_seconds(media_server *server, unsigned seconds) {
    if (server && seconds > 0)
        rc_http::loop_server_engine(server->http).set_bounds(file_bounds(seconds));
}

void media_server_free(media_server *server) {
    if (!server) return;
    // Every connection closes now; their watches go with them, before the
    // buffers they read.
    rc_http::loop_server_stop(server->http);
    delete server;
}

}  // extern "C"
