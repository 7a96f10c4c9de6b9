/*
 * Announcements a hostile or broken LAN device sends: a location on
 * another host than the sender (the control point's own loopback among
 * them), a description that redirects there, a description that is no
 * renderer, and a flood of made-up renderers beside a real one that the
 * application keeps driving.
 *
 * The peer speaks from 127.0.0.2 and the simulated renderers from
 * 127.0.0.1: both are loopback, so the rule "loopback only from loopback"
 * does not decide here, only "the host the announcement came from".
 */
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "fault_commands.h"
#include "fault_harness.h"
#include "lan_peer.h"
#include "rendercli.h"

namespace rcfault {
namespace {

constexpr unsigned kTimeoutMs = 1500;
constexpr const char *kPeer = "127.0.0.2";
constexpr const char *kNear = "127.0.0.1";  // where the library itself listens

bool found(const std::vector<Call> &list, const std::string &udn) {
    for (const auto &call : list)
        if (call.udn == udn) return true;
    return false;
}

// Each peer announces from kPeer; where its location points and what is
// served there decides whether it may be listed.
struct PeerCase {
    const char *name;
    const char *served_on;    // the server its LOCATION names
    const char *device_type;  // in the description served
    bool redirect;            // LOCATION answers 302 to the description on kNear
    bool listed;
    size_t padding = 0;  // bytes of comment after the description
};

const PeerCase kPeers[] = {
    {"sound", kPeer, kRendererType, false, true},
    {"location on another host", kNear, kRendererType, false, false},
    {"redirect to the control point's loopback", kPeer, kRendererType, true, false},
    {"described as a media server", kPeer, "urn:schemas-upnp-org:device:MediaServer:1", false,
     false},
    {"description past the size limit", kPeer, kRendererType, false, false, 300 * 1024},
};

TEST_F(FaultTest, AnnouncementsAreListedOnlyFromTheirOwnHostAndAsRenderers) {
    rcsim::Renderer &bystander = add_renderer("Bystander");
    start_library(kTimeoutMs);  // its context listens once the bystander is found
    TextServer near(kNear), peer(kPeer);
    SsdpSender sender(kPeer);
    struct Sent {
        std::string udn, target_path;
        const PeerCase *peer_case;
    };
    std::vector<Sent> sent;
    unsigned n = 0;
    for (const auto &c : kPeers) {
        const std::string udn = "uuid:peer-" + std::to_string(++n) + "-0000-0000-0000-000000000000";
        const std::string path = "/peer" + std::to_string(n) + ".xml";
        std::string description = device_description(c.device_type, udn);
        if (c.padding > 0) description += "<!--" + std::string(c.padding, 'x') + "-->";
        TextServer &home = std::string(c.served_on) == kNear ? near : peer;
        std::string location;
        if (c.redirect) {
            near.serve(path, 200, description);
            peer.serve("/moved" + std::to_string(n), 302, "", {{"Location", near.url(path)}});
            location = peer.url("/moved" + std::to_string(n));
        } else {
            home.serve(path, 200, description);
            location = home.url(path);
        }
        sent.push_back({udn, path, &c});
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(sender.send(ssdp_alive(udn, location)));
    }
    // The sound peer being listed shows the rest had their turn.
    ASSERT_TRUE(run_until([&] { return found(calls("found"), sent[0].udn); }, 10000))
        << "a sound announcement from another host was not listed";
    settle(1500);
    for (const auto &s : sent) {
        SCOPED_TRACE(s.peer_case->name);
        EXPECT_EQ(found(calls("found"), s.udn), s.peer_case->listed);
        if (!s.peer_case->listed) {
            EXPECT_EQ(rendercli_get_volume(next_owner(), s.udn.c_str(), "0", 1),
                      RENDERCLI_E_NORENDERER);
            if (std::string(s.peer_case->served_on) == kNear || s.peer_case->redirect) {
                EXPECT_EQ(near.hits(s.target_path), 0u)
                    << "the control point's loopback was fetched";
            }
        }
    }
    expect_serves(bystander);
    report("announcements pointing elsewhere, redirecting or not a renderer",
           "only the sound one listed; nothing fetched on the control point's loopback", 0, 0);
}

struct FloodCase {
    const char *name;
    unsigned rate;   // announcements a second
    bool described;  // each location serves a renderer description with its UDN
};

class AnnouncementFlood : public FaultTest, public ::testing::WithParamInterface<FloodCase> {};

// Distinct made-up renderers, each with a location of its own: on a port
// that takes connections and never answers (the worst a description read
// can meet), or on a server that describes each as the renderer announced.
TEST_P(AnnouncementFlood, KnownRendererStaysServedAndNewcomersAreFound) {
    constexpr unsigned kSeconds = 5;
    constexpr int64_t kDriveEveryMs = 50;
    rcsim::Renderer &healthy = add_renderer("Healthy");
    start_library(kTimeoutMs);
    Tarpit tarpit(kPeer);
    ASSERT_NE(tarpit.port(), 0u);
    TextServer describer(kPeer);
    describer.serve_any([](const std::string &path) {
        return device_description(kRendererType, flood_udn(unsigned(std::atoi(path.c_str() + 3))));
    });
    const std::string base = GetParam().described ? describer.url("/d/")
                                                  : "http://" + std::string(kPeer) + ":" +
                                                        std::to_string(tarpit.port()) + "/d/";
    const long rss_before = rss_kib();
    const size_t fds_before = open_descriptors();
    const double cpu_before = cpu_seconds();
    const int64_t begun = now_ms();

    std::map<int, int64_t> asked;  // tag -> when
    rcsim::Renderer *newcomer = nullptr;
    int tag = 0;
    {
        SsdpFlood flood(kPeer, GetParam().rate, kSeconds,
                        [&](unsigned i) { return base + std::to_string(i) + ".xml"; });
        while (!flood.done()) {
            settle(kDriveEveryMs);
            asked[++tag] = now_ms();
            ASSERT_EQ(issue("SetVolume", next_owner(), healthy.udn(), tag), 0);
            if (!newcomer && now_ms() - begun > kSeconds * 1000 / 2)
                newcomer = &add_renderer("Newcomer");
        }
        report("flood sent", std::to_string(flood.sent()) + " announcements", 0, 0);
    }
    const int64_t flood_end = now_ms();
    const double cpu_flood = cpu_seconds() - cpu_before;

    // Idle: the first 100 ms after the flood in which the process used
    // less than a tenth of a core.
    int64_t idle_after = -1;
    for (int i = 0; i < 100 && idle_after < 0; ++i) {
        const double cpu = cpu_seconds();
        settle(100);
        if (cpu_seconds() - cpu < 0.01) idle_after = now_ms() - 100 - flood_end;
    }
    // Every command's outcome, and how long it took.
    unsigned failed = 0;
    int64_t slowest = 0;
    for (const auto &[t, at] : asked) {
        const auto response = wait_response(t, kTimeoutMs + 1000);
        if (!response || response->op != RENDERCLI_OP_SET_VOLUME || response->error != 0) {
            ++failed;
            continue;
        }
        slowest = std::max(slowest, response->at_ms - at);
    }
    ASSERT_NE(newcomer, nullptr);
    const bool newcomer_found = static_cast<bool>(wait_call("found", newcomer->udn(), 10000));
    const size_t fds_after = open_descriptors();
    const long rss_after = rss_kib();
    const long peak = peak_rss_kib();
    size_t made_up = 0;
    for (const auto &call : calls("found")) made_up += call.udn.rfind("uuid:f1000d00-", 0) == 0;
    const int64_t stop_ms = stop_library();

    report(std::string("flood of ") + GetParam().name,
           std::to_string(failed) + "/" + std::to_string(asked.size()) +
               " commands failed, slowest " + std::to_string(slowest) + " ms; cpu " +
               std::to_string(cpu_flood) + " s during; idle " + std::to_string(idle_after) +
               " ms after; stop " + std::to_string(stop_ms) + " ms; rss " +
               std::to_string(rss_before) + " -> " + std::to_string(rss_after) + " KiB (peak " +
               std::to_string(peak) + "); fds " + std::to_string(fds_before) + " -> " +
               std::to_string(fds_after) + "; " + std::to_string(made_up) +
               " made-up renderers listed",
           0, 0);
    EXPECT_EQ(failed, 0u);
    EXPECT_LE(slowest, int64_t(kTimeoutMs)) << "a command waited past its timeout";
    EXPECT_GE(idle_after, 0) << "still busy 10 s after the flood";
    EXPECT_LE(idle_after, 2000) << "busy long after the flood";
    EXPECT_TRUE(newcomer_found) << "a renderer announced during the flood was never found";
    EXPECT_GE(stop_ms, 0) << "no stop within 5 s";
    EXPECT_LE(fds_after, fds_before + 16) << "descriptors kept after the flood";
    EXPECT_LE(made_up, 64u) << "made-up renderers of one address listed";
    if (rss_tells_leaks()) {
        EXPECT_LE(rss_after - rss_before, 32 * 1024) << "memory kept after the flood";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, AnnouncementFlood,
                         ::testing::Values(FloodCase{"1000 a second, unanswered", 1000, false},
                                           FloodCase{"5000 a second, unanswered", 5000, false},
                                           FloodCase{"1000 a second, described", 1000, true},
                                           FloodCase{"5000 a second, described", 5000, true}),
                         [](const auto &info) {
                             return std::to_string(info.param.rate) + "PerSecond" +
                                    (info.param.described ? "Described" : "Unanswered");
                         });

}  // namespace
}  // namespace rcfault
