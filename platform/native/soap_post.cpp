/*
 * The adapter's HTTP requests (SOAP actions, SUBSCRIBE and UNSUBSCRIBE,
 * description reads) on the HTTP module's client exchanges, on the stack's
 * main context. The connection is closed after the reply ("Connection:
 * close"); renderers close it anyway, most of them after every reply.
 *
 * Why not libsoup through the service proxy: a request there takes some
 * thirty turns of the main loop (tasks, streams, idle returns), and every
 * turn walks all sources of the context, of which each subscribed renderer
 * adds about five (subscription renewals, SSDP expiry, idle connections).
 * So a command's cost grew with the number of renderers, and was twice a
 * plain POST's even with one. Here a request takes two or three turns, and
 * the socket is a plain watch of the library's loop, whose descriptors
 * are one epoll set for all of them (platform/http/http_client_loop.h).
 *
 * Hosts: URLs from the network (descriptions, control and event URLs)
 * are used only with an address or "localhost": a name would need a
 * lookup, which blocks the loop. URLs the application gave may be looked
 * up (http_read_start's `application_url`).
 *
 * What is read is bounded by the module's table (http_limits.h): the head,
 * its lines and fields, the body, chunk-size lines and trailers, and the
 * time: every exchange ends by its deadline, however the peer paces its
 * bytes. A SOAP post's deadline is never shorter than the action timeout,
 * whose timer abandons the post and reports the timeout as before.
 * Anything out of bounds, a reply cut short of its length, or one that
 * breaks the HTTP rules is a transport failure.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "gupnp_adapter.h"
#include "http_client_loop.h"
#include "stack_loop.h"

namespace gupnp_adapter {

struct soap_post {
    rc_http::loop_request *request = nullptr;
    soap_post_done done = nullptr;
    void *cookie = nullptr;
    bool reported = false;
};

namespace {

void on_done(void *cookie, rc_http::loop_request *request) {
    auto *p = static_cast<soap_post *>(cookie);
    rc_http::client_exchange &x = rc_http::loop_request_exchange(request);
    p->reported = true;
    if (x.failed()) {
        std::string none;
        debug_message("rendercli: HTTP exchange failed: %s%s%s",
                      rc_http::exchange_failure_name(x.failure()),
                      x.failure() == rc_http::exchange_failure::reply ? ", " : "",
                      x.failure() == rc_http::exchange_failure::reply
                          ? rc_http::reply_error_name(x.reply().error())
                          : "");
        return p->done(p->cookie, 1, 0, none);
    }
    p->done(p->cookie, 0, x.reply().status_code(), x.reply().body());
}

soap_post *start(const char *url, const char *method, const std::string &fields,
                 const std::string &body, const rc_http::exchange_options &options,
                 soap_post_done done, void *cookie) {
    auto *p = new soap_post;
    p->done = done;
    p->cookie = cookie;
    p->request = rc_http::loop_request_start(rcloop::stack_loop(), url ? url : "", method, fields,
                                             body, options, on_done, p);
    return p;
}

}  // namespace

soap_post *http_exchange_start(const char *url, const char *method, const std::string &fields,
                               const std::string &body, soap_post_done done, void *cookie) {
    return start(url, method, fields, body, rc_http::exchange_options(), done, cookie);
}

soap_post *http_read_start(const char *url, const std::string &fields, size_t max_body,
                           unsigned deadline_ms, soap_post_done done, void *cookie,
                           bool application_url) {
    rc_http::exchange_options options;
    options.look_up_names = application_url;
    options.bounds.body_bytes = max_body;
    options.deadline_ms = deadline_ms;
    return start(url, "GET", fields, std::string(), options, done, cookie);
}

soap_post *soap_post_start(const char *control_url, const std::string &soap_action,
                           const std::string &envelope, const char *user_agent, soap_post_done done,
                           void *cookie) {
    std::string fields =
        "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + soap_action + "\"\r\n";
    if (user_agent && *user_agent) fields += std::string("User-Agent: ") + user_agent + "\r\n";
    rc_http::exchange_options options;
    // The action timer reports a timeout first; the deadline is the
    // exchange's own bound behind it.
    options.deadline_ms = std::max(options.deadline_ms, action_timeout_ms() + 1000);
    return start(control_url, "POST", fields, envelope, options, done, cookie);
}

std::string reply_field(const soap_post *p, const char *name) {
    if (!p || !p->reported) return std::string();
    const rc_http::reply_reader &reply = rc_http::loop_request_exchange(p->request).reply();
    return std::string(reply.field(name));
}

void release_soap_poller() { rcloop::stack_loop_release(); }

void soap_post_abandon(soap_post *p) {
    if (!p) return;
    rc_http::loop_request_abandon(p->request);
    delete p;
}

}  // namespace gupnp_adapter
