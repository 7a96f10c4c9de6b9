/*
 * Accepting the connections of a context's HTTP server ourselves.
 *
 * Every renderer's NOTIFY arrives as an HTTP request on the SoupServer of
 * the GUPnP context (the subscriptions' callback URL points at it), most of
 * them on a connection of their own. The listener of libsoup 3.2 keeps one
 * reference too many to each socket it accepts, so a control point that is
 * evented for months grows by a few hundred bytes per event. Connections
 * handed to the server with soup_server_accept_iostream() are not touched by
 * that listener and are released completely.
 *
 * So, once per context, the listening socket of its server is duplicated,
 * the server's own listener is shut (the kernel socket stays open through
 * the duplicate, on the same address and port), and the duplicate is
 * served by notify_connections.cpp: NOTIFYs are read there, every other
 * connection is handed to the server. The callback URL GUPnP builds from
 * the server's address is computed, and kept by GUPnP, before the server's
 * listener goes away.
 *
 * accept_for_server() does the same for any server with a GSocketService
 * that hands every connection on, NOTIFYs included; a context whose
 * NOTIFYs cannot be read here falls back to it. When that fails too, the
 * server is left as GUPnP made it.
 *
 * The port: GUPnP listens with TCP on the port number of the context's
 * M-SEARCH socket. Left to itself that is a random UDP port, and the same
 * number may be taken in TCP, for instance by the TIME_WAIT end of an
 * earlier process's connection to a renderer; the context is then not made
 * at all, and no renderer is ever found on that network. So the contexts
 * get a port that the kernel hands out as free for TCP on every address.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gio.h>

#include "gupnp_adapter.h"

namespace gupnp_adapter {

namespace {

GQuark listener_quark() {
    static const GQuark q = g_quark_from_static_string("rendercli-event-listener");
    return q;
}

gboolean on_incoming(GSocketService *, GSocketConnection *connection, GObject *, gpointer server) {
    hand_to_server(SOUP_SERVER(server), connection);
    return TRUE;
}

}  // namespace

void hand_to_server(SoupServer *server, GSocketConnection *connection) {
    GSocketAddress *local = g_socket_connection_get_local_address(connection, nullptr);
    GSocketAddress *remote = g_socket_connection_get_remote_address(connection, nullptr);
    GError *error = nullptr;
    if (!soup_server_accept_iostream(server, G_IO_STREAM(connection), local, remote, &error)) {
        g_debug("rendercli: refused an event connection: %s", error->message);
        g_error_free(error);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    }
    g_clear_object(&local);
    g_clear_object(&remote);
}

int duplicate_listening_fd(SoupServer *server) {
    GSList *listening = soup_server_get_listeners(server);
    if (!listening || listening->next) {  // GUPnP listens on one address
        g_slist_free(listening);
        return -1;
    }
    const int fd =
        fcntl(g_socket_get_fd(static_cast<GSocket *>(listening->data)), F_DUPFD_CLOEXEC, 0);
    g_slist_free(listening);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

guint16 unused_tcp_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof sa;
    guint16 port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

GSocketService *accept_for_server(SoupServer *server) {
    const int fd = duplicate_listening_fd(server);
    if (fd < 0) return nullptr;
    GSocket *copy = g_socket_new_from_fd(fd, nullptr);
    if (!copy) {
        close(fd);
        return nullptr;
    }

    GSocketService *service = g_socket_service_new();
    if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(service), copy, nullptr, nullptr)) {
        g_object_unref(copy);
        g_object_unref(service);
        return nullptr;
    }
    g_object_unref(copy);
    g_signal_connect_data(
        service, "incoming", G_CALLBACK(on_incoming), g_object_ref(server),
        [](gpointer s, GClosure *) { g_object_unref(s); }, GConnectFlags(0));
    // From here the duplicate is the only descriptor of the listening socket.
    soup_server_disconnect(server);
    g_socket_service_start(service);
    return service;
}

void stop_accepting(GSocketService *service) {
    g_socket_service_stop(service);
    g_socket_listener_close(G_SOCKET_LISTENER(service));
    g_object_unref(service);
}

void take_over_event_listener(GUPnPContext *context) {
    if (g_object_get_qdata(G_OBJECT(context), listener_quark())) return;
    SoupServer *server = gupnp_context_get_server(context);
    if (!server) return;
    guard_event_server(server);
    serve_event_callbacks(server);
    // Has GUPnP build and keep the server's URL while it can still be read
    // off the server's own listener.
    if (gupnp_context_get_port(context) == 0) return;
    if (gpointer reader = read_notifies_for_server(server)) {
        g_object_set_qdata_full(G_OBJECT(context), listener_quark(), reader, stop_reading_notifies);
        return;
    }
    GSocketService *service = accept_for_server(server);
    if (!service) return;
    g_object_set_qdata_full(G_OBJECT(context), listener_quark(), service,
                            [](gpointer s) { stop_accepting(static_cast<GSocketService *>(s)); });
}

}  // namespace gupnp_adapter
