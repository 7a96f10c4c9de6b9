/*
 * Media-server announcements as the adapter takes them, against a server
 * of the test's own: SSDP NOTIFYs sent on lo (from 127.0.0.1, and from
 * 127.0.0.2 for a stranger), descriptions answered on 127.0.0.1 for every
 * UDN asked. A flood of servers from one address lists no more than the
 * per-host bound; a location on another host than the sender is never
 * read; a byebye from anyone but the announcer is ignored; a short
 * max-age runs out and loses the server; so does the loss of the
 * interface it was heard on (the veth end vA going down).
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interop_harness.h"
#include "upnpapi_cli.h"
#include "upnpapi_gupnp.h"
#include "upnpapi_servers.h"

using namespace interop;

namespace {

constexpr char kRendererType[] = "urn:schemas-upnp-org:device:MediaRenderer:1";
constexpr char kServerType[] = "urn:schemas-upnp-org:device:MediaServer:1";

// Serves /d/NAME.xml as the description of a media server with UDN
// uuid:NAME, on every address, to any number of connections, until it is
// destroyed.
class description_server {
public:
    description_server() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 64);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~description_server() {
        stop_ = true;
        thread_.join();
        for (int c : held_) close(c);
        close(fd_);
    }
    std::string location(const std::string &name, const char *host = "127.0.0.1") const {
        return std::string("http://") + host + ":" + std::to_string(port_) + "/d/" + name + ".xml";
    }
    std::vector<std::string> paths() {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }
    // From now on every connection is taken and held unanswered.
    void hang() { hang_ = true; }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            if (hang_) {
                held_.push_back(c);
                continue;
            }
            std::string in;
            char b[2048];
            pollfd r{c, POLLIN, 0};
            while (in.find("\r\n\r\n") == std::string::npos && poll(&r, 1, 1000) == 1) {
                const ssize_t n = recv(c, b, sizeof b, 0);
                if (n <= 0) break;
                in.append(b, size_t(n));
            }
            const size_t a = in.find(' '), e = in.find(' ', a + 1);
            const std::string path = a == std::string::npos ? "" : in.substr(a + 1, e - a - 1);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                paths_.push_back(path);
            }
            std::string name = path.rfind("/d/", 0) == 0 ? path.substr(3) : "";
            if (name.size() > 4) name.resize(name.size() - 4);
            const std::string body =
                "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
                "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
                "<friendlyName>" +
                name + "</friendlyName><UDN>uuid:" + name +
                "</UDN>"
                "<serviceList><service><serviceType>urn:schemas-upnp-org:service:"
                "ContentDirectory:1</serviceType><controlURL>/ctl</controlURL>"
                "<eventSubURL>/evt</eventSubURL></service></serviceList></device></root>";
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                                      "Connection: close\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body;
            send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hang_{false};
    std::vector<int> held_;  // the server thread's only
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

// An SSDP NOTIFY to the multicast group on lo, sent from `from`.
void notify(const char *from, const std::string &nts, const std::string &udn,
            const std::string &location, unsigned max_age = 1800) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, from, &me.sin_addr);
    bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me);
    in_addr lo{};
    inet_pton(AF_INET, from, &lo);
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
    std::string m =
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: " + std::string(kServerType) +
        "\r\nNTS: " + nts + "\r\nUSN: " + udn + "::" + kServerType + "\r\n";
    if (nts == "ssdp:alive")
        m += "CACHE-CONTROL: max-age=" + std::to_string(max_age) + "\r\nLOCATION: " + location +
             "\r\nSERVER: Linux/5 UPnP/1.0 test/1\r\n";
    m += "\r\n";
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    sendto(s, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&group), sizeof group);
    close(s);
}

struct log_t {
    std::vector<std::pair<void *, std::string>> found;  // handle, UDN
    std::vector<void *> lost;
    bool stopped = false;
} g_log;

void on_renderer_found(void *, const UpnpapiCliDeviceDesc *) {}
void on_renderer_lost(void *, void *) {}
void on_renderer_event(void *, const char *, const char *, const char *) {}
void on_found(void *, void *server, const UpnpapiCliServerDesc *d) {
    g_log.found.emplace_back(server, d->udn);
}
void on_lost(void *, void *server) { g_log.lost.push_back(server); }
int on_stopped(void *, int) {
    g_log.stopped = true;
    return 0;
}

void *found_udn(const std::string &udn) {
    for (const auto &f : g_log.found)
        if (f.second == udn) return f.first;
    return nullptr;
}
bool was_lost(void *server) {
    for (void *s : g_log.lost)
        if (s == server) return true;
    return false;
}

class ServerAnnouncements : public ::testing::Test {
protected:
    void SetUp() override {
        g_log = log_t();
        int status = 1;
        stack_ = UpnpapiCliInitializeEx2(kRendererType, "IPv4", UPNPAPI_CLI_START_FLAGS,
                                         on_renderer_found, on_renderer_lost, on_renderer_event,
                                         nullptr, &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(UpnpapiCliWatchServers(on_found, on_lost, nullptr, nullptr), 0);
        spin_for(500);  // the contexts come up
    }
    void TearDown() override {
        UpnpapiCliDeinitializeAsync(stack_, on_stopped, nullptr);
        UpnpapiCliWatchServers(nullptr, nullptr, nullptr, nullptr);
        EXPECT_TRUE(spin_until([] { return g_log.stopped; }, 8000));
    }
    void *stack_ = nullptr;
    description_server http_;
};

TEST_F(ServerAnnouncements, AFloodFromOneHostListsNoMoreThanItsBound) {
    // Announced again and again, as devices do: a burst queues only a few
    // per host, the rest wait for their next announcement.
    for (int round = 0; round < 4; round++) {
        for (int i = 0; i < 30; i++) {
            const std::string name = "flood-" + std::to_string(i);
            notify("127.0.0.1", "ssdp:alive", "uuid:" + name, http_.location(name));
        }
        spin_for(700);
    }
    // A location on another host than its sender is never read.
    notify("127.0.0.1", "ssdp:alive", "uuid:elsewhere", "http://127.0.0.9:1/d/elsewhere.xml");
    spin_for(1000);
    EXPECT_EQ(g_log.found.size(), 8u);
    EXPECT_EQ(found_udn("uuid:elsewhere"), nullptr);
    // Once the host is at its bound no more of its descriptions are read:
    // the eight, and at most what was queued or being read by then (four
    // and one).
    size_t reads = 0;
    for (const auto &p : http_.paths()) reads += p.rfind("/d/", 0) == 0;
    EXPECT_GE(reads, 8u);
    EXPECT_LE(reads, 13u);
}

TEST_F(ServerAnnouncements, AListedUdnStaysWithItsAnnouncer) {
    notify("127.0.0.1", "ssdp:alive", "uuid:nas", http_.location("nas"));
    ASSERT_TRUE(spin_until([] { return found_udn("uuid:nas") != nullptr; }, 5000));
    void *server = found_udn("uuid:nas");
    // Another host naming the same UDN at a location of its own takes
    // nothing over.
    notify("127.0.0.2", "ssdp:alive", "uuid:nas", http_.location("nas", "127.0.0.2"));
    notify("127.0.0.2", "ssdp:byebye", "uuid:nas", "");
    spin_for(500);
    EXPECT_FALSE(was_lost(server));
    EXPECT_EQ(g_log.found.size(), 1u);
    notify("127.0.0.1", "ssdp:byebye", "uuid:nas", "");
    EXPECT_TRUE(spin_until([&] { return was_lost(server); }, 3000));
    EXPECT_EQ(
        UpnpapiCliServerActionAsync(
            server, "Browse", nullptr, [](void *, void *, int, varstruct *) { return 0; }, nullptr),
        -1);
}

TEST_F(ServerAnnouncements, AShortMaxAgeRunsOut) {
    notify("127.0.0.1", "ssdp:alive", "uuid:brief", http_.location("brief"), 1);
    ASSERT_TRUE(spin_until([] { return found_udn("uuid:brief") != nullptr; }, 5000));
    void *server = found_udn("uuid:brief");
    // Taken for at least the adapter's floor of a few seconds, then lost.
    spin_for(2000);
    EXPECT_FALSE(was_lost(server));
    EXPECT_TRUE(spin_until([&] { return was_lost(server); }, 15000));
}

TEST_F(ServerAnnouncements, LostWithTheInterfaceItWasHeardOn) {
    notify("192.0.2.1", "ssdp:alive", "uuid:on-va", http_.location("on-va", "192.0.2.1"));
    notify("127.0.0.1", "ssdp:alive", "uuid:on-lo", http_.location("on-lo"));
    ASSERT_TRUE(spin_until(
        [] { return found_udn("uuid:on-va") != nullptr && found_udn("uuid:on-lo") != nullptr; },
        5000));
    ASSERT_EQ(std::system("ip link set vA down"), 0);
    EXPECT_TRUE(spin_until([] { return was_lost(found_udn("uuid:on-va")); }, 5000));
    spin_for(300);
    EXPECT_FALSE(was_lost(found_udn("uuid:on-lo")));
}

// A server that stops answering: the action times out, its description is
// read to see whether it is gone, and a byebye meanwhile loses it with
// that read still out (the read is let go with the record).
TEST_F(ServerAnnouncements, AByebyeWhileItsDescriptionIsBeingReadAgain) {
    notify("127.0.0.1", "ssdp:alive", "uuid:hung", http_.location("hung"));
    ASSERT_TRUE(spin_until([] { return found_udn("uuid:hung") != nullptr; }, 5000));
    void *server = found_udn("uuid:hung");
    http_.hang();
    upnpapi_gupnp_set_action_timeout(300);
    static int error = 0;
    error = 0;
    ASSERT_EQ(UpnpapiCliServerActionAsync(
                  server, "GetSystemUpdateID", nullptr,
                  [](void *, void *, int e, varstruct *) {
                      error = e;
                      return 0;
                  },
                  nullptr),
              0);
    ASSERT_TRUE(spin_until([] { return error != 0; }, 3000));
    EXPECT_EQ(error, UPNPAPI_GUPNP_E_TIMEOUT);
    upnpapi_gupnp_set_action_timeout(5000);
    spin_for(200);  // the description read is out, unanswered
    EXPECT_FALSE(was_lost(server));
    notify("127.0.0.1", "ssdp:byebye", "uuid:hung", "");
    EXPECT_TRUE(spin_until([&] { return was_lost(server); }, 2000));
}

// A server on this machine may announce from one of its addresses and
// name another: both ends of the veth pair are this machine's. Loopback
// is no such address: 127.0.0.1 naming vB's address is turned away.
TEST_F(ServerAnnouncements, AServerHereMayNameAnotherOfItsAddresses) {
    notify("127.0.0.1", "ssdp:alive", "uuid:via-lo", http_.location("via-lo", "192.0.2.2"));
    notify("192.0.2.1", "ssdp:alive", "uuid:here", http_.location("here", "192.0.2.2"));
    ASSERT_TRUE(spin_until([] { return found_udn("uuid:here") != nullptr; }, 5000));
    void *server = found_udn("uuid:here");
    notify("192.0.2.2", "ssdp:byebye", "uuid:here", "");
    EXPECT_TRUE(spin_until([&] { return was_lost(server); }, 3000));
    EXPECT_EQ(found_udn("uuid:via-lo"), nullptr);
}

}  // namespace
