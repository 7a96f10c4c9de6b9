/*
 * The ten AVTransport and RenderingControl actions the library sends on the
 * application's behalf (all but SetAVTransportURI, which has its own file),
 * and the completion handler of each.
 *
 * Every action is a row of one table: its operation, the fixed argument
 * that follows "InstanceID", the name of the caller-supplied argument if
 * any, and the completion handler; the action's name, its command name and
 * whether it is resubmitted after a failure are the operation's row in
 * rc_operations. Command completions report through rendercli_response; query
 * completions pick their output argument out of the reply and hand it to
 * the query reporters.
 */
#define RC_MODULE "rendercli_request"
#include "rendercli_private.h"

#include <cstring>

namespace {

/* What each action sends after "InstanceID" and which handler completes
 * it; its name and retry flag come from the operation's row. */
struct action_row {
    int operation;
    const char *fixed_name;  // first pair after "InstanceID", or null
    const char *fixed_value;
    const char *given_name;  // second pair, its value from the caller
    UpnpapiCliActionDone done;
};

enum action_id {
    kPlay,
    kStop,
    kPause,
    kSeek,
    kSetVolume,
    kGetVolume,
    kSetMute,
    kGetMute,
    kGetTransportInfo,
    kGetMediaInfo,
    kActionCount
};

constexpr action_row kActions[kActionCount] = {
    {RENDERCLI_OP_PLAY, "Speed", "1", nullptr, play_request_done},
    {RENDERCLI_OP_STOP, nullptr, nullptr, nullptr, stop_request_done},
    {RENDERCLI_OP_PAUSE, nullptr, nullptr, nullptr, pause_request_done},
    {RENDERCLI_OP_SEEK, "Unit", "REL_TIME", "Target", seek_request_done},
    {RENDERCLI_OP_SET_VOLUME, "Channel", "Master", "DesiredVolume", set_volume_request_done},
    {RENDERCLI_OP_GET_VOLUME, "Channel", "Master", nullptr, get_volume_request_done},
    {RENDERCLI_OP_SET_MUTE, "Channel", "Master", "DesiredMute", set_mute_request_done},
    {RENDERCLI_OP_GET_MUTE, "Channel", "Master", nullptr, get_mute_request_done},
    {RENDERCLI_OP_GET_TRANSPORT_STATE, nullptr, nullptr, nullptr, get_transport_state_request_done},
    {RENDERCLI_OP_GET_MEDIA_INFO, nullptr, nullptr, nullptr, get_media_info_request_done},
};

int send(action_id id, void *device, const char *instance_id, const char *given = nullptr) {
    const action_row &row = kActions[id];
    const rc_operation &op = rc_operation_of(row.operation);
    return send_action_request(device, instance_id, op.action, row.done, row.fixed_name,
                               row.fixed_value, row.given_name, given, op.restartable);
}

/* Pause, SetVolume, Seek, SetMute: success or failure, nothing to retry. */
int plain_action_done(void *device, int error, int code) {
    const char *udn = nullptr;
    const int result = request_done_udn(device, error, &udn);
    rendercli_response(result == 0 ? code : -code, result, udn, rc_operation_of(code).command, 1);
    return 0;
}

bool counts_as(const varstruct *entry, const char *name) {
    return entry->name && entry->value && std::strcmp(entry->name, name) == 0;
}

/* Queries whose output is a number are answered by the first entry alone. */
struct decimal_query {
    const char *output;
    int not_found;  // error reported when the first entry is not the output
    int no_value;   // value passed along with a failure
    int (*report)(int error, const char *udn, int value);
};

constexpr decimal_query kVolumeQuery{"CurrentVolume", RENDERCLI_E_NOVALUE, 0,
                                     rendercli_get_volume_response};
constexpr decimal_query kMuteQuery{"CurrentMute", -1, -1, rendercli_get_mute_response};

int decimal_query_done(const decimal_query &query, void *device, int error,
                       const varstruct *results) {
    const char *udn = nullptr;
    const int result = request_done_udn(device, error, &udn);
    if (result != 0)
        query.report(result, udn, query.no_value);
    else if (!results || !counts_as(results, query.output))
        query.report(query.not_found, udn, query.no_value);
    else
        query.report(0, udn, rc_atoi(results->value));
    return 0;
}

/* Queries whose output is a text take the first matching entry anywhere. */
varstruct *find_output(varstruct *results, const char *name) {
    for (varstruct *entry = results; entry; entry = entry->next)
        if (counts_as(entry, name)) return entry;
    return nullptr;
}

}  // namespace

extern "C" {

int play_request(void *device, const char *instance_id) { return send(kPlay, device, instance_id); }
int stop_request(void *device, const char *instance_id) { return send(kStop, device, instance_id); }
int pause_request(void *device, const char *instance_id) {
    return send(kPause, device, instance_id);
}
int seek_request(void *device, const char *instance_id, const char *target) {
    return send(kSeek, device, instance_id, target);
}
int set_volume_request(void *device, const char *instance_id, const char *volume) {
    return send(kSetVolume, device, instance_id, volume);
}
int get_volume_request(void *device, const char *instance_id) {
    return send(kGetVolume, device, instance_id);
}
int set_mute_request(void *device, const char *instance_id, int mute) {
    return send(kSetMute, device, instance_id, mute ? "1" : "0");
}
int get_mute_request(void *device, const char *instance_id) {
    return send(kGetMute, device, instance_id);
}
int get_transport_state_request(void *device, const char *instance_id) {
    return send(kGetTransportInfo, device, instance_id);
}
int get_media_info_request(void *device, const char *instance_id) {
    return send(kGetMediaInfo, device, instance_id);
}

int play_request_done(void *device, void *, int error, varstruct *) {
    return rc_restartable_action_done(device, error, RENDERCLI_OP_PLAY);
}
int stop_request_done(void *device, void *, int error, varstruct *) {
    return rc_restartable_action_done(device, error, RENDERCLI_OP_STOP);
}
int pause_request_done(void *device, void *, int error, varstruct *) {
    return plain_action_done(device, error, RENDERCLI_OP_PAUSE);
}
int set_volume_request_done(void *device, void *, int error, varstruct *) {
    return plain_action_done(device, error, RENDERCLI_OP_SET_VOLUME);
}
int seek_request_done(void *device, void *, int error, varstruct *) {
    return plain_action_done(device, error, RENDERCLI_OP_SEEK);
}
int set_mute_request_done(void *device, void *, int error, varstruct *) {
    return plain_action_done(device, error, RENDERCLI_OP_SET_MUTE);
}

int get_volume_request_done(void *device, void *, int error, varstruct *results) {
    return decimal_query_done(kVolumeQuery, device, error, results);
}
int get_mute_request_done(void *device, void *, int error, varstruct *results) {
    return decimal_query_done(kMuteQuery, device, error, results);
}

int get_transport_state_request_done(void *device, void *, int error, varstruct *results) {
    const char *udn = nullptr;
    const int result = request_done_udn(device, error, &udn);
    const varstruct *state = result == 0 ? find_output(results, "CurrentTransportState") : nullptr;
    if (result != 0)
        rendercli_get_transport_state_response(result, udn, nullptr);
    else if (!state)
        rendercli_get_transport_state_response(-1, udn, nullptr);
    else
        rendercli_get_transport_state_response(0, udn, state->value);
    return 0;
}

int get_media_info_request_done(void *device, void *, int error, varstruct *results) {
    const char *udn = nullptr;
    const int result = request_done_udn(device, error, &udn);
    // The decoder writes into the stack's (writable) value for a moment.
    varstruct *metadata = result == 0 ? find_output(results, "CurrentURIMetaData") : nullptr;
    if (result != 0)
        rendercli_get_media_info_response(result, udn, nullptr);
    else if (!metadata)
        rendercli_get_media_info_response(-1, udn, nullptr);
    else
        rendercli_get_media_info_response(0, udn, metadata->value);
    return 0;
}

}  // extern "C"
