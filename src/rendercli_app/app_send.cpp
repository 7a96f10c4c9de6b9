/*
 * Sending a command: each one is a core command under the command's serial
 * as owner, InstanceID "0". GetPositionInfo, which the core only sends for
 * its poll, and the actions the core has no command for (the next track,
 * Next, Previous, SetPlayMode) are submitted here, each with a completion
 * of its own; SetNextAVTransportURI's texts come from the composer of
 * SetAVTransportURI.
 */
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "app_private.h"

namespace {

constexpr const char *kInstance = "0";
constexpr size_t kPositionField = 32;

void *owner_of(const app_command *cmd) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(cmd->serial));
}

// The renderer whose command in flight has this serial, or null.
rendercli_app_renderer *by_serial(uint64_t serial) {
    for (rendercli_app_renderer *r = app().renderers; r != nullptr; r = r->next)
        if (r->in_flight != nullptr && r->in_flight->serial == serial) return r;
    return nullptr;
}

void copy_field(char (&out)[kPositionField], const char *text) {
    std::strncpy(out, text, kPositionField - 1);
    out[kPositionField - 1] = '\0';
}

// The cookie is the serial, not a pointer: a completion that comes after
// its command timed out, or after a stop, finds nothing and is dropped.
int position_done(void *, void *cookie, int error, varstruct *results) {
    rendercli_app_renderer *r = by_serial(reinterpret_cast<uintptr_t>(cookie));
    if (r == nullptr || r->in_flight->op != app_op::get_position) return 0;
    char position[kPositionField] = "";
    char duration[kPositionField] = "";
    bool have_position = false, have_duration = false;
    for (const varstruct *entry = results; entry != nullptr; entry = entry->next) {
        if (entry->name == nullptr || entry->value == nullptr) continue;
        if (std::strcmp(entry->name, "RelTime") == 0) {
            copy_field(position, entry->value);
            have_position = true;
        } else if (std::strcmp(entry->name, "TrackDuration") == 0) {
            copy_field(duration, entry->value);
            have_duration = true;
        }
    }
    app_outcome outcome{};
    outcome.status = error != 0 ? error : (have_position ? 0 : RENDERCLI_E_NOVALUE);
    outcome.position = have_position ? position : nullptr;
    outcome.duration = have_duration ? duration : nullptr;
    app_finish(r, reinterpret_cast<uintptr_t>(cookie), outcome);
    return 0;
}

// The outcome of an action without a value: the renderer's error, or 0.
int action_done(void *, void *cookie, int error, varstruct *) {
    rendercli_app_renderer *r = by_serial(reinterpret_cast<uintptr_t>(cookie));
    if (r == nullptr || app_operation_code(r->in_flight->op) != 0 ||
        r->in_flight->op == app_op::get_position || r->in_flight->op == app_op::raw_action)
        return 0;
    app_outcome outcome{};
    outcome.status = error;
    app_finish(r, reinterpret_cast<uintptr_t>(cookie), outcome);
    return 0;
}

struct argument {
    const char *name;
    const char *value;
};

// Submits `action` with InstanceID "0" and then `args`, in order.
int submit(const rendercli_app_renderer *r, const app_command *cmd, const char *action,
           UpnpapiCliActionDone done, std::initializer_list<argument> more) {
    renderer_device *record = renderer_device_find_by_udn(r->udn);
    if (record == nullptr) return RENDERCLI_E_NORENDERER;
    varstruct *args = nullptr;
    bool built = true;
    auto append = [&](const char *name, const char *value) {
        const varstruct *node = rendercli_alloc_varstruct(&args, name, value);
        built = built && node != nullptr && node->name != nullptr && node->value != nullptr;
    };
    append("InstanceID", kInstance);
    for (const argument &a : more) append(a.name, a.value);
    if (!built) {
        rendercli_free_varlist(args);
        return RENDERCLI_E_FAILED;
    }
    int submitted =
        UpnpapiCliActionAsync(record->handle, action, args, done,
                              reinterpret_cast<void *>(static_cast<uintptr_t>(cmd->serial)));
    rendercli_free_varlist(args);
    return submitted == 0 ? 0 : RENDERCLI_E_FAILED;
}

int send_next_uri(const rendercli_app_renderer *r, const app_command *cmd) {
    char *const *m = cmd->meta;
    const set_url_input input{
        cmd->text,      m[meta_item_id],  m[meta_parent_id],     m[meta_title],
        m[meta_artist], m[meta_album],    m[meta_art],           m[meta_genre],
        m[meta_size],   m[meta_duration], m[meta_protocol_info], m[meta_resolution],
        m[meta_date],   cmd->number};
    set_url_texts texts;
    if (set_url_compose(&input, &texts) != 0) return RENDERCLI_E_FAILED;
    int submitted = submit(r, cmd, "SetNextAVTransportURI", action_done,
                           {{"NextURI", texts.current_uri}, {"NextURIMetaData", texts.metadata}});
    set_url_texts_release(&texts);
    return submitted;
}

// The core's operation code of each command, in the order of app_op.
constexpr int kOperation[] = {
    RENDERCLI_OP_SET_URL,
    RENDERCLI_OP_PLAY,
    RENDERCLI_OP_PAUSE,
    RENDERCLI_OP_STOP,
    RENDERCLI_OP_SEEK,
    RENDERCLI_OP_SET_VOLUME,
    RENDERCLI_OP_SET_MUTE,
    RENDERCLI_OP_GET_VOLUME,
    RENDERCLI_OP_GET_MUTE,
    RENDERCLI_OP_GET_TRANSPORT_STATE,
    RENDERCLI_OP_GET_MEDIA_INFO,
    0,  // GetPositionInfo: not a core command, nor are the four below
    0,
    0,
    0,
    0,
    0,  // a raw action
};
static_assert(sizeof kOperation / sizeof kOperation[0] == size_t(app_op::raw_action) + 1,
              "one code per command");

}  // namespace

int app_operation_code(app_op op) { return kOperation[static_cast<size_t>(op)]; }

int app_send(rendercli_app_renderer *r, app_command *cmd) {
    cmd->sent_us = app_monotonic_us();
    void *owner = owner_of(cmd);
    const char *udn = r->udn;
    char **m = cmd->meta;
    char number[16];
    switch (cmd->op) {
    case app_op::set_uri:
        return rendercli_set_url(owner, udn, kInstance, cmd->text, m[meta_item_id],
                                 m[meta_parent_id], m[meta_title], m[meta_artist], m[meta_album],
                                 m[meta_art], m[meta_genre], m[meta_size], m[meta_duration],
                                 m[meta_protocol_info], m[meta_resolution], m[meta_date],
                                 cmd->number, 0);
    case app_op::play: return rendercli_start_playing(owner, udn, kInstance, 0);
    case app_op::pause: return rendercli_pause(owner, udn, kInstance, 0);
    case app_op::stop: return rendercli_stop_playing(owner, udn, kInstance, 0);
    case app_op::seek: return rendercli_seek(owner, udn, kInstance, cmd->text, 0);
    case app_op::set_volume:
        std::snprintf(number, sizeof number, "%d", cmd->number);
        return rendercli_set_volume(owner, udn, kInstance, number, 0);
    case app_op::set_mute: return rendercli_set_mute(owner, udn, kInstance, cmd->number, 0);
    case app_op::get_volume: return rendercli_get_volume(owner, udn, kInstance, 0);
    case app_op::get_mute: return rendercli_get_mute(owner, udn, kInstance, 0);
    case app_op::get_state: return rendercli_get_transport_state(owner, udn, kInstance, 0);
    case app_op::get_media: return rendercli_get_media_info(owner, udn, kInstance, 0);
    case app_op::get_position: return submit(r, cmd, "GetPositionInfo", position_done, {});
    case app_op::set_next_uri: return send_next_uri(r, cmd);
    case app_op::next: return submit(r, cmd, "Next", action_done, {});
    case app_op::previous: return submit(r, cmd, "Previous", action_done, {});
    case app_op::set_play_mode:
        return submit(r, cmd, "SetPlayMode", action_done, {{"NewPlayMode", cmd->text}});
    case app_op::raw_action: return app_send_raw(r, cmd);
    }
    return RENDERCLI_E_FAILED;
}
