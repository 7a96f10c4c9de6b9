/*
 * Internal interface shared by the library's four modules: rendercli (core,
 * requests, commands, reporters, events, decoders), rendercli_request
 * (actions and their completions), rendercli_device (renderer registry and
 * position poll) and rendercli_util (argument lists, timers, retry).
 *
 * Each source file defines RC_MODULE to its module's name before including
 * this header, so that every allocation is attributed to its module in the
 * tracked allocator's diagnostics.
 */
#ifndef RENDERCLI_PRIVATE_H
#define RENDERCLI_PRIVATE_H

#include <stdint.h>

#include "rendercli.h"
#include "runtime_services.h"
#include "upnpapi_cli.h"

#ifndef RC_MODULE
#error "define RC_MODULE before including rendercli_private.h"
#endif

#define rc_calloc(count, size) slab_dcalloc((count), (size), RC_MODULE, __LINE__)
#define rc_malloc(size) slab_dmalloc((size), RC_MODULE, __LINE__)
#define rc_strdup(text) slab_dstrdup((text), RC_MODULE, __LINE__)
#define rc_strndup(text, max) slab_dstrndup((text), (max), RC_MODULE, __LINE__)
#define rc_free(block) slab_cbcontext_free((block), RC_MODULE, __LINE__)

extern "C" {

/* ---- rendercli: state and pending requests ---------------------------- */

/* One pending request. `serial` tells a request apart from a later one that
 * happens to occupy the same memory. */
struct pending_request {
    pending_request *next;
    void *owner;
    char *instance_id;
    char *udn;
    int tag;
    uint64_t serial;
};

/* The library's own state. The found, lost and duration callbacks live in
 * exported globals instead (pFktRenderer*). Every file of the rendercli
 * module reaches it through rc_state(). */
struct rendercli_state {
    UpnpapiCliStopDone deinit_done; /* of the latest rendercli_deinit; never cleared */
    decltype(rendercli_callbacks::response) response;
    decltype(rendercli_callbacks::event) event;
    decltype(rendercli_callbacks::trans_state) trans_state;
    decltype(rendercli_callbacks::position) position;
    decltype(rendercli_callbacks::media_info) media_info;
    decltype(rendercli_callbacks::render_value) render_value;
    decltype(rendercli_callbacks::sink_protocol_info) sink_protocol_info;
    void *stack_handle;        /* null while stopped */
    pending_request *requests; /* in order of registration */
};

void rendercli_reset_callbacks(void);
int rendercli_deinit_done(void *cookie, int status);
void rendercli_free_request(pending_request **node);
int rendercli_remove_request(pending_request *node);
/* Removes the node with this serial if it is still listed: 0, or -1. */
int rc_remove_request_serial(uint64_t serial);
void rendercli_drop_requests(const char *udn);
int rendercli_add_request(void *owner, const char *udn, const char *instance_id, int tag,
                          renderer_device **record, pending_request **node);

/* ---- rendercli: events and decoders ------------------------------------ */

void rendercli_event_callback(void *device, const char *service_id, const char *variable,
                              const char *value);
int rendercli_parse_metadata(char *text, int *media_class, char **title, char **artist,
                             char **album, char **album_art_uri, char **genre);
/* The same, also telling what the class markers saw: the content of the
 * class element they found, whether a class text or not, so that a reader
 * of other forms need not look for it again. content is null when they
 * found none. */
struct rc_class_seen {
    const char *content;
    size_t length;
    int recognised;
};
/* With room, the text fields are written there instead of into allocated
 * copies (a field's content is never longer than the room's rows). */
struct rc_field_room {
    char text[5][257];
};
int rc_parse_metadata_seen(char *text, int *media_class, char **title, char **artist, char **album,
                           char **album_art_uri, char **genre, rc_class_seen *seen,
                           rc_field_room *room);
int rendercli_transport_state(renderer_device *record, const char *text);
stringlist *rendercli_protocolinfo_types(const char *text, const char *kind);

/* Bounded decimal conversion in the manner of atoi (leading blanks, one
 * sign, digits); clamps to the int range instead of overflowing. */
int rc_atoi(const char *text);

/* ---- rendercli_device -------------------------------------------------- */

renderer_device *renderer_device_add(const char *udn, void *device, const char *location);
/* The index beside g_device_list (lookups by handle and by UDN). A record's
 * block is renderer_record_block_size() bytes: the index keeps its links
 * after the record. Records join it once linked at the list's tail and
 * leave it when unlinked. */
size_t renderer_record_block_size(void);
void renderer_index_add(renderer_device *record);
void renderer_index_remove(renderer_device *record);
renderer_device *renderer_index_find_handle(void *device);
renderer_device *renderer_index_find_udn(const char *udn);
/* Set once renderer_device_lost begins to release the record: a nested
 * loss of the same record is ignored and no request for it is registered. */
void renderer_record_set_leaving(renderer_device *record);
int renderer_record_leaving(const renderer_device *record);
void renderer_posinfo_timer_expired(void *timer_value, void *record);

/* ---- rendercli_request ------------------------------------------------- */

int send_action_request(void *device, const char *instance_id, const char *action,
                        UpnpapiCliActionDone done, const char *name1, const char *value1,
                        const char *name2, const char *value2, int retry);
/* The second half of send_action_request: hands a built list to the
 * renderer's retry record when `retry` is set, submits it, and releases it
 * unless the record took it. 0 or RENDERCLI_E_FAILED. */
int rc_submit_arguments(void *device, const char *action, UpnpapiCliActionDone done,
                        varstruct *args, int retry);
int request_done_udn(void *device, int error, const char **udn);
int play_request_done(void *device, void *cookie, int error, varstruct *results);
int stop_request_done(void *device, void *cookie, int error, varstruct *results);
int pause_request_done(void *device, void *cookie, int error, varstruct *results);
int seek_request_done(void *device, void *cookie, int error, varstruct *results);
int set_volume_request_done(void *device, void *cookie, int error, varstruct *results);
int get_volume_request_done(void *device, void *cookie, int error, varstruct *results);
int set_mute_request_done(void *device, void *cookie, int error, varstruct *results);
int get_mute_request_done(void *device, void *cookie, int error, varstruct *results);
int get_transport_state_request_done(void *device, void *cookie, int error, varstruct *results);
int get_media_info_request_done(void *device, void *cookie, int error, varstruct *results);
int set_url_request_done(void *device, void *cookie, int error, varstruct *results);
int get_position_request_done(void *device, void *cookie, int error, varstruct *results);

/* Completion of an action sent with retry (SetAVTransportURI, Play, Stop):
 * reports `code` on success and -code on a final failure; the operation's
 * final errors (rc_operations) end it at once; any other first failure
 * starts a retry series and reports nothing yet. Returns 0. */
int rc_restartable_action_done(void *device, int error, int code);

/* The inputs of SetAVTransportURI, as the application gives them. */
struct set_url_input {
    const char *uri;
    const char *item_id;
    const char *parent_id;
    const char *title;
    const char *artist;
    const char *album;
    const char *album_art_uri;
    const char *genre;
    const char *size;
    const char *duration;
    const char *protocol_info;
    const char *resolution;
    const char *date;
    int media_class;
};

/* The two texts SetAVTransportURI sends, both owned (tracked). */
struct set_url_texts {
    char *current_uri;    /* "CurrentURI": the URI escaped once */
    char *metadata;       /* "CurrentURIMetaData": the DIDL-Lite document */
    size_t metadata_size; /* bytes allocated for metadata: its length + 1 */
};

/* Composes both texts: 0, or RENDERCLI_E_FAILED with nothing left
 * allocated. A null uri stands for "". */
int set_url_compose(const set_url_input *input, set_url_texts *out);
void set_url_texts_release(set_url_texts *texts);

/* ---- rendercli_util: argument lists ------------------------------------ */

/* Append name=value as one block holding both copies (a null value stands
 * for ""): the node, or null with the list unchanged when the name is null
 * or empty or the allocation fails. */
varstruct *rc_append_argument(varstruct **head, const char *name, const char *value);
/* The same with `value` (tracked, owned) taken over instead of copied; on
 * null it stays the caller's. */
varstruct *rc_append_argument_taking(varstruct **head, const char *name, char *value);
/* A node of one block, not linked, with `value_size` bytes right behind its
 * name for the caller to write the value into (value points there), to be
 * linked with rc_append_node and released like any node; null when the
 * name is null or empty, value_size is 0 or the allocation fails. */
varstruct *rc_argument_with_room(const char *name, size_t value_size);
/* Links `node` (non-null, unlinked) at the end of the list. */
void rc_append_node(varstruct **head, varstruct *node);

/* ---- rendercli_util: retry engine -------------------------------------- */

/* The ticket of one retry series. The first two members are the record's
 * and the action name's; the rest is the engine's own bookkeeping. */
struct restart_ticket {
    restart_state *restart;
    char *action;
    restart_ticket *next_live; /* every live ticket, for detaching */
    int held_by_timer;         /* 1 while the armed retry timer holds it */
};

void rendercli_restart_timeout(void *timer_value, void *ticket);
int rendercli_restart_done(void *device, void *ticket, int error, varstruct *results);
/* Called when the renderer record that holds `state` is about to be
 * released: every ticket of the state in flight is detached, so its
 * completion is released as stale without reading the record. */
void rc_restart_orphan(restart_state *state);

} /* extern "C" */

/* The one rendercli_state of the library (rendercli module only). */
rendercli_state &rc_state();

/* The DIDL-Lite class texts and the media class each names, for the
 * metadata decoders (modules rendercli and rendercli_lenient). */
struct rc_class_text {
    const char *text;
    unsigned length;
    int media_class;
};
inline constexpr rc_class_text rc_class_texts[] = {
    {"object.item.audioItem", 21, RENDERCLI_CLASS_AUDIO},
    {"object.item.imageItem", 21, RENDERCLI_CLASS_IMAGE},
    {"object.item.videoItem", 21, RENDERCLI_CLASS_VIDEO},
};

/* Each operation the application can ask for, indexed by its code: the
 * command's name in reports, the action it sends, whether a failure starts
 * a restart series, and the UPnP errors that end a restartable action at once
 * (asking again would not change them; 0: no entry). Commands, actions and
 * their completions all read their facts here. */
struct rc_operation {
    int code;
    const char *command;
    const char *action;
    int restartable;
    int final_errors[2];
};
inline constexpr rc_operation rc_operations[] = {
    {0, nullptr, nullptr, 0, {0, 0}},
    {RENDERCLI_OP_SET_URL,
     "set_url",
     "SetAVTransportURI",
     1,
     {RENDERCLI_UPNP_TRANSITION_NOT_AVAILABLE, RENDERCLI_UPNP_ILLEGAL_MIME_TYPE}},
    {RENDERCLI_OP_PLAY, "play", "Play", 1, {RENDERCLI_UPNP_TRANSITION_NOT_AVAILABLE, 0}},
    {RENDERCLI_OP_STOP, "stop", "Stop", 1, {RENDERCLI_UPNP_TRANSITION_NOT_AVAILABLE, 0}},
    {RENDERCLI_OP_PAUSE, "pause", "Pause", 0, {0, 0}},
    {RENDERCLI_OP_SET_VOLUME, "set_volume", "SetVolume", 0, {0, 0}},
    {RENDERCLI_OP_GET_VOLUME, "get_volume", "GetVolume", 0, {0, 0}},
    {RENDERCLI_OP_SEEK, "seek", "Seek", 0, {0, 0}},
    {RENDERCLI_OP_GET_MEDIA_INFO, "get_media_info", "GetMediaInfo", 0, {0, 0}},
    {RENDERCLI_OP_SET_MUTE, "set_mute", "SetMute", 0, {0, 0}},
    {RENDERCLI_OP_GET_MUTE, "get_mute", "GetMute", 0, {0, 0}},
    {RENDERCLI_OP_GET_TRANSPORT_STATE, "get_transport_state", "GetTransportInfo", 0, {0, 0}},
};
inline constexpr int rc_operation_count = int(sizeof rc_operations / sizeof rc_operations[0]);

constexpr bool rc_operations_indexed_by_code() {
    for (int i = 0; i < rc_operation_count; ++i)
        if (rc_operations[i].code != i) return false;
    return true;
}
static_assert(rc_operations_indexed_by_code(), "row i holds operation code i");
static_assert(rc_operation_count == RENDERCLI_OP_GET_TRANSPORT_STATE + 1,
              "one row per operation code");

constexpr const rc_operation &rc_operation_of(int code) { return rc_operations[code]; }

#endif /* RENDERCLI_PRIVATE_H */
