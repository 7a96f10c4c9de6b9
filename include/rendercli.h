/**
 * @file rendercli.h
 * @brief librendercli: a UPnP AV control point for media renderers.
 *
 * Rules for every function here. The library owns no thread and takes no
 * lock: call it only from the thread that runs the library's loop, which is
 * also where every callback runs (rendercli_loop.h): under GLib, the thread
 * of the GLib main context that was the thread default at rendercli_init;
 * with the built-in loop, the thread that calls rendercli_loop_dispatch()
 * or rendercli_loop_run(); with the application's loop table
 * (rendercli_set_loop()), the thread where that loop calls back. Callbacks may call back into the library.
 * Every string the library keeps is its own copy, made on entry; strings
 * handed to a callback are valid during that call only. Functions return 0
 * on success and a negative code on failure (RENDERCLI_E_*, or -1,
 * RENDERCLI_E_REFUSED, for a plain refusal; the codes, their texts and
 * names are in rendercli_codes.h); outcomes of asynchronous work arrive
 * only through the callbacks. A NULL string argument is accepted
 * everywhere and treated as the function documents; callback members of
 * the table may be NULL. Release functions accept NULL.
 *
 * Outcomes carry no identity of a request: an outcome for a renderer
 * completes every pending request of that renderer whose instance id is
 * "0", whatever command registered it (see rendercli_response()).
 *
 * What an application uses: the lifecycle, the pending requests, the
 * commands and the query reporters, and, to read only, the exported globals
 * and the renderer records. The groups "Renderer registry", "Actions" and
 * "Argument lists, timers and retry" are exported for the stack adapter and
 * the tests, which drive the library from the stack's side; an application
 * does not call them.
 *
 * The renderer records (g_device_list, renderer_device and what the lookups
 * return) are the library's: read them, never write or free them. A record
 * lives until its renderer is reported lost or is announced at another
 * location (which replaces the record); a stop keeps the records. So a
 * pointer from a lookup or from the list is good until control returns to
 * the main loop: look the renderer up again in the next callback rather
 * than keeping the pointer.
 */
#ifndef RENDERCLI_H
#define RENDERCLI_H

#include <stdint.h>
#include "rendercli_codes.h"
#include "rendercli_version.h"
#include "upnpapi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The code tables below keep one code a line, with its comment on that
 * line, even where the line is long. */
/* clang-format off */
/** @name Operation codes
 * Passed to the response callback; the negated code reports a failure. */
/**@{*/
#define RENDERCLI_OP_SET_URL 1              /**< rendercli_set_url(): SetAVTransportURI */
#define RENDERCLI_OP_PLAY 2                 /**< rendercli_start_playing(): Play */
#define RENDERCLI_OP_STOP 3                 /**< rendercli_stop_playing(): Stop */
#define RENDERCLI_OP_PAUSE 4                /**< rendercli_pause(): Pause */
#define RENDERCLI_OP_SET_VOLUME 5           /**< rendercli_set_volume(): SetVolume */
#define RENDERCLI_OP_GET_VOLUME 6           /**< rendercli_get_volume(): GetVolume */
#define RENDERCLI_OP_SEEK 7                 /**< rendercli_seek(): Seek */
#define RENDERCLI_OP_GET_MEDIA_INFO 8       /**< rendercli_get_media_info(): GetMediaInfo */
#define RENDERCLI_OP_SET_MUTE 9             /**< rendercli_set_mute(): SetMute */
#define RENDERCLI_OP_GET_MUTE 10            /**< rendercli_get_mute(): GetMute */
#define RENDERCLI_OP_GET_TRANSPORT_STATE 11 /**< rendercli_get_transport_state(): GetTransportInfo */
/**@}*/

/** @name Media classes
 * Values of renderer_device::media_class and of the media_class arguments. */
/**@{*/
#define RENDERCLI_CLASS_NONE (-1) /**< not known yet */
#define RENDERCLI_CLASS_AUDIO 0   /**< audio; also any unrecognised class */
#define RENDERCLI_CLASS_IMAGE 1   /**< image; an image's position is never polled */
#define RENDERCLI_CLASS_VIDEO 2   /**< video */
/**@}*/

/** @name UPnP AV error codes a renderer may return */
/**@{*/
#define RENDERCLI_UPNP_TRANSITION_NOT_AVAILABLE 701 /**< not retried by SetAVTransportURI, Play, Stop */
#define RENDERCLI_UPNP_ILLEGAL_MIME_TYPE 714        /**< not retried by SetAVTransportURI */
/**@}*/
/* clang-format on */

/** The ten application callbacks, in this order. Any member may be NULL:
 * the library then makes no call of that kind. A NULL response makes every
 * command fail with RENDERCLI_E_FAILED. Strings are valid during the call
 * only; udn is always the renderer's UDN. */
typedef struct rendercli_callbacks {
    /** A renderer was recorded: UDN, the stack's pass-through value (for
     * the GUPnP adapter an upnpapi_gupnp_device_info), the display name
     * (unescaped) or NULL, the description location. */
    void (*found)(const char *udn, void *passthrough, const char *name, const char *location);
    /** A renderer record was removed; its pending requests are gone. */
    void (*lost)(const char *udn);
    /** An event no rule consumed: UDN, service id, variable, unescaped value. */
    void (*event)(const char *udn, const char *service_id, const char *variable, const char *value);
    /** Transport state, one of "PLAYING", "TRANSITIONING", "PAUSED_PLAYBACK",
     * "STOPPED", "NO_MEDIA_PRESENT", "RECORDING", "PAUSED_RECORDING".
     * Evented states reach it only while trans_duration is registered too;
     * without it they arrive through event as the whole LastChange text. */
    void (*trans_state)(const char *udn, const char *state);
    /** Track duration text, when it differs from the one last reported. */
    void (*trans_duration)(const char *udn, const char *duration);
    /** Playback position ("RelTime"), at most 19 characters, every 3
     * seconds while the renderer plays. */
    void (*position)(const char *udn, const char *position);
    /** Media information: class (0 audio, 1 image, 2 video) and five
     * strings, each NULL when absent. */
    void (*media_info)(const char *udn, int media_class, const char *title, const char *artist,
                       const char *album, const char *album_art_uri, const char *genre);
    /** "VOLUME" or "MUTE" and its value. */
    void (*render_value)(const char *udn, const char *what, int value);
    /** "SINK_PROTOCOL_INFO" and the audio, image and video MIME type lists,
     * each comma-separated or NULL. */
    void (*sink_protocol_info)(const char *udn, const char *what, const char *audio,
                               const char *image, const char *video);
    /** Outcome of a command: operation code (RENDERCLI_OP_*, negated on
     * failure), error (0, the renderer's UPnP error code, or a RENDERCLI_E_*
     * or stack code), the request's owner, UDN and tag. */
    void (*response)(int operation, int error, void *owner, const char *udn, int tag);
} rendercli_callbacks;

/** Timer handler: the timer service's own value, then the context. */
typedef void (*rendercli_timer_handler)(void *timer_value, void *context);

/** Per-renderer retry record of SetAVTransportURI, Play and Stop. */
typedef struct restart_state {
    void *handle;                 /**< device handle to resubmit to; NULL when idle */
    void *timer;                  /**< timer slot of the retry timer */
    uint32_t attempts;            /**< resubmissions in the current series */
    varstruct *args;              /**< owned argument list */
    char *action;                 /**< owned action name; NULL when idle */
    int32_t last_error;           /**< error of the latest failed resubmission */
    int64_t started;              /**< time(NULL) at which the series began; 0 if none */
    UpnpapiCliActionDone done_cb; /**< the action's completion handler */
} restart_state;

/** One record per discovered renderer, listed in g_device_list; read-only
 * for an application, and good until control returns to the main loop. */
typedef struct renderer_device {
    struct renderer_device *next; /**< the following record, or NULL */
    char *udn;                    /**< owned UDN */
    void *posinfo_timer;          /**< timer slot of the position poll */
    int media_class;              /**< -1 unknown, 0 audio, 1 image, 2 video */
    int playing;                  /**< 1 while the last state was "PLAYING" */
    char track_duration[20];      /**< last reported duration, <= 19 chars */
    char *location;               /**< owned description location */
    void *handle;                 /**< the stack's device handle */
    restart_state restart;        /**< retry record */
} renderer_device;

/** @name Exported globals */
/**@{*/
RENDERCLI_API extern int rendercli_running; /**< 1 while started */
RENDERCLI_API extern int dbg_msg_rendercli; /**< debug channel handle, -1 until init */
/** The found callback of the running table, or NULL. */
RENDERCLI_API extern void (*pFktRendererFound)(const char *, void *, const char *, const char *);
/** The lost callback of the running table, or NULL. */
RENDERCLI_API extern void (*pFktRendererLost)(const char *);
/** The trans_duration callback of the running table, or NULL. */
RENDERCLI_API extern void (*pFktRendererTransDurationEvent)(const char *, const char *);
/** The renderers in order of discovery; read-only (see the file's notes). */
RENDERCLI_API extern renderer_device *g_device_list;
/**@}*/

/** @name Lifecycle */
/**@{*/
/** Start: store the callbacks, then start the stack searching for media
 * renderers on IPv4.
 * @param callbacks the table, copied; not read again after the call.
 * @return 0 started; -1 for a NULL table, when already running, or when
 *         the stack does not start (every callback is cleared again). */
RENDERCLI_API int rendercli_init(const rendercli_callbacks *callbacks);
/** Stop. Pending requests are released without callbacks, the stack is
 * asked to stop and the callbacks are cleared. Renderer records stay in
 * g_device_list, and a later rendercli_init() finds them there.
 * @param done receives the stack's stop completion later, from the loop;
 *        NULL for none. Replaces the one of an earlier stop. */
RENDERCLI_API void rendercli_deinit(UpnpapiCliStopDone done);
/** Search again for renderers.
 * @param search_target the search target, or NULL for the device type
 *        given at start; handed to the stack unchanged.
 * @return the stack's result: 0, or -1 when no stack runs. */
RENDERCLI_API int rendercli_trigger_server_search(const char *search_target);
/** Description URLs that the stack fetches directly, besides discovery.
 * @param urls NULL-terminated array of URLs; NULL clears the list.
 * @return 0 while stopped (nothing is done), otherwise the stack's
 *         result: 0, or -1. */
RENDERCLI_API int rendercli_set_additional_search_urls(const char *const *urls);
/**@}*/

/** @name Pending requests */
/**@{*/
/** Complete every pending InstanceID "0" request of a renderer, in order
 * of registration. Each is removed before its report, so the response
 * callback may call any function; a request that the callback registers
 * for the same renderer with InstanceID "0" is completed by this same call,
 * with the same outcome. Send follow-up commands from an idle source
 * instead of from inside response.
 * @param operation operation code (RENDERCLI_OP_*, negated for a failure).
 * @param error 0, or the failure's error value.
 * @param udn the renderer's UDN.
 * @param name the operation's name ("play", "set_url", ...).
 * @param notify non-zero: report each request through response; 0: remove
 *        them silently.
 * @return 0 (whether or not a request matched); -1 for a NULL UDN or no
 *         response callback, with nothing removed. */
RENDERCLI_API int rendercli_response(int operation, int error, const char *udn, const char *name,
                                     int notify);
/** Withdraw the first pending request of an owner, without a callback.
 * @param owner the owner given to the command.
 * @return 0, or -1 if the owner has no pending request. */
RENDERCLI_API int rendercli_delete_request(void *owner);
/**@}*/

/** @name Commands
 * Each registers a pending request, sends one action and returns at once.
 * Common parameters: owner, the application's pointer for the request
 * (compared by identity, never dereferenced); udn, the renderer's UDN;
 * instance_id, the AVTransport/RenderingControl InstanceID (normally "0");
 * tag, handed back with the outcome. One owner may not have two requests
 * for the same renderer and InstanceID at once.
 *
 * Each returns 0 once its request is registered: its outcome follows
 * through the callbacks, or, when the action could not be sent, has
 * already been reported through response with the negated operation code
 * and RENDERCLI_E_FAILED. RENDERCLI_E_FAILED (stopped, or no response
 * callback), RENDERCLI_E_NORENDERER (unknown or NULL UDN) or
 * RENDERCLI_E_REQUEST (NULL instance id, duplicate, no memory) mean that
 * nothing was sent and no callback will come. */
/**@{*/
/** Set the renderer's media: SetAVTransportURI with the URI and a DIDL-Lite
 * document composed from the metadata (retried after failures other than
 * UPnP errors 701 and 714). Every text parameter may be NULL; an optional
 * element or attribute is written exactly when its text is given.
 * Outcome: response with RENDERCLI_OP_SET_URL, or its negation.
 * @param uri the media URI (NULL is taken as "").
 * @param item_id the item's id ("0" when NULL).
 * @param parent_id the item's parent id ("0" when NULL).
 * @param title dc:title.
 * @param artist upnp:artist.
 * @param album upnp:album.
 * @param album_art_uri upnp:albumArtURI.
 * @param genre upnp:genre.
 * @param size the res size attribute, in bytes.
 * @param duration the res duration attribute ("H:MM:SS"); left out unless
 *        it holds a non-zero digit.
 * @param protocol_info the res protocolInfo attribute, e.g.
 *        "http-get:*:audio/mpeg:*".
 * @param resolution the res resolution attribute ("WxH").
 * @param date dc:date.
 * @param media_class RENDERCLI_CLASS_IMAGE or RENDERCLI_CLASS_VIDEO; any
 *        other value gives the audio class.
 * @return 0, or RENDERCLI_E_FAILED, RENDERCLI_E_NORENDERER,
 *         RENDERCLI_E_REQUEST. */
RENDERCLI_API int rendercli_set_url(void *owner, const char *udn, const char *instance_id,
                                    const char *uri, const char *item_id, const char *parent_id,
                                    const char *title, const char *artist, const char *album,
                                    const char *album_art_uri, const char *genre, const char *size,
                                    const char *duration, const char *protocol_info,
                                    const char *resolution, const char *date, int media_class,
                                    int tag);
/** Play at normal speed (retried after failures other than UPnP error 701).
 * Outcome: response with RENDERCLI_OP_PLAY, or its negation.
 * @return 0, or RENDERCLI_E_FAILED, RENDERCLI_E_NORENDERER,
 *         RENDERCLI_E_REQUEST. */
RENDERCLI_API int rendercli_start_playing(void *owner, const char *udn, const char *instance_id,
                                          int tag);
/** Pause. Outcome: response with RENDERCLI_OP_PAUSE, or its negation.
 * @return 0, or RENDERCLI_E_FAILED, RENDERCLI_E_NORENDERER,
 *         RENDERCLI_E_REQUEST. */
RENDERCLI_API int rendercli_pause(void *owner, const char *udn, const char *instance_id, int tag);
/** Stop (retried after failures other than UPnP error 701).
 * Outcome: response with RENDERCLI_OP_STOP, or its negation.
 * @return 0, or RENDERCLI_E_FAILED, RENDERCLI_E_NORENDERER,
 *         RENDERCLI_E_REQUEST. */
RENDERCLI_API int rendercli_stop_playing(void *owner, const char *udn, const char *instance_id,
                                         int tag);
/** Set the Master volume. Outcome: response with RENDERCLI_OP_SET_VOLUME,
 * or its negation.
 * @param volume the desired volume as decimal text, e.g. "30".
 * @return 0, or RENDERCLI_E_FAILED, RENDERCLI_E_NORENDERER,
 *         RENDERCLI_E_REQUEST. */
RENDERCLI_API int rendercli_set_volume(void *owner, const char *udn, const char *instance_id,
                                       const char *volume, int tag);
/** Seek to a position in the track (unit "REL_TIME"). Outcome: response
 * with RENDERCLI_OP_SEEK, or its negation.
 * @param target the position, "H:MM:SS".
 * @return 0, or RENDERCLI_E_FAILED, RENDERCLI_E_NORENDERER,
 *         RENDERCLI_E_REQUEST. */
RENDERCLI_API int rendercli_seek(void *owner, const char *udn, const char *instance_id,
                                 const char *target, int tag);
/** Mute or unmute the Master channel. Outcome: response with
 * RENDERCLI_OP_SET_MUTE, or its negation.
 * @param mute non-zero mutes, 0 unmutes.
 * @return 0, or RENDERCLI_E_FAILED, RENDERCLI_E_NORENDERER,
 *         RENDERCLI_E_REQUEST. */
RENDERCLI_API int rendercli_set_mute(void *owner, const char *udn, const char *instance_id,
                                     int mute, int tag);
/** Read the current media's metadata (GetMediaInfo). Outcome: media_info
 * with the decoded fields (the requests completing silently), response
 * with RENDERCLI_OP_GET_MEDIA_INFO when the metadata yields no field, or
 * response with its negation.
 * @return 0, or RENDERCLI_E_FAILED, RENDERCLI_E_NORENDERER,
 *         RENDERCLI_E_REQUEST. */
RENDERCLI_API int rendercli_get_media_info(void *owner, const char *udn, const char *instance_id,
                                           int tag);
/** Read the Master volume. Outcome: render_value with "VOLUME" (the
 * requests completing silently), or response with the negation of
 * RENDERCLI_OP_GET_VOLUME (RENDERCLI_E_NOVALUE for a reply without it).
 * @return 0, or RENDERCLI_E_FAILED, RENDERCLI_E_NORENDERER,
 *         RENDERCLI_E_REQUEST. */
RENDERCLI_API int rendercli_get_volume(void *owner, const char *udn, const char *instance_id,
                                       int tag);
/** Read the Master mute state. Outcome: render_value with "MUTE" (the
 * requests completing silently), or response with the negation of
 * RENDERCLI_OP_GET_MUTE.
 * @return 0, or RENDERCLI_E_FAILED, RENDERCLI_E_NORENDERER,
 *         RENDERCLI_E_REQUEST. */
RENDERCLI_API int rendercli_get_mute(void *owner, const char *udn, const char *instance_id,
                                     int tag);
/** Read the transport state (GetTransportInfo). Outcome: trans_state (the
 * requests completing silently; nothing at all for a state that is none of
 * the seven), or response with the negation of
 * RENDERCLI_OP_GET_TRANSPORT_STATE.
 * @return 0, or RENDERCLI_E_FAILED, RENDERCLI_E_NORENDERER,
 *         RENDERCLI_E_REQUEST. */
RENDERCLI_API int rendercli_get_transport_state(void *owner, const char *udn,
                                                const char *instance_id, int tag);
/**@}*/

/** @name Query reporters
 * Called by the library with the outcome of a query; an application may
 * call them too. On success the renderer's pending InstanceID "0" requests
 * are completed silently and the value goes to its data callback (also
 * when no request was pending); on failure each request is reported
 * through response with the negated operation code and the error. */
/**@{*/
/** Report a GetMediaInfo outcome.
 * @param error 0 or a positive error: success; negative: failure.
 * @param udn the renderer's UDN.
 * @param metadata the "CurrentURIMetaData" text (DIDL-Lite, markup
 *        entity-escaped), or NULL for a failure. Writable: it is written
 *        into for a moment and restored. Not kept.
 * @return on failure rendercli_response()'s result, otherwise error. */
RENDERCLI_API int rendercli_get_media_info_response(int error, const char *udn, char *metadata);
/** Report a GetVolume outcome.
 * @param error 0 for success, otherwise the failure's error.
 * @param udn the renderer's UDN.
 * @param volume the volume, for render_value with "VOLUME".
 * @return rendercli_response()'s result. */
RENDERCLI_API int rendercli_get_volume_response(int error, const char *udn, int volume);
/** Report a GetMute outcome.
 * @param error 0 for success, otherwise the failure's error.
 * @param udn the renderer's UDN.
 * @param mute the mute state for render_value with "MUTE"; -1 for no
 *        value, which is reported as a failure.
 * @return rendercli_response()'s result. */
RENDERCLI_API int rendercli_get_mute_response(int error, const char *udn, int mute);
/** Report a GetTransportInfo outcome: the state is applied to the
 * renderer record (playing flag, position poll) and reaches trans_state
 * when it is one of the seven states.
 * @param error 0 for success, otherwise the failure's error.
 * @param udn the renderer's UDN.
 * @param state the transport state text, or NULL for a failure.
 * @return rendercli_response()'s result. */
RENDERCLI_API int rendercli_get_transport_state_response(int error, const char *udn,
                                                         const char *state);
/** Report a playback position through the position callback; involves no
 * pending request.
 * @param error 0 for success; anything else reports nothing.
 * @param udn the renderer's UDN.
 * @param position the "RelTime" text.
 * @return 0 reported; -1 for an error or no position callback. */
RENDERCLI_API int rendercli_get_position_response(int error, const char *udn, const char *position);
/**@}*/

/** @name Renderer registry
 * The stack's found and lost handlers and the record lookups: for the
 * stack adapter and the tests, not for applications (the lookups' records
 * are read-only, see the file's notes). */
/**@{*/
/** The stack's found handler: record a renderer and report it through
 * found while running (while stopped it is recorded silently). A repeat
 * with the same location is ignored; another location replaces the record
 * (reported lost, then found).
 * @param device the stack's device handle.
 * @param desc the stack's description record, read during the call only;
 *        ignored when NULL or not accepted. */
RENDERCLI_API void renderer_device_found(void *device, const struct UpnpapiCliDeviceDesc *desc);
/** The stack's lost handler: cancel the renderer's timers, drop its
 * pending requests, report it through lost and release its record
 * (ignored while stopped).
 * @param device the stack's device handle.
 * @param reserved ignored. */
RENDERCLI_API void renderer_device_lost(void *device, void *reserved);
/** Look a renderer up by UDN.
 * @param udn the UDN, or NULL.
 * @return the first record with that UDN, or NULL. */
RENDERCLI_API renderer_device *renderer_device_find_by_udn(const char *udn);
/** Look a renderer up by the stack's device handle.
 * @param device the device handle.
 * @return the first record with that handle, or NULL. */
RENDERCLI_API renderer_device *renderer_device_find_by_handle(void *device);
/** The UDN of a device handle.
 * @param device the device handle.
 * @return the record's own UDN (valid while the record is listed), or
 *         NULL. */
RENDERCLI_API const char *renderer_device_get_udn_by_handle(void *device);
/** Arm the renderer's 3-second position poll, unless one is armed or the
 * media class is image.
 * @param record the renderer record, or NULL (ignored). */
RENDERCLI_API void renderer_set_posinfo_timer(renderer_device *record);
/** Cancel the renderer's position poll; an idle poll is left alone.
 * @param record the renderer record, or NULL (ignored). */
RENDERCLI_API void renderer_remove_posinfo_timer(renderer_device *record);
/** Send GetPositionInfo; the reply's "RelTime" reaches position and a
 * changed "TrackDuration" reaches trans_duration.
 * @param device the device handle.
 * @param udn the renderer's UDN, valid until the completion arrives.
 * @return 0 submitted, RENDERCLI_E_FAILED not. */
RENDERCLI_API int get_position_request(void *device, const char *udn);
/**@}*/

/** @name Actions
 * For the stack adapter and the tests, not for applications (which send
 * the commands above). Send one action on a device handle: 0 when the
 * stack accepted it, RENDERCLI_E_FAILED otherwise. Its completion reports the operation for
 * the renderer as the matching command describes (rendercli_response() or
 * a query reporter). Common parameters: device, the stack's device handle;
 * instance_id, the InstanceID. */
/**@{*/
/** Send Play at speed "1", with retry.
 * @return 0 or RENDERCLI_E_FAILED. */
RENDERCLI_API int play_request(void *device, const char *instance_id);
/** Send Stop, with retry.
 * @return 0 or RENDERCLI_E_FAILED. */
RENDERCLI_API int stop_request(void *device, const char *instance_id);
/** Send Pause.
 * @return 0 or RENDERCLI_E_FAILED. */
RENDERCLI_API int pause_request(void *device, const char *instance_id);
/** Send Seek with the unit "REL_TIME".
 * @param target the position, "H:MM:SS".
 * @return 0 or RENDERCLI_E_FAILED. */
RENDERCLI_API int seek_request(void *device, const char *instance_id, const char *target);
/** Send SetVolume for the Master channel.
 * @param volume the desired volume as decimal text.
 * @return 0 or RENDERCLI_E_FAILED. */
RENDERCLI_API int set_volume_request(void *device, const char *instance_id, const char *volume);
/** Send GetVolume for the Master channel.
 * @return 0 or RENDERCLI_E_FAILED. */
RENDERCLI_API int get_volume_request(void *device, const char *instance_id);
/** Send SetMute for the Master channel.
 * @param mute non-zero sends "1", 0 sends "0".
 * @return 0 or RENDERCLI_E_FAILED. */
RENDERCLI_API int set_mute_request(void *device, const char *instance_id, int mute);
/** Send GetMute for the Master channel.
 * @return 0 or RENDERCLI_E_FAILED. */
RENDERCLI_API int get_mute_request(void *device, const char *instance_id);
/** Send GetTransportInfo.
 * @return 0 or RENDERCLI_E_FAILED. */
RENDERCLI_API int get_transport_state_request(void *device, const char *instance_id);
/** Send GetMediaInfo.
 * @return 0 or RENDERCLI_E_FAILED. */
RENDERCLI_API int get_media_info_request(void *device, const char *instance_id);
/** Send SetAVTransportURI with a composed DIDL-Lite document, with retry;
 * the parameters after instance_id are those of rendercli_set_url().
 * @param uri the media URI.
 * @param item_id the item's id.
 * @param parent_id the item's parent id.
 * @param title dc:title.
 * @param artist upnp:artist.
 * @param album upnp:album.
 * @param album_art_uri upnp:albumArtURI.
 * @param genre upnp:genre.
 * @param size the res size attribute.
 * @param duration the res duration attribute.
 * @param protocol_info the res protocolInfo attribute.
 * @param resolution the res resolution attribute.
 * @param date dc:date.
 * @param media_class the class (RENDERCLI_CLASS_*).
 * @return 0 or RENDERCLI_E_FAILED. */
RENDERCLI_API int set_url_request(void *device, const char *instance_id, const char *uri,
                                  const char *item_id, const char *parent_id, const char *title,
                                  const char *artist, const char *album, const char *album_art_uri,
                                  const char *genre, const char *size, const char *duration,
                                  const char *protocol_info, const char *resolution,
                                  const char *date, int media_class);
/**@}*/

/** @name Argument lists, timers and retry
 * The library's own plumbing, exported for the stack adapter and the
 * tests; not for applications. */
/**@{*/
/** Append a node to a name/value list.
 * @param head address of the list's head pointer (a NULL head is the empty
 *        list, and receives the first node).
 * @param name the name, copied; NULL or "" appends a node with neither
 *        name nor value.
 * @param value the value, copied; NULL or "" stores "".
 * @return the appended node, or NULL (NULL head address, no memory). */
RENDERCLI_API varstruct *rendercli_alloc_varstruct(varstruct **head, const char *name,
                                                   const char *value);
/** Release one node and its strings; the node is not unlinked.
 * @param node the node, or NULL. */
RENDERCLI_API void rendercli_free_varstruct(varstruct *node);
/** Release a whole list; the holder clears its head pointer.
 * @param head the list's head, or NULL. */
RENDERCLI_API void rendercli_free_varlist(varstruct *head);
/** Return a retry record to idle: release its list and action name and
 * cancel its timer, without calling its completion handler.
 * @param state the record. */
RENDERCLI_API void rendercli_free_restart_members(restart_state *state);
/** Arm a one-shot timer in a slot.
 * @param slot the timer slot; holds the timer until it fires or is
 *        cancelled, and reads empty when the handler runs.
 * @param period_seconds the delay, in whole seconds.
 * @param handler called once with the timer service's value and context.
 * @param context handed to the handler.
 * @return the timer service's result. */
RENDERCLI_API int rendercli_setup_timeout(void **slot, int period_seconds,
                                          rendercli_timer_handler handler, void *context);
/** Cancel the timer of a slot and clear it; an empty slot is harmless.
 * @param slot the timer slot.
 * @return the timer service's result. */
RENDERCLI_API int rendercli_remove_timeout(void **slot);
/** Hand a retryable action to a renderer's retry record, abandoning any
 * series still running for an earlier one.
 * @param state the renderer's retry record.
 * @param device the device handle to resubmit to.
 * @param action the action name, copied.
 * @param args the argument list; owned by the record on success.
 * @param done the action's completion handler, which later receives the
 *        final outcome of a retry series with a NULL cookie.
 * @return 0, or -1 (NULL device or action, no memory; the list stays with
 *         the caller). */
RENDERCLI_API int rendercli_prepare_restart(restart_state *state, void *device, const char *action,
                                            varstruct *args, UpnpapiCliActionDone done);
/** Begin a retry series: resubmit the held action every 2 seconds until an
 * attempt succeeds, 21 seconds have passed or the attempts are used up,
 * then hand the final outcome to its completion handler.
 * @param state the renderer's retry record.
 * @return 0 the series has begun; -1 not (no action held, no memory). */
RENDERCLI_API int rendercli_restart_request(restart_state *state);
/**@}*/

#ifdef __cplusplus
}
#endif

#endif /* RENDERCLI_H */
