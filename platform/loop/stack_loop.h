/*
 * The loop the library runs on: one for the whole process, chosen at its
 * first use and kept until stack_loop_release() lets go of it. In order:
 *
 *  (a) the loop the application handed in (rendercli_set_loop);
 *  (b) when GLib is in the process, the built-in loop driven by one source
 *      on the main context that was the thread default at the choice: it
 *      polls the built-in loop's descriptor, wakes at its nearest timeout
 *      and runs one turn of it. GLib is looked up at run time, so the
 *      library does not link it;
 *  (c) the built-in loop alone, which the application drives with
 *      rendercli_loop_fd/timeout_ms/dispatch, or rendercli_loop_run.
 *
 * The rules of event_loop.h hold in every mode. Everything the loop calls
 * runs in one thread: the thread that iterates the GLib context in (b),
 * the one that dispatches or runs the built-in loop in (c), and whatever
 * the application's table promises in (a).
 */
#ifndef RC_STACK_LOOP_H
#define RC_STACK_LOOP_H

#include "epoll_loop.h"
#include "event_loop.h"

namespace rcloop {

enum class LoopMode { kUnchosen, kApplication, kGlib, kBuiltin };

// The library's loop, chosen now if it is not yet; null only when no loop
// can be had (epoll refused).
Loop *stack_loop();
LoopMode stack_loop_mode();

// Lets the loop go once nothing is watched or armed on it, so that the
// next use chooses again (another thread-default context, say); a loop
// still in use is kept, and so is an application's. From a callback of the
// loop, it goes at the end of that turn.
void stack_loop_release();

// Makes `loop` the library's loop; `in_use` tells whether anything is
// still watched or armed on it. False when a loop in use was chosen
// already; an unused one is let go first.
bool stack_loop_set_application(const Loop &loop, bool (*in_use)());
// Forgets an application loop once nothing is on it (false if something
// is).
bool stack_loop_clear_application();

// The built-in loop in modes (b) and (c), null otherwise.
EpollLoop *stack_loop_builtin();

// Counts the loops let go: what was on a loop went with it.
unsigned stack_loop_generation();
// A timeout of the loop's own calls (a run's deadline), +1 or -1: it does
// not keep the loop from being let go, and goes with it.
void stack_loop_own(int delta);

// In mode (c): one turn of the built-in loop, waiting up to `max_wait_ms`
// (-1: until something is due). The callbacks it made, or -1 (another
// mode, a turn under way, or a failed wait).
int stack_loop_turn(int max_wait_ms);

// Under GLib: one iteration of the chosen context (`may_block`: waits for
// something to do). False when not in mode (b).
bool stack_loop_iterate_glib(bool may_block);
// Under GLib: wakes a blocked iteration of the chosen context.
void stack_loop_wakeup_glib();

// `fn(data)` once, from the loop, soon: never from inside this call.
// Cancelled with defer_cancel (not after it ran).
struct Deferred;
Deferred *defer(void (*fn)(void *data), void *data);
void defer_cancel(Deferred *deferred);

}  // namespace rcloop

#endif
