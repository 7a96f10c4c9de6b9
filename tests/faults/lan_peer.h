/*
 * A hostile or broken device on the test's loopback network: raw SSDP
 * messages from any 127/8 address (one at a time, or a flood from a
 * thread of its own), an HTTP server answering fixed texts, a port that
 * takes connections and never answers, and a raw HTTP exchange. Also what
 * the process listens on, and how much memory and CPU it uses.
 *
 * Every socket here is bound to a loopback address; the tests run in a
 * network namespace of their own.
 */
#ifndef RCFAULT_LAN_PEER_H
#define RCFAULT_LAN_PEER_H

#include <libsoup/soup.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace rcfault {

constexpr const char *kRendererType = "urn:schemas-upnp-org:device:MediaRenderer:1";

// An ssdp:alive for a device of `type`.
std::string ssdp_alive(const std::string &udn, const std::string &location,
                       const std::string &type = kRendererType, unsigned max_age = 1800);

// Sends SSDP datagrams to the multicast group from `source_ip`.
class SsdpSender {
public:
    explicit SsdpSender(const std::string &source_ip);
    ~SsdpSender();
    bool send(const std::string &text);

private:
    int fd_ = -1;
};

// The UDN of the flood's `n`th made-up renderer.
std::string flood_udn(unsigned n);

// `rate` ssdp:alive a second for `seconds`, each with a UDN of its own,
// sent from `source_ip` by a thread of its own.
class SsdpFlood {
public:
    SsdpFlood(const std::string &source_ip, unsigned rate, unsigned seconds,
              std::function<std::string(unsigned)> location_of);
    ~SsdpFlood();
    bool done() const { return done_; }
    unsigned sent() const { return sent_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<unsigned> sent_{0};
    std::thread thread_;
};

// An HTTP server on one address of the main context, answering each path
// with a fixed status, headers and body, and counting what it was asked.
class TextServer {
public:
    explicit TextServer(const std::string &address);
    ~TextServer();
    void serve(const std::string &path, unsigned status, const std::string &body,
               const std::map<std::string, std::string> &headers = {});
    // Paths without a fixed answer get this body (404 when it is empty).
    void serve_any(std::function<std::string(const std::string &path)> body_of);
    std::string url(const std::string &path) const;
    unsigned hits(const std::string &path) const;
    unsigned total_hits() const;  // requests on any path, any method

private:
    struct Answer {
        unsigned status;
        std::string body;
        std::map<std::string, std::string> headers;
    };
    static void handle(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                       gpointer self);
    SoupServer *server_ = nullptr;
    std::string base_;
    std::map<std::string, Answer> answers_;
    std::function<std::string(const std::string &)> any_;
    std::map<std::string, unsigned> hits_;
};

// A TCP port that takes connections into a backlog of one and never
// accepts them.
class Tarpit {
public:
    explicit Tarpit(const std::string &address);
    ~Tarpit();
    unsigned port() const { return port_; }

private:
    int fd_ = -1;
    unsigned port_ = 0;
};

// Connections to address:port from the addresses `sources` (in turn),
// kept open by a thread of its own for `seconds`: each sends `opening`,
// then one byte of `trickle` every `trickle_ms`; one that the server
// closes is opened again at once. `count` are held at a time.
class ConnectionFlood {
public:
    ConnectionFlood(const std::vector<std::string> &sources, const std::string &address,
                    unsigned port, size_t count, const std::string &opening,
                    const std::string &trickle, unsigned trickle_ms, unsigned seconds);
    ~ConnectionFlood();
    bool done() const { return done_; }
    unsigned opened() const { return opened_; }  // connections made, reopened ones included
    size_t held() const { return held_; }        // this process's descriptors it holds now

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<unsigned> opened_{0};
    std::atomic<size_t> held_{0};
    std::thread thread_;
};

// A text from tests/faults/data with each @KEY@ of `fields` filled in.
std::string data_text(const std::string &file, const std::map<std::string, std::string> &fields);
// A device description from tests/faults/data with its type and UDN.
std::string device_description(const std::string &type, const std::string &udn);

// The IPv4 address:port pairs this process's namespace listens on (TCP).
std::vector<std::string> tcp_listeners();

// Open descriptors of this process.
size_t open_descriptors();
// Resident set and its peak, in KiB.
long rss_kib();
long peak_rss_kib();
// Whether a resident set that stays up means memory kept: not under
// AddressSanitizer, whose quarantine holds freed memory on purpose (leaks
// are its own report there).
constexpr bool rss_tells_leaks() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}
// CPU seconds this process used so far (all threads).
double cpu_seconds();

// Sends `head` to address:port from a thread of its own, then up to
// `body_bytes` of body, and reads what comes back until the peer closes
// (or `timeout_ms` passes). The main loop runs meanwhile.
struct Exchange {
    std::string reply;     // what the peer sent back
    size_t body_sent = 0;  // body bytes it took before it closed
    bool closed = false;   // the peer closed the connection
};
Exchange
http_exchange(const std::string &address, unsigned port, const std::string &head, size_t body_bytes,
              unsigned timeout_ms,
              const std::function<bool(const std::function<bool()> &, unsigned)> &run_until);

}  // namespace rcfault

#endif
