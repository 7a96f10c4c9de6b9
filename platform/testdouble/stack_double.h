/*
 * In-memory test double of the UPnP control-point stack (upnpapi_cli.h).
 * It records every call with copies of its arguments, returns scripted
 * results, and lets a test play the network: announce and lose devices,
 * complete submitted actions with result lists, deliver events, finish a
 * stop. Nothing is ever called back from inside the call that caused it;
 * the test decides when.
 *
 * Like a debug build, it checks how it is used and counts misuse instead of
 * crashing: a completion for an action that was refused or already
 * completed, an action on a device that was freed, a second start while
 * started, and so on. Tests assert that sd_misuse_count() stays 0.
 */
#ifndef STACK_DOUBLE_H
#define STACK_DOUBLE_H

#include <stddef.h>
#include "upnpapi_cli.h"
#include "upnpapi_servers.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One recorded UpnpapiCliActionAsync call. */
typedef struct sd_action {
    void *device;
    char *action;
    size_t argc;
    char **names; /* copies; NULL entries where the node had NULL */
    char **values;
    UpnpapiCliActionDone done;
    void *cookie;
    int accepted;       /* 1 when the call returned 0 */
    int completed;      /* 1 once sd_complete delivered its completion */
    char *service_type; /* UpnpapiCliServiceActionAsync's service, else NULL;
                           ContentDirectory's for a server's action */
    int on_server;      /* 1 for UpnpapiCliServerActionAsync */
} sd_action;

/* Free everything the double holds (devices, records, scripts) and return
 * to the state at load. */
void sd_reset(void);

/* ---- scripted results ---- */
void sd_set_start_status(int status); /* status word of the next start */
void sd_refuse_actions(int count);    /* the next `count` submissions return -1 */
void sd_set_renew_result(int result);
void sd_set_search_urls_result(int result);
void sd_set_stop_result(int result); /* result of DeinitializeAsync */
/* Run `hook` inside the next UpnpapiCliInitializeEx2 call, before it
 * returns (for tests of handlers that run during the start). */
void sd_on_next_start(void (*hook)(void *ctx), void *ctx);

/* ---- what was called ---- */
size_t sd_start_calls(void);
const char *sd_start_device_type(void); /* of the latest start */
const char *sd_start_family(void);
int sd_start_flags(void);
int sd_start_reserved_was_null(void);
void *sd_stack_handle(void); /* handle returned by the latest start */
size_t sd_stop_calls(void);
void *sd_stop_stack_handle(void); /* handle given to the latest stop */
size_t sd_renew_calls(void);
const char *sd_renew_target(void);
size_t sd_search_urls_calls(void);
size_t sd_search_urls_count(void); /* entries of the latest list */
const char *sd_search_url(size_t index);
size_t sd_action_count(void);
const sd_action *sd_action_at(size_t index); /* NULL past the end */
const sd_action *sd_last_action(void);
/* Value of argument `name` of recorded action `index`, or NULL. */
const char *sd_action_arg(size_t index, const char *name);
/* The action name of recorded action `index`, or NULL past the end (for
 * tests in C that do not see sd_action). */
const char *sd_action_name(size_t index);

/* ---- playing the network ---- */
/* A device handle with the three standard AV services ("urn:upnp-org:
 * serviceId:AVTransport" ... with types "urn:schemas-upnp-org:service:
 * AVTransport:1" ...). */
void *sd_device_new(void);
/* A device handle with no services. */
void *sd_device_new_bare(void);
void sd_device_add_service(void *device, const char *service_id, const char *service_type);
/* Add an entry without service information, or information without id. */
void sd_device_add_empty_entry(void *device, int with_info);
/* The actions the device's descriptions list (NULL-terminated); NULL
 * forgets them, and UpnpapiCliDeviceOffersAction then says -1. */
void sd_device_set_actions(void *device, const char *const *names);
/* Announce through the found handler of the latest start. friendly_name is
 * given as the stack would: XML-escaped. */
void sd_announce(void *device, const char *udn, const char *friendly_name, const char *location,
                 void *passthrough);
void sd_announce_desc(void *device, const UpnpapiCliDeviceDesc *desc);
void sd_lose(void *device);
/* Deliver the completion of recorded action `index`. `results` is a
 * NULL-terminated list of name, value pairs (a NULL value is written as a
 * node with a NULL value by giving SD_NULL). The result list's values are
 * writable and are checked unchanged after the handler returns. */
#define SD_NULL ((const char *)-1)
void sd_complete(size_t index, int error, const char *const *results);
void sd_complete_last(int error, const char *const *results);
/* Complete every accepted action not completed yet, in order, with
 * `error` and no results, as a stopping stack does; returns how many. */
size_t sd_complete_outstanding(int error);
/* Deliver an event through the handler of the latest start. */
void sd_event(void *device, const char *service_id, const char *variable, const char *value);
/* Call the stop handler of stop number `index` (0-based). */
void sd_finish_stop(size_t index);
size_t sd_pending_stops(void);
/* 1 when stop number `index` was accepted and has not been finished yet
 * (finishing a refused or already finished stop counts as misuse). */
int sd_stop_pending(size_t index);

/* ---- media servers (upnpapi_servers.h) ---- */
/* A server handle, valid until sd_reset (not announced yet). */
void *sd_server_new(void);
/* Report the server through the watch's found handler, with copies of the
 * record's strings (valid for the call only); it is listed from then on.
 * Returns 1 when a watch took it, 0 when nothing watches. */
int sd_server_announce(void *server, const UpnpapiCliServerDesc *desc);
/* The same with a record of this UDN and name (given unescaped), location
 * "http://192.0.2.20:8200/rootDesc.xml", device type MediaServer:1, the
 * other fields NULL. */
int sd_server_announce_named(void *server, const char *udn, const char *friendly_name);
/* Lose the listed server through the lost handler; 1 when delivered. The
 * real stack loses every server at a stop, before the stop completes: a
 * test plays that with sd_server_lose before sd_finish_stop. */
int sd_server_lose(void *server);
/* A ContentDirectory event variable through the event handler; 1 when
 * delivered (the server must be listed and an event handler watch). */
int sd_server_event(void *server, const char *variable, const char *value);
/* Watch calls made, and whether a found handler is set now. */
size_t sd_watch_calls(void);
int sd_servers_watched(void);
/* 1 while the server is listed (announced, not lost, watch unchanged). */
int sd_server_listed(void *server);
/* Scripted ContentDirectory answers: an accepted, not yet completed
 * action on `server` named `action` whose arguments include every pair of
 * `match` (a NULL-terminated list of name, value; NULL matches any) is
 * completed by sd_server_answer() with `error` and `results` (as for
 * sd_complete). Later scripts are tried first. */
void sd_server_script(void *server, const char *action, const char *const *match, int error,
                      const char *const *results);
/* A Browse answer from a data file: the DIDL-Lite document of the file
 * (as it stands in Result once the envelope is read) is sent escaped once,
 * as the stack hands Result on; NumberReturned counts the item and
 * container elements in it; TotalMatches and UpdateID as given (NULL:
 * that count, and "1"). Matches ObjectID and BrowseFlag ("BrowseMetadata"
 * or "BrowseDirectChildren"), and StartingIndex unless it is NULL.
 * Returns 0, or -1 (and counts misuse) when the file cannot be read. */
int sd_server_script_browse(void *server, const char *object_id, const char *browse_flag,
                            const char *starting_index, const char *didl_path,
                            const char *total_matches, const char *update_id);
/* Completes every server action pending now that a script matches, in the
 * order submitted; returns how many. Actions submitted by the completions
 * wait for the next call. */
size_t sd_server_answer(void);

/* ---- checks ---- */
size_t sd_misuse_count(void);
const char *sd_last_misuse(void);

#ifdef __cplusplus
}
#endif

#endif /* STACK_DOUBLE_H */
