/*
 * Internal interface of the media-server module (rendercli_servers.h):
 * the server handles, the ContentDirectory calls in flight, the plays and
 * their queues, and the hooks through which the application layer tells
 * the module of its stop, of renderers that end and of their transport
 * events.
 *
 * The module sits on the application interface: a renderer's commands go
 * through its queue of rendercli_app.h, a server's actions straight to the
 * stack (upnpapi_servers.h). One thread, as everywhere in the library;
 * every record is reached by a serial or looked up again after a callback,
 * since any callback may stop the library or end what it came from.
 */
#ifndef RENDERCLI_SERVERS_PRIVATE_H
#define RENDERCLI_SERVERS_PRIVATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "rendercli_app.h"
#include "rendercli_servers.h"
#include "rendercli_servers/servers_hooks.h"
#include "upnpapi_servers.h"

struct rendercli_server {
    void *stack; /* the stack's handle */
    std::string udn, name, manufacturer, model_name, model_number, icon_url, location;
    rendercli_server_info info; /* points into the strings above */
    size_t calls = 0;           /* in flight */
    int holds = 0;              /* callers up the stack that still use the record */
    bool dead = false;          /* lost or released: unlisted, freed at holds 0 */
};

/* A stack may come without servers (an adapter built before them): the
 * module then finds none, and says so at rendercli_servers_watch(). */
#pragma weak UpnpapiCliWatchServers
#pragma weak UpnpapiCliServerActionAsync

namespace servers {

/* Whether the application interface runs (rendercli_app_init()). */
bool app_running();

/* ---- server handles (server_list.cpp) ---- */
rendercli_server *by_stack_handle(void *stack);
bool listed(const rendercli_server *server);
void hold(rendercli_server *server);
void release(rendercli_server *server);

/* ---- ContentDirectory calls (server_calls.cpp) ---- */
/* Completes every call on `server` (every call when NULL) with `status`,
 * in the order they were made. */
void end_calls(rendercli_server *server, int status);

/* ---- plays (server_play.cpp, play_queue.cpp) ---- */
/* Ends every play and queue with `status` (the library stops). */
void end_plays(int status);

/* One item of a play: what the renderer is sent for it. */
struct play_item {
    std::string id, title, didl;
    struct res {
        std::string uri, protocol_info;
    };
    std::vector<res> res;
    size_t chosen = 0; /* into res, once the sink list is known */
    rendercli_res_match match = RENDERCLI_RES_FALLBACK;
};

/* The item as SetAVTransportURI takes it, and the report of it. */
rendercli_server_play_report report_of(const play_item &item, size_t position, size_t length,
                                       bool gapless, bool cut);

}  // namespace servers

#endif
