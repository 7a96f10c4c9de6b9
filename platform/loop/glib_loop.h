/*
 * The loop interface on a GLib main context: a watch is a source with one
 * descriptor, a timeout a source with a ready time on GLib's monotonic
 * clock. Everything is called from that context's dispatch, in the thread
 * that iterates it, as for any GLib source.
 */
#ifndef RC_GLIB_LOOP_H
#define RC_GLIB_LOOP_H

#include <glib.h>

#include "event_loop.h"

namespace rcloop {

struct GlibLoop;

// On `context` (null: the thread-default context at this call); it holds
// a reference until glib_loop_free.
GlibLoop *glib_loop_new(GMainContext *context);
// Destroys every watch and timeout still on it.
void glib_loop_free(GlibLoop *loop);
const Loop *glib_loop_api(GlibLoop *loop);

}  // namespace rcloop

#endif
