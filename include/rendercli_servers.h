/**
 * @file rendercli_servers.h
 * @brief Media servers for the application interface: discovery, browse,
 *        search, and playing a server's items on a renderer.
 *
 * The media libraries of a home (a NAS, a router, a PC) are UPnP media
 * servers. This header finds them beside the renderers, reads their
 * ContentDirectory (Browse, Search, their capabilities and update events)
 * into plain records, and plays an item or a whole container on a renderer
 * of rendercli_app.h.
 *
 * It builds on rendercli_app.h and keeps its conventions: it runs while
 * rendercli_app_init() runs, every function is called from the thread of
 * the main loop and every callback runs there, strings and records passed
 * in are copied, those passed to a callback are valid during that call
 * only, and each accepted call (one that returns 0) has exactly one
 * outcome, normally later from the main loop, with the codes of
 * rendercli_codes.h. A call that returns non-zero was not accepted and
 * its callback is never called. A completion callback may be NULL.
 *
 * Completion statuses: 0; a positive UPnP error of the server or the
 * renderer (701 no such object, 709 bad sort criteria, 710 no such
 * container...); RENDERCLI_E_FAILED (-52) for an action the stack would
 * not take, or a result the library could not keep (no memory);
 * RENDERCLI_E_NOVALUE (-53) for a reply without a usable result (no
 * DIDL-Lite, or an object asked for that it does not hold);
 * RENDERCLI_E_TIMEOUT (-54) for no outcome within the time bounds below;
 * RENDERCLI_E_LOST (-55) for a server (or renderer) that went away first;
 * RENDERCLI_E_STOPPED (-56) for rendercli_app_shutdown() first; and the
 * stack's own failures RENDERCLI_APP_E_NOREPLY, _TRANSPORT, _CANCELLED.
 *
 * Every server may be broken or hostile. What the library reads from one
 * is bounded by the RENDERCLI_SERVER_* limits below, all in this one
 * place: a server that claims a billion matches, a container that never
 * ends, a huge or deeply nested document or one that never answers costs
 * no more than these bounds allow.
 */
#ifndef RENDERCLI_SERVERS_H
#define RENDERCLI_SERVERS_H

#include <stdbool.h>
#include <stddef.h>

#include "rendercli_app.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @name Bounds
 * What one server can cost, at most. */
/**@{*/
/** Objects asked for in one Browse or Search request, and read from one
 * reply: a larger (or 0) `count` asks for this many. */
#define RENDERCLI_SERVER_PAGE_MAX 200
/** Bytes of a reply's result document that are read; a longer document
 * fails the call with RENDERCLI_E_NOVALUE. */
#define RENDERCLI_SERVER_DIDL_MAX (1024 * 1024)
/** Markup nesting read in a result document; deeper markup is skipped. */
#define RENDERCLI_SERVER_DEPTH_MAX 16
/** Bytes of one text (a title, a URI...); a longer one is cut. */
#define RENDERCLI_SERVER_TEXT_MAX 4096
/** res elements read per item. */
#define RENDERCLI_SERVER_RES_MAX 32
/** Calls in flight on one server at once; one beyond it is refused with
 * RENDERCLI_E_QUEUE_FULL. */
#define RENDERCLI_SERVER_CALLS_MAX 16
/** Seconds one call waits for the server's reply before it completes with
 * RENDERCLI_E_TIMEOUT. */
#define RENDERCLI_SERVER_TIMEOUT_SECONDS 30
/** Items a container played as a queue holds at most; the walk stops
 * there. */
#define RENDERCLI_SERVER_QUEUE_MAX 1000
/** Bytes of the texts (ids, titles, URIs, DIDL-Lite) a queue keeps; the
 * walk stops there. */
#define RENDERCLI_SERVER_QUEUE_BYTES (4 * 1024 * 1024)
/** Browse requests one walk of a container makes at most (empty pages of
 * a server that never ends count too). */
#define RENDERCLI_SERVER_WALK_PAGES_MAX 20
/** Seconds a walk of a container may take in all. */
#define RENDERCLI_SERVER_WALK_SECONDS 60
/** Servers known at once; more are not reported. */
#define RENDERCLI_SERVERS_MAX 64
/**@}*/

/** A media server, from its found callback until its lost callback
 * returns (or rendercli_app_shutdown()). */
typedef struct rendercli_server rendercli_server;

/** What the library knows of a server, for the found callback and
 * rendercli_server_info_of(). */
typedef struct rendercli_server_info {
    const char *udn;          /**< the server's UDN, never NULL */
    const char *name;         /**< friendly name, unescaped UTF-8, or NULL */
    const char *manufacturer; /**< or NULL */
    const char *model_name;   /**< or NULL */
    const char *model_number; /**< or NULL */
    const char *icon_url;     /**< an absolute http URL on the server's host, or NULL */
    const char *location;     /**< description URL, never NULL */
} rendercli_server_info;

/** A change of the server's content, from its ContentDirectory events. */
typedef struct rendercli_server_update {
    /** SystemUpdateID, or -1 when this event does not carry it. */
    long long system_update_id;
    /** ContainerUpdateIDs as sent ("id,update,id,update..."), or NULL when
     * this event does not carry it. */
    const char *container_update_ids;
} rendercli_server_update;

/** Network-wide notifications of servers, given to
 * rendercli_servers_watch(). Any member may be NULL. */
typedef struct rendercli_server_callbacks {
    /** A server appeared. `info` is valid during the call; the handle
     * until lost returns. */
    void (*found)(void *user, rendercli_server *server, const rendercli_server_info *info);
    /** A server went away. Its calls in flight have completed with
     * RENDERCLI_E_LOST; the handle is released when this returns. */
    void (*lost)(void *user, rendercli_server *server);
    /** The server's content changed. */
    void (*update)(void *user, rendercli_server *server, const rendercli_server_update *update);
} rendercli_server_callbacks;

/** @name Servers */
/**@{*/
/** Watch for media servers, replacing an earlier registration. Servers
 * are found once this is called and the stack runs; the registration
 * holds until rendercli_app_shutdown(), which releases every server
 * handle without a lost callback.
 * @param callbacks copied; NULL stops watching (and releases the
 *        servers, without a lost callback).
 * @param user handed to every callback.
 * @return 0; RENDERCLI_E_FAILED when rendercli_app_init() does not run or
 *         the stack refused. */
RENDERCLI_API int rendercli_servers_watch(const rendercli_server_callbacks *callbacks, void *user);
/** Look a server up.
 * @param udn the UDN, or NULL.
 * @return its handle, or NULL. */
RENDERCLI_API rendercli_server *rendercli_server_find(const char *udn);
/** The servers known now, in order of discovery.
 * @param index from 0.
 * @return the handle, or NULL past the end. */
RENDERCLI_API rendercli_server *rendercli_server_at(size_t index);
/** What is known of a server; its strings live as long as the handle.
 * @param server the handle.
 * @return the record, or NULL for a NULL handle. */
RENDERCLI_API const rendercli_server_info *rendercli_server_info_of(const rendercli_server *server);
/**@}*/

/** @name Objects
 * Items and containers of a Browse or Search result, decoded leniently from
 * the server's DIDL-Lite. Each string is NULL when absent or empty; runs of
 * blanks in a text are given as one space. Names keep & < > " ' and every
 * non-ASCII character as the server sent them (entities decoded). */
/**@{*/
/** One resource of an item: a URI at which it is served, and how. */
typedef struct rendercli_res {
    const char *uri;            /**< the URI; never NULL */
    const char *protocol_info;  /**< "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", or NULL */
    long long size;             /**< bytes, or -1 */
    const char *duration;       /**< "H:MM:SS[.F]", or NULL */
    long long bitrate;          /**< bytes per second (as the server says), or -1 */
    long long sample_frequency; /**< Hz, or -1 */
    int nr_audio_channels;      /**< or -1 */
    const char *resolution;     /**< "WxH", or NULL */
} rendercli_res;

/** An item or a container. */
typedef struct rendercli_object {
    const char *id;            /**< the id attribute; never NULL */
    const char *parent_id;     /**< the parentID attribute, or NULL */
    const char *ref_id;        /**< an item's refID attribute, or NULL */
    bool is_container;         /**< a container (else an item) */
    bool restricted;           /**< restricted="1" or "true" */
    long child_count;          /**< a container's childCount, -1 when unknown */
    const char *title;         /**< dc:title */
    const char *creator;       /**< dc:creator */
    const char *artist;        /**< upnp:artist, a performer before other roles */
    const char *album;         /**< upnp:album */
    const char *genre;         /**< upnp:genre */
    int track_number;          /**< upnp:originalTrackNumber, -1 when absent */
    const char *date;          /**< dc:date */
    const char *album_art_uri; /**< upnp:albumArtURI */
    const char *upnp_class;    /**< upnp:class, e.g. "object.item.audioItem.musicTrack" */
    const rendercli_res *res;  /**< its resources in the server's order, or NULL */
    size_t res_count;          /**< their number */
    /** The object alone in a DIDL-Lite document of the server's own markup
     * (its root element and namespaces, the object's element as sent), as
     * SetAVTransportURI takes it; NULL when the reply did not hold the
     * object's whole element. */
    const char *didl;
} rendercli_object;

/** A page of objects: a Browse or Search result. */
typedef struct rendercli_server_page {
    const rendercli_object *objects; /**< in the server's order, or NULL */
    size_t count;                    /**< objects decoded */
    unsigned long number_returned;   /**< NumberReturned, as the server says */
    unsigned long total_matches;     /**< TotalMatches, as the server says (0: unknown) */
    unsigned long update_id;         /**< UpdateID */
    /** Objects past RENDERCLI_SERVER_PAGE_MAX, res past
     * RENDERCLI_SERVER_RES_MAX, texts past RENDERCLI_SERVER_TEXT_MAX or
     * markup past RENDERCLI_SERVER_DEPTH_MAX were left out. */
    bool cut;
} rendercli_server_page;
/**@}*/

/** @name Completion callbacks
 * Each gets the call's `user` pointer and its status; the other arguments
 * are meaningful only when status is 0 (a page is then never NULL). */
/**@{*/
/** Browse and Search. */
typedef void (*rendercli_server_page_fn)(void *user, int status, const rendercli_server_page *page);
/** GetSearchCapabilities and GetSortCapabilities: the comma-separated
 * list ("" for none; "*" for all). */
typedef void (*rendercli_server_text_fn)(void *user, int status, const char *text);
/**@}*/

/** @name Browse flags */
/**@{*/
#define RENDERCLI_BROWSE_CHILDREN 0 /**< BrowseDirectChildren */
#define RENDERCLI_BROWSE_METADATA 1 /**< BrowseMetadata: the object itself */
/**@}*/

/** @name ContentDirectory
 * Each returns 0 when accepted (its callback follows once), or
 * RENDERCLI_E_NORENDERER for a NULL server handle or one being lost,
 * RENDERCLI_E_INVALID for a bad argument, RENDERCLI_E_QUEUE_FULL beyond
 * RENDERCLI_SERVER_CALLS_MAX, or RENDERCLI_E_FAILED when not running or
 * out of memory. Calls on one server run side by side. */
/**@{*/
/** Browse.
 * @param server the handle.
 * @param object_id the object ("0" is the root); not NULL nor empty.
 * @param flags RENDERCLI_BROWSE_CHILDREN or RENDERCLI_BROWSE_METADATA.
 * @param filter the properties wanted ("*" for all), or NULL for "*".
 * @param start the index of the first child (StartingIndex).
 * @param count children wanted; 0 or more than RENDERCLI_SERVER_PAGE_MAX
 *        asks for RENDERCLI_SERVER_PAGE_MAX.
 * @param sort_criteria "+dc:title,-dc:date"..., or NULL for none.
 * @param done its completion, or NULL. @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_server_browse(rendercli_server *server, const char *object_id,
                                          int flags, const char *filter, unsigned long start,
                                          unsigned long count, const char *sort_criteria,
                                          rendercli_server_page_fn done, void *user);
/** Search.
 * @param server the handle.
 * @param container_id where to search ("0" for everywhere); not NULL nor
 *        empty.
 * @param criteria e.g. "upnp:class derivedfrom \"object.item.audioItem\"";
 *        not NULL ("*" matches everything).
 * @param filter as for rendercli_server_browse(), or NULL for "*".
 * @param start, count as for rendercli_server_browse().
 * @param sort_criteria as for rendercli_server_browse(), or NULL.
 * @param done its completion, or NULL. @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_server_search(rendercli_server *server, const char *container_id,
                                          const char *criteria, const char *filter,
                                          unsigned long start, unsigned long count,
                                          const char *sort_criteria, rendercli_server_page_fn done,
                                          void *user);
/** GetSearchCapabilities: the properties Search takes in its criteria.
 * @param server the handle. @param done its completion, or NULL.
 * @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_server_search_capabilities(rendercli_server *server,
                                                       rendercli_server_text_fn done, void *user);
/** GetSortCapabilities: the properties sort criteria may name.
 * @param server the handle. @param done its completion, or NULL.
 * @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_server_sort_capabilities(rendercli_server *server,
                                                     rendercli_server_text_fn done, void *user);
/**@}*/

/** @name Playing a server's objects */
/**@{*/
/** How the res played was chosen against the renderer's sink protocol
 * list (ConnectionManager's GetProtocolInfo). */
typedef enum rendercli_res_match {
    RENDERCLI_RES_PROFILE = 0, /**< the renderer accepts its DLNA profile */
    RENDERCLI_RES_TYPE,        /**< the renderer accepts its MIME type */
    RENDERCLI_RES_WILDCARD, /**< the renderer accepts any type of its kind ("audio" and any subtype) */
    RENDERCLI_RES_FALLBACK, /**< nothing matched: the first res served over HTTP */
} rendercli_res_match;

/** Where a play or a queue stands. */
typedef struct rendercli_server_play_report {
    const char *object_id;     /**< the item now sent to the renderer */
    const char *title;         /**< its title, or NULL */
    const char *uri;           /**< the res chosen */
    size_t res_index;          /**< its index among the item's res */
    rendercli_res_match match; /**< why it was chosen */
    const char *reason;        /**< the same in a few words, for the user */
    size_t position;           /**< the item's index in the queue (0 for one item) */
    size_t queue_length;       /**< items in the queue (1 for one item) */
    bool gapless;              /**< the next item is set with SetNextAVTransportURI */
    bool queue_cut;            /**< the walk stopped at a bound before the container's end */
} rendercli_server_play_report;

/** The completion of rendercli_server_play(): once, when the first item
 * plays (Play accepted) or the play failed. `report` is NULL unless
 * status is 0. */
typedef void (*rendercli_server_play_fn)(void *user, int status,
                                         const rendercli_server_play_report *report);
/** A queue's progress: called each time the renderer moves on to the
 * queue's next item (`report` tells which), and once with NULL when the
 * queue ends: played out, replaced by another play on that renderer,
 * stopped with rendercli_server_queue_stop(), or the renderer or library
 * stopped. */
typedef void (*rendercli_server_progress_fn)(void *user,
                                             const rendercli_server_play_report *report);

/** Play a server's object on a renderer. An item plays the res that the
 * renderer's sink protocol list accepts best (DLNA profile, then MIME
 * type, then a wildcard; else the first served over HTTP, said as the
 * fallback), with the server's own DIDL-Lite of the item as its metadata.
 * A container is walked in pages (bounded by RENDERCLI_SERVER_QUEUE_MAX,
 * _WALK_PAGES_MAX and _WALK_SECONDS; sub-containers are not entered) and
 * its playable items play as a queue: each next item is set ahead with
 * SetNextAVTransportURI where the renderer lists it (gapless), else sent
 * when the renderer stops at the end of a track. One queue runs per
 * renderer; a new play on the renderer ends the one before.
 * The renderer's commands go through its queue of rendercli_app.h.
 * @param renderer the renderer handle.
 * @param server the server handle.
 * @param object_id the item or container; not NULL nor empty.
 * @param flags 0 (none defined yet; other values RENDERCLI_E_INVALID).
 * @param done its completion, or NULL. @param user for done and progress.
 * @param progress a queue's progress, or NULL.
 * @return 0 when accepted; RENDERCLI_E_NORENDERER for a NULL or lost
 *         renderer or server; RENDERCLI_E_INVALID; RENDERCLI_E_FAILED when
 *         not running or out of memory. Completion statuses: as above, and
 *         RENDERCLI_E_NOVALUE for an object with nothing playable (an item
 *         without a res served over HTTP, a container without such items),
 *         or a reply that does not hold the object; RENDERCLI_APP_E_CANCELLED
 *         when another play on the renderer came first; the refusal a
 *         command of the play met on its way (RENDERCLI_E_QUEUE_FULL when
 *         the renderer's queue was full). A queue's progress
 *         follows the renderer's transport events, so an application that
 *         stops the renderer itself ends the queue first
 *         (rendercli_server_queue_stop()): a stop at the end of a track
 *         and one by hand look alike. */
RENDERCLI_API int rendercli_server_play(rendercli_app_renderer *renderer, rendercli_server *server,
                                        const char *object_id, int flags,
                                        rendercli_server_play_fn done,
                                        rendercli_server_progress_fn progress, void *user);
/** End the renderer's play: a queue's progress gets NULL, a play not
 * completed yet completes with RENDERCLI_APP_E_CANCELLED. The renderer
 * itself is not told to stop.
 * @param renderer the renderer handle.
 * @return 0; RENDERCLI_E_NORENDERER for a NULL handle; RENDERCLI_E_INVALID
 *         when no play runs on it. */
RENDERCLI_API int rendercli_server_queue_stop(rendercli_app_renderer *renderer);
/**@}*/

#ifdef __cplusplus
}
#endif

#endif /* RENDERCLI_SERVERS_H */
