/*
 * Submitting one SOAP action and naming the renderer of a completion.
 *
 * send_action_request builds the argument list ("InstanceID" first, then up
 * to two pairs; each argument one block, see varlist.cpp), gives it to the renderer's retry record when the action is
 * one that may be resubmitted, and hands it to the stack. request_done_udn
 * turns the device handle of a completion into the renderer's UDN and folds
 * "no such renderer" into the error the handlers report.
 *
 * rc_restartable_action_done is the completion logic that Play, Stop and
 * SetAVTransportURI share: report success, report a final failure, or start
 * a retry series and report nothing yet.
 */
#define RC_MODULE "rendercli_request"
#include "rendercli_private.h"

namespace {

bool is_final_error(const rc_operation &op, int error) {
    for (int final_error : op.final_errors)
        if (final_error != 0 && error == final_error) return true;
    return false;
}

}  // namespace

extern "C" {

int send_action_request(void *device, const char *instance_id, const char *action,
                        UpnpapiCliActionDone done, const char *name1, const char *value1,
                        const char *name2, const char *value2, int retry) {
    if (!device || !instance_id) return RENDERCLI_E_FAILED;

    varstruct *args = nullptr;
    bool built = rc_append_argument(&args, "InstanceID", instance_id) != nullptr;
    // The second pair is only looked at when the first one is present.
    if (built && name1 && value1) {
        built = rc_append_argument(&args, name1, value1) != nullptr;
        if (built && name2 && value2) built = rc_append_argument(&args, name2, value2) != nullptr;
    }
    if (!built) {
        rendercli_free_varlist(args);
        return RENDERCLI_E_FAILED;
    }
    return rc_submit_arguments(device, action, done, args, retry);
}

int rc_submit_arguments(void *device, const char *action, UpnpapiCliActionDone done,
                        varstruct *args, int retry) {
    bool kept_by_record = false;
    if (retry) {
        renderer_device *record = renderer_device_find_by_handle(device);
        kept_by_record =
            record && rendercli_prepare_restart(&record->restart, device, action, args, done) == 0;
    }

    const int status = UpnpapiCliActionAsync(device, action, args, done, nullptr);
    // The stack copies what it needs; a list the retry record took over stays
    // there for a resubmission, even when this submission was refused.
    if (!kept_by_record) rendercli_free_varlist(args);
    return status == 0 ? 0 : RENDERCLI_E_FAILED;
}

int request_done_udn(void *device, int error, const char **udn) {
    *udn = nullptr;
    if (!device) return RENDERCLI_E_FAILED;
    *udn = renderer_device_get_udn_by_handle(device);
    if (!*udn) return RENDERCLI_E_NORENDERER;
    return error;
}

int rc_restartable_action_done(void *device, int error, int code) {
    const rc_operation &op = rc_operation_of(code);
    const char *name = op.command;
    if (!device) {
        rendercli_response(-code, RENDERCLI_E_FAILED, nullptr, name, 1);
        return 0;
    }
    renderer_device *record = renderer_device_find_by_handle(device);
    if (!record) {
        rendercli_response(-code, RENDERCLI_E_NORENDERER, nullptr, name, 1);
        return 0;
    }
    restart_state *restart = &record->restart;

    if (error == 0) {
        rendercli_free_restart_members(restart);
        rendercli_response(code, 0, record->udn, name, 1);
        return 0;
    }
    // A series that has begun only comes back here with its final outcome.
    const bool final = restart->started != 0 || is_final_error(op, error);
    if (!final && rendercli_restart_request(restart) == 0) return 0;

    rendercli_free_restart_members(restart);
    rendercli_response(-code, error, record->udn, name, 1);
    return 0;
}

}  // extern "C"
