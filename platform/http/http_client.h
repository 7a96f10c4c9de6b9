/*
 * One client exchange over a non-blocking socket: connect, send the
 * request, read one reply (http_reply.h), within a total deadline and a
 * per-wake-up read budget. It knows no event loop: the loop asks which
 * readiness it waits for (wants()), calls step() when the socket has it,
 * and expire() with the time; a binding puts that on a loop
 * (http_client_loop.h on the library's loop, run_exchange_blocking() below
 * on poll()).
 *
 * Why a budget: a peer that sends as fast as the loop reads would
 * otherwise keep one step reading for as long as it likes. A step reads at
 * most read_budget bytes; the rest stays in the socket, which a
 * level-triggered poller reports again on the next turn, after every other
 * source had its own.
 *
 * Why a total deadline: a peer that drips a byte a second, or repeats an
 * interim head, is never idle; only the time since the start bounds it.
 */
#ifndef RC_HTTP_CLIENT_H
#define RC_HTTP_CLIENT_H

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "http_reply.h"
#include "http_url.h"

namespace rc_http {

// The request's bytes: `fields` are header lines ("Name: value\r\n" each),
// put after Host; "Connection: close" follows them, and Content-Length
// when there is a body or the method is POST.
std::string build_request(std::string_view method, const url_parts &url, std::string_view fields,
                          std::string_view body);

struct exchange_options {
    std::string method = "GET";  // the request's, for the reply's framing
    reply_bounds bounds;
    unsigned deadline_ms = limits::exchange_deadline_ms;
    size_t read_budget = limits::read_budget_bytes;
    // A host name (not an address) may be looked up, blocking: only for
    // URLs the application gave, never for one a peer sent.
    bool look_up_names = false;
};

enum class io_want { none, readable, writable };

enum class exchange_failure { none, socket, connect, send, receive, reply, deadline };

const char *exchange_failure_name(exchange_failure f);

class client_exchange {
public:
    client_exchange(std::string request, exchange_options options);
    ~client_exchange();
    client_exchange(const client_exchange &) = delete;
    client_exchange &operator=(const client_exchange &) = delete;

    // Opens a non-blocking socket to `address` and connects; the deadline
    // runs from `now_ms` (a monotonic clock in milliseconds).
    void start(const sockaddr *address, socklen_t size, uint64_t now_ms);
    // Fails at once (an address that could not be found, for instance).
    void fail(exchange_failure f);

    int fd() const { return fd_; }
    // Called with the socket just before the exchange closes it, so that a
    // loop watching it lets go first: a close alone does not take a socket
    // out of an epoll set while another process (a child between fork and
    // exec) still holds it, and the set would go on reporting it.
    void on_close(void (*hook)(void *context, int fd), void *context) {
        close_hook_ = hook;
        close_context_ = context;
    }
    io_want wants() const;
    // The socket is ready for what wants() said: finishes the connection,
    // sends what it can, or reads up to the budget.
    void step();
    // Fails the exchange if its deadline has passed.
    void expire(uint64_t now_ms);
    uint64_t deadline_ms() const { return deadline_ms_; }

    bool finished() const { return state_ == state::done; }
    bool failed() const { return failure_ != exchange_failure::none; }
    exchange_failure failure() const { return failure_; }
    reply_reader &reply() { return reply_; }
    const reply_reader &reply() const { return reply_; }

private:
    enum class state { idle, connecting, sending, receiving, done };
    void finish(exchange_failure f);
    void send_some();
    void receive();

    std::string request_;
    exchange_options options_;
    reply_reader reply_;
    int fd_ = -1;
    size_t sent_ = 0;
    uint64_t deadline_ms_ = 0;
    state state_ = state::idle;
    exchange_failure failure_ = exchange_failure::none;
    void (*close_hook_)(void *, int) = nullptr;
    void *close_context_ = nullptr;
};

// Runs an exchange to its end on poll(), blocking (a command-line tool's
// probe, before any loop runs). `address` as for start().
void run_exchange_blocking(client_exchange &x, const sockaddr *address, socklen_t size);

// The monotonic clock the exchanges' deadlines are on, in milliseconds.
uint64_t monotonic_ms();

}  // namespace rc_http

#endif
