/*
 * The built-in loop under a GLib main context: one source on the context
 * that is the thread default when it is attached. The source polls the
 * built-in loop's epoll descriptor, tells GLib to wake at the loop's
 * nearest timeout, and runs one turn of the loop when either comes.
 *
 * Every GLib function is looked up at run time in what the process has
 * loaded already: this file links nothing of GLib, and where GLib is not
 * in the process, glib_source_attach says so.
 */
#ifndef RC_GLIB_SOURCE_H
#define RC_GLIB_SOURCE_H

#include "epoll_loop.h"

namespace rcloop {

struct GlibSource;

// Attaches a source that runs `turn(cookie)` whenever `loop` has work
// (`turn` runs one turn of the loop without waiting). Null when GLib is
// not in the process.
GlibSource *glib_source_attach(EpollLoop *loop, void (*turn)(void *cookie), void *cookie);
// Destroys the source and drops the context; safe from inside `turn`.
void glib_source_detach(GlibSource *source);

// One iteration of the source's context (`may_block`: waiting for work),
// and a wake-up for an iteration that waits.
void glib_source_iterate(GlibSource *source, bool may_block);
void glib_source_wakeup(GlibSource *source);

}  // namespace rcloop

#endif
