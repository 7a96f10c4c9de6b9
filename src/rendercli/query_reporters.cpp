/*
 * Reporters of the four queries that return a value: GetMediaInfo,
 * GetVolume, GetMute and GetTransportInfo, and of the position poll's
 * GetPositionInfo. A success completes the
 * renderer's pending requests silently and hands the value to a data
 * callback (media_info, render_value, or trans_state by way of the
 * transport-state decoder); a failure reports the negated operation code
 * through response to every pending request of the renderer.
 *
 * The requests are always completed before the data callback runs, and
 * the data callback runs whether or not a request was pending. Every
 * string handed to a callback is released once the call returns.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"
#include "rendercli/decoded_metadata.h"
#include "rendercli_state_text/state_text.h"

namespace {

constexpr const char kVolume[] = "VOLUME";
constexpr const char kMute[] = "MUTE";
constexpr int kNoMuteValue = -1;

/* rendercli_response under the operation's own name; `operation` is
 * negated for a failure. */
int respond(int operation, int error, const char *udn, int notify) {
    const int code = operation < 0 ? -operation : operation;
    return rendercli_response(operation, error, udn, rc_operation_of(code).command, notify);
}

void report_value(const char *udn, const char *what, int value) {
    if (udn == nullptr) return;  // a data callback always names a renderer
    if (auto render_value = rc_state().render_value) render_value(udn, what, value);
}

}  // namespace

int rendercli_get_media_info_response(int error, const char *udn, char *metadata) {
    // A positive error is a value the stack passed along with a reply, not
    // a failure of the query.
    if (metadata == nullptr || error < 0)
        return respond(-RENDERCLI_OP_GET_MEDIA_INFO, error, udn, 1);

    decoded_metadata fields;
    if (fields.decode(metadata) > 0) {
        if (renderer_device *record = renderer_device_find_by_udn(udn))
            record->media_class = fields.media_class;
        respond(RENDERCLI_OP_GET_MEDIA_INFO, error, udn, 0);
        // A data callback always names a renderer; there is none to name here.
        if (udn != nullptr) fields.report(udn);
    } else {
        respond(RENDERCLI_OP_GET_MEDIA_INFO, error, udn, 1);
    }
    return error;
}

int rendercli_get_volume_response(int error, const char *udn, int volume) {
    if (error != 0) return respond(-RENDERCLI_OP_GET_VOLUME, error, udn, 1);
    int result = respond(RENDERCLI_OP_GET_VOLUME, 0, udn, 0);
    report_value(udn, kVolume, volume);
    return result;
}

int rendercli_get_mute_response(int error, const char *udn, int mute) {
    if (error != 0 || mute == kNoMuteValue) return respond(-RENDERCLI_OP_GET_MUTE, error, udn, 1);
    int result = respond(RENDERCLI_OP_GET_MUTE, 0, udn, 0);
    report_value(udn, kMute, mute);
    return result;
}

int rendercli_get_transport_state_response(int error, const char *udn, const char *state) {
    if (error != 0 || state == nullptr)
        return respond(-RENDERCLI_OP_GET_TRANSPORT_STATE, error, udn, 1);
    int result = respond(RENDERCLI_OP_GET_TRANSPORT_STATE, 0, udn, 0);
    // The state is applied to the record; without one it is dropped.
    if (renderer_device *record = renderer_device_find_by_udn(udn)) {
        rc_report_state_text(record->udn, state, kStateTextMax);
        rendercli_transport_state(record, state);
    }
    return result;
}

/* The position poll's report: a GetPositionInfo "RelTime" value goes to
 * the position callback; no request is pending for it. */
int rendercli_get_position_response(int error, const char *udn, const char *position) {
    auto callback = rc_state().position;
    if (error != 0 || callback == nullptr) return -1;
    callback(udn, position);
    return 0;
}
