/**
 * @file rendercli.h
 * @brief librendercli: a UPnP AV control point for media renderers.
 *
 * Rules for every function here. The library owns no thread and takes no
 * lock: call it only from the thread that runs the stack's main loop (the
 * GLib main context that was the thread default at rendercli_init), which is
 * also where every callback runs. Callbacks may call back into the library.
 * Every string the library keeps is its own copy, made on entry; strings
 * handed to a callback are valid during that call only. Functions return 0
 * on success and a negative code on failure (RENDERCLI_E_*, or -1 for a
 * plain refusal); outcomes of asynchronous work arrive only through the
 * callbacks. A NULL string argument is accepted everywhere and treated as
 * the function documents; callback members of the table may be NULL.
 * Release functions accept NULL.
 */
#ifndef RENDERCLI_H
#define RENDERCLI_H

#include <stdint.h>
#include "upnpapi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) && !defined(RENDERCLI_STATIC)
#define RENDERCLI_API __attribute__((visibility("default")))
#else
#define RENDERCLI_API
#endif

/** @name Result codes
 * Returned by the exported functions; 0 is success, -1 a plain refusal. */
/**@{*/
#define RENDERCLI_E_NORENDERER (-50) /**< no renderer record for the UDN or handle */
#define RENDERCLI_E_REQUEST (-51)    /**< request refused: NULL instance id, duplicate, or no memory */
#define RENDERCLI_E_FAILED (-52)     /**< not running, no response callback, or action not built/submitted */
#define RENDERCLI_E_NOVALUE (-53)    /**< GetVolume reply without "CurrentVolume" first */
/**@}*/

/** @name Operation codes
 * Passed to the response callback; the negated code reports a failure. */
/**@{*/
#define RENDERCLI_OP_SET_URL 1
#define RENDERCLI_OP_PLAY 2
#define RENDERCLI_OP_STOP 3
#define RENDERCLI_OP_PAUSE 4
#define RENDERCLI_OP_SET_VOLUME 5
#define RENDERCLI_OP_GET_VOLUME 6
#define RENDERCLI_OP_SEEK 7
#define RENDERCLI_OP_GET_MEDIA_INFO 8
#define RENDERCLI_OP_SET_MUTE 9
#define RENDERCLI_OP_GET_MUTE 10
#define RENDERCLI_OP_GET_TRANSPORT_STATE 11
/**@}*/

/** @name Media classes */
/**@{*/
#define RENDERCLI_CLASS_NONE (-1)
#define RENDERCLI_CLASS_AUDIO 0
#define RENDERCLI_CLASS_IMAGE 1
#define RENDERCLI_CLASS_VIDEO 2
/**@}*/

/** @name UPnP AV error codes a renderer may return */
/**@{*/
#define RENDERCLI_UPNP_TRANSITION_NOT_AVAILABLE 701
#define RENDERCLI_UPNP_ILLEGAL_MIME_TYPE 714
/**@}*/

/** The ten application callbacks, in this order. Any member may be NULL. */
typedef struct rendercli_callbacks {
    /** A renderer was recorded: UDN, the stack's pass-through value, the
     * display name (unescaped) or NULL, the description location. */
    void (*found)(const char *udn, void *passthrough, const char *name,
                  const char *location);
    /** A renderer record was removed. */
    void (*lost)(const char *udn);
    /** An event no rule consumed: UDN, service id, variable, unescaped value. */
    void (*event)(const char *udn, const char *service_id,
                  const char *variable, const char *value);
    /** Transport state, one of "PLAYING", "TRANSITIONING", "PAUSED_PLAYBACK",
     * "STOPPED", "NO_MEDIA_PRESENT", "RECORDING", "PAUSED_RECORDING". */
    void (*trans_state)(const char *udn, const char *state);
    /** Track duration text. */
    void (*trans_duration)(const char *udn, const char *duration);
    /** Playback position ("RelTime"), at most 19 characters. */
    void (*position)(const char *udn, const char *position);
    /** Media information: class (0 audio, 1 image, 2 video) and five
     * strings, each NULL when absent. */
    void (*media_info)(const char *udn, int media_class, const char *title,
                       const char *artist, const char *album,
                       const char *album_art_uri, const char *genre);
    /** "VOLUME" or "MUTE" and its value. */
    void (*render_value)(const char *udn, const char *what, int value);
    /** "SINK_PROTOCOL_INFO" and the audio, image and video MIME type lists,
     * each comma-separated or NULL. */
    void (*sink_protocol_info)(const char *udn, const char *what,
                               const char *audio, const char *image,
                               const char *video);
    /** Outcome of a command: operation code (negative on failure), error,
     * the request's owner, UDN and tag. */
    void (*response)(int operation, int error, void *owner, const char *udn,
                     int tag);
} rendercli_callbacks;

/** Timer handler: the timer service's own value, then the context. */
typedef void (*rendercli_timer_handler)(void *timer_value, void *context);

/** Per-renderer retry record of SetAVTransportURI, Play and Stop. */
typedef struct restart_state {
    void *handle;          /**< device handle to resubmit to; NULL when idle */
    void *timer;           /**< timer slot of the retry timer */
    uint32_t attempts;     /**< resubmissions in the current series */
    varstruct *args;       /**< owned argument list */
    char *action;          /**< owned action name; NULL when idle */
    int32_t last_error;    /**< error of the latest failed resubmission */
    int64_t started;       /**< time(NULL) at which the series began; 0 if none */
    UpnpapiCliActionDone done_cb; /**< the action's completion handler */
} restart_state;

/** One record per discovered renderer, listed in g_device_list. */
typedef struct renderer_device {
    struct renderer_device *next;
    char *udn;                 /**< owned UDN */
    void *posinfo_timer;       /**< timer slot of the position poll */
    int media_class;           /**< -1 unknown, 0 audio, 1 image, 2 video */
    int playing;               /**< 1 while the last state was "PLAYING" */
    char track_duration[20];   /**< last reported duration, <= 19 chars */
    char *location;            /**< owned description location */
    void *handle;              /**< the stack's device handle */
    restart_state restart;     /**< retry record */
} renderer_device;

/** @name Exported globals */
/**@{*/
RENDERCLI_API extern int rendercli_running;      /**< 1 while started */
RENDERCLI_API extern int dbg_msg_rendercli;      /**< debug channel handle, -1 until init */
RENDERCLI_API extern void (*pFktRendererFound)(const char *, void *, const char *, const char *);
RENDERCLI_API extern void (*pFktRendererLost)(const char *);
RENDERCLI_API extern void (*pFktRendererTransDurationEvent)(const char *, const char *);
RENDERCLI_API extern renderer_device *g_device_list; /**< renderers in order of discovery */
/**@}*/

/** @name Lifecycle */
/**@{*/
/** Start: 0 started; -1 for a NULL table, when already running, or when the
 * stack does not start. */
RENDERCLI_API int rendercli_init(const rendercli_callbacks *callbacks);
/** Stop. Pending requests are released without callbacks; done (or NULL)
 * receives the stack's stop completion later. Renderer records stay. */
RENDERCLI_API void rendercli_deinit(UpnpapiCliStopDone done);
/** Search again; the argument and result are the stack's. */
RENDERCLI_API int rendercli_trigger_server_search(const char *search_target);
/** Extra description URLs (NULL-terminated array); 0 while stopped. */
RENDERCLI_API int rendercli_set_additional_search_urls(const char *const *urls);
/**@}*/

/** @name Pending requests */
/**@{*/
/** Complete every pending InstanceID "0" request of the renderer; reports
 * each through response when notify is non-zero. -1 for a NULL UDN or no
 * response callback. */
RENDERCLI_API int rendercli_response(int operation, int error, const char *udn,
                                     const char *name, int notify);
/** Withdraw the first pending request of owner: 0, or -1 if none. */
RENDERCLI_API int rendercli_delete_request(void *owner);
/**@}*/

/** @name Commands
 * Each returns 0 once its request is registered (its outcome follows
 * through the callbacks), or RENDERCLI_E_FAILED, RENDERCLI_E_NORENDERER or
 * RENDERCLI_E_REQUEST when nothing was sent and no callback will come. */
/**@{*/
RENDERCLI_API int rendercli_set_url(void *owner, const char *udn,
                                    const char *instance_id, const char *uri,
                                    const char *item_id, const char *parent_id,
                                    const char *title, const char *artist,
                                    const char *album,
                                    const char *album_art_uri,
                                    const char *genre, const char *size,
                                    const char *duration,
                                    const char *protocol_info,
                                    const char *resolution, const char *date,
                                    int media_class, int tag);
RENDERCLI_API int rendercli_start_playing(void *owner, const char *udn,
                                          const char *instance_id, int tag);
RENDERCLI_API int rendercli_pause(void *owner, const char *udn,
                                  const char *instance_id, int tag);
RENDERCLI_API int rendercli_stop_playing(void *owner, const char *udn,
                                         const char *instance_id, int tag);
RENDERCLI_API int rendercli_set_volume(void *owner, const char *udn,
                                       const char *instance_id,
                                       const char *volume, int tag);
RENDERCLI_API int rendercli_seek(void *owner, const char *udn,
                                 const char *instance_id, const char *target,
                                 int tag);
RENDERCLI_API int rendercli_set_mute(void *owner, const char *udn,
                                     const char *instance_id, int mute,
                                     int tag);
RENDERCLI_API int rendercli_get_media_info(void *owner, const char *udn,
                                           const char *instance_id, int tag);
RENDERCLI_API int rendercli_get_volume(void *owner, const char *udn,
                                       const char *instance_id, int tag);
RENDERCLI_API int rendercli_get_mute(void *owner, const char *udn,
                                     const char *instance_id, int tag);
RENDERCLI_API int rendercli_get_transport_state(void *owner, const char *udn,
                                                const char *instance_id,
                                                int tag);
/**@}*/

/** @name Query reporters */
/**@{*/
RENDERCLI_API int rendercli_get_media_info_response(int error, const char *udn,
                                                    char *metadata);
RENDERCLI_API int rendercli_get_volume_response(int error, const char *udn,
                                                int volume);
RENDERCLI_API int rendercli_get_mute_response(int error, const char *udn,
                                              int mute);
RENDERCLI_API int rendercli_get_transport_state_response(int error,
                                                         const char *udn,
                                                         const char *state);
RENDERCLI_API int rendercli_get_position_response(int error, const char *udn,
                                                  const char *position);
/**@}*/

/** @name Renderer registry */
/**@{*/
RENDERCLI_API void renderer_device_found(void *device,
                                         const struct UpnpapiCliDeviceDesc *desc);
RENDERCLI_API void renderer_device_lost(void *device, void *reserved);
RENDERCLI_API renderer_device *renderer_device_find_by_udn(const char *udn);
RENDERCLI_API renderer_device *renderer_device_find_by_handle(void *device);
RENDERCLI_API const char *renderer_device_get_udn_by_handle(void *device);
RENDERCLI_API void renderer_set_posinfo_timer(renderer_device *record);
RENDERCLI_API void renderer_remove_posinfo_timer(renderer_device *record);
RENDERCLI_API int get_position_request(void *device, const char *udn);
/**@}*/

/** @name Actions
 * Send one action on a device handle: 0 when the stack accepted it,
 * RENDERCLI_E_FAILED otherwise. */
/**@{*/
RENDERCLI_API int play_request(void *device, const char *instance_id);
RENDERCLI_API int stop_request(void *device, const char *instance_id);
RENDERCLI_API int pause_request(void *device, const char *instance_id);
RENDERCLI_API int seek_request(void *device, const char *instance_id,
                               const char *target);
RENDERCLI_API int set_volume_request(void *device, const char *instance_id,
                                     const char *volume);
RENDERCLI_API int get_volume_request(void *device, const char *instance_id);
RENDERCLI_API int set_mute_request(void *device, const char *instance_id,
                                   int mute);
RENDERCLI_API int get_mute_request(void *device, const char *instance_id);
RENDERCLI_API int get_transport_state_request(void *device,
                                              const char *instance_id);
RENDERCLI_API int get_media_info_request(void *device,
                                         const char *instance_id);
RENDERCLI_API int set_url_request(void *device, const char *instance_id,
                                  const char *uri, const char *item_id,
                                  const char *parent_id, const char *title,
                                  const char *artist, const char *album,
                                  const char *album_art_uri, const char *genre,
                                  const char *size, const char *duration,
                                  const char *protocol_info,
                                  const char *resolution, const char *date,
                                  int media_class);
/**@}*/

/** @name Argument lists, timers and retry */
/**@{*/
RENDERCLI_API varstruct *rendercli_alloc_varstruct(varstruct **head,
                                                   const char *name,
                                                   const char *value);
RENDERCLI_API void rendercli_free_varstruct(varstruct *node);
RENDERCLI_API void rendercli_free_varlist(varstruct *head);
RENDERCLI_API void rendercli_free_restart_members(restart_state *state);
RENDERCLI_API int rendercli_setup_timeout(void **slot, int period_seconds,
                                          rendercli_timer_handler handler,
                                          void *context);
RENDERCLI_API int rendercli_remove_timeout(void **slot);
RENDERCLI_API int rendercli_prepare_restart(restart_state *state, void *device,
                                            const char *action,
                                            varstruct *args,
                                            UpnpapiCliActionDone done);
RENDERCLI_API int rendercli_restart_request(restart_state *state);
/**@}*/

#ifdef __cplusplus
}
#endif

#endif /* RENDERCLI_H */
