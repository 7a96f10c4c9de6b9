/*
 * What the event server takes from the network before GUPnP sees it.
 *
 * libsoup reads a request's whole body into memory before any handler
 * runs, whatever its size, and GUPnP only then looks at the SID. So each
 * request is judged on its head, as soon as that is read:
 *
 *  - a body of more than kEventBodyMax bytes (declared, or counted while a
 *    chunked one arrives) is refused with 413;
 *  - a NOTIFY whose SID is not one of our subscriptions is refused with
 *    412, its body unread.
 *
 * A refused request's connection is taken from the server, answered, shut
 * for writing and closed a moment later, without reading more of it. Every
 * other answer says "Connection: close": the server closes each connection
 * after its answer, and a renderer that reuses connections must know.
 *
 * The SIDs are those our subscriptions were given: the SID header of each
 * SUBSCRIBE answer on the context's session, until it is unsubscribed
 * (renewals keep theirs). The list is bounded; GUPnP checks a NOTIFY's SID
 * against its own service proxy in any case.
 */
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

// Far above any real LastChange document with DIDL-Lite metadata (tens of
// kilobytes), and above the megabyte-long texts whose fields the core
// must cut at its own limits.
constexpr goffset kEventBodyMax = 4 * 1024 * 1024;
constexpr size_t kSidsMax = 1024;
constexpr guint kLingerMs = 500;  // a refused connection's answer drains first

std::deque<std::string> g_sids;

GQuark counted_quark()
{
    static const GQuark q = g_quark_from_static_string("rendercli-body-counted");
    return q;
}

bool known_sid(const char *sid)
{
    return sid && std::find(g_sids.begin(), g_sids.end(), sid) != g_sids.end();
}

gboolean close_later(gpointer stream)
{
    g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
    g_object_unref(stream);
    return G_SOURCE_REMOVE;
}

// Answers a request from its head and gives up its connection.
void refuse(SoupServerMessage *msg, guint status)
{
    GIOStream *stream = soup_server_message_steal_connection(msg);
    if (!stream) return;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    GOutputStream *out = g_io_stream_get_output_stream(stream);
    g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
    if (G_IS_SOCKET_CONNECTION(stream))
        g_socket_shutdown(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)), FALSE, TRUE,
                          nullptr);
    add_timeout_ms(kLingerMs, close_later, stream);
}

void on_got_chunk(SoupServerMessage *msg, GBytes *chunk, gpointer)
{
    auto counted = goffset(GPOINTER_TO_SIZE(g_object_get_qdata(G_OBJECT(msg), counted_quark())));
    counted += goffset(g_bytes_get_size(chunk));
    g_object_set_qdata(G_OBJECT(msg), counted_quark(), GSIZE_TO_POINTER(gsize(counted)));
    if (counted > kEventBodyMax) refuse(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE);
}

void on_got_headers(SoupServerMessage *msg, gpointer)
{
    SoupMessageHeaders *request = soup_server_message_get_request_headers(msg);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    if (soup_message_headers_get_encoding(request) == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(request) > kEventBodyMax) {
        refuse(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE);
        return;
    }
    const char *method = soup_server_message_get_method(msg);
    if (method && !strcmp(method, "NOTIFY") &&
        !known_sid(soup_message_headers_get_one(request, "SID"))) {
        refuse(msg, SOUP_STATUS_PRECONDITION_FAILED);
        return;
    }
    g_signal_connect(msg, "got-chunk", G_CALLBACK(on_got_chunk), nullptr);
}

void on_request_started(SoupServer *, SoupServerMessage *msg, gpointer)
{
    g_signal_connect(msg, "got-headers", G_CALLBACK(on_got_headers), nullptr);
}

void on_subscribe_answer(SoupMessage *msg, gpointer)
{
    const char *sid = soup_message_headers_get_one(soup_message_get_response_headers(msg), "SID");
    if (!sid || !SOUP_STATUS_IS_SUCCESSFUL(soup_message_get_status(msg)) || known_sid(sid)) return;
    if (g_sids.size() >= kSidsMax) g_sids.pop_front();
    g_sids.emplace_back(sid);
}

void on_request_queued(SoupSession *, SoupMessage *msg, gpointer)
{
    const char *method = soup_message_get_method(msg);
    if (!strcmp(method, "SUBSCRIBE")) {
        g_signal_connect(msg, "got-headers", G_CALLBACK(on_subscribe_answer), nullptr);
    } else if (!strcmp(method, "UNSUBSCRIBE")) {
        const char *sid =
            soup_message_headers_get_one(soup_message_get_request_headers(msg), "SID");
        if (sid) g_sids.erase(std::remove(g_sids.begin(), g_sids.end(), sid), g_sids.end());
    }
}

}  // namespace

void guard_event_server(SoupServer *server)
{
    static const GQuark guarded = g_quark_from_static_string("rendercli-event-guard");
    if (g_object_get_qdata(G_OBJECT(server), guarded)) return;
    g_object_set_qdata(G_OBJECT(server), guarded, GINT_TO_POINTER(1));
    g_signal_connect(server, "request-started", G_CALLBACK(on_request_started), nullptr);
}

void watch_subscriptions(SoupSession *session)
{
    if (session)
        g_signal_connect(session, "request-queued", G_CALLBACK(on_request_queued), nullptr);
}

}  // namespace gupnp_adapter
