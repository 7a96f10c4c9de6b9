/*
 * The eleven commands through which the application drives a renderer.
 *
 * Each one registers a pending request, sends its action and returns. When
 * the action cannot even be handed to the stack, the failure is reported at
 * once, with the operation's negated code, to every InstanceID "0" request
 * of the renderer (the queries through their reporters), and the command's
 * own request is withdrawn if the report has not already completed it.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

namespace {

/* Reports a failed submission; `result` is what the request function said. */
using failure_report = void (*)(int code, const char *name, int result, const char *udn);

void report_response(int code, const char *name, int result, const char *udn) {
    rendercli_response(-code, result, udn, name, 1);
}
void report_volume(int, const char *, int result, const char *udn) {
    rendercli_get_volume_response(result, udn, 0);
}
void report_media_info(int, const char *, int result, const char *udn) {
    rendercli_get_media_info_response(result, udn, nullptr);
}
void report_mute(int, const char *, int result, const char *udn) {
    rendercli_get_mute_response(result, udn, 0);
}
void report_transport_state(int, const char *, int result, const char *udn) {
    rendercli_get_transport_state_response(result, udn, nullptr);
}

/* How each operation reports a failed submission, indexed by operation code;
 * the operation's name comes from rc_operations. */
constexpr failure_report kFailureReports[] = {
    nullptr,
    report_response,         // set_url
    report_response,         // play
    report_response,         // stop
    report_response,         // pause
    report_response,         // set_volume
    report_volume,           // get_volume
    report_response,         // seek
    report_media_info,       // get_media_info
    report_response,         // set_mute
    report_mute,             // get_mute
    report_transport_state,  // get_transport_state
};
static_assert(sizeof kFailureReports / sizeof kFailureReports[0] == rc_operation_count,
              "one report per operation code");

template <typename Send>
int run_command(int code, void *owner, const char *udn, const char *instance_id, int tag,
                Send send) {
    renderer_device *record = nullptr;
    pending_request *node = nullptr;
    const int registered = rendercli_add_request(owner, udn, instance_id, tag, &record, &node);
    if (registered != 0) return registered;

    // The report below may complete this request and let the response
    // callback register another in the same memory: only the serial tells
    // them apart.
    const uint64_t serial = node->serial;
    const int result = send(record->handle);
    if (result == 0) return 0;

    kFailureReports[code](code, rc_operation_of(code).command, result, udn);
    rc_remove_request_serial(serial);
    return 0;
}

}  // namespace

extern "C" {

int rendercli_set_url(void *owner, const char *udn, const char *instance_id, const char *uri,
                      const char *item_id, const char *parent_id, const char *title,
                      const char *artist, const char *album, const char *album_art_uri,
                      const char *genre, const char *size, const char *duration,
                      const char *protocol_info, const char *resolution, const char *date,
                      int media_class, int tag) {
    return run_command(RENDERCLI_OP_SET_URL, owner, udn, instance_id, tag, [&](void *device) {
        return set_url_request(device, instance_id, uri, item_id, parent_id, title, artist, album,
                               album_art_uri, genre, size, duration, protocol_info, resolution,
                               date, media_class);
    });
}

int rendercli_start_playing(void *owner, const char *udn, const char *instance_id, int tag) {
    return run_command(RENDERCLI_OP_PLAY, owner, udn, instance_id, tag,
                       [&](void *device) { return play_request(device, instance_id); });
}

int rendercli_stop_playing(void *owner, const char *udn, const char *instance_id, int tag) {
    return run_command(RENDERCLI_OP_STOP, owner, udn, instance_id, tag,
                       [&](void *device) { return stop_request(device, instance_id); });
}

int rendercli_pause(void *owner, const char *udn, const char *instance_id, int tag) {
    return run_command(RENDERCLI_OP_PAUSE, owner, udn, instance_id, tag,
                       [&](void *device) { return pause_request(device, instance_id); });
}

int rendercli_set_volume(void *owner, const char *udn, const char *instance_id, const char *volume,
                         int tag) {
    return run_command(RENDERCLI_OP_SET_VOLUME, owner, udn, instance_id, tag, [&](void *device) {
        return set_volume_request(device, instance_id, volume);
    });
}

int rendercli_get_volume(void *owner, const char *udn, const char *instance_id, int tag) {
    return run_command(RENDERCLI_OP_GET_VOLUME, owner, udn, instance_id, tag,
                       [&](void *device) { return get_volume_request(device, instance_id); });
}

int rendercli_seek(void *owner, const char *udn, const char *instance_id, const char *target,
                   int tag) {
    return run_command(RENDERCLI_OP_SEEK, owner, udn, instance_id, tag,
                       [&](void *device) { return seek_request(device, instance_id, target); });
}

int rendercli_get_media_info(void *owner, const char *udn, const char *instance_id, int tag) {
    return run_command(RENDERCLI_OP_GET_MEDIA_INFO, owner, udn, instance_id, tag,
                       [&](void *device) { return get_media_info_request(device, instance_id); });
}

int rendercli_set_mute(void *owner, const char *udn, const char *instance_id, int mute, int tag) {
    return run_command(RENDERCLI_OP_SET_MUTE, owner, udn, instance_id, tag,
                       [&](void *device) { return set_mute_request(device, instance_id, mute); });
}

int rendercli_get_mute(void *owner, const char *udn, const char *instance_id, int tag) {
    return run_command(RENDERCLI_OP_GET_MUTE, owner, udn, instance_id, tag,
                       [&](void *device) { return get_mute_request(device, instance_id); });
}

int rendercli_get_transport_state(void *owner, const char *udn, const char *instance_id, int tag) {
    return run_command(
        RENDERCLI_OP_GET_TRANSPORT_STATE, owner, udn, instance_id, tag,
        [&](void *device) { return get_transport_state_request(device, instance_id); });
}

}  // extern "C"
