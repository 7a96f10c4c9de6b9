/*
 * The socket side of a client exchange (http_client.h): a small state
 * machine of connect, send and receive on one non-blocking descriptor.
 */
#include "http_client.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace rc_http {

namespace {

// Bytes asked of recv() at a time; a step reads up to its budget in these.
constexpr size_t kReadChunk = 16 * 1024;

struct failure_name {
    exchange_failure failure;
    const char *name;
};
constexpr failure_name kFailureNames[] = {
    {exchange_failure::none, "none"},         {exchange_failure::socket, "no socket"},
    {exchange_failure::connect, "connect"},   {exchange_failure::send, "send"},
    {exchange_failure::receive, "receive"},   {exchange_failure::reply, "bad reply"},
    {exchange_failure::deadline, "deadline"},
};

}  // namespace

const char *exchange_failure_name(exchange_failure f) {
    for (const auto &row : kFailureNames)
        if (row.failure == f) return row.name;
    return "?";
}

uint64_t monotonic_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

std::string build_request(std::string_view method, const url_parts &url, std::string_view fields,
                          std::string_view body) {
    std::string r;
    r.reserve(method.size() + url.target.size() + fields.size() + body.size() + 96);
    r.append(method).append(" ").append(url.target).append(" HTTP/1.1\r\nHost: ");
    r.append(url.host_field()).append("\r\n");
    r.append(fields);
    r.append("Connection: close\r\n");
    if (!body.empty() || method == "POST")
        r.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    r.append("\r\n");
    r.append(body);
    return r;
}

client_exchange::client_exchange(std::string request, exchange_options options)
    : request_(std::move(request)), options_(std::move(options)),
      reply_(options_.method, options_.bounds) {}

client_exchange::~client_exchange() {
    if (fd_ >= 0) close(fd_);
}

void client_exchange::finish(exchange_failure f) {
    if (state_ == state::done) return;
    failure_ = f;
    state_ = state::done;
    if (fd_ >= 0) {
        if (close_hook_) close_hook_(close_context_, fd_);
        close(fd_);
    }
    fd_ = -1;
}

void client_exchange::fail(exchange_failure f) { finish(f); }

void client_exchange::start(const sockaddr *address, socklen_t size, uint64_t now_ms) {
    deadline_ms_ = now_ms + options_.deadline_ms;
    fd_ = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return finish(exchange_failure::socket);
    if (connect(fd_, address, size) == 0) {
        state_ = state::sending;
        return send_some();
    }
    if (errno != EINPROGRESS) return finish(exchange_failure::connect);
    state_ = state::connecting;
}

io_want client_exchange::wants() const {
    switch (state_) {
    case state::connecting:
    case state::sending: return io_want::writable;
    case state::receiving: return io_want::readable;
    default: return io_want::none;
    }
}

void client_exchange::step() {
    switch (state_) {
    case state::connecting: {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return finish(exchange_failure::connect);
        state_ = state::sending;
        return send_some();
    }
    case state::sending: return send_some();
    case state::receiving: return receive();
    default: return;
    }
}

void client_exchange::expire(uint64_t now_ms) {
    if (state_ != state::done && state_ != state::idle && now_ms >= deadline_ms_)
        finish(exchange_failure::deadline);
}

void client_exchange::send_some() {
    while (sent_ < request_.size()) {
        const ssize_t n = send(fd_, request_.data() + sent_, request_.size() - sent_, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            return finish(exchange_failure::send);
        }
        sent_ += size_t(n);
    }
    state_ = state::receiving;
}

void client_exchange::receive() {
    char buffer[kReadChunk];
    size_t taken = 0;
    while (taken < options_.read_budget) {
        const size_t ask = std::min(sizeof buffer, options_.read_budget - taken);
        const ssize_t n = recv(fd_, buffer, ask, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            return finish(exchange_failure::receive);
        }
        const reply_status s =
            n == 0 ? reply_.closed() : reply_.feed(std::string_view(buffer, size_t(n)));
        if (s == reply_status::error) return finish(exchange_failure::reply);
        if (s == reply_status::done) return finish(exchange_failure::none);
        taken += size_t(n);
        // A short read most likely emptied the socket: the poller comes
        // back for the rest.
        if (size_t(n) < ask) return;
    }
}

void run_exchange_blocking(client_exchange &x, const sockaddr *address, socklen_t size) {
    x.start(address, size, monotonic_ms());
    while (!x.finished()) {
        const uint64_t now = monotonic_ms();
        x.expire(now);
        if (x.finished()) break;
        pollfd p{x.fd(), short(x.wants() == io_want::readable ? POLLIN : POLLOUT), 0};
        const int wait = int(std::min<uint64_t>(x.deadline_ms() - now, 1000));
        const int n = poll(&p, 1, wait);
        if (n < 0 && errno != EINTR) return x.fail(exchange_failure::receive);
        if (n > 0) x.step();
    }
}

}  // namespace rc_http
