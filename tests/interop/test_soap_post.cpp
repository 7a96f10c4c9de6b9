/*
 * The adapter's HTTP exchange for SOAP actions against a server of the
 * test's own on loopback, which answers each request with the bytes of a
 * reply file (tests/data/soap_post/), all at once or byte by byte. Each
 * reply gives the outcome the table names, exactly once and from the loop;
 * the request carries what a renderer reads; a post abandoned before its
 * reply reports nothing; a reply past the bound fails without being read.
 *
 * Runs in a network namespace of its own (loopback only).
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gupnp_adapter.h"
#include "interop_harness.h"

using namespace interop;
using gupnp_adapter::soap_post;
using gupnp_adapter::soap_post_abandon;
using gupnp_adapter::soap_post_start;

namespace {

std::string data_file(const std::string &name) {
    std::ifstream in(std::string(RC_TEST_DATA_DIR) + "/soap_post/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One connection at a time on 127.0.0.1: reads the request (headers and
// Content-Length body), answers with `reply`, closes. The request is kept.
class reply_server {
public:
    reply_server() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~reply_server() {
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    // Serves one request in a thread of its own; with `go`, answers only
    // once it is set (for at most 3 s).
    void serve(const std::string &reply, bool byte_by_byte = false, bool hold_open = false,
               const std::atomic<bool> *go = nullptr) {
        if (thread_.joinable()) thread_.join();
        thread_ = std::thread([this, reply, byte_by_byte, hold_open, go] {
            pollfd pfd{fd_, POLLIN, 0};
            if (poll(&pfd, 1, 3000) != 1) return;  // the client never came
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            request_ = read_request(c);
            received_ = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (go && !*go && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            if (byte_by_byte) {
                for (char ch : reply)
                    if (send(c, &ch, 1, MSG_NOSIGNAL) != 1) break;
            } else {
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            if (hold_open) {
                char b;
                while (recv(c, &b, 1, 0) > 0) {
                }  // until the client goes
            }
            close(c);
        });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ctl?x=1"; }
    const std::string &request() const { return request_; }
    bool received() const { return received_; }

private:
    static std::string read_request(int c) {
        std::string in;
        char b[4096];
        size_t want = std::string::npos;
        while (in.size() < want) {
            const ssize_t n = recv(c, b, sizeof b, 0);
            if (n <= 0) break;
            in.append(b, size_t(n));
            const size_t end = in.find("\r\n\r\n");
            if (end != std::string::npos && want == std::string::npos) {
                const size_t at = in.find("Content-Length: ");
                want = end + 4 + (at == std::string::npos ? 0 : std::stoul(in.substr(at + 16)));
            }
        }
        return in;
    }
    int fd_ = -1;
    guint16 port_ = 0;
    std::thread thread_;
    std::string request_;
    std::atomic<bool> received_{false};
};

struct outcome {
    int calls = 0;
    int failed = -1;
    int status = 0;
    std::string body;
};

bool g_starting = false;
int g_calls_while_starting = 0;

void on_done(void *cookie, int failed, int status, std::string &body) {
    if (g_starting) g_calls_while_starting++;
    auto *o = static_cast<outcome *>(cookie);
    o->calls++;
    o->failed = failed;
    o->status = status;
    o->body = body;
}

soap_post *start(const std::string &url, outcome *o) {
    g_starting = true;
    soap_post *p =
        soap_post_start(url.c_str(), "urn:schemas-upnp-org:service:RenderingControl:1#GetVolume",
                        "<e>x</e>", "Agent/1.0", on_done, o);
    g_starting = false;
    return p;
}

struct reply_case {
    const char *file;
    int failed;
    int status;
    const char *body;
};

const reply_case kReplies[] = {
    {"content_length.http", 0, 200, "<v>7</v><!-- 7 -->"},
    {"chunked.http", 0, 200, "<v>7</v>\n"},
    {"continue_then_ok.http", 0, 200, "<v>7</v>"},
    {"close_delimited.http", 0, 200, "<v>7</v>"},
    {"fault.http", 0, 500, "<f>1</f>"},
    {"bare_newlines.http", 0, 200, "<v>7</v>"},
    {"cut_short.http", 1, 0, ""},
    {"cut_in_chunk.http", 1, 0, ""},
    {"not_http.http", 1, 0, ""},
    {"bad_length.http", 1, 0, ""},
    {"bad_chunk_size.http", 1, 0, ""},
    {"headers_only_then_close.http", 1, 0, ""},
};

class SoapPostReply : public ::testing::TestWithParam<std::tuple<reply_case, bool>> {};

TEST_P(SoapPostReply, GivesTheOutcomeOnce) {
    const reply_case &c = std::get<0>(GetParam());
    const bool byte_by_byte = std::get<1>(GetParam());
    const std::string reply = data_file(c.file);
    ASSERT_FALSE(reply.empty()) << c.file;
    reply_server server;
    server.serve(reply, byte_by_byte);
    outcome o;
    soap_post *p = start(server.url(), &o);
    ASSERT_TRUE(run_until([&] { return o.calls > 0; }, 5000)) << c.file;
    server.join();
    spin_for(50);
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.failed, c.failed) << c.file;
    if (!c.failed) {
        EXPECT_EQ(o.status, c.status) << c.file;
        EXPECT_EQ(o.body, c.body) << c.file;
    }
    soap_post_abandon(p);
}

INSTANTIATE_TEST_SUITE_P(Files, SoapPostReply,
                         ::testing::Combine(::testing::ValuesIn(kReplies), ::testing::Bool()),
                         [](const auto &info) {
                             std::string name = std::get<0>(info.param).file;
                             name = name.substr(0, name.find('.'));
                             return name + (std::get<1>(info.param) ? "_ByteByByte" : "_AtOnce");
                         });

TEST(SoapPost, RequestCarriesWhatARendererReads) {
    reply_server server;
    server.serve(data_file("content_length.http"));
    outcome o;
    soap_post *p = start(server.url(), &o);
    ASSERT_TRUE(run_until([&] { return o.calls > 0; }, 5000));
    server.join();
    const std::string &r = server.request();
    EXPECT_EQ(r.rfind("POST /ctl?x=1 HTTP/1.1\r\n", 0), 0u) << r;
    for (const char *line :
         {"\r\nHost: 127.0.0.1:", "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n",
          "\r\nSOAPAction: \"urn:schemas-upnp-org:service:RenderingControl:1#GetVolume\"\r\n",
          "\r\nUser-Agent: Agent/1.0\r\n", "\r\nConnection: close\r\n",
          "\r\nContent-Length: 8\r\n\r\n<e>x</e>"})
        EXPECT_NE(r.find(line), std::string::npos) << line << " in\n" << r;
    soap_post_abandon(p);
}

TEST(SoapPost, FailuresComeFromTheLoopNeverFromTheStart) {
    g_calls_while_starting = 0;
    // A port nobody listens on, a URL that is not http, one that is no URL.
    std::string refused;
    {
        reply_server gone;
        refused = gone.url();
    }
    for (const std::string &url :
         {refused, std::string("https://127.0.0.1:1/x"), std::string("not a url")}) {
        outcome o;
        soap_post *p = start(url, &o);
        EXPECT_EQ(g_calls_while_starting, 0) << url;
        ASSERT_TRUE(run_until([&] { return o.calls > 0; }, 5000)) << url;
        EXPECT_EQ(o.failed, 1) << url;
        soap_post_abandon(p);
    }
}

TEST(SoapPost, AbandonedPostReportsNothing) {
    reply_server server;
    server.serve(data_file("content_length.http"), false, true);
    outcome o;
    soap_post *p = start(server.url(), &o);
    soap_post_abandon(p);
    spin_for(300);
    EXPECT_EQ(o.calls, 0);
    server.join();  // the server sees the connection go
}

TEST(SoapPost, ReplyPastTheBoundFailsUnread) {
    reply_server server;
    server.serve("HTTP/1.1 200 OK\r\nContent-Length: 9000000\r\n\r\n<v>", false, true);
    outcome o;
    soap_post *p = start(server.url(), &o);
    ASSERT_TRUE(run_until([&] { return o.calls > 0; }, 5000));
    EXPECT_EQ(o.failed, 1);
    soap_post_abandon(p);
    server.join();
}

// Replies that come in the same turn of the loop are handed over one after
// the other; the first one's callback may let go of the other post, which
// then reports nothing (and is not touched after it is released).
TEST(SoapPost, PostAbandonedByAnothersCallbackReportsNothing) {
    struct pair_outcome {
        int calls = 0;
        soap_post *posts[2] = {nullptr, nullptr};
    } both;
    auto done = [](void *cookie, int, int, std::string &) {
        auto *b = static_cast<pair_outcome *>(cookie);
        b->calls++;
        for (soap_post *&p : b->posts) {
            soap_post_abandon(p);
            p = nullptr;
        }
    };
    std::atomic<bool> go{false};
    reply_server servers[2];
    for (int i = 0; i < 2; ++i) {
        servers[i].serve(data_file("content_length.http"), false, false, &go);
        both.posts[i] = soap_post_start(servers[i].url().c_str(), "urn:x#GetVolume", "<e>x</e>",
                                        nullptr, done, &both);
    }
    ASSERT_TRUE(run_until([&] { return servers[0].received() && servers[1].received(); }, 5000));
    // Both replies are in before the loop looks again.
    go = true;
    for (auto &s : servers) s.join();
    spin_for(100);
    EXPECT_EQ(both.calls, 1);
}

}  // namespace
