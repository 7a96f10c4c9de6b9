/*
 * The hostile LAN peer of the fault tests: raw SSDP, a fixed-text HTTP
 * server, a tarpit port, raw HTTP exchanges, and the process's own
 * listeners, descriptors, memory and CPU as /proc and getrusage tell them.
 */
#include "lan_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef RCFAULT_DATA_DIR
#error "RCFAULT_DATA_DIR names tests/faults/data"
#endif

namespace rcfault {

namespace {

// Plays network peers that flood, stall or answer with chosen texts, and measures what the process
// holds meanwhile. SsdpFlood sends from its own thread through an SsdpSender, and http_exchange()
// also does its blocking I/O on a thread, so the main loop stays free to serve the other end.
// TextServer has no thread: its handler runs from the main loop, and nothing is answered unless
// that loop turns. The threads report back through atomics or are joined before their results are
// read.
constexpr const char *kSsdpGroup = "239.255.255.250";
constexpr unsigned kSsdpPort = 1900;

// Takes dotted IPv4 text only; names are not resolved. Port 0 in a bind lets the kernel choose a
// free one.
sockaddr_in ipv4(const std::string &address, unsigned port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    return sa;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would not end.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A file that cannot be opened gives an empty text, not an error.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The field name includes its colon; n + 1 also skips the tab behind it, and atol passes over the
// blanks and stops at the unit. "VmRSS:", a tab and "5120 kB" give 5120. A field that is not there
// gives -1.
long status_kib(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

}  // namespace

// The HOST header repeats kSsdpGroup and kSsdpPort as text, so a change to either must be made
// here too. The empty line at the end closes the header block.
std::string ssdp_alive(const std::string &udn, const std::string &location, const std::string &type,
                       unsigned max_age) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=" +
           std::to_string(max_age) + "\r\nLOCATION: " + location + "\r\nNT: " + type +
           "\r\nNTS: ssdp:alive\r\nSERVER: Linux/6 UPnP/1.0 peer/1\r\nUSN: " + udn + "::" + type +
           "\r\n\r\n";
}

// Binding to source_ip makes the datagrams appear to come from that device. Multicast is pinned to
// lo, whatever the routes say, and looped back so that receivers on this host get it. When a step
// fails fd_ stays at -1 and send() returns false.
SsdpSender::SsdpSender(const std::string &source_ip) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in source = ipv4(source_ip, 0);
    ip_mreqn via{};
    via.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
    unsigned char loop = 1;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0 ||
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0 ||
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

SsdpSender::~SsdpSender() {
    if (fd_ >= 0) close(fd_);
}

// True means the kernel took the whole datagram, not that anyone received it.
bool SsdpSender::send(const std::string &text) {
    if (fd_ < 0) return false;
    sockaddr_in group = ipv4(kSsdpGroup, kSsdpPort);
    return sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&group),
                  sizeof group) == static_cast<ssize_t>(text.size());
}

// Splits n into its upper and lower 16 bits, so different numbers give different UDNs: 70000 is
// 0x11170 and becomes 0001-1170.
std::string flood_udn(unsigned n) {
    char udn[64];
    std::snprintf(udn, sizeof udn, "uuid:f1000d00-%04x-%04x-0000-000000000000", n >> 16,
                  n & 0xffff);
    return udn;
}

SsdpFlood::SsdpFlood(const std::string &source_ip, unsigned rate, unsigned seconds,
                     std::function<std::string(unsigned)> location_of) {
    // Captures the arguments by value because the thread outlives the constructor call.
    // location_of runs on this thread, so it must not touch main-loop state without
    // synchronization.
    thread_ = std::thread([this, source_ip, rate, seconds, location_of] {
        SsdpSender sender(source_ip);
        // Bursts every 10 ms, paced on absolute times so the rate holds.
        constexpr long kTickNs = 10 * 1000 * 1000;
        // Whole bursts only, the remainder is dropped: 500 gives 5 per tick, and 550 gives 5 as
        // well.
        const unsigned per_tick = rate / 100;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        unsigned n = 0;
        for (unsigned tick = 0; tick < seconds * 100 && !cancel_; ++tick) {
            // n moves on even when a send fails, so no UDN is used twice, while sent_ counts
            // successful sends only.
            for (unsigned i = 0; i < per_tick; ++i, ++n)
                if (sender.send(ssdp_alive(flood_udn(n), location_of(n)))) ++sent_;
            next.tv_nsec += kTickNs;
            // Keeps tv_nsec below one second, as clock_nanosleep requires: 995000000 plus a tick
            // is 1005000000, which becomes one more second and 5000000 ns. A deadline already past
            // returns at once, so late ticks catch up.
            if (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        // Also set after a cancelled run; done() says that sending has ended, not that everything
        // was sent.
        done_ = true;
    });
}

// The thread uses members of this object, so it must end before they go. It looks at cancel_
// between ticks, so the join waits for about one burst and its 10 ms sleep.
SsdpFlood::~SsdpFlood() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
}

TextServer::TextServer(const std::string &address) {
    server_ = soup_server_new(nullptr, nullptr);
    // No path means the handler gets every request; `this` goes along as its user data.
    soup_server_add_handler(server_, nullptr, handle, this, nullptr);
    GSocketAddress *at = g_inet_socket_address_new_from_string(address.c_str(), 0);
    GError *error = nullptr;
    if (!soup_server_listen(server_, at, SoupServerListenOptions(0), &error)) {
        std::fprintf(stderr, "text server: %s\n", error->message);
        g_error_free(error);
    }
    g_object_unref(at);
    GSList *uris = soup_server_get_uris(server_);
    if (uris) {
        char *text = g_uri_to_string(static_cast<GUri *>(uris->data));
        base_ = text;
        g_free(text);
        // Paths begin with a slash themselves, so the one at the end of the base is removed;
        // otherwise url("/a.xml") would hold two.
        if (!base_.empty() && base_.back() == '/') base_.pop_back();
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

TextServer::~TextServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

// A second call for the same path replaces its answer but leaves its hit count alone, so a test
// can change an answer midway.
void TextServer::serve(const std::string &path, unsigned status, const std::string &body,
                       const std::map<std::string, std::string> &headers) {
    answers_[path] = Answer{status, body, headers};
}

void TextServer::serve_any(std::function<std::string(const std::string &path)> body_of) {
    any_ = std::move(body_of);
}

std::string TextServer::url(const std::string &path) const { return base_ + path; }

// Uses find because this method is const and operator[] would insert an entry.
unsigned TextServer::hits(const std::string &path) const {
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

unsigned TextServer::total_hits() const {
    unsigned n = 0;
    for (const auto &h : hits_) n += h.second;
    return n;
}

void TextServer::handle(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                        gpointer self) {
    auto *server = static_cast<TextServer *>(self);
    // Counted before the lookup, so requests that end in 404 show up in hits() too.
    server->hits_[path]++;
    auto it = server->answers_.find(path);
    if (it == server->answers_.end()) {
        const std::string body = server->any_ ? server->any_(path) : std::string();
        soup_server_message_set_status(msg, body.empty() ? SOUP_STATUS_NOT_FOUND : SOUP_STATUS_OK,
                                       nullptr);
        // The body is a local string, so soup has to copy it: the response is written after this
        // handler returns.
        if (!body.empty())
            soup_server_message_set_response(msg, "text/xml", SOUP_MEMORY_COPY, body.data(),
                                             body.size());
        return;
    }
    // Replaces rather than appends, so a header that is already set does not go out twice.
    for (const auto &h : it->second.headers)
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), h.first.c_str(),
                                     h.second.c_str());
    soup_server_message_set_status(msg, it->second.status, nullptr);
    soup_server_message_set_response(msg, "text/xml", SOUP_MEMORY_COPY, it->second.body.data(),
                                     it->second.body.size());
}

// Listening is enough for the kernel to complete connections by itself, so clients connect and
// then wait. getsockname reads back the port the kernel chose; if any step fails port() stays 0.
Tarpit::Tarpit(const std::string &address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at = ipv4(address, 0);
    socklen_t len = sizeof at;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        listen(fd_, 1) != 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&at), &len) != 0)
        return;
    port_ = ntohs(at.sin_port);
}

Tarpit::~Tarpit() {
    if (fd_ >= 0) close(fd_);
}

ConnectionFlood::ConnectionFlood(const std::vector<std::string> &sources,
                                 const std::string &address, unsigned port, size_t count,
                                 const std::string &opening, const std::string &trickle,
                                 unsigned trickle_ms, unsigned seconds) {
    thread_ = std::thread([=] {
        struct held_fd {
            int fd;
            size_t next;  // of `trickle`
        };
        std::vector<held_fd> fds;
        size_t turn = 0;
        auto open_one = [&]() -> int {
            const std::string &from = sources[turn++ % sources.size()];
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return -1;
            sockaddr_in at = ipv4(from, 0);
            sockaddr_in to = ipv4(address, port);
            // Not connected within a moment (a backlog full): given up, so
            // that the rest are still sent their bytes.
            const int flags = fcntl(fd, F_GETFL);
            fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            bool connected = bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 &&
                             (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 ||
                              errno == EINPROGRESS);
            if (connected) {
                pollfd p{fd, POLLOUT, 0};
                int error = 0;
                socklen_t len = sizeof error;
                connected = poll(&p, 1, 200) == 1 &&
                            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
            }
            if (!connected) {
                close(fd);
                return -1;
            }
            send(fd, opening.data(), opening.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            opened_++;
            return fd;
        };
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        auto elapsed_ms = [&] {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        };
        while (!cancel_ && elapsed_ms() < long(seconds) * 1000) {
            while (fds.size() < count && !cancel_) {
                const int fd = open_one();
                if (fd < 0) break;
                fds.push_back({fd, 0});
                held_ = fds.size();
            }
            // Those the server closed are opened again; the others get
            // their next byte.
            for (auto &h : fds) {
                char sink[512];
                const ssize_t n = recv(h.fd, sink, sizeof sink, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    close(h.fd);
                    h.fd = open_one();
                    h.next = 0;
                    continue;
                }
                if (!trickle.empty() && h.fd >= 0) {
                    send(h.fd, &trickle[h.next % trickle.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    h.next++;
                }
            }
            fds.erase(
                std::remove_if(fds.begin(), fds.end(), [](const held_fd &h) { return h.fd < 0; }),
                fds.end());
            held_ = fds.size();
            for (unsigned waited = 0; waited < trickle_ms && !cancel_; waited += 10) usleep(10000);
        }
        for (auto &h : fds) close(h.fd);
        held_ = 0;
        done_ = true;
    });
}

ConnectionFlood::~ConnectionFlood() {
    cancel_ = true;
    thread_.join();
}

// Values go in as they are, without XML escaping, and a placeholder with no entry in `fields`
// stays in the text. Fields apply in key order, so a value containing the placeholder of a later
// key is expanded too.
std::string data_text(const std::string &file, const std::map<std::string, std::string> &fields) {
    std::string text = slurp(std::string(RCFAULT_DATA_DIR) + "/" + file);
    for (const auto &f : fields) text = replace_all(text, "@" + f.first + "@", f.second);
    return text;
}

std::string device_description(const std::string &type, const std::string &udn) {
    return data_text("bare_device_description.xml.in", {{"DEVICE_TYPE", type}, {"UDN", udn}});
}

std::vector<std::string> tcp_listeners() {
    std::vector<std::string> out;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        unsigned slot, address, port, remote, remote_port, state;
        if (std::sscanf(line.c_str(), " %u: %x:%x %x:%x %x", &slot, &address, &port, &remote,
                        &remote_port,
                        &state) != 6 ||
            state != 0x0A)  // LISTEN
            continue;
        in_addr a{};
        a.s_addr = address;  // as the kernel keeps it
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        out.push_back(std::string(text) + ":" + std::to_string(port));
    }
    return out;
}

// Includes the descriptor that opendir itself holds. It is there on every call, so differences
// between two counts are right.
size_t open_descriptors() {
    size_t n = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(dir))
            if (e->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

long rss_kib() { return status_kib("VmRSS:"); }
// The peak does not fall when memory is given back, so compare it with a value taken earlier.
long peak_rss_kib() { return status_kib("VmHWM:"); }

// User and system time together: 1.6 s and 0.7 s give 2.3. A test takes the difference of two
// calls to measure a stretch of work.
double cpu_seconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_utime.tv_sec + use.ru_stime.tv_sec +
           (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// The server asked may live on the caller's main loop, so blocking here would keep it from ever
// answering; hence the thread, with run_until turning the loop. `out` belongs to the thread until
// the join.
Exchange
http_exchange(const std::string &address, unsigned port, const std::string &head, size_t body_bytes,
              unsigned timeout_ms,
              const std::function<bool(const std::function<bool()> &, unsigned)> &run_until) {
    Exchange out;
    std::atomic<bool> finished{false};
    std::thread peer([&] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = ipv4(address, port);
        // Splits the milliseconds: 1500 gives 1 s and 500000 us. The limit applies to each
        // blocking call, not to the whole exchange, and is set before connect so that connecting
        // is bounded too.
        timeval limit{static_cast<time_t>(timeout_ms / 1000),
                      static_cast<suseconds_t>(timeout_ms % 1000 * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 ||
            send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
            if (fd >= 0) close(fd);
            finished = true;
            return;
        }
        // Body until the peer answers (or stops taking it).
        const std::string chunk(64 * 1024, 'x');
        while (out.body_sent < body_bytes) {
            pollfd p{fd, POLLIN, 0};
            // A zero timeout only looks: an early reply or a hangup ends the body, otherwise the
            // next chunk goes out.
            if (poll(&p, 1, 0) > 0) break;
            const size_t n = std::min(chunk.size(), body_bytes - out.body_sent);
            // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end
            // the whole test process.
            const ssize_t sent = send(fd, chunk.data(), n, MSG_NOSIGNAL);
            if (sent <= 0) break;
            out.body_sent += static_cast<size_t>(sent);
        }
        char buffer[4096];
        // A receive timeout also ends this loop, but leaves `closed` false, which tells a silent
        // peer from one that hung up.
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // A reset is a close too: the peer closed with body unread.
            if (n == 0 || (n < 0 && errno == ECONNRESET)) out.closed = true;
            if (n <= 0) break;
            out.reply.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        finished = true;
    });
    // Longer than one call's limit because several can run in turn: 1000 ms allows 5000. If it
    // still runs out, the join waits for the thread, since that writes to locals of this function.
    run_until([&] { return finished.load(); }, timeout_ms * 4 + 1000);
    peer.join();
    return out;
}

}  // namespace rcfault
