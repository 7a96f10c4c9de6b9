/*
 * What the application layer tells the media-server module, through weak
 * references: the module is a part of the shared library, and the unit
 * suites of the application layer run without it. Each hook is called
 * only when the module is linked.
 */
#ifndef RENDERCLI_SERVERS_HOOKS_H
#define RENDERCLI_SERVERS_HOOKS_H

#include "rendercli_app.h"

extern "C" {
/* The application interface stops: every call, play and server ends with
 * RENDERCLI_E_STOPPED, before the renderers' commands do. */
void rc_servers_stop(void) __attribute__((weak));
/* A renderer ends (lost, or the stop), before its commands complete: its
 * play or queue ends with `status`. */
void rc_servers_renderer_end(rendercli_app_renderer *renderer, int status) __attribute__((weak));
/* A transport state a renderer sent by event. */
void rc_servers_transport_state(rendercli_app_renderer *renderer,
                                rendercli_app_transport_state state) __attribute__((weak));
/* The next track a renderer's event names: `uri` as sent (NULL when the
 * event does not name it), `has_metadata` when its metadata gave any
 * field. */
void rc_servers_next_track(rendercli_app_renderer *renderer, const char *uri, bool has_metadata)
    __attribute__((weak));

/* And what the module asks of the layer: whether it runs. */
bool rc_app_running(void);
}

#endif
