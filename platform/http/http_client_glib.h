/*
 * Client exchanges (http_client.h) on a GLib main context: the only file
 * of the HTTP module that knows GLib, so that another loop can take its
 * place.
 *
 * The sockets of every exchange wait in one epoll set, and the loop polls
 * only its descriptor, through one source that also wakes at the earliest
 * deadline. GLib wakes its loop for one more, idle, turn whenever the
 * descriptors it polls change (a source attached or destroyed, or taken
 * out of the poll set while it is dispatched); so an exchange with a
 * source of its own cost a turn for every step. In the epoll set an
 * exchange takes a turn for the connection and one for each read budget of
 * its reply, most often a single one.
 */
#ifndef RC_HTTP_CLIENT_GLIB_H
#define RC_HTTP_CLIENT_GLIB_H

#include <glib.h>

#include <string_view>

#include "http_client.h"

namespace rc_http {

struct glib_request;

// Called once, from the loop, never from inside glib_request_start: the
// exchange is finished (failed or not). The request stays valid until
// glib_request_abandon.
using glib_request_done = void (*)(void *cookie, glib_request *request);

// Starts `method` on `url` (http:// only; host names are resolved on the
// context) with `fields` and `body` as build_request() puts them.
// options.method is set to `method`.
glib_request *glib_request_start(GMainContext *context, std::string_view url,
                                 std::string_view method, std::string_view fields,
                                 std::string_view body, exchange_options options,
                                 glib_request_done done, void *cookie);

// The exchange: its failure, and its reply once finished.
client_exchange &glib_request_exchange(glib_request *request);

// Lets go of a request, before or after `done` (then `done` never comes).
void glib_request_abandon(glib_request *request);

// Lets go of the epoll set and its source once no request is in flight
// (the context is being released).
void glib_release_poller();

}  // namespace rc_http

#endif
