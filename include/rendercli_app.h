/**
 * @file rendercli_app.h
 * @brief The application interface of librendercli: one outcome per
 *        command, typed values, renderer handles, local files.
 *
 * A second interface over the one of rendercli.h, for applications. It
 * drives the same library and is built from its commands; it adds what an
 * application needs to use them safely: each command's own outcome, typed
 * values, events per renderer and a file server for local media.
 *
 * Conventions:
 *
 * (1) One interface at a time. rendercli_app_init() starts the library
 *     with a callback table of its own (rendercli_init() underneath), so an
 *     application uses either this interface or the callback table of
 *     rendercli.h, never both. While this interface runs, rendercli_init()
 *     is refused and the commands of rendercli.h must not be called.
 *     This header stands on its own: it includes rendercli_codes.h (the
 *     result codes, their names and texts, the version), which serves
 *     both interfaces, and no other name of rendercli.h.
 *
 * (2) Threading. As for the whole library: no thread, no lock. Call every
 *     function from the thread that runs the library's loop (see
 *     rendercli_loop.h); every callback runs there. Under GLib that is the
 *     thread that runs the GLib main context that was the thread default at
 *     rendercli_app_init(); with the built-in loop, the thread that calls
 *     rendercli_loop_dispatch() or rendercli_loop_run(); with a loop table
 *     of the application's (rendercli_set_loop()), the thread where that
 *     loop calls back. Callbacks may call any function of this header,
 *     rendercli_app_shutdown() included.
 *
 * (3) Opaque handles. A renderer is a rendercli_app_renderer pointer, made
 *     by the library when the renderer is found and released by it right
 *     after the lost callback for it returns, or by rendercli_app_shutdown().
 *     Between those points the pointer stays the same and valid; after them
 *     it must not be used. rendercli_app_find() looks one up by UDN.
 *
 * (4) One outcome per accepted command. A command returns 0 when it is
 *     accepted; its completion callback is then called exactly once with
 *     the command's own status, normally later from the main loop. When the
 *     action cannot even be handed to the stack, the callback runs before
 *     the command returns (still returning 0). A command that returns
 *     non-zero was not accepted and its callback is never called. The
 *     completion callback may be NULL: the command is then sent and its
 *     outcome dropped.
 *
 * (5) Codes. 0 (RENDERCLI_OK) is success. A positive status is the
 *     renderer's own UPnP error (401, 501, 701...). A negative code is the
 *     library's or the stack's, one of (all in rendercli_codes.h):
 *       RENDERCLI_E_NORENDERER (-50)  a NULL renderer handle, one being
 *                                     lost, or no link address to serve on
 *       RENDERCLI_E_REQUEST (-51)     as a completion status only: the
 *                                     request could not be registered (no
 *                                     memory)
 *       RENDERCLI_E_FAILED (-52)      not running, no memory, or the action
 *                                     could not be sent
 *       RENDERCLI_E_NOVALUE (-53)     the reply held no value
 *       RENDERCLI_E_TIMEOUT (-54)     no outcome within
 *                                     RENDERCLI_APP_TIMEOUT_SECONDS
 *       RENDERCLI_E_LOST (-55)        the renderer went away first
 *       RENDERCLI_E_STOPPED (-56)     the library was stopped first
 *       RENDERCLI_E_QUEUE_FULL (-57)  the renderer's queue is full
 *       RENDERCLI_E_INVALID (-58)     a bad argument
 *       RENDERCLI_E_RUNNING (-59)     the library already runs
 *       RENDERCLI_E_STACK (-60)       the UPnP stack did not start
 *       RENDERCLI_E_FILE (-61)        the file cannot be read
 *       RENDERCLI_APP_E_NOREPLY (-1001), RENDERCLI_APP_E_TRANSPORT (-1002),
 *       RENDERCLI_APP_E_CANCELLED (-1003)  the stack's own failures of an
 *                                     action: no reply in time, connection
 *                                     refused or reply unreadable, cancelled
 *     Each function below names the codes it returns; the completion
 *     statuses are 0, a UPnP error, -50..-56 and -1001..-1003. No function
 *     of this header returns -1. rendercli_strerror() gives each code a
 *     text and rendercli_err_name() its name.
 *
 * (6) Order. Commands to one renderer are queued and sent one at a time,
 *     in the order they were accepted; the next is sent once the previous
 *     one's outcome is known. Commands to different renderers run side by
 *     side. A queue holds at most RENDERCLI_APP_QUEUE_MAX commands, the one
 *     in flight included; a command beyond that is refused with
 *     RENDERCLI_E_QUEUE_FULL. A renderer lost, or rendercli_app_shutdown(),
 *     completes every queued command, in order, with RENDERCLI_E_LOST or
 *     RENDERCLI_E_STOPPED. A command that has no outcome
 *     RENDERCLI_APP_TIMEOUT_SECONDS after it was accepted (to within a
 *     second) completes then with RENDERCLI_E_TIMEOUT, whether it was sent
 *     or still waited in the queue (then it is never sent), so commands
 *     queued behind a renderer that stopped answering time out together,
 *     each counted from its own acceptance.
 *
 * (7) Strings and records. Every string or record passed in is copied
 *     before the call returns; the caller keeps ownership of its own.
 *     Strings and records passed to a callback belong to the library and
 *     are valid during that call only. Strings returned by the accessors
 *     live as long as the renderer handle. A NULL string is accepted
 *     wherever the text says "or NULL".
 *
 * (8) User pointers. The `user` pointer given with a command or a
 *     registration is handed back unchanged and never dereferenced.
 */
#ifndef RENDERCLI_APP_H
#define RENDERCLI_APP_H

#include <stdbool.h>
#include <stddef.h>

#include "rendercli_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Commands a renderer's queue holds at most, the one in flight included. */
#define RENDERCLI_APP_QUEUE_MAX 16
/** Seconds from a command's acceptance after which it completes with
 * RENDERCLI_E_TIMEOUT if it has no outcome by then, queued or sent
 * (convention 6). Longer than any outcome the stack gives for one action,
 * retries of SetAVTransportURI, Play and Stop included. */
#define RENDERCLI_APP_TIMEOUT_SECONDS 60

/** @name Media classes
 * Values of the media_class members below. */
/**@{*/
#define RENDERCLI_APP_CLASS_AUDIO 0 /**< audio; also any class not recognised */
#define RENDERCLI_APP_CLASS_IMAGE 1 /**< image */
#define RENDERCLI_APP_CLASS_VIDEO 2 /**< video */
/**@}*/

/** A renderer, from its found callback until its lost callback returns. */
typedef struct rendercli_app_renderer rendercli_app_renderer;

/** Transport states. UNKNOWN stands for a state text that is none of the
 * seven of AVTransport. */
typedef enum rendercli_app_transport_state {
    RENDERCLI_APP_STATE_UNKNOWN = 0,
    RENDERCLI_APP_STATE_STOPPED,
    RENDERCLI_APP_STATE_PLAYING,
    RENDERCLI_APP_STATE_TRANSITIONING,
    RENDERCLI_APP_STATE_PAUSED_PLAYBACK,
    RENDERCLI_APP_STATE_PAUSED_RECORDING,
    RENDERCLI_APP_STATE_RECORDING,
    RENDERCLI_APP_STATE_NO_MEDIA_PRESENT
} rendercli_app_transport_state;

/** The AVTransport name of a state ("PLAYING", ...; "UNKNOWN").
 * @param state a state.
 * @return a static text, never NULL. */
RENDERCLI_API const char *rendercli_app_state_name(rendercli_app_transport_state state);

/** What a renderer is playing, decoded from its DIDL-Lite metadata. Each
 * string is NULL when absent or empty (an element with no text, or only
 * blanks); a text's runs of blanks, tabs and line breaks (the indentation
 * of markup spread over lines) are given as one space, and it starts and
 * ends with none. */
typedef struct rendercli_app_media_info {
    int media_class;           /**< RENDERCLI_APP_CLASS_AUDIO, _IMAGE or _VIDEO */
    const char *title;         /**< dc:title */
    const char *artist;        /**< upnp:artist */
    const char *album;         /**< upnp:album */
    const char *album_art_uri; /**< upnp:albumArtURI */
    const char *genre;         /**< upnp:genre */
} rendercli_app_media_info;

/** Metadata sent with rendercli_app_set_uri(). Zero-initialise it and set
 * what is known: every string may be NULL (then left out of the DIDL-Lite
 * document, or given a default as the composer does). */
typedef struct rendercli_app_metadata {
    const char *title;         /**< dc:title */
    const char *artist;        /**< upnp:artist */
    const char *album;         /**< upnp:album */
    const char *album_art_uri; /**< upnp:albumArtURI */
    const char *genre;         /**< upnp:genre */
    const char *date;          /**< dc:date */
    int media_class;           /**< RENDERCLI_APP_CLASS_IMAGE, _VIDEO; anything else audio */
    const char
        *protocol_info;     /**< the res protocolInfo attribute, e.g. "http-get:*:audio/mpeg:*" */
    const char *size;       /**< the res size attribute, bytes as decimal text */
    const char *duration;   /**< the res duration attribute, "H:MM:SS" */
    const char *resolution; /**< the res resolution attribute, "WxH" */
    const char *item_id;    /**< the item id attribute */
    const char *parent_id;  /**< the item parentID attribute */
} rendercli_app_metadata;

/** What the library knows of a renderer, for the found callback. */
typedef struct rendercli_app_renderer_info {
    const char *udn;           /**< the renderer's UDN, never NULL */
    const char *name;          /**< friendly name, or NULL */
    const char *location;      /**< description URL, never NULL */
    const char *manufacturer;  /**< or NULL */
    const char *model_name;    /**< or NULL */
    const char *local_address; /**< our IPv4 address on the renderer's link, or NULL */
} rendercli_app_renderer_info;

/** @name Completion callbacks
 * Each gets the command's `user` pointer and its status (convention 5);
 * the value arguments are meaningful only when status is 0. */
/**@{*/
/** A command without a value. */
typedef void (*rendercli_app_done_fn)(void *user, int status);
/** GetVolume: the Master volume, 0..100 on most renderers. */
typedef void (*rendercli_app_volume_fn)(void *user, int status, int volume);
/** GetMute: true when muted. */
typedef void (*rendercli_app_mute_fn)(void *user, int status, bool muted);
/** GetTransportInfo. */
typedef void (*rendercli_app_state_fn)(void *user, int status, rendercli_app_transport_state state);
/** GetMediaInfo: the record, never NULL (all fields NULL when the
 * metadata yielded nothing). */
typedef void (*rendercli_app_media_fn)(void *user, int status,
                                       const rendercli_app_media_info *info);
/** GetPositionInfo: "RelTime" and "TrackDuration" texts, each NULL when
 * the reply lacks it. */
typedef void (*rendercli_app_position_fn)(void *user, int status, const char *position,
                                          const char *duration);
/**@}*/

/** Network-wide notifications, given to rendercli_app_init(). Either may be
 * NULL. */
typedef struct rendercli_app_callbacks {
    /** A renderer appeared. `info` is valid during the call; the handle
     * until lost returns. */
    void (*found)(void *user, rendercli_app_renderer *renderer,
                  const rendercli_app_renderer_info *info);
    /** A renderer went away: it said byebye, its announcement ran out,
     * or a command got no reply at all and its description did not
     * answer either (a few seconds after that command's failure). Its
     * queued commands have completed with RENDERCLI_E_LOST; the handle is
     * released when this returns. */
    void (*lost)(void *user, rendercli_app_renderer *renderer);
} rendercli_app_callbacks;

/** Events of one renderer, given to rendercli_app_watch(). Any member may
 * be NULL. The transport state arrives whatever else is registered. */
typedef struct rendercli_app_events {
    /** The transport state changed (events). */
    void (*transport_state)(void *user, rendercli_app_renderer *renderer,
                            rendercli_app_transport_state state);
    /** The track duration changed (events and the position poll). */
    void (*duration)(void *user, rendercli_app_renderer *renderer, const char *duration);
    /** The position ("RelTime"), every 3 seconds while playing. */
    void (*position)(void *user, rendercli_app_renderer *renderer, const char *position);
    /** The media metadata changed (events). */
    void (*media_info)(void *user, rendercli_app_renderer *renderer,
                       const rendercli_app_media_info *info);
    /** The Master volume changed (events). */
    void (*volume)(void *user, rendercli_app_renderer *renderer, int volume);
    /** The Master mute state changed (events). */
    void (*mute)(void *user, rendercli_app_renderer *renderer, bool muted);
    /** The accepted MIME types: audio, image and video lists, each
     * comma-separated or NULL. */
    void (*sink_protocol_info)(void *user, rendercli_app_renderer *renderer, const char *audio,
                               const char *image, const char *video);
    /** Any other evented variable, its value unescaped. */
    void (*event)(void *user, rendercli_app_renderer *renderer, const char *service_id,
                  const char *variable, const char *value);
    /** The track the renderer will play next changed (events): set with
     * rendercli_app_set_next_uri(), or taken up as the current track when
     * the renderer moved on (media_info then tells the new current one).
     * `info` is NULL when no next track is set; `uri` is the next URI, or
     * NULL when the event does not name one. */
    void (*next_track)(void *user, rendercli_app_renderer *renderer,
                       const rendercli_app_media_info *info, const char *uri);
} rendercli_app_events;

/** Play modes of rendercli_app_set_play_mode(), AVTransport's names. */
typedef enum rendercli_app_play_mode {
    RENDERCLI_APP_MODE_NORMAL = 0,
    RENDERCLI_APP_MODE_SHUFFLE,
    RENDERCLI_APP_MODE_REPEAT_ONE,
    RENDERCLI_APP_MODE_REPEAT_ALL,
    RENDERCLI_APP_MODE_RANDOM,
    RENDERCLI_APP_MODE_DIRECT_1,
    RENDERCLI_APP_MODE_INTRO
} rendercli_app_play_mode;

/** @name Lifecycle */
/**@{*/
/** The completion of rendercli_app_shutdown(): called once, from the main
 * loop, when the stack has stopped.
 * @param user the pointer given to rendercli_app_shutdown().
 * @param status the stack's stop status, 0 when it stopped cleanly. */
typedef void (*rendercli_app_stopped_fn)(void *user, int status);
/** The stack's own stop completion, for rendercli_app_deinit(): the
 * cookie it receives is always NULL and its return value is ignored. */
typedef int (*rendercli_app_stack_stop_fn)(void *cookie, int status);
/** Start the library for this interface.
 * @param callbacks found and lost, copied; NULL for neither.
 * @param user handed to found and lost.
 * @return 0; RENDERCLI_E_RUNNING when the library already runs (through
 *         either interface); RENDERCLI_E_STACK when the stack does not
 *         start (found may have been called meanwhile; those handles are
 *         released again). Every renderer is reported through
 *         found once the stack has announced it in this start, those the
 *         library kept from an earlier start included: after a stop and a
 *         new start a renderer is found again, with its full record, only
 *         when it answers again, so a found renderer takes commands at
 *         once. Until then rendercli_app_find() does not know it. */
RENDERCLI_API int rendercli_app_init(const rendercli_app_callbacks *callbacks, void *user);
/** Stop. Every queued command completes with RENDERCLI_E_STOPPED, in
 * order, before this returns; every renderer handle is released (no lost
 * callback); the file server closes; then the stack is asked to stop, and
 * `done` follows once it has, from the main loop (a new
 * rendercli_app_init() may come before that). Does nothing when this
 * interface is not running (the library may then be running through
 * rendercli.h, which is not this call's to stop).
 * @param done the stop's completion, or NULL. @param user for done.
 * @return 0, and done follows; RENDERCLI_E_FAILED when this interface is
 *         not running, and done is not called. */
RENDERCLI_API int rendercli_app_shutdown(rendercli_app_stopped_fn done, void *user);
/** Stop as rendercli_app_shutdown() does, with the stack's own kind of
 * completion (the older form of the call, kept for existing callers).
 * @param done called as rendercli_app_shutdown()'s completion is, with a
 *        NULL cookie and its return value ignored; or NULL. */
RENDERCLI_API void rendercli_app_deinit(rendercli_app_stack_stop_fn done);
/**@}*/

/** @name Renderers */
/**@{*/
/** Search for renderers again, now, beside the library's own searches: for
 * one that may have missed the last. A renderer already known is not
 * reported again.
 * @return 0; RENDERCLI_E_FAILED when this interface is not running or the
 *         stack refused the search. */
RENDERCLI_API int rendercli_app_search(void);
/** Look a renderer up.
 * @param udn the UDN, or NULL.
 * @return its handle, or NULL. */
RENDERCLI_API rendercli_app_renderer *rendercli_app_find(const char *udn);
/** Register the events of one renderer, replacing an earlier registration.
 * @param renderer the handle.
 * @param events copied; NULL stops the events.
 * @param user handed to every event callback.
 * @return 0, or RENDERCLI_E_NORENDERER for a NULL handle. */
RENDERCLI_API int rendercli_app_watch(rendercli_app_renderer *renderer,
                                      const rendercli_app_events *events, void *user);
/** The renderer's UDN.
 * @param renderer the handle.
 * @return the UDN; never NULL. */
RENDERCLI_API const char *rendercli_app_udn(const rendercli_app_renderer *renderer);
/** The renderer's friendly name.
 * @param renderer the handle.
 * @return the name, or NULL. */
RENDERCLI_API const char *rendercli_app_name(const rendercli_app_renderer *renderer);
/** The renderer's description URL.
 * @param renderer the handle.
 * @return the URL; never NULL. */
RENDERCLI_API const char *rendercli_app_location(const rendercli_app_renderer *renderer);
/** The name of our network interface on the renderer's link, e.g. "eth0".
 * @param renderer the handle.
 * @return the name, or NULL when the stack did not tell it. */
RENDERCLI_API const char *rendercli_app_interface_name(const rendercli_app_renderer *renderer);
/** The transport state text the renderer last reported, by event or in a
 * GetTransportInfo answer, exactly as it sent it: a state outside the seven
 * (UNKNOWN in the enumeration) keeps its own text here. At most 64 bytes; a
 * longer text is cut there.
 * @param renderer the handle.
 * @return the text, or NULL before the renderer reported any. Valid until
 *         the next callback for this renderer returns, at the latest until
 *         its lost callback returns. */
RENDERCLI_API const char *rendercli_app_state_text(const rendercli_app_renderer *renderer);
/** Whether the renderer's service descriptions list an action, e.g.
 * "SetNextAVTransportURI", "Next" or "SetPlayMode". Optional actions are
 * often missing; a command for one the renderer lacks completes with its
 * error (401 or 602) or with the stack's refusal.
 * @param renderer the handle. @param action the action's name.
 * @return true only when a description was read and lists the action. */
RENDERCLI_API bool rendercli_app_renderer_has_action(const rendercli_app_renderer *renderer,
                                                     const char *action);
/** The range of the renderer's Master volume, as its RenderingControl
 * description gives the Volume state variable's allowed range;
 * rendercli_app_set_volume() refuses a volume outside it.
 * @param renderer the handle.
 * @param minimum receives the lowest volume, or NULL.
 * @param maximum receives the highest volume, or NULL.
 * @return true when the description gives a range; false otherwise (NULL
 *         handle, no description read, or none given), with 0..65535
 *         stored. */
RENDERCLI_API bool rendercli_app_volume_range(const rendercli_app_renderer *renderer, int *minimum,
                                              int *maximum);
/**@}*/

/** @name Commands
 * Each returns 0 when accepted (its callback follows once, convention 4),
 * or RENDERCLI_E_NORENDERER (NULL handle, or one
 * being lost), RENDERCLI_E_INVALID (a bad argument, as each command says),
 * RENDERCLI_E_FAILED (not running, or no memory) or
 * RENDERCLI_E_QUEUE_FULL. */
/**@{*/
/** SetAVTransportURI, with DIDL-Lite composed from the metadata.
 * @param renderer the handle.
 * @param uri the media URI; not NULL (RENDERCLI_E_INVALID). It is sent as
 *        given: an empty URI asks the renderer to drop its media, which
 *        many renderers refuse with their own error (e.g. 716).
 * @param metadata the item's metadata, or NULL for none.
 * @param done its completion, or NULL. @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_set_uri(rendercli_app_renderer *renderer, const char *uri,
                                        const rendercli_app_metadata *metadata,
                                        rendercli_app_done_fn done, void *user);
/** SetNextAVTransportURI: the track to play when the current one ends,
 * with DIDL-Lite composed from the metadata exactly as for
 * rendercli_app_set_uri() ("NextURI", "NextURIMetaData"). Optional: see
 * rendercli_app_renderer_has_action().
 * @param renderer the handle.
 * @param uri the next media URI; not NULL (RENDERCLI_E_INVALID); sent as
 *        given, as for rendercli_app_set_uri().
 * @param metadata its metadata, or NULL for none.
 * @param done its completion, or NULL. @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_set_next_uri(rendercli_app_renderer *renderer, const char *uri,
                                             const rendercli_app_metadata *metadata,
                                             rendercli_app_done_fn done, void *user);
/** Next (optional action): move to the next track.
 * @param renderer the handle. @param done its completion, or NULL.
 * @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_next(rendercli_app_renderer *renderer, rendercli_app_done_fn done,
                                     void *user);
/** Previous (optional action): move to the previous track.
 * @param renderer the handle. @param done its completion, or NULL.
 * @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_previous(rendercli_app_renderer *renderer,
                                         rendercli_app_done_fn done, void *user);
/** SetPlayMode (optional action).
 * @param renderer the handle. @param mode one of rendercli_app_play_mode.
 * @param done its completion, or NULL. @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above);
 *         RENDERCLI_E_INVALID for a mode outside the enumeration. */
RENDERCLI_API int rendercli_app_set_play_mode(rendercli_app_renderer *renderer,
                                              rendercli_app_play_mode mode,
                                              rendercli_app_done_fn done, void *user);
/** Play. @param renderer the handle. @param done its completion, or NULL.
 * @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_play(rendercli_app_renderer *renderer, rendercli_app_done_fn done,
                                     void *user);
/** Pause. @param renderer the handle. @param done its completion, or NULL.
 * @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_pause(rendercli_app_renderer *renderer, rendercli_app_done_fn done,
                                      void *user);
/** Stop. @param renderer the handle. @param done its completion, or NULL.
 * @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_stop(rendercli_app_renderer *renderer, rendercli_app_done_fn done,
                                     void *user);
/** Seek to a position.
 * @param renderer the handle.
 * @param seconds the target from the start of the track; not negative
 *        (RENDERCLI_E_INVALID).
 * @param done its completion, or NULL. @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_seek(rendercli_app_renderer *renderer, long seconds,
                                     rendercli_app_done_fn done, void *user);
/** SetVolume.
 * @param renderer the handle.
 * @param volume the Master volume: within the range that the renderer's
 *        RenderingControl description gives its Volume (0..100 on most
 *        renderers), or 0..65535 (a ui2) when it gives none; outside it
 *        RENDERCLI_E_INVALID (see rendercli_app_volume_range()).
 * @param done its completion, or NULL. @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_set_volume(rendercli_app_renderer *renderer, int volume,
                                           rendercli_app_done_fn done, void *user);
/** SetMute.
 * @param renderer the handle. @param muted true mutes.
 * @param done its completion, or NULL. @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_set_mute(rendercli_app_renderer *renderer, bool muted,
                                         rendercli_app_done_fn done, void *user);
/** GetVolume. @param renderer the handle. @param done its completion, or
 * NULL. @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_get_volume(rendercli_app_renderer *renderer,
                                           rendercli_app_volume_fn done, void *user);
/** GetMute. @param renderer the handle. @param done its completion, or
 * NULL. @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_get_mute(rendercli_app_renderer *renderer,
                                         rendercli_app_mute_fn done, void *user);
/** GetTransportInfo. @param renderer the handle. @param done its
 * completion, or NULL. @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_get_transport_state(rendercli_app_renderer *renderer,
                                                    rendercli_app_state_fn done, void *user);
/** GetMediaInfo. @param renderer the handle. @param done its completion,
 * or NULL. @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_get_media_info(rendercli_app_renderer *renderer,
                                               rendercli_app_media_fn done, void *user);
/** GetPositionInfo, now (the 3-second poll goes on besides).
 * @param renderer the handle. @param done its completion, or NULL.
 * @param user for done.
 * @return 0 when accepted, otherwise the refusal (see above). */
RENDERCLI_API int rendercli_app_get_position(rendercli_app_renderer *renderer,
                                             rendercli_app_position_fn done, void *user);
/**@}*/

/** @name Any action
 * For the actions the commands above do not cover: any action of a
 * renderer's services, with the in-arguments given, its out-arguments
 * delivered by name. Queued, bounded and completed like every command
 * (conventions 4 to 6). */
/**@{*/
/** An argument of an action: its name and its value as plain text. */
typedef struct rendercli_app_argument {
    const char *name;  /**< the argument's name, as the service's description gives it */
    const char *value; /**< its value as plain text (escaping is the library's) */
} rendercli_app_argument;
/** A raw action's completion: the status (convention 5) and, when it is
 * 0, the out-arguments the reply carried, in the order of the service's
 * description, their values unescaped; `count` of them (0 and `out` NULL
 * for none). Everything is valid during the call only. */
typedef void (*rendercli_app_action_fn)(void *user, int status, const rendercli_app_argument *out,
                                        size_t count);
/** Most in-arguments a raw action takes. */
#define RENDERCLI_APP_ACTION_ARGS_MAX 32
/** Send an action of one of the renderer's services.
 * @param renderer the handle.
 * @param service "AVTransport", "RenderingControl", "ConnectionManager"
 *        (any service whose type carries that name), a full service type
 *        ("urn:schemas-upnp-org:service:AVTransport:1"; a later version
 *        of it serves as well), or NULL for whichever service lists the
 *        action.
 * @param action the action's name, e.g. "GetDeviceCapabilities"; not NULL
 *        nor empty. The service's description must list it: otherwise the
 *        command completes with RENDERCLI_E_FAILED.
 * @param args the in-arguments, in the order the action takes them (their
 *        names and values copied, each value sent as given; InstanceID is
 *        one of them where the action has it), or NULL when `count` is 0.
 * @param count their number, at most RENDERCLI_APP_ACTION_ARGS_MAX.
 * @param done its completion, or NULL. @param user for done.
 * @return 0 when accepted, otherwise the refusal of every command;
 *         RENDERCLI_E_INVALID also for a service the renderer does not
 *         have, a NULL or empty name, a NULL value, or too many arguments. */
RENDERCLI_API int rendercli_app_action(rendercli_app_renderer *renderer, const char *service,
                                       const char *action, const rendercli_app_argument *args,
                                       size_t count, rendercli_app_action_fn done, void *user);
/**@}*/

/** @name Exchange trace
 * A look at every action the commands send, for logs and a verbose mode. */
/**@{*/
/** One action and its outcome. */
typedef struct rendercli_app_exchange {
    const char *action; /**< the action's name, e.g. "SetAVTransportURI" */
    int status;         /**< the command's status (convention 5); for a SOAP
                             fault the renderer's UPnP error code */
    long milliseconds;  /**< from sending the action to its outcome */
} rendercli_app_exchange;
/** Called once per command that was sent, when its outcome is known, just
 * before the command's own completion; `exchange` is valid during the
 * call. A command completed before it was sent (its time up in the
 * queue, or a stop or a loss while it waited) is not traced. */
typedef void (*rendercli_app_trace_fn)(void *user, rendercli_app_renderer *renderer,
                                       const rendercli_app_exchange *exchange);
/** Set the trace, replacing an earlier one; it holds across
 * rendercli_app_deinit() and a new start.
 * @param trace the callback, or NULL for none. @param user handed to it. */
RENDERCLI_API void rendercli_app_set_trace(rendercli_app_trace_fn trace, void *user);
/**@}*/

/** @name Local files
 * An HTTP file server inside the library, started on first use, on the
 * library's loop. It serves GET and HEAD with single byte ranges, and
 * nothing but what was named here: a request path is only a key into the
 * table of served items, compared after percent-decoding. It answers 503
 * when too many connections are open, closes connections that stall, and
 * limits request heads. Available in librendercli.so.1 (the GUPnP build).
 * Served items stay reachable until rendercli_app_shutdown() or
 * rendercli_app_serve_stop(). */
/**@{*/
/** Serve a local file to one renderer.
 * @param renderer the handle; the URL uses the address that this renderer
 *        reached us on.
 * @param path the file's path, copied; opened anew for every request, and
 *        served only while it is the file that was there at this call (a
 *        file or symbolic link put in its place later is answered 404).
 *        The renderer's own address keeps connection slots of its own.
 * @param mime_type its Content-Type, e.g. "audio/mpeg"; NULL or "" serves
 *        it as "application/octet-stream".
 * @param url receives the URL, owned by the library, valid until
 *        rendercli_app_serve_stop() (or rendercli_app_shutdown()); set to
 *        NULL on failure (when url itself is not NULL).
 * @return 0; RENDERCLI_E_NORENDERER for a NULL handle or when the
 *         renderer's link address is not known; RENDERCLI_E_INVALID for a
 *         NULL url, a NULL or empty path (or name), or a URL that would be
 *         too long; RENDERCLI_E_FILE when the file cannot be opened or is
 *         not a regular file; RENDERCLI_E_FAILED when the server cannot
 *         start, or no memory. */
RENDERCLI_API int rendercli_app_serve_file(rendercli_app_renderer *renderer, const char *path,
                                           const char *mime_type, const char **url);
/** Serve a memory buffer to one renderer, as rendercli_app_serve_file().
 * @param renderer the handle.
 * @param data the bytes, copied (NULL only with size 0).
 * @param size their number.
 * @param name the last part of the URL path, e.g. "cover.jpg".
 * @param mime_type its Content-Type.
 * @param url receives the URL, as for rendercli_app_serve_file().
 * @return as rendercli_app_serve_file(). */
RENDERCLI_API int rendercli_app_serve_buffer(rendercli_app_renderer *renderer, const void *data,
                                             size_t size, const char *name, const char *mime_type,
                                             const char **url);
/** Serve a local file on one of our addresses, without a renderer handle:
 * for applications on the interface of rendercli.h (an exception to
 * convention 1), which learn the address from the adapter's found record
 * (upnpapi_gupnp_device_info::local_address).
 * @param local_address our IPv4 address, as text, on the renderer's link;
 *        NULL or "" gives RENDERCLI_E_NORENDERER, as a renderer without a
 *        link address does.
 * @param path the file's path, copied. @param mime_type its Content-Type.
 * @param url receives the URL, as for rendercli_app_serve_file().
 * @return as rendercli_app_serve_file(). */
RENDERCLI_API int rendercli_app_serve_file_on(const char *local_address, const char *path,
                                              const char *mime_type, const char **url);
/** Stop serving: close the servers and forget every item; URLs handed out
 * become invalid. rendercli_app_shutdown() does this; an application on the
 * interface of rendercli.h calls it itself. */
RENDERCLI_API void rendercli_app_serve_stop(void);
/**@}*/

#ifdef __cplusplus
}
#endif

#endif /* RENDERCLI_APP_H */
