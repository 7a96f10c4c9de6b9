/*
 * Taking the connections of a context's HTTP server.
 *
 * Every renderer's NOTIFY arrives as an HTTP request on the server of the
 * GUPnP context (the subscriptions' callback URL points at it). Once per
 * context, the listening socket of that server is duplicated, the server's
 * own listener is shut (the kernel socket stays open through the
 * duplicate, on the same address and port), and the duplicate is served
 * by the event port (notify_connections.cpp), which handles every
 * connection itself. The callback URL GUPnP builds from the server's
 * address is computed, and kept by GUPnP, before the server's listener
 * goes away. When the socket cannot be taken, the server is left as GUPnP
 * made it, with no handler of ours: its answers are 404, and the
 * subscriptions' missing first events have them made again.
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

}  // namespace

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

void take_over_event_listener(GUPnPContext *context) {
    if (g_object_get_qdata(G_OBJECT(context), listener_quark())) return;
    SoupServer *server = gupnp_context_get_server(context);
    if (!server) return;
    // Has GUPnP build and keep the server's URL while it can still be read
    // off the server's own listener.
    if (gupnp_context_get_port(context) == 0) return;
    if (gpointer reader = read_notifies_for_server(server))
        g_object_set_qdata_full(G_OBJECT(context), listener_quark(), reader, stop_reading_notifies);
}

}  // namespace gupnp_adapter
