/*
 * The HEAD probe, synchronous: it runs before the control session starts,
 * so no callback of the library waits behind it. Every probe is bounded by
 * kUrlProbeSeconds in all, whatever the server's pace: a server that drips
 * a byte a second, or sends 100 Continue again and again, is cut off when
 * the time is up, not when it falls silent.
 *
 * http:// goes through the library's HTTP module (a client exchange on a
 * built-in loop of the probe's own), following redirects as libsoup did; https:// needs TLS and goes
 * through libsoup, on a private main context whose timer cancels the
 * request at the deadline.
 */
#include "url_probe.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <cstring>

#include "epoll_loop.h"
#include "http_client_loop.h"
#include "http_url.h"

namespace renderctl {

namespace {

// Content-Type without its parameters, trimmed, in lower case.
std::string media_type_of(std::string_view value) {
    value = rc_http::trim_ows(value.substr(0, value.find(';')));
    std::string out(value);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

UrlProbe probe_https(const std::string &url, uint64_t until_ms);

// Redirects followed, as libsoup follows them: media URLs often point at
// the server that holds the file.
constexpr int kRedirectsMax = 5;

bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string no_answer() { return "no answer within " + std::to_string(kUrlProbeSeconds) + " s"; }

// One HEAD on a built-in loop of the probe's own, run to the exchange's
// end (its deadline bounds the run).
struct probe_loop {
    rcloop::EpollLoop *loop = rcloop::epoll_loop_new();
    rc_http::loop_request *request = nullptr;
    bool done = false;
    probe_loop() = default;
    probe_loop(const probe_loop &) = delete;
    probe_loop &operator=(const probe_loop &) = delete;
    ~probe_loop() {
        rc_http::loop_request_abandon(request);
        rcloop::epoll_loop_free(loop);
    }
    bool run(const std::string &url, const rc_http::exchange_options &options) {
        if (!loop) return false;
        request = rc_http::loop_request_start(
            rcloop::epoll_loop_api(loop), url, "HEAD", "", "", options,
            [](void *cookie, rc_http::loop_request *) { *static_cast<bool *>(cookie) = true; },
            &done);
        while (!done)
            if (rcloop::epoll_loop_iterate(loop, -1) < 0) return false;
        return true;
    }
};

UrlProbe probe_http(const std::string &url, uint64_t until_ms, int redirects) {
    UrlProbe probe;
    const uint64_t now = rc_http::monotonic_ms();
    if (now >= until_ms) {
        probe.error = no_answer();
        return probe;
    }
    rc_http::url_parts parts;
    if (rc_http::split_http_url(url, &parts) != rc_http::url_error::none) {
        probe.error = "not a valid URL";
        return probe;
    }
    // The URL is the user's: a name may be looked up (within the resolver's
    // own timeouts; nothing else waits on this loop).
    rc_http::exchange_options options;
    options.method = "HEAD";
    options.deadline_ms = unsigned(until_ms - now);
    options.look_up_names = true;
    probe_loop loop;
    if (!loop.run(url, options)) {
        probe.error = "no event loop";
        return probe;
    }
    rc_http::client_exchange &x = rc_http::loop_request_exchange(loop.request);
    if (rc_http::loop_request_unresolved(loop.request)) {
        probe.error = "cannot resolve " + parts.host;
        return probe;
    }
    if (x.failed()) {
        probe.error =
            x.failure() == rc_http::exchange_failure::reply
                ? std::string("bad answer: ") + rc_http::reply_error_name(x.reply().error())
                : std::string(rc_http::exchange_failure_name(x.failure()));
        if (x.failure() == rc_http::exchange_failure::deadline) probe.error = no_answer();
        return probe;
    }
    probe.answered = true;
    probe.status = unsigned(x.reply().status_code());
    const std::string location(x.reply().field("Location"));
    if (is_redirect(probe.status) && !location.empty() && redirects < kRedirectsMax) {
        if (location[0] == '/')
            return probe_http("http://" + parts.host_field() + location, until_ms, redirects + 1);
        if (g_ascii_strncasecmp(location.c_str(), "http://", 7) == 0)
            return probe_http(location, until_ms, redirects + 1);
        if (g_ascii_strncasecmp(location.c_str(), "https://", 8) == 0)
            return probe_https(location, until_ms);
    }
    probe.mime = media_type_of(x.reply().field("Content-Type"));
    return probe;
}

struct soup_wait {
    GMainLoop *loop = nullptr;
    GInputStream *body = nullptr;
    GError *error = nullptr;
};

void sent(GObject *session, GAsyncResult *res, gpointer data) {
    auto *w = static_cast<soup_wait *>(data);
    w->body = soup_session_send_finish(SOUP_SESSION(session), res, &w->error);
    g_main_loop_quit(w->loop);
}

gboolean cancel_at_deadline(gpointer data) {
    g_cancellable_cancel(static_cast<GCancellable *>(data));
    return G_SOURCE_REMOVE;
}

UrlProbe probe_https(const std::string &url, uint64_t until_ms) {
    UrlProbe probe;
    const uint64_t now = rc_http::monotonic_ms();
    if (now >= until_ms) {
        probe.error = no_answer();
        return probe;
    }
    SoupMessage *msg = soup_message_new(SOUP_METHOD_HEAD, url.c_str());
    if (!msg) {
        probe.error = "not a valid URL";
        return probe;
    }
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    SoupSession *session = soup_session_new();
    soup_session_set_timeout(session, kUrlProbeSeconds);
    GCancellable *cancel = g_cancellable_new();
    GSource *deadline = g_timeout_source_new(guint(until_ms - now));
    g_source_set_callback(deadline, cancel_at_deadline, cancel, nullptr);
    g_source_attach(deadline, context);
    soup_wait w;
    w.loop = g_main_loop_new(context, FALSE);
    soup_session_send_async(session, msg, G_PRIORITY_DEFAULT, cancel, sent, &w);
    g_main_loop_run(w.loop);
    if (w.body) {
        probe.answered = true;
        probe.status = soup_message_get_status(msg);
        const char *type =
            soup_message_headers_get_content_type(soup_message_get_response_headers(msg), nullptr);
        if (type) probe.mime = media_type_of(type);
        g_input_stream_close(w.body, nullptr, nullptr);
        g_object_unref(w.body);
    } else if (g_cancellable_is_cancelled(cancel)) {
        probe.error = no_answer();
    } else {
        probe.error = w.error ? w.error->message : "no answer";
    }
    g_clear_error(&w.error);
    g_source_destroy(deadline);
    g_source_unref(deadline);
    g_object_unref(cancel);
    g_object_unref(msg);
    g_object_unref(session);
    g_main_loop_unref(w.loop);
    // What the session left on the context (its connections' closing).
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return probe;
}

}  // namespace

// The comparison is case-sensitive and anchored at the start, so it relies on the lower-case type
// that probe_url() stores. "application/ogg" gives -1.
int media_class_of_mime(const std::string &mime) {
    if (mime.rfind("audio/", 0) == 0) return 0;
    if (mime.rfind("image/", 0) == 0) return 1;
    if (mime.rfind("video/", 0) == 0) return 2;
    return -1;
}

UrlProbe probe_url(const std::string &url) {
    const uint64_t until = rc_http::monotonic_ms() + kUrlProbeSeconds * 1000;
    if (g_ascii_strncasecmp(url.c_str(), "http://", 7) == 0) return probe_http(url, until, 0);
    if (g_ascii_strncasecmp(url.c_str(), "https://", 8) == 0) return probe_https(url, until);
    return UrlProbe();
}

}  // namespace renderctl
