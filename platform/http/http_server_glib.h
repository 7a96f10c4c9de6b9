/*
 * The server engine (http_server.h) on a GLib main context: the listening
 * socket and every connection are waited on in one epoll set, which is one
 * source of the context; one timeout source serves the engine's earliest
 * deadline. Connections come and go in the epoll set, not in the main
 * loop's own poll set, where each change would wake the loop for one more
 * turn.
 *
 * This is the only file of the module that knows GLib; a loop interface
 * of the library's own can replace it without touching the engine.
 */
#ifndef RC_HTTP_SERVER_GLIB_H
#define RC_HTTP_SERVER_GLIB_H

#include <glib.h>

#include "http_server.h"

namespace rc_http {

struct glib_server;

// Serves `listening_fd` (bound, listening; made non-blocking here, owned
// from here) on `context` (null: the thread default). Null on failure, with
// the descriptor closed.
glib_server *glib_server_start(int listening_fd, const server_bounds &bounds,
                               server_handler *handler, GMainContext *context);
// Closes every connection and the listening socket. Safe from inside a
// handler's call: the rest is freed once that call has returned.
void glib_server_stop(glib_server *server);
http_server &glib_server_engine(glib_server *server);
// Whether one of its calls is under way (a handler must outlive it).
bool glib_server_busy(const glib_server *server);

}  // namespace rc_http

#endif
