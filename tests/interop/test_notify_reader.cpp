/*
 * The event server's own reading of NOTIFYs, against requests sent on
 * loopback: each request file (tests/data/notify/) gets the answer and
 * the event variables the table names, sent whole or byte by byte; the
 * sequence rule drops an event after a gap and gives up its SID; a sender
 * that stalls is answered 408 and closed in bounded time without holding
 * up another renderer's events; past the caps of connections from one host
 * and in all more are refused until the stalled ones have gone; a first
 * event that comes before its SUBSCRIBE answer waits for it; a NOTIFY from
 * another host than the subscription's (and not this machine) is refused;
 * requests that are no NOTIFY are answered 405; and a listening socket
 * out of descriptors rests instead of spinning.
 *
 * One subscription is known, "uuid:notify-test" with callback path
 * "/event", on a service of a device record made here. Runs in a network
 * namespace of its own (loopback only).
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <libsoup/soup.h>

#include "gupnp_adapter.h"
#include "http_server.h"
#include "interop_harness.h"

using namespace interop;

namespace {

constexpr char kSid[] = "uuid:notify-test";
constexpr char kServiceId[] = "urn:upnp-org:serviceId:RenderingControl";

// The LastChange of volume_event.http and chunked_event.http, as sent.
const std::string kVolumeLastChange =
    "&lt;Event xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/RCS/&quot;&gt;&lt;InstanceID "
    "val=&quot;0&quot;&gt;&lt;Volume channel=&quot;Master&quot; "
    "val=&quot;42&quot;/&gt;&lt;/InstanceID&gt;&lt;/Event&gt;";

std::string data_file(const std::string &name) {
    return read_file(std::string(RC_TEST_DATA_DIR) + "/notify/" + name);
}

struct event {
    std::string service, variable, value;
};
std::vector<event> g_events;

void on_event(void *, const char *service, const char *variable, const char *value) {
    g_events.push_back({service, variable, value});
}

struct reply {
    std::string text;
    bool closed = false;
};

// Sends `request` (in pieces of `piece` bytes, or the part before
// `stall_at` and then nothing) and reads the answer up to the close,
// bounded by `wait_ms`. Sockets only: any thread.
// A socket bound to `from` (a loopback address), connected to the port.
int connect_from(const char *from, guint16 port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, from, &at.sin_addr);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

reply client_exchange(guint16 port, const std::string &request, size_t piece = 0,
                      size_t stall_at = std::string::npos, int wait_ms = 5000,
                      const char *from = "127.0.0.1") {
    reply r;
    int fd = connect_from(from, port);
    if (fd >= 0) {
        const std::string sent = request.substr(0, stall_at);
        const size_t step = piece ? piece : sent.size();
        for (size_t at = 0; at < sent.size(); at += step) {
            send(fd, sent.data() + at, std::min(step, sent.size() - at), MSG_NOSIGNAL);
            if (piece) usleep(200);  // each piece its own segment
        }
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, wait_ms) == 1) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                r.closed = n == 0;
                break;
            }
            r.text.append(buf, size_t(n));
        }
        close(fd);
    }
    return r;
}

// The same from a thread of its own, while the main loop serves.
reply send_request(guint16 port, const std::string &request, size_t piece = 0,
                   size_t stall_at = std::string::npos, int wait_ms = 5000,
                   const char *from = "127.0.0.1") {
    reply r;
    std::atomic<bool> done{false};
    std::thread client([&] {
        r = client_exchange(port, request, piece, stall_at, wait_ms, from);
        done = true;
    });
    spin_until([&] { return done.load(); }, wait_ms + 2000);
    client.join();
    return r;
}

// The status of the last answer in `text` ("100" answers come first).
std::string final_status(const std::string &text) {
    const size_t at = text.rfind("HTTP/1.1 ");
    return at == std::string::npos ? "none" : text.substr(at + 9, 3);
}

class NotifyReader : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        unsigned port = 0;
        reader_ = gupnp_adapter::open_event_port("127.0.0.1", &port);
        ASSERT_NE(reader_, nullptr);
        ASSERT_NE(port, 0u);
        port_ = guint16(port);

        dev_.listed = true;
        dev_.refs = 1;
        slot_.owner = &dev_;
        slot_.id = kServiceId;
        slot_.type = "urn:schemas-upnp-org:service:RenderingControl:1";
        // Subscribed at the renderer on 127.0.0.1: its events come from there.
        slot_.sub_url = "http://127.0.0.1:49152/evt";
        gupnp_adapter::remember_subscription(&slot_, kSid, "/event");
        gupnp_adapter::stack_state &st = gupnp_adapter::stack();
        st.running = true;
        st.event = on_event;
    }
    void TearDown() override {
        gupnp_adapter::stack_state &st = gupnp_adapter::stack();
        st.running = false;
        st.event = nullptr;
        gupnp_adapter::subscription_ended(&slot_);
        if (reader_) gupnp_adapter::stop_reading_notifies(reader_);
        gupnp_adapter::set_event_request_ms(10000);
    }

    void *reader_ = nullptr;
    guint16 port_ = 0;
    gupnp_adapter::device_record dev_;
    gupnp_adapter::service_slot slot_;
};

struct notify_case {
    const char *file;
    const char *status;
    std::vector<std::pair<std::string, std::string>> variables;  // delivered, in order
};

const notify_case kCases[] = {
    {"volume_event.http", "200", {{"LastChange", kVolumeLastChange}}},
    {"chunked_event.http", "200", {{"LastChange", kVolumeLastChange}}},
    // Framing as RFC 9112 has it: chunked wins over a length, equal lengths
    // are one, differing ones and codings that do not end in chunked are
    // refused, and so is a folded line.
    {"chunked_with_length.http", "200", {{"LastChange", kVolumeLastChange}}},
    {"repeated_length.http", "200", {{"LastChange", kVolumeLastChange}}},
    {"conflicting_lengths.http", "400", {}},
    {"unknown_transfer_encoding.http", "400", {}},
    {"folded_field.http", "400", {}},
    {"text_forms.http",
     "200",
     {{"SinkProtocolInfo",
       "http-get:*:audio/mpeg:*,http-get:*:audio/x-&quot;flac&quot;:*,&lt;x&gt;\n"
       "R&amp;B &amp;unknown; &amp; done&apos;s"}}},
    {"lastchange_as_markup.http",
     "200",
     {{"LastChange",
       "&lt;Event xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/AVT/&quot;&gt;&lt;InstanceID "
       "val=&quot;0&quot;&gt;&lt;TransportState val=&quot;PLAYING&quot;/&gt;&lt;/InstanceID&gt;"
       "&lt;/Event&gt;"}}},
    {"two_properties.http", "200", {{"Mute", "1"}, {"Volume", ""}, {"Loudness", "0"}}},
    {"nameless_variable.http", "200", {{"Mute", "0"}}},
    {"expect_continue.http", "200", {{"Mute", "1"}}},
    {"cut_in_variable.http", "200", {{"Mute", "1"}}},
    // GUPnP reads a SEQ without digits as 0.
    {"seq_not_a_number.http", "200", {{"LastChange", "x"}}},
    {"not_a_propertyset.http", "200", {}},
    {"empty_body.http", "400", {}},
    {"not_http.http", "400", {}},
    {"bad_content_length.http", "400", {}},
    {"bad_chunk_size.http", "400", {}},
    {"without_nt.http", "400", {}},
    {"unknown_sid.http", "412", {}},
    {"without_sid.http", "412", {}},
    {"other_path.http", "412", {}},
    {"wrong_nts.http", "412", {}},
    {"without_seq.http", "412", {}},
    {"declared_too_long.http", "413", {}},
};

TEST_F(NotifyReader, EachRequestGetsItsAnswerAndItsVariables) {
    for (size_t piece : {size_t(0), size_t(1)}) {
        for (const notify_case &c : kCases) {
            SCOPED_TRACE(std::string(c.file) + (piece ? " byte by byte" : " whole"));
            const std::string request = data_file(c.file);
            ASSERT_FALSE(request.empty());
            g_events.clear();
            // Each case starts a subscription afresh, so every one is the first event.
            gupnp_adapter::remember_subscription(&slot_, kSid, "/event");
            const reply r = send_request(port_, request, piece);
            EXPECT_EQ(final_status(r.text), c.status) << r.text;
            EXPECT_NE(r.text.find("Connection: close"), std::string::npos);
            EXPECT_TRUE(r.closed);
            ASSERT_EQ(g_events.size(), c.variables.size());
            for (size_t i = 0; i < g_events.size(); ++i) {
                EXPECT_EQ(g_events[i].service, kServiceId);
                EXPECT_EQ(g_events[i].variable, c.variables[i].first);
                EXPECT_EQ(g_events[i].value, c.variables[i].second);
            }
        }
    }
}

TEST_F(NotifyReader, HeadPastItsBoundIsRefusedUnread) {
    std::string head = "NOTIFY /event HTTP/1.1\r\nSID: uuid:notify-test\r\n";
    while (head.size() <= rc_http::limits::head_bytes)
        head += "X-Padding: " + std::string(100, 'p') + "\r\n";
    const reply r = send_request(port_, head);
    EXPECT_EQ(final_status(r.text), "431");
    EXPECT_TRUE(g_events.empty());
}

std::string with_seq(const std::string &request, const char *seq) {
    std::string out = request;
    const size_t at = out.find("SEQ: 0");
    out.replace(at, 6, std::string("SEQ: ") + seq);
    return out;
}

TEST_F(NotifyReader, AGapInSequenceDropsTheEventAndTheSid) {
    const std::string request = data_file("volume_event.http");
    // Taken events count up from 0; a number already seen is delivered too.
    for (const char *seq : {"0", "1", "1", "3"}) {
        SCOPED_TRACE(seq);
        const size_t before = g_events.size();
        EXPECT_EQ(final_status(send_request(port_, with_seq(request, seq)).text), "200");
        EXPECT_EQ(g_events.size(), before + 1);
    }
    // Four taken: 5 means one was missed.
    EXPECT_EQ(final_status(send_request(port_, with_seq(request, "5")).text), "200");
    EXPECT_EQ(g_events.size(), 4u) << "the event after a gap was delivered";
    EXPECT_EQ(gupnp_adapter::subscription_for(kSid), nullptr) << "the SID outlived the gap";
    EXPECT_EQ(final_status(send_request(port_, with_seq(request, "4")).text), "412");
    EXPECT_EQ(g_events.size(), 4u);
}

TEST_F(NotifyReader, StalledSenderIsAnsweredInTimeAndHoldsUpNoOne) {
    gupnp_adapter::set_event_request_ms(300);
    const std::string request = data_file("volume_event.http");
    // Head and half the body, then nothing, on a connection of its own.
    std::atomic<bool> stalled_done{false};
    reply stalled;
    std::thread slow([&] {
        stalled = client_exchange(port_, request, 0, request.find("<e:property>"));
        stalled_done = true;
    });
    // Meanwhile another renderer's event goes through at once.
    const gint64 start = g_get_monotonic_time();
    EXPECT_EQ(final_status(send_request(port_, request).text), "200");
    EXPECT_LT(g_get_monotonic_time() - start, 250 * 1000) << "held up by the stalled sender";
    EXPECT_EQ(g_events.size(), 1u);
    spin_until([&] { return stalled_done.load(); }, 5000);
    slow.join();
    const gint64 took_ms = (g_get_monotonic_time() - start) / 1000;
    EXPECT_EQ(final_status(stalled.text), "408");
    EXPECT_TRUE(stalled.closed);
    EXPECT_LT(took_ms, 2000) << "the stalled connection was kept";
    EXPECT_EQ(g_events.size(), 1u);
}

// Opens `count` connections from `from`, each sending `head` and then
// nothing, from a thread while the loop accepts.
std::vector<int> stall_from(const char *from, guint16 port, size_t count, const std::string &head) {
    std::vector<int> fds;
    std::atomic<bool> opened{false};
    std::thread opener([&] {
        for (size_t i = 0; i < count; ++i) {
            const int fd = connect_from(from, port);
            if (fd < 0) continue;
            send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            fds.push_back(fd);
        }
        opened = true;
    });
    spin_until([&] { return opened.load(); }, 10000);
    opener.join();
    return fds;
}

TEST_F(NotifyReader, ConnectionsPastTheCapsAreRefusedUntilTheStalledOnesGo) {
    // Long enough that, on a loaded machine, the first stalled connection
    // is still open when the last one is accepted.
    gupnp_adapter::set_event_request_ms(6000);
    const std::string request = data_file("volume_event.http");
    const std::string head = request.substr(0, request.find("\r\n") + 2);
    const rc_http::server_bounds bounds;
    // One host past its own cap: the rest of its connections are refused,
    // another host's event goes through.
    std::vector<int> stalled = stall_from("127.0.0.2", port_, bounds.per_peer + 8, head);
    ASSERT_TRUE(spin_until(
        [&] { return gupnp_adapter::event_connections_open() == bounds.per_peer; }, 5000))
        << gupnp_adapter::event_connections_open();
    EXPECT_EQ(
        final_status(send_request(port_, request, 0, std::string::npos, 1000, "127.0.0.2").text),
        "503");
    EXPECT_EQ(final_status(send_request(port_, request).text), "200");
    EXPECT_EQ(g_events.size(), 1u);
    // Hosts that no subscription was made at fill every slot but the
    // reserved ones: a host that is not preferred either is refused too.
    const size_t room = bounds.connections - bounds.reserved;
    for (int h = 3; gupnp_adapter::event_connections_open() < room && h < 40; ++h) {
        const std::string from = "127.0.0." + std::to_string(h);
        for (int fd : stall_from(from.c_str(), port_, bounds.per_peer, head)) stalled.push_back(fd);
        spin_until([&] { return gupnp_adapter::event_connections_open() >= room; }, 300);
    }
    ASSERT_TRUE(spin_until([&] { return gupnp_adapter::event_connections_open() == room; }, 5000))
        << gupnp_adapter::event_connections_open();
    EXPECT_EQ(final_status(send_request(port_, request, 0, std::string::npos, 1000).text), "503");
    EXPECT_EQ(g_events.size(), 1u);
    // Once their time is up they go, and events are taken again.
    EXPECT_TRUE(spin_until([] { return gupnp_adapter::event_connections_open() == 0; }, 12000));
    EXPECT_EQ(final_status(send_request(port_, request).text), "200");
    EXPECT_EQ(g_events.size(), 2u);
    for (int fd : stalled) close(fd);
}

TEST_F(NotifyReader, NotifyCountsOnlyFromTheSubscribedHostOrThisMachine) {
    const std::string request = data_file("volume_event.http");
    struct sender {
        const char *subscribed_at;  // the host of the subscription URL
        const char *from;
        const char *status;
    };
    const sender kSenders[] = {
        // The right SID and path, from another host of the LAN.
        {"http://127.0.0.1:49152/evt", "127.0.0.9", "412"},
        {"http://127.0.0.1:49152/evt", "127.0.0.1", "200"},
        // A renderer on this machine connects from our own address, here
        // the one the event port listens on.
        {"http://127.0.0.5:49152/evt", "127.0.0.1", "200"},
        {"http://127.0.0.5:49152/evt", "127.0.0.9", "412"},
        // A URL naming no address: the host cannot be told.
        {"http://renderer.local:49152/evt", "127.0.0.9", "200"},
    };
    for (const sender &c : kSenders) {
        SCOPED_TRACE(std::string(c.subscribed_at) + " from " + c.from);
        slot_.sub_url = c.subscribed_at;
        gupnp_adapter::remember_subscription(&slot_, kSid, "/event");
        g_events.clear();
        const reply r = send_request(port_, request, 0, std::string::npos, 5000, c.from);
        EXPECT_EQ(final_status(r.text), c.status) << r.text;
        EXPECT_EQ(g_events.size(), std::string(c.status) == "200" ? 1u : 0u);
    }
}

TEST_F(NotifyReader, OutOfDescriptorsTheListenerRestsInsteadOfSpinning) {
    const std::string request = data_file("volume_event.http");
    // Every descriptor taken but one, which the client's socket takes:
    // accept() then fails with EMFILE while the connection waits.
    // The client's thread is made first: making one needs room too.
    reply r;
    std::atomic<bool> go{false}, done{false};
    std::thread client([&] {
        while (!go) usleep(1000);
        r = client_exchange(port_, request, 0, std::string::npos, 8000);
        done = true;
    });
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit low = old;
    low.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
    close(filler.back());
    filler.pop_back();
    go = true;
    // A second of the loop while accept() cannot succeed.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    spin_for(1000);
    getrusage(RUSAGE_SELF, &after);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    const double cpu = seconds(after.ru_utime) + seconds(after.ru_stime) -
                       seconds(before.ru_utime) - seconds(before.ru_stime);
    // Descriptors back: the waiting connection is served.
    for (int fd : filler) close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    spin_until([&] { return done.load(); }, 10000);
    client.join();
    EXPECT_LT(cpu, 0.5) << "the loop spun on accept()";
    EXPECT_EQ(final_status(r.text), "200");
    EXPECT_EQ(g_events.size(), 1u);
}

// The SUBSCRIBE is held unanswered by the server until the subscription's
// first NOTIFY is in.
SoupServerMessage *g_held_subscribe = nullptr;

void subscribe_handler(SoupServer *, SoupServerMessage *msg, const char *, GHashTable *, gpointer) {
    if (std::strcmp(soup_server_message_get_method(msg), "SUBSCRIBE") != 0)
        return soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    g_held_subscribe = SOUP_SERVER_MESSAGE(g_object_ref(msg));
    soup_server_message_pause(msg);
}

TEST_F(NotifyReader, FirstEventBeforeTheSubscribeAnswerWaitsForIt) {
    // The renderer's own server, beside the event port.
    SoupServer *renderer = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(renderer, "/subscribe", subscribe_handler, nullptr, nullptr);
    GSocketAddress *addr = g_inet_socket_address_new_from_string("127.0.0.1", 0);
    ASSERT_TRUE(soup_server_listen(renderer, addr, SoupServerListenOptions(0), nullptr));
    g_object_unref(addr);
    GSList *uris = soup_server_get_uris(renderer);
    ASSERT_NE(uris, nullptr);
    const int renderer_port = g_uri_get_port(static_cast<GUri *>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    gupnp_adapter::service_slot later;
    later.owner = &dev_;
    later.id = "urn:upnp-org:serviceId:AVTransport";
    later.type = "urn:schemas-upnp-org:service:AVTransport:1";
    later.sub_url = "http://127.0.0.1:" + std::to_string(renderer_port) + "/subscribe";
    later.sub_callback = "http://127.0.0.1:" + std::to_string(port_) + "/later";
    gupnp_adapter::subscription_send(&later);
    ASSERT_TRUE(spin_until([] { return g_held_subscribe != nullptr; }, 3000));
    ASSERT_TRUE(gupnp_adapter::subscription_answers_pending());

    std::string request = data_file("volume_event.http");
    request.replace(request.find("/event"), 6, "/later");
    request.replace(request.find(kSid), std::strlen(kSid), "uuid:answered-late");
    // The NOTIFY goes first; the answer with its SID follows a moment later.
    reply r;
    std::thread notify([&] { r = client_exchange(port_, request); });
    spin_for(200);
    EXPECT_TRUE(g_events.empty()) << "delivered before its SID was known";
    soup_message_headers_append(soup_server_message_get_response_headers(g_held_subscribe), "SID",
                                "uuid:answered-late");
    soup_server_message_set_status(g_held_subscribe, SOUP_STATUS_OK, nullptr);
    soup_server_message_unpause(g_held_subscribe);
    g_clear_object(&g_held_subscribe);
    spin_until([&] { return !g_events.empty(); }, 3000);
    notify.join();
    EXPECT_EQ(final_status(r.text), "200");
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].service, "urn:upnp-org:serviceId:AVTransport");
    EXPECT_EQ(later.event_sid, "uuid:answered-late");
    gupnp_adapter::subscription_cancel(&later);
    gupnp_adapter::subscription_ended(&later);
    g_object_unref(renderer);
}

TEST_F(NotifyReader, OtherRequestsAreAnsweredHereNeverByTheServer) {
    const std::string body = "<x/>";
    const std::string post = "POST /other HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    struct other {
        std::string request;
        const char *status;
    };
    const other kOthers[] = {
        {post, "405"},
        {"GET /other HTTP/1.1\r\nHost: x\r\n\r\n", "405"},
        // "NOT" and then no NOTIFY.
        {"NOTHING /other HTTP/1.1\r\nHost: x\r\n\r\n", "405"},
        {"G\r\n\r\n", "400"},
        // libsoup's server kept 19 bytes of each such request.
        {"POST /other HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", "400"},
    };
    for (size_t piece : {size_t(0), size_t(1)}) {
        for (const other &o : kOthers) {
            SCOPED_TRACE(o.request.substr(0, 12) + (piece ? " byte by byte" : " whole"));
            const reply r = send_request(port_, o.request, piece);
            EXPECT_EQ(final_status(r.text), o.status) << r.text;
            if (std::string(o.status) == "405") {
                EXPECT_NE(r.text.find("Allow: NOTIFY\r\n"), std::string::npos);
            }
            EXPECT_TRUE(r.closed);
        }
    }
    EXPECT_TRUE(g_events.empty());
}

}  // namespace
