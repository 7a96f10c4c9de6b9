/*
 * The retry engine for SetAVTransportURI, Play and Stop. A renderer's
 * restart_state holds the action, its arguments, the device handle and the
 * action's completion handler; once the first submission has failed, the
 * engine resubmits every 2 seconds until an attempt succeeds, 21 seconds
 * have passed since the series began, or the attempts are used up, and
 * then hands the final outcome to that completion handler.
 *
 * Each series has one restart_ticket, held at any moment either by the
 * armed retry timer or by the stack (as the cookie of a resubmission). The
 * record keeps no reference to its tickets, so the engine lists every live
 * ticket itself. That lets it release the ticket of a timer it cancels, and
 * detach the tickets still in flight when a renderer record is about to be
 * released: their completions then find no record and end quietly.
 *
 * Whenever the completion handler is called, the ticket is released first
 * and nothing is read afterwards: the handler's callback chain may re-enter
 * the library and prepare, restart or release this very record.
 */
#define RC_MODULE "rendercli_util"
#include "rendercli_private.h"

#include <cstring>
#include <ctime>

namespace {

constexpr int kRestartPeriodSeconds = 2;
constexpr int64_t kWindowSeconds = 21;              // a further attempt only before this
constexpr uint32_t kTimerPathMaxAttempts = 3;       // after a refused submission
constexpr uint32_t kCompletionPathMaxAttempts = 2;  // after a failed completion

restart_ticket *g_live_tickets = nullptr;

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

bool within_window(int64_t now, int64_t started) { return now - started < kWindowSeconds; }

restart_ticket *ticket_new(restart_state *state) {
    auto *ticket = static_cast<restart_ticket *>(rc_calloc(1, sizeof(restart_ticket)));
    if (ticket == nullptr) return nullptr;
    ticket->restart = state;
    ticket->action = rc_strdup(state->action);
    if (ticket->action == nullptr) {
        rc_free(ticket);
        return nullptr;
    }
    ticket->next_live = g_live_tickets;
    g_live_tickets = ticket;
    return ticket;
}

void ticket_release(restart_ticket *ticket) {
    for (restart_ticket **link = &g_live_tickets; *link != nullptr; link = &(*link)->next_live) {
        if (*link == ticket) {
            *link = ticket->next_live;
            break;
        }
    }
    rc_free(ticket->action);
    rc_free(ticket);
}

// A ticket is stale once its record holds no action or another one.
bool ticket_stale(const restart_ticket *ticket) {
    const char *held = ticket->restart->action;
    return held == nullptr || std::strcmp(held, ticket->action) != 0;
}

// Cancels the record's retry timer and releases the ticket it held.
void drop_waiting_ticket(restart_state *state) {
    rendercli_remove_timeout(&state->timer);
    for (restart_ticket *t = g_live_tickets; t != nullptr; t = t->next_live) {
        if (t->restart == state && t->held_by_timer != 0) {
            ticket_release(t);
            return;  // one slot, so at most one such ticket
        }
    }
}

// Hands the ticket to the retry timer. When another ticket of a same-named
// action already waits there, that series carries on and this one ends.
void ticket_wait(restart_ticket *ticket) {
    restart_state *state = ticket->restart;
    if (state->timer != nullptr) {
        ticket_release(ticket);
        return;
    }
    ticket->held_by_timer = 1;
    rendercli_setup_timeout(&state->timer, kRestartPeriodSeconds, rendercli_restart_timeout,
                            ticket);
}

// Ends the series with a call of the completion handler. Must be the
// caller's last act.
void ticket_finish(restart_ticket *ticket, int error, varstruct *results) {
    restart_state *state = ticket->restart;
    UpnpapiCliActionDone done = state->done_cb;
    void *device = state->handle;
    ticket_release(ticket);
    if (done != nullptr) done(device, nullptr, error, results);
}

}  // namespace

void rendercli_free_restart_members(restart_state *state) {
    if (state == nullptr) return;
    state->handle = nullptr;
    state->attempts = 0;
    state->done_cb = nullptr;
    rendercli_free_varlist(state->args);
    state->args = nullptr;
    state->last_error = 0;
    state->started = 0;
    drop_waiting_ticket(state);
    rc_free(state->action);
    state->action = nullptr;
}

void rc_restart_orphan(restart_state *state) {
    // A waiting ticket stays attached: rendercli_free_restart_members
    // cancels its timer and releases it.
    for (restart_ticket *t = g_live_tickets; t != nullptr; t = t->next_live)
        if (t->restart == state && t->held_by_timer == 0) t->restart = nullptr;
}

int rendercli_prepare_restart(restart_state *state, void *device, const char *action,
                              varstruct *args, UpnpapiCliActionDone done) {
    if (state == nullptr || device == nullptr || action == nullptr) return -1;
    // A series still running for an earlier action is abandoned silently.
    if (state->action != nullptr) rendercli_free_restart_members(state);
    state->action = rc_strdup(action);
    if (state->action == nullptr) return -1;
    state->handle = device;
    state->args = args;
    state->done_cb = done;
    return 0;
}

int rendercli_restart_request(restart_state *state) {
    if (state == nullptr || state->action == nullptr) return -1;
    state->started = now_seconds();  // stands even if the ticket cannot be made
    // Only one series waits per record; a new one supersedes a waiting one.
    if (state->timer != nullptr) drop_waiting_ticket(state);
    restart_ticket *ticket = ticket_new(state);
    if (ticket == nullptr) return -1;
    ticket_wait(ticket);
    return 0;
}

void rendercli_restart_timeout(void *timer_value, void *context) {
    (void)timer_value;
    const int64_t now = now_seconds();
    auto *ticket = static_cast<restart_ticket *>(context);
    if (ticket == nullptr) return;
    ticket->held_by_timer = 0;  // the slot already reads empty
    restart_state *state = ticket->restart;
    if (state == nullptr) {
        ticket_release(ticket);
        return;
    }
    if (rendercli_running == 0) {
        rendercli_free_restart_members(state);
        ticket_release(ticket);
        return;
    }
    if (ticket_stale(ticket)) {
        ticket_release(ticket);
        return;
    }

    ++state->attempts;
    if (UpnpapiCliActionAsync(state->handle, state->action, state->args, rendercli_restart_done,
                              ticket) == 0)
        return;  // the ticket travels with the action now

    if (within_window(now, state->started) && state->attempts <= kTimerPathMaxAttempts) {
        ticket_wait(ticket);
        return;
    }
    // Refusals alone leave last_error at 0, which would read as success.
    const int error = state->last_error != 0 ? state->last_error : RENDERCLI_E_FAILED;
    ticket_finish(ticket, error, nullptr);
}

int rendercli_restart_done(void *device, void *cookie, int error, varstruct *results) {
    (void)device;  // the record's own handle goes to the completion handler
    auto *ticket = static_cast<restart_ticket *>(cookie);
    if (ticket == nullptr) return 0;
    if (ticket->action == nullptr || ticket->restart == nullptr || ticket_stale(ticket)) {
        ticket_release(ticket);
        return 0;
    }
    restart_state *state = ticket->restart;
    if (error == 0) {
        ticket_finish(ticket, 0, results);
        return 0;
    }
    if (!within_window(now_seconds(), state->started) ||
        state->attempts > kCompletionPathMaxAttempts) {
        ticket_finish(ticket, error, results);
        return 0;
    }
    if (state->timer != nullptr) {  // a same-named series already waits
        ticket_release(ticket);
        return 0;
    }
    state->last_error = error;
    ticket_wait(ticket);
    return 0;
}
