/*
 * The footprint benchmark's control point on librendercli's application
 * interface: it follows every renderer the library finds (the library
 * subscribes to AVTransport and RenderingControl by itself) and asks each
 * for its volume once a second, on the library's built-in loop (no GLib
 * in the process: what a program on a small device would do). After
 * SECONDS it prints one JSON line and ends:
 *
 *   fp_rendercli SECONDS
 *   {"found": N, "ok": N, "errors": N, "events": N}
 *
 * events counts the transport state and volume callbacks: the sign that
 * the subscriptions took.
 */
#include <stdio.h>
#include <stdlib.h>

#include "rendercli_app.h"
#include "rendercli_loop.h"

#define MAX_RENDERERS 256

static rendercli_app_renderer *renderers[MAX_RENDERERS];
static int found;
static long ok, errors, events;

static void on_state(void *user, rendercli_app_renderer *renderer,
                     rendercli_app_transport_state state) {
    (void)user;
    (void)renderer;
    (void)state;
    ++events;
}

static void on_evented_volume(void *user, rendercli_app_renderer *renderer, int volume) {
    (void)user;
    (void)renderer;
    (void)volume;
    ++events;
}

static void on_found(void *user, rendercli_app_renderer *renderer,
                     const rendercli_app_renderer_info *info) {
    (void)user;
    (void)info;
    for (int i = 0; i < MAX_RENDERERS; ++i)
        if (!renderers[i]) {
            static const rendercli_app_events watched = {.transport_state = on_state,
                                                         .volume = on_evented_volume};
            renderers[i] = renderer;
            rendercli_app_watch(renderer, &watched, NULL);
            ++found;
            return;
        }
}

static void on_lost(void *user, rendercli_app_renderer *renderer) {
    (void)user;
    for (int i = 0; i < MAX_RENDERERS; ++i)
        if (renderers[i] == renderer) renderers[i] = NULL;
}

static void on_volume(void *user, int status, int volume) {
    (void)user;
    (void)volume;
    if (status == 0)
        ++ok;
    else
        ++errors;
}

static void ask_every_renderer(void) {
    for (int i = 0; i < MAX_RENDERERS; ++i)
        if (renderers[i] && rendercli_app_get_volume(renderers[i], on_volume, NULL) != 0) ++errors;
}

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 30;
    const rendercli_app_callbacks callbacks = {on_found, on_lost};
    if (rendercli_app_init(&callbacks, NULL) != 0) {
        fprintf(stderr, "fp_rendercli: the library did not start\n");
        return 1;
    }
    // One second of the library's loop at a time, then the round of
    // GetVolume: the loop returns when its time is up.
    for (int s = 0; s < seconds; ++s) {
        if (rendercli_loop_run(1000) != 0) {
            fprintf(stderr, "fp_rendercli: the loop failed\n");
            return 1;
        }
        ask_every_renderer();
    }
    printf("{\"found\": %d, \"ok\": %ld, \"errors\": %ld, \"events\": %ld}\n", found, ok, errors,
           events);
    fflush(stdout);
    rendercli_app_deinit(NULL);
    rendercli_loop_run(200);  // the stop's last reports
    return 0;
}
