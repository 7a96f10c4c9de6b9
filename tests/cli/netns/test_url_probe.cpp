/*
 * renderctl's HEAD probe against a server of the test's own on loopback:
 * what it reads of an answer, and that it ends within its time however the
 * server paces its bytes (a drip of a byte at a time, 100 Continue again
 * and again). Runs in a network namespace of its own.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "url_probe.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Accepts one connection, reads the request head, then sends `pieces`
// one after the other with `gap_ms` between them, for at most `for_ms`.
class paced_server {
public:
    paced_server(std::string piece, unsigned gap_ms, unsigned for_ms, std::string first = "") {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, piece, gap_ms, for_ms, first] {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) return;
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string request;
            char buf[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, size_t(n));
            }
            request_ = request;
            const auto until = clock_type::now() + std::chrono::milliseconds(for_ms);
            bool ok = first.empty() || send(c, first.data(), first.size(), MSG_NOSIGNAL) > 0;
            while (ok && !stop_ && clock_type::now() < until) {
                ok = send(c, piece.data(), piece.size(), MSG_NOSIGNAL) > 0;
                if (!gap_ms) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
            }
            close(c);
        });
    }
    ~paced_server() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string url(const std::string &path = "/track.mp3") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string request() const { return request_; }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::string request_;
    std::thread thread_;
};

TEST(UrlProbe, ReadsStatusAndType) {
    struct row {
        const char *answer;
        unsigned status;
        const char *mime;
    };
    const row rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: Audio/MPEG; bitrate=128\r\nContent-Length: 9\r\n\r\n",
         200, "audio/mpeg"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 404 Not Found\r\n\r\n", 404, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.answer);
        paced_server server(r.answer, 0, 1000);
        const renderctl::UrlProbe probe = renderctl::probe_url(server.url());
        EXPECT_TRUE(probe.answered) << probe.error;
        EXPECT_EQ(probe.status, r.status);
        EXPECT_EQ(probe.mime, r.mime);
        EXPECT_EQ(server.request().rfind("HEAD /track.mp3 HTTP/1.1\r\n", 0), 0u);
    }
}

// A redirect is followed to the URL it names (here on the same server's
// address, a second connection).
TEST(UrlProbe, FollowsARedirect) {
    paced_server target("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n\r\n", 0, 1000);
    paced_server first("HTTP/1.1 302 Found\r\nLocation: " + target.url("/real.mp4") + "\r\n\r\n", 0,
                       1000);
    const renderctl::UrlProbe probe = renderctl::probe_url(first.url());
    EXPECT_TRUE(probe.answered) << probe.error;
    EXPECT_EQ(probe.status, 200u);
    EXPECT_EQ(probe.mime, "video/mp4");
    EXPECT_EQ(target.request().rfind("HEAD /real.mp4 HTTP/1.1\r\n", 0), 0u);
}

// The URL is the user's: "localhost" is reached without a lookup, and a
// name the resolver cannot find says so.
TEST(UrlProbe, UsersHostNames) {
    paced_server server("HTTP/1.1 200 OK\r\nContent-Type: audio/flac\r\n\r\n", 0, 1000);
    const std::string local = server.url();
    const renderctl::UrlProbe probe =
        renderctl::probe_url("http://localhost" + local.substr(local.rfind(':')));
    EXPECT_TRUE(probe.answered) << probe.error;
    EXPECT_EQ(probe.mime, "audio/flac");
    const renderctl::UrlProbe unknown = renderctl::probe_url("http://renderer.invalid/a.flac");
    EXPECT_FALSE(unknown.answered);
    EXPECT_EQ(unknown.error, "cannot resolve renderer.invalid");
}

// Servers that are never idle: the probe ends within its time (generous
// bounds: the probe allows kUrlProbeSeconds), unanswered.
TEST(UrlProbe, EndsInTimeWhateverThePace) {
    struct row {
        const char *label;
        std::string first;
        std::string piece;
        unsigned gap_ms;
    };
    const row rows[] = {
        {"a byte every 200 ms", "HTTP/1.1 200 OK\r\n", "X", 200},
        {"100 Continue every 300 ms", "", "HTTP/1.1 100 Continue\r\n\r\n", 300},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.label);
        paced_server server(r.piece, r.gap_ms, 20000, r.first);
        const auto start = clock_type::now();
        const renderctl::UrlProbe probe = renderctl::probe_url(server.url());
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start);
        EXPECT_FALSE(probe.answered);
        EXPECT_FALSE(probe.error.empty());
        EXPECT_LT(took.count(), (renderctl::kUrlProbeSeconds + 3) * 1000);
    }
}

}  // namespace
