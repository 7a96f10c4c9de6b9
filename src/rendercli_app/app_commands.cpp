/*
 * The public commands: each copies what it was given into a command record
 * and queues it on its renderer.
 */
#include <cstdio>

#include "app_private.h"

namespace {

// Queues a command that needs nothing beyond its op and callback. The renderer is checked before
// anything is allocated. A null record from app_command_new is passed on as it is, because
// app_enqueue answers it with RENDERCLI_E_FAILED.
int queue(rendercli_app_renderer *r, app_op op, void *done, void *user) {
    if (r == nullptr) return RENDERCLI_E_NORENDERER;
    return app_enqueue(r, app_command_new(op, done, user));
}

// The record keeps the callback untyped and app_deliver casts it back by op, so the op queued with
// it must be one whose callback is a rendercli_app_done_fn. The getters below cast their own
// callback types.
void *fn(rendercli_app_done_fn f) { return reinterpret_cast<void *>(f); }

// A command that carries one text (a seek target, a play mode), queued.
int queue_text(rendercli_app_renderer *r, app_op op, const char *text, rendercli_app_done_fn done,
               void *user) {
    if (r == nullptr) return RENDERCLI_E_NORENDERER;
    app_command *cmd = app_command_new(op, fn(done), user);
    if (cmd == nullptr) return RENDERCLI_E_FAILED;
    // The command can wait in the queue long after this call returns, and the seek target is a
    // local array of its caller, so the record needs its own copy.
    cmd->text = rc_strdup(text);
    if (cmd->text == nullptr) {
        app_command_free(cmd);
        return RENDERCLI_E_FAILED;
    }
    // From here the command belongs to app_enqueue, which frees it when it refuses and may even
    // have sent, completed and freed it before returning. Don't touch cmd afterwards.
    return app_enqueue(r, cmd);
}

// Copies a string member, or records a failed copy in `ok`.
void copy_into(char *&slot, const char *text, bool &ok) {
    // An absent text is no failure: the slot keeps the null that rc_calloc gave it. `ok` is only
    // ever cleared, so one failed copy in a series still shows after later ones succeed.
    if (text == nullptr) return;
    slot = rc_strdup(text);
    if (slot == nullptr) ok = false;
}

// A SetAVTransportURI or SetNextAVTransportURI command with copies of the
// URI and metadata, queued; both send texts of the same composer.
int queue_uri(app_op op, rendercli_app_renderer *renderer, const char *uri,
              const rendercli_app_metadata *md, rendercli_app_done_fn done, void *user) {
    if (renderer == nullptr) return RENDERCLI_E_NORENDERER;
    if (uri == nullptr) return RENDERCLI_E_INVALID;
    app_command *cmd = app_command_new(op, fn(done), user);
    if (cmd == nullptr) return RENDERCLI_E_FAILED;
    bool ok = true;
    copy_into(cmd->text, uri, ok);
    cmd->number = RENDERCLI_CLASS_AUDIO;
    if (md != nullptr) {
        const char *fields[meta_field_count] = {};
        fields[meta_title] = md->title;
        fields[meta_artist] = md->artist;
        fields[meta_album] = md->album;
        fields[meta_art] = md->album_art_uri;
        fields[meta_genre] = md->genre;
        fields[meta_date] = md->date;
        fields[meta_protocol_info] = md->protocol_info;
        fields[meta_size] = md->size;
        fields[meta_duration] = md->duration;
        fields[meta_resolution] = md->resolution;
        fields[meta_item_id] = md->item_id;
        fields[meta_parent_id] = md->parent_id;
        for (int i = 0; i < meta_field_count; ++i) copy_into(cmd->meta[i], fields[i], ok);
        cmd->number = md->media_class;
    }
    if (!ok) {
        app_command_free(cmd);
        return RENDERCLI_E_FAILED;
    }
    return app_enqueue(renderer, cmd);
}

// AVTransport's names of the play modes, in the order of the enumeration.
constexpr const char *kPlayModes[] = {
    "NORMAL", "SHUFFLE", "REPEAT_ONE", "REPEAT_ALL", "RANDOM", "DIRECT_1", "INTRO",
};
// Checks the number of names only; their order still has to be kept by hand.
static_assert(sizeof kPlayModes / sizeof kPlayModes[0] == RENDERCLI_APP_MODE_INTRO + 1,
              "one name per play mode");

}  // namespace

// A return of 0 means accepted, not carried out: the result comes through `done`. That may run
// before this call returns, for instance when the queue is idle and sending fails at once.
extern "C" int rendercli_app_set_uri(rendercli_app_renderer *renderer, const char *uri,
                                     const rendercli_app_metadata *md, rendercli_app_done_fn done,
                                     void *user) {
    return queue_uri(app_op::set_uri, renderer, uri, md, done, user);
}

extern "C" int rendercli_app_set_next_uri(rendercli_app_renderer *renderer, const char *uri,
                                          const rendercli_app_metadata *md,
                                          rendercli_app_done_fn done, void *user) {
    return queue_uri(app_op::set_next_uri, renderer, uri, md, done, user);
}

// Has no core operation code, like previous and set_play_mode, so app_send submits the action
// itself and action_done completes it.
extern "C" int rendercli_app_next(rendercli_app_renderer *r, rendercli_app_done_fn done,
                                  void *user) {
    return queue(r, app_op::next, fn(done), user);
}

extern "C" int rendercli_app_previous(rendercli_app_renderer *r, rendercli_app_done_fn done,
                                      void *user) {
    return queue(r, app_op::previous, fn(done), user);
}

extern "C" int rendercli_app_set_play_mode(rendercli_app_renderer *r, rendercli_app_play_mode mode,
                                           rendercli_app_done_fn done, void *user) {
    const int index = static_cast<int>(mode);
    if (r == nullptr) return RENDERCLI_E_NORENDERER;
    if (index < 0 || index > RENDERCLI_APP_MODE_INTRO) return RENDERCLI_E_INVALID;
    return queue_text(r, app_op::set_play_mode, kPlayModes[index], done, user);
}

extern "C" int rendercli_app_play(rendercli_app_renderer *r, rendercli_app_done_fn done,
                                  void *user) {
    return queue(r, app_op::play, fn(done), user);
}

extern "C" int rendercli_app_pause(rendercli_app_renderer *r, rendercli_app_done_fn done,
                                   void *user) {
    return queue(r, app_op::pause, fn(done), user);
}

extern "C" int rendercli_app_stop(rendercli_app_renderer *r, rendercli_app_done_fn done,
                                  void *user) {
    return queue(r, app_op::stop, fn(done), user);
}

extern "C" int rendercli_app_seek(rendercli_app_renderer *r, long seconds,
                                  rendercli_app_done_fn done, void *user) {
    if (r == nullptr) return RENDERCLI_E_NORENDERER;
    if (seconds < 0) return RENDERCLI_E_INVALID;
    char target[32];
    std::snprintf(target, sizeof target, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return queue_text(r, app_op::seek, target, done, user);
}

extern "C" int rendercli_app_set_volume(rendercli_app_renderer *r, int volume,
                                        rendercli_app_done_fn done, void *user) {
    if (r == nullptr) return RENDERCLI_E_NORENDERER;
    // The renderer's own range where its description gives one, else a ui2's.
    if (volume < r->volume_min || volume > r->volume_max) return RENDERCLI_E_INVALID;
    app_command *cmd = app_command_new(app_op::set_volume, fn(done), user);
    if (cmd != nullptr) cmd->number = volume;
    return app_enqueue(r, cmd);
}

extern "C" int rendercli_app_set_mute(rendercli_app_renderer *r, bool muted,
                                      rendercli_app_done_fn done, void *user) {
    if (r == nullptr) return RENDERCLI_E_NORENDERER;
    app_command *cmd = app_command_new(app_op::set_mute, fn(done), user);
    if (cmd != nullptr) cmd->number = muted ? 1 : 0;
    return app_enqueue(r, cmd);
}

extern "C" int rendercli_app_get_volume(rendercli_app_renderer *r, rendercli_app_volume_fn done,
                                        void *user) {
    return queue(r, app_op::get_volume, reinterpret_cast<void *>(done), user);
}

extern "C" int rendercli_app_get_mute(rendercli_app_renderer *r, rendercli_app_mute_fn done,
                                      void *user) {
    return queue(r, app_op::get_mute, reinterpret_cast<void *>(done), user);
}

// Status 0 can come with RENDERCLI_APP_STATE_UNKNOWN: on_tick reports that when the core's request
// ended without an outcome.
extern "C" int rendercli_app_get_transport_state(rendercli_app_renderer *r,
                                                 rendercli_app_state_fn done, void *user) {
    return queue(r, app_op::get_state, reinterpret_cast<void *>(done), user);
}

// On failure `done` still gets a non-null record, an empty one of class audio. It is local to
// app_deliver, so the callback must copy what it wants to keep.
extern "C" int rendercli_app_get_media_info(rendercli_app_renderer *r, rendercli_app_media_fn done,
                                            void *user) {
    return queue(r, app_op::get_media, reinterpret_cast<void *>(done), user);
}

// Both texts live in buffers of position_done, cut to 31 characters, and are valid only during the
// callback. The duration may be null even with status 0; a missing position gives
// RENDERCLI_E_NOVALUE instead.
extern "C" int rendercli_app_get_position(rendercli_app_renderer *r, rendercli_app_position_fn done,
                                          void *user) {
    return queue(r, app_op::get_position, reinterpret_cast<void *>(done), user);
}
