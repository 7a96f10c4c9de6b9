/*
 * The server engine (http_server.h) on the library's loop interface
 * (event_loop.h): the listening socket and every connection are waited on
 * in an epoll set of the server's own, which is one watch of the loop, and
 * one timeout of the loop serves the engine's earliest deadline. The set
 * is the server's so that it can wait for a peer's hang-up alone
 * (EPOLLRDHUP) on a connection whose request it leaves unread.
 */
#ifndef RC_HTTP_SERVER_LOOP_H
#define RC_HTTP_SERVER_LOOP_H

#include "event_loop.h"
#include "http_server.h"

namespace rc_http {

struct loop_server;

// Serves `listening_fd` (bound, listening; made non-blocking here, owned
// from here) on `loop`. Null on failure, with the descriptor closed.
loop_server *loop_server_start(int listening_fd, const server_bounds &bounds,
                               server_handler *handler, const rcloop::Loop *loop);
// Closes every connection and the listening socket. Safe from inside a
// handler's call: the rest is freed once that call has returned.
void loop_server_stop(loop_server *server);
http_server &loop_server_engine(loop_server *server);
// Whether one of its calls is under way (a handler must outlive it).
bool loop_server_busy(const loop_server *server);

}  // namespace rc_http

#endif
