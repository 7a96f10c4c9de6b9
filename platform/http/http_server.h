/*
 * The server side of the HTTP module: one engine for every port the
 * library listens on (the event port, the media file server). It accepts
 * connections, reads each request with the module's head parser and chunk
 * decoder, hands the head and then the whole request to a handler, writes
 * the handler's answer (small, or streamed from a body source), shuts the
 * connection for writing and closes it. One request per connection: every
 * answer says "Connection: close".
 *
 * Everything a peer can make it hold is bounded (server_bounds, defaults
 * from http_limits.h): connections in all and per peer, slots kept for the
 * peers the handler prefers, answered connections still draining, the
 * head, the body, the time to send the head, the time to send the whole
 * request, the time an answer may stall, and the bytes read from one
 * connection per wake-up of the loop. When accept() runs out of
 * descriptors the listening socket rests for a moment instead of waking
 * the loop at once again.
 *
 * The engine knows no main loop: it asks a server_loop to watch
 * descriptors and to wake it at a time, and is called back through
 * ready() and expired(). http_server_loop.h binds it to the library's
 * loop interface; another loop needs only another server_loop.
 *
 * How to use it:
 *
 *   struct my_handler : rc_http::server_handler {
 *       void on_head(rc_http::exchange &ex) override {
 *           if (ex.head().method != "GET") ex.respond(405, "Allow: GET\r\n");
 *           // not answered: the body is read, then on_request
 *       }
 *       void on_request(rc_http::exchange &ex) override {
 *           ex.respond(200, "Content-Type: text/plain\r\n", "hello");
 *       }
 *   };
 *   my_handler handler;
 *   rc_http::server_bounds bounds;          // change what the port needs
 *   rc_http::loop_server *s = rc_http::loop_server_start(listening_fd,
 *                                                        bounds, &handler, loop);
 *   ...
 *   rc_http::loop_server_stop(s);           // closes every connection
 *
 * A handler answers with respond() (status, extra field lines each ending
 * in CRLF, a body), respond_raw() (a whole answer it wrote itself), or
 * respond_stream() (a head, then a body pulled from a body_source while
 * the peer takes it). Or it calls hold(): the exchange waits, unread,
 * until hold's time is up or the handler calls http_server::retry_held(),
 * and on_request comes again. An exchange that the handler leaves neither
 * answered nor held is answered 500.
 *
 * A handler may stop the server from inside any of its calls; the engine
 * touches nothing of it afterwards. The exchange passed to a call is valid
 * for that call only.
 */
#ifndef RC_HTTP_SERVER_H
#define RC_HTTP_SERVER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http_chunked.h"
#include "http_head.h"
#include "http_limits.h"

namespace rc_http {

struct server_bounds {
    size_t connections = limits::event_connections;  // being read or answered, all peers
    size_t per_peer = limits::server_connections_per_peer;
    size_t reserved = limits::server_reserved_connections;  // of `connections`, for preferred peers
    size_t lingering = limits::server_lingering_connections;  // answered, waiting for the close
    head_bounds head;
    uint64_t body_bytes = limits::event_body_bytes;
    unsigned head_deadline_ms = limits::event_request_deadline_ms;     // from accept to the head
    unsigned request_deadline_ms = limits::event_request_deadline_ms;  // to the whole request
    unsigned write_stall_ms = limits::server_write_stall_ms;  // an answer that makes no progress
    unsigned linger_ms = limits::server_linger_ms;  // after the shut, for the peer's close
    unsigned accept_backoff_ms = limits::server_accept_backoff_ms;
    size_t read_budget = limits::read_budget_bytes;  // per connection per wake-up
    size_t accepts_per_wake = limits::server_accepts_per_wake;
};

// The body of a streamed answer, pulled as the peer takes it.
class body_source {
public:
    virtual ~body_source() = default;
    // Up to `cap` bytes into `buffer`: their count, 0 at the end, -1 on a
    // failure (the connection is closed, the answer cut short).
    virtual long read(char *buffer, size_t cap) = 0;
};

class http_server;
struct server_connection;

// One request as the handler sees it.
class exchange {
public:
    const message_head &head() const;
    // The peer's IPv4 address, dotted ("192.0.2.7").
    const std::string &peer() const;
    // The address the peer connected to (ours); the same as peer() for a
    // connection made from this machine to its own address.
    const std::string &local() const;
    // The decoded body (on_request only); the handler may move it out.
    std::string &body();
    // Milliseconds since the connection was accepted.
    int64_t age_ms() const;
    uint64_t id() const;

    // "HTTP/1.1 <status> <reason>", `fields` (lines ending in CRLF),
    // Content-Length, "Connection: close", then `body`.
    void respond(unsigned status, std::string_view fields = {}, std::string_view body = {});
    // A whole answer as written by the handler (bounded by the engine's
    // largest answer; a longer one is cut to 500).
    void respond_raw(std::string text);
    // `head_text` (a whole head, empty line included), then the source's
    // bytes until it ends. HEAD requests pass a null source.
    void respond_stream(std::string head_text, std::unique_ptr<body_source> source);
    // Waits, unread, for `ms` or for retry_held(); then on_request again.
    void hold(unsigned ms);

private:
    friend class http_server;
    exchange(http_server *server, server_connection *c) : server_(server), c_(c) {}
    http_server *server_;
    server_connection *c_;
};

class server_handler {
public:
    virtual ~server_handler() = default;
    // Whether `peer` may take the slots kept for the peers that matter
    // (on the event port: renderers we subscribed at).
    virtual bool preferred(const std::string &peer) {
        (void)peer;
        return false;
    }
    // The head is in and its framing is sound. Answer now to refuse the
    // request unread; return without answering to have the body read.
    virtual void on_head(exchange &ex) = 0;
    // The whole request is in (also again after a hold).
    virtual void on_request(exchange &ex) = 0;
};

// What the engine needs of a main loop.
class server_loop {
public:
    enum : uint32_t { want_read = 1, want_write = 2, want_hangup = 4 };
    virtual ~server_loop() = default;
    // Starts, changes (`events` != 0) or ends (0) the watch on `fd`;
    // ready(key, ...) reports it.
    virtual void watch(int fd, uint32_t events, uint64_t key) = 0;
    // expired() at `due_us` (monotonic, microseconds); -1 for no wake-up.
    virtual void wake_at(int64_t due_us) = 0;
    virtual int64_t now_us() const = 0;
};

class http_server {
public:
    // Serves `listening_fd` (bound, listening, non-blocking; the server
    // owns it from here).
    http_server(int listening_fd, const server_bounds &bounds, server_handler *handler,
                server_loop *loop);
    ~http_server();
    http_server(const http_server &) = delete;
    http_server &operator=(const http_server &) = delete;

    // The loop's calls: `key` of a watch, with what it saw.
    void ready(uint64_t key, uint32_t events);
    void expired();

    // on_request again for every held exchange.
    void retry_held();
    // Closes the listening socket and every connection now. Safe from
    // inside a handler's call.
    void close_all();

    bool busy() const { return depth_ > 0; }  // inside one of its calls
    size_t open() const { return active_; }   // being read or answered
    size_t lingering() const { return lingering_; }
    unsigned accept_pauses() const {
        return accept_pauses_;
    }  // times accept ran out of descriptors
    void set_bounds(const server_bounds &b) { bounds_ = b; }
    const server_bounds &bounds() const { return bounds_; }

private:
    friend class exchange;
    void accept_some();
    void refuse_at_door(int fd, unsigned status);
    void serve(server_connection *c, uint32_t events);
    void read_request(server_connection *c);
    bool take_head(server_connection *c);
    void take_body(server_connection *c);
    void call_request(server_connection *c);
    void after_handler(server_connection *c);
    void write_some(server_connection *c);
    void finish_writing(server_connection *c);
    void linger(server_connection *c);
    void release(server_connection *c);
    void answer(server_connection *c, std::string text);
    void rearm();
    int64_t due_of(const server_connection *c) const;
    bool entered();
    void left();

    int listen_fd_;
    server_bounds bounds_;
    server_handler *handler_;
    server_loop *loop_;
    uint64_t next_id_ = 1;
    std::unordered_map<uint64_t, server_connection *> connections_;
    std::unordered_map<std::string, size_t> per_peer_;
    std::vector<server_connection *> graveyard_;  // freed once no call is under way
    size_t active_ = 0, lingering_ = 0;
    int64_t accept_resume_us_ = 0;  // accepts rest until then; 0 when not resting
    unsigned accept_pauses_ = 0;
    int depth_ = 0;
    bool closed_ = false;
    int64_t armed_ = -1;
};

// "Continue", "OK", ...; "Unknown" for a status this module never sends.
const char *status_reason(unsigned status);

}  // namespace rc_http

#endif
