/*
 * The server engine of http_server.h: the life of each connection, from
 * accept to close, in these steps:
 *
 *   head      bytes go to the head parser (each byte looked at once);
 *   body      framed as http_body.h says, decoded as it comes;
 *   held      the handler waits for something (no reading meanwhile);
 *   writing   the answer goes out as the peer takes it;
 *   lingering shut for writing; closed when the peer closes, or after
 *             linger_ms, so that the answer is not lost to a reset.
 *
 * A connection's deadline depends on its step (due_of); one wake-up of the
 * loop serves the earliest of them all. Connections are found by key, not
 * by pointer, so a connection freed by one handler call is never used by
 * an event already collected for it; and nothing is freed while a call is
 * under way (the graveyard is emptied once the outermost call returns).
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "http_body.h"
#include "http_fields.h"

namespace rc_http {

namespace {

constexpr size_t kReadPiece = 16 * 1024;
constexpr size_t kWritePiece = 64 * 1024;
constexpr size_t kAnswerMax = 64 * 1024;  // respond() / respond_raw()

struct reason_row {
    unsigned status;
    const char *reason;
};
constexpr reason_row kReasons[] = {
    {100, "Continue"},
    {200, "OK"},
    {206, "Partial Content"},
    {400, "Bad Request"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {408, "Request Timeout"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {416, "Range Not Satisfiable"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
    {505, "HTTP Version Not Supported"},
};

void send_once(int fd, const std::string &text) {
    // A fresh socket's buffer takes a short answer whole; what it does not
    // take is lost with the connection, which is being refused anyway.
    ssize_t n;
    do n = send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
}

std::string bare(unsigned status, std::string_view fields = {}) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + status_reason(status) + "\r\n";
    out.append(fields.data(), fields.size());
    out += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    return out;
}

// The status a broken head earns.
unsigned head_status(head_error e) {
    switch (e) {
    case head_error::head_too_large:
    case head_error::line_too_long:
    case head_error::too_many_fields: return 431;
    case head_error::bad_version: return 505;
    default: return 400;
    }
}

}  // namespace

enum class conn_step { head, body, held, writing, lingering, gone };

struct server_connection {
    explicit server_connection(const head_bounds &bounds) : parser(head_kind::request, bounds) {}
    uint64_t id = 0;
    int fd = -1;
    std::string peer;
    std::string local;
    bool preferred = false;
    conn_step step = conn_step::head;
    int64_t accepted_us = 0;
    int64_t progress_us = 0;  // the answer's last progress
    int64_t hold_until_us = 0;
    uint32_t watching = 0;
    std::string in;    // the head's bytes (the parsed head's views point here)
    std::string tail;  // bytes after the head, not yet taken as body
    head_parser parser;
    bool length_framed = false;  // by Content-Length
    uint64_t length = 0;
    std::unique_ptr<body_reader> body_in;
    std::string body;
    bool request_whole = false;  // nothing unread when the answer went
    std::string out;
    size_t out_at = 0;
    std::unique_ptr<body_source> source;
    bool answered = false;
    bool held = false;  // by the handler's latest call
};

const char *status_reason(unsigned status) {
    for (const auto &r : kReasons)
        if (r.status == status) return r.reason;
    return "Unknown";
}

// ---- exchange ------------------------------------------------------------

const message_head &exchange::head() const { return c_->parser.head(); }
const std::string &exchange::peer() const { return c_->peer; }
const std::string &exchange::local() const { return c_->local; }
std::string &exchange::body() { return c_->body; }
int64_t exchange::age_ms() const { return (server_->loop_->now_us() - c_->accepted_us) / 1000; }
uint64_t exchange::id() const { return c_->id; }

void exchange::respond(unsigned status, std::string_view fields, std::string_view body) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + status_reason(status) + "\r\n";
    text.append(fields.data(), fields.size());
    text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    text.append(body.data(), body.size());
    respond_raw(std::move(text));
}

void exchange::respond_raw(std::string text) {
    if (c_->answered) return;
    if (text.size() > kAnswerMax) text = bare(500);
    c_->answered = true;
    c_->held = false;
    server_->answer(c_, std::move(text));
}

void exchange::respond_stream(std::string head_text, std::unique_ptr<body_source> source) {
    if (c_->answered) return;
    c_->answered = true;
    c_->held = false;
    c_->source = std::move(source);
    server_->answer(c_, std::move(head_text));
}

void exchange::hold(unsigned ms) {
    if (c_->answered) return;
    c_->held = true;
    c_->hold_until_us = server_->loop_->now_us() + int64_t(ms) * 1000;
}

// ---- server --------------------------------------------------------------

http_server::http_server(int listening_fd, const server_bounds &bounds, server_handler *handler,
                         server_loop *loop)
    : listen_fd_(listening_fd), bounds_(bounds), handler_(handler), loop_(loop) {
    loop_->watch(listen_fd_, server_loop::want_read, 0);
}

http_server::~http_server() {
    close_all();
    for (server_connection *c : graveyard_) delete c;
}

bool http_server::entered() {
    if (closed_) return false;
    depth_++;
    return true;
}

void http_server::left() {
    if (--depth_ > 0) return;
    for (server_connection *c : graveyard_) delete c;
    graveyard_.clear();
    if (!closed_) rearm();
}

void http_server::close_all() {
    if (closed_) return;
    closed_ = true;
    if (listen_fd_ >= 0) {
        loop_->watch(listen_fd_, 0, 0);
        close(listen_fd_);
        listen_fd_ = -1;
    }
    std::vector<server_connection *> all;
    for (auto &kv : connections_) all.push_back(kv.second);
    for (server_connection *c : all) release(c);
    loop_->wake_at(-1);
    armed_ = -1;
    if (depth_ == 0) {
        for (server_connection *c : graveyard_) delete c;
        graveyard_.clear();
    }
}

void http_server::release(server_connection *c) {
    if (c->step == conn_step::gone) return;
    if (c->step == conn_step::lingering)
        lingering_--;
    else
        active_--;
    auto p = per_peer_.find(c->peer);
    if (p != per_peer_.end() && c->step != conn_step::lingering && --p->second == 0)
        per_peer_.erase(p);
    c->step = conn_step::gone;
    if (c->fd >= 0) {
        loop_->watch(c->fd, 0, c->id);
        close(c->fd);
        c->fd = -1;
    }
    c->source.reset();
    connections_.erase(c->id);
    graveyard_.push_back(c);
}

void http_server::refuse_at_door(int fd, unsigned status) {
    send_once(fd, bare(status));
    close(fd);
}

void http_server::accept_some() {
    const int64_t now = loop_->now_us();
    if (accept_resume_us_) {
        if (now < accept_resume_us_) return;
        accept_resume_us_ = 0;
        loop_->watch(listen_fd_, server_loop::want_read, 0);
    }
    for (size_t i = 0; i < bounds_.accepts_per_wake && !closed_; ++i) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&from), &from_len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connection stays in the backlog and the socket stays
                // readable: without a rest, the loop would spin on it.
                accept_pauses_++;
                accept_resume_us_ = now + int64_t(bounds_.accept_backoff_ms) * 1000;
                loop_->watch(listen_fd_, 0, 0);
            }
            return;
        }
        char text[INET_ADDRSTRLEN] = "";
        if (from.sin_family == AF_INET) inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        std::string peer = text;
        const bool preferred = handler_->preferred(peer);
        if (closed_) {
            close(fd);
            return;
        }
        size_t &of_peer = per_peer_[peer];
        const size_t room = bounds_.connections - (preferred ? 0 : bounds_.reserved);
        if (of_peer >= bounds_.per_peer || active_ >= room) {
            if (of_peer == 0) per_peer_.erase(peer);
            refuse_at_door(fd, 503);
            continue;
        }
        of_peer++;
        active_++;
        auto *c = new server_connection(bounds_.head);
        c->id = next_id_++;
        c->fd = fd;
        c->peer = std::move(peer);
        sockaddr_in at{};
        socklen_t at_len = sizeof at;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&at), &at_len) == 0 &&
            at.sin_family == AF_INET && inet_ntop(AF_INET, &at.sin_addr, text, sizeof text))
            c->local = text;
        c->preferred = preferred;
        c->accepted_us = now;
        connections_[c->id] = c;
        c->watching = server_loop::want_read;
        loop_->watch(fd, c->watching, c->id);
        // The request has mostly arrived by the time its connection is
        // accepted: read it now, without another turn of the loop.
        read_request(c);
    }
}

void http_server::ready(uint64_t key, uint32_t events) {
    if (!entered()) return;
    if (key == 0) {
        accept_some();
    } else {
        auto it = connections_.find(key);
        if (it != connections_.end()) serve(it->second, events);
    }
    left();
}

void http_server::serve(server_connection *c, uint32_t events) {
    switch (c->step) {
    case conn_step::head:
    case conn_step::body: read_request(c); break;
    case conn_step::writing:
        if (events & server_loop::want_write) write_some(c);
        break;
    case conn_step::lingering:
        // The peer shut its side (or reset): the answer is through.
        if (events & (server_loop::want_hangup | server_loop::want_read)) release(c);
        break;
    case conn_step::held:
    case conn_step::gone: break;
    }
}

void http_server::read_request(server_connection *c) {
    char buffer[kReadPiece];
    size_t budget = bounds_.read_budget;
    while (budget > 0 && (c->step == conn_step::head || c->step == conn_step::body)) {
        size_t want = std::min(sizeof buffer, budget);
        // A body with a length is read no further than its end.
        if (c->step == conn_step::body && c->length_framed)
            want = std::min<uint64_t>(want, c->length - c->body.size());
        if (want == 0) return take_body(c);
        const ssize_t n = recv(c->fd, buffer, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) return release(c);  // gone before the request was whole
        budget -= size_t(n);
        if (c->step == conn_step::head) {
            c->in.append(buffer, size_t(n));
            if (!take_head(c)) return;
        } else {
            c->tail.append(buffer, size_t(n));
        }
        if (c->step == conn_step::body) take_body(c);
        if (size_t(n) < want) return;
    }
}

// What the head's bytes make of the request; false once it is answered.
bool http_server::take_head(server_connection *c) {
    const parse_status st = c->parser.parse(c->in);
    if (st == parse_status::incomplete) return true;
    if (st == parse_status::error) {
        answer(c, bare(head_status(c->parser.error())));
        return false;
    }
    const message_head &h = c->parser.head();
    // Framing by the module's one rule set (http_body.h): lengths that
    // differ, codings other than chunked, a body past the bound are
    // refused here, before the handler sees the head.
    const framing f = request_framing(h, bounds_.body_bytes);
    if (f.error != framing_error::none) {
        answer(c, bare(f.reject_status ? unsigned(f.reject_status) : 400));
        return false;
    }
    c->length_framed = f.kind == framing_kind::length;
    c->length = c->length_framed ? f.length : 0;
    c->body_in.reset(new body_reader(f, bounds_.body_bytes));
    // What came after the head is the body's; the head's bytes stay where
    // its views point.
    c->tail.assign(c->in, h.size, std::string::npos);
    c->in.resize(h.size);
    c->step = conn_step::body;
    exchange ex(this, c);
    handler_->on_head(ex);
    if (closed_ || c->step == conn_step::gone) return false;
    if (c->answered) return false;
    if (const field *expect = h.find("Expect"))
        if (iequals(expect->value, "100-continue"))
            send_once(c->fd, "HTTP/1.1 100 Continue\r\n\r\n");
    return true;
}

void http_server::take_body(server_connection *c) {
    size_t used = 0;
    const body_status st = c->body_in->feed(c->tail, &c->body, &used);
    c->tail.erase(0, used);
    if (st == body_status::incomplete) return;
    if (st != body_status::done) return answer(c, bare(st == body_status::too_large ? 413 : 400));
    c->request_whole = true;
    c->step = conn_step::held;  // read no more
    if (c->watching & server_loop::want_read) {
        c->watching = 0;
        loop_->watch(c->fd, 0, c->id);
    }
    call_request(c);
}

void http_server::call_request(server_connection *c) {
    c->held = false;
    exchange ex(this, c);
    handler_->on_request(ex);
    if (closed_ || c->step == conn_step::gone) return;
    after_handler(c);
}

void http_server::after_handler(server_connection *c) {
    if (c->answered) return;
    if (c->held) return;  // rearm() picks up its time
    answer(c, bare(500));
}

void http_server::retry_held() {
    if (!entered()) return;
    std::vector<uint64_t> held;
    for (auto &kv : connections_)
        if (kv.second->step == conn_step::held && !kv.second->answered) held.push_back(kv.first);
    std::sort(held.begin(), held.end());  // oldest first
    for (uint64_t id : held) {
        if (closed_) break;
        auto it = connections_.find(id);
        if (it != connections_.end() && it->second->step == conn_step::held)
            call_request(it->second);
    }
    left();
}

void http_server::answer(server_connection *c, std::string text) {
    if (c->step == conn_step::gone || c->step == conn_step::writing ||
        c->step == conn_step::lingering)
        return;
    c->answered = true;
    c->step = conn_step::writing;
    c->out = std::move(text);
    c->out_at = 0;
    c->progress_us = loop_->now_us();
    write_some(c);
}

void http_server::write_some(server_connection *c) {
    for (;;) {
        if (c->out_at == c->out.size()) {
            c->out.clear();
            c->out_at = 0;
            if (!c->source) return finish_writing(c);
            c->out.resize(kWritePiece);
            const long n = c->source->read(&c->out[0], c->out.size());
            if (n < 0) return release(c);
            if (n == 0) {
                c->source.reset();
                c->out.clear();
                return finish_writing(c);
            }
            c->out.resize(size_t(n));
        }
        const ssize_t n =
            send(c->fd, c->out.data() + c->out_at, c->out.size() - c->out_at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return release(c);
        c->out_at += size_t(n);
        c->progress_us = loop_->now_us();
    }
    if (c->watching != server_loop::want_write) {
        c->watching = server_loop::want_write;
        loop_->watch(c->fd, c->watching, c->id);
    }
}

void http_server::finish_writing(server_connection *c) {
    // A request read whole leaves nothing that a close would reset.
    if (c->request_whole) return release(c);
    linger(c);
}

void http_server::linger(server_connection *c) {
    shutdown(c->fd, SHUT_WR);
    // Its slot is free again: lingering connections have a bound of their
    // own, and the oldest goes first when it is reached.
    active_--;
    auto p = per_peer_.find(c->peer);
    if (p != per_peer_.end() && --p->second == 0) per_peer_.erase(p);
    c->step = conn_step::lingering;
    c->progress_us = loop_->now_us();
    lingering_++;
    // The rest of the request stays unread: a peer still sending gets no
    // more room than its socket buffer.
    c->watching = server_loop::want_hangup;
    loop_->watch(c->fd, c->watching, c->id);
    if (lingering_ > bounds_.lingering) {
        server_connection *oldest = nullptr;
        for (auto &kv : connections_)
            if (kv.second->step == conn_step::lingering &&
                (!oldest || kv.second->progress_us < oldest->progress_us))
                oldest = kv.second;
        if (oldest) release(oldest);
    }
}

int64_t http_server::due_of(const server_connection *c) const {
    const int64_t request_due = c->accepted_us + int64_t(bounds_.request_deadline_ms) * 1000;
    switch (c->step) {
    case conn_step::head:
        return std::min(request_due, c->accepted_us + int64_t(bounds_.head_deadline_ms) * 1000);
    case conn_step::body: return request_due;
    case conn_step::held: return c->held ? std::min(request_due, c->hold_until_us) : request_due;
    case conn_step::writing: return c->progress_us + int64_t(bounds_.write_stall_ms) * 1000;
    case conn_step::lingering: return c->progress_us + int64_t(bounds_.linger_ms) * 1000;
    case conn_step::gone: break;
    }
    return -1;
}

void http_server::rearm() {
    int64_t due = accept_resume_us_ ? accept_resume_us_ : -1;
    for (auto &kv : connections_) {
        const int64_t d = due_of(kv.second);
        if (d >= 0 && (due < 0 || d < due)) due = d;
    }
    if (due == armed_) return;
    armed_ = due;
    loop_->wake_at(due);
}

void http_server::expired() {
    if (!entered()) return;
    armed_ = -1;
    const int64_t now = loop_->now_us();
    if (accept_resume_us_ && now >= accept_resume_us_) accept_some();
    std::vector<uint64_t> due;
    for (auto &kv : connections_) {
        const int64_t d = due_of(kv.second);
        if (d >= 0 && d <= now) due.push_back(kv.first);
    }
    std::sort(due.begin(), due.end());
    for (uint64_t id : due) {
        if (closed_) break;
        auto it = connections_.find(id);
        if (it == connections_.end()) continue;
        server_connection *c = it->second;
        const int64_t request_due = c->accepted_us + int64_t(bounds_.request_deadline_ms) * 1000;
        switch (c->step) {
        case conn_step::held:
            // The handler's wait is over: it decides (again) within the
            // request's time; past that, the request times out.
            if (now < request_due)
                call_request(c);
            else
                answer(c, bare(408));
            break;
        case conn_step::head:
        case conn_step::body: answer(c, bare(408)); break;
        case conn_step::writing:
        case conn_step::lingering: release(c); break;
        case conn_step::gone: break;
        }
    }
    left();
}

}  // namespace rc_http
