/*
 * The SSDP client (platform/ssdp/ssdp_client.h) over real sockets, on the
 * built-in epoll loop (and once on a GLib main context), against fake
 * devices of the test's own.
 *
 * Each case runs in a network namespace of its own and makes its links
 * there: a veth pair per link, the client's end "tN" with 10.N.0.1/24 and
 * the devices' addresses 10.N.0.2, .3... beside it, the peer "tNp" up with
 * no IPv4 address (so no client uses it). A device sends from its own
 * address out of tN; the multicast copy looped back arrives on tN as a
 * datagram from the LAN would. Waits are bounded by a deadline and end as
 * soon as what is awaited has happened.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "epoll_loop.h"
#include <glib.h>

#include "stack_loop.h"
#include "ssdp_client.h"
#include "ssdp_message.h"

namespace {

constexpr const char *kRenderer = "urn:schemas-upnp-org:device:MediaRenderer:1";
constexpr const char *kServer = "urn:schemas-upnp-org:device:MediaServer:1";

bool sh(const std::string &command) { return std::system(command.c_str()) == 0; }

// A veth pair whose end `name` carries 10.`n`.0.1/24 and, as secondary
// addresses, those of `devices` fake devices (10.`n`.0.2 on).
bool make_link(const std::string &name, int n, int devices = 2) {
    std::string cmd = "ip link add " + name + " type veth peer name " + name + "p && ip link set " +
                      name + " multicast on && ip addr add 10." + std::to_string(n) +
                      ".0.1/24 dev " + name;
    for (int d = 0; d < devices; ++d)
        cmd += " && ip addr add 10." + std::to_string(n) + ".0." + std::to_string(d + 2) +
               "/24 dev " + name;
    cmd += " && ip link set " + name + "p up && ip link set " + name + " up";
    return sh(cmd);
}

uint32_t addr(const std::string &dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return a.s_addr;
}

std::string dotted(uint32_t be) {
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{};
    a.s_addr = be;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// A device at `address` on link `link`: sends NOTIFYs out of it, and, when
// it listens, answers every M-SEARCH it hears there with `answers`.
struct FakeDevice {
    int send_fd = -1;
    int listen_fd = -1;
    std::vector<std::string> answers;
    std::vector<ssdp::Message> searches;
    std::vector<sockaddr_in> searchers;

    FakeDevice(const std::string &address, const std::string &link, bool listen) {
        const unsigned index = if_nametoindex(link.c_str());
        send_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = addr(address);
        EXPECT_EQ(bind(send_fd, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
        ip_mreqn out{};
        out.imr_ifindex = static_cast<int>(index);
        EXPECT_EQ(setsockopt(send_fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out), 0);
        if (!listen) return;
        listen_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        int one = 1, zero = 0;
        setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(listen_fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(1900);
        EXPECT_EQ(bind(listen_fd, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
        ip_mreqn join{};
        join.imr_multiaddr.s_addr = addr("239.255.255.250");
        join.imr_ifindex = static_cast<int>(index);
        EXPECT_EQ(setsockopt(listen_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0);
    }
    ~FakeDevice() {
        if (send_fd >= 0) close(send_fd);
        if (listen_fd >= 0) close(listen_fd);
    }

    void multicast(const std::string &text) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(1900);
        to.sin_addr.s_addr = addr("239.255.255.250");
        EXPECT_EQ(sendto(send_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to),
                         sizeof to),
                  static_cast<ssize_t>(text.size()));
    }

    void poll() {
        if (listen_fd < 0) return;
        char buffer[4096];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t got = recvfrom(listen_fd, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr *>(&from), &len);
            if (got <= 0) return;
            ssdp::Message m;
            if (!ssdp::parse(buffer, static_cast<size_t>(got), &m) || m.kind != ssdp::Kind::kSearch)
                continue;
            searches.push_back(m);
            searchers.push_back(from);
            for (const std::string &a : answers)
                sendto(send_fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr *>(&from),
                       sizeof from);
        }
    }
};

std::string alive(const std::string &udn, const std::string &type, const std::string &location,
                  uint32_t max_age = 1800) {
    ssdp::Notify n;
    n.nts = ssdp::Nts::kAlive;
    n.nt = type;
    n.usn = udn + "::" + type;
    n.location = location;
    n.server = "Linux/6 UPnP/1.0 fake/1";
    n.max_age = max_age;
    return ssdp::compose_notify(n);
}

std::string byebye(const std::string &udn, const std::string &type) {
    ssdp::Notify n;
    n.nts = ssdp::Nts::kByebye;
    n.nt = type;
    n.usn = udn + "::" + type;
    return ssdp::compose_notify(n);
}

std::string response(const std::string &udn, const std::string &type, const std::string &location,
                     uint32_t max_age) {
    ssdp::SearchResponse r;
    r.st = type;
    r.usn = udn + "::" + type;
    r.location = location;
    r.server = "Linux/6 UPnP/1.0 fake/1";
    r.max_age = max_age;
    return ssdp::compose_response(r);
}

// What the handlers saw, copied out of their calls.
struct Heard {
    ssdp::Heard kind;
    std::string udn, type, location, iface, from;
    uint32_t max_age;
};

class SsdpClientTest : public ::testing::Test {
protected:
    rcloop::EpollLoop *loop = nullptr;
    bool glib = false;  // when a case runs on the library's loop under GLib instead
    ssdp::Client *client = nullptr;
    std::vector<Heard> heard;
    std::vector<std::string> ups, downs;
    std::vector<FakeDevice *> devices;
    std::function<void(const ssdp::Sighting &)> on_heard;
    std::function<void(const ssdp::Interface &)> on_up;

    void SetUp() override {
        loop = rcloop::epoll_loop_new();
        ASSERT_NE(loop, nullptr);
    }
    void TearDown() override {
        if (client) ssdp::client_stop(client);
        if (glib) rcloop::stack_loop_release();
        rcloop::epoll_loop_free(loop);
    }

    static void heard_cb(void *cookie, const ssdp::Sighting &s) {
        auto *t = static_cast<SsdpClientTest *>(cookie);
        const ssdp::Interface *ifaces = nullptr;
        const size_t n = ssdp::client_interfaces(t->client, &ifaces);
        EXPECT_TRUE(s.iface >= ifaces && s.iface < ifaces + n);
        t->heard.push_back(Heard{s.kind, std::string(s.udn), std::string(s.type),
                                 std::string(s.location), s.iface->name,
                                 dotted(s.from.sin_addr.s_addr), s.max_age});
        if (t->on_heard) t->on_heard(s);
    }
    static void up_cb(void *cookie, const ssdp::Interface &i) {
        auto *t = static_cast<SsdpClientTest *>(cookie);
        t->ups.push_back(i.name);
        if (t->on_up) t->on_up(i);
    }
    static void down_cb(void *cookie, const ssdp::Interface &i) {
        static_cast<SsdpClientTest *>(cookie)->downs.push_back(i.name);
    }

    ssdp::ClientConfig config(std::vector<std::string> interfaces) {
        ssdp::ClientConfig c;
        c.interfaces = std::move(interfaces);
        c.targets = {kRenderer};
        c.user_agent = "test/1 UPnP/1.0 ssdp-client-test/1";
        c.burst_count = 3;
        c.burst_spacing_ms = 20;
        return c;
    }

    void start(const ssdp::ClientConfig &c) {
        ssdp::ClientHandlers h;
        h.cookie = this;
        h.heard = heard_cb;
        h.interface_up = up_cb;
        h.interface_down = down_cb;
        client =
            ssdp::client_start(glib ? rcloop::stack_loop() : rcloop::epoll_loop_api(loop), c, h);
        ASSERT_NE(client, nullptr);
    }

    // Turns the loop (and polls the devices) until `done` or 3 s have gone.
    bool run_until(const std::function<bool()> &done, int limit_ms = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (glib) {
                g_main_context_iteration(nullptr, FALSE);
                usleep(1000);
            } else {
                rcloop::epoll_loop_iterate(loop, 10);
            }
            for (FakeDevice *d : devices) d->poll();
        }
        return true;
    }

    size_t count_udn(const std::string &udn) const {
        size_t n = 0;
        for (const Heard &h : heard) n += h.udn == udn;
        return n;
    }
};

TEST_F(SsdpClientTest, SearchesReachTheLinkAndAnswersForTheTargetAreHeard) {
    ASSERT_TRUE(make_link("t1", 1));
    FakeDevice device("10.1.0.2", "t1", true);
    devices.push_back(&device);
    // A newer version of the type counts; another type does not.
    device.answers = {response("uuid:r2", "urn:schemas-upnp-org:device:MediaRenderer:2",
                               "http://10.1.0.2:49152/d.xml", 900),
                      response("uuid:s1", kServer, "http://10.1.0.2:49153/s.xml", 900)};
    start(config({"t1"}));
    ASSERT_TRUE(run_until([&] { return device.searches.size() >= 3 && !heard.empty(); }));

    EXPECT_EQ(ups, std::vector<std::string>{"t1"});
    const ssdp::Interface *ifaces = nullptr;
    ASSERT_EQ(ssdp::client_interfaces(client, &ifaces), 1u);
    EXPECT_EQ(dotted(ifaces[0].address_be), "10.1.0.1");
    EXPECT_EQ(dotted(ifaces[0].netmask_be), "255.255.255.0");
    EXPECT_TRUE(ssdp::client_listening(client));

    const ssdp::Message &search = device.searches[0];
    EXPECT_EQ(*search.field("ST"), kRenderer);
    EXPECT_EQ(*search.field("MAN"), "\"ssdp:discover\"");
    EXPECT_EQ(*search.field("MX"), "1");
    EXPECT_EQ(dotted(device.searchers[0].sin_addr.s_addr), "10.1.0.1");

    for (const Heard &h : heard) {
        EXPECT_EQ(h.kind, ssdp::Heard::kResponse);
        EXPECT_EQ(h.udn, "uuid:r2");
        EXPECT_EQ(h.type, "urn:schemas-upnp-org:device:MediaRenderer:2");
        EXPECT_EQ(h.location, "http://10.1.0.2:49152/d.xml");
        EXPECT_EQ(h.max_age, 900u);
        EXPECT_EQ(h.iface, "t1");
        EXPECT_EQ(h.from, "10.1.0.2");
    }
    // A search of our own starts another burst.
    const size_t before = device.searches.size();
    ssdp::client_search(client);
    EXPECT_TRUE(run_until([&] { return device.searches.size() >= before + 3; }));
}

TEST_F(SsdpClientTest, PeriodicSearchesFollowTheFirstBurst) {
    ASSERT_TRUE(make_link("t1", 1));
    FakeDevice device("10.1.0.2", "t1", true);
    devices.push_back(&device);
    ssdp::ClientConfig c = config({"t1"});
    c.targets.push_back(kServer);
    c.burst_count = 1;
    c.periodic_search_ms = 100;
    c.periodic_burst_count = 2;
    start(c);
    // One search per target at the start, then two per target each period.
    ASSERT_TRUE(run_until([&] { return device.searches.size() >= 6; }));
    EXPECT_EQ(*device.searches[0].field("ST"), kRenderer);
    EXPECT_EQ(*device.searches[1].field("ST"), kServer);
}

TEST_F(SsdpClientTest, AnnouncementsAreHeardAndStrayOnesDropped) {
    ASSERT_TRUE(make_link("t1", 1));
    ASSERT_TRUE(make_link("t2", 2));
    FakeDevice device("10.1.0.2", "t1", false);
    // An address of t2's subnet speaking on t1: not where it lives.
    FakeDevice stray("10.2.0.2", "t1", false);
    start(config({"t1", "t2"}));
    ASSERT_TRUE(run_until([&] { return ups.size() == 2; }));

    stray.multicast(alive("uuid:stray", kRenderer, "http://10.2.0.2/d.xml"));
    device.multicast(alive("uuid:other", kServer, "http://10.1.0.2/s.xml"));
    device.multicast(alive("uuid:no-location", kRenderer, ""));
    device.multicast(alive("uuid:r1", kRenderer, "http://10.1.0.2/d.xml", 120));
    ssdp::Notify update;
    update.nts = ssdp::Nts::kUpdate;
    update.nt = kRenderer;
    update.usn = std::string("uuid:r1::") + kRenderer;
    update.location = "http://10.1.0.2/d2.xml";
    update.with_ids = true;
    update.boot_id = 1;
    update.next_boot_id = 2;
    device.multicast(ssdp::compose_notify(update));
    device.multicast(byebye("uuid:r1", kRenderer));
    ASSERT_TRUE(run_until([&] { return heard.size() >= 3; }));
    // Whatever arrives late would be a stray one let through.
    run_until([] { return false; }, 200);

    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(ssdp::client_stats(client).off_subnet, 1u);  // the stray one
    EXPECT_EQ(heard[0].kind, ssdp::Heard::kAlive);
    EXPECT_EQ(heard[0].location, "http://10.1.0.2/d.xml");
    EXPECT_EQ(heard[0].max_age, 120u);
    EXPECT_EQ(heard[1].kind, ssdp::Heard::kUpdate);
    EXPECT_EQ(heard[1].location, "http://10.1.0.2/d2.xml");
    EXPECT_EQ(heard[2].kind, ssdp::Heard::kByebye);
    EXPECT_EQ(heard[2].location, "");
    for (const Heard &h : heard) {
        EXPECT_EQ(h.udn, "uuid:r1");
        EXPECT_EQ(h.iface, "t1");
        EXPECT_EQ(h.from, "10.1.0.2");
    }
}

// Interfaces that come and go after the start, seen through netlink and
// through the rescan alone.
class SsdpClientLinks : public SsdpClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SsdpClientLinks, LinkThatComesIsSearchedAndOneThatGoesIsReported) {
    ssdp::ClientConfig c = config({});
    c.netlink = GetParam();
    c.rescan_ms = 200;
    start(c);
    // Only lo so far, which is not used unless chosen.
    run_until([] { return false; }, 100);
    EXPECT_TRUE(ups.empty());

    ASSERT_TRUE(make_link("t3", 3));
    FakeDevice device("10.3.0.2", "t3", true);
    devices.push_back(&device);
    device.answers = {response("uuid:r3", kRenderer, "http://10.3.0.2/d.xml", 1800)};
    ASSERT_TRUE(run_until([&] { return !heard.empty(); }));
    EXPECT_EQ(ups, std::vector<std::string>{"t3"});
    EXPECT_EQ(heard[0].iface, "t3");

    ASSERT_TRUE(sh("ip link del t3"));
    ASSERT_TRUE(run_until([&] { return !downs.empty(); }));
    EXPECT_EQ(downs, std::vector<std::string>{"t3"});
    const ssdp::Interface *ifaces = nullptr;
    EXPECT_EQ(ssdp::client_interfaces(client, &ifaces), 0u);
}

INSTANTIATE_TEST_SUITE_P(Watch, SsdpClientLinks, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return p.param ? "netlink" : "rescan";
                         });

TEST_F(SsdpClientTest, LoopbackAloneGivesWayToTheFirstLink) {
    ssdp::ClientConfig c = config({});
    c.loopback_alone = true;
    start(c);
    ASSERT_TRUE(run_until([&] { return ups.size() == 1; }));
    EXPECT_EQ(ups[0], "lo");
    FakeDevice on_lo("127.0.0.1", "lo", false);
    on_lo.multicast(alive("uuid:lo", kRenderer, "http://127.0.0.1/d.xml"));
    ASSERT_TRUE(run_until([&] { return count_udn("uuid:lo") == 1; }));

    ASSERT_TRUE(make_link("t1", 1));
    ASSERT_TRUE(run_until([&] { return ups.size() == 2 && downs.size() == 1; }));
    EXPECT_EQ(downs[0], "lo");
    EXPECT_EQ(ups[1], "t1");
}

TEST_F(SsdpClientTest, RunsOnAGlibMainContext) {
    glib = true;
    ASSERT_NE(rcloop::stack_loop(), nullptr);
    ASSERT_EQ(rcloop::stack_loop_mode(), rcloop::LoopMode::kGlib);
    ASSERT_TRUE(make_link("t1", 1));
    FakeDevice device("10.1.0.2", "t1", true);
    devices.push_back(&device);
    device.answers = {response("uuid:r1", kRenderer, "http://10.1.0.2/d.xml", 1800)};
    start(config({}));
    ASSERT_TRUE(run_until([&] { return device.searches.size() >= 3 && !heard.empty(); }));
    EXPECT_EQ(heard[0].kind, ssdp::Heard::kResponse);
    device.multicast(byebye("uuid:r1", kRenderer));
    ASSERT_TRUE(run_until([&] {
        return std::any_of(heard.begin(), heard.end(),
                           [](const Heard &h) { return h.kind == ssdp::Heard::kByebye; });
    }));
    ASSERT_TRUE(sh("ip link del t1"));
    ASSERT_TRUE(run_until([&] { return downs.size() == 1; }));
}

TEST_F(SsdpClientTest, FloodFromOneAddressLeavesTheOthersHeard) {
    ASSERT_TRUE(make_link("t1", 1));
    FakeDevice flooder("10.1.0.2", "t1", false);
    FakeDevice device("10.1.0.3", "t1", false);
    ssdp::ClientConfig c = config({"t1"});
    c.source_burst = 20;
    c.source_per_second = 10;
    start(c);
    ASSERT_TRUE(run_until([&] { return ups.size() == 1; }));

    const auto began = std::chrono::steady_clock::now();
    constexpr int kRounds = 20, kFloodPerRound = 40;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kFloodPerRound; ++i)
            flooder.multicast(alive("uuid:flood", kRenderer, "http://10.1.0.2/d.xml"));
        device.multicast(alive("uuid:calm", kRenderer, "http://10.1.0.3/d.xml"));
        ASSERT_TRUE(run_until([&] { return count_udn("uuid:calm") == size_t(round) + 1; }))
            << "round " << round;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The burst and what the rate gave back over the time taken, no more.
    EXPECT_LE(count_udn("uuid:flood"), 20 + static_cast<size_t>(10 * seconds) + 1);
    EXPECT_GE(count_udn("uuid:flood"), 20u);
    const ssdp::ClientStats &stats = ssdp::client_stats(client);
    EXPECT_EQ(stats.over_budget + count_udn("uuid:flood"), size_t(kRounds) * kFloodPerRound);
    EXPECT_EQ(stats.heard, heard.size());
}

TEST_F(SsdpClientTest, ChosenInterfacesExcludeTheOthers) {
    ASSERT_TRUE(make_link("t1", 1));
    ASSERT_TRUE(make_link("t2", 2));
    FakeDevice on_t1("10.1.0.2", "t1", true);
    FakeDevice on_t2("10.2.0.2", "t2", false);
    FakeDevice on_lo("127.0.0.1", "lo", false);
    devices.push_back(&on_t1);
    // Loopback too, since it is named.
    start(config({"t2", "lo"}));
    ASSERT_TRUE(run_until([&] { return ups.size() == 2; }));
    run_until([] { return false; }, 100);
    EXPECT_EQ(ups.size(), 2u);
    EXPECT_NE(std::find(ups.begin(), ups.end(), "lo"), ups.end());
    EXPECT_NE(std::find(ups.begin(), ups.end(), "t2"), ups.end());

    on_t1.multicast(alive("uuid:t1", kRenderer, "http://10.1.0.2/d.xml"));
    on_t2.multicast(alive("uuid:t2", kRenderer, "http://10.2.0.2/d.xml"));
    on_lo.multicast(alive("uuid:lo", kRenderer, "http://127.0.0.1/d.xml"));
    ASSERT_TRUE(run_until([&] { return heard.size() >= 2; }));
    run_until([] { return false; }, 200);
    EXPECT_EQ(count_udn("uuid:t2"), 1u);
    EXPECT_EQ(count_udn("uuid:lo"), 1u);
    EXPECT_EQ(count_udn("uuid:t1"), 0u);
    EXPECT_TRUE(on_t1.searches.empty());  // no search left through t1
}

TEST_F(SsdpClientTest, PortHeldByAnotherProgramLeavesSearchesWorking) {
    ASSERT_TRUE(make_link("t1", 1));
    // A device that holds port 1900 without sharing it.
    int holder = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(1900);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
    ip_mreqn join{};
    join.imr_multiaddr.s_addr = addr("239.255.255.250");
    join.imr_ifindex = static_cast<int>(if_nametoindex("t1"));
    ASSERT_EQ(setsockopt(holder, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0);
    FakeDevice device("10.1.0.2", "t1", false);
    start(config({}));
    ASSERT_TRUE(run_until([&] { return ups.size() == 1; }));
    EXPECT_FALSE(ssdp::client_listening(client));

    // Its answers to our searches still come through.
    sockaddr_in searcher{};
    ASSERT_TRUE(run_until([&] {
        char buffer[2048];
        socklen_t len = sizeof searcher;
        return recvfrom(holder, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&searcher),
                        &len) > 0;
    }));
    const std::string answer = response("uuid:r1", kRenderer, "http://10.1.0.2/d.xml", 1800);
    sendto(device.send_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&searcher),
           sizeof searcher);
    ASSERT_TRUE(run_until([&] { return !heard.empty(); }));
    EXPECT_EQ(heard[0].kind, ssdp::Heard::kResponse);

    // Once the port is free, the next interface opens it for every one.
    close(holder);
    ASSERT_TRUE(make_link("t2", 2));
    ASSERT_TRUE(run_until([&] { return ups.size() == 2; }));
    EXPECT_TRUE(ssdp::client_listening(client));
    device.multicast(alive("uuid:heard", kRenderer, "http://10.1.0.2/d.xml"));
    ASSERT_TRUE(run_until([&] { return count_udn("uuid:heard") == 1; }));
    EXPECT_EQ(heard.back().iface, "t1");
}

TEST_F(SsdpClientTest, HandlersMayStopTheClient) {
    ASSERT_TRUE(make_link("t1", 1));
    FakeDevice device("10.1.0.2", "t1", false);
    // Stopped by the first of several datagrams read in one wake-up.
    start(config({"t1"}));
    ASSERT_TRUE(run_until([&] { return ups.size() == 1; }));
    on_heard = [this](const ssdp::Sighting &) {
        ssdp::client_stop(client);
        client = nullptr;
    };
    for (int i = 0; i < 5; ++i)
        device.multicast(alive("uuid:r" + std::to_string(i), kRenderer, "http://10.1.0.2/d.xml"));
    ASSERT_TRUE(run_until([&] { return !heard.empty(); }));
    run_until([] { return false; }, 100);
    EXPECT_EQ(heard.size(), 1u);

    // Stopped from the interface's arrival, inside the monitor's rescan.
    ups.clear();
    on_up = [this](const ssdp::Interface &) {
        ssdp::client_stop(client);
        client = nullptr;
    };
    ASSERT_TRUE(make_link("t2", 2));
    start(config({}));
    ASSERT_TRUE(run_until([&] { return !ups.empty(); }));
    run_until([] { return false; }, 100);
    EXPECT_EQ(ups.size(), 1u);  // the other link was not reported after the stop
}

}  // namespace
