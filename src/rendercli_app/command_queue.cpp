/*
 * The per-renderer command queue: commands are sent one at a time, so the
 * core's matching of outcomes (by renderer alone) always pairs an outcome
 * with the command in flight. A 1-second tick runs while the renderer has
 * commands. It completes the command in flight when its core request has
 * gone without an outcome reaching us (a transport state that is none of
 * the seven completes silently), and every command, sent or still queued,
 * whose RENDERCLI_APP_TIMEOUT_SECONDS since its acceptance are up: the
 * bound an application reads holds from the call, however many commands
 * wait before it. A command whose time is up before its turn is never
 * sent.
 */
#include "app_private.h"

namespace {

void *owner_of(uint64_t serial) { return reinterpret_cast<void *>(static_cast<uintptr_t>(serial)); }

// Commands without an operation code are submitted by the layer itself.
bool uses_core_request(app_op op) { return app_operation_code(op) != 0; }

bool expired(const rendercli_app_renderer *r, const app_command *cmd) {
    return cmd->deadline <= r->ticks;
}

void on_tick(void *, void *context);

// The slot empties when the tick fires: one tick at a time.
void arm_tick(rendercli_app_renderer *r) {
    if (r->tick_timer == nullptr) rendercli_setup_timeout(&r->tick_timer, 1, on_tick, r);
}

// Completes queued commands whose time is up, oldest first; the ones
// accepted later have later deadlines, so they stand at the head.
void expire_queued(rendercli_app_renderer *r) {
    while (!r->dead && r->head != nullptr && expired(r, r->head)) {
        app_command *cmd = r->head;
        r->head = cmd->next;
        if (r->head == nullptr) r->tail = nullptr;
        --r->count;
        app_outcome outcome{};
        outcome.status = RENDERCLI_E_TIMEOUT;
        app_deliver(cmd, outcome);
        app_command_free(cmd);
    }
}

void on_tick(void *, void *context) {
    auto *r = static_cast<rendercli_app_renderer *>(context);
    ++r->ticks;
    app_hold(r);
    app_command *cmd = r->in_flight;
    app_outcome outcome{};
    if (cmd != nullptr && uses_core_request(cmd->op) && !app_core_request_pending(cmd->serial)) {
        // Completed by the core without a word to us: only a transport
        // state outside the seven does that.
        if (cmd->op == app_op::get_state) {
            outcome.state = RENDERCLI_APP_STATE_UNKNOWN;
        } else {
            outcome.status = RENDERCLI_E_NOVALUE;
        }
        app_finish(r, cmd->serial, outcome);
    } else if (cmd != nullptr && expired(r, cmd)) {
        if (uses_core_request(cmd->op)) rendercli_delete_request(owner_of(cmd->serial));
        outcome.status = RENDERCLI_E_TIMEOUT;
        app_finish(r, cmd->serial, outcome);  // and those behind it, when theirs are up
    }
    if (!app().in_response) expire_queued(r);
    if (!r->dead && r->count > 0 && app().running) arm_tick(r);
    app_release(r);
}

}  // namespace

bool app_core_request_pending(uint64_t serial) {
    void *owner = owner_of(serial);
    for (const pending_request *node = rc_state().requests; node != nullptr; node = node->next)
        if (node->owner == owner) return true;
    return false;
}

app_command *app_command_new(app_op op, void *done, void *user) {
    auto *cmd = static_cast<app_command *>(rc_calloc(1, sizeof(app_command)));
    if (cmd == nullptr) return nullptr;
    cmd->op = op;
    cmd->done = done;
    cmd->user = user;
    cmd->serial = ++app().next_serial;
    return cmd;
}

void app_command_free(app_command *cmd) {
    if (cmd == nullptr) return;
    rc_free(cmd->text);
    for (char *field : cmd->meta) rc_free(field);
    rc_free(cmd->service);
    for (size_t i = 0; i < cmd->arg_count * 2; ++i) rc_free(cmd->args[i]);
    rc_free(cmd->args);
    rc_free(cmd);
}

int app_enqueue(rendercli_app_renderer *r, app_command *cmd) {
    if (cmd == nullptr) return RENDERCLI_E_FAILED;
    int refused = 0;
    if (!app().running)
        refused = RENDERCLI_E_FAILED;
    else if (r == nullptr || r->dead)
        refused = RENDERCLI_E_NORENDERER;
    else if (r->count >= RENDERCLI_APP_QUEUE_MAX)
        refused = RENDERCLI_E_QUEUE_FULL;
    if (refused != 0) {
        app_command_free(cmd);
        return refused;
    }
    cmd->deadline = r->ticks + RENDERCLI_APP_TIMEOUT_SECONDS;
    if (r->tail != nullptr)
        r->tail->next = cmd;
    else
        r->head = cmd;
    r->tail = cmd;
    ++r->count;
    arm_tick(r);
    app_pump(r);
    return 0;
}

void app_pump(rendercli_app_renderer *r) {
    if (r->pumping) return;  // the loop further up sends the next one
    if (app().in_response > 0) {
        if (r->in_flight == nullptr && r->head != nullptr) app_defer_send(r);
        return;
    }
    r->pumping = true;
    app_hold(r);
    while (!r->dead && r->in_flight == nullptr && r->head != nullptr && app().running) {
        if (expired(r, r->head)) {
            expire_queued(r);
            continue;
        }
        app_command *cmd = r->head;
        r->head = cmd->next;
        if (r->head == nullptr) r->tail = nullptr;
        cmd->next = nullptr;
        r->in_flight = cmd;
        uint64_t serial = cmd->serial;
        int sent = app_send(r, cmd);
        // The core may have reported the outcome already, inside the call.
        if (sent != 0 && r->in_flight == cmd && cmd->serial == serial) {
            app_outcome outcome{};
            outcome.status = sent;
            app_finish(r, serial, outcome);
        }
    }
    r->pumping = false;
    app_release(r);
}

void app_finish(rendercli_app_renderer *r, uint64_t serial, const app_outcome &outcome) {
    app_command *cmd = r->in_flight;
    if (cmd == nullptr || (serial != 0 && cmd->serial != serial)) return;
    r->in_flight = nullptr;
    --r->count;
    app_hold(r);
    app_trace(r, cmd, outcome.status);
    app_deliver(cmd, outcome);
    app_command_free(cmd);
    app_pump(r);
    app_release(r);
}

void app_deliver(app_command *cmd, const app_outcome &o) {
    if (cmd->done == nullptr) return;
    const bool ok = o.status == 0;
    switch (cmd->op) {
    case app_op::get_volume:
        reinterpret_cast<rendercli_app_volume_fn>(cmd->done)(cmd->user, o.status,
                                                             ok ? o.number : 0);
        break;
    case app_op::get_mute:
        reinterpret_cast<rendercli_app_mute_fn>(cmd->done)(cmd->user, o.status,
                                                           ok && o.number != 0);
        break;
    case app_op::get_state:
        reinterpret_cast<rendercli_app_state_fn>(cmd->done)(
            cmd->user, o.status, ok ? o.state : RENDERCLI_APP_STATE_UNKNOWN);
        break;
    case app_op::get_media: {
        rendercli_app_media_info none{};
        none.media_class = RENDERCLI_CLASS_AUDIO;
        reinterpret_cast<rendercli_app_media_fn>(cmd->done)(
            cmd->user, o.status, ok && o.media != nullptr ? o.media : &none);
        break;
    }
    case app_op::get_position:
        reinterpret_cast<rendercli_app_position_fn>(cmd->done)(
            cmd->user, o.status, ok ? o.position : nullptr, ok ? o.duration : nullptr);
        break;
    case app_op::raw_action:
        reinterpret_cast<rendercli_app_action_fn>(cmd->done)(
            cmd->user, o.status, ok && o.out_count > 0 ? o.out : nullptr, ok ? o.out_count : 0);
        break;
    default: reinterpret_cast<rendercli_app_done_fn>(cmd->done)(cmd->user, o.status); break;
    }
}
