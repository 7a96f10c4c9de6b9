/*
 * Client exchanges (http_client.h) on the library's loop interface
 * (event_loop.h): each exchange's socket is a watch of the loop and its
 * deadline a timeout, and callbacks never come from inside the caller's
 * own call.
 *
 * Hosts: an address literal (IPv4, or IPv6 in brackets) and "localhost"
 * are used as they are. Any other name is looked up only when the options
 * allow it (exchange_options::look_up_names, for URLs the application gave),
 * never for a URL that came from the network: the lookup blocks the loop
 * for as long as the resolver takes.
 */
#ifndef RC_HTTP_CLIENT_LOOP_H
#define RC_HTTP_CLIENT_LOOP_H

#include <string_view>

#include "event_loop.h"
#include "http_client.h"

namespace rc_http {

struct loop_request;

// Called once, from the loop, never from inside loop_request_start: the
// exchange is finished (failed or not). The request stays valid until
// loop_request_abandon.
using loop_request_done = void (*)(void *cookie, loop_request *request);

// Starts `method` on `url` (http:// only) with `fields` and `body` as
// build_request() puts them. options.method is set to `method`.
loop_request *loop_request_start(const rcloop::Loop *loop, std::string_view url,
                                 std::string_view method, std::string_view fields,
                                 std::string_view body, exchange_options options,
                                 loop_request_done done, void *cookie);

// The exchange: its failure, and its reply once finished.
client_exchange &loop_request_exchange(loop_request *request);
// Whether it failed (exchange_failure::connect) for want of an address:
// a name not looked up, or one the lookup did not find.
bool loop_request_unresolved(const loop_request *request);

// Lets go of a request, before or after `done` (then `done` never comes).
// Safe from inside any callback, `done` of this or another request
// included; from its own `done`, the request (and its reply) stays valid
// until `done` returns.
void loop_request_abandon(loop_request *request);

}  // namespace rc_http

#endif
