/*
 * Internal interface of the application layer (rendercli_app.h): the
 * renderer handles with their command queues, and the functions its files
 * share. The layer sits on the core's public interface; it reads the
 * core's pending-request list (rendercli_private.h) only to tell whether
 * the request behind its command in flight is still waiting.
 *
 * Every block comes from the tracked allocator under the module name
 * "rendercli_app", so the leak checks of the tests cover the layer too.
 */
#ifndef RENDERCLI_APP_PRIVATE_H
#define RENDERCLI_APP_PRIVATE_H

#define RC_MODULE "rendercli_app"
#include "rendercli_private.h"
#include "rendercli_app.h"
#include "rendercli_servers/servers_hooks.h"
#include "rendercli_state_text/state_text.h"

/* The commands, in the order of the public functions. */
enum class app_op : unsigned char {
    set_uri,
    play,
    pause,
    stop,
    seek,
    set_volume,
    set_mute,
    get_volume,
    get_mute,
    get_state,
    get_media,
    get_position,
    set_next_uri,
    next,
    previous,
    set_play_mode,
    raw_action,
};

/* Metadata strings of SetAVTransportURI, owned copies. */
enum app_meta_field {
    meta_title,
    meta_artist,
    meta_album,
    meta_art,
    meta_genre,
    meta_date,
    meta_protocol_info,
    meta_size,
    meta_duration,
    meta_resolution,
    meta_item_id,
    meta_parent_id,
    meta_field_count
};

/* One accepted command, queued or in flight. `serial` is the owner under
 * which its core request is registered, so an outcome is only ever paired
 * with the command it belongs to. */
struct app_command {
    app_command *next;
    app_op op;
    uint64_t serial;
    unsigned deadline; /* the renderer's tick count at which its time is up */
    void *user;
    void *done; /* the completion callback, cast by op */
    int number; /* volume, mute, media class */
    char *text; /* uri, seek target, play mode */
    char *meta[meta_field_count];
    /* A raw action: `text` is its name, `service` the service type (NULL:
     * routed by the stack), `args` its in-arguments, name and value by
     * turns, `arg_count` pairs. */
    char *service;
    char **args;
    size_t arg_count;
    int64_t sent_us; /* monotonic, when it went to the stack; 0 before */
};

/* Everything a completion can carry; only what the op uses is read. */
struct app_outcome {
    int status;
    int number;
    rendercli_app_transport_state state;
    const rendercli_app_media_info *media;
    const char *position;
    const char *duration;
    const rendercli_app_argument *out; /* a raw action's out-arguments */
    size_t out_count;
};

struct rendercli_app_renderer {
    rendercli_app_renderer *next;
    char *udn;
    char *name;
    char *location;
    char *manufacturer;
    char *model_name;
    char *local_address;
    char *interface_name;
    /* The Volume range of the renderer's RenderingControl description;
     * 0..65535 (a ui2) when it gives none. */
    int volume_min;
    int volume_max;
    bool volume_known;
    app_command *head; /* queued, not yet sent */
    app_command *tail;
    app_command *in_flight;
    size_t count;     /* queued + in flight */
    void *tick_timer; /* 1 s watch over the commands, while there are any */
    unsigned ticks;   /* seconds the tick has counted */
    rendercli_app_events events;
    void *events_user;
    char state_text[kStateTextMax + 1]; /* as the renderer sent it */
    bool has_state_text;
    int holds; /* callers up the stack that still use the block */
    bool dead; /* lost or stopped: unlisted, released at holds 0 */
    bool pumping;
    bool send_deferred; /* the next command waits for the deferred run */
};

struct app_state {
    bool running;
    rendercli_app_callbacks callbacks;
    void *user;
    rendercli_app_renderer *renderers;
    uint64_t next_serial;
    int in_response; /* depth of the core's response callback */
    bool deferred_armed;
    void *deferred_timer; /* fallback when no platform hook is linked */
};
app_state &app();

/* ---- renderers (app_renderers.cpp) ---- */
rendercli_app_renderer *app_renderer_add(const char *udn, const char *name, const char *location,
                                         const void *passthrough);
rendercli_app_renderer *app_renderer_by_udn(const char *udn);
void app_hold(rendercli_app_renderer *r);
void app_release(rendercli_app_renderer *r);
/* Unlists the renderer and completes its commands with `status`, in order;
 * the block goes once no caller holds it. */
void app_renderer_end(rendercli_app_renderer *r, int status);
/* The core's state text observer: keeps the text on the renderer's handle. */
void app_note_state_text(const char *udn, const char *text, size_t length);

/* ---- queue (command_queue.cpp) ---- */
app_command *app_command_new(app_op op, void *done, void *user);
void app_command_free(app_command *cmd);
int app_enqueue(rendercli_app_renderer *r, app_command *cmd);
void app_pump(rendercli_app_renderer *r);
/* Completes the command in flight (if `serial` is its serial, or any
 * when 0) and sends the next. */
void app_finish(rendercli_app_renderer *r, uint64_t serial, const app_outcome &outcome);
void app_deliver(app_command *cmd, const app_outcome &outcome);
bool app_core_request_pending(uint64_t serial);

/* ---- deferred sending (deferred_send.cpp) ----
 * The core completes, inside one report, every request of the renderer
 * that is registered while its response callback runs, so a command is
 * never sent from inside that callback: it waits for the deferred run. */
void app_defer_send(rendercli_app_renderer *r);
void app_run_deferred(void);
/* The platform's way to run a function once the current callback has
 * returned (an idle source on the GLib main context in the shared
 * library); without it the run waits for a 1-second timer. */
extern "C" void rc_app_defer_platform(void (*run)(void)) __attribute__((weak));

/* ---- raw actions (raw_action.cpp) ---- */
int app_send_raw(rendercli_app_renderer *r, app_command *cmd);

/* ---- the exchange trace (exchange_trace.cpp) ---- */
int64_t app_monotonic_us(void);
/* Traces a command that was sent, once its outcome is known. */
void app_trace(rendercli_app_renderer *r, const app_command *cmd, int status);
/* The action a command sends. */
const char *app_action_name(const app_command *cmd);

/* ---- sending (app_send.cpp) ---- */
int app_send(rendercli_app_renderer *r, app_command *cmd);
/* The core's operation code (RENDERCLI_OP_*) of a command; 0 for none. */
int app_operation_code(app_op op);

/* ---- the core's callbacks (core_outcomes.cpp) ---- */
rendercli_callbacks app_core_callbacks(void);
rendercli_app_transport_state app_state_from_text(const char *text);

/* ---- local files: in the shared library only, so referenced weakly ---- */
#pragma weak rendercli_app_serve_stop

#endif
