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
 * The SIDs are those our subscriptions hold (event_subscriptions.cpp).
 * NOTIFYs reach this server only when the event connections could not be
 * taken over (notify_connections.cpp reads them otherwise); every other
 * request comes here either way.
 */
#include <cstring>
#include <string>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

GQuark counted_quark() {
    static const GQuark q = g_quark_from_static_string("rendercli-body-counted");
    return q;
}

gboolean close_later(gpointer stream) {
    g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
    g_object_unref(stream);
    return G_SOURCE_REMOVE;
}

// Answers a request from its head and gives up its connection.
void refuse(SoupServerMessage *msg, guint status) {
    GIOStream *stream = soup_server_message_steal_connection(msg);
    if (!stream) return;
    const std::string head = bare_answer(status);
    GOutputStream *out = g_io_stream_get_output_stream(stream);
    g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
    if (G_IS_SOCKET_CONNECTION(stream))
        g_socket_shutdown(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)), FALSE, TRUE,
                          nullptr);
    add_timeout_ms(kRefusedLingerMs, close_later, stream);
}

void on_got_chunk(SoupServerMessage *msg, GBytes *chunk, gpointer) {
    auto counted = goffset(GPOINTER_TO_SIZE(g_object_get_qdata(G_OBJECT(msg), counted_quark())));
    counted += goffset(g_bytes_get_size(chunk));
    g_object_set_qdata(G_OBJECT(msg), counted_quark(), GSIZE_TO_POINTER(gsize(counted)));
    if (counted > goffset(kEventBodyMax)) refuse(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE);
}

void on_got_headers(SoupServerMessage *msg, gpointer) {
    SoupMessageHeaders *request = soup_server_message_get_request_headers(msg);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                                 "close");
    if (soup_message_headers_get_encoding(request) == SOUP_ENCODING_CONTENT_LENGTH &&
        soup_message_headers_get_content_length(request) > goffset(kEventBodyMax)) {
        refuse(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE);
        return;
    }
    const char *method = soup_server_message_get_method(msg);
    if (method && !strcmp(method, "NOTIFY") &&
        !subscription_for(soup_message_headers_get_one(request, "SID"))) {
        refuse(msg, SOUP_STATUS_PRECONDITION_FAILED);
        return;
    }
    g_signal_connect(msg, "got-chunk", G_CALLBACK(on_got_chunk), nullptr);
}

void on_request_started(SoupServer *, SoupServerMessage *msg, gpointer) {
    g_signal_connect(msg, "got-headers", G_CALLBACK(on_got_headers), nullptr);
}

}  // namespace

void guard_event_server(SoupServer *server) {
    static const GQuark guarded = g_quark_from_static_string("rendercli-event-guard");
    if (g_object_get_qdata(G_OBJECT(server), guarded)) return;
    g_object_set_qdata(G_OBJECT(server), guarded, GINT_TO_POINTER(1));
    g_signal_connect(server, "request-started", G_CALLBACK(on_request_started), nullptr);
}

}  // namespace gupnp_adapter
