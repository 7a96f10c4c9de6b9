/*
 * Media servers on the UPnP stack: the part of the stack contract that
 * watches for MediaServer devices (any version) beside the renderers and
 * runs actions on their ContentDirectory service. The renderer side of
 * upnpapi_cli.h is untouched by it: the renderer handlers never hear of a
 * server, and a server handle is never a device handle (a device that is
 * both a renderer and a server has one of each).
 *
 * Servers pass the same announcement checks and bounds as renderers: the
 * description is read by the stack itself, bounded in size and time, and
 * a server is only reported once its description names a MediaServer with
 * the announced UDN whose ContentDirectory control and event URLs are
 * http:// on the host it was announced from.
 *
 * Threading and timing as in upnpapi_cli.h: every handler runs in the one
 * thread of the library's exported functions, from the stack's loop, never
 * from inside the call that caused it.
 */
#ifndef UPNPAPI_SERVERS_H
#define UPNPAPI_SERVERS_H

#include "upnpapi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the description says of a server; the record and its strings are
 * valid during the found call only. Texts are unescaped, UTF-8. */
typedef struct UpnpapiCliServerDesc {
    const char *udn;           /* "uuid:...", never NULL */
    const char *friendly_name; /* or NULL */
    const char *manufacturer;  /* or NULL */
    const char *model_name;    /* or NULL */
    const char *model_number;  /* or NULL */
    /* The best icon of the description (PNG before JPEG before others,
     * then the largest), as an absolute http:// URL on the server's own
     * host; NULL when it lists none that qualifies. */
    const char *icon_url;
    const char *location;    /* the description's URL */
    const char *device_type; /* e.g. "urn:schemas-upnp-org:device:MediaServer:1" */
} UpnpapiCliServerDesc;

/* A server was found: `server` is its handle from now on. A server found
 * again after it was lost may get another handle. */
typedef void (*UpnpapiCliServerFound)(void *cookie, void *server, const UpnpapiCliServerDesc *desc);
/* The server is gone (its byebye from the address that announced it, not
 * followed by an announcement of it within 1.5 s, the
 * end of its announcement's max-age, the loss of the network interface it
 * was heard on, no answer at all to an action and then none to a read of
 * its description, or the stack stopping). No handler names it after
 * this; actions on it still in flight complete as usual. */
typedef void (*UpnpapiCliServerLost)(void *cookie, void *server);
/* One variable of a ContentDirectory event (SystemUpdateID,
 * ContainerUpdateIDs, TransferIDs, ...), in the order of the event, its
 * value unescaped. */
typedef void (*UpnpapiCliServerEvent)(void *cookie, void *server, const char *variable,
                                      const char *value);

/* Watch for media servers on the running stack, or on the next one to
 * start when none runs. Every call drops the servers known so far without
 * a lost call (their handles are not to be used for new actions; actions
 * in flight still complete) and replaces the handlers and the cookie; a
 * running stack then searches at once, so the servers on the network are
 * found afresh, from the loop, under new handles. A NULL `found` stops
 * watching (and searching). Returns 0, or -1 when `found` is given
 * without `lost`. */
int UpnpapiCliWatchServers(UpnpapiCliServerFound found, UpnpapiCliServerLost lost,
                           UpnpapiCliServerEvent event, void *cookie);

/* An action on the server's ContentDirectory: "Browse", "Search",
 * "GetSearchCapabilities", "GetSortCapabilities" or "GetSystemUpdateID",
 * with the arguments in the order the action takes them (every value sent
 * as given, escaped once for the envelope). As UpnpapiCliActionAsync: 0
 * when accepted, then exactly one completion from the loop, within the
 * stack's action timeout, with `server` as its first argument; error 0
 * with the out-arguments of the reply (Result, NumberReturned,
 * TotalMatches, UpdateID; SearchCaps; SortCaps; Id), each escaped once
 * (the wire form of the reply: one unescape of Result gives the DIDL-Lite
 * document), a UPnP error code from a SOAP fault, or one of the stack's
 * own codes. -1 for a server that is not listed (lost, or never found),
 * another action name, or a NULL `done`. The handle stays valid until
 * the last completion on it has returned. */
int UpnpapiCliServerActionAsync(void *server, const char *action, const varstruct *args,
                                UpnpapiCliActionDone done, void *cookie);

#ifdef __cplusplus
}
#endif

#endif /* UPNPAPI_SERVERS_H */
