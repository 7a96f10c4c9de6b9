/*
 * A server of a test's own on 127.0.0.1 for the adapter's HTTP exchanges:
 * it takes one connection per serve(), reads the request and answers with
 * the bytes it is given. Sockets and a thread only: the test's main loop
 * runs meanwhile.
 */
#ifndef INTEROP_REPLY_SERVER_H
#define INTEROP_REPLY_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <glib.h>

namespace interop {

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
    // Serves one request in a thread of its own, if a client comes within
    // `accept_ms`; with `go`, answers only once it is set (for at most 3 s).
    void serve(const std::string &reply, bool byte_by_byte = false, bool hold_open = false,
               const std::atomic<bool> *go = nullptr, int accept_ms = 3000) {
        if (thread_.joinable()) thread_.join();
        received_ = false;
        thread_ = std::thread([this, reply, byte_by_byte, hold_open, go, accept_ms] {
            pollfd pfd{fd_, POLLIN, 0};
            if (poll(&pfd, 1, accept_ms) != 1) return;  // the client never came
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

}  // namespace interop

#endif
