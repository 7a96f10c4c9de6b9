/**
 * @file rendercli_loop.h
 * @brief The loop librendercli runs on, for applications with or without
 *        a main loop of their own.
 *
 * The library starts no thread: its sockets and timers wait on one loop,
 * chosen when the library first needs it (normally at rendercli_init() or
 * rendercli_app_init()) and kept until it stops and nothing is left on it.
 * The choice, in order:
 *
 * 1. A loop the application handed in with rendercli_set_loop(), before
 *    the start. Threading: every call of the library, and every callback,
 *    happens in the thread where the application's table calls the
 *    library back (the table's own rule); the library calls the table only
 *    from there.
 *
 * 2. When GLib is in the process: the library's loop, attached as one
 *    source to the GLib main context that was the thread default at the
 *    start. Threading: unchanged from before this header: call the library
 *    only from the thread that runs that context; every callback runs
 *    there. The application runs its GLib main loop as usual, and needs
 *    none of the calls below (rendercli_loop_run() iterates that context
 *    for an application that has no main loop running).
 *
 * 3. Otherwise the library's built-in loop alone, which the application
 *    drives: either by polling rendercli_loop_fd() for reading, with
 *    rendercli_loop_timeout_ms() as the longest wait, and calling
 *    rendercli_loop_dispatch() when it is readable or the time has come;
 *    or by calling rendercli_loop_run(). Threading: call the library only
 *    from the thread that dispatches or runs the loop; every callback runs
 *    there, from inside rendercli_loop_dispatch() or rendercli_loop_run().
 *
 * None of these functions may be called from another thread than the one
 * named above. rendercli_loop_dispatch() and rendercli_loop_run() are not
 * to be called from inside a callback of the library.
 */
#ifndef RENDERCLI_LOOP_H
#define RENDERCLI_LOOP_H

#include <stdint.h>
#include "rendercli_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @name Driving the library's loop */
/**@{*/

/**
 * The descriptor to poll for reading (built-in loop only): readable
 * whenever something of the library's is ready. -1 when the library runs
 * on GLib or on the application's loop, or when no loop can be had. The
 * descriptor stays the same until the library stops and lets its loop go.
 */
RENDERCLI_API int rendercli_loop_fd(void);

/**
 * Milliseconds until the library's next timer is due (built-in loop only):
 * 0 when one is due now, -1 when none is armed (or in another mode).
 */
RENDERCLI_API int rendercli_loop_timeout_ms(void);

/**
 * Does whatever is ready or due, without waiting: the number of callbacks
 * the loop made (0 when nothing was ready). Under GLib, one iteration of
 * the library's main context that does not wait. RENDERCLI_E_FAILED on the
 * application's loop, from inside a callback, or when no loop can be had.
 */
RENDERCLI_API int rendercli_loop_dispatch(void);

/**
 * Runs the library's loop (the built-in one, or under GLib the library's
 * main context) until rendercli_loop_quit() or until `timeout_ms` have
 * passed (-1: until the quit). 0 then; RENDERCLI_E_FAILED on the
 * application's loop, from inside a callback, or when waiting failed.
 */
RENDERCLI_API int rendercli_loop_run(int timeout_ms);

/**
 * Makes rendercli_loop_run() return at its next turn; called from a
 * callback, once that callback has returned. A quit with no run under way
 * is forgotten.
 */
RENDERCLI_API void rendercli_loop_quit(void);

/**@}*/

/** @name An application's own loop
 * A table in the manner of a poll abstraction: the library watches its
 * descriptors and arms its timers through it. The rules the table must
 * keep:
 * - every callback comes from the application's loop, never from inside
 *   one of the table's functions;
 * - a callback may add, change or free any watch or timeout (its own
 *   included); one freed or disarmed is not called again, not even later
 *   in the same turn;
 * - a timeout fires once when due (and is then disarmed); one armed from
 *   its own callback for a time already past fires at the next turn;
 * - times are milliseconds of a monotonic clock, as now_ms gives them.
 */
/**@{*/

/** Watch events: what is watched for, and what a callback is given. */
#define RENDERCLI_LOOP_READABLE 1u /**< the descriptor can be read */
#define RENDERCLI_LOOP_WRITABLE 2u /**< the descriptor can be written */
#define RENDERCLI_LOOP_ERROR 4u    /**< reported whenever anything is watched for */
#define RENDERCLI_LOOP_HANGUP 8u   /**< reported whenever anything is watched for */

/** The application's watch of a descriptor (its own type). */
typedef struct rendercli_loop_watch rendercli_loop_watch;
/** The application's timeout (its own type). */
typedef struct rendercli_loop_timeout rendercli_loop_timeout;

/** What a watch calls: `events` holds the RENDERCLI_LOOP_* bits seen. */
typedef void (*rendercli_loop_watch_callback)(rendercli_loop_watch *watch, int fd, unsigned events,
                                              void *data);
/** What a timeout calls, once each time it is due. */
typedef void (*rendercli_loop_timeout_callback)(rendercli_loop_timeout *timeout, void *data);

/** The application's loop; every member must be set. */
typedef struct rendercli_loop_table {
    void *userdata; /**< passed to watch_new, timeout_new and now_ms */
    /** Watches `fd` for `events` (0: nothing until updated); NULL on failure. */
    rendercli_loop_watch *(*watch_new)(void *userdata, int fd, unsigned events,
                                       rendercli_loop_watch_callback callback, void *data);
    /** Watches for `events` from now on. */
    void (*watch_update)(rendercli_loop_watch *watch, unsigned events);
    /** Ends the watch; its callback is not called again. */
    void (*watch_free)(rendercli_loop_watch *watch);
    /** A timeout due at `due_ms` on now_ms's clock (-1: not armed); NULL on failure. */
    rendercli_loop_timeout *(*timeout_new)(void *userdata, int64_t due_ms,
                                           rendercli_loop_timeout_callback callback, void *data);
    /** Arms the timeout for `due_ms` (-1: disarms it). */
    void (*timeout_update)(rendercli_loop_timeout *timeout, int64_t due_ms);
    /** Ends the timeout; its callback is not called again. */
    void (*timeout_free)(rendercli_loop_timeout *timeout);
    /** The monotonic clock in milliseconds. */
    int64_t (*now_ms)(void *userdata);
} rendercli_loop_table;

/**
 * Makes `table` (copied) the library's loop, before rendercli_init() or
 * rendercli_app_init(); NULL goes back to the library's own choice. 0 on
 * success; RENDERCLI_E_INVALID for a table with a member missing;
 * RENDERCLI_E_RUNNING while something of the library still waits on the
 * loop chosen before (stop the library first).
 */
RENDERCLI_API int rendercli_set_loop(const rendercli_loop_table *table);

/**@}*/

#ifdef __cplusplus
}
#endif

#endif /* RENDERCLI_LOOP_H */
