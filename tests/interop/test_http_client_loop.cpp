/*
 * Client exchanges on the library's loop (platform/http/http_client_loop.h),
 * on a built-in loop of the test's own and on the library's loop under
 * GLib's default context: a reply read to its end, with `done` always from
 * the loop and never from inside the start, and readable until `done`
 * returns when `done` abandons its request first; hosts (an address and
 * "localhost" used as they are, any other name refused unless the caller
 * allows a lookup); the deadline of a peer that never answers; and a
 * request abandoned from another's `done` in the same turn.
 *
 * The peer is a listening socket the test serves by hand between turns.
 * Real sockets on loopback; runs in a network namespace of its own.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "epoll_loop.h"
#include "http_client_loop.h"
#include "interop_harness.h"
#include "stack_loop.h"

namespace {

using rc_http::exchange_failure;
using rc_http::loop_request;

struct binding {
    const char *name;
    const rcloop::Loop *(*loop)();
    bool (*run_until)(const std::function<bool()> &pred, int timeout_ms);
};

rcloop::EpollLoop *own_loop() {
    static rcloop::EpollLoop *loop = rcloop::epoll_loop_new();
    return loop;
}

const binding kBindings[] = {
    {"builtin", [] { return rcloop::epoll_loop_api(own_loop()); },
     [](const std::function<bool()> &pred, int timeout_ms) {
         const long long end = interop::now_ms() + timeout_ms;
         while (!pred() && interop::now_ms() < end) rcloop::epoll_loop_iterate(own_loop(), 5);
         return pred();
     }},
    {"glib", [] { return static_cast<const rcloop::Loop *>(rcloop::stack_loop()); },
     interop::spin_until},
};

// A peer served by hand: accepts, reads a request, answers what it is told.
struct peer {
    int listener = -1;
    uint16_t port = 0;
    std::vector<int> conns;
    peer() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        EXPECT_EQ(listen(listener, 16), 0);
        getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~peer() {
        for (int c : conns) close(c);
        close(listener);
    }
    // Takes what connected; true once `n` have sent a whole head.
    bool heard(size_t n) {
        for (int c; (c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
            conns.push_back(c);
            got.emplace_back();
        }
        size_t whole = 0;
        for (size_t i = 0; i < conns.size(); ++i) {
            char buf[4096];
            for (ssize_t r; (r = recv(conns[i], buf, sizeof buf, 0)) > 0;)
                got[i].append(buf, size_t(r));
            whole += got[i].find("\r\n\r\n") != std::string::npos;
        }
        return whole >= n;
    }
    void answer_all(const std::string &bytes) {
        for (int c : conns) {
            EXPECT_EQ(send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
            shutdown(c, SHUT_WR);
        }
    }
    std::string url(const char *host = "127.0.0.1") const {
        return std::string("http://") + host + ":" + std::to_string(port) + "/description.xml";
    }
    std::vector<std::string> got;
};

struct outcome {
    int calls = 0;
    bool inside_start = false;
    exchange_failure failure = exchange_failure::none;
    unsigned status = 0;
    std::string body;
    loop_request *other = nullptr;  // abandoned from this one's done
    int *abandoned = nullptr;
    bool abandon_self = false;  // first thing in done, as the adapter does
};

bool g_starting = false;

void on_done(void *cookie, loop_request *r) {
    auto *o = static_cast<outcome *>(cookie);
    ++o->calls;
    o->inside_start = g_starting;
    if (o->abandon_self) rc_http::loop_request_abandon(r);  // still readable until done returns
    rc_http::client_exchange &x = rc_http::loop_request_exchange(r);
    o->failure = x.failure();
    if (!x.failed()) {
        o->status = x.reply().status_code();
        o->body = std::string(x.reply().body());
    }
    if (o->other) {
        rc_http::loop_request_abandon(o->other);
        ++*o->abandoned;
    }
}

loop_request *start(const binding &b, const std::string &url, outcome *o,
                    rc_http::exchange_options options = {}) {
    g_starting = true;
    loop_request *r =
        rc_http::loop_request_start(b.loop(), url, "GET", "", "", options, on_done, o);
    g_starting = false;
    return r;
}

class HttpClientLoop : public ::testing::TestWithParam<binding> {};

const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";

TEST_P(HttpClientLoop, AReplyIsReadAndReportedFromTheLoop) {
    const binding &b = GetParam();
    peer p;
    outcome o;
    o.abandon_self = true;
    start(b, p.url(), &o);
    ASSERT_TRUE(b.run_until([&] { return p.heard(1); }, 3000));
    EXPECT_EQ(p.got[0].rfind("GET /description.xml HTTP/1.1\r\n", 0), 0u) << p.got[0];
    p.answer_all(kReply);
    ASSERT_TRUE(b.run_until([&] { return o.calls > 0; }, 3000));
    b.run_until([] { return false; }, 20);
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(o.inside_start);
    EXPECT_EQ(o.failure, exchange_failure::none);
    EXPECT_EQ(o.status, 200u);
    EXPECT_EQ(o.body, "hello");
}

// Which hosts are connected to, and which are refused before any lookup.
TEST_P(HttpClientLoop, HostsAreAddressesOrLocalhostUnlessALookupIsAllowed) {
    const binding &b = GetParam();
    struct host_case {
        const char *host;
        bool reaches_the_peer;
    };
    const host_case cases[] = {
        {"127.0.0.1", true},         {"localhost", true}, {"LocalHost", true},
        {"renderer.invalid", false},  // a name from the network: never looked up
        {"999.1.1.1", false},
    };
    for (const host_case &c : cases) {
        SCOPED_TRACE(c.host);
        peer p;
        outcome o;
        loop_request *r = start(b, p.url(c.host), &o);
        EXPECT_EQ(o.calls, 0) << "reported from inside the start";
        if (c.reaches_the_peer) {
            ASSERT_TRUE(b.run_until([&] { return p.heard(1); }, 3000));
            p.answer_all(kReply);
        }
        ASSERT_TRUE(b.run_until([&] { return o.calls > 0; }, 3000));
        EXPECT_FALSE(o.inside_start);
        EXPECT_EQ(o.failure,
                  c.reaches_the_peer ? exchange_failure::none : exchange_failure::connect);
        rc_http::loop_request_abandon(r);
    }
    // A URL that is not http:// at all fails the same way, from the loop.
    outcome bad;
    loop_request *r = start(b, "ftp://127.0.0.1/x", &bad);
    EXPECT_EQ(bad.calls, 0);
    ASSERT_TRUE(b.run_until([&] { return bad.calls > 0; }, 3000));
    EXPECT_EQ(bad.failure, exchange_failure::connect);
    rc_http::loop_request_abandon(r);
}

TEST_P(HttpClientLoop, APeerThatNeverAnswersMeetsTheDeadline) {
    const binding &b = GetParam();
    peer p;
    outcome o;
    rc_http::exchange_options options;
    options.deadline_ms = 150;
    const long long started = interop::now_ms();
    loop_request *r = start(b, p.url(), &o, options);
    ASSERT_TRUE(b.run_until([&] { return p.heard(1) && o.calls > 0; }, 3000));
    EXPECT_GE(interop::now_ms() - started, 150);
    EXPECT_EQ(o.failure, exchange_failure::deadline);
    rc_http::loop_request_abandon(r);
}

TEST_P(HttpClientLoop, ARequestAbandonedFromAnothersDoneInTheSameTurnNeverReports) {
    const binding &b = GetParam();
    peer p;
    outcome first, second;
    int abandoned = 0;
    loop_request *a = start(b, p.url(), &first);
    loop_request *c = start(b, p.url(), &second);
    first.other = c;
    second.other = a;
    first.abandoned = second.abandoned = &abandoned;
    ASSERT_TRUE(b.run_until([&] { return p.heard(2); }, 3000));
    p.answer_all(kReply);  // both replies are in before the next turn
    ASSERT_TRUE(b.run_until([&] { return first.calls + second.calls > 0; }, 3000));
    b.run_until([] { return false; }, 50);
    EXPECT_EQ(first.calls + second.calls, 1);
    EXPECT_EQ(abandoned, 1);
    rc_http::loop_request_abandon(first.calls ? a : c);
}

INSTANTIATE_TEST_SUITE_P(Bindings, HttpClientLoop, ::testing::ValuesIn(kBindings),
                         [](const ::testing::TestParamInfo<binding> &i) { return i.param.name; });

}  // namespace
