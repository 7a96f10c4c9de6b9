/*
 * The loop binding of client exchanges (http_client_loop.h). The loop's
 * own rules do the bookkeeping: a watch or timeout freed in a callback is
 * not called again, not even later in the same turn, so a request that
 * another's callback abandons needs no reference held on it. Nothing of a
 * request is freed while its `done` runs: the caller may abandon it there
 * and still read the reply until `done` returns.
 */
#include "http_client_loop.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <utility>

namespace rc_http {

struct loop_request {
    loop_request(std::string request, exchange_options options)
        : exchange(std::move(request), std::move(options)) {}
    const rcloop::Loop *loop = nullptr;
    client_exchange exchange;
    loop_request_done done = nullptr;
    void *cookie = nullptr;
    rcloop::Watch *watch = nullptr;
    unsigned watching = 0;
    rcloop::Timeout *deadline = nullptr;
    rcloop::Timeout *soon = nullptr;  // reports an outcome found at the start
    bool starting = true;             // inside loop_request_start: no callback yet
    bool reported = false;
    bool in_done = false;     // `done` is running: an abandon waits for its return
    bool abandoned = false;   // ... and was asked for
    bool unresolved = false;  // no address for its host
};

namespace {

uint64_t now_ms(const loop_request *r) { return uint64_t(r->loop->now_ms(r->loop->impl)); }

void stop_watching(loop_request *r) {
    if (r->watch) r->loop->watch_free(r->watch);
    r->watch = nullptr;
    r->watching = 0;
}

void report_soon(rcloop::Timeout *, void *data);

void destroy(loop_request *r) {
    stop_watching(r);
    if (r->loop) {
        r->loop->timeout_free(r->deadline);
        r->loop->timeout_free(r->soon);
    }
    r->exchange.on_close(nullptr, nullptr);
    delete r;  // closes a socket still open
}

// The exchange is over (its socket is closed, and out of the loop since
// before the close): its outcome goes to the caller, once, as the last
// thing done with the request.
void report(loop_request *r) {
    stop_watching(r);
    if (r->deadline) r->loop->timeout_free(r->deadline);
    r->deadline = nullptr;
    if (r->starting) {
        if (!r->soon)
            r->soon =
                r->loop->timeout_new(r->loop->impl, r->loop->now_ms(r->loop->impl), report_soon, r);
        return;
    }
    if (r->reported) return;
    r->reported = true;
    r->in_done = true;
    r->done(r->cookie, r);
    r->in_done = false;
    if (r->abandoned) destroy(r);
}

void report_soon(rcloop::Timeout *, void *data) {
    auto *r = static_cast<loop_request *>(data);
    r->loop->timeout_free(r->soon);
    r->soon = nullptr;
    report(r);
}

void on_ready(rcloop::Watch *, int, unsigned, void *data);

// After a step: reports a finished exchange, or waits for what it wants.
void settle(loop_request *r) {
    client_exchange &x = r->exchange;
    if (x.finished()) return report(r);
    const unsigned events = x.wants() == io_want::readable ? rcloop::kReadable : rcloop::kWritable;
    if (r->watch && r->watching == events) return;
    if (r->watch) {
        r->loop->watch_update(r->watch, events);
    } else {
        r->watch = r->loop->watch_new(r->loop->impl, x.fd(), events, on_ready, r);
        if (!r->watch) {
            x.fail(exchange_failure::socket);
            return report(r);
        }
    }
    r->watching = events;
}

void on_ready(rcloop::Watch *, int, unsigned, void *data) {
    auto *r = static_cast<loop_request *>(data);
    if (r->exchange.finished()) return;
    r->exchange.step();
    settle(r);
}

void on_deadline(rcloop::Timeout *, void *data) {
    auto *r = static_cast<loop_request *>(data);
    r->loop->timeout_free(r->deadline);
    r->deadline = nullptr;
    r->exchange.expire(now_ms(r));
    if (!r->exchange.finished()) r->exchange.fail(exchange_failure::deadline);
    report(r);
}

// The address to connect to, when one can be had without waiting (or the
// options allow the wait of a lookup).
bool find_address(const std::string &host, uint16_t port, bool look_up, sockaddr_storage *out,
                  socklen_t *size) {
    *out = sockaddr_storage{};
    auto *v4 = reinterpret_cast<sockaddr_in *>(out);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    *size = sizeof *v4;
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) return true;
    if (strcasecmp(host.c_str(), "localhost") == 0) {
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(out);
    *v6 = sockaddr_in6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        *size = sizeof *v6;
        return true;
    }
    if (!look_up) return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return false;
    const bool fits = found->ai_addrlen <= sizeof *out;
    if (fits) {
        std::memcpy(out, found->ai_addr, found->ai_addrlen);
        *size = socklen_t(found->ai_addrlen);
    }
    freeaddrinfo(found);
    return fits;
}

}  // namespace

loop_request *loop_request_start(const rcloop::Loop *loop, std::string_view url,
                                 std::string_view method, std::string_view fields,
                                 std::string_view body, exchange_options options,
                                 loop_request_done done, void *cookie) {
    url_parts parts;
    const bool usable = loop && split_http_url(url, &parts) == url_error::none;
    options.method = std::string(method);
    const unsigned deadline = options.deadline_ms;
    const bool look_up = options.look_up_names;
    auto *r = new loop_request(usable ? build_request(method, parts, fields, body) : std::string(),
                               std::move(options));
    r->loop = loop;
    r->done = done;
    r->cookie = cookie;
    if (!loop) {
        // No loop to report from: refused at once, and never reported.
        r->exchange.fail(exchange_failure::socket);
        r->reported = true;
        r->starting = false;
        return r;
    }
    // Out of the loop before its socket closes, not by the close.
    r->exchange.on_close(
        [](void *request, int) { stop_watching(static_cast<loop_request *>(request)); }, r);
    sockaddr_storage address;
    socklen_t size = 0;
    if (!usable || !find_address(parts.host, parts.port, look_up, &address, &size)) {
        r->unresolved = usable;
        r->exchange.fail(exchange_failure::connect);
        report(r);
        r->starting = false;
        return r;
    }
    const uint64_t started = now_ms(r);
    r->deadline = loop->timeout_new(loop->impl, int64_t(started + deadline), on_deadline, r);
    r->exchange.start(reinterpret_cast<const sockaddr *>(&address), size, started);
    settle(r);
    r->starting = false;
    return r;
}

client_exchange &loop_request_exchange(loop_request *request) { return request->exchange; }

bool loop_request_unresolved(const loop_request *request) { return request->unresolved; }

void loop_request_abandon(loop_request *r) {
    if (!r) return;
    if (r->in_done) {
        r->abandoned = true;  // freed once `done` has returned
        return;
    }
    destroy(r);
}

}  // namespace rc_http
