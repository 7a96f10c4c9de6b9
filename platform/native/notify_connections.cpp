/*
 * The event port: every connection to a listening socket of ours
 * (event_listener.cpp), served by the HTTP module's server engine
 * (http_server.h).
 *
 * Renderers send each event as a NOTIFY on a connection of its own, a few
 * hundred a second with many renderers; here each is one accept, one or
 * two reads, one answer and one pass over the body. Every request is
 * judged by judge_notify (notify_request.cpp) as soon as its head is in,
 * and answered with "Connection: close":
 *
 *  - framing the engine refuses (a head past its bounds: 431; no HTTP:
 *    400; conflicting lengths: 400; a body declared or decoded past
 *    kEventBodyMax: 413);
 *  - anything the judgement refuses (405 with Allow: NOTIFY for another
 *    method, 412 or 400), its body unread;
 *  - a body that holds no document: 400;
 *  - else 200, and the event goes to event_subscriptions.cpp's sequence
 *    rule and on to the core, after the answer is written.
 *
 * A renderer sends a subscription's first event as soon as it has answered
 * the SUBSCRIBE, so that event may come in before the answer is read: a
 * NOTIFY with a SID we do not know yet is read and held up to two seconds
 * while a SUBSCRIBE is unanswered.
 *
 * The engine's caps hold for every connection, whatever its method: at
 * most 256 being read or answered, at most 32 from one host, and of the
 * 256 the last 64 only for the hosts we subscribed at, so that hosts
 * flooding the port leave the renderers room for their events. A
 * connection has ten seconds to send its request (408 after).
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "gupnp_adapter.h"
#include "http_server_loop.h"
#include "stack_loop.h"
#include "server_records.h"
#include "http_url.h"

namespace gupnp_adapter {

namespace {

constexpr int kDeferAcceptSeconds = 5;
constexpr int64_t kSidWaitMs = 2000;
constexpr size_t kEventBodyMax = rc_http::limits::event_body_bytes;

unsigned g_request_ms = rc_http::limits::event_request_deadline_ms;

struct event_port;
std::vector<event_port *> g_ports;

bool find_target(void *, std::string_view sid, event_target *out) {
    service_slot *slot = subscription_for(std::string(sid).c_str());
    if (!slot) return false;
    out->path = slot->event_path;
    out->peer = slot->event_peer;
    return true;
}

notify_lookup current_lookup(const rc_http::exchange &ex) {
    notify_lookup l;
    l.find = find_target;
    l.answers_pending = subscription_answers_pending();
    l.own_address = ex.local();
    return l;
}

rc_http::server_bounds event_bounds() {
    rc_http::server_bounds b;
    b.connections = rc_http::limits::event_connections;
    b.body_bytes = kEventBodyMax;
    b.head_deadline_ms = g_request_ms;
    b.request_deadline_ms = g_request_ms;
    return b;
}

struct event_port : rc_http::server_handler {
    rc_http::loop_server *server = nullptr;

    // A host we subscribed at (whose SUBSCRIBE may still be unanswered).
    bool preferred(const std::string &peer) override {
        for (const device_record *dev : stack().devices)
            for (const service_slot &s : dev->services)
                if (s.evented && !s.event_peer.empty() && s.event_peer == peer) return true;
        return server_subscribed_at(peer);  // a media server's ContentDirectory
    }

    void on_head(rc_http::exchange &ex) override {
        const notify_verdict v = judge_notify(ex.head(), ex.peer(), current_lookup(ex));
        if (v.status == 405) return ex.respond(405, "Allow: NOTIFY\r\n");
        if (v.status) return ex.respond(v.status);
        // Read on: judged again once it is whole.
    }

    void on_request(rc_http::exchange &ex) override {
        const notify_verdict v = judge_notify(ex.head(), ex.peer(), current_lookup(ex));
        if (v.await_sid) {
            if (ex.age_ms() < kSidWaitMs) return ex.hold(unsigned(kSidWaitMs - ex.age_ms()));
            return ex.respond(412);  // its SID never came
        }
        if (v.status) return ex.respond(v.status);
        std::vector<named_value> variables;
        const propertyset_status parsed = read_propertyset(ex.body(), &variables);
        if (parsed == propertyset_status::no_document) return ex.respond(400);
        const rc_http::field *sid_field = ex.head().find("SID");
        const std::string sid(sid_field->value);
        ex.respond(200);
        // Nothing of the exchange is used past here: delivering may stop
        // the stack, and this port with it.
        // Another root than a propertyset is answered and ignored, uncounted.
        if (parsed != propertyset_status::done) return;
        service_slot *slot = subscription_for(sid.c_str());
        if (slot && event_in_sequence(slot, v.seq)) deliver_event(slot, std::move(variables));
    }
};

}  // namespace

std::string subscription_host(const std::string &url) {
    rc_http::url_parts parts;
    if (rc_http::split_http_url(url, &parts) != rc_http::url_error::none) return "";
    // Only an address can be compared with a peer's; a name is not looked
    // up, and leaves the subscription open to any host (as before).
    in_addr a{};
    return inet_pton(AF_INET, parts.host.c_str(), &a) == 1 ? parts.host : "";
}

void set_event_request_ms(unsigned ms) {
    g_request_ms = ms;
    for (event_port *p : g_ports) rc_http::loop_server_engine(p->server).set_bounds(event_bounds());
}

size_t event_connections_open() {
    size_t n = 0;
    for (event_port *p : g_ports) n += rc_http::loop_server_engine(p->server).open();
    return n;
}

void retry_parked_notifies() {
    // Each one may reach the core, whose handlers may stop the stack: the
    // ports are looked for afresh after each.
    const std::vector<event_port *> ports = g_ports;
    for (event_port *p : ports) {
        bool live = false;
        for (event_port *q : g_ports) live = live || q == p;
        if (live) rc_http::loop_server_engine(p->server).retry_held();
    }
}

void *read_notifies_on(int fd) {
    if (fd < 0) return nullptr;
    // A connection is accepted once its first bytes are in, so that the
    // accept and the read of a request take one turn of the loop, and one
    // that never sends anything is never taken at all.
    const int defer_seconds = kDeferAcceptSeconds;
    setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
    auto *port = new event_port;
    port->server = rc_http::loop_server_start(fd, event_bounds(), port, rcloop::stack_loop());
    if (!port->server) {
        delete port;  // the engine closed the descriptor
        return nullptr;
    }
    g_ports.push_back(port);
    return port;
}

void stop_reading_notifies(void *reader) {
    auto *port = static_cast<event_port *>(reader);
    for (auto it = g_ports.begin(); it != g_ports.end(); ++it)
        if (*it == port) {
            g_ports.erase(it);
            break;
        }
    const bool busy = rc_http::loop_server_busy(port->server);
    rc_http::loop_server_stop(port->server);
    if (!busy) {
        delete port;
        return;
    }
    // Stopped from inside one of this handler's calls: the handler goes
    // once that call is over.
    rcloop::defer([](void *data) { delete static_cast<event_port *>(data); }, port);
}

}  // namespace gupnp_adapter
