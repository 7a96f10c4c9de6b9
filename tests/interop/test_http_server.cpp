/*
 * The HTTP server engine (platform/http/http_server.h) on its own, driven
 * by a loop of the test's making: each turn polls the watched descriptors
 * once and reports what is ready, and time is a number the test moves. So
 * the read budget per wake-up shows as the turns a body takes, and every
 * deadline is met exactly, without sleeping. The loop binding is driven
 * too, on the built-in loop and under GLib: a handler that stops the
 * server from inside its own call, and a deadline on the loop's timer.
 *
 * Real sockets on loopback; runs in a network namespace of its own.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http_server.h"
#include "epoll_loop.h"
#include "http_server_loop.h"
#include "stack_loop.h"
#include "interop_harness.h"

namespace {

using rc_http::exchange;
using rc_http::http_server;
using rc_http::server_bounds;
using rc_http::server_loop;

// Poll once per turn, time by hand.
struct manual_loop : server_loop {
    std::map<int, std::pair<uint32_t, uint64_t>> watched;
    int64_t now = 1000000;
    int64_t due = -1;

    void watch(int fd, uint32_t events, uint64_t key) override {
        if (events)
            watched[fd] = {events, key};
        else
            watched.erase(fd);
    }
    void wake_at(int64_t due_us) override { due = due_us; }
    int64_t now_us() const override { return now; }

    void turn(http_server &server) {
        std::vector<pollfd> fds;
        std::vector<uint64_t> keys;
        for (const auto &w : watched) {
            short events = 0;
            if (w.second.first & want_read) events |= POLLIN;
            if (w.second.first & want_write) events |= POLLOUT;
            if (w.second.first & want_hangup) events |= POLLRDHUP;
            fds.push_back({w.first, events, 0});
            keys.push_back(w.second.second);
        }
        if (poll(fds.data(), fds.size(), 0) <= 0) return;
        for (size_t i = 0; i < fds.size(); ++i) {
            uint32_t seen = 0;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) seen |= want_read;
            if (fds[i].revents & (POLLOUT | POLLHUP | POLLERR)) seen |= want_write;
            if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) seen |= want_hangup;
            if (seen) server.ready(keys[i], seen);
        }
    }
    void advance(http_server &server, int64_t ms) {
        now += ms * 1000;
        if (due >= 0 && now >= due) server.expired();
    }
};

// A handler that answers every whole request with its body's size, or
// holds it, or streams a body of `stream_bytes`.
struct test_handler : rc_http::server_handler {
    int requests = 0;
    unsigned hold_ms = 0;  // hold the first call this long
    size_t stream_bytes = 0;
    std::string last_body;

    struct counted_source : rc_http::body_source {
        size_t left;
        explicit counted_source(size_t n) : left(n) {}
        long read(char *buffer, size_t cap) override {
            const size_t n = std::min(cap, left);
            std::memset(buffer, 'b', n);
            left -= n;
            return long(n);
        }
    };

    void on_head(exchange &) override {}
    void on_request(exchange &ex) override {
        requests++;
        if (hold_ms && requests == 1) return ex.hold(hold_ms);
        last_body = ex.body();
        if (stream_bytes) {
            std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(stream_bytes) +
                "\r\nConnection: close\r\n\r\n";
            return ex.respond_stream(std::move(head), std::unique_ptr<rc_http::body_source>(
                                                          new counted_source(stream_bytes)));
        }
        ex.respond(200, {}, std::to_string(last_body.size()));
    }
};

int listening_socket(uint16_t *port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    return fd;
}

int connect_to(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the server sent, as far as it has come (never waits).
std::string take_reply(int fd) {
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, size_t(n));
    return out;
}

class HttpServer : public ::testing::Test {
protected:
    void start(const server_bounds &bounds) {
        const int fd = listening_socket(&port_);
        ASSERT_GE(fd, 0);
        server_.reset(new http_server(fd, bounds, &handler_, &loop_));
    }
    void turns(int n) {
        for (int i = 0; i < n; ++i) loop_.turn(*server_);
    }
    manual_loop loop_;
    test_handler handler_;
    std::unique_ptr<http_server> server_;
    uint16_t port_ = 0;
};

TEST_F(HttpServer, ABodyTakesOneTurnPerBudget) {
    // 64 KiB of body, in the socket before the first turn: with a budget
    // of 4 KiB it takes sixteen turns or more; without one, a turn or two.
    const std::string body(64 * 1024, 'x');
    const std::string request =
        "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    struct budget_case {
        size_t budget;
        int fewest, most;
    };
    for (const budget_case &c : {budget_case{4096, 16, 40}, budget_case{size_t(1) << 30, 1, 2}}) {
        SCOPED_TRACE(c.budget);
        handler_.requests = 0;
        server_bounds b;
        b.read_budget = c.budget;
        start(b);
        const int fd = connect_to(port_);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        turns(1);  // the accept, and the first budget's worth
        int taken = 1;
        while (handler_.requests == 0 && taken < 100) {
            turns(1);
            taken++;
        }
        EXPECT_EQ(handler_.requests, 1);
        EXPECT_EQ(handler_.last_body.size(), body.size());
        EXPECT_GE(taken, c.fewest);
        EXPECT_LE(taken, c.most);
        turns(2);
        EXPECT_EQ(take_reply(fd).substr(0, 15), "HTTP/1.1 200 OK");
        close(fd);
        server_.reset();
    }
}

TEST_F(HttpServer, DeadlinesFallDueOnTheirMillisecond) {
    server_bounds b;
    b.head_deadline_ms = 1000;
    b.request_deadline_ms = 3000;
    b.linger_ms = 500;
    handler_.hold_ms = 700;
    start(b);
    // A head that never ends: 408 at the head's deadline, not a moment before.
    const int slow = connect_to(port_);
    send(slow, "POST /x HTTP/1.1\r\n", 18, MSG_NOSIGNAL);
    // A request whole at once, which the handler holds.
    const int held = connect_to(port_);
    const std::string whole = "POST /y HTTP/1.1\r\nContent-Length: 2\r\n\r\nab";
    send(held, whole.data(), whole.size(), MSG_NOSIGNAL);
    turns(3);
    EXPECT_EQ(server_->open(), 2u);
    EXPECT_EQ(handler_.requests, 1);
    loop_.advance(*server_, 699);
    EXPECT_EQ(handler_.requests, 1) << "the hold ended early";
    loop_.advance(*server_, 1);
    EXPECT_EQ(handler_.requests, 2) << "the hold did not end at its time";
    turns(1);
    EXPECT_EQ(take_reply(held).substr(0, 15), "HTTP/1.1 200 OK");
    loop_.advance(*server_, 299);  // 999 ms since the accept
    EXPECT_EQ(take_reply(slow), "");
    loop_.advance(*server_, 1);
    EXPECT_EQ(take_reply(slow).substr(0, 12), "HTTP/1.1 408");
    // Answered with its request unread: shut for writing, closed once its
    // time to linger is over (the peer does not close).
    EXPECT_EQ(server_->lingering(), 1u);
    loop_.advance(*server_, 499);
    EXPECT_EQ(server_->lingering(), 1u);
    loop_.advance(*server_, 1);
    EXPECT_EQ(server_->lingering(), 0u);
    EXPECT_EQ(server_->open(), 0u);
    close(slow);
    close(held);
}

TEST_F(HttpServer, StreamedAnswerGoesWholeAndAStalledOneIsDropped) {
    server_bounds b;
    b.write_stall_ms = 2000;
    handler_.stream_bytes = 8 * 1024 * 1024;
    start(b);
    const std::string request = "GET /f HTTP/1.1\r\n\r\n";
    // A reader that takes everything gets every byte, then the close.
    const int reader = connect_to(port_);
    send(reader, request.data(), request.size(), MSG_NOSIGNAL);
    turns(1);
    ASSERT_EQ(server_->open(), 1u);
    std::string got;
    for (int i = 0; i < 5000 && server_->open() > 0; ++i) {
        turns(1);
        got += take_reply(reader);
    }
    got += take_reply(reader);
    const size_t body_at = got.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos);
    EXPECT_EQ(got.size() - body_at - 4, handler_.stream_bytes);
    EXPECT_EQ(server_->open(), 0u);
    // One that reads nothing holds its slot until the stall's time is up
    // (a body far larger than the sockets' buffers).
    handler_.stream_bytes = 256 * 1024 * 1024;
    const int stalled = connect_to(port_);
    send(stalled, request.data(), request.size(), MSG_NOSIGNAL);
    turns(20);
    EXPECT_EQ(server_->open(), 1u);
    loop_.advance(*server_, 1999);
    EXPECT_EQ(server_->open(), 1u);
    loop_.advance(*server_, 1);
    EXPECT_EQ(server_->open(), 0u);
    close(reader);
    close(stalled);
}

TEST_F(HttpServer, PerPeerCapAndReservedSlots) {
    struct preferring : test_handler {
        bool prefer = false;
        bool preferred(const std::string &) override { return prefer; }
        void on_request(exchange &ex) override { ex.hold(60000); }  // every slot stays taken
    };
    preferring h;
    server_bounds b;
    b.connections = 8;
    b.reserved = 3;
    b.per_peer = 8;  // one address here: this cap is the event port tests'
    const int fd = listening_socket(&port_);
    ASSERT_GE(fd, 0);
    server_.reset(new http_server(fd, b, &h, &loop_));
    const std::string request = "GET /f HTTP/1.1\r\n\r\n";
    std::vector<int> fds;
    auto open_some = [&](int n) {
        std::vector<int> mine;
        for (int i = 0; i < n; ++i) {
            const int c = connect_to(port_);
            send(c, request.data(), request.size(), MSG_NOSIGNAL);
            mine.push_back(c);
            fds.push_back(c);
        }
        turns(3);
        return mine;
    };
    // A peer that is not preferred stops at what the reserve leaves.
    const std::vector<int> plain = open_some(7);
    EXPECT_EQ(server_->open(), 5u);
    EXPECT_EQ(take_reply(plain.back()).substr(0, 12), "HTTP/1.1 503");
    // A preferred one takes the reserve, up to the cap in all.
    h.prefer = true;
    const std::vector<int> preferred = open_some(4);
    EXPECT_EQ(server_->open(), 8u);
    EXPECT_EQ(take_reply(preferred.back()).substr(0, 12), "HTTP/1.1 503");
    for (int c : fds) close(c);
}

// The loop binding, on a built-in loop of the test's own and on the
// library's loop under GLib's default context.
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

class HttpServerLoop : public ::testing::TestWithParam<binding> {};

// A handler that stops the server from inside its call leaves nothing
// behind and touches nothing freed (ASan would tell).
struct stopping_handler : rc_http::server_handler {
    rc_http::loop_server *server = nullptr;
    bool stopped = false;
    void on_head(exchange &) override {}
    void on_request(exchange &ex) override {
        ex.respond(200, {}, "bye");
        rc_http::loop_server_stop(server);
        stopped = true;
    }
};

TEST_P(HttpServerLoop, HandlerStopsTheServerInsideItsCall) {
    const binding &b = GetParam();
    uint16_t port = 0;
    const int fd = listening_socket(&port);
    ASSERT_GE(fd, 0);
    stopping_handler h;
    h.server = rc_http::loop_server_start(fd, server_bounds(), &h, b.loop());
    ASSERT_NE(h.server, nullptr);
    const int c = connect_to(port);
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    send(c, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(b.run_until([&] { return h.stopped; }, 3000));
    b.run_until([] { return false; }, 50);
    std::string reply = take_reply(c);
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("\r\n\r\nbye"), std::string::npos);
    // Nothing listens any more.
    EXPECT_LT(connect_to(port), 0);
    close(c);
}

// A peer that shuts its side while its answer lingers is let go; one
// deadline of the engine's (the head's) answers 408 on the loop's timer.
struct answering_handler : rc_http::server_handler {
    void on_head(exchange &) override {}
    void on_request(exchange &ex) override { ex.respond(200, {}, "ok"); }
};

TEST_P(HttpServerLoop, DeadlinesComeFromTheLoopsTimer) {
    const binding &b = GetParam();
    uint16_t port = 0;
    const int fd = listening_socket(&port);
    ASSERT_GE(fd, 0);
    answering_handler h;
    server_bounds bounds;
    bounds.head_deadline_ms = 100;
    bounds.request_deadline_ms = 100;
    rc_http::loop_server *s = rc_http::loop_server_start(fd, bounds, &h, b.loop());
    ASSERT_NE(s, nullptr);
    const int c = connect_to(port);
    send(c, "GET / HT", 8, MSG_NOSIGNAL);  // and nothing more
    const long long start = interop::now_ms();
    std::string reply;
    EXPECT_TRUE(b.run_until(
        [&] {
            char buf[256];
            const ssize_t n = recv(c, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) reply.append(buf, size_t(n));
            return n == 0;
        },
        3000));
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 408");
    EXPECT_GE(interop::now_ms() - start, 90);
    close(c);
    rc_http::loop_server_stop(s);
}

INSTANTIATE_TEST_SUITE_P(Bindings, HttpServerLoop, ::testing::ValuesIn(kBindings),
                         [](const ::testing::TestParamInfo<binding> &i) { return i.param.name; });

}  // namespace
