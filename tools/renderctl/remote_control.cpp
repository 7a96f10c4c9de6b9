/*
 * The remote control's sockets: the private directory, the listening
 * side of a play (non-blocking, in the GLib main loop, every request
 * bounded in size and time) and the asking side of the other commands.
 */
#include "remote_control.h"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace renderctl {

struct RemoteServer::Client {
    RemoteServer *server;
    int fd;
    std::string line;
    guint watch = 0;
    guint timer = 0;
};

namespace {

constexpr size_t kSocketNameMax = 64;

bool fill_address(const std::string &path, sockaddr_un &address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket file owned by the user, not a link to one.
bool our_socket(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid();
}

// Connected to `path`, or -1 with errno: ECONNREFUSED when nothing listens.
int connect_to(const std::string &path) {
    sockaddr_un address;
    if (!fill_address(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

gboolean on_accept(gint, GIOCondition, gpointer server) {
    static_cast<RemoteServer *>(server)->accept_clients();
    return G_SOURCE_CONTINUE;
}

gboolean on_client(gint, GIOCondition, gpointer client) {
    auto *c = static_cast<RemoteServer::Client *>(client);
    c->server->read_client(c);
    return G_SOURCE_CONTINUE;  // read_client removes the source when done
}

gboolean on_client_timeout(gpointer client) {
    auto *c = static_cast<RemoteServer::Client *>(client);
    c->timer = 0;
    c->server->drop(c);
    return G_SOURCE_REMOVE;
}

}  // namespace

bool private_directory(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

std::optional<std::string> remote_directory(bool create, std::string &error) {
    std::string dir;
    const char *runtime = g_getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // The runtime directory counts only when it is an absolute directory of
    // ours that others cannot write.
    if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == getuid() && (st.st_mode & 022) == 0)
        dir = std::string(runtime) + "/renderctl";
    else
        dir = "/tmp/renderctl-" + std::to_string(getuid());
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!private_directory(dir)) {
        error = dir + (lstat(dir.c_str(), &st) == 0
                           ? " is not a directory that only this user owns and enters"
                           : " does not exist");
        return std::nullopt;
    }
    return dir;
}

std::string remote_socket_name(const std::string &udn) {
    std::string name;
    for (char c : udn) {
        if (name.size() >= kSocketNameMax) break;
        name += g_ascii_isalnum(c) || c == '-' || c == '.' ? c : '_';
    }
    if (name.empty() || name[0] == '.') name.insert(0, "_");
    return name + ".sock";
}

RemoteServer::~RemoteServer() { close(); }

bool RemoteServer::open(const std::string &udn, Handler handler, std::string &error) {
    const std::optional<std::string> dir = remote_directory(true, error);
    if (!dir) return false;
    const std::string path = *dir + "/" + remote_socket_name(udn);
    sockaddr_un address;
    if (!fill_address(path, address)) {
        error = path + ": the path is too long for a socket";
        return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!our_socket(path)) {
            error = path + " is not a socket of this user; it is left alone";
            return false;
        }
        // Stale, or another play's for the same renderer: this one plays
        // on it now. The other one removes only its own file.
        unlink(path.c_str());
    }
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // 0600 from the start: no moment in which others could connect.
    const mode_t old_mask = umask(0177);
    const int bound = bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    umask(old_mask);
    if (bound != 0 || listen(fd_, 8) != 0 || lstat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    inode_ = st.st_ino;
    path_ = path;
    handler_ = std::move(handler);
    source_ = g_unix_fd_add(fd_, G_IO_IN, on_accept, this);
    return true;
}

void RemoteServer::close() {
    while (!clients_.empty()) drop(clients_.back());
    if (source_) g_source_remove(source_);
    source_ = 0;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) unlink(path_.c_str());
    }
    path_.clear();
}

void RemoteServer::accept_clients() {
    for (;;) {
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (clients_.size() >= kRemoteClientsMax) {
            ::close(fd);
            continue;
        }
        auto *c = new Client{this, fd, {}, 0, 0};
        c->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 on_client, c);
        c->timer = g_timeout_add(kRemoteReadMs, on_client_timeout, c);
        clients_.push_back(c);
    }
}

void RemoteServer::read_client(Client *c) {
    char buffer[kRemoteLineMax];
    const ssize_t n = read(c->fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        drop(c);
        return;
    }
    c->line.append(buffer, static_cast<size_t>(n));
    const size_t end = c->line.find('\n');
    if (end == std::string::npos) {
        if (c->line.size() >= kRemoteLineMax) drop(c);
        return;
    }
    std::string request = c->line.substr(0, end);
    if (!request.empty() && request.back() == '\r') request.pop_back();
    const std::string reply = handler_ ? handler_(request) : "error not ready\n";
    // A reply is small; a client that does not take it is not waited for.
    const ssize_t written = write(c->fd, reply.data(), reply.size());
    (void)written;
    drop(c);
}

void RemoteServer::drop(Client *c) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), c), clients_.end());
    if (c->watch) g_source_remove(c->watch);
    if (c->timer) g_source_remove(c->timer);
    ::close(c->fd);
    delete c;
}

std::optional<std::string> remote_request(const std::string &path, const std::string &request,
                                          std::string &error) {
    const int fd = connect_to(path);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    const std::string line = request + "\n";
    std::string reply;
    bool ok = send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    const gint64 deadline = g_get_monotonic_time() + kRemoteReadMs * 1000LL;
    while (ok) {
        const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            ok = false;
            break;
        }
        char buffer[1024];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
        if (reply.size() > kRemoteReplyMax) ok = false;
    }
    ::close(fd);
    if (!ok) {
        error = "no answer from the running play";
        return std::nullopt;
    }
    return reply;
}

std::vector<RemotePlay> running_plays() {
    std::vector<RemotePlay> out;
    std::string error;
    const std::optional<std::string> dir = remote_directory(false, error);
    if (!dir) return out;
    GDir *d = g_dir_open(dir->c_str(), 0, nullptr);
    if (!d) return out;
    std::vector<std::string> names;
    // A bound on what is looked at: a directory of ours, but still.
    for (const char *n = g_dir_read_name(d); n && names.size() < 256; n = g_dir_read_name(d))
        if (g_str_has_suffix(n, ".sock")) names.emplace_back(n);
    g_dir_close(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        const std::string path = *dir + "/" + n;
        if (!our_socket(path)) continue;
        const int fd = connect_to(path);
        if (fd < 0) {
            if (errno == ECONNREFUSED) unlink(path.c_str());  // its play has gone
            continue;
        }
        ::close(fd);
        const std::optional<std::string> reply = remote_request(path, "who", error);
        if (!reply || reply->rfind("ok ", 0) != 0) continue;
        std::string body = reply->substr(3);
        if (!body.empty() && body.back() == '\n') body.pop_back();
        const size_t tab = body.find('\t');
        RemotePlay play;
        play.path = path;
        play.udn = body.substr(0, tab);
        if (tab != std::string::npos) play.name = body.substr(tab + 1);
        out.push_back(std::move(play));
    }
    return out;
}

}  // namespace renderctl
