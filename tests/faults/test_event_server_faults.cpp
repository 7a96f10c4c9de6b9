/*
 * What a LAN device can send to the library's event server: a NOTIFY of
 * hundreds of megabytes, NOTIFYs for subscriptions that never were, other
 * methods with a chunked body without end; and where the server listens when the
 * library is told to use one interface only.
 */
#include <cstdlib>
#include <string>

#include "fault_harness.h"
#include "lan_peer.h"

namespace rcfault {
namespace {

constexpr unsigned kTimeoutMs = 1500;
constexpr size_t kMiB = 1024 * 1024;

unsigned port_of(const std::string &url) {
    const size_t colon = url.find(':', url.find("//") + 2);
    return static_cast<unsigned>(std::atoi(url.c_str() + colon + 1));
}

// The library's event server: the one listener on 127.0.0.1 that is not
// the renderer's.
unsigned event_server_port(const rcsim::Renderer &renderer) {
    const std::string renderer_at = "127.0.0.1:" + std::to_string(port_of(renderer.location()));
    unsigned port = 0;
    for (const auto &l : tcp_listeners())
        if (l.rfind("127.0.0.1:", 0) == 0 && l != renderer_at) port = port_of("//" + l);
    return port;
}

struct RequestCase {
    const char *name;
    std::string head;
    size_t body_bytes;  // offered after the head, until an answer comes
    const char *status;
};

const RequestCase kRequests[] = {
    {"250 MB NOTIFY, SID never subscribed, path unknown",
     "NOTIFY /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nNT: upnp:event\r\n"
     "NTS: upnp:propchange\r\nSID: uuid:never-subscribed\r\nSEQ: 0\r\nContent-Length: 262144000\r\n\r\n",
     250 * kMiB, "413"},
    {"NOTIFY for an unknown SID, body never sent",
     "NOTIFY /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\n"
     "SID: uuid:never-subscribed\r\nSEQ: 0\r\nContent-Length: 100\r\n\r\n",
     0, "412"},
    {"NOTIFY without SID, body never sent",
     "NOTIFY /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\nContent-Length: 100\r\n\r\n",
     0, "412"},
    // Another method is refused from its head, its body unread.
    {"POST with an endless chunked body",
     "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n2000000\r\n",
     32 * kMiB, "405"},
    {"an ordinary request", "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0, "405"},
};

TEST_F(FaultTest, EventServerJudgesRequestsByTheirHeads) {
    rcsim::Renderer &renderer = add_renderer("Evented");
    start_library(kTimeoutMs);
    const unsigned port = event_server_port(renderer);
    ASSERT_NE(port, 0u) << "no event server found";
    auto spin = [this](const std::function<bool()> &done, unsigned ms) {
        return run_until(done, ms);
    };
    const long rss_before = rss_kib();
    long rss_first = 0;  // after the 250 MB NOTIFY alone
    std::string statuses;
    for (const auto &c : kRequests) {
        SCOPED_TRACE(c.name);
        const Exchange e = http_exchange("127.0.0.1", port, c.head, c.body_bytes, 3000, spin);
        if (!rss_first) rss_first = rss_kib();
        statuses +=
            (statuses.empty() ? "" : "/") + (e.reply.size() >= 12 ? e.reply.substr(9, 3) : "none");
        EXPECT_EQ(e.reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status)
            << e.reply.substr(0, 80);
        EXPECT_NE(e.reply.find("Connection: close"), std::string::npos)
            << "the answer hides the close";
        EXPECT_TRUE(e.closed);
        // Refused unread: what was taken is what socket buffers hold.
        EXPECT_LT(e.body_sent, 24 * kMiB);
    }
    // The chunked body was read up to the limit; no more is kept.
    const long rss_cases = rss_kib();
    if (rss_tells_leaks()) {
        EXPECT_LT(rss_cases - rss_before, 8 * 1024) << "KiB kept";
    }
    // Any number of refused NOTIFYs leave memory where it was.
    const RequestCase &big = kRequests[0];
    for (int i = 0; i < 20; ++i)
        http_exchange("127.0.0.1", port, big.head, big.body_bytes, 3000, spin);
    const long rss_after = rss_kib();
    if (rss_tells_leaks()) {
        EXPECT_LT(rss_after - rss_cases, 2 * 1024) << "KiB kept";
    }
    expect_serves(renderer);
    // The renderer's own events still arrive.
    const size_t volumes = calls("value", renderer.udn()).size();
    renderer.emit_volume();
    EXPECT_TRUE(wait_call("value", renderer.udn(), 3000, volumes)) << "events no longer delivered";
    report("250 MB NOTIFY x21, unknown SIDs, endless chunked body",
           "answers " + statuses + "; rss " + std::to_string(rss_before) + " -> " +
               std::to_string(rss_first) + " (250 MB NOTIFY) -> " + std::to_string(rss_cases) +
               " (all cases) -> " + std::to_string(rss_after) + " (20 more) KiB (peak " +
               std::to_string(peak_rss_kib()) + ")",
           0, 0);
}

// A second network beside lo: a veth pair, one end with an address.
class SecondNetwork {
public:
    SecondNetwork() {
        ok_ =
            std::system(
                "ip link add rcfA type veth peer name rcfB && ip addr add 198.51.100.1/24 dev rcfA && "
                "ip link set rcfA multicast on up && ip link set rcfB up") == 0;
    }
    ~SecondNetwork() {
        if (std::system("ip link del rcfA 2>/dev/null") != 0)
            ADD_FAILURE() << "second network left behind";
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

TEST_F(FaultTest, ServersListenOnlyOnTheNamedInterface) {
    SecondNetwork other;
    ASSERT_TRUE(other.ok()) << "could not make a second network";
    rcsim::Renderer &renderer = add_renderer("OnLoopback");
    start_library(kTimeoutMs);  // on lo only
    settle(1000);               // time for a context on the other network
    for (const auto &l : tcp_listeners()) {
        EXPECT_NE(l.rfind("198.51.100.", 0), 0u) << "listening on the other network: " << l;
        EXPECT_NE(l.rfind("0.0.0.0:", 0), 0u) << "listening on every interface: " << l;
    }
    expect_serves(renderer);
    // Stopped before the network goes, which is a change of its own.
    EXPECT_GE(stop_library(), 0);
    report("a second network beside the named interface", "no listener on it", 0, 0);
}

}  // namespace
}  // namespace rcfault
