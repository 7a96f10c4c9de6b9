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

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include <glib.h>

#include "gupnp_adapter.h"
#include "interop_harness.h"
#include "reply_server.h"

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
    {"conflicting_length.http", 1, 0, ""},
    {"ten_digit_status.http", 1, 0, ""},
    {"folded_field.http", 1, 0, ""},
    {"continues_within_the_bound.http", 0, 200, "<v>7</v>"},
    {"continues_past_the_bound.http", 1, 0, ""},
    {"chunked_over_length.http", 0, 200, "<v>7</v>"},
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

// A URL's escapes stay escaped on the wire: decoded, "%0D%0A" would end
// the request line and start a field of the URL's choosing. SUBSCRIBE and
// UNSUBSCRIBE go the same way as the POST.
TEST(SoapPost, EscapesInTheUrlGoOutAsTheyAre) {
    for (const char *method : {"POST", "SUBSCRIBE", "UNSUBSCRIBE"}) {
        SCOPED_TRACE(method);
        reply_server server;
        server.serve(data_file("content_length.http"));
        const std::string base = server.url().substr(0, server.url().find("/ctl"));
        outcome o;
        soap_post *p = gupnp_adapter::http_exchange_start(
            (base + "/ctl%20x?q=%0D%0AX-Evil:%201").c_str(), method, "SID: uuid:1\r\n",
            std::string(), on_done, &o);
        ASSERT_TRUE(run_until([&] { return o.calls > 0; }, 5000));
        server.join();
        const std::string &r = server.request();
        EXPECT_EQ(r.substr(0, r.find("\r\n")),
                  std::string(method) + " /ctl%20x?q=%0D%0AX-Evil:%201 HTTP/1.1");
        EXPECT_EQ(r.find("X-Evil"), r.find("X-Evil:%201")) << r;
        soap_post_abandon(p);
    }
}

// A URL whose target holds what cannot go on a request line is refused
// before anything is sent.
TEST(SoapPost, UrlWithControlsIsRefusedUnsent) {
    reply_server server;
    server.serve(data_file("content_length.http"), false, false, nullptr, 300);
    const std::string base = server.url().substr(0, server.url().find("/ctl"));
    outcome o;
    soap_post *p = start(base + "/ctl x\r\nX-Evil: 1", &o);
    ASSERT_TRUE(run_until([&] { return o.calls > 0; }, 5000));
    EXPECT_EQ(o.failed, 1);
    server.join();
    EXPECT_FALSE(server.received());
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

// A process that forks (to start a player, say) leaves its child holding a
// copy of every socket until the child execs. A post that ends in that
// window closes its socket, but the copy keeps it alive: it must have left
// the loop's watch before the close, or the loop goes on hearing of a
// socket whose post is gone (a use after free, and a loop that never
// sleeps once the renderer closes its end).
TEST(SoapPost, PostEndingWhileAChildHoldsItsSocketLeavesNothingWatched) {
    reply_server server, other;
    std::atomic<bool> go{false}, other_go{false};
    server.serve(data_file("content_length.http"), false, false, &go);
    // A second post in flight the whole time, as at discovery: the loop
    // keeps watching its sockets.
    other.serve(data_file("content_length.http"), false, false, &other_go);
    outcome o, other_o;
    soap_post *p = start(server.url(), &o);
    soap_post *q = start(other.url(), &other_o);
    ASSERT_TRUE(run_until([&] { return server.received() && other.received(); }, 5000));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // holds the copies, as a child before its exec would
        sleep(2);
        _exit(0);
    }
    go = true;  // the reply, then the renderer's close
    ASSERT_TRUE(run_until([&] { return o.calls > 0; }, 5000));
    soap_post_abandon(p);
    server.join();
    // The closed end is readable for as long as the copy lives: a loop that
    // still watched it would turn without pause.
    int turns = 0;
    const gint64 until = g_get_monotonic_time() + 300 * 1000;
    const guint tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (g_get_monotonic_time() < until) {
        g_main_context_iteration(nullptr, TRUE);
        ++turns;
    }
    g_source_remove(tick);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    other_go = true;
    EXPECT_TRUE(run_until([&] { return other_o.calls > 0; }, 5000));
    soap_post_abandon(q);
    other.join();
    EXPECT_EQ(o.calls, 1);
    EXPECT_LT(turns, 100) << "the loop kept waking for a socket no post holds";
}

}  // namespace
