/*
 * Floods of the library's event port from hosts on the LAN other than the
 * renderer: hundreds of connections that are no NOTIFY and trickle a byte
 * now and then, and hundreds of NOTIFY heads held open and opened again as
 * they are closed. The library's own descriptors stay bounded, and the
 * healthy renderer keeps being served and keeps getting every one of its
 * events through.
 */
#include <string>
#include <vector>

#include "fault_harness.h"
#include "http_limits.h"
#include "lan_peer.h"

namespace rcfault {
namespace {

constexpr unsigned kTimeoutMs = 1500;

unsigned port_of(const std::string &url) {
    const size_t colon = url.find(':', url.find("//") + 2);
    return static_cast<unsigned>(std::stoul(url.substr(colon + 1)));
}

// The library's event server: the one listener on 127.0.0.1 that is not
// the renderer's.
unsigned event_port(const rcsim::Renderer &renderer) {
    const std::string renderer_at = "127.0.0.1:" + std::to_string(port_of(renderer.location()));
    unsigned port = 0;
    for (const auto &l : tcp_listeners())
        if (l.rfind("127.0.0.1:", 0) == 0 && l != renderer_at) port = port_of("//" + l);
    return port;
}

// Ten hosts of the loopback network that are not the renderer.
std::vector<std::string> hostile_hosts() {
    std::vector<std::string> out;
    for (int i = 2; i < 12; ++i) out.push_back("127.0.0." + std::to_string(i));
    return out;
}

struct FloodCase {
    const char *name;
    size_t connections;
    std::string opening;
    std::string trickle;
};

const FloodCase kFloods[] = {
    // Today's hand-off case: no NOTIFY, so no cap and no sweep applied.
    {"800 connections that are no NOTIFY, a byte every half second", 800, "G",
     "ET /x HTTP/1.1\r\nX-Pad: 0123456789\r\n"},
    // Every slot taken by NOTIFY heads that never end.
    {"300 NOTIFY heads held open and reopened", 300,
     "NOTIFY /rendercli-event/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-Pad: 0123456789\r\n"},
};

class EventPortFlood : public FaultTest, public ::testing::WithParamInterface<FloodCase> {};

void PrintTo(const FloodCase &c, std::ostream *out) { *out << c.name; }

size_t volumes(const std::vector<Call> &values) {
    size_t n = 0;
    for (const Call &c : values) n += c.text[0].value_or("") == "VOLUME";
    return n;
}

TEST_P(EventPortFlood, RendererKeepsItsEventsAndDescriptorsStayBounded) {
    const FloodCase &c = GetParam();
    rcsim::Renderer &renderer = add_renderer("Healthy");
    start_library(kTimeoutMs);
    const unsigned port = event_port(renderer);
    ASSERT_NE(port, 0u) << "no event server found";
    settle(500);
    const size_t fds_before = open_descriptors();

    ConnectionFlood flood(hostile_hosts(), "127.0.0.1", port, c.connections, c.opening, c.trickle,
                          500, 25);
    // The flood in full swing.
    run_until([&] { return flood.held() >= c.connections; }, 12000);
    settle(1000);

    // Ten volume changes, one every half second, each evented on a
    // connection of its own while the flood goes on.
    const size_t values_before = volumes(calls("value", renderer.udn()));
    size_t most_fds = 0;
    for (int i = 0; i < 10; ++i) {
        renderer.emit_volume();
        const size_t ours = open_descriptors() - flood.held();
        if (ours > fds_before) most_fds = std::max(most_fds, ours - fds_before);
        settle(500);
    }
    run_until([&] { return volumes(calls("value", renderer.udn())) >= values_before + 10; }, 5000);
    const size_t delivered = volumes(calls("value", renderer.udn())) - values_before;
    EXPECT_EQ(delivered, 10u) << "events lost during the flood";
    // Commands are answered in time meanwhile.
    expect_serves(renderer);
    EXPECT_FALSE(flood.done()) << "the flood ended before the checks";
    // The event port holds at most its caps: the connections being read
    // or answered and the answered ones waiting for their close. The
    // hand-off to libsoup's server held every one.
    EXPECT_LE(most_fds,
              rc_http::limits::event_connections + rc_http::limits::server_lingering_connections)
        << "descriptors held for the flood";
    report(c.name,
           std::to_string(delivered) + " of 10 events delivered; at most " +
               std::to_string(most_fds) + " more descriptors; " + std::to_string(flood.opened()) +
               " connections made",
           0, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, EventPortFlood, ::testing::ValuesIn(kFloods),
                         [](const ::testing::TestParamInfo<FloodCase> &info) {
                             return info.index == 0 ? std::string("NotNotify")
                                                    : std::string("NotifyHeads");
                         });

}  // namespace
}  // namespace rcfault
