/*
 * Deferred sending. A command whose turn comes inside the core's response
 * callback is sent from a run that the platform schedules for after the
 * callback (and the core's report around it) have returned.
 */
#include "app_private.h"

namespace {

void fallback_timer(void *, void *) { app_run_deferred(); }

}  // namespace

void app_defer_send(rendercli_app_renderer *r) {
    r->send_deferred = true;
    if (app().deferred_armed) return;
    app().deferred_armed = true;
    if (rc_app_defer_platform != nullptr)
        rc_app_defer_platform(app_run_deferred);
    else
        rendercli_setup_timeout(&app().deferred_timer, 1, fallback_timer, nullptr);
}

void app_run_deferred(void) {
    app().deferred_armed = false;
    // Each pass sends for one renderer and starts again from the head: a
    // completion may have changed the list.
    for (;;) {
        rendercli_app_renderer *r = app().renderers;
        while (r != nullptr && !r->send_deferred) r = r->next;
        if (r == nullptr) return;
        r->send_deferred = false;
        app_pump(r);
    }
}
