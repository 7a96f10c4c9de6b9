/*
 * Reporter of a playback position: hands a GetPositionInfo "RelTime" value
 * to the application's position callback.
 */
#define RC_MODULE "rendercli"
#include "rendercli_private.h"

int rendercli_get_position_response(int error, const char *udn, const char *position) {
    auto callback = rc_state().position;
    if (error != 0 || callback == nullptr) return -1;
    callback(udn, position);
    return 0;
}
