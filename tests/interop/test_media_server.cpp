/*
 * The media file server over real sockets on 127.0.0.1 (run inside a
 * private network namespace by ctest): whole files, HEAD, byte ranges,
 * unsatisfiable ranges, every path that is not an added file refused,
 * paths compared percent-decoded, bare-LF heads, memory buffers, a flood
 * of clients that never read beside the renderer's own GET, hosts that
 * crowd the server beside the renderer a file was offered to, and files
 * replaced after they were offered.
 * A client thread speaks raw HTTP while the test thread runs the GLib
 * context the server lives on.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "interop_harness.h"
#include "media_server.h"

using interop::spin_for;
using interop::spin_until;

namespace {

struct reply {
    int status = 0;
    std::string head;
    std::string body;
    std::string header(const std::string &name) const {
        std::string key = "\r\n" + name + ": ";
        size_t at = head.find(key);
        if (at == std::string::npos) return "<none>";
        size_t from = at + key.size();
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

// A client socket bound to a loopback source address (127.0.0.x), so that
// the server sees distinct peers; connected to the server, or -1.
int connect_from(const char *source, unsigned short port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Blocking exchange with the server: send the raw request, read to EOF.
std::string exchange(unsigned short port, const std::string &request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "";
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        shutdown(fd, SHUT_WR);  // a cut-short request then ends at once
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
    }
    close(fd);
    return out;
}

// A 16 MiB file, larger than any socket buffers; its path, or "" on failure.
std::string big_file() {
    char tmpl[] = "/tmp/mediaserve-big-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return "";
    const std::string block(1 << 20, 'z');
    bool ok = true;
    for (int i = 0; i < 16 && ok; ++i)
        ok = write(fd, block.data(), block.size()) == ssize_t(block.size());
    close(fd);
    if (!ok) unlink(tmpl);
    return ok ? tmpl : "";
}

class MediaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mediaserve-test-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        file_ = tmpl;
        for (int i = 0; i < 3000; i++) content_ += char('a' + i % 26);
        ASSERT_EQ(write(fd, content_.data(), content_.size()), ssize_t(content_.size()));
        close(fd);
        server_ = media_server_start("127.0.0.1", 0);
        ASSERT_NE(server_, nullptr);
        const char *p = media_server_add_file(server_, file_.c_str(), "audio/x-wav");
        ASSERT_NE(p, nullptr);
        path_ = p;
    }
    void TearDown() override {
        media_server_free(server_);
        spin_for(200);  // asynchronous closes and cancellations finish
        unlink(file_.c_str());
    }

    // Runs the exchange on a thread while this thread serves; bounded.
    reply request(const std::string &raw) {
        std::atomic<bool> done{false};
        std::string got;
        std::thread client([&] {
            got = exchange(media_server_port(server_), raw);
            done = true;
            g_main_context_wakeup(nullptr);
        });
        gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        while (!done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
        client.join();
        reply r;
        size_t end = got.find("\r\n\r\n");
        if (got.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return r;
        r.status = atoi(got.c_str() + 9);
        r.head = got.substr(0, end + 2);
        r.body = got.substr(end + 4);
        return r;
    }
    reply get(const std::string &path, const std::string &extra = "",
              const std::string &method = "GET") {
        return request(method + " " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
    }

    std::string file_, content_, path_;
    media_server *server_ = nullptr;
};

TEST_F(MediaServerTest, WholeFileWithHeadersAndHeadWithoutBody) {
    EXPECT_EQ(path_.rfind("/media/1/mediaserve-test-", 0), 0u) << path_;
    reply r = get(path_);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, content_);
    EXPECT_EQ(r.header("Content-Length"), "3000");
    EXPECT_EQ(r.header("Content-Type"), "audio/x-wav");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");

    reply h = get(path_, "", "HEAD");
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.header("Content-Length"), "3000");
    EXPECT_EQ(h.body, "");
    EXPECT_EQ(media_server_requests(server_), 2u);
}

TEST_F(MediaServerTest, ByteRanges) {
    struct Case {
        const char *range;
        int status;
        const char *content_range;
        size_t first, length;  // expected body slice for 200/206
    };
    const Case cases[] = {
        {"bytes=0-9", 206, "bytes 0-9/3000", 0, 10},
        {"bytes=2990-", 206, "bytes 2990-2999/3000", 2990, 10},
        {"bytes=-5", 206, "bytes 2995-2999/3000", 2995, 5},
        {"bytes=-5000", 206, "bytes 0-2999/3000", 0, 3000},
        {"bytes=100-99999", 206, "bytes 100-2999/3000", 100, 2900},
        {"bytes=2999-2999", 206, "bytes 2999-2999/3000", 2999, 1},
        {"bytes=3000-", 416, "bytes */3000", 0, 0},
        {"bytes=-0", 416, "bytes */3000", 0, 0},
        // Not honoured: the whole file.
        {"bytes=0-1,5-6", 200, "<none>", 0, 3000},
        {"items=0-9", 200, "<none>", 0, 3000},
        {"bytes=9-0", 200, "<none>", 0, 3000},
        {"bytes=x-9", 200, "<none>", 0, 3000},
        {"bytes=99999999999999999999-", 200, "<none>", 0, 3000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range);
        reply r = get(path_, std::string("Range: ") + c.range + "\r\n");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Range"), c.content_range);
        if (c.status == 416) continue;
        EXPECT_EQ(r.body, content_.substr(c.first, c.length));
        EXPECT_EQ(r.header("Content-Length"), std::to_string(c.length));
    }
    // A range on HEAD gives the partial headers and no body.
    reply h = get(path_, "range: bytes=10-19\r\n", "HEAD");
    EXPECT_EQ(h.status, 206);
    EXPECT_EQ(h.header("Content-Length"), "10");
    EXPECT_EQ(h.body, "");
}

TEST_F(MediaServerTest, OnlyAddedFilesAreReachable) {
    std::string name = path_.substr(path_.rfind('/') + 1);
    const std::string refused[] = {
        "/media/1/../../etc/passwd",
        "/media/1/%2e%2e/%2e%2e/etc/passwd",
        "/media/1/..%2F..%2Fetc%2Fpasswd",
        "/etc/passwd",
        "/media/2/" + name,
        "/media/1/" + name + "/",
        "/media/1//" + name,
        "/media/1/" + name + "%00",
        "/media/1" + file_,
        "/",
        "*",
    };
    for (const std::string &p : refused) {
        SCOPED_TRACE(p);
        reply r = get(p);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body.find("root:"), std::string::npos);
    }
    // A query string is the client's: the path alone names the file.
    reply q = get(path_ + "?a=1&b=%26x");
    EXPECT_EQ(q.status, 200);
    EXPECT_EQ(q.body, content_);
}

TEST_F(MediaServerTest, MalformedOrUnsupportedRequests) {
    EXPECT_EQ(get(path_, "", "POST").status, 405);
    EXPECT_EQ(get(path_, "", "DELETE").status, 405);
    EXPECT_EQ(request("GARBAGE\r\n\r\n").status, 400);
    EXPECT_EQ(request("GET " + path_ + " HTTP/2.0\r\n\r\n").status, 505);
    EXPECT_EQ(request("GET " + path_ + " FTP/1.0\r\n\r\n").status, 400);
    std::string huge = "GET " + path_ + " HTTP/1.1\r\nX: " + std::string(9000, 'x') + "\r\n\r\n";
    EXPECT_EQ(request(huge).status, 431);
    // A request cut short by the client gets no answer and no crash.
    EXPECT_EQ(request("GET " + path_).status, 0);
    // The server still answers afterwards.
    EXPECT_EQ(get(path_).status, 200);
}

TEST_F(MediaServerTest, AddFileRefusesWhatCannotBeServed) {
    EXPECT_EQ(media_server_add_file(server_, "/nonexistent/file.wav", "audio/x-wav"), nullptr);
    EXPECT_EQ(media_server_add_file(server_, "/tmp", "audio/x-wav"), nullptr);
    EXPECT_EQ(media_server_add_file(server_, "", "audio/x-wav"), nullptr);
    // Names are percent-encoded into the URL path; the second file gets its
    // own number, and the first path stays valid.
    std::string odd = file_ + " a&b";
    ASSERT_EQ(rename(file_.c_str(), odd.c_str()), 0);
    const char *p = media_server_add_file(server_, odd.c_str(), nullptr);
    ASSERT_NE(p, nullptr);
    std::string second = p;
    EXPECT_EQ(second.substr(0, 9), "/media/2/");
    EXPECT_NE(second.find("%20a%26b"), std::string::npos) << second;
    reply r = get(second);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    // The first entry's file is gone: 404, not a crash.
    EXPECT_EQ(get(path_).status, 404);
    // Something that cannot be read as a file stands at its path: 500.
    ASSERT_EQ(mkdir(file_.c_str(), 0700), 0);
    EXPECT_EQ(get(path_).status, 500);
    ASSERT_EQ(rmdir(file_.c_str()), 0);
    ASSERT_EQ(rename(odd.c_str(), file_.c_str()), 0);
}

TEST_F(MediaServerTest, FreeingWithAnExchangeInFlight) {
    // Open a connection that never sends its head, then free the server
    // while the exchange waits: the socket is closed, nothing leaks.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(media_server_port(server_));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    spin_for(50);
    media_server_free(server_);
    server_ = nullptr;
    spin_for(50);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // closed by the server
    close(fd);
}

// Rygel asks for "a%26b.wav" for a file named "a&b.wav"; other clients
// send the name raw or with lower-case escapes. All name the same file.
TEST_F(MediaServerTest, PathsAreComparedDecoded) {
    std::string odd = file_ + "a&b \xc3\xbc.wav";
    ASSERT_EQ(rename(file_.c_str(), odd.c_str()), 0);
    const char *p = media_server_add_file(server_, odd.c_str(), "audio/x-wav");
    ASSERT_NE(p, nullptr);
    std::string handed = p;
    EXPECT_NE(handed.find("a%26b%20%C3%BC.wav"), std::string::npos) << handed;
    std::string dir = handed.substr(0, handed.rfind('/') + 1);
    std::string stem = odd.substr(odd.rfind('/') + 1);
    stem = stem.substr(0, stem.size() - std::string("a&b \xc3\xbc.wav").size());
    for (const std::string &name :
         {std::string("a%26b%20%C3%BC.wav"), std::string("a&b%20%c3%bc.wav"),
          std::string("a%26b%20%c3%BC.wav")}) {
        SCOPED_TRACE(name);
        reply r = get(dir + stem + name);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, content_);
    }
    EXPECT_EQ(get(dir + stem + "a%2Gb.wav").status, 400);
    EXPECT_EQ(get(dir + stem + "a%26b%20%C3%BC.wa%").status, 400);
    EXPECT_EQ(get(dir + stem + "a%26c%20%C3%BC.wav").status, 404);
    ASSERT_EQ(rename(odd.c_str(), file_.c_str()), 0);
}

TEST_F(MediaServerTest, BareLineFeedsEndTheHead) {
    reply r = request("GET " + path_ + " HTTP/1.1\nHost: x\nRange: bytes=0-4\n\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, content_.substr(0, 5));
    EXPECT_EQ(request("HEAD " + path_ + " HTTP/1.0\n\r\n").status, 200);
}

TEST_F(MediaServerTest, BuffersAreServedLikeFiles) {
    const std::string bytes = "\x89PNG-not-really";
    const char *p =
        media_server_add_buffer(server_, bytes.data(), bytes.size(), "cover art.png", "image/png");
    ASSERT_NE(p, nullptr);
    reply r = get(p);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, bytes);
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    reply part = get(p, "Range: bytes=1-3\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "PNG");
    EXPECT_EQ(media_server_add_buffer(server_, bytes.data(), bytes.size(), "", "image/png"),
              nullptr);
}

// Hundreds of clients from one address send a GET for a large file and
// never read. They get a few slots and then 503; the renderer, another
// address, is served in full meanwhile. The descriptor limit is lowered so
// that a server holding every client would run out, as a device would.
TEST_F(MediaServerTest, ClientsThatNeverReadDoNotStarveTheRenderer) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const std::string big = big_file();
    ASSERT_FALSE(big.empty());
    const char *p = media_server_add_file(server_, big.c_str(), "video/mp4");
    ASSERT_NE(p, nullptr);
    const std::string get_big = std::string("GET ") + p + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const unsigned short port = media_server_port(server_);

    constexpr int kFlood = 300;
    std::atomic<bool> done{false};
    std::atomic<int> busy{0};
    size_t renderer_bytes = 0;
    int renderer_status = 0;
    std::vector<int> flood;
    std::thread client([&] {
        for (int i = 0; i < kFlood; ++i) {
            int fd = connect_from("127.0.0.2", port);
            if (fd < 0) continue;
            send(fd, get_big.data(), get_big.size(), MSG_NOSIGNAL);
            flood.push_back(fd);
        }
        // The renderer's own request, from its own address.
        int fd = connect_from("127.0.0.1", port);
        if (fd >= 0) {
            timeval tv{30, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            send(fd, get_big.data(), get_big.size(), MSG_NOSIGNAL);
            std::string head;
            char buf[65536];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
                if (renderer_status == 0) {
                    head.append(buf, size_t(n));
                    size_t end = head.find("\r\n\r\n");
                    if (end == std::string::npos) continue;
                    renderer_status = atoi(head.c_str() + 9);
                    renderer_bytes = head.size() - end - 4;
                } else {
                    renderer_bytes += size_t(n);
                }
            }
            close(fd);
        }
        // Every flood connection beyond the limits was answered 503.
        for (int f : flood) {
            timeval tv{1, 0};  // answered at once; the bound is for a slow host
            setsockopt(f, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char head[16] = {};
            if (recv(f, head, sizeof head - 1, MSG_PEEK) > 12 &&
                std::string(head).rfind("HTTP/1.1 503", 0) == 0)
                ++busy;
            close(f);
        }
        done = true;
        g_main_context_wakeup(nullptr);
    });
    gint64 deadline = g_get_monotonic_time() + 90 * G_USEC_PER_SEC;
    while (!done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    client.join();
    EXPECT_EQ(renderer_status, 200);
    EXPECT_EQ(renderer_bytes, 16u << 20);
    EXPECT_GE(busy.load(), kFlood - 8);
    unlink(big.c_str());
    setrlimit(RLIMIT_NOFILE, &saved);
}

// Ten hosts hold eight connections each that never finish their head, more
// than the server takes from hosts in general. The renderer the file was
// offered to still fetches it, each time; a host it was not offered to is
// turned away, so the crowd stays bounded.
TEST_F(MediaServerTest, OfferedRendererIsServedWhileOtherHostsCrowdTheServer) {
    media_server_prefer_peer(server_, "127.0.0.20");
    const unsigned short port = media_server_port(server_);
    const std::string get = "GET " + path_ + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::atomic<bool> done{false};
    int served = 0, stranger_status = 0;
    std::vector<int> crowd;
    // One exchange from `source`: its status, and the body in *body.
    auto fetch = [&](const char *source, std::string *body) {
        int fd = connect_from(source, port);
        if (fd < 0) return 0;
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        send(fd, get.data(), get.size(), MSG_NOSIGNAL);
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(n));
        close(fd);
        const size_t end = got.find("\r\n\r\n");
        if (got.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return 0;
        *body = got.substr(end + 4);
        return atoi(got.c_str() + 9);
    };
    // Runs `work` on a thread while this thread serves, then waits (bounded)
    // for `also` as well.
    auto beside = [&](const std::function<void()> &work, const std::function<bool()> &also) {
        done = false;
        std::thread client([&] {
            work();
            done = true;
            g_main_context_wakeup(nullptr);
        });
        gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
        while ((!done || !also()) && g_get_monotonic_time() < deadline)
            g_main_context_iteration(nullptr, !done);
        client.join();
    };
    beside(
        [&] {
            for (int host = 2; host <= 11; ++host) {
                const std::string source = "127.0.0." + std::to_string(host);
                for (int i = 0; i < 8; ++i) {
                    int fd = connect_from(source.c_str(), port);
                    if (fd < 0) continue;
                    send(fd, "GET /media/", 11, MSG_NOSIGNAL);  // and no more
                    crowd.push_back(fd);
                }
            }
        },
        // The server has taken all it takes from hosts in general.
        [&] { return media_server_connections(server_) >= 64; });
    EXPECT_GE(media_server_connections(server_), 64u);
    beside(
        [&] {
            for (int i = 0; i < 3; ++i) {
                std::string body;
                if (fetch("127.0.0.20", &body) == 200 && body == content_) ++served;
            }
            std::string ignored;
            stranger_status = fetch("127.0.0.30", &ignored);
        },
        [] { return true; });
    for (int fd : crowd) close(fd);
    EXPECT_EQ(crowd.size(), 80u);
    EXPECT_EQ(served, 3) << "the renderer's fetches were refused";
    EXPECT_EQ(stranger_status, 503);
}

// What stands at a served file's path after it was offered is served only
// when it is still that file: a symbolic link put in its place, or another
// file renamed over it, is 404 and never shows what it names.
TEST_F(MediaServerTest, ServedFileIsNeverWhatItsPathNamesLater) {
    char secret_name[] = "/tmp/mediaserve-secret-XXXXXX";
    const int secret_fd = mkstemp(secret_name);
    ASSERT_GE(secret_fd, 0);
    const std::string secret = "SECRET-NOT-OFFERED";
    ASSERT_EQ(write(secret_fd, secret.data(), secret.size()), ssize_t(secret.size()));
    close(secret_fd);
    struct Case {
        const char *name;
        void (*change)(const std::string &path, const std::string &secret_path);
        int status;
        const char *body;  // for 200
    };
    const Case cases[] = {
        {"replaced by a symbolic link",
         [](const std::string &path, const std::string &secret_path) {
             unlink(path.c_str());
             ASSERT_EQ(symlink(secret_path.c_str(), path.c_str()), 0);
         },
         404, nullptr},
        {"another file renamed over it",
         [](const std::string &path, const std::string &) {
             const std::string other = path + ".new";
             FILE *f = fopen(other.c_str(), "w");
             ASSERT_NE(f, nullptr);
             fputs("SECRET-NOT-OFFERED", f);
             fclose(f);
             ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
         },
         404, nullptr},
        {"rewritten in place",
         [](const std::string &path, const std::string &) {
             FILE *f = fopen(path.c_str(), "w");
             ASSERT_NE(f, nullptr);
             fputs("new words", f);
             fclose(f);
         },
         200, "new words"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file_ + "-case" + std::to_string(++n);
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("offered words", f);
        fclose(f);
        const char *p = media_server_add_file(server_, path.c_str(), "audio/x-wav");
        ASSERT_NE(p, nullptr);
        const std::string url = p;
        ASSERT_EQ(get(url).body, "offered words");
        c.change(path, secret_name);
        reply r = get(url);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body.find("SECRET"), std::string::npos);
        if (c.body) {
            EXPECT_EQ(r.body, c.body);
        }
        unlink(path.c_str());
    }
    unlink(secret_name);
}

// A client that sends its GET and never reads: once the socket buffers are
// full, the write stalls, and the connection is closed after the stall time.
TEST_F(MediaServerTest, StalledWritesAreTimedOut) {
    const std::string big = big_file();
    ASSERT_FALSE(big.empty());
    const char *p = media_server_add_file(server_, big.c_str(), "video/mp4");
    ASSERT_NE(p, nullptr);
    media_server_set_stall_seconds(server_, 1);
    int fd = connect_from("127.0.0.1", media_server_port(server_));
    ASSERT_GE(fd, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string get = std::string("GET ") + p + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
    EXPECT_TRUE(spin_until([&] { return media_server_connections(server_) == 1; }, 2000));
    EXPECT_TRUE(spin_until([&] { return media_server_connections(server_) == 0; }, 6000))
        << "a stalled connection stayed open";
    close(fd);
    unlink(big.c_str());
}

}  // namespace
